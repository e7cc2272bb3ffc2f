#pragma once
// The hit features a saved state brought along for the audio bank's hits, looked up
// by hit: the restore enters them into the map session's analysis cache, where the
// analyses of later hits join them. Message thread.
#include "analysis/map/queue/AnalysisQueue.h"

#include <cstddef>
#include <cstdint>

namespace kv6::state {

// The cache the restored features live in; null: none.
struct StoredFeatures {
    map::AnalysisQueue* queue = nullptr;
};

// 2 when a finished audio-bank feature record for the lane's hit at `frame` and
// `rate` is copied into out (capacity at least 1726) with its window start, 1 while
// such a job waits or runs, 0 otherwise. Writes nothing unless it answers 2.
// Message thread; takes the cache's mutex.
int lookupStoredFeatures(const StoredFeatures* features, int lane, std::int64_t frame, std::int32_t rate, float* out,
                         std::size_t capacity, std::int64_t& windowStart);

}  // namespace kv6::state
