// The telemetry JSON reader and writer over literal texts, limits and a mutated corpus.
#include "services/telemetry/TelemetryJson.h"

#include <gtest/gtest.h>

#include <random>

using namespace kv6::telem;
using Kind = JsonValue::Kind;

namespace {

// Failure and position live in the cursor and not in the value, so a test that wants to judge a
// parse needs all three together.
struct Read {
    JsonValue value;
    bool failed;
    std::size_t pos;
};

Read readText(const std::string& text)
{
    JsonCursor c;
    c.data = text.data();
    c.size = text.size();
    JsonValue v = parseJsonValue(c);
    return {std::move(v), c.failed, c.pos};
}

// nested(2, "1") gives "[[1]]". With an empty inner text the innermost array is empty, which the
// depth limits below rely on.
std::string nested(int depth, const std::string& inner)
{
    return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

std::string written(const JsonValue& v)
{
    std::string out;
    writeJson(v, out);
    return out;
}

}  // namespace

TEST(TelemetryJson, AcceptsAndRejectsTheEdgeTexts)
{
    struct Row {
        const char* text;
        bool ok;
        Kind kind;
    };
    const Row rows[] = {
        {"[]", true, Kind::Array},     {"{}", true, Kind::Object},     {"  [ ]  ", true, Kind::Array},
        {"   ", false, Kind::Null},    {"[1,]", false, Kind::Array},   {"[1 2]", false, Kind::Array},
        {"{a:1}", false, Kind::Object}, {"{\"a\" 1}", false, Kind::Object}, {"{\"a\":1,}", false, Kind::Object},
        {"nul", false, Kind::Null},    {"\"\\x\"", false, Kind::String}, {"\"abc", false, Kind::String},
        {"\"\\u12\"", false, Kind::String}, {"\"\\u12g4\"", false, Kind::String},
    };
    for (const Row& r : rows) {
        const Read got = readText(r.text);
        EXPECT_EQ(!got.failed, r.ok) << r.text;
        // The kind column of a refused row is not compared: a failed parse is judged by its flag,
        // and the value it hands back is left open.
        if (r.ok) {
            EXPECT_EQ(got.value.kind, r.kind) << r.text;
        }
    }
}

TEST(TelemetryJson, LiteralsAndNumbersKeepTheirQuirks)
{
    const Read truex = readText("truex");
    EXPECT_FALSE(truex.failed);
    EXPECT_EQ(truex.value.kind, Kind::Bool);
    EXPECT_TRUE(truex.value.flag);
    EXPECT_EQ(truex.pos, 4u) << "the byte after a literal is not looked at";
    EXPECT_EQ(readText("false").value.kind, Kind::Bool);
    EXPECT_EQ(readText("null").pos, 4u);

    struct Row {
        const char* text;
        const char* numberText;
        long long asSigned;
        unsigned long long asUnsigned;
    };
    // The reader keeps a run of number characters as text and does not check its grammar, so "-"
    // and "+.e" are accepted. The conversion takes the leading integer: "1e5" gives 1 and "-0.25"
    // gives 0. "0x10" ends before the x, and 4294967296 is 2^32, one more than 32 bits hold.
    const Row rows[] = {{"-", "-", 0, 0}, {"1e5", "1e5", 1, 1}, {"0x10", "0", 0, 0}, {"+.e", "+.e", 0, 0},
                        {"4294967296", "4294967296", 4294967296LL, 4294967296ULL}, {"-0.25", "-0.25", 0, 0}};
    for (const Row& r : rows) {
        const Read got = readText(r.text);
        ASSERT_FALSE(got.failed) << r.text;
        EXPECT_EQ(got.value.kind, Kind::Number) << r.text;
        EXPECT_EQ(got.value.text, r.numberText);
        EXPECT_EQ(signedField(got.value), r.asSigned) << r.text;
        EXPECT_EQ(unsignedField(got.value), r.asUnsigned) << r.text;
    }
    EXPECT_EQ(signedField(readText("\"7\"").value, 9), 9) << "a string is no number";
}

TEST(TelemetryJson, EscapesBecomeUtf8)
{
    struct Row {
        const char* text;
        std::string bytes;
    };
    // The pair D83D DE00 joins to U+1F600: 0x3D shifted left by 10, plus 0x200, plus 0x10000. A
    // high surrogate on its own is kept as three bytes instead of failing, and a raw tab inside a
    // string is accepted. 07FF and FFFF are the last code points that take two and three bytes.
    const Row rows[] = {
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\ud800x\"", std::string("\xED\xA0\x80") + "x"},
        {"\"a\tb\"", "a\tb"},
        {"\"\\/\\b\\f\\n\\r\\t\\\\\\\"\"", "/\b\f\n\r\t\\\""},
        {"\"\\u0041\\u07FF\\uFFFF\"", "A\xDF\xBF\xEF\xBF\xBF"},
    };
    for (const Row& r : rows) {
        const Read got = readText(r.text);
        ASSERT_FALSE(got.failed) << r.text;
        EXPECT_EQ(got.value.text, r.bytes) << r.text;
    }
}

TEST(TelemetryJson, NinetySixOpenValuesAtMost)
{
    // A scalar counts as an open value too: 95 arrays around a number reach 96 and pass, while 96
    // arrays around it fail just as 97 bare arrays do.
    EXPECT_FALSE(readText(nested(96, "")).failed);
    EXPECT_TRUE(readText(nested(97, "")).failed);
    EXPECT_FALSE(readText(nested(95, "1")).failed);
    EXPECT_TRUE(readText(nested(96, "1")).failed);
}

TEST(TelemetryJson, DuplicateKeysAreKeptAndTheFirstIsFound)
{
    Read got = readText("{\"a\":1,\"a\":2}");
    ASSERT_FALSE(got.failed);
    ASSERT_EQ(got.value.members.size(), 2u);
    EXPECT_EQ(got.value.member("a").text, "1");
    // set changes the first member of that name and leaves the duplicate alone, so writing gives 3
    // and then 2. A lookup that finds nothing, on an object or on an array, returns the one shared
    // null value, which is why addresses are compared.
    got.value.set("a", JsonValue::number(3));
    EXPECT_EQ(got.value.members.size(), 2u);
    EXPECT_EQ(written(got.value), "{\"a\":3,\"a\":2}");
    EXPECT_EQ(&got.value.member("b"), &jsonNull());
    EXPECT_EQ(&readText("[1]").value.member("a"), &jsonNull());

    JsonValue moved = std::move(got.value);
    EXPECT_TRUE(got.value.members.empty());  // NOLINT: the moved-from state is specified
    EXPECT_EQ(moved.members.size(), 2u);
}

TEST(TelemetryJson, WriterTable)
{
    // A number without text can be built by hand, though the reader does not produce it from an
    // empty text. The writer must turn it into "0", since nothing at all in that place would break
    // the JSON.
    JsonValue emptyNumber;
    emptyNumber.kind = Kind::Number;
    struct Row {
        JsonValue value;
        std::string compact;
    };
    JsonValue obj = JsonValue::object();
    obj.set("k", JsonValue::string("v"));
    obj.set("n", JsonValue::array());
    obj.members.back().value.push(JsonValue::boolean(false));
    obj.members.back().value.push(JsonValue());
    const Row rows[] = {
        {JsonValue(), "null"},
        {JsonValue::boolean(true), "true"},
        {emptyNumber, "0"},
        {JsonValue::string(std::string("\x01\x7F/", 3)), std::string("\"\\u0001\x7F/\"")},
        {JsonValue::string("\t\n\r\"\\\b\f"), "\"\\t\\n\\r\\\"\\\\\\u0008\\u000c\""},
        {JsonValue::string("\xC3\xA9\x07"), "\"\xC3\xA9\\u0007\""},
        {obj, "{\"k\":\"v\",\"n\":[false,null]}"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(written(r.value), r.compact);
    std::string spaced;
    writeJson(obj, spaced, true);
    EXPECT_EQ(spaced, "{\"k\": \"v\", \"n\": [false, null]}");
}

TEST(TelemetryJson, ReadingAndWritingAgainNormalises)
{
    const Read got = readText(" { \"a\" : [ \"\\/\" , \"\\u0041\" , \"\\b\\f\" ] } ");
    ASSERT_FALSE(got.failed);
    EXPECT_EQ(written(got.value), "{\"a\":[\"/\",\"A\",\"\\u0008\\u000c\"]}");
    const Read again = readText(written(got.value));
    EXPECT_EQ(written(again.value), written(got.value));
}

TEST(TelemetryJson, ASecondDocumentReadsWithAFreshCursor)
{
    const std::string text = "{\"x\":1} [2]";
    JsonCursor c{text.data(), text.size(), 0, 0, false};
    (void) parseJsonValue(c);
    // The new cursor takes over the first one's position, with depth 0 and no failure; the blank
    // between the two documents is skipped as leading space.
    JsonCursor next{text.data(), text.size(), c.pos, 0, false};
    const JsonValue second = parseJsonValue(next);
    EXPECT_FALSE(next.failed);
    EXPECT_EQ(second.kind, Kind::Array);
}

// Mutated markers and envelopes: the reader stays inside the text (the buffer has no
// terminating zero, so a sanitizer sees any read past its end) and never throws.
TEST(TelemetryJson, MutatedCorpusStaysInBounds)
{
    // The last seed opens 90 arrays and then an object, an array, an object and a null: 94 of the
    // 96 values allowed. Its mutations therefore work close to the depth limit.
    const std::string seeds[] = {
        "{\"hostPath\": \"/usr/bin/ardour\", \"host\": \"Ardour\", \"startMs\": 1766188800000, \"crashSdk\": false, "
        "\"audioThreads\": [12, 13], \"name\": \"\\u00e9\\uD83D\\uDE00\"}",
        "{\"event_id\": \"0123456789abcdef0123456789abcdef\", \"sent_at\": \"2026-12-20T00:00:00.000Z\"}",
        nested(90, "{\"a\":[1,2,{\"b\":null}]}"),
    };
    // The fixed seed gives the same mutations on every run, so a failure can be repeated.
    std::mt19937 random(91);
    for (const std::string& seed : seeds)
        for (int round = 0; round < 3000; ++round) {
            std::string text = seed;
            const int edits = 1 + static_cast<int>(random() % 4);
            // An edit may cut the text down to nothing, and the check for empty ends the edits
            // then; the remainder by size() below would otherwise divide by zero.
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const std::size_t at = random() % text.size();
                switch (random() % 3) {
                case 0: text[at] = static_cast<char>(random() % 256); break;
                case 1: text.erase(at, 1 + random() % 8); break;
                default: text.resize(at); break;
                }
            }
            std::vector<char> exact(text.begin(), text.end());
            JsonCursor c{exact.data(), exact.size(), 0, 0, false};
            (void) parseJsonValue(c);
            EXPECT_LE(c.pos, exact.size());
            // Depth must be back at 0 after a refused text as well, so the early ways out of the
            // reader have to undo their count too.
            EXPECT_EQ(c.depth, 0);
        }
}
