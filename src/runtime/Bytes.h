/*
 * Converts fixed-width integers and floating-point values to and from little-endian bytes, using
 * shifts so that neither the machine's byte order nor the pointer's alignment matters. Signed and
 * floating forms reuse the unsigned ones, and the 64-bit forms are two 32-bit halves, low half
 * first. The write functions need room already at p, while the append functions grow the vector.
 */
#pragma once
// Little-endian byte helpers for binary records (kit files, state blocks, indexes).
// Readers take a pointer that the caller has bounds-checked; nothing here checks lengths.
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kv6::core {

inline std::uint16_t readLe16(const std::uint8_t* p) noexcept
{
    // The bytes are promoted to int before the shift, so the high one is kept: 34 12 in memory
    // gives 0x1234.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t readLe32(const std::uint8_t* p) noexcept
{
    // Each byte is widened to unsigned first; as an int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
         | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t readLe64(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint64_t>(readLe32(p)) | (static_cast<std::uint64_t>(readLe32(p + 4)) << 32);
}

inline std::int16_t readLeI16(const std::uint8_t* p) noexcept { return static_cast<std::int16_t>(readLe16(p)); }
inline std::int32_t readLeI32(const std::uint8_t* p) noexcept { return static_cast<std::int32_t>(readLe32(p)); }
inline std::int64_t readLeI64(const std::uint8_t* p) noexcept { return static_cast<std::int64_t>(readLe64(p)); }
// Reinterprets the bits instead of converting the number: 00 00 80 3F gives 1.0f.
inline float readLeF32(const std::uint8_t* p) noexcept { return std::bit_cast<float>(readLe32(p)); }
inline double readLeF64(const std::uint8_t* p) noexcept { return std::bit_cast<double>(readLe64(p)); }

inline void writeLe16(std::uint8_t* p, std::uint16_t v) noexcept
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void writeLe32(std::uint8_t* p, std::uint32_t v) noexcept
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void writeLe64(std::uint8_t* p, std::uint64_t v) noexcept
{
    writeLe32(p, static_cast<std::uint32_t>(v));
    writeLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline void writeLeF32(std::uint8_t* p, float v) noexcept { writeLe32(p, std::bit_cast<std::uint32_t>(v)); }
inline void writeLeF64(std::uint8_t* p, double v) noexcept { writeLe64(p, std::bit_cast<std::uint64_t>(v)); }

// Appends the 32-bit value as four bytes, least significant first.
inline void appendLe(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    std::uint8_t b[4];
    writeLe32(b, value);
    // Growing the vector can reallocate it, which invalidates pointers and iterators into out.
    out.insert(out.end(), b, b + 4);
}

inline void appendLe16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    std::uint8_t b[2];
    writeLe16(b, value);
    out.insert(out.end(), b, b + 2);
}

inline void appendLe64(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    std::uint8_t b[8];
    writeLe64(b, value);
    out.insert(out.end(), b, b + 8);
}

}  // namespace kv6::core
