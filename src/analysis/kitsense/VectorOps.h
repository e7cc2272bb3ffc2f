#pragma once
// The two vector types the classifier's own kernels are written over: SSE2 (4 floats, every
// product rounded before it is added; every x86-64 processor) and AVX2 (8 floats, fused
// multiply-adds; only called where the processor has AVX2 and FMA). A kernel body written
// once over `Ops` is compiled for each: inside `namespace sse2 { using Ops = Sse2Ops; ... }`,
// and for AVX2 between KV6_AVX2_BEGIN and KV6_AVX2_END, so that everything it defines is
// compiled for that target.
#include "platform/TargetRegion.h"

#include <immintrin.h>

#define KV6_AVX2_BEGIN KV6_TARGET_BEGIN("avx2,fma")
#define KV6_AVX2_END KV6_TARGET_END

namespace kv6::kitsense {

struct Sse2Ops {
    using V = __m128;
    static constexpr int W = 4;
    static V load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, V v) { _mm_storeu_ps(p, v); }
    static V zero() { return _mm_setzero_ps(); }
    static V set1(float x) { return _mm_set1_ps(x); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V madd(V a, V b, V c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static V mulSub(V a, V b, V p) { return _mm_sub_ps(_mm_mul_ps(a, b), p); }
    // max returns its second operand for a NaN: a NaN sum becomes 0.
    static V relu(V v) { return _mm_max_ps(v, _mm_setzero_ps()); }
    static float sum(V v)
    {
        const __m128 two = _mm_add_ps(v, _mm_movehl_ps(v, v));
        return _mm_cvtss_f32(_mm_add_ss(two, _mm_shuffle_ps(two, two, 1)));
    }
    static float smadd(float a, float b, float c) { return a * b + c; }
};

KV6_AVX2_BEGIN

struct Avx2Ops {
    using V = __m256;
    static constexpr int W = 8;
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static V zero() { return _mm256_setzero_ps(); }
    static V set1(float x) { return _mm256_set1_ps(x); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V madd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static V mulSub(V a, V b, V p) { return _mm256_fmsub_ps(a, b, p); }
    static V relu(V v) { return _mm256_max_ps(v, _mm256_setzero_ps()); }
    static float sum(V v)
    {
        const __m128 pair = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        const __m128 two = _mm_add_ps(pair, _mm_movehl_ps(pair, pair));
        return _mm_cvtss_f32(_mm_add_ss(two, _mm_shuffle_ps(two, two, 1)));
    }
    static float smadd(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
};

KV6_AVX2_END

// Whether the processor has AVX2 and FMA. Any thread; no lock after the first call.
inline bool processorHasAvx2() noexcept
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
}

}  // namespace kv6::kitsense
