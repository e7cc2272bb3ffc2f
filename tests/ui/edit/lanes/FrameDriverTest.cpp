// The detail lane's frame driver: start and stop, pacing under a cap, the
// vertical-blank clock estimate, the predicted playhead per frame, following the
// playhead and the scroll repaint it can skip.
#include "ui/edit/LaneFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace kv6::test {

namespace frame_driver_test {

// A smoothing lane with a prediction made at t = 1000 ms for sample `at`, 48 kHz.
struct DrivenLane : LaneRig {
    explicit DrivenLane(int width = 1000, double span = 10000.0, double start = 0.0, std::int64_t at = 1000)
        : LaneRig(width, span, start, 10'000'000)
    {
        lane.smoothing = true;
        lane.playbackRate = 48000.0;
        lane.lastReported = lane.displayed = at;
        lane.prediction = {true, static_cast<double>(at), 1000.0, 1000.0, at};
    }
    // One frame whose vertical blank is `ms` on both clocks.
    void frame(double ms, double vblankMs)
    {
        now = ms;
        lane.onFrame(vblankMs * 0.001);
    }
};

}  // namespace frame_driver_test

using namespace frame_driver_test;

TEST(FrameDriver, RunsWhilePlayingSmoothingAndWanted)
{
    LaneRig rig;
    rig.lane.smoothing = true;
    rig.lane.updateFrameDriver();  // no playhead yet
    EXPECT_EQ(rig.host.live, 0);
    rig.lane.lastReported = 5;
    rig.lane.updateFrameDriver();
    rig.lane.updateFrameDriver();  // already running: one attachment
    EXPECT_EQ(rig.host.attached, 1);
    EXPECT_EQ(rig.host.live, 1);
    rig.lane.driver.wanted = false;
    rig.lane.updateFrameDriver();
    EXPECT_EQ(rig.host.live, 0);
}

TEST(FrameDriver, AHiddenLaneStopsAtTheNextFrame)
{
    DrivenLane rig;
    rig.lane.updateFrameDriver();
    rig.host.showing = false;
    rig.host.frame(1.0);
    EXPECT_FALSE(rig.lane.prediction.has);
    EXPECT_FALSE(rig.lane.driver.wanted);
    EXPECT_EQ(rig.host.asyncUpdates, 1);
    rig.lane.updateFrameDriver();  // what the asynchronous update runs
    EXPECT_EQ(rig.host.live, 0);
}

TEST(FrameDriver, ACapPacesFramesWithinTheTolerance)
{
    DrivenLane rig;
    rig.lane.prediction.has = false;
    rig.lane.driver.fpsCap = 60.0;
    rig.frame(1000.0, 1000.0);
    EXPECT_EQ(rig.lane.driver.stats.frames, 1u);
    EXPECT_DOUBLE_EQ(rig.lane.driver.nextFrameDue, 1000.0 + 1000.0 / 60.0);
    struct Case {
        double at;
        bool drawn;
    };
    // Due at 1016.67: a frame before 1012.5 is skipped.
    for (const Case k : {Case{1012.49, false}, Case{1012.51, true}}) {
        SCOPED_TRACE(k.at);
        const auto frames = rig.lane.driver.stats.frames;
        rig.frame(k.at, k.at);
        EXPECT_EQ(rig.lane.driver.stats.frames, frames + (k.drawn ? 1u : 0u));
    }
    EXPECT_EQ(rig.lane.driver.stats.callbacks, 3u);  // the skipped callback counts too
}

TEST(FrameDriver, ThePeriodMovesOnlyForGapsOfAtLeastSixTenths)
{
    DrivenLane rig;
    rig.lane.prediction.has = false;
    const double p0 = 16.666666666666668;
    rig.frame(1000.0, 1000.0);  // syncs
    EXPECT_TRUE(rig.lane.driver.clockSynced);
    rig.frame(1009.9, 1009.9);  // 9.9 ms < 0.6 periods
    EXPECT_EQ(rig.lane.driver.framePeriodMs, p0);
    rig.frame(1029.9, 1029.9);  // 20 ms: one period, gain 0.1
    EXPECT_NEAR(rig.lane.driver.framePeriodMs, p0 + 0.1 * (20.0 - p0), 1e-9);
    const double p1 = rig.lane.driver.framePeriodMs;
    rig.frame(1063.3, 1063.3);  // 33.4 ms: two periods
    EXPECT_NEAR(rig.lane.driver.framePeriodMs, p1 + 0.1 * (33.4 / 2 - p1), 1e-9);
}

TEST(FrameDriver, AClockOffsetJumpResyncsOnTheCallbackTime)
{
    DrivenLane rig;
    rig.lane.prediction.has = false;
    rig.frame(1000.0, 1000.0);
    rig.frame(1016.7, 1016.7);
    EXPECT_NEAR(rig.lane.driver.clockOffset, 0.0, 1e-9);
    rig.frame(1333.4, 1033.4);  // 300 ms late: beyond 250
    EXPECT_NEAR(rig.lane.driver.clockOffset, 300.0, 1e-9);
    EXPECT_EQ(rig.lane.driver.lateness, 0.0);
    EXPECT_EQ(rig.lane.driver.frameTime, 1333.4);
    rig.frame(1350.0, 1050.1);  // a smaller offset is taken at once
    EXPECT_NEAR(rig.lane.driver.clockOffset, 299.9, 1e-9);
    rig.frame(1367.0, 1066.9);  // a larger one creeps by 0.005 ms a frame
    EXPECT_NEAR(rig.lane.driver.clockOffset, 299.905, 1e-9);
}

TEST(FrameDriver, APredictedFrameRepaintsTheMovedMarkerStrip)
{
    DrivenLane rig;  // 10 samples a pixel
    int frames = 0;
    rig.lane.onFramePoll = [&frames] { ++frames; };
    rig.frame(1010.0, 1010.0);  // 10 ms at 48 kHz: 480 samples on
    EXPECT_EQ(rig.lane.displayed, 1480);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(rig.sink.areas, std::vector<edit::RepaintArea>{columns(98, 151)});
    EXPECT_EQ(rig.lane.driver.stats.changedFrames, 1u);
    // The same frame time again: nothing moves, nothing repaints.
    rig.clear();
    rig.frame(1010.0, 1010.0);
    EXPECT_TRUE(rig.sink.areas.empty());
}

TEST(FrameDriver, AFrameAfterAStaleReportIsCappedHalfASecondOn)
{
    DrivenLane rig;
    rig.frame(2000.0, 2000.0);  // a second after the report
    EXPECT_EQ(rig.lane.displayed, 1000 + 24000);
}

TEST(FrameDriver, ExceptionsInsideAFrameStillCountTheCallback)
{
    DrivenLane rig;
    rig.lane.onFramePoll = [] { throw std::runtime_error("hook"); };
    EXPECT_THROW(rig.frame(1010.0, 1010.0), std::runtime_error);
    EXPECT_EQ(rig.lane.driver.stats.callbacks, 1u);
}

TEST(FollowPlayhead, KeepsThePlayheadAtNinetyEightAndAHalfPercent)
{
    LaneRig rig(1000, 1000.0, 0.0, 1'000'000);
    rig.lane.driver.follow = true;
    EXPECT_TRUE(rig.lane.followPlayhead(990));  // 99 %
    EXPECT_EQ(rig.lane.viewStartSample, 5);
    EXPECT_FALSE(rig.lane.markerLayoutValid);
    EXPECT_FALSE(rig.lane.followPlayhead(500));  // backwards: never
    EXPECT_EQ(rig.lane.viewStartSample, 5);
    rig.lane.driver.follow = false;
    EXPECT_FALSE(rig.lane.followPlayhead(2000));

    // Past the end: auto-extend grows the timeline to the new view end; without it the
    // view stops at the end.
    for (const bool grow : {true, false}) {
        SCOPED_TRACE(grow);
        LaneRig end(1000, 1000.0, 0.0, 1000);
        end.lane.driver.follow = true;
        end.lane.openEnded = grow;
        EXPECT_EQ(end.lane.followPlayhead(1500), grow);
        EXPECT_EQ(end.lane.totalSamples, grow ? 1515 : 1000);
        EXPECT_EQ(end.lane.viewStartSample, grow ? 515 : 0);
    }
}

TEST(FollowPlayhead, AScrollOverSilentWideViewsSkipsTheRepaint)
{
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent);
        // 32 samples a pixel; the playhead sits at 98.5 % of a 3200-sample window.
        DrivenLane rig(100, 3200.0, 10000.0 - 3152.0, 10000);
        rig.lane.viewStartSample = 10000 - 3152;
        rig.lane.driver.follow = true;
        std::vector<edit::AnalysisFrame> r(40000, frameOf(silent ? 0.0f : 0.5f));
        rig.lane.peaks.rebuild(r.data(), r.size(), 256, 48000.0);
        int followed = 0;
        rig.lane.onFrameViewSync = [&followed] { ++followed; };
        rig.frame(1010.0, 1010.0);
        EXPECT_EQ(rig.lane.displayed, 10480);
        EXPECT_EQ(rig.lane.viewStartSample, 10480 - 3152);
        EXPECT_EQ(followed, 1);
        if (silent)
            EXPECT_TRUE(rig.sink.areas.empty());
        else
            EXPECT_EQ(rig.sink.areas, std::vector<edit::RepaintArea>{whole()});
    }
}

TEST(FollowPlayhead, SkipTestNeedsEqualMarkersAndCoveredRecords)
{
    DrivenLane rig(100, 3200.0, 6848.0, 10000);
    std::vector<edit::AnalysisFrame> r(100, frameOf(0.0f));
    rig.lane.peaks.rebuild(r.data(), r.size(), 256, 48000.0);
    const auto a = rig.lane.frameSnapshot();
    EXPECT_TRUE(a.wide);
    EXPECT_DOUBLE_EQ(a.margin, 3.25 * 128 + 3 * 32);
    EXPECT_TRUE(rig.lane.canSkipScrollRepaint(a, a));
    auto b = a;
    b.playheadX += 1.0f;
    EXPECT_FALSE(rig.lane.canSkipScrollRepaint(a, b));
    b = a;
    b.hasOverlays = true;
    EXPECT_FALSE(rig.lane.canSkipScrollRepaint(b, a));
    b = a;
    b.viewStart = 100.0;  // the margin reaches before sample 0
    EXPECT_FALSE(rig.lane.canSkipScrollRepaint(a, b));
    rig.lane.peaks.rowA.resize(39);  // the records end inside the reach
    rig.lane.peaks.rowB.resize(39);
    EXPECT_FALSE(rig.lane.canSkipScrollRepaint(a, a));
}

}  // namespace kv6::test
