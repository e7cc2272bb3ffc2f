// The scan for earlier sessions that died: each dead marker is claimed by a rename
// that never replaces, so of several processes scanning one folder only one reports it.
#include "services/telemetry/CrashReports.h"
#include "services/telemetry/TelemetryService6.h"
#include "runtime/Utf8.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kv6::telem {
namespace {

// Sweeps leftovers from the telemetry folder, then takes each remaining marker through checks that
// end in a crash event, an unclean-exit event or silent removal. The last beat must be old enough,
// and a record is sought in the kit's database or through findDeadSessionRecord. A session without
// a crash near its last beat must also be seen unchanged in two scans before it is claimed. Queued
// sessions leave a key in sent-records.txt, which later scans read to pass over the same record.
// stateLock covers only the copying of paths and the log sink; file work runs outside it, and
// additions to the sent records take a lock between processes.
constexpr std::int64_t kDayMs = 86400000;
constexpr std::int64_t kMaxMarkerBytes = 65536;
constexpr std::int64_t kMaxKitDumpBytes = 20971520;

// A file whose time cannot be read counts as written in 1970, so it passes every age limit used
// here.
std::int64_t scanAgeOf(const juce::File& f, std::int64_t now) { return now - fileTimeMs(f); }

juce::Array<juce::File> scanListed(const juce::File& folder, const char* pattern)
{
    juce::Array<juce::File> out;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, pattern, juce::File::findFiles))
        out.add(entry.getFile());
    return out;
}

// This counter does not follow the wall clock, so a clock change cannot shorten or stretch the
// confirmation wait.
std::int64_t scanCounterMs() { return static_cast<std::int64_t>(juce::Time::getMillisecondCounterHiRes()); }

// A marker's "logFile" counts only when it names a session log directly in this
// folder: a planted marker must not steer reads, uploads or deletes elsewhere.
juce::File sessionLogOf(const JsonValue& marker, const juce::File& folder)
{
    const juce::File named(juce::String::fromUTF8(core::wellFormedUtf8(stringField(marker.member("logFile"))).c_str()));
    const juce::String name = named.getFileName();
    // "log-abc.txt" in this folder yields the id "abc", which must also be usable. An empty File
    // means no log, and callers compare with juce::File() before deleting.
    if (!juce::File::isAbsolutePath(named.getFullPathName()) || named.getParentDirectory() != folder
        || !name.startsWith("log-") || !name.endsWith(".txt")
        || !isUsableSessionId(name.substring(4, name.length() - 4)))
        return {};
    return folder.getChildFile(name);
}

// A dump the kit marked uploaded: the first mark when it is usable, else the older one.
bool markedUploaded(const juce::File& f)
{
    char value[8] = {};
    const std::string path = f.getFullPathName().toStdString();
    ssize_t n = ::getxattr(path.c_str(), "user.org.chromium.crashpad.database.uploaded", value, sizeof value);
    // The value is expected to be 1 to 7 bytes long. A failed, empty or longer read falls back to
    // the older name, but a readable "0" under the first name is final and means not uploaded.
    if (n <= 0 || n > 7)
        n = ::getxattr(path.c_str(), "user.com.googlecode.crashpad.uploaded", value, sizeof value);
    return n == 1 && value[0] == '1';
}

// Serialises rewrites of the sent records between processes; the lock file stays.
class SentRecordsLock {
public:
    // The lock file must not be deleted after use: one process could then hold the lock on the
    // removed file while another creates and locks a new one, and both would rewrite the records.
    explicit SentRecordsLock(const juce::File& folder)
        : fd(::open(folder.getChildFile("sent-records.txt.lock").getFullPathName().toRawUTF8(),
                    O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd >= 0)
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~SentRecordsLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    SentRecordsLock(const SentRecordsLock&) = delete;
    SentRecordsLock& operator=(const SentRecordsLock&) = delete;

private:
    int fd;
};

}  // namespace

// A missing or unreadable file gives an empty text, the same as a file without records, so nothing
// then counts as sent.
std::string TelemetryService6::readSentRecords()
{
    juce::File folder;
    {
        const std::lock_guard<PiRecursiveMutex> lock(stateLock);
        folder = telemetryFolder;
    }
    const juce::File f = folder.getChildFile("sent-records.txt");
    if (folder == juce::File() || !f.existsAsFile())
        return {};
    juce::MemoryBlock block;
    if (!f.loadFileAsData(block))
        return {};
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

void TelemetryService6::writeSentRecords(const std::string& text)
{
    juce::File folder;
    {
        const std::lock_guard<PiRecursiveMutex> lock(stateLock);
        folder = telemetryFolder;
    }
    if (folder != juce::File())
        (void) folder.getChildFile("sent-records.txt")
            .replaceWithText(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), false, false, "\n");
}

void TelemetryService6::addSentRecord(const std::string& key)
{
    juce::File folder;
    {
        const std::lock_guard<PiRecursiveMutex> lock(stateLock);
        folder = telemetryFolder;
    }
    if (folder == juce::File() || key.empty())
        return;
    const SentRecordsLock lock(folder);
    // The records are read again while the file lock is held. Using a text read before the lock
    // would lose a key another process added in between.
    writeSentRecords(composeSentRecords(readSentRecords(), key));
}

// The first number is 0 for a crash near the last beat, 1 for none, 2 for a tool host. The last is
// the outcome: 0 queued, 1 exit file present, 2 no start time or under a minute long, 3 kit active
// but no record, 4 over the limit per scan, 5 not queued, 6 tool host.
void TelemetryService6::logScan(int nearBeat, int kind, int outcome)
{
    std::function<void(const juce::String&)> sink;
    {
        const std::lock_guard<PiRecursiveMutex> lock(stateLock);
        // The sink is copied so that it runs without stateLock; a sink that calls back or blocks
        // then holds up no other thread. What it throws is dropped, so logging cannot end a scan.
        sink = logSink;
    }
    if (!sink)
        return;
    try {
        sink("D 0x0A42 " + juce::String(nearBeat) + " " + juce::String(kind) + " " + juce::String(outcome));
    } catch (...) {
    }
}

// Looks only at "completed" dumps without the upload mark and keeps the latest that ties to the
// session. `out` is overwritten with each better dump and stays untouched when the result is
// false.
bool TelemetryService6::findKitDump(const juce::File& database, law::Window window, const SessionIdentity& identity,
                                    const std::string& sentRecords, FoundRecord& out) const
{
    if (!database.isDirectory())
        return false;
    bool found = false;
    for (const juce::File& f : scanListed(database.getChildFile("completed"), "*.dmp")) {
        if (markedUploaded(f))
            continue;
        const std::int64_t size = f.getSize();
        juce::MemoryBlock block;
        if (size < 33 || size > kMaxKitDumpBytes || !f.loadFileAsData(block))
            continue;
        std::string bytes(static_cast<const char*>(block.getData()), block.getSize());
        const MinidumpFacts facts = readMinidump(bytes.data(), bytes.size());
        if (!facts.ok)
            continue;
        const std::int64_t t = static_cast<std::int64_t>(facts.timeDateStamp) * 1000;
        int match = 0;
        std::string key;
        // out.timeMs counts as the time to beat only once this call has found something, so an old
        // value in `out` cannot hide a dump.
        if (!dumpTiesToSession(facts, f.getFileName(), window, identity, sentRecords, found ? out.timeMs : 0, match, key))
            continue;
        out = FoundRecord{};
        out.kind = 5;
        out.name = f.getFileName();
        out.bytes = std::move(bytes);
        out.timeMs = t;
        out.key = key;
        out.match = match;
        found = true;
    }
    return found;
}

void TelemetryService6::scanDeadSessions(const Timing& t)
{
    juce::File folder, ownMarker, ownLog;
    {
        const std::lock_guard<PiRecursiveMutex> lock(stateLock);
        folder = telemetryFolder;
        ownMarker = markerFile;
        ownLog = logFile;
    }
    if (folder.getFullPathName().isEmpty())
        return;
    const std::int64_t now = juce::Time::currentTimeMillis();

    // A claimed marker is normally deleted at the end of its pass, so one a day old was left by a
    // process that stopped midway. Clearing these first lets the log sweep below remove their logs
    // in the same scan.
    for (const juce::File& f : scanListed(folder, "*.claimed"))
        if (scanAgeOf(f, now) > kDayMs)
            f.deleteFile();
    for (const juce::File& f : scanListed(folder, "marker-*.lock"))
        if (scanAgeOf(f, now) > kStaleMs)
            f.deleteFile();
    for (const juce::File& f : scanListed(folder, "log-*.txt")) {
        if (f == ownLog || scanAgeOf(f, now) <= kDayMs)
            continue;
        const juce::String name = f.getFileName();
        // Nine characters is "log-" and ".txt" around an id of one. Such a log stays while a
        // marker or claimed marker with its id exists, since that session may still be reported
        // with it.
        if (name.length() >= 9) {
            const juce::File marker = folder.getChildFile("marker-" + name.substring(4, name.length() - 4) + ".json");
            if (marker.existsAsFile() || marker.getSiblingFile(marker.getFileName() + ".claimed").existsAsFile())
                continue;
        }
        f.deleteFile();
    }
    for (const juce::File& f : scanListed(folder, "marker-*.json.exit"))
        if (!f.getSiblingFile(f.getFileNameWithoutExtension()).existsAsFile() && scanAgeOf(f, now) > kDayMs)
            f.deleteFile();

    int queued = 0;
    const juce::File database = folder.getSiblingFile("SentryDB");
    for (const juce::File& m : scanListed(folder, "marker-*.json")) {
        // Tested only between markers, so a claimed session is always carried through to its
        // clean-up.
        if (threadShouldExit())
            return;
        if (m == ownMarker)
            continue;
        const juce::File exitFile = m.getSiblingFile(m.getFileName() + ".exit");
        JsonValue marker;
        juce::MemoryBlock raw;
        if (m.getSize() <= kMaxMarkerBytes && m.loadFileAsData(raw)) {
            JsonCursor cursor{static_cast<const char*>(raw.getData()), raw.getSize(), 0, 0, false};
            marker = parseJsonValue(cursor);
            if (cursor.failed)
                marker = JsonValue();
        }
        // An oversized, unreadable or malformed marker ends up here too, as its value never became
        // an object. It is removed without an event.
        if (marker.kind != JsonValue::Kind::Object) {
            m.deleteFile();
            continue;
        }
        const std::int64_t beat = markerTimeMs(marker, "beatMs");
        const std::int64_t start = markerTimeMs(marker, "startMs");
        // A beat later than `now`, as after the clock was set back, gives a negative age and
        // counts as alive.
        if (now - beat < t.deadAfterMs)
            continue;
        // The product's own tool hosts are cleared away without a claim or an event.
        if (isOwnToolHost(juce::String::fromUTF8(core::wellFormedUtf8(stringField(marker.member("hostPath"))).c_str()))) {
            exitFile.deleteFile();
            if (const juce::File log = sessionLogOf(marker, folder); log != juce::File())
                log.deleteFile();
            m.deleteFile();
            logScan(2, 0, 6);
            continue;
        }
        const bool kitActive = stringField(marker.member("format")) == "Standalone"
                               && marker.member("crashSdk").kind == JsonValue::Kind::Bool && marker.member("crashSdk").flag;
        const std::string sent = readSentRecords();
        FoundRecord record;
        bool found = false;
        if (beat > 0 && start > 0) {
            // The window runs from a minute before the start to ten minutes after the last beat:
            // start 1000000 and beat 2000000 give 940000 to 2600000. The late end leaves room for
            // a crash some time after that beat.
            const law::Window window{start - 60000, beat + 600000};
            const SessionIdentity identity = readSessionIdentity(marker);
            if (kitActive) {
                found = findKitDump(database, window, identity, sent, record);
                if (!found) {
                    FoundRecord other;
                    // Another record stands in only if the kit's database holds no dump of this
                    // session at all. A dump that is pending, uploaded or already sent blocks it,
                    // or one crash could be reported from two sources. The record must also be
                    // less than 47 hours old.
                    if (findDeadSessionRecord(marker, window, sent, other) && !crashKitHasSessionDump(database, window, identity)
                        && other.timeMs > 0 && now - other.timeMs <= 169199999) {
                        record = std::move(other);
                        found = true;
                    }
                }
            } else {
                found = findDeadSessionRecord(marker, window, sent, record);
            }
        }
        // The 1000 ms make up for dump times cut to whole seconds: a crash at 500400 is stamped
        // 500000 and still counts as near a beat at 500300. A found record earlier than that may
        // not be what ended the session, so it has to wait like none at all.
        const bool noCrashNearBeat = !found || record.timeMs <= 0 || beat <= 0 || record.timeMs < beat - 1000;
        // Crash reports can reach the disk some time after the process died, so a session without
        // a fitting one gets a longer grace period.
        if (noCrashNearBeat && now - beat < t.noRecordGraceMs)
            continue;
        const std::string sessionKey = sessionRecordKey(m.getFileName(), start);
        if (noCrashNearBeat) {
            // Bounds the map. Clearing it loses no session, as the markers are still on disk, but
            // every waiting one starts its wait again.
            if (pendingDeadSessions.size() >= 65)
                pendingDeadSessions.clear();
            PendingDeadSession& entry = pendingDeadSessions[m.getFileName()];
            // The same beat must be seen again at least confirmMs later. A process that was only
            // suspended writes a newer beat once it resumes, which restarts the wait instead of
            // having it reported dead.
            const bool confirmed = beat > 0 && beat == entry.beatMs && scanCounterMs() - entry.firstSeenMs >= t.confirmMs;
            if (!confirmed) {
                if (entry.beatMs != beat)
                    entry = {beat, scanCounterMs()};
                continue;
            }
            // The unclean exit of this session was already queued. Its marker stays until the beat
            // is a day old, so a crash record that turns up meanwhile can still be reported.
            if (!found && containsLine(sent, sessionKey)) {
                if (now - beat > kDayMs) {
                    exitFile.deleteFile();
                    m.deleteFile();
                }
                continue;
            }
        }
        pendingDeadSessions.erase(m.getFileName());
        const juce::File claimed = m.getSiblingFile(m.getFileName() + ".claimed");
        // From here on the session belongs to this process. A failed rename, as when another
        // process was faster, must leave the log and exit file alone, since the other one still
        // needs them.
        if (!renameNoReplace(m.getFullPathName().toRawUTF8(), claimed))
            continue;
        const juce::File log = sessionLogOf(marker, folder);
        const bool exited = exitFile.existsAsFile();
        int outcome = 5;
        // A scan queues at most three events. Further claimed sessions are not put off to a later
        // scan: they fall through to the clean-up with outcome 4.
        if (queued >= 3) {
            outcome = 4;
        } else if (found) {
            try {
                if (queueCrashEvent(marker, record, log)) {
                    // The key is added only once the event is queued, so a refused event does not
                    // mark its record as sent.
                    addSentRecord(record.key);
                    ++queued;
                    outcome = 0;
                }
            } catch (...) {
            }
        } else if (kitActive) {
            outcome = 3;
        } else if (start <= 0 || exited) {
            // An exit file shows that the session reached its exit, so no unclean exit is reported
            // even though the marker was left behind.
            outcome = exited ? 1 : 2;
        } else if (beat - start <= 59999) {
            outcome = 2;
        } else {
            try {
                if (queueUncleanShutdownEvent(marker, log)) {
                    addSentRecord(sessionKey);
                    ++queued;
                    outcome = 0;
                }
            } catch (...) {
            }
        }
        logScan(noCrashNearBeat ? 1 : 0, found ? record.kind : 0, outcome);
        // The clean-up runs for every outcome, failed queueing included, so a claimed session gets
        // one attempt. It must follow the queue calls, which are handed the log file.
        claimed.deleteFile();
        exitFile.deleteFile();
        if (log != juce::File())
            log.deleteFile();
    }
}

}  // namespace kv6::telem
