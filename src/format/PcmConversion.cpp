#include "format/PcmConversion.h"

#include <algorithm>
#include <cstring>

namespace kv6::fmt {
namespace {

// The exact value definitions; kept in one place so both entry points agree.
inline float from16(const std::uint8_t* p) noexcept {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
    return static_cast<float>(v) / 32767.0f;
}

inline float from24(const std::uint8_t* p) noexcept {
    // The three bytes in the top of a 32-bit word: exact in a float, then an
    // exact power-of-two scale.
    const auto word = static_cast<std::int32_t>((std::uint32_t(p[2]) << 24) | (std::uint32_t(p[1]) << 16) |
                                                (std::uint32_t(p[0]) << 8));
    return static_cast<float>(word) * 0x1p-31f;
}

inline float from32(const std::uint8_t* p) noexcept {
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

template <float (*Convert)(const std::uint8_t*) noexcept, std::size_t Width>
void convertRun(const std::uint8_t* bytes, std::size_t count, float* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = Convert(bytes + i * Width);
}

template <float (*Convert)(const std::uint8_t*) noexcept, std::size_t Width>
void convertChannels(const std::uint8_t* bytes, std::uint32_t channels, std::size_t frames, float* const* out,
                     std::uint32_t used) noexcept {
    const std::size_t stride = std::size_t(channels) * Width;
    if (channels == 2 && used == 2) {
        float* l = out[0];
        float* r = out[1];
        for (std::size_t k = 0; k < frames; ++k) {
            l[k] = Convert(bytes + k * stride);
            r[k] = Convert(bytes + k * stride + Width);
        }
        return;
    }
    for (std::uint32_t c = 0; c < used; ++c) {
        float* dst = out[c];
        const std::uint8_t* src = bytes + std::size_t(c) * Width;
        for (std::size_t k = 0; k < frames; ++k) dst[k] = Convert(src + k * stride);
    }
}

}  // namespace

void packedPcmToFloat(const std::uint8_t* bytes, std::uint64_t byteCount, std::uint32_t bits, std::size_t n,
                      float* out) noexcept {
    if (n == 0) return;
    if (bits != 16 && bits != 24 && bits != 32) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    const std::size_t width = bits / 8;
    // Samples wholly inside the byte count; the rest are silent.
    const std::uint64_t whole = byteCount / width;
    const std::size_t full = whole < n ? static_cast<std::size_t>(whole) : n;
    switch (bits) {
        case 16: convertRun<from16, 2>(bytes, full, out); break;
        case 24: convertRun<from24, 3>(bytes, full, out); break;
        default: convertRun<from32, 4>(bytes, full, out); break;
    }
    std::fill(out + full, out + n, 0.0f);
}

void packedPcmToChannels(const std::uint8_t* bytes, std::uint32_t bits, std::uint32_t channels, std::size_t frames,
                         float* const* out, std::uint32_t outCount) noexcept {
    const std::uint32_t used = std::min(channels, outCount);
    if (frames == 0 || used == 0) return;
    switch (bits) {
        case 16: convertChannels<from16, 2>(bytes, channels, frames, out, used); break;
        case 24: convertChannels<from24, 3>(bytes, channels, frames, out, used); break;
        case 32: convertChannels<from32, 4>(bytes, channels, frames, out, used); break;
        default:
            for (std::uint32_t c = 0; c < used; ++c) std::fill(out[c], out[c] + frames, 0.0f);
            break;
    }
}

}  // namespace kv6::fmt
