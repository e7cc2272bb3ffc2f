// The live detections and retrigger-suppressed hits beside the hits (filtered against
// committed hits), the multi-selection read-out, the marker lists with their density
// alpha, and the lane's repaint when its overlay list changes.
#include "ui/edit/EditFixture.h"
#include "ui/edit/LaneFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv6::test {

namespace overlay_markers_test {

// Checks which extra marks a lane shows beside its hits and how much of it is repainted when they
// change. The Overlays tests put live marks and retriggered hits into the fake backend and read
// the lists that the model filters and caches. The other tests give a lane its lists directly and
// inspect the marker layout, the repaint areas or the pressed hit. Both lists and layouts are
// cached, so a source changed directly stays unseen until a serial moves or the layout is marked
// invalid.
std::vector<std::int64_t> timesOf(std::span<const edit::OverlayHit> hits)
{
    std::vector<std::int64_t> out;
    for (const auto& h : hits)
        out.push_back(h.time);
    return out;
}

// The key and the start get the same number, so a test can select a hit by its start time. Fields
// not set here keep their defaults.
edit::LaneHit hitAt(std::int64_t start, float velocity, std::uint8_t lane = 1)
{
    edit::LaneHit h;
    h.key = {lane, start};
    h.start = start;
    h.velocity = velocity;
    return h;
}

class Overlays : public EditModelTest {
protected:
    void SetUp() override
    {
        EditModelTest::SetUp();
        // View mode 1 is the one in which the live marks of a lane and its suppressed hits are
        // both listed.
        model.setViewMode(1);
    }
    // Pushing a mark moves no serial, so marks belong before the first read of the list, or
    // contentRev has to be raised afterwards.
    void liveMark(std::int64_t t, float level = 0.5f) { fake.laneLive[1].push_back({t, level, 0}); }
};

}  // namespace overlay_markers_test

using namespace overlay_markers_test;

// A mark within C samples of a committed hit counts as that hit and is dropped, with the limit
// itself included: 99488 and 100512 lie exactly 512 away and go, while 513 away stays.
TEST_F(Overlays, ToleranceIsOneAnalysisFrameOnEitherSide)
{
    fake.decimation = 2;  // C = 512
    detected(1, 100000);
    for (const std::int64_t t : {100000 - 513, 100000 - 512, 100000 + 512, 100000 + 513})
        liveMark(t);
    // 99487 and 100513 are 1026 apart, more than C: both kept.
    EXPECT_EQ(timesOf(model.overlayHits()), (std::vector<std::int64_t>{99487, 100513}));

    // Suppressed hits follow the same limit: 99488 is dropped at 512 and 100513 is kept at 513.
    fake.retriggered[1] = {{100000 - 512, 0.5f}, {100000 + 513, 0.5f}};
    EXPECT_EQ(timesOf(model.pendingLiveHits()), (std::vector<std::int64_t>{100513}));
}

// At the default decimation 300 samples are far enough apart and 200 are not, so 1300 stays beside
// 1000 but 5200 is dropped in favour of 5000.
TEST_F(Overlays, OverlayDetectionsCloserThanOneFrameKeepTheFirst)
{
    for (const std::int64_t t : {1000, 1300, 5000, 5200})
        liveMark(t);
    EXPECT_EQ(timesOf(model.overlayHits()), (std::vector<std::int64_t>{1000, 1300, 5000}));
    // The list is cached by the serials; a new content serial builds it again.
    fake.laneLive[1].clear();
    // The source is already empty, but the cached list still has its three entries because no
    // serial has moved.
    EXPECT_EQ(model.overlayHits().size(), 3u);
    ++fake.contentRev;
    EXPECT_TRUE(model.overlayHits().empty());
}

TEST_F(Overlays, ListsByViewMode)
{
    liveMark(1000);
    fake.liveMarks = {{7000, 0.25f, -10}};
    fake.retriggered[1] = {{3000, 0.5f}};
    model.setViewMode(0);
    EXPECT_TRUE(model.overlayHits().empty());
    EXPECT_TRUE(model.pendingLiveHits().empty());
    model.setViewMode(2);
    // In view mode 2 the overlays come from liveMarks instead of the lane's own live list, so the
    // mark at 1000 does not appear.
    ASSERT_EQ(model.overlayHits().size(), 1u);
    EXPECT_EQ(model.overlayHits()[0], (edit::OverlayHit{7000, 0.25f, -10}));
    EXPECT_TRUE(model.pendingLiveHits().empty());
    model.setViewMode(1);
    bool busy = true;
    // The flag is captured by reference, so the same callback answers differently once busy is
    // cleared, and the pending hits appear.
    model.isBusy = [&busy] { return busy; };
    EXPECT_TRUE(model.pendingLiveHits().empty());
    busy = false;
    EXPECT_EQ(timesOf(model.pendingLiveHits()), (std::vector<std::int64_t>{3000}));
    model.setKitMode(true);
    EXPECT_TRUE(model.overlayHits().empty());
    EXPECT_TRUE(model.pendingLiveHits().empty());
}

TEST_F(Overlays, ASuppressedHitIsDrawnAtItsLeadIn)
{
    fake.banks[0].hits[1].added[50000] = edit::AddedHit{2203};  // lead-in -(2303 - 2203)
    fake.retriggered[1] = {{50000, 0.7f}};
    ASSERT_EQ(model.pendingLiveHits().size(), 1u);
    // The lead-in is 2203 - 2303 = -100, so the hit at 50000 is drawn at 49900 and carries the
    // -100 along.
    EXPECT_EQ(model.pendingLiveHits()[0], (edit::OverlayHit{49900, 0.7f, -100}));
}

// The primary selection comes first, followed by the range in its own order, without repeats or
// keys that have no hit. Here 2000 leads, its second mention and the second 3000 are skipped, and
// 4000 has no hit.
TEST_F(Overlays, SelectedHitsSkipVanishedKeys)
{
    detected(1, 1000);
    detected(1, 2000);
    detected(1, 3000);
    model.selection = edit::HitKey{1, 2000};
    model.rangeSelection = {{1, 3000}, {1, 2000}, {1, 4000}, {1, 1000}, {1, 3000}};
    EXPECT_EQ(model.selectedHits(), (std::vector<edit::HitKey>{{1, 2000}, {1, 3000}, {1, 1000}}));
    model.selection = edit::HitKey{1, 2500};  // the primary was deleted
    // With the primary gone the range stands alone, and 2000 takes its own place in it again.
    EXPECT_EQ(model.selectedHits(), (std::vector<edit::HitKey>{{1, 3000}, {1, 2000}, {1, 1000}}));
    model.selection.reset();
    // Without a primary key the result is empty, even though the range still names existing hits.
    EXPECT_TRUE(model.selectedHits().empty());
}

TEST(HitMarkers, TwoStrongestHitsPerColumnInTimeOrder)
{
    LaneRig rig(100, 1000.0);  // 10 samples a column
    // Starts 1, 3 and 5 share column 0, where 0.9 and 0.5 win and 0.2 is dropped. The hit at 25 is
    // alone in column 2.
    rig.lane.setHits({hitAt(1, 0.9f), hitAt(3, 0.2f), hitAt(5, 0.5f), hitAt(25, 0.1f)});
    const auto layout = rig.lane.markerLayout();
    ASSERT_EQ(layout.hitMarkers.size(), 3u);
    EXPECT_EQ(layout.hitMarkers[0].hitIndex, 0);
    EXPECT_EQ(layout.hitMarkers[0].velocity, 0.9f);
    // hitIndex points into the list given to setHits, not into the markers, so it skips the
    // dropped hit.
    EXPECT_EQ(layout.hitMarkers[1].hitIndex, 2);
    EXPECT_EQ(layout.hitMarkers[2].hitIndex, 3);
    EXPECT_EQ(layout.hitMarkers[2].quiet, 1);
    EXPECT_DOUBLE_EQ(layout.hitMarkers[2].x, 2.5);
    EXPECT_EQ(rig.lane.markerLists.builds, 1u);
    rig.lane.markerLayout();  // current: no second build
    EXPECT_EQ(rig.lane.markerLists.builds, 1u);
}

// The selected hit is the weakest of its column and would be dropped. It is added after the
// regular markers, so it comes last although it starts before the hit at 5.
TEST(HitMarkers, ADecimatedSelectedHitStillGetsAMarker)
{
    LaneRig rig(100, 1000.0);
    rig.lane.setHits({hitAt(1, 0.9f), hitAt(3, 0.2f), hitAt(5, 0.5f)});
    rig.lane.selection = edit::HitKey{1, 3};
    const auto layout = rig.lane.markerLayout();
    ASSERT_EQ(layout.hitMarkers.size(), 3u);
    EXPECT_EQ(layout.hitMarkers[2].hitIndex, 1);
    EXPECT_EQ(layout.hitMarkers[2].selected, 1);
    EXPECT_EQ(layout.hitMarkers[0].selected, 0);
}

// The window includes its start and excludes its end, so the hits at 999 and 2000 are left out.
// Being in the secondary selection only sets the selected flag on a marker.
TEST(HitMarkers, OnlyHitsInsideTheWindowExceptTheSelectedOne)
{
    LaneRig rig(100, 1000.0, 1000.0);  // [1000, 2000)
    rig.lane.setHits({hitAt(999, 0.5f), hitAt(1000, 0.5f), hitAt(1999, 0.5f), hitAt(2000, 0.5f)});
    rig.lane.secondarySelection = {{1, 1999}};
    auto layout = rig.lane.markerLayout();
    ASSERT_EQ(layout.hitMarkers.size(), 2u);
    EXPECT_EQ(layout.hitMarkers[0].hitIndex, 1);
    EXPECT_EQ(layout.hitMarkers[1].selected, 1);
    // The hit at 2000 lies at x = 100, inside [0, W]: as the selection it gets a marker.
    rig.lane.selection = edit::HitKey{1, 2000};
    // The selection was written directly into the lane, so the cached layout has to be marked
    // invalid by hand before it is asked for again.
    rig.lane.markerLayoutValid = false;
    layout = rig.lane.markerLayout();
    ASSERT_EQ(layout.hitMarkers.size(), 3u);
    EXPECT_EQ(layout.hitMarkers[2].hitIndex, 3);
}

TEST(HitMarkers, OneSuppressedAndOneLiveMarkerPerColumn)
{
    LaneRig rig(100, 100.0);  // one sample a column
    // The first entry of a column wins even when a later one is louder: 0.5 stays at 10, not 0.9.
    // The entries at -1 and 101 lie outside the lane.
    rig.lane.suppressedHits = {{10, 0.5f, 0}, {10, 0.9f, 0}, {11, 0.1f, 0}, {-1, 0.5f, 0}, {101, 0.5f, 0}};
    rig.lane.overlays = {{50, 0.2f, 0}, {50, 0.8f, 0}};
    const auto layout = rig.lane.markerLayout();
    ASSERT_EQ(layout.suppressedMarkers.size(), 2u);
    EXPECT_EQ(layout.suppressedMarkers[0].velocity, 0.5f);
    EXPECT_EQ(layout.suppressedMarkers[0].markerFlag, edit::logic::kSuppressedMarker);  // not the removed X
    EXPECT_EQ(layout.suppressedMarkers[1].quiet, 1);
    ASSERT_EQ(layout.liveMarkers.size(), 1u);
    EXPECT_EQ(layout.liveMarkers[0].markerFlag, 0);

    // 0.4 px apart in one column: one marker.
    LaneRig fine(100, 1000.0);
    // At ten samples a column these lie at 2.1 and 2.5, both in column 2.
    fine.lane.suppressedHits = {{21, 0.5f, 0}, {25, 0.5f, 0}};
    EXPECT_EQ(fine.lane.markerLayout().suppressedMarkers.size(), 1u);
}

// Two markers per 100 columns keep the full 0.65, and beyond that the alpha falls in proportion:
// ten give 2/10 * 0.65 = 0.13. A width of zero also gives 0.65, so the density is never divided by
// it.
TEST(HitMarkers, AlphaFallsWithDensity)
{
    struct Case {
        int markers, width;
        float alpha;
    };
    for (const Case k : {Case{2, 100, 0.65f}, Case{10, 100, 0.13f}, Case{3, 100, static_cast<float>(2.0 / 3.0 * 0.65f)},
                         Case{5, 0, 0.65f}}) {
        SCOPED_TRACE(k.markers);
        LaneRig rig(k.width, 100.0);
        rig.lane.layoutWidth = 100;
        // At width 100 the marks lie ten columns apart, so none is thinned out and the density
        // counts every one.
        for (int i = 0; i < k.markers; ++i)
            rig.lane.overlays.push_back({i * 10, 0.5f, 0});
        EXPECT_FLOAT_EQ(rig.lane.markerLayout().alpha, k.alpha);
    }
}

// A new overlay at column 500 repaints just the columns its marker can reach, one fewer on each
// side in the wide layout.
TEST(OverlayRepaint, OnlyTheChangedColumnsWidenedByTheMarkerReach)
{
    struct Case {
        bool wide;
        edit::RepaintArea want;
    };
    for (const Case k : {Case{false, columns(492, 509)}, Case{true, columns(493, 508)}}) {
        SCOPED_TRACE(k.wide);
        LaneRig rig(1000, 1000.0);
        rig.lane.wideLayout = k.wide;
        const std::vector<edit::OverlayHit> one{{500, 0.5f, 0}};
        rig.lane.setOverlayHits(one);
        EXPECT_EQ(rig.sink.areas, std::vector<edit::RepaintArea>{k.want});
        rig.clear();
        rig.lane.setOverlayHits(one);  // the same list: nothing
        EXPECT_TRUE(rig.sink.areas.empty());
    }
    // A change of the density alpha repaints the whole lane.
    LaneRig dense(100, 100.0);
    dense.lane.setHits({hitAt(10, 0.5f), hitAt(50, 0.5f)});
    // The areas requested by setHits are cleared, so only the overlay change is measured.
    dense.clear();
    const std::vector<edit::OverlayHit> third{{80, 0.5f, 0}};
    // Hits and overlays count together: the third marker lowers the alpha from 0.65 to two thirds
    // of it, which changes how every marker looks.
    dense.lane.setOverlayHits(third);
    EXPECT_EQ(dense.sink.areas, std::vector<edit::RepaintArea>{whole()});
}

// setHits looks for the pressed hit again in the new list. A change of level, added, choice or
// override still matches, while a new start, velocity or removed flag makes it a different hit.
TEST(LaneHits, SelectionSurvivesOnlyChangesOfLevelAndLaterFields)
{
    struct Case {
        const char* what;
        void (*change)(edit::LaneHit&);
        bool kept;
    };
    for (const Case k : {Case{"level", [](edit::LaneHit& h) { h.level = 0.9f; }, true},
                         Case{"added", [](edit::LaneHit& h) { h.added = true; }, true},
                         Case{"choice", [](edit::LaneHit& h) { h.choice = 3; }, true},
                         Case{"override", [](edit::LaneHit& h) { h.sampleOverride = 1; }, true},
                         Case{"start", [](edit::LaneHit& h) { h.start += 1; }, false},
                         Case{"velocity", [](edit::LaneHit& h) { h.velocity = 0.1f; }, false},
                         Case{"removed", [](edit::LaneHit& h) { h.removed = true; }, false}}) {
        SCOPED_TRACE(k.what);
        LaneRig rig;
        std::vector<edit::LaneHit> list{hitAt(100, 0.5f), hitAt(200, 0.5f), hitAt(300, 0.5f)};
        rig.lane.setHits(list);
        rig.lane.pressedHit = 1;
        // The insertion moves the pressed hit from index 1 to 2, so a kept press must follow the
        // hit and not its old position. A lost one becomes -1.
        list.insert(list.begin(), hitAt(50, 0.5f));
        k.change(list[2]);
        rig.lane.setHits(list);
        EXPECT_EQ(rig.lane.pressedHit, k.kept ? 2 : -1);
    }
    // Equal starts keep their list order in the draw order.
    LaneRig rig;
    rig.lane.setHits({hitAt(300, 0.5f), hitAt(100, 0.1f), hitAt(100, 0.2f)});
    ASSERT_EQ(rig.lane.drawOrder.size(), 3u);
    // Indices 1 and 2 both start at 100 and stay in list order, and the hit at 300 is drawn last
    // although it was given first.
    EXPECT_EQ(rig.lane.drawOrder[0].index, 1);
    EXPECT_EQ(rig.lane.drawOrder[1].index, 2);
    EXPECT_EQ(rig.lane.hitsRevision, 1u);
}

}  // namespace kv6::test
