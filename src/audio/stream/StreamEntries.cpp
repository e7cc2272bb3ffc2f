#include "audio/stream/RenderWorker.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace kv6::render {

std::int64_t StreamEntry::fillLevel() const noexcept
{
    const std::int64_t w = writePos.load(std::memory_order_acquire);
    const std::int64_t r = readPos.load(std::memory_order_acquire);
    return w > r ? w - r : 0;
}

void StreamEntry::resetPositions() noexcept
{
    writePos.store(0, std::memory_order_relaxed);
    readPos.store(0, std::memory_order_relaxed);
    endPos.store(-1, std::memory_order_relaxed);
    failed.store(0, std::memory_order_relaxed);
    generation.store(-1, std::memory_order_release);
}

RenderWorkerContext::~RenderWorkerContext() { stopRenderWorker(*this); }

void RenderWorkerContext::recordError(std::string text)
{
    std::lock_guard lock(errorMutex);
    lastError = std::move(text);
}

std::string RenderWorkerContext::lastErrorText()
{
    std::lock_guard lock(errorMutex);
    return lastError;
}

std::int32_t acquireStreamEntry(RenderWorkerContext& ctx) noexcept
{
    const std::uint32_t r = ctx.freeRead.load(std::memory_order_relaxed);
    if (r != ctx.freeWrite.load(std::memory_order_acquire)) {
        const std::int32_t index = ctx.freeRing[r % kFreeEntryRingSize];
        ctx.freeRead.store(r + 1, std::memory_order_release);
        return index;
    }
    for (std::size_t i = ctx.spill.size(); i-- > 0;) {
        const std::int32_t index = ctx.spill[i];
        if (index < ctx.activeEntries && ctx.entries[static_cast<std::size_t>(index)]->allocated()) {
            ctx.spill[i] = ctx.spill.back();
            ctx.spill.pop_back();
            return index;
        }
    }
    return -1;
}

bool requestStream(RenderWorkerContext& ctx, const TailSource* source, std::uint32_t item, std::int32_t slot) noexcept
{
    if (slot < 0 || static_cast<std::size_t>(slot) >= ctx.entries.size())
        return false;
    const std::uint32_t w = ctx.requestWrite.load(std::memory_order_relaxed);
    if (w - ctx.requestRead.load(std::memory_order_acquire) >= kRequestRingSize) {
        ctx.droppedRequests.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    StreamRequest& e = ctx.requests[w & (kRequestRingSize - 1)];
    e.source = source;
    e.item = item;
    e.slot = static_cast<std::uint32_t>(slot);
    e.generation = ctx.entries[static_cast<std::size_t>(slot)]->generation.load(std::memory_order_acquire);
    ctx.requestWrite.store(w + 1, std::memory_order_release);
    ctx.entriesInUse.fetch_add(1, std::memory_order_relaxed);
    if (ctx.synchronous.load(std::memory_order_acquire) == 0)
        ctx.wake.signal();
    return true;
}

void freeVoice(RenderWorkerContext& ctx, std::int32_t index) noexcept
{
    if (index < 0 || static_cast<std::size_t>(index) >= ctx.entries.size())
        return;
    // A worker cycle that still held the slot when it was released may have
    // stored its write or end position after the release reset them; none can
    // touch it now, so the positions are reset again before it goes back.
    StreamEntry& slot = *ctx.entries[static_cast<std::size_t>(index)];
    slot.resetPositions();
    slot.generation.store(ctx.generationCounter++, std::memory_order_release);
    const std::uint32_t w = ctx.freeWrite.load(std::memory_order_relaxed);
    const bool ringFull = w - ctx.freeRead.load(std::memory_order_acquire) >= kFreeEntryRingSize;
    // Only an active slot goes back into circulation through the ring; an index
    // that is no longer active (the pool shrank) or finds the ring full waits
    // on the spill list, whose room the rebuild reserved for every slot.
    if (index < ctx.activeEntries && !ringFull) {
        ctx.freeRing[w % kFreeEntryRingSize] = index;
        ctx.freeWrite.store(w + 1, std::memory_order_release);
    } else if (ctx.spill.size() < ctx.spill.capacity()) {
        ctx.spill.push_back(index);
    }
}

void releaseVoice(RenderWorkerContext& ctx, std::int32_t& handle) noexcept
{
    if (handle < 0)
        return;
    const std::int32_t index = handle;
    handle = -1;
    if (static_cast<std::size_t>(index) >= ctx.entries.size())
        return;
    ctx.entries[static_cast<std::size_t>(index)]->resetPositions();
    ctx.entriesInUse.fetch_sub(1, std::memory_order_relaxed);
    // Parked means no cycle of the worker can still hold the slot.
    const bool workerParked = ctx.paused.load() != 0 && ctx.parked.load() != 0;
    if (workerParked) {
        freeVoice(ctx, index);
    } else if (ctx.deferredReleases.size() < ctx.deferredReleases.capacity()) {
        ctx.deferredReleases.push_back({index, ctx.epoch.load(std::memory_order_acquire)});
    }
}

void purgeExpiredEvents(RenderWorkerContext& ctx) noexcept
{
    const std::uint64_t now = ctx.epoch.load(std::memory_order_acquire);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < ctx.deferredReleases.size(); ++i) {
        const DeferredRelease e = ctx.deferredReleases[i];
        if (e.epoch + 2 > now)
            ctx.deferredReleases[kept++] = e;
        else
            freeVoice(ctx, e.index);
    }
    ctx.deferredReleases.resize(kept);
}

int streamSlotsToAllocate(const RenderWorkerContext& ctx, int lanesWithInstrument) noexcept
{
    const auto pool = static_cast<std::int32_t>(ctx.entries.size());
    const std::int32_t active = std::min(pool, kEntriesPerLane * std::max(0, lanesWithInstrument));
    int n = 0;
    for (std::int32_t i = 0; i < active; ++i)
        n += ctx.entries[static_cast<std::size_t>(i)]->allocated() ? 0 : 1;
    return n;
}

StreamRingReserve makeStreamRings(int n)
{
    StreamRingReserve reserve;
    reserve.rings.resize(static_cast<std::size_t>(std::max(0, n)));
    for (std::array<FloatBlock, 2>& pair : reserve.rings) {
        pair[0].reset(kStreamRingFrames);
        pair[1].reset(kStreamRingFrames);
    }
    return reserve;
}

namespace {

// Gives a slot its two zeroed rings, from the reserve while it has some, else
// made here. Off the audio thread; allocates, throws std::bad_alloc.
void allocateVoice(StreamEntry& slot, StreamRingReserve* reserve)
{
    // Both rings or neither: a slot with one ring must never look allocated.
    FloatBlock left, right;
    if (reserve != nullptr && !reserve->rings.empty()) {
        left = std::move(reserve->rings.back()[0]);
        right = std::move(reserve->rings.back()[1]);
        reserve->rings.pop_back();
    } else {
        left.reset(kStreamRingFrames);
        right.reset(kStreamRingFrames);
    }
    slot.rings[1] = std::move(right);
    slot.rings[0] = std::move(left);
    slot.mask = kStreamRingFrames - 1;
    slot.resetPositions();
}

}  // namespace

void sizeActiveStreamEntries(RenderWorkerContext& ctx, int lanesWithInstrument, StreamRingReserve* reserve)
{
    const auto pool = static_cast<std::int32_t>(ctx.entries.size());
    ctx.activeEntries = std::min(pool, kEntriesPerLane * std::max(0, lanesWithInstrument));
    for (std::int32_t i = 0; i < ctx.activeEntries; ++i) {
        StreamEntry& slot = *ctx.entries[static_cast<std::size_t>(i)];
        if (slot.allocated())
            continue;
        allocateVoice(slot, reserve);
        freeVoice(ctx, i);
    }
}

}  // namespace kv6::render
