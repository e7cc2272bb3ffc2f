#include "audio/detect/OnsetEstimators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kv6::detect {

namespace {

// Block peaks of 50-sample steps over at most the store's capacity.
constexpr std::uint32_t kMaxPeakBlocks = kStoreCapacity / 50;
static_assert((kStoreCapacity - 100) / 50 + 1 <= kMaxPeakBlocks);

// The first index i with i > 0.3 m.
std::uint32_t afterThirty(std::uint32_t m) noexcept
{
    const double lo = 0.3 * static_cast<double>(m);
    auto i = static_cast<std::uint32_t>(lo);
    while (!(static_cast<double>(i) > lo))
        ++i;
    return i;
}

// The largest of 0 and v[0..n), a NaN never winning: what a running std::max
// from 0 gives (a value replaces the maximum only when it is larger, so the
// order the values are taken in does not matter), four at a time.
float blockMaximum(const float* v, std::uint32_t n) noexcept
{
    float best = 0.0f;
    std::uint32_t i = 0;
#if defined(__SSE2__)
    __m128 top = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
        top = _mm_max_ps(_mm_loadu_ps(v + i), top);  // a NaN lane keeps top
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, top);
    best = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
#endif
    for (; i < n; ++i)
        best = std::max(best, v[i]);
    return best;
}

// Index of the largest of v over 0.3 m < i < m, the first on ties; 0 when no value is above 0.
std::uint32_t lateMaximum(const float* v, std::uint32_t m) noexcept
{
    const std::uint32_t from = afterThirty(m);
    const float best = from < m ? blockMaximum(v + from, m - from) : 0.0f;
    if (!(best > 0.0f))
        return 0;
    std::uint32_t i = from;
    for (; v[i] != best; ++i) {
    }
    return i;
}

// mag[i] = |x[i]| and slope[i] = |x[i] - x[i - 1]| (slope[0] = 0) for i < m, four at a time.
void magnitudesAndSlopes(const float* x, std::uint32_t m, float* mag, float* slope) noexcept
{
    if (m == 0)
        return;
    mag[0] = std::fabs(x[0]);
    slope[0] = 0.0f;
    std::uint32_t i = 1;
#if defined(__SSE2__)
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (; i + 4 <= m; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        _mm_storeu_ps(mag + i, _mm_andnot_ps(sign, v));
        _mm_storeu_ps(slope + i, _mm_andnot_ps(sign, _mm_sub_ps(v, _mm_loadu_ps(x + i - 1))));
    }
#endif
    for (; i < m; ++i) {
        mag[i] = std::fabs(x[i]);
        slope[i] = std::fabs(x[i] - x[i - 1]);
    }
}

// Running sums wait for the sum before them, quotients do not: the sums of a
// stretch are kept here, then divided two or four at a time.
constexpr std::uint32_t kChunk = 256;

// out[j] = float(num[j] / (first + j step)) for j < n; the denominators are whole
// numbers, exact in double. Each lane divides and narrows as the scalar form does.
void quotientsSse(float* out, const double* num, std::uint32_t n, double first, double step) noexcept
{
    std::uint32_t j = 0;
#if defined(__SSE2__)
    __m128d d0 = _mm_set_pd(first + step, first);
    __m128d d1 = _mm_add_pd(d0, _mm_set1_pd(2.0 * step));
    const __m128d inc = _mm_set1_pd(4.0 * step);
    for (; j + 4 <= n; j += 4) {
        const __m128 lo = _mm_cvtpd_ps(_mm_div_pd(_mm_loadu_pd(num + j), d0));
        const __m128 hi = _mm_cvtpd_ps(_mm_div_pd(_mm_loadu_pd(num + j + 2), d1));
        _mm_storeu_ps(out + j, _mm_movelh_ps(lo, hi));
        d0 = _mm_add_pd(d0, inc);
        d1 = _mm_add_pd(d1, inc);
    }
#endif
    for (; j < n; ++j)
        out[j] = static_cast<float>(num[j] / (first + step * static_cast<double>(j)));
}

#if defined(__SSE2__)
// ramp(k .. k + 3, d) for d > 0: k / (0.25 d) at most 1 (from a quarter of d on
// the quotient is at least 1, so the minimum gives the scalar form's 1 there).
__m128 rampOf4(std::uint32_t k, __m128 quarter) noexcept
{
    const __m128i ks = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(k)), _mm_set_epi32(3, 2, 1, 0));
    return _mm_min_ps(_mm_div_ps(_mm_cvtepi32_ps(ks), quarter), _mm_set1_ps(1.0f));
}
#endif

// k / (0.25 d), at most 1; 0 when d is 0, so silence gives a flat zero curve instead of 0/0.
// Past a quarter of d the quotient is at least 1, so the division is skipped there.
float ramp(std::uint32_t k, std::uint32_t d) noexcept
{
    if (d == 0)
        return 0.0f;
    const float quarter = 0.25f * static_cast<float>(d);
    const auto kf = static_cast<float>(k);
    if (kf >= quarter)
        return 1.0f;
    return std::min(kf / quarter, 1.0f);
}

// The envelope measure's contrast at k0 .. k0 + len - 1 from the suffix means and
// the running sums of magnitude and slope there, four at a time: each lane runs
// the scalar form's operations in its order.
void envelopeContrastSse(float* out, const float* suffix, const double* pm, const double* ps, std::uint32_t len,
                         std::uint32_t k0, std::uint32_t b) noexcept
{
    std::uint32_t j = 0;
#if defined(__SSE2__)
    if (b > 0) {
        const __m128 quarter = _mm_set1_ps(0.25f * static_cast<float>(b));
        const __m128d two = _mm_set1_pd(2.0);
        const __m128d inc = _mm_set1_pd(4.0);
        __m128d c0 = _mm_set_pd(static_cast<double>(k0) + 2.0, static_cast<double>(k0) + 1.0);
        __m128d c1 = _mm_add_pd(c0, _mm_set1_pd(2.0));
        for (; j + 4 <= len; j += 4) {
            const __m128 s = _mm_loadu_ps(suffix + j);
            const __m128d s0 = _mm_cvtps_pd(s);
            const __m128d s1 = _mm_cvtps_pd(_mm_movehl_ps(s, s));
            const __m128d v0 = _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(two, s0), _mm_div_pd(_mm_loadu_pd(pm + j), c0)),
                                          _mm_div_pd(_mm_loadu_pd(ps + j), c0));
            const __m128d v1 = _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(two, s1), _mm_div_pd(_mm_loadu_pd(pm + j + 2), c1)),
                                          _mm_div_pd(_mm_loadu_pd(ps + j + 2), c1));
            const __m128 v = _mm_movelh_ps(_mm_cvtpd_ps(v0), _mm_cvtpd_ps(v1));
            _mm_storeu_ps(out + j, _mm_mul_ps(rampOf4(k0 + j, quarter), v));
            c0 = _mm_add_pd(c0, inc);
            c1 = _mm_add_pd(c1, inc);
        }
    }
#endif
    for (; j < len; ++j) {
        const double count = static_cast<double>(k0 + j) + 1.0;
        out[j] = ramp(k0 + j, b) * static_cast<float>(2.0 * suffix[j] - pm[j] / count - ps[j] / count);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define KV6_ONSET_AVX 1
// Whether the processor and the system run AVX, found once when the library is
// loaded (so no call ever waits on a first-use guard).
const bool kAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();

// As quotientsSse, four lanes to a division. AVX without FMA: every product and sum
// is rounded on its own, as in the scalar form.
__attribute__((target("avx"))) void quotientsAvx(float* out, const double* num, std::uint32_t n, double first,
                                                 double step) noexcept
{
    std::uint32_t j = 0;
    __m256d d = _mm256_set_pd(first + 3.0 * step, first + 2.0 * step, first + step, first);
    const __m256d inc = _mm256_set1_pd(4.0 * step);
    for (; j + 4 <= n; j += 4) {
        _mm_storeu_ps(out + j, _mm256_cvtpd_ps(_mm256_div_pd(_mm256_loadu_pd(num + j), d)));
        d = _mm256_add_pd(d, inc);
    }
    for (; j < n; ++j)
        out[j] = static_cast<float>(num[j] / (first + step * static_cast<double>(j)));
}

// As envelopeContrastSse, four lanes to a division.
__attribute__((target("avx"))) void envelopeContrastAvx(float* out, const float* suffix, const double* pm,
                                                        const double* ps, std::uint32_t len, std::uint32_t k0,
                                                        std::uint32_t b) noexcept
{
    std::uint32_t j = 0;
    if (b > 0) {
        const __m128 quarter = _mm_set1_ps(0.25f * static_cast<float>(b));
        const __m128 one = _mm_set1_ps(1.0f);
        const __m256d two = _mm256_set1_pd(2.0);
        const __m256d inc = _mm256_set1_pd(4.0);
        const double c0 = static_cast<double>(k0) + 1.0;
        __m256d count = _mm256_set_pd(c0 + 3.0, c0 + 2.0, c0 + 1.0, c0);
        for (; j + 4 <= len; j += 4) {
            const __m256d v = _mm256_sub_pd(
                _mm256_sub_pd(_mm256_mul_pd(two, _mm256_cvtps_pd(_mm_loadu_ps(suffix + j))),
                              _mm256_div_pd(_mm256_loadu_pd(pm + j), count)),
                _mm256_div_pd(_mm256_loadu_pd(ps + j), count));
            const __m128i ks = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(k0 + j)), _mm_set_epi32(3, 2, 1, 0));
            const __m128 r = _mm_min_ps(_mm_div_ps(_mm_cvtepi32_ps(ks), quarter), one);
            _mm_storeu_ps(out + j, _mm_mul_ps(r, _mm256_cvtpd_ps(v)));
            count = _mm256_add_pd(count, inc);
        }
    }
    for (; j < len; ++j) {
        const double count = static_cast<double>(k0 + j) + 1.0;
        out[j] = ramp(k0 + j, b) * static_cast<float>(2.0 * suffix[j] - pm[j] / count - ps[j] / count);
    }
}
#endif

void quotients(float* out, const double* num, std::uint32_t n, double first, double step) noexcept
{
#if defined(KV6_ONSET_AVX)
    if (kAvx)
        return quotientsAvx(out, num, n, first, step);
#endif
    quotientsSse(out, num, n, first, step);
}

void envelopeContrast(float* out, const float* suffix, const double* pm, const double* ps, std::uint32_t len,
                      std::uint32_t k0, std::uint32_t b) noexcept
{
#if defined(KV6_ONSET_AVX)
    if (kAvx)
        return envelopeContrastAvx(out, suffix, pm, ps, len, k0, b);
#endif
    envelopeContrastSse(out, suffix, pm, ps, len, k0, b);
}

// Index of the first largest of v[0..n) above 0, its value in `best`; 0 and 0
// when none is above 0 (NaN never wins), as a scan that takes only a strictly
// larger value gives. The largest value is found four at a time, then its place.
std::uint32_t firstMaximum(const float* v, std::uint32_t n, float& best) noexcept
{
    best = blockMaximum(v, n);
    if (!(best > 0.0f))
        return 0;
    std::uint32_t i = 0;
    while (v[i] != best)
        ++i;
    return i;
}

// The first k in 1 .. to - 1 where v rises above `level` and above 1.005 times
// the mean of its neighbours (v[to] must be readable), or `to` when there is
// none; four at a time, each test as the scalar form computes it.
std::uint32_t firstRise(const float* v, std::uint32_t to, float level) noexcept
{
    std::uint32_t k = 1;
#if defined(__SSE2__)
    const __m128 l = _mm_set1_ps(level);
    const __m128 lift = _mm_set1_ps(1.005f);
    const __m128 two = _mm_set1_ps(2.0f);
    for (; k + 4 <= to; k += 4) {
        const __m128 here = _mm_loadu_ps(v + k);
        const __m128 around =
            _mm_div_ps(_mm_mul_ps(lift, _mm_add_ps(_mm_loadu_ps(v + k - 1), _mm_loadu_ps(v + k + 1))), two);
        const int hits = _mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(here, l), _mm_cmpgt_ps(here, around)));
        if (hits != 0)
            return k + static_cast<std::uint32_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
#endif
    for (; k < to; ++k)
        if (v[k] > level && v[k] > 1.005f * (v[k - 1] + v[k + 1]) / 2.0f)
            return k;
    return to;
}

// The attack measure's knee: of the knees K = u - 1 down to 0, the one whose
// two-segment rise (and the common linear decay after u) correlates best with
// the block peaks, the largest K on ties; 0 when none correlates above -inf.
// Four knees are fitted side by side, each with the sums of the one-at-a-time
// form in its order, so each correlation is the same to the bit; the block
// peaks' own sum of squares is the same for every knee and taken once.
std::uint32_t bestKnee(const float* bp, std::uint32_t blocks, std::uint32_t u) noexcept
{
    constexpr int kLanes = 4;
    const double tailSlope = (static_cast<double>(bp[u]) - bp[blocks - 1]) / static_cast<double>(blocks - u);
    double meanB = 0.0;
    for (std::uint32_t v = 0; v < blocks; ++v)
        meanB += bp[v];
    meanB /= blocks;
    std::array<double, kMaxPeakBlocks> db;
    double sbb = 0.0;
    for (std::uint32_t v = 0; v < blocks; ++v) {
        db[v] = bp[v] - meanB;
        sbb += db[v] * db[v];
    }
    std::array<double, kMaxPeakBlocks> tail;
    for (std::uint32_t v = u + 1; v < blocks; ++v)
        tail[v] = bp[u] - tailSlope * (v - u);
    std::array<std::array<double, kMaxPeakBlocks>, kLanes> model;

    double bestCorr = -std::numeric_limits<double>::infinity();
    std::uint32_t C = 0;
    for (std::uint32_t top = u; top > 0;) {
        const auto lanes = static_cast<int>(std::min<std::uint32_t>(top, kLanes));
        std::uint32_t knee[kLanes];
        for (int q = 0; q < kLanes; ++q)
            knee[q] = top - 1 - static_cast<std::uint32_t>(std::min(q, lanes - 1));  // spare lanes repeat the last
        for (int q = 0; q < kLanes; ++q) {
            const std::uint32_t K = knee[q];
            double* mq = model[static_cast<std::size_t>(q)].data();
            for (std::uint32_t v = 0; v <= K; ++v)
                mq[v] = K == 0 ? static_cast<double>(bp[0]) : bp[0] + (static_cast<double>(bp[K]) - bp[0]) * v / K;
            for (std::uint32_t v = K + 1; v <= u; ++v)
                mq[v] = bp[K] + (static_cast<double>(bp[u]) - bp[K]) * (v - K) / (u - K);
        }
        double meanM[kLanes] = {0.0, 0.0, 0.0, 0.0};
        for (std::uint32_t v = 0; v <= u; ++v)
            for (int q = 0; q < kLanes; ++q)
                meanM[q] += model[static_cast<std::size_t>(q)][v];
        for (std::uint32_t v = u + 1; v < blocks; ++v)
            for (int q = 0; q < kLanes; ++q)
                meanM[q] += tail[v];
        for (double& mm : meanM)
            mm /= blocks;
        double smm[kLanes] = {0.0, 0.0, 0.0, 0.0}, smb[kLanes] = {0.0, 0.0, 0.0, 0.0};
        for (std::uint32_t v = 0; v <= u; ++v)
            for (int q = 0; q < kLanes; ++q) {
                const double dm = model[static_cast<std::size_t>(q)][v] - meanM[q];
                smm[q] += dm * dm;
                smb[q] += dm * db[v];
            }
        for (std::uint32_t v = u + 1; v < blocks; ++v)
            for (int q = 0; q < kLanes; ++q) {
                const double dm = tail[v] - meanM[q];
                smm[q] += dm * dm;
                smb[q] += dm * db[v];
            }
        for (int q = 0; q < lanes; ++q) {
            double r = 0.0;
            if (smm[q] > 1e-6 && sbb > 1e-6) {
                r = smb[q] / std::sqrt(smm[q] * sbb);
                if (!std::isfinite(r))
                    r = 0.0;
            }
            if (r > bestCorr) {
                bestCorr = r;
                C = knee[q];
            }
        }
        top -= static_cast<std::uint32_t>(lanes);
    }
    return C;
}

// |re + i im| as glibc's hypotf computes it for finite parts (both products are
// exact in double, one rounding for the sum, the square root and the narrowing),
// without the call, so the magnitude loop vectorises; non-finite parts take the
// library's rules.
float magnitude(float re, float im) noexcept
{
    if (!std::isfinite(re) || !std::isfinite(im))
        return std::hypot(re, im);
    const double r = re, i = im;
    return static_cast<float>(std::sqrt(r * r + i * i));
}

// mags[k] = magnitude(frame[2k - 1], frame[2k]) for the bins 1 .. 1023 of a
// 2048-point transform, two bins at a time where all four parts are finite (each
// lane squares, adds, takes the root and narrows as the scalar form does).
void spectrumMagnitudes(const float* frame, float* mags) noexcept
{
    std::uint32_t k = 1;
#if defined(__SSE2__)
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
    for (; k + 2 <= kSmallFftBins - 1; k += 2) {
        const __m128 v = _mm_loadu_ps(frame + 2 * k - 1);  // re k, im k, re k+1, im k+1
        if (_mm_movemask_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, v), inf)) != 0xF) {
            mags[k] = magnitude(frame[2 * k - 1], frame[2 * k]);
            mags[k + 1] = magnitude(frame[2 * k + 1], frame[2 * k + 2]);
            continue;
        }
        const __m128d p = _mm_cvtps_pd(v);
        const __m128d q = _mm_cvtps_pd(_mm_movehl_ps(v, v));
        const __m128d p2 = _mm_mul_pd(p, p);
        const __m128d q2 = _mm_mul_pd(q, q);
        const __m128d sums = _mm_add_pd(_mm_unpacklo_pd(p2, q2), _mm_unpackhi_pd(p2, q2));
        _mm_storel_pi(reinterpret_cast<__m64*>(mags + k), _mm_cvtpd_ps(_mm_sqrt_pd(sums)));
    }
#endif
    for (; k < kSmallFftBins - 1; ++k)
        mags[k] = magnitude(frame[2 * k - 1], frame[2 * k]);
}

// out[i] = x[i] * w[i] for i < n, four at a time.
void products(float* out, const float* x, const float* w, std::uint32_t n) noexcept
{
    std::uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(w + i)));
#endif
    for (; i < n; ++i)
        out[i] = x[i] * w[i];
}

// rise[k] = std::max(0.0f, now[k] - before[k]) for k < n (a NaN difference and
// -0 give +0), four at a time.
void risesOver(float* rise, const float* now, const float* before, std::uint32_t n) noexcept
{
    std::uint32_t k = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    for (; k + 4 <= n; k += 4)
        _mm_storeu_ps(rise + k, _mm_max_ps(_mm_sub_ps(_mm_loadu_ps(now + k), _mm_loadu_ps(before + k)), zero));
#endif
    for (; k < n; ++k)
        rise[k] = std::max(0.0f, now[k] - before[k]);
}

// How many places from the start have both mag and slope +0 (bit for bit).
std::uint32_t leadingRest(const float* mag, const float* slope, std::uint32_t m) noexcept
{
    std::uint32_t k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= m; k += 4) {
        const __m128i bits = _mm_or_si128(_mm_castps_si128(_mm_loadu_ps(mag + k)),
                                          _mm_castps_si128(_mm_loadu_ps(slope + k)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(bits, _mm_setzero_si128())) != 0xFFFF)
            break;
    }
#endif
    std::uint32_t a = 0, b = 0;
    for (; k < m; ++k) {
        std::memcpy(&a, mag + k, sizeof a);
        std::memcpy(&b, slope + k, sizeof b);
        if ((a | b) != 0)
            break;
    }
    return k;
}

bool isPositiveZero(float v) noexcept
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b == 0;
}

// How many of x[0..n) in a row from the start are +0 (bit for bit).
std::uint32_t leadingPositiveZeros(const float* x, std::uint32_t n) noexcept
{
    std::uint32_t i = 0;
    while (i < n && isPositiveZero(x[i]))
        ++i;
    return i;
}

// The median-based threshold shared by the envelope and flux measures.
float medianThreshold(float med, float top) noexcept
{
    float t = med > 1e-10f ? med * std::sqrt(top / med) : med * 10.0f;
    t = std::max(t, 0.3f * top);
    return std::min(t, 0.9f * top);
}

float finiteOr(float v, float fallback) noexcept { return std::isfinite(v) ? v : fallback; }

}  // namespace

float partialMedian(float* v, std::uint32_t count, std::uint32_t k) noexcept
{
    if (count == 0)
        return 0.0f;
    k = std::min(k, count - 1);
    // NaN has no place in an ordering; it sorts as 0.
    for (std::uint32_t i = 0; i < count; ++i)
        if (std::isnan(v[i]))
            v[i] = 0.0f;
    std::nth_element(v, v + k, v + count);
    return v[k];
}

std::uint32_t envelopeOnset(Al6Analysis& a, const float* x, std::uint32_t n, float* confidence) noexcept
{
    const std::uint32_t m = std::min(n, kScratchLength);
    if (m == 0 || x == nullptr || a.scratch[3].size() < kScratchLength) {
        if (confidence != nullptr)
            *confidence = 1.0f;
        return 0;
    }
    float* mag = a.work(0);
    float* slope = a.work(1);
    float* suffix = a.work(2);
    float* contrast = a.work(3);
    magnitudesAndSlopes(x, m, mag, slope);
    const std::uint32_t b = lateMaximum(mag, m);

    // Only the suffix means up to `last` are read; the sum still runs over the whole tail.
    const std::uint32_t last = std::min(m - 1, b);
    // The sums run one after another; their quotients are taken a stretch at a
    // time. Below `rest` magnitude and slope are +0, which leaves a sum as it is.
    const std::uint32_t rest = leadingRest(mag, slope, m);
    double acc = 0.0;
    for (std::uint32_t k = m; k-- > std::max(last + 1, rest);)
        acc += mag[k];
    double sums[kChunk], slopeSums[kChunk];
    for (std::uint32_t hi = last + 1; hi > 0;) {
        const std::uint32_t lo = hi > kChunk ? hi - kChunk : 0;
        std::uint32_t k = hi;
        for (; k > std::max(lo, rest); --k) {
            acc += mag[k - 1];
            sums[k - 1 - lo] = acc;
        }
        for (; k > lo; --k)
            sums[k - 1 - lo] = acc;
        quotients(suffix + lo, sums, hi - lo, static_cast<double>(m - lo), -1.0);
        hi = lo;
    }
    double pm = 0.0, ps = 0.0;
    for (std::uint32_t lo = 0; lo <= last; lo += kChunk) {
        const std::uint32_t len = std::min(kChunk, last + 1 - lo);
        std::uint32_t j = 0;
        for (; j < len && lo + j < rest; ++j) {
            sums[j] = 0.0;
            slopeSums[j] = 0.0;
        }
        for (; j < len; ++j) {
            pm += mag[lo + j];
            ps += slope[lo + j];
            sums[j] = pm;
            slopeSums[j] = ps;
        }
        envelopeContrast(contrast + lo, suffix + lo, sums, slopeSums, len, lo, b);
    }
    for (std::uint32_t k = last + 1; k < m; ++k)
        contrast[k] = 0.0f;

    float best = 0.0f;
    std::uint32_t c = firstMaximum(contrast, last + 1, best);

    std::uint32_t g = std::clamp<std::uint32_t>(std::min(b / 4, c / 4), 2, kScratchLength);
    g = std::min(g, m);
    float* work = suffix;  // the suffix means are no longer needed
    std::memcpy(work, contrast, std::size_t{g} * sizeof(float));
    const float med = partialMedian(work, g, g / 2);
    const float top = blockMaximum(contrast, std::min(b, m));
    const float threshold = medianThreshold(med, top);

    // c <= b < m, so k + 1 stays inside the curve.
    c = firstRise(contrast, c, threshold);

    std::uint32_t u = c;
    while (u > 1 && u + 1 < m) {
        const float d0 = mag[u] - mag[u - 1];
        if (!(d0 >= 0.0f && 1.5f * d0 < mag[u + 1] - mag[u]))
            break;
        --u;
    }

    if (confidence != nullptr) {
        float v = 0.0f;
        if (u >= 2) {
            const std::uint32_t count = std::min(u / 2, kScratchLength);
            std::memcpy(work, contrast, std::size_t{count} * sizeof(float));
            v = partialMedian(work, count, count / 2);
        }
        *confidence = v > 1e-4f ? finiteOr(std::min(contrast[u] / v / 10.0f, 1.0f), 0.0f) : 1.0f;
    }
    return u;
}

namespace {

#if defined(__SSE2__)
// Four band stages side by side, one to a lane, each running its own
// coefficients and state with the scalar stage's operations in its order.
struct StageLanes {
    __m128 b0, b1, b2, a1, a2, z1, z2;

    StageLanes(const std::array<BiquadStage, 8>& f, const std::array<int, 4>& at) noexcept
    {
        auto pick = [&](float BiquadStage::*v) {
            return _mm_setr_ps(f[at[0]].*v, f[at[1]].*v, f[at[2]].*v, f[at[3]].*v);
        };
        b0 = pick(&BiquadStage::b0);
        b1 = pick(&BiquadStage::b1);
        b2 = pick(&BiquadStage::b2);
        a1 = pick(&BiquadStage::a1);
        a2 = pick(&BiquadStage::a2);
        z1 = pick(&BiquadStage::z1);
        z2 = pick(&BiquadStage::z2);
    }
    void storeStates(std::array<BiquadStage, 8>& f, const std::array<int, 4>& at) const noexcept
    {
        alignas(16) float s1[4], s2[4];
        _mm_store_ps(s1, z1);
        _mm_store_ps(s2, z2);
        for (int l = 0; l < 4; ++l) {
            f[at[l]].z1 = s1[l];
            f[at[l]].z2 = s2[l];
        }
    }
    __m128 run(__m128 x) noexcept
    {
        const __m128 y = _mm_add_ps(_mm_mul_ps(b0, x), z1);
        z1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, x), _mm_mul_ps(a1, y)), z2);
        z2 = _mm_sub_ps(_mm_mul_ps(b2, x), _mm_mul_ps(a2, y));
        return y;
    }
};

// The band split of x[from .. m) into low, mid and high, from the stages'
// present states, adding each output's square to its band's energy in sample
// order. The first stages of the three bands run side by side, then their
// second stages; the mid band's last two stages take the fourth lane one sample
// behind (sample i - 1 while the others take sample i).
void splitBands(std::array<BiquadStage, 8>& f, const float* x, std::uint32_t from, std::uint32_t m, float* low,
                float* mid, float* high, double& el, double& em, double& eh) noexcept
{
    std::uint32_t i = from;
    // Sample `from` but for the mid band's last two stages.
    low[i] = f[kLow200B].run(f[kLow200A].run(x[i]));
    high[i] = f[kHigh2kB].run(f[kHigh2kA].run(x[i]));
    float m2 = f[kHigh200B].run(f[kHigh200A].run(x[i]));
    el += static_cast<double>(low[i]) * low[i];
    eh += static_cast<double>(high[i]) * high[i];
    constexpr std::array<int, 4> first = {kLow200A, kHigh2kA, kHigh200A, kLow2kA};
    constexpr std::array<int, 4> second = {kLow200B, kHigh2kB, kHigh200B, kLow2kB};
    StageLanes one(f, first), two(f, second);
    alignas(16) float out[4];
    for (++i; i < m; ++i) {
        const __m128 v = _mm_set1_ps(x[i]);
        const __m128 in = _mm_shuffle_ps(v, _mm_unpacklo_ps(v, _mm_set_ss(m2)), _MM_SHUFFLE(1, 0, 0, 0));
        _mm_store_ps(out, two.run(one.run(in)));
        low[i] = out[0];
        high[i] = out[1];
        m2 = out[2];
        mid[i - 1] = out[3];
        el += static_cast<double>(low[i]) * low[i];
        em += static_cast<double>(mid[i - 1]) * mid[i - 1];
        eh += static_cast<double>(high[i]) * high[i];
    }
    one.storeStates(f, first);
    two.storeStates(f, second);
    mid[m - 1] = f[kLow2kB].run(f[kLow2kA].run(m2));
    em += static_cast<double>(mid[m - 1]) * mid[m - 1];
}
#endif

}  // namespace

void threeBandOnset(ThreeBandOnset& out, Al6Analysis& a, const float* x, std::uint32_t n) noexcept
{
    out = {};
    const std::uint32_t m = std::min(n, kScratchLength);
    if (a.scratch[6].size() < kScratchLength)
        return;
    for (auto& s : a.bands)
        s.clear();
    float* low = a.work(4);
    float* mid = a.work(5);
    float* high = a.work(6);
    auto& f = a.bands;
    double el = 0.0, em = 0.0, eh = 0.0;
    auto step = [&](std::uint32_t i) {
        const float v = x[i];
        low[i] = f[kLow200B].run(f[kLow200A].run(v));
        high[i] = f[kHigh2kB].run(f[kHigh2kA].run(v));
        mid[i] = f[kLow2kB].run(f[kLow2kA].run(f[kHigh200B].run(f[kHigh200A].run(v))));
        el += static_cast<double>(low[i]) * low[i];
        em += static_cast<double>(mid[i]) * mid[i];
        eh += static_cast<double>(high[i]) * high[i];
    };
    // A run of +0 at the start (a kit sample's leading zeros): when the first of
    // it leaves every stage at rest (+0 out, +0 states), so does every other one,
    // and the rest of the run is written as +0 without running the stages.
    std::uint32_t i = 0;
    const std::uint32_t rest = leadingPositiveZeros(x, m);
    if (rest > 1) {
        step(0);
        bool still = isPositiveZero(low[0]) && isPositiveZero(mid[0]) && isPositiveZero(high[0]);
        for (const BiquadStage& st : f)
            still = still && isPositiveZero(st.z1) && isPositiveZero(st.z2);
        i = 1;
        if (still) {
            std::fill(low + 1, low + rest, 0.0f);
            std::fill(mid + 1, mid + rest, 0.0f);
            std::fill(high + 1, high + rest, 0.0f);
            i = rest;
        }
    }
#if defined(__SSE2__)
    if (i < m)
        splitBands(f, x, i, m, low, mid, high, el, em, eh);
#else
    for (; i < m; ++i)
        step(i);
#endif
    float cl = 0.0f, cm = 0.0f, ch = 0.0f;
    out.low = envelopeOnset(a, low, m, &cl);
    out.mid = envelopeOnset(a, mid, m, &cm);
    out.high = envelopeOnset(a, high, m, &ch);

    const double e = el + em + eh;
    double sl = 1.0 / 3.0, sm = 1.0 / 3.0, sh = 1.0 / 3.0;
    if (e > 0.0 && std::isfinite(e)) {
        sl = el / e;
        sm = em / e;
        sh = eh / e;
    }
    const double wl = cl * (0.5 * sl + 0.5);
    const double wm = cm * (0.5 * sm + 0.5);
    const double wh = 1.5 * ch * (0.5 * sh + 0.5);
    const double w = wl + wm + wh;
    if (w > 0.0) {
        out.combined = static_cast<std::uint32_t>((out.low * wl + out.mid * wm + out.high * wh) / w);
        out.confidence = (cl + cm + ch) / 3.0f;
    } else {
        out.combined = out.high;
        out.confidence = 0.3f;
    }
}

std::uint32_t spectralFluxOnset(Al6Analysis& a, const float* x, std::uint32_t n, float* confidence) noexcept
{
    const std::uint32_t hop = a.hopSize;
    auto none = [confidence] {
        if (confidence != nullptr)
            *confidence = 0.0f;
        return 0u;
    };
    if (hop == 0 || x == nullptr || n < hop + kSmallFftSize || a.fftSmall.size != kSmallFftSize)
        return none();
    const std::uint32_t F = (n - kSmallFftSize) / hop;
    if (F == 0)
        return none();
    const std::uint32_t frames = std::min(F + 1, kScratchLength);
    float* flux = a.work(3);
    float* work = a.work(2);
    float* frame = a.fftSmall.work.data();
    float* mags = a.magnitudes.data();
    float* prev = a.previousMagnitudes.data();
    std::fill(prev, prev + kSmallFftBins, 0.0f);

    // A frame that lies inside the leading zeros has an all-zero spectrum: its
    // magnitudes are +0 and its flux 0 (the previous magnitudes are +0 too), so
    // it is not transformed.
    std::size_t zeros = 0;
    const std::size_t reach = std::size_t{frames - 1} * hop + kSmallFftSize;
    while (zeros < reach && x[zeros] == 0.0f)
        ++zeros;

    std::uint32_t e = 0;
    float best = -std::numeric_limits<float>::infinity();
    for (std::uint32_t f = 0; f < frames; ++f) {
        const float* in = x + std::size_t{f} * hop;
        if (std::size_t{f} * hop + kSmallFftSize <= zeros) {
            std::fill(mags, mags + kSmallFftBins, 0.0f);
            flux[f] = 0.0f;
            if (flux[f] > best) {
                best = flux[f];
                e = f;
            }
            continue;
        }
        products(frame, in, a.window.data(), kSmallFftSize);
        a.fftSmall.forward();
        mags[0] = std::fabs(frame[0]);
        spectrumMagnitudes(frame, mags);
        mags[kSmallFftBins - 1] = std::fabs(frame[kSmallFftSize - 1]);
        // The rises are found four at a time; their sum runs bin after bin.
        float rises[kSmallFftBins];
        risesOver(rises, mags, prev, kSmallFftBins);
        std::memcpy(prev, mags, std::size_t{kSmallFftBins} * sizeof(float));
        double sum = 0.0;
        for (std::uint32_t k = 0; k < kSmallFftBins; ++k)
            sum += rises[k];
        flux[f] = static_cast<float>(sum);
        if (flux[f] > best) {
            best = flux[f];
            e = f;
        }
    }
    if (frames != 2) {
        float before = flux[0];
        for (std::uint32_t f = 1; f + 1 < frames; ++f) {
            const float here = flux[f];
            flux[f] = (before + here + flux[f + 1]) / 3.0f;
            before = here;
        }
    }

    const std::uint32_t g = std::max(std::min(frames / 4, e / 4), 2u);
    std::memcpy(work, flux, std::size_t{g} * sizeof(float));
    const float med = partialMedian(work, g, g / 2);
    float top = flux[0];
    for (std::uint32_t f = 1; f < frames; ++f)
        top = std::max(top, flux[f]);
    const float threshold = medianThreshold(med, top);
    for (std::uint32_t l = 1; l < e && l + 1 < frames; ++l)
        if (flux[l] > threshold && flux[l] > flux[l - 1] && flux[l] > flux[l + 1]) {
            e = l;
            break;
        }

    // The confidence reads the flux, which the envelope refinement below overwrites.
    if (confidence != nullptr) {
        float c = 0.5f;
        if (e >= 2) {
            const std::uint32_t count = std::min(e / 2, kScratchLength);
            std::memcpy(work, flux, std::size_t{count} * sizeof(float));
            const float med2 = partialMedian(work, count, count / 2);
            if (med2 > 1e-4f)
                c = finiteOr(std::min(flux[e] / med2 / 10.0f, 1.0f), 0.0f);
        }
        *confidence = c;
    }

    std::uint64_t r = std::uint64_t{e} * hop + kSmallFftSize / 2;
    if (hop < r && r + hop < n) {
        const std::uint32_t local = envelopeOnset(a, x + (r - hop), 2 * hop, nullptr);
        r = r + local - hop;
    }
    return static_cast<std::uint32_t>(r);
}

std::int64_t combinedOnset(Al6Analysis& a, const float* x, std::uint32_t n) noexcept
{
    float csf = 0.0f, cev = 0.0f;
    const std::uint32_t sf = spectralFluxOnset(a, x, n, &csf);
    const std::uint32_t ev = envelopeOnset(a, x, n, &cev);
    ThreeBandOnset tb;
    threeBandOnset(tb, a, x, n);
    const double weight = static_cast<double>(csf) + cev + tb.confidence;
    if (weight <= 0.0)
        return ev;
    return static_cast<std::int64_t>((static_cast<double>(sf) * csf + static_cast<double>(ev) * cev
                                      + static_cast<double>(tb.combined) * tb.confidence)
                                     / weight);
}

std::uint32_t attackOnset(Al6SampleStore& s, const float* x, std::uint32_t n, std::uint32_t& peak,
                          std::uint32_t& candidateCount) noexcept
{
    peak = 0;
    candidateCount = 0;
    const std::uint32_t m = std::min({n, s.capacity, static_cast<std::uint32_t>(s.contrast.size())});
    if (m == 0 || x == nullptr)
        return 0;
    float* mag = s.magnitude.data();
    float* slope = s.slope.data();
    magnitudesAndSlopes(x, m, mag, slope);
    const std::uint32_t a = lateMaximum(mag, m);

    // Suppress what precedes the attack: fit a two-segment rise and a linear decay
    // to the block peaks and fade in everything before the knee.
    if (n > 100) {
        float* bp = s.blockPeaks.data();
        std::uint32_t blocks = 0;
        std::uint32_t u = 0;
        float record = 0.0f;
        const double lo = 0.3 * static_cast<double>(m);
        for (std::uint32_t v = 0; 50u * v + 100u < m; ++v) {
            const std::uint32_t start = 50u * v;
            const std::uint32_t end = start + 100u;  // below m
            float running = blockMaximum(mag + start, 100);
            // The record moves only where the running maximum passes 1.2 times it,
            // so a block whose maximum does not (or that lies before 0.3 m) is
            // passed over; the others are walked sample by sample.
            if (static_cast<double>(end - 1) > lo && running > 1.2f * record) {
                running = 0.0f;
                for (std::uint32_t i = start; i < end; ++i) {
                    running = std::max(running, mag[i]);
                    if (static_cast<double>(i) > lo && running > 1.2f * record) {
                        record = running;
                        u = v;
                    }
                }
            }
            bp[v] = running;
            blocks = v + 1;
        }
        std::uint32_t C = 0;
        // m is at most the store's capacity, so the blocks always fit the model array.
        if (u > 0 && u < blocks && blocks <= kMaxPeakBlocks)
            C = bestKnee(bp, blocks, u);
        if (C > 0) {
            const std::uint32_t L = 50 * C + 100;
            for (std::uint32_t i = 0; i < L && i < m; ++i) {
                const float f = 0.5f * static_cast<float>(i) / static_cast<float>(L);
                mag[i] *= f * f;
                slope[i] *= f * f;
            }
        }
    }

    // Candidate anchors at the stride of the rate class.
    const std::uint32_t o = std::max<std::uint32_t>(s.rateClass, 1);
    const std::uint32_t cap = std::min(static_cast<std::uint32_t>(s.candidates.size()),
                                       static_cast<std::uint32_t>(s.crossings.size()));
    std::uint32_t nc = 0, nx = 0;
    if (2 * o < m)
        for (std::uint32_t p = 0; p + 3 * o < m; p += o) {
            const std::uint32_t t = p + o;
            // Away from the lists' ends every position is written and counted only
            // when it qualifies (the place past the count is free), without branches.
            if (nx < cap && nc + 1 < cap) {
                const bool crossing = (x[p + 2 * o] > 0.0f) & (x[p] < 0.0f);
                const bool peakHere = (mag[t] > mag[p]) & (mag[t] > mag[p + 2 * o]);
                s.crossings[nx] = t;
                nx += crossing ? 1u : 0u;
                s.candidates[nc] = t;
                nc += crossing ? 1u : 0u;
                s.candidates[nc] = t;
                nc += peakHere ? 1u : 0u;
                continue;
            }
            if (x[p + 2 * o] > 0.0f && x[p] < 0.0f) {
                if (nx < cap)
                    s.crossings[nx++] = t;
                if (nc < cap)
                    s.candidates[nc++] = t;
            }
            if (mag[t] > mag[p] && mag[t] > mag[p + 2 * o] && nc < cap)
                s.candidates[nc++] = t;
        }
    candidateCount = nc;

    float* pm = s.prefixMagnitude.data();
    float* psl = s.prefixSlope.data();
    float* sm = s.suffixMagnitude.data();
    float* ssl = s.suffixSlope.data();
    // The sums run one after another; their quotients are taken a stretch at a
    // time. Below `rest` magnitude and slope are +0, which leaves a sum as it is
    // (and makes a prefix mean +0).
    const std::uint32_t rest = leadingRest(mag, slope, m);
    std::fill(pm, pm + std::min(rest, m), 0.0f);
    std::fill(psl, psl + std::min(rest, m), 0.0f);
    double am = 0.0, as = 0.0;
    double magSums[kChunk], slopeSums[kChunk];
    for (std::uint32_t lo = rest; lo < m; lo += kChunk) {
        const std::uint32_t len = std::min(kChunk, m - lo);
        for (std::uint32_t j = 0; j < len; ++j) {
            am += mag[lo + j];
            as += slope[lo + j];
            magSums[j] = am;
            slopeSums[j] = as;
        }
        quotients(pm + lo, magSums, len, static_cast<double>(lo) + 1.0, 1.0);
        quotients(psl + lo, slopeSums, len, static_cast<double>(lo) + 1.0, 1.0);
    }
    am = as = 0.0;
    for (std::uint32_t hi = m; hi > 0;) {
        const std::uint32_t lo = hi > kChunk ? hi - kChunk : 0;
        std::uint32_t w = hi;
        for (; w > std::max(lo, rest); --w) {
            am += mag[w - 1];
            as += slope[w - 1];
            magSums[w - 1 - lo] = am;
            slopeSums[w - 1 - lo] = as;
        }
        for (; w > lo; --w) {
            magSums[w - 1 - lo] = am;
            slopeSums[w - 1 - lo] = as;
        }
        quotients(sm + lo, magSums, hi - lo, static_cast<double>(m - lo), -1.0);
        quotients(ssl + lo, slopeSums, hi - lo, static_cast<double>(m - lo), -1.0);
        hi = lo;
    }

    float* contrast = s.contrast.data();
    std::uint32_t w = 0;
#if defined(__SSE2__)
    if (a > 0) {
        const __m128 quarter = _mm_set1_ps(0.25f * static_cast<float>(a));
        for (; w + 4 <= a + 1; w += 4) {
            const __m128 level = _mm_add_ps(_mm_sub_ps(_mm_loadu_ps(ssl + w), _mm_loadu_ps(psl + w)),
                                            _mm_sub_ps(_mm_loadu_ps(sm + w), _mm_loadu_ps(pm + w)));
            _mm_storeu_ps(contrast + w, _mm_mul_ps(rampOf4(w, quarter), level));
        }
    }
#endif
    for (; w <= a; ++w)
        contrast[w] = ramp(w, a) * ((ssl[w] - psl[w]) + (sm[w] - pm[w]));
    float top = 0.0f;
    std::uint32_t r = firstMaximum(contrast, a + 1, top);
    r = firstRise(contrast, r, 0.75f * top);
    for (std::uint32_t steps = 0; steps <= m && r > 1 && r + 1 < m; ++steps) {
        if (!(mag[r + 1] - mag[r] > 2.0f * (mag[r] - mag[r - 1])))
            break;
        --r;
    }
    peak = a;
    return r;
}

void storeSample(Al6SampleStore& s, std::uint32_t row, const float* buffer, std::uint32_t n) noexcept
{
    if (row >= s.sampleCount || s.signal.size() < s.capacity
        || s.bodies.size() < (std::size_t{row} + 1) * kHeadLength)
        return;
    float* body = s.body(row);
    std::fill(body, body + kHeadLength, 0.0f);
    std::fill(s.signal.begin(), s.signal.end(), 0.0f);
    const std::uint32_t m = buffer == nullptr ? 0 : std::min(n, s.capacity);
    std::copy(buffer, buffer + m, s.signal.data());
    std::uint32_t p = 0;
    float best = -1.0f;
    for (std::uint32_t i = 0; i < m; ++i)
        if (std::fabs(s.signal[i]) > best) {
            best = std::fabs(s.signal[i]);
            p = i;
        }
    std::uint32_t peak = 0, count = 0;
    const std::uint32_t o = attackOnset(s, s.signal.data(), m, peak, count);
    s.onsets[row] = o < kLeadZeros ? 0 : static_cast<std::int32_t>(o - kLeadZeros);
    s.peakPositions[row] = p < kLeadZeros ? 0 : static_cast<std::int32_t>(p - kLeadZeros);
    s.lengths[row] = m < kLeadZeros ? 0 : static_cast<std::int32_t>(m - kLeadZeros);
    if (m > kLeadZeros)
        std::copy(s.signal.data() + kLeadZeros, s.signal.data() + std::min(m, kLeadZeros + kHeadLength), body);
}

}  // namespace kv6::detect
