#pragma once
// The matrix products of the kit classifier's frame network: matrix times vector (the
// projection and the recurrent layers) and matrix times the transpose of a matrix (the
// convolution stages, over one patch of inputs per output row). Two backends: the serial
// OpenBLAS and the project's own AVX2 + FMA code. Neither starts a thread: both run on the
// audio thread.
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

// "openblas": cblas_sgemv and cblas_sgemm of the serial OpenBLAS. Any thread.
const MatrixKernels& blasMatrixKernels() noexcept;
// "avx2": the own kernels; null when the processor lacks AVX2 or FMA. Any thread.
const MatrixKernels* avx2MatrixKernels() noexcept;
// The backend every runtime is built with: "avx2" where the processor has it (it measured
// faster than the serial OpenBLAS at the network's shapes), else "openblas". Chosen once per
// process. Any thread; no lock after the first call.
const MatrixKernels& defaultMatrixKernels() noexcept;

}  // namespace kv6::kitsense
