/*
 * Streams the part of a sample that follows its resident head, resampled into per-channel pending
 * buffers. startStream resets the slot, has tailItem describe the tail for the current output rate
 * and filter length, and primes the resamplers with the end of the head. refillStream reads one
 * chunk per call through readTail and, at itemEnd, renders the outputs still owed. All progress
 * lives in the slot, so a refill relies on the start that last set it up.
 */
#include "audio/render/RenderWorker.h"

#include <algorithm>
#include <stdexcept>

namespace kv6::render {

namespace {

void appendTo(std::vector<float>& dst, const std::vector<float>& src)
{
    dst.insert(dst.end(), src.begin(), src.end());
}

}  // namespace

void startStream(RenderWorkerContext& ctx, const StreamRequest& request)
{
    // An index outside the slots throws std::out_of_range here, before any slot changes.
    StreamSlot& job = ctx.slots.at(request.slot);
    // Cleared before the request is checked and set again only once the tail is known, so a throw
    // in between leaves the slot inactive.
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
    job.active = 1;
    // Tails without channels are counted too, as this runs before the early return.
    ctx.jobsStarted.fetch_add(1, std::memory_order_relaxed);

    if (job.channels == 0) {
        // Nothing to stream: the stream ends where it starts.
        job.finished = 1;
        return;
    }

    job.chunkLength = chunkLengthForUnit(tail.unit.output);
    // Whole units only: a chunk of 1,600 outputs at 160 outputs to 147 source frames asks for 10 *
    // 147 = 1,470 source frames.
    job.sourceFramesPerChunk = job.chunkLength / tail.unit.output * tail.unit.source;
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        if (ch >= job.channels) {
            job.resamplers[ch].reset();
            continue;
        }
        job.pending[ch].reserve(static_cast<std::size_t>(job.chunkLength) + 64);
        job.readBuffers[ch].resize(static_cast<std::size_t>(job.sourceFramesPerChunk));
        // emplace builds a new resampler, so no filter history of the slot's previous sample
        // carries over.
        auto& rs = job.resamplers[ch].emplace();
        rs.reset(tail.sourceRate, tail.outputRate, tail.taps);
        // The resident head before the tail primes the filter, so the first
        // streamed output joins the head exactly.
        const std::int64_t h = std::min<std::int64_t>(tail.leadInFrames, rs.taps);
        if (h > 0 && tail.leadIn[ch] != nullptr)
            rs.prime(tail.leadIn[ch] + (tail.leadInFrames - h), static_cast<std::size_t>(h));
    }
}

bool refillStream(RenderWorkerContext& /*ctx*/, StreamSlot& job, StreamEntry& /*slot*/)
{
    if (job.finished != 0 || job.channels == 0)
        return false;
    const std::int64_t left = job.params.itemEnd - job.readPosition;
    if (left > 0) {
        // The last chunk is shorter: a tail of 3,000 frames in chunks of 1,470 is read as 1,470,
        // 1,470 and 60.
        const std::int64_t want = std::min(left, job.sourceFramesPerChunk);
        float* channels[2] = {nullptr, nullptr};
        for (std::uint32_t ch = 0; ch < job.channels; ++ch) {
            job.readBuffers[ch].resize(static_cast<std::size_t>(want));
            channels[ch] = job.readBuffers[ch].data();
        }
        const std::int64_t n = readTail(*job.params.source, job.params.item, job.readPosition, want, channels, job.channels);
        if (n <= 0)
            return false;  // nothing for now; the next cycle asks again
        job.readPosition += n;
        for (std::uint32_t ch = 0; ch < job.channels; ++ch) {
            job.resamplers[ch]->process(job.resampled[ch], channels[ch], static_cast<std::size_t>(n));
            appendTo(job.pending[ch], job.resampled[ch]);
        }
    }
    // Reaching the end falls through, so the final read and the flush share one call. A tail of
    // zero frames arrives here without reading.
    if (job.readPosition < job.params.itemEnd)
        return true;

    // The end of the item: the outputs whose windows reach past it, with zeros there.
    const std::int64_t total = outputFramesFor(job.params.tail.frames, job.params.tail.unit);
    for (std::uint32_t ch = 0; ch < job.channels; ++ch) {
        auto& rs = *job.resamplers[ch];
        // These samples were appended with the last chunk; without the clear they could be
        // appended again.
        job.resampled[ch].clear();
        rs.render(job.resampled[ch], total);
        appendTo(job.pending[ch], job.resampled[ch]);
    }
    // Set after both channels are flushed; from then on the check at the top turns further refills
    // away.
    job.finished = 1;
    return false;
}

}  // namespace kv6::render
