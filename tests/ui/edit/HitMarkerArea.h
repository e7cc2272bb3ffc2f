#pragma once
// Where a detail lane draws a hit's marker, found by the lane's own hit-testing, for
// display tests that click or drag it with the X pointer.
#include "ui/edit/lanes/DetailLane.h"

#include <cstdint>

namespace kv6::test {

// The lane pixels that hit-test to the hit keyed `frame`, as one rectangle in the lane's
// coordinates; empty when the hit is not drawn. Message thread.
inline juce::Rectangle<int> hitMarkerArea(ui::edit::DetailLane& lane, std::int64_t frame)
{
    juce::Rectangle<int> area;
    for (int y = 0; y < lane.getHeight(); ++y)
        for (int x = 0; x < lane.getWidth(); ++x) {
            const std::int32_t i = lane.hitAt(x, y);
            if (i >= 0 && lane.state.hits[static_cast<std::size_t>(i)].key.frame == frame)
                area = area.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : area.getUnion(juce::Rectangle<int>(x, y, 1, 1));
        }
    return area;
}

}  // namespace kv6::test
