#pragma once
// The poll's small rules, free of the processor so tests can reach them:
// kit identity, the feed buffers' release, the ARA analysis windows, the
// audio stall test, the tom fit key and the latency the host is told.
//
// Threads: any thread; no lock, no allocation unless a function says so.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kv6::poll {

// A kit's identity for the polarity memory: its kit key (detect::kitKey), never
// 0, so that 0 means "no kit". Any thread, wait-free.
std::uint32_t kitIdentity(std::string_view name, std::uint32_t sampleCount) noexcept;

// A standalone feed buffer the workflow replaced while the audio thread may
// still read it.
struct RetiredFeedBuffer {
    std::shared_ptr<const void> buffer;
    std::int64_t stamp = 0;  // the feed-block counter at replacement
    std::int32_t idleTicks = 0;
    std::int64_t lastSeen = -1;
};

// Releases the buffers the audio thread can no longer hold: once the feed-block
// counter moved on by 2, or after it stood still for 30 further ticks (no audio
// runs). Keeps the order of the rest. Message thread; frees.
void releaseRetiredFeedBuffers(std::vector<RetiredFeedBuffer>& list, std::int64_t feedBlocks);

struct FrameWindow {
    std::int64_t start = 0;
    std::int64_t end = 0;  // exclusive; start == end: empty
    bool operator==(const FrameWindow&) const = default;
};

struct AraWindows {
    FrameWindow first;
    FrameWindow second;
};

// The two analysis windows around the play position for an ARA instance: f is
// the session's factor (at least 1), lookAheadCount the session's look-ahead
// count (a = 10 x it). The second window covers the loop start when the loop
// end falls inside the first.
AraWindows araAnalysisWindows(std::int64_t position, std::int64_t loopStart, std::int64_t loopEnd, std::int32_t factor,
                              std::int64_t lookAheadCount) noexcept;

// Whether the position lies in either window.
bool insideWindows(const AraWindows& w, std::int64_t position) noexcept;

// The audio callback stopped coming: not non-realtime, no block running, a
// positive alive stamp older than max(3 blocks, 500 ms).
bool audioStalled(bool nonRealtime, std::int32_t inBlock, std::int64_t aliveMicros, std::int64_t nowMicros,
                  std::int64_t blockMicros) noexcept;

// What the tom split fit depends on: three map generations and the toms lane's
// detail override (its value counts only while the override is on).
struct TomFitKey {
    std::array<std::uint64_t, 3> generations{};
    std::uint8_t overrideOn = 0;
    float overrideValue = 0.0f;
    bool operator==(const TomFitKey&) const = default;
};

// The latency the host is told: the map's look-ahead (negative as 0) plus the
// kit routing's share; a sum below 1 and any sum in ARA light mode give 0.
// Saturates at the largest int.
std::int32_t latencyToReport(std::int64_t mapLatency, std::int32_t kitRoutingLatency, bool araLight) noexcept;

}  // namespace kv6::poll
