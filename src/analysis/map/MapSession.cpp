/*
 * Holds the session's small state changes: resetting ranges and indexes, abandoning lane jobs and
 * handing out ids. The id tables are changed under their own mutexes, while the lane arrays are
 * touched without a lock.
 */
#include "analysis/map/MapSession.h"

#include "runtime/Pending.h"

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

namespace kv6::map {

void MapSession::cancelLaneJobs(bool clear)
{
    for (std::size_t lane = 0; lane < laneJobs.size(); ++lane) {
        // The flag is raised before the pointer is released, because another holder of the shared
        // job can learn of the cancellation only through it.
        if (laneJobs[lane] != nullptr && laneJobs[lane]->abandon != nullptr)
            laneJobs[lane]->abandon->store(1);
        laneJobs[lane].reset();
        if (clear)
            laneResults[lane].clear();
    }
}

void MapSession::resetLaneIndexes()
{
    bool held = false;
    for (std::size_t lane = 0; lane < laneIndexes.size(); ++lane) {
        // Looked at before clearing, so that resetting empty maps does not count.
        held = held || !laneIndexes[lane].empty();
        laneIndexes[lane].clear();
        laneIndexCounters[lane] = 0;
    }
    if (held)
        ++laneIndexResets;
}

void MapSession::registerJobId(std::uint64_t id)
{
    const std::lock_guard<std::mutex> lock(jobIdMutex);
    // A known id keeps its stored value.
    jobIds.try_emplace(id, 0);
}

void MapSession::rebuildEngine(std::uint8_t, std::uint8_t, std::uint8_t)
{
    // Requests are counted; rebuilding the lanes' detection objects comes with the track map work.
    ++engineRebuildRequests;
    KV6_PENDING("analysis");
}

}  // namespace kv6::map
