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

}  // namespace kv6::render::test
