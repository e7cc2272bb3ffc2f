#pragma once
// Detection windows the lanes report while they play: each window's attack is
// searched again from the window's start and from every onset the lane's
// recent windows already found inside it. Only a window whose searches all land
// on one onset yields a window result (its block, the attack's RMS, a hash of
// the surrounding block values, the onset and how far back it looked). The
// caches and results live in the map session; everything here runs on the
// message thread and never touches the audio thread's state.
#include "analysis/map/records/MapRecords.h"
#include "runtime/Fnv1a.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv6::map {

inline constexpr std::size_t kWindowCacheEntries = 16;
inline constexpr std::size_t kWindowOnsets = 9;
inline constexpr std::int64_t kWindowBlock = 256;  // analysis samples per block
// A new session keeps this many results over its six lanes.
inline constexpr std::uint64_t kDefaultWindowResultCap = 65536;

// One detection window as the audio side records it. The samples (2,304 at the
// analysis rate) stay where the producer put them; the intake reads them in
// place and keeps no pointer.
struct WindowRecordView {
    std::int64_t block = 0;          // the analysis block the window belongs to (its seventh of nine)
    std::int64_t earliestBlock = 0;  // refinement needs it at or before the look-back block
    std::int32_t key = 0;            // a key other than the lane cache's starts a new cache
    std::uint8_t lane = 0;
    std::uint8_t hasSamples = 0;
    const float* samples = nullptr;
};

// A handled window as the lane's cache keeps it.
struct WindowEntry {
    std::int64_t block = 0;
    std::int64_t earliestBlock = 0;  // 0 until refined
    std::uint8_t refined = 0;
    std::uint8_t onsetCount = 0;
    std::array<std::int64_t, kWindowOnsets> onsets{};  // absolute analysis samples, distinct
};

struct WindowCache {
    std::int32_t key = 0;
    std::uint8_t valid = 0;
    std::vector<WindowEntry> entries;  // oldest first, at most kWindowCacheEntries
};

struct WindowResult {
    std::int64_t block = 0;
    float rms = 0.0f;
    std::uint32_t hash = 0;
    std::uint16_t firstOnset = 0;
    std::uint8_t back = 0;
    std::uint8_t lane = 0;

    bool operator==(const WindowResult&) const = default;
};

// The settings a set of results was made with.
struct WindowResultKey {
    std::int32_t sampleRate = 44100;
    std::int32_t decimation = 1;
    std::uint8_t fullRateRefine = 1;

    bool operator==(const WindowResultKey&) const = default;
};

// The hash of a window: 32-bit FNV-1a over the two 32-bit halves (low first) of
// value A of blocks from..to inclusive, each half one word (not its bytes), two
// zero words for a block beyond the list.
// A negative `from` starts at 0. `valueA(entry)` gives an entry's value A.
// Any thread, wait-free.
template <class Entry, class ValueA>
std::uint32_t windowBlockHash(const std::vector<Entry>& blocks, std::int64_t from, std::int64_t to,
                              ValueA valueA) noexcept
{
    std::uint32_t h = rt::kFnv1a32Basis;
    const std::int64_t first = from < 0 ? 0 : from;
    if (to < first)
        return h;
    // Counted, so a range that ends at the 64-bit limit stops there.
    const auto count = static_cast<std::uint64_t>(to - first) + 1u;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto j = static_cast<std::uint64_t>(first) + i;
        const std::uint64_t a = j < blocks.size() ? valueA(blocks[static_cast<std::size_t>(j)]) : 0u;
        h = rt::fnv1a32Mix(h, static_cast<std::uint32_t>(a));
        h = rt::fnv1a32Mix(h, static_cast<std::uint32_t>(a >> 32));
    }
    return h;
}

// Root mean square of x[start, min(start + length, n)), summed in double
// precision; 0 when that is not above 0 or the range is empty.
// Any thread, wait-free.
float windowRms(const float* x, std::int64_t n, std::int64_t start, std::int64_t length) noexcept;

// 15 ms of analysis samples at an integer analysis rate, at least 1 (in 32-bit
// float arithmetic). Any thread, wait-free.
std::int64_t rmsLength(std::int32_t analysisRate) noexcept;

// 20 ms of analysis samples at the session rate over the decimation, in 32-bit
// float arithmetic. Any thread, wait-free.
std::int64_t windowPreRoll(std::int32_t sampleRate, std::int32_t decimation) noexcept;

// How far back block b's window may look: the earliest block whose samples the
// window still holds past the search floor (min(b, 0) for b below 1).
// Any thread, wait-free.
std::int64_t lookBackBlock(std::int64_t b, std::int64_t preRoll) noexcept;

}  // namespace kv6::map
