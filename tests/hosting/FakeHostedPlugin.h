/*
 * Renders by writing each output channel's fixed level, after noting the block's size and its
 * MIDI, and then applies the chosen fault on top of the finished block. A test sets level and
 * fault before a block and reads the recorded counts after it. These are plain members without a
 * lock, so they should be touched only while no block is running on another thread.
 */
#pragma once
// A hosted plug-in for tests: fixed output levels per channel, the MIDI it was
// given, and the ways a real one misbehaves (throws, non-finite samples, a
// channel layout changed while it runs). Its normal block allocates nothing.
#include "support/StubProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace kv6::test {

class FakeHostedPlugin : public StubProcessor<juce::AudioPluginInstance> {
public:
    enum class Fault { none, throws, nonFinite, huge, dropsChannel };

    FakeHostedPlugin(int outputs, int inputs = 0) : StubProcessor<juce::AudioPluginInstance>(layout(inputs, outputs)) {}

    static juce::AudioChannelSet channelSet(int n)
    {
        return n == 1 ? juce::AudioChannelSet::mono()
                      : (n == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::discreteChannels(n));
    }
    // A direction with 0 channels gets no bus at all, so FakeHostedPlugin(2) has one stereo output
    // and no input bus.
    static BusesProperties layout(int inputs, int outputs)
    {
        BusesProperties b;
        if (inputs > 0)
            b = b.withInput("In", channelSet(inputs), true);
        if (outputs > 0)
            b = b.withOutput("Out", channelSet(outputs), true);
        return b;
    }

    // What each output channel carries, sample after sample.
    std::array<float, 32> level{};
    Fault fault = Fault::none;

    // What the last blocks saw.
    int blocks = 0;
    int lastChannels = 0;
    int lastSamples = 0;
    int prepares = 0;
    struct SeenEvent {
        int offset = -1;
        std::uint8_t status = 0, data1 = 0, data2 = 0;
    };
    std::array<SeenEvent, 16> events{};
    // Counts the entries valid for the last block; entries of events beyond it may still hold
    // older blocks' MIDI.
    int eventCount = 0;

    void processBlock(juce::AudioBuffer<float>& b, juce::MidiBuffer& midi) override
    {
        ++blocks;
        lastChannels = b.getNumChannels();
        lastSamples = b.getNumSamples();
        eventCount = 0;
        for (const auto meta : midi) {
            // Shorter messages are passed over because data[2] is read; once 16 are kept, later
            // ones are not counted either.
            if (eventCount < static_cast<int>(events.size()) && meta.numBytes >= 3)
                events[static_cast<std::size_t>(eventCount++)] = {meta.samplePosition, meta.data[0], meta.data[1], meta.data[2]};
        }
        // Bounded by the buffer as well as the layout, since the two can differ. level has 32
        // entries, which caps the outputs a rendering fake may have.
        for (int c = 0; c < getTotalNumOutputChannels() && c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample(c, i, level[static_cast<std::size_t>(c)]);
        switch (fault) {
            case Fault::none:
                break;
            case Fault::throws:
                throw std::runtime_error("the plug-in failed");
            case Fault::nonFinite:
                // With 64 samples the NaN lands at index 32, so looking at the first sample alone
                // would miss it.
                b.setSample(0, b.getNumSamples() / 2, std::numeric_limits<float>::quiet_NaN());
                if (b.getNumChannels() > 1)
                    b.setSample(1, 0, std::numeric_limits<float>::infinity());
                break;
            case Fault::huge:  // each sample finite, their sum not
                for (int c = 0; c < b.getNumChannels(); ++c)
                    for (int i = 0; i < b.getNumSamples(); ++i)
                        b.setSample(c, i, std::numeric_limits<float>::max());
                break;
            case Fault::dropsChannel:
                // The samples stay finite and the buffer keeps its width; just the instance's own
                // layout shows this fault.
                setChannelLayoutOfBus(false, 0, juce::AudioChannelSet::mono());
                break;
        }
    }

    bool isBusesLayoutSupported(const BusesLayout&) const override { return true; }
    void fillInPluginDescription(juce::PluginDescription& d) const override { d.name = "Fake hosted plug-in"; }
    const juce::String getName() const override { return "Fake hosted plug-in"; }
    void prepareToPlay(double, int) override { ++prepares; }
    bool acceptsMidi() const override { return true; }
};

}  // namespace kv6::test
