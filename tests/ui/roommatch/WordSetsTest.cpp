/*
 * Pins down the word tables and the token tests built on them. The first tests guard sizes,
 * overlaps and order of the tables, so an edit to a word list shows up here at once. The
 * parameterised tests then fold accented capitals byte by byte and run sample tokens through five
 * classifiers. Last come the copy words, which are matched exactly.
 */
#include "ui/roommatch/WordSets.h"

#include "TestNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace rm = kv6::ui::zemedit::logic::roommatch;

namespace {

// The set drops duplicates, so a result below the table size reveals repeated entries.
std::size_t distinct(std::span<const std::string_view> table)
{
    return std::set<std::string_view>(table.begin(), table.end()).size();
}

}  // namespace

TEST(RoomMatchWordSets, TableSizes)
{
    EXPECT_EQ(rm::micWordTable().size(), 43u);
    EXPECT_EQ(rm::micWords().size(), 43u);
    EXPECT_EQ(rm::dynamicsWordTable().size(), 207u);
    EXPECT_EQ(rm::dynamicsWords().size(), 207u);
    EXPECT_EQ(rm::takeWordTable().size(), 45u);
    EXPECT_EQ(rm::takeWords().size(), 45u);
    EXPECT_EQ(rm::articulationWordTable().size(), 225u);
    // One articulation word is listed twice: 225 rows give 224 distinct words, and the lookup set
    // has 224 as well. Adding a word therefore changes all three numbers.
    EXPECT_EQ(distinct(rm::articulationWordTable()), 224u);
    EXPECT_EQ(rm::articulationWords().size(), 224u);
    EXPECT_EQ(rm::counterPrefixTable().size(), 18u);
    EXPECT_EQ(rm::counterPrefixes().size(), 18u);
    // One more than the 18 counter prefixes, with the empty stem in last place.
    EXPECT_EQ(rm::counterStems().size(), 19u);
    EXPECT_EQ(rm::counterStems().back(), "");
    EXPECT_EQ(rm::plainDynamicsWords().size(), 27u);
}

// Compares each pair of the four tables once, since b starts after a. A word added to a second
// table lands in shared and fails the test, unless it is accent or ghost.
TEST(RoomMatchWordSets, OnlyAccentAndGhostStandInTwoLargeTables)
{
    std::set<std::string_view> shared;
    const std::span<const std::string_view> tables[] = {rm::micWordTable(), rm::dynamicsWordTable(), rm::takeWordTable(),
                                                        rm::articulationWordTable()};
    for (std::size_t a = 0; a < 4; ++a)
        for (std::size_t b = a + 1; b < 4; ++b)
            for (auto w : tables[a])
                for (auto v : tables[b])
                    if (w == v)
                        shared.insert(w);
    EXPECT_EQ(shared, (std::set<std::string_view>{"accent", "ghost"}));
}

// Walks the dynamics table in order, skips four words that are not plain, and stops at 27. The
// result must equal the plain list word for word, so reordering the start of the table breaks it.
TEST(RoomMatchWordSets, PlainDynamicsAreTheHeadOfTheDynamicsTable)
{
    std::vector<std::string_view> head;
    for (auto w : rm::dynamicsWordTable()) {
        if (head.size() == 27)
            break;
        if (w != "loudest" && w != "lite" && w != "p" && w != "f")
            head.push_back(w);
    }
    // This form of std::equal takes its length from head, so the 27 has to agree with the plain
    // list size checked in TableSizes.
    EXPECT_TRUE(std::equal(head.begin(), head.end(), rm::plainDynamicsWords().begin()));
}

// needs is the expected answer of needsFold. It may be true although in and out are equal, because
// that test is coarser than the fold itself.
struct FoldCase {
    const char* in;
    const char* out;
    bool needs;
};

// Found by gtest through the argument type, so it must stay in the namespace of FoldCase.
void PrintTo(const FoldCase& c, std::ostream* os) { *os << roommatch_test::label(c.in); }

class RoomMatchAccentFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(RoomMatchAccentFold, FoldsAccentedCapitals)
{
    const auto& c = GetParam();
    EXPECT_EQ(rm::foldAccents(c.in), c.out);
    // A false answer has to mean that folding changes nothing; the cases with false all have equal
    // in and out.
    EXPECT_EQ(rm::needsFold(c.in), c.needs);
}

// After lead byte C3 the fold adds 0x20 to the second byte: 84 becomes A4, while 97 is exempt.
// After C4 and C5 the small letter is the next code, as in C4 80 to C4 81, but which of odd and
// even is the capital changes along the way: C4 B9 and C5 81 are capitals, C4 81 and C5 89 are
// not. C5 B8 is special, as it moves to lead byte C3. Literals are split where the next letter
// would extend the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoomMatchAccentFold,
    ::testing::Values(FoldCase{"kr\xC3\x84" "ftig", "kr\xC3\xA4" "ftig", true},       // Ä -> ä
                      FoldCase{"\xC3\x89touff\xC3\x89", "\xC3\xA9touff\xC3\xA9", true}, // É -> é
                      FoldCase{"fu\xC3\x9F", "fu\xC3\x9F", false},                     // ß is never folded
                      FoldCase{"\xC3\x97x", "\xC3\x97x", true},                        // × triggers, stays
                      FoldCase{"\xC3\x9E", "\xC3\xBE", true},                          // Þ -> þ
                      FoldCase{"\xC4\x80x", "\xC4\x81x", true},                        // Ā -> ā
                      FoldCase{"\xC4\x81x", "\xC4\x81x", true},                        // ā stays
                      FoldCase{"\xC4\xB9x", "\xC4\xBAx", true},                        // Ĺ -> ĺ
                      FoldCase{"\xC4\xB8x", "\xC4\xB8x", true},                        // ĸ stays
                      FoldCase{"\xC5\x81x", "\xC5\x82x", true},                        // Ł -> ł
                      FoldCase{"\xC5\x89x", "\xC5\x89x", true},                        // ŉ stays
                      FoldCase{"\xC5\xB8x", "\xC3\xBFx", true},                        // Ÿ -> ÿ
                      FoldCase{"\xC5\xB9x", "\xC5\xBAx", true},                        // Ź -> ź
                      FoldCase{"\xC5\xBFx", "\xC5\xBFx", true},                        // ſ stays
                      FoldCase{"\xC3" "A", "\xC3" "A", false},                         // lead byte alone is copied
                      FoldCase{"", "", false}));

// One token with the expected answer of each classifier. The flags are independent, so several may
// be true for one token.
struct TokenCase {
    const char* token;
    bool articulation;
    bool variation;
    bool counterPrefix;
    bool numberedMic;
    bool variationMark;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << roommatch_test::label(c.token); }

class RoomMatchTokenTests : public ::testing::TestWithParam<TokenCase> {};

TEST_P(RoomMatchTokenTests, ClassifiesTheToken)
{
    const auto& c = GetParam();
    EXPECT_EQ(rm::isArticulationWord(c.token), c.articulation);
    EXPECT_EQ(rm::isVariationWord(c.token), c.variation);
    EXPECT_EQ(rm::isCounterPrefix(c.token), c.counterPrefix);
    EXPECT_EQ(rm::isNumberedMicWord(c.token), c.numberedMic);
    EXPECT_EQ(rm::isVariationMark(c.token), c.variationMark);
}

// Accented capitals are folded before the lookup, so the first two words are recognised. The bare
// rr and vel are counter prefixes; with digits they stop being that and become variation marks.
// After rr, one or two letters are accepted, so rrab counts and rrabc does not. A number on either
// side makes oh a numbered microphone word, as in oh12 and 1oh, but not a variation word. Each
// articulation word here is a variation word too, while loudest is a variation word without being
// a mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoomMatchTokenTests,
    ::testing::Values(TokenCase{"", false, false, false, false, false},
                      TokenCase{"kr\xC3\x84" "ftig", false, true, false, false, false},
                      TokenCase{"\xC3\x89touff\xC3\x89", true, true, false, false, false},
                      TokenCase{"ctr", true, true, false, false, false},
                      TokenCase{"rr", false, true, true, false, false},
                      TokenCase{"rrb", false, true, false, false, true},
                      TokenCase{"rrab", false, true, false, false, true},
                      TokenCase{"rrabc", false, false, false, false, false},
                      TokenCase{"p", false, true, false, false, true},
                      TokenCase{"f", false, true, false, false, true},
                      TokenCase{"loudest", false, true, false, false, false},
                      TokenCase{"soft", false, true, false, false, true},
                      TokenCase{"oh12", false, false, false, true, true},
                      TokenCase{"take12", false, true, false, false, true},
                      TokenCase{"accent", true, true, false, false, false},
                      TokenCase{"ghost", true, true, false, false, false},
                      TokenCase{"t7", false, true, false, false, true},
                      TokenCase{"vel12", false, true, false, false, true},
                      TokenCase{"take05", false, true, false, false, true},
                      TokenCase{"rr3", false, true, false, false, true},
                      TokenCase{"x4", false, true, false, false, true},
                      TokenCase{"1t", false, true, false, false, true},
                      TokenCase{"12", false, true, false, false, true},
                      TokenCase{"mic12", false, false, false, true, true},
                      TokenCase{"1oh", false, false, false, true, true},
                      TokenCase{"vel", false, true, true, false, false},
                      TokenCase{"rim", true, true, false, false, false},
                      TokenCase{"snare", false, false, false, false, false},
                      TokenCase{"room", false, false, false, false, false},
                      TokenCase{"a", false, false, false, false, true}));

TEST(RoomMatchWordSets, CopyWords)
{
    for (auto w : {"copy", "kopie", "copie", "copia"})
        EXPECT_TRUE(rm::isCopyWord(w)) << w;
    // The whole token must match in lower case, so a longer form, an attached digit, a capital or
    // an empty token is refused.
    for (auto w : {"copies", "copy2", "Copy", ""})
        EXPECT_FALSE(rm::isCopyWord(w)) << w;
}
