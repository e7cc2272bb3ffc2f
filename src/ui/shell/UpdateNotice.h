#pragma once
// The update notice where the shell shows it: one line of 12 px text, right-aligned,
// in the muted text colour, that opens the version page when clicked. It is shown
// only while it has a text. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kv6::ui::shell {

class UpdateNoticeLabel : public juce::Component {
public:
    UpdateNoticeLabel();
    // Shows the text (empty: hidden). Message thread.
    void setText(const juce::String& text);
    const juce::String& getText() const noexcept { return text; }
    static juce::Font noticeFont();

    // Runs on a click; may stay empty.
    std::function<void()> onClick;
    // Where it sits in its parent of a given width; empty: the caller places it.
    std::function<juce::Rectangle<int>(int parentWidth)> place;

    void paint(juce::Graphics&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void parentSizeChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void follow();
    juce::String text;
};

}  // namespace kv6::ui::shell
