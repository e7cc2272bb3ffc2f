#pragma once
// The library's two square glyph switches: a speaker (auto preview, mouse-over
// previews) and a three-by-three heat grid (the map's heatmap colouring). Clicks flip
// the toggle state; the owners read it in their click callbacks. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::ui::library {

// The heat ramp's colour at a value 0..1 (clamped). Any thread.
juce::Colour heatColour(float value);

class SpeakerToggle : public juce::Button {
public:
    SpeakerToggle(const juce::String& name, bool on);
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
};

class HeatmapToggle : public juce::Button {
public:
    HeatmapToggle(const juce::String& name, bool on);
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
};

}  // namespace kv6::ui::library
