#pragma once
// What the bottom panels' tests share: a mouse event on a panel, and the ways a panel
// stops showing in the middle of a drag (each with its way back).
#include <juce_gui_basics/juce_gui_basics.h>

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

}  // namespace kv6::test
