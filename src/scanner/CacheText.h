#pragma once
// The texts of the scan cache folder that both deliverables read: the records of
// "cache.json" and "scan_progress.txt", their exact writers and their strict readers.
// No JUCE here, so the application's scan client and the sanitizer builds use the very
// same code. Every function is pure: any thread, no locks; the ones that build strings
// allocate.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::scan {

enum class ScanStatus : std::uint8_t { ok = 0, crashed = 1, timedout = 2, badbinary = 3 };

// One item's result in "cache.json". path is the key: a VST3 bundle or plug-in file, or
// "au:" and an AudioUnit identifier.
struct CacheEntry {
    std::string path;
    std::int64_t mtime = 0;
    std::int64_t size = 0;
    ScanStatus status = ScanStatus::ok;
    std::int32_t signal = 0;  // crashed: the signal that ended the child
    std::int32_t exit = 0;    // badbinary: the child's exit status, -1 when it never started
    std::string name;
    std::string format;
    std::string error;

    bool operator==(const CacheEntry&) const = default;
};

enum class Phase : std::uint8_t { none = 0, listing = 1, scanning = 2 };

struct ProgressRecord {
    Phase phase = Phase::none;
    std::int32_t done = 0;
    std::int32_t total = 0;
    std::string item;

    bool operator==(const ProgressRecord&) const = default;
};

// "ok", "crashed", "timedout" or "badbinary".
const char* statusWord(ScanStatus status) noexcept;

// Appends the JSON-escaped bytes: TAB, LF, CR, '"' and '\' as two-character escapes, every
// other byte below 0x20 as \u00xx (lowercase), everything else (0x7F, UTF-8) unchanged.
void jsonEscape(std::string& out, const char* bytes, std::size_t length);

// The text of "cache.json" with LF line ends (the file stores them as CR LF).
std::string cacheJsonText(const std::vector<CacheEntry>& entries);

// The five LF-ended lines of "scan_progress.txt"; CR and LF inside the item become blanks.
std::string progressText(const ProgressRecord& record);

// The token readers of parseCacheJson. Each skips TAB, LF, CR, blanks and commas first,
// returns whether it read a whole token and leaves pos past what it consumed.
// A string's \u escape gives its code point alone as UTF-8 (surrogates are not joined);
// an integer is built in 64 bits, wrapping, and negated after a '-'.
bool readJsonString(const std::string& text, std::size_t& pos, std::string& out);
bool readJsonInteger(const std::string& text, std::size_t& pos, std::int64_t& out);

// All entries of the file in file order, or nothing when any part of it is not what the
// writer makes (an unknown key or status word, a "version" other than 1 or after
// "plugins", a cut-off text): a rejected file counts as an empty cache.
std::optional<std::vector<CacheEntry>> parseCacheJson(const std::string& text);

// The record of a progress file, or nothing when it does not parse.
std::optional<ProgressRecord> parseProgress(const std::string& text);

// Whether an item names an AudioUnit whose type is not an instrument's ("aumu"): the
// identifier after an optional "au:" starts with "AudioUnit:", and the part after its
// last ':' or '/' has its first comma at index 4 and does not start with "aumu".
bool isNonInstrumentAudioUnit(std::string_view item) noexcept;

}  // namespace kv6::scan
