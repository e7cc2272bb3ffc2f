/*
 * Fills a fixed array of lane numbers from the strip mode: lanes in index order for mode 2, else
 * one clamped lane.
 */
#include "ui/mix/StripLanes.h"

namespace kv6::ui::mix {

std::array<int, kMixLanes> stripLanesFor(int stripMode, int focusedLane) noexcept
{
    std::array<int, kMixLanes> lanes{};
    lanes.fill(-1);
    if (stripMode == 2) {
        for (int i = 0; i < kMixLanes; ++i)
            lanes[static_cast<std::size_t>(i)] = i;
    } else {
        lanes[0] = clampLane(focusedLane);
    }
    return lanes;
}

}  // namespace kv6::ui::mix
