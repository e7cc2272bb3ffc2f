// Host in host: the built plug-in, driven by JUCE's VST3 host, hosts KV6TestSynth (16 stereo
// buses, of which 24 channels are routed) named by a saved project state, and its output
// replaces the drums; the project saved from the host's thread comes back in a fresh instance
// with the synth's state byte for byte and the same 24 gains. (What the synth plays on the
// hits is the processor's own end-to-end test: hits need a kit in a lane.)
#include "HostHarness.h"

#include "ScanFixtures.h"
#include "state/StateBlock.h"
#include "state/StateModel.h"

#include <cmath>
#include <cstdlib>

namespace kv6::hosting {
namespace {

using HostedPluginTest = HostFixture;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

float gainDb(int channel) { return -0.75f * static_cast<float>(channel); }

// The synth's own state with its gain at 0.5, as JUCE's host saves it.
juce::MemoryBlock synthStateAtHalfGain(const juce::PluginDescription& synth)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription(synth, kRate, kBlock, error);
    if (instance == nullptr) {
        ADD_FAILURE() << error;
        return {};
    }
    instance->getParameters()[0]->setValueNotifyingHost(0.5f);
    instance->prepareToPlay(kRate, kBlock);
    juce::AudioBuffer<float> b(instance->getTotalNumOutputChannels(), kBlock);
    juce::MidiBuffer midi;
    instance->processBlock(b, midi);  // the edit reaches the processor with a block
    juce::MemoryBlock state;
    instance->getStateInformation(state);
    return state;
}

juce::MemoryBlock controllerBytes(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock bytes;
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (xml != nullptr)
        if (auto* c = xml->getChildByName("IEditController"))
            bytes.fromBase64Encoding(c->getAllSubText());
    return bytes;
}

std::unique_ptr<state::PluginStateModel> modelOf(const juce::MemoryBlock& hostState)
{
    const juce::MemoryBlock bytes = processorBytes(hostState);
    auto model = state::makeStateRecord();
    state::StateReadResult r;
    state::readStateBlock(r, static_cast<const std::uint8_t*>(bytes.getData()), bytes.getSize(), *model);
    EXPECT_EQ(r.ok, 1) << r.text;
    return model;
}

// Runs the drum track through the plug-in until the hosted synth is heard in place of the
// drums: with the crossfade all the way over, the output is the synth's sum alone, which
// stays silent without notes while the drums sound at the input. Up to 20 s of wall time:
// the synth loads on the plug-in's message thread while blocks run. Whether it was heard.
bool hearsTheSynth(juce::AudioPluginInstance& plugin)
{
    Source drums(Signal::drums, kRate, 7);
    const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block(std::max(2, channels), kBlock);
    int silentWhileDrumsSound = 0;
    const auto end = juce::Time::getMillisecondCounter() + 20000u;
    for (int k = 0; juce::Time::getMillisecondCounter() < end; ++k) {
        drums.render(block, kBlock);
        const float in = block.getMagnitude(0, 0, kBlock);
        juce::MidiBuffer midi;
        plugin.processBlock(block, midi);
        const float out = std::max(block.getMagnitude(0, 0, kBlock), block.getMagnitude(1, 0, kBlock));
        silentWhileDrumsSound = in > 0.05f && out == 0.0f ? silentWhileDrumsSound + 1 : (in > 0.05f ? 0 : silentWhileDrumsSound);
        if (silentWhileDrumsSound >= 20)
            return true;
        // Give the plug-in's threads the core now and then (a test may run on one core).
        if (k % 4 == 3)
            juce::Thread::sleep(2);
    }
    return false;
}

TEST_F(HostedPluginTest, TheProjectsSynthIsHeardInPlaceOfTheDrumsAndComesBackWithTheProject)
{
    ::setenv("KV6_TESTSYNTH_MODE", "buses16", 1);
    juce::VST3PluginFormat scan;
    juce::OwnedArray<juce::PluginDescription> found;
    scan.findAllTypesForFile(found, test::fixtureBundle("KV6TestSynth"));
    ASSERT_FALSE(found.isEmpty());
    const juce::MemoryBlock synthState = synthStateAtHalfGain(*found[0]);
    ASSERT_GT(synthState.getSize(), 0u);

    Host host;
    auto plugin = host.instantiate(kRate, kBlock);
    ASSERT_NE(plugin, nullptr);
    juce::MemoryBlock blank;
    plugin->getStateInformation(blank);

    // The project: the synth with 24 gains, hosting on and the crossfade all the way over to it.
    auto model = modelOf(blank);
    for (auto& p : model->params) {
        if (p.id == "master.plugin.on")
            p.value = 1.0f;
        if (p.id == "master.xfade")
            p.value = 100.0f;
    }
    state::HostedPluginState& r = model->hostedPlugin;
    r.present = 1;
    r.enabled = 1;
    r.identifier = found[0]->fileOrIdentifier.toStdString();
    r.uid = found[0]->uniqueId;
    r.name = "KV6TestSynth";
    r.pmixGainsDb.clear();
    for (int c = 0; c < 24; ++c)
        r.pmixGainsDb.push_back(gainDb(c));
    const auto* s = static_cast<const std::uint8_t*>(synthState.getData());
    r.stateBlob.assign(s, s + synthState.getSize());
    state::Bytes block;
    state::writeStateBlock(block, *model);
    const juce::MemoryBlock project = hostStateWith(juce::MemoryBlock(block.data(), block.size()), controllerBytes(blank));

    plugin->setStateInformation(project.getData(), static_cast<int>(project.getSize()));
    plugin->prepareToPlay(kRate, kBlock);
    if (!hearsTheSynth(*plugin))
        for (const auto& line : PluginLog::lines())
            ADD_FAILURE() << line;
    const auto loaded = PluginLog::lines("0x0902");
    ASSERT_EQ(loaded.size(), 1u) << "the synth loaded once";
    EXPECT_EQ(loaded[0], "D 0x0902 0 24 0 1 | KV6TestSynth [VST3]");

    // Saved from the host's thread (not the plug-in's message thread) and restored into a fresh
    // instance: the same synth state and the same 24 gains.
    juce::MemoryBlock saved;
    plugin->getStateInformation(saved);
    const auto savedModel = modelOf(saved);
    const state::HostedPluginState& h = savedModel->hostedPlugin;
    EXPECT_EQ(h.present, 1);
    EXPECT_EQ(h.enabled, 1);
    EXPECT_EQ(h.identifier, r.identifier);
    EXPECT_EQ(h.pmixGainsDb, r.pmixGainsDb);
    EXPECT_EQ(h.tailFormat, 0);

    auto fresh = host.instantiate(kRate, kBlock);
    ASSERT_NE(fresh, nullptr);
    fresh->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    fresh->prepareToPlay(kRate, kBlock);
    ASSERT_TRUE(hearsTheSynth(*fresh)) << "the restored synth was never heard";
    juce::MemoryBlock resaved;
    fresh->getStateInformation(resaved);
    const auto resavedModel = modelOf(resaved);
    const state::HostedPluginState& h2 = resavedModel->hostedPlugin;
    EXPECT_EQ(h2.stateBlob, h.stateBlob) << "the synth's state byte for byte";
    EXPECT_EQ(h2.pmixGainsDb, h.pmixGainsDb);
    ::unsetenv("KV6_TESTSYNTH_MODE");
}

}  // namespace
}  // namespace kv6::hosting
