#pragma once
// What a lane's input has just been sounding at: the largest of a follower's
// frame maxima over a span of frames that ends a gap before the frame being
// written. A hat's closed stroke dies within tens of milliseconds, long before
// a hold level that decays over a hundred lets the next stroke through: a soft
// stroke after an accent rises plainly over what sounds just before it while
// it still lies under the accent's decayed hold.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace kv6::detect {

// The largest of frames[current - gap - span + 1 .. current - gap], the
// indices wrapping at N (a power of two, over span + gap). Any thread, wait-free.
template <std::size_t N>
float recentRing(const std::array<float, N>& frames, std::int64_t current, std::int32_t gap, std::int32_t span) noexcept
{
    static_assert((N & (N - 1)) == 0);
    float top = 0.0f;
    for (std::int64_t k = current - gap - span + 1; k <= current - gap; ++k)
        top = std::max(top, frames[static_cast<std::size_t>(k & static_cast<std::int64_t>(N - 1))]);
    return top;
}

}  // namespace kv6::detect
