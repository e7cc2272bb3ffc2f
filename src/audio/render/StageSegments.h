#pragma once
// The pieces of the stage driver's segment loop that stand on their own: the
// passes a call makes and the lane input set moved to each.
#include "audio/block/LaneInputSet.h"
#include "audio/block/TransportSegments.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace kv6::render {

// The (start, end) engine-frame ranges the map playback is scheduled for,
// sorted by start; published to the audio thread through a slot.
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

}  // namespace kv6::render
