/*
 * Computes e^x, softmax, GELU and layer norm over arrays of floats. The exponential is the shared
 * core: softmax runs it once over its shifted rows, and GELU runs it on the negated squares
 * between its prepare and finish steps. Each 8-lane routine returns how many elements it handled,
 * and a one-element loop continues from that index. gelu and layerNorm describe their operands in
 * a job on the stack and hand index ranges to dispatch; the job bodies turn a range back into
 * pointers. The one piece of shared state is the CPU flag set during static initialisation.
 */
#include "analysis/nnrt/Kernels.h"

#include "analysis/nnrt/WorkerPool.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace kv6::nnrt {

// ---- e^x: Cody-Waite reduction and a degree-6 polynomial, plain multiplies and adds (no
// fused steps), so the 8-lane path and the one-element path give the same bits ----

namespace {

// The clamp limits lie just outside the overflow and underflow thresholds, so an input changed by
// the clamp has its result replaced by infinity or 0 afterwards. Moving a threshold past its limit
// would let a clamped value through as a result.
constexpr float kExpLow = -104.0f;
constexpr float kExpHigh = 89.0f;
constexpr float kExpOverflow = 88.72283935546875f;   // above: +inf
constexpr float kExpUnderflow = -103.97208404541016f;  // below: 0
constexpr float kLog2e = 1.44269504088896341f;
constexpr float kRoundMagic = 12582912.0f;  // 1.5 x 2^23: adding it rounds to an integer
// ln 2 is split in two, the low part being negative. The high part is 355/512, so its product with
// an n of up to 150 in magnitude is exact in a float and the first subtraction loses nothing to
// that product.
constexpr float kLn2High = 0.693359375f;
constexpr float kLn2Low = -2.12194440e-4f;
constexpr float kP0 = 1.9875691500e-4f;
constexpr float kP1 = 1.3981999507e-3f;
constexpr float kP2 = 8.3334519073e-3f;
constexpr float kP3 = 4.1665795894e-2f;
constexpr float kP4 = 1.6666665459e-1f;
constexpr float kP5 = 5.0000001201e-1f;

// Writes x as n ln 2 + r, approximates e^r and scales by 2^n. For x = 1, t rounds 1.4427 to n = 1,
// r is about 0.30685, y about 1.35914, and doubling gives 2.71828. Any change to a step or its
// order must be made in expAvx2 too, or an element's bits would depend on its index.
float expOne(float x) noexcept
{
    const float xc = x < kExpLow ? kExpLow : (x > kExpHigh ? kExpHigh : x);
    const float t = xc * kLog2e + kRoundMagic;
    const float n = t - kRoundMagic;
    // Between 2^23 and 2^24 neighbouring floats are 1 apart, so the difference of the bit patterns
    // is n itself. The factor 1.5 in the constant keeps t in that range for negative n as well.
    const std::int32_t ni = std::bit_cast<std::int32_t>(t) - std::bit_cast<std::int32_t>(kRoundMagic);
    float r = xc - n * kLn2High;
    r = r - n * kLn2Low;
    const float z = r * r;
    float p = kP0;
    p = p * r + kP1;
    p = p * r + kP2;
    p = p * r + kP3;
    p = p * r + kP4;
    p = p * r + kP5;
    float y = p * z + r;
    y = y + 1.0f;
    // 2^n in two normal factors, so results near overflow and in the denormal range
    // round once.
    const std::int32_t n1 = ni >> 1;
    // At x = 89, n is 128, and 128 + 127 = 255 would encode infinity as a single factor; split
    // into 64 and 64, both factors are normal. At x = -104, n = -150 becomes -75 and -75, where
    // one factor would have needed a negative exponent field.
    const std::int32_t n2 = ni - n1;
    const float s1 = std::bit_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(n1 + 127) << 23));
    const float s2 = std::bit_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(n2 + 127) << 23));
    float result = (y * s1) * s2;
    // The tests use the original x, since xc has already lost how far out of range the input was.
    // NaN fails both range tests and is restored by the last one.
    if (x > kExpOverflow)
        result = std::numeric_limits<float>::infinity();
    if (x < kExpUnderflow)
        result = 0.0f;
    if (x != x)
        result = x;
    return result;
}

// Handles the whole groups of eight and returns their element count, a multiple of 8 and 0 when n
// is below 8. The caller must finish the rest and must have checked for AVX2.
__attribute__((target("avx2"))) std::int64_t expAvx2(float* x, std::int64_t n) noexcept
{
    const __m256 low = _mm256_set1_ps(kExpLow);
    const __m256 high = _mm256_set1_ps(kExpHigh);
    const __m256 magic = _mm256_set1_ps(kRoundMagic);
    const __m256i magicBits = _mm256_castps_si256(magic);
    const __m256i bias = _mm256_set1_epi32(127);
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        // The operand order matters for NaN: max returns its second operand, so a NaN lane
        // continues as -104. The last blend puts the original NaN back.
        const __m256 xc = _mm256_min_ps(_mm256_max_ps(v, low), high);
        const __m256 t = _mm256_add_ps(_mm256_mul_ps(xc, _mm256_set1_ps(kLog2e)), magic);
        const __m256 nf = _mm256_sub_ps(t, magic);
        const __m256i ni = _mm256_sub_epi32(_mm256_castps_si256(t), magicBits);
        __m256 r = _mm256_sub_ps(xc, _mm256_mul_ps(nf, _mm256_set1_ps(kLn2High)));
        r = _mm256_sub_ps(r, _mm256_mul_ps(nf, _mm256_set1_ps(kLn2Low)));
        const __m256 z = _mm256_mul_ps(r, r);
        __m256 p = _mm256_set1_ps(kP0);
        p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(kP1));
        p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(kP2));
        p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(kP3));
        p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(kP4));
        p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(kP5));
        __m256 y = _mm256_add_ps(_mm256_mul_ps(p, z), r);
        y = _mm256_add_ps(y, _mm256_set1_ps(1.0f));
        const __m256i n1 = _mm256_srai_epi32(ni, 1);
        const __m256i n2 = _mm256_sub_epi32(ni, n1);
        const __m256 s1 = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n1, bias), 23));
        const __m256 s2 = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n2, bias), 23));
        __m256 result = _mm256_mul_ps(_mm256_mul_ps(y, s1), s2);
        result = _mm256_blendv_ps(result, _mm256_set1_ps(std::numeric_limits<float>::infinity()),
                                  _mm256_cmp_ps(v, _mm256_set1_ps(kExpOverflow), _CMP_GT_OQ));
        result = _mm256_blendv_ps(result, _mm256_setzero_ps(),
                                  _mm256_cmp_ps(v, _mm256_set1_ps(kExpUnderflow), _CMP_LT_OQ));
        result = _mm256_blendv_ps(result, v, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
        _mm256_storeu_ps(x + i, result);
    }
    return i;
}

// The explicit init call is needed because this runs during static initialisation, possibly before
// the CPU data is set up. Code that runs even earlier reads false and takes the one-element path,
// with the same results.
const bool kHaveAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace

void expInPlace(float* x, std::int64_t n) noexcept
{
    std::int64_t i = kHaveAvx2 ? expAvx2(x, n) : 0;
    for (; i < n; ++i)
        x[i] = expOne(x[i]);
}

// ---- softmax ----

void softmaxRows(float* data, std::int32_t rows, std::int32_t cols) noexcept
{
    if (rows <= 0 || cols <= 0)
        return;
    const std::int64_t c = cols;
    for (std::int64_t r = 0; r < rows; ++r) {
        float* row = data + r * c;
        float m = row[0];
        for (std::int64_t j = 1; j < c; ++j)
            m = std::max(m, row[j]);
        // With the maximum shifted to 0, no exponent is positive and nothing overflows. The row
        // {1, 3} becomes {-2, 0}, then {0.1353, 1}, and after division by 1.1353 about {0.1192,
        // 0.8808}. An entry more than about 104 below the maximum ends as exactly 0.
        const float negM = -m;
        for (std::int64_t j = 0; j < c; ++j)
            row[j] = row[j] + negM;
    }
    // Rows lie end to end, so one call covers them all and a group of eight may straddle two rows.
    // That is harmless because an element's result does not depend on its position.
    expInPlace(data, static_cast<std::int64_t>(rows) * c);
    for (std::int64_t r = 0; r < rows; ++r) {
        float* row = data + r * c;
        float s = 0.0f;
        for (std::int64_t j = 0; j < c; ++j)
            s += row[j];
        // For finite input the largest element contributes e^0 = 1, so the sum is at least 1 and
        // the division cannot be by zero.
        const float inv = 1.0f / s;
        for (std::int64_t j = 0; j < c; ++j)
            row[j] = row[j] * inv;
    }
}

// ---- GELU: Abramowitz and Stegun 7.1.26 for erf, every operation rounded on its own ----

namespace {

constexpr float kInvSqrt2 = 0.70710677f;
constexpr float kErfP = 0.3275911f;
constexpr float kErfA1 = 0.254829592f;
constexpr float kErfA2 = -0.284496736f;
constexpr float kErfA3 = 1.421413741f;
constexpr float kErfA4 = -1.453152027f;
constexpr float kErfA5 = 1.061405429f;

// The 8-lane steps of geluBlock: the same operations in the same order, so they give the
// bits of the one-element loops that finish a block.
__attribute__((target("avx2"))) std::int32_t geluPrepareAvx2(const float* in, float* t, float* e,
                                                              std::int32_t count) noexcept
{
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Clearing the sign bit gives |x|, the counterpart of fabs in the one-element loop; the
        // xor below negates the square.
        const __m256 a = _mm256_mul_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(in + i)), _mm256_set1_ps(kInvSqrt2));
        _mm256_storeu_ps(t + i, _mm256_div_ps(one, _mm256_add_ps(_mm256_mul_ps(a, _mm256_set1_ps(kErfP)), one)));
        _mm256_storeu_ps(e + i, _mm256_xor_ps(_mm256_mul_ps(a, a), sign));
    }
    return i;
}

__attribute__((target("avx2"))) std::int32_t geluFinishAvx2(float* out, const float* in, const float* t,
                                                             const float* e, std::int32_t count) noexcept
{
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 x = _mm256_loadu_ps(in + i);
        const __m256 ti = _mm256_loadu_ps(t + i);
        __m256 poly = _mm256_add_ps(_mm256_mul_ps(ti, _mm256_set1_ps(kErfA5)), _mm256_set1_ps(kErfA4));
        poly = _mm256_add_ps(_mm256_mul_ps(poly, ti), _mm256_set1_ps(kErfA3));
        poly = _mm256_add_ps(_mm256_mul_ps(poly, ti), _mm256_set1_ps(kErfA2));
        poly = _mm256_add_ps(_mm256_mul_ps(poly, ti), _mm256_set1_ps(kErfA1));
        poly = _mm256_mul_ps(poly, ti);
        __m256 r = _mm256_sub_ps(one, _mm256_mul_ps(poly, _mm256_loadu_ps(e + i)));
        r = _mm256_xor_ps(r, _mm256_and_ps(x, sign));
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_add_ps(r, one), _mm256_mul_ps(x, _mm256_set1_ps(0.5f))));
    }
    return i;
}

// Evaluates x/2 (1 + erf(x / sqrt 2)) in three passes. For x = 1, t is about 0.8119 and e is -0.5,
// which becomes 0.6065; r is then about 0.6827 and the output 0.8413. For x = -1, r changes sign
// and the output is about -0.1587. count must not exceed kGeluBlock, the size of the stack arrays.
void geluBlock(float* out, const float* in, std::int32_t count) noexcept
{
    float t[kGeluBlock];
    float e[kGeluBlock];
    // This pass writes to t and e alone, because out may be the same array as in and the last pass
    // reads in again.
    for (std::int32_t i = kHaveAvx2 ? geluPrepareAvx2(in, t, e, count) : 0; i < count; ++i) {
        const float a = std::fabs(in[i]) * kInvSqrt2;
        t[i] = 1.0f / (a * kErfP + 1.0f);
        e[i] = -(a * a);
    }
    expInPlace(e, count);
    for (std::int32_t i = kHaveAvx2 ? geluFinishAvx2(out, in, t, e, count) : 0; i < count; ++i) {
        const float x = in[i];
        const float ti = t[i];
        const float poly = ((((ti * kErfA5 + kErfA4) * ti + kErfA3) * ti + kErfA2) * ti + kErfA1) * ti;
        float r = 1.0f - poly * e[i];
        // The polynomial gives erf of |x|, and erf is odd, so the sign is put back here. signbit
        // also catches -0.0, as the lane version's sign mask does.
        if (std::signbit(x))
            r = -r;
        out[i] = (r + 1.0f) * (x * 0.5f);
    }
}

void geluRange(float* out, const float* in, std::int64_t count, std::int64_t firstBlock, std::int64_t endBlock) noexcept
{
    for (std::int64_t b = firstBlock; b < endBlock; ++b) {
        const std::int64_t start = b * kGeluBlock;
        // The last block may be short: 5,000 floats make three blocks, the third starting at 4,096
        // with 904 floats.
        const std::int64_t len = std::min<std::int64_t>(kGeluBlock, count - start);
        if (len > 0)
            geluBlock(out + start, in + start, static_cast<std::int32_t>(len));
    }
}

}  // namespace

void geluJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t)
{
    const auto* job = static_cast<const GeluJob*>(context);
    geluRange(job->out, job->in, job->count, begin, end);
}

void gelu(WorkerPool* pool, float* out, const float* in, std::int32_t rows, std::int32_t cols)
{
    if (rows <= 0 || cols <= 0)
        return;
    const std::int64_t count = static_cast<std::int64_t>(rows) * cols;
    const std::int64_t pieces = (count + kGeluBlock - 1) / kGeluBlock;
    // The job lives in this frame, so every block has to be finished before gelu returns.
    GeluJob job{count, out, in};
    dispatch(pool, pieces >= 4, static_cast<std::int32_t>(pieces), &geluJob, &job);
}

// ---- layer norm ----

namespace {

// The sum of f(x[j]) over n floats in eight lanes (two four-float accumulators over
// interleaved steps), the lanes added at the end, the last n mod 8 values one by one.
template <typename F>
float laneSum(const float* x, std::int64_t n, F f) noexcept
{
    __m128 a = _mm_setzero_ps();
    __m128 b = _mm_setzero_ps();
    std::int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        a = _mm_add_ps(a, f(_mm_loadu_ps(x + j)));
        b = _mm_add_ps(b, f(_mm_loadu_ps(x + j + 4)));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_add_ps(a, b));
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; j < n; ++j) {
        alignas(16) float one[4];
        _mm_store_ps(one, f(_mm_set1_ps(x[j])));
        sum += one[0];
    }
    return sum;
}

}  // namespace

// Both branches finish a row's statistics before writing any of it, and then write y[j] only after
// the last read of x[j], which is what lets out be in. For {1, 3} the mean is 2, the deviations
// are -1 and 1, the variance is 1, and the outputs are close to beta[0] - gamma[0] and beta[1] +
// gamma[1].
void layerNormRows(float* out, const float* in, const float* gamma, const float* beta, std::int32_t rows,
                   std::int32_t cols) noexcept
{
    if (rows <= 0 || cols <= 0)
        return;
    const std::int64_t c = cols;
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* x = in + r * c;
        float* y = out + r * c;
        if (cols <= kLayerNormFloatColumns) {
            float d[kLayerNormFloatColumns];
            const float negMean = -(laneSum(x, c, [](__m128 v) { return v; }) / static_cast<float>(cols));
            for (std::int64_t j = 0; j < c; ++j)
                d[j] = x[j] + negMean;
            const float q = laneSum(d, c, [](__m128 v) { return _mm_mul_ps(v, v); });
            // Epsilon keeps the root above zero: a constant row has zero deviations and comes out
            // as beta rather than NaN.
            const float inv = 1.0f / std::sqrt(q / static_cast<float>(cols) + kLayerNormEpsilon);
            for (std::int64_t j = 0; j < c; ++j)
                y[j] = (d[j] * inv) * gamma[j] + beta[j];
        } else {
            double s = 0.0;
            for (std::int64_t j = 0; j < c; ++j)
                s += static_cast<double>(x[j]);
            const double mean = s / static_cast<double>(cols);
            double q = 0.0;
            for (std::int64_t j = 0; j < c; ++j) {
                const double dj = static_cast<double>(x[j]) - mean;
                q += dj * dj;
            }
            const auto inv = static_cast<float>(
                1.0 / std::sqrt(q / static_cast<double>(cols) + static_cast<double>(kLayerNormEpsilon)));
            // Only the statistics are in double; the mean is rounded to float first, so the
            // per-element arithmetic stays in single precision.
            const auto meanF = static_cast<float>(mean);
            for (std::int64_t j = 0; j < c; ++j)
                y[j] = ((x[j] - meanF) * inv) * gamma[j] + beta[j];
        }
    }
}

void layerNormJob(void* context, std::int32_t begin, std::int32_t end, std::int32_t)
{
    const auto* job = static_cast<const LayerNormJob*>(context);
    // The offset is widened before multiplying so that a large matrix does not overflow 32 bits.
    // gamma and beta are not shifted, as they are indexed by column and shared by all rows.
    const std::int64_t offset = static_cast<std::int64_t>(begin) * job->cols;
    layerNormRows(job->out + offset, job->in + offset, job->gamma, job->beta, end - begin, job->cols);
}

void layerNorm(WorkerPool* pool, float* out, const float* in, const float* gamma, const float* beta,
               std::int32_t rows, std::int32_t cols)
{
    if (rows <= 0 || cols <= 0)
        return;
    LayerNormJob job{out, in, gamma, beta, cols};
    // One work item is one row, so begin and end in the job body are row numbers.
    dispatch(pool, rows >= 8, rows, &layerNormJob, &job);
}

}  // namespace kv6::nnrt
