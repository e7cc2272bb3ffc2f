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
