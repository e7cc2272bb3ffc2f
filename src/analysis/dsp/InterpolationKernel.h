#pragma once
// The two process-wide polyphase tables of Kaiser-windowed sinc coefficients
// (beta 9) that the render engine reads kit samples with at fractional
// positions: 513 phases of 32 taps, and 513 phases of 64 taps.
#include <cstdint>
#include <vector>

namespace kv6::dsp {

inline constexpr int kKernelPhases = 513;

struct InterpolationKernel {
    std::int32_t taps = 0;  // T: 32 or 64
    std::int32_t half = 0;  // T / 2
    // Phase j (fraction j / 512) holds taps T..., coefficient k at x = k - half + 1 - j/512;
    // each phase sums to 1.
    std::vector<float> coefficients;  // kKernelPhases * taps

    const float* phase(int j) const noexcept { return coefficients.data() + static_cast<std::size_t>(j) * taps; }
};

// Builds both tables on the first call (once each, under one-time guards) and
// returns the 64-tap table when longTable is true, else the 32-tap one. The tables
// never change afterwards and live until the process exits.
// Any thread, allocates (the first call only; later calls are wait-free).
const InterpolationKernel& interpolationKernel(bool longTable);

// The table built afresh (what the shared tables hold). Any thread, allocates.
InterpolationKernel buildInterpolationKernel(std::int32_t taps);

}  // namespace kv6::dsp
