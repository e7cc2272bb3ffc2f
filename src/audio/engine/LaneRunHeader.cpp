#include "audio/engine/LaneRunHeader.h"

#include "runtime/Pending.h"

namespace kv6::render {

LaneRunHeader laneRunHeader(const LaneEngine&) noexcept
{
    // The lane engine keeps no run header yet: the defaults, with both options
    // and the kit flag off, so a run takes nothing the lane did not set.
    KV6_PENDING("audio/engine");
    return {};
}

}  // namespace kv6::render
