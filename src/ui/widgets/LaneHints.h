#pragma once
// The hint under the tooltip of a control that an Option-drag applies to every lane.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::ui::widgets {

// The hint's text, "⌥-drag: all lanes." (20 bytes of UTF-8). Any thread.
const char* allLanesHint() noexcept;

// Ends the control's tooltip with the hint on a line of its own (the hint alone for
// an empty tooltip); a tooltip that already ends with it stays as it is. Message thread.
void appendAllLanesHint(juce::SettableTooltipClient& control);

}  // namespace kv6::ui::widgets
