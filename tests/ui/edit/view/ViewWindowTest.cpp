// The timeline length, the detail lane's view window, the refresh's default window
// with the published view geometry, and the live capture poll.
#include "ui/edit/EditFixture.h"
#include "ui/edit/LaneFixture.h"
#include "ui/edit/view/EditViewState.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kv6::test {

namespace view_window_test {

// As a bank's length this marks a map with no end, so the timeline length has to come from the
// peaks.
constexpr std::int64_t kOpen = std::numeric_limits<std::int64_t>::max();

class ViewWindow : public EditModelTest {
protected:
    // The lane is 428 px wide, half of the 856 px at which width scaling gives the full default
    // window, so scaled windows come out halved.
    LaneRig rig{428, 1.0, 0.0, 1};
    edit::EditViewState view{model, rig.lane, rig.overview};
    int listenerCalls = 0;

    void SetUp() override
    {
        EditModelTest::SetUp();
        fake.rate = 48000;
        // The rig already has a window of one sample; clearing the flag keeps it from counting as
        // one that was set.
        rig.lane.windowValid = false;
        // Counts the calls so that a refresh that changes the view can be told from one that
        // leaves it alone.
        model.viewListeners.push_back([this](const std::int32_t& v) {
            EXPECT_EQ(v, 0);
            ++listenerCalls;
        });
    }
    // One record covers 256 samples, so 100 records are 25,600 samples and 2000 are 512,000.
    void liveRecords(std::size_t n) { fake.liveFrameData.assign(n, frameOf(0.5f)); }
};

}  // namespace view_window_test

using namespace view_window_test;

TEST_F(ViewWindow, TimelineLengthFromTheMapEndThePeaksOrOneSecond)
{
    fake.banks[0].length = 5000;
    fake.laneFrameData[3].assign(1000, frameOf(0.5f));
    EXPECT_EQ(model.timelineLength(), 5000);  // a finite end wins over longer peaks

    // With the open end the 1200 kit records decide, not the lane's 1000, which would give 512,000
    // at the same decimation.
    fake.banks[0].length = kOpen;
    fake.decimation = 2;
    fake.kitFrameData[0].assign(1200, frameOf(0.5f));
    EXPECT_EQ(model.timelineLength(), 1200 * 2 * 256);
    EXPECT_EQ(model.timelineLength(), 614400);

    fake.laneFrameData[3].clear();
    fake.kitFrameData[0].clear();
    EXPECT_EQ(model.timelineLength(), 48000);  // no peaks: one second
}

TEST(SetViewWindow, RaisesClampsAndReports)
{
    struct Case {
        std::int64_t length;
        double span, start;
        double wantSpan, wantStart;
    };
    // The span is raised to 16 first and then cut to the length, so length 8 with span 4 gives 8,
    // not 16. The start is then held between 0 and length minus span: 999 of 1000 samples leaves 1
    // as the last possible start.
    for (const Case k : {Case{1000, 10, 500, 16, 500}, Case{1000, 16, 500, 16, 500}, Case{1000, 17, 500, 17, 500},
                         Case{1000, 5000, 500, 1000, 0}, Case{1000, 999, 500, 999, 1}, Case{1000, 100, -20, 100, 0},
                         Case{8, 4, 0, 8, 0}, Case{8, 9, 3, 8, 0}}) {
        SCOPED_TRACE(testing::Message() << k.length << " " << k.span << " " << k.start);
        LaneRig rig(1000, 1000.0, 0.0, k.length);
        // The 5000 case ends at 1000 samples from 0, which is the window the rig was built with,
        // so the flag must start false for the call to have something to do.
        rig.lane.windowValid = false;
        // Set beforehand to show that a new window drops the hover.
        rig.lane.hoverHit = true;
        rig.lane.setViewWindow(k.span, k.start);
        EXPECT_EQ(rig.lane.visibleSamples, k.wantSpan);
        EXPECT_EQ(rig.lane.viewStart, k.wantStart);
        EXPECT_EQ(rig.lane.viewStartSample, static_cast<std::int64_t>(k.wantStart));
        EXPECT_TRUE(rig.lane.windowValid);
        EXPECT_FALSE(rig.lane.hoverHit);
        EXPECT_EQ(rig.lane.paintSamplesPerPixel, k.wantSpan / 1000.0);
        EXPECT_EQ(rig.sink.areas, std::vector<edit::RepaintArea>{whole()});
    }
    LaneRig rig(1000, 1000.0, 0.0, 1000);
    std::vector<juce::String> lines;
    rig.lane.viewReportHook = [&lines](const juce::String& l) { lines.push_back(l); };
    // The span becomes 16, yet the reported line carries the 10 that was asked for. The next call
    // is compared with the clamped window, so asking for 16 counts as no change.
    rig.lane.setViewWindow(10, 500);
    rig.lane.setViewWindow(16, 500);  // what it already shows: no line
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "D 0x0803 1000 10 0 500 1000");
}

TEST_F(ViewWindow, DefaultWindowOfTheLiveViewScalesWithTheLaneWidth)
{
    model.setViewMode(2);
    liveRecords(100);
    view.widthScaling = true;
    view.refreshViewWindow();
    EXPECT_TRUE(rig.lane.openEnded);
    EXPECT_EQ(rig.lane.visibleSamples, 192000.0);  // 428 / 856 x 8 s x 48000
    // The 100 records cover only 25,600 samples, so the total is stretched to hold at least the
    // default window.
    EXPECT_GE(rig.lane.totalSamples, 192000);
    EXPECT_EQ(view.followTarget, -1);
    EXPECT_EQ(listenerCalls, 1);
    EXPECT_EQ(model.viewGeometry.revision, 1);
    EXPECT_EQ(model.viewGeometry.reserved, 0);
    EXPECT_EQ(model.viewGeometry.timelineLength, rig.lane.totalSamples);
    EXPECT_DOUBLE_EQ(model.viewGeometry.samplesPerPixel, 192000.0 / 428.0);

    // The same refresh again: nothing moves, no listener call.
    rig.clear();
    view.refreshViewWindow();
    EXPECT_EQ(rig.lane.visibleSamples, 192000.0);
    EXPECT_EQ(listenerCalls, 1);
    EXPECT_TRUE(rig.sink.areas.empty());

    // A stored view length of 2 s wins over the default.
    model.panels.editWindow = 2.0f;
    view.refreshViewWindow();
    EXPECT_EQ(rig.lane.visibleSamples, 48000.0);  // scaled by one half
    EXPECT_EQ(listenerCalls, 2);
}

TEST_F(ViewWindow, DefaultWindowOfAClosedMapAndTheZoomedView)
{
    // The map is 960,000 samples long, more than the 8 s window. Width scaling stays off here, so
    // the window is the full 384,000 although the lane is 428 px wide.
    fake.banks[0].length = 48000 * 20;
    view.refreshViewWindow();
    EXPECT_FALSE(rig.lane.openEnded);
    EXPECT_EQ(rig.lane.totalSamples, 48000 * 20);
    EXPECT_EQ(rig.lane.visibleSamples, 8.0 * 48000);
    // After a zoom the refresh no longer forces the default.
    rig.lane.setViewWindow(1000, 0);
    // Calling the lane directly does not mark the view as zoomed, so the test does; the flag is
    // what keeps the refresh from going back to 384,000.
    view.userZoomed = true;
    view.refreshViewWindow();
    EXPECT_EQ(rig.lane.visibleSamples, 1000.0);
    // A lane without width keeps the geometry as it is.
    rig.lane.widthPx = 0;
    const auto revision = model.viewGeometry.revision;
    // A changed window would normally publish new geometry; at width 0 there is no
    // samples-per-pixel value to give.
    rig.lane.setViewWindow(2000, 0);
    view.refreshViewWindow();
    EXPECT_EQ(model.viewGeometry.revision, revision);
}

TEST_F(ViewWindow, ATrimmedCaptureShiftsTheViewPlayheadAndCaptureStart)
{
    model.setViewMode(2);
    liveRecords(2000);  // 512,000 samples
    view.widthScaling = true;
    view.refreshViewWindow();
    // The 192,000-sample window ends at 492,000, inside the capture, so the position is not
    // clamped.
    rig.lane.setViewPosition(300000);
    ASSERT_EQ(rig.lane.viewStartSample, 300000);
    rig.lane.displayed = rig.lane.lastReported = 100000;
    rig.lane.prediction.reportSample = 100000;
    rig.lane.prediction.predicted = 100000.0;
    rig.lane.captureStart = 100000;
    rig.lane.newPlaySession = false;
    // Less than the 48,000 about to be trimmed, to reach the clamp at 0.
    view.followerLastPlayhead = 30000;

    // The capture now begins 48,000 samples later, so positions counted from its start drop by
    // that much: 300,000 becomes 252,000 and 100,000 becomes 52,000.
    fake.liveStart = 48000;
    fake.contentRev = 7;
    view.pollAnalysisProgress();
    EXPECT_EQ(rig.lane.viewStartSample, 252000);
    EXPECT_EQ(rig.lane.displayed, 52000);
    EXPECT_EQ(rig.lane.lastReported, 52000);
    EXPECT_EQ(rig.lane.prediction.reportSample, 52000);
    EXPECT_EQ(rig.lane.prediction.predicted, 52000.0);
    EXPECT_EQ(rig.lane.captureStart, 52000);
    EXPECT_EQ(view.followerLastPlayhead, 0);  // not below 0
    EXPECT_EQ(rig.lane.peaks.rowA.size(), 2000u);
    EXPECT_EQ(view.laneData.count, 2000);
    EXPECT_EQ(view.laneData.serial, 7);
    EXPECT_FALSE(view.captureRestart);

    // The same trim again shifts nothing.
    view.pollAnalysisProgress();
    // The shift is the change since the last poll, not the start itself, which would have moved
    // the view on to 204,000.
    EXPECT_EQ(rig.lane.viewStartSample, 252000);
}

TEST_F(ViewWindow, ACaptureRestartOnlyResetsTheFollowStateAtTheNextRefresh)
{
    model.setViewMode(2);
    liveRecords(2000);
    view.refreshViewWindow();
    rig.lane.setViewPosition(100000);
    const auto start = rig.lane.viewStartSample;
    // The follow fields start opposite to their reset values, so the checks after the refresh
    // can't pass by default.
    view.follow = false;
    view.followerModeA = true;
    // The new generation makes this a restart: the same start of 48,000 that counts as a trim in
    // the previous test must not shift the view here.
    fake.liveGen = 3;
    fake.liveStart = 48000;
    view.pollAnalysisProgress();
    EXPECT_TRUE(view.captureRestart);
    EXPECT_EQ(rig.lane.viewStartSample, start);  // nothing shifted

    liveRecords(100);  // the new capture is short: the timeline may shrink
    view.refreshViewWindow();
    // The poll only raises the flag; the refresh acts on it and clears it.
    EXPECT_FALSE(view.captureRestart);
    EXPECT_TRUE(view.follow);
    EXPECT_FALSE(view.followerModeA);
    EXPECT_TRUE(view.followerModeB);
    EXPECT_EQ(rig.lane.totalSamples, 192000 * 2);  // 8 s at 48 kHz, unscaled
}

}  // namespace kv6::test
