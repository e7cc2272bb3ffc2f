#pragma once
// A zeroed float buffer on a 64-byte boundary, so vector loads and the FFT's
// SIMD plans can always be used on it. Sized off the audio thread only.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace kv6::rt {

class AlignedFloats {
public:
    AlignedFloats() = default;
    explicit AlignedFloats(std::size_t count) { assign(count); }

    // Frees the old buffer and allocates count zeroed floats. Any thread,
    // allocates. Throws std::bad_alloc.
    void assign(std::size_t count)
    {
        data_.reset();
        size_ = 0;
        if (count == 0)
            return;
        const std::size_t bytes = (count * sizeof(float) + 63) / 64 * 64;
        auto* p = static_cast<float*>(std::aligned_alloc(64, bytes));
        if (p == nullptr)
            throw std::bad_alloc();
        std::memset(p, 0, bytes);
        data_.reset(p);
        size_ = count;
    }
    // Zeroes every float. Any thread, wait-free.
    void clear() noexcept
    {
        if (size_ != 0)
            std::memset(data_.get(), 0, size_ * sizeof(float));
    }

    float* data() noexcept { return data_.get(); }
    const float* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    float& operator[](std::size_t i) noexcept { return data_[i]; }
    const float& operator[](std::size_t i) const noexcept { return data_[i]; }

private:
    struct Free {
        void operator()(float* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<float[], Free> data_;
    std::size_t size_ = 0;
};

}  // namespace kv6::rt
