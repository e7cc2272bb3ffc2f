// The processor hosts the real KV6TestSynth (16 stereo buses, 24 channels routed) and plays a
// drum track made of a kit's own samples: the synth sounds at the note of each hit the MIDI
// output sends, at the channel gains set; a change made in the synth while its editor is open
// reaches the host as a non-parameter state change, at most once a second.
#include "processor/block/DrumTrackRig.h"

#include "ScanFixtures.h"
#include "hosting/KVPluginHost.h"

#include <cmath>
#include <cstdlib>
#include <set>

namespace kv6 {
namespace {

constexpr int kSynthBlock = 256;

float synthGainDb(int channel) { return -0.5f * static_cast<float>(channel); }

juce::PluginDescription testSynthDescription()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, test::fixtureBundle("KV6TestSynth"));
    return found.isEmpty() ? juce::PluginDescription{} : *found[0];
}

struct DisplayWatch final : juce::AudioProcessorListener {
    int stateChanges = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& d) override
    {
        stateChanges += d.nonParameterStateChanged ? 1 : 0;
    }
};

class HostedSynthEndToEnd : public test::ProcessorFixture {
protected:
    void TearDown() override
    {
        ::unsetenv("KV6_TESTSYNTH_MODE");
        ProcessorFixture::TearDown();
    }

    // Drum mode with the kit in the input lane and the synth hosted, heard alone.
    std::unique_ptr<Kolvaren6AudioProcessor> hostTheSynth()
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        ::setenv("KV6_TESTSYNTH_MODE", "buses16", 1);
        auto p = make(juce::AudioProcessor::wrapperType_VST3);
        setParameter(*p, "input.mode", 1.0f);  // Drum
        p->prepareToPlay(drumrig::kRate, kSynthBlock);
        clickkit::loadIntoLane(*p, 0, drumrig::writeKit(test::makeTempDir("hosted")));
        KVPluginHost& h = Access::services(*p).pluginHost;
        for (int c = 0; c < host::kMaxHostedChannels; ++c)
            h.pmixGainDb[static_cast<std::size_t>(c)].store(synthGainDb(c));
        std::optional<juce::String> loaded;
        h.loadAsync(testSynthDescription(), [&](juce::String e) { loaded = e; });
        EXPECT_TRUE(state::test::pumpUntil([&] { return loaded.has_value(); }));
        EXPECT_EQ(loaded.value_or("no answer"), "");
        setParameter(*p, "master.plugin.on", 1.0f);
        setParameter(*p, "master.xfade", 100.0f);
        return p;
    }
};

TEST_F(HostedSynthEndToEnd, TheSynthSoundsAtEachHitsNoteAndAtItsChannelGains)
{
    auto p = hostTheSynth();
    ASSERT_NE(Access::services(*p).pluginHost.current, nullptr);
    ASSERT_EQ(Access::services(*p).pluginHost.current->routedChannels, 24);

    const std::vector<drumrig::Hit> hits = drumrig::defaultHits();
    const std::vector<float> track = drumrig::makeTrack(hits, 120000 / kSynthBlock * kSynthBlock);
    std::vector<float> left(track.size()), right(track.size());
    std::set<int> notes;
    const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, kSynthBlock);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    for (std::size_t at = 0; at + kSynthBlock <= track.size(); at += kSynthBlock) {
        buffer.clear();
        midi.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, track.data() + at, kSynthBlock);
        {
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(buffer, midi);
        }
        std::copy_n(buffer.getReadPointer(0), kSynthBlock, left.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy_n(buffer.getReadPointer(1), kSynthBlock, right.begin() + static_cast<std::ptrdiff_t>(at));
        for (const juce::MidiMessageMetadata m : midi)
            if (m.getMessage().isNoteOn())
                notes.insert(m.getMessage().getNoteNumber());
    }
    ASSERT_FALSE(notes.empty()) << "no hit reached the MIDI output";

    std::vector<float> gains;
    for (int c = 0; c < 24; ++c)
        gains.push_back(synthGainDb(c));
    const double ratio = drumrig::hostedRightOverLeft(gains);
    std::size_t sounding = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (std::abs(left[i]) < 1.0e-3f)
            continue;
        ++sounding;
        ASSERT_NEAR(right[i] / left[i], ratio, 1.0e-3) << "sample " << i;
    }
    EXPECT_GT(sounding, static_cast<std::size_t>(hits.size()) * 200) << "the synth is heard at every hit";
    // Its sines sit at the notes the hits were sent out as.
    const std::set<int> heard = drumrig::synthNotesHeard(left, notes);
    EXPECT_EQ(heard, notes) << "every note sent out was heard at its pitch";
}

TEST_F(HostedSynthEndToEnd, AChangeInTheOpenEditorReachesTheHostOnceASecond)
{
    auto p = hostTheSynth();
    KVPluginHost& h = Access::services(*p).pluginHost;
    ASSERT_NE(h.current, nullptr);
    DisplayWatch watch;
    p->addListener(&watch);
    h.changeWatch.editorOpen = true;  // the synth's editor window is open (its window comes with the editor work)
    juce::AudioProcessorParameter& gain = *h.current->instance->getParameters()[0];

    const auto now = [] { return juce::Time::getMillisecondCounterHiRes(); };
    const int before = watch.stateChanges;
    gain.setValueNotifyingHost(0.3f);
    // The notice is stamped inside the tick that sends it, but the host may hear of it only
    // in the message loop after that tick: the earliest stamp it can carry is the time
    // taken before the tick one round ahead of the one that saw it.
    double notified = 0.0, roundStart = now();
    ASSERT_TRUE(state::test::pumpUntil([&] {
        notified = roundStart;
        roundStart = now();
        p->timerCallback();
        return watch.stateChanges > before;
    }, 3000));
    EXPECT_EQ(watch.stateChanges, before + 1);
    gain.setValueNotifyingHost(0.6f);  // again at once
    p->timerCallback();
    if (now() - notified < 900.0) {
        EXPECT_EQ(watch.stateChanges, before + 1) << "at most one notice a second";
    }
    ASSERT_TRUE(state::test::pumpUntil([&] {
        p->timerCallback();
        return watch.stateChanges > before + 1;
    }, 3000));
    EXPECT_GE(now() - notified, 1000.0);
    EXPECT_EQ(Access::host(*p).changeFlags.load(), 0u);
    h.changeWatch.editorOpen = false;
    p->removeListener(&watch);
}

}  // namespace
}  // namespace kv6
