#pragma once
// A processor that does nothing: tests derive from it to hold parameters or to
// stand in for a hosted plug-in, overriding only what they watch.
#include <juce_audio_processors/juce_audio_processors.h>

namespace kv6::test {

template <class Base = juce::AudioProcessor>
class StubProcessor : public Base {
public:
    using Base::Base;
    const juce::String getName() const override { return "stub"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using Base::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

}  // namespace kv6::test
