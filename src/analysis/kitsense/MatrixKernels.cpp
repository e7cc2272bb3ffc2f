#include "analysis/kitsense/MatrixKernels.h"

#include <cblas.h>
#include <immintrin.h>

namespace kv6::kitsense {

namespace {

void blasMatVec(const float* w, const float* x, std::int32_t cols, std::int32_t rows, float* y)
{
    cblas_sgemv(CblasRowMajor, CblasNoTrans, rows, cols, 1.0f, w, cols, x, 1, 0.0f, y, 1);
}

void blasMatMulT(const float* w, const float* x, std::int32_t depth, std::int32_t rows, std::int32_t count,
                 float* out)
{
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, count, depth, 1.0f, w, depth, x, depth, 0.0f, out,
                count);
}

__attribute__((target("avx2,fma"))) inline float horizontalSum(__m256 v)
{
    const __m128 pair = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 two = _mm_add_ps(pair, _mm_movehl_ps(pair, pair));
    return _mm_cvtss_f32(_mm_add_ss(two, _mm_shuffle_ps(two, two, 1)));
}

// One block of R rows by P patches: R x P accumulators of 8 lanes, each weight and input
// vector loaded once per step of 8.
template <int R, int P>
__attribute__((target("avx2,fma"))) inline void productBlock(const float* w, const float* x, std::int32_t depth,
                                                            std::int32_t count, float* out)
{
    __m256 acc[R][P];
    for (int r = 0; r < R; ++r)
        for (int p = 0; p < P; ++p)
            acc[r][p] = _mm256_setzero_ps();
    std::int32_t i = 0;
    for (; i + 8 <= depth; i += 8) {
        __m256 xv[P];
        for (int p = 0; p < P; ++p)
            xv[p] = _mm256_loadu_ps(x + std::int64_t{p} * depth + i);
        for (int r = 0; r < R; ++r) {
            const __m256 wv = _mm256_loadu_ps(w + std::int64_t{r} * depth + i);
            for (int p = 0; p < P; ++p)
                acc[r][p] = _mm256_fmadd_ps(wv, xv[p], acc[r][p]);
        }
    }
    for (int r = 0; r < R; ++r)
        for (int p = 0; p < P; ++p) {
            float s = horizontalSum(acc[r][p]);
            for (std::int32_t t = i; t < depth; ++t)
                s = __builtin_fmaf(w[std::int64_t{r} * depth + t], x[std::int64_t{p} * depth + t], s);
            out[std::int64_t{r} * count + p] = s;
        }
}

template <int R>
__attribute__((target("avx2,fma"))) void rowBlock(const float* w, const float* x, std::int32_t depth,
                                                 std::int32_t count, float* out)
{
    std::int32_t p = 0;
    for (; p + 2 <= count; p += 2)
        productBlock<R, 2>(w, x + std::int64_t{p} * depth, depth, count, out + p);
    if (p < count)
        productBlock<R, 1>(w, x + std::int64_t{p} * depth, depth, count, out + p);
}

__attribute__((target("avx2,fma"))) void avx2MatMulT(const float* w, const float* x, std::int32_t depth,
                                                    std::int32_t rows, std::int32_t count, float* out)
{
    std::int32_t r = 0;
    for (; r + 4 <= rows; r += 4)
        rowBlock<4>(w + std::int64_t{r} * depth, x, depth, count, out + std::int64_t{r} * count);
    for (; r < rows; ++r)
        rowBlock<1>(w + std::int64_t{r} * depth, x, depth, count, out + std::int64_t{r} * count);
}

// One vector: blocks of 4 rows with two accumulators each, so that eight chains of fused
// multiply-adds are in flight.
__attribute__((target("avx2,fma"))) void avx2MatVec(const float* w, const float* x, std::int32_t cols,
                                                   std::int32_t rows, float* y)
{
    std::int32_t r = 0;
    for (; r + 4 <= rows; r += 4) {
        const float* row[4] = {w + std::int64_t{r} * cols, w + std::int64_t{r + 1} * cols,
                               w + std::int64_t{r + 2} * cols, w + std::int64_t{r + 3} * cols};
        __m256 a[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        __m256 b[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        std::int32_t c = 0;
        for (; c + 16 <= cols; c += 16) {
            const __m256 x0 = _mm256_loadu_ps(x + c);
            const __m256 x1 = _mm256_loadu_ps(x + c + 8);
            for (int k = 0; k < 4; ++k) {
                a[k] = _mm256_fmadd_ps(_mm256_loadu_ps(row[k] + c), x0, a[k]);
                b[k] = _mm256_fmadd_ps(_mm256_loadu_ps(row[k] + c + 8), x1, b[k]);
            }
        }
        for (; c + 8 <= cols; c += 8) {
            const __m256 x0 = _mm256_loadu_ps(x + c);
            for (int k = 0; k < 4; ++k)
                a[k] = _mm256_fmadd_ps(_mm256_loadu_ps(row[k] + c), x0, a[k]);
        }
        for (int k = 0; k < 4; ++k) {
            float s = horizontalSum(_mm256_add_ps(a[k], b[k]));
            for (std::int32_t t = c; t < cols; ++t)
                s = __builtin_fmaf(row[k][t], x[t], s);
            y[r + k] = s;
        }
    }
    if (r < rows)
        avx2MatMulT(w + std::int64_t{r} * cols, x, cols, rows - r, 1, y + r);
}

const MatrixKernels kBlas{"openblas", &blasMatVec, &blasMatMulT};
const MatrixKernels kAvx2{"avx2", &avx2MatVec, &avx2MatMulT};

}  // namespace

const MatrixKernels& blasMatrixKernels() noexcept
{
    return kBlas;
}

const MatrixKernels* avx2MatrixKernels() noexcept
{
    static const bool usable = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return usable ? &kAvx2 : nullptr;
}

const MatrixKernels& defaultMatrixKernels() noexcept
{
    static const MatrixKernels& chosen = avx2MatrixKernels() != nullptr ? *avx2MatrixKernels() : kBlas;
    return chosen;
}

}  // namespace kv6::kitsense
