#pragma once
// Normalisation of the hat and tom lanes' trigger settings, shared by the lane
// sync, the hit editor's commands and the state format's readers.
#include "audio/snapshot/LaneSettings.h"

#include <array>
#include <cstdint>

namespace kv6::detect {

// Keeps bytes 1..16, each value once, packed to the front in order of first
// appearance; the rest become 0.
std::array<std::uint8_t, 16> validLayerSlots(const std::array<std::uint8_t, 16>& list) noexcept;

// Clears out-of-range columns and percents, orders the non-zero percents, and
// orders and limits the thresholds of the hat (0..1) and toms (70..320 Hz) lanes.
render::TriggerSettings normalizeTriggerSettings(render::TriggerSettings t) noexcept;

// Field-by-field equality up to and including columnOrder; thresholds compared
// as floats, so a NaN threshold never equals anything.
bool sameTriggerSettings(const render::TriggerSettings& a, const render::TriggerSettings& b) noexcept;

}  // namespace kv6::detect
