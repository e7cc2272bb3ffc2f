#include "audio/chain/ConvolverTestSupport.h"
#include "audio/chain/ConvolutionReverb.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>

namespace kv6::render {
namespace {

using test::noise;
using test::request;
using test::roomIr;

std::unique_ptr<ConvolutionReverb> reverbAt(double rate, double seconds, std::int32_t phase = 0)
{
    auto r = std::make_unique<ConvolutionReverb>();
    r->prepareLaneConvolver(rate, seconds, phase);
    return r;
}

// The IR asked for; it becomes current when the instance turns on.
void useIr(ConvolutionReverb& r, const std::vector<float>& left, const std::vector<float>& right)
{
    ASSERT_GE(request(r.convolver, left, right), 0);
}

const std::vector<float> kImpulse{1.0f};

// In place, as the lane reverb runs.
void runInPlace(ConvolutionReverb& r, std::vector<float>& left, std::vector<float>& right, std::size_t piece = 4096)
{
    for (std::size_t i = 0; i < left.size(); i += piece) {
        const auto n = static_cast<std::int32_t>(std::min(piece, left.size() - i));
        convolutionReverb(r, left.data() + i, n, right.data() + i, n, left.data() + i, right.data() + i, left.data() + i,
                          right.data() + i);
    }
}

TEST(ConvolutionReverbSetUp, SizesForTheRate)
{
    auto r = reverbAt(44100.0, 12.0, 640);
    EXPECT_EQ(r->maxIrLength, 529200);
    EXPECT_EQ(r->convolver.capacity, (StageCounts{7, 7, 129}));
    EXPECT_EQ(r->convolver.startPhase, 640u);
    EXPECT_EQ(r->irInputs.maxIrLength, 529200);
    EXPECT_EQ(r->maxDelay, 5292);  // 120 ms
    for (const auto& line : r->delayLines) {
        EXPECT_EQ(line.buffer.size(), 8192u);
        EXPECT_EQ(line.mask, 8191u);
        EXPECT_EQ(line.writeIndex, 0u);
    }
    EXPECT_EQ(r->fadeLength, 441);     // 10 ms
    EXPECT_EQ(r->wetRampLength, 662);  // 15 ms; 661.5 rounds away
    EXPECT_EQ(r->dryRampLength, 662);
    EXPECT_EQ(r->requested, 1);
    EXPECT_EQ(r->wetL.size(), 4096u);
    EXPECT_EQ(r->dryR.size(), 4096u);

    // A rate that is not a positive finite number sizes for 44.1 kHz; 0 s keeps one partition a stage.
    for (const double bad : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN()}) {
        auto z = reverbAt(bad, 1.0);
        EXPECT_EQ(z->rate, 44100.0);
        EXPECT_EQ(z->maxIrLength, 44100);
    }
    auto none = reverbAt(48000.0, 0.0);
    EXPECT_EQ(none->maxIrLength, 0);
    EXPECT_EQ(none->convolver.capacity, (StageCounts{1, 1, 1}));
    EXPECT_EQ(none->maxDelay, 5760);
}

TEST(ConvolutionReverbGains, MixLawAndMorphPair)
{
    const struct {
        float mix;
        WetDry pair;
    } laws[] = {{0.0f, {0.0f, 1.0f}}, {0.25f, {0.3f, 1.0f}}, {0.5f, {0.6f, 1.0f}}, {0.75f, {0.6f, 0.5f}}, {1.0f, {0.6f, 0.0f}}};
    for (const auto& l : laws)
        EXPECT_EQ(mixLaw(l.mix), l.pair) << l.mix;
    EXPECT_FLOAT_EQ(morphPair(0.5f).wet, 0.4f);
    EXPECT_FLOAT_EQ(morphPair(0.5f).dry, 0.8f);
    EXPECT_EQ(morphPair(-1.0f), (WetDry{0.0f, 1.0f}));
    EXPECT_EQ(morphPair(std::numeric_limits<float>::quiet_NaN()), (WetDry{0.0f, 1.0f}));

    // Targets follow the law only while active; (0, 1) otherwise.
    auto r = reverbAt(48000.0, 1.0);
    r->setMix(1.0f);
    EXPECT_EQ(r->wetTarget, 0.0f);
    EXPECT_EQ(r->dryTarget, 1.0f);
    r->setAvailable(1);
    EXPECT_EQ(r->active, 1);
    EXPECT_EQ(r->wetTarget, 0.6f);
    EXPECT_EQ(r->dryTarget, 0.0f);
    EXPECT_EQ(r->wetRampLeft, 720);
    r->setMix(1.0f);  // an unchanged pair keeps its ramp
    EXPECT_EQ(r->wetRampLeft, 720);
    r->setMix(0.5f);
    EXPECT_EQ(r->dryTarget, 1.0f);
    EXPECT_EQ(r->wetRampLeft, 720);
}

TEST(ConvolutionReverbBypass, CopiesTheDryInputAndStandsStill)
{
    auto r = reverbAt(48000.0, 1.0, 320);
    useIr(*r, roomIr(2000, 1), roomIr(2000, 2));
    const std::vector<float> dryL = noise(3000, 3), dryR = noise(3000, 4), wet = noise(3000, 5);
    std::vector<float> outL(3000, 9.0f), outR(3000, 9.0f);
    convolutionReverb(*r, wet.data(), 3000, wet.data(), 3000, dryL.data(), dryR.data(), outL.data(), outR.data());
    EXPECT_EQ(outL, dryL);
    EXPECT_EQ(outR, dryR);
    std::vector<float> inPlaceL = dryL, inPlaceR = dryR;
    runInPlace(*r, inPlaceL, inPlaceR, 1000);
    EXPECT_EQ(inPlaceL, dryL);
    EXPECT_EQ(r->convolver.position, 320u);
    EXPECT_EQ(r->delayLines[0].writeIndex, 0u);
}

// On: 15 ms from dry to the mix; off: 15 ms back, then the bypass.
TEST(ConvolutionReverbRamps, OnAndOffLast15Ms)
{
    auto r = reverbAt(48000.0, 1.0);
    useIr(*r, kImpulse, kImpulse);
    r->setAvailable(1);
    r->setMix(1.0f);  // wet 0.6, dry 0
    std::vector<float> L(2000, 1.0f), R(2000, 1.0f);
    runInPlace(*r, L, R, 500);
    // Output = dry gain + wet gain, each a linear ramp over 720 samples.
    for (std::size_t i = 0; i < 719; ++i) {
        const float expected = 1.0f - 0.4f * static_cast<float>(i + 1) / 720.0f;
        ASSERT_NEAR(L[i], expected, 1e-5f) << i;
        ASSERT_NE(L[i], 0.6f) << i;
    }
    for (std::size_t i = 719; i < L.size(); ++i)
        ASSERT_EQ(L[i], 0.6f) << i;
    EXPECT_EQ(r->wetGain, 0.6f);

    r->setAvailable(0);
    EXPECT_EQ(r->active, 0);
    std::fill(L.begin(), L.end(), 1.0f);
    std::fill(R.begin(), R.end(), 1.0f);
    runInPlace(*r, L, R, 300);
    for (std::size_t i = 0; i < 719; ++i)
        ASSERT_NEAR(L[i], 0.6f + 0.4f * static_cast<float>(i + 1) / 720.0f, 1e-5f) << i;
    for (std::size_t i = 719; i < L.size(); ++i)
        ASSERT_EQ(L[i], 1.0f) << i;
    const std::uint64_t position = r->convolver.position;
    std::vector<float> more(500, 0.5f), moreR(500, 0.5f);
    runInPlace(*r, more, moreR);
    EXPECT_EQ(r->convolver.position, position);  // settled off: the bypass
    EXPECT_EQ(more, std::vector<float>(500, 0.5f));
}

TEST(ConvolutionReverbRamps, TurningOnStartsFromSilence)
{
    auto r = reverbAt(48000.0, 1.0);
    useIr(*r, roomIr(30000, 6), roomIr(30000, 7));
    r->setExplicitAmount(1.0f);
    r->setAvailable(1);
    std::vector<float> L = noise(4000, 8), R = noise(4000, 9);
    runInPlace(*r, L, R);
    r->setAvailable(0);
    std::vector<float> zL(2000, 0.0f), zR(2000, 0.0f);
    runInPlace(*r, zL, zR);  // the tail fades out with the wet gain
    r->setAvailable(1);
    std::vector<float> sL(5000, 0.0f), sR(5000, 0.0f);
    runInPlace(*r, sL, sR);
    for (std::size_t i = 0; i < sL.size(); ++i)
        ASSERT_TRUE(sL[i] == 0.0f && sR[i] == 0.0f) << "a tail from before the switch at " << i;
}

// On clears once; an unchanged switch clears nothing; off keeps the engine, so
// the tail fades with the wet gain instead of stopping.
TEST(ConvolutionReverbActivation, OnClearsOnceAndOffKeepsTheTail)
{
    auto r = reverbAt(48000.0, 1.0);
    useIr(*r, roomIr(30000, 20), roomIr(30000, 21));
    r->setExplicitAmount(1.0f);
    r->setAvailable(1);
    std::vector<float> L = noise(3000, 22), R = noise(3000, 23);
    runInPlace(*r, L, R);
    const std::uint64_t position = r->convolver.position;
    r->setAvailable(1);
    r->updateActivation();
    EXPECT_EQ(r->convolver.position, position);  // not cleared again

    r->setAvailable(0);
    std::vector<float> zL(200, 0.0f), zR(200, 0.0f);
    runInPlace(*r, zL, zR);
    EXPECT_NE(zL[100], 0.0f);  // the tail goes on under the falling wet gain
    EXPECT_EQ(r->convolver.position, position + 200);
}

// 0 to 50 ms: the delayed signal fades in over 10 ms while the undelayed one
// fades out, linearly; then only the delayed one.
TEST(ConvolutionReverbPreDelay, ChangeCrossfadesWithoutAJump)
{
    auto r = reverbAt(48000.0, 1.0);
    std::vector<float> x(8000);
    for (std::size_t n = 0; n < x.size(); ++n)
        x[n] = static_cast<float>(n + 1);
    std::vector<float> y(x.size());
    r->preDelay(0, x.data(), 3000, y.data(), false);
    r->preDelay(1, x.data(), 3000, y.data(), true);
    r->setPreDelayMs(50.0f);
    EXPECT_EQ(r->delay, 2400);
    EXPECT_EQ(r->fadeLeft, 480);
    r->preDelay(0, x.data() + 3000, 5000, y.data() + 3000, false);
    r->preDelay(1, x.data() + 3000, 5000, y.data() + 3000, true);
    for (std::size_t n = 0; n < 3000; ++n)
        ASSERT_EQ(y[n], x[n]);
    float biggestStep = 0.0f;
    for (std::size_t i = 0; i < 480; ++i) {
        const std::size_t n = 3000 + i;
        const float g = static_cast<float>(i + 1) / 480.0f;
        ASSERT_NEAR(y[n], x[n] + (x[n - 2400] - x[n]) * g, 1e-3f) << i;
        biggestStep = std::max(biggestStep, std::fabs(y[n] - y[n - 1]));
    }
    EXPECT_LT(biggestStep, 6.0f);  // a hard switch would jump by 2400
    for (std::size_t n = 3480; n < x.size(); ++n)
        ASSERT_EQ(y[n], x[n - 2400]);
    EXPECT_EQ(r->fadeTapCount, 0);
}

// A settled pre-delay of 50 ms: every sample comes out 2400 later, across the
// ring's wrap, in calls short enough to write before they read and in one too
// long for that; a non-finite input goes in as 0 and is counted once per channel.
TEST(ConvolutionReverbPreDelay, ASettledDelayShiftsExactlyInCallsOfAnyLength)
{
    auto r = reverbAt(48000.0, 1.0);
    r->setPreDelayMs(50.0f);
    std::vector<float> x(40000);
    for (std::size_t n = 0; n < x.size(); ++n)
        x[n] = static_cast<float>(n % 9973) * 0.001f - 4.0f;
    x[20011] = std::numeric_limits<float>::quiet_NaN();
    x[30007] = std::numeric_limits<float>::infinity();
    std::vector<float> y(x.size());
    const std::size_t lengths[] = {480, 64, 1, 333, 4096, 7000, 17, 8000};
    std::size_t at = 0;
    for (std::size_t k = 0; at < x.size(); ++k) {
        const auto n = static_cast<std::int32_t>(std::min(lengths[k % std::size(lengths)], x.size() - at));
        r->preDelay(0, x.data() + at, n, y.data() + at, false);
        std::vector<float> right(static_cast<std::size_t>(n));
        r->preDelay(1, x.data() + at, n, right.data(), true);
        for (std::int32_t i = 0; i < n; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(right[static_cast<std::size_t>(i)]),
                      std::bit_cast<std::uint32_t>(y[at + static_cast<std::size_t>(i)]));
        at += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(r->fadeLeft, 0);
    for (std::size_t n = 3000; n < x.size(); ++n) {
        const float want = std::isfinite(x[n - 2400]) ? x[n - 2400] : 0.0f;
        ASSERT_EQ(y[n], want) << n;
    }
    EXPECT_EQ(r->nonFiniteInputs, 4u);
}

// "verb.predelay" 0 to 60 ms at 48 kHz fades to 2880 samples; three more
// changes in the fade add two taps and defer the third until the fade ends.
TEST(ConvolutionReverbPreDelay, AFourthChangeWaitsForTheFade)
{
    auto r = reverbAt(48000.0, 1.0);
    std::vector<float> x = noise(100, 10), y(100);
    const auto step = [&](int n) {
        for (int i = 0; i < n; ++i) {
            r->preDelay(0, x.data(), 1, y.data(), false);
            r->preDelay(1, x.data(), 1, y.data(), true);
        }
    };
    r->setPreDelayMs(60.0f);
    EXPECT_EQ(r->delay, 2880);
    EXPECT_EQ(r->fadeTapCount, 1);
    step(120);
    r->setPreDelayMs(10.0f);
    EXPECT_EQ(r->fadeTapCount, 2);
    EXPECT_FLOAT_EQ(r->fadeTaps[0].tapWeight, 0.75f);  // 1 - 120/480
    EXPECT_EQ(r->fadeTaps[1].tapDelay, 2880);
    EXPECT_FLOAT_EQ(r->fadeTaps[1].tapWeight, 0.25f);
    step(240);
    r->setPreDelayMs(20.0f);
    EXPECT_EQ(r->fadeTapCount, 3);
    EXPECT_FLOAT_EQ(r->fadeTaps[0].tapWeight + r->fadeTaps[1].tapWeight + r->fadeTaps[2].tapWeight, 1.0f);
    step(10);
    r->setPreDelayMs(30.0f);
    EXPECT_EQ(r->retarget, 1);
    EXPECT_EQ(r->delay, 960);  // unchanged: the change waits
    EXPECT_EQ(r->targetDelay, 1440);
    step(470);  // the running fade ends
    EXPECT_EQ(r->fadeLeft, 0);
    EXPECT_EQ(r->fadeTapCount, 0);
    EXPECT_EQ(r->retarget, 1);
    step(1);  // and the waiting one starts
    EXPECT_EQ(r->retarget, 0);
    EXPECT_EQ(r->delay, 1440);
    EXPECT_EQ(r->fadeLeft, 480 - 1);
    EXPECT_EQ(r->fadeTapCount, 1);
    EXPECT_EQ(r->fadeTaps[0].tapDelay, 960);

    r->setPreDelayMs(1000.0f);  // limited to 120 ms
    EXPECT_EQ(r->targetDelay, 5760);
}

// Cutting a block anywhere, even past the work buffers, changes nothing, with
// ramps and a pre-delay fade running (480: the fade ends exactly at a call's end).
TEST(ConvolutionReverbChunking, AnyPiecesGiveTheSameOutput)
{
    const auto fresh = [] {
        auto r = reverbAt(48000.0, 1.0, 1024);
        useIr(*r, roomIr(20000, 11), roomIr(15000, 12));
        r->setAvailable(1);
        r->setMix(0.7f);
        r->setPreDelayMs(30.0f);
        return r;
    };
    const std::vector<float> inL = noise(20000, 13), inR = noise(20000, 14);
    std::vector<float> wantL = inL, wantR = inR;
    auto a = fresh();
    runInPlace(*a, wantL, wantR, 20000);
    for (const std::size_t piece : {1u, 100u, 480u, 4097u}) {
        auto b = fresh();
        std::vector<float> gotL = inL, gotR = inR;
        runInPlace(*b, gotL, gotR, piece);
        EXPECT_EQ(gotL, wantL) << piece;
        EXPECT_EQ(gotR, wantR) << piece;
    }
}

// A NaN or infinity would sound for the length of the IR: it goes in as 0 and is counted.
TEST(ConvolutionReverbBadInput, NonFiniteSamplesEnterAsZero)
{
    const auto fresh = [] {
        auto r = reverbAt(48000.0, 1.0);
        useIr(*r, roomIr(20000, 15), roomIr(20000, 16));
        r->setExplicitAmount(1.0f);
        r->setAvailable(1);
        return r;
    };
    std::vector<float> wet = noise(10000, 17), clean = wet;
    const std::vector<float> dry(10000, 0.0f);
    wet[100] = std::numeric_limits<float>::quiet_NaN();
    wet[5000] = std::numeric_limits<float>::infinity();
    clean[100] = clean[5000] = 0.0f;
    std::vector<float> outBad(10000), outBadR(10000), outClean(10000), outCleanR(10000);
    auto bad = fresh();
    convolutionReverb(*bad, wet.data(), 10000, wet.data(), 10000, dry.data(), dry.data(), outBad.data(), outBadR.data());
    auto good = fresh();
    convolutionReverb(*good, clean.data(), 10000, clean.data(), 10000, dry.data(), dry.data(), outClean.data(),
                      outCleanR.data());
    EXPECT_EQ(bad->nonFiniteInputs, 4u);  // two samples, both channels
    EXPECT_EQ(outBad, outClean);
}

}  // namespace
}  // namespace kv6::render
