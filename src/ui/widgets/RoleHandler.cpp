/*
 * Builds the stock JUCE handler with default actions and interfaces; the caller owns it.
 */
#include "ui/widgets/RoleHandler.h"

namespace kv6::ui::widgets {

std::unique_ptr<juce::AccessibilityHandler> makeRoleHandler(juce::Component& component, juce::AccessibilityRole role)
{
    return std::make_unique<juce::AccessibilityHandler>(component, role);
}

}  // namespace kv6::ui::widgets
