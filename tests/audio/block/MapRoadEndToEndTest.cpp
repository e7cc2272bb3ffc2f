// The track map's road on a processor: a drum track of the kit's own samples
// plays through processBlock with the host transport running, then stops;
// the poll's apply pass drains the analysis rings, commits the live hits at
// the stop and asks for the rebuild, which publishes the lanes' triggers.
//
// No audio-side producer writes the live hits and their spans into the
// analysis rings yet (the hit ring and the span-mark ring), so this test
// writes those records itself, at the frames a lane detector would report for
// the placed onsets, while the blocks play. Everything after the rings is the
// processor's own: the transport bit the stage driver keeps, the poll's apply
// pass, the ring drain, the stop commit and the rebuild.
#include "BlockFixture.h"
#include "DrumTrackRig.h"

#include "analysis/map/MapSession.h"

namespace kv6 {
namespace {

constexpr int kBlock = 64;
// Where a hit's onset sits in its 2304-sample window: the detectors report
// the window's end frame and this offset.
constexpr std::int32_t kWindowOffset = 1200;

class MapRoadEndToEnd : public kv6::test::ProcessorFixture {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> p;
    kv6::test::FakePlayHead head;

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        p = make(juce::AudioProcessor::wrapperType_VST3);
        p->stopTimer();  // this test ticks the poll
        setParameter(*p, "input.mode", 0.0f);  // Live: the lanes follow the live hits
        p->prepareToPlay(drumrig::kRate, kBlock);
        clickkit::loadIntoLane(*p, 0, drumrig::writeKit(kv6::test::makeTempDir("maproad")));
        p->setPlayHead(&head);
    }
    void TearDown() override
    {
        p->setPlayHead(nullptr);
        p.reset();
    }

    map::MapSession& session() { return Access::services(*p).trackMap; }
    map::AnalysisRings& rings() { return *Access::engine(*p).renderEngine.analysisRings; }

    // What a lane detector reports for a placed onset: a live candidate whose
    // window ends 2303 - offset frames after the onset.
    void reportHit(std::int64_t onset)
    {
        map::AnalysisHitRecord r;
        r.frame = onset + (map::kProfileLength - 1 - kWindowOffset);
        r.q = 0.8f;
        r.windowOffset = kWindowOffset;
        r.lane = 0;
        r.committed = 0;
        ASSERT_TRUE(rings().hitRing.push(r));
    }
    void reportSpan(std::int64_t start, std::int64_t end)
    {
        ASSERT_TRUE(rings().spanMarkRing.push({start, end, 0}));
    }

    // Plays `in` from track frame 0 with the host transport playing or not,
    // running `during(blockStart, blockEnd)` after each block and the poll
    // every 33 ms of audio.
    template <class During>
    void play(const std::vector<float>& in, bool playing, During&& during)
    {
        juce::AudioBuffer<float> buffer(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()), kBlock);
        juce::MidiBuffer midi;
        head.info.setIsPlaying(playing);
        const std::size_t tick = static_cast<std::size_t>(drumrig::kRate * 0.033);
        std::size_t sinceTick = 0;
        for (std::size_t at = 0; at + kBlock <= in.size(); at += kBlock) {
            head.info.setTimeInSamples(static_cast<std::int64_t>(at));
            buffer.clear();
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, in.data() + at, kBlock);
            {
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(buffer, midi);
            }
            during(static_cast<std::int64_t>(at), static_cast<std::int64_t>(at + kBlock));
            sinceTick += kBlock;
            if (sinceTick >= tick) {
                sinceTick = 0;
                Access::pollRoom(*p).tick();
            }
        }
    }
};

TEST_F(MapRoadEndToEnd, LiveHitsCommittedAtStopBecomeTheLanesPublishedTriggers)
{
    const std::vector<drumrig::Hit> hits = drumrig::defaultHits();
    const std::size_t frames = static_cast<std::size_t>(hits.back().frame + 12000) / kBlock * kBlock;
    const std::vector<float> track = drumrig::makeTrack(hits, frames);
    map::MapSession& s = session();
    ASSERT_EQ(s.prepared, 1);
    // The track's length lays the map's lanes out, as a loaded file does.
    map::resetSpanSet(s.mapSpanRecord, static_cast<std::int64_t>(frames));
    map::resetSpanSet(s.liveSpanRecord, static_cast<std::int64_t>(frames));

    std::vector<std::int64_t> placed;
    for (const drumrig::Hit& h : hits)
        placed.push_back(h.frame);
    std::size_t next = 0;
    play(track, true, [&](std::int64_t, std::int64_t end) {
        // A detector reports a hit once its whole window has been heard.
        while (next < placed.size() && placed[next] + (map::kProfileLength - 1 - kWindowOffset) < end)
            reportHit(placed[next++]);
    });
    EXPECT_EQ(next, placed.size());
    EXPECT_EQ(Access::engine(*p).renderEngine.stage.transportPlaying.load() & 1, 1);
    reportSpan(0, static_cast<std::int64_t>(frames));
    Access::pollRoom(*p).tick();
    EXPECT_EQ(s.wasPlaying, 1);
    EXPECT_EQ(s.playSeen, 1);
    // While playing nothing is committed: the candidates wait for the stop.
    EXPECT_TRUE(s.liveSet.lanes[0].hits.empty());
    EXPECT_EQ(s.liveCandidates[0].size(), placed.size());

    // Stop: one block with the transport stopped, then the poll.
    const std::uint64_t publications = s.rebuildCount;
    play(std::vector<float>(kBlock, 0.0f), false, [](std::int64_t, std::int64_t) {});
    Access::pollRoom(*p).tick();
    EXPECT_EQ(s.wasPlaying, 0);

    std::vector<std::int64_t> onsets;
    for (const map::MapHit& h : s.liveSet.lanes[0].hits)
        onsets.push_back(map::knownOnset(h.onsetIndex) ? map::onsetFrameOf(h.frame, h.onsetIndex, s.liveSet.factor()) : h.frame);
    SCOPED_TRACE("committed onsets " + drumrig::frameList(onsets) + "placed " + drumrig::frameList(placed));
    ASSERT_EQ(onsets.size(), placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i)
        EXPECT_NEAR(static_cast<double>(onsets[i]), static_cast<double>(placed[i]), 1.0) << "hit " << i;

    // The rebuild published the lanes' triggers from those hits.
    EXPECT_GT(s.rebuildCount, publications);
    const map::LaneAnalysis* a = Access::engine(*p).renderEngine.stage.analysisSlot.read();
    ASSERT_NE(a, nullptr);
    std::vector<std::int64_t> triggers;
    for (const map::TriggerRecord& t : a->triggers[0])
        triggers.push_back(t.frame);
    SCOPED_TRACE("published triggers " + drumrig::frameList(triggers));
    std::vector<std::int64_t> hitFrames;
    for (const map::MapHit& h : s.liveSet.lanes[0].hits)
        hitFrames.push_back(h.frame);
    EXPECT_EQ(triggers, hitFrames);
}

}  // namespace
}  // namespace kv6
