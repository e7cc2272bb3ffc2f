#pragma once
// Whether the published lane analysis still lacks a block's range: the offline
// block render waits on it before it renders.
#include "audio/block/BlockTransport.h"
#include "audio/detect/LaneAnalysis.h"

#include <array>
#include <cstdint>

namespace kv6::render {

// True when `analysis` still lacks [position, position + frames) of the
// transport (or the same length at the loop start); false without an
// analysis. `lanePolarity` holds each lane's current polarity flag, or is
// null. Any thread, wait-free.
bool planLacksRange(const map::LaneAnalysis* analysis, const TransportRecord& transport, std::int64_t frames,
                    const std::array<std::uint8_t, 6>* lanePolarity) noexcept;

}  // namespace kv6::render
