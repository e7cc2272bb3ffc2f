// The raw-sample window, the overview's focus window, peak rows and playhead, and
// its repaint of a sample span.
#include "ui/edit/EditFixture.h"
#include "ui/edit/LaneFixture.h"
#include "ui/edit/view/EditViewState.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kv6::test {

namespace wave_window_test {

// Fixture whose lane window starts at sample 100 and shows 1000 samples over 1000 pixels, one
// sample per pixel.
class WaveWindow : public EditModelTest {
protected:
    LaneRig rig{1000, 1000.0, 100.0, 1'000'000};
    edit::EditViewState view{model, rig.lane, rig.overview};

    // Drops the lane number from each recorded raw read and keeps the pair of first sample and
    // length.
    std::vector<std::pair<std::int64_t, std::int64_t>> reads()
    {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        for (const auto& r : fake.rawReads)
            out.push_back(r.second);
        return out;
    }
};

// Value of dirtyFrom when no sample of a lane's cached image needs redrawing; 0 means it is dirty
// from the start.
constexpr auto kWaveNever = std::numeric_limits<std::int64_t>::max();

}  // namespace wave_window_test

using namespace wave_window_test;

TEST_F(WaveWindow, RawWindowIsReadOnlyBelowSixteenSamplesPerPixel)
{
    struct Case {
        double span;
        bool read;
    };
    // Over 1000 pixels, 16000 samples are exactly 16 per pixel and are not read, while 15900 give
    // 15.9 and are.
    for (const Case k : {Case{16000.0, false}, Case{15900.0, true}, Case{1e9, false}}) {
        SCOPED_TRACE(k.span);
        fake.rawReads.clear();
        // Drops the window kept from the previous row, which could otherwise satisfy this one
        // without a read.
        rig.lane.rawValid = false;
        rig.lane.visibleSamples = k.span;
        view.ensureWaveCache(2);
        EXPECT_EQ(fake.rawReads.size(), k.read ? 1u : 0u);
    }
}

TEST_F(WaveWindow, RawWindowIsThreeViewsLongAndKeptWhileItCovers)
{
    // Start 100, span 1000: len 1002, first 100 - 1002 is not positive, so 0.
    view.ensureWaveCache(2);
    // The length is 3 * 1002 = 3006, and it is not shortened when the first sample is clamped to
    // 0.
    ASSERT_EQ(reads(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3006}}));
    EXPECT_EQ(fake.rawReads[0].first, 2);
    EXPECT_TRUE(rig.lane.rawValid);
    EXPECT_EQ(rig.lane.rawFirst, 0);
    ASSERT_EQ(rig.lane.rawSamples.size(), 3006u);
    // A new raw window raises the generation on both sides and repaints the whole lane.
    EXPECT_EQ(rig.lane.waveGeneration, 1u);
    EXPECT_EQ(rig.lane.painterWaveGeneration, 1u);
    EXPECT_EQ(rig.sink.areas, std::vector<edit::RepaintArea>{whole()});

    // Scrolling within the cached window reads nothing.
    rig.lane.viewStart = 1000.0;
    view.ensureWaveCache(2);
    EXPECT_EQ(fake.rawReads.size(), 1u);

    // A window starting past first + len reads again, though it covers most of the view.
    rig.lane.viewStart = 5000.0;  // first 3998, len 1002
    // The cache then runs from 5001 to 25001 and misses only the view's first sample, 5000. The
    // new read starts one length before the view, at 5000 - 1002 = 3998.
    rig.lane.rawFirst = 3998 + 1002 + 1;
    rig.lane.rawSamples.assign(20000, 0.0f);
    view.ensureWaveCache(2);
    ASSERT_EQ(fake.rawReads.size(), 2u);
    EXPECT_EQ(reads()[1], (std::pair<std::int64_t, std::int64_t>{3998, 3006}));
}

TEST_F(WaveWindow, FocusWindowInsetsInNormalAndWideLayout)
{
    rig.lane.visibleSamples = 10000.0;
    rig.lane.viewStart = 0.0;
    rig.lane.viewStartSample = 0;
    struct Case {
        bool wide;
        int overviewWidth;
        std::int64_t start, end;
    };
    // At 10 samples per pixel the normal inset of 104 pixels moves the start to 1040, and the wide
    // one of 89 pixels moves it to 890. An overview narrower than 1000 pixels gets no inset. The
    // end stays at the lane window's end.
    for (const Case k : {Case{false, 1000, 1040, 10000}, Case{true, 1000, 890, 10000}, Case{false, 999, 0, 10000}}) {
        SCOPED_TRACE(testing::Message() << k.wide << " " << k.overviewWidth);
        rig.overview.focusStart = rig.overview.focusEnd = 0;
        rig.overview.compact = k.wide;
        rig.overview.width = k.overviewWidth;
        view.updateFocusWindow();
        EXPECT_EQ(rig.overview.focusStart, k.start);
        EXPECT_EQ(rig.overview.focusEnd, k.end);
    }
    // An invalid lane window empties the focus window instead of leaving the last one in place.
    rig.lane.windowValid = false;
    view.updateFocusWindow();
    EXPECT_TRUE(rig.overview.focusEmpty());
}

TEST_F(WaveWindow, OnlyAFocusWindowFromOrToEmptyInvalidatesTheOverview)
{
    auto& o = rig.overview;
    // Marks every lane dirty so the checks below can tell whether the caches were reset or left
    // alone.
    for (auto& l : o.lanes)
        l.cache.dirtyFrom = 0;
    view.updateFocusWindow();  // empty -> (204, 1100)
    EXPECT_EQ(o.revision, 1u);
    // The raised overview revision already makes every cached image stale, so the partial dirty
    // mark is dropped.
    EXPECT_EQ(o.lanes[5].cache.dirtyFrom, kWaveNever);
    EXPECT_EQ(rig.overviewSink.areas, std::vector<edit::RepaintArea>{whole()});

    for (auto& l : o.lanes)
        l.cache.dirtyFrom = 0;
    rig.clear();
    rig.lane.viewStart = 200.0;
    view.updateFocusWindow();  // non-empty -> non-empty
    // Moving between two non-empty windows repaints everything, but the revision and the lanes'
    // dirty marks stay as they were.
    EXPECT_EQ(o.revision, 1u);
    EXPECT_EQ(o.lanes[0].cache.dirtyFrom, 0);
    EXPECT_EQ(rig.overviewSink.areas, std::vector<edit::RepaintArea>{whole()});

    rig.clear();
    view.updateFocusWindow();  // unchanged
    EXPECT_TRUE(rig.overviewSink.areas.empty());
}

TEST_F(WaveWindow, OverviewPeaksFullFirstThenUnchangedThenIncremental)
{
    model.setViewMode(1);
    fake.banks[0].length = std::numeric_limits<std::int64_t>::max();
    for (auto& lane : fake.laneFrameData)
        lane.assign(100, frameOf(0.5f));
    auto& o = rig.overview;
    rig.lane.visibleSamples = 100000.0;
    rig.lane.viewStart = 0.0;
    rig.lane.viewStartSample = 0;
    view.updateFocusWindow();
    // Discards the repaint caused by the focus window, so only those from the peak sync are
    // counted.
    rig.clear();
    view.syncOverviewPeaks();
    EXPECT_EQ(o.statistics.fullInvalidations, 6u);
    EXPECT_EQ(o.lanes[5].rowA.size(), 100u);
    EXPECT_EQ(o.lanes[5].drawing, (std::array<float, 2>{0.95f, 0.39f}));
    EXPECT_EQ(o.lanes[0].revision, 1u);  // the focus window is not empty: lane revisions move
    EXPECT_EQ(o.timelineLength, 100 * 256);

    rig.clear();
    view.syncOverviewPeaks();
    EXPECT_EQ(o.statistics.unchangedLanes, 6u);
    EXPECT_TRUE(rig.overviewSink.areas.empty());

    // Lane 5 grows by 20 records with its drawn image current: only the new span.
    o.lanes[5].cache.image = juce::Image(juce::Image::ARGB, 4, 4, true);
    // Image, matching key and clean dirty mark together stand for a finished paint. The key
    // combines both revisions, so a change in either makes the image stale.
    o.lanes[5].cache.key = o.revision * 1000003u + o.lanes[5].revision;
    o.lanes[5].cache.dirtyFrom = kWaveNever;
    fake.laneFrameData[5].resize(120, frameOf(0.25f));
    rig.clear();
    view.syncOverviewPeaks();
    EXPECT_EQ(o.statistics.incrementalUpdates, 1u);
    // The first new record starts at sample 25600, and everything drawn before it is kept.
    EXPECT_EQ(o.lanes[5].cache.dirtyFrom, 100 * 256);
    // Focus (10400, 100000) over 896 px: o = 100, m = 11.
    EXPECT_EQ(rig.overviewSink.areas, std::vector<edit::RepaintArea>{columns(239, 325)});
}

TEST_F(WaveWindow, OverviewSkipsLanesWhoseFramesTheBackendReportsUnchanged)
{
    model.setViewMode(1);
    fake.banks[0].length = std::numeric_limits<std::int64_t>::max();
    for (std::size_t l = 0; l < 6; ++l) {
        fake.laneFrameData[l].assign(100, frameOf(0.5f));
        // Gives each lane a frame revision, which lets the sync skip a lane without comparing its
        // frames.
        fake.laneFramesRev[l] = 0;
    }
    auto& o = rig.overview;
    rig.lane.visibleSamples = 100000.0;
    rig.lane.viewStart = 0.0;
    rig.lane.viewStartSample = 0;
    view.updateFocusWindow();
    view.syncOverviewPeaks();
    ASSERT_EQ(o.statistics.fullInvalidations, 6u);

    // Frames changed under unchanged revisions are not read: no row changes, no repaint.
    for (auto& lane : fake.laneFrameData)
        lane[0] = frameOf(0.75f);
    rig.clear();
    view.syncOverviewPeaks();
    EXPECT_EQ(o.statistics.unchangedLanes, 6u);
    EXPECT_EQ(o.lanes[5].rowA[0], 0.5f);
    EXPECT_TRUE(rig.overviewSink.areas.empty());

    // Lane 5 (the last) grows by 20 frames; its first 100 are reported unchanged.
    o.lanes[5].cache.image = juce::Image(juce::Image::ARGB, 4, 4, true);
    o.lanes[5].cache.key = o.revision * 1000003u + o.lanes[5].revision;
    o.lanes[5].cache.dirtyFrom = kWaveNever;
    fake.laneFrameData[5].resize(120, frameOf(0.25f));
    fake.laneFramesRev[5] = 1;
    fake.laneFramesSame[5] = 100;
    rig.clear();
    view.syncOverviewPeaks();
    // Six lanes from the previous sync plus lanes 0 to 4 from this one, as the statistics
    // accumulate.
    EXPECT_EQ(o.statistics.unchangedLanes, 11u);
    EXPECT_EQ(o.statistics.incrementalUpdates, 1u);
    EXPECT_EQ(o.lanes[5].cache.dirtyFrom, 100 * 256);
    // The frame now holds 0.75, so the old value shows that the first 100 frames were not read
    // again.
    EXPECT_EQ(o.lanes[5].rowA[0], 0.5f);
    EXPECT_EQ(o.lanes[5].rowA[119], 0.25f);
    EXPECT_EQ(rig.overviewSink.areas, std::vector<edit::RepaintArea>{columns(239, 325)});

    // A revision two steps on knows nothing unchanged: lane 0 is compared from its start.
    fake.laneFramesRev[0] = 2;
    view.syncOverviewPeaks();
    EXPECT_EQ(o.lanes[0].rowA[0], 0.75f);
    // Another view mode's frames are never taken for these.
    model.setViewMode(0);
    // The kit frames get the same revision numbers on purpose: equal numbers must not let the old
    // rows survive a change of view mode. The kit lanes hold no frames, so the row ends up empty.
    fake.kitFramesRev = fake.laneFramesRev;
    view.syncOverviewPeaks();
    EXPECT_TRUE(o.lanes[1].rowA.empty());
}

TEST_F(WaveWindow, LiveViewWithoutSourcePeaksHasATimelineOfOneSecond)
{
    model.setViewMode(2);
    fake.rate = 44100;
    view.syncOverviewPeaks();
    EXPECT_EQ(rig.overview.timelineLength, 44100);
}

TEST(OverviewPlayhead, HideMoveAndNewSession)
{
    LaneRig rig;
    auto& o = rig.overview;
    o.focusStart = 0;
    o.focusEnd = 89600;
    o.timelineLength = 1'000'000;
    o.lanes[3].rowA.assign(10, 0.5f);
    o.lanes[3].samplesPerRecord = 512;

    o.setPlayhead(false, 100, 1);  // hiding an inactive marker: nothing
    EXPECT_TRUE(rig.overviewSink.areas.empty());

    o.setPlayhead(true, 10000, 1);  // a new key: extents first, then the whole overview
    // The extent is the row's length in samples, 10 * 512 = 5120; a lane without a row has 0.
    EXPECT_EQ(o.playhead.extents[3], 5120);
    EXPECT_EQ(o.playhead.extents[0], 0);
    EXPECT_EQ(rig.overviewSink.areas, std::vector<edit::RepaintArea>{whole()});

    rig.clear();
    o.setPlayhead(true, 10000, 1);  // same sample
    EXPECT_TRUE(rig.overviewSink.areas.empty());

    // Moving: the span between the markers, within the lanes' extents.
    o.lanes[3].rowA.assign(100, 0.5f);
    // Raised by hand so that the lane reaches the new marker position and the whole span from
    // 10000 to 20000 is repainted.
    o.playhead.extents[3] = 20000;
    o.setPlayhead(true, 20000, 1);
    ASSERT_EQ(rig.overviewSink.areas.size(), 1u);
    EXPECT_EQ(rig.overviewSink.areas[0], columns(187, 321));

    rig.clear();
    // Hiding an active marker repaints everything, and the sample passed with it does not matter.
    o.setPlayhead(false, 0, 1);
    EXPECT_EQ(rig.overviewSink.areas, std::vector<edit::RepaintArea>{whole()});
    EXPECT_FALSE(o.playhead.active);
}

TEST(OverviewSpan, ColumnsWithTheSmoothingMargin)
{
    LaneRig rig;
    auto& o = rig.overview;
    o.timelineLength = -1;  // no limit
    o.repaintSampleSpan(10000, 20000);  // no focus window: everything
    EXPECT_EQ(rig.overviewSink.areas, std::vector<edit::RepaintArea>{whole()});

    // W 1000: inset 104, usable 896; 89,600 samples: o = 100, t = 9, m = ceil(1024 / 100) = 11.
    o.focusStart = 0;
    o.focusEnd = 89600;
    struct Case {
        std::int64_t a, b;
        bool wide;
        edit::RepaintArea want;
    };
    // For the first row, 104 + 100 - 17 = 187 and 104 + 200 + 17 = 321. Results are clamped to the
    // usable columns, 104 to 1000, so spans at or beyond either end still repaint a narrow strip
    // at that edge.
    for (const Case k : {Case{10000, 20000, false, columns(187, 321)}, Case{0, 0, false, columns(104, 121)},
                         Case{89600, 200000, false, columns(983, 1000)}, Case{-5000, -100, false, columns(104, 120)}}) {
        SCOPED_TRACE(testing::Message() << k.a << " " << k.b);
        rig.clear();
        o.compact = k.wide;
        o.repaintSampleSpan(k.a, k.b);
        EXPECT_EQ(rig.overviewSink.areas, std::vector<edit::RepaintArea>{k.want});
    }
    rig.clear();
    o.repaintSampleSpan(20, 10);  // b before a
    EXPECT_TRUE(rig.overviewSink.areas.empty());
    // An overview without height has nothing to repaint, even for a valid span.
    o.height = 0;
    o.repaintSampleSpan(0, 10);
    EXPECT_TRUE(rig.overviewSink.areas.empty());
}

}  // namespace kv6::test
