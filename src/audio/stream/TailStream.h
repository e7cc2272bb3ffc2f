#pragma once
// How the render worker sees a sample tail: the stream of one sample of a tail
// source, from the sample's tail start to its end at the source rate, with the
// resident head before it as the resampler's history, read through the
// source's tail reader.
#include "format/TailReader.h"
#include "format/TailSource.h"

#include <cstdint>

namespace kv6::render {

// u output frames for s source frames.
struct ResampleUnit {
    std::int64_t output = 1;  // u
    std::int64_t source = 1;  // s
};
ResampleUnit resampleUnit(std::int32_t sourceRate, std::int32_t outputRate) noexcept;

// The output chunk for a unit u: the multiple of u nearest to 8192 frames, at least u.
std::int64_t chunkLengthForUnit(std::int64_t unit) noexcept;

// Output frames that cover `frames` source frames: ceil(frames * u / s).
std::int64_t outputFramesFor(std::int64_t frames, ResampleUnit unit) noexcept;

struct TailItem {
    std::int64_t start = 0;   // first source frame of the tail
    std::int64_t frames = 0;  // source frames from there to the sample's end
    std::uint32_t channels = 0;
    const float* leadIn[2] = {nullptr, nullptr};  // the head before the tail, per channel
    std::int64_t leadInFrames = 0;
    std::int32_t sourceRate = 0;
    std::int32_t outputRate = 0;
    std::int32_t taps = 0;
    ResampleUnit unit{};
};

// The tail of one sample; false for a sample the source does not hold. A zero
// output rate or tap count in the source falls back to the given ones.
bool tailItem(const TailSource& source, std::uint32_t sample, std::int32_t fallbackOutputRate, std::int32_t fallbackTaps,
              TailItem& out) noexcept;

// What one read through the tail reader gave: frames written and the reader's status.
struct TailRead {
    std::int64_t frames = 0;
    stream::TailReadStatus status = stream::TailReadStatus::Ok;
};

// Reads up to count source frames from `start` into the first `channels` buffers. A source
// without a reader, a negative start or no count read as Ok with 0 frames. The reader may
// block. Any thread, locks.
TailRead readTailStatus(const TailSource& source, std::uint32_t sample, std::int64_t start, std::int64_t count,
                        float* const* buffers, std::uint32_t channels);

// Reads count source frames from `start` into the first `channels` buffers.
// Returns the frames read, 0 when the reader gave nothing for now.
std::int64_t readTail(const TailSource& source, std::uint32_t sample, std::int64_t start, std::int64_t count,
                      float* const* buffers, std::uint32_t channels);

}  // namespace kv6::render
