/*
 * Resamples one item of a StreamSource into per-channel pending buffers, a chunk at a time.
 * startStreamJob resets the job in the requested slot, takes the item's range from the source and
 * primes one resampler per channel. refillStreamJob then moves readPosition towards itemEnd, one
 * read per call, and flushes the filters once the end is reached. It must follow a start on the
 * same job, since it uses the resamplers and chunk sizes set there.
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

void startStreamJob(RenderWorkerContext& ctx, const StreamRequest& request)
{
    // at() throws std::out_of_range for a bad slot before any job is touched. The job goes
    // inactive first, so a request that throws below leaves it cleared and inactive.
    StreamJob& job = ctx.jobs.at(request.slot);
    job.active = 0;
    job.finished = 0;
    job.failed = 0;
    job.slot = static_cast<std::int32_t>(request.slot);
    job.generation = request.generation;
    for (auto& p : job.pending)
        p.clear();
    job.consumed = 0;

    StreamSource* source = request.source;
    StreamItemInfo info;
    if (source == nullptr || !source->itemInfo(request.item, info))
        throw std::invalid_argument("stream request names no item");

    job.params.source = source;
    job.params.item = request.item;
    job.params.itemStart = info.sourceStart;
    // A negative length counts as empty, so itemEnd never falls before itemStart.
    job.params.itemEnd = info.sourceStart + std::max<std::int64_t>(0, info.frames);
    job.params.sourceRate = source->sampleRate();
    job.params.outputRate = static_cast<std::int32_t>(ctx.settings[0].rate);
    job.params.taps = ctx.resampleTaps;
    // Capped at two because the pointer, buffer and lead-in arrays are walked for two channels.
    job.channels = std::min<std::uint32_t>(info.channels, 2);
    job.readPosition = info.sourceStart;
    job.active = 1;
    ctx.jobsStarted.fetch_add(1, std::memory_order_relaxed);

    if (job.channels == 0) {
        // Nothing to stream: the stream ends where it starts.
        job.finished = 1;
        return;
    }

    const ResampleUnit unit = resampleUnit(job.params.sourceRate, job.params.outputRate);
    job.chunkLength = chunkLengthForUnit(unit.output);
    // Dividing first gives whole units per chunk: with 147 source frames to 160 output frames and
    // a chunk of 1,600, this is 10 * 147 = 1,470 source frames.
    job.sourceFramesPerChunk = job.chunkLength / unit.output * unit.source;
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        if (ch >= job.channels) {
            // A mono item drops the second resampler that an earlier stereo item may have left in
            // the slot.
            job.resamplers[ch].reset();
            continue;
        }
        job.pending[ch].reserve(static_cast<std::size_t>(job.chunkLength) + 64);
        job.readBuffers[ch].resize(static_cast<std::size_t>(job.sourceFramesPerChunk));
        auto& rs = job.resamplers[ch].emplace();
        rs.reset(job.params.sourceRate, job.params.outputRate, job.params.taps);
        // The item's preceding audio primes the filter, so its first output is exact.
        const std::int64_t h = std::min<std::int64_t>(info.leadInFrames, rs.taps);
        // Only the newest h lead-in frames are used: with 100 available and 64 taps, priming
        // starts at frame 36.
        if (h > 0 && info.leadIn[ch] != nullptr)
            rs.prime(info.leadIn[ch] + (info.leadInFrames - h), static_cast<std::size_t>(h));
    }
}

// Returns true while source frames remain. False means either that the job is finished or that the
// source had nothing yet; job.finished tells the two apart.
bool refillStreamJob(RenderWorkerContext& /*ctx*/, StreamJob& job, StreamSlot& /*slot*/)
{
    if (job.finished != 0 || job.channels == 0)
        return false;
    const std::int64_t left = job.params.itemEnd - job.readPosition;
    if (left > 0) {
        const std::int64_t want = std::min(left, job.sourceFramesPerChunk);
        float* channels[2] = {nullptr, nullptr};
        for (std::uint32_t ch = 0; ch < job.channels; ++ch) {
            job.readBuffers[ch].resize(static_cast<std::size_t>(want));
            channels[ch] = job.readBuffers[ch].data();
        }
        const StreamReadResult got = job.params.source->read(job.params.item, job.readPosition, want, channels,
                                                             job.channels);
        if (got.status != 0 || got.frames <= 0)
            return false;  // nothing for now; the next cycle asks again
        // The buffers hold only want frames, so a source that reports more cannot push the
        // resampler past them. A short read moves readPosition by what came, and the next call
        // resumes there.
        const std::int64_t n = std::min(got.frames, want);
        job.readPosition += n;
        for (std::uint32_t ch = 0; ch < job.channels; ++ch) {
            job.resamplers[ch]->process(job.resampled[ch], channels[ch], static_cast<std::size_t>(n));
            appendTo(job.pending[ch], job.resampled[ch]);
        }
    }
    // The call that reads the last frames goes straight on to the flush, as does an item of zero
    // frames, which skips the read.
    if (job.readPosition < job.params.itemEnd)
        return true;

    // The end of the item: the outputs whose windows reach past it, with zeros there.
    const ResampleUnit unit = resampleUnit(job.params.sourceRate, job.params.outputRate);
    // Counted over the whole item from its start, not over what is left to render.
    const std::int64_t total = outputFramesFor(job.params.itemEnd - job.params.itemStart, unit);
    for (std::uint32_t ch = 0; ch < job.channels; ++ch) {
        auto& rs = *job.resamplers[ch];
        // The last chunk's output is already in pending; clearing it here keeps it from being
        // appended twice.
        job.resampled[ch].clear();
        rs.render(job.resampled[ch], total);
        appendTo(job.pending[ch], job.resampled[ch]);
    }
    job.finished = 1;
    return false;
}

}  // namespace kv6::render
