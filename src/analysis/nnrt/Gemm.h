#pragma once
// Matrix-multiply kernels of the inference engine: C = A x W^T + bias, with A M rows of K
// floats and W N rows of K floats.
//
// The packed kernels (levels 1 to 3) read W in the column-tile layout and compute every
// output as one chain of fused multiply-adds from +0.0 in increasing k, then add the bias
// with one rounding. So levels 1, 2 and 3 give the same bits whatever the blocking, the
// split over threads or the edge handling. Level 0 is BLAS on row-major weights and may
// differ in the last bits.
//
// Column-tile layout of an N x K matrix: full tiles of 16 rows, each stored input column
// by input column (16 floats per column, element (k, c) of tile t at 16 K t + 16 k + c),
// then a narrow tile of r = N mod 16 rows stored the same way with r floats per column.
// The packed matrix has exactly N x K floats.
#include <cstdint>

namespace kv6::nnrt {

enum KernelLevel : std::int32_t {
    kLevelBlas = 0,    // row-major weights, cblas_sgemm
    kLevelScalar = 1,  // packed, fmaf chains
    kLevelAvx2 = 2,    // packed, AVX2 and FMA
    kLevelAvx512 = 3,  // packed, AVX-512F
};

// One product's operands, on the caller's stack for the duration of the product.
struct GemmArgs {
    const float* a = nullptr;   // input rows
    std::int32_t lda = 0;       // row stride of a
    std::int32_t k = 0;         // inner dimension
    std::int32_t n = 0;         // output columns
    const float* w = nullptr;   // packed weights
    const float* bias = nullptr;  // n floats or null
    float* c = nullptr;         // output rows
    std::int32_t ldc = 0;       // row stride of c
};

// Computes the rows [rowBegin, rowEnd) of the column tiles [tileBegin, tileEnd) (columns
// [16 tileBegin, min(16 tileEnd, n))); other columns are not written. tileEnd <= ceil(n / 16).
// Any thread; no lock, no allocation.
using GemmKernel = void (*)(const GemmArgs& g, std::int32_t rowBegin, std::int32_t rowEnd,
                            std::int32_t tileBegin, std::int32_t tileEnd);

void gemmScalar(const GemmArgs& g, std::int32_t rowBegin, std::int32_t rowEnd, std::int32_t tileBegin,
                std::int32_t tileEnd);
// Only on a CPU with AVX2 and FMA.
void gemmAvx2(const GemmArgs& g, std::int32_t rowBegin, std::int32_t rowEnd, std::int32_t tileBegin,
              std::int32_t tileEnd);
// Only on a CPU with AVX-512F.
void gemmAvx512(const GemmArgs& g, std::int32_t rowBegin, std::int32_t rowEnd, std::int32_t tileBegin,
                std::int32_t tileEnd);

// The packed kernel of a level: 2 AVX2, 3 AVX-512, any other the scalar one. Any thread.
GemmKernel gemmKernelFor(std::int32_t level) noexcept;

inline std::int32_t tileCount(std::int32_t n) noexcept { return n <= 0 ? 0 : (n + 15) / 16; }

// Rewrites a row-major rows x cols matrix in place into the column-tile layout, through
// scratch (at least rows x cols floats). Any thread; no allocation.
void packColumnTiles(float* matrix, std::int32_t rows, std::int32_t cols, float* scratch) noexcept;

// C = A x W^T + bias on the calling thread at the given level (A row stride k, C row
// stride n; W row-major at level 0, packed otherwise). Any thread; no lock; the packed
// levels allocate nothing (level 0 is serial OpenBLAS with its own buffers).
void linearInline(std::int32_t level, float* c, const float* a, const float* w, const float* bias,
                  std::int32_t m, std::int32_t k, std::int32_t n);

}  // namespace kv6::nnrt
