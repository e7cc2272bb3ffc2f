#pragma once
// A single-producer ring of the block input as mono, for a reader outside the
// render. The render writes what fits and never waits; the reader owns the read
// index.
#include <atomic>
#include <cstdint>
#include <vector>

namespace kv6::block {

struct MonoCaptureRing {
    std::atomic<std::uint8_t> enabled{0};      // the reader switches it
    std::int32_t capacity = 0;                 // slots; one stays empty
    std::atomic<std::int32_t> readIndex{0};    // written by the reader
    std::atomic<std::int32_t> writeIndex{0};   // published after the samples
    std::vector<float> storage;
};

// Sizes the ring and empties it. Message thread, under the callback lock; allocates.
void prepareMonoCapture(MonoCaptureRing& ring, std::int32_t capacity);

// Writes (left + right) / 2 of as many frames as fit, non-finite samples as 0,
// then publishes the write index. Returns the frames written (0 when the ring
// is full or off). Audio thread, wait-free.
std::int32_t writeMonoCapture(MonoCaptureRing& ring, const float* left, const float* right, std::int32_t frames) noexcept;

// Takes up to maxFrames unread samples into out. The one reader; any thread, wait-free.
std::int32_t readMonoCapture(MonoCaptureRing& ring, float* out, std::int32_t maxFrames) noexcept;

}  // namespace kv6::block
