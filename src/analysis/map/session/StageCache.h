#pragma once
// The process-wide cache of finished stage results, shared by every map
// session: re-running a lane whose audio and settings did not change commits
// cached results at once. Entries are keyed by the owning session's id (never
// its address, which a later session may reuse), lane, settings hash, source id
// and segment; 64 MiB of hits and profiles at most, least recently used first
// out. A key's generation moves on when its audio changes, and results of jobs
// that started before can no longer enter.
#include "analysis/map/session/FinishStage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kv6::map {

struct StageCache {
    struct Entry {
        std::uint64_t key = 0;
        std::uint8_t lane = 0;
        std::uint64_t settingsHash = 0;
        std::uint64_t sourceId = 0;
        SourceSegment segment;
        std::shared_ptr<const finish::Fst6> result;
        std::uint64_t bytes = 0;
        std::uint64_t lastUse = 0;
    };

    std::mutex lock;
    std::vector<Entry> entries;
    std::map<std::uint64_t, std::uint64_t> generations;
    std::uint64_t capacity = 67108864;
    std::uint64_t totalBytes = 0;
    std::uint64_t useCounter = 0;
    std::uint64_t lastOwnerId = 0;
    // The names the processor's shared-services test still reads.
    std::map<std::uint64_t, std::uint64_t>& dropCounts = generations;
    std::uint64_t& byteCap = capacity;

    // A new owner id (1, 2, ...) with generation 0. Any thread, locks.
    std::uint64_t registerOwner();

    // The entry with all fields equal, touched; none when missing.
    // Any thread, locks.
    std::shared_ptr<const finish::Fst6> find(std::uint64_t key, std::uint8_t lane, std::uint64_t settingsHash,
                                             std::uint64_t sourceId, const SourceSegment& segment);

    // Adds a result unless the settings hash is 0, it is larger than the whole
    // cache, or the key's generation is missing or no longer the one given;
    // evicts the least recently used entries beyond the capacity. True when added.
    // Any thread; locks, allocates.
    bool insert(std::uint64_t key, std::uint64_t generation, std::uint8_t lane, std::uint64_t settingsHash,
                std::uint64_t sourceId, const SourceSegment& segment, std::shared_ptr<const finish::Fst6> result);

    // The key's generation, 0 for a new key (then recorded). Any thread; locks, allocates.
    std::uint64_t generationOf(std::uint64_t key);

    // The key's audio changed: its generation moves on and its entries go
    // (dropOwner). Any thread; locks, allocates.
    void registerJobId(std::uint64_t key) { dropOwner(key); }

    // Under the lock: counts one more drop for the owner (its generation, so
    // results of jobs started before can no longer enter), removes its entries
    // keeping the others' order, takes their bytes off the total and lets go of
    // their results. Any thread; locks, allocates.
    void dropOwner(std::uint64_t owner);
    // The owner leaves: its key entry and its entries go (their bytes off the total),
    // the others keep their order. A result of the owner arriving later finds no
    // generation and is not added. Any thread; locks.
    void unregisterOwner(std::uint64_t owner);
    // The byte sizes of the owner's entries, summed under the lock.
    // Any thread; locks.
    std::uint64_t ownerBytes(std::uint64_t owner);

private:
    // With the lock held: removes the owner's entries, keeping the others' order.
    void removeEntriesLocked(std::uint64_t owner);
};

// The one cache of the process, made on first use. Any thread; locks, allocates.
std::shared_ptr<StageCache> processStageCache();

}  // namespace kv6::map
