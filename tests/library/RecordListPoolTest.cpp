#include "library/core/RecordListPool.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using kv6::lib::IndexRecord;
using kv6::lib::RecordListPool;

// Long enough for the text to live on the heap, so reuse keeps real buffers.
IndexRecord record(int i, const char* folder = "/library/some/long/folder/name/")
{
    IndexRecord r;
    r.path = folder + std::to_string(i) + ".wav";
    r.measurementPath = "/measurements/rows/" + std::to_string(i) + ".kvm";
    r.fileSize = static_cast<std::uint64_t>(i);
    return r;
}

std::vector<IndexRecord> records(int n, const char* folder = "/library/some/long/folder/name/")
{
    std::vector<IndexRecord> out;
    for (int i = 0; i < n; ++i)
        out.push_back(record(i, folder));
    return out;
}

TEST(RecordListPool, OnlyAListNobodyHoldsIsFilledAgainAndHeldOnesKeepTheirRecords)
{
    const auto pool = std::make_shared<RecordListPool>();
    const auto first = records(50);
    auto held = pool->copyOf(first);
    auto dropped = pool->copyOf(records(80, "/other/"));
    const auto* droppedList = dropped.get();
    EXPECT_NE(held.get(), droppedList);
    dropped.reset();
    EXPECT_TRUE(pool->holdsList());

    // Fewer records than the reused list had: exactly these, none of the old tail.
    const auto next = records(30, "/next/");
    auto reused = pool->copyOf(next);
    EXPECT_EQ(reused.get(), droppedList);
    EXPECT_EQ(*reused, next);
    EXPECT_FALSE(pool->holdsList());
    // More records than it had.
    reused.reset();
    const auto grown = records(200, "/grown/");
    reused = pool->copyOf(grown);
    EXPECT_EQ(reused.get(), droppedList);
    EXPECT_EQ(*reused, grown);

    // Nothing came back meanwhile: a new list, and the held one is untouched throughout.
    const auto fresh = pool->copyOf(first);
    EXPECT_NE(fresh.get(), held.get());
    EXPECT_NE(fresh.get(), reused.get());
    EXPECT_EQ(*held, first);
}

TEST(RecordListPool, SelectedRecordsKeepTheirOrder)
{
    const auto pool = std::make_shared<RecordListPool>();
    pool->copyOf(records(10, "/old/")).reset();  // parked: the selection reuses it
    const auto all = records(6);
    const std::vector<std::uint8_t> keep{0, 1, 1, 0, 0, 1};
    const auto list = pool->copyOf(all, keep, 3);
    EXPECT_EQ(*list, (std::vector<IndexRecord>{all[1], all[2], all[5]}));
}

TEST(RecordListPool, KeepsOneListAndNoneOnceClearedUntilTheNextTake)
{
    const auto pool = std::make_shared<RecordListPool>();
    auto a = pool->copyOf(records(5));
    auto b = pool->copyOf(records(5));
    const auto* aList = a.get();
    a.reset();
    b.reset();  // one is kept already: this one is freed
    auto again = pool->take();
    EXPECT_EQ(again.get(), aList);
    EXPECT_FALSE(pool->holdsList());

    pool->clear();
    again.reset();  // returns after the clear: freed
    EXPECT_FALSE(pool->holdsList());
    auto later = pool->take();
    later.reset();
    EXPECT_TRUE(pool->holdsList());
    pool->clear();
    EXPECT_FALSE(pool->holdsList());
}

TEST(RecordListPool, AListOutlivingItsPoolIsFreedWhereItsLastOwnerLetsGo)
{
    auto pool = std::make_shared<RecordListPool>();
    auto list = pool->copyOf(records(20));
    pool.reset();
    // The last owner is another thread, as a reader on the message thread would be.
    std::thread([held = std::move(list)]() mutable { held.reset(); }).join();
    SUCCEED();  // the sanitizer runs see a leak or a use after free
}

TEST(RecordListPool, AListComingBackFromAnotherThreadIsReusedWhole)
{
    const auto pool = std::make_shared<RecordListPool>();
    auto list = pool->copyOf(records(100, "/first/"));
    const auto* raw = list.get();
    std::thread([held = std::move(list)]() mutable {
        // A reader's last look before it lets go.
        std::size_t length = 0;
        for (const auto& r : *held)
            length += r.path.size();
        EXPECT_GT(length, 0u);
        held.reset();
    }).join();
    const auto next = records(100, "/second/");
    const auto reused = pool->copyOf(next);
    EXPECT_EQ(reused.get(), raw);
    EXPECT_EQ(*reused, next);
}

}  // namespace
