#pragma once
// The process-wide telemetry service (thread "kv6-telemetry"), on only when the user
// opted in and named an ingest endpoint. Its thread keeps this session's marker fresh,
// turns error notices into events, queues every event as an envelope file in the outbox
// and sends the outbox to the endpoint. All disk and network work runs on that thread.
//
// Lock order: stateLock, then queueLock, then streamLock, then the exit marker's mutex.
// No lock is held over file or network work.
#include "platform/PiRecursiveMutex.h"
#include "services/HttpRequest.h"
#include "services/telemetry/CrashReports.h"
#include "services/telemetry/TelemetryJson.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kv6::telem {

// The facts of this session the processor's constructor gives.
struct TelemetryConfig {
    juce::String version, pluginFormat, hostName, hostPath, os;
    bool crashReportingActive = false;
    std::int64_t processId = 0, processStartMs = 0;
    juce::String buildId, sessionId, telemetryFolder;
};

// Where events go, from the app-wide settings. Telemetry is on only when `optIn` is
// true and all three values are well formed (see `deliveryIsOn`).
struct DeliverySettings {
    bool optIn = false;
    juce::String ingestHost;  // host[:port] for https, or an http:// URL of this machine
    juce::String projectId;   // decimal digits
    juce::String publicKey;   // 32 lower-case hex digits
};

// One error notice the user saw, waiting to become an event.
struct ErrorDialogReport {
    int code = 0;
    juce::String title, message;
    juce::StringPairArray tags{true};
};

// One attachment of an envelope.
struct EnvelopeAttachment {
    juce::String filename;
    juce::MemoryBlock data;
    juce::String attachmentType{"event.attachment"};
    juce::String contentType{"text/plain"};
};

// One valid queued envelope of the outbox.
struct OutboxEntry {
    juce::File file;
    std::int64_t createdMs = 0;
    std::string eventId;
    std::int32_t attempts = 0;
};

// The process-wide main-thread probe: set by the service thread when it posts a probe,
// answered on the message thread.
struct ProbeState {
    std::atomic<bool> probePending{false};
    std::atomic<std::int64_t> mainThreadMs{0};
    std::atomic<std::int32_t> answerCount{0};
};
ProbeState& probeState();

// Posts one probe message that answers probeState() on the message thread; false when
// there is no message manager. Any thread; allocates.
bool postMainThreadProbe();

class TelemetryService6 : public juce::Thread {
public:
    struct Timing {
        std::int64_t markerIntervalMs = 30000;
        std::int64_t firstScanDelayMs = 20000;
        std::int64_t scanIntervalMs = 60000;
        std::int64_t deadAfterMs = 45000;
        std::int64_t noRecordGraceMs = 300000;
        std::int64_t confirmMs = 90000;
        std::int32_t stopTimeoutMs = 5000;
        std::int64_t retryBaseMs = 60000;
        std::int64_t stallThresholdMs = 10000;
    };
    using Transport = std::function<int(const juce::String& url, const juce::String& headers, const juce::MemoryBlock& body)>;

    TelemetryService6();
    ~TelemetryService6() override;

    // The live service, or a new one when none lives. Any thread; locks, allocates.
    static std::shared_ptr<TelemetryService6> acquire();

    // Sets the probe hook unless one is set. Any thread; locks stateLock.
    void setProbeIfUnset(std::function<bool()> hook);

    // The first call stores the session facts, the folder, the sink and the delivery
    // settings. The thread starts only when the delivery settings are on; otherwise
    // nothing is ever written, read or sent. Later calls do nothing. Returns true for the
    // call that stored the config. Any thread; locks stateLock, allocates.
    bool configure(const TelemetryConfig& session, const juce::File& folder,
                   std::function<void(const juce::String&)> sink, const DeliverySettings& delivery);

    // Queues one error notice as an event (once per code, at most 8 codes) and wakes the
    // thread. Nothing is queued when telemetry was configured off. Any thread (the editor
    // on the message thread); locks stateLock, then queueLock; allocates.
    void reportErrorDialog(const juce::String& title, const juce::String& message, const juce::StringPairArray& tags);

    // An instance's teardown begins or ends: the count is shared by every instance and
    // teardownMs keeps the first begin until the last end. Each asks for a marker
    // rewrite. Any thread; no lock, no allocation.
    void beginTeardown();
    void endTeardown();

    // Marks the marker dirty and wakes the thread. Any thread; no lock.
    void requestMarkerRewrite();

    // Service thread (or a test with the thread stopped): tidies the outbox and sends
    // at most four due envelopes. Locks stateLock only for copies.
    void drainOutbox(const Timing& t);
    // The envelope URL ("" while uploads are off) and copies of the delivery settings.
    // Any thread; locks stateLock.
    juce::String ingestUrl(bool& uploadEnabledOut, juce::String& overrideOut);
    // Writes one envelope under its final outbox name; false when nothing was queued.
    // Service thread; locks stateLock for copies; allocates.
    bool writeEnvelope(const juce::String& eventId, const JsonValue& event,
                       const juce::Array<EnvelopeAttachment>& attachments, int kind);
    // Builds the event of one report and queues it. Service thread.
    void buildErrorDialogEvent(const ErrorDialogReport& report);
    // Writes the session marker and the session log file. Service thread.
    void writeSessionMarker();
    // Writes the marker when the last write is markerIntervalMs old: called between the
    // sends of a drain too, so a slow ingest host never makes this live session look
    // dead to another process's scan. Any thread; does nothing off the service thread.
    void beatIfDue(const Timing& t);
    // Turns earlier sessions that ended without a clean exit into events: each dead
    // marker is claimed by a rename, matched with a crash record when there is one, and
    // reported once (0x0A42 lines to the sink). Service thread; locks stateLock only
    // for copies, and "sent-records.txt.lock" (flock) while the sent records change.
    void scanDeadSessions(const Timing& t);
    // The crash record of a dead session: the host's dump folders, then the OS crash
    // reports under HOME. Service thread; reads files, takes no lock.
    bool findDeadSessionRecord(const JsonValue& marker, law::Window window, const std::string& sentRecords,
                               FoundRecord& out) const;
    // The newest dump of the session in the crash layer's "completed" folder that is not
    // marked uploaded and not in the sent records (kind 5). Service thread.
    bool findKitDump(const juce::File& database, law::Window window, const SessionIdentity& identity,
                     const std::string& sentRecords, FoundRecord& out) const;
    // The session-end events, queued as envelopes of kind 1; false when nothing was
    // queued. Service thread; locks stateLock for copies; allocates.
    bool queueUncleanShutdownEvent(const JsonValue& marker, const juce::File& logFile);
    bool queueCrashEvent(const JsonValue& marker, const FoundRecord& record, const juce::File& logFile);
    // The events themselves. Any thread, pure; allocate.
    static JsonValue buildUncleanShutdownEvent(const JsonValue& marker, const juce::String& eventId,
                                               const juce::String& timestamp, const juce::String& os,
                                               const juce::String& installId);
    static JsonValue buildCrashEvent(const JsonValue& marker, const FoundRecord& record, const juce::String& eventId,
                                     const juce::String& timestamp, const juce::String& os,
                                     const juce::String& installId);
    // "sent-records.txt" of the telemetry folder: its whole text ("" when missing), its
    // rewrite through a temporary file, and one key added under the folder's flock.
    // Service thread.
    std::string readSentRecords();
    void writeSentRecords(const std::string& text);
    void addSentRecord(const std::string& key);
    // Hands one 0x0A42 line to the log sink. Service thread.
    void logScan(int nearBeat, int kind, int outcome);
    // Hands one 0x0A41 line to the log sink. Service thread.
    void logDelivery(int outcome, int status, int attempts, const std::string& eventId);

    // Test hooks, under stateLock.
    void setTiming(const Timing& t);
    void setTransport(Transport t);

    // The HTTP transport: POST with the headers, no redirects followed, the answer's
    // body left unread; the status, 0 when there was none. Service thread;
    // locks streamLock.
    int defaultTransport(const juce::String& url, const juce::String& headers, const juce::MemoryBlock& body);

    void run() override;

    PiRecursiveMutex stateLock;  // first in the lock order
    PiRecursiveMutex queueLock;  // after stateLock
    bool configured = false;
    bool telemetryOn = false;
    TelemetryConfig config;
    juce::String installId;
    juce::File telemetryFolder, markerFile, logFile;
    std::int64_t startMs = 0;
    juce::WaitableEvent wakeEvent;
    std::atomic<std::int32_t> teardownCount{0};
    std::atomic<std::int64_t> teardownMs{0};
    std::atomic<bool> markerDirty{false};
    std::int32_t lastThreadGeneration = 0;
    std::uint64_t lastLogGeneration = 0;
    std::uint32_t lastThreadChangeTick = 0;
    std::uint32_t lastMarkerTick = 0;  // service thread: the millisecond counter at the last write
    bool markerWritten = false;        // service thread
    juce::Array<ErrorDialogReport> dialogQueue;  // under queueLock
    juce::Array<int> reportedCodes;              // under queueLock
    std::int32_t reportedCount = 0;              // under queueLock
    std::function<void(const juce::String&)> logSink;
    Timing timing;
    bool uploadEnabled = false;  // on only once configure found the settings on
    juce::String ingestBaseOverride, ingestHost, projectId, publicKey;
    Transport transport;
    PiRecursiveMutex streamLock;  // last of the service's locks
    net::HttpRequest* liveStream = nullptr;  // under streamLock
    struct PendingDeadSession {
        std::int64_t beatMs = 0, firstSeenMs = 0;
    };
    std::map<juce::String, PendingDeadSession> pendingDeadSessions;
    std::function<bool()> probe;
    std::int64_t lastProbeCheckMs = 0;
    std::int32_t lastAnswerCount = 0;
    std::atomic<std::int64_t> stallMs{0};  // written by the service thread, read by tests

    static constexpr int kMaxReportedCodes = 8;
    static constexpr int kMaxSendsPerDrain = 4;
    static constexpr int kMaxQueued = 32;
    static constexpr std::int64_t kMaxQueuedBytes = 67108864;
    static constexpr std::int64_t kStaleMs = 3600000;
    static constexpr std::int64_t kMaxAgeMs = 2592000000LL;
    static constexpr int kMaxAttempts = 23;
    static constexpr std::int64_t kMaxRetryDelayMs = 21600000;
    static constexpr std::size_t kLogAttachmentCap = 163840;

private:
    void probeStep(const Timing& t, const std::function<bool()>& hook);
};

// Whether the settings turn telemetry on; when they do, *override becomes the local
// http:// base (or stays empty for the https:// form). Any thread.
bool deliveryIsOn(const DeliverySettings& d, juce::String* overrideOut = nullptr);

// The four "telemetry.*" keys of the app-wide settings file (missing: the defaults).
// Any thread; reads the file, allocates.
DeliverySettings readDeliverySettings();

// The error number quoted after the word "error" (any case; blanks, '#' and ':'
// skipped; up to 4 digits), 1..999, or 0; at most eight occurrences are read.
// Any thread, allocates.
int parseErrorNumber(const juce::String& text);

// True for the program's own tools: a file name (after the last "/" or "\") of 3 or
// more characters starting "kv6", or of more than 7 starting "tessmoor", ASCII case
// ignored. Any thread; no allocation.
bool isOwnToolHost(const char* hostPath, std::size_t length);
bool isOwnToolHost(const juce::String& hostPath);

// A session id: the wall-clock ms modulo 2^24 in decimal, "-", and the first 8 hex digits
// of a random 64-bit value. Any thread; allocates.
juce::String makeTelemetrySessionId(std::int64_t wallMs);
// Whether an id may name a session: only "0123456789abcdef-", at most 32 characters.
bool isUsableSessionId(const juce::String& id);
// The installation id in "install-id" of the folder, made when missing. Service thread.
juce::String installIdIn(const juce::File& folder);

// Moves `from` to `to` unless `to` exists; true when moved. Any thread.
bool renameNoReplace(const char* from, const juce::File& to);

// "<ms>-<id>.<attempts>.env". Any thread.
juce::String envelopeFileName(std::int64_t ms, const std::string& eventId, std::int32_t attempts);
// Parses a queued name; false outside the grammar.
bool parseOutboxName(const juce::String& name, OutboxEntry& out);
// The ISO 8601 local time with milliseconds and "Z" or "+hh:mm". Any thread.
juce::String isoTime(std::int64_t wallMs);

struct SessionIdentity {
    std::int64_t pid = 0, launchMs = 0, startMs = 0;
};
SessionIdentity readSessionIdentity(const JsonValue& marker);

// The process-wide ".exit" file, made when static destruction at exit reaches it while a
// session is armed. Never destroyed before exit; every other telemetry static is immortal.
class ExitMarker {
public:
    static ExitMarker& instance();
    void arm(const juce::String& path);
    void disarm();
    bool isExiting() const noexcept { return exiting.load(std::memory_order_acquire); }
    ~ExitMarker();

private:
    ExitMarker() = default;
    std::mutex mutex;  // last in the lock order
    std::string path;
    std::atomic<bool> exiting{false};
};

// Event fields shared by all telemetry events. Any thread, pure; allocate.
std::string scrubUserPaths(const char* text, std::size_t length);
juce::String scrubUserPathsIn(const juce::String& text);
std::string sanitiseTagValue(const char* text, std::size_t length);
std::string bundleOrLastSegment(const char* path, std::size_t length);
std::string shortCommit(const char* commit, std::size_t length);
void addHostExeTag(JsonValue& event, const char* hostPath);
void addSourceCommitTag(JsonValue& event, const char* sourceCommit);
// The recent diagnostic log with its notable lines first. Any thread; holds the log
// store's lock while it copies (logTailBytes is that held part), allocates.
juce::String logTailText();
std::string logTailBytes();

}  // namespace kv6::telem
