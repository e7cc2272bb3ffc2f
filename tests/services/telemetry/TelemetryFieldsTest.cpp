// The pure pieces of telemetry: own-tool hosts, session ids, outbox names, times, and
// the event fields that keep user names and stray bytes off the wire.
#include "services/telemetry/CrashReports.h"
#include "services/telemetry/TelemetryService6.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <ctime>

using namespace kv6::telem;

namespace {
// These three helpers hand over a pointer and a length, as the functions under test take a byte
// range. The range may hold any byte, so the rows can carry control characters and cut-off UTF-8.
std::string scrub(const std::string& s) { return scrubUserPaths(s.data(), s.size()); }
std::string sanitise(const std::string& s) { return sanitiseTagValue(s.data(), s.size()); }
std::string shortOf(const std::string& s) { return shortCommit(s.data(), s.size()); }

// Sets TZ for the scope and restores the old value.
struct ZoneScope {
    explicit ZoneScope(const char* zone)
    {
        // The old value is copied before setenv runs, since the pointer from getenv points into
        // the environment and may be overwritten or go stale with the change.
        if (const char* old = std::getenv("TZ"))
            saved = old, hadOne = true;
        setenv("TZ", zone, 1);
        // TZ alone changes nothing for time conversions already set up in the process; tzset makes
        // the C library read it again. The zone belongs to the whole process, so scopes must not
        // overlap.
        tzset();
    }
    ~ZoneScope()
    {
        if (hadOne)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string saved;
    // Tells an unset TZ from an empty one. Without it the destructor would leave TZ set to ""
    // where there had been none, which is a different setting for the C library.
    bool hadOne = false;
};
}  // namespace

TEST(TelemetryFields, OwnToolHosts)
{
    struct Row {
        const char* path;
        bool own;
    };
    // The last path segment decides, after a slash or a backslash and in either letter case: it
    // must begin with "kv6" or "tessmoor". "/opt/kv" and "/opt/tessmoo" stop one letter short, and
    // "/opt/kv6/" has an empty last segment, so the folder's name does not count.
    const Row rows[] = {{"/usr/lib/KV6SCAN", true}, {"kv6", true},          {"/opt/kv", false},
                        {"/opt/x/ab", false},        {"C:\\bin\\kv6x", true}, {"/opt/tessmoor", true},
                        {"/opt/TessmoorX", true},    {"/opt/tessmoo", false}, {"/usr/bin/ardour7", false},
                        {"/usr/bin/araprobe", false}, {"/opt/kv6/", false}};
    for (const Row& r : rows)
        EXPECT_EQ(isOwnToolHost(juce::String(r.path)), r.own) << r.path;
}

TEST(TelemetryFields, SessionIdsAndTheirCheck)
{
    // 16777216999 is 1000 x 2^24 + 999, and the remainder 999 must open the id. With its dash that
    // makes four characters, so the expected length of 12 leaves eight after the dash.
    const juce::String id = makeTelemetrySessionId(16777216999LL);
    EXPECT_TRUE(id.startsWith("999-")) << id;
    EXPECT_EQ(id.length(), 12);
    EXPECT_TRUE(isUsableSessionId(id));
    EXPECT_TRUE(isUsableSessionId(juce::String::repeatedString("a", 32)));
    EXPECT_FALSE(isUsableSessionId(juce::String::repeatedString("a", 33)));
    // This has the shape of a generated id, three digits, a dash and eight more characters, but
    // its letters are upper case, and that alone makes it unusable.
    EXPECT_FALSE(isUsableSessionId("123-ABCDEF01"));
    EXPECT_FALSE(isUsableSessionId(""));
}

TEST(TelemetryFields, OutboxNameGrammar)
{
    const std::string id = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(envelopeFileName(1766188800000LL, id, 0), "1766188800000-" + juce::String(id) + ".0.env");
    struct Row {
        std::string name;
        bool valid;
        int attempts;
    };
    // The rows after the first two break one rule each: more than four digits of attempts, an
    // upper-case id digit, no attempts part, an empty one, no time, an id of 31 digits, a letter
    // in the time, and another extension.
    const Row rows[] = {
        {"17-" + id + ".0.env", true, 0},
        {"17-" + id + ".9999.env", true, 9999},
        {"17-" + id + ".10000.env", false, 0},
        {"17-0123456789abcdef0123456789abcdeF.0.env", false, 0},
        {"17-" + id + ".env", false, 0},
        {"17-" + id + "..env", false, 0},
        {"-" + id + ".0.env", false, 0},
        {"17-" + id.substr(1) + ".0.env", false, 0},
        {"1x-" + id + ".0.env", false, 0},
        {"17-" + id + ".0.sending", false, 0},
    };
    for (const Row& r : rows) {
        OutboxEntry e;
        EXPECT_EQ(parseOutboxName(r.name, e), r.valid) << r.name;
        // The entry is compared for accepted names alone, so nothing is promised about what the
        // parser leaves in it after a refusal.
        if (r.valid) {
            EXPECT_EQ(e.attempts, r.attempts);
            EXPECT_EQ(e.createdMs, 17);
            EXPECT_EQ(e.eventId, id);
        }
    }
}

TEST(TelemetryFields, SentAtCarriesTheLocalOffset)
{
    const std::int64_t ms = 1766188800123LL;  // 2025-12-20 00:00:00.123 UTC
    {
        // An offset of zero is written as "Z", not as "+00:00". The braces end this scope before
        // the next one starts, so the second zone saves and restores the original TZ and not this
        // one.
        ZoneScope utc("UTC");
        EXPECT_EQ(isoTime(ms), "2025-12-20T00:00:00.123Z");
    }
    {
        ZoneScope east("UTC-1");  // POSIX: one hour east of UTC
        EXPECT_EQ(isoTime(ms), "2025-12-20T01:00:00.123+01:00");
    }
}

TEST(TelemetryFields, ScrubUserPaths)
{
    struct Row {
        std::string in, out;
    };
    // The name runs from the folder's separator to the next one or to the end of the text, so
    // "jane smith" goes as a whole. "Shared" stays, doubled backslashes (a path inside JSON) count
    // as separators, and a prefix with nothing after it is left alone. At most 64 bytes of a name
    // are replaced: of 70 letters, the last 6 remain.
    const Row rows[] = {
        {"/Users/jane/Music/x.wav", "/Users/USER/Music/x.wav"},
        {"/users/Shared/x", "/users/Shared/x"},
        {"C:\\Users\\jane\\x", "C:\\Users\\USER\\x"},
        {"C:\\\\Users\\\\jane\\\\x", "C:\\\\Users\\\\USER\\\\x"},
        {"/home/jane smith/x", "/home/USER/x"},
        {"see /home/jane", "see /home/USER"},
        {"text that ends in /Users/", "text that ends in /Users/"},
        {"/Users/" + std::string(70, 'a'), "/Users/USER" + std::string(6, 'a')},
        {"/home/USER/x and /HOME/bob/y", "/home/USER/x and /HOME/USER/y"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(scrub(r.in), r.out) << r.in;
    EXPECT_EQ(scrubUserPathsIn("no paths here"), "no paths here");
    // The two accented letters take two bytes each. Those bytes belong to the name like others do,
    // so no half character is left beside USER.
    EXPECT_EQ(scrubUserPathsIn(juce::String::fromUTF8("/home/j\xC3\xA9r\xC3\xB4me/x")), "/home/USER/x");
}

TEST(TelemetryFields, SanitiseBundleAndShortCommit)
{
    std::string twoByte;
    // 125 characters of two bytes make 250 bytes, past the limit of 200. Here byte 200 starts a
    // character, so the cut keeps exactly 100 of them; the extra "a" below shifts the pairs by
    // one, and the cut must fall back to 199 bytes (1 + 99 x 2).
    for (int i = 0; i < 125; ++i)
        twoByte += "\xC3\xA9";
    const std::string crossing = "a" + twoByte;  // byte 200 continues a character
    struct Row {
        std::string in, out;
    };
    // A path inside a bundle gives the bundle's name, not the executable's; without a bundle the
    // last segment is used. Tab and 0x7F become spaces, and blanks at both ends go, so a text of
    // blanks ends up empty.
    const Row rows[] = {
        {"/Applications/Foo Bar.app/Contents/MacOS/Foo Bar", "Foo Bar.app"},
        {"/opt/tools/run", "run"},
        {"/Library/Audio/Plug-Ins/VST3/X.vst3/Contents/MacOS/X", "X.vst3"},
        {" a\tb ", "a b"},
        {"   ", ""},
        {"x\x7Fy", "x y"},
        {twoByte, twoByte.substr(0, 200)},
        {crossing, crossing.substr(0, 199)},
    };
    for (const Row& r : rows)
        EXPECT_EQ(sanitise(r.in), r.out) << r.in;
    const std::string noSegments = "//";
    EXPECT_EQ(bundleOrLastSegment(noSegments.data(), noSegments.size()), "");
    const std::string onlySuffix = "/a/.app";
    EXPECT_EQ(bundleOrLastSegment(onlySuffix.data(), onlySuffix.size()), ".app") << "a suffix alone is no bundle";

    // A full commit of 40 digits is cut to 12 and keeps its "-dirty" mark. Seven digits pass
    // unchanged, while three digits, upper-case digits and 41 digits all give "unknown", so a
    // damaged value cannot pass for a commit.
    const std::string forty = "0123456789abcdef0123456789abcdef01234567";
    EXPECT_EQ(shortOf(forty + "-dirty"), "0123456789ab-dirty");
    EXPECT_EQ(shortOf("abc"), "unknown");
    EXPECT_EQ(shortOf("0123456789AB"), "unknown");
    EXPECT_EQ(shortOf("abcdef0"), "abcdef0");
    EXPECT_EQ(shortOf(forty + "8"), "unknown");
}

TEST(TelemetryFields, HostExeAndSourceCommitTags)
{
    JsonValue event = JsonValue::object();
    event.set("tags", JsonValue::object());
    // members[0] is the "tags" object, the one member set so far. The value planted here must lose
    // to the tag added from the path below.
    event.members[0].value.set("host_exe", JsonValue::string("report's"));
    addHostExeTag(event, "/usr/bin/ardour7");
    addSourceCommitTag(event, "zz");
    EXPECT_EQ(event.member("tags").member("host_exe").text, "ardour7");
    EXPECT_EQ(event.member("tags").member("source_commit").text, "unknown");

    JsonValue other = JsonValue::object();
    other.set("tags", JsonValue::object());
    addHostExeTag(other, "/usr/bin/");
    EXPECT_EQ(other.member("tags").member("host_exe").kind, JsonValue::Kind::Null) << "a path ending in / names no host";
    JsonValue noTags = JsonValue::object();
    // With no "tags" object in the event, the helper adds nothing and does not create one.
    addSourceCommitTag(noTags, "abcdef0");
    EXPECT_TRUE(noTags.members.empty());
}

// A marker is another process's file: its texts may end inside a UTF-8 sequence, which
// juce::String would read past. They reach JUCE with such bytes as U+FFFD.
TEST(TelemetryFields, MarkerTextsWithCutOffUtf8)
{
    // 0xF1 opens a sequence of four bytes and 0xC3 one of two, and both texts end right there.
    // Each stray byte becomes EF BF BD, which is U+FFFD in UTF-8. This marker has no
    // "releasePrefix" member, and the release still begins with "kolvaren6@".
    JsonValue marker = JsonValue::object();
    marker.set("version", JsonValue::string("6.0\xF1"));
    marker.set("sourceCommit", JsonValue::string("ab\xC3"));
    marker.set("format", JsonValue::string("Standalone"));
    EXPECT_EQ(markerRelease(marker).toStdString(), "kolvaren6@6.0\xEF\xBF\xBD");
    EXPECT_EQ(markerSourceCommit(marker).toStdString(), "ab\xEF\xBF\xBD");
    EXPECT_TRUE(isStandaloneMarker(marker));
}

// A marker's times are another process's numbers: held within +-2^61, the summary's
// session length cannot overflow.
TEST(TelemetryFields, MarkerTimesAtTheInt64Limits)
{
    JsonValue marker = JsonValue::object();
    marker.set("startMs", JsonValue::number(std::numeric_limits<long long>::min()));
    marker.set("beatMs", JsonValue::number(std::numeric_limits<long long>::max()));
    // With both times held at 2^61 the difference is at most 2^62, which fits in 64 signed bits;
    // the raw limits set above would overflow when subtracted. The values one inside the bound,
    // further down, must come back unchanged.
    constexpr std::int64_t bound = std::int64_t {1} << 61;
    EXPECT_EQ(markerTimeMs(marker, "startMs"), -bound);
    EXPECT_EQ(markerTimeMs(marker, "beatMs"), bound);
    const JsonValue summary = sessionSummary(marker, FoundRecord {});
    EXPECT_EQ(signedField(summary.member("session_seconds")), 2 * bound / 1000);
    JsonValue inside = JsonValue::object();
    inside.set("startMs", JsonValue::number(bound - 1));
    inside.set("beatMs", JsonValue::number(-bound + 1));
    EXPECT_EQ(markerTimeMs(inside, "startMs"), bound - 1);
    EXPECT_EQ(markerTimeMs(inside, "beatMs"), -bound + 1);
}

TEST(TelemetryFields, DeliverySettingsGate)
{
    const juce::String key = "0123456789abcdef0123456789abcdef";
    struct Row {
        DeliverySettings d;
        bool on;
        const char* base;
    };
    // The first three refusals and the last four pin one condition each: opt-in, a host, a bare
    // host name without scheme or path, a project id of digits, a key of 32 lower-case hex digits.
    // Plain http passes for loopback hosts alone, and the loopback address must be the whole host,
    // not the start of a longer name. An accepted loopback base loses its trailing slash.
    const Row rows[] = {
        {{false, "ingest.example.org", "42", key}, false, ""},
        {{true, "", "42", key}, false, ""},
        {{true, "ingest.example.org", "42", key}, true, ""},
        {{true, "ingest.example.org:8443", "42", key}, true, ""},
        {{true, "http://10.0.0.1:9", "42", key}, false, ""},
        {{true, "http://127.0.0.1:9/", "42", key}, true, "http://127.0.0.1:9"},
        {{true, "http://localhost", "42", key}, true, "http://localhost"},
        {{true, "http://[::1]:80", "42", key}, true, "http://[::1]:80"},
        {{true, "http://127.0.0.1.evil.org", "42", key}, false, ""},
        {{true, "https://ingest.example.org", "42", key}, false, ""},
        {{true, "ingest.example.org/path", "42", key}, false, ""},
        {{true, "ingest.example.org", "4a", key}, false, ""},
        {{true, "ingest.example.org", "", key}, false, ""},
        {{true, "ingest.example.org", "42", key.toUpperCase()}, false, ""},
        {{true, "ingest.example.org", "42", key.dropLastCharacters(1)}, false, ""},
    };
    for (const Row& r : rows) {
        // Starts as a text no row expects, so an accepted bare host must really set the base to
        // empty and cannot pass by leaving it untouched.
        juce::String base = "unset";
        EXPECT_EQ(deliveryIsOn(r.d, &base), r.on) << r.d.ingestHost << " " << r.d.projectId << " " << r.d.publicKey;
        if (r.on) {
            EXPECT_EQ(base, r.base) << r.d.ingestHost;
        }
    }
}
