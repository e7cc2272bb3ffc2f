#include "runtime/DiagLog.h"

#include "platform/Clock.h"
#include "platform/Folders.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <random>

namespace kv6::diag {

std::atomic<LineHook> lineHook { nullptr };
std::atomic<std::uint64_t> notableLineCount { 0 };

namespace {

constexpr std::uint32_t kFolderCheckIntervalMs = 5000;
constexpr long long kRotateAboveBytes = 10 * 1024 * 1024;

std::uint32_t systemMillisecondCounter() { return platform::millisecondCounter(); }

std::int64_t systemWallClockMs()
{
    timeval tv {};
    gettimeofday(&tv, nullptr);
    return static_cast<std::int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

std::atomic<std::uint32_t (*)()> msCounter { &systemMillisecondCounter };
std::atomic<std::int64_t (*)()> wallClockMs { &systemWallClockMs };

// Guarded by the outer lock.
struct FileState {
    bool enabled = false;
    std::uint32_t lastCheck = 0;  // 0: never looked
    std::string logFile;
    std::mt19937_64 random { std::random_device {}() };
};

FileState& fileState()
{
    static auto* state = new FileState();  // never freed: threads may log during exit
    return *state;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

unsigned hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return static_cast<unsigned>(c - 'a' + 10);
}

void findOptInFolder(FileState& state, const std::string& root)
{
    if (root.empty())
        return;
    const std::string folder = root + "/kolvaren";
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    state.enabled = true;
    state.logFile = folder + "/kolvaren.log";
}

std::string randomUuid4(std::mt19937_64& rng)
{
    std::uint64_t hi = rng(), lo = rng();
    hi = (hi & ~0xF000ull) | 0x4000ull;                       // version 4
    lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 10xx
    char buf[40];
    using ull = unsigned long long;
    std::snprintf(buf, sizeof buf, "%08llx-%04llx-%04llx-%04llx-%012llx", static_cast<ull>(hi >> 32),
                  static_cast<ull>((hi >> 16) & 0xFFFF), static_cast<ull>(hi & 0xFFFF), static_cast<ull>(lo >> 48),
                  static_cast<ull>(lo & 0xFFFFFFFFFFFFull));
    return buf;
}

void rotateIfLarge(FileState& state)
{
    if (state.logFile.empty())
        return;
    struct stat st {};
    if (::stat(state.logFile.c_str(), &st) != 0 || static_cast<long long>(st.st_size) <= kRotateAboveBytes)
        return;
    const std::string rotating = state.logFile + ".rot-" + randomUuid4(state.random);
    if (std::rename(state.logFile.c_str(), rotating.c_str()) != 0)
        return;
    const std::string old = state.logFile + ".old";
    std::remove(old.c_str());
    if (std::rename(rotating.c_str(), old.c_str()) != 0)
        std::remove(rotating.c_str());
}

void appendToFile(const std::string& path, const std::string& line)
{
    if (line.empty())
        return;
    std::FILE* f = std::fopen(path.c_str(), "abe");
    if (f == nullptr)
        return;
    char buffer[16384];
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    std::string out;
    out.reserve(line.size() + 8);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\n' && (i == 0 || line[i - 1] != '\r'))
            out += '\r';
        out += line[i];
    }
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
}

void dropOldest(std::deque<LogEntry>& q, std::uint64_t& bytes, std::uint64_t cap)
{
    while (bytes > cap && q.size() > 1) {
        bytes -= q.front().text.size();
        q.pop_front();
    }
}

}  // namespace

std::recursive_mutex& lineLock()
{
    static auto* lock = new std::recursive_mutex();
    return *lock;
}

LogStore& logStore()
{
    static auto* store = new LogStore();
    return *store;
}

bool isKeptCode(std::uint16_t c) noexcept
{
    return c == 0x0160 || (c >= 0x0340 && c <= 0x0343) || c == 0x0350 || c == 0x0351 || c == 0x0424
        || (c >= 0x0501 && c <= 0x0508) || c == 0x0510 || c == 0x0520 || c == 0x0531 || (c >= 0x0801 && c <= 0x0809)
        || (c >= 0x0810 && c <= 0x0814) || (c >= 0x0816 && c <= 0x081E) || c == 0x0820 || c == 0x0821 || c == 0x0850
        || (c >= 0x0A21 && c <= 0x0A27) || (c >= 0x0F01 && c <= 0x0F07);
}

std::uint16_t parseEventCode(const char* text, std::size_t length) noexcept
{
    if (text == nullptr)
        return 0;
    std::string_view s(text, length);
    if (const auto gap = s.find("  "); gap != std::string_view::npos)
        s.remove_prefix(gap + 2);
    if (s.size() < 8 || s.substr(0, 4) != "D 0x")
        return 0;
    unsigned code = 0;
    for (int i = 4; i < 8; ++i) {
        if (!isHex(s[i]))
            return 0;
        code = code * 16 + hexValue(s[i]);
    }
    if (s.size() > 8 && s[8] != '\n' && s[8] != '\r' && s[8] != ' ')
        return 0;
    return static_cast<std::uint16_t>(code);
}

std::string formatEvent(std::uint16_t code, const EventValues& values, const char* text, std::size_t textLength)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "D 0x%04X", static_cast<unsigned>(code));
    std::string line = buf;
    const std::uint64_t n = values.count < EventValues::kCapacity ? values.count : EventValues::kCapacity;
    for (std::uint64_t i = 0; i < n; ++i) {
        const EventValue& v = values.values[i];
        if (v.kind == 1)
            std::snprintf(buf, sizeof buf, " %.6g", v.real);
        else
            std::snprintf(buf, sizeof buf, " %lld", static_cast<long long>(v.integer));
        line += buf;
    }
    if (text != nullptr && textLength > 0) {
        line += " | ";
        line.append(text, textLength);
    }
    return line;
}

std::string formatEvent(std::uint16_t code, const EventValues& values, std::string_view text)
{
    return formatEvent(code, values, text.data(), text.size());
}

void dlog(std::uint16_t code, const EventValues& values, const char* text)
{
    try {
        appendLine(formatEvent(code, values, text, text != nullptr ? std::char_traits<char>::length(text) : 0));
    } catch (...) {
        // Logging never fails towards its caller, not even when memory runs out.
    }
}

std::string stampText(std::int64_t unixMs, bool twelveHour)
{
    static const char* const kMonths[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const std::time_t seconds = static_cast<std::time_t>(unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000);
    std::tm t {};
    localtime_r(&seconds, &t);
    char buf[64];
    if (twelveHour) {
        const int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
        std::snprintf(buf, sizeof buf, "%d %s %04d %d:%02d:%02d%s", t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900,
                      hour, t.tm_min, t.tm_sec, t.tm_hour < 12 ? "am" : "pm");
    } else {
        std::snprintf(buf, sizeof buf, "%d %s %04d %d:%02d:%02d", t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900,
                      t.tm_hour, t.tm_min, t.tm_sec);
    }
    return buf;
}

void writeLogLine(const std::string& stampedLine)
{
    std::lock_guard<std::recursive_mutex> outer(lineLock());
    FileState& state = fileState();
    if (!state.enabled) {
        const std::uint32_t now = msCounter.load()();
        const bool firstLook = state.lastCheck == 0;
        if (firstLook || now - state.lastCheck >= kFolderCheckIntervalMs) {
            state.lastCheck = now;
            findOptInFolder(state, platform::desktopFolder());
            if (state.enabled) {
                const std::string header = std::string(firstLook ? "===== Application started at "
                                                                 : "===== Logging enabled (opt-in folder found) at ")
                                         + stampText(wallClockMs.load()(), true) + " =====\n";
                appendToFile(state.logFile, header);
            }
        }
        if (!state.enabled)
            return;
    }
    rotateIfLarge(state);
    appendToFile(state.logFile, stampedLine);
}

void appendLine(std::string_view line)
{
    std::lock_guard<std::recursive_mutex> outer(lineLock());
    fileState();

    std::string stamped = stampText(wallClockMs.load()(), false);
    stamped += "  ";
    stamped += line;
    stamped += '\n';
    const std::uint16_t code = parseEventCode(stamped.data(), stamped.size());
    const bool notable = code == 0 || !isKeptCode(code);

    {
        LogStore& store = logStore();
        std::lock_guard<std::mutex> storeLock(store.mutex);
        const LogEntry entry { store.nextSequence++, stamped, code };
        if (notable) {
            if (code != 0) {
                std::size_t sameCode = 0;
                for (const auto& e : store.notable)
                    sameCode += e.code == code ? 1 : 0;
                if (sameCode >= LogStore::kNotablePerCode) {
                    for (auto it = store.notable.begin(); it != store.notable.end(); ++it)
                        if (it->code == code) {
                            store.notableBytes -= it->text.size();
                            store.notable.erase(it);
                            break;
                        }
                }
            }
            store.notable.push_back(entry);
            store.notableBytes += entry.text.size();
            dropOldest(store.notable, store.notableBytes, LogStore::kNotableCapBytes);
            notableLineCount.fetch_add(1);
        }
        store.recent.push_back(entry);
        store.recentBytes += entry.text.size();
        dropOldest(store.recent, store.recentBytes, LogStore::kRecentCapBytes);
    }

    writeLogLine(stamped);
    if (LineHook hook = lineHook.load())
        hook(stamped);
}

bool loggingEnabled()
{
    std::lock_guard<std::recursive_mutex> outer(lineLock());
    if (!fileState().enabled)
        writeLogLine(std::string());
    return fileState().enabled;
}

void clearLineHook()
{
    std::lock_guard<std::recursive_mutex> outer(lineLock());
    lineHook.store(nullptr);
}

namespace testhooks {

void setClocks(std::uint32_t (*millisecondCounter)(), std::int64_t (*wallClock)())
{
    msCounter.store(millisecondCounter != nullptr ? millisecondCounter : &systemMillisecondCounter);
    wallClockMs.store(wallClock != nullptr ? wallClock : &systemWallClockMs);
}

void reset()
{
    std::lock_guard<std::recursive_mutex> outer(lineLock());
    FileState& state = fileState();
    state.enabled = false;
    state.lastCheck = 0;
    state.logFile.clear();
    LogStore& store = logStore();
    std::lock_guard<std::mutex> storeLock(store.mutex);
    store.recent.clear();
    store.notable.clear();
    store.recentBytes = store.notableBytes = store.nextSequence = 0;
    notableLineCount.store(0);
}

}  // namespace testhooks

}  // namespace kv6::diag
