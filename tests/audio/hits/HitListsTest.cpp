/*
 * Checks the fixed-size lists that carry hits from a queue sorted by due position into one block's
 * output. mergeDue takes the hits due in the block out of the queue and interleaves them with
 * those already listed, turning positions into offsets from the block start. Both lists have a
 * limit and count what they lose in dropped.
 */
#include "audio/hits/HitLists.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv6::render {
namespace {

detect::QueuedHit queued(std::int64_t due, std::int64_t id)
{
    detect::QueuedHit q;
    q.due = due;
    q.hit.hitPosition = id;
    return q;
}

TEST(HitLists, DueQueueKeepsOrderAndDropsWhenFull)
{
    DueQueue<16> q;
    EXPECT_TRUE(q.insert(queued(50, 1)));
    EXPECT_TRUE(q.insert(queued(20, 2)));
    EXPECT_TRUE(q.insert(queued(50, 3)));  // equal due: behind the existing one
    EXPECT_EQ(q.entries[0].hit.hitPosition, 2);
    EXPECT_EQ(q.entries[1].hit.hitPosition, 1);
    EXPECT_EQ(q.entries[2].hit.hitPosition, 3);
    for (int i = 0; i < 13; ++i)
        q.insert(queued(100 + i, 10 + i));
    EXPECT_EQ(q.count, 16);
    EXPECT_FALSE(q.insert(queued(5, 99)));
    EXPECT_EQ(q.dropped, 1u);
    // dropAll adds what it discards to the count: 1 refused insert plus 16 cleared entries give
    // 17.
    q.dropAll();
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(q.dropped, 17u);
}

TEST(HitLists, MergeInterleavesByOffsetAndKeeps128)
{
    auto list = std::make_unique<OutputList>();
    auto scratch = std::make_unique<OutputList>();
    auto queue = std::make_unique<DueQueue<256>>();
    list->append({10, {}});
    list->append({30, {}});
    queue->insert(queued(990, 1));     // before the block: offset 0
    queue->insert(queued(1010, 2));    // offset 10, behind the listed 10
    queue->insert(queued(1100, 3));    // next block: stays
    mergeDue(*queue, *list, *scratch, 1000, 64);
    ASSERT_EQ(list->count, 4);
    EXPECT_EQ(list->entries[0].offset, 0);
    EXPECT_EQ(list->entries[1].offset, 10);
    EXPECT_EQ(list->entries[2].hit.hitPosition, 2);
    EXPECT_EQ(list->entries[3].offset, 30);
    ASSERT_EQ(queue->count, 1);
    EXPECT_EQ(queue->entries[0].hit.hitPosition, 3);

    // 129 due hits: the 129th is lost and counted.
    list->count = 0;
    queue->count = 0;
    for (int i = 0; i < 129; ++i)
        queue->insert(queued(2000 + i, i));
    // The block covers 2000 to 2255, so all 129 hits (due 2000 to 2128) belong to it. The queue
    // ends empty: the hit that finds no room is not kept for the next block.
    mergeDue(*queue, *list, *scratch, 2000, 256);
    EXPECT_EQ(list->count, 128);
    EXPECT_EQ(list->entries[127].hit.hitPosition, 127);
    EXPECT_EQ(list->dropped, 1u);
    EXPECT_EQ(queue->count, 0);
}

}  // namespace
}  // namespace kv6::render
