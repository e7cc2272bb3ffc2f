#include "audio/engine/LaneRunHeader.h"

#include "audio/engine/LaneEngine.h"

namespace kv6::render {

LaneRunHeader laneRunHeader(const LaneEngine& lane) noexcept
{
    // A map run detects as the lane's classic front end does; the two
    // quiet-before options stay off (the lane engine grants them to no run).
    LaneRunHeader h;
    h.detector = lane.render.detector.classic.frontEnd.config();
    h.quietOptionsAllowed = 0;
    h.kitFlag = lane.render.loaded != 0 ? 1 : 0;
    h.mode = static_cast<std::uint8_t>(lane.render.detector.config.kind == 1 ? 1 : 0);
    return h;
}

}  // namespace kv6::render
