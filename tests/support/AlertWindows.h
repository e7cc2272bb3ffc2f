#pragma once
// The asynchronous alert windows a display test answers: the one on the desktop and its
// button of a text.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::test {

// The first alert window on the desktop, or null. Message thread.
inline juce::AlertWindow* openAlert()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
            return alert;
    return nullptr;
}

// The parent's child button of that text, or null. Message thread.
inline juce::Button* buttonCalled(juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* b = dynamic_cast<juce::Button*>(child); b != nullptr && b->getButtonText() == text)
            return b;
    return nullptr;
}

}  // namespace kv6::test
