// Events about a session that ended badly: the unclean exit without a crash record,
// and the crash with its record, both built from the dead session's marker.
#include "services/telemetry/CrashReports.h"
#include "services/telemetry/TelemetryService6.h"
#include "runtime/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kv6::telem {
namespace {

JsonValue textValue(const juce::String& s) { return JsonValue::string(s.toStdString()); }
JsonValue textValue(const std::string& s) { return JsonValue::string(s); }

std::string markerText(const JsonValue& marker, const char* key) { return stringField(marker.member(key)); }

// The result points into v.members, so look it up again after adding or removing members of v
// instead of keeping it. With duplicate keys the first one wins.
JsonValue* memberOf(JsonValue& v, const char* key)
{
    for (JsonMember& m : v.members)
        if (m.key == key)
            return &m.value;
    return nullptr;
}

// Null both when the key is absent and when its value is no object, so callers can guard additions
// to "tags" or "extra" with a single null check.
JsonValue* objectMember(JsonValue& v, const char* key)
{
    JsonValue* m = memberOf(v, key);
    return m != nullptr && m->kind == JsonValue::Kind::Object ? m : nullptr;
}

// Erases the first match and returns at once, because the loop's iterator is no longer valid after
// erase. An absent key leaves v unchanged.
void removeMember(JsonValue& v, const char* key)
{
    for (auto m = v.members.begin(); m != v.members.end(); ++m)
        if (m->key == key) {
            v.members.erase(m);
            return;
        }
}

JsonValue stringArray(std::initializer_list<std::string> items)
{
    JsonValue a = JsonValue::array();
    for (const std::string& s : items)
        a.push(JsonValue::string(s));
    return a;
}

// Lower-case hex without padding: 255 gives "0xff". The longest result is 18 characters and a
// terminator, which fits the buffer.
std::string hex(std::uint64_t v)
{
    char t[32];
    std::snprintf(t, sizeof t, "0x%llx", static_cast<unsigned long long>(v));
    return t;
}

// The sign test has to come first: cast to size_t, -1 would become a huge number. Callers use this
// before indexing report.images, since a frame's index comes from the report and may point
// nowhere.
bool validImage(const IpsReport& r, std::int32_t index)
{
    return index >= 0 && static_cast<std::size_t>(index) < r.images.size();
}

// Returns a reference into the image, so the result lives no longer than the image does.
const std::string& imageText(const IpsImage& i) { return i.path.empty() ? i.name : i.path; }

std::string scrubbed(const std::string& s) { return scrubUserPaths(s.data(), s.size()); }

// Own images referred to by the frames of a thread-like array of frame objects.
int ownFrameCount(const IpsReport& r, const JsonValue& frames)
{
    int count = 0;
    for (const JsonValue& f : frames.items) {
        // This walks raw JSON instead of report.frames, so it serves any thread and the exception
        // backtrace alike. Entries that are no objects, have no numeric imageIndex or point
        // outside the image table are passed over, not treated as errors.
        if (f.kind != JsonValue::Kind::Object)
            continue;
        const JsonValue& index = f.member("imageIndex");
        if (index.kind != JsonValue::Kind::Number)
            continue;
        const long long i = signedField(index);
        if (i >= 0 && static_cast<std::size_t>(i) < r.images.size() && isOwnImage(r.images[static_cast<std::size_t>(i)]))
            ++count;
    }
    return count;
}

void appendCut(juce::MemoryBlock& data, const std::string& bytes, std::size_t cap)
{
    data.append(bytes.data(), std::min(bytes.size(), cap));
}

// Bytes, 512 KiB; buildCrashAttachments applies it to report text after that text has been reduced
// or scrubbed.
constexpr std::size_t kReportCap = 524288;

// The members every session-end event begins with, in their order.
JsonValue sessionEndEvent(const JsonValue& marker, const juce::String& eventId, const juce::String& timestamp,
                          const char* level)
{
    // The release comes from the marker, so the event is filed under the version that ended badly
    // and not under the one now sending it. buildCrashEvent sets "platform" again when it has a
    // native record.
    JsonValue e = JsonValue::object();
    e.set("event_id", textValue(eventId));
    e.set("timestamp", textValue(timestamp));
    e.set("platform", JsonValue::string("c"));
    e.set("level", JsonValue::string(level));
    e.set("release", textValue(markerRelease(marker)));
    e.set("environment", JsonValue::string("production"));
    return e;
}

}  // namespace

bool isStandaloneMarker(const JsonValue& marker) { return markerText(marker, "format") == "Standalone"; }

juce::String markerRelease(const JsonValue& marker)
{
    return "kolvaren6@" + juce::String::fromUTF8(core::wellFormedUtf8(markerText(marker, "version")).c_str());
}

// Clamping to 2^61 either way lets callers subtract two marker times without overflow: the largest
// difference is 2^62, which still fits in 64 signed bits. Use this instead of signedField for
// times that enter arithmetic.
std::int64_t markerTimeMs(const JsonValue& marker, const char* key)
{
    constexpr std::int64_t kBound = std::int64_t {1} << 61;
    return std::clamp<std::int64_t>(signedField(marker.member(key)), -kBound, kBound);
}

std::int64_t markerTeardownMs(const JsonValue& marker) { return markerTimeMs(marker, "teardownMs"); }

juce::String markerSourceCommit(const JsonValue& marker)
{
    return juce::String::fromUTF8(core::wellFormedUtf8(markerText(marker, "sourceCommit")).c_str());
}

// Turns the recorded stall into two tags. The seconds are cut, not rounded, and the limit is ten
// full seconds: 9999 ms gives "9" and "no", 10000 ms gives "10" and "yes". A null stall gives
// "unknown" and no seconds tag, so it can't be mistaken for a stall of 0.
void addStallTags(JsonValue& tags, const JsonValue& marker)
{
    const JsonValue& stall = marker.member("mainThreadStallMs");
    if (stall.kind == JsonValue::Kind::Null) {
        tags.set("telemetry_outlived_main_thread", JsonValue::string("unknown"));
        return;
    }
    const long long v = signedField(stall);
    tags.set("main_thread_stalled_s", JsonValue::string(std::to_string(v / 1000)));
    tags.set("telemetry_outlived_main_thread", JsonValue::string(v > 9999 ? "yes" : "no"));
}

// Compares the log file's time with the marker's last heartbeat to tell whether the log belongs to
// the end of that session. When the path is empty or the file is absent, the struct is returned
// with its defaults.
LogTailFacts readLogTailFacts(const JsonValue& marker, const juce::File& logFile)
{
    LogTailFacts f;
    const std::int64_t beat = markerTimeMs(marker, "beatMs");
    if (logFile.getFullPathName().isEmpty() || !logFile.existsAsFile())
        return f;
    // The size is taken after trimming, so a log holding nothing but blanks and line ends counts
    // as empty.
    f.bytes = static_cast<std::int64_t>(logFile.loadFileAsString().trim().getNumBytesAsUTF8());
    const std::int64_t m = fileTimeMs(logFile);
    // The age is left alone unless both times are known. A log written after the last heartbeat
    // would give a negative age and is counted as 0.
    if (beat > 0 && m > 0)
        f.ageMs = beat - m > 0 ? beat - m : 0;
    // Empty is tested before stale, so an old empty log reports 2. With beat 200000 and file time
    // 130000 the gap of 70000 ms exceeds one minute and gives 3, which addLogTailFacts writes as
    // "stale" with an age of 70 seconds.
    if (f.bytes < 1)
        f.status = 2;
    else if (beat > 0 && m > 0 && beat - m > 60000)
        f.status = 3;
    else
        f.status = 0;
    return f;
}

void addLogTailFacts(JsonValue& event, const LogTailFacts& facts)
{
    // The status number is the index, so this order has to agree with the numbers readLogTailFacts
    // assigns. A status outside 0 to 3 is written as "missing".
    static const char* const kStatus[] = {"present", "missing", "empty", "stale"};
    if (JsonValue* tags = objectMember(event, "tags"))
        tags->set("log_tail", JsonValue::string(facts.status >= 0 && facts.status <= 3 ? kStatus[facts.status] : "missing"));
    if (JsonValue* extra = objectMember(event, "extra")) {
        extra->set("log_tail_bytes", JsonValue::number(facts.bytes));
        extra->set("log_tail_age_seconds", JsonValue::number(facts.ageMs / 1000));
    }
}

EnvelopeAttachment makeLogAttachment(const juce::File& logFile)
{
    EnvelopeAttachment a;
    a.filename = "kolvaren6_log.txt";
    // The scrub sees the whole log before the size cut, so a path that lies across the cut is
    // still recognised in full.
    const juce::String log = scrubUserPathsIn(logFile.loadFileAsString());
    const char* utf8 = log.toRawUTF8();
    a.data.append(utf8, std::min(std::strlen(utf8), TelemetryService6::kLogAttachmentCap));
    return a;
}

// Builds the "extra" object for both kinds of event. Optional facts are added when they are known
// and left out otherwise, so a reader can tell an unknown crash time or teardown from one at time
// 0.
JsonValue sessionSummary(const JsonValue& marker, const FoundRecord& record)
{
    JsonValue s = JsonValue::object();
    const std::int64_t start = markerTimeMs(marker, "startMs"), beat = markerTimeMs(marker, "beatMs");
    s.set("session_start", textValue(isoTime(start)));
    s.set("last_heartbeat", textValue(isoTime(beat)));
    // Both times are clamped by markerTimeMs, so the subtraction can't overflow. It measures up to
    // the last heartbeat, not up to the actual end of the session.
    s.set("session_seconds", JsonValue::number((beat - start) / 1000));
    s.set("plugin_format", textValue(markerText(marker, "format")));
    s.set("host", textValue(markerText(marker, "host")));
    s.set("crash_sdk", JsonValue::boolean(marker.member("crashSdk").kind == JsonValue::Kind::Bool && marker.member("crashSdk").flag));
    s.set("crash_record", JsonValue::string(recordKindText(record.kind)));
    if (record.name.isNotEmpty())
        s.set("crash_record_file", textValue(scrubUserPathsIn(record.name)));
    if (record.timeMs > 0)
        s.set("crash_time", textValue(isoTime(record.timeMs)));
    if (record.kind != 0)
        s.set("crash_record_match", JsonValue::string(matchKindText(record.match)));
    if (const std::int64_t teardown = markerTeardownMs(marker); teardown > 0)
        s.set("teardown_started", textValue(isoTime(teardown)));
    if (const JsonValue& stall = marker.member("mainThreadStallMs"); stall.kind != JsonValue::Kind::Null)
        s.set("main_thread_stalled_seconds", JsonValue::number(signedField(stall) / 1000));
    if (const std::int64_t ran = markerTimeMs(marker, "mainThreadMs"); ran > 0)
        s.set("main_thread_last_ran", textValue(isoTime(ran)));
    return s;
}

// Uses nothing but its arguments for the event's contents: the caller passes id, time, os and
// installation id, which keeps the lock out of here. The empty FoundRecord makes sessionSummary
// leave out the record's file name and time.
JsonValue TelemetryService6::buildUncleanShutdownEvent(const JsonValue& marker, const juce::String& eventId,
                                                       const juce::String& timestamp, const juce::String& os,
                                                       const juce::String& install)
{
    const std::string host = markerText(marker, "host");
    JsonValue e = sessionEndEvent(marker, eventId, timestamp, "error");
    e.set("message", isStandaloneMarker(marker)
                         ? JsonValue::string("the Kolvaren 6 standalone app ended without a clean shutdown (no crash record found)")
                         : textValue("host ended without a clean shutdown while Kolvaren 6 was loaded: " + host
                                + " (no crash record found)"));
    JsonValue tags = JsonValue::object();
    tags.set("kind", JsonValue::string("unclean-exit"));
    tags.set("during_teardown", JsonValue::string(markerTeardownMs(marker) > 0 ? "yes" : "no"));
    tags.set("host", textValue(host));
    tags.set("plugin_format", textValue(markerText(marker, "format")));
    tags.set("crash_record", JsonValue::string("none"));
    tags.set("os", textValue(os));
    addStallTags(tags, marker);
    e.set("tags", std::move(tags));
    JsonValue user = JsonValue::object();
    user.set("id", textValue(install));
    e.set("user", std::move(user));
    e.set("extra", sessionSummary(marker, FoundRecord{}));
    addHostExeTag(e, markerText(marker, "hostPath").c_str());
    // Events with the same host share a fingerprint, so unclean exits are grouped by host whatever
    // their version or stall.
    e.set("fingerprint", stringArray({"unclean-exit", host}));
    return e;
}

bool TelemetryService6::queueUncleanShutdownEvent(const JsonValue& marker, const juce::File& logFile)
{
    const juce::String eventId = juce::Uuid().toString();
    juce::String os, install;
    {
        // The lock covers just the two copies. Building the event and reading the log file happen
        // after it is released, so slow file access doesn't hold up other users of stateLock.
        const std::lock_guard<PiRecursiveMutex> lock(stateLock);
        os = config.os;
        install = installId;
    }
    JsonValue event = buildUncleanShutdownEvent(marker, eventId, isoTime(juce::Time::currentTimeMillis()), os, install);
    addSourceCommitTag(event, markerSourceCommit(marker).toRawUTF8());
    addLogTailFacts(event, readLogTailFacts(marker, logFile));
    juce::Array<EnvelopeAttachment> attachments;
    if (logFile.getFullPathName().isNotEmpty() && logFile.existsAsFile())
        attachments.add(makeLogAttachment(logFile));
    return writeEnvelope(eventId, event, attachments, 1);
}

// Reads the faulting thread's identity from the raw report body, for classifyCrashedThread and for
// the "extra" fields. A missing thread list, an index past its end or an entry that is no object
// gives back a default CrashedThread.
CrashedThread crashedThreadOf(const IpsReport& report)
{
    CrashedThread t;
    const JsonValue& threads = report.body.member("threads");
    if (threads.kind != JsonValue::Kind::Array)
        return t;
    // A negative faultingThread falls back to the first thread.
    const std::size_t index = report.faultingThread < 0 ? 0 : static_cast<std::size_t>(report.faultingThread);
    if (index >= threads.items.size() || threads.items[index].kind != JsonValue::Kind::Object)
        return t;
    const JsonValue& thread = threads.items[index];
    const JsonValue& id = thread.member("id");
    // An id written with a minus sign is not passed to unsignedField, and t.id keeps its default.
    if (id.kind == JsonValue::Kind::Number && (id.text.empty() || id.text[0] != '-'))
        t.id = unsignedField(id);
    t.name = stringField(thread.member("name"));
    t.queue = stringField(thread.member("queue"));
    return t;
}

// Ids of 0 and below are dropped, since classifyCrashedThread takes 0 to mean that a thread has no
// id. A marker without the list gives an empty vector.
std::vector<std::uint64_t> readThreadIds(const JsonValue& marker, const char* key)
{
    std::vector<std::uint64_t> ids;
    const JsonValue& list = marker.member(key);
    if (list.kind != JsonValue::Kind::Array)
        return ids;
    for (const JsonValue& v : list.items)
        if (const long long id = signedField(v); id > 0)
            ids.push_back(static_cast<std::uint64_t>(id));
    return ids;
}

// The tests run from the strongest evidence to the weakest, and the first hit decides. A thread
// named "kv6-io" is a "kolvaren-thread" whatever its id or queue. buildCrashEvent compares the
// result with that exact text, so the two have to change together.
const char* classifyCrashedThread(const CrashedThread& t, const std::vector<std::uint64_t>& audio,
                                  const std::vector<std::uint64_t>& own)
{
    auto begins = [&t](const char* p) { return t.name.rfind(p, 0) == 0; };
    if ((t.name.size() >= 4 && (begins("kv6-") || begins("kv6 ") || begins("KV6 ")))
        || (t.name.size() >= 8 && begins("Kolvaren")))
        return "kolvaren-thread";
    auto listed = [&t](const std::vector<std::uint64_t>& ids) {
        return t.id != 0 && std::find(ids.begin(), ids.end(), t.id) != ids.end();
    };
    // Own threads are looked up before audio threads, so an id that stands in both lists counts as
    // "kolvaren-thread".
    if (listed(own))
        return "kolvaren-thread";
    if (listed(audio))
        return "kolvaren-audio";
    if (t.queue == "com.apple.main-thread")
        return "main-thread";
    if (!t.name.empty())
        return "other";
    // Without a name, the id decides: with one, an empty queue gives "unnamed" and any other queue
    // "dispatch-queue". With id 0 the result is "unknown" even if there is a queue text.
    if (t.id != 0)
        return t.queue.empty() ? "unnamed" : "dispatch-queue";
    return "unknown";
}

// An uncaught exception's own backtrace can hold frames that are absent from the faulting thread,
// so buildCrashEvent asks here as well before it calls a crash third-party.
int countOwnBacktraceFrames(const IpsReport& report)
{
    return ownFrameCount(report, report.body.member("lastExceptionBacktrace"));
}

// Walks the frames from the first one and names the first image that isn't part of the system. An
// empty result means that no module can be named, and the caller then adds neither the tag nor the
// fingerprint.
std::string crashingModuleOf(const IpsReport& report)
{
    bool skippedSystem = false;
    for (const IpsFrame& f : report.frames) {
        if (!validImage(report, f.imageIndex))
            continue;
        const IpsImage& image = report.images[static_cast<std::size_t>(f.imageIndex)];
        const std::string& t = imageText(image);
        auto begins = [&t](const char* p) { return t.rfind(p, 0) == 0; };
        const bool system = (t.size() >= 9 && begins("/usr/lib/")) || (t.size() >= 13 && begins("/usr/libexec/"))
                            || begins("/System/") || (t.size() >= 15 && begins("/Library/Apple/"))
                            || (t.size() < 9 && (t == "dyld" || t == "/System/"));
        if (system) {
            skippedSystem = true;
            continue;
        }
        // Like is compared with like: imageText yields a name when the path is empty, so the
        // process name is used then, and the process path otherwise.
        const std::string& own = image.path.empty() ? report.procName : report.procPath;
        // If system frames came before it, the process's own executable isn't named, as it merely
        // called into the system. For example, libsystem frames followed by the host give an empty
        // result, while a host frame at the very top names the host.
        if (skippedSystem && t == own)
            return {};
        if (t.empty())
            return {};
        const std::string segment = bundleOrLastSegment(t.data(), t.size());
        return sanitiseTagValue(segment.data(), segment.size());
    }
    return {};
}

// Builds the event in layers: a basic one from the marker, then the record's tags, then the stack
// of an IPS report. Each early return below hands back a complete event with as much as the record
// allowed. The steps after the first return also change platform and fingerprint, so their order
// decides how the event is grouped.
JsonValue TelemetryService6::buildCrashEvent(const JsonValue& marker, const FoundRecord& record,
                                             const juce::String& eventId, const juce::String& timestamp,
                                             const juce::String& os, const juce::String& install)
{
    const std::string recordText = record.text.toStdString();
    // Records of kind 4 and 5 count as naming the product without a search of their text. For the
    // other kinds one of the two spellings has to occur in it.
    const bool named = record.kind == 4 || record.kind == 5
                       || recordText.find("Kolvaren 6") != std::string::npos
                       || recordText.find("kolvaren6") != std::string::npos;
    const bool standalone = isStandaloneMarker(marker);
    const std::string host = markerText(marker, "host");
    const std::string osText = os.toStdString();

    JsonValue e = sessionEndEvent(marker, eventId, timestamp, "fatal");
    e.set("message", standalone ? JsonValue::string("the Kolvaren 6 standalone app crashed")
                                : textValue("host crashed while Kolvaren 6 was loaded: " + host
                                       + (named ? " (Kolvaren 6 present in OS crash report)"
                                                : " (Kolvaren 6 NOT named in OS crash report)")));
    JsonValue tags = JsonValue::object();
    tags.set("kind", JsonValue::string(standalone ? "standalone-crash" : "host-crash-sentinel"));
    tags.set("host", textValue(host));
    tags.set("plugin_format", textValue(markerText(marker, "format")));
    if (!standalone)
        tags.set("kolvaren_in_report", JsonValue::string(named ? "yes" : "no"));
    tags.set("os", textValue(osText));
    e.set("tags", std::move(tags));
    JsonValue user = JsonValue::object();
    user.set("id", textValue(install));
    e.set("user", std::move(user));
    e.set("fingerprint", standalone ? stringArray({"standalone-crash", osText})
                                    : stringArray({"host-crash", host, named ? "with-kolvaren" : "without-kolvaren"}));

    // This pointer is used within the block alone, before "extra" is added to e, because adding
    // members may move the ones it points into.
    if (JsonValue* t = objectMember(e, "tags")) {
        t->set("crash_record", JsonValue::string(recordKindText(record.kind)));
        addStallTags(*t, marker);
        // Pairs each tag with a pointer to the record's string, so nothing is copied until a value
        // is known to be non-empty. Empty values get no tag.
        const std::pair<const char*, const std::string*> blamed[] = {
            {"host_blamed_module", &record.pluginModule},
            {"host_blamed_plugin", &record.pluginName},
            {"host_blamed_plugin_id", &record.pluginId},
            {"host_blamed_plugin_version", &record.pluginVersion}};
        for (const auto& [tag, value] : blamed)
            if (!value->empty())
                t->set(tag, JsonValue::string(*value));
    }
    e.set("extra", sessionSummary(marker, record));
    addHostExeTag(e, markerText(marker, "hostPath").c_str());
    // With neither dump bytes nor an IPS report there is no stack to send, so the event keeps
    // platform "c" and the fingerprint built from host or os.
    if (record.bytes.empty() && record.kind != 1)
        return e;
    e.set("platform", JsonValue::string("native"));
    // An explicit fingerprint would override grouping by stack trace in Sentry. It is removed for
    // native records and set again further down if a third-party module is found.
    removeMember(e, "fingerprint");
    // When dump bytes exist, the stack comes from the minidump that buildCrashAttachments adds, so
    // no exception is written here.
    if (record.kind != 1 || !record.bytes.empty())
        return e;
    const IpsReport report = readIpsReport(recordText.data(), recordText.size());
    // An IPS text that can't be parsed still gives an event, with platform "native" but without
    // exception, images or thread tags.
    if (!report.ok)
        return e;

    JsonValue exception = JsonValue::object();
    exception.set("type", JsonValue::string(report.exceptionType.empty() ? "crash" : report.exceptionType));
    // Signal and subtype are joined with a slash when both exist: "SIGSEGV" and
    // "KERN_INVALID_ADDRESS" give "SIGSEGV / KERN_INVALID_ADDRESS". A subtype alone stands without
    // the separator.
    std::string value = report.exceptionSignal;
    if (!report.exceptionSubtype.empty())
        value += (report.exceptionSignal.empty() ? "" : " / ") + report.exceptionSubtype;
    exception.set("value", JsonValue::string(value));
    JsonValue mechanism = JsonValue::object();
    mechanism.set("type", JsonValue::string("ips"));
    mechanism.set("handled", JsonValue::boolean(false));
    exception.set("mechanism", std::move(mechanism));
    JsonValue frames = JsonValue::array();
    // The report lists the innermost call first, while Sentry expects the oldest call first and
    // the crashing one last, hence the reverse walk.
    for (auto f = report.frames.rbegin(); f != report.frames.rend(); ++f) {
        JsonValue frame = JsonValue::object();
        const bool valid = validImage(report, f->imageIndex);
        const IpsImage* image = valid ? &report.images[static_cast<std::size_t>(f->imageIndex)] : nullptr;
        // The absolute address is image base plus offset: 0x100000000 and 0x1a2c give
        // "0x100001a2c". A frame without a valid image keeps its bare offset, and gets no package
        // and no in_app.
        frame.set("instruction_addr", JsonValue::string(hex((image != nullptr ? image->base : 0) + f->imageOffset)));
        if (image != nullptr) {
            frame.set("package", JsonValue::string(scrubbed(imageText(*image))));
            frame.set("in_app", JsonValue::boolean(isOwnImage(*image)));
        }
        if (!f->symbol.empty())
            frame.set("function", JsonValue::string(f->symbol));
        frames.push(std::move(frame));
    }
    JsonValue stacktrace = JsonValue::object();
    stacktrace.set("frames", std::move(frames));
    exception.set("stacktrace", std::move(stacktrace));
    JsonValue values = JsonValue::array();
    values.push(std::move(exception));
    JsonValue exceptions = JsonValue::object();
    exceptions.set("values", std::move(values));
    e.set("exception", std::move(exceptions));

    // Marks the images that the frames refer to, so that the image list below can leave out the
    // many others a process has loaded.
    std::vector<bool> marked(report.images.size(), false);
    for (const IpsFrame& f : report.frames)
        if (validImage(report, f.imageIndex))
            marked[static_cast<std::size_t>(f.imageIndex)] = true;
    JsonValue images = JsonValue::array();
    // The bound of 128 counts rows written, not images looked at, so skipped images use up no
    // room. Own images are listed even if no frame refers to them, and one without a uuid is
    // skipped because debug_id would be empty.
    for (std::size_t i = 0; i < report.images.size() && images.items.size() < 128; ++i) {
        const IpsImage& image = report.images[i];
        if (!(marked[i] || isOwnImage(image)) || image.uuid.empty())
            continue;
        JsonValue row = JsonValue::object();
        row.set("type", JsonValue::string("macho"));
        row.set("debug_id", JsonValue::string(image.uuid));
        row.set("code_file", JsonValue::string(scrubbed(imageText(image))));
        row.set("image_addr", JsonValue::string(hex(image.base)));
        JsonValue size;
        size.kind = JsonValue::Kind::Number;
        // The size is stored as its decimal text, the form in which a number value carries its
        // digits.
        size.text = std::to_string(image.size);
        row.set("image_size", std::move(size));
        if (!image.arch.empty())
            row.set("arch", JsonValue::string(image.arch));
        images.push(std::move(row));
    }
    JsonValue debugMeta = JsonValue::object();
    debugMeta.set("images", std::move(images));
    e.set("debug_meta", std::move(debugMeta));

    // Looked up again because members have been added to e since the earlier pointer was taken.
    JsonValue* t = objectMember(e, "tags");
    if (t == nullptr)
        return e;
    int ownFrames = 0;
    for (const IpsFrame& f : report.frames)
        if (validImage(report, f.imageIndex) && isOwnImage(report.images[static_cast<std::size_t>(f.imageIndex)]))
            ++ownFrames;
    t->set("kolvaren_frames", JsonValue::string(std::to_string(ownFrames)));
    const CrashedThread thread = crashedThreadOf(report);
    const char* cls = classifyCrashedThread(thread, readThreadIds(marker, "audioThreads"), readThreadIds(marker, "ownThreads"));
    t->set("crashed_thread", JsonValue::string(cls));
    // A crash is put down to another module if nothing points to the product: the thread isn't its
    // own, none of the frames are, and neither is any frame of the exception backtrace. An audio
    // thread the product runs on still qualifies, as another module's code may crash there.
    if (std::strcmp(cls, "kolvaren-thread") != 0 && ownFrames == 0 && countOwnBacktraceFrames(report) < 1) {
        const std::string module = crashingModuleOf(report);
        if (!module.empty()) {
            t->set("crashing_module", JsonValue::string(module));
            // Replaces the fingerprint removed above, so crashes in the same module are grouped
            // together across hosts. Here e may move its members, so t isn't used after this.
            e.set("fingerprint", stringArray({"third-party-crash", module}));
        }
    }
    if (JsonValue* extra = objectMember(e, "extra")) {
        extra->set("crashed_thread_name", JsonValue::string(scrubbed(thread.name)));
        extra->set("crashed_thread_queue", JsonValue::string(scrubbed(thread.queue)));
    }
    return e;
}

// Takes the same steps as queueUncleanShutdownEvent: copy os and installation id under the lock,
// release it, then build, tag and write. The source commit comes from the marker, so it names the
// build that crashed.
bool TelemetryService6::queueCrashEvent(const JsonValue& marker, const FoundRecord& record, const juce::File& logFile)
{
    const juce::String eventId = juce::Uuid().toString();
    juce::String os, install;
    {
        const std::lock_guard<PiRecursiveMutex> lock(stateLock);
        os = config.os;
        install = installId;
    }
    JsonValue event = buildCrashEvent(marker, record, eventId, isoTime(juce::Time::currentTimeMillis()), os, install);
    addSourceCommitTag(event, markerSourceCommit(marker).toRawUTF8());
    addLogTailFacts(event, readLogTailFacts(marker, logFile));
    return writeEnvelope(eventId, event, buildCrashAttachments(record, logFile), 1);
}

// Collects up to four items in a fixed order: the dump, the report text, that text a second time
// for kind 2, and the log. An item is left out when its source is missing, so the result may be
// empty.
juce::Array<EnvelopeAttachment> buildCrashAttachments(const FoundRecord& record, const juce::File& logFile)
{
    juce::Array<EnvelopeAttachment> items;
    if (!record.bytes.empty())
        items.add(makeDumpAttachment(record.bytes, record.extraValues, record.name));
    if (record.kind == 1 || record.kind == 2) {
        std::string data;
        if (record.kind == 1) {
            const std::string raw = record.text.toStdString();
            const IpsReport report = readIpsReport(raw.data(), raw.size());
            // A report that parses is reduced, which also scrubs it. One that doesn't parse is
            // sent whole, but still goes through the scrub.
            data = report.ok ? reduceIpsReport(report) : scrubUserPathsIn(record.text).toStdString();
        } else {
            data = scrubUserPathsIn(record.text).toStdString();
        }
        EnvelopeAttachment report;
        report.filename = record.name;
        appendCut(report.data, data, kReportCap);
        items.add(report);
        // The text goes out twice: as an ordinary attachment that can be read, and with the type
        // that has Sentry process it as an Apple crash report.
        if (record.kind == 2) {
            report.attachmentType = "event.applecrashreport";
            items.add(report);
        }
    }
    if (logFile.getFullPathName().isNotEmpty() && logFile.existsAsFile())
        items.add(makeLogAttachment(logFile));
    return items;
}

// Takes the bytes by value because scrubDumpBytes edits in place; the caller's record stays
// unchanged.
EnvelopeAttachment makeDumpAttachment(std::string bytes, const std::vector<std::string>& extraValues,
                                      const juce::String& name)
{
    scrubDumpBytes(bytes, extraValues);
    EnvelopeAttachment a;
    a.filename = name.isNotEmpty() ? name : juce::String("minidump.dmp");
    a.data.append(bytes.data(), bytes.size());
    a.attachmentType = "event.minidump";
    a.contentType = "application/octet-stream";
    return a;
}

// Overwrites user names after known path prefixes, then the extra values, with '_' in place. The
// size never changes, as a minidump refers to its parts by offset and a shifted byte would break
// it. "/Users/abc/x" becomes "/Users/___/x".
void scrubDumpBytes(std::string& b, const std::vector<std::string>& extraValues)
{
    static const char* const kPrefixes[] = {"/Users/", "\\Users\\", "/home/"};
    // Folder names that stand for no particular user. They are compared with exact case and as a
    // whole, so "Shared" stays and "Shared2" is overwritten.
    static const char* const kKept[] = {"USER", "Shared", "Public", "Default", "All Users"};
    auto isKept = [](const std::string& name) {
        for (const char* k : kKept)
            if (name == k)
                return true;
        return false;
    };
    // A blank isn't among the end characters, so a name with blanks is read as a whole and "All
    // Users" can match the kept names.
    auto ends = [](unsigned char c) { return c < 0x20 || std::strchr("\"')/,;<>\\|", static_cast<char>(c)) != nullptr; };
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const std::size_t n = b.size();
    // Every prefix, 8-bit or UTF-16LE, begins with a '/' or '\\' byte, and a scrub only
    // writes '_': the places found once are all the places any pass can match.
    std::vector<std::size_t> slashes;
    for (const char c : {'/', '\\'}) {
        const std::size_t before = slashes.size();
        for (const char* p = b.data(); (p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(b.data() + n - p)))) != nullptr; ++p)
            slashes.push_back(static_cast<std::size_t>(p - b.data()));
        // Each round appends positions in rising order and the merge keeps the whole list sorted.
        // The resume test below relies on that order.
        std::inplace_merge(slashes.begin(), slashes.begin() + static_cast<std::ptrdiff_t>(before), slashes.end());
    }
    // The prefixes compare ignoring ASCII case, like the scrub of event text.
    auto prefixAt = [&](std::size_t at, const char* p, std::size_t w, std::size_t stride) {
        // The length test comes first, so the reads after it stay inside the buffer. Comparing the
        // second letter early turns away most places before the full loop.
        if (at + w * stride > n || (stride == 2 && b[at + 1] != 0) || lower(b[at + stride]) != lower(p[1]))
            return false;
        for (std::size_t i = 0; i < w; ++i) {
            if (lower(b[at + i * stride]) != lower(p[i]))
                return false;
            if (stride == 2 && b[at + i * 2 + 1] != 0)
                return false;
        }
        return true;
    };
    // One look at every place: which of the six passes (prefix, 8-bit or UTF-16LE) can
    // match there. A pass re-checks its own places, as an earlier pass may have scrubbed.
    std::vector<std::pair<std::size_t, unsigned>> places;
    for (const std::size_t at : slashes) {
        // The bits follow the nesting of the loops: 8-bit prefixes get 1, 2 and 4, UTF-16LE ones
        // 8, 16 and 32. The second pair of loops has to run in the same order, or a pass would
        // look at another pass's places.
        unsigned passes = 0, bit = 1;
        for (std::size_t stride : {std::size_t{1}, std::size_t{2}})
            for (const char* p : kPrefixes) {
                if (b[at] == p[0] && prefixAt(at, p, std::strlen(p), stride))
                    passes |= bit;
                bit <<= 1;
            }
        if (passes != 0)
            places.emplace_back(at, passes);
    }
    unsigned bit = 1;
    for (std::size_t stride : {std::size_t{1}, std::size_t{2}})
        for (const char* p : kPrefixes) {
            const std::size_t letters = std::strlen(p), w = letters * stride;
            const unsigned pass = bit;
            bit <<= 1;
            // End of the last name read in this pass. Places before it lie inside that name and
            // are skipped.
            std::size_t resume = 0;
            for (const auto& [at, passes] : places) {
                if ((passes & pass) == 0 || at < resume || !prefixAt(at, p, letters, stride))
                    continue;
                const std::size_t from = at + w;
                std::size_t units = 0;
                std::string name;
                // A name is read for at most 64 units, and the bound on n keeps both bytes of a
                // UTF-16 unit inside the buffer.
                while (units < 64 && from + (units + 1) * stride <= n) {
                    const auto c = static_cast<unsigned char>(b[from + units * stride]);
                    // A unit with a non-zero high byte is no end character even if its low byte
                    // looks like one: U+012F has the low byte of '/'. It enters the name as '?',
                    // which no kept name contains.
                    const bool wide = stride == 2 && b[from + units * 2 + 1] != 0;
                    if (!wide && ends(c))
                        break;
                    name += wide ? '?' : static_cast<char>(c);
                    ++units;
                }
                // In UTF-16 the high byte is cleared too, so the unit becomes a proper '_' instead
                // of some other character.
                if (!name.empty() && !isKept(name))
                    for (std::size_t u = 0; u < units; ++u) {
                        b[from + u * stride] = '_';
                        if (stride == 2)
                            b[from + u * 2 + 1] = 0;
                    }
                resume = from + units * stride;
            }
        }
    // memmem: glibc's search is far quicker than a first-byte scan on binary data.
    auto eachOf = [&b](const std::string& needle, auto&& at) {
        char* from = b.data();
        char* const end = b.data() + b.size();
        while (auto* hit = static_cast<char*>(::memmem(from, static_cast<std::size_t>(end - from), needle.data(), needle.size()))) {
            at(hit);
            // Going on behind the match means that each search starts further along and the loop
            // ends.
            from = hit + needle.size();
        }
    };
    for (const std::string& v : extraValues) {
        // Values under 8 bytes are skipped, since short text could match unrelated bytes of the
        // dump. This also keeps out an empty value, for which memmem would report a match without
        // moving forward, so eachOf would never end.
        if (v.size() < 8)
            continue;
        eachOf(v, [&v](char* hit) { std::memset(hit, '_', v.size()); });
        // The same value with a zero after each byte, which is how ASCII text looks in UTF-16LE.
        // The step of 2 below overwrites the letters and leaves the zeros.
        std::string wide;
        for (char c : v) {
            wide += c;
            wide += '\0';
        }
        eachOf(wide, [&wide](char* hit) {
            for (std::size_t i = 0; i < wide.size(); i += 2)
                hit[i] = '_';
        });
    }
}

// Cuts a report down to the listed body members and the threads that matter, and writes it back in
// the IPS layout of one header line followed by the body. The scrub runs over the finished text,
// so it covers header and body alike.
std::string reduceIpsReport(const IpsReport& report)
{
    static const char* const kKeep[] = {"asi", "cpuType", "procName", "procPath", "osVersion", "exception",
                                        "parentProc", "procLaunch", "translated", "usedImages", "bundleInfo",
                                        "legacyInfo", "captureTime", "termination", "ktriageinfo", "faultingThread",
                                        "instructionByteStream", "lastExceptionBacktrace"};
    JsonValue body = JsonValue::object();
    // Kept members stay in the report's order, not the list's. "threads" isn't in the list because
    // it is filtered separately below.
    for (const JsonMember& m : report.body.members)
        for (const char* k : kKeep)
            if (m.key == k) {
                body.set(m.key, m.value);
                break;
            }
    JsonValue threads = JsonValue::array();
    const JsonValue& all = report.body.member("threads");
    for (std::size_t i = 0; i < all.items.size(); ++i) {
        const JsonValue& thread = all.items[i];
        // The faulting thread is kept even without own frames. A negative faultingThread selects
        // none here, and threads are then kept by their own frames alone.
        bool keep = report.faultingThread >= 0 && i == static_cast<std::size_t>(report.faultingThread);
        if (thread.kind == JsonValue::Kind::Object && ownFrameCount(report, thread.member("frames")) > 0)
            keep = true;
        if (!keep)
            continue;
        JsonValue copy = thread;
        // Records the thread's original position, as faultingThread still counts by it. If threads
        // 4 and 7 are kept, they move to places 0 and 1 but carry index 4 and 7.
        copy.set("index", JsonValue::number(static_cast<long long>(i)));
        threads.push(std::move(copy));
    }
    body.set("threads", std::move(threads));
    std::string out;
    writeJson(report.header, out);
    out += '\n';
    writeJson(body, out);
    out += '\n';
    return scrubUserPaths(out.data(), out.size());
}

}  // namespace kv6::telem
