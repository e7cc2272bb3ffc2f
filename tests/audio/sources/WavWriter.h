/*
 * Builds a complete WAVE file image in a string: makeWav encodes the samples and format fields
 * first, because the headers joined in front of them carry their sizes, and putLe writes each
 * number.
 */
#pragma once
// Writes small RIFF/WAVE files byte by byte, so tests control every header field.
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::test {

struct WavSpec {
    std::uint16_t formatTag = 1;  // 1 PCM, 3 IEEE float, 0xFFFE extensible
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 44100;
    std::uint16_t bits = 16;
};

// Appends the low bytes of v, least significant first, whatever the host's byte order; 0x1234 in 2
// bytes gives 34 12.
inline void putLe(std::string& s, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// samples: interleaved values in -1..1 (integer formats are scaled by 2^(bits-1)-1).
inline std::string makeWav(const WavSpec& spec, const std::vector<double>& samples)
{
    std::string data;
    const int bytes = spec.bits / 8;
    const bool isFloat = spec.formatTag == 3;
    for (double v : samples) {
        if (isFloat && spec.bits == 32) {
            float f = static_cast<float>(v);
            std::uint32_t u;
            static_assert(sizeof u == sizeof f);
            __builtin_memcpy(&u, &f, 4);
            putLe(data, u, 4);
        } else if (isFloat && spec.bits == 64) {
            std::uint64_t u;
            __builtin_memcpy(&u, &v, 8);
            putLe(data, u, 8);
        } else {
            const double scale = static_cast<double>((1LL << (spec.bits - 1)) - 1);
            // The cast truncates toward zero: at 16 bits, 0.5 scales to 16383.5 and is stored as
            // 16383.
            const auto q = static_cast<std::int64_t>(v * scale);
            // The unsigned cast keeps the two's complement bits, so -1 at 16 bits becomes FF FF.
            putLe(data, static_cast<std::uint64_t>(q), bytes);
        }
    }
    std::string fmt;
    putLe(fmt, spec.formatTag, 2);
    putLe(fmt, spec.channels, 2);
    putLe(fmt, spec.sampleRate, 4);
    putLe(fmt, static_cast<std::uint64_t>(spec.sampleRate) * spec.channels * bytes, 4);
    putLe(fmt, static_cast<std::uint64_t>(spec.channels) * bytes, 2);
    putLe(fmt, spec.bits, 2);
    std::string out = "RIFF";
    // Counts what follows this field: "WAVE", two 8-byte chunk headers and both bodies, so 100
    // data bytes give 136.
    putLe(out, 4 + 8 + fmt.size() + 8 + data.size(), 4);
    out += "WAVEfmt ";
    putLe(out, fmt.size(), 4);
    out += fmt;
    out += "data";
    putLe(out, data.size(), 4);
    out += data;
    return out;
}

}  // namespace kv6::test
