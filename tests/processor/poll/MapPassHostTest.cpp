// The processor's side of the map apply pass on a prepared processor: what it
// reads of the render state, lane 0's detector window in both engine modes,
// the suppressed-frame hand-over and the reclamation of what it retired.
#include "analysis/map/session/MapSession.h"
#include "processor/poll/MapPassHost.h"

#include "processor/ProcessorFixture.h"

namespace {

using kv6::map::MapHit;

class MapPassHostTest : public kv6::test::ProcessorFixture {
protected:
    std::unique_ptr<kv6::Kolvaren6AudioProcessor> p;

    void SetUp() override
    {
        ProcessorFixture::SetUp();
        p = make();
        p->stopTimer();  // only this test drives the pass
        p->prepareToPlay(48000.0, 256);
    }
    kv6::render::RenderEngine& engine() { return Access::engine(*p).renderEngine; }
};

TEST_F(MapPassHostTest, ReadsTheRenderStateAndLaneZerosWindow)
{
    kv6::poll::MapPassHost host(Access::pollRooms(*p));
    kv6::render::StageState& st = engine().stage;
    st.transportPlaying = 1;
    st.measuredPitch = 187.5f;
    EXPECT_EQ(host.transportPlaying(), 1);
    EXPECT_EQ(host.glueRenderState().transportPlaying, 1);
    EXPECT_EQ(host.measuredPitch(), 187.5f);
    host.setAcceptedPitch(93.0f);
    EXPECT_EQ(st.acceptedPitch.load(), 93.0f);

    // 80 ms at the rate of lane 0's record; in Live mode 2 ms at the render rate.
    engine().engineMode = 0;
    engine().lanes[0].header.config.sampleRate = 44100.9f;
    EXPECT_FALSE(host.shortDetectionWindow());
    EXPECT_EQ(host.detectorWindowLength(), 3528);
    engine().engineMode = 1;
    engine().activeConfig.sampleRate = 96000.0f;
    EXPECT_TRUE(host.shortDetectionWindow());
    EXPECT_EQ(host.detectorWindowLength(), 96000 * 88 / 44100);

    engine().lanes[4].polaritySet = 1;
    engine().lanes[4].polarityInvert = 1;
    EXPECT_EQ(host.laneDetectionState(4).code(), 3);
    EXPECT_EQ(host.laneDetectionState(6).code(), 0);
}

// The map runs' side: the processor is the run host, a run detects as the
// lane's classic front end does (without the quiet-before options), and the
// preparation installs the session's lane results (none outside ARA and the
// standalone workflow) and marks the session ready.
TEST_F(MapPassHostTest, IsTheMapRunHostWithEachLanesDetector)
{
    kv6::poll::MapPassHost host(Access::pollRooms(*p));
    ASSERT_EQ(host.mapRunHost(), &host);
    EXPECT_EQ(host.mapSpanOnly(), 0);
    EXPECT_EQ(host.mapResultsBlocked(), 0);
    Access::preparation(*p).mapResultsBlocked = 1;
    EXPECT_EQ(host.mapResultsBlocked(), 1);
    for (int lane : {0, 5}) {
        SCOPED_TRACE(lane);
        const kv6::map::LaneEngineView v = host.laneEngine(lane);
        const kv6::detect::DetectorConfig& want =
            engine().lanes[static_cast<std::size_t>(lane)].render.detector.classic.frontEnd.config();
        EXPECT_EQ(v.config.rate, want.rate);
        EXPECT_EQ(v.config.minLevel, want.minLevel);
        EXPECT_EQ(v.config.holdMs, want.holdMs);
        EXPECT_EQ(v.quietCheck, 0);
        EXPECT_EQ(v.busy, 0);
    }
    EXPECT_EQ(host.laneEngine(6).config.rate, kv6::detect::DetectorConfig{}.rate);

    kv6::map::MapSession& s = Access::services(*p).trackMap;
    EXPECT_EQ(s.laneResultsInstalled, 1);
    ASSERT_TRUE(s.laneResultProvider);
    EXPECT_EQ(s.laneResultProvider(0), nullptr);
    EXPECT_EQ(s.sessionReady, 1);
}

TEST_F(MapPassHostTest, HandsChangedFramesOverAndFreesTheOldListOnceTheAudioSidePassed)
{
    kv6::poll::MapPassHost host(Access::pollRooms(*p));
    kv6::map::MapSession& s = Access::services(*p).trackMap;
    kv6::map::SuppressionSlot& slot = engine().stage.suppressionSlots[1];
    s.kitInputMode = 0;
    MapHit h;
    h.frame = 4800;
    h.lane = 1;
    s.liveSet.lanes[1].hits = {h};
    host.publishSuppressedFrames();
    const kv6::map::SuppressedFrames* first = slot.read();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->frames, (std::vector<std::int64_t>{4800}));
    host.publishSuppressedFrames();  // unchanged: nothing new
    EXPECT_EQ(slot.read(), first);
    EXPECT_TRUE(slot.retired.entries.empty());

    h.frame = 9600;
    s.liveSet.lanes[1].hits.push_back(h);
    host.publishSuppressedFrames();
    ASSERT_EQ(slot.retired.entries.size(), 1u);
    EXPECT_EQ(slot.read()->frames, (std::vector<std::int64_t>{4800, 9600}));

    // The render worker's epoch has passed the last retirement; the old list
    // goes once its slot's epoch has moved on by two.
    kv6::render::RenderEngine& e = engine();
    const std::uint64_t stamp = e.kitCells != nullptr ? e.kitCells->installStamp : 0;
    if (e.worker.epoch.load() < stamp + 2)
        e.worker.epoch.store(stamp + 2);
    slot.passEpoch();
    host.reclaimRetired();
    EXPECT_EQ(slot.retired.entries.size(), 1u);
    slot.passEpoch();
    host.reclaimRetired();
    EXPECT_FALSE(host.lastReclaim().blocked);
    EXPECT_TRUE(slot.retired.entries.empty());
    EXPECT_GE(host.lastReclaim().freed, 1u);
}

}  // namespace
