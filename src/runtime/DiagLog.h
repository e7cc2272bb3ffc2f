#pragma once
// The diagnostic event log. Every line is kept in bounded memory stores (read by
// telemetry) and passed to one optional hook; writing to a file is opt-in: it
// starts only when the folder "kolvaren" exists on the user's Desktop, and then
// appends to "kolvaren.log" there.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace kv6::diag {

struct EventValue {
    std::uint8_t kind = 0;  // 1: real; anything else: integer
    std::int64_t integer = 0;
    double real = 0.0;
};

// The values of one event, in order. Callers clear it, fill the first count
// slots and set count; add() and addReal() do that and ignore values past 48.
struct EventValues {
    static constexpr std::size_t kCapacity = 48;
    EventValue values[kCapacity] {};
    std::uint64_t count = 0;

    EventValues& add(std::int64_t v) noexcept
    {
        if (count < kCapacity)
            values[count++] = EventValue { 0, v, 0.0 };
        return *this;
    }
    EventValues& addReal(double v) noexcept
    {
        if (count < kCapacity)
            values[count++] = EventValue { 1, 0, v };
        return *this;
    }
};

// What formatEvent writes of one value or the code, appended to line: " %lld" for an
// integer, " %.6g" for a real, "D 0x%04X" for the code. Any thread; allocates.
void appendIntegerValue(std::string& line, std::int64_t v);
void appendRealValue(std::string& line, double v);
void appendCodeText(std::string& line, std::uint16_t code);

// "D 0x%04X", then " %.6g" per real or " %lld" per integer, then " | " and the
// text when it is not empty.
std::string formatEvent(std::uint16_t code, const EventValues& values, const char* text, std::size_t textLength);
std::string formatEvent(std::uint16_t code, const EventValues& values, std::string_view text = {});

// Formats the event and appends it. Never fails towards the caller.
void dlog(std::uint16_t code, const EventValues& values, const char* text = "");

// Stamps one line with the local time, stores it, writes it to the log file when
// file logging is on and hands it to the hook.
void appendLine(std::string_view line);

// Under the outer lock: while file logging is off, looks for the opt-in folder at
// most every 5000 ms (writing the header when it turns on); while on, rotates a
// file above 10 MiB and appends the stamped line with "\r\n" line ends (inside a
// LogBatch the line is gathered instead). The file stays open between lines.
void writeLogLine(const std::string& stampedLine);

// While one lives, the lines its thread sends to the log file are gathered and written in
// one append when that thread's last one ends, or whenever 64 KiB have gathered; other
// threads' lines go out at once (one thread gathers at a time: a batch opened on another
// thread meanwhile gathers nothing). The memory stores and the hook still get each line at
// once. For a burst of lines such as one poll tick: a single write instead of one per line.
// A crash loses the lines gathered so far. Any thread; takes the outer lock; the gathering allocates.
class LogBatch {
public:
    LogBatch() noexcept;
    ~LogBatch();
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;

private:
    bool counted = false;  // this thread gathers under it
};

// The code of a stored or stamped line ("D 0x" and four hex digits after the
// stamp), or 0 when the text carries none.
std::uint16_t parseEventCode(const char* text, std::size_t length) noexcept;

// Routine codes: kept out of the notable lines and out of breadcrumbs.
bool isKeptCode(std::uint16_t code) noexcept;

// Whether file logging is on; while off, first gives the folder check its chance.
bool loggingEnabled();

// Called with every stamped line under the outer lock. Installing is a single
// store; clearing goes through clearLineHook so no line reaches a hook being removed.
using LineHook = void (*)(const std::string& stampedLine);
extern std::atomic<LineHook> lineHook;
void clearLineHook();

// The outer log lock (recursive), held for the whole of appendLine.
std::recursive_mutex& lineLock();

struct LogEntry {
    std::uint64_t sequence = 0;
    std::string text;  // the stamped line, ending in "\n"
    std::uint16_t code = 0;
};

// One per process, never freed. Readers take `mutex` only and walk from the back.
struct LogStore {
    static constexpr std::uint64_t kRecentCapBytes = 0x20000;
    static constexpr std::uint64_t kNotableCapBytes = 0x6000;
    static constexpr std::size_t kNotablePerCode = 24;

    std::mutex mutex;
    std::deque<LogEntry> recent;
    std::uint64_t recentBytes = 0;
    std::deque<LogEntry> notable;
    std::uint64_t notableBytes = 0;
    std::uint64_t nextSequence = 0;
};
LogStore& logStore();

// Lines ever added to the notable lines; polled without a lock.
extern std::atomic<std::uint64_t> notableLineCount;

// "5 Mar 2026 9:05:00" of a wall-clock time in milliseconds, local time; with
// twelveHour "5 Mar 2026 9:05:00am" (midnight and noon as 12).
std::string stampText(std::int64_t unixMs, bool twelveHour);

namespace testhooks {
// Replaces the monotonic millisecond counter and the wall clock (ms) of the log.
void setClocks(std::uint32_t (*millisecondCounter)(), std::int64_t (*wallClockMs)());
// Empties the stores and returns file logging to "off, never looked".
void reset();
}  // namespace testhooks

}  // namespace kv6::diag
