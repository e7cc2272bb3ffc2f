/*
 * Checks how a sample name is reduced to its stem, first on raw strings and then on token lists.
 * The string cases strip microphone words and their suffixes, the token cases also cut out a given
 * phrase, and the key and label tests work on token positions.
 */
#include "ui/roommatch/Stems.h"

#include "TestNames.h"

#include <gtest/gtest.h>

namespace rm = kv6::ui::zemedit::logic::roommatch;
using W = rm::Words;

struct StripCase {
    const char* name;
    const char* stem;
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << roommatch_test::label(c.name); }

class RoomMatchStripMicWords : public ::testing::TestWithParam<StripCase> {};

TEST_P(RoomMatchStripMicWords, LeavesTheStem)
{
    EXPECT_EQ(rm::stripMicWords(GetParam().name), GetParam().stem) << GetParam().name;
}

// A room word takes a suffix along when it is a number or one of the letters a to c after a space,
// dash or underscore, as in "Kick Room A". A dot breaks that link, so "room.a" leaves "a", and so
// does a leading "room 12", which leaves "12".
INSTANTIATE_TEST_SUITE_P(
    Cases, RoomMatchStripMicWords,
    ::testing::Values(StripCase{"Kick_Room_1", "kick"}, StripCase{"Kick Room A", "kick"},
                      StripCase{"kick-room-b", "kick"}, StripCase{"Kick Roomc", "kick"}, StripCase{"Snare Room 2", "snare"},
                      StripCase{"tom-room_3", "tom"}, StripCase{"room.a", "a"},
                      StripCase{"room_a", ""}, StripCase{"Room12 Kick", "room12 kick"}, StripCase{"room 12", "12"},
                      StripCase{"closet", "closet"}, StripCase{"roomy", "roomy"}, StripCase{"ohl", "ohl"},
                      StripCase{"Overheadsx", "overheadsx"}, StripCase{"Snare Top OH", "snare top"},
                      StripCase{"Overheads-L", "l"}, StripCase{"OH", ""}, StripCase{"Direct", ""},
                      StripCase{"direct room", ""}, StripCase{"Kick--Direct..02", "kick 02"},
                      StripCase{"_Room 1 Snare", "snare"}, StripCase{"Snare \xC3\x89 close", "snare \xC3\x89"}));

TEST(RoomMatchStems, MicWordEnd)
{
    // The result is the offset just past the word, suffix included: "room a" ends at 6, "room.a"
    // at 4. No value means that no microphone word stands there, as in "roomy".
    EXPECT_EQ(rm::micWordEnd("room", 0), 4u);
    EXPECT_EQ(rm::micWordEnd("room a", 0), 6u);
    EXPECT_EQ(rm::micWordEnd("room x", 0), 4u);  // the space run ends the word
    EXPECT_EQ(rm::micWordEnd("room.a", 0), 4u);
    EXPECT_FALSE(rm::micWordEnd("roomy", 0).has_value());
    EXPECT_EQ(rm::micWordEnd("overheads", 0), 9u);
    EXPECT_FALSE(rm::micWordEnd("ohx", 0).has_value());
}

TEST(RoomMatchStems, StemWords)
{
    // Samples and token lists are matched by index, so both must keep the same order.
    std::vector<rm::Sample> samples(3);
    samples[0].name = "Kick--Direct..02";
    samples[1].name = "snare room a room a 01";
    samples[2].name = "OH";
    std::vector<rm::TokenList> tokens;
    for (const auto& s : samples)
        tokens.push_back(rm::tokenize(s.name, false));
    EXPECT_EQ(rm::stemWords(tokens, samples, 0, nullptr), (W{"kick", "2"}));
    const W phrase{"room", "a"};
    // With a phrase, one occurrence of it goes and the second "room a" stays. An absent or empty
    // phrase removes nothing, not even the microphone words that nullptr would strip.
    EXPECT_EQ(rm::stemWords(tokens, samples, 1, &phrase), (W{"snare", "room", "a", "1"}));
    const W absent{"amb"};
    EXPECT_EQ(rm::stemWords(tokens, samples, 1, &absent), (W{"snare", "room", "a", "room", "a", "1"}));
    const W empty;
    EXPECT_EQ(rm::stemWords(tokens, samples, 1, &empty), (W{"snare", "room", "a", "room", "a", "1"}));
    EXPECT_TRUE(rm::stemWords(tokens, samples, 2, nullptr).empty());
}

TEST(RoomMatchStems, StemKey)
{
    const auto tokens = rm::tokenize("snare room 01", false);
    // Token 1 is cut, the end 2 being exclusive, and 01 is written as 1. The literal is split
    // because \x1F followed by 1 would be read as one longer hex escape.
    EXPECT_EQ(rm::stemKey(12, tokens, 1, 2), std::string("v12\x1E" "snare\x1F" "1"));
    EXPECT_EQ(rm::stemKey(1, {}, 0, 0), std::string("v1\x1E"));
}

TEST(RoomMatchStems, FindLabelPositions)
{
    const auto oh2 = rm::tokenize("oh oh", false);
    EXPECT_EQ(rm::findLabelPositions(oh2, W{"oh"}), (std::vector<std::uint64_t>{0, 1}));
    const auto oh3 = rm::tokenize("oh oh oh", false);
    // Matches may overlap: "oh oh" is found at 0 and at 1 in three tokens.
    EXPECT_EQ(rm::findLabelPositions(oh3, W{"oh", "oh"}), (std::vector<std::uint64_t>{0, 1}));
    // An empty label yields the single position 0, not one per token.
    EXPECT_EQ(rm::findLabelPositions(oh2, W{}), (std::vector<std::uint64_t>{0}));
    EXPECT_TRUE(rm::findLabelPositions(oh2, W{"oh", "oh", "oh"}).empty());
}
