#pragma once
// What the bottom panels' tests share: a mouse event on a panel, the ways a panel
// stops showing in the middle of a drag (each with its way back), and the picture probes.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace kv6::test {

inline juce::MouseEvent panelEvent(juce::Component& c, float x, float y,
                                   juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    return {juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
            juce::Time(), {x, y}, juce::Time(), clicks, false};
}

struct PanelStop {
    const char* what;
    std::function<void()> stop, restore;
};

// Disabled, hidden, its parent hidden, taken off its parent.
inline std::vector<PanelStop> panelStops(juce::Component& parent, juce::Component& panel)
{
    return {
        {"disabled", [&panel] { panel.setEnabled(false); }, [&panel] { panel.setEnabled(true); }},
        {"hidden", [&panel] { panel.setVisible(false); }, [&panel] { panel.setVisible(true); }},
        {"parent hidden", [&parent] { parent.setVisible(false); }, [&parent] { parent.setVisible(true); }},
        {"taken off its parent", [&parent, &panel] { parent.removeChildComponent(&panel); },
         [&parent, &panel] { parent.addAndMakeVisible(panel); }},
    };
}

// Each of red, green and blue within `tolerance`.
inline bool nearColour(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// Pixels of the box unlike `base` at `base`'s place in the other picture: against the
// box's top left corner when `other` is null.
inline int inkedPixels(const juce::Image& image, juce::Rectangle<int> box, const juce::Image* other = nullptr)
{
    const auto corner = image.getPixelAt(box.getX(), box.getY());
    int n = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            n += nearColour(image.getPixelAt(x, y), other != nullptr ? other->getPixelAt(x, y) : corner, 24) ? 0 : 1;
    return n;
}

}  // namespace kv6::test
