/*
 * Exercises the process-wide heartbeat, map cache and bus, checking that the holders hand out one
 * shared object on repeated calls.
 */
#include "processor/shared/Heartbeat.h"
#include "processor/shared/ProcessServices.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

using namespace kv6;

TEST(Heartbeat, ADeliveredHeartbeatStampsAndCounts)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto& h = telem::heartbeat();
    // The counter belongs to the whole process, so the test compares against its present value
    // instead of assuming zero.
    const std::uint32_t before = h.count.load();
    ASSERT_TRUE(telem::requestHeartbeat());
    EXPECT_EQ(h.pending.load(), 1);
    EXPECT_FALSE(telem::requestHeartbeat());  // one at a time
    // Messages are delivered in order: the heartbeat, then the stop.
    juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    // Returns only once the queued stop has run, so the heartbeat posted earlier has already been
    // handled.
    juce::MessageManager::getInstance()->runDispatchLoop();
    EXPECT_EQ(h.count.load(), before + 1);
    EXPECT_EQ(h.pending.load(), 0);
    EXPECT_GT(h.lastMs.load(), 0);
}

TEST(Heartbeat, WithoutAMessageManagerPostingFailsAndClearsTheFlag)
{
    auto& h = telem::heartbeat();
    EXPECT_FALSE(telem::postHeartbeat());
    EXPECT_FALSE(telem::requestHeartbeat());
    // A flag left at 1 after a failed post would make later requests be refused as already
    // pending.
    EXPECT_EQ(h.pending.load(), 0);
}

TEST(MapCache, OwnersGetIdsInOrder)
{
    auto cache = mapCacheHolder();
    const std::uint64_t a = cache->registerOwner();
    const std::uint64_t b = cache->registerOwner();
    EXPECT_EQ(b, a + 1);
    // at() throws for a missing key, so this also proves that registering created the entry.
    EXPECT_EQ(cache->dropCounts.at(a), 0u);
    EXPECT_EQ(cache->byteCap, 67108864u);
    EXPECT_EQ(mapCacheHolder(), cache);
}

TEST(SharedBus, IsZeroFilledAndAligned)
{
    auto bus = acquireSharedBus();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bus.get()) % 64, 0u);
    EXPECT_EQ(bus->instanceCounter.load(), 0u);
    for (const auto& slot : bus->slots)
        for (const auto& w : slot.words)
            EXPECT_EQ(w.load(), 0u);
    // The first handle is still held here, so the second call must find the same live bus.
    EXPECT_EQ(acquireSharedBus(), bus);
}
