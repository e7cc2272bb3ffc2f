/*
 * Offers the same two matrix products through three tables of function pointers. The SSE2 and AVX2
 * kernels come from one shared body, included once in each namespace with a different Ops, so an
 * edit to that body changes both. The AVX2 table is handed out only after processorHasAvx2() says
 * yes, while the OpenBLAS wrappers take a common mutex around each call.
 */
#include "analysis/kitsense/MatrixKernels.h"

#include "analysis/kitsense/VectorOps.h"

#include "analysis/dsp/BlasLock.h"

#include <cblas.h>
#include <mutex>
#include <cstdint>

namespace kv6::kitsense {

namespace {

void blasMatVec(const float* w, const float* x, std::int32_t cols, std::int32_t rows, float* y)
{
    const std::lock_guard<std::mutex> blas(dsp::blasMutex());
    cblas_sgemv(CblasRowMajor, CblasNoTrans, rows, cols, 1.0f, w, cols, x, 1, 0.0f, y, 1);
}

void blasMatMulT(const float* w, const float* x, std::int32_t depth, std::int32_t rows, std::int32_t count,
                 float* out)
{
    const std::lock_guard<std::mutex> blas(dsp::blasMutex());
    // x holds count rows of depth values and enters transposed, so row p of x becomes column p of
    // out. The zero beta means out's old contents do not count.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, count, depth, 1.0f, w, depth, x, depth, 0.0f, out,
                count);
}

}  // namespace

namespace sse2 {
namespace {
using Ops = Sse2Ops;
#include "analysis/kitsense/MatrixKernelBody.inc"
}  // namespace
}  // namespace sse2

KV6_AVX2_BEGIN
namespace avx2 {
namespace {
using Ops = Avx2Ops;
#include "analysis/kitsense/MatrixKernelBody.inc"
}  // namespace
}  // namespace avx2
KV6_AVX2_END

namespace {
const MatrixKernels kBlas{"openblas", &blasMatVec, &blasMatMulT};
const MatrixKernels kSse2{"sse2", &sse2::matVec, &sse2::matMulT};
const MatrixKernels kAvx2{"avx2", &avx2::matVec, &avx2::matMulT};
}  // namespace

const MatrixKernels& blasMatrixKernels() noexcept
{
    return kBlas;
}

const MatrixKernels& sse2MatrixKernels() noexcept
{
    return kSse2;
}

const MatrixKernels* avx2MatrixKernels() noexcept
{
    return processorHasAvx2() ? &kAvx2 : nullptr;
}

const MatrixKernels& defaultMatrixKernels() noexcept
{
    return processorHasAvx2() ? kAvx2 : kSse2;
}

}  // namespace kv6::kitsense
