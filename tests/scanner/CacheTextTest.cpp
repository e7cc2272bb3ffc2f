// The texts of "cache.json" and "scan_progress.txt", byte for byte, and their strict readers.
#include "scanner/CacheText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using kv6::scan::CacheEntry;
using kv6::scan::Phase;
using kv6::scan::ProgressRecord;
using kv6::scan::ScanStatus;

// Shared by the layout, truncation and round-trip tests. The entries cover a good scan, a crash
// with a signal and a child that never ran, with a negative time and a negative exit code among
// them. The layout test spells out their exact text, so a change here has to be made there as
// well.
std::vector<CacheEntry> threeEntries()
{
    return {
        { "/p/A.vst3", 1700000000, 12345, ScanStatus::ok, 0, 0, "A", "VST3", "" },
        { "/p/Crash.vst3", -5, 0, ScanStatus::crashed, 11, 0, "Crash", "", "crashed with signal 11 during out-of-process scan" },
        { "au:AudioUnit:Synths/aumu,Abcd,Mfgr", 0, 0, ScanStatus::badbinary, 0, -1, "au:AudioUnit:Synths/aumu,Abcd,Mfgr", "",
          "could not spawn the scanner child" },
    };
}

TEST(CacheJsonText, ZeroOneAndThreeEntriesInTheWritersLayout)
{
    const std::vector<CacheEntry> three = threeEntries();
    // An empty list still puts its brackets on separate lines. A comma follows an entry only when
    // another entry comes after it, which is why the one-entry row has none and the three-entry
    // row has two between entries.
    const struct {
        std::vector<CacheEntry> entries;
        std::string text;
    } rows[] = {
        { {}, "{\n  \"version\": 1,\n  \"plugins\": [\n  ]\n}\n" },
        { { three[0] },
          "{\n  \"version\": 1,\n  \"plugins\": [\n"
          "    {\"path\":\"/p/A.vst3\",\"mtime\":1700000000,\"size\":12345,\"status\":\"ok\",\"signal\":0,\"exit\":0,"
          "\"name\":\"A\",\"format\":\"VST3\",\"error\":\"\"}\n"
          "  ]\n}\n" },
        { three,
          "{\n  \"version\": 1,\n  \"plugins\": [\n"
          "    {\"path\":\"/p/A.vst3\",\"mtime\":1700000000,\"size\":12345,\"status\":\"ok\",\"signal\":0,\"exit\":0,"
          "\"name\":\"A\",\"format\":\"VST3\",\"error\":\"\"},\n"
          "    {\"path\":\"/p/Crash.vst3\",\"mtime\":-5,\"size\":0,\"status\":\"crashed\",\"signal\":11,\"exit\":0,"
          "\"name\":\"Crash\",\"format\":\"\",\"error\":\"crashed with signal 11 during out-of-process scan\"},\n"
          "    {\"path\":\"au:AudioUnit:Synths/aumu,Abcd,Mfgr\",\"mtime\":0,\"size\":0,\"status\":\"badbinary\",\"signal\":0,"
          "\"exit\":-1,\"name\":\"au:AudioUnit:Synths/aumu,Abcd,Mfgr\",\"format\":\"\","
          "\"error\":\"could not spawn the scanner child\"}\n"
          "  ]\n}\n" },
    };
    // Each row is used in both directions, so writer and reader cannot drift apart together: both
    // are tied to the literal text and not merely to each other.
    for (const auto& row : rows) {
        EXPECT_EQ(kv6::scan::cacheJsonText(row.entries), row.text);
        const auto back = kv6::scan::parseCacheJson(row.text);
        ASSERT_TRUE(back.has_value()) << row.text;
        EXPECT_EQ(*back, row.entries);
    }
}

TEST(JsonEscape, EachByteClass)
{
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        { "\t", "\\t" },
        { "\n", "\\n" },
        { "\r", "\\r" },
        { "\"", "\\\"" },
        { "\\", "\\\\" },
        { std::string(1, '\0'), "\\u0000" },
        { "\x01", "\\u0001" },
        { "\x1b", "\\u001b" },
        { "\x1f", "\\u001f" },
        { " ", " " },
        { "\x7f", "\x7f" },
        { "/", "/" },
        { "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80" },
        { "a\"b\\c", "a\\\"b\\\\c" },
    };
    for (const auto& row : rows) {
        // The "<" already in the string shows that jsonEscape appends to its output and does not
        // replace it. The input goes in as pointer and length, so the NUL row is not taken for an
        // empty string.
        std::string out = "<";
        kv6::scan::jsonEscape(out, row.in.data(), row.in.size());
        EXPECT_EQ(out, "<" + row.out) << "input byte " << static_cast<int>(static_cast<unsigned char>(row.in[0]));
    }
}

TEST(CacheJsonReader, AcceptsWhatTheRulesAllowAndRejectsTheWholeFileOtherwise)
{
    const std::string entryA = R"({"path":"a","mtime":1})";
    // The reader is lax about commas and white space and strict about the rest. The version must
    // be 1 and must come before the list, so the same key after "plugins" is too late. An unknown
    // key is passed over only at the top level and only with an integer value; inside an entry it
    // rejects the file. One bad entry costs the whole file, never just itself.
    const struct {
        const char* why;
        std::string text;
        std::optional<std::vector<std::string>> paths;  // nothing: rejected
    } rows[] = {
        { "missing commas", R"({"version":1 "plugins":[{"path":"a" "mtime":1}{"path":"b"}]})", { { "a", "b" } } },
        { "doubled commas", R"({,,"version":1,,,"plugins":[,{"path":"a",,"size":2},,{"path":"b"},]})", { { "a", "b" } } },
        { "white space anywhere", "\r\n{ \t\"version\" :\n1 , \"plugins\" : [ { \"path\" : \"a\" } ] }", { { "a" } } },
        { "empty list", R"({"version":1,"plugins":[]})", { {} } },
        { "other integer keys ignored", R"({"extra":7,"version":1,"more":-3,"plugins":[]})", { {} } },
        { "nothing after ] is read", R"({"version":1,"plugins":[{"path":"a"}] garbage {)", { { "a" } } },
        { "a repeated key overwrites", R"({"version":1,"plugins":[{"path":"a","path":"b"}]})", { { "b" } } },
        { "version 2", R"({"version":2,"plugins":[]})", std::nullopt },
        { "version 0", R"({"version":0,"plugins":[]})", std::nullopt },
        { "no version", R"({"plugins":[]})", std::nullopt },
        { "version after plugins", R"({"plugins":[],"version":1})", std::nullopt },
        { "status OK in capitals", R"({"version":1,"plugins":[{"path":"a","status":"OK"}]})", std::nullopt },
        { "unknown status", R"({"version":1,"plugins":[{"path":"a","status":"broken"}]})", std::nullopt },
        { "a key note", R"({"version":1,"plugins":[{"path":"a","note":"x"}]})", std::nullopt },
        { "a top-level string value", R"({"version":1,"comment":"x","plugins":[]})", std::nullopt },
        { "a number where a string goes", R"({"version":1,"plugins":[{"path":5}]})", std::nullopt },
        { "a string where a number goes", R"({"version":1,"plugins":[{"mtime":"5"}]})", std::nullopt },
        { "a minus without digits", R"({"version":1,"plugins":[{"mtime":-}]})", std::nullopt },
        { "} before plugins", R"({"version":1})", std::nullopt },
        { "no [ after plugins", R"({"version":1,"plugins":{}})", std::nullopt },
        { "something else in the list", R"({"version":1,"plugins":[7]})", std::nullopt },
        { "a missing colon", R"({"version" 1,"plugins":[]})", std::nullopt },
        { "a bad escape", R"({"version":1,"plugins":[{"path":"a\x"}]})", std::nullopt },
        { "three hex digits", R"({"version":1,"plugins":[{"path":"\u004"}]})", std::nullopt },
        { "a non-hex digit", R"({"version":1,"plugins":[{"path":"\u00G1"}]})", std::nullopt },
        { "an open string", R"({"version":1,"plugins":[{"path":"abc)", std::nullopt },
        { "empty text", "", std::nullopt },
        { "a byte-order mark", "\xEF\xBB\xBF{\"version\":1,\"plugins\":[]}", std::nullopt },
    };
    for (const auto& row : rows) {
        const auto got = kv6::scan::parseCacheJson(row.text);
        // Stops the test on a mismatch, which also makes the later access to row.paths valid: past
        // this line, a parsed result implies that the row has expected paths.
        ASSERT_EQ(got.has_value(), row.paths.has_value()) << row.why;
        if (!got)
            continue;
        std::vector<std::string> paths;
        for (const auto& e : *got)
            paths.push_back(e.path);
        EXPECT_EQ(paths, *row.paths) << row.why;
    }
}

TEST(CacheJsonReader, AFileCutShortAnywhereIsRejected)
{
    const std::string text = kv6::scan::cacheJsonText(threeEntries());
    // The last "]" is the one that closes the list, since only a line end and the brace follow it.
    const auto close = text.rfind(']');
    // The loop includes n == close, a text with every entry complete and only the "]" missing.
    // Even that must be rejected, or a file cut between two entries would pass for a shorter list
    // and the lost plug-ins would go unnoticed.
    for (std::size_t n = 0; n <= close; ++n)
        EXPECT_FALSE(kv6::scan::parseCacheJson(text.substr(0, n)).has_value()) << "cut after " << n << " bytes";
    // Up to and including the "]" the file is whole: the closing brace is not needed.
    EXPECT_TRUE(kv6::scan::parseCacheJson(text.substr(0, close + 1)).has_value());
}

TEST(CacheJsonReader, StringEscapesAndIntegerLimits)
{
    const struct {
        std::string token;
        std::string value;
    } strings[] = {
        { R"("\u00E9")", "\xC3\xA9" },
        { R"("\u00e9")", "\xC3\xA9" },
        { R"("\u0041")", "A" },
        { R"("\u007f")", "\x7f" },
        { R"("\u0080")", "\xC2\x80" },
        { R"("\u07FF")", "\xDF\xBF" },
        { R"("\u0800")", "\xE0\xA0\x80" },
        { R"("\uFFFF")", "\xEF\xBF\xBF" },
        // Surrogate halves are not joined: each is encoded alone.
        { R"("\uD83D\uDE00")", "\xED\xA0\xBD\xED\xB8\x80" },
        { R"("\u0000")", std::string(1, '\0') },
        { R"("\"\/\\\b\f\n\r\t")", "\"/\\\b\f\n\r\t" },
        { "\"raw \xC3\xA9 \x01\"", "raw \xC3\xA9 \x01" },
    };
    for (const auto& row : strings) {
        // The position is both input and output: it starts on the opening quote and must end just
        // past the closing one, where the caller goes on reading. Stopping short would make the
        // parser see the end of the string as the next token.
        std::size_t pos = 0;
        std::string out;
        ASSERT_TRUE(kv6::scan::readJsonString(row.token, pos, out)) << row.token;
        EXPECT_EQ(out, row.value) << row.token;
        EXPECT_EQ(pos, row.token.size()) << row.token;
    }

    // Reading stops at the first character that is no digit, so "12ab" gives 12, and leading zeros
    // are accepted. The wrapped values are the number modulo 2^64 seen as signed:
    // 99999999999999999999 minus 5 * 18446744073709551616 leaves 7766279631452241919, which is
    // below the signed maximum and so stays positive.
    const struct {
        std::string token;
        std::int64_t value;
    } integers[] = {
        { "0", 0 },
        { "-0", 0 },
        { "007", 7 },
        { "12ab", 12 },
        { "9223372036854775807", std::numeric_limits<std::int64_t>::max() },
        { "-9223372036854775808", std::numeric_limits<std::int64_t>::min() },
        // Past 64 bits the value wraps (no overflow check), without undefined behaviour.
        { "9223372036854775808", std::numeric_limits<std::int64_t>::min() },
        { "18446744073709551615", -1 },
        { "18446744073709551617", 1 },
        { "99999999999999999999", static_cast<std::int64_t>(7766279631452241919ull) },
    };
    for (const auto& row : integers) {
        std::size_t pos = 0;
        // No row expects 42, so a reader that reports success without storing a value fails on the
        // zero rows too.
        std::int64_t out = 42;
        ASSERT_TRUE(kv6::scan::readJsonInteger(row.token, pos, out)) << row.token;
        EXPECT_EQ(out, row.value) << row.token;
    }

    // "signal" and "exit" keep the low 32 bits.
    const auto entries = kv6::scan::parseCacheJson(
        R"({"version":1,"plugins":[{"path":"a","status":"crashed","signal":4294967307,"exit":-4294967297}]})");
    ASSERT_TRUE(entries.has_value());
    // 4294967307 is 2^32 + 11, so the low 32 bits are 11. In the same way -4294967297 is -2^32 - 1
    // and leaves -1.
    EXPECT_EQ((*entries)[0].signal, 11);
    EXPECT_EQ((*entries)[0].exit, -1);
    EXPECT_EQ((*entries)[0].status, ScanStatus::crashed);
}

TEST(CacheJsonReader, EveryFieldAndAwkwardBytesRoundTrip)
{
    std::vector<CacheEntry> entries = threeEntries();
    entries.push_back({ std::string("/odd\r\n\"q\"\\b\t\x01\x1f\x7f \xC3\xA9/\x1b.vst3"), 9, 8, ScanStatus::timedout, 0, 0,
                        "n\"ame", "VST3", "scan exceeded 45000 ms; killed" });
    // The integer fields at their extremes. The smallest 64-bit value is the awkward one: its
    // magnitude, 9223372036854775808, is one more than the signed maximum, so it cannot be written
    // or read by way of a positive signed number.
    entries.push_back({ "/last", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                        ScanStatus::badbinary, std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max(), "", "", "" });
    const std::string text = kv6::scan::cacheJsonText(entries);
    // The escaped text holds no raw control byte, so line ends can be converted safely.
    for (char c : text)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    const auto back = kv6::scan::parseCacheJson(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, entries);
}

TEST(ProgressText, FiveLinesWithLineBreaksInTheItemAsBlanks)
{
    // Every CR and every LF becomes one blank, so the CR LF at the end of the second item leaves
    // two. An empty item still gets its line, hence the two line feeds at the end of the first
    // text. A phase value outside the enumeration is written as "none".
    const struct {
        ProgressRecord record;
        std::string text;
    } rows[] = {
        { { Phase::listing, 0, 0, "" }, "kv6scan-progress 1\nlisting\n0\n0\n\n" },
        { { Phase::scanning, 3, 7, "A\rB\nC\r\n" }, "kv6scan-progress 1\nscanning\n3\n7\nA B C  \n" },
        { { Phase::none, 1, 2, "x" }, "kv6scan-progress 1\nnone\n1\n2\nx\n" },
        { { static_cast<Phase>(9), 0, 1, "\xC3\xA9" }, "kv6scan-progress 1\nnone\n0\n1\n\xC3\xA9\n" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(kv6::scan::progressText(row.record), row.text);
}

TEST(ProgressReader, Table)
{
    // The fifth line must end in a line feed, so a record caught half written is rejected and not
    // shown with a shortened item. Counts are one to nine digits and nothing else; 999999999 still
    // fits a signed 32-bit integer, while some ten-digit numbers would not. Done may equal total
    // but not exceed it. Text after the fifth line is ignored.
    const struct {
        const char* why;
        std::string text;
        std::optional<ProgressRecord> record;
    } rows[] = {
        { "the five lines", "kv6scan-progress 1\nscanning\n2\n5\nSynth\n", ProgressRecord { Phase::scanning, 2, 5, "Synth" } },
        { "CR LF lines", "kv6scan-progress 1\r\nlisting\r\n0\r\n0\r\n\r\n", ProgressRecord { Phase::listing, 0, 0, "" } },
        { "a sixth line", "kv6scan-progress 1\nnone\n0\n0\nx\nmore\n", ProgressRecord { Phase::none, 0, 0, "x" } },
        { "done equal to total", "kv6scan-progress 1\nscanning\n5\n5\nx\n", ProgressRecord { Phase::scanning, 5, 5, "x" } },
        { "nine digits", "kv6scan-progress 1\nscanning\n0\n999999999\nx\n", ProgressRecord { Phase::scanning, 0, 999999999, "x" } },
        { "done above total", "kv6scan-progress 1\nscanning\n6\n5\nx\n", std::nullopt },
        { "ten digits", "kv6scan-progress 1\nscanning\n0\n1000000000\nx\n", std::nullopt },
        { "no final line feed", "kv6scan-progress 1\nscanning\n0\n1\nx", std::nullopt },
        { "four lines", "kv6scan-progress 1\nscanning\n0\n1\n", std::nullopt },
        { "another version", "kv6scan-progress 2\nscanning\n0\n1\nx\n", std::nullopt },
        { "a phase in capitals", "kv6scan-progress 1\nScanning\n0\n1\nx\n", std::nullopt },
        { "an empty count", "kv6scan-progress 1\nscanning\n\n1\nx\n", std::nullopt },
        { "a sign", "kv6scan-progress 1\nscanning\n+1\n1\nx\n", std::nullopt },
        { "a blank after a count", "kv6scan-progress 1\nscanning\n1 \n1\nx\n", std::nullopt },
        { "empty text", "", std::nullopt },
    };
    // Compares optionals as a whole: a rejected text equals std::nullopt, and a record never does.
    for (const auto& row : rows)
        EXPECT_EQ(kv6::scan::parseProgress(row.text), row.record) << row.why;

    // This round trip changes the item on purpose. A raw line break would push the rest of the
    // name onto a sixth line, which the reader ignores, and the name would come back cut.
    const ProgressRecord odd { Phase::scanning, 1, 2, "name\rwith\nbreaks" };
    EXPECT_EQ(kv6::scan::parseProgress(kv6::scan::progressText(odd)), (ProgressRecord { Phase::scanning, 1, 2, "name with breaks" }));
}

TEST(AudioUnitRule, InstrumentTypeOnTheIdentifiersTail)
{
    // The type is read from what follows the last "/" or ":", up to the first comma:
    // "A/B:aumf,Abcd,Mfgr" gives "aumf". It has to match in full, so "aufxx" and "auf" do not
    // count, nor does "aufx" without a comma. The prefix "au:" is optional, and "AudioUnit:" is
    // case-sensitive. False covers instruments and also items whose type cannot be told, such as
    // file paths, so true is given only for a recognised type.
    const struct {
        const char* item;
        bool nonInstrument;
    } rows[] = {
        { "au:AudioUnit:Synths/aumu,Abcd,Mfgr", false },
        { "au:AudioUnit:Effects/aufx,Abcd,Mfgr", true },
        { "AudioUnit:Effects/aufx,Abcd,Mfgr", true },
        { "au:AudioUnit:aufx,Abcd,Mfgr", true },
        { "au:AudioUnit:A/B:aumf,Abcd,Mfgr", true },
        { "au:AudioUnit:Effects/aufxx,Abcd,Mfgr", false },
        { "au:AudioUnit:Effects/auf,Abcd,Mfgr", false },
        { "au:AudioUnit:Effects/aufx", false },
        { "au:AudioUnit:Effects/", false },
        { "au:AudioUnit:", false },
        { "AudioUnit:", false },
        { "AudioUnit", false },
        { "au:audiounit:Effects/aufx,Abcd,Mfgr", false },
        { "au:", false },
        { "au", false },
        { "", false },
        { "/home/u/.vst3/Fx.vst3", false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(kv6::scan::isNonInstrumentAudioUnit(row.item), row.nonInstrument) << row.item;
}

}  // namespace
