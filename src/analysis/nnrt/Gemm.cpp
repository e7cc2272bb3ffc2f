/*
 * Multiplies rows of input by a weight matrix and adds an optional bias, through scalar, AVX2 or
 * AVX-512 kernels or through BLAS. The kernels read weights that packColumnTiles has regrouped
 * into tiles of 16 outputs, while BLAS reads plain row-major weights, so the stored form has to
 * match the level in use. linearInline picks the path and runs the whole product on the calling
 * thread. A kernel writes only the rows and tiles it is given, so a product can also be divided
 * into separate ranges. Results replace what was in the output rather than adding to it.
 */
#include "analysis/nnrt/Gemm.h"

#include "analysis/dsp/BlasLock.h"
#include "platform/TargetRegion.h"

#include <cblas.h>
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace kv6::nnrt {

namespace {

// The vector kernels are built around this width, as two 8-float vectors or one 16-float vector,
// so it cannot be changed on its own.
constexpr std::int32_t kTile = 16;

const float* tileWeights(const GemmArgs& g, std::int32_t tile) noexcept
{
    // Holds for the narrow last tile too, because every tile before it is full: with k = 3, tile 2
    // starts at float 96.
    return g.w + static_cast<std::int64_t>(kTile) * g.k * tile;
}

// Columns of a tile: 16, or n mod 16 for the narrow last one.
std::int32_t tileWidth(const GemmArgs& g, std::int32_t tile) noexcept
{
    // For n = 40 the widths are 16, 16 and 8. For n = 32, tile 2 would have width 0, which the
    // kernels treat as nothing to do.
    return tile < g.n / kTile ? kTile : g.n - kTile * tile;
}

}  // namespace

// Rows of the matrix are outputs and columns are inputs. The packed form takes exactly the same
// rows times cols floats, so it replaces the matrix in place; scratch must have room for a full
// copy.
void packColumnTiles(float* matrix, std::int32_t rows, std::int32_t cols, float* scratch) noexcept
{
    if (rows <= 0 || cols <= 0)
        return;
    const std::int64_t k = cols;
    // The copy is needed because packing overwrites floats that later tiles still have to read.
    std::memcpy(scratch, matrix, sizeof(float) * static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    const std::int32_t full = rows / kTile;
    // The pass at t = full handles the remaining rows and does nothing when rows is a multiple of
    // 16.
    for (std::int32_t t = 0; t <= full; ++t) {
        const std::int32_t width = t < full ? kTile : rows - kTile * full;
        float* tile = matrix + kTile * k * t;
        // The outputs' weights for one input lie side by side, so a kernel can load them as one
        // vector. The narrow tile steps by its own width, not 16: with 18 rows and 3 columns, row
        // 17, column 0 moves from float 51 to float 49.
        for (std::int64_t kk = 0; kk < k; ++kk)
            for (std::int32_t c = 0; c < width; ++c)
                tile[width * kk + c] = scratch[(static_cast<std::int64_t>(kTile) * t + c) * k + kk];
    }
}

void gemmScalar(const GemmArgs& g, std::int32_t rowBegin, std::int32_t rowEnd, std::int32_t tileBegin,
                std::int32_t tileEnd)
{
    for (std::int32_t t = tileBegin; t < tileEnd; ++t) {
        const std::int32_t width = tileWidth(g, t);
        const float* w = tileWeights(g, t);
        for (std::int32_t i = rowBegin; i < rowEnd; ++i) {
            const float* a = g.a + static_cast<std::int64_t>(i) * g.lda;
            float* c = g.c + static_cast<std::int64_t>(i) * g.ldc + kTile * t;
            for (std::int32_t col = 0; col < width; ++col) {
                // Starts at zero, fuses each multiply and add in order of k, and adds the bias
                // last. The vector kernels take the same steps for each output, so a different
                // order here would make rounding differ between levels.
                float acc = 0.0f;
                for (std::int32_t k = 0; k < g.k; ++k)
                    acc = std::fmaf(a[k], w[static_cast<std::int64_t>(width) * k + col], acc);
                c[col] = g.bias != nullptr ? acc + g.bias[kTile * t + col] : acc;
            }
        }
    }
}

namespace {

// The row blocking of the packed kernels over [begin, end): 6-row blocks while six rows
// remain, then at most one block of 4, of 2 and of 1. block(rows, first) with rows an
// integral constant.
template <typename Block>
inline void forRowBlocks(std::int32_t begin, std::int32_t end, Block block)
{
    // 17 rows run as 6, 6, 4 and 1. After the sixes at most five rows remain, so one block each of
    // 4, 2 and 1 is enough. The count is passed as a type, which lets the kernels be instantiated
    // for a fixed number of rows.
    std::int32_t i = begin;
    for (; end - i >= 6; i += 6)
        block(std::integral_constant<int, 6>{}, i);
    if (end - i >= 4) {
        block(std::integral_constant<int, 4>{}, i);
        i += 4;
    }
    if (end - i >= 2) {
        block(std::integral_constant<int, 2>{}, i);
        i += 2;
    }
    if (end - i >= 1)
        block(std::integral_constant<int, 1>{}, i);
}

}  // namespace

// ---- AVX2 and FMA: each tile as two 8-float vectors per row ----

namespace {

// Eight all-ones words, then eight zeros: the 8 words from word 8 - m mask the low m lanes.
alignas(32) constexpr std::int32_t kMaskWords[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

// R rows of one tile. Vecs 2 with Masked false: a full tile. Masked: the narrow tile, the
// second vector only when Vecs is 2 (more than eight columns).
// prefetch, when set, is the next tile's weights: the first row block of a tile pulls them
// towards the core while it computes, so the next tile does not wait on memory.
template <int R, int Vecs, bool Masked>
__attribute__((target("avx2,fma"))) inline void avx2Rows(const GemmArgs& g, std::int32_t row, const float* w,
                                                          std::int32_t ws, const float* bias, float* c,
                                                          __m256i m0, __m256i m1, const float* prefetch)
{
    // Six rows of two vectors make 12 accumulators; with two weight vectors and one broadcast
    // input, that is 15 of the 16 AVX2 registers. More rows would spill to memory.
    __m256 acc0[R];
    __m256 acc1[R];
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
        acc0[r] = _mm256_setzero_ps();
        acc1[r] = _mm256_setzero_ps();
    }
    const float* a = g.a + static_cast<std::int64_t>(row) * g.lda;
    for (std::int32_t k = 0; k < g.k; ++k) {
        const float* wk = w + static_cast<std::int64_t>(ws) * k;
        // Fetches 16 floats, one 64-byte line's worth, per input. A narrow next tile is shorter
        // than this walk, but a prefetch beyond its end does not fault.
        if (prefetch != nullptr)
            _mm_prefetch(reinterpret_cast<const char*>(prefetch + static_cast<std::int64_t>(kTile) * k), _MM_HINT_T1);
        // In a narrow tile the weights of the next input follow directly, so a plain load would
        // mix them in, and at the last input it would read past the matrix. Masked lanes read as
        // zero.
        const __m256 w0 = Masked ? _mm256_maskload_ps(wk, m0) : _mm256_loadu_ps(wk);
        __m256 w1 = _mm256_setzero_ps();
        if (Vecs == 2)
            w1 = Masked ? _mm256_maskload_ps(wk + 8, m1) : _mm256_loadu_ps(wk + 8);
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) {
            // One input value is spread over all lanes, and each lane gathers the sum for a
            // different output column, so no sum across lanes is needed at the end.
            const __m256 av = _mm256_broadcast_ss(a + static_cast<std::int64_t>(r) * g.lda + k);
            acc0[r] = _mm256_fmadd_ps(av, w0, acc0[r]);
            if (Vecs == 2)
                acc1[r] = _mm256_fmadd_ps(av, w1, acc1[r]);
        }
    }
    __m256 b0 = _mm256_setzero_ps();
    __m256 b1 = _mm256_setzero_ps();
    if (bias != nullptr) {
        b0 = Masked ? _mm256_maskload_ps(bias, m0) : _mm256_loadu_ps(bias);
        if (Vecs == 2)
            b1 = Masked ? _mm256_maskload_ps(bias + 8, m1) : _mm256_loadu_ps(bias + 8);
    }
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
        float* cr = c + static_cast<std::int64_t>(r) * g.ldc;
        const __m256 v0 = bias != nullptr ? _mm256_add_ps(acc0[r], b0) : acc0[r];
        // Lanes beyond the tile's width are not written. In a tightly packed output those floats
        // belong to the next row, which another range may be filling.
        if (Masked)
            _mm256_maskstore_ps(cr, m0, v0);
        else
            _mm256_storeu_ps(cr, v0);
        if (Vecs == 2) {
            const __m256 v1 = bias != nullptr ? _mm256_add_ps(acc1[r], b1) : acc1[r];
            if (Masked)
                _mm256_maskstore_ps(cr + 8, m1, v1);
            else
                _mm256_storeu_ps(cr + 8, v1);
        }
    }
}

// The 6, 4, 2, 1 row blocking over [rowBegin, rowEnd) of one tile. Its row lambda passes
// AVX2 vectors on: clang builds it for the target only inside the region.
KV6_CLANG_TARGET_BEGIN("avx2,fma")
template <int Vecs, bool Masked>
__attribute__((target("avx2,fma"))) void avx2Tile(const GemmArgs& g, std::int32_t rowBegin, std::int32_t rowEnd,
                                                   std::int32_t tile, std::int32_t width, const float* prefetch)
{
    const float* w = tileWeights(g, tile);
    const float* bias = g.bias != nullptr ? g.bias + kTile * tile : nullptr;
    __m256i m0 = _mm256_setzero_si256();
    __m256i m1 = _mm256_setzero_si256();
    if (Masked) {
        // Width 11 gives low 8 and high 3: loading from word 0 sets all eight lanes, and loading
        // from word 5 sets the first three. Width 5 gives high 0, an all-zero second mask.
        const int low = width < 8 ? width : 8;
        const int high = width > 8 ? width - 8 : 0;
        m0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kMaskWords + 8 - low));
        m1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kMaskWords + 8 - high));
    }
    // Only the first row block prefetches.
    forRowBlocks(rowBegin, rowEnd, [&](auto rows, std::int32_t i) {
        avx2Rows<decltype(rows)::value, Vecs, Masked>(
            g, i, w, width, bias, g.c + static_cast<std::int64_t>(i) * g.ldc + kTile * tile, m0, m1,
            std::exchange(prefetch, nullptr));
    });
}
KV6_CLANG_TARGET_END

}  // namespace

__attribute__((target("avx2,fma"))) void gemmAvx2(const GemmArgs& g, std::int32_t rowBegin, std::int32_t rowEnd,
                                                   std::int32_t tileBegin, std::int32_t tileEnd)
{
    if (rowBegin >= rowEnd)
        return;
    for (std::int32_t t = tileBegin; t < tileEnd; ++t) {
        const std::int32_t width = tileWidth(g, t);
        // Null for the last tile of the range, so a caller working on part of the tiles does not
        // fetch weights outside it.
        const float* next = t + 1 < tileEnd ? tileWeights(g, t + 1) : nullptr;
        // With 8 columns or fewer the second vector would be empty, so that variant leaves it out.
        // Width 0 matches no branch and writes nothing.
        if (width == kTile)
            avx2Tile<2, false>(g, rowBegin, rowEnd, t, width, next);
        else if (width > 8)
            avx2Tile<2, true>(g, rowBegin, rowEnd, t, width, next);
        else if (width > 0)
            avx2Tile<1, true>(g, rowBegin, rowEnd, t, width, next);
    }
}

// ---- AVX-512F: pairs of full tiles as two 16-float vectors, then single masked tiles ----

namespace {

// R rows of one (Pair false) or two adjacent (Pair true) tiles.
// prefetch, when set, is the next two tiles' weights (see avx2Rows).
template <int R, bool Pair>
__attribute__((target("avx512f"))) inline void avx512Rows(const GemmArgs& g, std::int32_t row, const float* w0p,
                                                           const float* w1p, std::int32_t ws, const float* bias,
                                                           float* c, __mmask16 mask, const float* prefetch)
{
    __m512 acc0[R];
    __m512 acc1[R];
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
        acc0[r] = _mm512_setzero_ps();
        acc1[r] = _mm512_setzero_ps();
    }
    const float* a = g.a + static_cast<std::int64_t>(row) * g.lda;
    const std::int64_t tileFloats = static_cast<std::int64_t>(kTile) * g.k;
    for (std::int32_t k = 0; k < g.k; ++k) {
        // Fetches for two tiles, as the main loop advances by a pair. The second may not exist or
        // may be narrow; prefetching beyond the weights does not fault.
        if (prefetch != nullptr) {
            _mm_prefetch(reinterpret_cast<const char*>(prefetch + static_cast<std::int64_t>(kTile) * k), _MM_HINT_T1);
            _mm_prefetch(reinterpret_cast<const char*>(prefetch + tileFloats + static_cast<std::int64_t>(kTile) * k),
                         _MM_HINT_T1);
        }
        // A pair consists of full tiles and can load without a mask. A single tile is masked even
        // when full, in which case all 16 lanes are set.
        const __m512 w0 = Pair ? _mm512_loadu_ps(w0p + static_cast<std::int64_t>(ws) * k)
                               : _mm512_maskz_loadu_ps(mask, w0p + static_cast<std::int64_t>(ws) * k);
        __m512 w1 = _mm512_setzero_ps();
        if (Pair)
            w1 = _mm512_loadu_ps(w1p + static_cast<std::int64_t>(ws) * k);
#pragma GCC unroll 6
        for (int r = 0; r < R; ++r) {
            const __m512 av = _mm512_set1_ps(a[static_cast<std::int64_t>(r) * g.lda + k]);
            acc0[r] = _mm512_fmadd_ps(av, w0, acc0[r]);
            if (Pair)
                acc1[r] = _mm512_fmadd_ps(av, w1, acc1[r]);
        }
    }
    __m512 b0 = _mm512_setzero_ps();
    __m512 b1 = _mm512_setzero_ps();
    if (bias != nullptr) {
        b0 = Pair ? _mm512_loadu_ps(bias) : _mm512_maskz_loadu_ps(mask, bias);
        if (Pair)
            b1 = _mm512_loadu_ps(bias + kTile);
    }
#pragma GCC unroll 6
    for (int r = 0; r < R; ++r) {
        float* cr = c + static_cast<std::int64_t>(r) * g.ldc;
        const __m512 v0 = bias != nullptr ? _mm512_add_ps(acc0[r], b0) : acc0[r];
        if (Pair) {
            _mm512_storeu_ps(cr, v0);
            _mm512_storeu_ps(cr + kTile, bias != nullptr ? _mm512_add_ps(acc1[r], b1) : acc1[r]);
        } else {
            _mm512_mask_storeu_ps(cr, mask, v0);
        }
    }
}

template <bool Pair>
__attribute__((target("avx512f"))) void avx512Tiles(const GemmArgs& g, std::int32_t rowBegin, std::int32_t rowEnd,
                                                     std::int32_t tile, std::int32_t width, const float* prefetch)
{
    const float* w0 = tileWeights(g, tile);
    // Stays null for a single tile; avx512Rows reads it only when Pair is true.
    const float* w1 = Pair ? tileWeights(g, tile + 1) : nullptr;
    const float* bias = g.bias != nullptr ? g.bias + kTile * tile : nullptr;
    // Width 5 gives 0x1F and width 16 gives 0xFFFF. The shift is done on a 32-bit unsigned value,
    // so shifting by 16 is well defined before the cast.
    const auto mask = static_cast<__mmask16>((1u << width) - 1u);
    forRowBlocks(rowBegin, rowEnd, [&](auto rows, std::int32_t i) {
        avx512Rows<decltype(rows)::value, Pair>(g, i, w0, w1, width, bias,
                                                g.c + static_cast<std::int64_t>(i) * g.ldc + kTile * tile, mask,
                                                std::exchange(prefetch, nullptr));
    });
}

}  // namespace

__attribute__((target("avx512f"))) void gemmAvx512(const GemmArgs& g, std::int32_t rowBegin, std::int32_t rowEnd,
                                                    std::int32_t tileBegin, std::int32_t tileEnd)
{
    if (rowBegin >= rowEnd)
        return;
    // Only full tiles may be paired. With n = 72 there are four of them and one of width 8: the
    // range 0 to 5 runs as pairs (0, 1) and (2, 3), then tile 4 alone.
    const std::int32_t full = g.n / kTile;
    const std::int32_t pairEnd = tileEnd < full ? tileEnd : full;
    std::int32_t t = tileBegin;
    for (; t + 2 <= pairEnd; t += 2)
        avx512Tiles<true>(g, rowBegin, rowEnd, t, kTile, t + 2 < tileEnd ? tileWeights(g, t + 2) : nullptr);
    // Takes what the pairs left over: an odd full tile, the narrow one, or both. A tile of width 0
    // is skipped.
    for (; t < tileEnd; ++t) {
        const std::int32_t width = tileWidth(g, t);
        if (width > 0)
            avx512Tiles<false>(g, rowBegin, rowEnd, t, width, nullptr);
    }
}

// The level is not compared with the processor here, so it must already suit it: the vector
// kernels need AVX2 with FMA or AVX-512F. Any other level, including the BLAS one, gets the scalar
// kernel, which expects packed weights.
GemmKernel gemmKernelFor(std::int32_t level) noexcept
{
    if (level == kLevelAvx2)
        return &gemmAvx2;
    if (level == kLevelAvx512)
        return &gemmAvx512;
    return &gemmScalar;
}

namespace {

// Level 0: BLAS on row-major weights, the bias preloaded into C with beta 1.
void blasLinear(float* c, const float* a, const float* w, const float* bias, std::int32_t m, std::int32_t k,
                std::int32_t n)
{
    const std::int64_t ldc = n;
    // With no inputs the result is the bias alone, or zero. Adding 0.0f turns a bias of -0.0 into
    // +0.0, just as the packed kernels do when they add the bias to an empty sum.
    if (k <= 0) {
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int32_t j = 0; j < n; ++j)
                c[i * ldc + j] = bias != nullptr ? 0.0f + bias[j] : 0.0f;
        return;
    }
    // With beta 0 BLAS does not read the old contents of c, so the output may be uninitialised
    // when there is no bias.
    float beta = 0.0f;
    if (bias != nullptr) {
        for (std::int64_t i = 0; i < m; ++i)
            std::memcpy(c + i * ldc, bias, sizeof(float) * static_cast<std::size_t>(n));
        beta = 1.0f;
    }
    // Taken after the bias is in place, so the lock covers only the BLAS call. Jobs that reach
    // this point together take turns.
    const std::lock_guard<std::mutex> blas(dsp::blasMutex());
    // Weights are stored as n rows of k floats, hence the transpose and the leading dimension k.
    // The rows of a and c must be contiguous.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a, k, w, k, beta, c, n);
}

}  // namespace

void linearInline(std::int32_t level, float* c, const float* a, const float* w, const float* bias, std::int32_t m,
                  std::int32_t k, std::int32_t n)
{
    // Only m and n are tested. With k at zero the output still has to be filled, and both paths
    // then write the bias or zeros.
    if (m <= 0 || n <= 0)
        return;
    // Must be handled before the kernel lookup, which would return the scalar kernel and read
    // row-major weights as tiles.
    if (level == kLevelBlas) {
        blasLinear(c, a, w, bias, m, k, n);
        return;
    }
    // Rows of input and output are taken as contiguous, with strides k and n. The ranges then
    // cover all rows and tiles, so the product is complete on return.
    const GemmArgs g{a, k, k, n, w, bias, c, n};
    gemmKernelFor(level)(g, 0, m, 0, tileCount(n));
}

}  // namespace kv6::nnrt
