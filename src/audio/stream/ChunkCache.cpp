/*
 * Keeps resampled chunks in a map, with a list beside it that runs from the next chunk to evict at
 * the front to the latest used at the back. Each entry stores its list position, and bytesUsed
 * follows the sum of their sizes. New prefetch sets arrive through pending fields guarded by the
 * cache mutex, and the worker takes them over later. Apart from that hand-over the functions take
 * no lock, so callers sharing the cache must hold the mutex.
 */
#include "audio/stream/RenderWorker.h"

#include <algorithm>
#include <functional>

namespace kv6::render {

std::size_t CacheKeyHash::operator()(const CacheKey& k) const noexcept
{
    std::size_t h = std::hash<const void*>{}(k.source);
    h ^= (static_cast<std::size_t>(k.item) * 0x9e3779b97f4a7c15ull) + (h << 6) + (h >> 2);
    h ^= (static_cast<std::size_t>(k.chunk) * 0xc2b2ae3d27d4eb4full) + (h << 6) + (h >> 2);
    return h;
}

void ChunkCache::clear()
{
    for (auto& [key, chunk] : entries)
        chunk.audio.clear();
    if (!entries.empty())
        entries.clear();
    useList.clear();
    recycled.clear();
    recycled.shrink_to_fit();
    bytesUsed = 0;
    bytesCopy.store(0, std::memory_order_relaxed);
}

const CachedChunk* ChunkCache::find(const CacheKey& key) const
{
    const auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

const CachedChunk* ChunkCache::use(const CacheKey& key)
{
    const auto it = entries.find(key);
    if (it == entries.end())
        return nullptr;
    // Splicing moves the node without allocating, and the iterator stored in the entry stays
    // valid.
    useList.splice(useList.end(), useList, it->second.order);
    return &it->second;
}

void ChunkCache::evict(const CacheKey& key)
{
    const auto it = entries.find(key);
    if (it == entries.end())
        return;
    // The min keeps the unsigned count from wrapping below zero.
    bytesUsed -= std::min(bytesUsed, it->second.bytes());
    // `key` can be a reference into this very node, as when evictOldest passes useList.front(), so
    // it must not be read after the erase.
    useList.erase(it->second.order);
    // Steady streaming reuses the data vectors of evicted chunks instead of the heap.
    if (recycled.size() < kRecycledChunkVectors) {
        it->second.audio.clear();
        recycled.push_back(std::move(it->second.audio));
    }
    entries.erase(it);
    bytesCopy.store(bytesUsed, std::memory_order_relaxed);
    evictions.fetch_add(1, std::memory_order_relaxed);
}

bool ChunkCache::evictOldest()
{
    if (useList.empty())
        return false;
    evict(useList.front());
    return true;
}

std::vector<float> ChunkCache::takeVector(std::size_t n)
{
    std::vector<float> v;
    if (!recycled.empty()) {
        v = std::move(recycled.back());
        recycled.pop_back();
    }
    // Recycled vectors were cleared but kept their capacity, so the resize yields n zeros and
    // often needs no allocation.
    v.resize(n);
    return v;
}

bool insertCacheChunk(ChunkCache& cache, const CacheKey& key, std::vector<float>&& audio, std::uint32_t channels,
                      std::int64_t frames, bool atFront)
{
    const std::uint64_t bytes = audio.size() * sizeof(float);
    // Refusing chunks larger than the budget here also keeps the subtraction below from wrapping.
    // With budget 100, 80 in use and 30 to add, eviction goes on until at most 70 are in use.
    if (bytes == 0 || bytes > cache.budgetInUse || cache.entries.count(key) != 0)
        return false;
    while (cache.budgetInUse - bytes < cache.bytesUsed && cache.evictOldest()) {
    }
    CachedChunk chunk;
    chunk.audio = std::move(audio);
    chunk.channels = channels;
    chunk.frames = frames;
    // A chunk put at the front is the first to be evicted unless use() moves it to the back.
    const auto where = atFront ? cache.useList.begin() : cache.useList.end();
    chunk.order = cache.useList.insert(where, key);
    try {
        cache.entries.emplace(key, std::move(chunk));
    } catch (...) {
        // A key left in the list without an entry would make evictOldest report success while
        // freeing nothing.
        cache.useList.erase(chunk.order);
        throw;
    }
    cache.bytesUsed += bytes;
    cache.bytesCopy.store(cache.bytesUsed, std::memory_order_relaxed);
    return true;
}

void postPrefetchSet(RenderWorkerContext& ctx, PrefetchSet set)
{
    // applyPrefetchSet searches this list by bisection, so it must be sorted with the same
    // std::less, which orders unrelated pointers too.
    std::sort(set.sourcesInUse.begin(), set.sourcesInUse.end(), std::less<const TailSource*>{});
    set.sourcesInUse.erase(std::unique(set.sourcesInUse.begin(), set.sourcesInUse.end()), set.sourcesInUse.end());
    {
        std::lock_guard lock(ctx.cache.mutex);
        ctx.cache.pendingRequests = std::move(set.requests);
        ctx.cache.pendingSources = std::move(set.sourcesInUse);
        ctx.cache.pendingBudget = set.budgetBytes;
        ctx.cache.setChanged.store(1, std::memory_order_release);
    }
    ctx.prefetch.status.store(1, std::memory_order_relaxed);
    ctx.prefetch.deadlineNanos.store(0, std::memory_order_relaxed);
    // Stored last with release, so a worker that sees armed set also sees the status and the zero
    // deadline, which lets warming start at once.
    ctx.prefetch.armed.store(1, std::memory_order_release);
    ctx.wake.signal();
}

void applyPrefetchSet(RenderWorkerContext& ctx)
{
    ChunkCache& cache = ctx.cache;
    if (cache.setChanged.load(std::memory_order_acquire) == 0)
        return;
    // If the mutex is taken, setChanged stays 1 and a later call tries again, so the worker does
    // not block here.
    std::unique_lock lock(cache.mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    cache.setChanged.store(0, std::memory_order_relaxed);

    cache.sourcesInUse.swap(cache.pendingSources);
    // Keys are collected first because evicting inside the loop would invalidate the map iterator.
    std::vector<CacheKey> gone;
    for (const auto& [key, chunk] : cache.entries) {
        if (!std::binary_search(cache.sourcesInUse.begin(), cache.sourcesInUse.end(), key.source,
                                std::less<const TailSource*>{}))
            gone.push_back(key);
    }
    for (const CacheKey& key : gone)
        cache.evict(key);

    cache.budgetInUse = cache.pendingBudget;
    while (cache.bytesUsed > cache.budgetInUse && cache.evictOldest()) {
    }
    // A zero budget also gives back the recycled vectors, which eviction alone would keep.
    if (cache.budgetInUse == 0)
        cache.clear();

    PrefetchState& p = ctx.prefetch;
    p.requests.clear();
    for (auto& r : cache.pendingRequests) {
        if (r && r->done == 0)
            p.requests.push_back(r);
    }
    p.requestCursor = 0;
    p.itemCursor = 0;
    p.pass = 0;
    p.didWork = false;
}

}  // namespace kv6::render
