/*
 * Produces output-rate tail audio for one stream at a time, a chunk or less per step, into the
 * job's pending vectors. startStream validates a request and fills the job. Each refillStream call
 * then appends either a cached chunk or freshly read and resampled frames, until the tail ends or
 * a read fails. Fresh output also passes through staging, where it is gathered into whole chunks
 * that later streams of the same sample can take from the cache. A cache hit bypasses the reader
 * and resamplers, so they must be repositioned before the next real read. The cache mutex is only
 * ever tried here, and the shared entry is written only on failure.
 */
#include "audio/stream/RenderWorker.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace kv6::render {

namespace {

void appendTo(std::vector<float>& dst, const std::vector<float>& src)
{
    dst.insert(dst.end(), src.begin(), src.end());
}

// Resets the slot's resamplers; primes each with the last `frames` history frames (or the
// head before the tail when history is null) so output 0 sits on the next input.
void restartResamplers(StreamSlot& job, const float* const* history, std::int64_t frames)
{
    const TailItem& tail = job.params.tail;
    for (std::uint32_t ch = 0; ch < job.channels; ++ch) {
        // Constructing a new resampler discards the history of the previous position or stream,
        // which would otherwise bleed into the first output frames.
        auto& rs = job.resamplers[ch].emplace();
        rs.reset(tail.sourceRate, tail.outputRate, tail.taps);
        if (rs.passThrough)
            continue;
        if (history == nullptr) {
            // Only the newest frames matter: with 100 lead-in frames and 32 taps, h is 32 and
            // priming starts at frame 68, so the history ends right before the tail. A shorter
            // lead-in is used whole.
            const std::int64_t h = std::min<std::int64_t>(tail.leadInFrames, rs.taps);
            if (h > 0 && tail.leadIn[ch] != nullptr)
                rs.prime(tail.leadIn[ch] + (tail.leadInFrames - h), static_cast<std::size_t>(h));
        } else {
            const std::int64_t h = std::min<std::int64_t>(frames, rs.taps);
            if (h > 0)
                rs.prime(history[ch] + (frames - h), static_cast<std::size_t>(h));
        }
    }
}

// A stream that cannot read on ends where it got to, marked failed on its entry.
void failStream(RenderWorkerContext& ctx, StreamSlot& job, StreamEntry& entry) noexcept
{
    ctx.streamFailures.fetch_add(1, std::memory_order_relaxed);
    job.finished = 1;
    job.failed = 1;
    job.active = 0;
    // Pending frames that never reached the ring are dropped, because the end position set below
    // covers only what was already written.
    for (auto& p : job.pending)
        p.clear();
    job.consumed = 0;
    // The slot may have been released or handed to another voice meanwhile, which changes its
    // generation; ending it then would cut off a stream this job does not own.
    if (entry.generation.load(std::memory_order_acquire) == job.generation) {
        // The flag goes first and the end position follows with release order, so a reader that
        // acquires the end position also sees that the stream failed.
        entry.failed.store(1, std::memory_order_relaxed);
        entry.endPos.store(entry.writePos.load(std::memory_order_relaxed), std::memory_order_release);
    }
}

// Stores n staged frames as chunk k. A busy cache mutex drops the chunk: streaming never waits.
void cacheChunk(RenderWorkerContext& ctx, StreamSlot& job, std::int64_t k, std::int64_t n)
{
    ChunkCache& cache = ctx.cache;
    std::unique_lock lock(cache.mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    std::vector<float> audio = cache.takeVector(static_cast<std::size_t>(n) * job.channels);
    // Staging places channels chunkLength apart, while a cached chunk packs them n apart. For a
    // partial stereo chunk of 100 frames, channel 1 therefore moves from offset chunkLength to
    // offset 100.
    for (std::uint32_t ch = 0; ch < job.channels; ++ch)
        std::memcpy(audio.data() + static_cast<std::size_t>(n) * ch,
                    job.staging.data() + static_cast<std::size_t>(job.chunkLength) * ch,
                    static_cast<std::size_t>(n) * sizeof(float));
    const CacheKey key{job.params.source, job.params.item, static_cast<std::uint32_t>(k)};
    if (insertCacheChunk(cache, key, std::move(audio), job.channels, n))
        ctx.cacheInserts.fetch_add(1, std::memory_order_relaxed);
}

// Accounts for the n frames just appended to the pending vectors and stages them for the cache.
void stageOutput(RenderWorkerContext& ctx, StreamSlot& job, std::int64_t n)
{
    ctx.samplesResampled.fetch_add(static_cast<std::uint64_t>(n) * job.channels, std::memory_order_relaxed);
    if (job.cacheable == 0) {
        job.outputPosition += n;
        return;
    }
    // Pending may still hold older frames, so the new ones are located by counting n back from its
    // end. This needs all channels appended before the call.
    std::int64_t from = static_cast<std::int64_t>(job.pending[0].size()) - n;
    std::int64_t left = n;
    while (left > 0 && job.outputPosition < job.tailFrames) {
        // Copies stop at the chunk's end, the input's end or the tail's end, whichever comes
        // first. With a chunk length of 8192, 8000 staged and 500 new frames mid-tail, 192
        // complete the chunk and 308 start the next.
        const std::int64_t m = std::min({job.chunkLength - job.staged, left, job.tailFrames - job.outputPosition});
        for (std::uint32_t ch = 0; ch < job.channels; ++ch)
            std::memcpy(job.staging.data() + static_cast<std::size_t>(job.chunkLength) * ch + job.staged,
                        job.pending[ch].data() + from, static_cast<std::size_t>(m) * sizeof(float));
        job.staged += m;
        job.outputPosition += m;
        from += m;
        left -= m;
        if (job.staged == job.chunkLength) {
            // outputPosition already stands at the end of the chunk, so one length is subtracted
            // first: at 16384 with length 8192 this stores chunk 1.
            cacheChunk(ctx, job, (job.outputPosition - job.chunkLength) / job.chunkLength, job.chunkLength);
            job.staged = 0;
        }
    }
    // Output past the tail's computed length still counts towards the position but is not staged,
    // and clearing staged leaves finishStream no partial chunk to store.
    if (left > 0) {
        job.outputPosition += left;
        job.staged = 0;
    }
}

// Drains the resamplers at the end of the tail and caches a partial last chunk.
void finishStream(RenderWorkerContext& ctx, StreamSlot& job)
{
    // The resamplers count output from resampleBase, so the end of the tail is converted to their
    // scale: a tail of 20000 frames repositioned at 16384 ends at 3616.
    const std::int64_t upTo = job.tailFrames - job.resampleBase;
    std::int64_t drained = 0;
    for (std::uint32_t ch = 0; ch < job.channels; ++ch) {
        job.resampled[ch].clear();
        drained = static_cast<std::int64_t>(job.resamplers[ch]->render(job.resampled[ch], upTo));
        appendTo(job.pending[ch], job.resampled[ch]);
    }
    stageOutput(ctx, job, drained);
    // The exact match keeps a tail that ended early out of the cache, where its short chunk would
    // pass for the complete last one.
    if (job.cacheable != 0 && job.staged > 0 && job.outputPosition == job.tailFrames)
        cacheChunk(ctx, job, (job.outputPosition - job.staged) / job.chunkLength, job.staged);
    job.staged = 0;
    job.finished = 1;
}

// On nothingYet the job keeps positioned at 0, so the next refill repeats the whole repositioning,
// pre-roll reads included.
enum class Reposition { done, nothingYet, failed };

// Moves the reader and the resamplers to the chunk boundary at outputPosition after cache hits.
Reposition reposition(RenderWorkerContext& ctx, StreamSlot& job)
{
    const TailItem& tail = job.params.tail;
    const std::int64_t k = job.outputPosition / job.chunkLength;
    const std::int64_t t = tail.start + k * job.sourceFramesPerChunk;
    // In chunk 0 the history is the lead-in already held in memory; later chunks have to read
    // theirs from the source.
    if (job.outputPosition < job.chunkLength) {
        restartResamplers(job, nullptr, 0);
    } else {
        // Near the start of the sample there are fewer earlier frames than taps: with t at 20 and
        // 32 taps, only 20 are read.
        const std::int64_t p = std::min<std::int64_t>(t, tail.taps);
        job.preRoll.resize(static_cast<std::size_t>(p) * job.channels);
        // For mono both pointers share one start, so the second never points past the buffer.
        float* history[2] = {job.preRoll.data(), job.preRoll.data() + (job.channels > 1 ? p : 0)};
        std::int64_t got = 0;
        while (got < p) {
            float* at[2] = {history[0] + got, history[1] + got};
            // A read may return fewer frames than asked for, so the loop continues from got until
            // the pre-roll is complete up to frame t.
            const TailRead r = readTailStatus(*job.params.source, job.params.item, t - p + got, p - got, at, job.channels);
            ctx.tailReads.fetch_add(1, std::memory_order_relaxed);
            if (r.status != stream::TailReadStatus::Ok)
                return Reposition::failed;
            if (r.frames == 0)
                return Reposition::nothingYet;
            got += r.frames;
        }
        restartResamplers(job, history, p);
    }
    // The fresh resamplers start again at output 0, which now corresponds to this position;
    // finishStream depends on this offset.
    job.resampleBase = job.outputPosition;
    job.readPosition = t;
    job.staged = 0;
    job.positioned = 1;
    return Reposition::done;
}

}  // namespace

void startStream(RenderWorkerContext& ctx, const StreamRequest& request)
{
    StreamSlot& job = ctx.slots.at(request.slot);
    // Cleared before anything can throw, so a rejected request leaves the job inactive rather than
    // half set up.
    job.active = 0;
    job.finished = 0;
    job.failed = 0;
    job.slot = static_cast<std::int32_t>(request.slot);
    job.generation = request.generation;
    for (auto& p : job.pending)
        p.clear();
    job.consumed = 0;

    const TailSource* source = request.source;
    TailItem tail;
    if (source == nullptr ||
        !tailItem(*source, request.item, static_cast<std::int32_t>(ctx.settings[0].rate), ctx.resampleTaps, tail))
        throw std::invalid_argument("stream request names no sample");

    job.params.source = source;
    job.params.item = request.item;
    job.params.tail = tail;
    job.params.itemEnd = tail.start + std::max<std::int64_t>(0, tail.frames);
    job.channels = tail.channels;
    job.readPosition = tail.start;
    job.outputPosition = 0;
    job.resampleBase = 0;
    job.positioned = 1;
    job.staged = 0;
    job.tailFrames = outputFramesFor(tail.frames, tail.unit);
    job.active = 1;
    ctx.jobsStarted.fetch_add(1, std::memory_order_relaxed);

    // The job stays active but finished, with nothing pending, and returns before the unit is used
    // for the chunk sizes.
    if (job.channels == 0 || tail.frames <= 0) {
        // Nothing to stream: the stream ends where it starts.
        job.finished = 1;
        return;
    }

    job.chunkLength = chunkLengthForUnit(tail.unit.output);
    // Counts whole conversion units, so chunk boundaries fall on exact source frames. For a unit
    // of 147 source to 160 output frames, a chunk of 8000 would take 8000 / 160 * 147 = 7350
    // source frames.
    job.sourceFramesPerChunk = job.chunkLength / tail.unit.output * tail.unit.source;
    // A source at the output rate passes through and is never worth caching.
    const bool resampled = tail.unit.output != 1 || tail.unit.source != 1;
    job.cacheable = resampled && ctx.cache.budgetInUse != 0 ? 1 : 0;
    // The buffer only grows; a larger one left by an earlier stream still fits, since offsets use
    // the current chunkLength.
    if (job.cacheable != 0 && job.staging.size() < static_cast<std::size_t>(job.chunkLength) * job.channels)
        job.staging.resize(static_cast<std::size_t>(job.chunkLength) * job.channels);
    // Visits both channels even for mono, so a resampler left by an earlier stereo stream is
    // removed.
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        if (ch >= job.channels) {
            job.resamplers[ch].reset();
            continue;
        }
        job.pending[ch].reserve(static_cast<std::size_t>(job.chunkLength) + 64);
        job.readBuffers[ch].resize(static_cast<std::size_t>(job.sourceFramesPerChunk));
    }
    restartResamplers(job, nullptr, 0);
}

bool refillStream(RenderWorkerContext& ctx, StreamSlot& job, StreamEntry& entry)
{
    if (job.finished != 0 || job.channels == 0)
        return false;

    // Whole chunks another stream of this sample left in the cache replace reading and resampling.
    if (job.cacheable != 0 && job.staged == 0 && job.outputPosition < job.tailFrames &&
        job.outputPosition % job.chunkLength == 0) {
        // A lookup makes sense only on a chunk boundary with nothing staged. If the mutex is busy
        // or the chunk is absent, the normal read path below does the work.
        std::unique_lock lock(ctx.cache.mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            const CacheKey key{job.params.source, job.params.item,
                               static_cast<std::uint32_t>(job.outputPosition / job.chunkLength)};
            const CachedChunk* chunk = ctx.cache.use(key);
            if (chunk != nullptr && chunk->channels == job.channels && chunk->frames > 0) {
                for (std::uint32_t ch = 0; ch < job.channels; ++ch) {
                    const float* from = chunk->audio.data() + static_cast<std::size_t>(chunk->frames) * ch;
                    job.pending[ch].insert(job.pending[ch].end(), from, from + chunk->frames);
                }
                job.outputPosition += chunk->frames;
                // The reader and resamplers still stand where they were before the hit. Marking
                // this instead of moving them at once lets a run of hits go by without any source
                // read.
                job.positioned = 0;
                ctx.cache.hits.fetch_add(1, std::memory_order_relaxed);
                // The last cached chunk may be partial, and reaching tailFrames with it ends the
                // stream without draining the resamplers.
                if (job.outputPosition >= job.tailFrames) {
                    job.staged = 0;
                    job.finished = 1;
                }
                return true;
            }
        }
    }

    if (job.positioned == 0) {
        const Reposition r = reposition(ctx, job);
        if (r == Reposition::failed) {
            failStream(ctx, job, entry);
            return true;
        }
        if (r == Reposition::nothingYet)
            return false;
    }

    const std::int64_t left = job.params.itemEnd - job.readPosition;
    if (left <= 0) {
        finishStream(ctx, job);
        return true;
    }
    const std::int64_t want = std::min(left, job.sourceFramesPerChunk);
    float* channels[2] = {nullptr, nullptr};
    for (std::uint32_t ch = 0; ch < job.channels; ++ch) {
        job.readBuffers[ch].resize(static_cast<std::size_t>(want));
        channels[ch] = job.readBuffers[ch].data();
    }
    const TailRead r = readTailStatus(*job.params.source, job.params.item, job.readPosition, want, channels, job.channels);
    ctx.tailReads.fetch_add(1, std::memory_order_relaxed);
    switch (r.status) {
    case stream::TailReadStatus::Ok:
        break;
    case stream::TailReadStatus::OutOfRange:
        finishStream(ctx, job);  // the tail has no more data
        return true;
    case stream::TailReadStatus::Failed:
        failStream(ctx, job, entry);
        return true;
    default:
        return true;
    }
    // readPosition is unchanged, so the retry asks for the same frames.
    if (r.frames <= 0)
        return false;  // nothing for now; the next cycle asks again
    std::int64_t produced = 0;
    for (std::uint32_t ch = 0; ch < job.channels; ++ch) {
        // Only the frames actually received are fed in. After a short read the output may end
        // inside a chunk, which staging then carries over to the next refill.
        job.resamplers[ch]->process(job.resampled[ch], channels[ch], static_cast<std::size_t>(r.frames));
        appendTo(job.pending[ch], job.resampled[ch]);
        produced = static_cast<std::int64_t>(job.resampled[ch].size());
    }
    stageOutput(ctx, job, produced);
    job.readPosition += r.frames;
    // Draining in the same call appends the resamplers' remaining output right behind the last
    // frames, with no further refill needed.
    if (job.readPosition >= job.params.itemEnd)
        finishStream(ctx, job);
    return true;
}

}  // namespace kv6::render
