/*
 * Keeps rendered-ahead audio chunks within a byte budget and passes new prefetch sets to the
 * render worker. Chunks are evicted in the order they were inserted, and lookups do not change
 * that order. A set is posted under the cache mutex and announced through setChanged; applying it
 * drops chunks of unused sources, takes over the budget and restarts the prefetch cursors.
 */
#include "audio/render/RenderWorker.h"

#include <algorithm>
#include <functional>

namespace kv6::render {

std::size_t CacheKeyHash::operator()(const CacheKey& k) const noexcept
{
    std::size_t h = std::hash<const void*>{}(k.source);
    // Item and chunk get different multipliers, so keys with the two swapped, such as 1, 2 and 2,
    // 1, tend to hash apart.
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
    insertionOrder.clear();
    spare.clear();
    spare.shrink_to_fit();
    bytesInUse = 0;
}

const CachedChunk* ChunkCache::find(const CacheKey& key) const
{
    // The pointer leads into entries, so it must not be used after that chunk is evicted or the
    // cache cleared.
    const auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

void ChunkCache::evict(const CacheKey& key)
{
    const auto it = entries.find(key);
    if (it == entries.end())
        return;
    // The clamp keeps the unsigned counter from wrapping below zero.
    bytesInUse -= std::min(bytesInUse, it->second.bytes());
    insertionOrder.erase(it->second.order);
    // Keep one buffer for the next chunk instead of returning it to the heap.
    if (spare.empty()) {
        it->second.audio.clear();
        spare.push_back(std::move(it->second.audio));
    }
    // Erasing by iterator matters: evictOldest passes a reference to the list node removed above,
    // so key must not be read any more.
    entries.erase(it);
}

bool ChunkCache::evictOldest()
{
    if (insertionOrder.empty())
        return false;
    evict(insertionOrder.front());
    return true;
}

bool insertCacheChunk(ChunkCache& cache, const CacheKey& key, std::vector<float>&& audio, std::uint32_t channels,
                      std::int64_t frames)
{
    const std::uint64_t bytes = audio.size() * sizeof(float);
    // A chunk larger than the whole budget is refused first; otherwise the loop below would empty
    // the cache for nothing.
    if (cache.entries.count(key) != 0 || bytes > cache.budget)
        return false;
    // With a budget of 100, 80 in use and 30 to add, the oldest chunks go until at most 70 remain.
    while (cache.bytesInUse + bytes > cache.budget && cache.evictOldest()) {
    }
    CachedChunk chunk;
    chunk.audio = std::move(audio);
    chunk.channels = channels;
    chunk.frames = frames;
    chunk.order = cache.insertionOrder.insert(cache.insertionOrder.end(), key);
    try {
        cache.entries.emplace(key, std::move(chunk));
    } catch (...) {
        // Both containers must hold the same keys: evict returns early for a key not in entries,
        // so a leftover here would keep evictOldest returning true without freeing anything.
        cache.insertionOrder.erase(std::prev(cache.insertionOrder.end()));
        throw;
    }
    cache.bytesInUse += bytes;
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
    // The release store comes last, so a reader that acquires armed also sees the status and
    // deadline.
    ctx.prefetch.armed.store(1, std::memory_order_release);
    ctx.wake.signal();
}

void applyPrefetchSet(RenderWorkerContext& ctx)
{
    ChunkCache& cache = ctx.cache;
    if (cache.setChanged.load(std::memory_order_acquire) == 0)
        return;
    // When the lock is taken, setChanged stays 1 and a later call tries again without blocking.
    std::unique_lock lock(cache.mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    cache.setChanged.store(0, std::memory_order_relaxed);

    cache.sourcesInUse.swap(cache.pendingSources);
    // Keys are collected first because evict erases from the map being walked.
    std::vector<CacheKey> gone;
    for (const auto& [key, chunk] : cache.entries) {
        if (!std::binary_search(cache.sourcesInUse.begin(), cache.sourcesInUse.end(), key.source,
                                std::less<const TailSource*>{}))
            gone.push_back(key);
    }
    for (const CacheKey& key : gone)
        cache.evict(key);

    cache.budget = cache.pendingBudget;
    while (cache.bytesInUse > cache.budget && cache.evictOldest()) {
    }
    if (cache.budget == 0)
        cache.clear();

    PrefetchState& p = ctx.prefetch;
    p.requests.clear();
    for (auto& r : cache.pendingRequests) {
        if (r && r->done == 0)
            p.requests.push_back(r);
    }
    // The cursors belong to the old request list and would point at the wrong entries in the new
    // one.
    p.requestCursor = 0;
    p.itemCursor = 0;
    p.pass = 0;
    p.didWork = false;
}

}  // namespace kv6::render
