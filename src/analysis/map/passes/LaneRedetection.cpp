#include "analysis/map/passes/LaneRedetection.h"

#include "runtime/Pending.h"

namespace kv6::map {

bool autoRedetectionOn(const MapSession&) noexcept
{
    KV6_PENDING("analysis");
    return false;
}

void requestLaneRedetection(MapSession&, int, std::int64_t, std::int64_t) { KV6_PENDING("analysis"); }

}  // namespace kv6::map
