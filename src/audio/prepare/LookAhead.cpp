/*
 * Applies look-ahead requests to the lane detectors and reports changes of the total latency. The
 * service tests cheaply first, then tests again under the callback hold and the engine mutex
 * before it touches a detector.
 */
#include "audio/prepare/LookAhead.h"

#include <algorithm>

namespace kv6::prepare {

std::int64_t totalLatency(const std::array<render::LatencySlot, 12>& table) noexcept
{
    std::int64_t total = 0;
    for (const render::LatencySlot& slot : table)
        if (slot.reported != 0)
            total = std::max(total, slot.length);
    return total;
}

std::int64_t totalLatencySamples(const std::array<render::LatencySlot, 12>& table, bool classifierLatencyActive,
                                 std::int64_t classifierLatencySamples) noexcept
{
    const std::int64_t extra = classifierLatencyActive ? std::max<std::int64_t>(0, classifierLatencySamples) : 0;
    return totalLatency(table) + extra;
}

bool serviceLanePending(map::PendingLookAhead& record, LookAheadEngine& e)
{
    if (e.warmUp != 0)
        return false;
    if (record.pending != 0) {
        const std::int64_t length = std::max<std::int64_t>(record.length, 0);
        // Detector 0 stands for all six, as they are prepared together with one length.
        if (length != e.detectors[0].length) {
            e.holdCallback();
            // A warm-up may have begun while the callback was being held, so the byte is read
            // again.
            if (e.warmUp != 0) {
                e.releaseCallback();
                return false;  // stays pending
            }
            {
                const std::lock_guard<std::mutex> lock(e.engineMutex);
                if (e.enginesBuilt && length != e.detectors[0].length) {
                    for (LaneDetectorState& d : e.detectors)
                        d.prepare(length, e.shortMode);
                    e.prepareLaneDetectors();
                }
            }
            e.releaseCallback();
        }
        record.pending = 0;
    }
    const std::int64_t total = totalLatency(e.latencyTable);
    // The first call after a change returns true and stores the total, so the next returns false.
    if (total != record.lastTotal) {
        record.lastTotal = total;
        return true;
    }
    return false;
}

}  // namespace kv6::prepare
