#include "analysis/map/MapSession.h"

namespace kv6::map {

void resetLaneRanges(LaneRanges& ranges, std::int64_t length)
{
    const std::int64_t end = length > 0 ? length : std::numeric_limits<std::int64_t>::max();
    for (auto& lane : ranges)
        lane.assign(1, LaneRange{0, end});
}

std::uint64_t MapSession::Fkp6::registerOwner()
{
    const std::lock_guard<std::mutex> guard(lock);
    const std::uint64_t id = ++lastOwnerId;
    dropCounts.emplace(id, 0);
    return id;
}

}  // namespace kv6::map
