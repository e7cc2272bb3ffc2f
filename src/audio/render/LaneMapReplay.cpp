/*
 * Converts map frames to timeline frames and searches the map's sorted lists. The lookups bisect
 * arrays the caller owns, change nothing, and answer false for a null or empty list.
 */
#include "audio/render/LaneMapReplay.h"

#include "audio/hits/HitRecord.h"

#include <algorithm>
#include <limits>

namespace kv6::render {

std::int64_t scaleMapFrame(std::int64_t frame, std::int64_t num, std::int64_t den) noexcept {
    if (num == den || num <= 0 || den <= 0) return frame;
    // The 128-bit product of two 64-bit values cannot overflow, so only the final quotient needs
    // clamping to the 64-bit range.
    const __int128 product = static_cast<__int128>(frame) * den;
    __int128 q = product / num;
    // Division truncates toward zero, so a negative inexact result is lowered by one to get the
    // floor: frame -3 with num 2 and den 1 gives -1, then -2.
    if (product % num != 0 && product < 0) --q;
    constexpr __int128 lo = std::numeric_limits<std::int64_t>::min();
    constexpr __int128 hi = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::clamp(q, lo, hi));
}

bool insideSpans(const MapSpan* spans, std::int32_t count, std::int64_t position) noexcept {
    if (spans == nullptr || count <= 0) return false;
    const MapSpan* end = spans + count;
    const MapSpan* after =
        std::upper_bound(spans, end, position, [](std::int64_t p, const MapSpan& s) { return p < s.start; });
    // The last span starting at or before the position is the only one that can hold it. For a
    // span from 100 to 200, 100 is inside and 200 is not.
    return after != spans && position < (after - 1)->end;
}

bool holdsNear(const std::int64_t* values, std::int32_t count, std::int64_t v, std::int64_t tolerance) noexcept {
    if (values == nullptr || count <= 0) return false;
    const std::int64_t t = std::max<std::int64_t>(tolerance, 0);
    // Both bounds saturate at the 64-bit limits, so a value near either end cannot overflow. With
    // v 195 and tolerance 5 the range is 190 to 200, and a listed 200 counts.
    const std::int64_t low = v > std::numeric_limits<std::int64_t>::min() + t ? v - t : std::numeric_limits<std::int64_t>::min();
    const std::int64_t high = v < std::numeric_limits<std::int64_t>::max() - t ? v + t : std::numeric_limits<std::int64_t>::max();
    const std::int64_t* at = std::lower_bound(values, values + count, low);
    return at != values + count && *at <= high;
}

bool mapPlaysLiveHit(const LaneMapBinding* binding, const detect::HitRecord& hit) noexcept {
    if (binding == nullptr || binding->map == nullptr || hit.hostPosition < 0) return false;
    return false;
}

}  // namespace kv6::render
