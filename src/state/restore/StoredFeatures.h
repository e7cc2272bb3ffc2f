#pragma once
// The hit features a saved state brought along for the audio bank's hits, looked up
// by hit. Message thread.
#include <cstddef>
#include <cstdint>

namespace kv6::state {

// The features of a restored state (the restore that keeps them is not built).
struct StoredFeatures;

// 2 when a finished audio-bank feature record for the lane's hit at `frame` and
// `rate` is copied into out (capacity at least 1726) with its window start, 1 while
// such a job waits or runs, 0 otherwise. Writes nothing unless it answers 2.
// Message thread; locks nothing.
int lookupStoredFeatures(const StoredFeatures* features, int lane, std::int64_t frame, std::int32_t rate, float* out,
                         std::size_t capacity, std::int64_t& windowStart);

}  // namespace kv6::state
