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
// Four float lanes of SSE2: the operations the lane polynomials below need.
// The 256-bit set lives with the AVX2 render, where that target is on.
struct Sse4 {
    static constexpr int kLanes = 4;
    using F = __m128;
    using I = __m128i;
    static F set1(float x) noexcept { return _mm_set1_ps(x); }
    static F add(F a, F b) noexcept { return _mm_add_ps(a, b); }
    static F sub(F a, F b) noexcept { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) noexcept { return _mm_mul_ps(a, b); }
    static F div(F a, F b) noexcept { return _mm_div_ps(a, b); }
    static F min(F a, F b) noexcept { return _mm_min_ps(a, b); }
    static F max(F a, F b) noexcept { return _mm_max_ps(a, b); }
    static F bitAnd(F a, F b) noexcept { return _mm_and_ps(a, b); }
    static F bitOr(F a, F b) noexcept { return _mm_or_ps(a, b); }
    static F andNot(F a, F b) noexcept { return _mm_andnot_ps(a, b); }
    static F lt(F a, F b) noexcept { return _mm_cmplt_ps(a, b); }
    static F le(F a, F b) noexcept { return _mm_cmple_ps(a, b); }
    static F gt(F a, F b) noexcept { return _mm_cmpgt_ps(a, b); }
    static int bits(F mask) noexcept { return _mm_movemask_ps(mask); }
    static I nearest(F x) noexcept { return _mm_cvtps_epi32(x); }
    static F toFloat(I k) noexcept { return _mm_cvtepi32_ps(k); }
    // 2^k for integer lanes k in -126..127.
    static F powerOfTwo(I k) noexcept { return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(k, _mm_set1_epi32(127)), 23)); }
};
#endif

// The lane by lane forms of the functions above, over an operations set W
// (Sse4, or the AVX2 one): the same operations in the same order at any width,
// never fused, so every lane computes what the scalar form would.
// Wider instances are built from inside functions with a wider target and run
// only there, so the note on passing wide vectors to base-target code is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
namespace lanes {

// expReduced, lane by lane.
template <class W>
[[gnu::always_inline]] inline typename W::F expReduced(const typename W::F& r) noexcept
{
    typename W::F p = W::set1(1.9841270e-4f);
    p = W::add(W::mul(p, r), W::set1(1.3888889e-3f));
    p = W::add(W::mul(p, r), W::set1(8.3333338e-3f));
    p = W::add(W::mul(p, r), W::set1(4.1666668e-2f));
    p = W::add(W::mul(p, r), W::set1(1.6666667e-1f));
    p = W::add(W::mul(p, r), W::set1(0.5f));
    p = W::add(W::mul(p, r), W::set1(1.0f));
    p = W::add(W::mul(p, r), W::set1(1.0f));
    return p;
}

// 0 in the lanes whose value is zero or subnormal; NaN and infinities stay.
template <class W>
[[gnu::always_inline]] inline typename W::F flush(const typename W::F& x) noexcept
{
    const typename W::F tiny = W::lt(W::andNot(W::set1(-0.0f), x), W::set1(1.17549435e-38f));
    return W::andNot(tiny, x);
}

// e^x for x <= 0 (as tanh needs it), down to 0 below -87.
template <class W>
[[gnu::always_inline]] inline typename W::F expNonPositive(const typename W::F& input) noexcept
{
    const typename W::F x = W::max(W::set1(-87.0f), input);  // a NaN lane stays NaN
    const typename W::I n = W::nearest(W::mul(x, W::set1(1.44269504f)));
    const typename W::F nf = W::toFloat(n);
    const typename W::F r = W::sub(W::sub(x, W::mul(nf, W::set1(0.693145752f))), W::mul(nf, W::set1(1.42860677e-6f)));
    return W::mul(expReduced<W>(r), W::powerOfTwo(n));
}

// e^x, as exp() does it lane by lane.
template <class W>
[[gnu::always_inline]] inline typename W::F exp(const typename W::F& x) noexcept
{
    using F = typename W::F;
    const F low = W::le(x, W::set1(-87.0f));
    const F high = W::gt(x, W::set1(88.0f));
    const F xc = W::min(W::set1(88.0f), W::max(W::set1(-87.0f), x));  // NaN stays NaN
    const typename W::I k = W::nearest(W::mul(xc, W::set1(1.44269504f)));
    const F n = W::toFloat(k);
    const F r = W::sub(W::sub(xc, W::mul(n, W::set1(0.693145752f))), W::mul(n, W::set1(1.42860677e-6f)));
    const F y = W::mul(expReduced<W>(r), W::powerOfTwo(k));
    return W::bitOr(W::andNot(W::bitOr(low, high), y), W::bitAnd(high, W::set1(INFINITY)));
}

// 2^x, as exp2() does it lane by lane.
template <class W>
[[gnu::always_inline]] inline typename W::F exp2(const typename W::F& x) noexcept
{
    using F = typename W::F;
    const F low = W::le(x, W::set1(-126.0f));
    const F high = W::gt(x, W::set1(127.0f));
    const F xc = W::min(W::set1(127.0f), W::max(W::set1(-126.0f), x));
    const typename W::I k = W::nearest(xc);
    const F r = W::mul(W::sub(xc, W::toFloat(k)), W::set1(0.693147181f));
    const F y = W::mul(expReduced<W>(r), W::powerOfTwo(k));
    return W::bitOr(W::andNot(W::bitOr(low, high), y), W::bitAnd(high, W::set1(INFINITY)));
}

// tan, as tan() does it lane by lane.
template <class W>
[[gnu::always_inline]] inline typename W::F tan(const typename W::F& x) noexcept
{
    using F = typename W::F;
    const F x2 = W::mul(x, x);
    F s = W::set1(1.6059044e-10f);
    s = W::add(W::mul(s, x2), W::set1(-2.5052108e-8f));
    s = W::add(W::mul(s, x2), W::set1(2.7557319e-6f));
    s = W::add(W::mul(s, x2), W::set1(-1.9841270e-4f));
    s = W::add(W::mul(s, x2), W::set1(8.3333338e-3f));
    s = W::add(W::mul(s, x2), W::set1(-1.6666667e-1f));
    s = W::add(W::mul(s, x2), W::set1(1.0f));
    s = W::mul(x, s);
    F c = W::set1(-1.1470746e-11f);
    c = W::add(W::mul(c, x2), W::set1(2.0876757e-9f));
    c = W::add(W::mul(c, x2), W::set1(-2.7557319e-7f));
    c = W::add(W::mul(c, x2), W::set1(2.4801587e-5f));
    c = W::add(W::mul(c, x2), W::set1(-1.3888889e-3f));
    c = W::add(W::mul(c, x2), W::set1(4.1666668e-2f));
    c = W::add(W::mul(c, x2), W::set1(-0.5f));
    c = W::add(W::mul(c, x2), W::set1(1.0f));
    return W::div(s, c);
}

// tanh: an odd series near 0, (1 - e^-2|x|) / (1 + e^-2|x|) beyond. Each
// lane takes one of the two; a branch no lane takes is not computed (the
// lanes get the same bits either way).
template <class W>
[[gnu::always_inline]] inline typename W::F tanh(const typename W::F& x) noexcept
{
    using F = typename W::F;
    const F signBit = W::set1(-0.0f);
    const F ax = W::andNot(signBit, x);
    const auto far = [&] {
        const F t = expNonPositive<W>(W::mul(ax, W::set1(-2.0f)));
        return W::div(W::sub(W::set1(1.0f), t), W::add(W::set1(1.0f), t));
    };
    // tanh x = x - x^3/3 + 2x^5/15 - 17x^7/315 + 62x^9/2835 - 1382x^11/155925 + 21844x^13/6081075 - ...
    const auto near = [&] {
        const F x2 = W::mul(ax, ax);
        F p = W::set1(-1.4558344e-3f);
        p = W::add(W::mul(p, x2), W::set1(3.5921280e-3f));
        p = W::add(W::mul(p, x2), W::set1(-8.8632355e-3f));
        p = W::add(W::mul(p, x2), W::set1(2.1869488e-2f));
        p = W::add(W::mul(p, x2), W::set1(-5.3968254e-2f));
        p = W::add(W::mul(p, x2), W::set1(1.3333334e-1f));
        p = W::add(W::mul(p, x2), W::set1(-3.3333334e-1f));
        return W::add(ax, W::mul(W::mul(ax, x2), p));
    };
    // NaN lanes stay NaN: they never compare as small, and 1 - t over 1 + t of NaN is NaN.
    const F small = W::lt(ax, W::set1(0.25f));
    const int smallBits = W::bits(small);
    F magnitude;
    if (smallBits == 0)
        magnitude = far();
    else if (smallBits == (1 << W::kLanes) - 1)
        magnitude = near();
    else
        magnitude = W::bitOr(W::bitAnd(small, near()), W::andNot(small, far()));
    return W::bitOr(magnitude, W::bitAnd(signBit, x));
}

// ---- Batches ----
// The forms above on B vectors at once, in place, step by step across the B
// (and tanh with both its forms computed on every lane and each lane's picked:
// no branch, which suits batches whose lanes mix the two):
// the B chains are independent, and interleaved they keep the processor busy
// where one chain at a time would leave it waiting on each step's latency.
// The same operations in the same order per lane, so the same bits. They take
// the vectors through a pointer, so that no form of the base target takes a
// vector of a wider target by value.

// expReduced of r[0..B), into p.
template <class W, int B>
[[gnu::always_inline]] inline void expReducedBatch(const typename W::F* r, typename W::F* p) noexcept
{
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k)
        p[k] = W::set1(1.9841270e-4f);
    #pragma GCC unroll 16
    for (const float c : {1.3888889e-3f, 8.3333338e-3f, 4.1666668e-2f, 1.6666667e-1f, 0.5f, 1.0f, 1.0f})
        #pragma GCC unroll 16
        for (int k = 0; k < B; ++k)
            p[k] = W::add(W::mul(p[k], r[k]), W::set1(c));
}

// tanhBranchFree of x[0..B), in place.
template <class W, int B>
[[gnu::always_inline]] inline void tanhBranchFreeBatch(typename W::F* x) noexcept
{
    using F = typename W::F;
    const F signBit = W::set1(-0.0f);
    F ax[B], e[B], r[B], p[B], far[B];
    typename W::I n[B];
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k)
        ax[k] = W::andNot(signBit, x[k]);
    // e^(-2|x|) as expNonPositive computes it.
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k)
        e[k] = W::max(W::set1(-87.0f), W::mul(ax[k], W::set1(-2.0f)));
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k)
        n[k] = W::nearest(W::mul(e[k], W::set1(1.44269504f)));
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k) {
        const F nf = W::toFloat(n[k]);
        r[k] = W::sub(W::sub(e[k], W::mul(nf, W::set1(0.693145752f))), W::mul(nf, W::set1(1.42860677e-6f)));
    }
    expReducedBatch<W, B>(r, p);
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k) {
        const F t = W::mul(p[k], W::powerOfTwo(n[k]));
        far[k] = W::div(W::sub(W::set1(1.0f), t), W::add(W::set1(1.0f), t));
    }
    // The series, in r as x^2 and p as its sum.
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k) {
        r[k] = W::mul(ax[k], ax[k]);
        p[k] = W::set1(-1.4558344e-3f);
    }
    #pragma GCC unroll 16
    for (const float c : {3.5921280e-3f, -8.8632355e-3f, 2.1869488e-2f, -5.3968254e-2f, 1.3333334e-1f, -3.3333334e-1f})
        #pragma GCC unroll 16
        for (int k = 0; k < B; ++k)
            p[k] = W::add(W::mul(p[k], r[k]), W::set1(c));
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k) {
        const F near = W::add(ax[k], W::mul(W::mul(ax[k], r[k]), p[k]));
        const F small = W::lt(ax[k], W::set1(0.25f));
        x[k] = W::bitOr(W::bitOr(W::bitAnd(small, near), W::andNot(small, far[k])), W::bitAnd(signBit, x[k]));
    }
}

// exp of x[0..B), in place.
template <class W, int B>
[[gnu::always_inline]] inline void expBatch(typename W::F* x) noexcept
{
    using F = typename W::F;
    F low[B], high[B], xc[B], r[B], p[B];
    typename W::I n[B];
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k) {
        low[k] = W::le(x[k], W::set1(-87.0f));
        high[k] = W::gt(x[k], W::set1(88.0f));
        xc[k] = W::min(W::set1(88.0f), W::max(W::set1(-87.0f), x[k]));
    }
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k)
        n[k] = W::nearest(W::mul(xc[k], W::set1(1.44269504f)));
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k) {
        const F nf = W::toFloat(n[k]);
        r[k] = W::sub(W::sub(xc[k], W::mul(nf, W::set1(0.693145752f))), W::mul(nf, W::set1(1.42860677e-6f)));
    }
    expReducedBatch<W, B>(r, p);
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k) {
        const F y = W::mul(p[k], W::powerOfTwo(n[k]));
        x[k] = W::bitOr(W::andNot(W::bitOr(low[k], high[k]), y), W::bitAnd(high[k], W::set1(INFINITY)));
    }
}

// tan of x[0..B), in place.
template <class W, int B>
[[gnu::always_inline]] inline void tanBatch(typename W::F* x) noexcept
{
    using F = typename W::F;
    F x2[B], s[B], c[B];
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k) {
        x2[k] = W::mul(x[k], x[k]);
        s[k] = W::set1(1.6059044e-10f);
        c[k] = W::set1(-1.1470746e-11f);
    }
    #pragma GCC unroll 16
    for (const float a : {-2.5052108e-8f, 2.7557319e-6f, -1.9841270e-4f, 8.3333338e-3f, -1.6666667e-1f, 1.0f})
        #pragma GCC unroll 16
        for (int k = 0; k < B; ++k)
            s[k] = W::add(W::mul(s[k], x2[k]), W::set1(a));
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k)
        s[k] = W::mul(x[k], s[k]);
    #pragma GCC unroll 16
    for (const float a : {2.0876757e-9f, -2.7557319e-7f, 2.4801587e-5f, -1.3888889e-3f, 4.1666668e-2f, -0.5f, 1.0f})
        #pragma GCC unroll 16
        for (int k = 0; k < B; ++k)
            c[k] = W::add(W::mul(c[k], x2[k]), W::set1(a));
    #pragma GCC unroll 16
    for (int k = 0; k < B; ++k)
        x[k] = W::div(s[k], c[k]);
}

}  // namespace lanes
#pragma GCC diagnostic pop

#if defined(__SSE2__)
inline __m128 flush4(__m128 x) noexcept { return lanes::flush<Sse4>(x); }
inline __m128 exp4(__m128 x) noexcept { return lanes::exp<Sse4>(x); }
inline __m128 exp2x4(__m128 x) noexcept { return lanes::exp2<Sse4>(x); }
inline __m128 tan4(__m128 x) noexcept { return lanes::tan<Sse4>(x); }
inline __m128 tanh4(__m128 x) noexcept { return lanes::tanh<Sse4>(x); }
#endif

// tanh of four values, in place.
inline void tanh4(float* v) noexcept
{
#if defined(__SSE2__)
    _mm_storeu_ps(v, tanh4(_mm_loadu_ps(v)));
#else
    #pragma GCC unroll 16
    for (int i = 0; i < 4; ++i)
        v[i] = std::tanh(v[i]);
#endif
}

}  // namespace kv6::synth::fast
