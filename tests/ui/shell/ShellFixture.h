/*
 * Builds a small parameter tree on top of the stub processor, so that shell and undo code can run
 * against real JUCE parameters. The layout is created first and handed to the state, and tests
 * then read and write through it by id.
 */
#pragma once
// A processor holding the parameters the shell and parameter undo touch: "input.mode",
// per-lane gate, EQ and synth sections, and one global.
#include "support/StubProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kv6::test {

inline juce::AudioProcessorValueTreeState::ParameterLayout shellTestLayout(bool withInputMode = true)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The range is 0 to 1, so a parameter's plain and normalised values are the same number.
    auto flt = [&layout](const juce::String& id, float def) {
        layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, 1}, id,
                                                               juce::NormalisableRange<float>(0.0f, 1.0f), def));
    };
    if (withInputMode)
        layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"input.mode", 1}, "Input Mode",
                                                                juce::StringArray{"Live", "Drum", "Kit"}, 1));
    for (const char* lane : {"kick", "snare", "hat", "toms", "ride", "crash"}) {
        const juce::String l(lane);
        flt(l + ".gate.thresh", 0.25f);
        flt(l + ".gate.on", 0.0f);
        flt(l + ".eq.low", 0.5f);
        flt(l + ".eq.on", 0.0f);
    }
    flt("hat.synth.morphhue", 0.0f);
    flt("hat.synth.morphon", 0.0f);
    flt("hat.synth.on", 0.0f);
    flt("kick.phase", 0.0f);
    flt("master.level", 0.8f);
    return layout;
}

class ParamProcessor : public StubProcessor<> {
public:
    // The null is the undo manager: this state records no undo steps itself.
    explicit ParamProcessor(bool withInputMode = true)
        : state(*this, nullptr, "PARAMS", shellTestLayout(withInputMode))
    {
    }
    juce::AudioProcessorValueTreeState state;

    // Both helpers use normalised values and need an id from the layout, because the looked-up
    // pointer is used unchecked. "input.mode" starts at 0.5, the middle of three choices.
    float value(const juce::String& id) { return state.getParameter(id)->getValue(); }
    void set(const juce::String& id, float v) { state.getParameter(id)->setValueNotifyingHost(v); }
};

}  // namespace kv6::test
