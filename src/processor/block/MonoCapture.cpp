/*
 * Carries mono samples from the render to one reader through a fixed ring with two indices. The
 * writer stores its samples and then releases writeIndex; the reader acquires that index, copies
 * the samples out and releases readIndex, which hands the slots back. Equal indices mean an empty
 * ring, so the writer leaves one slot unused even when more frames are waiting.
 */
#include "processor/block/MonoCapture.h"

#include <algorithm>
#include <cmath>

namespace kv6::block {

void prepareMonoCapture(MonoCaptureRing& ring, std::int32_t capacity)
{
    // With fewer than two slots the ring could hold no sample at all, and both transfer functions
    // would return 0.
    ring.capacity = std::max<std::int32_t>(capacity, 2);
    ring.storage.assign(static_cast<std::size_t>(ring.capacity), 0.0f);
    ring.readIndex.store(0, std::memory_order_relaxed);
    ring.writeIndex.store(0, std::memory_order_release);
}

std::int32_t writeMonoCapture(MonoCaptureRing& ring, const float* left, const float* right, std::int32_t frames) noexcept
{
    const std::int32_t capacity = ring.capacity;
    if (ring.enabled.load(std::memory_order_relaxed) == 0 || capacity < 2 || frames <= 0
        || static_cast<std::int32_t>(ring.storage.size()) < capacity)
        return 0;
    const std::int32_t write = ring.writeIndex.load(std::memory_order_relaxed);
    const std::int32_t read = ring.readIndex.load(std::memory_order_acquire);
    // With capacity 8, read 2 and write 5, three samples are unread: 2 - 5 - 1 is -4, and adding 8
    // gives 4 free slots.
    std::int32_t free = read - write - 1;
    if (free < 0)
        free += capacity;
    const std::int32_t count = std::min(free, frames);
    if (count <= 0)
        return 0;
    float* out = ring.storage.data();
    std::int32_t w = write;
    for (std::int32_t i = 0; i < count; ++i) {
        const float m = 0.5f * (left[i] + right[i]);
        out[w] = std::isfinite(m) ? m : 0.0f;
        if (++w == capacity)
            w = 0;
    }
    ring.writeIndex.store(w, std::memory_order_release);
    return count;
}

std::int32_t readMonoCapture(MonoCaptureRing& ring, float* out, std::int32_t maxFrames) noexcept
{
    const std::int32_t capacity = ring.capacity;
    if (capacity < 2 || maxFrames <= 0)
        return 0;
    // Loaded once, so samples published during the copy wait for the next call.
    const std::int32_t write = ring.writeIndex.load(std::memory_order_acquire);
    std::int32_t read = ring.readIndex.load(std::memory_order_relaxed);
    std::int32_t count = 0;
    while (read != write && count < maxFrames) {
        out[count++] = ring.storage[static_cast<std::size_t>(read)];
        if (++read == capacity)
            read = 0;
    }
    ring.readIndex.store(read, std::memory_order_release);
    return count;
}

}  // namespace kv6::block
