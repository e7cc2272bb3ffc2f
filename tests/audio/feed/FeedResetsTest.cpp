/*
 * Checks that resetting the analysis state first moves unfinished records into their rings and
 * then clears the state they came from. Each test writes the feed's pending fields directly, calls
 * the reset, and reads back both the rings and the cleared fields. Other tests cover full or
 * unwired rings, where losses are counted, and resets that one thread requests and the audio
 * thread carries out later.
 */
#include "audio/feed/FeedResets.h"

#include "RingDrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

class FeedResets : public ::testing::Test {
protected:
    // The feed keeps only a raw pointer to the invalidation ring, so rings must exist for as long
    // as a reset may run. The ring takes records without a call to AnalysisRings::prepare().
    void SetUp() override
    {
        feed->prepare(48000, 1, false, 4, 1024);
        feed->invalidationRing = &rings->invalidationRing;
    }

    template <typename Ring>
    static auto drain(Ring& ring) { return test::drain(ring); }

    std::unique_ptr<AnalysisFeed> feed = std::make_unique<AnalysisFeed>();
    std::unique_ptr<map::AnalysisRings> rings = std::make_unique<map::AnalysisRings>();
};

// Each kind of pending state gets a value in one lane, and the index of that lane must come back
// in the record. Lanes 3 and 5 hold state with no content, to show that a level without samples
// and a span of zero length write nothing.
TEST_F(FeedResets, PendingRecordsGoIntoTheRings) {
    ReplayLevelAccumulator& level = feed->replayLevels[2];
    level.hop = 40;
    level.count = 256;
    level.peak = 3.0f;
    level.sum = 64.0f;
    // Sub-peaks are clamped to 0..1 and scaled to 16 bits: 2.0 gives 65535, 0.5 gives 32767.5 and
    // rounds to 32768, and both -1.0 and NaN give 0. The peak of 3.0 is likewise clamped to 1.0.
    level.subPeaks = {2.0f, 0.5f, -1.0f, std::nanf(""), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    feed->replayLevels[3].hop = 41;  // no samples: nothing written
    feed->segments[4] = {7, 8, 9, 1000, 1200};
    feed->segments[5] = {1, 2, 3, 500, 500};  // empty span: nothing written
    feed->regions[1] = {10, 20, true};
    feed->tailStores[0].lastEnd = 4096;
    feed->tailStores[0].filled = 2304;
    // Read before the reset, because the group is advanced by one and not set to a fixed value.
    const std::int32_t group = feed->snapshotTrackers[3].group;

    map::resetAnalysisState(*feed);

    const auto hits = drain(feed->hitRing);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].frame, 40);
    EXPECT_EQ(hits[0].lane, 2);
    EXPECT_EQ(hits[0].isReplayLevel, 1);
    EXPECT_EQ(hits[0].value0, 1.0f);
    EXPECT_FLOAT_EQ(hits[0].value1, 0.5f);  // sqrt(64 / 256)
    EXPECT_EQ(hits[0].values[0], 65535);
    EXPECT_EQ(hits[0].values[1], 32768);
    EXPECT_EQ(hits[0].values[2], 0);
    EXPECT_EQ(hits[0].values[3], 0);
    const auto spans = drain(feed->spanRing);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].position, 1000);
    EXPECT_EQ(spans[0].end, 1200);
    EXPECT_EQ(spans[0].runStart, 7);
    EXPECT_EQ(spans[0].serial, 9);
    EXPECT_EQ(spans[0].replay, 1);
    EXPECT_EQ(spans[0].lane, 4);
    // The empty segment wrote no record but is still cleared; -1 marks a segment with nothing
    // open.
    EXPECT_EQ(feed->segments[5].spanStart, -1);
    EXPECT_EQ(feed->segments[5].runStart, -1);
    EXPECT_EQ(feed->replayLevels[2].hop, -1);
    const auto regions = drain(feed->regionRing);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].lane, 1);
    EXPECT_EQ(regions[0].end, 20);
    EXPECT_FALSE(feed->regions[1].open);
    EXPECT_EQ(feed->tailStores[0].lastEnd, -1);
    EXPECT_EQ(feed->tailStores[0].filled, 0);
    EXPECT_EQ(feed->snapshotTrackers[3].group, group + 1);
}

// The invalidation and span rings are filled up first, so nothing the reset flushes can fit. The
// state must be cleared all the same, and each lost record counted once.
TEST_F(FeedResets, FullRingsDropAndCount) {
    for (std::uint32_t i = 0; i < kInvalidationSlots; ++i) ASSERT_TRUE(rings->invalidationRing.push({}));
    for (int i = 0; i < 3; ++i) feed->staging[static_cast<std::size_t>(i)] = {i, i + 1, 0, 0};
    feed->stagingWrite = 3;
    feed->invalidationPending = 1;
    for (std::uint32_t i = 0; i < decltype(feed->spanRing)::capacity; ++i) ASSERT_TRUE(feed->spanRing.push({}));
    feed->segments[0] = {1, 1, 1, 10, 20};

    map::resetAnalysisState(*feed);

    EXPECT_EQ(feed->invalidationsDropped.load(), 4u);  // three staged and the pending one
    // Equal indices mean the staging queue is empty: refused records are discarded and not kept
    // for another try.
    EXPECT_EQ(feed->stagingRead, feed->stagingWrite);
    EXPECT_EQ(feed->invalidationPending, 0);
    EXPECT_EQ(feed->droppedSpanCount(), 1u);
    EXPECT_EQ(feed->segments[0].spanStart, -1);
}

// Staged records are older than the pending one, so they must go first: start 5 comes before start
// 7.
TEST_F(FeedResets, StagedInvalidationsReachTheRingOldestFirst) {
    feed->staging[0] = {5, 6, 1, 2};
    feed->stagingWrite = 1;
    feed->pendingInvalidation = {7, 8, 0, 3};
    feed->invalidationPending = 1;
    map::resetAnalysisState(*feed);
    const auto records = drain(rings->invalidationRing);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].start, 5);
    EXPECT_EQ(records[1].start, 7);
    EXPECT_EQ(records[1].word2, 3);
    EXPECT_EQ(feed->invalidationsDropped.load(), 0u);

    // A feed not wired to an engine's rings loses its invalidations and counts them.
    feed->invalidationRing = nullptr;
    feed->pendingInvalidation = {9, 10, 0, 0};
    feed->invalidationPending = 1;
    map::resetAnalysisState(*feed);
    EXPECT_EQ(feed->invalidationsDropped.load(), 1u);
}

// The reset clears the controls and entries of the hit table and sets word to 2048, but leaves
// rate alone.
TEST_F(FeedResets, HitTableKeepsItsRateAndAnUnpreparedFeedResets) {
    feed->hitTable.rate = 48000;
    feed->hitTable.controls[2] = {1, 1, 5, 6};
    feed->hitTable.entries[40].valid = 1;
    map::resetAnalysisState(*feed);
    EXPECT_EQ(feed->hitTable.rate, 48000);
    EXPECT_EQ(feed->hitTable.word, 2048);
    EXPECT_EQ(feed->hitTable.controls[2].enabled, 0);
    EXPECT_EQ(feed->hitTable.controls[2].b, 0);
    EXPECT_EQ(feed->hitTable.entries[40].valid, 0);

    // No snapshot trackers or window store yet: nothing to clear there.
    auto bare = std::make_unique<AnalysisFeed>();
    bare->regions[5] = {1, 2, true};
    map::resetAnalysisState(*bare);
    // The region is written even though prepare() was never called on this feed.
    EXPECT_EQ(bare->regionRing.size(), 1u);
}

// requestAnalysisReset only records which resets are wanted. takeAnalysisResetRequests carries
// them out, returns the bits it acted on and clears them, so a second call returns 0.
TEST_F(FeedResets, MessageThreadRequestsRunAtTheNextBlock) {
    feed->hitTable.entries[0].valid = 1;
    feed->segments[0] = {1, 1, 1, 10, 20};
    map::requestAnalysisReset(*feed, kResetHitTable);
    EXPECT_EQ(feed->hitTable.entries[0].valid, 1);  // nothing until the audio thread takes it
    EXPECT_EQ(map::takeAnalysisResetRequests(*feed), kResetHitTable);
    EXPECT_EQ(feed->hitTable.entries[0].valid, 0);
    EXPECT_EQ(feed->spanRing.size(), 0u);  // the hit table alone: the feed keeps its records

    map::requestAnalysisReset(*feed, kResetAnalysis | kResetHitTable | 8u);  // unknown bits are dropped
    EXPECT_EQ(map::takeAnalysisResetRequests(*feed), kResetAnalysis | kResetHitTable);
    // Segment 0 still held its span from 10 to 20, because the earlier request named only the hit
    // table. This reset flushes it.
    EXPECT_EQ(feed->spanRing.size(), 1u);
    EXPECT_EQ(map::takeAnalysisResetRequests(*feed), 0u);
}

}  // namespace
}  // namespace kv6::render
