// Lane resets, lane availability and the analysis feed's resets.
#include "audio/engine/RenderEngine.h"
#include "audio/lane/AnalysisFeedState.h"
#include "audio/lane/LaneReset.h"
#include "audio/lane/LaneServices.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv6::render {
namespace {

// Records the calls the resets make into the areas around them.
class SpyServices : public LaneServices {
public:
    std::vector<std::string> calls;
    std::vector<const LaneEngine::RenderState*> states;
    void resetPlayback(LaneEngine::RenderState& s) noexcept override
    {
        calls.push_back("playback");
        states.push_back(&s);
    }
    void clearDetector(LaneEngine::RenderState& s, std::int32_t kind) noexcept override
    {
        calls.push_back("clear" + std::to_string(kind));
        states.push_back(&s);
    }
    void resetClassifierFeed(RenderEngine&) noexcept override { calls.push_back("classifier"); }
};

class LaneResets : public ::testing::Test {
protected:
    void SetUp() override { installLaneServices(&spy); }
    void TearDown() override { installLaneServices(nullptr); }
    SpyServices spy;
    std::unique_ptr<RenderEngine> engine = std::make_unique<RenderEngine>();
};

TEST_F(LaneResets, AllLanesInOrderThenTheClassifierFeed)
{
    LaneEngine::RenderState extra;
    LaneEngine& lane1 = engine->lanes[1];
    lane1.layerStates[4] = &extra;
    for (auto& slot : lane1.synth.slots)
        slot.active = 1;
    lane1.candidateRecords[3][1] = 17;
    lane1.vectors[0].assign(8, 0.5f);
    lane1.applyOnPrepare = 1;
    lane1.laneReverb.prepare(44100.0, 0.05, 0);
    lane1.laneReverb.available = 1;
    lane1.laneReverb.updateActivation();
    lane1.laneReverb.setMix(0.75f);
    engine->laneFeedArmed.fill(1);

    resetAllLanes(*engine);

    std::vector<const LaneEngine::RenderState*> wanted;
    for (int k = 0; k < kLaneCount; ++k) {
        wanted.push_back(&engine->lanes[static_cast<std::size_t>(k)].render);
        if (k == 1)
            wanted.push_back(&extra);
    }
    EXPECT_EQ(spy.states, wanted);
    ASSERT_EQ(spy.calls.size(), wanted.size() + 1);
    EXPECT_EQ(spy.calls.back(), "classifier");
    EXPECT_EQ(engine->laneResets, 1u);
    EXPECT_EQ(engine->laneFeedArmed, (std::array<std::uint8_t, kLaneCount>{}));
    for (const auto& slot : lane1.synth.slots)
        EXPECT_EQ(slot.active, 0);
    EXPECT_EQ(lane1.candidateRecords[3][1], -1);
    EXPECT_EQ(lane1.vectors[0][3], 0.0f);
    EXPECT_EQ(lane1.vectors[0].size(), 8u);  // zeroed, not freed
    EXPECT_EQ(lane1.applyOnPrepare, 0);
    EXPECT_EQ(lane1.settingsModeBits, 0);  // the deferred settings were applied
    EXPECT_EQ(lane1.laneReverb.wetGain, lane1.laneReverb.wetTarget);
    EXPECT_EQ(lane1.laneReverb.wetRampLeft, 0);
}

TEST_F(LaneResets, PlaybackClearsEachDetectorByItsKind)
{
    engine->lanes[0].render.detector.config.kind = 1;
    engine->lanes[3].render.detector.config.kind = 0;
    for (int k : {1, 2, 4, 5})
        engine->lanes[static_cast<std::size_t>(k)].render.detector.config.kind = 1;
    engine->lanes[2].featureByte = 1;
    engine->lanes[2].featureMarker = 5;
    engine->lanes[2].scalePair[1] = 3.0;

    resetLanePlayback(*engine, 4096);

    EXPECT_EQ(spy.calls, (std::vector<std::string>{"clear1", "clear1", "clear1", "clear0", "clear1", "clear1"}));
    for (const LaneEngine& lane : engine->lanes) {
        EXPECT_EQ(lane.render.playbackClock, std::numeric_limits<std::int64_t>::min());
        EXPECT_EQ(lane.render.restart, 1);
        EXPECT_EQ(lane.render.resetTime, 4096);
        EXPECT_EQ(lane.synthResetTime, 4096);
    }
    EXPECT_EQ(engine->lanes[2].featureMarker, -1);
    EXPECT_EQ(engine->lanes[2].scalePair[1], 24.0);
    EXPECT_EQ(engine->playbackResets, 1u);
}

TEST_F(LaneResets, AvailabilityChangesOnlyOnce)
{
    LaneEngine& lane = engine->lanes[0];
    LaneEngine::RenderState extra;
    lane.layerStates[0] = &extra;

    updateLaneAvailability(lane, true);  // first availability: no tracking reset
    EXPECT_EQ(lane.laneAvailable, 1);
    EXPECT_EQ(spy.calls.size(), 1u);
    EXPECT_EQ(lane.render.restart, 0);
    updateLaneAvailability(lane, true);
    EXPECT_EQ(spy.calls.size(), 1u);

    lane.candidateRecords[0][0] = 4;
    lane.hitTracking = 1;
    updateLaneAvailability(lane, false);
    EXPECT_EQ(lane.candidateRecords[0][0], -1);
    EXPECT_EQ(lane.hitTracking, 0);
    EXPECT_EQ(lane.render.restart, 1);
    EXPECT_EQ(lane.trackingMarker, static_cast<std::int64_t>(0xF000000000000000ull));
    EXPECT_EQ(spy.calls.size(), 2u);
}

class FeedResets : public ::testing::Test {
protected:
    std::unique_ptr<AnalysisFeedState> feed = std::make_unique<AnalysisFeedState>();
};

TEST_F(FeedResets, PendingRecordsGoIntoTheRings)
{
    PendingBlock& block = feed->pendingBlock[2];
    block.blockIndex = 40;
    block.frames = 256;
    block.peak = 3.0f;
    block.sumSquares = 64.0f;
    block.bandsG = {2.0f, 0.5f, -1.0f, std::nanf(""), 0, 0, 0, 0};
    feed->pendingBlock[3].blockIndex = 41;  // no frames: nothing written
    PendingHit& hit = feed->pendingHit[4];
    hit = {7, 8, 9, 1000, 1200};
    feed->pendingHit[5] = {1, 2, 3, 500, 500};  // empty range: nothing written
    feed->openSpan[1] = {10, 20, 1};

    map::resetAnalysisState(*feed);

    ASSERT_EQ(feed->blockValueRing.used(), 1u);
    const BlockValueSlot& s = feed->blockValueRing.slots[0];
    EXPECT_EQ(s.blockIndex, 40);
    EXPECT_EQ(s.lane, 2);
    EXPECT_EQ(s.tableSelect, 1);
    EXPECT_EQ(s.valueA >> 32, std::bit_cast<std::uint32_t>(1.0f));
    EXPECT_FLOAT_EQ(s.valueB, 0.5f);  // sqrt(64 / 256)
    EXPECT_EQ(s.g[0], 65535);
    EXPECT_EQ(s.g[1], 32768);
    EXPECT_EQ(s.g[2], 0);
    EXPECT_EQ(s.g[3], 0);
    ASSERT_EQ(feed->hitRing.used(), 1u);
    EXPECT_EQ(feed->hitRing.slots[0].frame, 1000);
    EXPECT_EQ(feed->hitRing.slots[0].rangeEnd, 1200);
    EXPECT_EQ(feed->hitRing.slots[0].following, 7);
    EXPECT_EQ(feed->hitRing.slots[0].committed, 1);
    EXPECT_EQ(feed->pendingHit[5].start, -1);
    EXPECT_EQ(feed->pendingHit[5].a, -1);
    EXPECT_EQ(feed->pendingBlock[2].blockIndex, -1);
    ASSERT_EQ(feed->spanMarkRing.used(), 1u);
    EXPECT_EQ(feed->spanMarkRing.slots[0].lane, 1);
    EXPECT_EQ(feed->openSpan[1].open, 0);
    EXPECT_EQ(feed->tailMarkers[0], -1);
}

TEST_F(FeedResets, FullRingsDropAndCount)
{
    feed->invalidationRing.write.store(kInvalidationSlots);  // full
    for (int i = 0; i < 3; ++i)
        feed->staging[static_cast<std::size_t>(i)] = {i, i + 1, 0, 0};
    feed->stagingWrite = 3;
    feed->invalidationPending = 1;
    feed->hitRing.write.store(kHitSlots);
    feed->pendingHit[0] = {1, 1, 1, 10, 20};

    map::resetAnalysisState(*feed);

    EXPECT_EQ(feed->invalidationsDropped.load(), 4u);  // three staged and the pending one
    EXPECT_EQ(feed->stagingRead, feed->stagingWrite);
    EXPECT_EQ(feed->hitsDropped.load(), 1u);
    EXPECT_EQ(feed->pendingHit[0].start, -1);
}

TEST_F(FeedResets, HitTableKeepsItsRateAndBuffersAreOptional)
{
    feed->hitTable.rate = 48000;
    feed->hitTable.controls[2] = {1, 1, 5, 6};
    feed->hitTable.entries[40].valid = 1;
    map::resetAnalysisState(*feed);  // no capture or history buffers: nothing to clear there
    EXPECT_EQ(feed->hitTable.rate, 48000);
    EXPECT_EQ(feed->hitTable.word, 2048);
    EXPECT_EQ(feed->hitTable.controls[2].enabled, 0);
    EXPECT_EQ(feed->hitTable.entries[40].valid, 0);

    std::array<CaptureBuffer, 12> captures{};
    std::array<HistoryBuffer, 6> histories{};
    captures[11].holdsData = 1;
    histories[5].readMarker = 99;
    feed->captureBuffers = captures.data();
    feed->historyBuffers = histories.data();
    map::resetAnalysisState(*feed);
    EXPECT_EQ(captures[11].holdsData, 0);
    EXPECT_EQ(histories[5].readMarker, -1);
}

TEST_F(FeedResets, MessageThreadRequestsRunAtTheNextBlock)
{
    feed->hitTable.entries[0].valid = 1;
    feed->pendingHit[0] = {1, 1, 1, 10, 20};
    map::requestAnalysisReset(*feed, kResetHitTable);
    EXPECT_EQ(feed->hitTable.entries[0].valid, 1);  // nothing until the audio thread takes it
    EXPECT_EQ(map::takeAnalysisResetRequests(*feed), kResetHitTable);
    EXPECT_EQ(feed->hitTable.entries[0].valid, 0);
    EXPECT_EQ(feed->hitRing.used(), 0u);  // the hit table alone: the feed keeps its records

    map::requestAnalysisReset(*feed, kResetAnalysis | kResetHitTable);
    EXPECT_EQ(map::takeAnalysisResetRequests(*feed), kResetAnalysis | kResetHitTable);
    EXPECT_EQ(feed->hitRing.used(), 1u);
    EXPECT_EQ(map::takeAnalysisResetRequests(*feed), 0u);
}

}  // namespace
}  // namespace kv6::render
