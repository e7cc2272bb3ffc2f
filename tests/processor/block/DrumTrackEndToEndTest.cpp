// A user loads a kit and plays a drum track made of the kit's own samples:
// every placed hit comes out as a kit sample starting at the placed frame
// plus the latency the processor reports, once, in the standalone bus layout
// and in the plug-in's seven output buses; the lanes' direct-out pairs stay
// silent in Drum mode; offline, the MIDI output's note-ons follow the hits by
// the same fixed latency; in the standalone application the hits reach the
// virtual MIDI output as the block's MIDI holds them.
#include "processor/block/DrumTrackRig.h"
#include "midi/RecordingMidiSink.h"

#include <memory>
#include <sstream>

namespace kv6 {
namespace {

constexpr int kBlock = 64;

struct Layout {
    const char* name;
    juce::AudioProcessor::WrapperType type;
};
const Layout kLayouts[] = {
    {"standalone", juce::AudioProcessor::wrapperType_Standalone},
    {"plug-in, seven output buses", juce::AudioProcessor::wrapperType_VST3},
};

class DrumTrackEndToEnd : public kv6::test::ProcessorFixture {
protected:
    struct Run {
        drumrig::Played played;
        std::vector<std::int64_t> expected;  // placed frame + reported latency
        std::vector<std::int64_t> onsets;
        int latency = 0;
        int outputChannels = 0;
    };

    // Drum mode at 48 kHz in 64-frame blocks, the kit in the input lane.
    Run playTrack(juce::AudioProcessor::WrapperType type, bool offline)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        const std::string kit = drumrig::writeKit(kv6::test::makeTempDir("e2e"));
        auto p = make(type);
        setParameter(*p, "input.mode", 1.0f);  // Drum
        p->setNonRealtime(offline);
        p->prepareToPlay(drumrig::kRate, kBlock);
        clickkit::loadIntoLane(*p, 0, kit);
        Run r;
        r.latency = p->getLatencySamples();
        r.outputChannels = p->getTotalNumOutputChannels();
        const std::vector<drumrig::Hit> hits = drumrig::defaultHits();
        const std::size_t frames = static_cast<std::size_t>(hits.back().frame) + static_cast<std::size_t>(r.latency) + 12000;
        const std::vector<float> track = drumrig::makeTrack(hits, frames / kBlock * kBlock);
        r.played = drumrig::play(*p, track, kBlock);
        r.onsets = drumrig::findOnsets(r.played.main, {drumrig::kickSample(), drumrig::snareSample()});
        for (const drumrig::Hit& h : hits)
            r.expected.push_back(h.frame + r.latency);
        return r;
    }
};

TEST_F(DrumTrackEndToEnd, EachPlacedHitSoundsOnceAtItsFramePlusTheReportedLatency)
{
    {
        // The onset finder itself: on the track it finds exactly the placed frames.
        std::vector<std::int64_t> placed;
        for (const drumrig::Hit& h : drumrig::defaultHits())
            placed.push_back(h.frame);
        EXPECT_EQ(drumrig::findOnsets(drumrig::makeTrack(drumrig::defaultHits(), 110000), {drumrig::kickSample(), drumrig::snareSample()}),
                  placed);
    }
    for (const Layout& layout : kLayouts) {
        for (const bool offline : {false, true}) {
            SCOPED_TRACE(testing::Message() << layout.name << (offline ? ", offline" : ", real time"));
            const Run r = playTrack(layout.type, offline);
            EXPECT_GT(r.latency, 0);
            SCOPED_TRACE("found " + drumrig::frameList(r.onsets) + "expected " + drumrig::frameList(r.expected));
            ASSERT_EQ(r.onsets.size(), r.expected.size()) << "extra or missing hits";
            for (std::size_t i = 0; i < r.expected.size(); ++i)
                EXPECT_NEAR(static_cast<double>(r.onsets[i]), static_cast<double>(r.expected[i]), 1.0) << "hit " << i;
        }
    }
}

TEST_F(DrumTrackEndToEnd, DirectOutPairsAreSilentInDrumMode)
{
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const Run r = playTrack(layout.type, false);
        ASSERT_GT(r.outputChannels, 2);
        EXPECT_EQ(r.played.directPeak, 0.0f);
    }
}

TEST_F(DrumTrackEndToEnd, OfflineNoteOnsFollowTheHitsByTheFixedLatency)
{
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const Run r = playTrack(layout.type, true);
        std::vector<std::int64_t> notes;
        for (const drumrig::Played::Note& n : r.played.noteOns) {
            notes.push_back(n.frame);
            EXPECT_GT(n.velocity, 0);
        }
        SCOPED_TRACE("note-ons " + drumrig::frameList(notes) + "expected " + drumrig::frameList(r.expected));
        ASSERT_EQ(notes.size(), r.expected.size());
        for (std::size_t i = 0; i < notes.size(); ++i)
            EXPECT_NEAR(static_cast<double>(notes[i]), static_cast<double>(r.expected[i]), 1.0) << "hit " << i;
    }
}

// Real time in the standalone application, with a recording sink and a clock
// the test steps: every message of a block's MIDI reaches the virtual port, in
// the block's order, sent when the clock reaches its hand-over time plus
// offset x 1000 / rate (never more than the sender's 0.25 ms early).
TEST_F(DrumTrackEndToEnd, StandaloneHitsReachTheVirtualPortInOrderAtTheirOffsets)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    const std::string kit = drumrig::writeKit(kv6::test::makeTempDir("e2e"));
    auto p = make(juce::AudioProcessor::wrapperType_Standalone);
    setParameter(*p, "input.mode", 1.0f);  // Drum
    p->prepareToPlay(drumrig::kRate, kBlock);
    clickkit::loadIntoLane(*p, 0, kit);
    auto record = std::make_shared<test::MidiPortRecord>();
    VirtualMidiOutputPort port(test::recordingPortOptions(record));
    port.addUser(true);
    block::BlockState& s = Access::blockState(*p);
    s.virtualMidiPort = &port;

    const std::vector<drumrig::Hit> hits = drumrig::defaultHits();
    const auto frames = static_cast<std::size_t>(hits.back().frame + p->getLatencySamples() + 12000) / kBlock * kBlock;
    const std::vector<float> track = drumrig::makeTrack(hits, frames);
    struct Due {
        std::vector<std::uint8_t> bytes;
        double ms;
    };
    std::vector<Due> expected;
    int noteOns = 0, lostBlocks = 0;
    juce::AudioBuffer<float> buffer(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    for (std::size_t at = 0; at < frames; at += kBlock) {
        const double handedMs = 1000.0 + static_cast<double>(at) * 1000.0 / drumrig::kRate;
        record->clockMs = handedMs;
        buffer.clear();
        midi.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, track.data() + at, kBlock);
        const std::uint64_t lostBefore = s.midiOut.virtualLost.load();
        {
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(buffer, midi);
        }
        if (s.midiOut.virtualLost.load() != lostBefore) {
            ++lostBlocks;  // the sender held the queue: the port loses such a block by design
            continue;
        }
        const std::size_t first = expected.size();
        for (const juce::MidiMessageMetadata m : midi) {
            expected.push_back({std::vector<std::uint8_t>(m.data, m.data + m.numBytes),
                                handedMs + m.samplePosition * 1000.0 / drumrig::kRate});
            noteOns += (m.data[0] & 0xF0) == 0x90 && m.data[2] > 0 ? 1 : 0;
        }
        // The clock walks to each due time; the sender takes what has fallen due.
        for (std::size_t i = first; i < expected.size(); ++i) {
            record->clockMs = expected[i].ms;
            ASSERT_TRUE(record->waitForSent(i + 1)) << "message " << i << " never sent";
        }
    }
    s.virtualMidiPort = nullptr;
    port.removeUser();

    EXPECT_GE(noteOns, static_cast<int>(hits.size()) - lostBlocks) << "the hits as note-ons";
    const std::vector<test::SentMidi> sent = record->sentNow();
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].bytes, expected[i].bytes) << "message " << i;
        EXPECT_LE(sent[i].atMs, expected[i].ms) << "message " << i;
        EXPECT_GE(sent[i].atMs, expected[i].ms - VirtualMidiOutputPort::kDueSlackMs) << "message " << i;
    }
}

}  // namespace
}  // namespace kv6
