// A take played before any kit is chosen: a processor in Drum mode with no kit on
// any lane plays a snare take with the host transport running, then stops. The
// input lane still detects (at each rate it is prepared for, and on the lane the
// input moves to), so the poll's apply pass commits its hits at the stop, at the
// planted frames; meanwhile the input passes through as it does without a kit
// and nothing plays (no note, no lane output).
#include "processor/block/BlockFixture.h"
#include "processor/block/DrumTrackRig.h"

#include "analysis/map/session/MapSession.h"
#include "audio/prepare/PassWiring.h"
#include "audio/voices/LaneInstruments.h"
#include "processor/prepare/Preparation.h"

#include <cmath>
#include <string>
#include <vector>

namespace kv6 {
namespace {

// Snare hits at uneven spacing, from loud to soft.
std::vector<drumrig::Hit> plantedHits()
{
    return {{12000, true, 1.0f}, {27311, true, 0.5f}, {39007, true, 0.8f}, {58123, true, 0.3f},
            {71000, true, 0.65f}, {90503, true, 0.4f}};
}

struct Preparation {
    const char* name;
    double rate;
    int block;
    double earlierRate;  // prepared at this rate first (0: none), so the wiring is made again
    int inputLane;       // the input lane moved here after the preparation (-1: the snare lane it starts on)
};

void PrintTo(const Preparation& p, std::ostream* os) { *os << p.name; }

class KitlessCapture : public kv6::test::ProcessorFixture, public testing::WithParamInterface<Preparation> {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> p;
    kv6::test::FakePlayHead head;

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        p = make(juce::AudioProcessor::wrapperType_VST3);
        p->stopTimer();  // the test ticks the poll
        setParameter(*p, "input.mode", 1.0f);  // Drum
        p->setPlayHead(&head);
    }
    void TearDown() override
    {
        p->setPlayHead(nullptr);
        p.reset();
    }

    map::MapSession& session() { return Access::services(*p).trackMap; }
    void tick() { Access::pollRoom(*p).tick(); }

    // Plays `in` on both input channels from timeline frame 0, the transport
    // playing or not, ticking the poll every 33 ms of audio. Keeps the main
    // pair's left side and counts the note-ons.
    std::vector<float> play(const std::vector<float>& in, bool playing, int block, int& noteOns)
    {
        std::vector<float> out(in.size(), 0.0f);
        juce::AudioBuffer<float> buffer(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), block);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        head.info.setIsPlaying(playing);
        const auto tickFrames = static_cast<std::size_t>(p->getSampleRate() * 0.033);
        std::size_t sinceTick = 0;
        const auto b = static_cast<std::size_t>(block);
        for (std::size_t at = 0; at + b <= in.size(); at += b) {
            head.info.setTimeInSamples(static_cast<std::int64_t>(at));
            buffer.clear();
            midi.clear();
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, in.data() + at, block);
            {
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(buffer, midi);
            }
            std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + block, out.begin() + static_cast<std::ptrdiff_t>(at));
            for (const juce::MidiMessageMetadata m : midi)
                noteOns += m.getMessage().isNoteOn() ? 1 : 0;
            sinceTick += b;
            if (sinceTick >= tickFrames) {
                sinceTick = 0;
                tick();
            }
        }
        return out;
    }
};

TEST_P(KitlessCapture, TheStopCommitsTheInputLanesHitsAndNothingPlays)
{
    const Preparation& prep = GetParam();
    if (prep.earlierRate > 0.0) {
        p->prepareToPlay(prep.earlierRate, prep.block);
        tick();
    }
    p->prepareToPlay(prep.rate, prep.block);
    tick();
    render::RenderEngine& engine = Access::engine(*p).renderEngine;
    ASSERT_NE(engine.passWiring, nullptr);
    ASSERT_NE(engine.kitCells, nullptr);
    for (std::size_t k = 0; k < 6; ++k)
        ASSERT_EQ(engine.kitCells->lanes[k].load(), nullptr) << "lane " << k << " has a kit";
    ASSERT_EQ(engine.passWiring->inputLane.load(), 1) << "the input lane starts as the snare lane";
    if (prep.inputLane >= 0) {
        // As a restored state moves it: the input mode applied again.
        const juce::ScopedLock lock(p->getCallbackLock());
        Access::preparation(*p).inputMode.inputLane = prep.inputLane;
        Access::preparation(*p).applyInputMode();
    }
    const int lane = engine.passWiring->inputLane.load();
    ASSERT_EQ(lane, prep.inputLane >= 0 ? prep.inputLane : 1);
    const auto l = static_cast<std::size_t>(lane);
    map::MapSession& s = session();
    ASSERT_EQ(s.prepared, 1);

    const std::vector<drumrig::Hit> hits = plantedHits();
    const int latency = p->getLatencySamples();
    const std::size_t frames =
        static_cast<std::size_t>(hits.back().frame + latency + 12000) / static_cast<std::size_t>(prep.block) *
        static_cast<std::size_t>(prep.block);
    const std::vector<float> take = drumrig::makeTrack(hits, frames);
    int noteOns = 0;
    const std::vector<float> out = play(take, true, prep.block, noteOns);
    tick();
    EXPECT_EQ(s.wasPlaying, 1);
    // While playing nothing is committed: the detections wait as candidates.
    EXPECT_TRUE(s.liveSet.lanes[l].hits.empty());
    EXPECT_EQ(s.liveCandidates[l].size(), hits.size());

    // The stop: one block with the transport stopped, then the poll.
    play(std::vector<float>(static_cast<std::size_t>(prep.block), 0.0f), false, prep.block, noteOns);
    tick();
    EXPECT_EQ(s.wasPlaying, 0);
    std::vector<std::int64_t> onsets, planted;
    for (const map::MapHit& h : s.liveSet.lanes[l].hits)
        onsets.push_back(map::knownOnset(h.onsetIndex) ? map::onsetFrameOf(h.frame, h.onsetIndex, s.liveSet.factor()) : h.frame);
    for (const drumrig::Hit& h : hits)
        planted.push_back(h.frame);
    SCOPED_TRACE("committed onsets " + drumrig::frameList(onsets) + "planted " + drumrig::frameList(planted));
    ASSERT_EQ(onsets.size(), planted.size()) << "extra or missing hits";
    for (std::size_t i = 0; i < planted.size(); ++i)
        EXPECT_NEAR(static_cast<double>(onsets[i]), static_cast<double>(planted[i]), 1.0) << "hit " << i;
    for (std::size_t k = 0; k < 6; ++k) {
        if (k != l) {
            EXPECT_TRUE(s.liveSet.lanes[k].hits.empty()) << "lane " << k << " took no input";
        }
    }

    // Nothing played: no note went out, and the main pair is the take delayed
    // by the reported latency.
    EXPECT_EQ(noteOns, 0);
    double worst = 0.0;
    for (std::size_t i = 0; i + static_cast<std::size_t>(latency) < out.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(out[i + static_cast<std::size_t>(latency)]) - take[i]));
    EXPECT_LT(worst, 1e-6) << "the output is not the take delayed by " << latency;
}

INSTANTIATE_TEST_SUITE_P(Rates, KitlessCapture,
                         testing::Values(Preparation{"At48kIn64", 48000.0, 64, 0.0, -1},
                                         Preparation{"At44kIn512After96k", 44100.0, 512, 96000.0, -1},
                                         Preparation{"At48kIn256OnTheTomsLane", 48000.0, 256, 0.0, 3}),
                         [](const testing::TestParamInfo<Preparation>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kv6
