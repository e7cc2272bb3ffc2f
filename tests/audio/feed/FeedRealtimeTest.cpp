// The feed runs inside the audio callback: a busy live block, a replayed block
// and full rings must not allocate, free, lock or wait.
#include "audio/feed/AnalysisFeed.h"
#include "audio/feed/FeedResets.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kv6::render {
namespace {

// Everything that allocates, such as the vectors, the reference words and the feed itself, is
// built before the RealtimeScope starts. Inside the scope there are only plain writes and calls to
// analysisFeed.
TEST(FeedRealtime, BlocksTouchNoAllocatorOrLock) {
    auto feed = std::make_unique<AnalysisFeed>();
    feed->prepare(48000, 1, true, 8, 1024);
    std::array<FeedLaneView, kFeedLaneCount> lanes{};
    std::vector<float> audio(1024, 0.3f);
    std::vector<float> window(kFeedWindowLength, 0.2f);
    std::vector<detect::DetectionRecord> events(40);
    // Forty events 20 samples apart reach offset 780, so they all stay inside one 1024-sample
    // block. The loop below moves them along with the block start.
    for (std::size_t i = 0; i < events.size(); ++i) {
        auto& e = events[i];
        e.position = static_cast<std::int64_t>(i * 20);
        e.triggered = 1;
        e.confidenceValid = 1;
        e.window = window.data();
        e.windowLength = kFeedWindowLength;
        e.onsetIndex = i % 2 == 0 ? 1279 : 5000;  // the second asks for a refined onset
    }
    std::vector<detect::FrameSummary> summaries(8);
    for (std::size_t i = 0; i < summaries.size(); ++i) summaries[i].position = static_cast<std::int64_t>(256 + 100 * i);
    for (auto& l : lanes) {
        l.enabled = l.hasKit = true;
        l.events = events.data();
        l.eventCount = static_cast<std::int32_t>(events.size());
        l.frameSummaries = summaries.data();
        l.frameSummaryCount = static_cast<std::int32_t>(summaries.size());
    }
    FeedBlock block;
    block.inputLeft = block.inputRight = audio.data();
    block.n = 1024;
    block.laneActive.fill(true);
    for (std::size_t k = 0; k < lanes.size(); ++k) block.laneLeft[k] = block.laneRight[k] = audio.data();
    ReferenceAnalysis reference;
    reference.frameHop = 1024;
    // Alternating runs of three mismatching and three matching frames: events
    // open, close and overflow the mismatch ring.
    const std::uint32_t live = measureFrameWord(audio.data(), audio.data(), 48000);
    // With one frame per block, 200 blocks need 200 words, so the 512 given here do not run out.
    // The span of 1 << 22 samples also reaches well past the 204800 samples fed.
    for (std::size_t i = 0; i < 512; ++i) reference.frameWords.push_back((i / 3) % 2 == 0 ? 0x00F0F0F0u : live);
    reference.spans[0] = {{0, 1 << 22}};
    // A rearm is left pending on every lane before the scope starts, so whatever the first block
    // does with it is measured too.
    feed->rearmPending.fill(true);
    feed->rearmOrigin.fill(kRearmAtBlockStart);

    const test::RealtimeScope scope;
    for (int b = 0; b < 200; ++b) {  // long enough to fill every ring
        // Blocks 2, 5, 8 and so on are replayed and the two before each are live, so both paths
        // meet rings that are filling and then full.
        block.replay = b % 3 == 2;
        for (std::size_t i = 0; i < events.size(); ++i) events[i].position = std::int64_t{b} * 1024 + static_cast<std::int64_t>(i * 20);
        analysisFeed(*feed, lanes, block, b * 1024, b * 1024, &reference);
    }
    // The counts are taken before the first EXPECT, because building a failure message may itself
    // allocate and would then show up in the result.
    const test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    // Nothing drains the feed, so these drop counters must rise. They prove that the full-ring
    // paths really ran; without them a clean probe could just mean that the rings never filled.
    EXPECT_GT(feed->droppedWindowCount(), 0u);
    EXPECT_GT(feed->frames.droppedMismatchCount(), 0u);
    EXPECT_GT(feed->captures.droppedCaptures.load(), 0u);
}

// Covers the onset snapshot path in the same way, with no reference and no detection events. Each
// lane gets one level jump per block, and since nothing is drained the small store is soon full.
TEST(FeedRealtime, OnsetSnapshotsTouchNoAllocatorOrLock) {
    auto feed = std::make_unique<AnalysisFeed>();
    feed->prepare(48000, 1, false, 8, 1024, 4, true);  // a small ring, so it overflows
    std::vector<float> audio(1024, 0.3f);
    std::vector<detect::FrameSummary> summaries(4);
    std::array<FeedLaneView, kFeedLaneCount> lanes{};
    for (auto& l : lanes) {
        l.enabled = l.hasKit = true;
        l.snapshotOnsets = true;
        l.analysisSamples = audio.data();
        l.analysisCount = 1024;
        l.frameSummaries = summaries.data();
        l.frameSummaryCount = 4;
    }
    FeedBlock block;
    block.inputLeft = block.inputRight = audio.data();
    block.n = 1024;
    block.laneActive.fill(true);
    for (std::size_t k = 0; k < lanes.size(); ++k) block.laneLeft[k] = block.laneRight[k] = audio.data();

    const test::RealtimeScope scope;
    for (std::int64_t b = 0; b < 100; ++b) {
        for (std::size_t i = 0; i < summaries.size(); ++i) {
            // The four summaries lie at offsets 256, 512, 768 and 1024, the last one equal to
            // analysisEnd. The level jumps from 0.05 to 1.0 at offset 768 and falls back
            // afterwards, so the next block can show a fresh rise.
            summaries[i].position = b * 1024 + 256 * static_cast<std::int64_t>(i + 1);
            summaries[i].firstLevel = i == 2 ? 1.0f : 0.05f;
        }
        for (auto& l : lanes) l.analysisEnd = (b + 1) * 1024;
        analysisFeed(*feed, lanes, block, b * 1024, b * 1024, nullptr);
    }
    const test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_GT(feed->droppedSnapshotCount(), 0u);
}

// The analysis reset hands its invalidations to the map session's ring, and
// every kind of analysis ring takes records, until full and beyond, without
// the allocator or a lock.
TEST(FeedRealtime, AnalysisRingProducersTouchNoAllocatorOrLock) {
    auto feed = std::make_unique<AnalysisFeed>();
    feed->prepare(48000, 1, false, 8, 1024);
    auto rings = std::make_unique<map::AnalysisRings>();
    rings->prepare();
    rings->prepareRequests(48000, 0, 2304);
    feed->invalidationRing = &rings->invalidationRing;
    // Counts refusals from the block value, window and profile rings only. Each of these gets four
    // records more than it holds.
    std::uint64_t refused = 0;

    const test::RealtimeScope scope;
    // Each pass leaves one pending invalidation for the reset to move into the ring. Nobody reads
    // that ring, so once it is full the reset has to drop the record and count it.
    for (int i = 0; i < 40; ++i) {
        feed->pendingInvalidation.start = i;
        feed->pendingInvalidation.end = i + 1;
        feed->invalidationPending = 1;
        map::resetAnalysisState(*feed);
    }
    for (std::uint32_t i = 0; i < map::kBlockValueSlots + 4; ++i) {
        map::BlockValueRecord r;
        r.block = i;
        refused += rings->blockValueRing.push(r) ? 0 : 1;
    }
    // claim() returns null when the ring is full. In that case there is no slot to write and
    // publish() must not be called.
    for (std::uint32_t i = 0; i < rings->windowRing.capacity() + 4; ++i) {
        if (map::WindowRecord* slot = rings->windowRing.claim()) {
            slot->block = i;
            rings->windowRing.publish();
        } else {
            ++refused;
        }
    }
    for (std::uint32_t i = 0; i < map::kProfileRingSlots + 4; ++i) {
        if (map::ProfileRecord* slot = rings->profileRing->claim()) {
            slot->count = 16;
            rings->profileRing->publish();
        } else {
            ++refused;
        }
    }
    // The results of these pushes are ignored, so refusals here do not add to refused.
    for (std::uint32_t i = 0; i < 3 * map::kLaneEventSlots; ++i) {
        render::DetectionEvent e;
        e.frame = i;
        rings->laneEventRings[i % map::kLaneCount].push(e);
        rings->removalRing.push({static_cast<std::int64_t>(i), 1});
    }
    const test::RtCounts seen = scope.counts();
    EXPECT_TRUE(seen.clean()) << seen.describe();
    EXPECT_EQ(rings->invalidationRing.size(), map::kInvalidationSlots);
    // This holds only while kInvalidationSlots is at most 40; with a larger ring the unsigned
    // subtraction would wrap.
    EXPECT_EQ(feed->invalidationsDropped.load(), 40u - map::kInvalidationSlots);
    // Four refusals from each of the three counted rings.
    EXPECT_EQ(refused, 12u);
}

}  // namespace
}  // namespace kv6::render
