// The dead-session scan against the real ingest endpoint on 127.0.0.1: planted markers
// drive every outcome; real helper processes die by SIGKILL and by a crash caught by
// the crash layer, and the next session reports each once.
#include "services/support/ChildRun.h"
#include "services/support/CrashFixtures.h"
#include "services/support/DeliverySettingsFile.h"
#include "services/support/ReceivedEnvelope.h"
#include "services/telemetry/CrashHooks.h"
#include "services/telemetry/ProcessDescription.h"
#include "services/telemetry/TelemetryService6.h"
#include "runtime/Paths.h"
#include "support/VersionPageServer.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

using namespace kv6::telem;
using kv6::test::ChildRun;
using kv6::test::readEnvelope;
using kv6::test::Received;
using kv6::test::VersionPageServer;

namespace {

// Both ends get this one key: the rig starts the endpoint with it and configures the service with
// it, so the two have to stay the same.
const juce::String kScanKey = kv6::test::kTestIngestKey;

// Wipes the folder on each call, so it is called once per test for a given name and the returned
// path is passed around afterwards. The names are fixed, so two runs of these tests at the same
// time would empty each other's folders.
juce::File freshFolder(const juce::String& name)
{
    const juce::File f = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name);
    f.deleteRecursively();
    (void) f.createDirectory();
    return f;
}

// Wall-clock milliseconds, because marker times and dump timestamps come from different processes
// and can't be compared through a steady clock.
std::int64_t wallNow() { return juce::Time::currentTimeMillis(); }

// The crash and kill tests start this same program again with a gtest filter that selects just the
// helper's body, so no separate helper binary is needed.
std::string thisProgram()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
}

void writeDelivery(bool optIn, const juce::String& host) { (void) kv6::test::writeDeliverySettings(optIn, host); }

// One planted session of an earlier process.
struct Planted {
    std::string id = "11-aa01";
    std::string format = "VST3";
    std::string hostPath = "/usr/bin/ardour8";
    std::int64_t beatAgeMs = 400000, sessionMs = 120000;
    bool exitFile = false, crashSdk = false, beat = true;
    // The pid is the one named in the crash report that the outcome table plants. A launchMs of 0
    // leaves that field out of the marker.
    std::int64_t pid = 4242, launchMs = 0;
    std::optional<std::string> logFile;  // default: its log in the folder

    juce::File plant(const juce::File& folder) const
    {
        // Times are worked out backwards from now: with the defaults the heartbeat is 400 s old
        // and the start 520 s old. The session length is heartbeat minus start, so changing
        // beatAgeMs leaves the length at sessionMs.
        const std::int64_t beatMs = wallNow() - beatAgeMs;
        // The log is written under its standard name even when logFile points elsewhere, so a test
        // can tell whether the scan followed the marker's path or not.
        const juce::File log = folder.getChildFile("log-" + juce::String(id) + ".txt");
        kv6::test::plant(log, "12:00:00.000  a line of " + id + "\r\n");
        JsonValue m = JsonValue::object();
        m.set("hostPath", JsonValue::string(hostPath));
        m.set("host", JsonValue::string("Ardour"));
        m.set("format", JsonValue::string(format));
        m.set("version", JsonValue::string("6.0.13"));
        m.set("releasePrefix", JsonValue::string("kolvaren6@"));
        m.set("startMs", JsonValue::number(beatMs - sessionMs));
        // Without a heartbeat the start time is still written; the marker then stays an object
        // that reads well but can't be dated, and the scan leaves it in place.
        if (beat)
            m.set("beatMs", JsonValue::number(beatMs));
        m.set("logFile", JsonValue::string(logFile ? *logFile : log.getFullPathName().toStdString()));
        m.set("crashSdk", JsonValue::boolean(crashSdk));
        m.set("sourceCommit", JsonValue::string("0123456789ab"));
        m.set("pid", JsonValue::number(pid));
        if (launchMs > 0)
            m.set("launchMs", JsonValue::number(launchMs));
        std::string text;
        writeJson(m, text, true);
        const juce::File marker = folder.getChildFile("marker-" + juce::String(id) + ".json");
        kv6::test::plant(marker, text);
        // An empty file is enough here: the row that uses it expects the session to be settled
        // without an event although the content says nothing.
        if (exitFile)
            kv6::test::plant(marker.getSiblingFile(marker.getFileName() + ".exit"), "");
        return marker;
    }
};

// A service switched on against the endpoint with its own thread idle (no scan of its
// own): the test runs the scans and drains the outbox itself.
struct ScanRig {
    juce::File folder;
    juce::File received;
    std::unique_ptr<VersionPageServer> server;
    std::shared_ptr<TelemetryService6> service = std::make_shared<TelemetryService6>();
    std::mutex linesLock;
    std::vector<juce::String> lines;
    // Passed by hand to each scan and drain; it is separate from the timing the service's own
    // thread runs on, so changing it does not wake that thread.
    TelemetryService6::Timing timing;

    // The default argument is evaluated at each construction and so gives an emptied folder, while
    // a folder passed in keeps what was planted there. The received folder has one fixed name: a
    // second rig empties it again, so envelope is of use only while a single rig exists.
    explicit ScanRig(const juce::File& telemetry = freshFolder("scan-telemetry"), bool format = false)
        : folder(telemetry), received(freshFolder("scan-received"))
    {
        server = std::make_unique<VersionPageServer>(
            KV6_INGEST_SERVER, std::vector<std::string>{kScanKey.toStdString(), received.getFullPathName().toStdString()});
        // Set before configure, so that the service starts with its first scan a day away
        // (86400000 ms) and can't take a marker before the test does.
        TelemetryService6::Timing idle;
        idle.firstScanDelayMs = 86400000;
        service->setTiming(idle);
        // With no confirmation time, a second scan right after the first already counts as having
        // seen the same heartbeat unchanged.
        timing.confirmMs = 0;
        TelemetryConfig c;
        c.version = "6.0.14";
        c.pluginFormat = format ? "Standalone" : "VST3";
        c.hostPath = "/usr/bin/ardour8";
        c.os = "Linux 6.1";
        service->configure(c, folder,
                           [this](const juce::String& line) {
                               // The line may come from a different thread than the one reading it
                               // in scanLines, as in the test with two scanning threads, so both
                               // sides take the lock.
                               const std::lock_guard<std::mutex> lock(linesLock);
                               lines.push_back(line);
                           },
                           {true, "http://127.0.0.1:" + juce::String(server->port()), "42", kScanKey});
    }
    // Members are destroyed in reverse order of declaration, which would take lines and linesLock
    // away before the service whose callback writes to them. Dropping the service here lets it go
    // while they and the server still exist.
    ~ScanRig() { service.reset(); }

    // Keeps just the lines with the scan's code, as the service logs other things too. The copy is
    // made under the lock and comes in logging order, which need not be the order of planting.
    std::vector<std::string> scanLines()
    {
        const std::lock_guard<std::mutex> lock(linesLock);
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.startsWith("D 0x0A42"))
                out.push_back(l.toStdString());
        return out;
    }
    // Counts files on disk, so with two services on one folder it gives their common total. If a
    // plain file stands where the outbox belongs, the count is 0.
    int queued() const
    {
        return folder.getChildFile("outbox").findChildFiles(juce::File::findFiles, false, "*.env").size();
    }
    // Sends what is queued and waits until the endpoint holds n envelopes in all.
    bool deliver(std::size_t n)
    {
        // The target is a total since the endpoint started, not a number of new requests. Each
        // round drains once and then waits for at most four more: for n = 5 the first wait is for
        // 4 requests and the next for 5. The final comparison is exact, so an extra envelope fails
        // the test as well as a missing one.
        for (int round = 0; round < 10 && server->requests.size() < n; ++round) {
            service->drainOutbox(timing);
            (void) server->waitForRequests(std::min<std::size_t>(n, server->requests.size() + 4), 10.0);
        }
        return server->requests.size() == n;
    }
    // Envelopes are numbered from 1 in the order the endpoint stored them, which says nothing
    // about which session an envelope belongs to.
    Received envelope(int n) const { return readEnvelope(received.getChildFile(juce::String(n) + ".env")); }
};

// Lies under the home directory of the running process. The outcome test deletes this folder
// whole, before each row and at the end, so the home it resolves to must be one that may lose it.
juce::File diagnosticReports() { return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("Library/Logs/DiagnosticReports"); }

}  // namespace

// Every outcome of one scan over planted markers; each row scans twice, as a confirmed
// dead session without a record needs a second look.
TEST(DeadSessionScan, OutcomeTable)
{
    // The lines are compared after sorting, so a row has to list its expected lines in sorted
    // order. Both events and markersLeft are the state after the second scan.
    struct Row {
        const char* name;
        std::vector<Planted> sessions;
        bool reportNearBeat = false;
        bool blockOutbox = false;
        std::vector<std::string> lines;
        int events = 0;
        int markersLeft = 0;
    };
    auto one = [](auto change) {
        Planted p;
        change(p);
        return std::vector<Planted>{p};
    };
    // Distinct ids give five separate markers and logs, 20-bb to 24-bb, alike in everything else,
    // so any difference in outcome comes from the number of sessions alone.
    std::vector<Planted> five;
    for (int i = 0; i < 5; ++i) {
        Planted p;
        p.id = std::to_string(20 + i) + "-bb";
        five.push_back(p);
    }
    // In a line, the first number is 0 for a session with a crash record, 1 for one without and 2
    // for an own tool; the last is 0 for a reported session and otherwise the reason it was
    // dropped. The rows bracket the limits: 44 s is alive and 46 s is examined, 200 s without a
    // record still waits while the default 400 s does not, and 50 s is too short where 60 s
    // counts. Of five sessions three become events; the other two end with reason 4, and their
    // markers go too.
    const std::vector<Row> rows = {
        {"alive at 44 s", one([](Planted& p) { p.beatAgeMs = 44000; }), true, false, {}, 0, 1},
        {"examined at 46 s: a crash near the beat", one([](Planted& p) { p.beatAgeMs = 46000; }), true, false, {"D 0x0A42 0 2 0"}, 1, 0},
        {"dead, no record, inside the grace", one([](Planted& p) { p.beatAgeMs = 200000; }), false, false, {}, 0, 1},
        {"a 50 s session", one([](Planted& p) { p.sessionMs = 50000; }), false, false, {"D 0x0A42 1 0 2"}, 0, 0},
        {"a 60 s session is an event", one([](Planted& p) { p.sessionMs = 60000; }), false, false, {"D 0x0A42 1 0 0"}, 1, 0},
        {"an .exit file", one([](Planted& p) { p.exitFile = true; }), false, false, {"D 0x0A42 1 0 1"}, 0, 0},
        {"an own tool", one([](Planted& p) { p.hostPath = "/opt/kolvaren/kv6scan"; p.beatAgeMs = 46000; }), false, false,
         {"D 0x0A42 2 0 6"}, 0, 0},
        {"the crash layer ran, no record", one([](Planted& p) { p.format = "Standalone"; p.crashSdk = true; }), false, false,
         {"D 0x0A42 1 0 3"}, 0, 0},
        {"five dead sessions", five, false, false,
         {"D 0x0A42 1 0 0", "D 0x0A42 1 0 0", "D 0x0A42 1 0 0", "D 0x0A42 1 0 4", "D 0x0A42 1 0 4"}, 3, 0},
        {"the event cannot be written", one([](Planted&) {}), false, true, {"D 0x0A42 1 0 5"}, 0, 0},
        {"no heartbeat", one([](Planted& p) { p.beat = false; }), false, false, {}, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A report left by an earlier row, or by the machine itself, could be taken as the record
        // of this row's session and turn an unclean exit into a crash.
        diagnosticReports().deleteRecursively();
        ScanRig rig;
        ASSERT_TRUE(rig.server->ok());
        juce::Array<juce::File> markers;
        for (const Planted& p : r.sessions)
            markers.add(p.plant(rig.folder));
        // The report is dated half a second after the heartbeat: for a heartbeat 46000 ms old it
        // is 45500 ms old. In the first row the same report exists, but a session that still
        // counts as alive must not be examined at all.
        if (r.reportNearBeat)
            kv6::test::plant(diagnosticReports().getChildFile("ardour8-2026.crash"),
                             "Process: ardour8 [4242]\nBinary Images: kolvaren6.vst3\n", wallNow() - r.sessions[0].beatAgeMs + 500);
        // A plain file under the name of the outbox folder makes writing an event into it fail.
        // The session must still be settled, with reason 5, and its marker removed.
        if (r.blockOutbox)
            kv6::test::plant(rig.folder.getChildFile("outbox"), "a file where the outbox goes");
        // The first scan notes the heartbeat and the second finds it unchanged. A row with a crash
        // record is settled at the first look; the second must then add no line.
        rig.service->scanDeadSessions(rig.timing);
        rig.service->scanDeadSessions(rig.timing);
        std::vector<std::string> lines = rig.scanLines();
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, r.lines);
        if (!r.blockOutbox) {
            EXPECT_EQ(rig.queued(), r.events);
        }
        int left = 0;
        for (const juce::File& m : markers)
            left += m.existsAsFile() ? 1 : 0;
        EXPECT_EQ(left, r.markersLeft);
        // A settled session has to leave nothing behind: its log, its exit file and the name a
        // marker has while claimed are checked as well as the marker itself.
        if (r.markersLeft == 0)
            for (const Planted& p : r.sessions) {
                EXPECT_FALSE(rig.folder.getChildFile("log-" + juce::String(p.id) + ".txt").exists());
                EXPECT_FALSE(rig.folder.getChildFile("marker-" + juce::String(p.id) + ".json.exit").exists());
                EXPECT_FALSE(rig.folder.getChildFile("marker-" + juce::String(p.id) + ".json.claimed").exists());
            }
        // Rows without an event stop here, since the endpoint has no envelope to read.
        if (r.events == 0)
            continue;
        ASSERT_TRUE(rig.deliver(static_cast<std::size_t>(r.events)));
        // One envelope stands for the row. In the row with three events the sessions are alike, so
        // it doesn't matter which one arrived first.
        const Received e = rig.envelope(1);
        const JsonValue& tags = e.event.member("tags");
        if (r.reportNearBeat) {
            EXPECT_EQ(tags.member("kind").text, "host-crash-sentinel");
            EXPECT_EQ(tags.member("crash_record").text, "os-crash-report");
            EXPECT_NE(e.attachment("event.applecrashreport"), nullptr);
        } else {
            EXPECT_EQ(tags.member("kind").text, "unclean-exit");
            EXPECT_EQ(tags.member("log_tail").text, "present");
            // A missing attachment ends the test here, because the next line goes through the
            // pointer.
            ASSERT_NE(e.attachment("event.attachment"), nullptr);
            EXPECT_NE(e.attachment("event.attachment")->find("a line of"), std::string::npos);
            EXPECT_NE(rig.service->readSentRecords().find("session marker-"), std::string::npos);
        }
    }
    diagnosticReports().deleteRecursively();
}

// Markers that do not read as an object are deleted without a line: a list, a text cut
// short, JSON nested past 96 levels, and a marker above 64 KiB. One of exactly 64 KiB reads.
TEST(DeadSessionScan, UnreadableMarkersAreDeleted)
{
    ScanRig rig;
    ASSERT_TRUE(rig.server->ok());
    Planted fits;
    fits.id = "60-aa";
    const juce::File fitting = fits.plant(rig.folder);
    std::string text = fitting.loadFileAsString().toStdString();
    // Fills the marker to the limit exactly. The added text is 8 characters before the padding and
    // 3 after it, hence the 11: a marker of 400 bytes gets 65125 x's, and 400 + 11 + 65125 =
    // 65536. It goes in at index 1, just behind the opening brace, and ends in a comma so the
    // object stays valid.
    text.insert(1, "\"pad\": \"" + std::string(65536 - text.size() - 11, 'x') + "\", ");
    ASSERT_EQ(text.size(), 65536u);
    kv6::test::plant(fitting, text);
    const juce::File tooBig = rig.folder.getChildFile("marker-61-aa.json");
    // One extra space gives 65537 bytes of JSON that is still valid, so size is the one reason
    // left to refuse it.
    kv6::test::plant(tooBig, text.substr(0, 1) + " " + text.substr(1));
    // The nested case has 97 brackets inside an object, so it is past 96 levels whether or not the
    // outer object is counted.
    const std::pair<const char*, std::string> broken[] = {
        {"marker-62-aa.json", "[1]"},
        {"marker-63-aa.json", "{\"beatMs\": 1"},
        {"marker-64-aa.json", "{\"a\": " + std::string(97, '[') + std::string(97, ']') + "}"},
    };
    for (const auto& [name, body] : broken)
        kv6::test::plant(rig.folder.getChildFile(name), body);
    rig.service->scanDeadSessions(rig.timing);
    rig.service->scanDeadSessions(rig.timing);
    EXPECT_FALSE(tooBig.exists());
    for (const auto& [name, body] : broken)
        EXPECT_FALSE(rig.folder.getChildFile(name).exists()) << name;
    // A single line shows two things at once: the marker at the limit was read as a session, and
    // none of the four refused ones was logged.
    EXPECT_EQ(rig.scanLines(), std::vector<std::string>{"D 0x0A42 1 0 0"}) << "the 64 KiB marker is a session";
    EXPECT_FALSE(fitting.exists());
}

// A reported session's key is remembered; the same marker again gives no second event.
// The sent records keep the newest 255 lines and the new key.
TEST(DeadSessionScan, SentRecordsStopASecondReport)
{
    ScanRig rig;
    ASSERT_TRUE(rig.server->ok());
    std::string old;
    // 300 old lines are more than are kept. The newest 255 are old-45 to old-299, and the new key
    // makes 256, so old-45 has to come first and the key last.
    for (int i = 0; i < 300; ++i)
        old += "old-" + std::to_string(i) + "\n";
    rig.service->writeSentRecords(old);
    Planted p;
    const juce::File marker = p.plant(rig.folder);
    // The start time is read back from the file because plant takes it from the clock and does not
    // return it. The text is a named local since the cursor points into it and it must live until
    // parsing ends.
    const std::string start = std::to_string(signedField([&] {
        const std::string t = marker.loadFileAsString().toStdString();
        JsonCursor c{t.data(), t.size(), 0, 0, false};
        return parseJsonValue(c);
    }().member("startMs")));
    rig.service->scanDeadSessions(rig.timing);
    rig.service->scanDeadSessions(rig.timing);
    ASSERT_EQ(rig.queued(), 1);
    const std::string sent = rig.service->readSentRecords();
    juce::StringArray lines;
    lines.addTokens(juce::String(sent), "\n", "");
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), 256);
    EXPECT_EQ(lines[0], "old-45");
    EXPECT_EQ(lines[255].toStdString(), "session marker-11-aa01.json " + start);
    // The same session planted again (its key is listed): no event, and it stays until a day old.
    const std::string text = marker.getFullPathName().toStdString();
    juce::ignoreUnused(text);
    // The key is made of the marker's file name and its start time, so both are repeated here. The
    // remaining fields may differ; the heartbeat 120000 ms after the start keeps the session long
    // enough that its length can't be the reason for skipping it.
    kv6::test::plant(marker, [&] {
        std::string t;
        JsonValue m = JsonValue::object();
        m.set("hostPath", JsonValue::string("/usr/bin/ardour8"));
        m.set("format", JsonValue::string("VST3"));
        m.set("startMs", JsonValue::number(std::stoll(start)));
        m.set("beatMs", JsonValue::number(std::stoll(start) + 120000));
        writeJson(m, t);
        return t;
    }());
    rig.service->scanDeadSessions(rig.timing);
    rig.service->scanDeadSessions(rig.timing);
    // The first event was not sent, so it still lies in the outbox and the count stays 1; a second
    // report would make it 2.
    EXPECT_EQ(rig.queued(), 1);
    EXPECT_TRUE(marker.existsAsFile());
}

// A planted marker must not steer a read, an upload or a delete outside the folder.
TEST(DeadSessionScan, ALogFileOutsideTheFolderIsNoLog)
{
    ScanRig rig;
    ASSERT_TRUE(rig.server->ok());
    const juce::File victim = freshFolder("scan-victim").getChildFile("private.txt");
    kv6::test::plant(victim, "my private notes\n");
    // This file is inside the telemetry folder but is not a session log by name, so it checks that
    // the right folder alone does not make a path acceptable.
    const juce::File sibling = rig.folder.getChildFile("notes.txt");
    kv6::test::plant(sibling, "not a session log\n");
    Planted outside;
    outside.logFile = victim.getFullPathName().toStdString();
    outside.plant(rig.folder);
    Planted inside;
    inside.id = "12-cc";
    inside.logFile = sibling.getFullPathName().toStdString();
    inside.plant(rig.folder);
    // A tool's session is dropped without an event, yet settling a session also removes its log.
    // This marker covers the delete on that path, where no upload happens.
    Planted tool;
    tool.id = "13-dd";
    tool.hostPath = "/usr/bin/kv6probe";
    tool.logFile = victim.getFullPathName().toStdString();
    tool.plant(rig.folder);
    rig.service->scanDeadSessions(rig.timing);
    rig.service->scanDeadSessions(rig.timing);
    // Three markers but two events: the tool's session gives none.
    ASSERT_EQ(rig.queued(), 2);
    ASSERT_TRUE(rig.deliver(2));
    // Both envelopes must satisfy the same checks, so their order of arrival is of no concern.
    for (int n = 1; n <= 2; ++n) {
        const Received e = rig.envelope(n);
        EXPECT_EQ(e.event.member("tags").member("log_tail").text, "missing");
        EXPECT_EQ(e.attachment("event.attachment"), nullptr);
    }
    EXPECT_TRUE(victim.existsAsFile());
    EXPECT_TRUE(sibling.existsAsFile());
}

// Two scanners on one folder at once: each dead marker is claimed and reported once.
TEST(DeadSessionScan, TwoScannersReportEachSessionOnce)
{
    // Emptied once, before the rigs exist; passing the folder in keeps the second rig from wiping
    // it.
    const juce::File shared = freshFolder("scan-shared");
    ScanRig first(shared);
    ScanRig second(shared);
    ASSERT_TRUE(first.server->ok());
    ASSERT_TRUE(second.server->ok());
    // Three sessions are no more than one scanner reports in the table above, so whichever scanner
    // gets them, none is dropped for being one too many.
    for (int i = 0; i < 3; ++i) {
        Planted p;
        p.id = std::to_string(30 + i) + "-ee";
        p.plant(shared);
    }
    auto scan = [](ScanRig* rig) {
        // Two scans are what a session without a record needs; the further ones give the threads
        // more chances to meet on the same marker and must add nothing.
        for (int i = 0; i < 4; ++i)
            rig->service->scanDeadSessions(rig->timing);
    };
    std::thread a(scan, &first), b(scan, &second);
    // Both threads are joined before the results are read, so no scan is still running when lines,
    // outbox and records are counted.
    a.join();
    b.join();
    std::vector<std::string> outcomes = first.scanLines();
    const std::vector<std::string> more = second.scanLines();
    outcomes.insert(outcomes.end(), more.begin(), more.end());
    ASSERT_EQ(outcomes.size(), 3u) << "one line per session, from one of the two";
    // One outbox for both: three events, each session's key once in the sent records.
    EXPECT_EQ(first.queued(), 3);
    const std::string sent = first.service->readSentRecords();
    for (int i = 0; i < 3; ++i) {
        // The trailing space ends the file name inside the key, so the search matches a whole name
        // followed by its start time.
        const std::string name = "marker-" + std::to_string(30 + i) + "-ee.json ";
        const std::size_t at = sent.find(name);
        EXPECT_NE(at, std::string::npos) << name;
        // The search resumes one character past the first hit. If there was no hit, npos + 1 wraps
        // to 0 and the whole text is searched again, so a missing key fails the check above and
        // not this one.
        EXPECT_EQ(sent.find(name, at + 1), std::string::npos) << name;
    }
}

// The timeline of a plug-in session found dead 10 minutes after it died: reported
// once its heartbeat has been seen unchanged for the confirmation time (scaled down).
TEST(DeadSessionScan, ADeadSessionWaitsForConfirmation)
{
    const juce::File folder = freshFolder("scan-timeline");
    Planted p;
    p.beatAgeMs = 600000;
    p.plant(folder);
    ScanRig rig(folder);
    ASSERT_TRUE(rig.server->ok());
    // Nothing is scanned by hand here. With scans nominally at 200, 800 and 1400 ms, the heartbeat
    // is first seen at 200, has been unchanged for 600 ms at the second scan, and passes 900 ms at
    // the third, which reports it.
    TelemetryService6::Timing t;
    t.firstScanDelayMs = 200;
    t.scanIntervalMs = 600;
    t.confirmMs = 900;
    // Taken before the new timing is set, so the measured span includes the whole wait and can't
    // come out shorter than it was.
    const auto started = std::chrono::steady_clock::now();
    rig.service->setTiming(t);
    rig.service->requestMarkerRewrite();
    ASSERT_TRUE(rig.server->waitForRequests(1, 60.0));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(seconds, 0.9) << "not before the same heartbeat was seen for the confirmation time";
    EXPECT_EQ(rig.envelope(1).event.member("tags").member("kind").text, "unclean-exit");
}

// The body of the crash helper (this program, run again with KV6_CRASH_HELPER set): a
// standalone session with the crash layer on, then "ready" and a real invalid write.
TEST(CrashHelper, Body)
{
    // In an ordinary run of the test program this variable is absent and the body is skipped;
    // otherwise the invalid write below would end the whole run.
    const char* telemetry = std::getenv("KV6_CRASH_HELPER");
    if (telemetry == nullptr)
        GTEST_SKIP() << "runs only as the helper process of the crash tests";
    ::setenv("XDG_CONFIG_HOME", std::getenv("KV6_CRASH_HELPER_CONFIG"), 1);
    // The crash database is placed beside this folder, which is why the parent passes a subfolder
    // of its own emptied folder: the dumps of an earlier run are then gone as well.
    const juce::File folder{juce::String(telemetry)};
    CrashSdkOptions o;
    o.version = "6.0.14";
    o.databasePath = folder.getSiblingFile("SentryDB").getFullPathName();
    o.handlerPath = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    const bool active = crashSdkInit(&o);
    // Held through a heap pointer that nothing deletes, so the session has no orderly end and its
    // marker is still there when the process dies.
    auto* service = new std::shared_ptr<TelemetryService6>(std::make_shared<TelemetryService6>());
    TelemetryConfig c = describeProcess(6, "", "", active, "");
    (*service)->configure(c, folder, {}, readDeliverySettings());
    // Waits up to 10 s (400 times 25 ms) for a session log to appear, as a crash before that would
    // leave the next session little to find.
    for (int i = 0; i < 400 && folder.findChildFiles(juce::File::findFiles, false, "log-*.txt").isEmpty(); ++i)
        juce::Thread::sleep(25);
    // The parent waits for "ready", so an inactive crash layer shows up there as a failure. The
    // flush is needed because text still buffered in the process is lost when a signal ends it.
    std::printf(active ? "ready\n" : "not active\n");
    std::fflush(stdout);
    volatile std::uintptr_t address = 0;  // read at run time: a real invalid write, not a trap
    *reinterpret_cast<volatile int*>(address) = 1;
}

// SIGKILL can't be caught, so neither an exit handler nor the crash layer runs in the helper. What
// is left for the next session is the marker and the log.
TEST(DeadSessionScan, AKilledSessionIsReportedAsAnUncleanExit)
{
    const juce::File folder = freshFolder("e2e-kill");
    {
        ChildRun helper(thisProgram(), {"--gtest_filter=TelemetryExitHelper.Body"},
                        {"KV6_TELEMETRY_HELPER=kill", "KV6_TELEMETRY_FOLDER=" + folder.getFullPathName().toStdString()});
        ASSERT_TRUE(helper.waitForLine("ready", 30.0));
        helper.kill(SIGKILL);
        ASSERT_TRUE(helper.wait(30.0));
        EXPECT_EQ(helper.termSignal(), SIGKILL);
    }
    // Listed before the next service starts on this folder, so the one marker found is the
    // helper's.
    const auto markers = folder.findChildFiles(juce::File::findFiles, false, "marker-*.json");
    ASSERT_EQ(markers.size(), 1);
    // The helper lived for a moment; its session is made to look 61 s long, as only
    // sessions of a minute or more are reported.
    {
        const std::string text = markers[0].loadFileAsString().toStdString();
        JsonCursor c{text.data(), text.size(), 0, 0, false};
        JsonValue m = parseJsonValue(c);
        // Moves just the start; the heartbeat stays the one the helper wrote, so 61000 ms is the
        // session's length.
        m.set("startMs", JsonValue::number(signedField(m.member("beatMs")) - 61000));
        std::string out;
        writeJson(m, out, true);
        kv6::test::plant(markers[0], out);
    }
    ScanRig next(folder);
    ASSERT_TRUE(next.server->ok());
    // The helper's heartbeat is moments old, so the dead limit and the wait for a record shrink to
    // 1 ms. The service's own thread then scans, confirms and sends.
    TelemetryService6::Timing t;
    t.firstScanDelayMs = 0;
    t.scanIntervalMs = 0;
    t.deadAfterMs = 1;
    t.noRecordGraceMs = 1;
    t.confirmMs = 0;
    next.service->setTiming(t);
    next.service->requestMarkerRewrite();
    ASSERT_TRUE(next.server->waitForRequests(1, 60.0));
    const Received e = next.envelope(1);
    EXPECT_EQ(e.event.member("tags").member("kind").text, "unclean-exit");
    EXPECT_EQ(e.event.member("tags").member("plugin_format").text, "VST3");
    ASSERT_NE(e.attachment("event.attachment"), nullptr) << "the session log goes with it";
    EXPECT_FALSE(markers[0].exists());
    (void) next.server->waitForRequests(2, 3.0);
    // The wait above is expected to run out, which costs 3 s in a passing run. Scanning goes on
    // meanwhile, so a repeated report would have time to arrive.
    EXPECT_EQ(next.server->requests.size(), 1u) << "reported once";
}

TEST(DeadSessionScan, ACrashCaughtByTheLayerIsReportedFromItsDump)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer owns the crash signals of the helper";
#endif
    const juce::File folder = freshFolder("e2e-crash").getChildFile("telemetry");
    (void) folder.createDirectory();
    const juce::File completed = folder.getSiblingFile("SentryDB").getChildFile("completed");
    // Settings with sending switched on, which the helper reads through the shared config folder.
    // The address is not that of the rig's endpoint, so nothing the helper sends is counted there.
    writeDelivery(true, "http://127.0.0.1:9");
    pid_t crashedPid = 0;
    {
        // XDG_CONFIG_HOME must be set by now, since a std::string can't be built from a null
        // pointer.
        ChildRun helper(thisProgram(), {"--gtest_filter=CrashHelper.Body"},
                        {"KV6_CRASH_HELPER=" + folder.getFullPathName().toStdString(),
                         "KV6_CRASH_HELPER_CONFIG=" + std::string(std::getenv("XDG_CONFIG_HOME"))});
        // Copied out because the helper object is gone by the time the dump's process id is
        // compared.
        crashedPid = helper.pid;
        ASSERT_TRUE(helper.waitForLine("ready", 30.0)) << helper.seen;
        ASSERT_TRUE(helper.wait(30.0));
        EXPECT_EQ(helper.termSignal(), SIGSEGV) << "the previous action runs after the dump";
    }
    const auto dumps = completed.findChildFiles(juce::File::findFiles, false, "*.dmp");
    ASSERT_EQ(dumps.size(), 1);
    EXPECT_EQ(dumps[0].getFileNameWithoutExtension().length(), 32);
    juce::MemoryBlock raw;
    ASSERT_TRUE(dumps[0].loadFileAsData(raw));
    const MinidumpFacts facts = readMinidump(static_cast<const char*>(raw.getData()), raw.getSize());
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.exceptionCode, static_cast<std::uint32_t>(SIGSEGV));
    EXPECT_EQ(facts.processId, static_cast<std::uint32_t>(crashedPid));
    // The dump's stamp is in seconds, so the clock's milliseconds are divided by 1000 and the
    // tolerance is two minutes.
    EXPECT_NEAR(static_cast<double>(facts.timeDateStamp), static_cast<double>(wallNow() / 1000), 120.0);
    EXPECT_TRUE(std::any_of(facts.moduleNames.begin(), facts.moduleNames.end(),
                            [](const std::string& n) { return n.find("kv6_services_telemetry_tests") != std::string::npos; }))
        << "the module list names the crashed program";

    ScanRig next(folder, true);
    ASSERT_TRUE(next.server->ok());
    next.timing.deadAfterMs = 0;  // the crashed session's heartbeat is seconds old
    // One scan is enough, unlike for an unclean exit: a session with a crash record needs neither
    // the second look nor the wait.
    next.service->scanDeadSessions(next.timing);
    ASSERT_EQ(next.scanLines(), std::vector<std::string>{"D 0x0A42 0 5 0"});
    ASSERT_TRUE(next.deliver(1));
    const Received e = next.envelope(1);
    EXPECT_EQ(e.event.member("tags").member("kind").text, "standalone-crash");
    EXPECT_EQ(e.event.member("tags").member("crash_record").text, "standalone-sdk-minidump");
    EXPECT_EQ(e.event.member("platform").text, "native");
    const std::string* dump = e.attachment("event.minidump");
    ASSERT_NE(dump, nullptr);
    EXPECT_EQ(dump->size(), raw.getSize());
    EXPECT_TRUE(readMinidump(dump->data(), dump->size()).ok);
    EXPECT_NE(next.service->readSentRecords().find(dumps[0].getFileName().toStdString() + "|0|"), std::string::npos);

    // The same dump is not reported again for the same session, and while it is marked
    // uploaded it is no record at all.
    const std::string key = recordKey(dumps[0].getFileName().toStdString(), static_cast<std::int64_t>(facts.timeDateStamp) * 1000);
    FoundRecord again;
    // A hand-made marker for the crashed session, since the scan has removed the real one. The
    // seconds are widened to 64 bits before multiplying, because a present-day value such as
    // 1700000000 times 1000 does not fit in 32.
    JsonValue sessionMarker = JsonValue::object();
    sessionMarker.set("pid", JsonValue::number(crashedPid));
    sessionMarker.set("startMs", JsonValue::number(static_cast<long long>(facts.timeDateStamp) * 1000 - 5000));
    sessionMarker.set("launchMs", JsonValue::number(static_cast<long long>(facts.processCreateTime) * 1000));
    // Runs from a minute before the dump to ten minutes from now, so the time of the dump can't be
    // why it is refused below.
    const law::Window window{static_cast<std::int64_t>(facts.timeDateStamp) * 1000 - 60000, wallNow() + 600000};
    const SessionIdentity identity = readSessionIdentity(sessionMarker);
    // This call and the next differ in the sent records alone: with them the dump is refused, with
    // an empty text it is found. The refusal therefore comes from the remembered key.
    EXPECT_FALSE(next.service->findKitDump(folder.getSiblingFile("SentryDB"), window, identity, next.service->readSentRecords(), again));
    EXPECT_TRUE(next.service->findKitDump(folder.getSiblingFile("SentryDB"), window, identity, "", again));
    const std::string path = dumps[0].getFullPathName().toStdString();
    // Not every file system takes user attributes, so a failed call skips these checks and does
    // not fail the test.
    if (::setxattr(path.c_str(), "user.org.chromium.crashpad.database.uploaded", "1", 1, 0) != 0) {
        std::printf("user extended attributes unsupported here: the upload-mark row is skipped\n");
    } else {
        // The sent records are empty here, so the upload mark alone hides the dump.
        EXPECT_FALSE(next.service->findKitDump(folder.getSiblingFile("SentryDB"), window, identity, "", again));
        EXPECT_TRUE(crashKitHasSessionDump(folder.getSiblingFile("SentryDB"), window, identity))
            << "an uploaded dump still stops the OS report of the same crash";
        ::setxattr(path.c_str(), "user.org.chromium.crashpad.database.uploaded", "0", 1, 0);
        ::setxattr(path.c_str(), "user.com.googlecode.crashpad.uploaded", "1", 1, 0);
        // The two marks now disagree, the newer saying 0 and the older 1. Finding the dump shows
        // that the newer one decides.
        EXPECT_TRUE(next.service->findKitDump(folder.getSiblingFile("SentryDB"), window, identity, "", again))
            << "the older mark is read only when the first is absent, empty or too long";
    }
    juce::ignoreUnused(key);
    // Switches sending off again, as the settings file is outside this test's folders and would
    // otherwise keep the crash test's address.
    writeDelivery(false, "");
}
