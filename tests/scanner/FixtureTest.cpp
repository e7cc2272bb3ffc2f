// KV6TestSynth through JUCE's VST3 host, one instance per mode: the buses each mode gives,
// its sound and its state, as the hosting tests rely on them.
#include "ScanFixtures.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Loads the test synth in a chosen mode and checks its buses, rendered samples and saved state
// through the host's own interface. The mode travels in an environment variable, which is set
// before the bundle is searched and stays set after the return, so each test clears it at its end.
// A null result means that the bundle did not hold exactly one description or that the instance
// could not be created; the error text is dropped. Callers keep a JUCE initialiser alive for
// longer than the instances.
std::unique_ptr<juce::AudioPluginInstance> loadSynth(const char* mode)
{
    if (mode[0] != 0)
        setenv("KV6_TESTSYNTH_MODE", mode, 1);
    else
        unsetenv("KV6_TESTSYNTH_MODE");
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, kv6::test::fixtureBundle("KV6TestSynth"));
    if (found.size() != 1)
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
}

// Names come in bus order; a direction without buses gives an empty list, which is what the rows
// without inputs expect.
std::vector<std::string> busNames(juce::AudioProcessor& p, bool input)
{
    std::vector<std::string> names;
    for (int i = 0; i < p.getBusCount(input); ++i)
        names.push_back(p.getBus(input, i)->getName().toStdString());
    return names;
}

TEST(TestSynthFixture, EveryModesBusesThroughAVst3Host)
{
    // Declared first so that it is destroyed last, after the instances that depend on JUCE's
    // message thread.
    const juce::ScopedJuceInitialiser_GUI gui;
    std::vector<std::string> out16;
    for (int i = 1; i <= 16; ++i)
        out16.push_back("Out " + std::to_string(i));
    std::vector<std::string> in15;
    for (int i = 1; i <= 15; ++i)
        in15.push_back("In " + std::to_string(i));

    // Channel totals add up over the buses: "buses16" reaches 32 as 16 stereo pairs, "main32" with
    // a single bus, and "inputs30" has 15 input pairs. The names are needed to tell such layouts
    // apart.
    const struct {
        const char* mode;
        std::vector<std::string> outputs;
        int outputChannels;
        std::vector<std::string> inputs;
        int inputChannels;
    } rows[] = {
        { "", { "Output" }, 2, {}, 0 },
        { "mono", { "Output" }, 1, {}, 0 },
        { "three", { "Output" }, 3, {}, 0 },
        { "buses16", out16, 32, {}, 0 },
        { "main32", { "Output" }, 32, {}, 0 },
        { "inputs30", { "Output" }, 2, in15, 30 },
        { "surround51", { "Output" }, 6, {}, 0 },
        { "named", { "KV6TestSynth 1", "KV6TestSynth 2" }, 4, {}, 0 },
        { "counter", { "Output" }, 2, {}, 0 },
        { "noise", { "Output" }, 2, {}, 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("mode '") + row.mode + "'");
        const auto synth = loadSynth(row.mode);
        ASSERT_NE(synth, nullptr);
        EXPECT_EQ(synth->getName(), "KV6TestSynth");
        EXPECT_TRUE(synth->getPluginDescription().isInstrument);
        EXPECT_EQ(busNames(*synth, false), row.outputs);
        EXPECT_EQ(synth->getTotalNumOutputChannels(), row.outputChannels);
        EXPECT_EQ(busNames(*synth, true), row.inputs);
        EXPECT_EQ(synth->getTotalNumInputChannels(), row.inputChannels);
        // Six channels could also be some other layout, so the speaker arrangement itself is
        // compared.
        if (std::string(row.mode) == "surround51") {
            EXPECT_EQ(synth->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::create5point1());
        }
    }
    unsetenv("KV6_TESTSYNTH_MODE");
}

// One block with a note-on at sample 0 (key 69, velocity 127) from a fresh instance.
juce::AudioBuffer<float> renderNote(juce::AudioPluginInstance& synth)
{
    // Preparing and releasing around the block lets one instance be rendered repeatedly, with the
    // note starting from the same point each time.
    synth.prepareToPlay(48000.0, 512);
    // Sized by the outputs alone, as the modes rendered here have no inputs.
    juce::AudioBuffer<float> buffer(std::max(2, synth.getTotalNumOutputChannels()), 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(10, 69, static_cast<juce::uint8>(127)), 0);
    synth.processBlock(buffer, midi);
    synth.releaseResources();
    return buffer;
}

TEST(TestSynthFixture, SoundAndState)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto synth = loadSynth("");
    ASSERT_NE(synth, nullptr);
    const auto block = renderNote(*synth);
    for (int n : { 0, 1, 27, 511 }) {
        // Key 69 is 440 Hz. Sample 27 lies 27 * 440 / 48000 = 0.2475 cycles in, just before the
        // first peak, so about 0.9999 is expected on the left and half of that on the right.
        const double expected = std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * n / 48000.0);
        EXPECT_NEAR(block.getSample(0, n), expected, 1e-4) << n;
        EXPECT_NEAR(block.getSample(1, n), expected / 2.0, 1e-4) << n;
    }
    const auto again = renderNote(*synth);
    for (int n = 0; n < 512; ++n)
        ASSERT_EQ(again.getSample(0, n), block.getSample(0, n)) << n;

    // The host wraps the plug-in's own state; that starts with "KV6S", the gain and 0 to 15.
    juce::MemoryBlock state;
    synth->getStateInformation(state);
    const auto wrapped = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_NE(wrapped, nullptr);
    juce::MemoryBlock own;
    ASSERT_TRUE(own.fromBase64Encoding(wrapped->getChildElementAllSubText("IComponent", {})));
    // The 24 bytes are 4 for the tag, 4 for the gain as a raw float and 16 for the counting bytes.
    // The size must hold before they are read below.
    ASSERT_GE(own.getSize(), 24u);
    std::string expectedState = "KV6S";
    const float unity = 1.0f;
    expectedState.append(reinterpret_cast<const char*>(&unity), 4);
    for (char c = 0; c < 16; ++c)
        expectedState += c;
    // The length is given explicitly because the data contains zero bytes, at which a plain C
    // string would end.
    EXPECT_EQ(std::string(static_cast<const char*>(own.getData()), 24), expectedState);
    juce::MemoryBlock second;
    synth->getStateInformation(second);
    EXPECT_EQ(second, state);

    // The gain travels in the state; a restored instance plays at that gain.
    synth->getParameters()[0]->setValueNotifyingHost(0.25f);
    juce::MemoryBlock quieter;
    synth->getStateInformation(quieter);
    // A new instance starts at gain 1, so a value of 0.25 can only have come from the restored
    // state.
    const auto restored = loadSynth("");
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(quieter.getData(), static_cast<int>(quieter.getSize()));
    EXPECT_FLOAT_EQ(restored->getParameters()[0]->getValue(), 0.25f);
    EXPECT_NEAR(renderNote(*restored).getSample(0, 27), 0.25 * block.getSample(0, 27), 1e-4);

    // The state changes between two captures but keeps its size, so a comparison of sizes alone
    // would miss the difference.
    const auto counting = loadSynth("counter");
    ASSERT_NE(counting, nullptr);
    juce::MemoryBlock a, b;
    counting->getStateInformation(a);
    counting->getStateInformation(b);
    EXPECT_EQ(a.getSize(), b.getSize());
    EXPECT_NE(a, b);

    const auto noisy = loadSynth("noise");
    ASSERT_NE(noisy, nullptr);
    const auto n1 = renderNote(*noisy);
    const auto n2 = renderNote(*noisy);
    // One differing sample is enough. The default mode gave bit-equal renders above, so a
    // difference here comes from the mode.
    bool differs = false;
    for (int n = 0; n < 512 && !differs; ++n)
        differs = n1.getSample(0, n) != n2.getSample(0, n);
    EXPECT_TRUE(differs);
    unsetenv("KV6_TESTSYNTH_MODE");
}

}  // namespace
