/*
 * Pins down the arithmetic behind the similarity map without opening a pane: view metrics, the
 * world-to-screen transform and its inverse, the zoom that fits a box, the box taken from a
 * library model, and the ranking of dots. The first test goes from fixed numbers to one model that
 * is edited step by step, so each fitBox expectation depends on the edits above it. The second
 * runs a table of dots against expected fractions.
 */
#include "ui/library/panes/MapGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::ui::library::geometry_tests {
namespace {

TEST(MapGeometry, MetricsTransformAndFit)
{
    EXPECT_EQ(mapFitMargin(false), 34);
    EXPECT_EQ(mapFitMargin(true), 28);
    EXPECT_EQ(mapPickRadius(false), 9);
    EXPECT_EQ(mapPickRadius(true), 8);
    EXPECT_DOUBLE_EQ(mapBaseScale(800, 520), 0.8);
    EXPECT_DOUBLE_EQ(mapBaseScale(0, 0), 1.0 / 1000.0);
    const MapView v{2.0, 400.0, 300.0};
    const MapPoint s = mapToScreen(v, 800, 520, {450, 280});
    // Zoom 2 times base scale 0.8 gives 1.6 px per world unit, and the view's centre lands
    // mid-pane, so the point is (480, 228).
    EXPECT_DOUBLE_EQ(s.x, 50 * 1.6 + 400);
    EXPECT_DOUBLE_EQ(s.y, -20 * 1.6 + 260);
    const MapPoint back = mapToWorld(v, 800, 520, s);
    EXPECT_NEAR(back.x, 450, 1e-9);
    EXPECT_NEAR(back.y, 280, 1e-9);

    // The fit of a 100 x 50 box into 800 x 520 with the 34 px margin.
    const auto f = fitView({400, 200, 500, 250}, 800, 520, 34);
    ASSERT_TRUE(f);
    // The width decides here: 766 / 80 = 9.575 against 486 / 40 = 12.15.
    EXPECT_DOUBLE_EQ(f->zoom, std::min((800.0 - 34) / (0.8 * 100), (520.0 - 34) / (0.8 * 50)));
    EXPECT_EQ(f->centreX, 450);
    EXPECT_EQ(f->centreY, 225);
    // A single point has no side: zoom 8. A flat box uses its one side.
    EXPECT_EQ(fitView({300, 100, 300, 100}, 800, 520, 34)->zoom, 8.0);
    EXPECT_DOUBLE_EQ(fitView({300, 100, 400, 100}, 800, 520, 34)->zoom, (800.0 - 34) / 80.0);
    // A pane without area never fits; a margin wider than the pane keeps a numerator of 1.
    EXPECT_FALSE(fitView({0, 0, 10, 10}, 0, 520, 34));
    EXPECT_FALSE(fitView({0, 0, 10, 10}, 800, -1, 34));
    // 20 - 34 is negative, so 1 stands in for it: 1 / (0.02 * 10) = zoom 5.
    EXPECT_DOUBLE_EQ(fitView({0, 0, 10, 10}, 20, 20, 34)->zoom, 1.0 / (0.02 * 10));

    LibraryViewModel m;
    m.currentClass = 1;
    EXPECT_EQ(fitBox(m), (MapBox{500, 260, 500, 260}));  // the recorded drum's point alone
    m.anchorShown[1] = false;
    EXPECT_FALSE(fitBox(m));
    ZemEntry a, b, far;
    a.name = "a";
    a.mapPos = {100, 50};
    a.hasMapPos = true;
    b.name = "b";
    b.mapPos = {300, NAN};
    b.hasMapPos = true;
    far.name = "c";
    far.mapPos = {900, 500};
    far.hasMapPos = true;
    m.rows[1] = {a, b};
    m.rows[0] = {far};  // another family
    m.visibleDirty = true;
    // One NaN coordinate drops the whole point: b's valid x of 300 does not widen the box.
    EXPECT_EQ(fitBox(m), (MapBox{100, 50, 100, 50}));
    m.anchorShown[1] = true;
    m.anchor[1] = {200, 150};
    EXPECT_EQ(fitBox(m), (MapBox{100, 50, 200, 150}));
    m.searchText = "zzz";  // the filter leaves only the recorded drum
    m.visibleDirty = true;
    EXPECT_EQ(fitBox(m), (MapBox{200, 150, 200, 150}));
}

TEST(MapGeometry, RankFractions)
{
    struct Case {
        const char* what;
        std::vector<RankedDot> dots;
        std::vector<float> fractions;
    };
    // Each dot is {rank value, distance, unclassified}. Ranked dots spread evenly from 0 to 1, and
    // -1 means no fraction. With values 50, 90, 50, 10 the order is 10, first 50, second 50, 90,
    // giving 0, 1/3, 2/3, 1. Distance counts only when no classified dot has a rank value, and 0
    // is a value.
    const std::vector<Case> cases = {
        {"by rank value, ties by index", {{50, 0, false}, {90, 0, false}, {50, 0, false}, {10, 0, false}},
         {1.0f / 3, 1.0f, 2.0f / 3, 0.0f}},
        {"unclassified and unranked dots get none", {{40, 0, false}, {-1, 5, false}, {80, 0, true}, {60, 0, false}},
         {0.0f, -1.0f, -1.0f, 1.0f}},
        {"a single ranked dot is the best", {{0, 9, false}, {-1, 1, false}}, {1.0f, -1.0f}},
        {"without rank values the nearest is best", {{-1, 30, false}, {-1, 10, false}, {-1, 20, false}, {-1, 1, true}},
         {0.0f, 1.0f, 0.5f, -1.0f}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rankFractions(c.dots), c.fractions) << c.what;
}

}  // namespace
}  // namespace kv6::ui::library::geometry_tests
