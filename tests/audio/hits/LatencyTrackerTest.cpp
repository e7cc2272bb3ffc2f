/*
 * Checks how measured latencies become a learned value and how the applied value follows it.
 * addMeasurement filters its input and learns a median; stepApplied, called once per hit, then
 * moves appliedLatency towards it by at most half a millisecond. References form a separate path,
 * stored by position and looked up within a tolerance.
 */
#include "audio/hits/LatencyTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv6::render {
namespace {

TEST(LatencyTracker, MedianNeedsThreeAndASmallSpread)
{
    LatencyTracker t;
    t.reset(44100.0);
    t.addMeasurement(1, 10.0, 0.9f, false);
    t.addMeasurement(1, 11.0, 0.9f, false);
    EXPECT_FALSE(t.learnedValid);  // two measurements form no median
    t.addMeasurement(1, 12.0, 0.9f, false);
    ASSERT_TRUE(t.learnedValid);
    EXPECT_EQ(t.learnedLatency, 11.0);
    t.stepApplied();
    EXPECT_EQ(t.appliedLatency, 11.0);  // within 22.05: at once
    EXPECT_TRUE(t.appliedSettled);

    // Invalid and non-finite measurements are rejected and counted.
    EXPECT_FALSE(t.addMeasurement(1, 11.0, 0.4f, false));
    EXPECT_FALSE(t.addMeasurement(1, 11.0, 0.9f, true));
    EXPECT_FALSE(t.addMeasurement(1, std::numeric_limits<double>::quiet_NaN(), 0.9f, false));
    EXPECT_EQ(t.rejected, 3u);
    EXPECT_EQ(t.learnedLatency, 11.0);

    // A wide spread keeps the old value.
    LatencyTracker w;
    w.reset(44100.0);
    for (double v : {0.0, 100.0, 200.0, 300.0})
        w.addMeasurement(2, v, 1.0f, false);
    EXPECT_FALSE(w.learnedValid);
    // The check first runs at the third value (0 to 200) and again at the fourth (0 to 300), so
    // two refusals are counted.
    EXPECT_EQ(w.spreadTooWide, 2u);
}

TEST(LatencyTracker, AppliedLatencySlewsHalfAMillisecondPerHit)
{
    LatencyTracker t;
    t.reset(44100.0);
    t.learnedLatency = 100.0;
    t.learnedValid = true;
    // Half a millisecond at 44100 Hz is 22.05 samples. Four full steps reach 88.2; the remaining
    // 11.8 is under a step, so the fifth lands exactly on 100.
    const double expected[] = {22.05, 44.1, 66.15, 88.2, 100.0};
    for (double e : expected) {
        t.stepApplied();
        EXPECT_NEAR(t.appliedLatency, e, 1e-9);
    }
    EXPECT_EQ(t.updates, 5u);
    t.stepApplied();  // settled: nothing more
    EXPECT_EQ(t.updates, 5u);
}

TEST(LatencyTracker, ClampToleranceMatchAndPerSampleCorrection)
{
    LatencyTracker t;
    t.reset(44100.0);
    for (int i = 0; i < 3; ++i)
        t.addMeasurement(3, 700.0, 1.0f, false);
    // The median of 700 is limited to 551.25 samples, which is 12.5 ms at 44100 Hz.
    EXPECT_EQ(t.learnedLatency, 551.25);

    const std::int32_t tolerances[][2] = {{1, 3}, {2, 4}, {4, 6}, {8, 10}};
    for (const auto& row : tolerances)
        EXPECT_EQ(latencyTolerance(row[0]), row[1]);

    t.addReference(1000, 0, 5);  // sample index 0 never matches
    t.addReference(2000, 4, 7);
    EXPECT_EQ(t.match(1000, 3), nullptr);
    // The tolerance is inclusive: 2003 lies 3 from the reference at 2000 and matches, 2004 lies 4
    // away and does not.
    ASSERT_NE(t.match(2003, 3), nullptr);
    EXPECT_EQ(t.match(2003, 3)->lead, 7);
    EXPECT_EQ(t.match(2004, 3), nullptr);
    for (int i = 0; i < 9; ++i)  // the ninth overwrites the oldest
        t.addReference(5000 + i * 100, 1, 0);
    EXPECT_EQ(t.match(2000, 3), nullptr);

    // All three measurements for 3 were the same and nothing else was measured, so it has no
    // deviation of its own; 99 was never measured and gives exactly 0.
    EXPECT_NEAR(t.correction(3), 0.0, 1e-9);
    EXPECT_EQ(t.correction(99), 0.0);
}

}  // namespace
}  // namespace kv6::render
