#pragma once
// One trapezoidal (topology-preserving) state-variable filter section, as the
// drum synth and the synth morph tone run it, and the small helpers both use
// to keep recursive states out of the denormal range.
//
// All of it: any thread, wait-free; no allocation.
#include <cmath>
#include <cstdint>

namespace kv6::dsp {

// 0 for a value whose exponent bits are all zero (zero or subnormal), else the
// value (NaN and infinities included). Written as a compare so that it stays in
// the vector registers.
inline float flushDenormal(float x) noexcept
{
    return std::fabs(x) < 1.17549435e-38f ? 0.0f : x;
}

// The value when finite, else 0 with the counter raised by one.
inline float finiteOrZero(float x, std::uint64_t& nonFinite) noexcept
{
    if (std::isfinite(x))
        return x;
    ++nonFinite;
    return 0.0f;
}

struct SvfSection {
    float warp = 7.12379e-5f;  // pi / sample rate
    float g = 0.1f;
    float k = 1.0f;  // 1 / Q
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float ic1 = 0.0f;
    float ic2 = 0.0f;

    // a1 = 1 / (1 + g (g + k)), a2 = g a1, a3 = g a2.
    void refresh() noexcept
    {
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    // One sample; band and low outputs, both integrator states flushed.
    void tick(float x, float& band, float& low) noexcept
    {
        const float d = x - ic2;
        band = a1 * ic1 + a2 * d;
        low = ic2 + a2 * ic1 + a3 * d;
        ic1 = flushDenormal(2.0f * band - ic1);
        ic2 = flushDenormal(2.0f * low - ic2);
    }
};

}  // namespace kv6::dsp
