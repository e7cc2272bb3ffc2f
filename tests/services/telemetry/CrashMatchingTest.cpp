// Tying crash records on disk to a dead session: the identity rule, the OS reports
// and the host's dump folders under this test's own HOME, with planted mtimes.
#include "services/support/CrashFixtures.h"
#include "services/telemetry/CrashReports.h"
#include "services/telemetry/TelemetryService6.h"

#include <gtest/gtest.h>

using namespace kv6::telem;
using kv6::test::Minidump;
using kv6::test::plant;
using kv6::test::utf16le;

namespace {

constexpr std::int64_t kStart = 1766188800000LL;  // the dead session's telemetry start
constexpr std::int64_t kBeat = kStart + 3600000;  // its last heartbeat
// The window runs from one minute before the start to ten minutes after the last heartbeat. The
// tests below use its edges to the millisecond.
const law::Window kWindow{kStart - 60000, kBeat + 600000};

juce::File home() { return juce::File::getSpecialLocation(juce::File::userHomeDirectory); }
juce::File reports() { return home().getChildFile("Library/Logs/DiagnosticReports"); }

// A pid or time of 0 is left out of the marker altogether, so the search meets a missing field and
// not a zero.
JsonValue markerOf(const std::string& hostPath, std::int64_t pid, std::int64_t launchMs, std::int64_t startMs)
{
    JsonValue m = JsonValue::object();
    m.set("hostPath", JsonValue::string(hostPath));
    if (pid > 0)
        m.set("pid", JsonValue::number(pid));
    if (launchMs > 0)
        m.set("launchMs", JsonValue::number(launchMs));
    if (startMs > 0)
        m.set("startMs", JsonValue::number(startMs));
    return m;
}

// Without the own image the list still holds one entry, "other", so a refusal comes from the
// image's name and not from an empty list.
std::string ipsNaming(std::int64_t pid, bool ownImage)
{
    return kv6::test::ipsReport("{\"pid\":" + std::to_string(pid) + R"(,"usedImages":[{"name":")"
                                + (ownImage ? "kolvaren6" : "other") + "\"}]}");
}

// One text serves both tests on a plain report: the pid in brackets on the process line, and the
// product's name in lower case.
std::string crashText(const std::string& pidField) { return "Process:  Host [" + pidField + "]\nkolvaren6.vst3\n"; }

// This deletes the whole Library folder under HOME, so HOME must belong to the test. The
// destructor also runs when an ASSERT leaves the test early.
struct CleanHome {
    CleanHome() { home().getChildFile("Library").deleteRecursively(); }
    ~CleanHome() { home().getChildFile("Library").deleteRecursively(); }
};

}  // namespace

TEST(CrashMatching, IdentityRuleTable)
{
    // Both identities are written as pid, launch time, then the session's start or the record's
    // own time, with 0 for unknown. The match is 1 by pid, 2 by launch, 3 by time alone and 0 for
    // none.
    struct Row {
        const char* name;
        SessionIdentity session;
        RecordFacts record;
        int match;
    };
    const std::int64_t s = kStart;
    // The tolerance is 2,000 ms, inclusive. Launches at s - 9000 and s - 7000 still agree, while s
    // - 6999 is 2,001 apart and refuses the record although the pids are equal. When the session's
    // launch is unknown, the record's launch is held against the session's start instead, so s +
    // 2001 is a later process.
    const Row rows[] = {
        {"crash 2,001 ms before the start", {0, 0, s}, {0, 0, s - 2001}, 0},
        {"crash 2,000 ms before the start", {0, 0, s}, {0, 0, s - 2000}, 3},
        {"a later process, no session launch", {0, 0, s}, {0, s + 2001, s + 5000}, 0},
        {"launch 2,000 ms after the start", {0, 0, s}, {0, s + 2000, s + 5000}, 3},
        {"pids differ", {7, 0, s}, {8, 0, s + 1}, 0},
        {"pids and launches agree at 2,000", {7, s - 9000, s}, {7, s - 7000, s + 1}, 1},
        {"pids agree, launches 2,001 apart", {7, s - 9000, s}, {7, s - 6999, s + 1}, 0},
        {"launches agree, no pid", {0, s - 9000, s}, {7, s - 8000, s + 1}, 2},
        {"launches 2,001 apart, no pid", {0, s - 9000, s}, {0, s - 11001, s + 1}, 0},
        {"pids agree, a launch unknown", {7, 0, s}, {7, s - 100, s + 1}, 1},
        {"only the window", {0, 0, s}, {0, 0, s + 1}, 3},
        {"nothing known", {0, 0, 0}, {0, 0, s}, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(matchKind(r.session, r.record), r.match) << r.name;
    // The key joins the name, a 0 and the time with bars. The sent lists in the tests below are
    // written in this form.
    EXPECT_EQ(recordKey("a.ips", 1234), "a.ips|0|1234");
    EXPECT_EQ(std::string(recordKindText(5)), "standalone-sdk-minidump");
    EXPECT_EQ(std::string(recordKindText(6)), "none");
}

TEST(CrashMatching, CrashReportProcessLine)
{
    struct Row {
        const char* pid;
        std::int64_t expected;
    };
    // A single letter voids the whole number: "12a4" gives 0, not 12. Eleven digits are read in
    // full, beyond 32 bits, and twelve give 0.
    const Row rows[] = {{"1234", 1234}, {"12a4", 0}, {"", 0}, {"12345678901", 12345678901LL}, {"123456789012", 0}};
    for (const Row& r : rows)
        EXPECT_EQ(readReportFacts("Host.crash", juce::String(crashText(r.pid)), 5).pid, r.expected) << r.pid;
    EXPECT_EQ(readReportFacts("Host.crash", "Proc:", 5).pid, 0);
    // The extension is recognised in capitals too, and the third argument comes back as the
    // record's time.
    const RecordFacts ips = readReportFacts("Host.IPS", juce::String(ipsNaming(99, true)), 7);
    EXPECT_EQ(ips.pid, 99);
    EXPECT_EQ(ips.timeMs, 7);
}

// The OS report search: window edges, ties, the sent key, the pid and the content tests.
TEST(CrashMatching, OsReportChoice)
{
    const CleanHome clean;
    const TelemetryService6 service;
    // The marker has a pid but no launch time. A report with the pid 4242 therefore matches as 1,
    // and one without a readable pid can only match by time, as 3.
    const JsonValue marker = markerOf("/opt/hosts/Host.bin", 4242, 0, kStart);
    struct Row {
        const char* name;
        std::vector<std::tuple<std::string, std::string, std::int64_t>> files;  // name, text, mtime
        std::string sent;
        const char* chosen;  // nullptr: none
        int kind;
    };
    const std::int64_t t = kBeat + 1000;
    // The file's mtime decides both the window and which report is later. A readable .ips is
    // judged by its image list alone, so the product's name after the JSON does not help it. An
    // unreadable one is judged as plain text and comes back as kind 2. The sent list uses CRLF,
    // and its key for t + 5 rules out the later file.
    const Row rows[] = {
        {"the later of two", {{"Host-1.crash", crashText("4242"), t}, {"Host-2.crash", crashText("4242"), t + 5}}, "", "Host-2.crash", 2},
        {"a tie keeps the first listed", {{"Host-1.ips", ipsNaming(4242, true), t}, {"Host-2.crash", crashText("4242"), t}}, "", "Host-1.ips", 1},
        {"1 ms after the window", {{"Host-1.crash", crashText("4242"), kWindow.to + 1}}, "", nullptr, 0},
        {"the window's last ms", {{"Host-1.crash", crashText("4242"), kWindow.to}}, "", "Host-1.crash", 2},
        {"a sent key gives the older",
         {{"Host-1.crash", crashText("4242"), t}, {"Host-2.crash", crashText("4242"), t + 5}},
         "x\r\nHost-2.crash|0|" + std::to_string(t + 5) + "\r\n", "Host-1.crash", 2},
        {"a pid mismatch", {{"Host-1.ips", ipsNaming(4243, true), t}}, "", nullptr, 0},
        {"an .ips without an own image", {{"Host-1.ips", ipsNaming(4242, false) + " kolvaren6", t}}, "", nullptr, 0},
        {"unreadable .ips JSON on its text", {{"Host-1.ips", "not json, kolvaren6", t}}, "", "Host-1.ips", 2},
        {"capitals do not count", {{"Host-1.crash", "KOLVAREN6", t}}, "", nullptr, 0},
        {"another host's name", {{"Other-1.crash", crashText("4242"), t}}, "", nullptr, 0},
        {"in Retired", {{"Retired/Host-1.crash", crashText("4242"), t}}, "", "Host-1.crash", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Files of the row before would otherwise compete with this row's.
        reports().deleteRecursively();
        for (const auto& [name, text, mtime] : r.files)
            plant(reports().getChildFile(name), text, mtime);
        FoundRecord out;
        // A search that finds nothing must leave the caller's record alone; the marker name shows
        // whether it did.
        out.name = "untouched";
        const bool found = service.findDeadSessionRecord(marker, kWindow, r.sent, out);
        EXPECT_EQ(found, r.chosen != nullptr);
        if (r.chosen == nullptr) {
            EXPECT_EQ(out.name, "untouched");
            continue;
        }
        EXPECT_EQ(out.name, r.chosen);
        EXPECT_EQ(out.kind, r.kind);
        // The key uses the bare file name, also for the report found in Retired.
        EXPECT_EQ(out.key, recordKey(r.chosen, out.timeMs));
        // The expected match is taken from the row's name, so a row that can only match by time
        // must keep a name starting with "unreadable".
        EXPECT_EQ(out.match, std::string(r.name).find("unreadable") == 0 ? 3 : 1) << "by pid, or by the window alone";
        EXPECT_TRUE(out.text.isNotEmpty());
    }
    // Without startMs, pid and launchMs nothing matches.
    reports().deleteRecursively();
    // The text names the product and the mtime lies in the window, so only the marker without any
    // identity can cause the refusal.
    plant(reports().getChildFile("Host-1.crash"), "kolvaren6 Process: Host [4242]", t);
    FoundRecord out;
    EXPECT_FALSE(service.findDeadSessionRecord(markerOf("/opt/hosts/Host.bin", 0, 0, 0), kWindow, "", out));
}

// The host's own dump folder, chosen by the executable's name.
TEST(CrashMatching, HostDumpSearch)
{
    const CleanHome clean;
    EXPECT_EQ(hostDumpFolders("Pro Tools").size(), 1);
    EXPECT_EQ(hostDumpFolders("Pro Tool").size(), 0);
    EXPECT_EQ(hostDumpFolders("Samplitude").size(), 0) << "the Sam row adds no folder here";
    const juce::File folder = home().getChildFile("Library/Logs/Avid/Crashlog/ProTools");
    // Dumps store their creation time in whole seconds. created stands for kStart - 10000, 500 ms
    // from this launch; created + 2 is 1,500 ms off and passes, created + 3 is 2,500 ms off and
    // fails.
    const SessionIdentity identity{4242, kStart - 9500, kStart};
    auto dump = [](std::uint32_t seconds, std::uint32_t pid, std::uint32_t create, const char* module = "kolvaren6.aaxplugin") {
        Minidump d;
        d.timeDateStamp = seconds;
        d.pid = pid;
        d.createTime = create;
        d.modules = {utf16le(module)};
        return d.bytes();
    };
    // kBeat is a whole number of seconds, so nothing is lost here and secs * 1000 gives kBeat back
    // in the expected keys.
    const auto secs = static_cast<std::uint32_t>(kBeat / 1000);
    const auto created = static_cast<std::uint32_t>((kStart - 10000) / 1000);
    const std::string good = dump(secs, 4242, created);
    std::string big = good;
    // 20971520 is 20 × 1024 × 1024. The zeros follow a complete dump, so only the size differs
    // from the good one, and one more byte crosses the limit.
    big.resize(20971520, '\0');
    std::string tooBig = big + std::string(1, '\0');
    using kv6::test::field;
    using kv6::test::filePart;
    // The blanks around the plug-in's name are there to be trimmed. Of the other two fields only
    // the comment is expected among the extra values.
    const std::string upload = kv6::test::multipart(
        "bnd12345", {{field("plugin.name"), " Kolvaren 6 "}, {field("comment"), "jane's session"},
                     {field("ProductName"), "ProTools"}, {filePart("upload_file_minidump"), good}});
    struct Row {
        const char* name;
        std::vector<std::tuple<std::string, std::string, std::int64_t>> files;
        std::string sent;
        const char* chosen;
        int match;
    };
    const std::int64_t m = kBeat;
    // The mtime is held against the window, but the later of two dumps is told by the time inside
    // them, as both files here share one mtime. The result is named .dmp whatever the file was
    // called, while the sent key keeps the name on disk, such as b.mdmp.
    const Row rows[] = {
        {"32 bytes are not read", {{"a.dmp", good.substr(0, 32), m}}, "", nullptr, 0},
        {"modified before the window", {{"a.dmp", good, kWindow.from - 1}}, "", nullptr, 0},
        {"no product module", {{"a.dmp", dump(secs, 4242, created, "libc.so"), m}}, "", nullptr, 0},
        {"exactly 20 MiB", {{"a.dmp", big, m}}, "", "a.dmp", 1},
        {"20 MiB + 1", {{"a.dmp", tooBig, m}}, "", nullptr, 0},
        {"the later of two, 5 s apart", {{"a.dmp", good, m}, {"b.mdmp", dump(secs + 5, 4242, created), m}}, "", "b.dmp", 1},
        {"the later one sent", {{"a.dmp", good, m}, {"b.mdmp", dump(secs + 5, 4242, created), m}},
         "b.mdmp|0|" + std::to_string((static_cast<std::int64_t>(secs) + 5) * 1000), "a.dmp", 1},
        {"another pid", {{"a.dmp", dump(secs, 4243, created), m}}, "", nullptr, 0},
        {"created 2.5 s off", {{"a.dmp", dump(secs, 4242, created + 3), m}}, "", nullptr, 0},
        {"created 1.5 s off", {{"a.dmp", dump(secs, 4242, created + 2), m}}, "", "a.dmp", 1},
        {"an upload body named x.crash", {{"x.crash", upload, m}}, "", "x.dmp", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        folder.deleteRecursively();
        for (const auto& [name, bytes, mtime] : r.files)
            plant(folder.getChildFile(name), bytes, mtime);
        FoundRecord out;
        const bool found = findHostMinidump(hostDumpFolders("Pro Tools"), kWindow, r.sent, out, identity);
        EXPECT_EQ(found, r.chosen != nullptr);
        if (r.chosen == nullptr)
            continue;
        EXPECT_EQ(out.kind, 4);
        EXPECT_EQ(out.name, r.chosen);
        EXPECT_EQ(out.match, r.match);
        // For the upload row this shows that the bytes are the dump taken out of the body, not the
        // body itself.
        EXPECT_TRUE(readMinidump(out.bytes.data(), out.bytes.size()).ok);
    }
    // The upload's fields: the plug-in's name cleaned, unknown fields kept as extra values.
    folder.deleteRecursively();
    plant(folder.getChildFile("x.crash"), upload, m);
    FoundRecord out;
    ASSERT_TRUE(findHostMinidump(hostDumpFolders("ProTools"), kWindow, "", out, identity));
    EXPECT_EQ(out.pluginName, "Kolvaren 6");
    EXPECT_EQ(out.extraValues, std::vector<std::string>{"jane's session"});
    EXPECT_EQ(out.key, "x.crash|0|" + std::to_string(static_cast<std::int64_t>(secs) * 1000));
    // A dump without a process id, created 1.5 s off: tied by the launch alone.
    folder.deleteRecursively();
    plant(folder.getChildFile("a.dmp"), dump(secs, 0, created + 2), m);
    ASSERT_TRUE(findHostMinidump(hostDumpFolders("Pro Tools"), kWindow, "", out, identity));
    EXPECT_EQ(out.match, 2);
    // Through the session search: the host folder comes before the OS reports.
    const TelemetryService6 service;
    // This report is 10 ms later and fits by pid, so only the search order can make the dump win.
    // The dump is the a.dmp still lying there from the step above: created at kStart - 8000, it is
    // exactly 2,000 ms from the marker's launch and just matches.
    plant(reports().getChildFile("Pro Tools-1.crash"), crashText("4242"), m + 10);
    FoundRecord viaSearch;
    ASSERT_TRUE(service.findDeadSessionRecord(markerOf("/Applications/Pro Tools.app", 4242, kStart - 10000, kStart),
                                              kWindow, "", viaSearch));
    EXPECT_EQ(viaSearch.kind, 4);
}

TEST(CrashMatching, SentRecordsKeepTheNewest255)
{
    std::string old;
    // The old list mixes both line endings and has one blank line after key10, which must not
    // count as a key.
    for (int i = 0; i < 300; ++i)
        old += "key" + std::to_string(i) + (i % 2 == 0 ? "\r\n" : "\n") + (i == 10 ? "\n" : "");
    const std::string out = composeSentRecords(old, "new");
    juce::StringArray lines;
    lines.addTokens(juce::String(out), "\n", "");
    lines.removeEmptyStrings();
    // Of 300 old keys the first 45 are dropped. key45 to key299 are 255 lines, and the new key
    // makes 256.
    ASSERT_EQ(lines.size(), 256);
    EXPECT_EQ(lines[0], "key45");
    EXPECT_EQ(lines[255], "new");
    EXPECT_TRUE(out.back() == '\n');
    EXPECT_EQ(out.find('\r'), std::string::npos);
    // A key must equal a whole line, with the CR before the line break ignored. "a" is therefore
    // not found in "ab".
    EXPECT_TRUE(containsLine("a\r\nb", "b"));
    EXPECT_TRUE(containsLine("a\r\nb", "a"));
    EXPECT_FALSE(containsLine("ab\n", "a"));
    EXPECT_EQ(sessionRecordKey("marker-1-ab.json", 77), "session marker-1-ab.json 77");
}
