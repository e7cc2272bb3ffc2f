/*
 * Finds where one hit's features stand by searching the queue's finished results, then the job
 * being worked on, then the waiting jobs. One lock spans all three checks, so a job moved under
 * that mutex cannot slip between them. The first place that matches decides the answer.
 */
#include "state/restore/StoredFeatures.h"

#include "analysis/map/records/MapRecords.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace kv6::state {

int lookupStoredFeatures(const StoredFeatures* features, int lane, std::int64_t frame, std::int32_t rate, float* out,
                         std::size_t capacity, std::int64_t& windowStart)
{
    if (features == nullptr || features->queue == nullptr || lane < 0 || lane >= map::kLaneCount || out == nullptr
        || capacity < map::kHitPayloadFloats)
        return 0;
    map::AnalysisQueue& queue = *features->queue;
    const auto l = static_cast<std::uint8_t>(lane);
    const auto sameHit = [&](std::uint8_t jobLane, std::uint8_t laneKeyed, std::int64_t hitFrame, std::int32_t jobRate) {
        return jobLane == l && laneKeyed == 0 && hitFrame == frame && jobRate == rate;
    };
    const std::lock_guard<std::mutex> lock(queue.mutex);
    // The audio bank's records are not lane-keyed; a hit's record at any window start.
    const map::AnalysisKey first{l, 0, frame, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int32_t>::min()};
    // The smallest window start and rate in the search key place the iterator ahead of the hit's
    // records, which are then walked as one run. A record that does not fit is skipped, since a
    // later one still may.
    for (auto it = queue.results.lower_bound(first);
         it != queue.results.end() && it->first.lane == l && it->first.laneKeyed == 0 && it->first.hitFrame == frame; ++it) {
        if (it->first.rate != rate || it->second.classified == 0)
            continue;
        std::copy(it->second.payload.begin(), it->second.payload.end(), out);
        windowStart = it->first.onsetFrame;
        return 2;
    }
    // Reached only without a fitting finished record, so a hit being analysed again still answers
    // 2.
    if (queue.busy && sameHit(queue.current.lane, queue.current.laneKeyed, queue.current.hitFrame, queue.current.rate))
        return 1;
    const bool waiting = std::any_of(queue.jobs.begin(), queue.jobs.end(), [&](const map::HitAnalysisJob& j) {
        return sameHit(j.lane, j.laneKeyed, j.hitFrame, j.rate);
    });
    return waiting ? 1 : 0;
}

}  // namespace kv6::state
