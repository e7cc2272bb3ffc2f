#pragma once
// Whether the committed map covers a live hit: by a mark, a hit span or a
// listed map hit. The map session publishes the view; the pass only looks up.
#include "audio/render/LaneRoutines.h"

#include <array>
#include <cstdint>

namespace kv6::render {

struct MapMark {
    std::int64_t position = 0;
    std::int64_t second = 0;
    std::int32_t tag = 0;
};

struct MapSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;  // exclusive
};

struct MapCoverLane {
    const MapMark* marks = nullptr;  // sorted by position
    std::int32_t markCount = 0;
    const MapSpan* spans = nullptr;  // sorted by start
    std::int32_t spanCount = 0;
    const std::int64_t* hits = nullptr;  // sorted map hit positions
    std::int32_t hitCount = 0;
    const void* kit = nullptr;
};

struct MapCoverView {
    std::int64_t ratioNum = 1;  // timeline to map positions: x num / den
    std::int64_t ratioDen = 1;
    std::uint8_t marksAvailable = 0;
    std::array<MapCoverLane, kPassLanes> lanes{};
    std::int64_t tolerance = 0;
    std::int64_t referenceTolerance = 0;
    std::int32_t rateFactor = 1;
    std::int64_t offsetBefore = 0;
    std::int64_t offsetAfter = 0;
    std::uint8_t markRule = 0;          // 0 marks near the position; 1 within the two offsets
    std::uint8_t preferReferences = 0;  // spans test the reference when one is given
};

struct MapCover {
    bool covered = false;
    std::int64_t match = -1;
    std::int32_t tag = -1;
};

// Looks the hit up in the map. kind 0 are live hits; kind 4 counts only with
// `useMarks`. `laneKit` is the lane's kit identity. Audio thread, wait-free.
MapCover findMapCover(const MapCoverView& map, const void* laneKit, std::uint32_t lane, bool useMarks,
                      std::int64_t position, std::int64_t reference, std::uint8_t kind) noexcept;

struct SuppressCounters {
    std::int64_t suppressed = 0;
    std::int64_t withTag = 0;
};

// Removes the lane's listed hits the map covers, and their held copies from
// the stacked engines of `slots` (may be null). Audio thread, wait-free.
void suppressCoveredHits(const MapCoverView& map, LanePassState& lane, LaneHandover* slots, bool useMarks,
                         SuppressCounters& counters) noexcept;

}  // namespace kv6::render
