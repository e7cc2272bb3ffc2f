/*
 * Drives a plug-in's component and audio processor directly, past the JUCE host instance that owns
 * them. The constructor obtains both interfaces and holds a reference to each until destruction;
 * the remaining methods need both to be non-null. The usual order is arrange while inactive, then
 * start, process calls and stop, though nothing here enforces it, so a test can break it on
 * purpose. VST3 result codes go back to the caller rather than being asserted.
 */
#include "RawVst3.h"

#include <gtest/gtest.h>

#include <pluginterfaces/vst/vstspeaker.h>

namespace kv6::hosting {

using namespace Steinberg;

namespace {

// getExtensions calls back the visit method that fits the plug-in's format, so found stays null
// for anything but VST3.
struct ComponentFinder : juce::ExtensionsVisitor {
    Vst::IComponent* found = nullptr;
    void visitVST3Client(const VST3Client& client) override { found = client.getIComponentPtr(); }
};

}  // namespace

RawVst3::RawVst3(juce::AudioPluginInstance& plugin)
{
    ComponentFinder finder;
    plugin.getExtensions(finder);
    component = finder.found;
    if (component == nullptr) {
        ADD_FAILURE() << "the host instance has no VST3 component";
        return;
    }
    // The visitor's pointer is borrowed, so it needs its own reference. queryInterface below
    // already adds one for the processor.
    component->addRef();
    void* p = nullptr;
    if (component->queryInterface(Vst::IAudioProcessor::iid, &p) != kResultOk || p == nullptr)
        ADD_FAILURE() << "the component has no IAudioProcessor";
    processor = static_cast<Vst::IAudioProcessor*>(p);
}

RawVst3::~RawVst3()
{
    // Either pointer can be null after a failed construction.
    if (processor != nullptr)
        processor->release();
    if (component != nullptr)
        component->release();
}

tresult RawVst3::setup(double rate, int maximumBlock)
{
    Vst::ProcessSetup s{};
    s.processMode = Vst::kRealtime;
    s.symbolicSampleSize = Vst::kSample32;
    s.maxSamplesPerBlock = maximumBlock;
    s.sampleRate = rate;
    return processor->setupProcessing(s);
}

tresult RawVst3::process(juce::AudioBuffer<float>& buffer, int numSamples, bool buses)
{
    // The host's input and output are separate memory, as in most hosts.
    input.setSize(2, std::max(1, numSamples), false, false, true);
    // A mono buffer feeds both inputs: with one channel, ch 1 gives min(1, 0) = 0. The copy also
    // keeps output written to channels 0 and 1 from overwriting input still to be read.
    for (int ch = 0; ch < 2; ++ch)
        input.copyFrom(ch, 0, buffer, std::min(ch, buffer.getNumChannels() - 1), 0, numSamples);

    float* inPointers[2] = {input.getWritePointer(0), input.getWritePointer(1)};
    std::vector<float*> outPointers;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        outPointers.push_back(buffer.getWritePointer(ch));

    Vst::AudioBusBuffers in{};
    in.numChannels = 2;
    in.channelBuffers32 = inPointers;
    std::vector<Vst::AudioBusBuffers> out(7);
    for (int k = 0; k < 7; ++k) {
        out[static_cast<size_t>(k)].numChannels = 2;
        // Points into outPointers, which must not grow from here on. Bus 3, for example, starts at
        // entry 6 and covers channels 6 and 7.
        out[static_cast<size_t>(k)].channelBuffers32 = outPointers.data() + 2 * k;
    }

    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    // Without buses, the counts stay zero and the bus pointers null, and the channel check does
    // not apply.
    if (buses) {
        if (buffer.getNumChannels() < 14) {
            ADD_FAILURE() << "a raw process call needs 14 output channels";
            return kInvalidArgument;
        }
        data.numInputs = 1;
        data.inputs = &in;
        data.numOutputs = 7;
        data.outputs = out.data();
    }
    return processor->process(data);
}

tresult RawVst3::arrange(int inputChannels, const std::vector<int>& outputChannels, bool laneOutputs)
{
    const auto arrangement = [](int channels) {
        // Every count other than 1 becomes stereo.
        return channels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
    };
    Vst::SpeakerArrangement in = arrangement(inputChannels);
    std::vector<Vst::SpeakerArrangement> out;
    for (const int c : outputChannels)
        out.push_back(arrangement(c));
    // A refusal does not stop the bus activation below; the caller still gets this result.
    const tresult r = processor->setBusArrangements(&in, 1, out.data(), static_cast<int32>(out.size()));
    component->activateBus(Vst::kAudio, Vst::kInput, 0, 1);
    component->activateBus(Vst::kAudio, Vst::kOutput, 0, 1);
    for (int32 k = 1; k < static_cast<int32>(out.size()); ++k)
        component->activateBus(Vst::kAudio, Vst::kOutput, k, laneOutputs ? 1 : 0);
    return r;
}

tresult RawVst3::start(double rate, int maximumBlock)
{
    const tresult r = setup(rate, maximumBlock);
    // A failed step returns its own code and skips the later ones.
    if (r != kResultOk)
        return r;
    const tresult a = component->setActive(1);
    if (a != kResultOk)
        return a;
    processor->setProcessing(1);
    return kResultOk;
}

void RawVst3::stop()
{
    // Reverse order of start: processing ends before the component is deactivated.
    processor->setProcessing(0);
    component->setActive(0);
}

tresult RawVst3::process(std::vector<Bus>& inputs, std::vector<Bus>& outputs, int numSamples)
{
    std::vector<Vst::AudioBusBuffers> in(inputs.size()), out(outputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        in[i].numChannels = static_cast<int32>(inputs[i].channels.size());
        // No samples are copied: the plug-in works on the caller's memory, so input and output may
        // share channels if the caller passes the same pointers.
        in[i].channelBuffers32 = inputs[i].channels.data();
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        out[i].numChannels = static_cast<int32>(outputs[i].channels.size());
        out[i].channelBuffers32 = outputs[i].channels.data();
    }
    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    // Counts pass through unchecked, so a test can offer bus sets that differ from the arranged
    // ones; empty lists give zero buses.
    data.numInputs = static_cast<int32>(in.size());
    data.inputs = in.data();
    data.numOutputs = static_cast<int32>(out.size());
    data.outputs = out.data();
    return processor->process(data);
}

}  // namespace kv6::hosting
