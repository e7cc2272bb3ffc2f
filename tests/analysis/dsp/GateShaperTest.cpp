#include "analysis/dsp/Gate.h"
#include "analysis/dsp/TransientShaper.h"
#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kv6::dsp {
namespace {

// A gate at 44.1 kHz fed `on` samples of a level, then silence; returns the envelope.
struct GateRun {
    Gate gate;
    std::vector<float> envelope;

    GateRun(const GateSettings& s, int on, int total, float level = 0.5f)
    {
        gate.configure(s);
        gate.prepare(44100.0);
        std::vector<float> l(static_cast<std::size_t>(total), 0.0f), r;
        std::fill(l.begin(), l.begin() + on, level);
        r = l;
        envelope.assign(l.size(), -1.0f);
        gate.process(l.data(), l.size(), r.data(), r.size(), envelope.data(), envelope.size());
    }
};

TEST(Gate, TraceOpensOnTheSecondSampleHoldsAndClosesAtOnce)
{
    GateSettings s;
    s.on = 1;
    s.thresholdDb = -20.0f;
    s.attackMs = 0.0f;
    s.holdMs = 80.0f;
    s.releaseMs = 0.0f;
    GateRun run(s, 100, 4000);
    EXPECT_EQ(run.gate.holdLength(), 3528);
    EXPECT_EQ(run.envelope[0], 0.0f);  // the first sample above only starts the opening
    EXPECT_EQ(run.envelope[1], 1.0f);
    // Hold: 3528 counted samples after the last one above, one more to start the release,
    // and release 0 closes on the next.
    const int last = 99;
    EXPECT_EQ(run.envelope[static_cast<std::size_t>(last + 3529)], 1.0f);
    EXPECT_EQ(run.envelope[static_cast<std::size_t>(last + 3530)], 0.0f);
    EXPECT_EQ(run.gate.state(), Gate::Closed);
}

TEST(Gate, ThresholdIsLimitedToZeroDbAndFieldsAreClamped)
{
    GateSettings s;
    s.thresholdDb = 6.0f;
    s.attackMs = -200.0f;
    s.holdMs = 5000.0f;
    s.releaseMs = NAN;
    const GateSettings c = clampGateSettings(s);
    EXPECT_EQ(c.thresholdDb, 0.0f);
    EXPECT_EQ(c.attackMs, -96.0f);
    EXPECT_EQ(c.holdMs, 1000.0f);
    EXPECT_EQ(c.releaseMs, 140.0f);
    Gate g;
    g.configure(s);
    EXPECT_EQ(g.threshold(), 1.0f);  // full scale
    EXPECT_EQ(g.attackCoefficient(), 0.0);
}

TEST(Gate, OffPassesTheSignalWhileTheStateTracks)
{
    GateSettings s;  // off: depth 0
    s.thresholdDb = -20.0f;
    Gate g;
    g.configure(s);
    g.prepare(44100.0);
    std::vector<float> l(512), r(512);
    for (std::size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = (i % 7 == 0) ? 0.8f : -0.3f;
    const auto l0 = l;
    g.process(l.data(), l.size(), r.data(), r.size(), nullptr, 0);
    EXPECT_EQ(l, l0);
    EXPECT_NE(g.state(), Gate::Closed);
}

TEST(Gate, SwitchingOnFadesTheDepthOverTwoMilliseconds)
{
    Gate g;
    g.prepare(44100.0);
    GateSettings s;
    s.on = 1;
    g.configure(s);
    std::vector<float> l(200, 0.0f), r(200, 0.0f);
    // Steps of 1 / round(0.002 x 44100) = 1/88, summed in single precision.
    g.process(l.data(), 87, r.data(), 87, nullptr, 0);
    EXPECT_NEAR(g.depth(), 87.0f / 88.0f, 1e-6f);
    g.process(l.data(), 2, r.data(), 2, nullptr, 0);
    EXPECT_EQ(g.depth(), 1.0f);  // never past the target
}

// A shaper at 44.1 kHz over a block; returns the gain per sample.
std::vector<float> shape(TransientShaper& sh, std::vector<float> x)
{
    std::vector<float> r = x, gain(x.size(), -1.0f);
    sh.process(x.data(), x.size(), r.data(), r.size(), gain.data());
    return gain;
}

std::vector<float> hit(int silence, int length, float amp)
{
    std::vector<float> x(static_cast<std::size_t>(silence + length), 0.0f);
    for (int i = 0; i < length; ++i)
        x[static_cast<std::size_t>(silence + i)] = amp * std::exp(-i / 2000.0f) * ((i % 40) < 20 ? 1.0f : -1.0f);
    return x;
}

TEST(TransientShaper, GainTable)
{
    const struct {
        float attack, sustain, amp;
        float lo, hi;  // bounds of the largest gain
    } cases[] = {
        {0, 0, 0.8f, 1.0f, 1.0f},     // neutral: exactly 1 everywhere
        {100, 0, 0.8f, 7.5f, 8.0f},   // onset raised up to a factor 8
        {0, 100, 0.8f, 1.0f, 8.0f},   // sustain raised
        {-100, 0, 0.8f, 1.0f, 1.0f},  // attack cut: never above 1
    };
    for (const auto& c : cases) {
        TransientShaper sh;
        sh.prepare(44100.0);
        sh.configure({1, c.attack, c.sustain});
        const std::vector<float> g = shape(sh, hit(1000, 20000, c.amp));
        EXPECT_EQ(g[500], 1.0f) << c.attack;  // before the hit
        if (c.attack == 0 && c.sustain == 0) {
            EXPECT_EQ(*std::min_element(g.begin(), g.end()), 1.0f);
        }
        const float top = *std::max_element(g.begin(), g.end());
        EXPECT_GE(top, c.lo) << c.attack << "/" << c.sustain;
        EXPECT_LE(top, c.hi) << c.attack << "/" << c.sustain;
        for (float v : g)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(TransientShaper, FullAttackCutGivesZeroGainOnTheFirstSample)
{
    // A small first sample: the fast follower moves, the slow one stays below its floor.
    TransientShaper sh;
    sh.prepare(44100.0);
    sh.configure({1, -100.0f, 0.0f});
    std::vector<float> x = {0.0f, 0.001f, 0.001f};
    const std::vector<float> g = shape(sh, x);
    EXPECT_EQ(g[1], 0.0f);
}

TEST(TransientShaper, OffLeavesSamplesAndWritesUnityGain)
{
    TransientShaper sh;
    sh.prepare(44100.0);
    sh.configure({0, 100.0f, -50.0f});
    std::vector<float> x = hit(100, 3000, 0.9f), r = x;
    const auto x0 = x;
    std::vector<float> gain(x.size(), 0.0f);
    sh.process(x.data(), x.size(), r.data(), r.size(), gain.data());
    EXPECT_EQ(x, x0);
    for (float v : gain)
        ASSERT_EQ(v, 1.0f);
    // The followers ran anyway.
    EXPECT_GT(sh.follower(TransientShaper::Fast).smooth, 0.0f);
}

TEST(TransientShaper, PositiveAttackLengthensTheSlowAttackAndTheReleases)
{
    TransientShaper a, b;
    a.prepare(44100.0);
    b.prepare(44100.0);
    a.configure({1, 0.0f, 0.0f});
    b.configure({1, 100.0f, 0.0f});
    EXPECT_GT(b.follower(TransientShaper::Slow).attackTime, a.follower(TransientShaper::Slow).attackTime);
    EXPECT_GT(b.follower(TransientShaper::Fast).releaseTime, a.follower(TransientShaper::Fast).releaseTime);
    EXPECT_EQ(b.follower(TransientShaper::Long).releaseTime, a.follower(TransientShaper::Long).releaseTime);
}

// Every follower field, by bits: what a lane compares to decide it may sleep.
std::vector<std::uint32_t> stateBits(const TransientShaper& sh)
{
    std::vector<std::uint32_t> bits;
    for (int i = TransientShaper::Fast; i <= TransientShaper::Adaptive; ++i) {
        const TransientShaper::Follower& f = sh.follower(i);
        for (float v : {f.inputGain, f.level, f.smooth, f.attackTime, f.attackCoef, f.releaseTime, f.releaseCoef,
                        f.slowCoef, f.v, f.growth})
            bits.push_back(std::bit_cast<std::uint32_t>(v));
    }
    return bits;
}

TEST(TransientShaper, SilenceReachesAFixedPointAndTheNextHitIsShapedAsByAFreshShaper)
{
    for (const double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const ShaperSettings settings{1, 60.0f, 80.0f};
        TransientShaper fresh;
        fresh.prepare(rate);
        fresh.configure(settings);
        const auto prepared = stateBits(fresh);
        std::vector<float> zero(512, 0.0f), zeroR = zero;
        fresh.process(zero.data(), zero.size(), zeroR.data(), zeroR.size(), nullptr);
        EXPECT_EQ(stateBits(fresh), prepared);  // a prepared shaper is already at rest

        TransientShaper sh;
        sh.prepare(rate);
        sh.configure(settings);
        shape(sh, hit(0, 4000, 0.9f));
        // The envelopes fall for a while (the slowest release flushes to 0 after
        // about 15 s); then the state stops changing.
        std::int64_t blocks = 0;
        auto before = stateBits(sh);
        for (;; ++blocks) {
            sh.process(zero.data(), zero.size(), zeroR.data(), zeroR.size(), nullptr);
            auto after = stateBits(sh);
            if (after == before)
                break;
            before = std::move(after);
            ASSERT_LT(blocks * 512, static_cast<std::int64_t>(20.0 * rate)) << "no fixed point";
        }
        EXPECT_GT(blocks * 512, static_cast<std::int64_t>(rate)) << "settled before its envelopes fell";
        for (int extra = 0; extra < 4; ++extra)
            sh.process(zero.data(), zero.size(), zeroR.data(), zeroR.size(), nullptr);
        EXPECT_EQ(stateBits(sh), before);

        // Holding the adaptive coefficient in silence changes nothing audible.
        const std::vector<float> next = hit(10, 6000, 0.7f);
        EXPECT_EQ(shape(sh, next), shape(fresh, next));
    }
}

// The shaped samples, the gains and every follower's state after each block, by
// bits, as recorded before the per-sample loop was rewritten for speed. The input
// has two hits, a tail that decays through the smallest normal numbers, and a stretch of
// silence; the blocks vary in length, and one run switches the shaper on halfway.
TEST(TransientShaper, FixedRenderGivesTheRecordedBytes)
{
    struct DigestCase {
        ShaperSettings first, second;
        double rate;
        std::uint64_t digest;
    };
    const DigestCase cases[] = {
        {{1, 60.0f, 80.0f}, {1, 60.0f, 80.0f}, 48000.0, 0x8c5f93c9a71fafeaull},
        {{1, -100.0f, 100.0f}, {1, 100.0f, -100.0f}, 44100.0, 0xd48dbd74f44b8f3ull},
        {{0, 100.0f, -50.0f}, {1, 100.0f, -50.0f}, 96000.0, 0xd68d8aa388cbc626ull},
        {{0, 0.0f, 0.0f}, {0, 0.0f, 0.0f}, 48000.0, 0xbbc4e5427e3e91eeull},
    };
    std::vector<float> left = hit(300, 9000, 0.9f), tail = hit(50, 20000, 0.6f);
    left.insert(left.end(), tail.begin(), tail.end());
    for (std::size_t i = 0; i < tail.size(); ++i)
        left.push_back(4e-37f * std::exp(-static_cast<float>(i) / 300.0f) * ((i % 7) < 3 ? 1.0f : -1.0f));
    left.resize(left.size() + 3000, 0.0f);
    left.insert(left.end(), tail.begin(), tail.begin() + 5000);
    std::vector<float> right(left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        right[i] = 0.7f * left[(i + 13) % left.size()];

    for (const DigestCase& c : cases) {
        TransientShaper sh;
        sh.prepare(c.rate);
        sh.configure(c.first);
        std::vector<float> l = left, r = right, gain(left.size(), -1.0f);
        std::uint64_t h = rt::kFnv1a64Basis;
        const auto mix = [&h](std::uint32_t bits) { h = rt::fnv1a64Bytes(h, &bits, sizeof bits); };
        const std::size_t lengths[] = {64, 1, 257, 31, 512, 96};
        std::size_t at = 0;
        for (std::size_t k = 0; at < l.size(); ++k) {
            if (at >= l.size() / 2)
                sh.configure(c.second);
            const std::size_t n = std::min(lengths[k % std::size(lengths)], l.size() - at);
            sh.process(l.data() + at, n, r.data() + at, n, gain.data() + at);
            for (const std::uint32_t bits : stateBits(sh))
                mix(bits);
            at += n;
        }
        for (std::size_t i = 0; i < l.size(); ++i) {
            mix(std::bit_cast<std::uint32_t>(l[i]));
            mix(std::bit_cast<std::uint32_t>(r[i]));
            mix(std::bit_cast<std::uint32_t>(gain[i]));
        }
        EXPECT_EQ(h, c.digest) << c.first.attack << "/" << c.first.sustain << " at " << c.rate << ": 0x" << std::hex
                               << h;
    }
}

}  // namespace
}  // namespace kv6::dsp
