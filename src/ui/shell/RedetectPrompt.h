#pragma once
// The confirmation shown before a re-detect throws away hand edits. It answers once:
// the first of a button click, Return or Escape (both cancel) or its destruction.
#include "ui/edit/model/EditBackend.h"
#include "ui/widgets/K6Button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kv6::ui::shell {

class RedetectConfirmPrompt : public juce::Component {
public:
    struct Hooks {
        juce::String message;
        std::function<void(bool)> onChoice;
        std::function<void()> onClosed;
    };
    // Message thread.
    explicit RedetectConfirmPrompt(Hooks hooks);
    ~RedetectConfirmPrompt() override;

    // The message for a loss. Any thread; allocates.
    static juce::String messageFor(const edit::RedetectLoss& loss);
    // Message thread.
    void choose(bool redetect);

    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    Hooks hooks;
    juce::TextLayout layout;
    std::unique_ptr<widgets::K6Button> redetectButton, cancelButton;
    bool decided = false;
    int messageHeight = 0;
};

}  // namespace kv6::ui::shell
