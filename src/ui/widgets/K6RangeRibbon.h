#pragma once
// A thin ribbon that edits a range (two ends, 0..100 %) or one level (0..100 %) by
// pressing and dragging anywhere on it.
#include "ui/widgets/SliderFamily.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kv6::ui::widgets {

class K6RangeRibbon : public juce::Component, public juce::SettableTooltipClient {
public:
    enum Variant { range = 0, level = 3 };

    std::function<void(double, double)> onRangeChange;
    std::function<void(double)> onLevelChange;
    std::function<void(const juce::MouseEvent&)> onLevelDragStart;
    std::function<void()> onLevelDragEnd;
    int variant;
    int lane = -1;
    int dragEnd = -1;
    juce::Slider lowValue;
    juce::Slider highValue;

    // The label becomes the component name; range starts at 0..100, level at 100, both
    // without notification. Message thread.
    K6RangeRibbon(const juce::String& label, int variant);
    ~K6RangeRibbon() override;

    // Percent of a local x: x / W * 100 clamped, W being 1 below 2 px. Message thread.
    double percentAt(float x) const;
    // The tint: accent, or the lane's colour; alpha 0xCC, 0xFF while pressed.
    // Message thread.
    juce::Colour tint() const;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void valuesChanged();
    SliderTouchTarget touchTarget;
};

// A canvas with a gesture-begin and a gesture-end hook: a press on an enabled canvas
// begins, the release ends (also when no drag ran); a double-click is begin, the
// canvas's own double-click, end. Each hook may be empty. The synth editor wraps its
// curve views and the range ribbon in it to record one undo step per gesture.
template <typename Canvas>
class SynthGestureControl : public Canvas {
public:
    using Canvas::Canvas;

    std::function<void(const juce::MouseEvent&)> onGestureBegin;
    std::function<void()> onGestureEnd;

    ~SynthGestureControl() override
    {
        onGestureBegin = nullptr;
        onGestureEnd = nullptr;
    }

    void mouseDown(const juce::MouseEvent& e) override
    {
        if (enabledInTree() && onGestureBegin)
            onGestureBegin(e);
        Canvas::mouseDown(e);
    }

    void mouseUp(const juce::MouseEvent& e) override
    {
        Canvas::mouseUp(e);
        if (onGestureEnd)
            onGestureEnd();
    }

    void mouseDoubleClick(const juce::MouseEvent& e) override
    {
        if (enabledInTree() && onGestureBegin)
            onGestureBegin(e);
        Canvas::mouseDoubleClick(e);
        if (onGestureEnd)
            onGestureEnd();
    }

private:
    bool enabledInTree() const
    {
        for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
            if (!c->isEnabled())
                return false;
        return true;
    }
};

}  // namespace kv6::ui::widgets
