// The room word search: layer keys, copy words, the acceptance test of a
// direct, word alignment with number variants and the search itself.
#include "EngineFixture.h"
#include "ui/roommatch/WordSearch.h"

#include "TestNames.h"

#include <gtest/gtest.h>

using namespace roommatch_test;
using W = rm::Words;

namespace {
// Marker byte that stands in front of some words. The same letters with and without it count as
// different words, as the copy word checks show.
const std::string M = "\x1F";
}

TEST(RoomMatchWordSearch, LayerPrefixAndCopyWords)
{
    // The word is cut at its first digit and gets a #, so take2 and vel12x become take# and vel#.
    // Words that are no layer prefix, a bare number or a word with the marker give an empty
    // string.
    EXPECT_EQ(rm::layerPrefixOf("take2"), "take#");
    EXPECT_EQ(rm::layerPrefixOf("take"), "take#");
    EXPECT_EQ(rm::layerPrefixOf("vel12x"), "vel#");
    EXPECT_EQ(rm::layerPrefixOf("snare"), "");
    EXPECT_EQ(rm::layerPrefixOf(M + "take"), "");
    EXPECT_EQ(rm::layerPrefixOf("12"), "");
    // A copy word needs the marker and lower case; plain "copy" and a marked "Copy" do not count.
    EXPECT_TRUE(rm::hasCopyWord(W{"1", M + "copy"}));
    EXPECT_FALSE(rm::hasCopyWord(W{"copy"}));
    EXPECT_FALSE(rm::hasCopyWord(W{M + "Copy"}));
    EXPECT_FALSE(rm::hasCopyWord(W{M}));
    EXPECT_TRUE(rm::isSubsequence(W{"a", "c"}, W{"a", "b", "c"}));
    EXPECT_FALSE(rm::isSubsequence(W{"c", "a"}, W{"a", "b", "c"}));
}

// One alignment case. variants runs parallel to direct: entry i lists the other spellings accepted
// for the number in word i of the direct.
struct AlignCase {
    W room;
    W direct;
    std::vector<W> variants;
    bool aligns;
};

void PrintTo(const AlignCase& c, std::ostream* os)
{
    *os << roommatch_test::label(c.room) << "_on_" << roommatch_test::label(c.direct);
    for (const auto& v : c.variants)
        *os << "_v" << roommatch_test::label(v);
}

class RoomMatchWordsAlign : public ::testing::TestWithParam<AlignCase> {};

TEST_P(RoomMatchWordsAlign, LaysTheRoomWordsOntoTheDirect)
{
    const auto& c = GetParam();
    // The call takes the direct first, while the struct and the printed name put the room first.
    EXPECT_EQ(rm::wordsAlign(c.direct, c.variants, c.room), c.aligns);
}

// Numbers are compared as written unless a variant helps: 7 meets 07 when the variant 7 is listed,
// and fails without it. The letters of snare7 and tom7 do not matter, but vel3 and lyr3 stay
// apart. Each direct word serves once, so two kicks do not fit on one. Numbers must keep their
// order, and so must marked words, while kick and rr2 may swap. Marked amb is found in xamb, but
// the shorter ab is not found in xab.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoomMatchWordsAlign,
    ::testing::Values(AlignCase{{"kick", "rr2"}, {"rr02", "kick"}, {{"2"}, {}}, true},
                      AlignCase{{"snare7"}, {"snare07"}, {{}}, false},
                      AlignCase{{"snare7"}, {"tom7"}, {{}}, true},
                      AlignCase{{"vel3"}, {"lyr3"}, {{"3"}}, false},
                      AlignCase{{"kick", "kick"}, {"kick"}, {{}}, false},
                      AlignCase{{"01", "02"}, {"02", "01"}, {{}, {}}, false},
                      AlignCase{{"01", "02"}, {"01", "x", "02"}, {{}, {}, {}}, true},
                      AlignCase{{M + "ab"}, {M + "xab"}, {{}}, false},
                      AlignCase{{M + "amb"}, {M + "xamb"}, {{}}, true},
                      AlignCase{{M + "amb", M + "top"}, {M + "top", M + "amb"}, {{}, {}}, false},
                      AlignCase{{}, {}, {}, true},
                      AlignCase{{"kick"}, {}, {}, false},
                      AlignCase{{"7"}, {"07"}, {{"7"}}, true},
                      AlignCase{{"7"}, {"07"}, {{}}, false}));

// Stages one real pair state and then replaces the identity words by hand, so that each direct
// shows one trait: plain, copy word, marker in the name, number fragment, or no words at all.
// Being declared last of the three, staged is destroyed before pair and kit.
struct RoomMatchAcceptFixture : ::testing::Test {
    Kit kit;
    rm::PairState pair;
    std::unique_ptr<Staged> staged;
    rm::Record plain = 0, copy = 0, marked = 0, fragment = 0, empty = 0;

    void SetUp() override
    {
        plain = kit.direct("snare 1");
        copy = kit.direct("snare 2 copy");
        marked = kit.direct("snare 3 amb");
        fragment = kit.direct("snare 4 x");
        empty = kit.direct("snare 5");
        kit.room("snare amb 1");
        staged = std::make_unique<Staged>(kit);
        // Fills the pair state for {1, 1}. It has to come before the assignments below, which
        // override parts of it.
        staged->pair(pair, {1, 1});
        pair.directIdentityWords[plain] = {M + "snare", "1"};
        pair.directIdentityWords[copy] = {M + "snare", "2", M + "copy"};
        pair.directIdentityWords[marked] = {M + "snare", "3"};
        pair.directIdentityWords[fragment] = {M + "snare", "4", "x4"};
        pair.directIdentityWords[empty] = {};
        pair.numberFragments = {"x4"};
    }
    // Puts the two flags before the markers so that these can default to none; the tested function
    // takes the markers first.
    bool accepts(rm::Record d, bool roomCopy, bool narrow, W markers = {})
    {
        return staged->run->acceptsDirect(pair, d, markers, roomCopy, narrow);
    }
};

TEST_F(RoomMatchAcceptFixture, DecisionTable)
{
    // The copy direct is refused unless the room is a copy too, whatever narrow says. A number
    // fragment counts against a direct when narrow is false, even for a room copy. A direct
    // without identity words passes.
    EXPECT_TRUE(accepts(plain, false, true));
    EXPECT_FALSE(accepts(copy, false, true));
    EXPECT_FALSE(accepts(copy, false, false));
    EXPECT_TRUE(accepts(plain, false, false));      // step 5: no fragment
    EXPECT_FALSE(accepts(fragment, false, false));  // step 5: a number fragment
    EXPECT_TRUE(accepts(fragment, true, true));
    EXPECT_TRUE(accepts(copy, true, true));
    EXPECT_TRUE(accepts(copy, true, false));
    EXPECT_FALSE(accepts(fragment, true, false));
    EXPECT_TRUE(accepts(empty, false, false));
}

TEST_F(RoomMatchAcceptFixture, ARoomMarkerOnTheDirectRefusesIt)
{
    // The word amb stands in the name "snare 3 amb" but not in the identity words set above, so
    // the refusal does not come from those.
    EXPECT_FALSE(accepts(marked, false, true, {"amb"}));
    EXPECT_TRUE(accepts(plain, false, true, {"amb"}));
}

TEST_F(RoomMatchAcceptFixture, NarrowingWords)
{
    // A word shared by all five directs narrows nothing, whereas "1" leads to plain alone.
    pair.wordIndex["snare"] = {plain, copy, marked, fragment, empty};
    pair.wordIndex["1"] = {plain};
    // The room was the last sample added in SetUp, so it has the highest index.
    const auto room = static_cast<rm::Record>(kit.input.samples.size() - 1);
    EXPECT_FALSE(staged->run->hasNarrowingWord(pair, room, W{"snare"}));
    EXPECT_TRUE(staged->run->hasNarrowingWord(pair, room, W{"snare", "1"}));
    // A word that leads to no direct counts as narrowing as well.
    EXPECT_TRUE(staged->run->hasNarrowingWord(pair, room, W{"9"}));
    EXPECT_TRUE(staged->run->hasNarrowingWord(pair, room, W{"x4"}));
    EXPECT_FALSE(staged->run->hasNarrowingWord(pair, room, W{}));
    pair.numberFragments.insert("1");  // a number of the room's name is a fragment
    // The word list is empty this time; the 1 in "snare amb 1" is what narrows.
    EXPECT_TRUE(staged->run->hasNarrowingWord(pair, room, W{}));
}

namespace {

// Keeps the staged data together with the run pointer taken from it. The pointer is valid as long
// as staged lives, and moving the struct does not move the heap object.
struct Searched {
    std::unique_ptr<Staged> staged;
    rm::Run* run = nullptr;
};

Searched searched(const Kit& kit)
{
    Searched s;
    s.staged = std::make_unique<Staged>(kit);
    s.run = &s.staged->numbers();
    // numbers() has to come first, since it hands out the run on which the pair loop fills
    // wordMatches.
    s.run->pairLoop();
    return s;
}

}  // namespace

TEST(RoomMatchRoomWordSearch, StopsAtTwoExactMatches)
{
    Kit kit;
    const auto a = kit.direct("kick 1 a");
    const auto b = kit.direct("kick 1 b");
    kit.direct("kick 1 c");
    const auto r = kit.room("kick room 1");
    kit.room("kick room 2");
    auto s = searched(kit);
    const auto& kept = s.run->wordMatches.at(r);
    // "kick 1 c" would fit just as well, but two hits already prove the match ambiguous, so the
    // search ends before it.
    EXPECT_EQ(kept.exact, (rm::ArenaVector<rm::Record>{a, b}));
    EXPECT_EQ(kept.plain, (rm::ArenaVector<rm::Record>{a, b}));
    EXPECT_EQ(s.run->wordMatches.count(r + rm::kVariantFlag), 1u);
}

TEST(RoomMatchRoomWordSearch, OnlyOpenRoomsAreSearched)
{
    Kit kit;
    const auto d = kit.direct("kick 1");
    const auto r = kit.room("kick room 1");
    const auto chosen = kit.room("kick room 2");
    // Choices map sample ids, not record indexes, so both sides are translated here. The room
    // chosen this way gets no entry, neither for the plain search nor for the variant search.
    kit.input.choices[kit.input.samples[chosen].id] = kit.input.samples[d].id;
    auto s = searched(kit);
    EXPECT_EQ(s.run->wordMatches.count(r), 1u);
    EXPECT_EQ(s.run->wordMatches.count(chosen), 0u);
    EXPECT_EQ(s.run->wordMatches.count(chosen + rm::kVariantFlag), 0u);
}

TEST(RoomMatchRoomWordSearch, OneDirectOfASeries)
{
    Kit kit;
    std::vector<rm::Record> directs;
    for (int i = 1; i <= 4; ++i)
        directs.push_back(kit.direct("snare top 0" + std::to_string(i)));
    std::vector<rm::Record> rooms;
    for (int i = 1; i <= 4; ++i)
        rooms.push_back(kit.room("snare amb 0" + std::to_string(i)));
    auto s = searched(kit);
    for (std::size_t i = 0; i < 4; ++i) {
        // All names share "snare", so the number has to decide: "snare amb 03" must find "snare
        // top 03" alone. The variant search must agree and not widen the result.
        EXPECT_EQ(s.run->wordMatches.at(rooms[i]).exact, (rm::ArenaVector<rm::Record>{directs[i]})) << i;
        EXPECT_EQ(s.run->wordMatches.at(rooms[i] + rm::kVariantFlag).exact, (rm::ArenaVector<rm::Record>{directs[i]})) << i;
    }
}
