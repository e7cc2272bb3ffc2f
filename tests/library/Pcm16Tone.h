#pragma once
// Mono 16-bit recordings the library tests build kits from.
#include "format/instruments/WavData.h"

#include <cmath>
#include <cstdint>

namespace kv6::test::library {

// A decaying tone, or with noise a sample FLAC cannot shrink much.
inline ::kv6::lib::WavData pcm16(std::uint32_t rate, std::uint64_t frames, double gain, double freq = 0.05, bool noise = false)
{
    std::uint32_t seed = 12345;
    ::kv6::lib::WavData w;
    w.bitsPerSample = 16;
    w.channels = 1;
    w.sampleRate = rate;
    w.frames = frames;
    w.bytes.resize(frames * 2);
    for (std::uint64_t i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double v = noise ? gain * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5)
                               : gain * std::exp(-static_cast<double>(i) / 600.0) * std::sin(freq * static_cast<double>(i));
        const auto q = static_cast<std::int16_t>(std::lround(v * 32767.0));
        w.bytes[2 * i] = static_cast<std::uint8_t>(q & 0xff);
        w.bytes[2 * i + 1] = static_cast<std::uint8_t>((q >> 8) & 0xff);
    }
    return w;
}

}  // namespace kv6::test::library
