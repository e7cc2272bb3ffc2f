#pragma once
// The kernels of the second-stage network: a streaming 3 x 3 convolution layer, a dense
// product with bias, and the power spectrum of a windowed frame (an own radix-2 FFT of N / 2
// complex points). Two sets with the same orders of summation: "sse2" (4 floats, every
// product rounded) and "avx2" (8 floats, fused multiply-adds). Pure functions: no state, no
// allocation, unaligned memory, any thread.
#include "analysis/kitsense/KitModelSet.h"

#include <cstdint>
#include <vector>

namespace kv6::kitsense {

// The FFT tables of an N-point power spectrum.
struct FftTables {
    std::int32_t fftSize = 0;             // N
    std::vector<std::int32_t> bitReverse;  // N / 2: i with its lowest log2(N / 2) bits reversed
    std::vector<float> stageCos;           // butterfly twiddles of the stages of size 8 ... N / 2
    std::vector<float> stageSin;
    std::vector<float> postCos;  // N / 2 + 1: cos(-2 pi k / N)
    std::vector<float> postSin;
};

// Builds the tables for N (a power of two, 8 or more). The building thread; allocates.
void buildFftTables(std::int32_t fftSize, FftTables& fft);

// One output frame of a layer from its last three input frames (each inHeight + 2 rows of
// inChannels floats, rows 0 and inHeight + 1 zero): outHeight rows of outChannels floats,
// ReLU applied (a NaN sum gives 0).
using ConvolveFn = void (*)(const kitmodels::LayerRecord& layer, const float* oldest, const float* middle,
                            const float* newest, float* out);
// y[o] = bias[o] + sum over i of x[i] * weights[i * outCount + o], summed in order of i.
using DenseForwardFn = void (*)(const float* x, std::int32_t inCount, const float* weights, const float* bias,
                                std::int32_t outCount, float* y);
// power[k] = |X[k]|^2 of the N-point DFT of frame x window, k = 0 ... N / 2, unscaled; re and
// im are N / 2 floats of scratch.
using PowerSpectrumFn = void (*)(const FftTables& fft, const float* window, const float* frame, float* re, float* im,
                                 float* power);

struct KernelSet {
    ConvolveFn convolve;
    DenseForwardFn denseForward;
    PowerSpectrumFn powerSpectrum;
    const char* name;
};

// The constant table: entry 0 "sse2", entry 1 "avx2". Entry 1 runs only on a processor with
// AVX2 and FMA.
inline constexpr int kKernelSetCount = 2;
extern const KernelSet kKernelSets[kKernelSetCount];

// The set of this process: "avx2" when the processor has both AVX2 and FMA, else "sse2";
// chosen on the first call, unless a test forced one. Any thread; no lock.
const KernelSet& chosenKernelSet() noexcept;

// Tests only: makes chosenKernelSet() return set (null: the processor's choice again) for
// engines built afterwards. Before any engine is built, on the test's own thread.
void forceKernelSetForTests(const KernelSet* set) noexcept;

}  // namespace kv6::kitsense
