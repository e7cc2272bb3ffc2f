// The pitch estimator of the kick pitch tracker: low drum pitches at the
// session rates, and no pitch where there is none to find.
#include "analysis/map/signal/PitchEstimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace kv6::map {
namespace {

// A decaying drum tail with a weaker second harmonic.
std::vector<float> drumTail(double hz, double rate, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // The envelope falls to 1/e in 0.2 s, so over an 82 ms span the level drops to about 66 %
        // (exp(-0.41)): neighbouring periods are alike in shape but not equal in level.
        out[i] = static_cast<float>(std::exp(-t / 0.2) * (0.8 * std::sin(2.0 * std::numbers::pi * hz * t) +
                                                           0.3 * std::sin(4.0 * std::numbers::pi * hz * t + 0.5)));
    }
    return out;
}

TEST(PitchEstimate, FindsLowDrumPitchesAtTheSessionRates) {
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (const double hz : {42.0, 55.0, 62.0, 80.0, 120.0, 200.0, 330.0, 480.0}) {
            // The tracker's span: 12 ms in, 82 ms long.
            const std::vector<float> tail = drumTail(hz, rate, 0.12);
            // Both products truncate: at 44.1 kHz the span starts at sample 529 and holds 3616,
            // ending at 4145 of about 5292, so nothing is clipped. The lowest pitch, 42 Hz, still
            // gets about 3.4 periods.
            const auto start = static_cast<std::int64_t>(0.012 * rate);
            const auto count = static_cast<std::int64_t>(0.082 * rate);
            const PitchEstimate e = estimatePitch(tail.data(), static_cast<std::int64_t>(tail.size()), start, count, rate);
            // No pitch comes back as a negative value, whose logarithm below would be NaN, so the
            // test stops here in that case.
            ASSERT_GT(e.pitch, 0.0f) << hz << " Hz at " << rate;
            // The error is in semitones: 0.1 allows about 0.58 %, which is 0.24 Hz at 42 Hz and
            // 2.8 Hz at 480 Hz.
            EXPECT_NEAR(12.0 * std::log2(e.pitch / hz), 0.0, 0.1) << hz << " Hz at " << rate;
            EXPECT_LT(e.aperiodic, 0.2f);
        }
    }
}

TEST(PitchEstimate, GivesNoPitchWithoutAPeriod) {
    const double rate = 48000.0;
    std::vector<float> noise(4800);
    std::uint32_t x = 99;
    for (float& v : noise) {
        // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same noise in each
        // run.
        x = x * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly; dividing by 2^23 and subtracting 1 maps
        // 0..16777215 to [-1, 1).
        v = static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
    }
    const std::vector<float> silence(4800, 0.0f);
    std::vector<float> poisoned = drumTail(60.0, rate, 0.1);
    poisoned[1000] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> tone = drumTail(60.0, rate, 0.1);
    const auto n = static_cast<std::int64_t>(tone.size());
    EXPECT_LT(estimatePitch(noise.data(), 4800, 0, 4800, rate).pitch, 0.0f);
    EXPECT_LT(estimatePitch(silence.data(), 4800, 0, 4800, rate).pitch, 0.0f);
    EXPECT_LT(estimatePitch(poisoned.data(), n, 0, n, rate).pitch, 0.0f);
    // 96 samples are 2 ms at 48 kHz, while one period of 60 Hz takes 800 samples.
    EXPECT_LT(estimatePitch(tone.data(), n, 0, 96, rate).pitch, 0.0f) << "too short for any period";
    EXPECT_LT(estimatePitch(tone.data(), n, n, 100, rate).pitch, 0.0f) << "past the buffer";
    EXPECT_LT(estimatePitch(nullptr, n, 0, n, rate).pitch, 0.0f);
    EXPECT_LT(estimatePitch(tone.data(), n, 0, n, 0.0).pitch, 0.0f);
    // A span clipped to the buffer still finds the tone.
    EXPECT_NEAR(estimatePitch(tone.data(), n, -200, n + 400, rate).pitch, 60.0f, 0.5f);
}

TEST(PitchEstimate, SelectMedianPlacesTheMiddleElement) {
    std::vector<float> odd{5.0f, 1.0f, 4.0f, 2.0f, 3.0f};
    EXPECT_EQ(selectMedian(odd.data(), odd.data() + odd.size()), 3.0f);
    EXPECT_EQ(odd[2], 3.0f);
    std::vector<float> even{4.0f, 1.0f, 3.0f, 2.0f};
    // Sorted, the values are 1 2 3 4 with 3 at index 2; the middle pair is not averaged to 2.5.
    EXPECT_EQ(selectMedian(even.data(), even.data() + even.size()), 3.0f) << "the element at index count / 2";
    EXPECT_EQ(selectMedian(even.data(), even.data()), 0.0f);
}

}  // namespace
}  // namespace kv6::map
