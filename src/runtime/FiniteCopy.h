#pragma once
// Copying a stereo pair the lanes will read, with every non-finite sample
// (NaN, infinity) taken as silence.
#include <cmath>
#include <cstdint>

namespace kv6::rt {

// Copies n frames of the pair, non-finite samples as 0; returns how many
// samples were not finite. Any thread, wait-free.
inline std::uint64_t copyFinitePair(const float* inL, const float* inR, float* outL, float* outR, std::int32_t n) noexcept
{
    std::uint64_t bad = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const float l = inL[i];
        const float r = inR[i];
        const bool lf = std::isfinite(l), rf = std::isfinite(r);
        outL[i] = lf ? l : 0.0f;
        outR[i] = rf ? r : 0.0f;
        bad += (lf ? 0u : 1u) + (rf ? 0u : 1u);
    }
    return bad;
}

}  // namespace kv6::rt
