/*
 * Feeds short hand-made blocks to the peak strip, the scope feed and the scope sink, and compares
 * the stored values with ones worked out by hand. A strip's block runs in a fixed order:
 * beginBlock fixes how many buckets the block touches, addPair or addGain raises their values, and
 * endBlock moves the finished buckets into history. What is left in an unfinished bucket waits in
 * carry, with its fill in bucketPosition, so the outcome of one block depends on the blocks before
 * it.
 */
#include "audio/chain/PeakStrip.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace kv6::render {
namespace {

using Strip = PeakStrip<6>;

// The bucket length has to be set before the first beginBlock, since the bucket count of a block
// is worked out from it.
std::unique_ptr<Strip> makeStrip(int bucketLength) {
    auto s = std::make_unique<Strip>();
    s->bucketLength = bucketLength;
    return s;
}

// The index counts finished buckets since the start, as historyCount does, and wraps into the ring
// here. Only the latest kStripHistory buckets can be read back this way.
float historyAt(const Strip& s, std::uint64_t index, int tap) {
    return s.history[static_cast<std::size_t>(index % kStripHistory)][static_cast<std::size_t>(tap)];
}

TEST(PeakStripTest, BucketsFollowTheBlockAcrossBoundaries) {
    auto s = makeStrip(4);
    std::vector<float> l(10, 0.0f), r(10, 0.0f);
    l[1] = 0.5f;
    r[5] = -0.8f;   // bucket 1
    l[9] = std::numeric_limits<float>::quiet_NaN();  // counts as 0
    l[8] = 0.25f;   // bucket 2, left open
    s->beginBlock(10);
    // Ten frames over buckets of 4 touch frames 0-3, 4-7 and 8-9, so the partly filled third
    // bucket is counted too.
    EXPECT_EQ(s->bucketCount, 3);
    s->addPair(0, l.data(), r.data(), 10);
    s->endBlock();
    ASSERT_EQ(s->historyCount.load(), 2u);
    EXPECT_FLOAT_EQ(historyAt(*s, 0, 0), 0.5f);
    // The peak is a magnitude over both channels, so -0.8 on the right reads as 0.8.
    EXPECT_FLOAT_EQ(historyAt(*s, 1, 0), 0.8f);
    EXPECT_FLOAT_EQ(s->carry[0], 0.25f);
    EXPECT_EQ(s->bucketPosition, 2);

    // The split bucket keeps the larger part: 0.25 carried against 0.1 now.
    std::vector<float> l2(2, 0.1f), r2(2, 0.0f);
    s->beginBlock(2);
    // The block starts at position 2, so its two frames complete the open bucket and touch no
    // other.
    EXPECT_EQ(s->bucketCount, 1);
    s->addPair(0, l2.data(), r2.data(), 2);
    s->endBlock();
    ASSERT_EQ(s->historyCount.load(), 3u);
    EXPECT_FLOAT_EQ(historyAt(*s, 2, 0), 0.25f);
    EXPECT_EQ(s->carry[0], 0.0f);
    EXPECT_EQ(s->bucketPosition, 0);
}

TEST(PeakStripTest, SilenceAddsNothingButStillAdvances) {
    auto s = makeStrip(4);
    std::vector<float> z(8, 0.0f), neg(8, -0.0f);
    // A carried peak must come out in the first finished bucket even if the block itself is
    // silent, and must not leak into the second.
    s->carry[1] = 0.6f;
    s->beginBlock(8);
    s->addPair(1, z.data(), neg.data(), 8);  // -0.0 has a zero magnitude
    s->endBlock();
    ASSERT_EQ(s->historyCount.load(), 2u);
    EXPECT_FLOAT_EQ(historyAt(*s, 0, 1), 0.6f);
    EXPECT_EQ(historyAt(*s, 1, 1), 0.0f);
    EXPECT_EQ(s->bucketPosition, 0);
}

TEST(PeakStripTest, LongBlockFoldsItsTailIntoTheLastBucket) {
    auto s = makeStrip(1);
    const int n = kStripBuckets + 100;
    std::vector<float> l(static_cast<std::size_t>(n), 0.0f), r(l);
    r[static_cast<std::size_t>(n - 1)] = 0.9f;
    s->beginBlock(n);
    // With one frame per bucket the block would need 100 buckets more than the strip has. The
    // count stops at kStripBuckets, and history then advances by that many, not by n.
    EXPECT_EQ(s->bucketCount, kStripBuckets);
    s->addPair(0, l.data(), r.data(), n);
    EXPECT_FLOAT_EQ(s->peaks[0][kStripBuckets - 1], 0.9f);
    s->endBlock();
    EXPECT_EQ(s->historyCount.load(), static_cast<std::uint64_t>(kStripBuckets));
    EXPECT_EQ(s->carry[0], 0.0f);
}

TEST(ScopeFeedTest, GainTapStaysAtUnityAndPeaksFallToZero) {
    auto feed = std::make_unique<ScopeFeed>();
    feed->peaksStrip.bucketLength = 4;
    feed->gainStrip.bucketLength = 8;
    std::vector<float> l(8, 0.5f), z(8, 0.0f);
    feed->push(l.data(), z.data(), 8);
    // The strips close buckets at their own pace: 8 frames make two buckets of 4 in one and a
    // single bucket of 8 in the other.
    ASSERT_EQ(feed->peaksStrip.historyCount.load(), 2u);
    EXPECT_FLOAT_EQ(feed->peaksStrip.history[0][0], 0.5f);
    EXPECT_FLOAT_EQ(feed->peaksStrip.history[0][ScopeFeed::kGainTap], 1.0f);
    EXPECT_EQ(feed->gainStrip.historyCount.load(), 1u);
    feed->push(z.data(), z.data(), 8);
    // Index 2 is the first bucket of the second push, so a peak of 0.5 left over from the first
    // push would show here.
    EXPECT_EQ(feed->peaksStrip.history[2][0], 0.0f);
    EXPECT_FLOAT_EQ(feed->peaksStrip.history[2][ScopeFeed::kGainTap], 1.0f);
}

// The post shaper's gain taps: per bucket the largest lift above 1 and the largest
// cut below 1; a NaN gain raises nothing, a gain of exactly 1 leaves both at 0.
TEST(PeakStripTest, GainTapsTakeTheLiftAndTheCutPerBucket) {
    auto s = makeStrip(4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> gain{1.0f, 1.5f, 0.75f, 1.0f, 0.25f, nan, 1.0f, 1.25f, 1.0f, 1.0f};
    s->beginBlock(10);
    s->addGain(4, 5, gain.data(), 10);
    s->endBlock();
    ASSERT_EQ(s->historyCount.load(), 2u);
    EXPECT_FLOAT_EQ(historyAt(*s, 0, 4), 0.5f);
    // The cut is stored as a positive distance from 1: the lowest gain in frames 0-3 is 0.75,
    // giving 0.25.
    EXPECT_FLOAT_EQ(historyAt(*s, 0, 5), 0.25f);
    EXPECT_FLOAT_EQ(historyAt(*s, 1, 4), 0.25f);
    EXPECT_FLOAT_EQ(historyAt(*s, 1, 5), 0.75f);
    EXPECT_EQ(s->carry[4], 0.0f) << "the open bucket held gains of 1 only";
    EXPECT_EQ(s->carry[5], 0.0f);
}

// The scope sink's ring: the mid of the pair, the count grown by the block, a block
// that wraps the ring continuing at its start.
TEST(ScopeSinkTest, AppendsTheMidAndWrapsTheRing) {
    auto sink = std::make_unique<ScopeSink>();
    std::vector<float> l(600), r(600);
    for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] = static_cast<float>(i) * 0.001f;
        r[i] = -0.25f;  // left and right differ
    }
    sink->append(l.data(), r.data(), 600);
    ASSERT_EQ(sink->ringCount.load(), 600u);
    EXPECT_FLOAT_EQ(sink->ring[0], -0.125f);
    EXPECT_EQ(sink->ring[599], (l[599] + r[599]) * 0.5f);
    // Moving the counter puts the write position 100 frames before the ring's end without filling
    // it. Of the next 300 frames, 0-99 fill the end and 100-299 land in slots 0-199.
    sink->ringCount.store(ScopeSink::kRingLength - 100);
    sink->append(l.data(), r.data(), 300);
    // The counter is a running total that is not wrapped; only the slot index is.
    EXPECT_EQ(sink->ringCount.load(), static_cast<std::uint64_t>(ScopeSink::kRingLength + 200));
    EXPECT_EQ(sink->ring[ScopeSink::kRingLength - 1], (l[99] + r[99]) * 0.5f);
    EXPECT_EQ(sink->ring[199], (l[299] + r[299]) * 0.5f);
    sink->append(l.data(), r.data(), 0);
    EXPECT_EQ(sink->ringCount.load(), static_cast<std::uint64_t>(ScopeSink::kRingLength + 200));
}

}  // namespace
}  // namespace kv6::render
