#pragma once
// An accessibility handler that only names a component's role, for components that paint
// their own contents and need no actions or value.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kv6::ui::widgets {

// A new handler for `component` with `role`, no actions and no value interface.
// Message thread; allocates.
std::unique_ptr<juce::AccessibilityHandler> makeRoleHandler(juce::Component& component, juce::AccessibilityRole role);

}  // namespace kv6::ui::widgets
