/*
 * Turns one sample of a tail source into the numbers a resampling stream works with, and reads its
 * source frames in bounded blocks. tailItem settles the rates first and then derives the unit from
 * them; chunkLengthForUnit and outputFramesFor do their integer arithmetic on such a unit. The two
 * read functions make the same reader call and differ only in whether the caller sees the status.
 * Nothing here keeps state between calls.
 */
#include "audio/stream/TailStream.h"

#include "audio/stream/RenderWorkerContext.h"
#include "format/TailReader.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace kv6::render {

ResampleUnit resampleUnit(std::int32_t sourceRate, std::int32_t outputRate) noexcept
{
    // Equal or non-positive rates give the 1:1 unit, so neither term is ever zero and dividing by
    // them is defined. 44100 to 48000 has g = 300 and gives 160 output frames for 147 source
    // frames.
    if (sourceRate < 1 || outputRate < 1 || sourceRate == outputRate)
        return {};
    const std::int32_t g = std::gcd(sourceRate, outputRate);
    return {outputRate / g, sourceRate / g};
}

std::int64_t chunkLengthForUnit(std::int64_t unit) noexcept
{
    const std::int64_t u = std::max<std::int64_t>(1, unit);
    // Adding u / 2 rounds the division to nearest: u = 160 gives 8272 / 160 = 51, a chunk of 8160.
    // A unit too large for that still gets one whole multiple.
    return u * std::max<std::int64_t>(1, (u / 2 + kStreamChunkFrames) / u);
}

std::int64_t outputFramesFor(std::int64_t frames, ResampleUnit unit) noexcept
{
    if (frames <= 0)
        return 0;
    return (frames * unit.output + unit.source - 1) / unit.source;
}

bool tailItem(const TailSource& source, std::uint32_t sample, std::int32_t fallbackOutputRate, std::int32_t fallbackTaps,
              TailItem& out) noexcept
{
    if (sample >= source.samples.size())
        return false;
    const TailSourceSample& s = source.samples[sample];
    // Clamped so that a tail start past the end gives an empty tail, not a negative length.
    out.start = static_cast<std::int64_t>(std::min(s.tailStart, s.nativeLength));
    out.frames = static_cast<std::int64_t>(s.nativeLength) - out.start;
    out.channels = std::min<std::uint32_t>(s.channels, 2);
    out.leadInFrames = 0;
    out.leadIn[0] = out.leadIn[1] = nullptr;
    if (sample < source.heads.size()) {
        const auto& head = source.heads[sample];
        out.leadInFrames = static_cast<std::int64_t>(head[0].size());
        for (std::uint32_t c = 0; c < out.channels; ++c) {
            // The shorter channel sets the count, so it holds for both pointers, which borrow the
            // source's heads.
            out.leadInFrames = std::min<std::int64_t>(out.leadInFrames, static_cast<std::int64_t>(head[c].size()));
            out.leadIn[c] = head[c].data();
        }
    }
    out.sourceRate = static_cast<std::int32_t>(source.sourceRate);
    out.outputRate = source.outputRate > 0 ? static_cast<std::int32_t>(source.outputRate) : fallbackOutputRate;
    out.taps = source.taps > 0 ? source.taps : fallbackTaps;
    out.unit = resampleUnit(out.sourceRate, out.outputRate);
    return true;
}

TailRead readTailStatus(const TailSource& source, std::uint32_t sample, std::int64_t start, std::int64_t count,
                        float* const* buffers, std::uint32_t channels)
{
    if (source.reader == nullptr || start < 0 || count <= 0)
        return {};
    // The reader takes a 32-bit count, so a larger request comes back short.
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::uint32_t>::max()));
    const stream::TailReadResult r =
        source.reader->read(sample, static_cast<std::uint64_t>(start), n, buffers, static_cast<int>(channels));
    if (r.status != stream::TailReadStatus::Ok)
        return {0, r.status};
    return {std::min<std::int64_t>(r.frames, n), r.status};
}

std::int64_t readTail(const TailSource& source, std::uint32_t sample, std::int64_t start, std::int64_t count,
                      float* const* buffers, std::uint32_t channels)
{
    if (source.reader == nullptr || start < 0 || count <= 0)
        return 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::uint32_t>::max()));
    const stream::TailReadResult r =
        source.reader->read(sample, static_cast<std::uint64_t>(start), n, buffers, static_cast<int>(channels));
    // A failed read and an empty one look alike here; readTailStatus tells them apart.
    if (r.status != stream::TailReadStatus::Ok)
        return 0;
    return std::min<std::int64_t>(r.frames, n);
}

}  // namespace kv6::render
