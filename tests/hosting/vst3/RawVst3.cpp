#include "RawVst3.h"

#include <gtest/gtest.h>

namespace kv6::hosting {

using namespace Steinberg;

namespace {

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
    component->addRef();
    void* p = nullptr;
    if (component->queryInterface(Vst::IAudioProcessor::iid, &p) != kResultOk || p == nullptr)
        ADD_FAILURE() << "the component has no IAudioProcessor";
    processor = static_cast<Vst::IAudioProcessor*>(p);
}

RawVst3::~RawVst3()
{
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
        out[static_cast<size_t>(k)].channelBuffers32 = outPointers.data() + 2 * k;
    }

    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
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

}  // namespace kv6::hosting
