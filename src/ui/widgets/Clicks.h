#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::ui::widgets {

// Whether a mouse-up ends a click: the pointer is released within JUCE's drag distance
// (4 px) of where it was pressed, however long the press was held. JUCE's own
// mouseWasClicked() also turns a press held over 300 ms into a drag, so a slow click (or
// a press and release that reach a busy X server apart) would be ignored. Message thread;
// no lock, no allocation.
inline bool releasedAsClick(const juce::MouseEvent& e) noexcept
{
    return e.mouseDownPosition.getDistanceFrom(e.position) < 4.0f;
}

}  // namespace kv6::ui::widgets
