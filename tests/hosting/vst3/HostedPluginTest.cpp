// Host in host: the built plug-in, driven by JUCE's VST3 host, hosts KV6TestSynth (16 stereo
// buses, of which 24 channels are routed) named by a saved project state with a kit in the input
// lane, and plays a drum track made of the kit's samples: the synth sounds at each hit's note and
// at the saved gains in place of the drums. The project saved from the host's thread comes back
// in a fresh instance with the synth's state byte for byte and the same 24 gains, and sounds so
// again.
#include "HostHarness.h"
#include "ProjectState.h"

#include "ScanFixtures.h"
#include "processor/block/DrumTrackRig.h"
#include "support/TestEnv.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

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

std::vector<float> projectGainsDb()
{
    std::vector<float> gains;
    for (int c = 0; c < 24; ++c)
        gains.push_back(gainDb(c));
    return gains;
}

// Plays the drum track made of the project's kit through the plug-in, pass after pass, until
// the hosted synth sounds every note the hits went out as, at its pitch, with the two sides at
// the channel gains: with the crossfade all the way over, the output is the synth's sum alone.
// Up to 20 s of wall time: the kit and the synth load on the plug-in's threads while blocks
// run. Whether it was heard; `why` says what the last pass lacked.
bool hearsTheSynth(juce::AudioPluginInstance& plugin, std::string& why)
{
    const std::vector<drumrig::Hit> hits = drumrig::defaultHits();
    const std::vector<float> track = drumrig::makeTrack(hits, 120000 / kBlock * kBlock);
    const double ratio = drumrig::hostedRightOverLeft(projectGainsDb());
    const int channels = std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block(std::max(2, channels), kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    const auto end = juce::Time::getMillisecondCounter() + 20000u;
    while (juce::Time::getMillisecondCounter() < end) {
        std::vector<float> left(track.size()), right(track.size());
        std::set<int> notes;
        for (std::size_t at = 0; at + kBlock <= track.size(); at += kBlock) {
            block.clear();
            midi.clear();
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom(ch, 0, track.data() + at, kBlock);
            plugin.processBlock(block, midi);
            std::copy_n(block.getReadPointer(0), kBlock, left.begin() + static_cast<std::ptrdiff_t>(at));
            std::copy_n(block.getReadPointer(1), kBlock, right.begin() + static_cast<std::ptrdiff_t>(at));
            for (const juce::MidiMessageMetadata m : midi)
                if (m.getMessage().isNoteOn())
                    notes.insert(m.getMessage().getNoteNumber());
            // Give the plug-in's threads the core now and then (a test may run on one core).
            if (at / kBlock % 4 == 3)
                juce::Thread::sleep(2);
        }
        std::size_t sounding = 0, offRatio = 0;
        for (std::size_t i = 0; i < left.size(); ++i)
            if (std::abs(left[i]) >= 1.0e-3f) {
                ++sounding;
                offRatio += std::abs(right[i] / left[i] - ratio) > 1.0e-3 ? 1 : 0;
            }
        const std::set<int> heard = drumrig::synthNotesHeard(left, notes);
        why = std::to_string(notes.size()) + " notes out, " + std::to_string(heard.size()) + " heard at their pitch, " +
              std::to_string(sounding) + " samples sounding, " + std::to_string(offRatio) + " off the gains";
        if (!notes.empty() && heard == notes && offRatio == 0 && sounding > hits.size() * 200)
            return true;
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
    auto [blank, model] = projectOf(*plugin);

    // The project: drum mode with a kit in the input lane, the synth with 24 gains, hosting on
    // and the crossfade all the way over to it.
    for (auto& p : model->params) {
        if (p.id == "input.mode")
            p.value = 1.0f;  // Drum
        if (p.id == "master.plugin.on")
            p.value = 1.0f;
        if (p.id == "master.xfade")
            p.value = 100.0f;
    }
    model->zemLanes[1] = {1, drumrig::writeKit(test::makeTempDir("hosted-kit")), 0};  // the input lane
    state::HostedPluginState& r = model->hostedPlugin;
    r.present = 1;
    r.enabled = 1;
    r.identifier = found[0]->fileOrIdentifier.toStdString();
    r.uid = found[0]->uniqueId;
    r.name = "KV6TestSynth";
    r.pmixGainsDb.clear();
    r.pmixGainsDb = projectGainsDb();
    const auto* s = static_cast<const std::uint8_t*>(synthState.getData());
    r.stateBlob.assign(s, s + synthState.getSize());
    const juce::MemoryBlock project = hostStateOf(*model, blank);

    plugin->setStateInformation(project.getData(), static_cast<int>(project.getSize()));
    plugin->prepareToPlay(kRate, kBlock);
    std::string why;
    if (!hearsTheSynth(*plugin, why)) {
        ADD_FAILURE() << "the synth was never heard: " << why;
        for (const auto& line : PluginLog::lines())
            ADD_FAILURE() << line;
    }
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
    ASSERT_TRUE(hearsTheSynth(*fresh, why)) << "the restored synth was never heard: " << why;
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
