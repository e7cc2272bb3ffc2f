/*
 * Exercises AudioEventQueue as a bounded ring that many threads push into and one drains. Records
 * go in as a code, a few numbers and an optional static text, and come out through a callback or
 * as log lines. The tests pin down order, what happens when the ring is full, the absence of
 * allocations in push, and the bookkeeping that ties pushed, dropped and received records
 * together.
 */
#include "runtime/AudioEventQueue.h"

#include "AllocationCounter.h"
#include "audio/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using kv6::rt::AudioEvent;
using kv6::rt::AudioEventQueue;

TEST(AudioEventQueue, KeepsOrderValuesAndStaticTextIntoTheLog)
{
    // Clears earlier log lines, so the count of three below covers this test alone.
    kv6::diag::testhooks::reset();
    AudioEventQueue<8> q;
    EXPECT_TRUE(q.push(0x0107, {3, 2.5, -7}));
    EXPECT_TRUE(q.push(0x0107, {1, 2, 3, 4, 5, 6, 7}, "block"));  // the seventh value is dropped
    EXPECT_TRUE(q.push(0x0107, {}));
    EXPECT_EQ(q.drainToLog(), 3u);
    EXPECT_EQ(q.drainToLog(), 0u);
    const auto lines = kv6::test::eventLines(0x0107);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "D 0x0107 3 2.5 -7");
    EXPECT_EQ(lines[1], "D 0x0107 1 2 3 4 5 6 | block");
    EXPECT_EQ(lines[2], "D 0x0107");
}

TEST(AudioEventQueue, AFullQueueDropsTheNewestAndCountsIt)
{
    AudioEventQueue<4> q;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(q.push(1, {i}));
    // All four slots are taken, so 99 and 100 are refused and the stored 0 to 3 stay untouched.
    EXPECT_FALSE(q.push(1, {99}));
    EXPECT_FALSE(q.push(1, {100}));
    EXPECT_EQ(q.overflowCount(), 2u);

    std::vector<std::int64_t> seen;
    // The limit of 2 takes out 0 and 1 and leaves 2 and 3, which frees exactly two slots. Pushes 4
    // and 5 fill them and 6 is refused as the third drop.
    EXPECT_EQ(q.drain([&](const AudioEvent& e) { seen.push_back(e.integer(0)); }, 2), 2u);
    // Room again for two; the ring wraps around.
    EXPECT_TRUE(q.push(1, {4}));
    EXPECT_TRUE(q.push(1, {5}));
    EXPECT_FALSE(q.push(1, {6}));
    q.drain([&](const AudioEvent& e) { seen.push_back(e.integer(0)); });
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(q.overflowCount(), 3u);
}

TEST(AudioEventQueue, PushAllocatesNothing)
{
    static AudioEventQueue<64> q;  // the queue itself lives outside the counted span
    const kv6::test::AllocationScope scope;
    // Nobody drains, so the first 64 pushes fill the ring and the other 136 are dropped; the span
    // covers both outcomes.
    for (int i = 0; i < 200; ++i)
        q.push(0x0108, {i, 0.5 * i, static_cast<std::int64_t>(i) << 40}, "x");
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(q.overflowCount(), 200u - 64u);
}

// Four producers push while the reader drains: every record arrives exactly
// once, each producer's records in its own order, and pushed + dropped adds up.
TEST(AudioEventQueue, ManyProducersOneReader)
{
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 20000;
    static AudioEventQueue<256> q;
    std::atomic<int> started{0};
    std::atomic<bool> done{false};
    std::array<std::uint64_t, kProducers> accepted{};
    std::array<std::uint64_t, kProducers> allocations{};

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            started.fetch_add(1);
            // Spins until all four producers run, so that their pushes really compete. The
            // allocation scope opens after this, which keeps thread start-up out of the count.
            while (started.load() < kProducers) {
            }
            const kv6::test::AllocationScope scope;
            for (int i = 0; i < kPerProducer; ++i)
                if (q.push(2, {p, i}))
                    ++accepted[static_cast<std::size_t>(p)];
            allocations[static_cast<std::size_t>(p)] = scope.count();
        });
    }

    std::array<std::int64_t, kProducers> last{-1, -1, -1, -1};
    std::array<std::uint64_t, kProducers> received{};
    bool ordered = true;
    const auto take = [&](const AudioEvent& e) {
        const auto p = static_cast<std::size_t>(e.integer(0));
        // Drops may leave gaps, so the index only has to grow; a repeated or reordered record
        // fails the strict comparison. Starting at -1 lets index 0 pass.
        ordered = ordered && e.integer(1) > last[p];
        last[p] = e.integer(1);
        ++received[p];
    };
    std::thread reader([&] {
        while (!done.load())
            q.drain(take, 32);
    });
    for (auto& t : producers)
        t.join();
    // Set only after the producers are joined. The reader may then leave with records still
    // queued, so the drain after its join collects the rest. The joins also let this thread use
    // the plain arrays and the callback's state without atomics.
    done.store(true);
    reader.join();
    q.drain(take);

    EXPECT_TRUE(ordered);
    std::uint64_t totalAccepted = 0;
    for (int p = 0; p < kProducers; ++p) {
        EXPECT_EQ(received[static_cast<std::size_t>(p)], accepted[static_cast<std::size_t>(p)]) << p;
        EXPECT_EQ(allocations[static_cast<std::size_t>(p)], 0u) << p;
        totalAccepted += accepted[static_cast<std::size_t>(p)];
    }
    EXPECT_EQ(totalAccepted + q.overflowCount(), static_cast<std::uint64_t>(kProducers * kPerProducer));
    EXPECT_EQ(q.pushedCount(), totalAccepted);
    // Drained to the end: the whole ring is free again.
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(q.push(3, {i}));
}
