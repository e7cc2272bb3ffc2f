// The store's JSON reader and text routines against exact bytes, and the reader over
// mutated catalogues (run under ASan in the sanitizer stage).
#include "services/store/StoreJson.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kv6::core::store {
namespace {

// The outermost array is at depth 0, so nested(12, "1") puts the number at depth 12 and nested(13,
// "") puts an empty array there.
std::string nested(int levels, const std::string& inner)
{
    return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
}

// Puts the comma before each item but the first, so repeated("0", 3) gives 0,0,0 and the caller
// adds the brackets.
std::string repeated(const std::string& item, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += (i > 0 ? "," : "") + item;
    return out;
}

// The keys are all different, so members(2) gives {"k0":1,"k1":1} and a refusal at 4,097 is due to
// the count and not to a repeated key.
std::string members(std::size_t n)
{
    std::string out = "{";
    for (std::size_t i = 0; i < n; ++i)
        out += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    return out + "}";
}

// Whether the whole text is one value, the way the store's callers read it.
bool readsWhole(const std::string& text, JsonValue& v)
{
    JsonReader r{text.data(), text.size(), 0};
    if (!parseJson(r, v, 0))
        return false;
    // Only spaces and newlines may follow the value; a tab or any other byte leaves pos short of
    // the length and the text does not count as whole.
    while (r.pos < r.length && (text[r.pos] == ' ' || text[r.pos] == '\n'))
        ++r.pos;
    return r.pos == r.length;
}

TEST(StoreJson, GrammarAndLimits)
{
    struct Row {
        const char* what;
        std::string text;
        bool parses;   // one value is read at all
        bool whole;    // ... and it is the whole text
    };
    // Limits stand in pairs, the last accepted size beside the first refused one. In the tab rows
    // "\t" puts a real tab byte into the JSON text, while "\\t" puts a backslash and a t there.
    // 1e999 is too large for a double and 1e-999 too small, and both are refused rather than
    // turned into infinity or zero.
    const std::vector<Row> rows = {
        {"empty object and array", " {} ", true, true},
        {"empty array", "[]", true, true},
        {"depth 12", nested(12, "1"), true, true},
        {"depth 13", nested(13, "1"), false, false},
        {"empty array at depth 12", nested(13, ""), true, true},
        {"65,536 items", "[" + repeated("0", 65536) + "]", true, true},
        {"65,537 items", "[" + repeated("0", 65537) + "]", false, false},
        {"4,096 members", members(4096), true, true},
        {"4,097 members", members(4097), false, false},
        {"trailing comma", "[1,]", false, false},
        {"raw tab", "\"a\tb\"", false, false},
        {"escaped tab", "\"a\\tb\"", true, true},
        {"lone high surrogate", "\"\\ud83d\"", false, false},
        {"lone low surrogate", "\"\\ude00\"", false, false},
        {"high then not low", "\"\\ud83d\\u0041\"", false, false},
        {"bad escape", "\"\\x\"", false, false},
        {"1e999", "1e999", false, false},
        {"1e-999", "1e-999", false, false},
        {"-0", "-0", true, true},
        {"0.5e+3", "0.5e+3", true, true},
        {"01 leaves 1", "01", true, false},
        {"bare minus", "-", false, false},
        {"1.", "1.", false, false},
        {".5", ".5", false, false},
        {"1e", "1e", false, false},
        {"+1", "+1", false, false},
        {"tru", "tru", false, false},
        {"nullx", "nullx", true, false},
        {"cut string", "\"abc", false, false},
        {"backslash at end", "\"\\", false, false},
        {"missing colon", "{\"a\" 1}", false, false},
        {"key not a string", "{a:1}", false, false},
        {"object then text", "{} x", true, false},
        {"nothing", "   ", false, false},
    };
    for (const Row& row : rows) {
        JsonValue v;
        // parseJson moves pos forward, so the second reading below needs its own reader and value.
        JsonReader r{row.text.data(), row.text.size(), 0};
        EXPECT_EQ(parseJson(r, v, 0), row.parses) << row.what;
        JsonValue w;
        EXPECT_EQ(readsWhole(row.text, w), row.whole) << row.what;
    }
}

TEST(StoreJson, ValuesAsRead)
{
    JsonValue v;
    ASSERT_TRUE(readsWhole("{\"a\":1,\"a\":2,\"s\":\"\\ud83d\\ude00\\u0000\\/\",\"l\":[\"x\",\"\",3,\"y\"],\"n\":-0}", v));
    ASSERT_EQ(v.members.size(), 5u);  // duplicates are kept
    ASSERT_NE(jsonMember(v, "a"), nullptr);
    EXPECT_EQ(jsonMember(v, "a")->number, 1.0);  // the first one wins
    EXPECT_EQ(jsonMember(v, "s")->text, std::string("\xF0\x9F\x98\x80\0/", 6));
    std::vector<std::string> list;
    readStringList(v, "l", list);
    // The empty string and the number 3 are skipped without failing the whole list.
    EXPECT_EQ(list, (std::vector<std::string>{"x", "y"}));
    readStringList(v, "a", list);  // not an array: nothing appended
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(jsonMember(v, "missing"), nullptr);
    // The array does hold the string "x", but only an object has members to find.
    EXPECT_EQ(jsonMember(*jsonMember(v, "l"), "x"), nullptr);

    JsonValue n;
    ASSERT_TRUE(readsWhole("0.5e+3", n));
    EXPECT_EQ(n.number, 500.0);
    // A leading zero ends the number, so "01" reads as 0 and pos stops at 1, before the second
    // digit.
    JsonReader r{"01", 2, 0};
    JsonValue zero;
    ASSERT_TRUE(parseJson(r, zero, 0));
    EXPECT_EQ(zero.number, 0.0);
    EXPECT_EQ(r.pos, 1u);
    // Not zero-terminated: the reader stops at the given length.
    const char text[] = {'t', 'r', 'u', 'e', 'x'};
    JsonReader cut{text, 3, 0};
    JsonValue b;
    EXPECT_FALSE(parseJson(cut, b, 0));
}

TEST(StoreJson, QuoteAndTextRoutines)
{
    const std::string quoted = jsonQuote("a\t\"\x01", 4);
    EXPECT_EQ(quoted, "\"a\\t\\\"\\u0001\"");
    EXPECT_EQ(quoted.size(), 13u);
    EXPECT_EQ(jsonQuote("\x1B\x08\x0C\n\r\\/\x7F\xC3\xA9"), "\"\\u001b\\u0008\\u000c\\n\\r\\\\/\x7F\xC3\xA9\"");
    // What jsonQuote writes reads back byte for byte.
    std::string all;
    // The run from 0x80 to 0xFF is not valid UTF-8, so the round trip also shows that neither side
    // rejects or replaces such bytes.
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    JsonValue back;
    ASSERT_TRUE(readsWhole(jsonQuote(all), back));
    EXPECT_EQ(back.text, all);

    EXPECT_EQ(percentEncode("a b/c~"), "a%20b%2Fc~");
    EXPECT_EQ(percentEncode("\xC3\xA9-._"), "%C3%A9-._");
    EXPECT_EQ(hexDecode("0aFF", 4), (std::vector<std::uint8_t>{0x0A, 0xFF}));
    // Odd length, a wrong digit and empty input all give an empty vector, so the result alone does
    // not tell a failure from no data.
    EXPECT_TRUE(hexDecode("0a0", 3).empty());
    EXPECT_TRUE(hexDecode("zz", 2).empty());
    EXPECT_TRUE(hexDecode("", 0).empty());
    // C3 89 is a capital letter in UTF-8 and stays as it is, since only A to Z are folded.
    EXPECT_EQ(toLowerAscii("AbC\xC3\x89Z"), "abc\xC3\x89z");
}

// Cut, flipped and spliced catalogues: the reader either reads a value or refuses,
// never reads past the text (ASan's part) and never recurses without bound.
TEST(StoreJson, MutatedCataloguesNeverRunAway)
{
    const std::string catalogue =
        "{\"packs\":[{\"packId\":\"p1\",\"title\":\"Rock \\u00e9\",\"bytes\":123,\"sealed\":false,"
        "\"installTo\":\"morph\"}],\"libraries\":[{\"libraryId\":\"l1\",\"title\":\"T\",\"highlights\":[\"a\",\"b\"],"
        "\"zemCount\":12,\"bytes\":1.5e6,\"drums\":[\"kick\",null,true],\"isNew\":true}]}";
    // The seed is fixed, so a failing round comes back on the next run.
    std::mt19937 random(151);
    const std::string bytes = "{}[]\",:\\u0123456789eE+-.tfn \t\x01\xFF";
    int read = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = catalogue;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 4) {
            case 0: text[at] = bytes[random() % bytes.size()]; break;
            case 1: text.erase(at, 1 + random() % 8); break;
            case 2: text.insert(at, 1, bytes[random() % bytes.size()]); break;
            default: text.resize(at); break;
            }
            // A cut at 0 or a long erase can empty the text, and the next edit would then take a
            // remainder by zero.
            if (text.empty())
                text = "[";
        }
        // An exact-size copy, so ASan sees any read past the end.
        std::vector<char> exact(text.begin(), text.end());
        JsonReader r{exact.data(), exact.size(), 0};
        JsonValue v;
        if (parseJson(r, v, 0)) {
            ++read;
            EXPECT_LE(r.pos, exact.size());
        }
    }
    // Without this the test would also pass if the reader refused every text.
    EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace kv6::core::store
