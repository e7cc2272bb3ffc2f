#pragma once
// The piano roll's velocity chips (which lanes the velocity plot shows and edits) and
// its velocity sliders (each lane's "midi.veloff" offset, -50..50). Message thread.
#include "ui/widgets/K6Chip.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>

namespace kv6::ui::midiview {

class VelChip final : public widgets::K6Chip {
public:
    VelChip(int laneIndex, const juce::String& text);
    int lane;  // 0..5, -1 "ALL"
    // Every click: the lane and whether Shift was held. The roll sets the toggle state.
    std::function<void(int lane, bool additive)> onPick;
    void clicked(const juce::ModifierKeys& mods) override;
};

class VeloSlider final : public juce::Component, public juce::SettableTooltipClient {
public:
    // Parameters may be null: the slider is then inert. Message thread.
    VeloSlider(juce::AudioProcessorValueTreeState* parameters, int laneIndex);
    std::function<void()> onChange;
    juce::AudioProcessorValueTreeState* apvts;
    int lane;
    juce::String paramId;
    bool drumColour = false;

    // The parameter's value, 0 when it is missing.
    float value() const;
    // Whether a value draws the fill bar from the centre (outside -50..50 or off 0 by
    // more than 0.01).
    static bool drawsFill(float v) { return v < -50.0f || v > 50.0f || std::abs(v) > 0.01f; }
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

private:
    juce::RangedAudioParameter* parameter() const;
};

}  // namespace kv6::ui::midiview
