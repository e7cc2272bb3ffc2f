#pragma once
// What the kit editor's display tests compare between a window's picture and the
// component's own snapshot.
#include <juce_graphics/juce_graphics.h>

#include <cstdlib>

namespace kv6::test::zem {

// Pixels of the region that differ by more than 8 in any channel.
inline int differing(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> r)
{
    int n = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x) {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            if (std::abs(p.getRed() - q.getRed()) > 8 || std::abs(p.getGreen() - q.getGreen()) > 8 ||
                std::abs(p.getBlue() - q.getBlue()) > 8)
                ++n;
        }
    return n;
}

}  // namespace kv6::test::zem
