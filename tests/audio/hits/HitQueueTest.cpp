/*
 * Drives the queue that keeps one hit in hand while further ones wait, and releases each in the
 * block its due position falls in. The tests post hits and advance, then call beginBlock and
 * collectBlock to read hits and marks for that block. The last test stands apart: it compares two
 * structs over chosen byte ranges.
 */
#include "audio/hits/HitQueue.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace kv6::render {
namespace {

detect::HitRecord hitAt(std::int64_t position, std::int64_t due, float level = 0.5f)
{
    detect::HitRecord h;
    h.hitPosition = position;
    h.soundPosition = position;
    h.scheduledPosition = due;
    h.level = level;
    return h;
}

TEST(HitQueue, HitsWithOneDuePositionLeaveOneSampleApart)
{
    HitQueue q;
    q.beginBlock(0);
    for (int i = 0; i < 3; ++i) {
        q.post(hitAt(10 + i, 100));
        EXPECT_EQ(q.advance(64), 1);
    }
    q.beginBlock(64);
    const auto got = q.collectBlock(64);
    ASSERT_EQ(got.count, 3);
    // The block starts at 64, so due position 100 gives offset 100 - 64 = 36.
    EXPECT_EQ(got.entries[0].offset, 36);  // d
    EXPECT_EQ(got.entries[1].offset, 37);  // d + 1
    EXPECT_EQ(got.entries[2].offset, 38);  // d + 2
    EXPECT_EQ(got.entries[1].hit.hitPosition, 11);
    // The first hit goes straight in hand, so only the other two count as queued and dequeued.
    EXPECT_EQ(q.queuedHits, 2u);
    EXPECT_EQ(q.dequeuedHits, 2u);
    EXPECT_EQ(q.emittedHits, 3u);
}

TEST(HitQueue, BoundsDropAndCount)
{
    HitQueue q;
    q.beginBlock(0);
    q.post(hitAt(0, 5000, 0.9f));  // in hand
    q.advance(10);
    for (int i = 0; i < 9; ++i) {  // eight wait, the ninth is dropped
        q.post(hitAt(1 + i, 5000));
        q.advance(10);
    }
    EXPECT_EQ(q.waitingCount, 8);
    EXPECT_EQ(q.droppedHits, 1u);
    EXPECT_EQ(q.current.level, 0.9f);  // the hit in hand is unaffected

    // A hit due before the block is released and counted but not listed.
    HitQueue late;
    late.beginBlock(0);
    late.post(hitAt(0, 20));
    late.advance(5);
    late.beginBlock(100);
    EXPECT_EQ(late.collectBlock(64).count, 0);
    EXPECT_EQ(late.emittedHits, 1u);
}

TEST(HitQueue, MarksStartInTheirBlockAndClipAtTheHit)
{
    HitQueue q;
    q.markLength = 300;
    q.beginBlock(0);
    q.post(hitAt(100, 200));  // 200 - 300 < 100: clipped to the hit position
    q.advance(128);
    q.post(hitAt(120, 600));  // mark starts at 300
    q.advance(128);
    EXPECT_EQ(q.clippedMarks, 1u);
    q.beginBlock(0);
    q.collectBlock(128);
    ASSERT_EQ(q.blockMarkCount, 1);
    EXPECT_EQ(q.blockMarks[0].offset, 100);
    EXPECT_EQ(q.blockMarks[0].end, 200);
    q.beginBlock(256);
    q.collectBlock(128);  // 300 begins in 256..384 and ends after it
    ASSERT_EQ(q.blockMarkCount, 1);
    // offset counts from the block start (300 - 256 = 44), while end stays an absolute position:
    // 600, not 344.
    EXPECT_EQ(q.blockMarks[0].offset, 44);
    EXPECT_EQ(q.blockMarks[0].end, 600);
    EXPECT_EQ(q.markCount, 0);
}

struct Padded {
    std::uint8_t flag;
    // three padding bytes
    float value;
    std::int32_t last;
};

TEST(HitQueue, FieldGroupComparisonIgnoresPaddingAndComparesFloatBits)
{
    Padded a, b;
    // Different fill bytes make the padding differ, so a comparison of the whole structs would
    // fail.
    std::memset(&a, 0x11, sizeof a);
    std::memset(&b, 0x77, sizeof b);
    a.flag = b.flag = 1;
    a.value = b.value = 0.25f;
    a.last = b.last = 9;
    // The second group spans 8 bytes, value and last together; the padding lies in neither group.
    const FieldGroup groups[] = {{offsetof(Padded, flag), 1}, {offsetof(Padded, value), 8}};
    EXPECT_TRUE(sameFieldGroups(&a, &b, groups, 2));
    // As floats 0.0f and -0.0f are equal, but their sign bits differ, so a comparison by bytes
    // tells them apart.
    b.value = -0.0f;
    a.value = 0.0f;
    EXPECT_FALSE(sameFieldGroups(&a, &b, groups, 2));
}

}  // namespace
}  // namespace kv6::render
