// Word lists of numbered sequences, sequence keys, number shifts and the
// number check of a name pair.
#include "EngineFixture.h"
#include "TestNames.h"
#include "ui/roommatch/Sequences.h"

#include <gtest/gtest.h>

using namespace roommatch_test;
using W = rm::Words;

TEST(RoomMatchSequences, MicFreeWords)
{
    std::vector<rm::TokenList> tokens;
    for (auto name : {"snare oh 02", "oh2", "rooma", "room", "OH"})
        tokens.push_back(rm::tokenize(name, false));
    EXPECT_EQ(rm::micFreeWords(tokens, 0), (W{"snare", "2"}));
    EXPECT_EQ(rm::micFreeWords(tokens, 1), (W{"2"}));
    EXPECT_EQ(rm::micFreeWords(tokens, 2), (W{"a"}));
    EXPECT_EQ(rm::micFreeWords(tokens, 3), (W{}));
    EXPECT_EQ(rm::micFreeWords(tokens, 4), (W{}));
}

// Both forms of dropCommonWords: the owned lists, and views of them (what
// the sequence tables use), which must keep the same words.
std::vector<W> dropCommon(std::vector<W> lists)
{
    const std::vector<W> source = lists;  // what the views see, untouched
    rm::WordViewLists views;
    for (const auto& list : source)
        views.add(list);
    rm::dropCommonWords(lists);
    rm::dropCommonWords(views);
    std::vector<W> after;
    for (std::size_t k = 0; k < views.size(); ++k)
        after.emplace_back(views[k].begin(), views[k].end());
    EXPECT_EQ(after, lists) << "views and owned lists differ";
    return lists;
}

TEST(RoomMatchSequences, DropCommonWords)
{
    // a is in 4 of 5 lists and goes (both copies); x in 3 stays
    EXPECT_EQ(dropCommon({{"a", "x", "1"}, {"a", "x", "2"}, {"a", "x", "3"}, {"a", "y", "a"}, {"b", "y"}}),
              (std::vector<W>{{"x", "1"}, {"x", "2"}, {"x", "3"}, {"y"}, {"b", "y"}}));
    std::vector<W> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({i < 8 ? "eight" : "no", i < 7 ? "seven" : "no"});
    EXPECT_EQ(dropCommon(ten)[0], (W{"seven"}));
    EXPECT_EQ(dropCommon({{"a"}}), (std::vector<W>{{"a"}}));
    EXPECT_EQ(dropCommon({{"kick", "1"}, {"kick", "2"}}), (std::vector<W>{{"1"}, {"2"}}));
    // Empty lists keep their places, and a list can lose every word.
    EXPECT_EQ(dropCommon({{}, {"k", "k"}, {"k"}, {"k", "2"}, {"k"}}), (std::vector<W>{{}, {}, {}, {"2"}, {}}));
    EXPECT_EQ(dropCommon({{}, {}}), (std::vector<W>{{}, {}}));
}

TEST(RoomMatchSequences, NumberTemplateAndKeys)
{
    std::string templ;
    std::int64_t number = 0;
    EXPECT_TRUE(rm::numberTemplate("vel3b4", templ, number));
    EXPECT_EQ(templ, "vel#b4");
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(rm::numberTemplate("007", templ, number));
    EXPECT_EQ(templ, "#");
    EXPECT_EQ(number, 7);
    EXPECT_FALSE(rm::numberTemplate("1234567890", templ, number));
    EXPECT_FALSE(rm::numberTemplate("\x1F" "take1", templ, number));
    EXPECT_FALSE(rm::numberTemplate("kick", templ, number));
    EXPECT_FALSE(rm::numberTemplate("", templ, number));
    EXPECT_EQ(rm::sequenceKey(W{"kick", "01"}, 1, "#"), std::string("1\x1D" "kick\x1D#\x1D"));
    W eleven(11, "w");
    EXPECT_EQ(rm::sequenceKey(eleven, 10, "#").substr(0, 3), std::string("10\x1D"));
}

TEST(RoomMatchSequences, ShiftCandidatesOfASeries)
{
    Kit kit;
    for (int i = 1; i <= 8; ++i)
        kit.direct("kick " + std::to_string(i));
    std::vector<rm::Record> rooms;
    for (int i = 3; i <= 10; ++i)
        rooms.push_back(kit.room("kick " + std::to_string(i) + " room"));
    Staged s(kit);
    auto& run = s.numbers();
    run.pairLoop();
    const auto five = rooms[2];
    std::vector<std::int64_t> shifts;
    std::vector<rm::Record> directs;
    for (const auto& c : run.numberShiftCandidates.at(five)) {
        shifts.push_back(c.shift);
        directs.push_back(c.direct);
        EXPECT_EQ(c.key, std::string("0\x1D#\x1D"));
    }
    EXPECT_EQ(shifts, (std::vector<std::int64_t>{4, 3, 2, 1, -1, -2, -3}));
    EXPECT_EQ(directs, (std::vector<rm::Record>{0, 1, 2, 3, 5, 6, 7}));
    ASSERT_EQ(run.roomSharedKeys.at(five).size(), 1u);
    EXPECT_EQ(run.roomSharedKeys.at(five)[0].number, 5);
    const auto& series = run.identitySequenceCache.at(1).at(std::string("0\x1D#\x1D"));
    EXPECT_EQ(series.lowest, 1);
    EXPECT_EQ(series.highest, 8);
    EXPECT_EQ(series.records.size(), 8u);
}

TEST(RoomMatchSequences, AKeyOfMoreThan64DirectsGivesNoShifts)
{
    for (int directs : {64, 65}) {
        Kit kit;
        for (int i = 1; i <= directs; ++i)
            kit.direct("kick " + std::to_string(i));
        const auto room = kit.room("kick 200 room");
        kit.room("kick 201 room");
        Staged s(kit);
        auto& run = s.numbers();
        run.pairLoop();
        EXPECT_EQ(run.numberShiftCandidates.at(room).size(), directs == 64 ? 64u : 0u) << directs;
        EXPECT_EQ(run.roomSharedKeys.at(room).size(), 1u);
    }
}

TEST(RoomMatchSequences, RoomsWithoutNumbersHaveAnEmptyShiftEntry)
{
    Kit kit;
    kit.direct("kick 1");
    kit.direct("kick 2");
    const auto room = kit.room("kick room");
    Staged s(kit);
    auto& run = s.numbers();
    run.pairLoop();
    EXPECT_TRUE(run.numberShiftCandidates.at(room).empty());
    EXPECT_EQ(run.roomIdentityKeys.count(room), 0u);
    EXPECT_EQ(run.roomSharedKeys.count(room), 0u);
}

TEST(RoomMatchNumberCheck, SameNumberCountedDifferently)
{
    Kit kit;
    const auto room = kit.room("x0305");
    const auto direct = kit.direct("x0305");
    Staged s(kit);
    auto& run = s.numbers();
    rm::DigitStats h;
    h.values = {"0305", "0401"};
    h.splitWidths = {2};
    h.analysed = true;
    rm::DigitStats l;
    l.values = {"0305", "0400", "035"};
    l.splitWidths = {1};
    l.firstRecord = {{"035", 7}};
    l.analysed = true;
    run.digitStats[{1, 1, run.digitRuns[room][0].context}] = h;
    run.digitStats[{1, 0, run.digitRuns[direct][0].context}] = l;
    std::vector<rm::Record> named;
    EXPECT_TRUE(run.numbersDisagree(room, direct, &named));
    EXPECT_EQ(named, (std::vector<rm::Record>{7}));
    // A direct split width of 3 gives the key 03005.
    l.splitWidths = {3};
    l.firstRecord = {{"03005", 9}};
    run.digitStats[{1, 0, run.digitRuns[direct][0].context}] = l;
    run.seriesCompatCache.clear();
    named.clear();
    EXPECT_TRUE(run.numbersDisagree(room, direct, &named));
    EXPECT_EQ(named, (std::vector<rm::Record>{9}));
}

TEST(RoomMatchNumberCheck, PaddedAgainstPlainNumbers)
{
    Kit kit;
    const auto room = kit.room("kick05");
    kit.room("kick40");
    kit.room("kick90");  // the room series is not dense
    const auto direct = kit.direct("kick5");
    const auto numbered = kit.direct("kick5 05");
    Staged s(kit);
    auto& run = s.numbers();
    EXPECT_FALSE(run.numbersDisagree(room, direct, nullptr));
    // The room's 05 equals the direct's plain number word 05.
    EXPECT_TRUE(run.numbersDisagree(room, numbered, nullptr));
}
