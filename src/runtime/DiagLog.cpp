#include "runtime/DiagLog.h"

#include "platform/Clock.h"
#include "platform/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <thread>
#include <utility>
#include <cstdio>
#include <cstring>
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

constexpr std::uint32_t kPathCheckIntervalMs = 1000;

// Guarded by the outer lock. The log file stays open between lines; each line is one
// append of its own, so nothing waits in a buffer of ours and other writers of the same
// file (other instances' processes) interleave whole lines.
struct FileState {
    bool enabled = false;
    std::uint32_t lastCheck = 0;  // 0: never looked
    std::string logFile;
    std::mt19937_64 random { std::random_device {}() };
    int fd = -1;                  // open on the file the path named when it was opened
    dev_t device = 0;
    ino_t inode = 0;
    std::uint32_t lastPathCheck = 0;
    std::string out;              // the line with its "\r\n" ends, reused
    int batchDepth = 0;           // open LogBatch scopes, all of batchOwner's
    std::thread::id batchOwner;   // the thread whose lines are gathered
    std::string gathered;         // its lines, "\r\n" ends, not yet written
};

constexpr std::size_t kGatherFlushBytes = 65536;

// Guarded by the outer lock: the 24-hour stamp of one wall-clock second.
struct StampCache {
    std::int64_t second = 0;
    std::string text;
};

StampCache& stampCache()
{
    static auto* cache = new StampCache();  // never freed, as the file state
    return *cache;
}

void closeLog(FileState& state)
{
    if (state.fd >= 0)
        ::close(state.fd);
    state.fd = -1;
}

bool openLog(FileState& state)
{
    if (state.fd >= 0)
        return true;
    if (state.logFile.empty())
        return false;
    state.fd = ::open(state.logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (state.fd < 0)
        return false;
    struct stat st {};
    if (::fstat(state.fd, &st) != 0) {
        closeLog(state);
        return false;
    }
    state.device = st.st_dev;
    state.inode = st.st_ino;
    state.lastPathCheck = msCounter.load()();
    return true;
}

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

// The open file's own status is read for every line (no path lookup). The path is looked
// at only when that file is above the size, was deleted, or once a second: the path
// then names another file (another writer rotated it, or the user replaced it), and the
// next line opens that one.
void rotateIfLarge(FileState& state)
{
    if (state.logFile.empty())
        return;
    struct stat st {};
    const bool open = state.fd >= 0 && ::fstat(state.fd, &st) == 0;
    const std::uint32_t now = msCounter.load()();
    if (open && st.st_nlink > 0 && static_cast<long long>(st.st_size) <= kRotateAboveBytes
        && now - state.lastPathCheck < kPathCheckIntervalMs)
        return;
    state.lastPathCheck = now;
    if (::stat(state.logFile.c_str(), &st) != 0) {
        closeLog(state);  // gone: the next line creates it, or fails silently
        return;
    }
    if (state.fd >= 0 && (st.st_dev != state.device || st.st_ino != state.inode))
        closeLog(state);
    if (static_cast<long long>(st.st_size) <= kRotateAboveBytes)
        return;
    const std::string rotating = state.logFile + ".rot-" + randomUuid4(state.random);
    if (std::rename(state.logFile.c_str(), rotating.c_str()) != 0)
        return;
    closeLog(state);
    const std::string old = state.logFile + ".old";
    std::remove(old.c_str());
    if (std::rename(rotating.c_str(), old.c_str()) != 0)
        std::remove(rotating.c_str());
}

// Appends the line to out with every lone line feed written as "\r\n".
void appendCrLf(std::string& out, const std::string& line)
{
    out.reserve(out.size() + line.size() + 8);
    std::size_t from = 0;
    for (std::size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 1)) {
        if (at == 0 || line[at - 1] != '\r') {
            out.append(line, from, at - from);
            out += '\r';
            from = at;
        }
    }
    out.append(line, from, std::string::npos);
}

// One append of the bytes (a partial write goes on where it stopped).
void writeOut(FileState& state, const std::string& bytes)
{
    if (bytes.empty() || !openLog(state))
        return;
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(state.fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A full disk or a vanished folder: the bytes are dropped, the next line opens again.
            closeLog(state);
            return;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

void appendToFile(FileState& state, const std::string& line)
{
    if (line.empty())
        return;
    state.out.clear();
    appendCrLf(state.out, line);
    writeOut(state, state.out);
}

// The gathered lines: rotation first, as for a single line, then one append.
void flushGathered(FileState& state)
{
    if (state.gathered.empty())
        return;
    rotateIfLarge(state);
    writeOut(state, state.gathered);
    state.gathered.clear();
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

namespace {

// The code of a text that starts with it ("D 0x" and four hex digits, then the end, a
// space or a line end), or 0.
std::uint16_t codeAtStart(std::string_view s) noexcept
{
    if (s.size() < 8 || s.substr(0, 4) != "D 0x")
        return 0;
    unsigned code = 0;
    for (std::size_t i = 4; i < 8; ++i) {
        if (!isHex(s[i]))
            return 0;
        code = code * 16 + hexValue(s[i]);
    }
    if (s.size() > 8 && s[8] != '\n' && s[8] != '\r' && s[8] != ' ')
        return 0;
    return static_cast<std::uint16_t>(code);
}

}  // namespace

std::uint16_t parseEventCode(const char* text, std::size_t length) noexcept
{
    if (text == nullptr)
        return 0;
    std::string_view s(text, length);
    if (const auto gap = s.find("  "); gap != std::string_view::npos)
        s.remove_prefix(gap + 2);
    return codeAtStart(s);
}

// The number texts are made without printf: with a printf extension registered in the
// process (a numerics library may do so at load) every printf call takes glibc's slow road.
// Each writer puts its text at `at` and returns its end; the room it needs is at most
// kValueRoom characters.
namespace {

constexpr std::size_t kValueRoom = 32;

char* putInteger(char* at, std::int64_t v) noexcept
{
    *at++ = ' ';
    return std::to_chars(at, at + kValueRoom - 1, v).ptr;
}

char* putReal(char* at, double v) noexcept
{
    // As printf's "%.6g" (to_chars' general form with a precision is defined so).
    *at++ = ' ';
    return std::to_chars(at, at + kValueRoom - 1, v, std::chars_format::general, 6).ptr;
}

char* putCode(char* at, std::uint16_t code) noexcept
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char text[8] = {'D', ' ', '0', 'x', kHex[(code >> 12) & 15], kHex[(code >> 8) & 15], kHex[(code >> 4) & 15],
                          kHex[code & 15]};
    std::memcpy(at, text, sizeof text);
    return at + sizeof text;
}

}  // namespace

void appendIntegerValue(std::string& line, std::int64_t v)
{
    char buf[kValueRoom];
    line.append(buf, static_cast<std::size_t>(putInteger(buf, v) - buf));
}

void appendRealValue(std::string& line, double v)
{
    char buf[kValueRoom];
    line.append(buf, static_cast<std::size_t>(putReal(buf, v) - buf));
}

void appendCodeText(std::string& line, std::uint16_t code)
{
    char buf[8];
    line.append(buf, static_cast<std::size_t>(putCode(buf, code) - buf));
}

std::string formatEvent(std::uint16_t code, const EventValues& values, const char* text, std::size_t textLength)
{
    // The code and the values go into one buffer first: the string grows once.
    char buf[8 + EventValues::kCapacity * kValueRoom];
    char* at = putCode(buf, code);
    const std::uint64_t n = values.count < EventValues::kCapacity ? values.count : EventValues::kCapacity;
    for (std::uint64_t i = 0; i < n; ++i) {
        const EventValue& v = values.values[i];
        at = v.kind == 1 ? putReal(at, v.real) : putInteger(at, v.integer);
    }
    const auto head = static_cast<std::size_t>(at - buf);
    const bool withText = text != nullptr && textLength > 0;
    std::string line;
    line.reserve(head + (withText ? 3 + textLength : 0));
    line.append(buf, head);
    if (withText) {
        line.append(" | ", 3);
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

namespace {

// writeLogLine's body; the outer lock is held.
void writeLogLineLocked(const std::string& stampedLine)
{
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
                appendToFile(state, header);
            }
        }
        if (!state.enabled)
            return;
    }
    // Only the batch's own thread gathers: another thread's line (a refusal the host asked
    // for meanwhile) reaches the file at once, not when someone else's burst ends.
    if (state.batchDepth > 0 && state.batchOwner == std::this_thread::get_id()) {
        appendCrLf(state.gathered, stampedLine);
        if (state.gathered.size() >= kGatherFlushBytes)
            flushGathered(state);
        return;
    }
    rotateIfLarge(state);
    appendToFile(state, stampedLine);
}

// The store's recent lines take the new one; the oldest a full store drops lends its
// text's memory to it (one allocation less per line), unless that memory is far larger.
void storeRecent(LogStore& store, std::uint64_t sequence, const std::string& stamped, std::uint16_t code)
{
    std::string text;
    store.recentBytes += stamped.size();
    if (store.recentBytes > LogStore::kRecentCapBytes && !store.recent.empty()) {
        store.recentBytes -= store.recent.front().text.size();
        text = std::move(store.recent.front().text);
        store.recent.pop_front();
        if (text.capacity() > 2 * stamped.size() + 256)
            std::string().swap(text);  // move-assigning an empty one would keep the memory
    }
    text.assign(stamped);
    store.recent.push_back(LogEntry { sequence, std::move(text), code });
    dropOldest(store.recent, store.recentBytes, LogStore::kRecentCapBytes);
}

}  // namespace

void writeLogLine(const std::string& stampedLine)
{
    std::lock_guard<std::recursive_mutex> outer(lineLock());
    writeLogLineLocked(stampedLine);
}

LogBatch::LogBatch() noexcept
{
    std::lock_guard<std::recursive_mutex> outer(lineLock());
    FileState& state = fileState();
    if (state.batchDepth == 0)
        state.batchOwner = std::this_thread::get_id();
    if (state.batchOwner != std::this_thread::get_id())
        return;  // another thread's batch is open: this one's lines go out one by one
    ++state.batchDepth;
    counted = true;
}

LogBatch::~LogBatch()
{
    std::lock_guard<std::recursive_mutex> outer(lineLock());
    FileState& state = fileState();
    if (!counted || --state.batchDepth != 0)
        return;
    try {
        flushGathered(state);
    } catch (...) {
        // The rotation's names could not be made: the lines are dropped, never the caller.
        state.gathered.clear();
    }
}

void appendLine(std::string_view line)
{
    std::lock_guard<std::recursive_mutex> outer(lineLock());
    fileState();

    // The stamp changes once a second: its text is made again only then.
    StampCache& cache = stampCache();
    const std::int64_t ms = wallClockMs.load()();
    const std::int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != cache.second || cache.text.empty()) {
        cache.text = stampText(ms, false);
        cache.second = second;
    }
    std::string stamped;
    stamped.reserve(cache.text.size() + line.size() + 3);
    stamped = cache.text;
    stamped += "  ";
    stamped += line;
    stamped += '\n';
    // The stamp holds no double space: the line's own code is the stamped line's.
    const std::uint16_t code = codeAtStart(line);
    const bool notable = code == 0 || !isKeptCode(code);

    {
        LogStore& store = logStore();
        std::lock_guard<std::mutex> storeLock(store.mutex);
        const std::uint64_t sequence = store.nextSequence++;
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
            store.notable.push_back(LogEntry { sequence, stamped, code });
            store.notableBytes += stamped.size();
            dropOldest(store.notable, store.notableBytes, LogStore::kNotableCapBytes);
            notableLineCount.fetch_add(1);
        }
        storeRecent(store, sequence, stamped, code);
    }

    writeLogLineLocked(stamped);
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
    closeLog(state);
    state.gathered.clear();
    stampCache().text.clear();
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
