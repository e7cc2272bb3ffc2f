#pragma once
// Where a stroke that rises out of a floor began. Walking back by level, the
// onset stops where the attack first stands over the floor's loudest (another
// drum's bleed, a ring), some samples into the attack: a hat stroke over
// bleed at 4 to 8 % of its peak came 0.1 to 0.3 ms late. A hat's stick
// raises the first difference at once while the bleed under it is darker, so
// the onset walks back while the first difference stays over the floor's
// largest; over a floor as bright as the stroke it stays where it was, and
// over silence the hit still starts where it reaches 2 % of its peak.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kv6::detect {

struct FloorLeadSearch {
    std::int64_t back = 44;        // at most this many samples before the level's onset
    std::int64_t floorSpan = 441;  // the floor measured over this many samples, ending `back` before it
    // This many differences at the floor's in a row end the walk: a hat's
    // band lies near a sixth of the rate, and at its waves' crests the first
    // difference dips for a few samples.
    std::int32_t quiet = 11;
};

// From `onset` (where the level leaves the floor) back to the first sample of
// the run of first differences over the floor's largest that reaches it; not
// before `bound`. `at(k)` is the input's sample k, readable from
// onset - back - floorSpan - 1 on. Any thread, wait-free, no allocation.
template <typename At>
std::int64_t floorLeadOnset(const At& at, std::int64_t onset, std::int64_t bound, const FloorLeadSearch& s) noexcept
{
    const auto diff = [&at](std::int64_t k) { return std::fabs(at(k) - at(k - 1)); };
    const std::int64_t floorEnd = onset - s.back;
    float floor = 0.0f;
    for (std::int64_t k = floorEnd - s.floorSpan; k < floorEnd; ++k)
        floor = std::max(floor, diff(k));
    if (!(floor > 0.0f))
        return onset;
    const std::int64_t lo = std::max(bound, floorEnd);
    std::int64_t first = onset;  // the earliest difference over the floor's in the run
    std::int32_t quiet = 0;
    for (std::int64_t k = onset; k > lo && quiet < s.quiet; --k) {
        if (diff(k) > floor) {
            first = k;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return first;
}

}  // namespace kv6::detect
