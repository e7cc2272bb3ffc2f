#include "ui/library/CommunityEntries.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::ui::library {
namespace {

// The five projection rows the system gives; every other row neutral.
physical::PooledModelRow givenRows()
{
    physical::PooledModelRow t{};
    for (std::size_t j = 0; j < 57; ++j) {
        t[physical::kScaleAt + j] = 1.0;
        t[physical::kWeightAt + j] = 1.0;
    }
    struct Row {
        std::size_t j;
        double mean, spread, weight, x, y;
    };
    for (const Row& r : {Row{0, -2.494432600543294, 0.518423755132363, 1.2, -0.07738289323259528, 0.034075043309487456},
                         Row{1, 0.18864528472257477, 0.14527242496282367, 1.2, 0.10241305233340012, -0.19862560797843712},
                         Row{2, 3.4561121352221638, 1.4126078070369306, 0.8, 0.10934034086486595, -0.021645999479267732},
                         Row{3, 0.05144556429812341, 0.06368906409441241, 1.0, -0.007365490360744458, 0.3594856175940395},
                         Row{56, -19.389923316943797, 23.119167556358605, 0.5, 0.09211964122096157, 0.02040717734457814}}) {
        t[physical::kMeanAt + r.j] = r.mean;
        t[physical::kScaleAt + r.j] = r.spread;
        t[physical::kWeightAt + r.j] = r.weight;
        t[physical::kAxisXAt + r.j] = r.x;
        t[physical::kAxisYAt + r.j] = r.y;
    }
    return t;
}

CommunityMapState::MatchItem item(const std::string& id, float v0 = 0.0f)
{
    CommunityMapState::MatchItem i;
    i.kitId = id;
    i.descriptor[0] = v0;
    return i;
}

CommunityMapState stateWith()
{
    CommunityMapState s;
    s.enabled = true;
    s.requests = {{"m1", 0}, {"m2", 0}, {"m3", 1}};
    s.matchSets["m1"].answer = CommunityMapState::MatchSet{{item("a"), item("b"), item("inst"), item("gone")}};
    s.matchSets["m2"].answer = CommunityMapState::MatchSet{{item("b", 5.0f), item("c")}};
    s.matchSets["m3"].answer = CommunityMapState::MatchSet{{item("z")}};
    s.catalogue["a"] = {"Kit A", "ann", "Col"};
    s.catalogue["b"] = {"Kit B", "bob", ""};
    s.installed["inst"] = "/x.zem";
    s.missingIds.insert("gone");
    return s;
}

TEST(CommunityEntries, FilteredDeDuplicatedInRequestOrder)
{
    auto s = stateWith();
    const auto rows = communityEntriesForLane(&s, nullptr, 0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].communityId, "a");
    EXPECT_EQ(rows[0].name, "Kit A");
    EXPECT_EQ(rows[0].author, "ann");
    EXPECT_EQ(rows[0].collection, "Col");
    EXPECT_EQ(rows[1].communityId, "b");
    EXPECT_EQ(rows[2].communityId, "c");
    EXPECT_EQ(rows[2].name, "");
    EXPECT_EQ(rows[2].communityState, 1);
    EXPECT_TRUE(rows[0].isCommunity);
    EXPECT_TRUE(rows[0].path.empty());
    EXPECT_EQ(rows[0].indexRow, -1);
    EXPECT_FALSE(rows[0].hasMapPos);  // no scoring result
    s.catalogueFailed = true;
    EXPECT_EQ(communityEntriesForLane(&s, nullptr, 0)[2].communityState, 2);
    EXPECT_EQ(communityEntriesForLane(&s, nullptr, 1).size(), 1u);
    s.enabled = false;
    EXPECT_TRUE(communityEntriesForLane(&s, nullptr, 0).empty());
    EXPECT_TRUE(communityEntriesForLane(nullptr, nullptr, 0).empty());
}

TEST(CommunityEntries, PlacedWithinTheClassRadius)
{
    const auto table = givenRows();
    CommunityMapState s;
    s.enabled = true;
    lib::Bpsr6 scoring;
    scoring.mapReady = true;
    scoring.mapScale = 1.0;
    // A descriptor at the means of the given rows and 0 elsewhere (neutral rows: mean 0) projects to (0, 0).
    CommunityMapState::MatchItem centre;
    centre.kitId = "centre";
    for (std::size_t j : {0u, 1u, 2u, 3u, 56u})
        centre.descriptor[j] = static_cast<float>(table[physical::kMeanAt + j]);
    CommunityMapState::MatchItem far = item("far", 1e6f);
    CommunityMapState::MatchItem nan = item("nan", NAN);
    for (int lane : {0, 4, 5, 6}) {
        s.requests = {{"m", lane}};
        s.matchSets["m"].answer = CommunityMapState::MatchSet{{centre, far, nan}};
        const auto rows = communityEntriesForLane(&s, &scoring, lane, table);
        ASSERT_EQ(rows.size(), 3u);
        const MapPoint c = classCentreOfLane(lane);
        // The float copy of the means leaves a tiny projection: the point stays at the centre within 100 units.
        EXPECT_LE(std::hypot(rows[0].mapPos.x - c.x, rows[0].mapPos.y - c.y), 100.0 + 1e-9);
        EXPECT_TRUE(rows[1].hasMapPos);
        EXPECT_NEAR(std::hypot(rows[1].mapPos.x - c.x, rows[1].mapPos.y - c.y), 100.0, 1e-3) << lane;
        EXPECT_FALSE(rows[2].hasMapPos);
    }
    EXPECT_EQ(classCentreOfLane(4), classCentreOfLane(5));
    EXPECT_EQ(classCentreOfLane(4), (MapPoint{700, 180}));
    EXPECT_EQ(classCentreOfLane(-1), (MapPoint{500, 260}));

    // Exactly (0, 0) with no offset and no depth: the class centre itself.
    physical::PooledModelRow zero{};
    for (std::size_t j = 0; j < 57; ++j)
        zero[physical::kScaleAt + j] = 1.0;
    s.requests = {{"m", 1}};
    s.matchSets["m"].answer = CommunityMapState::MatchSet{{item("o")}};
    const auto at = communityEntriesForLane(&s, &scoring, 1, zero);
    EXPECT_EQ(at[0].mapPos, (MapPoint{240, 330}));
    scoring.mapReady = false;
    EXPECT_FALSE(communityEntriesForLane(&s, &scoring, 1, zero)[0].hasMapPos);
}

}  // namespace
}  // namespace kv6::ui::library
