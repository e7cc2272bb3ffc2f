#pragma once
// Little-endian byte helpers shared by every state chunk writer and reader:
// appenders, the bounds-checked reading cursor and the printable tag form.
// Pure byte work; any thread, touches only its arguments.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::state {

using Bytes = std::vector<std::uint8_t>;

// Appenders, low byte first. Any thread, allocates.
inline void putU8(Bytes& out, std::uint8_t v) { out.push_back(v); }
inline void putU16le(Bytes& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void putU32le(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void putU64le(Bytes& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void putF32le(Bytes& out, float v) { putU32le(out, std::bit_cast<std::uint32_t>(v)); }
inline void putF64le(Bytes& out, double v) { putU64le(out, std::bit_cast<std::uint64_t>(v)); }
inline void putBytes(Bytes& out, const void* data, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + n);
}
inline void putBytes(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
// A u16-prefixed string; longer texts are cut to 65,535 bytes so the length
// always agrees with the bytes that follow. Any thread, allocates.
inline void putString16(Bytes& out, std::string_view s)
{
    const std::size_t n = s.size() < 65535u ? s.size() : 65535u;
    putU16le(out, static_cast<std::uint16_t>(n));
    putBytes(out, s.data(), n);
}

// Unaligned little-endian loads. The caller has checked the bounds.
// Any thread, wait-free.
inline std::uint16_t loadU16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t loadU32(const std::uint8_t* p) noexcept
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t loadU64(const std::uint8_t* p) noexcept { return std::uint64_t(loadU32(p)) | (std::uint64_t(loadU32(p + 4)) << 32); }

// A cursor over a payload. A read that finds too few bytes clears `ok`, leaves
// the position and gives 0 (or an empty string); later reads keep failing, so a
// parser may read a whole record and test `ok` once. Any thread, wait-free
// except readString, which allocates.
struct ChunkReader {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    bool ok = true;

    ChunkReader() = default;
    ChunkReader(const std::uint8_t* d, std::size_t n) noexcept : data(d), size(n) {}

    std::size_t remaining() const noexcept { return pos <= size ? size - pos : 0; }
    bool has(std::size_t n) const noexcept { return ok && n <= remaining(); }

    const std::uint8_t* take(std::size_t n) noexcept
    {
        if (!has(n)) {
            ok = false;
            return nullptr;
        }
        const std::uint8_t* p = data + pos;
        pos += n;
        return p;
    }
    std::uint8_t readU8() noexcept
    {
        const auto* p = take(1);
        return p ? p[0] : 0;
    }
    std::uint16_t readU16() noexcept
    {
        const auto* p = take(2);
        return p ? loadU16(p) : 0;
    }
    std::uint32_t readU32() noexcept
    {
        const auto* p = take(4);
        return p ? loadU32(p) : 0;
    }
    std::uint64_t readU64() noexcept
    {
        const auto* p = take(8);
        return p ? loadU64(p) : 0;
    }
    std::int32_t readI32() noexcept { return static_cast<std::int32_t>(readU32()); }
    std::int64_t readI64() noexcept { return static_cast<std::int64_t>(readU64()); }
    float readF32() noexcept { return std::bit_cast<float>(readU32()); }
    double readF64() noexcept { return std::bit_cast<double>(readU64()); }
    // A u16-prefixed string; false (and ok cleared) when it does not fit.
    bool readString16(std::string& out)
    {
        if (!has(2)) {
            ok = false;
            return false;
        }
        const std::size_t n = loadU16(data + pos);
        if (n > remaining() - 2) {
            ok = false;
            return false;
        }
        out.assign(reinterpret_cast<const char*>(data + pos + 2), n);
        pos += 2 + n;
        return true;
    }
    // The bytes from the position to the end.
    Bytes rest() const { return Bytes(data + (pos < size ? pos : size), data + size); }
};

// The four tag bytes in reading order, each byte outside 32..126 shown as '?'.
// Any thread, allocates.
std::string tagText(std::uint32_t tag);

// A tag as the u32 the reader compares ("PRM6" -> bytes 50 52 4D 36).
// Any thread, wait-free.
constexpr std::uint32_t tagOf(const char (&t)[5]) noexcept
{
    return std::uint32_t(std::uint8_t(t[0])) | (std::uint32_t(std::uint8_t(t[1])) << 8) |
           (std::uint32_t(std::uint8_t(t[2])) << 16) | (std::uint32_t(std::uint8_t(t[3])) << 24);
}

// Rounds half away from zero and clamps into lo..hi; NaN gives lo.
// Any thread, wait-free.
inline int roundClamp(double v, int lo, int hi) noexcept
{
    if (!(v == v))
        return lo;
    if (v <= lo)
        return lo;
    if (v >= hi)
        return hi;
    const double r = v < 0 ? -static_cast<double>(static_cast<long long>(-v + 0.5)) : static_cast<double>(static_cast<long long>(v + 0.5));
    return r < lo ? lo : (r > hi ? hi : static_cast<int>(r));
}

}  // namespace kv6::state
