// The track map's road on a processor, from processBlock to processBlock: a
// drum track of the kit's own samples plays in Drum mode with the host
// transport running, then stops. The lanes' detections reach the map session
// through the analysis rings the audio side fills; the poll's apply pass
// commits them at the stop, the background re-analysis aligns them and the
// rebuild publishes the lanes' triggers, which the pass then replays as its
// committed map: playing again sounds the kit at the committed frames, once
// each, from silence as well as over the same track (where the live
// detections inside the map's spans give way to it).
#include "processor/block/DrumTrackProcessor.h"
#include "support/MessagePump.h"

#include "analysis/map/session/MapSession.h"
#include "audio/prepare/MapPublish.h"
#include "audio/prepare/PassWiring.h"
#include "audio/pass/LaneMeasures.h"
#include "audio/pass/LanePass.h"

#include <cmath>

namespace kv6 {
namespace {

constexpr int kRoadBlock = 64;

class MapRoadEndToEnd : public kv6::test::DrumTrackProcessor {
protected:
    MapRoadEndToEnd() : DrumTrackProcessor("maproad", kRoadBlock) {}

    // Plays `in` from track frame 0 with the host transport playing or not,
    // ticking the poll every 33 ms of audio; returns the main pair's left side.
    std::vector<float> play(const std::vector<float>& in, bool playing)
    {
        std::vector<float> out(in.size(), 0.0f);
        juce::AudioBuffer<float> buffer(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), kRoadBlock);
        juce::MidiBuffer midi;
        head.info.setIsPlaying(playing);
        const std::size_t tickFrames = static_cast<std::size_t>(drumrig::kRate * 0.033);
        std::size_t sinceTick = 0;
        for (std::size_t at = 0; at + kRoadBlock <= in.size(); at += kRoadBlock) {
            head.info.setTimeInSamples(static_cast<std::int64_t>(at));
            buffer.clear();
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, in.data() + at, kRoadBlock);
            {
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(buffer, midi);
            }
            std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + kRoadBlock, out.begin() + static_cast<std::ptrdiff_t>(at));
            sinceTick += kRoadBlock;
            if (sinceTick >= tickFrames) {
                sinceTick = 0;
                tick();
            }
        }
        return out;
    }

    // The committed onsets of the live set's lane 0.
    std::vector<std::int64_t> liveOnsets()
    {
        const map::MapSession& s = session();
        std::vector<std::int64_t> onsets;
        for (const map::MapHit& h : s.liveSet.lanes[0].hits)
            onsets.push_back(map::knownOnset(h.onsetIndex) ? map::onsetFrameOf(h.frame, h.onsetIndex, s.liveSet.factor()) : h.frame);
        return onsets;
    }

    const map::LaneAnalysis* published() { return Access::engine(*p).renderEngine.stage.analysisSlot.read(); }
};

void expectWithinOneSample(const std::vector<std::int64_t>& got, const std::vector<std::int64_t>& want)
{
    ASSERT_EQ(got.size(), want.size()) << "extra or missing hits";
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(static_cast<double>(got[i]), static_cast<double>(want[i]), 1.0) << "hit " << i;
}

TEST_F(MapRoadEndToEnd, LiveHitsCommittedAtStopReplayAsTheKitAtTheirFrames)
{
    const std::vector<drumrig::Hit> hits = drumrig::defaultHits();
    const int latency = p->getLatencySamples();
    const std::size_t frames = static_cast<std::size_t>(hits.back().frame + latency + 12000) / kRoadBlock * kRoadBlock;
    const std::vector<float> track = drumrig::makeTrack(hits, frames);
    map::MapSession& s = session();
    ASSERT_EQ(s.prepared, 1);
    std::vector<std::int64_t> placed;
    for (const drumrig::Hit& h : hits)
        placed.push_back(h.frame);

    play(track, true);
    EXPECT_EQ(Access::engine(*p).renderEngine.stage.transportPlaying.load() & 1, 1);
    tick();
    EXPECT_EQ(s.wasPlaying, 1);
    // While playing nothing is committed: the lanes' detections wait as candidates.
    EXPECT_TRUE(s.liveSet.lanes[0].hits.empty());
    EXPECT_EQ(s.liveCandidates[0].size(), placed.size());

    // Stop: one block with the transport stopped, then the poll.
    const std::uint64_t publications = s.rebuildCount;
    play(std::vector<float>(kRoadBlock, 0.0f), false);
    tick();
    EXPECT_EQ(s.wasPlaying, 0);
    {
        const std::vector<std::int64_t> onsets = liveOnsets();
        SCOPED_TRACE("committed onsets " + drumrig::frameList(onsets) + "placed " + drumrig::frameList(placed));
        expectWithinOneSample(onsets, placed);
    }

    // The hits' alignment comes back from the background re-analysis; the
    // rebuild after it publishes a trigger for every hit.
    EXPECT_GT(s.rebuildCount, publications);
    ASSERT_TRUE(kv6::test::pumpUntil([&] {
        tick();
        const map::LaneAnalysis* a = published();
        return a != nullptr && a->triggers[0].size() == placed.size();
    }, 10000)) << "no triggers published";
    std::vector<std::int64_t> triggers, hitFrames;
    for (const map::TriggerRecord& t : published()->triggers[0])
        triggers.push_back(t.frame);
    for (const map::MapHit& h : s.liveSet.lanes[0].hits)
        hitFrames.push_back(h.frame);
    EXPECT_EQ(triggers, hitFrames);
    const prepare::PassWiring& wiring = *Access::engine(*p).renderEngine.passWiring;
    ASSERT_NE(wiring.map, nullptr);
    EXPECT_EQ(wiring.map->map.lanes[0].hitCount, static_cast<std::int32_t>(placed.size()));

    // Playing again sounds the kit at the committed frames (plus the reported
    // latency), once each: from silence the map alone plays; over the track
    // the live detections inside the map's spans give way to it, so no hit
    // sounds louder than the kit's loudest sample.
    std::vector<std::int64_t> expected;
    for (const std::int64_t onset : liveOnsets())
        expected.push_back(onset + latency);
    const std::uint64_t replaysBefore = Access::engine(*p).renderEngine.engineRecord->stacks[0].counters.mapReplays;
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "from silence" : "over the track");
        const std::vector<float> out = play(silent ? std::vector<float>(frames, 0.0f) : track, true);
        play(std::vector<float>(kRoadBlock, 0.0f), false);
        const std::vector<std::int64_t> heard = drumrig::soundStarts(out);
        SCOPED_TRACE("heard " + drumrig::frameList(heard) + "expected " + drumrig::frameList(expected));
        expectWithinOneSample(heard, expected);
        float peak = 0.0f;
        for (const float v : out)
            peak = std::max(peak, std::fabs(v));
        EXPECT_LE(peak, 0.9f + 1e-3f) << "a hit sounded twice";
    }
    EXPECT_GE(Access::engine(*p).renderEngine.engineRecord->stacks[0].counters.mapReplays,
              replaysBefore + 2 * placed.size());
}

// The kit-mode kick pitch tracker's pitch reaches the map session as the
// measured pitch once the tracker knows one, and comes back to the audio side
// as the accepted pitch the tom measure refines against; a tracker that forgets
// its pitch leaves the reference where it was.
TEST_F(MapRoadEndToEnd, TheKickTrackersPitchBecomesTheAcceptedReferencePitch)
{
    render::StageState& stage = Access::engine(*p).renderEngine.stage;
    render::KickPitchTracker& tracker = Access::engine(*p).renderEngine.engineRecord->kickTracker;
    ASSERT_NE(Access::engine(*p).renderEngine.engineRecord->measureHost, nullptr);
    const render::LaneMeasureHost& measures = *Access::engine(*p).renderEngine.engineRecord->measureHost;
    const std::vector<float> silence(kRoadBlock, 0.0f);
    struct Step {
        std::uint8_t known;
        float found;
        float measured;  // what the block hands over
        float accepted;  // what the poll hands back
    };
    const Step steps[] = {
        {0, 0.0f, 0.0f, 0.0f},      // the default pitch is no measurement
        {0, 61.0f, 0.0f, 0.0f},     // found but not yet known
        {1, 61.0f, 61.0f, 61.0f},
        {1, 73.5f, 73.5f, 73.5f},
        {0, 0.0f, 0.0f, 73.5f},     // reset: the reference stays
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "known " << int(step.known) << " found " << step.found);
        tracker.pitchKnown = step.known;
        tracker.pitchFound = step.found;
        play(silence, false);
        EXPECT_FLOAT_EQ(stage.measuredPitch.load(), step.measured);
        tick();
        EXPECT_FLOAT_EQ(stage.acceptedPitch.load(), step.accepted);
        play(silence, false);
        EXPECT_FLOAT_EQ(measures.referenceTomPitch, step.accepted);
    }
    EXPECT_FLOAT_EQ(session().referencePitch, 73.5f);
}

}  // namespace
}  // namespace kv6
