#include "audio/feed/FeedRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

namespace kv6::render {
namespace {

TEST(FeedRing, DropsWhenFullAndRecoversAcrossTheCountWrap) {
    auto ring = std::make_unique<FeedRing<std::uint64_t, 4>>();
    ring->resetCounts(0xFFFFFFFEu);  // the counts wrap after two records
    std::uint64_t next = 0;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(ring->push(next + i));
        EXPECT_FALSE(ring->push(999));
        EXPECT_EQ(ring->size(), 4u);
        std::uint64_t got = 0;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(ring->pop(got));
            EXPECT_EQ(got, next + i);
        }
        EXPECT_FALSE(ring->pop(got));
        next += 4;
    }
}

// A store asked for a capacity that does not divide 2^32 still keeps its
// records in order across the count wrap: the capacity is rounded up.
TEST(FeedStore, CapacityIsAPowerOfTwoSoTheWrapKeepsOrder) {
    struct Case {
        std::uint32_t asked, capacity;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {6, 8}, {8, 8}, {9, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        FeedStore<std::uint32_t> store;
        store.prepare(c.asked);
        EXPECT_EQ(store.capacity(), c.capacity);
    }

    FeedStore<std::uint32_t> store;
    EXPECT_EQ(store.claim(), nullptr);  // unprepared
    store.prepare(6);
    store.resetCounts(0xFFFFFFFBu);
    std::uint32_t written = 0;
    std::uint32_t read = 0;
    for (int step = 0; step < 40; ++step) {
        // Fill until full, then read half: the wrap falls inside the first rounds.
        while (std::uint32_t* slot = store.claim()) {
            *slot = written++;
            store.publish();
        }
        EXPECT_EQ(store.size(), store.capacity());
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t* front = store.front();
            ASSERT_NE(front, nullptr);
            EXPECT_EQ(*front, read++);
            store.release();
        }
    }
}

TEST(FeedRing, OneProducerOneConsumerSeeEveryRecordInOrder) {
    struct Record {
        std::uint64_t a = 0;
        std::uint64_t b = 0;  // a written copy of a: a torn read shows as a != b
    };
    auto ring = std::make_unique<FeedRing<Record, 64>>();
    constexpr std::uint64_t total = 200000;
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < total;)
            if (ring->push(Record{i, i})) ++i;
            else std::this_thread::yield();
    });
    std::uint64_t expected = 0;
    Record r;
    while (expected < total) {
        if (!ring->pop(r)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(r.a, expected);
        ASSERT_EQ(r.b, expected);
        ++expected;
    }
    producer.join();
}

}  // namespace
}  // namespace kv6::render
