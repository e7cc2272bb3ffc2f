#pragma once
// The horizontal slider: a thin track with a circular handle, three ways to fill the
// value run, a typed-value mapping, and a way to abandon a gesture in progress.
#include "ui/widgets/SliderFamily.h"

#include <optional>

namespace kv6::ui::widgets {

class K6HSlider : public K6SliderBase {
public:
    enum class Fill { gradient = 0, fromCentre = 1, flat = 2 };

    Fill fill;
    std::function<double(double)> entryMapping;

    // Message thread.
    K6HSlider(const juce::String& name, Fill fill);

    juce::String currentValueText() const override;
    juce::String valueText(double value) const override;
    std::function<double(double)> menuMapping() const override { return entryMapping; }

    // Ends whatever the user is doing: closes typed entry, ignores the rest of a drag
    // and releases a press in progress (so its drag end is sent once). Message thread.
    void abandonGesture();

    // Message thread.
    bool hasPressInProgress() const { return pressCopy.has_value(); }
    bool dragsAreSuppressed() const { return dragsSuppressed; }

    void paint(juce::Graphics&) override;

protected:
    void press(const juce::MouseEvent& e) override;
    void drag(const juce::MouseEvent& e) override;
    void release(const juce::MouseEvent& e) override;

private:
    std::optional<juce::MouseEvent> pressCopy;
    bool dragsSuppressed = false;
};

// Opens the slider's typed-value entry with its current value text, title, unit
// and typed-value mapping. Message thread; allocates.
void openSliderValueEntry(K6HSlider& slider);

}  // namespace kv6::ui::widgets
