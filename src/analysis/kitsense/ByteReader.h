#pragma once
// Little-endian reads of the model formats, each checked against the bytes left before it
// touches them.
#include "analysis/kitsense/ErrorCodes.h"

#include <cstdint>
#include <cstring>

namespace kv6::kitsense {

inline std::uint16_t loadU16(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t loadU32(const std::uint8_t* p) noexcept
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t loadU64(const std::uint8_t* p) noexcept
{
    return std::uint64_t{loadU32(p)} | (std::uint64_t{loadU32(p + 4)} << 32);
}
inline float loadF32(const std::uint8_t* p) noexcept
{
    const std::uint32_t bits = loadU32(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
inline double loadF64(const std::uint8_t* p) noexcept
{
    const std::uint64_t bits = loadU64(p);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A read position in a byte range; a read past the end throws code shortCode. Any thread;
// no lock; no allocation except the exception's text.
class ByteCursor {
public:
    ByteCursor(const std::uint8_t* data, std::uint64_t size, int shortCode) noexcept
        : data_(data), size_(size), shortCode_(shortCode)
    {
    }

    std::uint64_t position() const noexcept { return pos_; }
    std::uint64_t remaining() const noexcept { return size_ - pos_; }
    void seek(std::uint64_t position) noexcept { pos_ = position; }
    void need(std::uint64_t n) const
    {
        if (remaining() < n)
            throwCode(shortCode_);
    }
    const std::uint8_t* take(std::uint64_t n)
    {
        need(n);
        const std::uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    std::uint8_t u8() { return *take(1); }
    std::int16_t i16() { return static_cast<std::int16_t>(loadU16(take(2))); }
    std::uint32_t u32() { return loadU32(take(4)); }
    std::int32_t i32() { return static_cast<std::int32_t>(loadU32(take(4))); }
    float f32() { return loadF32(take(4)); }
    double f64() { return loadF64(take(8)); }

private:
    const std::uint8_t* data_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    int shortCode_;
};

}  // namespace kv6::kitsense
