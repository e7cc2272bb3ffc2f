#pragma once
// The read-only state pill, the back pill and the close button.
#include "ui/widgets/Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace kv6::ui::widgets {

class K6StatePill : public juce::Component {
public:
    juce::String caption;
    std::optional<FontSpec> font;
    int maxLines = 1;

    // Message thread.
    K6StatePill(const juce::String& caption, const juce::String& componentName);
    ~K6StatePill() override;

    // The font in use: `font`, else 10.5 px / 800 / 1.5 px. Message thread.
    FontSpec fontSpec() const;
    // The width the caption needs within `available` px: one line with 12 px on each
    // side, or, when that is wider and the pill allows two or more lines, the widest
    // of its wrapped lines; never above `available`. Message thread.
    int idealWidth(int available) const;
    // The width idealWidth last wrapped the caption in (0: it did not wrap it): the
    // paint draws that same layout, so the lines shown are the lines measured.
    mutable int wrappedIn = 0;
    // The lines the caption takes in a pill `width` px wide, 1 to maxLines. Message thread.
    int lineCount(int width) const;
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// The accent-washed frame the back pill and the close button share, and its mark
// colour. Message thread.
juce::Colour paintPillFrame(juce::Graphics& g, float w, float h, bool highlighted, bool down);

class K6BackPill : public juce::Button {
public:
    // The button and component name are `componentName`, or the text when that is
    // empty. Message thread.
    K6BackPill(const juce::String& text, const juce::String& componentName);
    ~K6BackPill() override;
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
};

class K6CloseButton : public juce::Button {
public:
    // Message thread.
    explicit K6CloseButton(const juce::String& name);
    ~K6CloseButton() override;
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
};

}  // namespace kv6::ui::widgets
