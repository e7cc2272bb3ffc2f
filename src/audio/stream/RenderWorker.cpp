/*
 * The streaming worker: each cycle takes over a new prefetch set, starts requested streams, tops
 * up their rings and then warms the chunk cache for a limited number of steps. Samples reach the
 * reader through writePos and endPos, which are stored with release after the data they cover. An
 * entry's generation tells a job whether the entry is still its own, and a mismatch ends the job
 * without marking the entry. For offline rendering the thread is parked and streamInline does the
 * stream work on the caller's thread instead.
 */
#include "audio/stream/RenderWorker.h"

#include "platform/Clock.h"
#include "platform/Threads.h"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

namespace kv6::render {

namespace {

constexpr std::uint64_t kNanosPerMicro = 1000;
constexpr std::uint64_t kNanosPerMilli = 1000000;

// The platform semaphore waits in whole milliseconds; below one, sleep the
// remainder and take a signal that arrived meanwhile.
void waitMicros(platform::Semaphore& sem, std::uint64_t micros) noexcept
{
    // Rounded up so that the wait is not shorter than asked: 1500 microseconds become 2 ms.
    if (micros >= 1000) {
        sem.waitFor(static_cast<int>((micros + 999) / 1000));
        return;
    }
    if (sem.tryWait())
        return;
    // A signal does not cut this sleep short, but the delay stays below a millisecond. The tryWait
    // after it uses that signal up, so it does not end the next wait as well.
    timespec ts{0, static_cast<long>(micros * kNanosPerMicro)};
    ::nanosleep(&ts, nullptr);
    sem.tryWait();
}

std::string describe(const char* what, std::int64_t index, const std::exception* e)
{
    std::string text = what;
    text += ' ';
    text += std::to_string(index);
    text += ": ";
    text += e != nullptr ? e->what() : "unknown failure";
    return text;
}

// A job that cannot go on ends: its stream stops where it got to, so the reader
// sees an end instead of waiting for frames that never come.
void failJob(RenderWorkerContext& ctx, StreamSlot& job, const std::exception* e) noexcept
{
    job.active = 0;
    job.failed = 1;
    job.finished = 1;
    if (job.slot >= 0 && static_cast<std::size_t>(job.slot) < ctx.entries.size()) {
        StreamEntry& slot = *ctx.entries[static_cast<std::size_t>(job.slot)];
        // A newer stream may own the entry by now, and marking that one as failed or ended would
        // cut it off.
        if (slot.generation.load(std::memory_order_acquire) == job.generation) {
            slot.failed.store(1, std::memory_order_relaxed);
            // endPos is stored last with release, so a reader that acquires it also sees the
            // failed flag.
            slot.endPos.store(slot.writePos.load(std::memory_order_relaxed), std::memory_order_release);
        }
    }
    ctx.jobsFailed.fetch_add(1, std::memory_order_relaxed);
    // Building the text can allocate and throw, which would end the process in this noexcept
    // function.
    try {
        ctx.recordError(describe("stream job", job.slot, e));
    } catch (...) {
    }
}

void drainRequests(RenderWorkerContext& ctx)
{
    std::uint32_t r = ctx.requestRead.load(std::memory_order_relaxed);
    const std::uint32_t w = ctx.requestWrite.load(std::memory_order_acquire);
    // Both indexes count up without being reduced, and the mask picks the place in the ring, so
    // the ring size must be a power of two. With r 3 and w 5, requests 3 and 4 are handled.
    while (r != w) {
        const StreamRequest entry = ctx.requests[r & (kRequestRingSize - 1)];
        ++r;
        // The request was copied out first, because the writer may reuse its place as soon as
        // requestRead moves on.
        ctx.requestRead.store(r, std::memory_order_release);
        const bool known = entry.slot < ctx.entries.size() && entry.slot < ctx.slots.size();
        if (!known || ctx.entries[entry.slot]->generation.load(std::memory_order_acquire) != entry.generation) {
            ctx.staleRequests.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        try {
            startStream(ctx, entry);
        } catch (const std::exception& e) {
            failJob(ctx, ctx.slots[entry.slot], &e);
        } catch (...) {
            failJob(ctx, ctx.slots[entry.slot], nullptr);
        }
    }
}

// Copies pending frames into the ring while the generation holds and room is
// left. Returns false when the job lost its slot.
bool copyPending(RenderWorkerContext& ctx, StreamSlot& job, StreamEntry& slot)
{
    const auto capacity = static_cast<std::int64_t>(kStreamRingFrames);
    while (job.pendingFrames() > 0) {
        // Tested again before every block, since the entry can change owner while a long backlog
        // is being copied.
        if (slot.generation.load(std::memory_order_acquire) != job.generation) {
            job.active = 0;
            return false;
        }
        // Limited by the free room: with 500 frames pending and room for 200, 200 go in now. The
        // next round finds no room unless the reader has advanced, and returns true with 300 left.
        const std::int64_t n = std::min(job.pendingFrames(), capacity - slot.fillLevel());
        if (n <= 0)
            return true;  // ring full
        const std::int64_t write = slot.writePos.load(std::memory_order_relaxed);
        const std::uint64_t mask = slot.mask;
        for (std::uint32_t ch = 0; ch < job.channels; ++ch) {
            float* ring = slot.rings[ch].data();
            const float* src = job.pending[ch].data() + job.consumed;
            const auto start = static_cast<std::uint64_t>(write) & mask;
            // The copy is split where the ring wraps. With mask 7, write 14 and n 4, start is 6,
            // so two frames go to places 6 and 7 and the other two to places 0 and 1. Without a
            // wrap the second memcpy copies zero bytes.
            const std::uint64_t first = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), mask + 1 - start);
            std::memcpy(ring + start, src, first * sizeof(float));
            std::memcpy(ring, src + first, (static_cast<std::uint64_t>(n) - first) * sizeof(float));
        }
        // Published only after every channel is copied, so a reader that acquires writePos finds
        // the samples in place.
        slot.writePos.store(write + n, std::memory_order_release);
        job.consumed += n;
        ctx.framesDelivered.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    }
    return true;
}

void streamJob(RenderWorkerContext& ctx, StreamSlot& job, StreamEntry& slot)
{
    const auto half = static_cast<std::int64_t>(kStreamRingFrames / 2);
    if (slot.generation.load(std::memory_order_acquire) != job.generation) {
        job.active = 0;
        return;
    }
    // A ring at least half full needs no source read yet. A finished job passes this test whatever
    // the level, because its end still has to be marked.
    if (job.pendingFrames() == 0 && job.finished == 0 && slot.fillLevel() >= half)
        return;
    for (;;) {
        if (!copyPending(ctx, job, slot))
            return;
        if (job.pendingFrames() > 0)
            return;  // ring full: the rest next cycle
        for (auto& p : job.pending)
            p.clear();
        // consumed is an offset into the pending vectors, so it goes back to 0 whenever they are
        // cleared.
        job.consumed = 0;
        if (job.finished != 0) {
            // The end is set only once the last pending frame is in the ring, otherwise the reader
            // would stop short of it.
            if (slot.generation.load(std::memory_order_acquire) == job.generation)
                slot.endPos.store(slot.writePos.load(std::memory_order_relaxed), std::memory_order_release);
            job.active = 0;
            ctx.jobsFinished.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const bool more = refillStream(ctx, job, slot);
        if (job.active == 0)
            return;  // failed: the entry already ends where it got to
        // Leaving here keeps the job active for a later cycle, where looping on would spin on a
        // source that has nothing to give.
        if (!more && job.finished == 0 && job.pendingFrames() == 0)
            return;  // the source gave nothing for now
    }
}

bool streamingPass(RenderWorkerContext& ctx)
{
    const auto half = static_cast<std::int64_t>(kStreamRingFrames / 2);
    bool moreWork = false;
    const std::size_t count = std::min(ctx.slots.size(), ctx.entries.size());
    // Streams that have delivered nothing yet get their first refill before any ring is
    // topped up: with slow reads, many voices starting together would otherwise wait for
    // every earlier ring to fill and run past their heads.
    for (std::size_t i = 0; i < count; ++i) {
        StreamSlot& job = ctx.slots[i];
        if (job.active == 0 || job.finished != 0 || job.pendingFrames() != 0)
            continue;
        StreamEntry& slot = *ctx.entries[static_cast<std::size_t>(job.slot)];
        // writePos 0 marks an entry that has received no frames. The generation test keeps a job
        // from filling an entry that now belongs to another stream.
        if (slot.writePos.load(std::memory_order_relaxed) != 0 ||
            slot.generation.load(std::memory_order_acquire) != job.generation)
            continue;
        try {
            for (auto& p : job.pending)
                p.clear();
            job.consumed = 0;
            if (refillStream(ctx, job, slot) && job.active != 0)
                copyPending(ctx, job, slot);
        } catch (const std::exception& e) {
            failJob(ctx, job, &e);
        } catch (...) {
            failJob(ctx, job, nullptr);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        StreamSlot& job = ctx.slots[i];
        if (job.active == 0)
            continue;
        StreamEntry& slot = *ctx.entries[static_cast<std::size_t>(job.slot)];
        try {
            streamJob(ctx, job, slot);
        } catch (const std::exception& e) {
            failJob(ctx, job, &e);
        } catch (...) {
            failJob(ctx, job, nullptr);
        }
        // A ring below half makes run() wait at most 2 ms for its next cycle instead of 100 ms.
        if (job.active != 0 && slot.fillLevel() < half)
            moreWork = true;
    }
    return moreWork;
}

// What warmUpPass does next: done, cached and skip move on to the next item. stopPass ends the
// pass with the cursor unmoved, so the same chunk is tried again, and outOfBudget disarms warming
// until armed is set again.
enum class ChunkOutcome { done, cached, skip, stopPass, outOfBudget };

// Resamples chunk k of one item into the cache.
ChunkOutcome warmChunk(RenderWorkerContext& ctx, PrefetchRequest& req, std::uint32_t item, std::uint32_t k)
{
    PrefetchState& p = ctx.prefetch;
    TailItem info;
    if (req.source == nullptr ||
        !tailItem(*req.source, item, static_cast<std::int32_t>(ctx.settings[0].rate), ctx.resampleTaps, info) ||
        info.channels == 0)
        return ChunkOutcome::done;
    const std::uint32_t channels = info.channels;
    const ResampleUnit unit = info.unit;
    const std::int64_t c = chunkLengthForUnit(unit.output);
    const std::int64_t total = outputFramesFor(info.frames, unit);
    // Chunks tile the item's output. If c were 1000 and total 2500, chunks 0, 1 and 2 would start
    // at 0, 1000 and 2000, the last with 500 frames, and k 3 would be done.
    const std::int64_t begin = static_cast<std::int64_t>(k) * c;
    if (total <= begin)
        return ChunkOutcome::done;
    // Set as soon as the item has a chunk k, even if that chunk is already cached, because the
    // item may have further ones. A pass that leaves it false has reached the end of every item.
    p.didWork = true;

    const CacheKey key{req.source, item, k};
    ChunkCache& cache = ctx.cache;
    {
        std::unique_lock lock(cache.mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return ChunkOutcome::stopPass;
        if (cache.find(key) != nullptr)
            return ChunkOutcome::cached;
        const std::int64_t n = std::min(total - begin, c);
        // Warming stops at the budget here and does not evict other chunks to make room.
        if (static_cast<std::uint64_t>(n) * sizeof(float) * channels + cache.bytesUsed > cache.budgetInUse)
            return ChunkOutcome::outOfBudget;
    }
    const std::int64_t n = std::min(total - begin, c);

    // Whole resampling units are counted first, then turned into source frames. With 147 source
    // frames to 160 output frames, begin 1600 is 10 units, or 1470 source frames past the item's
    // start.
    const std::int64_t first = info.start + begin / unit.output * unit.source;
    core::SincResampler rs;
    rs.reset(info.sourceRate, info.outputRate, info.taps);
    // Needs the reset above, which sets rs.taps. The history cannot reach back before source frame
    // 0, so it is shorter near the start of the source.
    const std::int64_t h = std::min<std::int64_t>(first, rs.taps);

    // Source frames the chunk's windows reach: up to the last output's position
    // plus half the filter, never past the item's end (zeros there).
    const std::int64_t itemEnd = info.start + info.frames;
    // For n 1600 at 147 to 160 with halfTaps 32, the last output lies at source frame 1599 * 147 /
    // 160 = 1469, so the reach is 1469 + 32 + 1 = 1502 frames.
    const std::int64_t reach = (n - 1) * unit.source / unit.output + rs.halfTaps + 1;
    const std::int64_t want = std::max<std::int64_t>(0, std::min(reach, itemEnd - first));
    float* ptrs[2] = {nullptr, nullptr};
    for (std::uint32_t ch = 0; ch < channels; ++ch) {
        p.readScratch[ch].resize(static_cast<std::size_t>(std::max(want, h)));
        ptrs[ch] = p.readScratch[ch].data();
    }
    if (want > 0) {
        if (readTail(*req.source, item, first, want, ptrs, channels) < want) {
            ctx.chunksFailed.fetch_add(1, std::memory_order_relaxed);
            return ChunkOutcome::skip;
        }
    }

    // History: the stored lead-in before the item for chunk 0, else the source before the chunk.
    std::int64_t historyFrames = 0;
    const float* history[2] = {nullptr, nullptr};
    if (k == 0) {
        // The frames nearest the item are the ones needed, so the pointer skips the older part:
        // with a lead-in of 64 and h 16 it starts at frame 48.
        historyFrames = std::min(h, info.leadInFrames);
        for (std::uint32_t ch = 0; ch < channels; ++ch)
            history[ch] = info.leadIn[ch] != nullptr ? info.leadIn[ch] + (info.leadInFrames - historyFrames) : nullptr;
    } else if (h > 0) {
        p.historyScratch.resize(static_cast<std::size_t>(h) * channels);
        // Two channels lie one after the other in the scratch, h frames each.
        float* hp[2] = {p.historyScratch.data(), p.historyScratch.data() + (channels > 1 ? h : 0)};
        // A cached chunk must be exact: a short read counts as a failed one.
        if (readTail(*req.source, item, first - h, h, hp, channels) < h) {
            ctx.chunksFailed.fetch_add(1, std::memory_order_relaxed);
            return ChunkOutcome::skip;
        }
        historyFrames = h;
        for (std::uint32_t ch = 0; ch < channels; ++ch)
            history[ch] = hp[ch];
    }

    std::vector<float> audio(static_cast<std::size_t>(n) * channels);
    std::vector<float> tail;
    for (std::uint32_t ch = 0; ch < channels; ++ch) {
        // A fresh start for each channel, otherwise the second would be filtered with the first
        // one's history.
        rs.reset(info.sourceRate, info.outputRate, info.taps);
        if (historyFrames > 0 && history[ch] != nullptr)
            rs.prime(history[ch], static_cast<std::size_t>(historyFrames));
        p.resampleScratch.clear();
        rs.process(p.resampleScratch, ptrs[ch], static_cast<std::size_t>(want));
        tail.clear();
        // At the end of the item the input runs out before n outputs are made, and render supplies
        // more. Only the first n - a of them are used, and whatever is still missing stays zero
        // from the vector's construction.
        if (!rs.passThrough && static_cast<std::int64_t>(p.resampleScratch.size()) < n)
            rs.render(tail, n);
        // The chunk is stored channel after channel, so channel ch begins at n * ch.
        float* dst = audio.data() + static_cast<std::size_t>(n) * ch;
        const std::int64_t a = std::min<std::int64_t>(n, static_cast<std::int64_t>(p.resampleScratch.size()));
        std::copy_n(p.resampleScratch.data(), a, dst);
        const std::int64_t b = std::min<std::int64_t>(n - a, static_cast<std::int64_t>(tail.size()));
        std::copy_n(tail.data(), b, dst + a);
    }

    std::unique_lock lock(cache.mutex, std::try_to_lock);
    // The finished audio is dropped here, and stopPass has the chunk made again later.
    if (!lock.owns_lock())
        return ChunkOutcome::stopPass;
    // Inserted at the front of the use list, so warmed chunks that nobody has used are evicted
    // first. The insertion may be refused, for instance if the key was cached meanwhile, and the
    // chunk still counts as done.
    if (insertCacheChunk(cache, key, std::move(audio), channels, n, true))
        ctx.cacheInserts.fetch_add(1, std::memory_order_relaxed);
    return ChunkOutcome::done;
}

void disarm(PrefetchState& p) noexcept
{
    p.armed.store(0, std::memory_order_release);
    p.status.store(0, std::memory_order_relaxed);
}

// Each step handles one chunk, and p.pass is the chunk number, so the beginnings of all items come
// first: for items A and B the order is A0, B0, A1, B1.
void warmUpPass(RenderWorkerContext& ctx)
{
    PrefetchState& p = ctx.prefetch;
    // With a new set waiting, the present requests are about to be replaced, so no work goes into
    // them.
    if (p.armed.load(std::memory_order_acquire) == 0 || ctx.cache.setChanged.load(std::memory_order_acquire) != 0)
        return;
    const std::uint64_t start = platform::monotonicNanos();
    if (start < p.deadlineNanos.load(std::memory_order_relaxed))
        return;
    for (std::uint32_t step = 0; step < kWarmUpStepsPerPass; ++step) {
        if (p.requestCursor >= p.requests.size()) {
            // A whole pass in which no item was long enough means that there is nothing left to
            // warm.
            if (!p.didWork) {
                disarm(p);
                break;
            }
            ++p.pass;
            p.requestCursor = 0;
            p.itemCursor = 0;
            p.didWork = false;
            continue;
        }
        PrefetchRequest& req = *p.requests[p.requestCursor];
        if (p.itemCursor >= req.items.size()) {
            ++p.requestCursor;
            p.itemCursor = 0;
            continue;
        }
        ChunkOutcome outcome;
        try {
            outcome = warmChunk(ctx, req, req.items[p.itemCursor], p.pass);
        } catch (const std::exception& e) {
            ctx.chunksFailed.fetch_add(1, std::memory_order_relaxed);
            try {
                ctx.recordError(describe("warm-up item", req.items[p.itemCursor], &e));
            } catch (...) {
            }
            outcome = ChunkOutcome::skip;
        }
        if (outcome == ChunkOutcome::outOfBudget) {
            disarm(p);
            break;
        }
        if (outcome == ChunkOutcome::stopPass)
            break;
        ++p.itemCursor;
    }
    const std::uint64_t took = platform::monotonicNanos() - start;
    // Resting three times as long as the work took holds warming to about a quarter of the time. A
    // pass of 2 ms rests 6 ms, and one of 100 microseconds rests the minimum of 500.
    p.deadlineNanos.store(platform::monotonicNanos() + std::max<std::uint64_t>(500 * kNanosPerMicro, 3 * took),
                          std::memory_order_relaxed);
}

}  // namespace

// Fills one entry on the calling thread until writePos reaches `target`, the stream ends or no
// more progress is possible. Pending requests are started first, so a stream asked for just before
// this call can already be filled.
void streamInline(RenderWorkerContext& ctx, std::int32_t entryIndex, std::int64_t target) noexcept
{
    try {
        applyPrefetchSet(ctx);
    } catch (...) {
        ctx.cycleFailures.fetch_add(1, std::memory_order_relaxed);
    }
    drainRequests(ctx);
    if (entryIndex >= 0 && static_cast<std::size_t>(entryIndex) < ctx.entries.size() &&
        static_cast<std::size_t>(entryIndex) < ctx.slots.size()) {
        StreamEntry& entry = *ctx.entries[static_cast<std::size_t>(entryIndex)];
        StreamSlot& job = ctx.slots[static_cast<std::size_t>(entryIndex)];
        const auto matches = [&] { return entry.generation.load(std::memory_order_acquire) == job.generation; };
        try {
            // endPos -1 means that no end has been set yet.
            while (entry.writePos.load(std::memory_order_relaxed) < target && entry.endPos.load() == -1 &&
                   job.active != 0 && matches()) {
                const std::int64_t w0 = entry.writePos.load(std::memory_order_relaxed);
                while (job.active != 0) {
                    if (!copyPending(ctx, job, entry) || job.pendingFrames() > 0)
                        break;  // lost the entry, or the ring is full
                    for (auto& p : job.pending)
                        p.clear();
                    job.consumed = 0;
                    if (job.finished != 0) {
                        if (matches())
                            entry.endPos.store(entry.writePos.load(std::memory_order_relaxed), std::memory_order_release);
                        job.active = 0;
                        ctx.jobsFinished.fetch_add(1, std::memory_order_relaxed);
                        break;
                    }
                    if (!refillStream(ctx, job, entry) || entry.writePos.load(std::memory_order_relaxed) >= target)
                        break;
                }
                // A round that moved nothing, with the ring full or the source empty for now,
                // would repeat forever without this test.
                if (entry.writePos.load(std::memory_order_relaxed) == w0)
                    break;
            }
        } catch (const std::exception& e) {
            failJob(ctx, job, &e);
        } catch (...) {
            failJob(ctx, job, nullptr);
        }
    }
    ctx.epoch.fetch_add(1, std::memory_order_acq_rel);
}

// Streams come before warming, because a reader is waiting for their frames. Each stage handles
// its own failures, so a prefetch set that cannot be applied does not keep the rings from being
// filled.
bool runWorkCycle(RenderWorkerContext& ctx)
{
    ctx.epoch.fetch_add(1, std::memory_order_acq_rel);
    try {
        applyPrefetchSet(ctx);
    } catch (const std::exception& e) {
        ctx.cycleFailures.fetch_add(1, std::memory_order_relaxed);
        try {
            ctx.recordError(describe("warm-up set", 0, &e));
        } catch (...) {
        }
    }
    drainRequests(ctx);
    const bool moreWork = streamingPass(ctx);
    try {
        warmUpPass(ctx);
    } catch (...) {
        ctx.cycleFailures.fetch_add(1, std::memory_order_relaxed);
    }
    return moreWork;
}

void RenderWorker::run(void* record)
{
    // The thread owns the record from here and frees it when run() returns.
    std::unique_ptr<RenderWorkerRecord> own(static_cast<RenderWorkerRecord*>(record));
    RenderWorkerContext& ctx = *own->context;
    platform::setCurrentThreadName("kv6-t01");

    bool moreWork = true;
    while (ctx.stop.load() == 0) {
        // Cleared before paused is read, both sequentially consistent. If the worker still reads
        // paused as 0 and goes on to a cycle, enterOfflineRendering cannot mistake an earlier
        // parked value for a stopped worker.
        ctx.parked.store(0);
        if (ctx.paused.load() != 0) {
            ctx.parked.store(1);
            ctx.wake.waitFor(100);
            continue;
        }
        std::uint64_t timeoutMicros = moreWork ? 2000 : 100000;
        if (ctx.prefetch.armed.load(std::memory_order_acquire) != 0) {
            const std::uint64_t now = platform::monotonicNanos();
            const std::uint64_t deadline = ctx.prefetch.deadlineNanos.load(std::memory_order_relaxed);
            const std::uint64_t remaining = deadline > now ? (deadline - now) / kNanosPerMicro : 0;
            // An armed prefetch shortens the wait to its deadline. One already due gives remaining
            // 0, and the floor of 100 microseconds keeps the loop from running without rest.
            if (remaining < timeoutMicros)
                timeoutMicros = std::max<std::uint64_t>(remaining, 100);
        }
        waitMicros(ctx.wake, timeoutMicros);
        // A pause may have been asked for during the wait, so it is tested again before any work
        // starts.
        if (ctx.paused.load() == 0) {
            try {
                moreWork = runWorkCycle(ctx);
            } catch (...) {
                // Every job and chunk is contained; this catches what is left
                // (an allocation in the bookkeeping) so the process survives.
                ctx.cycleFailures.fetch_add(1, std::memory_order_relaxed);
                moreWork = true;
            }
        }
    }
    ctx.parked.store(1);
}

void startRenderWorker(RenderWorkerContext& ctx)
{
    ctx.stop.store(0);
    ctx.running.store(1);
    auto record = std::make_unique<RenderWorkerRecord>();
    record->context = &ctx;
    try {
        // If the thread cannot be started, running goes back to 0 and the unique_ptr frees the
        // record.
        ctx.thread = std::thread(&RenderWorker::run, static_cast<void*>(record.get()));
    } catch (...) {
        ctx.running.store(0);
        throw;
    }
    // Given up only once the thread exists, to avoid a double delete. release() does not look at
    // the record, which the new thread may already have destroyed.
    record.release();
}

void stopRenderWorker(RenderWorkerContext& ctx) noexcept
{
    // A worker that was not started, or was already joined, makes this a no-op, so a repeated stop
    // does no harm.
    if (!ctx.thread.joinable())
        return;
    // Set before the signal, so the woken worker finds it and leaves its loop.
    ctx.stop.store(1);
    ctx.wake.signal();
    ctx.thread.join();
    ctx.running.store(0);
}

OfflineSwitch enterOfflineRendering(RenderWorkerContext& ctx, std::uint32_t timeoutMs) noexcept
{
    if (ctx.synchronous.load(std::memory_order_acquire) != 0)
        return OfflineSwitch::alreadyOffline;
    if (ctx.paused.exchange(1) == 0)
        ctx.wake.signal();
    const std::uint64_t limit = platform::monotonicNanos() + static_cast<std::uint64_t>(timeoutMs) * kNanosPerMilli;
    // Without a running thread there is nobody to park, so the wait ends at once.
    while (ctx.running.load() != 0 && ctx.parked.load() == 0) {
        if (platform::monotonicNanos() >= limit) {
            // The worker is busy past the bound. It stays asked to pause and parks
            // at the end of its cycle; a later attempt finds it parked.
            ctx.parkTimeouts.fetch_add(1, std::memory_order_relaxed);
            return OfflineSwitch::parkTimedOut;
        }
        ::sched_yield();
    }
    // Set only after the worker has parked, so that the caller's inline work and a worker cycle do
    // not touch the same jobs together.
    ctx.synchronous.store(1, std::memory_order_release);
    ctx.settings[0].synchronous = 1;
    ctx.epoch.fetch_add(2, std::memory_order_acq_rel);
    purgeExpiredEvents(ctx);
    return OfflineSwitch::entered;
}

void leaveOfflineRendering(RenderWorkerContext& ctx) noexcept
{
    ctx.synchronous.store(0, std::memory_order_release);
    ctx.settings[0].synchronous = 0;
    // The worker is let go last, after synchronous has been cleared.
    ctx.paused.exchange(0);
    ctx.wake.signal();
}

// Destroys the entries without taking a lock, so no worker may be running on ctx when this is
// called.
void resetWorkerContext(RenderWorkerContext& ctx, const StreamPoolSettings& settings)
{
    ctx.running.store(0);
    ctx.settings[0] = settings;
    ctx.settings[1] = settings;
    ctx.synchronous.store(settings.synchronous);

    // A negative pool size counts as 0.
    const auto count = static_cast<std::size_t>(std::max(0, settings.poolSize));
    ctx.entries.clear();
    ctx.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        ctx.entries.push_back(std::make_unique<StreamEntry>());
    ctx.activeEntries = 0;
    // Indexes left in the free ring belong to the slots just destroyed.
    ctx.freeRead.store(ctx.freeWrite.load());
    ctx.spill.clear();
    ctx.spill.reserve(count);

    const StreamSlot prototype;
    // resize gives only newly added slots the prototype, so the loop below also resets those that
    // were kept.
    ctx.slots.resize(count, prototype);
    for (auto& job : ctx.slots)
        job = prototype;

    ctx.prefetch.requests.clear();
    ctx.prefetch.requestCursor = 0;
    ctx.prefetch.itemCursor = 0;
    ctx.prefetch.didWork = false;
    disarm(ctx.prefetch);
    ctx.deferredReleases.clear();
    ctx.deferredReleases.reserve(count);

    ctx.framesDelivered.store(0);
    ctx.staleRequests.store(0);
    ctx.entriesInUse.store(0);
    ctx.droppedRequests.store(0);
    ctx.streamFailures.store(0);
    ctx.jobsStarted.store(0);
    ctx.jobsFinished.store(0);
    ctx.jobsFailed.store(0);
    ctx.chunksFailed.store(0);
    // Requests written for the old slots are stale now.
    ctx.requestRead.store(ctx.requestWrite.load());

    // Synchronous settings start out paused and parked, so a worker started afterwards stays idle
    // until leaveOfflineRendering clears paused.
    ctx.paused.store(settings.synchronous != 0 ? 1 : 0);
    ctx.parked.store(settings.synchronous != 0 ? 1 : 0);
}

}  // namespace kv6::render
