/*
 * Checks the warm-up that fills the chunk cache ahead of playback, and the cache's own insert,
 * lookup and eviction rules. A test builds requests over in-memory sources, posts them as a set
 * with a byte budget, and runs work cycles on its own thread until the warm-up disarms. Posting
 * arms the warm-up, and a following cycle adopts the set, trims the cache to it and inserts
 * chunks. The last two tests use a bare ChunkCache, without a context, to pin down the eviction
 * order.
 */
#include "audio/stream/RenderWorker.h"

#include "audio/sources/SincResampler.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <memory>

#include "audio/stream/MemorySource.h"

namespace kv6::render {
namespace {

using test::MemorySource;

class WarmUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        StreamPoolSettings s;
        s.poolSize = 4;
        s.rate = 44100.0f;
        s.enabled = 1;
        resetWorkerContext(*ctx, s);
    }

    // The request keeps a raw pointer into the given source, so the source must outlive every
    // cycle that can still read it.
    std::shared_ptr<PrefetchRequest> request(MemorySource& source, std::vector<std::uint32_t> items)
    {
        auto r = std::make_shared<PrefetchRequest>();
        r->source = &source.source;
        r->items = std::move(items);
        return r;
    }

    // Lists each request's source as in use. Cached chunks of a source absent from that list are
    // evicted when the set is adopted.
    void post(std::vector<std::shared_ptr<PrefetchRequest>> requests, std::uint64_t budget)
    {
        PrefetchSet set;
        // Has to run before the requests are moved into the set, which leaves the parameter
        // without them.
        for (const auto& r : requests)
            set.sourcesInUse.push_back(r->source);
        set.requests = std::move(requests);
        set.budgetBytes = budget;
        postPrefetchSet(*ctx, std::move(set));
    }

    // One cycle with the warm-up's throttle deadline already passed.
    void cycle()
    {
        ctx->prefetch.deadlineNanos.store(0);
        runWorkCycle(*ctx);
    }

    // Returns how many cycles ran before the warm-up was seen disarmed, 0 if it already was, or -1
    // if it was still armed at each of the limit checks.
    int cyclesUntilDisarmed(int limit = 100)
    {
        for (int i = 0; i < limit; ++i) {
            if (ctx->prefetch.armed.load() == 0)
                return i;
            cycle();
        }
        return -1;
    }

    const CachedChunk* chunk(const MemorySource& source, std::uint32_t item, std::uint32_t k)
    {
        return ctx->cache.find({&source.source, item, k});
    }

    std::unique_ptr<RenderWorkerContext> ctx = std::make_unique<RenderWorkerContext>();
};

TEST_F(WarmUp, CachesEveryChunkAndThenDisarms)
{
    // The second argument of addSample is the frame where warming starts: 20000 frames from 0 give
    // chunks of 8192, 8192 and 3616, and 25000 from 20000 leaves 5000, a single chunk. That makes
    // four inserts.
    MemorySource source(44100, 2);
    const std::uint32_t a = source.addSample(20000, 0);    // chunks of 8192: 3
    const std::uint32_t b = source.addSample(25000, 20000);  // 1
    post({request(source, {a, b})}, 1u << 30);
    EXPECT_EQ(ctx->prefetch.armed.load(), 1);
    EXPECT_GE(cyclesUntilDisarmed(), 1);

    EXPECT_EQ(ctx->cacheInserts.load(), 4u);
    ASSERT_NE(chunk(source, a, 2), nullptr);
    EXPECT_EQ(chunk(source, a, 2)->frames, 20000 - 2 * 8192);
    EXPECT_EQ(chunk(source, a, 0)->frames, 8192);
    EXPECT_EQ(chunk(source, a, 0)->channels, 2u);
    EXPECT_EQ(chunk(source, b, 1), nullptr);
    // 1:1: the cached audio is the source itself, channel after channel.
    const CachedChunk* c = chunk(source, a, 1);
    ASSERT_NE(c, nullptr);
    // Channels lie one after the other in a chunk, so the second starts at offset frames. Chunk 1
    // starts at source frame 8192.
    for (std::int64_t i = 0; i < c->frames; i += 311) {
        EXPECT_EQ(c->audio[static_cast<std::size_t>(i)], source.channel(a, 0)[8192 + static_cast<std::size_t>(i)]);
        EXPECT_EQ(c->audio[static_cast<std::size_t>(c->frames + i)], source.channel(a, 1)[8192 + static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(ctx->cache.bytesUsed, (20000u + 5000u) * 2 * sizeof(float));
}

TEST_F(WarmUp, FirstChunksOfAllItemsComeFirst)
{
    MemorySource source(44100, 1);
    const std::uint32_t a = source.addSample(30000, 0);
    // Both items have 30000 frames to warm, four chunks each. The order is a0, b0, a1, and then
    // the budget of 98304 bytes is full, so b1 is left out.
    const std::uint32_t b = source.addSample(60000, 30000);
    // Room for exactly three chunks: both first chunks, then a's second.
    post({request(source, {a, b})}, 3u * 8192 * sizeof(float));
    cyclesUntilDisarmed();
    EXPECT_NE(chunk(source, a, 0), nullptr);
    EXPECT_NE(chunk(source, b, 0), nullptr);
    EXPECT_NE(chunk(source, a, 1), nullptr);
    EXPECT_EQ(chunk(source, b, 1), nullptr);
    EXPECT_EQ(ctx->cache.entries.size(), 3u);  // nothing evicted to make room
}

TEST_F(WarmUp, ResampledChunksMatchTheWholeItemResampled)
{
    MemorySource source(48000, 1);
    const std::uint32_t item = source.addSample(53000, 3000);
    post({request(source, {item})}, 1u << 30);
    cyclesUntilDisarmed();

    core::SincResampler rs;
    rs.reset(48000, 44100, kDefaultResampleTaps);
    // The reference starts at frame 3000, and the filter needs the real frames just before it as
    // history. Without priming, its first outputs would differ from the cached ones.
    rs.prime(source.channel(item, 0).data() + 3000 - rs.taps, static_cast<std::size_t>(rs.taps));
    std::vector<float> ref;
    rs.process(ref, source.channel(item, 0).data() + 3000, 50000);
    std::vector<float> tail;
    // Processing the input alone leaves the last outputs pending; rendering up to the count that
    // covers 50000 source frames completes the reference.
    rs.render(tail, rs.outputsCovering(50000));
    ref.insert(ref.end(), tail.begin(), tail.end());

    // A chunk is a whole number of units, so each one starts on a whole source frame: 56 units are
    // 8232 output frames and 56 x 160 = 8960 source frames. This lets chunks made separately equal
    // the continuous result exactly.
    const std::int64_t c = chunkLengthForUnit(resampleUnit(48000, 44100).output);  // 147 x 56 = 8232
    EXPECT_EQ(c, 8232);
    std::size_t covered = 0;
    for (std::uint32_t k = 0;; ++k) {
        const CachedChunk* ch = chunk(source, item, k);
        if (ch == nullptr)
            break;
        for (std::int64_t i = 0; i < ch->frames; ++i)
            ASSERT_EQ(ch->audio[static_cast<std::size_t>(i)], ref[static_cast<std::size_t>(k * c + i)])
                << "chunk " << k << " frame " << i;
        covered += static_cast<std::size_t>(ch->frames);
    }
    // The loop stops at the first absent chunk, so this total is what catches a gap or a short
    // end.
    EXPECT_EQ(covered, ref.size());
}

TEST_F(WarmUp, ZeroBudgetClearsTheCacheAndDisarms)
{
    MemorySource source(44100, 1);
    const std::uint32_t a = source.addSample(20000, 0);
    post({request(source, {a})}, 1u << 30);
    cyclesUntilDisarmed();
    ASSERT_FALSE(ctx->cache.entries.empty());

    // With a budget of zero a single cycle must drop the entries and the recycled vectors too, so
    // no chunk memory is kept.
    post({request(source, {a})}, 0);
    cycle();
    EXPECT_TRUE(ctx->cache.entries.empty());
    EXPECT_EQ(ctx->cache.bytesUsed, 0u);
    EXPECT_TRUE(ctx->cache.recycled.empty());
    EXPECT_EQ(ctx->cache.budgetInUse, 0u);
    EXPECT_EQ(ctx->prefetch.armed.load(), 0);
}

TEST_F(WarmUp, NewSetEvictsSourcesNoLongerInUseAndShrinksToItsBudget)
{
    MemorySource one(44100, 1);
    MemorySource two(44100, 1);
    const std::uint32_t a = one.addSample(20000, 0);
    const std::uint32_t b = two.addSample(20000, 0);
    post({request(one, {a}), request(two, {b})}, 1u << 30);
    cyclesUntilDisarmed();
    ASSERT_EQ(ctx->cache.entries.size(), 6u);

    // Only `two` stays, with room for two chunks. Warm-up chunks enter at the front of the
    // use list, so the last one warmed goes first and the first chunks stay.
    post({request(two, {b})}, 2u * 8192 * sizeof(float));
    // Two's chunks hold 8192, 8192 and 3616 frames. Dropping the last leaves 16384 frames, exactly
    // the 65536 bytes allowed.
    cycle();
    EXPECT_EQ(chunk(one, a, 0), nullptr);
    EXPECT_NE(chunk(two, b, 0), nullptr);
    EXPECT_NE(chunk(two, b, 1), nullptr);
    EXPECT_EQ(chunk(two, b, 2), nullptr);
    EXPECT_LE(ctx->cache.bytesUsed, 2u * 8192 * sizeof(float));
}

TEST_F(WarmUp, BusyCacheMutexDefersTheNewSet)
{
    MemorySource source(44100, 1);
    post({request(source, {source.addSample(20000, 0)})}, 1u << 30);
    {
        // The cycle runs while this thread holds the mutex, so it has to give up on the set and
        // leave the flag raised for the next cycle.
        std::lock_guard lock(ctx->cache.mutex);
        cycle();
        EXPECT_EQ(ctx->cache.setChanged.load(), 1);  // never waited for
        EXPECT_TRUE(ctx->cache.entries.empty());
    }
    cycle();
    EXPECT_EQ(ctx->cache.setChanged.load(), 0);
}

TEST_F(WarmUp, DoneRequestsAreSkipped)
{
    MemorySource source(44100, 1);
    auto r = request(source, {source.addSample(20000, 0)});
    r->done = 1;
    post({r}, 1u << 30);
    cycle();
    EXPECT_TRUE(ctx->prefetch.requests.empty());
    EXPECT_EQ(ctx->prefetch.armed.load(), 0);  // a pass with nothing to do disarms
}

TEST_F(WarmUp, FailedReadSkipsTheChunkAndCountsIt)
{
    MemorySource source(44100, 1);
    const std::uint32_t a = source.addSample(20000, 0);
    source.failReads.store(true);
    post({request(source, {a})}, 1u << 30);
    cycle();
    // The item has three chunks and one pass may fail on several, so the failure counts are
    // checked as lower bounds.
    EXPECT_GE(ctx->chunksFailed.load(), 1u);
    EXPECT_TRUE(ctx->cache.entries.empty());
    source.throwOnRead.store(true);  // a throwing source is contained the same way
    cycle();
    EXPECT_GE(ctx->chunksFailed.load(), 2u);
}

TEST_F(WarmUp, PassIsBoundedAndThrottledByItsDeadline)
{
    MemorySource source(44100, 1);
    std::vector<std::uint32_t> items;
    // Each item is 100 frames and so a single chunk, which makes the insert count equal the step
    // count.
    for (int i = 0; i < 5000; ++i)
        items.push_back(source.addSample(100, 0));
    post({request(source, items)}, 1u << 30);
    const std::uint64_t before = platform::monotonicNanos();
    // Called directly because cycle() would clear the deadline under test. The pass must push it
    // at least 500000 ns, half a millisecond, past its start.
    runWorkCycle(*ctx);
    EXPECT_EQ(ctx->cacheInserts.load(), kWarmUpStepsPerPass);  // one item per step
    EXPECT_GE(ctx->prefetch.deadlineNanos.load(), before + 500000);
    runWorkCycle(*ctx);  // before the deadline: no warm-up
    EXPECT_EQ(ctx->cacheInserts.load(), kWarmUpStepsPerPass);
    // This pass has to finish the remainder, so the item count must not exceed twice the step
    // limit.
    cycle();
    EXPECT_EQ(ctx->cacheInserts.load(), 5000u);
}

TEST(ChunkCacheInsert, RefusesDuplicatesAndOversizeAndEvictsOldest)
{
    ChunkCache cache;
    cache.budgetInUse = 3 * 100 * sizeof(float);
    // The pointer serves purely as a key and no TailSource lies behind it, so the cache must never
    // dereference it.
    const TailSource* s = reinterpret_cast<const TailSource*>(&cache);
    const auto make = [](std::size_t n) { return std::vector<float>(n, 1.0f); };
    EXPECT_TRUE(insertCacheChunk(cache, {s, 0, 0}, make(100), 1, 100));
    EXPECT_TRUE(insertCacheChunk(cache, {s, 0, 1}, make(100), 1, 100));
    EXPECT_FALSE(insertCacheChunk(cache, {s, 0, 1}, make(100), 1, 100));  // present
    EXPECT_FALSE(insertCacheChunk(cache, {s, 0, 9}, make(301), 1, 301));  // larger than the budget
    // 200 floats are in use and 200 more would make 400 against a budget of 300, so dropping the
    // oldest 100 is just enough.
    EXPECT_TRUE(insertCacheChunk(cache, {s, 1, 0}, make(200), 1, 200));   // evicts {0, 0}
    EXPECT_EQ(cache.find({s, 0, 0}), nullptr);
    EXPECT_NE(cache.find({s, 0, 1}), nullptr);
    EXPECT_EQ(cache.bytesUsed, 300u * sizeof(float));
    cache.clear();
    EXPECT_TRUE(cache.entries.empty());
    EXPECT_TRUE(cache.useList.empty());
    EXPECT_EQ(cache.bytesUsed, 0u);
}

TEST(ChunkCacheUse, EvictsLeastRecentlyUsedAndRecyclesData)
{
    ChunkCache cache;
    cache.budgetInUse = 3 * 100 * sizeof(float);
    const TailSource* s = reinterpret_cast<const TailSource*>(&cache);
    const auto make = [](std::size_t n, float v) { return std::vector<float>(n, v); };
    ASSERT_TRUE(insertCacheChunk(cache, {s, 0, 0}, make(100, 1.0f), 1, 100));
    ASSERT_TRUE(insertCacheChunk(cache, {s, 0, 1}, make(100, 1.0f), 1, 100));
    ASSERT_TRUE(insertCacheChunk(cache, {s, 0, 2}, make(100, 1.0f), 1, 100));

    // A hit makes chunk 0 the most recently used: chunk 1 goes first.
    ASSERT_NE(cache.use({s, 0, 0}), nullptr);
    EXPECT_EQ(cache.use({s, 0, 7}), nullptr);
    ASSERT_TRUE(insertCacheChunk(cache, {s, 0, 3}, make(100, 1.0f), 1, 100));
    EXPECT_EQ(cache.find({s, 0, 1}), nullptr);
    EXPECT_NE(cache.find({s, 0, 0}), nullptr);
    EXPECT_EQ(cache.evictions.load(), 1u);
    EXPECT_EQ(cache.recycled.size(), 1u);

    // A present key is refused and the cached chunk stays as it was.
    EXPECT_FALSE(insertCacheChunk(cache, {s, 0, 0}, make(100, 2.0f), 1, 100));
    EXPECT_EQ(cache.find({s, 0, 0})->audio[0], 1.0f);
    EXPECT_FALSE(insertCacheChunk(cache, {s, 0, 9}, std::vector<float>{}, 1, 0));  // no data

    // Warm-up chunks enter at the front and are the first to make room.
    cache.evict({s, 0, 2});
    ASSERT_TRUE(insertCacheChunk(cache, {s, 1, 0}, cache.takeVector(100), 1, 100, true));
    EXPECT_EQ(cache.recycled.size(), 1u);  // one of the two recycled vectors was reused
    // The cache is full again, and the warm-up chunk goes although it was inserted last, because
    // its place in the use list decides, not its age.
    ASSERT_TRUE(insertCacheChunk(cache, {s, 1, 1}, make(100, 1.0f), 1, 100));
    EXPECT_EQ(cache.find({s, 1, 0}), nullptr);
    EXPECT_NE(cache.find({s, 0, 3}), nullptr);

    // A chunk of exactly the budget is taken once everything else is gone.
    ASSERT_TRUE(insertCacheChunk(cache, {s, 2, 0}, make(300, 1.0f), 1, 300));
    EXPECT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(cache.bytesUsed, 300u * sizeof(float));
    EXPECT_EQ(cache.bytesCopy.load(), 300u * sizeof(float));
    EXPECT_LE(cache.recycled.size(), kRecycledChunkVectors);
}

}  // namespace
}  // namespace kv6::render
