/*
 * Builds small in-memory kit indexes and checks the rows a drum lane lists for them. A
 * LaneZemQuery carries the index snapshot, the model tables and optional scoring input, and
 * collectLaneZems turns it into ordered entries with name, percent, reference value and map point.
 * The tests go from the helpers (summary text, percent, map position) to the record form, the
 * candidate form driven by lane matches, and the unclassified rows at the end of a lane. The
 * tables are simple enough for expected values to be worked out by hand.
 */
#include "ui/library/LaneZems.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv6::ui::library {
namespace {

// Class rows with mean 0, scale 1, weight 1 and a row scale of 1 (the distance is
// the plain Euclidean one), and a projection of unit weights on the first two values.
struct Tables {
    physical::ClassModelTable classes{};
    physical::PooledModelRow projection{};
    Tables()
    {
        for (auto& row : classes) {
            row.fill(0.0);
            for (std::size_t j = 0; j < 57; ++j) {
                row[physical::kScaleAt + j] = 1.0;
                row[physical::kWeightAt + j] = 1.0;
            }
            row[physical::kDistanceScaleAt] = 1.0;
        }
        projection.fill(0.0);
        for (std::size_t j = 0; j < 57; ++j) {
            projection[physical::kScaleAt + j] = 1.0;
            projection[physical::kWeightAt + j] = 1.0;
        }
        projection[physical::kAxisXAt + 0] = 1.0;
        projection[physical::kAxisYAt + 1] = 1.0;
    }
    // Hands out pointers to the members, so the Tables object must outlive each query using it;
    // later edits to its rows are seen through the same models.
    LibraryModels models() const { return {&classes, &projection}; }
};

// A NaN d0, the default, means a kit without a descriptor, which then has neither a percent nor a
// map point.
lib::IndexRecord kit(const std::string& path, const std::string& name, lib::DrumType type, double d0 = NAN)
{
    lib::IndexRecord r;
    r.path = path;
    r.name = name;
    r.drumType = type;
    // Path length first, then as many path bytes as fit. "/u/a.zem" and "/u/z.zem" are both 8 long
    // and differ at digest[4], which keeps favourites apart.
    r.digest[0] = static_cast<std::uint8_t>(path.size());
    for (std::size_t i = 0; i < path.size() && i + 1 < r.digest.size(); ++i)
        r.digest[i + 1] = static_cast<std::uint8_t>(path[i]);
    if (!std::isnan(d0)) {
        r.hasDescriptor = true;
        r.descriptor[0] = d0;
    }
    return r;
}

// Copies of the snapshot share one record vector, so the indices a test uses follow the order
// given here.
lib::IndexSnapshot snapshotOf(std::vector<lib::IndexRecord> records, std::uint64_t generation = 1)
{
    lib::IndexSnapshot s;
    s.records = std::make_shared<std::vector<lib::IndexRecord>>(std::move(records));
    s.generation = generation;
    return s;
}

std::vector<std::string> names(const std::vector<ZemEntry>& list)
{
    std::vector<std::string> out;
    for (const auto& e : list)
        out.push_back(e.name);
    return out;
}

TEST(LaneZems, SummaryTextPartsAndMegabyteRounding)
{
    lib::IndexRecord r;
    r.dynamicCount = 3;
    r.roundRobinCount = 4;
    r.articulationCount = 1;
    r.sourceKind = 2;
    r.fileSize = 120400000;
    // The bytes C2 B7 are the UTF-8 middle dot. Megabytes are decimal: 120400000 / 1000000 =
    // 120.4, shown as 120.
    EXPECT_EQ(zemSummaryText(r), "3 dynamics \xC2\xB7 4 RR \xC2\xB7 Zem 6 \xC2\xB7 120 MB");
    struct Row {
        std::uint64_t bytes;
        const char* text;
    };
    // Halves round up, 1499999 giving 1 and 1500000 giving 2, but a non-empty file shows at least
    // 1 MB; 0 is kept for a size of zero.
    for (const Row& row : {Row{999999, "Zem 6 \xC2\xB7 1 MB"}, Row{1499999, "Zem 6 \xC2\xB7 1 MB"},
                           Row{1500000, "Zem 6 \xC2\xB7 2 MB"}, Row{0, "Zem 6 \xC2\xB7 0 MB"}, Row{1, "Zem 6 \xC2\xB7 1 MB"}}) {
        lib::IndexRecord s;
        // A count of one adds no part to the text, which leaves just the format and the size.
        s.roundRobinCount = 1;
        s.articulationCount = 1;
        s.fileSize = row.bytes;
        EXPECT_EQ(zemSummaryText(s), row.text) << row.bytes;
    }
    lib::IndexRecord f;
    f.articulationCount = 2;
    f.roundRobinCount = 2;
    // Kind 9 has no format name of its own and falls back to "Zem 6".
    for (int kind : {0, 1, 3, 9}) {
        f.sourceKind = static_cast<std::uint8_t>(kind);
        const char* format = kind == 0 ? "Legacy v3" : kind == 1 ? "Legacy v4" : kind == 3 ? "Audio" : "Zem 6";
        EXPECT_EQ(zemSummaryText(f), std::string("2 RR \xC2\xB7 2 articulations \xC2\xB7 ") + format + " \xC2\xB7 0 MB");
    }
}

TEST(LaneZems, PercentAndMapPosition)
{
    Tables t;
    lib::IndexDescriptor a{}, b{};
    b[0] = 1.0;  // distance 1
    // The percent is exp(-distance) * 100 rounded: distance 1 gives 36.8, so 37.
    EXPECT_EQ(similarityPercentOf(a, b, 0, t.models()), std::lround(std::exp(-1.0) * 100.0));
    // Class 5 means no classified part, so the pair that scores 37 in class 0 scores 0 here.
    EXPECT_EQ(similarityPercentOf(a, b, 5, t.models()), 0);
    // A row scale at the limit counts as 1; a larger one stretches the distance.
    t.classes[1][physical::kDistanceScaleAt] = 1e-12;
    // Dividing by 1e-12 would give a distance of 1e12 and 0 percent; 37 proves that the scale was
    // taken as 1.
    EXPECT_EQ(similarityPercentOf(a, b, 1, t.models()), 37);
    t.classes[1][physical::kDistanceScaleAt] = 2.0;
    // The distance is divided by the row scale: 1 / 2 = 0.5, and exp(-0.5) gives 61.
    EXPECT_EQ(similarityPercentOf(a, b, 1, t.models()), std::lround(std::exp(-0.5) * 100.0));
    lib::IndexDescriptor n{};
    n[3] = NAN;  // a NaN term makes the sum non-finite: the largest distance, percent 0
    EXPECT_EQ(similarityPercentOf(a, n, 0, t.models()), 0);

    lib::IndexDescriptor d{};
    d[0] = 2.0;
    d[1] = -1.0;
    d[5] = NAN;  // left out of the sums
    const MapPoint p = mapPositionOf(d, t.models());
    EXPECT_DOUBLE_EQ(p.x, 500.0 + kMapUnit * 2.0);
    // The y axis is not flipped: a projected -1 moves the point from 260 towards smaller y.
    EXPECT_DOUBLE_EQ(p.y, 260.0 - kMapUnit);
    d[0] = 1e308;
    t.projection[physical::kAxisXAt + 0] = 1e308;
    // The product 1e308 * 1e308 overflows to infinity. One bad axis sends both coordinates to the
    // centre, although y alone would still be finite.
    EXPECT_EQ(mapPositionOf(d, t.models()), (MapPoint{500.0, 260.0}));
}

TEST(LaneZems, RecordFormSortsByNameAndAppendsUnclassified)
{
    Tables t;
    LaneZemQuery q;
    q.models = t.models();
    // Given out of name order on purpose, with a snare that lane 0 must leave out.
    q.snapshot = snapshotOf({kit("/k/b.zem", "B kick", lib::DrumType::Kick), kit("/k/a.zem", "A kick", lib::DrumType::Kick),
                             kit("/k/s.zem", "Snare", lib::DrumType::Snare),
                             kit("/k/u.zem", "Loose", lib::DrumType::None, 0.5)});
    const auto list = logic::collectLaneZems(q, 0);
    EXPECT_EQ(names(list), (std::vector<std::string>{"A kick", "B kick", "Loose (Unclassified)"}));
    // No query descriptor is set, so nothing is ranked and -1 stands for "no percent".
    EXPECT_EQ(list[0].matchPercent, -1);
    EXPECT_TRUE(list[2].unclassified);
    // Index 3 is the place in the snapshot, while list[2] is the place after sorting and
    // filtering.
    EXPECT_EQ(list[2].summary, zemSummaryText(q.snapshot.records->at(3)) + " \xC2\xB7 Unclassified");
    // The map point comes from the kit's own descriptor and needs no query descriptor.
    EXPECT_TRUE(list[2].hasMapPos);
    EXPECT_FALSE(list[2].hasArticulation);
    // Lane to class: 0,1,2,3,4,4 and 5 (no classified part) elsewhere.
    const int classes[] = {0, 1, 2, 3, 4, 4};
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_EQ(laneDrumClass(lane), classes[lane]);
    EXPECT_EQ(laneDrumClass(6), 5);
    EXPECT_EQ(laneDrumClass(-3), 5);
    // Lane 9 has class 5, so no classified kit belongs to it and the unclassified one is all that
    // remains.
    EXPECT_EQ(names(logic::collectLaneZems(q, 9)), (std::vector<std::string>{"Loose (Unclassified)"}));
    // A default query has no record vector at all; the result is an empty list.
    EXPECT_TRUE(logic::collectLaneZems(LaneZemQuery{}, 0).empty());
}

TEST(LaneZems, RecordFormRanksByDescriptorThenNames)
{
    Tables t;
    LaneZemQuery q;
    q.models = t.models();
    q.descriptorValid = true;
    q.descriptor[0] = 1.0;
    // With the query at 1.0, Near is at distance 0 (100 percent) and Far at 2 (exp(-2), 14
    // percent). None cannot be measured and goes last.
    q.snapshot = snapshotOf({kit("/k/far.zem", "Far", lib::DrumType::Kick, 3.0), kit("/k/none.zem", "None", lib::DrumType::Kick),
                             kit("/k/near.zem", "Near", lib::DrumType::Kick, 1.0)});
    const auto list = logic::collectLaneZems(q, 0);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Near", "Far", "None"}));
    EXPECT_EQ(list[0].matchPercent, 100);
    EXPECT_EQ(list[1].matchPercent, std::lround(std::exp(-2.0) * 100.0));
    // In this form the reference value repeats the percent; in the candidate form it comes from
    // the match entry.
    EXPECT_EQ(list[1].referenceValue, list[1].matchPercent);
    EXPECT_EQ(list[2].matchPercent, -1);
    EXPECT_EQ(list[2].referenceValue, -1);
    EXPECT_TRUE(list[0].hasMapPos);
    EXPECT_FALSE(list[2].hasMapPos);
}

TEST(LaneZems, CandidateFormFollowsLaneMatchesAndArticulations)
{
    Tables t;
    auto multi = kit("/c/multi.zem", "Multi", lib::DrumType::Cymbal);
    // Three articulations make three rows of one kit, told apart by id and by the name in
    // brackets.
    for (std::uint64_t id : {1, 2, 3}) {
        lib::IndexArticulation a;
        a.id = id;
        a.name = id == 1 ? "Bow" : id == 2 ? "Bell" : "Edge";
        a.status = 0;
        a.descriptor[0] = static_cast<double>(id);
        multi.articulations.push_back(a);
    }
    auto single = kit("/c/one.zem", "One", lib::DrumType::Cymbal, 0.0);
    LaneZemQuery q;
    q.models = t.models();
    q.snapshot = snapshotOf({multi, single});
    q.useLaneMatches = true;
    auto matches = std::make_shared<lib::Psr6>();
    // An entry holds path, articulation id, distance, percent and reference value. The path
    // missing from the index yields no row, and the -1 percent leaves "One" unranked.
    matches->entries = {{"/c/multi.zem", 3, 0.5, static_cast<int>(std::lround(std::exp(-0.5) * 100.0)), 77},
                        {"/c/missing.zem", 1, 0.1, 90, 1},
                        {"/c/one.zem", 1, 0.2, -1, 55}};
    q.laneMatches = matches;
    const auto list = logic::collectLaneZems(q, 4);
    // Only Edge has a usable match and leads; the rest follow by name, so Bell comes before Bow.
    EXPECT_EQ(names(list), (std::vector<std::string>{"Multi (Edge)", "Multi (Bell)", "Multi (Bow)", "One"}));
    EXPECT_EQ(list[0].matchPercent, 61);
    EXPECT_DOUBLE_EQ(list[0].score, std::exp(-0.5));
    EXPECT_EQ(list[0].referenceValue, 77);
    EXPECT_EQ(list[0].articulation, 3u);
    EXPECT_EQ(list[3].matchPercent, -1);  // a negative percent is not ranked
    EXPECT_EQ(list[3].referenceValue, 55);
    // A kit without articulations of its own is matched under id 1.
    EXPECT_EQ(list[3].articulation, 1u);
    EXPECT_TRUE(list[0].hasMapPos);
    // The crash lane keeps the classified rows off the map (positions kept).
    const auto crash = logic::collectLaneZems(q, 5);
    EXPECT_FALSE(crash[0].hasMapPos);
    EXPECT_EQ(crash[0].mapPos, list[0].mapPos);
}

TEST(LaneZems, UnclassifiedOrderFeedScoresAndFavourites)
{
    Tables t;
    LaneZemQuery q;
    q.models = t.models();
    auto withArts = kit("/u/b.zem", "B", lib::DrumType::None);
    // Added as 2, then 1, under one name, so the expected order 1, 2 can come only from sorting by
    // id.
    for (std::uint64_t id : {2, 1}) {
        lib::IndexArticulation a;
        a.id = id;
        a.name = "X";
        withArts.articulations.push_back(a);
    }
    q.snapshot = snapshotOf({kit("/u/z.zem", "Z", lib::DrumType::None), withArts, kit("/u/a.zem", "A", lib::DrumType::None)});
    // Scores are keyed by path and articulation id, with 0 for a kit that has no articulations.
    // The score lifts Z above A despite its name.
    auto scores = std::make_shared<FeedScores>();
    (*scores)[{"/u/z.zem", 0}] = {80, 0.8};
    q.feedScores = scores;
    auto ids = std::make_shared<std::vector<fmt::Hash16>>();
    // Record 2 is kit A, which ends up in row 1 of the list.
    ids->push_back(q.snapshot.records->at(2).digest);
    q.favouriteIds = ids;
    const auto list = logic::collectLaneZems(q, 1);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Z (Unclassified)", "A (Unclassified)", "B (X) (Unclassified)",
                                                     "B (X) (Unclassified)"}));
    EXPECT_EQ(list[0].matchPercent, 80);
    EXPECT_DOUBLE_EQ(list[0].score, 0.8);
    EXPECT_EQ(list[2].articulation, 1u);
    EXPECT_EQ(list[3].articulation, 2u);
    EXPECT_TRUE(list[1].isFavourite);
    EXPECT_FALSE(list[0].isFavourite);
    // The favourite callback wins over the id list.
    q.favourites = [](const fmt::Hash16&) { return lib::FavEntry{true, {}}; };
    // Row 0 is Z, whose digest is not in the id list, so the mark can come only from the callback.
    EXPECT_TRUE(logic::collectLaneZems(q, 1)[0].isFavourite);

    ZemEntry plain, art;
    plain.name = art.name = "N";
    art.hasArticulation = true;
    // With equal names the entry without an articulation goes first. Both directions are checked
    // because a sort needs a strict order.
    EXPECT_TRUE(logic::compareUnclassifiedZems(plain, art));
    EXPECT_FALSE(logic::compareUnclassifiedZems(art, plain));
}

}  // namespace
}  // namespace kv6::ui::library
