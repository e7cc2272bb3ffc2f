// Bad input through the lanes' data engine and the articulation analyses: degenerate
// timelines and scales, short peak rows, absurd playhead ages, too many articulations
// or tokens, and a crowd of hits on a one-pixel lane. Nothing may crash, loop without
// bound or repaint outside the lane.
#include "EditFixture.h"
#include "LaneFixture.h"
#include "ui/edit/model/Articulations.h"
#include "ui/edit/view/EditViewState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kv6::test {

namespace bad_input_test {

// Areas marked whole carry no range to check. The others must be non-empty and within the lane.
// The right edge is exclusive, so it may equal the width.
void expectInside(const std::vector<edit::RepaintArea>& areas, int width)
{
    for (const auto& a : areas)
        if (!a.whole) {
            EXPECT_GE(a.left, 0);
            EXPECT_LT(a.left, a.right);
            EXPECT_LE(a.right, width);
        }
}

// Every lane operation once, with whatever geometry the lane holds.
void exercise(LaneRig& rig)
{
    auto& lane = rig.lane;
    std::vector<edit::AnalysisFrame> r(8, frameOf(0.5f));
    lane.peaks.rebuild(r.data(), r.size(), 256, 48000.0);
    // Taken before the update below, so that repaintPeakChange has an earlier state to compare the
    // new peaks with.
    const edit::DetailLaneState::PeakSnapshot snap{lane.peaks.updateCounter, lane.peaks.extent(), 3, lane.drawKey};
    r.resize(4);  // fewer records than the span shows
    lane.peaks.update(r.data(), r.size(), nullptr, 0, 2, 48000.0, 256);
    lane.liveEdge = 100;
    lane.liveEdgeEnabled = true;
    lane.repaintPeakChange(snap);
    // Switched on before the playhead moves, so the odd ages that follow are given to a lane with
    // smoothing on.
    lane.smoothing = true;
    lane.setPlayhead(500, false, 0.0);
    // The ages run from none to negative, then 3.15e10 ms, which is about 365 days, then NaN.
    lane.setPlayhead(700, false, -1.0);
    lane.setPlayhead(900, false, 3.15e10);  // a year late
    lane.setPlayhead(1100, false, std::numeric_limits<double>::quiet_NaN());
    lane.setHits({edit::LaneHit{{1, 10}, 10, 0.5f}, edit::LaneHit{{1, 20}, 20, 0.7f}});
    // The second overlay hit sits on the largest 64-bit position, where adding even 1 would
    // overflow.
    const std::vector<edit::OverlayHit> overlays{{15, 0.5f, 0}, {std::numeric_limits<std::int64_t>::max(), 0.5f, 0}};
    lane.setOverlayHits(overlays);
    lane.driver.follow = true;
    lane.openEnded = true;
    lane.onFrame(1.0);
    // Time moves on by about one frame at 60 Hz, so the NaN timestamp arrives at a lane that has
    // already handled a good one.
    rig.now += 16.7;
    lane.onFrame(std::numeric_limits<double>::quiet_NaN());
    lane.followPlayhead(std::numeric_limits<std::int64_t>::max() / 2);
    const auto snapshot = lane.frameSnapshot();
    EXPECT_FALSE(std::isnan(snapshot.margin));
    EXPECT_FALSE(std::isnan(snapshot.playheadX));
    // Both ends of the 64-bit range: adding a span to the first or subtracting one from the second
    // would overflow unless the position is limited beforehand.
    lane.setViewPosition(std::numeric_limits<std::int64_t>::max());
    lane.setViewPosition(std::numeric_limits<std::int64_t>::min());
    expectInside(rig.sink.areas, lane.widthPx);
    // NaN spreads through arithmetic, so a look at the end also catches one that an earlier step
    // let into the view's start.
    EXPECT_FALSE(std::isnan(lane.viewStart));
}

}  // namespace bad_input_test

using namespace bad_input_test;

TEST(LaneBadInput, DegenerateTimelinesAndScales)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::int64_t length;
        double span;
    };
    // The lane is 1000 px wide, so samples per pixel is the span over 1000: 1e12 gives the 1e9 in
    // the label. 2^31 is one more than a 32-bit int can hold.
    for (const Case k : {Case{"zero length", 0, 1.0}, Case{"2^31 frames", std::int64_t{1} << 31, 1e6},
                         Case{"spp 0", 100000, 0.0}, Case{"spp NaN", 100000, nan}, Case{"spp 1e9", 1 << 30, 1e12}}) {
        SCOPED_TRACE(k.what);
        LaneRig rig(1000, k.span, 0.0, k.length);
        exercise(rig);
        // A NaN start, and in one case a NaN span too, followed by a sample rate of 0. The window
        // must still come out as a number.
        rig.lane.setViewWindow(k.span, nan);
        rig.lane.clampWindow(k.length, 0);
        EXPECT_FALSE(std::isnan(rig.lane.visibleSamples));
        // Even the zero-length timeline counts as one sample, so the length can be divided by.
        EXPECT_GE(rig.lane.totalSamples, 1);
        expectInside(rig.sink.areas, 1000);
    }
}

TEST(LaneBadInput, AHundredThousandHitsOnAOnePixelLane)
{
    LaneRig rig(1, 1e7, 0.0, 10'000'000);
    std::vector<edit::LaneHit> hits;
    // Positions run to 9,999,900, inside the 10,000,000 samples that share the single pixel.
    // Velocities cycle from 0 to 0.99, so 1000 hits tie for strongest.
    for (int i = 0; i < 100000; ++i)
        hits.push_back({{2, i * 100}, i * 100, static_cast<float>(i % 100) / 100.0f});
    rig.lane.setHits(hits);
    const auto layout = rig.lane.markerLayout();
    // The two strongest: the first 0.99, then a later 0.99 that beat the 0.98.
    ASSERT_EQ(layout.hitMarkers.size(), 2u);
    // Ties keep the earlier hit: 299 and later ones also have 0.99 but do not displace 99 or 199.
    EXPECT_EQ(layout.hitMarkers[0].hitIndex, 99);
    EXPECT_EQ(layout.hitMarkers[1].hitIndex, 199);
    EXPECT_GT(layout.alpha, 0.0f);
    EXPECT_FALSE(std::isnan(layout.alpha));
}

// The lane has no width, span or length and the backend reports a rate of 0. Each view mode then
// runs every refresh step on it.
TEST_F(EditModelTest, ViewStateWithDegenerateLanes)
{
    LaneRig rig(0, 0.0, 0.0, 0);
    edit::EditViewState view(model, rig.lane, rig.overview);
    view.statusPill = [](const juce::String&) {};
    fake.rate = 0;
    for (const int mode : {0, 1, 2}) {
        model.setViewMode(mode);
        view.refreshViewWindow();
        view.ensureWaveCache(9);
        view.updateFocusWindow();
        view.syncOverviewPeaks();
        view.updateWaveStatus();
    }
    EXPECT_GE(rig.lane.totalSamples, 1);
    // The backend's rate of 0 must not reach the lane, which falls back to 44100.
    EXPECT_EQ(rig.lane.sampleRate, 44100);
    EXPECT_FALSE(std::isnan(rig.lane.visibleSamples));
}

TEST(ArticulationBadInput, BoundedEntriesAndTokens)
{
    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += i % 2 == 0 ? "rack " : "12 ";
    // Names with no letters or digits, an empty one, one of 800 characters, and 1000 nines, a
    // number too large for any integer type.
    const std::vector<std::string> names{longName, "!!!", "", "\"\"''//", std::string(1000, '9')};
    std::vector<edit::ArticulationEntry> entries;
    for (int i = 0; i < 17; ++i)
        entries.push_back({i + 1, names[static_cast<std::size_t>(i) % names.size()],
                           i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : -static_cast<float>(i)});
    auto hat = edit::assignHatArticulations(entries.data(), entries.size(), false, 0);
    EXPECT_EQ(hat.count, 16u);  // the 17th number is out of range
    EXPECT_EQ(hat.source, 3);
    // Every number 1..16 claimed: only the 17th survives the filter, and counts nothing.
    hat = edit::assignHatArticulations(entries.data(), entries.size(), true, 0xffff);
    EXPECT_EQ(hat.count, 0u);
    const auto tom = edit::orderTomArticulations(entries.data(), entries.size());
    EXPECT_LE(tom.count, 16u);
    edit::TomRouteOrder routes = tom;
    // Whatever the four values, extremes included, each route must end up a number from 1 to 16.
    edit::assignTomRoutes(routes, {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
                                   std::numeric_limits<std::int32_t>::min(), 7});
    for (const auto r : routes.routes)
        EXPECT_TRUE(r >= 1 && r <= 16);
    // A null pointer with a count of 5: the count alone must not lead to a read.
    EXPECT_TRUE(edit::assignHatArticulations(nullptr, 5, true, 0).count == 0);
    EXPECT_TRUE(edit::orderTomArticulations(nullptr, 5).count == 0);
}

TEST_F(EditModelTest, SeventeenArticulationsGiveSixteenEntries)
{
    for (int i = 0; i < 17; ++i)
        fake.articulations[2].push_back(i % 2 == 0 ? "Open " + std::to_string(i) : "Closed");
    const auto outcome = model.applyHatLadder(2, false, true, true, true);
    EXPECT_LE(outcome.hat.count, 16u);
    fake.articulations[3] = fake.articulations[2];
    EXPECT_LE(model.setTomRoutes(2, false, true, {115.0f, 155.0f, 210.0f}, true, true).tom.count, 16u);
    // Bands stop at 16, yet sample names cover the whole list. Numbers start at 1, so 17 is the
    // entry pushed at i = 16, and 18 is past the end.
    EXPECT_EQ(model.bandLabel(2, 17), "");
    EXPECT_EQ(model.laneSampleName(2, 18), "");
    EXPECT_EQ(model.laneSampleName(2, 17), "Open 16");
    // NaN fails every ordered comparison, so a search by level could match nothing. The result
    // must still be a valid number, and those start at 1.
    EXPECT_GE(model.resolveBandSample(2, std::numeric_limits<float>::quiet_NaN()), 1);
}

}  // namespace kv6::test
