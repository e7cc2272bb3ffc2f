#include "ui/roommatch/PairKey.h"

#include <gtest/gtest.h>

namespace rm = kv6::ui::zemedit::logic::roommatch;
using W = rm::Words;

namespace {

const std::string kMark = "\x1F";

struct PairTables {
    std::vector<rm::TokenList> tokens;
    rm::ArenaHashMap<std::uint64_t, std::uint64_t> directSplits, roomSplits;
    rm::MicWordClasses labels;
    rm::TextMap<std::vector<std::uint64_t>> profile;
    std::vector<rm::Record> directList;
    rm::ArenaHashMap<std::uint64_t, std::string> lengthHeads;
    rm::TextMap<std::uint64_t> tokenCounts;
    rm::TextMap<std::string> prefixHeads;
    rm::TextSet bare;

    rm::Record add(const std::string& name)
    {
        tokens.push_back(rm::tokenize(name, false));
        return static_cast<rm::Record>(tokens.size() - 1);
    }
    rm::IdentityContext context()
    {
        return rm::IdentityContext{tokens, directSplits, roomSplits, labels, profile, directList,
                                   lengthHeads, tokenCounts, prefixHeads, bare};
    }
};

}  // namespace

TEST(RoomMatchPairKey, DirectWordsAndNumbers)
{
    PairTables t;
    const auto snare = t.add("snare 01");
    const auto zeros = t.add("0000");
    const auto empty = t.add("__");
    const auto ctx = t.context();
    std::vector<W> alts;
    EXPECT_EQ(rm::buildPairKey(ctx, snare, nullptr, nullptr, 0, &alts, false), (W{kMark + "snare", "1"}));
    EXPECT_EQ(alts.size(), 2u);
    EXPECT_EQ(rm::buildPairKey(ctx, zeros, nullptr, nullptr, 0, nullptr, false), (W{"0"}));
    std::vector<W> kept{{"x"}};
    EXPECT_TRUE(rm::buildPairKey(ctx, empty, nullptr, nullptr, 0, &kept, false).empty());
    EXPECT_EQ(kept.size(), 1u);  // a name without tokens leaves the list as it was
}

TEST(RoomMatchPairKey, NumberAlternatives)
{
    PairTables t;
    const auto digits = t.add("0123");
    const auto vel = t.add("vel12");
    const auto take = t.add("take12345");
    t.directList = {digits, vel, take};
    const auto ctx = t.context();
    std::vector<W> alts;
    EXPECT_EQ(rm::buildPairKey(ctx, digits, nullptr, nullptr, 0, &alts, false), (W{"123"}));
    EXPECT_EQ(alts, (std::vector<W>{{"123", "123", "23", "3", "12", "1", "0"}}));
    EXPECT_EQ(rm::buildPairKey(ctx, vel, nullptr, nullptr, 0, &alts, false), (W{kMark + "vel", "vel12"}));
    EXPECT_EQ(alts, (std::vector<W>{{}, {}}));
    rm::buildPairKey(ctx, take, nullptr, nullptr, 0, &alts, false);
    ASSERT_EQ(alts.size(), 2u);
    EXPECT_FALSE(alts[1].empty());

    // A common token gets no digit-run alternatives, but still the length head.
    PairTables c;
    const auto a = c.add("12301");
    c.add("12301");
    c.directList = {0, 1};
    c.tokenCounts["12301"] = 2;
    c.lengthHeads[5] = "123";
    std::vector<W> common;
    rm::buildPairKey(c.context(), a, nullptr, nullptr, 0, &common, false);
    EXPECT_EQ(common, (std::vector<W>{{"1"}}));
}

TEST(RoomMatchPairKey, OpenSlotCarriesTheAlternatives)
{
    PairTables t;
    const auto r = t.add("room1234");
    std::vector<W> alts;
    const auto key = rm::buildPairKey(t.context(), r, nullptr, nullptr, 0, &alts, false);
    EXPECT_EQ(key, (W{kMark + "room", "\x1E"}));
    ASSERT_EQ(alts.size(), 2u);
    EXPECT_TRUE(alts[0].empty());
    EXPECT_EQ(alts[1].front(), "1234");
}

TEST(RoomMatchPairKey, MicLabelNumbersOfARoom)
{
    PairTables t;
    const auto r = t.add("snare room 2");
    const auto oh = t.add("snare oh l");
    t.directList = {};
    t.profile["snare"] = {0};
    t.profile["room"] = {0};
    t.profile["oh"] = {0};
    t.directList = {7};
    const rm::TextSet vocabulary{"snare"};
    const rm::TextSet label{"room"};
    // The 2 belongs to the mic label, and room marks the channel.
    EXPECT_EQ(rm::buildPairKey(t.context(), r, &vocabulary, &label, 0, nullptr, false), (W{kMark + "snare"}));
    // The retry keeps every number.
    EXPECT_EQ(rm::buildPairKey(t.context(), r, &vocabulary, &label, 1, nullptr, false), (W{kMark + "snare", "2"}));
    // A split offset recorded for the token gives the number back.
    t.roomSplits[(static_cast<std::uint64_t>(r) << 16) | 2] = 5;
    EXPECT_EQ(rm::buildPairKey(t.context(), r, &vocabulary, &label, 0, nullptr, false), (W{kMark + "snare", "2"}));
    t.roomSplits.clear();
    // A label word whose number changes between names (state Numbered on both sides) keeps it.
    t.labels.side[0]["room"].kind = rm::MicWordKind::Numbered;
    t.labels.side[1]["room"].kind = rm::MicWordKind::Numbered;
    EXPECT_EQ(rm::buildPairKey(t.context(), r, &vocabulary, &label, 0, nullptr, false), (W{kMark + "snare", "2"}));
    t.labels = {};
    // The channel letter after oh goes; oh itself is a word like any other.
    EXPECT_EQ(rm::buildPairKey(t.context(), oh, &vocabulary, &label, 0, nullptr, false), (W{kMark + "snare", kMark + "oh"}));
    const rm::TextSet ohLabel{"oh"};
    EXPECT_EQ(rm::buildPairKey(t.context(), oh, &vocabulary, &ohLabel, 0, nullptr, false), (W{kMark + "snare"}));
    EXPECT_EQ(rm::buildPairKey(t.context(), oh, nullptr, nullptr, 0, nullptr, false), (W{kMark + "snare", kMark + "oh"}));
}

TEST(RoomMatchPairKey, WordsEveryDirectCarriesAreLeftOut)
{
    PairTables t;
    const auto r = t.add("snare snare hit 3");
    t.directList = {10, 11};
    t.profile["snare"] = {2, 1};  // every direct has one snare, one of them two
    t.profile["hit"] = {1};
    const rm::TextSet vocabulary{"snare", "hit"};
    const rm::TextSet none;
    // The room's second snare is rarer than every direct's: it stays; hit is carried by one of two.
    EXPECT_EQ(rm::buildPairKey(t.context(), r, &vocabulary, &none, 0, nullptr, false),
              (W{kMark + "snare", kMark + "snare", kMark + "hit", "3"}));
    t.profile["snare"] = {2, 2};
    EXPECT_EQ(rm::buildPairKey(t.context(), r, &vocabulary, &none, 0, nullptr, false), (W{kMark + "hit", "3"}));
}

TEST(RoomMatchPairKey, MixedTokens)
{
    PairTables t;
    const auto d = t.add("kick vel03 oh2 12b");
    t.bare.insert("vel");
    // vel is a bare-number prefix: its number alone; oh2 is a mic word with a number; 12b keeps 12.
    EXPECT_EQ(rm::buildPairKey(t.context(), d, nullptr, nullptr, 0, nullptr, false),
              (W{kMark + "kick", kMark + "vel", "3", kMark + "oh", kMark + "b", "12"}));
    t.bare.clear();
    EXPECT_EQ(rm::buildPairKey(t.context(), d, nullptr, nullptr, 0, nullptr, false),
              (W{kMark + "kick", kMark + "vel", "vel3", kMark + "oh", kMark + "b", "12"}));
    // A digit head known for the prefix is cut off the number.
    t.prefixHeads["vel"] = "0";
    EXPECT_EQ(rm::buildPairKey(t.context(), d, nullptr, nullptr, 0, nullptr, false),
              (W{kMark + "kick", kMark + "vel", "3", kMark + "oh", kMark + "b", "12"}));
}
