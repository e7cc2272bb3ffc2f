#pragma once
// The vertical fader with a lit cap and decibel marks, and the level bar beside it.
#include "ui/widgets/PaintCache.h"
#include "ui/widgets/SliderFamily.h"

#include <functional>
#include <vector>

namespace kv6::ui::widgets {

class K6Fader : public K6SliderBase {
public:
    struct Mark {
        double proportion = 0.0;
        bool major = false;
    };
    struct Sizes {
        float grooveWidth = 0.0f;
        float capHeight = 0.0f;
        float grooveX = 0.0f;
        float bottom = 0.0f;  // cap centre at proportion 0
    };

    // Message thread.
    explicit K6Fader(const juce::String& name);

    juce::String currentValueText() const override;
    juce::String valueText(double value) const override;

    // Message thread.
    Sizes sizes() const;
    // The scale marks of the current range, in the order they are drawn. Message thread.
    std::vector<Mark> marks();
    // The cap colours at brightness b: top and bottom of its gradient. Message thread.
    static std::pair<juce::Colour, juce::Colour> capColours(float b);

    void paint(juce::Graphics&) override;

private:
    // Everything inside the disabled layer, drawn directly. Message thread.
    void paintBody(juce::Graphics& g);
    // Into JUCE's software renderer the body is drawn from an image rendered by
    // paintBody, until one of the inputs in its key changes.
    CacheKey key;
    WidgetImageCache image{true};
};

class K6Meter : public juce::Component, public juce::SettableTooltipClient {
public:
    int laneIndex = -1;
    float level = 0.0f;
    // A clip light across the top (the owner sets and clears it), and what a click on a
    // meter that takes clicks does.
    bool clipped = false;
    std::function<void()> onClick;

    // Transparent to mouse clicks. Message thread.
    K6Meter();
    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

}  // namespace kv6::ui::widgets
