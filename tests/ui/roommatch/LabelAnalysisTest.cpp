/*
 * Tests how names are matched by what is left after a window of tokens is cut out. The remainder
 * becomes a key, the removed span is interned in a SpanDictionary, and a direct and a room name
 * belong together where their keys are equal. A key starts with its form and band, so names of
 * different bands never meet. Later tests use the interned span ids to order rules and to find
 * spans common to a band, and the last one compares the hashed keys with their written-out texts.
 */
#include "ui/roommatch/LabelAnalysis.h"

#include <gtest/gtest.h>

namespace rm = kv6::ui::zemedit::logic::roommatch;
using W = rm::Words;

namespace {

// Takes the separators as parts of their own, because a hex escape swallows any hex digits after
// it: the "a" of a name written directly behind \x1F would become part of the escape.
std::string bytes(std::initializer_list<std::string_view> parts)
{
    std::string s;
    for (auto p : parts)
        s += p;
    return s;
}

const std::string RS = "\x1E";
const std::string US = "\x1F";

}  // namespace

TEST(RoomMatchLabelAnalysis, KeysWithoutASpan)
{
    const auto tokens = rm::tokenize("kick 007 room a", false);
    // Form 0 starts with x and keeps numbers as written, form 1 starts with v and drops leading
    // zeros, so 007 becomes 7.
    const auto keys = rm::buildNameKeys(5, tokens);
    EXPECT_EQ(keys.prefix[0], "x5" + RS);
    EXPECT_EQ(keys.joined[1], bytes({"kick", US, "7", US, "room", US, "a"}));
    // The window is half open: 0, 0 removes nothing, and 1, 3 removes 007 and room. No separator
    // is left over at a cut, whether it lies at the start, in the middle or at the end.
    EXPECT_EQ(rm::keyWithoutSpan(keys, 0, 0, 0), bytes({"x5", RS, "kick", US, "007", US, "room", US, "a"}));
    EXPECT_EQ(rm::keyWithoutSpan(keys, 0, 1, 1), bytes({"v5", RS, "7", US, "room", US, "a"}));
    EXPECT_EQ(rm::keyWithoutSpan(keys, 2, 4, 1), bytes({"v5", RS, "kick", US, "7"}));
    EXPECT_EQ(rm::keyWithoutSpan(keys, 1, 3, 0), bytes({"x5", RS, "kick", US, "a"}));
}

namespace {

struct Side {
    std::vector<std::string> names;
    std::vector<rm::TokenList> tokens;
    rm::SpanKeyMap keys;
};

// Registers the empty window and every window of 1..min(n,4)-1 tokens.
void registerAll(Side& side, rm::SpanDictionary& dict, bool room, std::uint64_t band = 1)
{
    // All names are tokenized before any key is added, since a key entry points at its token list
    // and a growing vector would move the lists. For the same reason call this once per Side.
    for (std::uint32_t s = 0; s < side.names.size(); ++s) {
        side.tokens.push_back(rm::tokenize(side.names[s], false));
    }
    for (std::uint32_t s = 0; s < side.names.size(); ++s) {
        const auto& t = side.tokens[s];
        rm::SpanKeyContext ctx{t, dict, side.names[s], s, side.keys, band};
        // The two adders differ in where the span's spelling is kept: the direct one fills
        // directText and leaves roomText empty.
        const auto add = room ? rm::addRoomSpanKey : rm::addDirectSpanKey;
        add(ctx, 0, 0);
        // A window never covers the whole name. Four tokens give 4 + 3 + 2 = 9 windows, one token
        // gives none. Writing k + 1 on the left avoids subtracting from an unsigned zero when a
        // name has no tokens.
        for (std::size_t k = 1; k + 1 <= std::min<std::size_t>(t.size(), 4); ++k)
            for (std::size_t s0 = 0; s0 + k <= t.size(); ++s0)
                add(ctx, s0, s0 + k);
    }
}

}  // namespace

TEST(RoomMatchLabelAnalysis, OneTokenNameRegistersOnlyTheEmptyWindow)
{
    rm::SpanDictionary dict;
    Side side{{"snare"}, {}, {}};
    registerAll(side, dict, false);
    // One window, but two keys: each is stored in both forms, even when the name has no number and
    // the forms differ only in their prefix.
    ASSERT_EQ(side.keys.size(), 2u);
    EXPECT_EQ(side.keys.count("x1" + RS + "snare"), 1u);
    EXPECT_EQ(side.keys.count("v1" + RS + "snare"), 1u);
}

TEST(RoomMatchLabelAnalysis, SplitGuardKeepsANumberedMarkWhole)
{
    rm::SpanDictionary dict;
    Side direct{{"snare_v12_oh"}, {}, {}};
    // Glue v and 12 so that the two tokens touch.
    direct.names[0] = "snare v12 oh";
    // With true, v12 is split: the tokens are snare, v, 12, oh, so index 1 is v and index 3 is oh.
    std::vector<rm::Token> tokens = rm::tokenize(direct.names[0], true);
    ASSERT_EQ(tokens.size(), 4u);
    rm::SpanKeyMap keys;
    rm::SpanKeyContext ctx{tokens, dict, direct.names[0], 0, keys, 1};
    rm::addDirectSpanKey(ctx, 1, 2);  // cuts v away from 12: refused
    EXPECT_TRUE(keys.empty());
    rm::addDirectSpanKey(ctx, 3, 4);  // removes oh
    EXPECT_EQ(keys.size(), 2u);

    // The window removing oh and the one removing room give one key.
    const auto roomTokens = rm::tokenize("snare v12 room", true);
    rm::SpanKeyMap roomKeys;
    rm::SpanKeyContext rctx{roomTokens, dict, "snare v12 room", 1, roomKeys, 1};
    rm::addRoomSpanKey(rctx, 3, 4);
    ASSERT_EQ(roomKeys.size(), 2u);
    for (const auto& entry : roomKeys.entries()) {
        EXPECT_EQ(keys.count(rm::SpanKeyMap::text(entry)), 1u);
        // The entry comes from the other map and points at other tokens, so findSame has to
        // compare content, not addresses.
        EXPECT_NE(keys.findSame(entry), nullptr);
    }
}

TEST(RoomMatchLabelAnalysis, FormOneJoinsPaddedNumbers)
{
    rm::SpanDictionary dict;
    Side direct{{"kick_007_close"}, {}, {}};
    Side room{{"kick_7_room"}, {}, {}};
    registerAll(direct, dict, false);
    registerAll(room, dict, true);
    // Without the mic word, the two names meet only when numbers lose their zeros.
    const auto dk = rm::buildNameKeys(1, direct.tokens[0]);
    // Both use band 1, the default of registerAll; another band would change the prefix and
    // nothing would be found below.
    const auto rk = rm::buildNameKeys(1, room.tokens[0]);
    EXPECT_NE(rm::keyWithoutSpan(dk, 2, 3, 0), rm::keyWithoutSpan(rk, 2, 3, 0));
    EXPECT_EQ(rm::keyWithoutSpan(dk, 2, 3, 1), rm::keyWithoutSpan(rk, 2, 3, 1));
    // Each side's map is asked with the key built from the other side's name: both give kick, 7 in
    // form 1.
    EXPECT_EQ(room.keys.count(rm::keyWithoutSpan(dk, 2, 3, 1)), 1u);
    EXPECT_EQ(direct.keys.count(rm::keyWithoutSpan(rk, 2, 3, 1)), 1u);
}

TEST(RoomMatchLabelAnalysis, KeysOfTwoSamplesAndSpanTexts)
{
    rm::SpanDictionary dict;
    Side direct{{"snare OH 1", "snare oh 1"}, {}, {}};
    registerAll(direct, dict, false);
    // Both names without their middle token give the same key.
    const auto nk = rm::buildNameKeys(1, direct.tokens[0]);
    const auto& entry = direct.keys.at(rm::keyWithoutSpan(nk, 1, 2, 0));
    EXPECT_TRUE(entry.severalSamples);
    // Spans are interned in lower case, while directText keeps a spelling from the name, here that
    // of the first sample. Interning a known span returns its old id.
    const auto oh = dict.intern(W{"oh"});
    EXPECT_EQ(dict.directText[oh], "OH");
    EXPECT_EQ(dict.roomText[oh], "");
    EXPECT_EQ(dict.intern(W{"oh"}), oh);
    // The texts are indexed by span id, so they must grow together with the token lists.
    EXPECT_EQ(dict.tokens.size(), dict.directText.size());
}

TEST(RoomMatchLabelAnalysis, RepeatedTokenMarksSeveralSpans)
{
    rm::SpanDictionary dict;
    Side side{{"snare oh oh 1"}, {}, {}};
    registerAll(side, dict, false);
    bool several = false;
    for (const auto& entry : side.keys.entries())
        several = several || entry.value.severalSpans;
    EXPECT_FALSE(several);  // cutting either oh gives the same span, so no second label
    Side other{{"kick oh x oh"}, {}, {}};
    registerAll(other, dict, false);
    // removing (oh, x) and (x, oh) leave kick oh: two different spans
    const auto nk = rm::buildNameKeys(1, other.tokens[0]);
    EXPECT_TRUE(other.keys.at(rm::keyWithoutSpan(nk, 1, 3, 0)).severalSpans);
}

TEST(RoomMatchLabelAnalysis, RuleOrder)
{
    rm::SpanDictionary dict;
    const auto empty = dict.intern({});
    const auto room = dict.intern({"room"});
    const auto close = dict.intern({"close"});
    const auto roomA = dict.intern({"room", "a"});
    rm::InferredRule a{empty, room, 3, 0, 0, {}};
    rm::InferredRule b{close, room, 5, 0, 0, {}};
    rm::InferredRule c{close, roomA, 3, 0, 0, {}};
    rm::InferredRule d{empty, roomA, 3, 0, 0, {}};
    // b wins with 5 against 3 although its spans hold more tokens than a's: support is compared
    // first.
    EXPECT_TRUE(rm::ruleBefore(dict, b, a));  // more support
    EXPECT_TRUE(rm::ruleBefore(dict, a, c));  // fewer tokens
    EXPECT_TRUE(rm::ruleBefore(dict, d, c));  // the empty direct span first
    // A rule never comes before itself, as std::sort demands of a comparator.
    EXPECT_FALSE(rm::ruleBefore(dict, a, a));
}

TEST(RoomMatchLabelAnalysis, CommonSpan)
{
    rm::SpanDictionary dict;
    std::vector<rm::TokenList> tokens;
    for (auto n : {"a close 1", "b close 2", "c close 3", "d close 4", "e 5", "x room a", "y room a"})
        tokens.push_back(rm::tokenize(n, false));
    // The numbers are indices into tokens, which directs and rooms share: 0 to 4 are direct names,
    // 5 and 6 room names.
    const rm::ArenaMap<std::uint64_t, std::vector<std::uint32_t>> directs{{1, {0, 1, 2, 3, 4}}, {2, {0, 1}}};
    const rm::ArenaMap<std::uint64_t, std::vector<std::uint32_t>> rooms{{1, {5, 6}}};
    rm::CommonSpanCache cache{dict, directs, rooms, tokens};
    const auto close = dict.intern({"close"});
    const auto closeOne = dict.intern({"1", "close"});
    const auto roomA = dict.intern({"room", "a"});
    EXPECT_TRUE(rm::isCommonSpan(cache, rm::kDirectSide, 1, close));      // 4 of 5
    // Both names of band 2 contain close, yet two names are too few to call anything common.
    EXPECT_FALSE(rm::isCommonSpan(cache, rm::kDirectSide, 2, close));     // a band of 2 never
    EXPECT_FALSE(rm::isCommonSpan(cache, rm::kDirectSide, 1, closeOne));  // in order only
    EXPECT_FALSE(rm::isCommonSpan(cache, rm::kRoomSide, 1, roomA));       // 2 room names
    EXPECT_FALSE(rm::isCommonSpan(cache, rm::kRoomSide, 9, roomA));
    // Every question leaves an answer in the cache, the negative ones and the one for the unknown
    // band 9 included.
    EXPECT_EQ(cache.answers.size(), 5u);
}

TEST(RoomMatchLabelAnalysis, LabelSpans)
{
    // A number may follow a label word but not lead it. It does not make a label by itself either,
    // as kick 2 shows.
    EXPECT_FALSE(rm::isLabelSpan(W{"1", "room"}));
    EXPECT_TRUE(rm::isLabelSpan(W{"room", "1"}));
    EXPECT_TRUE(rm::isLabelSpan(W{"oh", "l"}));
    EXPECT_FALSE(rm::isLabelSpan(W{"soft"}));
    EXPECT_TRUE(rm::isLabelSpan(W{"rim"}));
    EXPECT_TRUE(rm::isLabelSpan(W{"room"}));
    EXPECT_TRUE(rm::isLabelSpan(W{}));
    EXPECT_FALSE(rm::isLabelSpan(W{"kick", "2"}));
}

TEST(RoomMatchLabelAnalysis, StripMicTokensAndCompare)
{
    // The mic word takes one following number with it; the second number stays as the counter. A
    // number glued on, as in room2, goes too.
    EXPECT_EQ(rm::stripMicTokens(W{"oh", "1", "2"}), (W{"2"}));
    EXPECT_EQ(rm::stripMicTokens(W{"close", "mic"}), (W{}));
    EXPECT_EQ(rm::stripMicTokens(W{"room2", "snare"}), (W{"snare"}));
    // Lower means closer: 0 is equal, 1 the same tokens in another order, 2 one list contained in
    // the other, 3 some tokens shared, 4 none. The empty list counts as contained, hence 2 for
    // close.
    EXPECT_EQ(rm::compareTokenLists(W{"room", "l"}, W{"room", "l"}), 0);
    EXPECT_EQ(rm::compareTokenLists(W{"room", "l"}, W{"l", "room"}), 1);
    EXPECT_EQ(rm::compareTokenLists(W{"oh", "l", "r"}, W{"oh", "r"}), 2);
    EXPECT_EQ(rm::compareTokenLists(W{"oh", "l"}, W{"room", "l"}), 3);
    EXPECT_EQ(rm::compareTokenLists(W{"oh"}, W{"room"}), 4);
    EXPECT_EQ(rm::compareTokenLists(W{"close"}, W{}), 2);
}

TEST(RoomMatchLabelAnalysis, KeysMeetExactlyWhenTheirTextsDo)
{
    const std::vector<std::string> names{"kick 007 close", "kick 7 room", "kick 07", "kick", "kick 7", "kick close 7",
                                         "x kick 7", "kick 7 x", "kick_7_room", "KICK 7"};
    rm::SpanDictionary dict;
    std::vector<rm::TokenList> tokens;
    for (const auto& n : names)
        tokens.push_back(rm::tokenize(n, false));
    rm::SpanKeyMap all;
    std::vector<rm::SpanKeyMap::Entry> entries;
    for (std::uint32_t s = 0; s < names.size(); ++s)
        for (std::uint32_t first = 0; first <= tokens[s].size(); ++first)
            for (std::uint32_t last = first; last <= tokens[s].size() && last <= first + 3; ++last)
                for (int form = 0; form < 2; ++form) {
                    rm::SpanKeyMap::Entry e;
                    e.tokens = &tokens[s];
                    // Bands alternate to show that they separate keys: kick_7_room without room
                    // meets kick 7 in band 1, while KICK 7 falls into band 2.
                    e.band = s % 2 == 0 ? 1 : 2;
                    // An empty window is the same at every position, so it is stored as 0, 0.
                    // Unlike registerAll, these loops also cut out whole names of up to three
                    // tokens.
                    e.first = first == last ? 0 : first;
                    e.last = first == last ? 0 : last;
                    e.form = static_cast<std::uint8_t>(form);
                    bool inserted = false;
                    // The hash is taken from the map's own entry, so the lookups below search with
                    // the value it was stored under.
                    e.hash = all.insert(tokens[s], e.band, e.first, e.last, form, inserted).hash;
                    entries.push_back(e);
                }
    for (const auto& a : entries) {
        const auto* found = all.findSame(a);
        ASSERT_NE(found, nullptr);
        // This shows that no two different texts were merged; the size check below shows that no
        // text was stored twice.
        EXPECT_EQ(rm::SpanKeyMap::text(*found), rm::SpanKeyMap::text(a));
    }
    rm::ArenaSet<std::string> texts;
    for (const auto& e : entries)
        texts.insert(rm::SpanKeyMap::text(e));
    EXPECT_EQ(all.size(), texts.size());
    // Every text agrees with keyWithoutSpan.
    const auto keys = rm::buildNameKeys(1, tokens[0]);
    // No hash is set, as the text follows from tokens, band, window and form alone: here v1 with
    // kick and close.
    rm::SpanKeyMap::Entry e;
    e.tokens = &tokens[0];
    e.band = 1;
    e.first = 1;
    e.last = 2;
    e.form = 1;
    EXPECT_EQ(rm::SpanKeyMap::text(e), rm::keyWithoutSpan(keys, 1, 2, 1));
}
