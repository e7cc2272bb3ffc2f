#pragma once
// Deterministic test audio as plain packed PCM, and a small reader of the FLAC
// stream structure (metadata blocks, seek table) that does not use libFLAC.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "format/Bytes.h"

namespace kv6::fmt::testing {

// Sine plus noise, with the extreme values of the word size planted at the
// start so every round trip covers them.
inline Bytes makePcm(std::uint32_t bits, std::uint32_t channels, std::uint64_t frames, std::uint32_t seed = 1) {
    const std::uint32_t width = bits / 8;
    Bytes out(frames * channels * width);
    std::mt19937 rng(seed);
    const double full = bits == 16 ? 32767.0 : 8388607.0;
    const std::int32_t lo = bits == 16 ? -32768 : -8388608;
    const std::int32_t hi = bits == 16 ? 32767 : 8388607;
    std::uniform_int_distribution<int> noise(-2000, 2000);
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::int64_t v = std::llround(0.6 * full * std::sin(0.01 * double(f) * (c + 1))) + noise(rng);
            if (f == 0) v = lo;
            if (f == 1) v = hi;
            if (v < lo) v = lo;
            if (v > hi) v = hi;
            const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
            std::uint8_t* p = out.data() + (f * channels + c) * width;
            for (std::uint32_t b = 0; b < width; ++b) p[b] = std::uint8_t(u >> (8 * b));
        }
    }
    return out;
}

// 32-bit float PCM: a sine with the values -1 and 1 planted at the start.
inline Bytes makeFloatPcm(std::uint32_t channels, std::uint64_t frames) {
    Bytes out(frames * channels * 4);
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            float v = float(0.5 * std::sin(0.013 * double(f) * (c + 1)));
            if (f == 0) v = -1.0f;
            if (f == 1) v = 1.0f;
            std::memcpy(out.data() + (f * channels + c) * 4, &v, 4);
        }
    }
    return out;
}

struct FlacBlock {
    std::uint8_t type = 0;
    std::size_t offset = 0;  // of the block's data
    std::size_t length = 0;
};

struct FlacSeekPoint {
    std::uint64_t sample = 0, offset = 0;
    std::uint32_t frameSamples = 0;
};

inline std::uint64_t loadBe(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// The metadata blocks after "fLaC"; the offset of the first frame in *audio.
inline std::vector<FlacBlock> flacBlocks(const Bytes& s, std::size_t* audio = nullptr) {
    std::vector<FlacBlock> blocks;
    std::size_t at = 4;
    while (at + 4 <= s.size()) {
        const bool last = s[at] & 0x80;
        FlacBlock b{std::uint8_t(s[at] & 0x7F), at + 4, std::size_t(loadBe(&s[at + 1], 3))};
        blocks.push_back(b);
        at = b.offset + b.length;
        if (last) break;
    }
    if (audio) *audio = at;
    return blocks;
}

inline std::vector<FlacSeekPoint> flacSeekTable(const Bytes& s) {
    std::vector<FlacSeekPoint> points;
    for (const auto& b : flacBlocks(s)) {
        if (b.type != 3) continue;
        for (std::size_t i = 0; i + 18 <= b.length; i += 18) {
            const std::uint8_t* p = &s[b.offset + i];
            points.push_back({loadBe(p, 8), loadBe(p + 8, 8), std::uint32_t(loadBe(p + 16, 2))});
        }
    }
    return points;
}

// Rewrites the 36-bit total-samples field of STREAMINFO (it has no checksum).
inline void patchTotalSamples(Bytes& s, std::uint64_t total) {
    const std::size_t at = 8 + 13;  // "fLaC", block header, then 13 bytes into STREAMINFO
    s[at] = std::uint8_t((s[at] & 0xF0) | ((total >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) s[at + 1 + i] = std::uint8_t(total >> (24 - 8 * i));
}

}  // namespace kv6::fmt::testing
