#pragma once
// Where a kit sample's sound begins: its first frame at 2 % of its peak
// (-34 dB), the level at which the lane's detector puts a hit's onset. A live
// voice started this much before a hit's onset lands its attack on the hit,
// and its note, which follows the voice's start by as much, on the onset.
#include "format/instruments/Instrument.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kv6::detect {

// The frame (at the rate the sample plays) where its sound begins; 0 for a
// silent sample. Any thread; reads the resident frames only, no allocation.
inline std::int32_t sampleSoundStart(const InstrumentSample& s) noexcept
{
    const std::size_t frames = std::min<std::size_t>(s.resident[0].size(), static_cast<std::size_t>(s.residentFrames));
    const auto level = [&s](std::size_t k) {
        float a = std::fabs(s.resident[0][k]);
        if (s.channels > 1 && k < s.resident[1].size())
            a = std::max(a, std::fabs(s.resident[1][k]));
        return std::isfinite(a) ? a : 0.0f;
    };
    float peak = 0.0f;
    for (std::size_t k = 0; k < frames; ++k)
        peak = std::max(peak, level(k));
    std::size_t start = 0;
    while (start < frames && level(start) < 0.02f * peak)
        ++start;
    return static_cast<std::int32_t>(std::min<std::size_t>(start < frames ? start : 0, 1u << 20));
}

}  // namespace kv6::detect
