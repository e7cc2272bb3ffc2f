/*
 * Keeps finished results under a byte limit, with one lock around the shared entries, counters and
 * generations. A number read from generationOf before a job goes back in through insert; if
 * dropOwner ran in between, the numbers differ and the late result is refused. dropOwner and
 * unregisterOwner both hold the lock when they call removeEntriesLocked, which must not lock again
 * because std::mutex is not recursive.
 */
#include "analysis/map/session/StageCache.h"

#include <algorithm>

namespace kv6::map {

std::uint64_t StageCache::registerOwner()
{
    const std::lock_guard<std::mutex> guard(lock);
    const std::uint64_t id = ++lastOwnerId;
    generations.emplace(id, 0);
    return id;
}

std::shared_ptr<const finish::Fst6> StageCache::find(std::uint64_t key, std::uint8_t lane, std::uint64_t settingsHash,
                                                     std::uint64_t sourceId, const SourceSegment& segment)
{
    const std::lock_guard<std::mutex> guard(lock);
    for (Entry& e : entries) {
        if (e.key == key && e.lane == lane && e.settingsHash == settingsHash && e.sourceId == sourceId &&
            e.segment == segment) {
            // Moves the entry to the back of the eviction order. The returned pointer shares
            // ownership, so the result outlives an eviction.
            e.lastUse = ++useCounter;
            return e.result;
        }
    }
    return nullptr;
}

bool StageCache::insert(std::uint64_t key, std::uint64_t generation, std::uint8_t lane, std::uint64_t settingsHash,
                        std::uint64_t sourceId, const SourceSegment& segment, std::shared_ptr<const finish::Fst6> result)
{
    if (result == nullptr || settingsHash == 0)
        return false;
    const auto bytes = static_cast<std::uint64_t>(result->bytes());
    const std::lock_guard<std::mutex> guard(lock);
    const auto g = generations.find(key);
    if (bytes > capacity || g == generations.end() || g->second != generation)
        return false;
    entries.push_back({key, lane, settingsHash, sourceId, segment, std::move(result), bytes, ++useCounter});
    totalBytes += bytes;
    // The new entry has the highest lastUse and fits on its own, so the loop ends before reaching
    // it. With 60 of 64 MiB held, adding 10 evicts older entries until at least 6 are freed.
    while (totalBytes > capacity && !entries.empty()) {
        const auto oldest = std::min_element(entries.begin(), entries.end(),
                                             [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
        totalBytes -= oldest->bytes;
        entries.erase(oldest);
    }
    return true;
}

std::uint64_t StageCache::generationOf(std::uint64_t key)
{
    const std::lock_guard<std::mutex> guard(lock);
    // Calling this after unregisterOwner would record the key again at 0.
    return generations.try_emplace(key, 0).first->second;
}

void StageCache::removeEntriesLocked(std::uint64_t owner)
{
    // A partition leaves the removed entries intact at the back, so their sizes can still be read;
    // std::remove_if would not guarantee that.
    const auto kept = std::stable_partition(entries.begin(), entries.end(), [owner](const Entry& e) { return e.key != owner; });
    for (auto it = kept; it != entries.end(); ++it)
        totalBytes -= it->bytes;
    entries.erase(kept, entries.end());
}

void StageCache::dropOwner(std::uint64_t owner)
{
    const std::lock_guard<std::mutex> guard(lock);
    ++generations[owner];
    removeEntriesLocked(owner);
}

void StageCache::unregisterOwner(std::uint64_t owner)
{
    const std::lock_guard<std::mutex> guard(lock);
    generations.erase(owner);
    removeEntriesLocked(owner);
}

std::uint64_t StageCache::ownerBytes(std::uint64_t owner)
{
    const std::lock_guard<std::mutex> guard(lock);
    std::uint64_t sum = 0;
    for (const Entry& e : entries)
        if (e.key == owner)
            sum += e.bytes;
    return sum;
}

std::shared_ptr<StageCache> processStageCache()
{
    // Initialised once even when several threads arrive together.
    static const std::shared_ptr<StageCache> cache = std::make_shared<StageCache>();
    return cache;
}

}  // namespace kv6::map
