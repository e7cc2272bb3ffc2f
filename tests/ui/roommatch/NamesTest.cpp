/*
 * Checks the string-level name helpers with literal inputs and whole expected results, without a
 * kit or an engine run. The tokenizer comes first because later cases build on it: varying words,
 * number signatures and name spans are computed from token lists that tokenize makes with
 * splitting off. Token text is lower case while offsets point into the name as written, which is
 * what lets a label be cut out with its original spelling.
 */
#include "ui/roommatch/Names.h"

#include "TestNames.h"

#include <gtest/gtest.h>

namespace rm = kv6::ui::zemedit::logic::roommatch;

namespace {

rm::Words texts(const std::vector<rm::Token>& tokens)
{
    rm::Words out;
    for (const auto& t : tokens)
        out.push_back(t.text);
    return out;
}

using W = rm::Words;

}  // namespace

struct TokenizeCase {
    const char* name;
    bool split;
    W tokens;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TokenizeCase. The suffix tells the two OH1 cases apart.
void PrintTo(const TokenizeCase& c, std::ostream* os) { *os << roommatch_test::label(c.name) << (c.split ? "_split" : ""); }

class RoomMatchTokenize : public ::testing::TestWithParam<TokenizeCase> {};

TEST_P(RoomMatchTokenize, CutsTheName)
{
    const auto& c = GetParam();
    EXPECT_EQ(texts(rm::tokenize(c.name, c.split)), c.tokens) << c.name;
}

// The extension goes once, and only if something stands before it: x.wav.wav keeps one wav, and
// .flac stays a word. A step from lower to upper case opens a new token, but SNAREtop has none.
// The flag also cuts between letters and digits. Bytes outside ASCII pass unchanged, capitals
// included. The literal is broken after \x9F because the e would otherwise be read as another hex
// digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoomMatchTokenize,
    ::testing::Values(TokenizeCase{"Kick 01.WAV", false, {"kick", "01"}},
                      TokenizeCase{".wav", false, {"wav"}},
                      TokenizeCase{"a.aiff", false, {"a"}},
                      TokenizeCase{"x.wav.wav", false, {"x", "wav"}},
                      TokenizeCase{"x.FLAC", false, {"x"}},
                      TokenizeCase{".flac", false, {"flac"}},
                      TokenizeCase{"Snare_Top-03", false, {"snare", "top", "03"}},
                      TokenizeCase{"OH1", false, {"oh1"}},
                      TokenizeCase{"OH1", true, {"oh", "1"}},
                      TokenizeCase{"_SnareTop_", false, {"snare", "top"}},
                      TokenizeCase{"SNAREtop", false, {"snaretop"}},
                      TokenizeCase{"Kick12b", true, {"kick", "12", "b"}},
                      TokenizeCase{"-_. ", false, {}},
                      TokenizeCase{"Gro\xC3\x9F" "e 2", false, {"gro\xC3\x9F" "e", "2"}},
                      TokenizeCase{"\xC3\x89tude", false, {"\xC3\x89tude"}}));

TEST(RoomMatchTokenize, OffsetsCountFromTheNameStart)
{
    const auto t = rm::tokenize("Snare_Top-03", false);
    ASSERT_EQ(t.size(), 3u);
    // The end is exclusive: the underscore sits at 5, so Top covers 6 to 8.
    EXPECT_EQ(t[1].begin, 6u);
    EXPECT_EQ(t[1].end, 9u);
    EXPECT_EQ(rm::spacedName("Snare_Top-03.wav"), "snare top 03");
    EXPECT_EQ(rm::spacedName("__"), "");
}

TEST(RoomMatchNames, StripLeadingZeros)
{
    EXPECT_EQ(rm::stripLeadingZeros("007"), "7");
    EXPECT_EQ(rm::stripLeadingZeros("000"), "0");
    EXPECT_EQ(rm::stripLeadingZeros("10"), "10");
    EXPECT_EQ(rm::stripLeadingZeros("0a"), "0a");
    EXPECT_EQ(rm::stripLeadingZeros(""), "");
}

TEST(RoomMatchNames, TokenPieces)
{
    // A cut falls after a digit run with letters on both sides: a1b2c is cut twice, while 12a has
    // no letters in front and oh1 none behind.
    EXPECT_EQ(rm::tokenPieces("kick12a"), (W{"kick12", "a"}));
    EXPECT_EQ(rm::tokenPieces("a1b2c"), (W{"a1", "b2", "c"}));
    EXPECT_EQ(rm::tokenPieces("12a"), (W{"12a"}));
    EXPECT_EQ(rm::tokenPieces("oh1"), (W{"oh1"}));
}

TEST(RoomMatchNames, MicWord)
{
    // Trailing digits or one channel letter are dropped, so room07 and rooma both give room. The
    // letter d is not accepted, ohl is a word of its own, and capitals or digits elsewhere in the
    // token give an empty result.
    const std::pair<const char*, const char*> cases[] = {
        {"oh", "oh"}, {"ohl", "ohl"}, {"oh2", "oh"}, {"room", "room"}, {"rooma", "room"}, {"roomc", "room"},
        {"roomd", ""}, {"room07", "room"}, {"kick1", ""}, {"2oh", ""}, {"oh2b", ""}, {"OH", ""}, {"mic03", "mic"},
        {"", ""}};
    for (auto [token, word] : cases)
        EXPECT_EQ(rm::micWord(token), word) << token;
}

TEST(RoomMatchNames, TokenWords)
{
    EXPECT_EQ(rm::tokenWords("oh1"), (W{"oh"}));
    EXPECT_EQ(rm::tokenWords("kick2in"), (W{"kick", "in"}));
    EXPECT_EQ(rm::tokenWords("01"), (W{}));
    EXPECT_EQ(rm::tokenWords("xyz1"), (W{"xyz"}));
    EXPECT_EQ(rm::tokenWords("snare"), (W{"snare"}));
    EXPECT_EQ(rm::tokenWords("rooma"), (W{"room"}));
    EXPECT_EQ(rm::tokenWords("\xC3\xA9t1"), (W{"\xC3\xA9t"}));
}

TEST(RoomMatchNames, SplitNumberRunsAndFirstNumbers)
{
    const auto runs = rm::splitNumberRuns("a01b2c");
    ASSERT_EQ(runs.size(), 2u);
    // The third value is the offset of the run's first digit, zeros included: 01 starts at 1,
    // although the digit that is kept sits at 2.
    EXPECT_EQ(runs[0], (rm::NumberRun{"a", "1", 1}));
    EXPECT_EQ(runs[1], (rm::NumberRun{"b", "2", 4}));
    EXPECT_TRUE(rm::splitNumberRuns("abc").empty());
    EXPECT_EQ(rm::firstDigitRun("snare07b4"), "07");
    EXPECT_EQ(rm::firstNumber("a3b45"), "3");
    EXPECT_EQ(rm::firstNumber("a003"), "3");
    EXPECT_EQ(rm::firstNumber("abc"), "");
}

TEST(RoomMatchNames, VaryingTokens)
{
    const auto list = [](std::vector<std::string> names) {
        std::vector<rm::TokenList> tokens;
        for (const auto& n : names)
            tokens.push_back(rm::tokenize(n, false));
        return tokens;
    };
    auto a = list({"snare close 01", "snare close 02", "snare room 01"});
    // Snare is in all three names and drops out; 01 and 02 are reported without their zeros. The
    // next cases give nothing because only a mic word's number or the zero padding differs.
    EXPECT_EQ(rm::varyingTokens(a, {0, 1, 2}), (rm::ArenaSet<std::string>{"1", "2", "close", "room"}));
    auto b = list({"oh1 snare", "oh2 snare"});
    EXPECT_TRUE(rm::varyingTokens(b, {0, 1}).empty());
    auto c = list({"kick 1", "kick 01"});
    EXPECT_TRUE(rm::varyingTokens(c, {0, 1}).empty());
    EXPECT_TRUE(rm::varyingTokens(a, {0}).empty());
}

TEST(RoomMatchNames, FirstKeyField)
{
    EXPECT_EQ(rm::firstKeyField("abc"), "abc");
    EXPECT_EQ(rm::firstKeyField(std::string("\x1D" "abc")), "");
    EXPECT_EQ(rm::firstKeyField(std::string("1\x1C" "2\x1D" "kick\x1D")), "2");
    EXPECT_EQ(rm::firstKeyField(std::string("3\x1D" "kick\x1D")), "3");
    EXPECT_EQ(rm::firstKeyField(std::string("head\x1C")), "");
}

TEST(RoomMatchNames, NumberSignatureIsKeptPerRecord)
{
    std::vector<rm::TokenList> tokens{rm::tokenize("snare vel3 012", false), rm::tokenize("000", false),
                                      rm::tokenize("kick", false)};
    rm::NumberSignatures memo(tokens);
    const std::string& first = memo.of(0);
    EXPECT_EQ(first, "3 12 ");
    // Comparing addresses shows that the second call returns the stored string instead of building
    // a new one.
    EXPECT_EQ(&memo.of(0), &first);
    EXPECT_EQ(memo.of(1), "0 ");
    EXPECT_EQ(memo.of(2), "");
}

TEST(RoomMatchNames, IsLastOpenMember)
{
    const rm::ArenaHashSet<std::uint32_t> none;
    const rm::ArenaHashSet<std::uint32_t> takenA{1};
    const rm::ArenaHashSet<std::uint32_t> takenB{2};
    // The record must be in the list and every other entry must be taken. Its own taken state does
    // not count, and a duplicate of itself is no rival.
    EXPECT_TRUE(rm::isLastOpenMember(takenA, {1}, 1));
    EXPECT_TRUE(rm::isLastOpenMember(none, {1, 1}, 1));
    EXPECT_FALSE(rm::isLastOpenMember(none, {1, 2}, 1));
    EXPECT_TRUE(rm::isLastOpenMember(takenB, {1, 2}, 1));
    EXPECT_FALSE(rm::isLastOpenMember(takenA, {1, 2}, 1));
    EXPECT_FALSE(rm::isLastOpenMember(none, {2}, 1));
}

TEST(RoomMatchNames, ZeroPadSplit)
{
    using S = rm::ArenaSet<std::string>;
    // The result is how many lead digits to split off. The lead must be shared and nonzero, and
    // each rest must start with a zero: 101 to 103 leave 01 to 03, while 115 would leave 15.
    EXPECT_EQ(rm::zeroPadSplit(S{"101", "102", "103"}), 1u);
    EXPECT_EQ(rm::zeroPadSplit(S{"101", "102", "115"}), 0u);
    EXPECT_EQ(rm::zeroPadSplit(S{"1001", "1002", "1010"}), 1u);
    EXPECT_EQ(rm::zeroPadSplit(S{"001", "002"}), 0u);
    EXPECT_EQ(rm::zeroPadSplit(S{"101", "1002"}), 0u);
    EXPECT_EQ(rm::zeroPadSplit(S{"10", "11"}), 0u);
    EXPECT_EQ(rm::zeroPadSplit(S{}), 0u);
}

TEST(RoomMatchNames, AppendNameSpanKeepsTheNameAsWritten)
{
    const std::string name = "Snare_Room-A 03";
    const auto tokens = rm::tokenize(name, false);
    std::string label;
    rm::appendNameSpan(&label, name, tokens, 1, 2);
    EXPECT_EQ(label, "Room-A");
    rm::appendNameSpan(&label, name, tokens, 0, 0);
    EXPECT_EQ(label, "Room-A Snare");
    rm::appendNameSpan(nullptr, name, tokens, 0, 0);
}

TEST(RoomMatchNames, DigitShapeAndPairs)
{
    EXPECT_EQ(rm::digitShape("take0012b"), "take#4b");
    // The digit count is capped at 9, so ten digits also give #9.
    EXPECT_EQ(rm::digitShape("x1234567890"), "x#9");
    EXPECT_EQ(rm::digitShape("snare"), "");
    const std::vector<std::pair<std::string, std::string>> pairs{{"vel", "03"}, {"oh", "1"}};
    EXPECT_TRUE(rm::containsPair(pairs, "oh", "1"));
    EXPECT_FALSE(rm::containsPair(pairs, "vel", "3"));
    EXPECT_FALSE(rm::containsPair({}, "vel", "3"));
    EXPECT_TRUE(rm::inNeitherSet({}, {}, "x"));
    EXPECT_FALSE(rm::inNeitherSet({"x"}, {}, "x"));
    EXPECT_FALSE(rm::inNeitherSet({}, {"x"}, "x"));
}
