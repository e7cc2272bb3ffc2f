#include "services/telemetry/TelemetryService6.h"

#include "services/telemetry/CrashReports.h"

#include "runtime/DiagLog.h"
#include "platform/Threads.h"
#include "runtime/ThreadTables.h"
#include "services/AppSettingsFile.h"
#include "services/telemetry/CrashHooks.h"
#include "runtime/Paths.h"
#include "runtime/SharedService.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>

namespace kv6::telem {
namespace {

template <class Lock>
using Hold = std::lock_guard<Lock>;

bool allDigits(const juce::String& s)
{
    return s.isNotEmpty() && s.containsOnly("0123456789");
}

bool isLowerHex(const juce::String& s, int length)
{
    return s.length() == length && s.containsOnly("0123456789abcdef");
}

// host[:port]: a name or address of letters, digits, '.' and '-', then an optional
// decimal port.
bool isHostAndPort(const juce::String& s)
{
    const juce::String host = s.upToFirstOccurrenceOf(":", false, false);
    if (host.isEmpty() || !host.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-"))
        return false;
    if (!s.containsChar(':'))
        return true;
    const juce::String port = s.fromFirstOccurrenceOf(":", false, false);
    return allDigits(port) && port.length() <= 5;
}

// "http://" followed by this machine's loopback name and an optional port.
bool isLocalHttpBase(const juce::String& base)
{
    if (!base.startsWith("http://"))
        return false;
    const juce::String rest = base.substring(7);
    for (const char* local : {"127.0.0.1", "[::1]", "localhost"}) {
        const juce::String name(local);
        if (rest == name)
            return true;
        if (rest.startsWith(name + ":") && allDigits(rest.substring(name.length() + 1))
            && rest.length() - name.length() - 1 <= 5)
            return true;
    }
    return false;
}

std::int64_t wallMs() { return juce::Time::currentTimeMillis(); }

}  // namespace

ProbeState& probeState()
{
    // Immortal: the service thread may still read it during static destruction.
    static ProbeState* const state = new ProbeState();
    return *state;
}

bool postMainThreadProbe()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->hasStopMessageBeenSent())
        return false;
    return juce::MessageManager::callAsync([] {
        ProbeState& p = probeState();
        p.mainThreadMs.store(juce::Time::currentTimeMillis(), std::memory_order_relaxed);
        p.answerCount.fetch_add(1);
        p.probePending.store(false);
    });
}

bool deliveryIsOn(const DeliverySettings& d, juce::String* overrideOut)
{
    if (!d.optIn || !allDigits(d.projectId) || !isLowerHex(d.publicKey, 32))
        return false;
    juce::String host = d.ingestHost.trim();
    while (host.endsWithChar('/'))
        host = host.dropLastCharacters(1);
    if (host.startsWith("http://")) {
        // Crash data goes in the clear only to a collector on this machine.
        if (!isLocalHttpBase(host))
            return false;
        if (overrideOut != nullptr)
            *overrideOut = host;
        return true;
    }
    if (!isHostAndPort(host))
        return false;
    if (overrideOut != nullptr)
        overrideOut->clear();
    return true;
}

DeliverySettings readDeliverySettings()
{
    DeliverySettings d;
    const auto values = core::readAppSettingsFile();
    if (values == nullptr)
        return d;
    d.optIn = values->getBoolValue("telemetry.optIn", false);
    d.ingestHost = values->getValue("telemetry.ingestHost");
    d.projectId = values->getValue("telemetry.projectId");
    d.publicKey = values->getValue("telemetry.publicKey");
    return d;
}

int parseErrorNumber(const juce::String& text)
{
    const juce::String lower = text.toLowerCase();
    int from = 0;
    for (int occurrence = 0; occurrence < 8; ++occurrence) {
        const int at = lower.indexOf(from, "error");
        if (at < 0)
            return 0;
        int i = at + 5;
        while (i < lower.length() && (lower[i] == ' ' || lower[i] == '#' || lower[i] == ':'))
            ++i;
        int number = 0, digits = 0;
        while (digits < 4 && i < lower.length() && lower[i] >= '0' && lower[i] <= '9') {
            number = number * 10 + static_cast<int>(lower[i] - '0');
            ++digits;
            ++i;
        }
        if (digits > 0 && number >= 1 && number <= 999)
            return number;
        from = at + 5;
    }
    return 0;
}

bool isOwnToolHost(const char* hostPath, std::size_t length)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; ++i)
        if (hostPath[i] == '/' || hostPath[i] == '\\')
            start = i + 1;
    const char* name = hostPath + start;
    const std::size_t n = length - start;
    if (n <= 2)
        return false;
    auto beginsWith = [&](const char* word, std::size_t w) {
        if (n < w)
            return false;
        for (std::size_t i = 0; i < w; ++i) {
            char c = name[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i])
                return false;
        }
        return true;
    };
    return beginsWith("kv6", 3) || (n > 7 && beginsWith("tessmoor", 8));
}

bool isOwnToolHost(const juce::String& hostPath)
{
    const std::string bytes = hostPath.toStdString();
    return isOwnToolHost(bytes.data(), bytes.size());
}

juce::String makeTelemetrySessionId(std::int64_t ms)
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    const auto low = static_cast<std::uint64_t>(ms) & 0xFFFFFFu;
    const juce::String hex = juce::String::toHexString(static_cast<juce::int64>(random())).toLowerCase();
    return juce::String(static_cast<juce::int64>(low)) + "-" + hex.substring(0, 8);
}

bool isUsableSessionId(const juce::String& id)
{
    return id.isNotEmpty() && id.length() <= 32 && id.containsOnly("0123456789abcdef-");
}

juce::String installIdIn(const juce::File& folder)
{
    const juce::File file = folder.getChildFile("install-id");
    const juce::String text = file.existsAsFile() ? file.loadFileAsString() : juce::String();
    if (isLowerHex(text, 32))
        return text;
    const juce::String id = juce::Uuid().toString();
    (void) file.replaceWithText(id, false, false, nullptr);
    return id;
}

SessionIdentity readSessionIdentity(const JsonValue& marker)
{
    SessionIdentity s;
    s.pid = signedField(marker.member("pid"));
    s.launchMs = markerTimeMs(marker, "launchMs");
    s.startMs = markerTimeMs(marker, "startMs");
    return s;
}

ExitMarker& ExitMarker::instance()
{
    static ExitMarker marker;
    return marker;
}

void ExitMarker::arm(const juce::String& p)
{
    const Hold<std::mutex> lock(mutex);
    path = p.toStdString();
}

void ExitMarker::disarm()
{
    const Hold<std::mutex> lock(mutex);
    path.clear();
}

ExitMarker::~ExitMarker()
{
    exiting.store(true, std::memory_order_release);
    try {
        const Hold<std::mutex> lock(mutex);
        if (!path.empty()) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    } catch (...) {
    }
}

TelemetryService6::TelemetryService6() : juce::Thread("kv6-telemetry"), wakeEvent(false)
{
    transport = [this](const juce::String& url, const juce::String& headers, const juce::MemoryBlock& body) {
        return defaultTransport(url, headers, body);
    };
    // Made now, so that it outlives every service: static destruction reaches it last.
    (void) ExitMarker::instance();
    (void) probeState();
}

TelemetryService6::~TelemetryService6()
{
    signalThreadShouldExit();
    wakeEvent.signal();
    {
        const Hold<PiRecursiveMutex> lock(streamLock);
        if (liveStream != nullptr)
            liveStream->cancel();
    }
    std::int32_t waitMs = 5000;
    {
        const Hold<PiRecursiveMutex> lock(stateLock);
        waitMs = timing.stopTimeoutMs;
    }
    stopThread(waitMs);
    ExitMarker::instance().disarm();
    if (markerFile != juce::File())
        markerFile.deleteFile();
    if (logFile != juce::File())
        logFile.deleteFile();
}

std::shared_ptr<TelemetryService6> TelemetryService6::acquire()
{
    return acquireSharedService<TelemetryService6>([] { return std::make_shared<TelemetryService6>(); });
}

void TelemetryService6::setProbeIfUnset(std::function<bool()> hook)
{
    const Hold<PiRecursiveMutex> lock(stateLock);
    if (!probe)
        probe = std::move(hook);
}

bool TelemetryService6::configure(const TelemetryConfig& session, const juce::File& folder,
                                  std::function<void(const juce::String&)> sink, const DeliverySettings& delivery)
{
    const Hold<PiRecursiveMutex> lock(stateLock);
    if (configured)
        return false;
    configured = true;
    config = session;
    juce::String base;
    telemetryOn = deliveryIsOn(delivery, &base);
    if (!telemetryOn) {
        uploadEnabled = false;
        return true;
    }
    telemetryFolder = folder;
    logSink = std::move(sink);
    uploadEnabled = true;
    ingestBaseOverride = base;
    ingestHost = delivery.ingestHost.trim();
    projectId = delivery.projectId;
    publicKey = delivery.publicKey;
    startThread(juce::Thread::Priority::normal);
    return true;
}

void TelemetryService6::reportErrorDialog(const juce::String& title, const juce::String& message,
                                          const juce::StringPairArray& tags)
{
    const int code = parseErrorNumber(title + " " + message);
    if (code <= 0)
        return;
    {
        const Hold<PiRecursiveMutex> state(stateLock);
        if (configured && !telemetryOn)
            return;
    }
    const Hold<PiRecursiveMutex> queue(queueLock);
    if (reportedCount > kMaxReportedCodes - 1 || reportedCodes.contains(code))
        return;
    reportedCodes.add(code);
    ++reportedCount;
    ErrorDialogReport r;
    r.code = code;
    r.title = title;
    r.message = message;
    for (int i = 0; i < tags.size(); ++i)
        r.tags.set(tags.getAllKeys()[i], tags.getAllValues()[i]);
    dialogQueue.add(std::move(r));
    wakeEvent.signal();
}

void TelemetryService6::requestMarkerRewrite()
{
    markerDirty.store(true);
    wakeEvent.signal();
}

void TelemetryService6::beginTeardown()
{
    if (teardownCount.fetch_add(1) == 0)
        teardownMs.store(wallMs(), std::memory_order_relaxed);
    requestMarkerRewrite();
}

void TelemetryService6::endTeardown()
{
    if (teardownCount.fetch_sub(1) == 1)
        teardownMs.store(0, std::memory_order_relaxed);
    requestMarkerRewrite();
}

void TelemetryService6::setTiming(const Timing& t)
{
    const Hold<PiRecursiveMutex> lock(stateLock);
    timing = t;
}

void TelemetryService6::setTransport(Transport t)
{
    const Hold<PiRecursiveMutex> lock(stateLock);
    transport = std::move(t);
}

void TelemetryService6::beatIfDue(const Timing& t)
{
    if (juce::Thread::getCurrentThread() != this)
        return;  // a test draining the outbox itself: the service thread keeps the beat
    const std::uint32_t now = juce::Time::getMillisecondCounter();
    if (markerWritten && static_cast<std::int64_t>(now - lastMarkerTick) < t.markerIntervalMs)
        return;
    writeSessionMarker();
    lastMarkerTick = now;
    markerWritten = true;
}

void TelemetryService6::writeSessionMarker()
{
    juce::File marker, log;
    TelemetryConfig c;
    std::int64_t started = 0;
    bool probed = false;
    {
        const Hold<PiRecursiveMutex> lock(stateLock);
        marker = markerFile;
        log = logFile;
        c = config;
        started = startMs;
        probed = static_cast<bool>(probe);
    }
    if (marker == juce::File() || ExitMarker::instance().isExiting())
        return;
    JsonValue m = JsonValue::object();
    auto text = [](const juce::String& s) { return JsonValue::string(s.toStdString()); };
    m.set("hostPath", text(c.hostPath));
    m.set("host", text(c.hostName));
    m.set("format", text(c.pluginFormat));
    m.set("version", text(c.version));
    m.set("releasePrefix", JsonValue::string("kolvaren6@"));
    m.set("startMs", JsonValue::number(started));
    m.set("beatMs", JsonValue::number(wallMs()));
    m.set("logFile", text(log.getFullPathName()));
    m.set("crashSdk", JsonValue::boolean(c.crashReportingActive));
    const std::string commit = c.buildId.toStdString();
    m.set("sourceCommit", JsonValue::string(shortCommit(commit.data(), commit.size())));
    if (c.processId > 0)
        m.set("pid", JsonValue::number(c.processId));
    if (c.processStartMs > 0)
        m.set("launchMs", JsonValue::number(c.processStartMs));
    if (probed) {
        const std::int64_t answered = probeState().mainThreadMs.load(std::memory_order_relaxed);
        if (answered > 0)
            m.set("mainThreadMs", JsonValue::number(answered));
        m.set("mainThreadStallMs", JsonValue::number(stallMs.load(std::memory_order_relaxed)));
    }
    const std::int64_t tearing = teardownMs.load(std::memory_order_relaxed);
    if (teardownCount.load() > 0 && tearing > 0)
        m.set("teardownMs", JsonValue::number(tearing));
    auto threadList = [&m](const char* key, const std::uint64_t* ids, std::size_t n) {
        JsonValue list = JsonValue::array();
        for (std::size_t i = 0; i < n; ++i)
            if (ids[i] != 0)
                list.push(JsonValue::number(static_cast<long long>(ids[i])));
        if (!list.items.empty())
            m.set(key, std::move(list));
    };
    std::uint64_t audio[rt::kAudioThreadSlots];
    threadList("audioThreads", audio, rt::audioThreadSlots(audio));
    std::uint64_t own[platform::kOwnThreadSlots];
    platform::ownThreadSlots(own);
    threadList("ownThreads", own, platform::kOwnThreadSlots);
    std::string out;
    writeJson(m, out, true);
    (void) marker.replaceWithText(juce::String::fromUTF8(out.data(), static_cast<int>(out.size())), false, false, "\r\n");
    lastLogGeneration = diag::notableLineCount.load();
    (void) log.replaceWithText(scrubUserPathsIn(logTailText()), false, false, "\r\n");
    refreshCrashModuleList();
}

void TelemetryService6::probeStep(const Timing& t, const std::function<bool()>& hook)
{
    ProbeState& p = probeState();
    const std::int64_t oldStall = stallMs.load(std::memory_order_relaxed);
    std::int64_t stall = oldStall;
    const auto reading = static_cast<std::int64_t>(juce::Time::getMillisecondCounterHiRes());
    const std::int64_t gap = lastProbeCheckMs > 0 ? reading - lastProbeCheckMs : 0;
    const std::int32_t answers = p.answerCount.load();
    if (answers != lastAnswerCount) {
        lastAnswerCount = answers;
        stall = 0;
    } else if (p.probePending.load() && gap >= 1 && gap <= 5000) {
        stall += gap;
    }
    lastProbeCheckMs = reading;
    stallMs.store(stall, std::memory_order_relaxed);
    if ((stall >= t.stallThresholdMs) != (oldStall >= t.stallThresholdMs))
        markerDirty.store(true);
    if (!p.probePending.exchange(true)) {
        try {
            if (!hook())
                p.probePending.store(false);
        } catch (...) {
        }
    }
}

void TelemetryService6::run()
{
    platform::registerOwnThread();
    ProbeState& p = probeState();
    try {
        p.probePending.store(false);
        juce::File folder;
        juce::String id;
        {
            const Hold<PiRecursiveMutex> lock(stateLock);
            folder = telemetryFolder;
            id = config.sessionId;
        }
        if (folder == juce::File() || !folder.createDirectory())
            throw std::runtime_error("no telemetry folder");
        const juce::String install = installIdIn(folder);
        if (!isUsableSessionId(id))
            id = makeTelemetrySessionId(wallMs());
        {
            const Hold<PiRecursiveMutex> lock(stateLock);
            installId = install;
            markerFile = folder.getChildFile("marker-" + id + ".json");
            logFile = folder.getChildFile("log-" + id + ".txt");
            startMs = wallMs();
        }
        writeSessionMarker();
        ExitMarker::instance().arm(markerFile.getFullPathName() + ".exit");
    } catch (...) {
    }

    const std::uint32_t startTick = juce::Time::getMillisecondCounter();
    std::uint32_t lastScan = 0;
    bool scanned = false;
    while (!threadShouldExit()) {
        wakeEvent.wait(1000);
        if (threadShouldExit())
            break;
        const std::uint32_t now = juce::Time::getMillisecondCounter();
        Timing t;
        std::function<bool()> hookCopy;
        {
            const Hold<PiRecursiveMutex> lock(stateLock);
            t = timing;
            hookCopy = probe;
        }
        try {
            if (hookCopy && !ExitMarker::instance().isExiting())
                probeStep(t, hookCopy);
        } catch (...) {
        }
        try {
            const std::uint64_t notable = diag::notableLineCount.load();
            bool write = !markerWritten || static_cast<std::int64_t>(now - lastMarkerTick) >= t.markerIntervalMs;
            if (!write)
                write = markerDirty.exchange(false);
            if (!write)
                write = notable != lastLogGeneration && now - lastMarkerTick >= 2000;
            if (write) {
                writeSessionMarker();
                lastMarkerTick = now;
                markerWritten = true;
            }
        } catch (...) {
        }
        if (static_cast<std::int64_t>(now - startTick) >= t.firstScanDelayMs
            && (!scanned || static_cast<std::int64_t>(now - lastScan) >= t.scanIntervalMs)) {
            try {
                scanDeadSessions(t);
            } catch (...) {
            }
            try {
                drainOutbox(t);
            } catch (...) {
            }
            lastScan = now;
            scanned = true;
        }
        for (;;) {
            ErrorDialogReport report;
            {
                const Hold<PiRecursiveMutex> lock(queueLock);
                if (dialogQueue.isEmpty())
                    break;
                report = dialogQueue.removeAndReturn(0);
            }
            if (threadShouldExit())
                return;
            try {
                beatIfDue(t);
                buildErrorDialogEvent(report);
            } catch (...) {
            }
            try {
                drainOutbox(t);
            } catch (...) {
            }
        }
    }
}

}  // namespace kv6::telem
