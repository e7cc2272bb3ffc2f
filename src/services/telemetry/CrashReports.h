#pragma once
// Crash records of dead sessions: the readers of macOS reports, minidumps and crash
// upload bodies; the search that ties a record to a session; and the facts and
// attachments the crash and unclean-exit events carry. Everything here runs on the
// telemetry thread; the readers are pure and never throw on malformed bytes.
#include "services/telemetry/TelemetryJson.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv6::telem {

struct EnvelopeAttachment;
struct SessionIdentity;

struct IpsImage {
    std::string name, path, uuid, arch, bundleId;
    std::uint64_t base = 0, size = 0;
};

struct IpsFrame {
    std::int32_t imageIndex = -1;
    std::uint64_t imageOffset = 0;
    std::string symbol;
};

struct IpsReport {
    bool ok = false;
    std::string appName, appVersion, osVersion, incidentId, bugType;
    std::string procName, procPath, exceptionType, exceptionSignal, exceptionSubtype, captureTime;
    std::int64_t pid = 0, procLaunchMs = 0;
    std::int32_t faultingThread = -1;
    std::vector<IpsFrame> frames;
    std::vector<IpsImage> images;
    JsonValue header, body;
};

struct MinidumpFacts {
    bool ok = false;
    std::uint32_t timeDateStamp = 0;
    bool hasException = false;
    std::uint32_t exceptionCode = 0;
    std::vector<std::string> moduleNames;
    std::uint32_t processId = 0, processCreateTime = 0;
};

struct MultipartDump {
    bool found = false;
    std::string dump;
    std::vector<std::pair<std::string, std::string>> fields;
};

// The readers. Any thread, pure; allocate; read only inside [bytes, bytes + length).
IpsReport readIpsReport(const char* bytes, std::size_t length);
bool isOwnImage(const IpsImage& image) noexcept;
MinidumpFacts readMinidump(const char* bytes, std::size_t length);
MultipartDump readMultipartDump(const char* bytes, std::size_t length);
// The ".ips" launch-time text as ms since 1970 UTC, 0 when not of the one form.
std::int64_t ipsLaunchMs(const std::string& text);

namespace law {
struct Window {
    std::int64_t from = 0, to = 0;  // ms since 1970 UTC, both inclusive
};
}  // namespace law

struct RecordFacts {
    std::int64_t pid = 0, launchMs = 0, timeMs = 0;
};

struct FoundRecord {
    int kind = 0;
    juce::String name;
    juce::String text;
    std::string bytes;
    std::vector<std::string> extraValues;
    std::string pluginModule, pluginId, pluginName, pluginVersion;
    std::int64_t timeMs = 0;
    std::string key;
    int match = 0;
};

// 0 rejected, 1 "pid", 2 "launch", 3 "time". Any thread, pure.
int matchKind(const SessionIdentity& session, const RecordFacts& record) noexcept;
// name + "|0|" + decimal ms. Any thread; allocates.
std::string recordKey(const std::string& name, std::int64_t timeMs);
// The process facts an OS report names. Any thread; allocates.
RecordFacts readReportFacts(const juce::String& name, const juce::String& text, std::int64_t timeMs);
// Whether a line of the text (one trailing CR dropped) equals the line. Any thread.
bool containsLine(const std::string& text, const std::string& line);
// The newest 255 non-empty lines of the old text, then the key; each ends "\n".
std::string composeSentRecords(const std::string& oldText, const std::string& key);
std::string sessionRecordKey(const juce::String& markerName, std::int64_t startMs);
const char* recordKindText(int kind) noexcept;
const char* matchKindText(int match) noexcept;
// The file's modification time in ms, 0 when it cannot be examined. Any thread.
std::int64_t fileTimeMs(const juce::File& f);

// Whether a read dump ties to the session: its time in the window and later than `after`
// (when `after` is above 0), its process matched (into `match`), its key (into `key`)
// not among the sent records. Any thread, pure.
bool dumpTiesToSession(const MinidumpFacts& facts, const juce::String& fileName, law::Window window,
                       const SessionIdentity& identity, const std::string& sentRecords, std::int64_t after,
                       int& match, std::string& key);
// The host's own crash-dump folders: the latest dump of the session that names the
// product and is not in the sent records; `out` is written only when true.
// Telemetry thread; reads files, allocates.
bool findHostMinidump(const juce::Array<juce::File>& folders, law::Window window, const std::string& sentRecords,
                      FoundRecord& out, const SessionIdentity& identity);
// The host-dump folders the host's executable name selects, under HOME.
juce::Array<juce::File> hostDumpFolders(const juce::String& hostName);
// Whether the kit's database holds a dump of the session in "new", "pending" or
// "completed". Telemetry thread; reads files.
bool crashKitHasSessionDump(const juce::File& database, law::Window window, const SessionIdentity& identity);

// Session facts of a dead session's marker, shared by the unclean-exit and crash events.
struct LogTailFacts {
    int status = 1;  // 0 present, 1 missing, 2 empty, 3 stale
    std::int64_t bytes = 0, ageMs = 0;
};
bool isStandaloneMarker(const JsonValue& marker);
juce::String markerRelease(const JsonValue& marker);
// A marker's time field in ms. The marker is another process's file: the value is held
// within +-2^61, so the scan's differences and windows on it cannot overflow.
std::int64_t markerTimeMs(const JsonValue& marker, const char* key);
std::int64_t markerTeardownMs(const JsonValue& marker);
juce::String markerSourceCommit(const JsonValue& marker);
void addStallTags(JsonValue& tags, const JsonValue& marker);
LogTailFacts readLogTailFacts(const JsonValue& marker, const juce::File& logFile);
void addLogTailFacts(JsonValue& event, const LogTailFacts& facts);
EnvelopeAttachment makeLogAttachment(const juce::File& logFile);
JsonValue sessionSummary(const JsonValue& marker, const FoundRecord& record);

// The crashed thread of an .ips report and what the event says about it.
struct CrashedThread {
    std::uint64_t id = 0;
    std::string name, queue;
};
CrashedThread crashedThreadOf(const IpsReport& report);
std::vector<std::uint64_t> readThreadIds(const JsonValue& marker, const char* key);
const char* classifyCrashedThread(const CrashedThread& thread, const std::vector<std::uint64_t>& audio,
                                  const std::vector<std::uint64_t>& own);
int countOwnBacktraceFrames(const IpsReport& report);
std::string crashingModuleOf(const IpsReport& report);

// The attachments of a crash event. Telemetry thread; allocates.
juce::Array<EnvelopeAttachment> buildCrashAttachments(const FoundRecord& record, const juce::File& logFile);
EnvelopeAttachment makeDumpAttachment(std::string bytes, const std::vector<std::string>& extraValues,
                                      const juce::String& name);
// Replaces user names after home-folder prefixes (ASCII case ignored) and extra
// values of 8 or more bytes, in 8-bit and UTF-16LE text; the length never changes.
void scrubDumpBytes(std::string& bytes, const std::vector<std::string>& extraValues);
std::string reduceIpsReport(const IpsReport& report);

}  // namespace kv6::telem
