#include "analysis/kitsense/KernelSets.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <immintrin.h>

namespace kv6::kitsense {

void buildFftTables(std::int32_t fftSize, FftTables& fft)
{
    const std::int32_t half = fftSize / 2;
    int bits = 0;
    while ((1 << bits) < half)
        ++bits;
    fft.fftSize = fftSize;
    fft.bitReverse.assign(static_cast<std::size_t>(half), 0);
    for (std::int32_t i = 0; i < half; ++i) {
        std::int32_t r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        fft.bitReverse[static_cast<std::size_t>(i)] = r;
    }
    fft.postCos.assign(static_cast<std::size_t>(half) + 1, 0.0f);
    fft.postSin.assign(static_cast<std::size_t>(half) + 1, 0.0f);
    for (std::int32_t k = 0; k <= half; ++k) {
        const double a = -2.0 * M_PI * k / fftSize;
        fft.postCos[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(a));
        fft.postSin[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(a));
    }
    fft.stageCos.clear();
    fft.stageSin.clear();
    for (std::int32_t size = 8; size <= half; size *= 2)
        for (std::int32_t g = 0; g < size / 2; ++g) {
            const double a = -2.0 * M_PI * g / size;
            fft.stageCos.push_back(static_cast<float>(std::cos(a)));
            fft.stageSin.push_back(static_cast<float>(std::sin(a)));
        }
}

namespace sse2 {

struct Ops {
    using V = __m128;
    static constexpr int W = 4;
    static V load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, V v) { _mm_storeu_ps(p, v); }
    static V set1(float x) { return _mm_set1_ps(x); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V madd(V a, V b, V c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static V mulSub(V a, V b, V p) { return _mm_sub_ps(_mm_mul_ps(a, b), p); }
    // max returns its second operand for a NaN: a NaN sum becomes 0.
    static V relu(V v) { return _mm_max_ps(v, _mm_setzero_ps()); }
    static float smadd(float a, float b, float c) { return a * b + c; }
};

#include "analysis/kitsense/KernelSetBody.inc"

}  // namespace sse2

#pragma GCC push_options
#pragma GCC target("avx2,fma")

namespace avx2 {

struct Ops {
    using V = __m256;
    static constexpr int W = 8;
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static V set1(float x) { return _mm256_set1_ps(x); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V madd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static V mulSub(V a, V b, V p) { return _mm256_fmsub_ps(a, b, p); }
    static V relu(V v) { return _mm256_max_ps(v, _mm256_setzero_ps()); }
    static float smadd(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
};

#include "analysis/kitsense/KernelSetBody.inc"

}  // namespace avx2

#pragma GCC pop_options

const KernelSet kKernelSets[kKernelSetCount] = {
    {&sse2::convolve, &sse2::denseForward, &sse2::powerSpectrum, "sse2"},
    {&avx2::convolve, &avx2::denseForward, &avx2::powerSpectrum, "avx2"},
};

namespace {
std::atomic<const KernelSet*> forced{nullptr};
}  // namespace

const KernelSet& chosenKernelSet() noexcept
{
    if (const KernelSet* set = forced.load(std::memory_order_acquire))
        return *set;
    static const KernelSet* const chosen = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? &kKernelSets[1] : &kKernelSets[0];
    }();
    return *chosen;
}

void forceKernelSetForTests(const KernelSet* set) noexcept
{
    forced.store(set, std::memory_order_release);
}

}  // namespace kv6::kitsense
