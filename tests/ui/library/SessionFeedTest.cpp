/*
 * Builds capture sources, index snapshots and lane boards by hand and checks what the session feed
 * derives from them. A source gives a lane's key, with the hits and tag of its recording; posting
 * a new key with a snapshot and hits makes a numbered job; a lane's matches count as ready when
 * they carry the key asked for. The expected keys are rebuilt with the same mixing function, so
 * the order of the mixed values is pinned too.
 */
#include "ui/library/SessionFeed.h"

#include <gtest/gtest.h>

namespace kv6::ui::library {
namespace {

TEST(SessionFeed, CaptureKeyMixesClassGenerationAndCapture)
{
    SessionCaptureSource source;
    source.generation = {4, 9};
    const auto mix = rt::fnv1a64Mix;
    EXPECT_EQ(sessionCaptureKey(source, 6, 0).key, 0u);
    EXPECT_EQ(sessionCaptureKey(source, -3, 0).key, 0u);
    // Lane 0 without a capture mixes 0, the first generation number, 4, and 0. Lane 5 below mixes
    // the second number, 9, so the two groups of lanes change keys independently.
    const std::uint64_t none = mix(mix(mix(0x14650fb0739d0383ull, 0), 4), 0);
    EXPECT_EQ(sessionCaptureKey(source, 0, 0).key, none);
    EXPECT_FALSE(sessionCaptureKey(source, 0, 0).hits.has_value());
    EXPECT_NE(sessionCaptureKey(source, 0, 1).key, none);

    // Lane 5 with a capture: the last matching recording gives the hits and the tag.
    source.slots[5][1] = {true, 77, 3};
    source.recordings.push_back({5, 77, 1, {{10, 0.5f}}, 1});
    source.recordings.push_back({5, 77, 1, {{20, 0.25f}, {30, 1.0f}}, 2});
    source.recordings.push_back({5, 78, 1, {}, 3});
    const auto k = sessionCaptureKey(source, 5, 1);
    const std::uint64_t expected = mix(mix(mix(mix(mix(0x14650fb0739d0383ull, 1), 9), 1), 77), 3);
    EXPECT_EQ(k.key, expected);
    ASSERT_TRUE(k.hits.has_value());
    EXPECT_EQ(k.hits->size(), 2u);
    EXPECT_EQ(k.tag, 2u);
    source.slots[5][1].revision = 4;
    EXPECT_NE(sessionCaptureKey(source, 5, 1).key, expected);
    // A valid slot without its recording reads as no capture.
    source.slots[2][0] = {true, 5, 0};
    EXPECT_EQ(sessionCaptureKey(source, 2, 0).key, none);
}

TEST(SessionFeed, PostIgnoresARepeatedKeyAndClampsTheLane)
{
    LibrarySessionFeed feed;
    lib::IndexSnapshot snapshot;
    snapshot.generation = 7;
    snapshot.records = std::make_shared<std::vector<lib::IndexRecord>>(1);
    feed.post(11, snapshot, CapturedHits{{1, 1.0f}}, 9);
    EXPECT_EQ(feed.requestSerial, 1u);
    EXPECT_EQ(feed.job.lane, 5);
    EXPECT_EQ(feed.job.snapshot.records, snapshot.records);  // shared, not copied
    EXPECT_TRUE(feed.job.hits.has_value());
    // Key 11 again, now without hits and for lane 0: the job keeps lane 5 and serial 1, as the key
    // alone decides.
    feed.post(11, snapshot, std::nullopt, 0);
    EXPECT_EQ(feed.requestSerial, 1u);
    EXPECT_EQ(feed.job.lane, 5);
    feed.post(12, snapshot, std::nullopt, -3);
    EXPECT_EQ(feed.requestSerial, 2u);
    EXPECT_EQ(feed.job.lane, 0);
    EXPECT_FALSE(feed.job.hits.has_value());
    EXPECT_EQ(feed.job.serial, 2u);
}

TEST(SessionFeed, LaneMatchesReadyAndCacheReset)
{
    LaneMatchBoard board;
    auto& l = board.lanes[5];
    l.hasCaptureKey = true;
    l.captureKey = 8;
    // The capture key is set and equal, but no matches have arrived for it yet.
    EXPECT_FALSE(laneMatchesReady(board, 5, 8));
    l.matches = std::make_shared<lib::Psr6>();
    l.matchesReady = true;
    l.matchesKey = 8;
    EXPECT_TRUE(laneMatchesReady(board, 5, 8));
    EXPECT_FALSE(laneMatchesReady(board, 5, 9));
    EXPECT_FALSE(laneMatchesReady(board, 6, 8));
    EXPECT_EQ(board.matchesOf(5), l.matches);
    EXPECT_EQ(board.matchesOf(-1), nullptr);

    FeedCache cache;
    cache.requestPending = true;
    cache.hasResultKey = true;
    cache.result = std::make_shared<int>(1);
    resetSharedCache(cache);
    EXPECT_FALSE(cache.requestPending);
    EXPECT_FALSE(cache.hasResultKey);
    EXPECT_EQ(cache.result, nullptr);
    // Both generations move on to 1 instead of being cleared with the flags.
    EXPECT_EQ(cache.requestGeneration, 1u);
    EXPECT_EQ(cache.resultGeneration, 1u);
}

}  // namespace
}  // namespace kv6::ui::library
