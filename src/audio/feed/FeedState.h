#pragma once
// The parts of the analysis feed's audio-side state that the resets and the
// play anchor work on besides the rings: the table of recent hit windows, the
// play anchor, the invalidation records and the reset request bits.
#include "analysis/map/session/AnalysisRings.h"
#include "audio/feed/FrameTrack.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kv6::render {

inline constexpr std::uint32_t kInvalidationSlots = map::kInvalidationSlots;
inline constexpr std::uint32_t kInvalidationStaging = 8;
inline constexpr std::size_t kHitTableEntries = 16;
inline constexpr auto kFeedLanes = static_cast<std::size_t>(kFeedLaneCount);

// The record of the map session's range invalidations.
using InvalidationRecord = map::InvalidationRecord;

struct HitTable {
    std::int32_t rate = 44100;
    std::int32_t word = 2048;
    struct Control {
        std::uint8_t enabled = 0;
        std::uint8_t busy = 0;
        std::int64_t a = 0;
        std::int64_t b = 0;
    };
    struct Entry {
        std::uint8_t valid = 0;
        std::int64_t position = 0;
        float level = 0.0f;
    };
    std::array<Control, kFeedLanes> controls{};
    std::array<Entry, kFeedLanes * kHitTableEntries> entries{};
};

// Where playback started or jumped. Arming it also re-arms the feed's
// per-lane hold-off from this position and these start peaks.
struct PlayAnchor {
    std::int64_t position = -1;  // -1: no segment
    std::array<std::uint8_t, kFeedLanes> armed{};
    std::array<float, kFeedLanes> startPeak{};
    std::array<std::int64_t, kFeedLanes> firstHit{-1, -1, -1, -1, -1, -1};
};

// Bits of the reset request word.
inline constexpr std::uint32_t kResetHitTable = 1;
inline constexpr std::uint32_t kResetAnalysis = 2;

}  // namespace kv6::render
