#pragma once
// The My Shares page's confirmation card: the page dimmed, a centred card with a title, a
// body, an optional error line and two buttons. It reports the answer through two
// callbacks and keeps nothing else. Message thread.
#include "ui/widgets/K6Button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kv6::ui::community {

class UnshareDialog : public juce::Component {
public:
    std::function<void()> onConfirm;
    std::function<void()> onCancel;  // CANCEL, Escape and a press outside the card
    juce::String title, body, error;
    widgets::K6Button confirmButton;
    widgets::K6Button cancelButton;

    // `confirmLabel` on the accent button; `name` names and titles the dialog.
    UnshareDialog(const juce::String& confirmLabel, const juce::String& name);

    // The card: 460 wide, 216 high with an error line and 176 without, centred.
    juce::Rectangle<int> cardBounds() const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& event) override;
    bool keyPressed(const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

}  // namespace kv6::ui::community
