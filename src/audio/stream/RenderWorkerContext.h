#pragma once
// Everything the render worker "kv6-t01" shares with the audio side and the
// engine rebuild: pooled stream slots with their rings, the request ring, the
// stream jobs, the resample cache with its warm-up set, and the worker's flags
// and counters. The rebuild sizes it; the audio side writes requests and reads
// slot rings; the worker fills them.
#include "audio/sources/FloatBlock.h"
#include "audio/stream/TailStream.h"
#include "audio/sources/SincResampler.h"
#include "platform/Semaphore.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kv6::render {

inline constexpr std::uint32_t kStreamRingFrames = 32768;
inline constexpr std::uint32_t kStreamChunkFrames = 8192;
inline constexpr std::uint32_t kRequestRingSize = 2048;
inline constexpr std::uint32_t kFreeEntryRingSize = 2048;
inline constexpr std::int32_t kDefaultStreamEntries = 1536;
inline constexpr std::int32_t kEntriesPerLane = 256;
inline constexpr std::int32_t kDefaultResampleTaps = 32;
inline constexpr std::uint32_t kWarmUpStepsPerPass = 4096;

struct alignas(64) StreamEntry {
    std::array<FloatBlock, 2> rings{};  // channels 0 and 1, allocated on first activation
    std::uint64_t mask = 0;
    std::atomic<std::int64_t> writePos{0};  // worker
    std::atomic<std::int64_t> readPos{0};   // audio side
    std::atomic<std::int64_t> endPos{-1};   // -1 until the stream ended, then the write position
    std::atomic<std::int32_t> generation{-1};
    std::atomic<std::uint8_t> failed{0};    // the stream ended by a failed read

    bool allocated() const noexcept { return rings[0].data() != nullptr; }
    // write - read, 0 when the reader is ahead.
    std::int64_t fillLevel() const noexcept;
    // Positions 0, end -1, failed 0, generation -1.
    void resetPositions() noexcept;
};

struct StreamRequest {
    const TailSource* source = nullptr;
    std::uint32_t item = 0;
    std::uint32_t slot = 0;
    std::int32_t generation = -1;
};

struct StreamSlot {
    std::int32_t slot = -1;
    std::int32_t generation = -1;  // the generation it was started for
    std::uint8_t active = 0;
    std::uint8_t finished = 0;
    std::uint8_t failed = 0;
    std::uint32_t channels = 0;
    std::array<std::vector<float>, 2> pending{};  // resampled, not yet copied into the ring
    std::int64_t consumed = 0;
    std::array<std::optional<core::SincResampler>, 2> resamplers{};
    std::int64_t chunkLength = 0;          // output frames per refill
    std::int64_t sourceFramesPerChunk = 0;  // source frames read per refill
    std::int64_t readPosition = 0;          // next source frame
    struct Params {
        const TailSource* source = nullptr;
        std::uint32_t item = 0;
        TailItem tail{};
        std::int64_t itemEnd = 0;
    } params{};
    std::array<std::vector<float>, 2> readBuffers{};
    std::array<std::vector<float>, 2> resampled{};
    // Output frames since the tail start; the resamplers' output 0 sits at resampleBase.
    std::int64_t outputPosition = 0;
    std::int64_t resampleBase = 0;
    std::int64_t tailFrames = 0;       // output frames of the whole tail
    std::uint8_t positioned = 1;       // reader and resampler histories match outputPosition
    std::uint8_t cacheable = 0;
    std::int64_t staged = 0;           // frames waiting in staging for a whole chunk
    std::vector<float> staging;        // chunkLength x channels, channel c at c x chunkLength
    std::vector<float> preRoll;        // source frames before a chunk boundary

    std::int64_t pendingFrames() const noexcept
    {
        return static_cast<std::int64_t>(pending[0].size()) - consumed;
    }
};

// A resampled chunk: n frames per channel, channel after channel.
struct CacheKey {
    const TailSource* source = nullptr;
    std::uint32_t item = 0;
    std::uint32_t chunk = 0;
    bool operator==(const CacheKey&) const = default;
};
struct CacheKeyHash {
    std::size_t operator()(const CacheKey& k) const noexcept;
};

struct CachedChunk {
    std::vector<float> audio;
    std::uint32_t channels = 0;
    std::int64_t frames = 0;
    std::list<CacheKey>::iterator order;

    std::uint64_t bytes() const noexcept { return audio.size() * sizeof(float); }
};

// One instrument's warm-up request: the samples of its tail source whose tails to resample.
struct PrefetchRequest {
    const TailSource* source = nullptr;
    std::vector<std::uint32_t> items;
    std::uint8_t done = 0;
};

// What a publisher posts: the requests, the sources still in use and the byte budget.
struct PrefetchSet {
    std::vector<std::shared_ptr<PrefetchRequest>> requests;
    std::vector<const TailSource*> sourcesInUse;
    std::uint64_t budgetBytes = 0;
};

inline constexpr std::size_t kRecycledChunkVectors = 8;

// Least-recently-used cache of resampled chunks under a byte budget. Touched only by the
// thread that streams (the worker, or the audio thread in synchronous mode) while it holds
// mutex; publishers write the pending fields under mutex and raise setChanged.
struct ChunkCache {
    std::mutex mutex;  // the worker only ever tries it
    std::unordered_map<CacheKey, CachedChunk, CacheKeyHash> entries;
    std::list<CacheKey> useList;  // least recently used first
    std::vector<std::vector<float>> recycled;  // at most kRecycledChunkVectors
    std::uint64_t budgetInUse = 0;
    std::uint64_t bytesUsed = 0;
    // Statistics other threads read.
    std::atomic<std::uint64_t> hits{0};
    std::atomic<std::uint64_t> evictions{0};
    std::atomic<std::uint64_t> bytesCopy{0};
    std::atomic<std::uint8_t> setChanged{0};  // the "dirty" byte: atomic, read before the try-lock
    std::vector<const TailSource*> sourcesInUse;  // sorted
    // Posted, not yet applied by the worker (under mutex).
    std::vector<std::shared_ptr<PrefetchRequest>> pendingRequests;
    std::vector<const TailSource*> pendingSources;
    std::uint64_t pendingBudget = 0;

    // Empties the cache, the use list and the recycle stack. The caller holds mutex or owns
    // the cache alone. Any thread, allocates.
    void clear();
    // The chunk of a key, or null. The caller holds mutex. Any thread, wait-free.
    const CachedChunk* find(const CacheKey& key) const;
    // The chunk of a key, moved to the back of the use list (most recently used), or null.
    // The caller holds mutex. Any thread, wait-free.
    const CachedChunk* use(const CacheKey& key);
    // Evicts the least recently used entry; false when empty. The caller holds mutex.
    // Any thread, allocates.
    bool evictOldest();
    // Removes one chunk, keeping its data vector for reuse while the recycle stack has room.
    // The caller holds mutex. Any thread, allocates.
    void evict(const CacheKey& key);
    // A vector of n floats, from the recycle stack when it holds one. Any thread, allocates.
    std::vector<float> takeVector(std::size_t n);
};

struct PrefetchState {
    std::vector<std::shared_ptr<PrefetchRequest>> requests;
    std::size_t requestCursor = 0;
    std::size_t itemCursor = 0;
    std::uint32_t pass = 0;
    bool didWork = false;
    std::atomic<std::uint8_t> armed{0};
    std::atomic<std::uint8_t> status{0};
    std::atomic<std::uint64_t> deadlineNanos{0};
    std::vector<float> historyScratch;
    std::array<std::vector<float>, 2> readScratch{};
    std::vector<float> resampleScratch;
};

struct StreamPoolSettings {
    std::uint8_t synchronous = 0;
    std::int32_t poolSize = kDefaultStreamEntries;
    std::int32_t ringCapacity = static_cast<std::int32_t>(kStreamRingFrames);
    float rate = 44100.0f;
    std::int32_t chunk = static_cast<std::int32_t>(kStreamChunkFrames);
    std::uint8_t enabled = 0;
};

struct DeferredRelease {
    std::int32_t index = -1;
    std::uint64_t epoch = 0;
};

struct RenderWorkerContext {
    RenderWorkerContext() = default;
    RenderWorkerContext(const RenderWorkerContext&) = delete;
    RenderWorkerContext& operator=(const RenderWorkerContext&) = delete;
    ~RenderWorkerContext();

    platform::Semaphore wake{0};
    std::atomic<std::uint8_t> stop{0};
    std::atomic<std::uint8_t> paused{0};
    std::atomic<std::uint8_t> parked{1};
    std::atomic<std::uint8_t> running{0};
    std::atomic<std::uint8_t> synchronous{0};  // the first settings record's synchronous flag, as the audio side switches it

    // The eight per-rebuild counters.
    std::atomic<std::uint64_t> framesDelivered{0};
    std::atomic<std::uint32_t> staleRequests{0};
    std::atomic<std::int32_t> entriesInUse{0};
    std::atomic<std::uint32_t> droppedRequests{0};
    std::atomic<std::uint32_t> jobsStarted{0};
    std::atomic<std::uint32_t> jobsFinished{0};
    std::atomic<std::uint32_t> jobsFailed{0};
    std::atomic<std::uint32_t> chunksFailed{0};
    // For the whole life of the processor.
    std::atomic<std::uint64_t> cacheInserts{0};
    std::atomic<std::uint32_t> streamFailures{0};  // streams ended by a failed read
    std::atomic<std::uint32_t> acquireFailures{0};  // no free entry for a new stream
    std::atomic<std::uint64_t> tailReads{0};
    std::atomic<std::uint64_t> samplesResampled{0};  // output frames x channels
    std::atomic<std::uint64_t> epoch{0};
    std::atomic<std::uint32_t> parkTimeouts{0};
    std::atomic<std::uint32_t> cycleFailures{0};

    std::array<StreamPoolSettings, 2> settings{};
    std::int32_t resampleTaps = kDefaultResampleTaps;

    std::vector<std::unique_ptr<StreamEntry>> entries;
    std::int32_t activeEntries = 0;
    std::array<std::int32_t, kFreeEntryRingSize> freeRing{};
    std::atomic<std::uint32_t> freeWrite{0};
    std::atomic<std::uint32_t> freeRead{0};
    std::vector<std::int32_t> spill;              // reserved to the pool size
    std::vector<DeferredRelease> deferredReleases;   // reserved to the pool size
    std::int32_t generationCounter = 0;

    std::array<StreamRequest, kRequestRingSize> requests{};
    std::atomic<std::uint32_t> requestWrite{0};
    std::atomic<std::uint32_t> requestRead{0};

    std::vector<StreamSlot> slots;
    ChunkCache cache;
    PrefetchState prefetch;

    std::thread thread;

    // The last job or chunk failure, for the diagnostics poll.
    std::mutex errorMutex;
    std::string lastError;
    void recordError(std::string text);
    std::string lastErrorText();
};

}  // namespace kv6::render
