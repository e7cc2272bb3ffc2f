#include "audio/stream/RenderWorker.h"

#include "audio/sources/SincResampler.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "audio/stream/MemorySource.h"

namespace kv6::render {
namespace {

using test::MemorySource;

// Waits (bounded) for a condition that another thread makes true.
template <typename F>
bool eventually(F condition, int milliseconds = 5000)
{
    const std::uint64_t limit = platform::monotonicNanos() + static_cast<std::uint64_t>(milliseconds) * 1000000;
    while (!condition()) {
        if (platform::monotonicNanos() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

class Streaming : public ::testing::Test {
protected:
    void SetUp() override { reset(8, 44100.0f, 0); }

    void reset(std::int32_t pool, float rate, std::uint8_t offline)
    {
        StreamPoolSettings s;
        s.poolSize = pool;
        s.rate = rate;
        s.synchronous = offline;
        s.enabled = 1;
        resetWorkerContext(*ctx, s);
        sizeActiveStreamEntries(*ctx, 1);
    }

    // Takes what the slot's rings hold from the read position, as the audio side would.
    static void take(StreamEntry& slot, std::array<std::vector<float>, 2>& out)
    {
        const std::int64_t w = slot.writePos.load();
        for (std::int64_t i = slot.readPos.load(); i < w; ++i) {
            for (std::uint32_t ch = 0; ch < 2; ++ch)
                out[ch].push_back(slot.rings[ch][static_cast<std::size_t>(i) & slot.mask]);
        }
        slot.readPos.store(w);
    }

    // Streams the whole item on this thread and returns what each ring delivered.
    std::array<std::vector<float>, 2> streamAll(test::MemorySource& source, std::uint32_t item, std::int32_t& slotIndex)
    {
        slotIndex = acquireStreamEntry(*ctx);
        EXPECT_TRUE(requestStream(*ctx, &source.source, item, slotIndex));
        StreamEntry& slot = *ctx->entries[static_cast<std::size_t>(slotIndex)];
        std::array<std::vector<float>, 2> got;
        for (int cycle = 0; cycle < 1000 && slot.endPos.load() < 0; ++cycle) {
            runWorkCycle(*ctx);
            take(slot, got);
        }
        return got;
    }

    std::unique_ptr<RenderWorkerContext> ctx = std::make_unique<RenderWorkerContext>();
};

TEST_F(Streaming, MonoSourceFillsOnlyRingZeroAndEndsOnce)
{
    MemorySource source(44100, 1);
    const std::uint32_t item = source.addSample(41000, 1000);
    std::int32_t slotIndex = -1;
    const auto got = streamAll(source, item, slotIndex);
    StreamEntry& slot = *ctx->entries[static_cast<std::size_t>(slotIndex)];

    ASSERT_EQ(got[0].size(), 40000u);
    for (std::size_t i = 0; i < got[0].size(); ++i)
        ASSERT_EQ(got[0][i], source.channel(item, 0)[1000 + i]) << i;  // 1:1 passes through exactly
    for (float v : got[1])
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(slot.endPos.load(), 40000);
    EXPECT_EQ(slot.endPos.load(), slot.writePos.load());
    EXPECT_EQ(ctx->jobsFinished.load(), 1u);
    EXPECT_EQ(ctx->framesDelivered.load(), 40000u);
    EXPECT_EQ(ctx->slots[static_cast<std::size_t>(slotIndex)].active, 0);

    // Later cycles leave the ended stream alone.
    slot.endPos.store(-2);
    runWorkCycle(*ctx);
    EXPECT_EQ(slot.endPos.load(), -2);
    EXPECT_EQ(ctx->jobsFinished.load(), 1u);
}

TEST_F(Streaming, ResampledStreamEqualsOneShotResampling)
{
    reset(8, 44100.0f, 0);
    MemorySource source(48000, 2);
    const std::uint32_t item = source.addSample(65000, 5000);
    std::int32_t slotIndex = -1;
    const auto got = streamAll(source, item, slotIndex);

    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        // The reference: the item resampled in one go with the same history before it.
        core::SincResampler rs;
        rs.reset(48000, 44100, kDefaultResampleTaps);
        rs.prime(source.channel(item, ch).data() + 5000 - rs.taps, static_cast<std::size_t>(rs.taps));
        std::vector<float> ref;
        rs.process(ref, source.channel(item, ch).data() + 5000, 60000);
        std::vector<float> tail;
        rs.render(tail, rs.outputsCovering(60000));
        ref.insert(ref.end(), tail.begin(), tail.end());

        ASSERT_EQ(got[ch].size(), ref.size()) << ch;
        for (std::size_t i = 0; i < ref.size(); ++i)
            ASSERT_EQ(got[ch][i], ref[i]) << "channel " << ch << " frame " << i;
    }
}

TEST_F(Streaming, TailJoinsTheWholeSampleResampled)
{
    // The head ends on a multiple of the source unit (160 at 48 -> 44.1 kHz), as
    // instruments split their samples: head outputs and tail outputs then cover
    // the whole sample's outputs without a seam.
    MemorySource source(48000, 1);
    const std::int64_t frames = 30000;
    const std::int64_t head = 160 * 31;
    const std::uint32_t item = source.addSample(frames, head);
    std::int32_t slotIndex = -1;
    const auto got = streamAll(source, item, slotIndex);

    std::vector<float> whole;
    core::resampleSamples(whole, source.channel(item, 0).data(), static_cast<std::size_t>(frames), 48000, 44100,
                          kDefaultResampleTaps);
    const auto headOut = static_cast<std::size_t>(head * 147 / 160);
    ASSERT_EQ(got[0].size(), whole.size() - headOut);
    for (std::size_t i = 0; i < got[0].size(); ++i)
        ASSERT_EQ(got[0][i], whole[headOut + i]) << i;
}

// A resampled tail is staged into chunks of the cache; a later stream of the same sample
// serves them from there, and after a missing chunk resumes reading at that chunk's
// boundary with a pre-roll, giving the same frames as the first stream.
TEST_F(Streaming, CachedChunksReplayTheStreamExactlyAndAMissRepositions)
{
    reset(8, 48000.0f, 0);
    MemorySource source(44100, 2, 48000);
    const std::uint32_t item = source.addSample(60000, 5000);
    ctx->cache.budgetInUse = 64u << 20;

    std::int32_t first = -1;
    const auto reference = streamAll(source, item, first);
    // 55000 source frames give ceil(55000 x 160 / 147) outputs, in chunks of 160 x 51.
    const std::int64_t tailFrames = (55000 * 160 + 146) / 147;
    const std::int64_t chunk = 160 * 51;
    const auto chunks = static_cast<std::uint64_t>((tailFrames + chunk - 1) / chunk);
    ASSERT_EQ(reference[0].size(), static_cast<std::size_t>(tailFrames));
    EXPECT_EQ(ctx->cacheInserts.load(), chunks);
    EXPECT_EQ(ctx->cache.hits.load(), 0u);
    EXPECT_EQ(ctx->cache.find({&source.source, item, static_cast<std::uint32_t>(chunks - 1)})->frames,
              tailFrames - static_cast<std::int64_t>(chunks - 1) * chunk);  // the partial last chunk

    // Every chunk cached: the stream reads nothing at all.
    const int readsBefore = source.reads.load();
    std::int32_t second = -1;
    const auto replay = streamAll(source, item, second);
    EXPECT_EQ(source.reads.load(), readsBefore);
    EXPECT_EQ(ctx->cache.hits.load(), chunks);
    for (std::uint32_t ch = 0; ch < 2; ++ch)
        ASSERT_EQ(replay[ch], reference[ch]) << ch;

    // Chunk 1 gone: chunk 0 is a hit, then the stream repositions to chunk 1's first source
    // frame with taps frames of pre-roll and resamples from there.
    ctx->cache.evict({&source.source, item, 1});
    const std::uint64_t hitsBefore = ctx->cache.hits.load();
    std::int32_t third = -1;
    const auto resumed = streamAll(source, item, third);
    EXPECT_EQ(ctx->cache.hits.load(), hitsBefore + 1);
    EXPECT_NE(ctx->cache.find({&source.source, item, 1}), nullptr);  // cached again
    for (std::uint32_t ch = 0; ch < 2; ++ch)
        ASSERT_EQ(resumed[ch], reference[ch]) << ch;
    EXPECT_EQ(ctx->streamFailures.load(), 0u);
}

TEST_F(Streaming, SourceAtTheOutputRateIsNeverCached)
{
    MemorySource source(44100, 1);
    const std::uint32_t item = source.addSample(30000, 1000);
    ctx->cache.budgetInUse = 64u << 20;
    std::int32_t index = -1;
    const auto got = streamAll(source, item, index);
    EXPECT_EQ(got[0].size(), 29000u);
    EXPECT_EQ(ctx->cacheInserts.load(), 0u);
    EXPECT_TRUE(ctx->cache.entries.empty());
}

TEST_F(Streaming, EmptyTailEndsAtOnce)
{
    struct Case {
        std::uint32_t channels;
        std::int64_t frames;
        std::int64_t tailStart;
    };
    for (const Case c : {Case{1, 5000, 5000}, Case{2, 0, 0}}) {
        MemorySource source(44100, c.channels);
        const std::uint32_t item = source.addSample(c.frames, c.tailStart);
        std::int32_t index = -1;
        const auto got = streamAll(source, item, index);
        EXPECT_TRUE(got[0].empty());
        EXPECT_EQ(ctx->entries[static_cast<std::size_t>(index)]->endPos.load(), 0);
    }
}

TEST_F(Streaming, RingIsToppedUpFromPendingAndReadOnlyBelowHalf)
{
    MemorySource source(44100, 1);
    const std::uint32_t item = source.addSample(200000, 0);
    const std::int32_t slotIndex = acquireStreamEntry(*ctx);
    requestStream(*ctx, &source.source, item, slotIndex);
    StreamEntry& slot = *ctx->entries[static_cast<std::size_t>(slotIndex)];
    StreamSlot& job = ctx->slots[static_cast<std::size_t>(slotIndex)];
    const auto advance = [&](std::int64_t n) { slot.readPos.store(slot.readPos.load() + n); };

    EXPECT_FALSE(runWorkCycle(*ctx));  // one wake fills the whole ring: nothing more wanted
    EXPECT_EQ(slot.fillLevel(), 32768);
    EXPECT_EQ(job.pendingFrames(), 8192);  // the chunk that no longer fit
    const int reads = source.reads.load();

    advance(100);
    runWorkCycle(*ctx);  // topped up from the pending chunk, no read
    EXPECT_EQ(slot.fillLevel(), 32768);
    EXPECT_EQ(source.reads.load(), reads);

    source.emptyReads.store(true);
    advance(8092);
    runWorkCycle(*ctx);  // the pending chunk is used up; the refill finds nothing
    EXPECT_EQ(job.pendingFrames(), 0);
    EXPECT_EQ(source.reads.load(), reads + 1);

    advance(16383);  // still at least half full: left alone
    EXPECT_FALSE(runWorkCycle(*ctx));
    EXPECT_EQ(source.reads.load(), reads + 1);

    advance(2);  // below half: asks the source again and wants more soon
    EXPECT_TRUE(runWorkCycle(*ctx));
    EXPECT_EQ(source.reads.load(), reads + 2);
}

TEST_F(Streaming, StaleRequestIsCountedAndStartsNothing)
{
    MemorySource source(44100, 1);
    const std::uint32_t item = source.addSample(1000, 0);
    std::int32_t handle = acquireStreamEntry(*ctx);
    const std::int32_t index = handle;
    requestStream(*ctx, &source.source, item, handle);
    releaseVoice(*ctx, handle);  // reissued before the worker saw the request
    runWorkCycle(*ctx);
    EXPECT_EQ(ctx->staleRequests.load(), 1u);
    EXPECT_EQ(ctx->jobsStarted.load(), 0u);
    EXPECT_EQ(ctx->slots[static_cast<std::size_t>(index)].active, 0);
    EXPECT_EQ(source.reads.load(), 0);
}

TEST_F(Streaming, JobStopsWritingWhenItsSlotIsReissued)
{
    MemorySource source(44100, 1);
    const std::uint32_t item = source.addSample(200000, 0);
    std::int32_t handle = acquireStreamEntry(*ctx);
    const std::int32_t index = handle;
    requestStream(*ctx, &source.source, item, handle);
    runWorkCycle(*ctx);
    StreamEntry& slot = *ctx->entries[static_cast<std::size_t>(index)];
    ASSERT_GT(slot.writePos.load(), 0);
    releaseVoice(*ctx, handle);
    runWorkCycle(*ctx);
    EXPECT_EQ(ctx->slots[static_cast<std::size_t>(index)].active, 0);
    EXPECT_EQ(slot.writePos.load(), 0);
    EXPECT_EQ(slot.endPos.load(), -1);
}

TEST_F(Streaming, EmptyReadsRetryAndAFailedReadEndsTheStreamMarkedFailed)
{
    MemorySource source(44100, 1);
    const std::uint32_t item = source.addSample(100000, 0);
    source.emptyReads.store(true);
    const std::int32_t index = acquireStreamEntry(*ctx);
    requestStream(*ctx, &source.source, item, index);
    EXPECT_TRUE(runWorkCycle(*ctx));  // nothing for now: still wants data
    StreamEntry& slot = *ctx->entries[static_cast<std::size_t>(index)];
    EXPECT_EQ(slot.endPos.load(), -1);
    EXPECT_EQ(ctx->slots[static_cast<std::size_t>(index)].active, 1);
    source.emptyReads.store(false);
    runWorkCycle(*ctx);
    const std::int64_t written = slot.writePos.load();
    ASSERT_GT(written, 0);
    ASSERT_EQ(slot.endPos.load(), -1);

    // The reader fails: the frames already resampled are delivered, then the stream ends
    // at what it wrote, never beyond it.
    source.failReads.store(true);
    slot.readPos.store(written);
    runWorkCycle(*ctx);
    EXPECT_EQ(slot.writePos.load(), written + 8192);  // the chunk that was pending
    EXPECT_EQ(slot.endPos.load(), slot.writePos.load());
    EXPECT_EQ(slot.failed.load(), 1);
    EXPECT_EQ(ctx->streamFailures.load(), 1u);
    EXPECT_EQ(ctx->jobsFinished.load(), 0u);
    EXPECT_EQ(ctx->slots[static_cast<std::size_t>(index)].active, 0);
    runWorkCycle(*ctx);
    EXPECT_EQ(ctx->streamFailures.load(), 1u);
}

TEST_F(Streaming, AThrowingJobEndsWithARecordedError)
{
    MemorySource good(44100, 1);
    MemorySource bad(44100, 1);
    const std::uint32_t goodItem = good.addSample(3000, 0);
    const std::uint32_t badItem = bad.addSample(3000, 0);
    const std::int32_t a = acquireStreamEntry(*ctx);
    const std::int32_t b = acquireStreamEntry(*ctx);
    bad.throwOnRead.store(true);
    requestStream(*ctx, &bad.source, badItem, a);
    requestStream(*ctx, &good.source, goodItem, b);
    runWorkCycle(*ctx);

    EXPECT_EQ(ctx->jobsFailed.load(), 1u);
    EXPECT_EQ(ctx->slots[static_cast<std::size_t>(a)].failed, 1);
    EXPECT_EQ(ctx->slots[static_cast<std::size_t>(a)].active, 0);
    // The failed stream ends where it got to, so its reader stops waiting.
    EXPECT_EQ(ctx->entries[static_cast<std::size_t>(a)]->endPos.load(), 0);
    EXPECT_NE(ctx->lastErrorText().find("source read failed"), std::string::npos);
    // The other stream is untouched by the failure.
    EXPECT_EQ(ctx->entries[static_cast<std::size_t>(b)]->endPos.load(), 3000);
}

TEST_F(Streaming, UnknownItemFailsItsJobOnly)
{
    MemorySource source(44100, 1);
    const std::int32_t index = acquireStreamEntry(*ctx);
    requestStream(*ctx, &source.source, 7, index);
    runWorkCycle(*ctx);
    EXPECT_EQ(ctx->jobsFailed.load(), 1u);
    EXPECT_FALSE(ctx->lastErrorText().empty());
}

// ---- The thread ----

class WorkerThread : public Streaming {
protected:
    void TearDown() override { stopRenderWorker(*ctx); }
};

TEST_F(WorkerThread, StopBeforeTheFirstRunExitsAtOnce)
{
    ctx->stop.store(1);
    ctx->parked.store(0);
    const std::uint64_t epoch = ctx->epoch.load();
    RenderWorker::run(new RenderWorkerRecord{ctx.get()});  // the body takes over its record
    EXPECT_EQ(ctx->parked.load(), 1);
    EXPECT_EQ(ctx->epoch.load(), epoch);  // no cycle ran
}

TEST_F(WorkerThread, StreamsOnItsOwnAndStopsWhenAsked)
{
    MemorySource source(44100, 2);
    const std::uint32_t item = source.addSample(30000, 0);
    startRenderWorker(*ctx);
    EXPECT_EQ(ctx->running.load(), 1);
    const std::int32_t index = acquireStreamEntry(*ctx);
    requestStream(*ctx, &source.source, item, index);
    StreamEntry& slot = *ctx->entries[static_cast<std::size_t>(index)];
    EXPECT_TRUE(eventually([&] { return slot.endPos.load() == 30000; }));
    stopRenderWorker(*ctx);
    EXPECT_EQ(ctx->running.load(), 0);
    EXPECT_EQ(ctx->parked.load(), 1);
    EXPECT_FALSE(ctx->thread.joinable());
}

TEST_F(WorkerThread, StopWhileParkedLeavesTheWait)
{
    reset(8, 44100.0f, 1);  // offline: starts paused
    startRenderWorker(*ctx);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ctx->parked.load(), 1);
    const std::uint64_t epoch = ctx->epoch.load();
    stopRenderWorker(*ctx);
    EXPECT_EQ(ctx->parked.load(), 1);
    EXPECT_EQ(ctx->epoch.load(), epoch);  // parked: never cycled
}

TEST_F(WorkerThread, OfflineHandshakeParksTheWorkerAndHandsBack)
{
    startRenderWorker(*ctx);
    EXPECT_TRUE(eventually([&] { return ctx->epoch.load() > 0; }));
    ASSERT_EQ(enterOfflineRendering(*ctx), OfflineSwitch::entered);
    EXPECT_EQ(ctx->parked.load(), 1);
    EXPECT_EQ(ctx->synchronous.load(), 1);
    const std::uint64_t epoch = ctx->epoch.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ctx->epoch.load(), epoch);  // parked: the audio side owns the streams
    EXPECT_EQ(enterOfflineRendering(*ctx), OfflineSwitch::alreadyOffline);

    // While offline the audio side streams itself.
    MemorySource source(44100, 1);
    const std::uint32_t item = source.addSample(5000, 0);
    const std::int32_t index = acquireStreamEntry(*ctx);
    requestStream(*ctx, &source.source, item, index);
    runWorkCycle(*ctx);
    EXPECT_EQ(ctx->entries[static_cast<std::size_t>(index)]->endPos.load(), 5000);

    leaveOfflineRendering(*ctx);
    EXPECT_EQ(ctx->synchronous.load(), 0);
    const std::uint64_t after = ctx->epoch.load();
    EXPECT_TRUE(eventually([&] { return ctx->epoch.load() > after; }));
}

TEST_F(WorkerThread, EnteringOfflineAddsTwoEpochsAndFreesPendingSlots)
{
    startRenderWorker(*ctx);
    std::int32_t handle = acquireStreamEntry(*ctx);
    const std::int32_t index = handle;
    ASSERT_TRUE(eventually([&] { return ctx->epoch.load() > 0; }));
    releaseVoice(*ctx, handle);
    ASSERT_EQ(ctx->deferredReleases.size(), 1u);
    ASSERT_EQ(enterOfflineRendering(*ctx), OfflineSwitch::entered);
    EXPECT_TRUE(ctx->deferredReleases.empty());
    bool found = false;
    for (std::int32_t i; (i = acquireStreamEntry(*ctx)) != -1;)
        found = found || i == index;
    EXPECT_TRUE(found);
}

TEST_F(WorkerThread, ParkWaitIsBoundedAndCounted)
{
    MemorySource source(44100, 1);
    const std::uint32_t item = source.addSample(100000, 0);
    source.gate.store(true);  // the next read blocks until the test opens it
    startRenderWorker(*ctx);
    const std::int32_t index = acquireStreamEntry(*ctx);
    requestStream(*ctx, &source.source, item, index);
    ASSERT_TRUE(eventually([&] { return source.insideRead.load(); }));

    const std::uint64_t before = platform::monotonicNanos();
    EXPECT_EQ(enterOfflineRendering(*ctx, 30), OfflineSwitch::parkTimedOut);
    EXPECT_LT(platform::monotonicNanos() - before, 2000000000u);
    EXPECT_EQ(ctx->parkTimeouts.load(), 1u);
    EXPECT_EQ(ctx->synchronous.load(), 0);  // still realtime: the worker may be writing
    EXPECT_EQ(ctx->paused.load(), 1);   // and it stays asked to park

    source.openGate();
    EXPECT_TRUE(eventually([&] { return ctx->parked.load() == 1; }));
    EXPECT_EQ(enterOfflineRendering(*ctx, 30), OfflineSwitch::entered);
}

TEST_F(WorkerThread, AThrowingSourceDoesNotEndTheProcess)
{
    MemorySource source(44100, 1);
    const std::uint32_t item = source.addSample(1000, 0);
    source.throwOnRead.store(true);
    startRenderWorker(*ctx);
    const std::int32_t index = acquireStreamEntry(*ctx);
    requestStream(*ctx, &source.source, item, index);
    EXPECT_TRUE(eventually([&] { return ctx->jobsFailed.load() == 1; }));
    // The worker carries on with the next stream.
    source.throwOnRead.store(false);
    std::int32_t second = acquireStreamEntry(*ctx);
    requestStream(*ctx, &source.source, item, second);
    EXPECT_TRUE(eventually([&] { return ctx->entries[static_cast<std::size_t>(second)]->endPos.load() == 1000; }));
}

}  // namespace
}  // namespace kv6::render
