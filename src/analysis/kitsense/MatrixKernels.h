#pragma once
// The matrix products of the kit classifier's frame network: matrix times vector (the
// projection and the recurrent layers) and matrix times the transpose of a matrix (the
// convolution stages, over one patch of inputs per output row). None starts a thread: they
// run on the audio thread.
//
// The runtimes use the project's own kernels: "avx2" (AVX2 and FMA) where the processor has
// them, else "sse2". The serial OpenBLAS is kept as "openblas", the reference the benchmark
// measures them against; the product does not use it, because its serial build shares
// working buffers between threads without a guard and gives wrong results when two threads
// (the audio thread, the classifier threads, a kit-pass clone) multiply at the same time.
#include <cstdint>

namespace kv6::kitsense {

// y[r] = sum over c of w[r * cols + c] * x[c], for r < rows.
using MatVecFn = void (*)(const float* w, const float* x, std::int32_t cols, std::int32_t rows, float* y);
// out[r * count + p] = sum over i of w[r * depth + i] * x[p * depth + i], for r < rows, p < count.
using MatMulTFn = void (*)(const float* w, const float* x, std::int32_t depth, std::int32_t rows,
                           std::int32_t count, float* out);

struct MatrixKernels {
    const char* name;
    MatVecFn matVec;
    MatMulTFn matMulT;
};

// "openblas": cblas_sgemv and cblas_sgemm of the serial OpenBLAS, each call holding
// kv6::dsp::blasMutex() (see above). Never on the audio thread: it locks.
const MatrixKernels& blasMatrixKernels() noexcept;
// "sse2": the own kernels on SSE2. Any thread.
const MatrixKernels& sse2MatrixKernels() noexcept;
// "avx2": the own kernels on AVX2 and FMA; null when the processor lacks either. Any thread.
const MatrixKernels* avx2MatrixKernels() noexcept;
// The backend every runtime is built with: "avx2" where the processor has it, else "sse2".
// Any thread; no lock after the first call.
const MatrixKernels& defaultMatrixKernels() noexcept;

}  // namespace kv6::kitsense
