#pragma once
// Kit mode: the positions of a lane's hits in kit-input time, kept so the
// bleed check can tell a hit on one lane from the same hit heard on another.
#include "audio/render/LaneRoutines.h"

#include <cstdint>

namespace kv6::render {

// Writes the detection position of each entry of the lane's hit list, moved
// from segment time to kit time (segment start -> kitStart), into the lane's
// hit position ring. `factor` is the kick lane's decimation factor.
// Audio thread, wait-free.
void recordKitHitPositions(LanePassState& lane, std::int64_t segmentStart, std::int64_t kitStart,
                           std::int32_t factor) noexcept;

}  // namespace kv6::render
