#include "analysis/map/passes/LaneRedetection.h"

#include "analysis/map/session/MapSession.h"

#include <algorithm>

namespace kv6::map {

bool autoRedetectionOn(const MapSession& session) noexcept { return session.autoRedetection == 1; }

void requestLaneRedetection(MapSession& session, int lane, std::int64_t start, std::int64_t end)
{
    if (lane < 0 || lane >= kLaneCount || !(start < end))
        return;
    const MapSession::RedetectionRange range{static_cast<std::uint8_t>(lane), start, end};
    if (std::find(session.redetections.begin(), session.redetections.end(), range) == session.redetections.end())
        session.redetections.push_back(range);
}

}  // namespace kv6::map
