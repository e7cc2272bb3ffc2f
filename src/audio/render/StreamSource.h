#pragma once
// What the render worker streams and warms from: a sample source holding
// numbered items (one sample each), read by absolute source frame. The kit
// sample source's tail reader is adapted to this; tests use in-memory sources.
#include <cstdint>

namespace kv6::render {

struct StreamReadResult {
    std::uint8_t status = 1;  // 0: good
    std::int64_t frames = 0;
};

struct StreamItemInfo {
    std::int64_t sourceStart = 0;  // first source frame of the item
    std::int64_t frames = 0;       // the item's length in source frames
    std::uint32_t channels = 0;    // 1 or 2; 0 for an item without audio
    // Audio just before the item's start (the resampler's history for its
    // first output), per channel, leadInFrames long. May be empty.
    const float* leadIn[2] = {nullptr, nullptr};
    std::int64_t leadInFrames = 0;
};

class StreamSource {
public:
    virtual ~StreamSource() = default;

    // Reads count frames of the item from source frame start into the first
    // channelCount channel pointers. A non-zero status or zero frames means
    // nothing was read for now. Called from the worker thread (and the audio
    // thread while rendering offline).
    virtual StreamReadResult read(std::uint32_t item, std::int64_t start, std::int64_t count, float* const* channels,
                                  std::uint32_t channelCount) = 0;

    // The item's range and channels; false for an item that does not exist.
    virtual bool itemInfo(std::uint32_t item, StreamItemInfo& out) const = 0;

    // The source's sample rate in Hz.
    virtual std::int32_t sampleRate() const = 0;
};

}  // namespace kv6::render
