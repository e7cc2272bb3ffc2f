#pragma once
// An owned, zeroed float array that follows the engine's one allocation rule:
// 16,384 floats or more are an anonymous mapping, fewer a zeroed heap block.
// Release follows the same threshold. Large spectra and rings thus never
// fragment the heap, and their pages cost nothing until first touched.
// A mapping is either committed in full at once (reset) or only reserved and
// committed later, in growing prefixes, off the audio thread (reserve, commit).
#include "runtime/FloatRegion.h"

#include <cstddef>
#include <cstdint>

namespace kv6::render {

inline constexpr std::size_t kMappedFloatThreshold = 16384;

class FloatBlock {
public:
    FloatBlock() = default;
    ~FloatBlock() { release(); }
    FloatBlock(FloatBlock&& other) noexcept;
    FloatBlock& operator=(FloatBlock&& other) noexcept;
    FloatBlock(const FloatBlock&) = delete;
    FloatBlock& operator=(const FloatBlock&) = delete;

    // Frees the old memory, then allocates count zeroed floats (none for 0).
    // Throws std::bad_alloc when the memory cannot be had or count exceeds
    // 2^32 - 1; the block is empty then.
    void reset(std::uint64_t count);
    // Like reset, but a mapping is only reserved: nothing of it is usable until
    // commit() makes a prefix so. A heap block is usable in full at once.
    // Any thread, allocates.
    void reserve(std::uint64_t count);
    // Makes the first min(count, size) floats usable; true when they are (or
    // already were). False when the pages cannot be committed; the block is
    // then as it was. Any thread, allocates; never the audio thread.
    bool commit(std::uint64_t count) noexcept;
    // Floats usable from data() on.
    std::uint64_t committed() const noexcept { return mapped_ ? region_.committed : size_; }
    void release() noexcept;
    // Zeroes every float in place.
    void clear() noexcept;

    float* data() noexcept { return data_; }
    const float* data() const noexcept { return data_; }
    std::uint64_t size() const noexcept { return size_; }
    bool mapped() const noexcept { return mapped_; }
    float& operator[](std::size_t i) noexcept { return data_[i]; }
    const float& operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    float* data_ = nullptr;
    std::uint64_t size_ = 0;
    bool mapped_ = false;
    core::FloatRegion region_{};
};

}  // namespace kv6::render
