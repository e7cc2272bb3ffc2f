#include "analysis/map/signal/HitMeasure.h"
#include "analysis/map/signal/OnsetRefine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kv6::map {
namespace {

constexpr double kPi = 3.141592653589793;

// ---- Onset refinement ----

TEST(RefineOnset, SearchStartRules)
{
    std::vector<float> x(2304, 0.0f);
    for (int i = 1000; i < 1100; ++i)
        x[static_cast<std::size_t>(i)] = 0.8f;
    EXPECT_EQ(detect::refineOnset(x.data(), 400, 10, true, 44100).index, 378);  // 378 >= 400 - 64
    EXPECT_EQ(detect::refineOnset(x.data(), 2304, 2300, true, 44100).index, 2240);
    const detect::RefinedOnset r = detect::refineOnset(x.data(), 2304, 10, true, 44100);
    EXPECT_EQ(r.index, 1000);
    EXPECT_FLOAT_EQ(r.floor, 0.016f);
    // Silence after the start: the start itself.
    std::vector<float> z(2304, 0.0f);
    EXPECT_EQ(detect::refineOnset(z.data(), 2304, 500, true, 44100).index, 500);
}

TEST(RefineOnset, CrossingAfterALoudTailLosesToTheNextCrossing)
{
    std::vector<float> x(2304, 0.0f);
    for (int i = 300; i < 340; ++i)  // loud tail 40-200 samples before the first crossing
        x[static_cast<std::size_t>(i)] = 0.9f;
    for (int i = 400; i < 430; ++i)  // first crossing at 400
        x[static_cast<std::size_t>(i)] = 1.0f;
    for (int i = 800; i < 900; ++i)  // clean crossing at 800
        x[static_cast<std::size_t>(i)] = 1.0f;
    EXPECT_EQ(detect::refineOnset(x.data(), 2304, 0, false, 44100).index, 800);
    EXPECT_EQ(detect::refineOnset(x.data(), 2304, 0, true, 44100).index, 800);
    // Without the tail the first crossing wins.
    for (int i = 300; i < 340; ++i)
        x[static_cast<std::size_t>(i)] = 0.0f;
    EXPECT_EQ(detect::refineOnset(x.data(), 2304, 0, true, 44100).index, 400);
}

TEST(RefineOnset, WalksBackToTheStartOfTheRise)
{
    std::vector<float> x(2304, 0.0f);
    for (int i = 0; i < 30; ++i)
        x[static_cast<std::size_t>(1000 + i)] = 0.03f * static_cast<float>(i + 1);  // a ramp to 0.9
    for (int i = 30; i < 200; ++i)
        x[static_cast<std::size_t>(1000 + i)] = 0.9f;
    // Crossing of 0.225 at index 1007; back while rising and above 2 % (0.018): 1000.
    EXPECT_EQ(detect::refineOnset(x.data(), 2304, 0, true, 44100).index, 1000);
    // Scaled windows at 22,050 Hz still find it.
    EXPECT_EQ(detect::refineOnset(x.data(), 2304, 0, true, 22050).index, 1000);
}

// A kick that opens with a slow half-cycle at a third of its peak (200 samples)
// before its body at 1200, over `before` (samples from 700 to 1000).
std::vector<float> slowSwingKick(float before)
{
    std::vector<float> x(2304, 0.0f);
    for (int i = 700; i < 1000; ++i)
        x[static_cast<std::size_t>(i)] = before * static_cast<float>(std::sin(2 * kPi * 80.0 * i / 48000.0));
    for (int i = 0; i < 200; ++i)
        x[static_cast<std::size_t>(1000 + i)] = 0.33f * static_cast<float>(std::sin(kPi * i / 200.0));
    for (int i = 0; i < 1000; ++i)
        x[static_cast<std::size_t>(1200 + i)] = static_cast<float>(-std::exp(-i / 300.0) * std::sin(kPi * (i + 100) / 200.0));
    return x;
}

TEST(RefineOnset, ASlowFirstSwingOutOfQuietIsTheAttack)
{
    // Its quarter crossing has nearly as much signal just before as after;
    // what lies before the rise is quiet, so the swing is the attack.
    const std::vector<float> x = slowSwingKick(0.0f);
    const std::int64_t onset = detect::refineOnset(x.data(), 2304, 0, true, 48000.0).index;
    EXPECT_GE(onset, 1000);
    EXPECT_LE(onset, 1010);
    // Out of a sound as loud as the swing's rise, the swing is no attack.
    const std::vector<float> y = slowSwingKick(0.24f);
    EXPECT_GE(detect::refineOnset(y.data(), 2304, 0, true, 48000.0).index, 1190);
}

// ---- Tom pitch ----

std::vector<float> tone(double rate, std::initializer_list<std::pair<double, float>> parts, int length)
{
    std::vector<float> x(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        double v = 0;
        for (const auto& [f, a] : parts)
            v += a * std::sin(2 * kPi * f * i / rate);
        x[static_cast<std::size_t>(i)] = static_cast<float>(v * std::exp(-i / (0.4 * rate)));
    }
    return x;
}

TEST(TomPitch, FundamentalAndHarmonicGuards)
{
    const double rate = 44100.0;
    const struct {
        std::initializer_list<std::pair<double, float>> parts;
        float want;
    } cases[] = {
        {{{100.0, 0.5f}}, 100.0f},
        {{{180.0, 0.5f}}, 180.0f},
        {{{300.0, 0.5f}, {100.0, 0.45f}}, 100.0f},                // third harmonic strongest, 100 Hz >= 62 %
        {{{300.0, 0.5f}, {100.0, 0.1f}, {150.0, 0.4f}}, 150.0f},  // 100 Hz weak, 150 Hz >= 50 %
    };
    for (const auto& c : cases) {
        const std::vector<float> x = tone(rate, c.parts, 8000);
        HitMeasure m;
        m.configure(rate, 0.15f, nullptr, nullptr);
        EXPECT_EQ(m.measure(3, x.data(), static_cast<std::int64_t>(x.size()), 0), c.want);
    }
    EXPECT_EQ(tomRefinementLength(3616, 44100.0), 2116);
}

// The windows a prepared setup keeps give the pitch of the windows computed on
// the way, tone by tone across the bank (near-ties between grid bins included),
// at rates where the setup keeps them and one where it does not.
TEST(TomPitch, KeptWindowsGiveTheComputedPitch)
{
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0}) {
        HitMeasureSetup setup;
        ASSERT_TRUE(setup.prepare(rate));
        const std::int64_t n = std::max<std::int64_t>(std::llround(0.082 * rate), 1024);
        EXPECT_EQ(setup.tomWindowLength != 0, n <= 4096) << rate;
        EXPECT_EQ(setup.tomRefineLength, setup.tomWindowLength != 0 ? tomRefinementLength(setup.tomWindowLength, rate) : 0)
            << rate;
        if (const std::uint32_t L = setup.tomRefineLength; L != 0) {
            // A Hann window over exactly L samples: zero at both ends, symmetric, nothing past the end.
            const auto& w = setup.tomRefineWindow;
            EXPECT_EQ(w[0], 0.0) << rate;
            EXPECT_NEAR(w[L - 1], 0.0, 1e-15) << rate;
            EXPECT_NEAR(w[1], w[L - 2], 1e-15) << rate;
            EXPECT_GT(w[L / 2], 0.999) << rate;
            EXPECT_EQ(w[L], 0.0) << rate;
        }
        int pitched = 0;
        for (double f = 69.0; f < 320.0; f += 3.7) {
            const std::vector<float> x = tone(rate, {{f, 0.5f}, {2.0 * f, 0.2f}}, static_cast<int>(0.2 * rate));
            const auto length = static_cast<std::int64_t>(x.size());
            const auto un = static_cast<std::uint32_t>(n);
            const float computed = tomPitch(x.data(), length, 0, un, rate);
            const bool kept = setup.tomWindowLength == un;
            const float given = tomPitch(x.data(), length, 0, un, rate, kept ? setup.tomWindow.data() : nullptr,
                                         setup.tomRefineLength != 0 ? setup.tomRefineWindow.data() : nullptr,
                                         setup.tomCoef.data(), setup.tomRefineCoef.data());
            ASSERT_EQ(given, computed) << rate << " Hz rate, tone " << f;
            pitched += computed > 0.0f ? 1 : 0;
        }
        EXPECT_GT(pitched, 50) << rate;
    }
}

// The first-stage window made point by point the cheap way is the window the
// plain expression gives, bit for bit: every point of every length up to 4096,
// then lengths up to 16384 (192 kHz) in steps, read whole and in runs that
// start off the 64-point restarts.
TEST(TomPitch, TheWindowRunIsThePlainWindowBitForBit)
{
    std::vector<float> run(16384);
    const auto check = [&run](std::uint32_t n, std::uint32_t from) {
        tomWindowRun(from, n - from, n, run.data());
        for (std::uint32_t i = from; i < n; ++i) {
            const auto plain = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / (n - 1)));
            if (std::bit_cast<std::uint32_t>(run[i - from]) != std::bit_cast<std::uint32_t>(plain)) {
                ADD_FAILURE() << "n " << n << " from " << from << " point " << i << ": " << run[i - from] << " for " << plain;
                return false;
            }
        }
        return true;
    };
    for (std::uint32_t n = 2; n <= 4096; ++n)
        if (!check(n, 0))
            return;
    for (std::uint32_t n = 4097; n <= 16384; n += 61)
        if (!check(n, 0) || !check(n, n / 3))
            return;
    for (const std::uint32_t from : {1u, 63u, 65u, 1000u})
        if (!check(3300, from))
            return;
}

// The refinement's bank, with a given window or its own Hann window, ends with
// the bits of each bin's own recurrence run one sample after the other.
TEST(TomPitch, RefinementRunsMatchEachBinsOwnRecurrence)
{
    std::uint32_t v = 5;
    const auto next = [&v] {
        v = v * 1664525u + 1013904223u;
        return static_cast<double>(v >> 8) / 8388608.0 - 1.0;
    };
    std::vector<float> y(2400);
    std::vector<double> window(2400);
    for (std::size_t i = 0; i < y.size(); ++i) {
        y[i] = static_cast<float>(next());
        window[i] = 0.5 + 0.5 * next();
    }
    std::array<double, kTomNear> c{};
    for (const std::int64_t length : {1, 2, 7, 1668, 2304})
        for (const bool given : {true, false}) {
            SCOPED_TRACE(testing::Message() << length << (given ? " given window" : " own window"));
            for (double& x : c)
                x = 2.0 * next();
            std::array<double, kTomNear> a1{}, a2{}, r1{}, r2{};
            tomRefineRun(c.data(), y.data(), given ? window.data() : nullptr, length, a1.data(), a2.data());
            for (std::int64_t i = 0; i < length; ++i) {
                const double w = given ? window[static_cast<std::size_t>(i)]
                                       : 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(length - 1));
                const double yw = y[static_cast<std::size_t>(i)] * w;
                for (std::size_t b = 0; b < kTomNear; ++b) {
                    const double a0 = c[b] * r1[b] - r2[b] + yw;
                    r2[b] = r1[b];
                    r1[b] = a0;
                }
            }
            for (std::size_t b = 0; b < kTomNear; ++b) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(a1[b]), std::bit_cast<std::uint64_t>(r1[b])) << b;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(a2[b]), std::bit_cast<std::uint64_t>(r2[b])) << b;
            }
        }
}

TEST(TomPitch, NoClearPitch)
{
    const double rate = 44100.0;
    std::vector<float> silence(8000, 0.0f);
    EXPECT_EQ(tomPitch(silence.data(), 8000, 0, 3616, rate), 0.0f);
    const std::vector<float> x = tone(rate, {{100.0, 0.5f}}, 8000);
    EXPECT_EQ(tomPitch(x.data(), 8000, 0, 255, rate), 0.0f);   // window below 256
    EXPECT_EQ(tomPitch(x.data(), 8000, 0, 3616, 0.0), 0.0f);   // no rate
    EXPECT_EQ(tomPitch(x.data(), 4000, 0, 3616, rate), 0.0f);  // not enough samples after the skip
    // A tone far above the bank: no bin holds 35 % of the energy.
    const std::vector<float> high = tone(rate, {{3000.0, 0.5f}}, 8000);
    EXPECT_EQ(tomPitch(high.data(), 8000, 0, 3616, rate), 0.0f);
    // Through the measure: too little audio after the hit is not measured.
    HitMeasure m;
    m.configure(rate, 0.15f, nullptr, nullptr);
    EXPECT_EQ(m.measure(3, x.data(), 529 + 2337 - 1, 0), -1.0f);
    EXPECT_EQ(m.measure(3, x.data(), 8000, -1), -1.0f);
    EXPECT_EQ(m.measure(0, x.data(), 8000, 0), -1.0f);
}

// The first stage's bank, however many values a run takes and whether the
// processor runs it four or eight lanes wide, ends with the bits of each
// lane's own recurrence, one value after the other.
TEST(TomPitch, BankRunsMatchEachLanesOwnRecurrence)
{
    std::vector<float> coef(kTomLanes), xw(1100);
    std::uint32_t v = 11;
    const auto next = [&v] {
        v = v * 1664525u + 1013904223u;
        return static_cast<float>(v >> 8) / 8388608.0f - 1.0f;
    };
    for (int k = 0; k < kTomLanes; ++k)
        coef[static_cast<std::size_t>(k)] = static_cast<float>(2.0 * std::cos(2.0 * kPi * (68.0 + 2.0 * k) / 44100.0));
    for (float& x : xw)
        x = next();
    xw[5] = -0.0f;
    for (const int width : {0, 4})
    for (const std::uint32_t count : {0u, 1u, 3u, 4u, 5u, 7u, 512u, 1100u}) {
        std::vector<float> s1(kTomLanes), s2(kTomLanes), want1(kTomLanes), want2(kTomLanes);
        for (int k = 0; k < kTomLanes; ++k) {
            want1[static_cast<std::size_t>(k)] = s1[static_cast<std::size_t>(k)] = 0.25f * next();
            want2[static_cast<std::size_t>(k)] = s2[static_cast<std::size_t>(k)] = 0.25f * next();
        }
        for (int k = 0; k < kTomLanes; ++k) {
            const auto lane = static_cast<std::size_t>(k);
            for (std::uint32_t i = 0; i < count; ++i) {
                const float product = coef[lane] * want1[lane];
                const float difference = product - want2[lane];
                want2[lane] = want1[lane];
                want1[lane] = difference + xw[i];
            }
        }
        // Split in two runs where the count allows, as the pitch takes its samples in pieces.
        const std::uint32_t first = count / 3;
        tomGoertzelRun(coef.data(), xw.data(), first, s1.data(), s2.data(), width);
        tomGoertzelRun(coef.data(), xw.data() + first, count - first, s1.data(), s2.data(), width);
        for (int k = 0; k < kTomLanes; ++k) {
            const auto lane = static_cast<std::size_t>(k);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(s1[lane]), std::bit_cast<std::uint32_t>(want1[lane]))
                << "width " << width << " count " << count << " lane " << k;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(s2[lane]), std::bit_cast<std::uint32_t>(want2[lane]))
                << "width " << width << " count " << count << " lane " << k;
        }
    }
}

// ---- Hat openness ----

// A hat-like hit: noise decaying with time constant tau after `pre` quiet samples.
std::vector<float> hatHit(double rate, double tau, int pre, int length, float quiet = 0.0005f)
{
    std::vector<float> x(static_cast<std::size_t>(pre + length));
    std::uint32_t v = 7;
    for (std::size_t i = 0; i < x.size(); ++i) {
        v = v * 1664525u + 1013904223u;
        const float n = static_cast<float>(v >> 8) / 8388608.0f - 1.0f;
        const double t = (static_cast<double>(i) - pre) / rate;
        x[i] = static_cast<float>(i < static_cast<std::size_t>(pre) ? quiet * n : n * 0.8 * std::exp(-t / tau) + quiet * n);
    }
    return x;
}

TEST(DecayOpenness, FasterDecayIsMoreClosed)
{
    const double rate = 44100.0;
    const DecaySettings s = decaySettingsFor(rate, 0.15f);
    float previous = -1.0f;
    for (double tau : {0.05, 0.08, 0.15, 0.3}) {
        const std::vector<float> x = hatHit(rate, tau, 2000, 20000);
        const float o = decayOpenness(s, x.data(), static_cast<std::int64_t>(x.size()), 2000);
        ASSERT_GE(o, 0.0f) << tau;
        EXPECT_GT(o, previous) << tau;
        previous = o;
    }
    EXPECT_GT(previous, 0.8f);
}

TEST(DecayOpenness, NotMeasurable)
{
    const double rate = 44100.0;
    const DecaySettings s = decaySettingsFor(rate, 0.15f);
    const std::vector<float> x = hatHit(rate, 0.05, 2000, 20000);
    EXPECT_EQ(decayOpenness(s, x.data(), 2000 + 24 * 110 - 1, 2000), -1.0f);  // too few frames
    EXPECT_EQ(decayOpenness(s, x.data(), 22000, -1), -1.0f);
    DecaySettings off = s;
    off.enabled = 0;
    EXPECT_EQ(decayOpenness(off, x.data(), 22000, 2000), -1.0f);
    // A rise of less than 1.5 above the pre-hit level.
    const std::vector<float> flat = hatHit(rate, 0.05, 2000, 20000, 0.5f);
    EXPECT_EQ(decayOpenness(s, flat.data(), 22000, 2000), -1.0f);

    // Through the measure without trees: under 60 ms after the hit is -1.
    HitMeasure m;
    m.configure(rate, 0.15f, nullptr, nullptr);
    EXPECT_EQ(m.measure(2, x.data(), 2000 + 2645, 2000), -1.0f);
    EXPECT_GE(m.measure(2, x.data(), 2000 + 2646, 2000), 0.0f);
}

TEST(HitMeasureSetup, PreparedTables)
{
    HitMeasureSetup s;
    EXPECT_TRUE(s.prepare(48000.0));
    EXPECT_EQ(s.prepared, 1);
    EXPECT_EQ(s.frame, 120);
    EXPECT_EQ(s.preWindow, 960);
    EXPECT_EQ(s.shortWindow, 2880);
    EXPECT_EQ(s.longWindow, 12960);
    EXPECT_EQ(s.binHz[128], 24000.0);
    EXPECT_EQ(s.bitReverse[1], 128);
    EXPECT_EQ(s.bitReverse[6], 96);
    EXPECT_DOUBLE_EQ(s.window[0], 0.0);
    EXPECT_EQ(s.decay.frame, 120);
    EXPECT_EQ(s.decay.threshold, 0.15f);
    // A rate that is not usable: prepared for 44,100 and reported.
    EXPECT_FALSE(s.prepare(0.0));
    EXPECT_EQ(s.rate, 44100.0);
    EXPECT_EQ(s.frame, 110);
    EXPECT_FALSE(s.prepare(std::nan("")));
}

TEST(BandFeatures, WindowRulesAndNaN)
{
    HitMeasureSetup s;
    s.prepare(44100.0);
    std::vector<float> x(1000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2 * kPi * 5000.0 * static_cast<double>(i) / 44100.0));
    float out[9];
    EXPECT_FALSE(bandFeatures(s, x.data(), 1000, 127, out));  // centre before 128
    EXPECT_FALSE(bandFeatures(s, x.data(), 1000, 873, out));  // window past the end
    ASSERT_TRUE(bandFeatures(s, x.data(), 1000, 500, out));
    // A 5 kHz tone lands in the 4-6 kHz band.
    for (int b = 0; b < 6; ++b)
        if (b != 2) {
            EXPECT_GT(out[2], out[b] + 5.0f) << b;
        }
    EXPECT_NEAR(std::exp(out[7]) - 1.0, 5000.0, 200.0);  // the centroid
    EXPECT_TRUE(std::isfinite(out[8]));
    // At a rate whose bins all lie below 300 Hz there is no flatness.
    HitMeasureSetup low;
    low.prepare(500.0);
    ASSERT_TRUE(bandFeatures(low, x.data(), 1000, 500, out));
    EXPECT_TRUE(std::isnan(out[8]));
    EXPECT_EQ(out[7], 0.0f);
}

// Tree fixtures: stumps on chosen features.
struct Stump {
    TreeNode nodes[3];
    Stump(std::int16_t feature, double split, double left, double right, bool missingLeft)
    {
        nodes[0] = {split, 0.0, feature, 1, 2, 0, static_cast<std::uint8_t>(missingLeft ? 1 : 0)};
        nodes[1] = {0.0, left, 0, 0, 0, 1, 0};
        nodes[2] = {0.0, right, 0, 0, 0, 1, 0};
    }
};

TEST(TreeModel, EvaluatesHandBuiltTrees)
{
    Stump a(0, 1.0, -2.0, 3.0, true);   // feature 0 <= 1 goes left
    Stump b(5, 0.5, 0.4, 0.9, false);   // second stage
    TreeRef first[] = {{a.nodes, 3}};
    TreeRef second[] = {{b.nodes, 3}};
    TreeModel m;
    m.bias1 = 0.5;
    m.trees1 = first;
    m.count1 = 1;
    m.bias2 = 0.0;
    m.trees2 = second;
    m.count2 = 1;
    m.threshold = 0.5f;
    float f[6] = {2.0f, 0, 0, 0, 0, 0.3f};
    // Score 3.5 -> p 0.97 >= 0.5: second stage leaf 0.4 -> 0.465 + 0.535 x 0.4.
    EXPECT_NEAR(m.evaluate(f, 6), 0.465f + 0.535f * 0.4f, 1e-6f);
    f[5] = 0.7f;
    EXPECT_NEAR(m.evaluate(f, 6), 0.465f + 0.535f * 0.9f, 1e-6f);
    // Score -1.5 -> p 0.1824 < 0.5: 0.465 (p / 0.5)^4.
    f[0] = 1.0f;
    const double p = 1.0 / (1.0 + std::exp(1.5));
    EXPECT_NEAR(m.evaluate(f, 6), 0.465 * std::pow(p / 0.5, 4.0), 1e-6);
    // A missing feature follows the missing branch (left here).
    f[0] = NAN;
    EXPECT_NEAR(m.evaluate(f, 6), 0.465 * std::pow(p / 0.5, 4.0), 1e-6);
    // Remap: input 0 goes to slot 5, input 1 to slot 0.
    const std::uint8_t remap[2] = {5, 0};
    m.remap = remap;
    float g[2] = {0.7f, 2.0f};
    EXPECT_NEAR(m.evaluate(g, 2), 0.465f + 0.535f * 0.9f, 1e-6f);
    // A malformed tree (child out of range) contributes nothing.
    Stump broken(0, 1.0, 0, 0, true);
    broken.nodes[0].left = 40;
    TreeRef bad[] = {{broken.nodes, 3}};
    TreeModel z;
    z.trees1 = bad;
    z.count1 = 1;
    z.threshold = 0.6f;
    float h[1] = {0.0f};
    EXPECT_NEAR(z.evaluate(h, 1), 0.465 * std::pow(0.5 / 0.6, 4.0), 1e-6);
}

TEST(TreeModel, ThresholdRemap)
{
    EXPECT_EQ(applyOpennessThreshold(0.4f, 0.15f), 0.4f);
    EXPECT_NEAR(applyOpennessThreshold(0.4f, 0.30f), 0.7f, 1e-6f);
    EXPECT_EQ(applyOpennessThreshold(0.0f, 0.05f), 0.0f);  // clamped
    EXPECT_EQ(applyOpennessThreshold(1.0f, 0.05f), 1.0f);
}

TEST(HitMeasure, TreePath)
{
    const double rate = 44100.0;
    HitMeasureSetup setup;
    setup.prepare(rate);
    // Model 1 splits on feature 0 (peak over pre-hit level), model 2 on feature 76.
    Stump s70(0, 5.0, -3.0, 3.0, true), s123(76, -100.0, -3.0, 3.0, true), leaf(0, 0, 0.5, 0.5, true);
    TreeRef t70[] = {{s70.nodes, 3}}, t123[] = {{s123.nodes, 3}}, second[] = {{leaf.nodes, 3}};
    TreeModel models[2];
    for (TreeModel& m : models) {
        m.trees2 = second;
        m.count2 = 1;
        m.threshold = 0.5f;
    }
    models[0].trees1 = t70;
    models[0].count1 = 1;
    models[1].trees1 = t123;
    models[1].count1 = 1;
    HitMeasure m;
    m.configure(rate, 0.15f, &setup, models);

    const std::vector<float> x = hatHit(rate, 0.05, 3000, 13000);
    float features[kHatFeaturesLong];
    // 60 ms to 270 ms after the hit: the 70-feature model.
    EXPECT_EQ(m.hatFeatures(x.data(), 3000 + 5000, 3000, features), kHatFeaturesShort);
    EXPECT_GT(features[0], 5.0f);
    EXPECT_NEAR(m.measure(2, x.data(), 3000 + 5000, 3000), 0.465f + 0.535f * 0.5f, 1e-6f);
    // 270 ms or more: the 123-feature model.
    EXPECT_EQ(m.hatFeatures(x.data(), static_cast<std::int64_t>(x.size()), 3000, features), kHatFeaturesLong);
    EXPECT_NEAR(m.measure(2, x.data(), static_cast<std::int64_t>(x.size()), 3000), 0.465f + 0.535f * 0.5f, 1e-6f);
    EXPECT_EQ(m.treeRuns, 2u);
    // A threshold of 0.30 remaps the result.
    m.configure(rate, 0.30f, &setup, models);
    const float p = 0.465f + 0.535f * 0.5f;
    EXPECT_NEAR(m.measure(2, x.data(), 8000, 3000), 1.0f - 0.15f * (1.0f - p) / 0.30f, 1e-6f);

    // Audio that stays at 1e-7 has no measurable peak.
    std::vector<float> faint(20000, 1e-7f);
    EXPECT_EQ(m.measure(2, faint.data(), 20000, 3000), -1.0f);
    // Less than 60 ms after the hit.
    EXPECT_EQ(m.measure(2, x.data(), 3000 + 2645, 3000), -1.0f);
    // A hit at index 100: the pre-hit spectral record is six NaNs.
    ASSERT_EQ(m.hatFeatures(x.data() + 2900, 8000, 100, features), kHatFeaturesShort);
    for (int i = 64; i < 70; ++i)
        EXPECT_TRUE(std::isnan(features[i])) << i;
    EXPECT_FALSE(std::isnan(features[10]));  // the 5 ms record fits
}

}  // namespace
}  // namespace kv6::map
