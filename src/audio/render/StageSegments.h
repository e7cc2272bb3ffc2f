#pragma once
// The pieces of the stage driver's segment loop that stand on their own: the
// segment lengths of a block, the lane input set moved to a segment, and the
// committed-map triggers that fall into a segment.
#include "audio/block/LaneInputSet.h"
#include "audio/block/TransportSegments.h"
#include "audio/render/MapEvents.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace kv6::render {

inline constexpr std::int32_t kMapPlayEntries = 64;

// The (start, end) engine-frame ranges outside which no committed trigger
// plays, sorted by start. Published to the audio thread through a slot; a
// record without ranges lets nothing through.
struct MapRangeRecord {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
};

// One pass of the segment loop: the timeline position (-1 none), the frames
// already processed before it and its length.
struct SegmentStep {
    std::int64_t position = -1;
    std::int32_t done = 0;
    std::int32_t length = 0;
};

// The passes of a call of n frames: one per planned segment, the last taking
// the rest of the call; one pass at position -1 for a plan without segments;
// with no plan at all (no transport step ran) one pass at `hostPosition`.
// Returns the count (0 for n <= 0). Any thread, wait-free.
std::int32_t segmentSteps(const BlockSegments* plan, std::int64_t hostPosition, std::int32_t n,
                          std::array<SegmentStep, 2>& steps) noexcept;

// The call's input set moved to a segment: every pointer advanced by `done`,
// every frame count `length`. Any thread, wait-free.
LaneInputSet segmentInputs(const LaneInputSet& inputs, std::int32_t done, std::int32_t length) noexcept;

// Whether a range record lets a trigger at engine frame `frame` through (null:
// no record, everything passes). Any thread, wait-free.
bool rangeAdmits(const MapRangeRecord* ranges, std::int64_t frame) noexcept;

// The committed map's triggers whose key falls in the engine range
// [start, start + length), lanes 0 to 5 in order, into `out` with their offset
// relative to `start` plus `shift`; at most `capacity`, a full list stops the
// search. Map frames convert to engine frames by the map's ratio. Returns the
// count. Audio thread, wait-free.
std::int32_t collectMapTriggers(const map::CommittedMap& map, const MapRangeRecord* ranges, std::int64_t start,
                                std::int32_t length, std::int32_t shift, MapEventRef* out, std::int32_t capacity) noexcept;

}  // namespace kv6::render
