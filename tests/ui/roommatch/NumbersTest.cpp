// Numbered labels, name words, number words, name keys and digit statistics.
#include "EngineFixture.h"

#include "TestNames.h"

#include <gtest/gtest.h>

using namespace roommatch_test;
using W = rm::Words;

namespace {
const auto sk = fields;
}  // namespace

TEST(RoomMatchNameWords, NumberedLabelSplitsAGluedNumber)
{
    Kit kit;
    kit.direct("Kick OH1 01");
    kit.direct("Kick OH1 02");
    // The first two names establish oh1 as a label with its own number. That lets oh101 be read as
    // oh1 followed by 01, not as mic number 101.
    const auto glued = kit.direct("Kick oh101");
    Staged s(kit);
    auto& run = s.numbers();
    EXPECT_EQ(run.numberedLabels.at(1).count("oh1"), 1u);
    EXPECT_EQ(run.nameWords[glued], (W{"kick", "1", "01"}));
}

TEST(RoomMatchNameWords, DenseAndSparseMicNumbers)
{
    // Numbers that nearly fill their range form a series, so the mic word goes and its number
    // stays as a word: 1 to 9 are complete. With only 1 and 5 the number belongs to the microphone
    // and oh1 stays whole.
    Kit dense;
    for (int i = 1; i <= 9; ++i)
        dense.direct("snare oh" + std::to_string(i));
    Staged a(dense);
    EXPECT_EQ(a.numbers().nameWords[0], (W{"snare", "1"}));

    Kit sparse;
    sparse.direct("snare oh1");
    sparse.direct("snare oh5");
    Staged b(sparse);
    EXPECT_EQ(b.numbers().nameWords[0], (W{"snare", "oh1"}));

    // Four numbers of the five in 1..5: exactly four fifths is still a series.
    Kit fourFifths;
    for (int i : {1, 2, 3, 5})
        fourFifths.direct("snare oh" + std::to_string(i));
    Staged d(fourFifths);
    const auto& words = d.numbers().nameWords;
    EXPECT_EQ(words[0], (W{"snare", "1"}));
    // Index 3 is the fourth name added, oh5, since 4 is missing from the list.
    EXPECT_EQ(words[3], (W{"snare", "5"}));

    // 101, 102, 103 are dense, but behind a fixed lead: the mic word keeps them.
    Kit lead;
    for (int i = 1; i <= 3; ++i)
        lead.direct("snare oh10" + std::to_string(i));
    Staged c(lead);
    EXPECT_EQ(c.numbers().nameWords[0], (W{"snare", "oh101"}));
}

TEST(RoomMatchNameWords, MicWordsAloneGiveNoWordAndNumberWords)
{
    Kit kit;
    const auto a = kit.direct("snare close room 1234567890 12b 12b3 01a2");
    Staged s(kit);
    auto& run = s.numbers();
    EXPECT_EQ(run.nameWords[a], (W{"snare", "1234567890", "12b", "12b3", "01a2"}));
    // Only 12b3 and 01a2 are recorded, each as its leading number without zeros plus the remaining
    // tail. The plain number and 12b remain ordinary words.
    ASSERT_EQ(run.nameNumbers[a].size(), 2u);
    EXPECT_EQ(run.nameNumbers[a][0].value, 12);
    EXPECT_EQ(run.nameNumbers[a][0].tail, "b3");
    EXPECT_EQ(run.nameNumbers[a][1].value, 1);
    EXPECT_EQ(run.nameNumbers[a][1].tail, "a2");
}

TEST(RoomMatchNameKeys, ChosenNumbers)
{
    Kit kit;
    for (int i = 1; i <= 20; ++i)
        kit.direct((i < 10 ? "Kick 0" : "Kick ") + std::to_string(i));
    for (int i = 1; i <= 9; ++i)
        kit.direct("Snare 3 v" + std::to_string(i), 2);
    kit.direct("tom 01a2 7", 3);
    Staged s(kit);
    auto& run = s.names();
    run.analyseNumbers();
    run.chooseNameKeys();
    // Records 0 to 19 are the kicks, 20 to 28 the snares and 29 the tom. The padded kicks share
    // one skeleton and differ in the number; -1 means that no number was chosen.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(run.nameKeys[static_cast<std::size_t>(i)].skeleton, sk({"kick", "#"}));
        EXPECT_EQ(run.nameKeys[static_cast<std::size_t>(i)].number, i + 1);
    }
    for (std::size_t i = 20; i < 29; ++i)
        EXPECT_EQ(run.nameKeys[i].number, -1) << i;
    // A group of one: its last number word.
    EXPECT_EQ(run.nameKeys[29].skeleton, sk({"tom", "01a2", "#"}));
    EXPECT_EQ(run.nameKeys[29].number, 7);
}

TEST(RoomMatchNameKeys, TailWordOfTheChosenNumber)
{
    Kit kit;
    kit.direct("tom 01a2");
    Staged s(kit);
    auto& run = s.names();
    run.analyseNumbers();
    run.chooseNameKeys();
    // The tail stays in the skeleton, so 01a2 and a name with another tail do not fall under the
    // same key.
    EXPECT_EQ(run.nameKeys[0].skeleton, sk({"tom", "#a2"}));
    EXPECT_EQ(run.nameKeys[0].number, 1);
}

// Each entry of numbers is glued to snare and becomes one direct, in order. Entry i of settled is
// the number expected for that direct, or -1 if none is settled.
struct StatsCase {
    std::vector<std::string> numbers;
    std::vector<std::int32_t> widths;
    bool dense;
    bool fairlyDense;
    std::uint64_t zeroSplit;
    std::string skeletonOfFirst;  // "" when no number is settled
    std::vector<std::int64_t> settled;
};

void PrintTo(const StatsCase& c, std::ostream* os) { *os << roommatch_test::label(c.numbers); }

class RoomMatchDigitStatistics : public ::testing::TestWithParam<StatsCase> {};

TEST_P(RoomMatchDigitStatistics, SettleTheSeriesNumber)
{
    const auto& c = GetParam();
    Kit kit;
    for (const auto& number : c.numbers)
        kit.direct("snare" + number);
    Staged s(kit);
    auto& run = s.numbers();
    const auto& stats = run.digitStatsFor(1, 0, std::string("snare#\x1D") + "");
    EXPECT_EQ(stats.splitWidths, c.widths);
    EXPECT_EQ(stats.dense, c.dense);
    EXPECT_EQ(stats.fairlyDense, c.fairlyDense);
    EXPECT_EQ(stats.zeroSplit, c.zeroSplit);
    EXPECT_EQ(run.nameKeys[0].skeleton, c.skeletonOfFirst);
    std::vector<std::int64_t> settled;
    for (std::size_t i = 0; i < c.numbers.size(); ++i)
        settled.push_back(run.nameKeys[i].number);
    EXPECT_EQ(settled, c.settled);
}

// 1 to 3 count as they are. 101 to 103 have a fixed lead of one digit, so 01 to 03 do the counting
// and the lead stays in the first skeleton field. 101, 102, 201, 202 form a grid with a counter
// two digits wide, hence 1, 2, 1, 2. 07, 12 and 40 lie too far apart to be a series.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoomMatchDigitStatistics,
    ::testing::Values(StatsCase{{"1", "2", "3"}, {}, true, true, 0, std::string("snare#\x1Dsnare#\x1D"), {1, 2, 3}},
                      StatsCase{{"101", "102", "103"}, {}, true, true, 1, std::string("snare1#\x1Dsnare#\x1D"), {1, 2, 3}},
                      StatsCase{{"101", "102", "201", "202"}, {2}, false, false, 0, std::string("snare1#\x1Dsnare#\x1D"),
                                {1, 2, 1, 2}},
                      StatsCase{{"07", "12", "40"}, {}, false, false, 0, "", {-1, -1, -1}},
                      // The shortest number starts the others: no lead to split off, no series.
                      StatsCase{{"1", "10", "11"}, {}, false, false, 0, "", {-1, -1, -1}}));

TEST(RoomMatchDigitStatistics, TheLastRunThatAnswersWins)
{
    // The grid vel101 .. vel202 settles the number; the fixed tk1 before it is no counter.
    Kit kit;
    kit.direct("tk1 vel101");
    kit.direct("tk1 vel102");
    kit.direct("tk1 vel201");
    kit.direct("tk1 vel202");
    Staged s(kit);
    auto& run = s.numbers();
    // Record 2 is tk1 vel201: its lead 2 stays in the first field, and 01 gives the number 1.
    EXPECT_EQ(run.nameKeys[2].skeleton, std::string("vel2#\x1D") + "vel#\x1D" + "tk1\x1D");
    EXPECT_EQ(run.nameKeys[2].number, 1);
}
