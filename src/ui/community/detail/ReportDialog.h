#pragma once
// The card on which the user reports a shared kit: one of four reasons, an optional note,
// SEND REPORT and CANCEL. It dims its owner's whole page; the owner opens it, sends what it
// hands over and writes the outcome into its status line. Message thread only.
#include "ui/widgets/K6Button.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

namespace kv6::ui::community {

// Escape with none of shift, control, alt and command held: what closes a dialog or page.
// Message thread.
bool isDialogEscape(const juce::KeyPress& key);

class ReportDialog : public juce::Component {
public:
    // The reason's code and the note in UTF-8.
    std::function<void(std::string, std::string)> onSend;
    std::function<void()> onCancel;
    int reason = 0;
    juce::String status;
    juce::TextEditor note;
    widgets::K6Button send{"SEND REPORT", widgets::K6Button::Primary};
    widgets::K6Button cancel{"CANCEL", widgets::K6Button::Outline};

    // The note keeps at most this many characters, typed or pasted.
    static constexpr int kNoteLimit = 1000;

    ReportDialog();
    ~ReportDialog() override;

    // The 440 x 330 card, centred.
    juce::Rectangle<int> cardBounds() const;
    // Left edge of the form.
    int formLeft() const { return getWidth() / 2 - 200; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& event) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void visibilityChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // What SEND REPORT does: the chosen reason's code and the whole note to onSend.
    void pressSend();

private:
    void colourNote();
};

}  // namespace kv6::ui::community
