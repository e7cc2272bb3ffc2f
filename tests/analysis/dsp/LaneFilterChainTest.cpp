/*
 * Runs the lane filter chain on synthetic signals and checks its gains, ramps, taps, scope feeds,
 * mono path and handling of bad samples and rates, then the interpolation kernel tables. Several
 * tests process buffers in place and compare them exactly with a second chain, another block size
 * or a saved copy, so even a last-bit difference between two paths shows up. A chain keeps state
 * between calls, so the compared runs start from fresh chains.
 */
#include "analysis/dsp/InterpolationKernel.h"
#include "analysis/dsp/LaneFilterChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kv6::dsp {
namespace {

// Every section on: gate, a high-pass and a bell before a shaper.
LaneFilterSettings busySettings()
{
    LaneFilterSettings s;
    s.gate.on = 1;
    s.gate.thresholdDb = -30.0f;
    s.preEq.on = 1;
    // The second value picks the shape: 3 is the high-pass, here at 60 Hz, and 0 in the next band
    // is the bell, 4 dB at 2500 Hz.
    s.preEq.bands[3] = {1, 3, 60.0f, 0.0f, 0.7f};
    s.preEq.bands[4] = {1, 0, 2500.0f, 4.0f, 1.2f};
    s.preShaper.on = 1;
    s.preShaper.attack = 60.0f;
    s.preShaper.sustain = -20.0f;
    return s;
}

// Repeatable test signal: a noise burst every 11025 samples (a quarter second at 44.1 kHz) that
// decays for 4000 samples, over a faint noise floor. The unsigned generator wraps by definition,
// so a seed gives the same noise on each platform.
std::vector<float> drumLike(int n, std::uint32_t seed)
{
    std::vector<float> x(static_cast<std::size_t>(n));
    std::uint32_t v = seed;
    for (int i = 0; i < n; ++i) {
        v = v * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and map to -1 up to just below 1.
        const float noise = static_cast<float>(v >> 8) / 8388608.0f - 1.0f;
        const int t = i % 11025;
        x[static_cast<std::size_t>(i)] = (t < 4000 ? std::exp(-t / 900.0f) : 0.0f) * noise + 0.001f * noise;
    }
    return x;
}

// Processes in place; the last block takes what is left, so 20000 samples in blocks of 4096 end
// with one of 3616. The loop is bounded by l alone: r must be at least as long, and block must not
// be 0.
void run(LaneFilterChain& c, std::vector<float>& l, std::vector<float>& r, std::size_t block)
{
    for (std::size_t at = 0; at < l.size(); at += block) {
        const std::size_t n = std::min(block, l.size() - at);
        c.process(l.data() + at, n, r.data() + at, n, nullptr, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0);
    }
}

TEST(LaneFilterChain, OutputGains)
{
    // The decibel formula alone would give 0.001 here; the bottom of the range has to be a true
    // zero.
    EXPECT_EQ(levelGain(-60.0f), 0.0f);
    EXPECT_EQ(levelGain(0.0f), 1.0f);
    EXPECT_NEAR(levelGain(-6.0f), 0.501187f, 1e-6f);
    EXPECT_EQ(panGains(0.0f), (std::array<float, 2>{1.0f, 1.0f}));
    const auto right = panGains(50.0f);
    EXPECT_EQ(right[0], 0.0f);
    EXPECT_NEAR(right[1], 1.4142135f, 1e-6f);
    const auto left = panGains(-50.0f);
    EXPECT_NEAR(left[0], 1.4142135f, 1e-6f);
    EXPECT_NEAR(left[1], 0.0f, 1e-7f);

    LaneFilterChain c;
    ASSERT_TRUE(c.prepare(44100.0));
    LaneFilterSettings s;
    s.level = -80.0f;  // clamped to -60: silent
    s.pan = 70.0f;
    c.configure(s);
    EXPECT_EQ(c.settings().level, -60.0f);
    EXPECT_EQ(c.settings().pan, 50.0f);
    EXPECT_EQ(c.leftRamp.target, 0.0f);
    // The pan, clamped to 50, already makes the left gain 0. The right one would be 1.414, so this
    // line is what shows that the level silences the chain.
    EXPECT_EQ(c.rightRamp.target, 0.0f);
}

TEST(LaneFilterChain, LevelChangeRampsInExactlyFiveMilliseconds)
{
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        LaneFilterChain c;
        ASSERT_TRUE(c.prepare(rate));
        // The cast drops the fraction: 44.1 kHz gives 220.5 and so 220 steps, 48 kHz gives 240.
        const auto length = static_cast<int>(0.005 * rate);
        EXPECT_EQ(c.leftRamp.length, length);
        LaneFilterSettings s;
        s.level = -6.0f;
        s.pan = 20.0f;
        c.configure(s);
        const float target = c.leftRamp.target;
        for (int i = 0; i < length - 1; ++i)
            ASSERT_NE(c.leftRamp.next(), target) << rate << " step " << i;
        // The last step has to land on the target itself; a sum of rounded increments could stop
        // just beside it and never compare equal.
        EXPECT_EQ(c.leftRamp.next(), target);
        EXPECT_EQ(c.rightRamp.remaining, length);  // stepped by its own caller
    }
}

TEST(LaneFilterChain, TapAfterTheEqHoldsTheSignalBeforeTheShaper)
{
    const LaneFilterSettings s = busySettings();
    LaneFilterSettings noShaper = s;
    noShaper.preShaper.on = 0;
    LaneFilterChain withTap, reference;
    withTap.configure(s);
    withTap.prepare(44100.0);
    reference.configure(noShaper);
    reference.prepare(44100.0);
    std::vector<float> l = drumLike(4096, 3), r = drumLike(4096, 4);
    std::vector<float> l2 = l, r2 = r, tapL(4096), tapR(4096);
    withTap.process(l.data(), 4096, r.data(), 4096, nullptr, 0, nullptr, 0, LaneFilterChain::AfterPreEq, tapL.data(),
                    4096, tapR.data(), 4096);
    reference.process(l2.data(), 4096, r2.data(), 4096, nullptr, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0);
    // Exact equality also needs the reference's output stage to work at gain 1 from the first
    // sample, as the default level and pan ask.
    EXPECT_EQ(tapL, l2);
    EXPECT_EQ(tapR, r2);
    EXPECT_NE(l, l2);  // the shaper did act on the output
}

TEST(LaneFilterChain, MonoBuffersGetTheDecisionsOfEqualStereoChannels)
{
    const std::vector<float> x = drumLike(30000, 9);
    std::vector<float> mono = x, left = x, right = x;
    LaneFilterChain a, b;
    // A null right pointer selects mono. Blocks of 777 do not divide 30000, so a short last block
    // of 474 samples is covered too.
    ASSERT_TRUE(a.processBuffers(busySettings(), 48000.0, 777, mono.data(), nullptr, mono.size()));
    ASSERT_TRUE(b.processBuffers(busySettings(), 48000.0, 777, left.data(), right.data(), left.size()));
    EXPECT_EQ(mono, left);
    // Without this, two chains that did nothing would pass the comparison above.
    EXPECT_NE(mono, x);
    EXPECT_FALSE(a.processBuffers(busySettings(), 48000.0, 0, mono.data(), nullptr, mono.size()));
}

TEST(LaneFilterChain, BlockSizeDoesNotChangeTheOutput)
{
    const std::vector<float> x = drumLike(20000, 5);
    std::vector<float> ref;
    for (std::size_t block : {4096u, 512u, 64u, 1u, 333u}) {
        LaneFilterChain c;
        c.configure(busySettings());
        c.prepare(44100.0);
        std::vector<float> l = x, r = x;
        run(c, l, r, block);
        // The first size, 4096, supplies the reference for the others. At 333 the run ends with a
        // block of 20 samples.
        if (ref.empty())
            ref = l;
        else
            EXPECT_EQ(l, ref) << block;
    }
}

TEST(LaneFilterChain, GainOutputAndScopeFeeds)
{
    LaneFilterSettings s;
    s.preShaper.on = 1;
    s.preShaper.attack = 60.0f;
    LaneFilterChain c;
    c.configure(s);
    c.prepare(44100.0);
    ChainScope scope;
    scope.bucketLength = 100;
    // With 60 of its 100 samples counted as filled, bucket 0 covers samples 0 to 39, bucket 1
    // covers 40 to 139, and the last one 140 to 255, more than a bucket's length.
    scope.firstBucketFill = 60;
    scope.bucketCount = 3;
    c.scope = &scope;
    std::vector<float> l(256, 0.0f), r(256, 0.0f), gain(256, -5.0f);
    l[10] = r[10] = 0.5f;                      // bucket 0 takes the 40 samples left of it
    l[100] = -0.9f;                            // bucket 1 the next 100
    r[250] = 0.25f;                            // the last bucket all the rest
    r[120] = std::numeric_limits<float>::quiet_NaN();  // taken as 0 at the entry
    // A gain buffer shorter than the block gets nothing, and neither do the gain arrays.
    c.process(l.data(), 256, r.data(), 256, nullptr, 0, gain.data(), 255, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(gain[0], -5.0f);
    EXPECT_EQ(scope.shaperBoost[0], 0.0f);
    EXPECT_EQ(scope.peakAfterGate[0], 0.5f);
    // Peaks are magnitudes over both channels: -0.9 on the left alone gives 0.9, and the NaN at
    // 120 in the same bucket must not disturb it.
    EXPECT_EQ(scope.peakAfterGate[1], 0.9f);
    EXPECT_EQ(scope.peakAfterGate[2], 0.25f);
    EXPECT_EQ(scope.peakAfterEq[1], 0.9f);
    EXPECT_GT(scope.peakAfterShaper[0], 0.5f);  // the attack boost
    // The ring holds the mean of the channels; their sum would be 1.0.
    EXPECT_EQ(scope.monoRing[10], 0.5f);
    EXPECT_EQ(scope.ringWrite, 256);

    std::vector<float> z(256, 0.0f), z2(256, 0.0f);
    const auto before = scope.peakAfterShaper;
    // After this clear, a nonzero peak could only come from the second block.
    scope.peakAfterGate.fill(0.0f);
    c.process(z.data(), 256, z2.data(), 256, nullptr, 0, gain.data(), 256, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(scope.peakAfterShaper, before);  // a silent block feeds no peaks
    EXPECT_EQ(scope.peakAfterGate[0], 0.0f);
    EXPECT_EQ(scope.ringWrite, 512);           // but the mono ring moves on
    EXPECT_NE(gain[0], -5.0f);                 // and the gain is written
}

TEST(LaneFilterChain, NonFiniteInputIsTakenAsZero)
{
    LaneFilterChain c;
    c.configure(busySettings());
    c.prepare(44100.0);
    std::vector<float> l = drumLike(2048, 1), r = drumLike(2048, 2);
    l[100] = std::numeric_limits<float>::quiet_NaN();
    r[200] = std::numeric_limits<float>::infinity();
    l[300] = -std::numeric_limits<float>::infinity();
    run(c, l, r, 512);
    EXPECT_EQ(c.nonFiniteSamples(), 3u);
    // Full-scale square waves after it: everything stays finite.
    std::vector<float> sq(44100), sq2(44100);
    for (std::size_t i = 0; i < sq.size(); ++i)
        sq[i] = sq2[i] = (i / 50) % 2 == 0 ? 1.0f : -1.0f;
    // The same chain goes on, because a NaN or infinity that had entered a recursive filter would
    // stay in its state and spoil later blocks. The wave flips every 50 samples, 441 Hz at this
    // rate.
    run(c, sq, sq2, 512);
    for (std::size_t i = 0; i < sq.size(); ++i)
        ASSERT_TRUE(std::isfinite(sq[i]) && std::isfinite(sq2[i])) << i;
}

TEST(LaneFilterChain, RefusedRateLeavesAudioUntouched)
{
    for (double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), 1e9}) {
        LaneFilterChain c;
        c.configure(busySettings());
        EXPECT_FALSE(c.prepare(rate)) << rate;
        EXPECT_TRUE(c.inert());
        std::vector<float> l = drumLike(1000, 1), r = l;
        const auto l0 = l;
        c.process(l.data(), l.size(), r.data(), r.size(), nullptr, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0);
        EXPECT_EQ(l, l0);
        // A refusal is not final: the same chain takes a usable rate afterwards.
        EXPECT_TRUE(c.prepare(44100.0));
        EXPECT_FALSE(c.inert());
    }
}

TEST(LaneFilterChain, StagesRefuseUnusableRatesAndKeepTheirState)
{
    for (double rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        Gate gate;
        // Each stage first gets a good rate, so that there is state which the refused call could
        // damage.
        gate.prepare(48000.0);
        Equalizer eq;
        eq.prepare(48000.0);
        TransientShaper shaper;
        shaper.prepare(48000.0);
        const float v = shaper.follower(TransientShaper::Fast).v;
        EXPECT_FALSE(gate.prepare(rate));
        EXPECT_FALSE(eq.prepare(rate));
        EXPECT_FALSE(shaper.prepare(rate));
        EXPECT_EQ(eq.rate(), 48000.0);
        EXPECT_EQ(shaper.follower(TransientShaper::Fast).v, v);
        EXPECT_EQ(gate.holdLength(), 3840);  // 80 ms at 48 kHz
    }
}

TEST(InterpolationKernel, TablesSumToOneAreSymmetricAndHaveZeroTails)
{
    for (bool longTable : {false, true}) {
        const InterpolationKernel& k = interpolationKernel(longTable);
        EXPECT_EQ(&k, &interpolationKernel(longTable));  // built once
        const int T = longTable ? 64 : 32;
        ASSERT_EQ(k.taps, T);
        // There are 513 phases because both ends, 0 and 512, are stored: 16416 values for 32 taps,
        // 32832 for 64.
        ASSERT_EQ(k.coefficients.size(), static_cast<std::size_t>(513 * T));
        for (int j = 0; j < kKernelPhases; ++j) {
            double sum = 0;
            for (int t = 0; t < T; ++t)
                sum += k.phase(j)[t];
            ASSERT_NEAR(sum, 1.0, 1e-6) << j;
        }
        const float* p0 = k.phase(0);
        // At phase 0 the peak sits on tap 15 of 32, or 31 of 64, the left one of the two middle
        // taps.
        EXPECT_EQ(std::max_element(p0, p0 + T) - p0, T / 2 - 1);
        EXPECT_EQ(p0[T - 1], 0.0f);              // x = c
        EXPECT_EQ(k.phase(512)[0], 0.0f);        // x = -c
        const float* mid = k.phase(256);
        // Phase 256 lies halfway between two samples, so tap t and its mirror T - 1 - t are
        // equally far from the centre.
        for (int t = 0; t < T / 2; ++t)
            EXPECT_NEAR(mid[t], mid[T - 1 - t], 1e-7) << t;
    }
    // A second build must reproduce the shared table exactly.
    const InterpolationKernel fresh = buildInterpolationKernel(32);
    EXPECT_EQ(fresh.coefficients, interpolationKernel(false).coefficients);
}

}  // namespace
}  // namespace kv6::dsp
