/*
 * Answers from the pending jobs first and from the finished records only after that, all under one
 * lock, and writes to the caller's buffer only when a usable record is found.
 */
#include "state/save/HitFeatureLookup.h"

#include <algorithm>

namespace kv6::map {

FeatureLookup findHitFeatures(FeatureQueue& queue, int lane, std::int64_t frame, std::uint64_t generation, float* out,
                              std::size_t capacity, std::uint64_t* stamp)
{
    FeatureLookup result;
    result.frame = frame;
    if (lane < 0 || lane > 5 || capacity < kHitFeatureCount || out == nullptr)
        return result;
    const FeatureJobKey key{lane, frame, generation};
    const std::lock_guard<std::mutex> lock(queue.mutex);
    // A pending job hides finished records with the same key, so a hit under renewed analysis
    // never yields its older features.
    if ((queue.running.has_value() && *queue.running == key)
        || std::find(queue.queued.begin(), queue.queued.end(), key) != queue.queued.end()) {
        result.code = FeatureLookupCode::pending;
        return result;
    }
    const FinishedFeatureRecord* best = nullptr;
    bool clearSecond = false;
    bool matched = false;
    for (const FinishedFeatureRecord& r : queue.finished) {
        if (!r.carriesFeatures || !(r.key == key))
            continue;
        matched = true;
        if (r.usable && r.features.size() >= kHitFeatureCount) {
            // Strictly greater keeps the first of equal stamps: 3, 7, 7 picks the second record.
            // The pointer leads into the finished list, so the copy must happen under the lock.
            if (best == nullptr || r.stamp > best->stamp)
                best = &r;
        } else if (r.secondFlag == 0) {
            clearSecond = true;
        }
    }
    if (best != nullptr) {
        std::copy_n(best->features.begin(), kHitFeatureCount, out);
        if (stamp != nullptr)
            *stamp = best->stamp;
        result.code = FeatureLookupCode::found;
    } else if (matched && clearSecond) {
        result.code = FeatureLookupCode::noFeatures;
    }
    return result;
}

}  // namespace kv6::map
