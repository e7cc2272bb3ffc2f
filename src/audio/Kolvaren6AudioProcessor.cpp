#include "audio/Kolvaren6AudioProcessor.h"

#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

namespace kv6 {

Kolvaren6AudioProcessor::Kolvaren6AudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

void Kolvaren6AudioProcessor::prepareToPlay(double, int) {}

void Kolvaren6AudioProcessor::releaseResources() {}

bool Kolvaren6AudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto& in = layouts.getMainInputChannelSet();
    const auto& out = layouts.getMainOutputChannelSet();
    const bool inOk = in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
    return inOk && out == juce::AudioChannelSet::stereo();
}

void Kolvaren6AudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int inputs = getTotalNumInputChannels();
    // A mono input feeds both output channels; extra outputs stay silent.
    if (inputs == 1 && buffer.getNumChannels() > 1)
        buffer.copyFrom(1, 0, buffer, 0, 0, buffer.getNumSamples());
    for (int ch = std::max(inputs, 2); ch < buffer.getNumChannels(); ++ch)
        buffer.clear(ch, 0, buffer.getNumSamples());
}

juce::AudioProcessorEditor* Kolvaren6AudioProcessor::createEditor()
{
    return new Kolvaren6AudioProcessorEditor(*this);
}

}  // namespace kv6
