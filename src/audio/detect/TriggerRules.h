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

// The ladder cuts of a lane's layer-curve record, normalised: cut bytes of 100 or
// more become 0 and the non-zero cuts go in ascending order, zero cuts keeping
// their places. The layer bytes (17 or more count as 0) and the order bytes
// (normalised as validLayerSlots does) are the record's other fields; no cut
// depends on them. Any thread; no allocation.
std::array<std::uint8_t, 15> layerCurveOrder(const std::array<std::uint8_t, 4>& layers, std::uint16_t allowedMask,
                                             const std::array<std::uint8_t, 15>& cuts,
                                             const std::array<std::uint8_t, 16>& order) noexcept;

// Clears out-of-range columns and percents, orders the non-zero percents, and
// orders and limits the thresholds of the hat (0..1) and toms (70..320 Hz) lanes.
render::TriggerSettings normalizeTriggerSettings(render::TriggerSettings t) noexcept;

// Field-by-field equality up to and including columnOrder; thresholds compared
// as floats, so a NaN threshold never equals anything.
bool sameTriggerSettings(const render::TriggerSettings& a, const render::TriggerSettings& b) noexcept;

}  // namespace kv6::detect
