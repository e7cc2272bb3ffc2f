/*
 * Checks the partitioned stereo convolver in two ways: within a tolerance against a direct
 * convolution in double, and for exact equality against a second engine or a recorded digest. An
 * engine gets its first impulse response and start phase from engineWith, and run or process then
 * pushes samples through it. Later responses go in through request, and process takes them up: the
 * slot becomes pending while the old one fades out, then current, so a switch is over once
 * currentSlot is the new slot and pendingSlot is -1. The numbers follow from the layout: a direct
 * head of 64 samples, then stages with blocks of 64, 512 and 4096, each starting one of its own
 * blocks into the response.
 */
#include "audio/chain/ConvolverTestSupport.h"
#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

namespace kv6::render {
namespace {

using test::direct;
using test::directAt;
using test::engineWith;
using test::noise;
using test::request;
using test::roomIr;
using test::run;
using test::StereoOut;

// ---- Sizes ------------------------------------------------------------------------------------

struct CapacityCase {
    std::int64_t maxLength;
    StageCounts capacity;
};

// A stage with block B holds (maxLength - 1) / B partitions, rounded down, because the first B
// samples belong to the head or to the smaller stages. The two small stages stop at 7, where the
// next stage takes over at 8 x 64 = 512 and 8 x 512 = 4096. The result is never below 1 here, even
// for length 0.
TEST(ConvolverSizes, StageCapacities)
{
    const CapacityCase cases[] = {
        {44100, {7, 7, 10}},     // 44099 / 4096 = 10
        {576000, {7, 7, 140}},   // 12 s at 48 kHz
        {529200, {7, 7, 129}},   // 12 s at 44.1 kHz
        {2304000, {7, 7, 562}},  // 12 s at 192 kHz
        {0, {1, 1, 1}},          // no IR: every stage gets one
        {64, {1, 1, 1}},
        {200, {3, 1, 1}},   // (200 - 1) / 64
        {1000, {7, 1, 1}},  // 999 / 512
        {4097, {7, 7, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stageCapacities(c.maxLength), c.capacity) << c.maxLength;
}

// Unlike a capacity, a count for an actual response may be 0, which means the stage has nothing to
// do. The cases sit on both sides of each border: 512 samples give 511 / 64 = 7 and no stage 1,
// while 513 give 512 / 512 = 1 partition there. 900000 samples would need 219 large partitions but
// get the 140 that were prepared.
TEST(ConvolverSizes, PartitionsOfAnIr)
{
    const StageCounts big = stageCapacities(576000);
    const struct {
        std::int64_t length;
        StageCounts partitions;
    } cases[] = {
        {0, {0, 0, 0}},       {64, {0, 0, 0}},       {65, {1, 0, 0}},      {512, {7, 0, 0}},
        {513, {7, 1, 0}},     {600, {7, 1, 0}},      {4096, {7, 7, 0}},    {4097, {7, 7, 1}},
        {48000, {7, 7, 11}},  {576000, {7, 7, 140}}, {900000, {7, 7, 140}},  // limited to the capacity
    };
    for (const auto& c : cases)
        EXPECT_EQ(stagePartitions(c.length, big), c.partitions) << c.length;
}

TEST(ConvolverSizes, PrepareReservesAndCommitsNothingLarge)
{
    auto c = std::make_unique<PartitionedConvolver>();
    // 44099 / 4096 gives the 10 large partitions expected below. 320 is five whole ticks of 64, so
    // the phase is kept unrounded.
    c->prepare(44100, 320);
    EXPECT_EQ(c->capacity, (StageCounts{7, 7, 10}));
    EXPECT_EQ(c->startPhase, 320u);
    for (const auto& slot : c->slots) {
        EXPECT_EQ(slot.irLength, 0);
        for (const auto& ch : slot.channels) {
            // A partition is stored as block + 1 bins, since the transform is twice the block
            // long: 128 points give 65 bins, 8192 points give 4097. Each array holds that many
            // values per partition.
            EXPECT_EQ(ch.spectraRe[0].size(), 65u * 7u);
            EXPECT_EQ(ch.spectraIm[1].size(), 513u * 7u);
            EXPECT_EQ(ch.spectraRe[2].size(), 4097u * 10u);
            EXPECT_FALSE(ch.spectraRe[0].mapped());  // small: from the heap, usable at once
            EXPECT_TRUE(ch.spectraRe[2].mapped());   // large: reserved only
            EXPECT_EQ(ch.spectraRe[2].committed(), 0u);
        }
    }
    for (const auto& ch : c->channels) {
        EXPECT_EQ(ch.inputRing.size(), 8192u);
        EXPECT_EQ(ch.stages[2].historyRe.size(), 4097u * 10u);
        EXPECT_EQ(ch.stages[2].historyIm.committed(), 0u);
        EXPECT_EQ(ch.stages[1].outputRing.size(), 1024u);
        EXPECT_EQ(ch.stages[2].accRe.size(), 4097u);
    }
    EXPECT_EQ(c->fft[2].size, 8192u);
    EXPECT_EQ(c->currentSlot.load(), 0);
    EXPECT_EQ(c->requestedSlot.load(), 0);
    // -1 stands for no switch under way. The switch tests below rely on it to recognise a
    // completed switch.
    EXPECT_EQ(c->pendingSlot.load(), -1);
    // The running position starts at the phase and not at 0, so the phase decides how far the
    // first block boundary of each stage lies from the first sample.
    EXPECT_EQ(c->position, 320u);

    // A start phase is taken modulo 4096 and down to a tick.
    for (const auto& [phase, start] : {std::pair{4100, 0}, {-64, 4032}, {700, 640}}) {
        // 4100 wraps to 4, which rounds down to 0. -64 wraps upwards to 4032, not to a negative
        // position, and 700 rounds down to 10 x 64 = 640.
        c->prepare(1000, phase);
        EXPECT_EQ(c->startPhase, static_cast<std::uint64_t>(start)) << phase;
    }
}

// ---- Exactness ----------------------------------------------------------------------------------

struct ImpulseCase {
    // Length of the response, chosen next to a border where another stage begins to take part.
    std::int32_t length;
    // Start position within the 4096 cycle. With 3712 the first stage-2 boundary comes after 384
    // samples, with 0 after a full 4096.
    std::int32_t phase;
    std::int32_t at;  // the impulse's sample
};

class ImpulseResponse : public ::testing::TestWithParam<ImpulseCase> {};

// The IR comes back from the first output sample on, across the head and every
// stage border, whatever the engine's phase.
TEST_P(ImpulseResponse, ComesBackFromTheFirstSample)
{
    const ImpulseCase p = GetParam();
    // Different noise per side, so swapped or mixed channels would show up as an error.
    const std::vector<float> irL = noise(static_cast<std::size_t>(p.length), 11);
    const std::vector<float> irR = noise(static_cast<std::size_t>(p.length), 12, 0.5f);
    auto c = engineWith(20000, p.phase, irL, irR);
    ASSERT_NE(c, nullptr);
    // The 9000 samples past the end of the response cover more than two stage-2 blocks, so a
    // partition played late or twice would be caught as well.
    const std::size_t total = static_cast<std::size_t>(p.at + p.length) + 9000;
    std::vector<float> in(total, 0.0f);
    in[static_cast<std::size_t>(p.at)] = 1.0f;
    const auto out = run(*c, in, in, 1000);
    double worst = 0.0;
    for (std::size_t t = 0; t < total; ++t) {
        const std::int64_t k = static_cast<std::int64_t>(t) - p.at;
        // k is the age of the impulse at sample t. Before the impulse and after the last tap the
        // expected output is 0, so early output and leftovers count as errors too.
        const float wantL = k >= 0 && k < p.length ? irL[static_cast<std::size_t>(k)] : 0.0f;
        const float wantR = k >= 0 && k < p.length ? irR[static_cast<std::size_t>(k)] : 0.0f;
        worst = std::max({worst, std::fabs(static_cast<double>(out.left[t]) - wantL),
                          std::fabs(static_cast<double>(out.right[t]) - wantR)});
    }
    EXPECT_LT(worst, 2e-6);
}

// Lengths 64/65, 512/513 and 4096/4097 lie on either side of the points where stages 0, 1 and 2
// come in. The offsets put the impulse on the first sample of a tick, inside one (5), on its last
// sample (63), and well into the stream (4000).
INSTANTIATE_TEST_SUITE_P(
    Borders, ImpulseResponse,
    ::testing::Values(ImpulseCase{1, 0, 0}, ImpulseCase{64, 0, 0}, ImpulseCase{65, 0, 0}, ImpulseCase{512, 320, 0},
                      ImpulseCase{513, 320, 5}, ImpulseCase{4096, 0, 0}, ImpulseCase{4097, 3712, 0},
                      ImpulseCase{9000, 640, 63}, ImpulseCase{20000, 3712, 4000}),
    [](const auto& i) {
        // The test framework accepts only letters, digits and underscores in these names and needs
        // them unique, hence a form like L513phase320at5.
        return "L" + std::to_string(i.param.length) + "phase" + std::to_string(i.param.phase) + "at" + std::to_string(i.param.at);
    });

class RandomInput : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(RandomInput, MatchesADirectConvolutionInDouble)
{
    const std::int32_t L = GetParam();
    const std::vector<float> irL = roomIr(static_cast<std::size_t>(L), 21);
    const std::vector<float> irR = roomIr(static_cast<std::size_t>(L), 22);
    // The capacity stays at 96000 for all lengths, so the short responses also run in an engine
    // prepared for far more partitions than they use. 1344 is 21 ticks, which is off the 512 and
    // the 4096 grid.
    auto c = engineWith(96000, 1344, irL, irR);
    ASSERT_NE(c, nullptr);
    const std::size_t total = static_cast<std::size_t>(L) + 12000;
    const std::vector<float> xL = noise(total, 23);
    const std::vector<float> xR = noise(total, 24);
    const auto out = run(*c, xL, xR, 777);
    // Every sample of the short IRs; a spread of samples of the long one.
    const std::size_t step = L > 10000 ? 37 : 1;
    double worst = 0.0;
    // The reference costs one multiplication per tap and sample, too slow for every sample of the
    // 70000-tap case. A step of 37 shares no factor with the block sizes, so the samples checked
    // still move through all offsets within a block.
    for (std::size_t t = 0; t < total; t += step) {
        worst = std::max(worst, std::fabs(out.left[t] - directAt(xL, irL, t)));
        worst = std::max(worst, std::fabs(out.right[t] - directAt(xR, irR, t)));
    }
    EXPECT_LT(worst, 2e-5) << "IR of " << L;
}

// 50 stays within the head, 600 reaches stage 1 with one partition, 5000 reaches stage 2 with one,
// and 70000 uses 69999 / 4096 = 17 there.
INSTANTIATE_TEST_SUITE_P(IrLengths, RandomInput, ::testing::Values(50, 600, 5000, 70000));

// Only the 64-sample ticks matter, so any cutting of the input gives the same bits.
TEST(Chunking, AnyChunkingGivesIdenticalOutput)
{
    const std::vector<float> irL = roomIr(20000, 31);
    const std::vector<float> irR = roomIr(14000, 32);
    const std::vector<float> xL = noise(30000, 33);
    const std::vector<float> xR = noise(30000, 34);
    auto whole = engineWith(20000, 2048, irL, irR);
    const auto want = run(*whole, xL, xR, 30000);
    // The sizes fall below, on and just above a tick, so ticks end inside a call, at its end, and
    // many times within one call. Comparison is for equality, with no tolerance.
    for (const std::size_t piece : {1u, 7u, 63u, 64u, 65u, 1000u, 4096u}) {
        auto c = engineWith(20000, 2048, irL, irR);
        const auto got = run(*c, xL, xR, piece);
        EXPECT_EQ(got.left, want.left) << piece;
        EXPECT_EQ(got.right, want.right) << piece;
    }
    // Irregular pieces.
    auto c = engineWith(20000, 2048, irL, irR);
    std::vector<float> gotL(xL.size()), gotR(xR.size());
    std::mt19937 g(5);
    for (std::size_t i = 0; i < xL.size();) {
        // A draw can be 0, so calls with no samples occur as well. They must leave the state
        // alone, and the loop simply draws again.
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(g() % 700, xL.size() - i));
        c->process(xL.data() + i, xR.data() + i, gotL.data() + i, gotR.data() + i, n);
        i += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(gotL, want.left);
    EXPECT_EQ(gotR, want.right);
}

// ---- IR switches ----------------------------------------------------------------------------------

// Smooth IRs and a smooth input, so that any step in the output would be the switch's.
std::vector<float> smoothIr(std::size_t n, double tau, double hz, double sign)
{
    // tau is the decay in samples and hz the ringing frequency at 48 kHz. The scale of 0.002 keeps
    // the sum of the taps small: with tau 3000 the envelope adds up to about 0.002 x 3000 = 6.
    std::vector<float> v(n);
    for (std::size_t k = 0; k < n; ++k)
        v[k] = static_cast<float>(sign * 0.002 * std::exp(-static_cast<double>(k) / tau) *
                                  std::cos(2.0 * std::numbers::pi * hz * static_cast<double>(k) / 48000.0));
    return v;
}

std::vector<float> sine(std::size_t n, double hz)
{
    std::vector<float> v(n);
    for (std::size_t t = 0; t < n; ++t)
        v[t] = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(t) / 48000.0));
    return v;
}

TEST(IrSwitch, NoStepAndThenTheNewIrAlone)
{
    const std::vector<float> A = smoothIr(12000, 3000.0, 30.0, 1.0);
    // The negative sign makes the outputs of A and B differ widely, so an abrupt change from one
    // to the other would be easy to see.
    const std::vector<float> B = smoothIr(9000, 2000.0, 25.0, -0.7);
    const std::size_t total = 40000;
    const std::size_t requestAt = 16000;  // a tick (phase 0)
    const std::vector<float> x = sine(total, 40.0);
    auto c = engineWith(48000, 0, A, A);
    std::vector<float> yL(total), yR(total);
    c->process(x.data(), x.data(), yL.data(), yR.data(), static_cast<std::int32_t>(requestAt));
    const int b = request(*c, B, B);
    ASSERT_GE(b, 0);
    std::size_t completedAt = 0;
    // Short calls make the moment of completion visible: it is known to within one call, which is
    // why the limit below allows 256 samples on top of the 8192.
    for (std::size_t t = requestAt; t < total; t += 256) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(256, total - t));
        c->process(x.data() + t, x.data() + t, yL.data() + t, yR.data() + t, n);
        if (completedAt == 0 && c->currentSlot.load() == b && c->pendingSlot.load() == -1)
            completedAt = t + static_cast<std::size_t>(n);
    }
    ASSERT_GT(completedAt, 0u);
    // The head fades over 64 samples and each stage over one of its blocks: stage 2
    // fades at most 8192 samples after the request.
    EXPECT_LE(completedAt - requestAt, 8192u + 256u);

    // Start a little before the request, so that the old response is also checked on its own. Both
    // references are computed throughout, with their value one sample earlier as the base for the
    // first step.
    const std::size_t from = requestAt - 2000;
    double stepA = 0.0, stepB = 0.0, stepSwitch = 0.0, apart = 0.0, worstAfter = 0.0, worstBefore = 0.0;
    double prevA = directAt(x, A, from - 1), prevB = directAt(x, B, from - 1);
    for (std::size_t t = from; t < total; ++t) {
        const double a = directAt(x, A, t);
        const double bb = directAt(x, B, t);
        stepA = std::max(stepA, std::fabs(a - prevA));
        stepB = std::max(stepB, std::fabs(bb - prevB));
        // The largest jump between neighbouring output samples. Before and after the switch it
        // follows A or B alone, so anything clearly above both of their own steps comes from the
        // fade.
        stepSwitch = std::max(stepSwitch, std::fabs(static_cast<double>(yL[t]) - yL[t - 1]));
        apart = std::max(apart, std::fabs(a - bb));
        if (t < requestAt)
            worstBefore = std::max(worstBefore, std::fabs(yL[t] - a));
        if (t >= completedAt + 4096)  // the last stage's fade block plays out after the switch
            worstAfter = std::max({worstAfter, std::fabs(yL[t] - bb), std::fabs(yR[t] - bb)});
        prevA = a;
        prevB = bb;
    }
    // Guards the test itself: if A and B gave similar outputs, the step limit below would hold
    // even without any fade.
    ASSERT_GT(apart, 0.5);  // a hard switch would jump by this much
    // The limit is the steeper of the two natural slopes plus 8 percent of the greatest distance
    // between the outputs, whereas a hard switch could add the whole distance.
    EXPECT_LT(stepSwitch, std::max(stepA, stepB) + 0.08 * apart);
    EXPECT_LT(worstBefore, 1e-5);
    EXPECT_LT(worstAfter, 1e-5);
}

TEST(IrSwitch, ARequestDuringASwitchWaits)
{
    const std::vector<float> A = roomIr(9000, 41);
    const std::vector<float> B = roomIr(9000, 42);
    const std::vector<float> C = roomIr(9000, 43);
    auto c = engineWith(10000, 0, A, A);
    const int slotA = c->currentSlot.load();
    const std::vector<float> x = noise(64, 44);
    std::vector<float> y(64);
    const int slotB = request(*c, B, B);
    // One tick is enough for the engine to take up the request, so B is pending and its fade has
    // begun when C is asked for.
    c->process(x.data(), x.data(), y.data(), y.data(), 64);
    EXPECT_EQ(c->pendingSlot.load(), slotB);
    const int slotC = request(*c, C, C);
    EXPECT_NE(slotC, slotA);  // the spare slot is none of current, pending and requested
    EXPECT_NE(slotC, slotB);
    int ticksB = 0;
    int ticksToC = 0;
    // One switch takes at most 8192 samples, or 128 ticks, so two in a row fit into 400. The bound
    // keeps a switch that never completes from hanging the test.
    for (int tick = 0; tick < 400 && !(c->currentSlot.load() == slotC && c->pendingSlot.load() == -1); ++tick) {
        const int pending = c->pendingSlot.load();
        if (c->currentSlot.load() == slotA) {
            EXPECT_EQ(pending, slotB) << "C started before B completed";
        }
        // Counts the ticks during which A is still current, that is, the time B needs to take
        // over. C must need longer in total, as it starts after B.
        ticksB += c->currentSlot.load() == slotA ? 1 : 0;
        ++ticksToC;
        c->process(x.data(), x.data(), y.data(), y.data(), 64);
    }
    EXPECT_EQ(c->currentSlot.load(), slotC);
    EXPECT_GT(ticksB, 0);
    EXPECT_GT(ticksToC, ticksB);
}

TEST(IrSwitch, AnEmptyIrSwitchesAtOnceToSilence)
{
    auto c = engineWith(20000, 0, roomIr(20000, 51), roomIr(20000, 52));
    const std::vector<float> x = noise(8192, 53);
    std::vector<float> yL(8192), yR(8192);
    c->process(x.data(), x.data(), yL.data(), yR.data(), 4096);
    const int empty = request(*c, {}, {});
    ASSERT_GE(empty, 0);
    EXPECT_EQ(c->slots[static_cast<std::size_t>(empty)].irLength, 0);
    // The request falls on a stage-2 boundary at 4096, with the noise still running. Exact zeros
    // from the very next sample mean that neither a fade nor an old stage block is still playing.
    c->process(x.data() + 4096, x.data() + 4096, yL.data() + 4096, yR.data() + 4096, 4096);
    EXPECT_EQ(c->currentSlot.load(), empty);
    EXPECT_EQ(c->pendingSlot.load(), -1);
    for (std::size_t t = 4096; t < 8192; ++t)
        ASSERT_TRUE(yL[t] == 0.0f && yR[t] == 0.0f) << t;
}

// A longer IR grows the history while audio runs: the blocks already there keep
// their ages, and the new entries stand for older, silent input.
TEST(IrSwitch, GrowingTheHistoryKeepsTheTail)
{
    const std::vector<float> A = roomIr(20000, 61);   // 4 partitions of 4096
    const std::vector<float> B = roomIr(60000, 62);   // 14
    std::vector<float> x(80000, 0.0f);
    const std::vector<float> burst = noise(10000, 63);
    std::copy(burst.begin(), burst.end(), x.begin() + 8192);
    auto c = engineWith(60000, 0, A, A);
    // 19999 / 4096 = 4 for A; the switch to B must raise this to 59999 / 4096 = 14 without losing
    // the blocks already transformed.
    ASSERT_EQ(c->historyLengths[2], 4);
    std::vector<float> y(x.size());
    // 18240 is 285 ticks, and the burst ends at 18192. Everything B has to play after the switch
    // therefore comes from stored input, and a block filed under the wrong age would put its echo
    // in the wrong place.
    const std::size_t requestAt = 18240;  // just after the burst, on a tick
    c->process(x.data(), x.data(), y.data(), y.data(), static_cast<std::int32_t>(requestAt));
    const int b = request(*c, B, B);
    std::size_t completedAt = 0;
    // The remaining 61760 samples are exactly 965 ticks, so the fixed length of 64 never runs past
    // the buffers.
    for (std::size_t t = requestAt; t < x.size(); t += 64) {
        c->process(x.data() + t, x.data() + t, y.data() + t, y.data() + t, 64);
        if (completedAt == 0 && c->currentSlot.load() == b && c->pendingSlot.load() == -1)
            completedAt = t + 64;
    }
    ASSERT_GT(completedAt, 0u);
    EXPECT_EQ(c->historyLengths[2], 14);
    double worst = 0.0;
    for (std::size_t t = completedAt + 4096; t < x.size(); t += 7)
        worst = std::max(worst, std::fabs(y[t] - directAt(x, B, t)));
    EXPECT_LT(worst, 2e-5);
}

// ---- Silence ---------------------------------------------------------------------------------------

TEST(SilentInput, CostsNoTransformAndDecaysExactly)
{
    const std::vector<float> ir = roomIr(20000, 71);
    auto c = engineWith(20000, 1024, ir, ir);
    std::vector<float> x(100000, 0.0f);
    auto out = run(*c, x, x);
    EXPECT_EQ(c->transforms, 0u);
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float v) { return v == 0.0f; }));

    // A burst, then silence: the tail follows the IR, then stays exactly 0.
    c->clear();
    const std::vector<float> burst = noise(3000, 72);
    std::copy(burst.begin(), burst.end(), x.begin());
    out = run(*c, x, x);
    double worst = 0.0;
    for (std::size_t t = 0; t < 30000; t += 3)
        worst = std::max(worst, std::fabs(out.left[t] - directAt(x, ir, t)));
    EXPECT_LT(worst, 2e-5);
    // The burst and the response end by sample 23000, and the last blocks have played out well
    // before 50000. The value must be exactly 0, not just small, so rounding noise from transforms
    // may not linger.
    for (std::size_t t = 50000; t < x.size(); ++t)
        ASSERT_EQ(out.left[t], 0.0f) << t;
    // Once the tail is gone, further silence must not move the counter at all: the engine is idle
    // again, as it was before the first sound.
    const std::uint64_t transforms = c->transforms;
    std::vector<float> more(20000, 0.0f);
    run(*c, more, more);
    EXPECT_EQ(c->transforms, transforms);
}

// ---- Unread output ----------------------------------------------------------------------------------

// Stretches of calls whose output the caller does not read (the reverb settled
// at wet 0): every sample read afterwards has the bytes of an engine that did
// all its work, wherever the stretch starts and ends, across a switch and silence.
struct Unread {
    // The range is half open, from included and to excluded, so {0, 0} is an empty stretch that
    // matches no sample.
    std::size_t from = 0;
    std::size_t to = 0;
};

struct UnreadCase {
    const char* what;
    std::int32_t phase;
    std::size_t chunk;  // 0: irregular pieces
    std::array<Unread, 2> unread;
    // The switch is requested after the first call that reaches this sample, not in the middle of
    // a call.
    std::size_t switchAt;  // 0: no switch
};

constexpr std::size_t kUnreadTotal = 150000;

bool unreadAt(const UnreadCase& k, std::size_t t)
{
    return std::any_of(k.unread.begin(), k.unread.end(), [t](const Unread& u) { return t >= u.from && t < u.to; });
}

// Runs the case's input through c; with `honour`, the stretches go unread.
StereoOut runUnread(PartitionedConvolver& c, const UnreadCase& k, const std::vector<float>& xL,
                    const std::vector<float>& xR, bool honour)
{
    StereoOut y{std::vector<float>(kUnreadTotal), std::vector<float>(kUnreadTotal)};
    std::mt19937 g(9);
    bool switched = false;
    for (std::size_t t = 0; t < kUnreadTotal;) {
        std::size_t n = std::min<std::size_t>(k.chunk != 0 ? k.chunk : g() % 700 + 1, kUnreadTotal - t);
        // outputUnread holds for a whole call, so a call must not straddle the edge of a stretch.
        // Each cut shortens n for the next test, so the nearest edge wins: with pieces of 7, the
        // call at 9996 shrinks to 4 and ends at 10000. The cuts do not depend on honour, so both
        // engines get the same calls and the switch at the same sample.
        for (const Unread& u : k.unread)
            for (const std::size_t edge : {u.from, u.to})
                if (edge > t && edge < t + n)
                    n = edge - t;
        c.outputUnread = honour && unreadAt(k, t) ? 1 : 0;
        c.process(xL.data() + t, xR.data() + t, y.left.data() + t, y.right.data() + t, static_cast<std::int32_t>(n));
        t += n;
        if (k.switchAt != 0 && !switched && t >= k.switchAt) {
            EXPECT_GE(request(c, roomIr(30000, 45), roomIr(20000, 46)), 0);
            switched = true;
        }
    }
    c.outputUnread = 0;
    return y;
}

TEST(UnreadOutput, TheOwedWorkIsMadeUpToTheSameBytes)
{
    // With phase 1344 the stage-2 boundaries lie at 2752 + 4096k, so 20000 to 33000 holds three of
    // them: 23232, 27328 and 31424. With phase 0, the last sample before the boundary at 20480
    // goes unread on its own.
    const UnreadCase cases[] = {
        {"shorter than a tick, woken inside it", 1344, 7, {{{10000, 10030}, {10030, 10031}}}, 0},
        {"over three stage-2 blocks, then again", 1344, 0, {{{20000, 33000}, {50000, 52000}}}, 0},
        {"from the first sample", 640, 0, {{{0, 5000}, {0, 0}}}, 0},
        {"ending on a stage-2 boundary", 0, 64, {{{8192, 16384}, {16384 + 4095, 16384 + 4096}}}, 0},
        {"a switch asked for while unread", 1344, 0, {{{40000, 60000}, {0, 0}}}, 45000},
        {"through silence into sound", 3392, 0, {{{75000, 100000}, {0, 0}}}, 0},
        {"the whole stretch silent", 320, 0, {{{72000, 90000}, {0, 0}}}, 0},
    };
    std::vector<float> xL = noise(kUnreadTotal, 81);
    std::vector<float> xR = noise(kUnreadTotal, 82, 0.5f);
    // The input is silent from 70000 up to 92000, but the responses are up to 96000 samples long,
    // so their tails still sound there. Even a stretch with silent input therefore owes output.
    std::fill(xL.begin() + 70000, xL.begin() + 92000, 0.0f);
    std::fill(xR.begin() + 70000, xR.begin() + 92000, 0.0f);
    const std::vector<float> irL = roomIr(96000, 83);
    const std::vector<float> irR = roomIr(90000, 84);
    for (const UnreadCase& k : cases) {
        SCOPED_TRACE(k.what);
        auto full = engineWith(96000, k.phase, irL, irR);
        auto owing = engineWith(96000, k.phase, irL, irR);
        ASSERT_NE(full, nullptr);
        ASSERT_NE(owing, nullptr);
        const StereoOut want = runUnread(*full, k, xL, xR, false);
        const StereoOut got = runUnread(*owing, k, xL, xR, true);
        std::size_t differ = 0;
        std::size_t first = kUnreadTotal;
        for (std::size_t t = 0; t < kUnreadTotal; ++t) {
            if (unreadAt(k, t))
                continue;
            // Compared by bits, so even a zero of the other sign counts as a difference. Samples
            // inside a stretch are skipped, as nobody reads them.
            if (std::memcmp(&got.left[t], &want.left[t], sizeof(float)) != 0 ||
                std::memcmp(&got.right[t], &want.right[t], sizeof(float)) != 0) {
                first = std::min(first, t);
                ++differ;
            }
        }
        EXPECT_EQ(differ, 0u) << "first at " << first;
        // The stretches did skip work: fewer transforms than the full engine.
        if (k.unread[0].to - k.unread[0].from >= 4096) {
            // Not asked of shorter stretches, which need not span a whole stage-2 block and so may
            // have nothing to skip.
            EXPECT_LT(owing->transforms, full->transforms);
        }
    }
}

TEST(HeadOnly, AnIrOf64OrLessRunsOnTheHeadFir)
{
    const std::vector<float> irL = noise(40, 81);
    // 64 is the longest response the head covers alone: 63 / 64 gives no partition in any stage.
    const std::vector<float> irR = noise(64, 82);
    auto c = engineWith(48000, 0, irL, irR);
    const std::vector<float> x = noise(20000, 83);
    const auto out = run(*c, x, x, 500);
    double worst = 0.0;
    for (std::size_t t = 0; t < x.size(); ++t)
        worst = std::max({worst, std::fabs(out.left[t] - directAt(x, irL, t)), std::fabs(out.right[t] - directAt(x, irR, t))});
    EXPECT_LT(worst, 1e-6);
    // No transform may run and nothing may reach the stage output rings, so the result comes from
    // the direct sum alone. That also allows a tighter tolerance than the partitioned cases have.
    EXPECT_EQ(c->transforms, 0u);
    for (const auto& ch : c->channels)
        for (const auto& st : ch.stages)
            for (std::size_t i = 0; i < st.outputRing.size(); ++i)
                ASSERT_EQ(st.outputRing[i], 0.0f);
}

}  // namespace
}  // namespace kv6::render

namespace kv6::render {
namespace {

// ---- Recorded output ---------------------------------------------------------------------------

std::uint64_t fnv1a(const std::vector<float>& a, const std::vector<float>& b)
{
    // One running hash covers both channels, a first and then b, so swapping the sides changes the
    // result. It reads the raw bytes of the floats, so a difference in a single last bit shows.
    std::uint64_t h = 1469598103934665603ull;
    for (const auto* v : {&a, &b})
        h = rt::fnv1a64Bytes(h, v->data(), sizeof(float) * v->size());
    return h;
}

// A fixed render keeps its bytes through every change to how the work is
// scheduled: a 2 s stereo IR (different left and right), input with a silent
// stretch, a switch to a shorter IR on the way, odd chunks. The digest was
// recorded from the one-partition-per-pass engine.
TEST(RecordedRender, TheBytesOfAFixedRenderStay)
{
    const std::vector<float> irL = roomIr(96000, 41);
    const std::vector<float> irR = roomIr(96000, 42);
    auto c = engineWith(96000, 1344, irL, irR);
    ASSERT_NE(c, nullptr);
    const std::size_t total = 150000;
    std::vector<float> xL = noise(total, 43);
    std::vector<float> xR = noise(total, 44, 0.5f);
    std::fill(xL.begin() + 30000, xL.begin() + 52000, 0.0f);
    std::fill(xR.begin() + 30000, xR.begin() + 52000, 0.0f);
    std::vector<float> yL(total), yR(total);
    std::size_t t = 0;
    bool switched = false;
    // The lengths run 1, 38, 75 and so on up to 704, then go on from 41. They are fixed because
    // the switch comes after the first call that ends past 90000: other lengths would move it and
    // so change the digest.
    for (std::int32_t n = 1; t < total; n = n % 700 + 37) {
        const auto m = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(n), total - t));
        c->process(xL.data() + t, xR.data() + t, yL.data() + t, yR.data() + t, m);
        t += static_cast<std::size_t>(m);
        if (!switched && t > 90000) {
            ASSERT_GE(request(*c, roomIr(30000, 45), roomIr(20000, 46)), 0);
            switched = true;
        }
    }
    // There is no tolerance here: even adding the same partitions in another order can round
    // differently and change the digest.
    EXPECT_EQ(fnv1a(yL, yR), 0xb4c6cf1858ed46f3ull);
}

}  // namespace
}  // namespace kv6::render
