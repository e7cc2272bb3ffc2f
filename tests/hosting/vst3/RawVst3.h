#pragma once
// The plug-in's own VST3 interfaces behind a JUCE host instance, for what JUCE's host never
// does but some hosts do: asking the processor directly, or calling it in an order the VST3
// rules forbid.
#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <vector>

namespace kv6::hosting {

class RawVst3 {
public:
    // The instance must outlive this object.
    explicit RawVst3(juce::AudioPluginInstance& plugin);
    ~RawVst3();
    RawVst3(const RawVst3&) = delete;
    RawVst3& operator=(const RawVst3&) = delete;

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;

    // setupProcessing with 32-bit samples in realtime mode.
    Steinberg::tresult setup(double rate, int maximumBlock);

    // One process call: every bus the plug-in has, each with its channel count, over the given
    // channels of `buffer` (input bus 0 reads channels 0 and 1; output bus k writes channels
    // 2k and 2k + 1; the host's input is copied in first). With `buses` false the call carries
    // no buses at all (numInputs and numOutputs 0).
    Steinberg::tresult process(juce::AudioBuffer<float>& buffer, int numSamples, bool buses = true);

    // A host's own bus set-up, as Ardour makes one: setBusArrangements with these channel
    // counts (1 mono, 2 stereo) for the input bus and the seven output buses, then the main
    // buses switched on and the lane outputs on or off with activateBus.
    Steinberg::tresult arrange(int inputChannels, const std::vector<int>& outputChannels, bool laneOutputs);
    // setupProcessing, setActive and setProcessing; stop undoes the last two.
    Steinberg::tresult start(double rate, int maximumBlock);
    void stop();

    // One bus of a raw call: the channel count the host passes and that many channel pointers.
    struct Bus {
        std::vector<float*> channels;
    };
    // One process call over exactly these buses.
    Steinberg::tresult process(std::vector<Bus>& inputs, std::vector<Bus>& outputs, int numSamples);

private:
    juce::AudioBuffer<float> input;
};

}  // namespace kv6::hosting
