#include "ui/library/panes/MapHitTest.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::ui::library::hit_tests {
namespace {

ZemEntry dot(const std::string& name, double x, double y)
{
    ZemEntry e;
    e.name = name;
    e.path = "/lib/" + name + ".zem";
    e.mapPos = {x, y};
    e.hasMapPos = true;
    return e;
}

TEST(MapHitTest, NearestDotWithItsTiePrioritiesAndCommunityDots)
{
    LibraryViewModel m;
    m.currentClass = 1;
    m.rows[0] = {dot("kick", 510, 260)};                        // another family, 10 away
    m.rows[1] = {dot("snare a", 490, 260), dot("snare b", 500, 250)};  // the family, 10 away each
    struct Case {
        const char* what;
        double x, y, radius;
        MapDotRef expected;
    };
    // Every dot 10 from (500, 260): the family wins over another, the selected over the family.
    m.selectedIndex = -1;
    EXPECT_EQ(mapHitTest(m, 500, 260, 11), (MapDotRef{1, 0, false}));
    m.selectedIndex = 1;  // "snare b"
    EXPECT_EQ(mapHitTest(m, 500, 260, 11), (MapDotRef{1, 1, false}));
    const std::vector<Case> cases = {
        {"strictly inside the radius only", 500, 260, 10, {}},
        {"the nearest, whatever its family", 509, 260, 11, {0, 0, false}},
        {"nothing near", 900, 100, 11, {}},
        {"a NaN point", NAN, 260, 11, {}},
        {"a zero radius", 500, 260, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mapHitTest(m, c.x, c.y, c.radius), c.expected) << c.what;

    // Filters apply: a search hiding the snares leaves the kick.
    m.searchText = "kick";
    EXPECT_EQ(mapHitTest(m, 500, 260, 11), (MapDotRef{0, 0, false}));
    m.searchText.clear();
    // A row without a place never counts.
    m.rows[1][1].hasMapPos = false;
    EXPECT_EQ(mapHitTest(m, 500, 250, 15), (MapDotRef{1, 0, false}));  // ties with the kick
    m.rows[1][1].hasMapPos = true;

    // Community dots of the family: one as close as the library dot loses, a closer one wins.
    m.communityRows[1] = {dot("shared", 500, 270), dot("hidden", 500, 260)};
    m.communityRows[1][1].hasMapPos = false;
    m.communityRows[0] = {dot("other family", 500, 261)};
    EXPECT_EQ(communityItems(m), (std::vector<MapDotRef>{{1, 0, true}}));
    EXPECT_EQ(mapHitTest(m, 500, 260, 11), (MapDotRef{1, 1, false}));  // tie: the library dot
    EXPECT_EQ(mapHitTest(m, 500, 266, 11), (MapDotRef{1, 0, true}));
    // While a lasso is set the community layer is not hit.
    m.multiSelection = std::set<std::int32_t>{0};
    EXPECT_TRUE(communityItems(m).empty());
    EXPECT_EQ(mapHitTest(m, 500, 266, 15), (MapDotRef{1, 0, false}));
}

}  // namespace
}  // namespace kv6::ui::library::hit_tests
