/*
 * Checks how stream slots are sized, handed out, released and reused, and how requests for them
 * enter the ring. The tests run on one context and play the worker's part by storing epochs and
 * write positions by hand. A reset leaves no slot active, so sizeActiveStreamEntries has to run
 * before acquireStreamEntry can return anything but -1. A released slot comes back through
 * purgeExpiredEvents once the epoch has moved on, or immediately when the worker is parked.
 */
#include "audio/stream/RenderWorker.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "audio/stream/MemorySource.h"

namespace kv6::render {
namespace {

class SlotPool : public ::testing::Test {
protected:
    void SetUp() override { reset(64, 0); }

    // Rebuilds the same context in place, so a test can call it again halfway to change pool size
    // or mode. Slots must then be sized again.
    void reset(std::int32_t pool, std::uint8_t offline)
    {
        StreamPoolSettings s;
        s.poolSize = pool;
        s.rate = 44100.0f;
        s.synchronous = offline;
        s.enabled = 1;
        resetWorkerContext(*ctx, s);
    }

    std::unique_ptr<RenderWorkerContext> ctx = std::make_unique<RenderWorkerContext>();
};

TEST(StreamChunks, LengthIsTheMultipleOfTheUnitNearest8192)
{
    EXPECT_EQ(chunkLengthForUnit(1), 8192);
    EXPECT_EQ(chunkLengthForUnit(3), 8193);  // 3 x 2731
    // 160 x 51 = 8160 is 32 short of 8192, while 160 x 52 = 8320 is 128 over.
    EXPECT_EQ(chunkLengthForUnit(160), 8160);
    EXPECT_EQ(chunkLengthForUnit(20000), 20000);  // at least one unit
    EXPECT_EQ(chunkLengthForUnit(0), 8192);

    // The unit is the rate pair divided by its greatest common divisor: 48000 / 300 = 160 output
    // frames for 44100 / 300 = 147 source frames.
    EXPECT_EQ(resampleUnit(44100, 48000).output, 160);
    EXPECT_EQ(resampleUnit(44100, 48000).source, 147);
    EXPECT_EQ(resampleUnit(48000, 48000).output, 1);
    EXPECT_EQ(outputFramesFor(147, {160, 147}), 160);
    EXPECT_EQ(outputFramesFor(148, {160, 147}), 162);  // ceil(148 * 160 / 147)
    EXPECT_EQ(outputFramesFor(0, {160, 147}), 0);
}

TEST_F(SlotPool, NoLaneWithAnInstrumentActivatesNothing)
{
    sizeActiveStreamEntries(*ctx, 0);
    EXPECT_EQ(ctx->activeEntries, 0);
    EXPECT_EQ(acquireStreamEntry(*ctx), -1);
    for (const auto& slot : ctx->entries)
        EXPECT_FALSE(slot->allocated());
}

TEST_F(SlotPool, ActiveSlotsAreCappedByPoolAndLanes)
{
    // With one lane the limit of 256 is below the pool of 1536; further down, six lanes leave the
    // pool of 100 as the lower limit.
    reset(1536, 0);
    sizeActiveStreamEntries(*ctx, 1);
    EXPECT_EQ(ctx->activeEntries, 256);
    EXPECT_TRUE(ctx->entries[255]->allocated());
    EXPECT_FALSE(ctx->entries[256]->allocated());
    // The mask is the ring size minus one, which can wrap positions because 32768 is a power of
    // two.
    EXPECT_EQ(ctx->entries[0]->mask, 32767u);
    EXPECT_EQ(ctx->entries[0]->rings[1].size(), 32768u);

    reset(100, 0);
    sizeActiveStreamEntries(*ctx, 6);
    EXPECT_EQ(ctx->activeEntries, 100);
    std::set<std::int32_t> handedOut;
    for (int i = 0; i < 100; ++i)
        handedOut.insert(acquireStreamEntry(*ctx));
    // A set drops duplicates, so 100 distinct values between 0 and 99 mean each slot was handed
    // out once.
    EXPECT_EQ(handedOut.size(), 100u);
    EXPECT_EQ(*handedOut.begin(), 0);
    EXPECT_EQ(*handedOut.rbegin(), 99);
    EXPECT_EQ(acquireStreamEntry(*ctx), -1);
}

TEST_F(SlotPool, ReleaseWhileTheWorkerIsActiveWaitsTwoEpochs)
{
    sizeActiveStreamEntries(*ctx, 1);
    ctx->epoch.store(10);
    std::int32_t handle = acquireStreamEntry(*ctx);
    const std::int32_t index = handle;
    const std::int32_t generation = ctx->entries[static_cast<std::size_t>(index)]->generation.load();
    ctx->entries[static_cast<std::size_t>(index)]->writePos.store(500);
    ctx->entriesInUse.store(1);

    releaseVoice(*ctx, handle);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(ctx->entriesInUse.load(), 0);
    const StreamEntry& slot = *ctx->entries[static_cast<std::size_t>(index)];
    EXPECT_EQ(slot.writePos.load(), 0);
    EXPECT_EQ(slot.endPos.load(), -1);
    EXPECT_EQ(slot.generation.load(), -1);  // fences off the worker at once
    ASSERT_EQ(ctx->deferredReleases.size(), 1u);
    EXPECT_EQ(ctx->deferredReleases[0].epoch, 10u);

    // Take every other free slot so the released one is the only way back.
    while (acquireStreamEntry(*ctx) != -1) {
    }
    // Released at epoch 10, the slot stays held at 11, since a cycle begun before the release may
    // still use it; at 12 two epochs have passed and it may return.
    ctx->epoch.store(11);
    purgeExpiredEvents(*ctx);
    EXPECT_EQ(ctx->deferredReleases.size(), 1u);
    EXPECT_EQ(acquireStreamEntry(*ctx), -1);

    // A worker cycle that held the slot stores its write position late.
    ctx->entries[static_cast<std::size_t>(index)]->writePos.store(700);
    ctx->epoch.store(12);
    purgeExpiredEvents(*ctx);
    EXPECT_TRUE(ctx->deferredReleases.empty());
    EXPECT_EQ(acquireStreamEntry(*ctx), index);
    // The late 700 must not reach the next user, so clearing the position at release alone would
    // not be enough.
    EXPECT_EQ(slot.writePos.load(), 0);  // reissued clean
    EXPECT_NE(slot.generation.load(), generation);  // reissued under a new generation
    EXPECT_NE(slot.generation.load(), -1);

    std::int32_t none = -1;
    releaseVoice(*ctx, none);  // nothing
    EXPECT_TRUE(ctx->deferredReleases.empty());
}

TEST_F(SlotPool, ReleaseWhileParkedIsFreeAtOnce)
{
    reset(64, 1);  // offline: paused and parked
    sizeActiveStreamEntries(*ctx, 1);
    while (acquireStreamEntry(*ctx) != -1) {
    }
    std::int32_t handle = 5;
    releaseVoice(*ctx, handle);
    EXPECT_TRUE(ctx->deferredReleases.empty());
    EXPECT_EQ(acquireStreamEntry(*ctx), 5);
}

TEST_F(SlotPool, InactiveIndexesWaitOnTheSpillList)
{
    sizeActiveStreamEntries(*ctx, 1);  // 64 active
    ctx->activeEntries = 10;            // the pool shrank
    // Index 20 lies beyond the ten active slots, so freeing it puts it on the spill list until the
    // active count rises past it.
    freeVoice(*ctx, 20);
    ASSERT_EQ(ctx->spill.size(), 1u);
    EXPECT_EQ(ctx->spill[0], 20);
    while (acquireStreamEntry(*ctx) != -1) {
    }
    EXPECT_EQ(ctx->spill.size(), 1u);  // not handed out while inactive
    ctx->activeEntries = 64;
    EXPECT_EQ(acquireStreamEntry(*ctx), 20);
}

TEST_F(SlotPool, RequestsCarryTheSlotGenerationAndAFullRingDrops)
{
    reset(4, 1);  // offline: the worker would not be signalled
    sizeActiveStreamEntries(*ctx, 1);
    test::MemorySource source(44100, 1);
    const std::int32_t slot = acquireStreamEntry(*ctx);
    ASSERT_TRUE(requestStream(*ctx, &source.source, 0, slot));
    EXPECT_EQ(ctx->requests[0].generation, ctx->entries[static_cast<std::size_t>(slot)]->generation.load());
    EXPECT_EQ(ctx->entriesInUse.load(), 1);
    EXPECT_FALSE(ctx->wake.tryWait());  // offline: the audio side serves itself

    // One request is already queued, so this loop fills the ring exactly and the next one is
    // refused and counted.
    for (std::uint32_t i = 1; i < kRequestRingSize; ++i)
        ASSERT_TRUE(requestStream(*ctx, &source.source, 0, slot));
    EXPECT_FALSE(requestStream(*ctx, &source.source, 0, slot));
    EXPECT_EQ(ctx->droppedRequests.load(), 1u);
    EXPECT_FALSE(requestStream(*ctx, &source.source, 0, 99));  // no such slot
}

TEST_F(SlotPool, RebuildResetKeepsEpochAndRingCounters)
{
    sizeActiveStreamEntries(*ctx, 1);
    ctx->epoch.store(40);
    ctx->framesDelivered.store(9);
    ctx->staleRequests.store(2);
    test::MemorySource source(44100, 1);
    requestStream(*ctx, &source.source, 0, acquireStreamEntry(*ctx));
    const std::uint32_t write = ctx->requestWrite.load();
    reset(32, 0);
    EXPECT_EQ(ctx->epoch.load(), 40u);
    EXPECT_EQ(ctx->requestWrite.load(), write);
    // Read catches up with write, so the ring is empty although neither counter starts again from
    // zero.
    EXPECT_EQ(ctx->requestRead.load(), write);  // old requests named destroyed slots
    EXPECT_EQ(ctx->framesDelivered.load(), 0u);
    EXPECT_EQ(ctx->staleRequests.load(), 0u);
    EXPECT_EQ(ctx->entries.size(), 32u);
    EXPECT_EQ(ctx->slots.size(), 32u);
    EXPECT_EQ(ctx->activeEntries, 0);
    EXPECT_EQ(ctx->paused.load(), 0);
    EXPECT_EQ(ctx->parked.load(), 0);
    EXPECT_GE(ctx->deferredReleases.capacity(), 32u);
    EXPECT_EQ(acquireStreamEntry(*ctx), -1);
}

}  // namespace
}  // namespace kv6::render
