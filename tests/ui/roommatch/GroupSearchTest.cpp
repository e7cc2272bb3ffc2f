// The group searches on hand-filled tables: rival series, series conflicts,
// shifted series and the series alignment of the mislabelled-channel search.
#include "EngineFixture.h"

#include <gtest/gtest.h>

using namespace roommatch_test;
using W = rm::Words;

namespace {

// A run over a kit whose tables the test fills by hand.
struct Tables {
    Kit kit;
    std::unique_ptr<Staged> staged;
    rm::Run* run = nullptr;

    rm::Run& start()
    {
        staged = std::make_unique<Staged>(kit);
        run = &staged->groupInputs();
        return *run;
    }
};

const auto key = fields;

}  // namespace

TEST(RoomMatchRivalSeries, ShapesThatNoChosenDirectHas)
{
    Tables t;
    const auto k1 = t.kit.direct("kick 1");
    const auto k2 = t.kit.direct("kick 2");
    const auto room1 = t.kit.direct("kick room 1");
    t.kit.direct("kick room 2");
    const auto amb3 = t.kit.direct("kick amb 3");
    t.kit.direct("kick amb 4");
    for (int i = 5; i <= 7; ++i)
        t.kit.direct("kick top " + std::to_string(i));
    auto& run = t.start();
    EXPECT_FALSE(run.hasRivalSeries(1, 1, {}));
    EXPECT_FALSE(run.hasRivalSeries(1, 0, {k1}));
    EXPECT_FALSE(run.hasRivalSeries(9, 1, {k1}));
    // kick amb 3/4 carry numbers no chosen direct has: a rival of two.
    EXPECT_TRUE(run.hasRivalSeries(1, 1, {k1, k2}));
    EXPECT_TRUE(run.hasRivalSeries(1, -3, {k1}));
    // With the amb and top shapes chosen, only kick room 1/2 remain, and their numbers are the chosen ones'.
    EXPECT_FALSE(run.hasRivalSeries(1, 1, {k1, k2, amb3, 6}));
    // Five chosen ids need five unrelated samples.
    EXPECT_FALSE(run.hasRivalSeries(1, 1, {room1, room1, room1, room1, room1}));
    EXPECT_EQ(run.nameShape(k1), "kick #");
}

TEST(RoomMatchSeriesConflicts, SuspectsAndWeights)
{
    Tables t;
    for (int i = 0; i < 12; ++i)
        t.kit.direct("d" + std::to_string(i));
    auto& run = t.start();
    const std::string k = key({"0", "#"});
    // Rooms 0..2 unpaired, 3 paired; rooms 0 and 1 agree on shift 2 to free directs.
    rm::Run::ChannelGroups groups;
    auto& g = groups[1];
    g.members = {0, 1, 2, 3};
    g.pairs = {{3, 11}};
    for (rm::Record r = 0; r < 4; ++r)
        run.roomSharedKeys[r] = {{k, static_cast<std::int64_t>(r + 3)}};
    run.numberShiftCandidates[0] = {{k, 5, 2}};
    run.numberShiftCandidates[1] = {{k, 6, 2}, {k, 6, 2}};
    run.numberShiftCandidates[2] = {{k, 11, 2}};  // a used direct: ignored
    run.numberShiftCandidates[3] = {{k, 8, 2}};
    rm::ArenaSet<rm::Record> out{99};
    run.findSeriesConflicts(out, groups);
    EXPECT_EQ(out, (rm::ArenaSet<rm::Record>{3}));  // 3 open, 2 agree: 3 > 2 x 2 is false, weight 2

    // Only one agreeing open room: the key is skipped.
    run.numberShiftCandidates[1].clear();
    run.findSeriesConflicts(out, groups);
    EXPECT_TRUE(out.empty());

    // Without pairs nothing is looked at.
    g.pairs.clear();
    run.findSeriesConflicts(out, groups);
    EXPECT_TRUE(out.empty());
}

TEST(RoomMatchSeriesConflicts, APairedNumberBetweenOpenNumbers)
{
    Tables t;
    for (int i = 0; i < 12; ++i)
        t.kit.direct("d" + std::to_string(i));
    auto& run = t.start();
    const std::string k = key({"0", "#"});
    rm::Run::ChannelGroups groups;
    auto& g = groups[1];
    g.members = {0, 1, 2};
    g.pairs = {{1, 10}};
    run.roomSharedKeys[0] = {{k, 3}};
    run.roomSharedKeys[1] = {{k, 4}};
    run.roomSharedKeys[2] = {{k, 5}};
    run.numberShiftCandidates[0] = {{k, 5, 1}};
    run.numberShiftCandidates[2] = {{k, 6, 1}};
    rm::ArenaSet<rm::Record> out;
    run.findSeriesConflicts(out, groups);
    EXPECT_TRUE(out.empty());  // room 1 has no usable shift candidate
    run.numberShiftCandidates[1] = {{k, 7, 9}};
    run.findSeriesConflicts(out, groups);
    EXPECT_EQ(out, (rm::ArenaSet<rm::Record>{1}));
}

TEST(RoomMatchShiftedSeries, OpenNumbersMovedOntoAFreeDirectSeries)
{
    Tables t;
    for (int i = 1; i <= 4; ++i)
        t.kit.direct("kick " + std::to_string(i));  // records 0..3
    const auto other = t.kit.direct("tom");         // record 4, the paired direct
    for (int i = 2; i <= 5; ++i)
        t.kit.room("x");  // records 5..8 carry the numbers 2..5
    auto& run = t.start();
    const std::string k = key({"0", "#"});
    auto& series = run.identitySequenceCache[1][k];
    series.records = {0, 1, 2, 3};
    for (rm::Record d = 0; d < 4; ++d)
        series.byNumber[d + 1] = d;
    series.lowest = 1;
    series.highest = 4;
    for (rm::Record r = 5; r <= 8; ++r)
        run.roomIdentityKeys[r] = {{k, static_cast<std::int64_t>(r - 3)}};
    rm::Run::ChannelGroups groups;
    groups[1].members = {5, 6, 7, 8};
    groups[1].pairs = {{8, other}};
    rm::ArenaSet<rm::Record> out;
    rm::Run::Evidence sources;
    run.findShiftedSeries(out, 1, groups, sources);
    EXPECT_EQ(out, (rm::ArenaSet<rm::Record>{8}));
    EXPECT_EQ(sources[8], (rm::ArenaSet<rm::Record>{1, 2, 3}));  // the directs numbered 2, 3 and 4

    // More paired entries than open numbers: no shift test.
    groups[1].pairs = {{6, other}, {7, other}, {8, other}};
    sources.clear();
    run.findShiftedSeries(out, 1, groups, sources);
    EXPECT_TRUE(out.empty());
    // No cache entry for the articulation.
    run.findShiftedSeries(out, 2, groups, sources);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(sources.empty());
}

TEST(RoomMatchShiftedSeries, ALongSeriesTriesThreeOffsetsOnly)
{
    // Open 10, 11, 12 and paired 13 fit the series at shift 100, which aligns
    // neither of its ends: a series of more than 64 records does not find it.
    const auto found = [](int middle) {
        Tables t;
        std::vector<std::int64_t> numbers{101};
        for (int x = 110; x < 110 + middle; ++x)
            numbers.push_back(x);
        numbers.push_back(190);
        for (std::size_t i = 0; i < numbers.size(); ++i)
            t.kit.direct("d");
        const auto paired = t.kit.direct("p");
        std::vector<rm::Record> rooms;
        for (int i = 0; i < 4; ++i)
            rooms.push_back(t.kit.room("x"));
        auto& run = t.start();
        const std::string k = key({"0", "#"});
        auto& series = run.identitySequenceCache[1][k];
        for (rm::Record d = 0; d < numbers.size(); ++d) {
            series.records.push_back(d);
            series.byNumber[numbers[d]] = d;
        }
        series.lowest = 101;
        series.highest = 190;
        for (std::size_t i = 0; i < 4; ++i)
            run.roomIdentityKeys[rooms[i]] = {{k, static_cast<std::int64_t>(10 + i)}};
        rm::Run::ChannelGroups groups;
        groups[1].members = rooms;
        groups[1].pairs = {{rooms[3], paired}};
        rm::ArenaSet<rm::Record> out;
        rm::Run::Evidence sources;
        run.findShiftedSeries(out, 1, groups, sources);
        return out;
    };
    EXPECT_TRUE(found(68).empty());      // 70 records
    EXPECT_EQ(found(50).size(), 1u);     // 52 records: every offset is tried
}

TEST(RoomMatchSeriesAlignment, ContinuedNumberingOnTheRoomSide)
{
    Tables t;
    for (int i = 1; i <= 10; ++i)
        t.kit.direct("kick " + std::to_string(i));  // records 0..9
    for (int i = 1; i <= 10; ++i)
        t.kit.room("a");  // records 10..19: room series 1..10
    for (int i = 11; i <= 20; ++i)
        t.kit.room("b");  // records 20..29: room series 11..20
    const auto unnumbered = t.kit.room("c");  // record 30
    const auto open = t.kit.room("d");        // record 31, unpaired
    auto& run = t.start();
    const std::string direct = key({"kick", "#"});
    const std::string roomA = key({"kick", "room", "#"});
    const std::string roomB = key({"kick", "room2", "#"});
    for (rm::Record d = 0; d < 10; ++d)
        run.nameKeys[d] = {direct, static_cast<std::int64_t>(d + 1)};
    for (rm::Record r = 10; r < 20; ++r)
        run.nameKeys[r] = {roomA, static_cast<std::int64_t>(r - 9)};
    for (rm::Record r = 20; r < 30; ++r)
        run.nameKeys[r] = {roomB, static_cast<std::int64_t>(r - 9)};
    run.nameKeys[unnumbered] = {roomB, -1};
    run.nameKeys[open] = {roomB, 12};

    rm::ChannelGroup g;
    for (rm::Record r = 10; r <= open; ++r)
        g.members.push_back(r);
    for (rm::Record r = 20; r < 30; ++r)
        g.pairs[r] = r - 20;       // 11 -> 1, ..., 20 -> 10
    g.pairs[24] = 5;               // room 15 is paired with direct 6
    g.pairs[unnumbered] = 0;
    rm::Run::SidesOfGroup sides{1, g, {}, {}, {}, {}, false, false};
    rm::groupSeries(sides.directSeries, run.nameKeys, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {});
    rm::groupSeries(sides.roomSeries, run.nameKeys, g.members, {}, {});
    sides.directCleanOk = rm::distinctSeries(sides.directSeries, sides.cleanDirect);
    sides.roomCleanOk = rm::distinctSeries(sides.roomSeries, sides.cleanRoom);
    ASSERT_TRUE(sides.roomCleanOk);
    rm::ArenaSet<rm::Record> out;
    rm::Run::Evidence sources;
    run.alignSeries(sides, out, sources);
    rm::ArenaSet<rm::Record> expected{unnumbered};
    for (rm::Record r = 20; r < 30; ++r)
        expected.insert(r);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(sources[24], (rm::ArenaSet<rm::Record>{4}));  // direct 5 is named against room 15
    EXPECT_EQ(sources[20].count(0), 0u);                // room 11's own direct is never named
    EXPECT_EQ(sources[open], (rm::ArenaSet<rm::Record>{1}));  // room 12, unpaired: evidence only
    EXPECT_EQ(out.count(open), 0u);
}
