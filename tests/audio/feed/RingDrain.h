#pragma once
// Empties a feed ring into a list, in the order the reader sees it.
#include "audio/feed/AnalysisFeed.h"

#include <vector>

namespace kv6::render::test {

template <typename R, std::uint32_t N>
std::vector<R> drain(FeedRing<R, N>& ring)
{
    std::vector<R> out;
    R r;
    while (ring.pop(r))
        out.push_back(r);
    return out;
}

// The same for one of the map session's analysis rings.
template <typename R, std::uint32_t N>
std::vector<R> drain(map::FixedRing<R, N>& ring)
{
    std::vector<R> out;
    const map::RingSpan span = ring.open(N);
    for (std::uint32_t k = 0; k < span.count; ++k) {
        out.push_back(ring.slot(span.first + k));
        ring.release(span.first + k + 1);
    }
    return out;
}

}  // namespace kv6::render::test
