#pragma once
// The drum synth's own exp, exp2, tan and tanh: fixed polynomials in single
// precision, within a few units in the last place of the library functions
// over the ranges the voice uses, at a fraction of their cost. They run per
// voice and sample, where the library's tanhf alone would take most of the
// budget of 48 voices.
//
// All of it: any thread, wait-free; pure.
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kv6::synth::fast {

// e^r for |r| <= ln 2 / 2: the Taylor series to r^7.
inline float expReduced(float r) noexcept
{
    return 1.0f +
           r * (1.0f + r * (0.5f + r * (1.6666667e-1f + r * (4.1666668e-2f + r * (8.3333338e-3f + r * (1.3888889e-3f + r * 1.9841270e-4f))))));
}

// x rounded to the nearest integer.
inline std::int32_t nearest(float x) noexcept
{
#if defined(__SSE2__)
    return _mm_cvtss_si32(_mm_set_ss(x));
#else
    return static_cast<std::int32_t>(std::nearbyint(x));
#endif
}

// 2^n for an integer n in -126..127.
inline float powerOfTwo(std::int32_t n) noexcept
{
    return std::bit_cast<float>(static_cast<std::uint32_t>(n + 127) << 23);
}

// e^x; 0 below -87, +infinity above 88, NaN stays NaN.
inline float exp(float x) noexcept
{
    if (!(x > -87.0f))
        return std::isnan(x) ? x : 0.0f;
    if (x > 88.0f)
        return INFINITY;
    const std::int32_t k = nearest(x * 1.44269504f);
    const auto n = static_cast<float>(k);
    const float r = (x - n * 0.693145752f) - n * 1.42860677e-6f;
    return expReduced(r) * powerOfTwo(k);
}

// 2^x, with the same limits.
inline float exp2(float x) noexcept
{
    if (!(x > -126.0f))
        return std::isnan(x) ? x : 0.0f;
    if (x > 127.0f)
        return INFINITY;
    const std::int32_t k = nearest(x);
    return expReduced((x - static_cast<float>(k)) * 0.693147181f) * powerOfTwo(k);
}

// tan x for 0 <= x < pi / 2 (a filter's warped cutoff): sine and cosine series
// to x^13 and x^14.
inline float tan(float x) noexcept
{
    const float x2 = x * x;
    const float s = x * (1.0f + x2 * (-1.6666667e-1f + x2 * (8.3333338e-3f + x2 * (-1.9841270e-4f +
                                     x2 * (2.7557319e-6f + x2 * (-2.5052108e-8f + x2 * 1.6059044e-10f))))));
    const float c = 1.0f + x2 * (-0.5f + x2 * (4.1666668e-2f + x2 * (-1.3888889e-3f + x2 * (2.4801587e-5f +
                                 x2 * (-2.7557319e-7f + x2 * (2.0876757e-9f + x2 * -1.1470746e-11f))))));
    return s / c;
}

#if defined(__SSE2__)
// e^x of four lanes, for x <= 0 (as tanh needs it), down to 0 below -87.
inline __m128 expNonPositive4(__m128 x) noexcept
{
    x = _mm_max_ps(_mm_set1_ps(-87.0f), x);  // a NaN lane stays NaN
    const __m128i n = _mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(1.44269504f)));
    const __m128 nf = _mm_cvtepi32_ps(n);
    const __m128 r = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(nf, _mm_set1_ps(0.693145752f))),
                                _mm_mul_ps(nf, _mm_set1_ps(1.42860677e-6f)));
    __m128 p = _mm_set1_ps(1.9841270e-4f);
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.3888889e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(8.3333338e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(4.1666668e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.6666667e-1f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(0.5f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f));
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
    return _mm_mul_ps(p, scale);
}

// 0 in the lanes whose value is zero or subnormal; NaN and infinities stay.
inline __m128 flush4(__m128 x) noexcept
{
    const __m128 tiny = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), x), _mm_set1_ps(1.17549435e-38f));
    return _mm_andnot_ps(tiny, x);
}

// e^x of four lanes, as exp() does it lane by lane.
inline __m128 exp4(__m128 x) noexcept
{
    const __m128 low = _mm_cmple_ps(x, _mm_set1_ps(-87.0f));
    const __m128 high = _mm_cmpgt_ps(x, _mm_set1_ps(88.0f));
    const __m128 xc = _mm_min_ps(_mm_set1_ps(88.0f), _mm_max_ps(_mm_set1_ps(-87.0f), x));  // NaN stays NaN
    const __m128i k = _mm_cvtps_epi32(_mm_mul_ps(xc, _mm_set1_ps(1.44269504f)));
    const __m128 n = _mm_cvtepi32_ps(k);
    const __m128 r = _mm_sub_ps(_mm_sub_ps(xc, _mm_mul_ps(n, _mm_set1_ps(0.693145752f))), _mm_mul_ps(n, _mm_set1_ps(1.42860677e-6f)));
    __m128 p = _mm_set1_ps(1.9841270e-4f);
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.3888889e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(8.3333338e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(4.1666668e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.6666667e-1f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(0.5f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f));
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(k, _mm_set1_epi32(127)), 23));
    const __m128 y = _mm_mul_ps(p, scale);
    return _mm_or_ps(_mm_andnot_ps(_mm_or_ps(low, high), y), _mm_and_ps(high, _mm_set1_ps(INFINITY)));
}

// 2^x of four lanes, as exp2() does it lane by lane.
inline __m128 exp2x4(__m128 x) noexcept
{
    const __m128 low = _mm_cmple_ps(x, _mm_set1_ps(-126.0f));
    const __m128 high = _mm_cmpgt_ps(x, _mm_set1_ps(127.0f));
    const __m128 xc = _mm_min_ps(_mm_set1_ps(127.0f), _mm_max_ps(_mm_set1_ps(-126.0f), x));
    const __m128i k = _mm_cvtps_epi32(xc);
    const __m128 r = _mm_mul_ps(_mm_sub_ps(xc, _mm_cvtepi32_ps(k)), _mm_set1_ps(0.693147181f));
    __m128 p = _mm_set1_ps(1.9841270e-4f);
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.3888889e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(8.3333338e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(4.1666668e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.6666667e-1f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(0.5f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f));
    p = _mm_add_ps(_mm_mul_ps(p, r), _mm_set1_ps(1.0f));
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(k, _mm_set1_epi32(127)), 23));
    const __m128 y = _mm_mul_ps(p, scale);
    return _mm_or_ps(_mm_andnot_ps(_mm_or_ps(low, high), y), _mm_and_ps(high, _mm_set1_ps(INFINITY)));
}

// tan of four lanes, as tan() does it lane by lane.
inline __m128 tan4(__m128 x) noexcept
{
    const __m128 x2 = _mm_mul_ps(x, x);
    __m128 s = _mm_set1_ps(1.6059044e-10f);
    s = _mm_add_ps(_mm_mul_ps(s, x2), _mm_set1_ps(-2.5052108e-8f));
    s = _mm_add_ps(_mm_mul_ps(s, x2), _mm_set1_ps(2.7557319e-6f));
    s = _mm_add_ps(_mm_mul_ps(s, x2), _mm_set1_ps(-1.9841270e-4f));
    s = _mm_add_ps(_mm_mul_ps(s, x2), _mm_set1_ps(8.3333338e-3f));
    s = _mm_add_ps(_mm_mul_ps(s, x2), _mm_set1_ps(-1.6666667e-1f));
    s = _mm_add_ps(_mm_mul_ps(s, x2), _mm_set1_ps(1.0f));
    s = _mm_mul_ps(x, s);
    __m128 c = _mm_set1_ps(-1.1470746e-11f);
    c = _mm_add_ps(_mm_mul_ps(c, x2), _mm_set1_ps(2.0876757e-9f));
    c = _mm_add_ps(_mm_mul_ps(c, x2), _mm_set1_ps(-2.7557319e-7f));
    c = _mm_add_ps(_mm_mul_ps(c, x2), _mm_set1_ps(2.4801587e-5f));
    c = _mm_add_ps(_mm_mul_ps(c, x2), _mm_set1_ps(-1.3888889e-3f));
    c = _mm_add_ps(_mm_mul_ps(c, x2), _mm_set1_ps(4.1666668e-2f));
    c = _mm_add_ps(_mm_mul_ps(c, x2), _mm_set1_ps(-0.5f));
    c = _mm_add_ps(_mm_mul_ps(c, x2), _mm_set1_ps(1.0f));
    return _mm_div_ps(s, c);
}

// tanh of four lanes: an odd series near 0, (1 - e^-2|x|) / (1 + e^-2|x|) beyond.
inline __m128 tanh4(__m128 x) noexcept
{
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 ax = _mm_andnot_ps(signBit, x);
    const __m128 t = expNonPositive4(_mm_mul_ps(ax, _mm_set1_ps(-2.0f)));
    const __m128 far = _mm_div_ps(_mm_sub_ps(_mm_set1_ps(1.0f), t), _mm_add_ps(_mm_set1_ps(1.0f), t));
    // tanh x = x - x^3/3 + 2x^5/15 - 17x^7/315 + 62x^9/2835 - 1382x^11/155925 + 21844x^13/6081075 - ...
    const __m128 x2 = _mm_mul_ps(ax, ax);
    __m128 p = _mm_set1_ps(-1.4558344e-3f);
    p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(3.5921280e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(-8.8632355e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(2.1869488e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(-5.3968254e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(1.3333334e-1f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(-3.3333334e-1f));
    const __m128 near = _mm_add_ps(ax, _mm_mul_ps(_mm_mul_ps(ax, x2), p));
    const __m128 small = _mm_cmplt_ps(ax, _mm_set1_ps(0.25f));
    const __m128 magnitude = _mm_or_ps(_mm_and_ps(small, near), _mm_andnot_ps(small, far));
    // NaN lanes stay NaN: neither branch compares them as small, and 1 - t over 1 + t of NaN is NaN.
    return _mm_or_ps(magnitude, _mm_and_ps(signBit, x));
}
#endif

// tanh of four values, in place.
inline void tanh4(float* v) noexcept
{
#if defined(__SSE2__)
    _mm_storeu_ps(v, tanh4(_mm_loadu_ps(v)));
#else
    for (int i = 0; i < 4; ++i)
        v[i] = std::tanh(v[i]);
#endif
}

}  // namespace kv6::synth::fast
