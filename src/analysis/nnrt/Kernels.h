#pragma once
// Element-wise and row-wise kernels of the forward pass: e^x, row softmax, exact-erf GELU
// and layer normalisation. GELU and layer norm spread large inputs over the pool; every
// piece (a GELU block, a layer-norm row) is computed whole by one participant, so the
// result does not depend on the split.
#include <cstdint>

namespace kv6::nnrt {

class WorkerPool;

// y[i] = e^x[i] in place, for n floats: e^-inf = 0, NaN stays NaN. An element's result
// depends only on its value, never on its index or alignment. Any thread; no allocation.
void expInPlace(float* x, std::int64_t n) noexcept;

// Each of rows rows of cols floats becomes its softmax, in place: subtract the row's
// maximum, e^x, times 1 / sum. Any thread; no allocation; never dispatches.
void softmaxRows(float* data, std::int32_t rows, std::int32_t cols) noexcept;

// out = GELU(in) for rows x cols floats (out may be in), in blocks of 2,048 floats; with a
// pool of two or more participants and more than 6,144 floats the blocks are pooled. The
// pool's dispatching thread (or any thread with a null pool); no allocation.
void gelu(WorkerPool* pool, float* out, const float* in, std::int32_t rows, std::int32_t cols);
// Job body over blocks [begin, end); context is a GeluJob.
struct GeluJob {
    std::int64_t count = 0;
    float* out = nullptr;
    const float* in = nullptr;
};
void geluJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread);

// Normalises each row of in into out (both row stride cols; out may be in), with gamma
// and beta of cols floats; population variance, epsilon 1e-5. Up to 4,096 columns in
// single precision, wider rows with double-precision statistics. With a pool of two or
// more participants and at least 8 rows, the rows are pooled. Dispatching thread (or any
// thread with a null pool); no allocation.
void layerNorm(WorkerPool* pool, float* out, const float* in, const float* gamma, const float* beta,
               std::int32_t rows, std::int32_t cols);
// The same on the calling thread only. Any thread; no allocation.
void layerNormRows(float* out, const float* in, const float* gamma, const float* beta, std::int32_t rows,
                   std::int32_t cols) noexcept;
struct LayerNormJob {
    float* out = nullptr;
    const float* in = nullptr;
    const float* gamma = nullptr;
    const float* beta = nullptr;
    std::int32_t cols = 0;
};
void layerNormJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t thread);

// The constants, for tests that check them.
inline constexpr float kLayerNormEpsilon = 1e-5f;
inline constexpr float kAttentionMask = -1e30f;
inline constexpr std::int32_t kGeluBlock = 2048;
inline constexpr std::int32_t kLayerNormFloatColumns = 4096;

}  // namespace kv6::nnrt
