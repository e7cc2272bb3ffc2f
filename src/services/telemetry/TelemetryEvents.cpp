// What every telemetry event shares: its members, its tags, the scrub of user names
// out of paths, and the log tail it carries.
#include "services/telemetry/TelemetryService6.h"

#include "runtime/DiagLog.h"

#include <cstdio>
#include <cstring>

namespace kv6::telem {
namespace {

template <class Lock>
using Hold = std::lock_guard<Lock>;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool matchesIgnoreCase(const char* at, const char* word, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (lowerAscii(at[i]) != word[i])
            return false;
    return true;
}

// The length of a user-path prefix at `at`, or 0.
std::size_t userPrefixAt(const char* at, std::size_t left)
{
    if (left >= 7 && at[0] == '/' && matchesIgnoreCase(at + 1, "users", 5) && at[6] == '/')
        return 7;
    if (left >= 9 && at[0] == '\\' && at[1] == '\\' && matchesIgnoreCase(at + 2, "users", 5) && at[7] == '\\'
        && at[8] == '\\')
        return 9;
    if (left >= 7 && at[0] == '\\' && matchesIgnoreCase(at + 1, "users", 5) && at[6] == '\\')
        return 7;
    if (left >= 6 && at[0] == '/' && matchesIgnoreCase(at + 1, "home", 4) && at[5] == '/')
        return 6;
    return 0;
}

bool endsUserName(char c) { return c == 0 || std::strchr("\t\n\r\"')/,;<>\\|", c) != nullptr; }

constexpr const char* kBundleSuffixes[] = {".app", ".component", ".vst3", ".vst", ".aaxplugin", ".clap", ".bundle",
                                           ".framework", ".plugin", ".appex", ".xpc", ".kext", ".dext", ".driver"};

JsonValue text(const juce::String& s) { return JsonValue::string(s.toStdString()); }

}  // namespace

std::string scrubUserPaths(const char* in, std::size_t length)
{
    std::string out;
    out.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        const std::size_t prefix = userPrefixAt(in + i, length - i);
        if (prefix == 0) {
            out += in[i++];
            continue;
        }
        out.append(in + i, prefix);
        i += prefix;
        std::size_t n = 0;
        while (i + n < length && n < 64 && !endsUserName(in[i + n]))
            ++n;
        const std::string name(in + i, n);
        const bool kept = name.empty() || name == "USER" || name == "Shared" || name == "Public" || name == "Default"
                          || name == "All Users";
        out += kept ? name : std::string("USER");
        i += n;
    }
    return out;
}

juce::String scrubUserPathsIn(const juce::String& s)
{
    if (!s.containsIgnoreCase("users") && !s.contains("/home/"))
        return s;
    const std::string bytes = s.toStdString();
    const std::string out = scrubUserPaths(bytes.data(), bytes.size());
    return juce::String::fromUTF8(out.data(), static_cast<int>(out.size()));
}

std::string bundleOrLastSegment(const char* path, std::size_t length)
{
    std::vector<std::string> segments;
    std::string current;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i == length || path[i] == '/' || path[i] == '\\') {
            if (!current.empty())
                segments.push_back(current);
            current.clear();
        } else {
            current += path[i];
        }
    }
    if (segments.empty())
        return {};
    for (auto s = segments.rbegin(); s != segments.rend(); ++s)
        for (const char* suffix : kBundleSuffixes) {
            const std::size_t n = std::strlen(suffix);
            if (s->size() > n && matchesIgnoreCase(s->data() + s->size() - n, suffix, n))
                return *s;
        }
    return segments.back();
}

std::string sanitiseTagValue(const char* in, std::size_t length)
{
    std::string s(in, length);
    for (char& c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            c = ' ';
    const std::size_t from = s.find_first_not_of(' ');
    if (from == std::string::npos)
        return {};
    s = s.substr(from, s.find_last_not_of(' ') - from + 1);
    s = scrubUserPaths(s.data(), s.size());
    if (s.find_first_of("/\\") != std::string::npos)
        s = bundleOrLastSegment(s.data(), s.size());
    if (s.size() > 200) {
        std::size_t n = 200;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
        s.resize(n);
    }
    return s;
}

std::string shortCommit(const char* commit, std::size_t length)
{
    std::string body(commit, length), suffix;
    if (length >= 7 && body.compare(length - 6, 6, "-dirty") == 0) {
        body.resize(length - 6);
        suffix = "-dirty";
    }
    const bool hex = body.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (body.size() < 7 || body.size() > 40 || !hex)
        return "unknown";
    return body.substr(0, 12) + suffix;
}

void addHostExeTag(JsonValue& event, const char* hostPath)
{
    if (event.kind != JsonValue::Kind::Object)
        return;
    for (JsonMember& m : event.members)
        if (m.key == "tags") {
            if (m.value.kind != JsonValue::Kind::Object)
                return;
            const char* name = hostPath;
            for (const char* p = hostPath; *p != 0; ++p)
                if (*p == '/' || *p == '\\')
                    name = p + 1;
            const std::string exe = sanitiseTagValue(name, std::strlen(name));
            if (!exe.empty())
                m.value.set("host_exe", JsonValue::string(exe));
            return;
        }
}

void addSourceCommitTag(JsonValue& event, const char* sourceCommit)
{
    if (event.kind != JsonValue::Kind::Object)
        return;
    for (JsonMember& m : event.members)
        if (m.key == "tags") {
            if (m.value.kind == JsonValue::Kind::Object)
                m.value.set("source_commit", JsonValue::string(shortCommit(sourceCommit, std::strlen(sourceCommit))));
            return;
        }
}

juce::String logTailText()
{
    const std::string bytes = logTailBytes();
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

std::string logTailBytes()
{
    constexpr std::uint64_t kTotal = 163744, kNotableMost = 81920;
    std::vector<const diag::LogEntry*> recent, notable;
    std::string out;
    diag::LogStore& store = diag::logStore();
    const Hold<std::mutex> lock(store.mutex);
    const std::uint64_t budget = std::min(store.notableBytes, kNotableMost);
    std::uint64_t used = 0;
    for (auto e = store.recent.rbegin(); e != store.recent.rend(); ++e) {
        if (used + e->text.size() > kTotal - budget)
            break;
        used += e->text.size();
        recent.push_back(&*e);
    }
    const std::uint64_t oldestTaken = recent.empty() ? store.nextSequence : recent.back()->sequence;
    used = 0;
    for (auto e = store.notable.rbegin(); e != store.notable.rend(); ++e) {
        if (e->sequence >= oldestTaken)
            continue;
        if (used + e->text.size() > budget)
            break;
        used += e->text.size();
        notable.push_back(&*e);
    }
    out.reserve(static_cast<std::size_t>(kTotal) + 128);
    for (auto e = notable.rbegin(); e != notable.rend(); ++e)
        out += (*e)->text;
    if (!notable.empty()) {
        std::string prefix;
        if (!recent.empty()) {
            const std::string& first = recent.back()->text;
            const std::size_t gap = first.find("  ");
            if (first.rfind("D ", 0) != 0 && gap != std::string::npos)
                prefix = first.substr(0, gap + 2);
        }
        char summary[64];
        std::snprintf(summary, sizeof(summary), "D 0x%04X %lld %lld\n", 0x0A43u, static_cast<long long>(notable.size()),
                      static_cast<long long>(recent.size()));
        out += prefix + summary;
    }
    for (auto e = recent.rbegin(); e != recent.rend(); ++e)
        out += (*e)->text;
    return out;
}

void TelemetryService6::buildErrorDialogEvent(const ErrorDialogReport& report)
{
    const juce::String eventId = juce::Uuid().toString();
    TelemetryConfig c;
    juce::String install;
    {
        const Hold<PiRecursiveMutex> lock(stateLock);
        c = config;
        install = installId;
    }
    const juce::String code(report.code);
    JsonValue event = JsonValue::object();
    event.set("event_id", text(eventId));
    event.set("timestamp", text(isoTime(juce::Time::currentTimeMillis())));
    event.set("platform", JsonValue::string("c"));
    event.set("level", JsonValue::string("error"));
    event.set("release", text("kolvaren6@" + c.version));
    event.set("environment", JsonValue::string("production"));
    event.set("message", text(scrubUserPathsIn("error dialog (error " + code + "): " + report.title + " - " + report.message)));
    JsonValue tags = JsonValue::object();
    tags.set("kind", JsonValue::string("error-dialog"));
    tags.set("error_code", text(code));
    tags.set("host", text(c.hostName));
    tags.set("plugin_format", text(c.pluginFormat));
    tags.set("os", text(c.os));
    const juce::StringArray& keys = report.tags.getAllKeys();
    const juce::StringArray& values = report.tags.getAllValues();
    for (int i = 0; i < keys.size(); ++i) {
        const std::string key = keys[i].toStdString();
        if (key.empty() || tags.member(key).kind != JsonValue::Kind::Null)
            continue;
        const std::string value = values[i].toStdString();
        tags.set(key, JsonValue::string(sanitiseTagValue(value.data(), value.size())));
    }
    event.set("tags", std::move(tags));
    JsonValue user = JsonValue::object();
    user.set("id", text(install));
    event.set("user", std::move(user));
    JsonValue fingerprint = JsonValue::array();
    fingerprint.push(text("error-code-" + code));
    event.set("fingerprint", std::move(fingerprint));
    addHostExeTag(event, c.hostPath.toRawUTF8());
    addSourceCommitTag(event, c.buildId.toRawUTF8());

    EnvelopeAttachment log;
    log.filename = "kolvaren6_log.txt";
    const juce::String tail = scrubUserPathsIn(logTailText());
    const char* utf8 = tail.toRawUTF8();
    log.data.append(utf8, std::min(std::strlen(utf8), kLogAttachmentCap));
    juce::Array<EnvelopeAttachment> attachments;
    attachments.add(log);
    (void) writeEnvelope(eventId, event, attachments, 0);
}

}  // namespace kv6::telem
