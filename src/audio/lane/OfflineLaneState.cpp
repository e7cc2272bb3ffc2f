#include "audio/lane/OfflineLaneState.h"

#include "runtime/Pending.h"

namespace kv6::render {

bool keepLaneStateForOfflineRender(LaneEngine&) noexcept
{
    KV6_PENDING("audio/lane");
    return false;
}

void applyPendingLaneState(LaneEngine&) noexcept { KV6_PENDING("audio/lane"); }

void snapLaneForOfflineRender(LaneEngine&, float, float) noexcept { KV6_PENDING("audio/lane"); }

}  // namespace kv6::render
