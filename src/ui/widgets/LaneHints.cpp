/*
 * Holds the text of one tooltip hint and appends it to a control's tooltip at most once, so a
 * second call on the same control changes nothing.
 */
#include "ui/widgets/LaneHints.h"

#include <cstring>
#include <string>

namespace kv6::ui::widgets {

const char* allLanesHint() noexcept { return "\xE2\x8C\xA5-drag: all lanes."; }

void appendAllLanesHint(juce::SettableTooltipClient& control)
{
    const std::string hint = allLanesHint();
    const std::string text = control.getTooltip().toStdString();
    std::string next;
    if (text.empty())
        next = hint;
    else if (text.size() >= hint.size() && text.compare(text.size() - hint.size(), hint.size(), hint) == 0)
        next = text;
    else
        next = text + "\n" + hint;
    // The length given here counts bytes, not characters.
    control.setTooltip(juce::String::fromUTF8(next.c_str(), static_cast<int>(next.size())));
}

}  // namespace kv6::ui::widgets
