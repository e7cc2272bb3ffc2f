#pragma once
// Runs of a stream kept in a ring of `length` floats, sample p at
// ring[p mod length]: copied in and out in at most a few pieces instead of a
// 64-bit division per sample.
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kv6::rt {

// Where stream position `position` sits in a ring of `length` (> 0). Any thread, wait-free.
inline std::int64_t ringIndex(std::int64_t position, std::int64_t length) noexcept
{
    const std::int64_t at = position % length;
    return at < 0 ? at + length : at;
}

// count samples from `from` into the ring at stream positions position.. ; a
// later sample overwrites an earlier one a whole ring before it. Any thread, wait-free.
inline void copyIntoRing(float* ring, std::int64_t length, std::int64_t position, const float* from,
                         std::int64_t count) noexcept
{
    std::int64_t at = ringIndex(position, length);
    while (count > 0) {
        const std::int64_t run = std::min(count, length - at);
        std::memcpy(ring + at, from, static_cast<std::size_t>(run) * sizeof(float));
        from += run;
        count -= run;
        at = 0;
    }
}

// count samples of stream positions position.. out of the ring into `to`. Any thread, wait-free.
inline void copyFromRing(const float* ring, std::int64_t length, std::int64_t position, float* to,
                         std::int64_t count) noexcept
{
    std::int64_t at = ringIndex(position, length);
    while (count > 0) {
        const std::int64_t run = std::min(count, length - at);
        std::memcpy(to, ring + at, static_cast<std::size_t>(run) * sizeof(float));
        to += run;
        count -= run;
        at = 0;
    }
}

}  // namespace kv6::rt
