#pragma once
// Room audio/stream: the render worker with its stream slots, streamed tails and chunk cache.
//
// The render worker "kv6-t01" and the operations around its context: the audio
// side's slot hand-out, requests and releases, the stream jobs, the resample
// cache warm-up and the offline handshake.
#include "audio/stream/RenderWorkerContext.h"

#include <cstdint>

namespace kv6::render {

// ---- Slot pool (audio side unless noted) ------------------------------------------------

// Takes a free slot index (free ring first, then returned indexes kept aside), or -1.
std::int32_t acquireStreamEntry(RenderWorkerContext& ctx) noexcept;

// Asks the worker to stream the tail of the source's sample `item` into the slot, carrying the
// slot's current generation. Signals the worker unless rendering offline (the
// audio side then serves requests itself). False when the ring is full: the
// request is dropped and counted.
bool requestStream(RenderWorkerContext& ctx, const TailSource* source, std::uint32_t item, std::int32_t slot) noexcept;

// Releases a voice's slot handle (nothing for -1): the slot is reset and leaves
// use. While the worker is parked the index is free at once; otherwise it waits
// on the pending-release list until the epoch has moved on by 2. The handle
// becomes -1.
void releaseVoice(RenderWorkerContext& ctx, std::int32_t& handle) noexcept;

// Frees a voice's slot: its index goes back to the pool with a new generation,
// into the free ring when it is an active slot and the ring has room, else onto
// the spill list.
void freeVoice(RenderWorkerContext& ctx, std::int32_t index) noexcept;

// Returns every pending release whose epoch + 2 is no longer above the current epoch.
void purgeExpiredEvents(RenderWorkerContext& ctx) noexcept;

// Ring pairs made ahead of a sizing, so that the sizing under the callback
// lock only hands them to their slots; what a sizing does not take is freed
// with the reserve.
struct StreamRingReserve {
    std::vector<std::array<FloatBlock, 2>> rings;
};

// How many slots a sizing for lanesWithInstrument would have to allocate.
// Off the audio thread, under the engine mutex; wait-free.
int streamSlotsToAllocate(const RenderWorkerContext& ctx, int lanesWithInstrument) noexcept;

// Makes n zeroed ring pairs. Any thread, takes no lock; allocates, throws std::bad_alloc.
StreamRingReserve makeStreamRings(int n);

// Off the audio thread: active slots = min(pool, 256 x lanes holding an
// instrument); each active slot not yet allocated gets its two zeroed rings
// (from the reserve while it has some, else made here) and enters the free
// ring. Throws std::bad_alloc.
void sizeActiveStreamEntries(RenderWorkerContext& ctx, int lanesWithInstrument, StreamRingReserve* reserve = nullptr);

// ---- Worker helpers --------------------------------------------------------------------

// Starts the stream job of the request's slot (the caller checked the generation).
void startStream(RenderWorkerContext& ctx, const StreamRequest& request);

// Reads and resamples the next part of the job's source into its pending
// buffers. True while more data follows; marks the job finished at the end of
// the source. False without finishing when the source gave nothing for now.
bool refillStream(RenderWorkerContext& ctx, StreamSlot& job, StreamEntry& slot);

// Applies a newly posted warm-up set when the cache mutex is free right now.
void applyPrefetchSet(RenderWorkerContext& ctx);

// Inserts a chunk; false when it is empty, the key is present or the chunk exceeds the
// budget (the caller keeps the data then). Evicts the least recently used entries until it
// fits. Warm-up chunks go to the front of the use list, so they are the first to go when
// streamed chunks need room. The caller (the streaming thread) holds the cache mutex.
// Any thread, allocates.
bool insertCacheChunk(ChunkCache& cache, const CacheKey& key, std::vector<float>&& audio, std::uint32_t channels,
                      std::int64_t frames, bool atFront = false);

// Off the audio thread: posts a new warm-up set, arms the warm-up and wakes the worker.
void postPrefetchSet(RenderWorkerContext& ctx, PrefetchSet set);

// One active work cycle: epoch, warm-up set, requests, streaming, warm-up.
// Returns whether some stream still wants data soon. Used by the worker, and by
// the audio side while it renders offline.
// The inline streaming pass of synchronous mode: housekeeping, the waiting requests, then
// the entry's own stream until it has written `target` tail frames, ended or stopped making
// progress; one epoch step. Only in synchronous (offline) mode, where the audio thread does
// the streaming: audio thread; locks, allocates.
void streamInline(RenderWorkerContext& ctx, std::int32_t entryIndex, std::int64_t target) noexcept;

bool runWorkCycle(RenderWorkerContext& ctx);

// ---- The thread ------------------------------------------------------------------------

// The thread's heap record: allocated by the starter, owned by the body.
struct RenderWorkerRecord {
    RenderWorkerContext* context = nullptr;
};

struct RenderWorker {
    // The body; takes over the RenderWorkerRecord it is given and frees it on exit.
    static void run(void* record);
};

// Clears stop, sets running and starts the thread. Throws std::system_error when
// no thread can be made (running is cleared again then).
void startRenderWorker(RenderWorkerContext& ctx);
// Raises stop, signals once and joins. Nothing when no thread exists.
void stopRenderWorker(RenderWorkerContext& ctx) noexcept;

// ---- Offline handshake (audio side) -----------------------------------------------------

inline constexpr std::uint32_t kParkTimeoutMs = 250;

enum class OfflineSwitch : std::uint8_t {
    entered,         // the worker is parked; the caller streams from now on
    alreadyOffline,
    parkTimedOut,    // the worker did not park in time: still realtime, try again later
};

// Pauses the worker and waits, yielding, until it parks or is not running, at
// most timeoutMs; then takes over (offline flag, epoch + 2, purge). On time-out
// the worker stays asked to pause, the context stays realtime and the time-out
// is counted in parkTimeouts.
OfflineSwitch enterOfflineRendering(RenderWorkerContext& ctx, std::uint32_t timeoutMs = kParkTimeoutMs) noexcept;
// Hands streaming back to the worker.
void leaveOfflineRendering(RenderWorkerContext& ctx) noexcept;

// ---- Rebuild side ----------------------------------------------------------------------

// With the worker stopped: the two settings records, fresh slots and jobs,
// cleared prefetch and pending list, zeroed per-rebuild counters, pause and
// parked set from the offline flag. The epoch and ring counters carry over.
void resetWorkerContext(RenderWorkerContext& ctx, const StreamPoolSettings& settings);

}  // namespace kv6::render
