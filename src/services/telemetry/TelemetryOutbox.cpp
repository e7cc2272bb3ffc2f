// The outbox: envelopes written crash-safely, claimed by a rename that never replaces,
// sent with retries, expiry and limits.
#include "services/telemetry/TelemetryService6.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace kv6::telem {
namespace {

template <class Lock>
using Hold = std::lock_guard<Lock>;

std::int64_t nowMs()
{
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    return static_cast<std::int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// Now minus the file's modification time; an unreadable time counts as 0 (very old).
std::int64_t ageMs(const juce::File& f, std::int64_t now)
{
    struct stat st {};
    if (::stat(f.getFullPathName().toRawUTF8(), &st) != 0)
        return now;
    const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return now - mtime;
}

void touch(const juce::File& f) { (void) ::utimes(f.getFullPathName().toRawUTF8(), nullptr); }

juce::File withExtension(const juce::File& f, const char* ext)
{
    return f.getSiblingFile(f.getFileNameWithoutExtension() + "." + ext);
}

std::int64_t retryDelayMs(std::int64_t base, std::int32_t attempts)
{
    std::int64_t delay = base;
    for (std::int32_t i = 1; i < attempts && delay < TelemetryService6::kMaxRetryDelayMs; ++i)
        delay *= 2;
    return std::min(delay, TelemetryService6::kMaxRetryDelayMs);
}

juce::String eventLine(std::uint16_t code, std::initializer_list<long long> values, const std::string& id)
{
    char head[16];
    std::snprintf(head, sizeof(head), "D 0x%04X", static_cast<unsigned>(code));
    juce::String line(head);
    for (long long v : values)
        line << " " << juce::String(static_cast<juce::int64>(v));
    if (!id.empty())
        line << " | " << juce::String(id);
    return line;
}

}  // namespace

bool renameNoReplace(const char* from, const juce::File& to)
{
    try {
        const std::string target = to.getFullPathName().toStdString();
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOTSUP && errno != ENOSYS)
            return false;
        // A file system without that rename: a hard link cannot replace either.
        if (::link(from, target.c_str()) == 0) {
            ::unlink(from);
            return true;
        }
        if (errno == EEXIST || errno == ENOENT)
            return false;
        if (to.exists())
            return false;
        return std::rename(from, target.c_str()) == 0;
    } catch (...) {
        return false;
    }
}

juce::String envelopeFileName(std::int64_t ms, const std::string& eventId, std::int32_t attempts)
{
    return juce::String(static_cast<juce::int64>(ms)) + "-" + juce::String(eventId) + "." + juce::String(attempts) + ".env";
}

bool parseOutboxName(const juce::String& name, OutboxEntry& out)
{
    const std::string n = name.toStdString();
    if (n.size() < 8 || n.compare(n.size() - 4, 4, ".env") != 0)
        return false;
    const std::size_t dash = n.find('-');
    const std::size_t stem = n.size() - 4;
    const std::size_t dot = n.rfind('.', stem - 1);
    if (dash == std::string::npos || dot == std::string::npos || dot < dash + 2)
        return false;
    const std::string ms = n.substr(0, dash), id = n.substr(dash + 1, dot - dash - 1),
                      attempts = n.substr(dot + 1, stem - dot - 1);
    auto digits = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(ms) || !digits(attempts) || attempts.size() > 4 || ms.size() > 18)
        return false;
    if (id.size() != 32
        || !std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    out.createdMs = std::stoll(ms);
    out.eventId = id;
    out.attempts = std::stoi(attempts);
    return true;
}

juce::String isoTime(std::int64_t ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%06.03f", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec + static_cast<double>(ms % 1000) / 1000.0);
    juce::String out(text);
    const long offsetMin = local.tm_gmtoff / 60;
    if (offsetMin == 0)
        return out + "Z";
    char zone[16];
    const long a = std::min(offsetMin < 0 ? -offsetMin : offsetMin, 99L * 60 + 59);
    std::snprintf(zone, sizeof(zone), "%c%02d:%02d", offsetMin < 0 ? '-' : '+', static_cast<int>(a / 60),
                  static_cast<int>(a % 60));
    return out + juce::String(zone);
}

juce::String TelemetryService6::ingestUrl(bool& uploadEnabledOut, juce::String& overrideOut)
{
    const Hold<PiRecursiveMutex> lock(stateLock);
    uploadEnabledOut = uploadEnabled;
    overrideOut = ingestBaseOverride;
    if (!uploadEnabled)
        return {};
    if (ingestBaseOverride.isNotEmpty())
        return ingestBaseOverride + "/api/" + projectId + "/envelope/";
    return "https://" + ingestHost + "/api/" + projectId + "/envelope/";
}

void TelemetryService6::logDelivery(int outcome, int status, int attempts, const std::string& eventId)
{
    std::function<void(const juce::String&)> sink;
    {
        const Hold<PiRecursiveMutex> lock(stateLock);
        sink = logSink;
    }
    if (!sink)
        return;
    try {
        sink(eventLine(0x0A41, {outcome, status, attempts}, eventId));
    } catch (...) {
    }
}

bool TelemetryService6::writeEnvelope(const juce::String& eventId, const JsonValue& event,
                                      const juce::Array<EnvelopeAttachment>& attachments, int kind)
{
    const std::int64_t now = nowMs();
    JsonValue header = JsonValue::object();
    header.set("event_id", JsonValue::string(eventId.toStdString()));
    header.set("sent_at", JsonValue::string(isoTime(now).toStdString()));
    std::string bytes;
    writeJson(header, bytes, true);
    bytes += "\n{\"type\":\"event\"}\n";
    writeJson(event, bytes, true);
    bytes += '\n';
    for (const EnvelopeAttachment& a : attachments) {
        JsonValue item = JsonValue::object();
        item.set("type", JsonValue::string("attachment"));
        item.set("length", JsonValue::number(static_cast<long long>(a.data.getSize())));
        item.set("filename", JsonValue::string(a.filename.toStdString()));
        item.set("attachment_type", JsonValue::string(a.attachmentType.toStdString()));
        item.set("content_type", JsonValue::string(a.contentType.toStdString()));
        writeJson(item, bytes, true);
        bytes += '\n';
        bytes.append(static_cast<const char*>(a.data.getData()), a.data.getSize());
        bytes += '\n';
    }

    bool enabled = false;
    juce::String base;
    const juce::String url = ingestUrl(enabled, base);
    std::function<void(const juce::String&)> sink;
    juce::File folder;
    {
        const Hold<PiRecursiveMutex> lock(stateLock);
        sink = logSink;
        folder = telemetryFolder;
    }
    if (sink) {
        juce::String line = eventLine(0x0A40, {kind, url.isEmpty() ? 2 : base.isNotEmpty() ? 1 : 0,
                                               static_cast<long long>(bytes.size()), attachments.size()}, {});
        // The sizes of the attachments follow the fixed values, then the id.
        for (const EnvelopeAttachment& a : attachments)
            line << " " << juce::String(static_cast<juce::int64>(a.data.getSize()));
        if (eventId.isNotEmpty())
            line << " | " << eventId;
        try {
            sink(line);
        } catch (...) {
        }
    }
    if (url.isEmpty() || folder == juce::File())
        return false;
    const juce::File outbox = folder.getChildFile("outbox");
    (void) outbox.createDirectory();
    const juce::File final = outbox.getChildFile(envelopeFileName(now, eventId.toStdString(), 0));
    const std::string tmp = final.getFullPathName().toStdString() + ".tmp";
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    const bool flushed = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!flushed || std::rename(tmp.c_str(), final.getFullPathName().toRawUTF8()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    wakeEvent.signal();
    return true;
}

void TelemetryService6::drainOutbox(const Timing& t)
{
    juce::File folder;
    Transport send;
    juce::String key;
    {
        const Hold<PiRecursiveMutex> lock(stateLock);
        folder = telemetryFolder;
        send = transport;
        key = publicKey;
    }
    if (folder == juce::File())
        return;
    const juce::File outbox = folder.getChildFile("outbox");
    if (!outbox.isDirectory())
        return;
    const std::int64_t now = nowMs();

    for (const juce::File& f : outbox.findChildFiles(juce::File::findFiles, false, "*.sending")) {
        if (ageMs(f, now) <= kStaleMs)
            continue;
        const juce::File twin = withExtension(f, "env");
        if (!renameNoReplace(f.getFullPathName().toRawUTF8(), twin) && twin.existsAsFile() && f.existsAsFile()
            && ageMs(f, nowMs()) > kStaleMs)
            f.deleteFile();
    }
    for (const char* pattern : {"*.tmp", "*.lock"})
        for (const juce::File& f : outbox.findChildFiles(juce::File::findFiles, false, pattern))
            if (ageMs(f, now) > kStaleMs)
                f.deleteFile();

    std::vector<OutboxEntry> entries;
    std::int64_t total = 0;
    for (const juce::File& f : outbox.findChildFiles(juce::File::findFiles, false, "*.env")) {
        OutboxEntry e;
        if (!parseOutboxName(f.getFileName(), e)) {
            f.deleteFile();
            continue;
        }
        e.file = f;
        entries.push_back(e);
        total += std::max<std::int64_t>(0, f.getSize());
    }
    std::sort(entries.begin(), entries.end(),
              [](const OutboxEntry& a, const OutboxEntry& b) { return a.createdMs < b.createdMs; });
    std::size_t first = 0;
    while (first < entries.size()
           && (entries.size() - first > static_cast<std::size_t>(kMaxQueued) || total > kMaxQueuedBytes)) {
        const OutboxEntry& e = entries[first++];
        const std::int64_t size = std::max<std::int64_t>(0, e.file.getSize());
        e.file.deleteFile();
        logDelivery(4, 0, e.attempts, e.eventId);
        total -= size;
    }

    bool enabled = false;
    juce::String base;
    const juce::String url = ingestUrl(enabled, base);
    const juce::String headers = "Content-Type: application/x-sentry-envelope\r\n"
                                 "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=kolvaren6-telemetry/1.0, sentry_key="
                                 + key + "\r\n";
    int sends = 0;
    for (std::size_t i = first; i < entries.size(); ++i) {
        const OutboxEntry& e = entries[i];
        if (threadShouldExit() || sends >= kMaxSendsPerDrain)
            break;
        if (e.attempts > kMaxAttempts || now - e.createdMs > kMaxAgeMs) {
            e.file.deleteFile();
            logDelivery(3, 0, e.attempts, e.eventId);
            continue;
        }
        if (e.attempts > 0 && ageMs(e.file, nowMs()) < retryDelayMs(t.retryBaseMs, e.attempts))
            continue;
        if (url.isEmpty() || !send)
            break;
        // A send may wait for a slow host up to its timeout: the heartbeat goes on.
        try {
            beatIfDue(t);
        } catch (...) {
        }
        touch(e.file);
        const juce::File sending = withExtension(e.file, "sending");
        if (!renameNoReplace(e.file.getFullPathName().toRawUTF8(), sending))
            continue;
        const juce::File retry = outbox.getChildFile(envelopeFileName(e.createdMs, e.eventId, e.attempts + 1));
        auto requeue = [&] {
            if (renameNoReplace(sending.getFullPathName().toRawUTF8(), retry))
                touch(retry);
        };
        juce::MemoryBlock body;
        if (!sending.loadFileAsData(body)) {
            requeue();
            continue;
        }
        int status = 0;
        try {
            status = send(url, headers, body);
        } catch (...) {
            status = 0;
        }
        int outcome = 1;
        if (status >= 200 && status <= 299) {
            sending.deleteFile();
            outcome = 0;
        } else if (status >= 1 && status <= 499 && status != 408 && status != 429) {
            sending.deleteFile();
            outcome = 2;
        } else {
            requeue();
        }
        logDelivery(outcome, status, e.attempts + 1, e.eventId);
        ++sends;
    }
}

int TelemetryService6::defaultTransport(const juce::String& url, const juce::String& headers, const juce::MemoryBlock& body)
{
    try {
        net::HttpRequest request(url.toStdString());
        request.setPostBody(body.getData(), body.getSize());
        // A redirect is a refusal: crash data never follows one to another origin (the
        // request follows none). The status is all we need: the body is not read.
        request.setHeaders(headers.toStdString());
        request.setTimeoutMs(8000);
        request.setMaxBodyBytes(0);
        // Cleared before the request goes, on every way out.
        struct Live {
            TelemetryService6& s;
            ~Live()
            {
                const Hold<PiRecursiveMutex> lock(s.streamLock);
                s.liveStream = nullptr;
            }
        };
        {
            const Hold<PiRecursiveMutex> lock(streamLock);
            if (threadShouldExit())
                return 0;
            liveStream = &request;
        }
        const Live live{*this};
        return request.perform();
    } catch (...) {
        return 0;
    }
}

}  // namespace kv6::telem
