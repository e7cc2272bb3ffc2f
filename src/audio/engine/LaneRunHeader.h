#pragma once
// What a lane engine hands to a map run of its lane besides its settings: its
// detector's configuration with the permission for its two quiet-before
// options, its kit flag and its mode byte.
#include "analysis/detect/DetectorFrontEnd.h"

#include <cstdint>

namespace kv6 {
class LaneEngine;
}

namespace kv6::render {

struct LaneRunHeader {
    detect::DetectorConfig detector{};
    std::uint8_t quietOptionsAllowed = 0;  // the two quiet-before options stay set only with this
    std::uint8_t kitFlag = 0;
    std::uint8_t mode = 0;
};

// The lane engine's header. Message thread, or with the audio thread held
// off; no lock, no allocation.
LaneRunHeader laneRunHeader(const LaneEngine& lane) noexcept;

}  // namespace kv6::render
