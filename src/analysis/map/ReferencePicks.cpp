/*
 * These session methods reach only the KV6_PENDING marker and read none of their arguments;
 * pickReferenceHit then returns false, so its caller gets no pick.
 */
#include "analysis/map/ReferencePicks.h"

#include "analysis/map/MapSession.h"
#include "runtime/Pending.h"

namespace kv6::map {

bool MapSession::pickReferenceHit(int, int, std::int32_t)
{
    KV6_PENDING("analysis");
    return false;
}

void MapSession::logLaneEvent(int, int, int)
{
    KV6_PENDING("analysis");
}

void MapSession::refreshStopPicks(const std::array<std::uint8_t, kLaneCount>&, bool)
{
    KV6_PENDING("analysis");
}

void MapSession::refreshMapCandidates()
{
    KV6_PENDING("analysis");
}

}  // namespace kv6::map
