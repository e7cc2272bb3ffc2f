// The three-copy hand-over between one writer and one reader thread: 100,000
// publications of a record whose every field carries the same number, read by a real
// reader thread meanwhile. A torn copy (fields of two publications) shows as two
// numbers; the copies the reader sees never go backwards. The writer never writes
// the copy being read, which ThreadSanitizer would report.
#include "runtime/ThreeSlotExchange.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace kv6::rt {
namespace {

// The size of a note map's head: notes, switches and splits.
struct Head {
    std::array<std::uint32_t, 12> words{};
    std::array<float, 5> splits{};
};

Head headOf(std::uint32_t n)
{
    Head h;
    h.words.fill(n);
    h.splits.fill(static_cast<float>(n));
    return h;
}

TEST(ThreeSlotExchange, AReaderNeverSeesATornRecord)
{
    ThreeSlotExchange<Head> exchange;
    constexpr std::uint32_t kChanges = 100000;
    std::atomic<bool> done{false};
    std::uint64_t reads = 0, torn = 0, backwards = 0;
    std::uint32_t last = 0;
    std::thread reader([&] {
        // Reads until the writer is through, then once more for the last copy.
        for (bool finished = false; !finished;) {
            finished = done.load(std::memory_order_acquire);
            exchange.read([&](const Head& h) {
                const std::uint32_t n = h.words[0];
                for (std::uint32_t w : h.words)
                    torn += w != n ? 1 : 0;
                for (float f : h.splits)
                    torn += f != static_cast<float>(n) ? 1 : 0;
                backwards += n < last ? 1 : 0;
                last = n;
            });
            ++reads;
        }
    });
    for (std::uint32_t n = 1; n <= kChanges; ++n)
        exchange.publish(headOf(n));
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    EXPECT_EQ(last, kChanges);
    EXPECT_GE(reads, 1u);
    EXPECT_EQ(exchange.publications.load(), kChanges);
}

TEST(ThreeSlotExchange, TheWriterSkipsThePublishedAndTheHeldCopy)
{
    ThreeSlotExchange<Head> exchange;
    exchange.publish(headOf(1));  // into copy 1 (copy 0 is published at the start)
    EXPECT_EQ(exchange.published.load(), 1);
    const std::int32_t held = exchange.acquire();
    EXPECT_EQ(held, 1);
    exchange.publish(headOf(2));  // copy 0
    exchange.publish(headOf(3));  // copy 2: 0 is published, 1 is held
    EXPECT_EQ(exchange.published.load(), 2);
    EXPECT_EQ(exchange.slots[1].words[0], 1u);
    exchange.release();
    EXPECT_EQ(exchange.readCopy().words[0], 3u);
}

}  // namespace
}  // namespace kv6::rt
