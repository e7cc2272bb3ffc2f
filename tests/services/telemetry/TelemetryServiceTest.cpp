// The telemetry service against a real ingest endpoint on 127.0.0.1: the opt-in gate,
// the marker, error notices becoming envelopes, and the outbox's retries, expiry and
// limits, including hostile answers.
#include "services/support/ChildRun.h"
#include "services/telemetry/ProcessDescription.h"
#include "services/telemetry/TelemetryService6.h"
#include "platform/Threads.h"
#include "runtime/Paths.h"
#include "runtime/ThreadTables.h"
#include "support/VersionPageServer.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <mutex>

using namespace kv6::telem;
using kv6::test::VersionPageServer;

namespace {

const juce::String kKey = "0123456789abcdef0123456789abcdef";
const std::string kId = "00112233445566778899aabbccddeeff";

// The names are fixed, so what an earlier run left behind is deleted first. Two tests using the
// same name must not run at the same time.
juce::File scratch(const char* name)
{
    const juce::File f = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name);
    f.deleteRecursively();
    (void) f.createDirectory();
    return f;
}

// The server gets the key it has to expect and the folder where it stores the bodies it receives;
// tests read them back from there as "1.env" and so on.
std::unique_ptr<VersionPageServer> ingestServer(const juce::File& received)
{
    return std::make_unique<VersionPageServer>(
        KV6_INGEST_SERVER, std::vector<std::string>{kKey.toStdString(), received.getFullPathName().toStdString()});
}

// Fixed values that later checks look for again: the host path gives the tag "ardour7", the build
// id appears as the marker's source commit, and the process id is read back as 4242.
TelemetryConfig session()
{
    TelemetryConfig c;
    c.version = "6.0.13";
    c.pluginFormat = "VST3";
    c.hostName = "Ardour";
    c.hostPath = "/usr/bin/ardour7";
    c.os = "Linux 6.1";
    c.processId = 4242;
    c.processStartMs = 1766188800000LL;
    c.buildId = "0123456789ab";
    return c;
}

// The outbox takes the time of the last attempt from the file's modification time, so back-dating
// the file stands in for waiting. The milliseconds are split for utimes: 1500 ms becomes 1 s and
// 500000 us.
void setAgeMs(const juce::File& f, std::int64_t age)
{
    struct timeval now {};
    gettimeofday(&now, nullptr);
    const std::int64_t at = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000 - age;
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(at / 1000);
    times[0].tv_usec = times[1].tv_usec = static_cast<suseconds_t>((at % 1000) * 1000);
    ASSERT_EQ(utimes(f.getFullPathName().toRawUTF8(), times), 0);
}

// A service switched on against the endpoint, with its thread idle: no scan before a
// day has passed, so each test drains the outbox itself.
struct TelemetryRig {
    juce::File folder = scratch("telemetry-rig");
    juce::File received = scratch("telemetry-received");
    std::unique_ptr<VersionPageServer> server = ingestServer(received);
    std::shared_ptr<TelemetryService6> service = std::make_shared<TelemetryService6>();
    // The lock and the lines are declared after the service, so plain member destruction would
    // remove them while the service's thread could still log. That is why the destructor resets
    // the service by hand.
    std::mutex linesLock;
    std::vector<juce::String> lines;
    TelemetryService6::Timing timing;

    explicit TelemetryRig(const juce::String& host = {})
    {
        timing.firstScanDelayMs = 86400000;
        // The timing goes in before configure, which may start the thread: that thread must find
        // the long delay before its first scan.
        service->setTiming(timing);
        const juce::String ingest = host.isNotEmpty() ? host : "http://127.0.0.1:" + juce::String(server->port());
        service->configure(session(), folder,
                           [this](const juce::String& line) {
                               // The callback runs on the service's thread and also on the test's
                               // thread when a test drains the outbox itself, so the list needs
                               // the lock.
                               const std::lock_guard<std::mutex> lock(linesLock);
                               lines.push_back(line);
                           },
                           {true, ingest, "42", kKey});
    }
    // The service goes first: its thread logs into `lines`.
    ~TelemetryRig() { service.reset(); }
    juce::File outbox() const { return folder.getChildFile("outbox"); }
    juce::StringArray outboxNames() const
    {
        juce::StringArray names;
        for (const auto& f : outbox().findChildFiles(juce::File::findFiles, false))
            names.add(f.getFileName());
        // A directory listing comes in no fixed order; sorting lets tests compare whole lists.
        names.sort(false);
        return names;
    }
    // Puts an envelope into the outbox without going through the service, so a test picks its
    // creation time and its count of earlier attempts. The file's own modification time is still
    // the present unless setAgeMs changes it.
    juce::File queue(std::int64_t ms, const std::string& id, int attempts, std::size_t bytes = 0)
    {
        (void) outbox().createDirectory();
        const juce::File f = outbox().getChildFile(envelopeFileName(ms, id, attempts));
        juce::MemoryBlock body;
        const std::string text = "{\"event_id\": \"" + id + "\"}\n{\"type\":\"event\"}\n{\"event_id\": \"" + id + "\"}\n";
        body.append(text.data(), text.size());
        if (bytes > text.size()) {
            const std::string filler = "{\"type\": \"attachment\", \"length\": " + std::to_string(bytes) + "}\n";
            body.append(filler.data(), filler.size());
            // A large envelope gets an attachment of zero bytes: the block grows by the stated
            // length plus one, and that last byte becomes the closing line feed. The declared
            // length therefore matches the content exactly.
            body.setSize(body.getSize() + bytes + 1, true);
            static_cast<char*>(body.getData())[body.getSize() - 1] = '\n';
        }
        EXPECT_TRUE(f.replaceWithData(body.getData(), body.getSize()));
        return f;
    }
    // The numbers after the code are outcome, status and attempts, and the event id follows the
    // bar. As the tests below use them, outcome 0 is sent, 1 kept for a retry, 2 dropped after the
    // answer, 3 expired and 4 removed by the outbox limits. The lines are copied under the lock,
    // so a caller can go through them freely.
    std::vector<juce::String> deliveryLines()
    {
        const std::lock_guard<std::mutex> lock(linesLock);
        std::vector<juce::String> out;
        for (const auto& l : lines)
            if (l.startsWith("D 0x0A41"))
                out.push_back(l);
        return out;
    }
};

// Pads to 32 lower-case hex digits, the id form that outbox names require: idOf(10) ends in "0a".
std::string idOf(int n)
{
    char text[40];
    std::snprintf(text, sizeof(text), "%032x", n);
    return text;
}

std::int64_t nowMs() { return juce::Time::currentTimeMillis(); }

// A marker the service may be replacing while it is read, whole: loadFileAsString reads as many
// bytes as the path's file holds when it starts, which after the service's rename is the new
// file's size, so an old copy read while a shorter one took its place came back cut short.
std::string readWhole(const juce::File& file)
{
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The service's marker once its first write is whole (up to 10 s); none after that.
juce::File firstMarker(const juce::File& folder)
{
    for (int i = 0; i < 400; ++i) {
        // A listed file may still be empty while its first write is under way, so its size is
        // checked too. When the time runs out the result is an empty File, which callers must test
        // for.
        const auto found = folder.findChildFiles(juce::File::findFiles, false, "marker-*.json");
        if (found.size() == 1 && found[0].getSize() > 0)
            return found[0];
        juce::Thread::sleep(25);
    }
    return {};
}

}  // namespace

// The opt-in gate, end to end through the settings file: only the last row starts the
// thread, writes a marker and delivers the notice.
TEST(TelemetryGate, NothingLeavesUnlessTheUserTurnedItOn)
{
    const juce::File received = scratch("gate-received");
    auto server = ingestServer(received);
    ASSERT_TRUE(server->ok());
    const juce::String local = "http://127.0.0.1:" + juce::String(server->port());
    struct Row {
        bool optIn;
        juce::String host, project, key;
        bool on;
    };
    // The first four rows spoil one setting each and keep the others good: the opt-in, the host, a
    // plain http host that is not loopback, and a key with upper-case letters.
    const Row rows[] = {
        {false, local, "42", kKey, false},
        {true, "", "42", kKey, false},
        {true, "http://10.0.0.1:9", "42", kKey, false},
        {true, local, "42", "0123456789ABCDEF0123456789abcdef", false},
        {true, local, "42", kKey, true},
    };
    const juce::File settings(juce::String(kv6::core::pathJoin(kv6::core::settingsFolder(), "Kolvaren6.settings")));
    const juce::File folder = telemetryFolder();
    std::size_t seen = 0;
    for (const Row& r : rows) {
        folder.deleteRecursively();
        {
            (void) settings.getParentDirectory().createDirectory();
            // The inner block destroys the settings object before the service is made, so the
            // service reads what is on disk and not a file still held open for writing here.
            juce::PropertiesFile::Options o;
            o.storageFormat = juce::PropertiesFile::storeAsXML;
            juce::PropertiesFile values(settings, o);
            values.setValue("telemetry.optIn", r.optIn);
            values.setValue("telemetry.ingestHost", r.host);
            values.setValue("telemetry.projectId", r.project);
            values.setValue("telemetry.publicKey", r.key);
            ASSERT_TRUE(values.saveIfNeeded());
        }
        const std::string row = (r.optIn ? "on " : "off ") + r.host.toStdString() + " " + r.key.toStdString();
        auto service = std::make_shared<TelemetryService6>();
        ASSERT_TRUE(configureOnce(*service, describeProcess(2, "Ardour", "/usr/bin/ardour7", false, ""))) << row;
        EXPECT_EQ(service->isThreadRunning(), r.on) << row;
        service->reportErrorDialog("Export failed", "Error 42", {});
        if (!r.on) {
            // With the gate closed a configured service drops the notice at once. An unconfigured
            // one still queues it, as TenCodesQueueEightAndARepeatOnce shows. The queue is shared
            // with the service's thread, hence its lock.
            const std::lock_guard<kv6::PiRecursiveMutex> lock(service->queueLock);
            EXPECT_TRUE(service->dialogQueue.isEmpty()) << row;
        } else {
            ASSERT_TRUE(server->waitForRequests(seen + 1, 30.0)) << row;
            EXPECT_TRUE(folder.getChildFile("install-id").existsAsFile());
            EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "marker-*.json").size(), 1);
        }
        // The service goes before the folder is checked: shutting down must not create the folder
        // either, and in the last row its thread has to end before the next use of the server's
        // list.
        service.reset();
        if (!r.on) {
            EXPECT_FALSE(folder.exists()) << row << ": no telemetry folder at all";
        }
        seen = server->requests.size();
    }
    ASSERT_EQ(server->requests.size(), 1u);
    // rfind with position 0 tests for a prefix: the one request over all five rows must have been
    // answered with 200.
    EXPECT_EQ(server->requests[0].rfind("request 200 ", 0), 0u) << server->requests[0];
    // Removing the settings also takes back the opt-in, so code that later reads the same settings
    // folder finds telemetry off again.
    settings.deleteFile();
    folder.deleteRecursively();
}

// The marker: its members in order, the optional ones absent until they hold, the
// teardown time from the first begin to the last end.
TEST(TelemetryService, MarkerMembersAndOverlappingTeardowns)
{
    TelemetryRig rig;
    ASSERT_TRUE(rig.server->ok());
    const juce::File marker = firstMarker(rig.folder);
    ASSERT_NE(marker, juce::File());
    // Reads and parses the marker afresh on each call, because the service replaces the file as a
    // whole. It also checks that the JSON stays on one line.
    auto read = [&marker] {
        const std::string text = readWhole(marker);
        JsonCursor c{text.data(), text.size(), 0, 0, false};
        JsonValue v = parseJsonValue(c);
        EXPECT_FALSE(c.failed) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos);
        return v;
    };
    std::vector<std::string> keys;
    // The loop binds to a member of the temporary that read() returns, which keeps the temporary
    // alive until the loop ends. member() returns a reference instead and would not do that, so
    // further down the value is first stored in a variable.
    for (const auto& m : read().members)
        keys.push_back(m.key);
    // "audioThreads", "teardownMs" and "mainThreadStallMs" are missing here because nothing has
    // given them a value yet. The order is compared as well as the names.
    const std::vector<std::string> expected{"hostPath", "host", "format", "version", "releasePrefix", "startMs", "beatMs",
                                            "logFile", "crashSdk", "sourceCommit", "pid", "launchMs", "ownThreads"};
    EXPECT_EQ(keys, expected) << "the service's own thread is in the own-thread table; no audio callback ran yet";

    // Audio callbacks on 17 threads: the marker lists the 16 newest.
    std::vector<std::uint64_t> audio;
    // Each thread is joined before the next one starts. That keeps the vector free of races and
    // makes its order the order in which the threads were noted.
    for (int i = 0; i < 17; ++i)
        std::thread([&audio] {
            kv6::rt::noteAudioThread();
            audio.push_back(kv6::platform::currentThreadId());
        }).join();
    rig.service->requestMarkerRewrite();
    std::vector<std::uint64_t> listed;
    // The rewrite runs on the service's thread: on a loaded machine it takes seconds.
    for (int i = 0; i < 1200 && listed.size() != 16; ++i) {
        listed.clear();
        const JsonValue now = read();
        for (const JsonValue& v : now.member("audioThreads").items)
            listed.push_back(static_cast<std::uint64_t>(signedField(v)));
        if (listed.size() != 16)
            juce::Thread::sleep(25);
    }
    // Of 17 threads the first one noted is the oldest and has to fall out, which leaves 16. Both
    // lists are sorted, as the order inside the marker is not what is tested.
    std::vector<std::uint64_t> newest(audio.begin() + 1, audio.end());
    std::sort(newest.begin(), newest.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, newest);
    EXPECT_EQ(read().members.back().key, "ownThreads");
    EXPECT_EQ(read().member("sourceCommit").text, "0123456789ab");
    EXPECT_EQ(readSessionIdentity(read()).pid, 4242);

    // Begins and ends are counted. The second begin must not move the start time, and the first
    // end must not clear it; the time goes back to 0 with the second end.
    rig.service->beginTeardown();
    const std::int64_t first = rig.service->teardownMs.load();
    rig.service->beginTeardown();
    rig.service->endTeardown();
    EXPECT_EQ(rig.service->teardownMs.load(), first);
    auto teardownInMarker = [&](long long wanted) {
        for (int i = 0; i < 1200; ++i) {
            // An absent member reads as the default -1, which no real teardown time equals, so the
            // same wait can check that the member is there and that it has gone.
            if (signedField(read().member("teardownMs"), -1) == wanted)
                return true;
            juce::Thread::sleep(25);
        }
        return false;
    };
    EXPECT_TRUE(teardownInMarker(first));
    rig.service->endTeardown();
    EXPECT_EQ(rig.service->teardownMs.load(), 0);
    EXPECT_TRUE(teardownInMarker(-1)) << "absent once the last teardown ended";

    // Marker and log share the middle part of their names, so the log's path follows from the
    // marker's. Both must go when the service is destroyed.
    const juce::File log = rig.folder.getChildFile(marker.getFileName().replace("marker-", "log-").replace(".json", ".txt"));
    EXPECT_TRUE(log.existsAsFile());
    rig.service.reset();
    EXPECT_FALSE(marker.exists()) << "a destroyed service leaves nothing";
    EXPECT_FALSE(log.exists());
}

// A probe that is never answered stalls past the threshold and forces a rewrite.
TEST(TelemetryService, AStalledMessageThreadForcesAMarkerRewrite)
{
    TelemetryRig rig;
    TelemetryService6::Timing t = rig.timing;
    t.stallThresholdMs = 1500;
    // With a day between regular writes, a marker that shows the stall within seconds must come
    // from the stall itself and not from the usual beat.
    t.markerIntervalMs = 86400000;
    rig.service->setTiming(t);
    std::atomic<int> posted{0};
    // The probe returns true for "posted", and nothing answers it, so to the service the message
    // thread looks stuck from then on.
    rig.service->setProbeIfUnset([&posted] { return ++posted > 0; });  // posted, never answered
    bool crossed = false;
    for (int i = 0; i < 400 && !crossed; ++i) {
        crossed = rig.service->stallMs.load() >= 1500;
        if (!crossed)
            juce::Thread::sleep(25);
    }
    ASSERT_TRUE(crossed);
    bool written = false;
    for (int i = 0; i < 200 && !written; ++i) {
        const auto found = rig.folder.findChildFiles(juce::File::findFiles, false, "marker-*.json");
        // Before the first write there may be no marker at all; an empty text stands in for it,
        // and the loop comes round again.
        const std::string text = found.isEmpty() ? std::string() : readWhole(found[0]);
        JsonCursor c{text.data(), text.size(), 0, 0, false};
        written = signedField(parseJsonValue(c).member("mainThreadStallMs")) >= 1500;
        if (!written)
            juce::Thread::sleep(25);
    }
    EXPECT_TRUE(written);
    // Checked before the answer is given, since an answered probe allows the next one to be posted
    // and the count could then grow.
    EXPECT_EQ(posted.load(), 1) << "one probe stays pending";
    // The answer ends the stall.
    probeState().answerCount.fetch_add(1);
    // The count of answers goes up before the pending flag falls, so a thread that sees the flag
    // down also sees the new count.
    probeState().probePending.store(false);
    bool cleared = false;
    for (int i = 0; i < 200 && !cleared; ++i) {
        cleared = rig.service->stallMs.load() == 0;
        if (!cleared)
            juce::Thread::sleep(25);
    }
    EXPECT_TRUE(cleared);
}

TEST(TelemetryService, TenCodesQueueEightAndARepeatOnce)
{
    TelemetryService6 service;  // not configured: the queue is only filled
    // The queue takes the codes 1 to 8 and turns away 9 and 10: its last entry is 8, so a full
    // queue refuses new notices and does not push out old ones. The repeated code and the text
    // without a code leave it at eight.
    for (int code = 1; code <= 10; ++code)
        service.reportErrorDialog("Export failed", "error " + juce::String(code), {});
    service.reportErrorDialog("Again", "error 3", {});
    service.reportErrorDialog("No code", "nothing here", {});
    const std::lock_guard<kv6::PiRecursiveMutex> lock(service.queueLock);
    ASSERT_EQ(service.dialogQueue.size(), 8);
    EXPECT_EQ(service.dialogQueue.getLast().code, 8);
}

// A notice becomes one envelope: its event, tags and log attachment as received.
TEST(TelemetryService, ANoticeReachesTheEndpointScrubbed)
{
    TelemetryRig rig;
    ASSERT_TRUE(rig.server->ok());
    juce::StringPairArray tags;
    // The caller's "kind" collides with a tag the service sets itself, and the service's value
    // "error-dialog" must win. The file path is cut to its last segment.
    tags.set("kind", "mine");
    tags.set("file", "/home/jane/Music/kit.zem");
    rig.service->reportErrorDialog("Save failed", "error 12: /home/jane/x is full", tags);
    ASSERT_TRUE(rig.server->waitForRequests(1, 30.0));
    EXPECT_EQ(rig.server->requests[0].rfind("request 200 ", 0), 0u) << rig.server->requests[0];
    const std::string body = rig.received.getChildFile("1.env").loadFileAsString().toStdString();
    EXPECT_EQ(body.find("jane"), std::string::npos) << body;
    // The event is the third line of the envelope. The second line feed is found first, and the
    // text from there up to the next one is parsed on its own.
    const std::size_t second = body.find('\n', body.find('\n') + 1);
    const std::string eventText = body.substr(second + 1, body.find('\n', second + 1) - second - 1);
    JsonCursor c{eventText.data(), eventText.size(), 0, 0, false};
    const JsonValue event = parseJsonValue(c);
    ASSERT_FALSE(c.failed) << eventText;
    EXPECT_EQ(event.member("message").text, "error dialog (error 12): Save failed - error 12: /home/USER/x is full");
    // The fingerprint is built from the code alone, so notices with the same code and different
    // texts carry the same one.
    EXPECT_EQ(event.member("fingerprint").items.at(0).text, "error-code-12");
    const JsonValue& t = event.member("tags");
    EXPECT_EQ(t.member("kind").text, "error-dialog");
    EXPECT_EQ(t.member("file").text, "kit.zem");
    EXPECT_EQ(t.member("host_exe").text, "ardour7");
    EXPECT_EQ(t.members.back().key, "source_commit");
    EXPECT_NE(body.find("\"filename\": \"kolvaren6_log.txt\""), std::string::npos);
    bool sent = false;  // the file goes once the answer is in
    for (int i = 0; i < 400 && !sent; ++i) {
        sent = rig.deliveryLines().size() == 1;
        if (!sent)
            juce::Thread::sleep(25);
    }
    ASSERT_TRUE(sent);
    // Outcome 0, status 200, first attempt. The line is waited for because the server sees the
    // request before the service has read the answer and removed the file.
    EXPECT_TRUE(rig.deliveryLines()[0].startsWith("D 0x0A41 0 200 1 | "));
    EXPECT_TRUE(rig.outboxNames().isEmpty());
}

// Envelope layout: three lines, attachments with their exact length, the .tmp name gone.
TEST(TelemetryService, EnvelopeLayout)
{
    TelemetryRig rig;
    JsonValue event = JsonValue::object();
    event.set("event_id", JsonValue::string(kId));
    ASSERT_TRUE(rig.service->writeEnvelope(kId, event, {}, 0));
    juce::StringArray names = rig.outboxNames();
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(names[0].endsWith("-" + juce::String(kId) + ".0.env"));
    juce::StringArray lines;
    lines.addTokens(rig.outbox().getChildFile(names[0]).loadFileAsString(), "\n", "");
    // Splitting at line feeds gives one token more than there are line feeds: three complete lines
    // and an empty rest, which proves that the last line is closed too.
    ASSERT_EQ(lines.size(), 4) << "three lines, each ending in a line feed";
    EXPECT_TRUE(lines[0].startsWith("{\"event_id\": \"" + juce::String(kId) + "\", \"sent_at\": \""));
    EXPECT_EQ(lines[1], "{\"type\":\"event\"}");
    EXPECT_EQ(lines[3], "");
    // Clears the outbox so that the next envelope, which has the same id, is again the one file in
    // it.
    rig.outbox().getChildFile(names[0]).deleteFile();

    juce::Array<EnvelopeAttachment> two;
    two.add({});
    // getReference is needed here: the index operator of juce::Array returns a copy, and changes
    // to that would be lost.
    two.getReference(0).filename = "a.txt";
    // The content holds line feeds of its own, so a receiver has to go by the stated length of 5
    // and cannot split the envelope into lines. The line feed that closes the item is not counted
    // in the length.
    two.getReference(0).data.append("a\nb\nc", 5);
    two.add({});
    two.getReference(1).filename = "empty.txt";
    ASSERT_TRUE(rig.service->writeEnvelope(kId, event, two, 1));
    names = rig.outboxNames();
    ASSERT_EQ(names.size(), 1) << "no .tmp left";
    const juce::String text = rig.outbox().getChildFile(names[0]).loadFileAsString();
    EXPECT_TRUE(text.contains("{\"type\": \"attachment\", \"length\": 5, \"filename\": \"a.txt\", "
                              "\"attachment_type\": \"event.attachment\", \"content_type\": \"text/plain\"}\na\nb\nc\n"));
    // An empty attachment still gets its closing line feed right after the header's, so the
    // envelope ends in two of them.
    EXPECT_TRUE(text.endsWith("\"length\": 0, \"filename\": \"empty.txt\", \"attachment_type\": \"event.attachment\", "
                              "\"content_type\": \"text/plain\"}\n\n"));
    rig.service->drainOutbox(rig.timing);
    ASSERT_TRUE(rig.server->waitForRequests(1, 30.0));
    EXPECT_EQ(rig.server->requests[0], "request 200 " + kId) << "the endpoint checked every length";
    bool logged = false;
    // Other lines may have been logged before this one, so the whole log is searched under the
    // lock. The byte count expected in the line is the size of the envelope read back above.
    const std::lock_guard<std::mutex> lock(rig.linesLock);
    for (const auto& l : rig.lines)
        logged = logged || l == "D 0x0A40 1 1 " + juce::String(text.getNumBytesAsUTF8()) + " 2 5 0 | " + juce::String(kId);
    EXPECT_TRUE(logged);
}

// Each answer and its outcome: kept with one more attempt, or gone.
TEST(TelemetryOutbox, AnswersGiveTheirOutcomes)
{
    TelemetryRig rig;
    ASSERT_TRUE(rig.server->ok());
    struct Row {
        const char* mode;
        int outcome, status;
    };
    // Both 2xx answers count as sent. 413 and 307 drop the envelope at once, so a redirect is not
    // followed. 408, 429, 503 and a closed connection, which gives status 0, keep it for another
    // try.
    const Row rows[] = {{"200", 0, 200}, {"299", 0, 299}, {"413", 2, 413}, {"307", 2, 307}, {"408", 1, 408},
                        {"429", 1, 429}, {"503", 1, 503}, {"close", 1, 0}};
    int n = 0;
    for (const Row& r : rows) {
        ASSERT_TRUE(rig.server->setMode(r.mode));
        // A new id for each row ties the last delivery line to the envelope of that row.
        const std::string id = idOf(++n);
        rig.queue(nowMs(), id, 0);
        rig.service->drainOutbox(rig.timing);
        const auto lines = rig.deliveryLines();
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(n)) << r.mode;
        EXPECT_EQ(lines.back(), "D 0x0A41 " + juce::String(r.outcome) + " " + juce::String(r.status) + " 1 | " + juce::String(id))
            << r.mode;
        const juce::StringArray names = rig.outboxNames();
        if (r.outcome == 1) {
            ASSERT_EQ(names.size(), 1) << r.mode;
            EXPECT_TRUE(names[0].endsWith(juce::String(id) + ".1.env")) << r.mode;
            // A kept envelope is deleted before the next row, so that the outbox again holds just
            // the one file that row queues.
            rig.outbox().getChildFile(names[0]).deleteFile();
        } else {
            EXPECT_TRUE(names.isEmpty()) << r.mode;
        }
    }
}

// The outbox's own rules: bad names, the count and byte limits, expiry, the retry
// delay, stale sends and four sends per drain.
TEST(TelemetryOutbox, TidiesTrimsExpiresAndPaces)
{
    TelemetryRig rig;
    ASSERT_TRUE(rig.server->ok());
    const std::int64_t now = nowMs();
    (void) rig.outbox().createDirectory();
    // These are deleted because they end in ".env" but break the name grammar: an upper-case digit
    // in the id, no attempts part, five digits of attempts. "keep.txt" has another extension, is
    // left alone, and is counted in the sizes below.
    for (const char* bad : {"17-0123456789abcdef0123456789abcdeF.0.env", "17-00112233445566778899aabbccddeeff.env",
                            "17-00112233445566778899aabbccddeeff.12345.env"})
        rig.outbox().getChildFile(bad).replaceWithText("x");
    rig.outbox().getChildFile("keep.txt").replaceWithText("x");
    // With an empty transport a drain still tidies and trims but sends nothing, so the limits can
    // be seen without deliveries changing the file count.
    rig.service->setTransport({});  // no sending in this part
    rig.service->drainOutbox(rig.timing);
    EXPECT_EQ(rig.outboxNames(), juce::StringArray("keep.txt"));

    // The creation times rise with i, so idOf(0) is the oldest of 33 and must be the one that
    // goes. Its line has outcome 4, with status 0 as nothing was sent.
    for (int i = 0; i < 33; ++i)
        rig.queue(now - 1000 + i, idOf(i), 0);
    rig.service->drainOutbox(rig.timing);
    EXPECT_EQ(rig.outboxNames().size(), 33) << "32 envelopes and keep.txt";
    EXPECT_FALSE(rig.outbox().getChildFile(envelopeFileName(now - 1000, idOf(0), 0)).exists());
    EXPECT_EQ(rig.deliveryLines().back(), "D 0x0A41 4 0 0 | " + juce::String(idOf(0)));
    for (const auto& f : rig.outbox().findChildFiles(juce::File::findFiles, false, "*.env"))
        f.deleteFile();

    // Two envelopes of 40 MiB break the byte limit together while one alone fits. Again the older
    // goes, though the count of two is far below 32.
    rig.queue(now - 2, idOf(100), 0, 40u << 20);
    rig.queue(now - 1, idOf(101), 0, 40u << 20);
    rig.service->drainOutbox(rig.timing);
    EXPECT_FALSE(rig.outbox().getChildFile(envelopeFileName(now - 2, idOf(100), 0)).exists()) << "the older of 2 x 40 MiB";
    EXPECT_TRUE(rig.outbox().getChildFile(envelopeFileName(now - 1, idOf(101), 0)).exists());
    rig.outbox().getChildFile(envelopeFileName(now - 1, idOf(101), 0)).deleteFile();

    rig.service->setTransport([&rig](const juce::String& u, const juce::String& h, const juce::MemoryBlock& b) {
        return rig.service->defaultTransport(u, h, b);
    });
    // 24 attempts are the end, whatever the age, while 23 still leave one more. The second file
    // expires by its creation time: 2592000001 ms is 30 days and one millisecond.
    rig.queue(now, idOf(200), 24);
    rig.queue(now - 2592000001LL, idOf(201), 0);
    rig.queue(now, idOf(202), 23);
    rig.service->drainOutbox(rig.timing);
    const auto expired = rig.deliveryLines();
    ASSERT_GE(expired.size(), 3u);
    // The earlier parts of this test have left lines of their own, so the two expiry lines are
    // counted by their full text and not by their place.
    EXPECT_TRUE(std::count(expired.begin(), expired.end(), "D 0x0A41 3 0 24 | " + juce::String(idOf(200))) == 1);
    EXPECT_TRUE(std::count(expired.begin(), expired.end(), "D 0x0A41 3 0 0 | " + juce::String(idOf(201))) == 1);
    EXPECT_EQ(rig.outboxNames().size(), 2) << "attempts 23 waits for its delay";
    for (const auto& f : rig.outbox().findChildFiles(juce::File::findFiles, false, "*.env"))
        f.deleteFile();

    // After attempt 3 the delay is 4 minutes from the last attempt.
    const juce::File retry = rig.queue(now, idOf(300), 3);
    // Three minutes are too short for a delay of four, so the file stays; a second past four
    // minutes it is sent. The creation time in the name stays the same, which shows that the wait
    // counts from the file's modification time.
    setAgeMs(retry, 3 * 60000);
    rig.service->drainOutbox(rig.timing);
    EXPECT_TRUE(retry.exists());
    setAgeMs(retry, 4 * 60000 + 1000);
    rig.service->drainOutbox(rig.timing);
    EXPECT_FALSE(retry.exists());
    EXPECT_EQ(rig.deliveryLines().back(), "D 0x0A41 0 200 4 | " + juce::String(idOf(300)));

    // Stale sends: recovered, or dropped when the queued twin exists.
    const juce::File lone = rig.outbox().getChildFile(envelopeFileName(now, idOf(400), 0).replace(".env", ".sending"));
    lone.replaceWithText("x");
    setAgeMs(lone, 61 * 60000);
    // Here the same envelope exists under both names. Renaming the stale one would overwrite the
    // queued file, so the stale copy is dropped and the queued one stays.
    const juce::File twin = rig.queue(now, idOf(401), 0);
    const juce::File twinSending = twin.withFileExtension("sending");
    twinSending.replaceWithText("x");
    setAgeMs(twinSending, 61 * 60000);
    // Sending is switched off so that a recovered envelope stays in the outbox, where the checks
    // can see it.
    rig.service->setTransport({});
    rig.service->drainOutbox(rig.timing);
    EXPECT_TRUE(lone.withFileExtension("env").existsAsFile());
    EXPECT_FALSE(lone.exists());
    EXPECT_FALSE(twinSending.exists());
    EXPECT_TRUE(twin.existsAsFile());
    for (const auto& f : rig.outbox().findChildFiles(juce::File::findFiles, false, "*.env"))
        f.deleteFile();

    rig.service->setTransport([&rig](const juce::String& u, const juce::String& h, const juce::MemoryBlock& b) {
        return rig.service->defaultTransport(u, h, b);
    });
    const std::size_t before = rig.server->requests.size();
    // Of ten due envelopes one drain sends four, so six stay with their names unchanged. This is
    // what keeps a long outbox from going out in one burst.
    for (int i = 0; i < 10; ++i)
        rig.queue(now - 100 + i, idOf(500 + i), 0);
    rig.service->drainOutbox(rig.timing);
    EXPECT_EQ(rig.outboxNames().size(), 7) << "six envelopes and keep.txt";
    ASSERT_TRUE(rig.server->waitForRequests(before + 4, 10.0));
}

// A transport that throws counts as no answer.
TEST(TelemetryOutbox, AThrowingTransportKeepsTheEnvelope)
{
    TelemetryRig rig;
    // The exception must not leave drainOutbox. It gives status 0 and outcome 1, the same as a
    // closed connection, and the file comes back with one attempt counted.
    rig.service->setTransport([](const juce::String&, const juce::String&, const juce::MemoryBlock&) -> int {
        throw std::runtime_error("down");
    });
    rig.queue(nowMs(), kId, 0);
    rig.service->drainOutbox(rig.timing);
    EXPECT_EQ(rig.deliveryLines().back(), "D 0x0A41 1 0 1 | " + juce::String(kId));
    EXPECT_TRUE(rig.outboxNames()[0].endsWith(".1.env"));
}

// An endpoint that accepts and never answers does not hold up shutdown: the request is
// cancelled and the envelope kept with one more attempt.
TEST(TelemetryOutbox, AHangingEndpointNeverBlocksShutdown)
{
    TelemetryRig rig;
    ASSERT_TRUE(rig.server->setMode("hang"));
    // The notice makes the service's own thread do the send. A direct drainOutbox call would hang
    // this test's thread instead, and it could not go on to destroy the service.
    rig.service->reportErrorDialog("Export failed", "error 9", {});
    // Waits until the request has arrived, so that the reset below really meets a send in progress
    // and not an idle thread.
    ASSERT_TRUE(rig.server->waitForRequests(1, 30.0));
    const auto started = std::chrono::steady_clock::now();
    rig.service.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    const juce::StringArray names = rig.outboxNames();
    ASSERT_EQ(names.size(), 1);
    // The name must have gone back from ".sending" to ".env" before the service ended; otherwise
    // the envelope would sit there until it counted as stale.
    EXPECT_TRUE(names[0].endsWith(".1.env")) << names[0];
}

// A slow ingest host holds every send of a drain for its whole timeout: the marker still
// beats between the sends, so another process's scan never takes this live session for a
// dead one.
TEST(TelemetryOutbox, TheMarkerBeatsBetweenSlowSends)
{
    TelemetryRig rig;
    TelemetryService6::Timing t = rig.timing;
    // A beat is due every 400 ms and a send takes 600 ms, so between the starts of two sends at
    // least one beat falls due.
    t.markerIntervalMs = 400;
    rig.service->setTiming(t);
    const juce::File marker = firstMarker(rig.folder);
    ASSERT_NE(marker, juce::File());
    auto beat = [&marker] {
        const std::string text = readWhole(marker);
        JsonCursor c{text.data(), text.size(), 0, 0, false};
        const JsonValue v = parseJsonValue(c);
        // A marker that cannot be parsed gives 0, which no real beat equals, so the check at the
        // end fails on it and does not compare a stray number.
        return c.failed ? std::int64_t{0} : signedField(v.member("beatMs"));
    };
    std::mutex lock;
    std::vector<std::int64_t> beats;
    juce::WaitableEvent fourth;
    rig.service->setTransport([&](const juce::String&, const juce::String&, const juce::MemoryBlock&) {
        {
            const std::lock_guard<std::mutex> hold(lock);
            // The beat is read when a send starts, before the sleep, so each entry shows what was
            // on disk after the send before it.
            beats.push_back(beat());
            if (beats.size() == 4)
                fourth.signal();
        }
        juce::Thread::sleep(600);  // the host's timeout
        return 503;
    });
    // One digit is appended to the zeros to fill the id to 32 characters. Together with the notice
    // below there are five envelopes, and one drain sends four.
    for (int i = 0; i < 4; ++i)
        rig.queue(nowMs() - 10 - i, "0000000000000000000000000000000" + std::to_string(i), 0);
    rig.service->reportErrorDialog("Export failed", "error 7", {});  // the drain runs on the service thread
    ASSERT_TRUE(fourth.wait(30000));
    const std::lock_guard<std::mutex> hold(lock);
    // The comparison starts with the third send against the second. For the second send it is
    // enough that the marker could be read.
    for (std::size_t i = 2; i < 4; ++i)
        EXPECT_GT(beats[i], beats[i - 1]) << "send " << i << " came 600 ms after the last with no new beat";
    EXPECT_GT(beats[1], 0);
}

// Two services on one outbox, as two processes would be: every envelope arrives once.
TEST(TelemetryOutbox, TwoDrainersSendEachEnvelopeOnce)
{
    TelemetryRig a;
    auto other = std::make_shared<TelemetryService6>();
    other->setTiming(a.timing);
    // The second service shares the folder and the server but has no log callback, so the rig's
    // lines hold what the first service did.
    other->configure(session(), a.folder, {}, {true, "http://127.0.0.1:" + juce::String(a.server->port()), "42", kKey});
    const std::int64_t now = nowMs();
    for (int i = 0; i < 8; ++i)
        a.queue(now - 100 + i, idOf(700 + i), 0);
    // A drain sends at most four, so two drains on each side could make 16 sends for 8 envelopes.
    // A file taken by one side must therefore be closed to the other, or an id would arrive twice.
    std::thread second([&] {
        other->drainOutbox(a.timing);
        other->drainOutbox(a.timing);
    });
    a.service->drainOutbox(a.timing);
    a.service->drainOutbox(a.timing);
    second.join();
    ASSERT_TRUE(a.server->waitForRequests(8, 10.0));
    EXPECT_EQ(a.server->count(), 8);
    std::vector<std::string> ids;
    // A request line ends in the event id, so the text after its last space is taken. Sorting puts
    // equal ids side by side, and unique then reports the first repeat.
    for (const auto& r : a.server->requests)
        ids.push_back(r.substr(r.rfind(' ') + 1));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

// The body of a helper process (this program, run again with KV6_TELEMETRY_HELPER set):
// a live service in the given folder, then "ready" and the way out the parent asked for.
TEST(TelemetryExitHelper, Body)
{
    const char* how = std::getenv("KV6_TELEMETRY_HELPER");
    // In a normal run of the whole program the variable is not set, and this test skips itself
    // instead of ending the process.
    if (how == nullptr)
        GTEST_SKIP() << "runs only as the helper process of TelemetryExit";
    const juce::File folder(juce::String(std::getenv("KV6_TELEMETRY_FOLDER")));
    // The shared_ptr itself is on the heap, so std::exit finds the service still alive: no scope
    // and no static destructor lets go of it. Just the "destroy" row deletes it.
    auto* service = new std::shared_ptr<TelemetryService6>(std::make_shared<TelemetryService6>());
    (*service)->configure(session(), folder, {}, {true, "http://127.0.0.1:9", "42", kKey});
    // "ready" may be printed only after the log exists, since the parent then kills the process
    // and counts the files left behind.
    for (int i = 0; i < 400 && folder.findChildFiles(juce::File::findFiles, false, "log-*.txt").isEmpty(); ++i)
        juce::Thread::sleep(25);
    std::printf("ready\n");
    // Standard output is fully buffered when it goes to a pipe, so without the flush the parent
    // would wait for a line still held here.
    std::fflush(stdout);
    if (std::string(how) == "destroy")
        delete service;
    if (std::string(how) == "kill")
        for (;;)
            juce::Thread::sleep(1000);
    std::exit(0);  // with the service alive unless destroyed
}

TEST(TelemetryExit, WhatEachEndLeavesBehind)
{
    struct Row {
        const char* how;
        bool marker, exitFile;
    };
    // An orderly exit with the service alive leaves marker, log and an empty ".exit" file; a kill
    // leaves the first two without it; a destroyed service leaves none. So a marker without its
    // ".exit" file is what tells a sudden end from a normal one.
    const Row rows[] = {{"exit", true, true}, {"destroy", false, false}, {"kill", true, false}};
    for (const Row& r : rows) {
        const juce::File folder = scratch("telemetry-exit");
        // Runs this same program with a filter that selects the helper test, and passes the way
        // out and the folder in the environment.
        kv6::test::ChildRun helper(
            juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString(),
            {"--gtest_filter=TelemetryExitHelper.Body"},
            {std::string("KV6_TELEMETRY_HELPER=") + r.how, "KV6_TELEMETRY_FOLDER=" + folder.getFullPathName().toStdString()});
        // EXPECT and not ASSERT: even when the line does not come, the child must still be killed
        // or waited for.
        EXPECT_TRUE(helper.waitForLine("ready", 30.0)) << r.how;
        if (std::string(r.how) == "kill")
            helper.kill(SIGKILL);
        EXPECT_TRUE(helper.wait(30.0)) << r.how;
        // The pattern has to match the whole name, so "marker-*.json" does not count the
        // ".json.exit" file, which is listed on its own.
        const auto markers = folder.findChildFiles(juce::File::findFiles, false, "marker-*.json");
        const auto logs = folder.findChildFiles(juce::File::findFiles, false, "log-*.txt");
        const auto exits = folder.findChildFiles(juce::File::findFiles, false, "marker-*.json.exit");
        EXPECT_EQ(markers.size(), r.marker ? 1 : 0) << r.how;
        EXPECT_EQ(logs.size(), r.marker ? 1 : 0) << r.how;
        EXPECT_EQ(exits.size(), r.exitFile ? 1 : 0) << r.how;
        // The size is checked again because a failed EXPECT does not stop the test, and the lines
        // inside take the first entry.
        if (r.exitFile && exits.size() == 1) {
            EXPECT_EQ(exits[0].getSize(), 0);
            EXPECT_EQ(exits[0].getFileName(), markers[0].getFileName() + ".exit");
        }
    }
}
