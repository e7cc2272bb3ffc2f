// The detail lane's playhead: prediction between reports, the snap and the half-second
// cap, and the strips repainted around moved markers.
#include "ui/edit/LaneFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv6::test {

namespace playhead_test {

// A smoothing lane at 44100 Hz, one sample a pixel, that has seen one report at t = 1 s.
struct PredictingLane : LaneRig {
    // The tests take the shared state from here: position 100000 reported with no latency, so a
    // report off by k samples at the same clock time has a prediction error of exactly k.
    PredictingLane() : LaneRig(1000, 1000.0, 0.0, 100'000'000)
    {
        lane.smoothing = true;
        // With no host there is no frame driver to attach, so only reports move the marker.
        lane.host = nullptr;
        lane.setPlayhead(100000, false, 0.0);
        clear();
    }
};

}  // namespace playhead_test

using namespace playhead_test;

TEST(Playhead, ARepeatedReportChangesNothingAndReadsNoClock)
{
    LaneRig rig;
    rig.lane.setPlayhead(10, false, 0.0);
    // Counted after the first report, which may read the clock; the repeat must add no read and no
    // repaint.
    const int reads = rig.clockReads;
    rig.clear();
    rig.lane.setPlayhead(10, false, 0.0);
    EXPECT_EQ(rig.clockReads, reads);
    EXPECT_TRUE(rig.sink.areas.empty());
}

TEST(Playhead, PredictionSnapsBeyondHalfASecondAndOtherwiseMovesTwelvePercent)
{
    struct Case {
        std::int64_t off;
        bool snaps;
        std::int64_t displayed;
    };
    // Half a second is 22050 samples, and only a larger error snaps. At exactly 22050 the marker
    // moves 0.12 * 22050 = 2646, to 102646; 22049 gives 2645.88, which is drawn rounded to the
    // same column.
    for (const Case k : {Case{22051, true, 122051}, Case{22050, false, 102646}, Case{22049, false, 102646},
                         Case{-22051, true, 77949}}) {
        SCOPED_TRACE(k.off);
        PredictingLane rig;
        rig.lane.setPlayhead(100000 + k.off, false, 0.0);  // no time passed: p = 100000
        EXPECT_EQ(rig.lane.playheadCounters.snapped, k.snaps);
        EXPECT_EQ(rig.lane.displayed, k.displayed);
        EXPECT_TRUE(rig.lane.prediction.has);
        // The fixture's own report counts too: clear() leaves the lane's counters alone.
        EXPECT_EQ(rig.lane.playheadCounters.reports, 2u);
    }
    // The prediction keeps its fraction, 102645.88; only the displayed position is rounded.
    PredictingLane rig;
    rig.lane.setPlayhead(100000 + 22049, false, 0.0);
    EXPECT_DOUBLE_EQ(rig.lane.prediction.predicted, 100000 + 0.12 * 22049);
}

TEST(Playhead, ALateReportIsDrawnAtMostHalfASecondPastItself)
{
    // One second on, the prediction is 144100. The report's true position is 144100 + 0.6 * 44100
    // = 170560, 26460 away, so it snaps and the cap then holds it at 166150. The recorded latency
    // stays the uncapped 600 ms.
    PredictingLane rig;
    rig.now = 2000.0;
    rig.lane.setPlayhead(144100, false, 600.0);  // true 600 ms ago
    EXPECT_EQ(rig.lane.displayed, 144100 + 22050);
    EXPECT_EQ(rig.lane.playheadCounters.delayedReports, 1u);
    EXPECT_EQ(rig.lane.playheadCounters.maxLatencyMs, 600.0);

    // 400 ms late: no cap, drawn where the prediction is now.
    PredictingLane early;
    // Here the error is 17640, within half a second, so the marker moves 12 % of it, to about
    // 146217.
    early.now = 2000.0;
    early.lane.setPlayhead(144100, false, 400.0);
    EXPECT_LT(early.lane.displayed, 144100 + 22050);
}

TEST(Playhead, AJumpIsDrawnExactlyAndTheNextReportStartsAgain)
{
    PredictingLane rig;
    rig.lane.setPlayhead(500000, true, 0.0);
    EXPECT_EQ(rig.lane.displayed, 500000);
    EXPECT_FALSE(rig.lane.prediction.has);
    rig.now += 50.0;
    // 100000 samples away, yet no snap: the jump dropped the prediction, so there is nothing to
    // compare with and this report seeds a new one.
    rig.lane.setPlayhead(600000, false, 0.0);
    EXPECT_EQ(rig.lane.prediction.predicted, 600000.0);
    EXPECT_FALSE(rig.lane.playheadCounters.snapped);
}

TEST(Playhead, StripsAroundTheOldAndNewColumns)
{
    struct Case {
        double viewStart;
        std::int64_t from, to;
        std::vector<edit::RepaintArea> want;
    };
    // A marker at column c dirties c - 2 up to but not including c + 3, clipped to the 1000
    // columns of the view. From 10 to 20 the two strips join as 8 to 23; a position of -1 has no
    // marker and adds none. With the view at 1000, sample 998 is column -2, whose strip still
    // reaches column 0.
    for (const Case& k : {Case{0, 10, 20, {columns(8, 23)}}, Case{0, 10, -1, {columns(8, 13)}},
                         Case{0, 998, 1001, {columns(996, 1000)}}, Case{1000, 990, 985, {}},
                         Case{1000, 1005, 998, {columns(0, 8)}}, Case{1000, 985, 998, {columns(0, 1)}}}) {
        SCOPED_TRACE(testing::Message() << k.viewStart << " " << k.from << " -> " << k.to);
        LaneRig rig(1000, 1000.0, k.viewStart);
        rig.lane.setPlayhead(k.from, false, 0.0);
        rig.clear();
        rig.lane.setPlayhead(k.to, false, 0.0);
        EXPECT_EQ(rig.sink.areas, k.want);
    }
}

TEST(Playhead, ASignChangeStartsOrStopsTheFrameDriver)
{
    LaneRig rig;
    rig.lane.smoothing = true;
    rig.lane.setPlayhead(10, false, 0.0);  // -1 -> 10
    // attached counts every start, live the drivers running now.
    EXPECT_EQ(rig.host.attached, 1);
    EXPECT_EQ(rig.host.live, 1);
    rig.lane.setPlayhead(20, false, 0.0);  // same sign: the driver is left alone
    EXPECT_EQ(rig.host.attached, 1);
    rig.lane.setPlayhead(-1, false, 0.0);
    EXPECT_EQ(rig.host.live, 0);
    // 0 is a position like any other; only negative values stop the driver.
    rig.lane.setPlayhead(0, false, 0.0);
    EXPECT_EQ(rig.host.attached, 2);
    EXPECT_EQ(rig.host.live, 1);
}

TEST(Playhead, TheFrontierFollowsTheCaptureWhileSmoothing)
{
    LaneRig rig;
    rig.lane.smoothing = true;
    rig.lane.host = nullptr;
    std::vector<edit::AnalysisFrame> r(2, frameOf(0.5f));
    rig.lane.peaks.rebuild(r.data(), r.size(), 256, 44100.0);  // extent 512
    rig.lane.captureStart = 100;
    // The playhead is held between the capture start and the peaks' extent: 900 gives 512, 50
    // gives 100.
    EXPECT_EQ(rig.lane.frontierColumn(300), 300);
    EXPECT_EQ(rig.lane.frontierColumn(900), 512);
    EXPECT_EQ(rig.lane.frontierColumn(50), 100);
    rig.lane.captureStart = edit::kNoCaptureStart;
    EXPECT_FALSE(rig.lane.frontierColumn(300).has_value());
    rig.lane.smoothing = false;
    // A valid capture start alone is not enough: without smoothing there is no frontier.
    rig.lane.captureStart = 0;
    EXPECT_FALSE(rig.lane.frontierColumn(300).has_value());
}

}  // namespace kv6::test
