// A user loads a kit and plays a drum track made of the kit's own samples:
// every placed hit comes out as a kit sample starting at the placed frame
// plus the latency the processor reports, once, in the standalone bus layout
// and in the plug-in's seven output buses; the lanes' direct-out pairs stay
// silent in Drum mode; offline, the MIDI output's note-ons follow the hits by
// the same fixed latency.
#include "DrumTrackRig.h"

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

}  // namespace
}  // namespace kv6
