#include "ui/library/CommunityEntries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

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

// Every field a community row can hold, for comparing an updated list with a fresh one.
auto rowFields(const ZemEntry& e)
{
    return std::tie(e.communityId, e.isCommunity, e.name, e.author, e.collection, e.previewAddress, e.communityState,
                    e.mapPos, e.hasMapPos, e.path, e.matchPercent, e.label, e.indexRow, e.score);
}

void expectSameRows(const std::vector<ZemEntry>& got, const std::vector<ZemEntry>& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(rowFields(got[i]) == rowFields(want[i])) << what << ": row " << i << " (" << got[i].communityId << ")";
}

// Updating a lane's rows where they stand gives exactly the fresh list, whatever the
// rows held before, and says whether it changed them.
TEST(CommunityEntries, UpdatedInPlaceTheRowsAreTheFreshList)
{
    const CommunityMapState s = stateWith();
    lib::Bpsr6 scoring;
    scoring.mapReady = true;
    scoring.mapScale = 1.0;
    scoring.mapDepth = 0.5;
    const auto fresh = communityEntriesForLane(&s, &scoring, 0, givenRows());
    ASSERT_EQ(fresh.size(), 3u);
    struct Case {
        const char* what;
        std::vector<ZemEntry> before;
        bool changes;
    };
    std::vector<ZemEntry> stale = fresh;
    stale[1].name = "Old name";
    stale[1].label = "left over";  // a field a community row never sets
    std::vector<ZemEntry> longer = fresh;
    longer.push_back(fresh[0]);
    longer.back().communityId = "extra";
    std::vector<ZemEntry> shifted(fresh.begin() + 1, fresh.end());
    std::vector<ZemEntry> unplaced = fresh;
    unplaced[2].hasMapPos = false;
    std::vector<ZemEntry> listed = fresh;
    listed[0].path = "/k.zem";
    for (const Case& c : {Case{"empty", {}, true}, Case{"the same", fresh, false}, Case{"a stale text", stale, true},
                          Case{"a row too many", longer, true}, Case{"a row short", shifted, true},
                          Case{"unplaced", unplaced, true}, Case{"a file row", listed, true}}) {
        std::vector<ZemEntry> rows = c.before;
        EXPECT_EQ(updateCommunityEntriesForLane(&s, &scoring, 0, rows, givenRows()), c.changes) << c.what;
        expectSameRows(rows, fresh, c.what);
    }
    CommunityMapState off = s;
    off.enabled = false;
    std::vector<ZemEntry> rows = fresh;
    EXPECT_TRUE(updateCommunityEntriesForLane(&off, &scoring, 0, rows, givenRows()));
    EXPECT_TRUE(rows.empty());
}

// A catalogue answer's texts written into the rows it names, found by id, is the fresh
// list of the answered state; ids that are not rows, or rows already right, change nothing.
TEST(CommunityEntries, ACatalogueAnswerPatchedIntoTheRowsIsTheFreshList)
{
    CommunityMapState s = stateWith();
    s.catalogueFailed = true;  // "c" shows the catalogue as failed until it is answered
    std::vector<ZemEntry> rows = communityEntriesForLane(&s, nullptr, 0);
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[2].communityState, 2);
    std::unordered_map<std::string, std::size_t> rowOf;
    for (std::size_t i = 0; i < rows.size(); ++i)
        rowOf.emplace(rows[i].communityId, i);
    s.catalogueFailed = false;
    s.catalogue["c"] = {"Kit C", "cy", "Set", "https://media.test/c.flac"};
    s.catalogue["a"] = {"Kit A2", "ann", ""};
    s.catalogue["z"] = {"Kit Z", "zed", ""};  // lane 1's row
    s.catalogue["nobody"] = {"N", "n", ""};
    EXPECT_TRUE(patchCommunityCatalogueRows(s, {"c", "a", "z", "nobody"}, rowOf, rows));
    expectSameRows(rows, communityEntriesForLane(&s, nullptr, 0), "patched");
    EXPECT_FALSE(patchCommunityCatalogueRows(s, {"c", "a"}, rowOf, rows));
    // A position past the rows (the rows were cut meanwhile) is skipped.
    rowOf["c"] = 7;
    s.catalogue["c"].name = "Kit C2";
    EXPECT_FALSE(patchCommunityCatalogueRows(s, {"c"}, rowOf, rows));
}

}  // namespace
}  // namespace kv6::ui::library
