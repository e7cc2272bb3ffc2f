/*
 * Finds where a kit sample lies against a recorded hit and how well the two match. The hit window
 * is copied with non-finite values zeroed, its onset is estimated, and the pair is compared either
 * by FFT cross-correlation with a time-warping fallback or by correlation around candidate peaks.
 * Lags are found in decimated steps and scaled by the decimation at the end. The Al6 record holds
 * the window, the work buffers and the results, plus a run of mismatches that can lock it to plain
 * onset differences, so the outcome of a call can depend on the calls before it.
 */
#include "audio/detect/HitMatching.h"

#include "analysis/map/signal/OnsetRefine.h"
#include "audio/detect/OnsetEstimators.h"
#include "platform/TargetRegion.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kv6::detect {

namespace {

// Turns a negative lag into its index in the circular correlation; this needs the FFT size to be a
// power of two.
constexpr std::uint32_t kLargeMask = kLargeFftSize - 1;
constexpr std::uint32_t kWarpMax = 512;   // warping check: at most this many steps
constexpr std::int64_t kWarpBand = 50;    // cells on each side of the diagonal

// Finite and not constant over x[0..n).
bool varies(const float* x, std::uint32_t n) noexcept
{
    if (n == 0 || !std::isfinite(x[0]))
        return false;
    bool differs = false;
    std::uint32_t i = 1;
#if defined(__SSE2__)
    // Clearing the sign bit gives |v|, and |v| <= FLT_MAX fails for an infinity as well as for a
    // NaN, so one comparison covers both.
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 largest = _mm_set1_ps(FLT_MAX);
    const __m128 first = _mm_set1_ps(x[0]);
    __m128 other = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        if (_mm_movemask_ps(_mm_cmple_ps(_mm_andnot_ps(sign, v), largest)) != 0xF)
            return false;
        // Differences are only collected here and read after the loop, because a later value that
        // is not finite must still make the answer false.
        other = _mm_or_ps(other, _mm_cmpneq_ps(v, first));
    }
    differs = _mm_movemask_ps(other) != 0;
#endif
    // Takes the last values that do not fill a vector, or the whole input when SSE2 is absent;
    // x[0] was tested at the top.
    for (; i < n; ++i) {
        if (!std::isfinite(x[i]))
            return false;
        differs = differs || x[i] != x[0];
    }
    return differs;
}

// alignToSample asks this before it dereferences the FFT plan, so a record that has not been set
// up gives "no match" instead of a crash.
bool ready(const Al6Analysis& a) noexcept
{
    return a.fftLarge.size == kLargeFftSize && a.fftLarge.plan != nullptr && a.scratch[9].size() >= kScratchLength;
}

// Mean-removes x[0..used) into out and zeroes the rest of the transform, for
// two inputs at once: their sums run side by side, each in its own order, as
// one input alone would run them. Returns the energies.
std::array<double, 2> centrePair(float* const out[2], const float* const x[2], const std::uint32_t used[2]) noexcept
{
    // The two inputs may differ in length: the shared part runs in one loop and the longer one's
    // rest follows on its own. Adding in index order throughout keeps each sum identical to that
    // of a single run.
    const std::uint32_t both = std::min(used[0], used[1]);
    double sum[2] = {0.0, 0.0};
    for (std::uint32_t i = 0; i < both; ++i) {
        sum[0] += x[0][i];
        sum[1] += x[1][i];
    }
    double mean[2];
    for (int j = 0; j < 2; ++j) {
        for (std::uint32_t i = both; i < used[j]; ++i)
            sum[j] += x[j][i];
        // An unused input gets mean 0 rather than a division by zero.
        mean[j] = used[j] > 0 ? sum[j] / used[j] : 0.0;
    }
    std::array<double, 2> energy {0.0, 0.0};
    for (std::uint32_t i = 0; i < both; ++i) {
        out[0][i] = static_cast<float>(x[0][i] - mean[0]);
        out[1][i] = static_cast<float>(x[1][i] - mean[1]);
        // Energy is summed from the rounded floats that go into the transform, so it belongs to
        // the same data as the correlation peak it later normalises.
        energy[0] += static_cast<double>(out[0][i]) * out[0][i];
        energy[1] += static_cast<double>(out[1][i]) * out[1][i];
    }
    for (int j = 0; j < 2; ++j) {
        for (std::uint32_t i = both; i < used[j]; ++i) {
            out[j][i] = static_cast<float>(x[j][i] - mean[j]);
            energy[static_cast<std::size_t>(j)] += static_cast<double>(out[j][i]) * out[j][i];
        }
        // Both lengths must be at most kLargeFftSize, which the caller ensures with its minimums;
        // the padding wipes what the previous alignment left in the work buffer.
        std::fill(out[j] + used[j], out[j] + kLargeFftSize, 0.0f);
    }
    return energy;
}

// Dynamic time warping of h and s over their first k samples, in a band of
// kWarpBand cells around the diagonal; a cell outside the band or the matrix
// holds FLT_MAX, and cell (i, j) = min(left, below, diagonal) + |h[i] - s[j]|
// (cell (0, 0) its cost alone). Returns 1 - 5 x (cost / k), within 0..1.
//
// The cells are taken by anti-diagonals (i + j = d): the cells of one depend
// only on the two before, so a diagonal runs four cells at a time (eight with
// AVX; a minimum and a sum of each cell, so the width changes no bit). Every cell
// gets the value a row-by-row pass gives it: each is one minimum of the same
// three (minima of finite values are exact in any order) plus the same cost.
// A diagonal is kept by the offset t = i - j, in steps of two: cell v of an even
// diagonal has t = 2v - B (v = 0..B), of an odd one t = 2v + 1 - B (v = 0..B-1).
// rowA holds both diagonals (in place), rowB the sample reversed.
// One diagonal of the warping check: cells v in [lo, hi] of `out` from the
// diagonal before (`side`, its cells v + a and v + a + 1) and `out` itself (two
// diagonals before); the hit from hh + v, the sample from rr + v. V is a GCC
// vector of floats, Bits the vector of 32-bit integers of its size.
template <class V, class Bits>
[[gnu::always_inline]] inline void warpDiagonal(float* out, const float* side, std::int64_t a, std::int64_t lo,
                                                std::int64_t hi, const float* hh, const float* rr) noexcept
{
    constexpr std::int64_t kWidth = static_cast<std::int64_t>(sizeof(V) / sizeof(float));
    std::int64_t v = lo;
    for (; v + kWidth <= hi + 1; v += kWidth) {
        V x, y, here, left, below;
        // Copying through memcpy allows unaligned addresses, which h + i0 and the shifted
        // neighbour row usually are.
        __builtin_memcpy(&x, hh + v, sizeof(V));
        __builtin_memcpy(&y, rr + v, sizeof(V));
        __builtin_memcpy(&here, out + v, sizeof(V));
        __builtin_memcpy(&left, side + v + a, sizeof(V));
        __builtin_memcpy(&below, side + v + a + 1, sizeof(V));
        const V difference = x - y;
        Bits bits;
        __builtin_memcpy(&bits, &difference, sizeof(V));
        bits &= 0x7FFFFFFF;  // |difference|
        V cost;
        __builtin_memcpy(&cost, &bits, sizeof(V));
        // `here` is still the cell from two diagonals back, the (i - 1, j - 1) neighbour. Cell v
        // needs only its own old value from `out`, so writing in place cannot disturb the cells
        // that follow.
        const V m = here < left ? here : left;
        const V cell = (m < below ? m : below) + cost;
        __builtin_memcpy(out + v, &cell, sizeof(V));
    }
    // The same formula for the cells that do not fill a vector; stopping at hi keeps cells outside
    // the matrix at FLT_MAX.
    for (; v <= hi; ++v) {
        const float best = std::min(std::min(out[v], side[v + a]), side[v + a + 1]);
        out[v] = best + std::fabs(hh[v] - rr[v]);
    }
}

// Fills the band diagonal by diagonal, the even and odd rows taking turns as source and target.
// The path ends in cell (K - 1, K - 1), which lies on the last even diagonal at offset 0, so the
// total cost is read from even[B / 2].
template <class V, class Bits>
[[gnu::always_inline]] inline float warpCells(float* rowA, float* rowB, const float* h, const float* s,
                                             std::uint32_t k) noexcept
{
    if (k == 0)
        return 0.0f;
    constexpr std::int64_t B = kWarpBand;
    static_assert(B % 2 == 0 && B >= 2, "the band is even");
    const auto K = static_cast<std::int64_t>(k);
    float* even = rowA;           // E[0..B]
    // The even row takes indexes 0..B, so the gap leaves room for odd[-1], which the even
    // diagonals read as the left neighbour of their cell 0.
    float* odd = rowA + B + 8;    // O[-1..B], the two ends always FLT_MAX
    // Along a diagonal i rises while j falls; with the sample reversed, both inputs are read
    // forwards and can be loaded as vectors.
    float* reversed = rowB;       // reversed[r] = s[K - 1 - r]
    for (std::int64_t r = 0; r < K; ++r)
        reversed[r] = s[K - 1 - r];
    // Unreached cells must lose every minimum, so both rows start at FLT_MAX and only the (0, 0)
    // cell, offset t = 0 at v = 25, gets a real cost.
    std::fill(even, even + B + 1, FLT_MAX);
    std::fill(odd - 1, odd + B + 1, FLT_MAX);
    even[B / 2] = std::fabs(h[0] - s[0]);

    // Cells of a diagonal that leave the matrix: FLT_MAX again.
    const auto clear = [](float* out, std::int64_t lo, std::int64_t hi, std::int64_t cells) {
        // Rows are reused in place, so a cell that has left the matrix would otherwise still offer
        // its old cost as a path. The clamps also cover an empty range, where lo is above hi.
        std::fill(out, out + std::clamp<std::int64_t>(lo, 0, cells), FLT_MAX);
        std::fill(out + std::clamp<std::int64_t>(hi + 1, 0, cells), out + cells, FLT_MAX);
    };
    for (std::int64_t d = 1; d <= 2 * (K - 1); ++d) {
        if (d % 2 == 1) {
            // i = (d + 1) / 2 - B / 2 + v, j = (d - 1) / 2 + B / 2 - v.
            const std::int64_t i0 = (d + 1) / 2 - B / 2;
            const std::int64_t j0 = (d - 1) / 2 + B / 2;
            // The limits keep both i and j within 0..K - 1. For d = 1 and a long window, i0 = -24
            // and j0 = 25 give v = 24..25, which are the cells (0, 1) and (1, 0).
            const std::int64_t lo = std::max({std::int64_t{0}, -i0, j0 - (K - 1)});
            const std::int64_t hi = std::min({B - 1, K - 1 - i0, j0});
            clear(odd, lo, hi, B);
            if (lo <= hi)
                warpDiagonal<V, Bits>(odd, even, 0, lo, hi, h + i0, reversed + (K - 1 - j0));
        } else {
            // i = d / 2 - B / 2 + v, j = d / 2 + B / 2 - v.
            const std::int64_t i0 = d / 2 - B / 2;
            const std::int64_t j0 = d / 2 + B / 2;
            // Here the neighbours at t - 1 and t + 1 are odd cells v - 1 and v, hence the shift of
            // -1 below; on odd diagonals they are even cells v and v + 1, hence 0. At v = 0 and v
            // = B one of them is a FLT_MAX end cell.
            const std::int64_t lo = std::max({std::int64_t{0}, -i0, j0 - (K - 1)});
            const std::int64_t hi = std::min({B, K - 1 - i0, j0});
            clear(even, lo, hi, B + 1);
            if (lo <= hi)
                warpDiagonal<V, Bits>(even, odd, -1, lo, hi, h + i0, reversed + (K - 1 - j0));
        }
    }
    // A mean cost of 0.05 per sample scores 0.75, and one of 0.2 or more scores 0. The inputs are
    // not normalised, so a difference in level costs as much as one in shape. An overflow or NaN
    // also ends as 0.
    const float v = 1.0f - 5.0f * even[B / 2] / static_cast<float>(K);
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

float warpScorePlain(float* rowA, float* rowB, const float* h, const float* s, std::uint32_t k) noexcept
{
    return warpCells<Float4, Int4>(rowA, rowB, h, s, k);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__AVX__)
#define KV6_ALIGN_AVX 1
// Code in this region may use AVX although the rest of the build does not assume it, so its
// functions may be called only after kHasAvx has been tested. A build that already targets AVX
// leaves the whole block out.
KV6_TARGET_BEGIN("avx")

using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));

float warpScoreAvx(float* rowA, float* rowB, const float* h, const float* s, std::uint32_t k) noexcept
{
    return warpCells<Float8, Int8>(rowA, rowB, h, s, k);
}

// Cross spectrum bins k.. in steps of four while they fit below `half`, as the
// two-bin step computes each (the same products, sums and differences per
// lane); returns the first bin not done.
std::uint32_t crossBinsAvx(const float* h, float* s, std::uint32_t k, std::uint32_t half) noexcept
{
    for (; k + 4 <= half; k += 4) {
        // The hit spectrum has no slot for the imaginary part of bin 0, so its bin k starts at 2k
        // - 1, while the sample spectrum's starts at 2k.
        const __m256 hv = _mm256_loadu_ps(h + 2 * k - 1);
        const __m256 sv = _mm256_loadu_ps(s + 2 * k);
        const __m256 p = _mm256_mul_ps(hv, sv);
        const __m256 q = _mm256_mul_ps(hv, _mm256_shuffle_ps(sv, sv, _MM_SHUFFLE(2, 3, 0, 1)));
        // These shuffles work within each 128-bit half, so each half handles two bins exactly as
        // the SSE loop does and no value crosses over.
        const __m256 a = _mm256_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 b = _mm256_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 t = _mm256_shuffle_ps(_mm256_add_ps(a, b), _mm256_sub_ps(b, a), _MM_SHUFFLE(3, 2, 1, 0));
        _mm256_storeu_ps(s + 2 * k, _mm256_shuffle_ps(t, t, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    return k;
}

KV6_TARGET_END

// Asked once when the program loads.
const bool kHasAvx = [] {
    // This runs during static initialisation, possibly before the runtime has filled in its CPU
    // data, so that is requested first.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
#endif

// rowA must hold at least 109 floats (both diagonals with their end cells) and rowB k floats;
// their old contents do not matter. Both paths return the same bits, so the choice affects speed
// alone.
float warpScore(float* rowA, float* rowB, const float* h, const float* s, std::uint32_t k) noexcept
{
#if defined(KV6_ALIGN_AVX)
    if (kHasAvx)
        return warpScoreAvx(rowA, rowB, h, s, k);
#endif
    return warpScorePlain(rowA, rowB, h, s, k);
}

}  // namespace

// Multiplies the hit's spectrum by the conjugate of the sample's and leaves the product in `s`,
// which must hold kLargeFftSize + 2 floats. A width of 4 keeps to the narrow path; another value
// allows AVX where the processor has it.
void crossSpectrum(const float* h, float* s, int width) noexcept
{
    constexpr std::uint32_t half = kLargeFftSize / 2;
    // Bin 0 of a real signal has no imaginary part, so a plain product is enough.
    s[0] = h[0] * s[0];
    s[1] = 0.0f;
    // k carries on through the loops below: each narrower one starts at the bin where the wider
    // one stopped.
    std::uint32_t k = 1;
#if defined(KV6_ALIGN_AVX)
    if (kHasAvx && width != 4)
        k = crossBinsAvx(h, s, k, half);
#else
    (void)width;
#endif
#if defined(__SSE2__)
    // Two bins at a time: re = hr sr + hi si, im = hi sr - hr si.
    for (; k + 2 <= half; k += 2) {
        const __m128 hv = _mm_loadu_ps(h + 2 * k - 1);
        const __m128 sv = _mm_loadu_ps(s + 2 * k);
        const __m128 p = _mm_mul_ps(hv, sv);
        const __m128 q = _mm_mul_ps(hv, _mm_shuffle_ps(sv, sv, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128 a = _mm_shuffle_ps(p, q, _MM_SHUFFLE(2, 0, 2, 0));  // hr sr, hr sr', hr si, hr si'
        const __m128 b = _mm_shuffle_ps(p, q, _MM_SHUFFLE(3, 1, 3, 1));  // hi si, hi si', hi sr, hi sr'
        const __m128 t = _mm_shuffle_ps(_mm_add_ps(a, b), _mm_sub_ps(b, a), _MM_SHUFFLE(3, 2, 1, 0));
        _mm_storeu_ps(s + 2 * k, _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 1, 2, 0)));
    }
#endif
    for (; k < half; ++k) {
        // All four parts are read before the store, because the result overwrites the sample's
        // bin. For h = 1 + 2i and s = 3 + 4i the bin becomes 11 + 2i.
        const float hr = h[2 * k - 1], hi = h[2 * k], sr = s[2 * k], si = s[2 * k + 1];
        s[2 * k] = hr * sr + hi * si;
        s[2 * k + 1] = hi * sr - hr * si;
    }
    s[kLargeFftSize] = 0.0f;
    s[kLargeFftSize + 1] = 0.0f;
}

namespace {

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int32_t roundHalfAway(float q) noexcept { return static_cast<std::int32_t>(std::lround(q)); }

// Pearson correlation of a and b at positions stride, 2 stride, ... below end;
// running means and co-moments, the first position only setting the means.
// Returns false when no position qualifies or the result is not usable.
bool strideCorrelation(const float* a, const float* b, std::int64_t end, std::int64_t stride, double& z) noexcept
{
    z = 0.0;
    if (stride < 1 || end <= stride)
        return false;
    double ma = 0.0, mb = 0.0, caa = 0.0, cbb = 0.0, cab = 0.0;
    double count = 0.0;
    // Position 0 is not used: with end = 10 and stride = 3 the values at 3, 6 and 9 count.
    for (std::int64_t p = stride; p < end; p += stride) {
        count += 1.0;
        const double x = a[p], y = b[p];
        if (count == 1.0) {
            ma = x;
            mb = y;
            continue;
        }
        // The distance from the old mean is multiplied by the distance from the updated one, which
        // gives the exact co-moment in one pass; moving the mean updates would change the result.
        const double dx = x - ma, dy = y - mb;
        ma += dx / count;
        mb += dy / count;
        caa += dx * (x - ma);
        cbb += dy * (y - mb);
        cab += dx * (y - mb);
    }
    // Written as a negated test so that a NaN fails too. A single position leaves both moments at
    // 0 and ends here, with z still 0.
    if (!(caa > 1e-6 && cbb > 1e-6))
        return false;
    z = cab / std::sqrt(caa * cbb);
    if (!std::isfinite(z)) {
        z = 0.0;
        return false;
    }
    return true;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t r = 0;
    // A sum overflows only when both terms have the same sign, so the sign of b tells which end
    // was passed.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// The window's position of 20 ms after the previous confirmed onset, within
// 0..kHitWindow. Saturates: a time far from the previous onset only clamps.
std::int64_t nominalIndex(const Al6& al6, std::int64_t time) noexcept
{
    // The lower limit of 1 prevents a division by zero when no decimation is set.
    const std::int64_t N = std::max(al6.decimation, 1);
    const auto late = static_cast<std::int64_t>(0.02 * static_cast<double>(al6.key.inputRate));
    std::int64_t since = 0;
    if (__builtin_sub_overflow(al6.lastOnsetTime, time, &since))
        since = al6.lastOnsetTime < time ? INT64_MIN : INT64_MAX;
    // With a decimation of 4, a rate of 44100 and a previous onset 4000 frames before `time`, this
    // is (-4000 + 4 x kHitWindow + 882) / 4, that is kHitWindow - 780 after truncation.
    const std::int64_t v = saturatingAdd(since, kHitWindow * N + late) / N;
    return std::clamp<std::int64_t>(v, 0, kHitWindow);
}

// The rate handed to refineOnset: with the flag at 1 it is that of the decimated window, for
// example 44100 / 4 = 11025, and otherwise a fixed 44100 whatever the input.
double refineRate(const Al6& al6) noexcept
{
    if (al6.key.refineAtAnalysisRate == 1)
        return static_cast<double>(al6.key.inputRate / static_cast<float>(std::max(al6.decimation, 1)));
    return 44100.0;
}

// Copies the window into the record, non-finite values as 0; returns the samples used.
std::uint32_t takeWindow(Al6& al6, const float* window, std::uint64_t n) noexcept
{
    // A missing window counts as empty and leaves the old contents in the record, as does the part
    // past a short window, so callers must read only the returned number of samples. They must
    // also have checked that hitWindow holds kHitWindow values.
    if (window == nullptr)
        return 0;
    const auto m = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kHitWindow));
    float* w = al6.hitWindow.data();
    for (std::uint32_t i = 0; i < m; ++i)
        w[i] = std::isfinite(window[i]) ? window[i] : 0.0f;
    return m;
}

// A row indexes both the sample store and the records, so it has to lie within both; a negative
// row means that there is no sample.
bool validRow(const Al6& al6, std::int32_t row) noexcept
{
    return row >= 0 && static_cast<std::uint32_t>(row) < al6.store.sampleCount
           && static_cast<std::size_t>(row) < al6.records.size();
}

struct CorrelationMatch {
    float direct = 0.0f, inverse = 0.0f;  // best |z| of each polarity
    // Each lag is the window position of the anchor minus the sample's peak position, in decimated
    // steps.
    std::int32_t directLag = 0, inverseLag = 0;
};

// The correlation mode's search over the hit's candidate anchors for one kit row.
CorrelationMatch correlateCandidates(Al6& al6, const float* w, std::uint32_t t, std::uint32_t row,
                                     std::int64_t onset, std::int64_t pk, std::uint32_t nc) noexcept
{
    CorrelationMatch out;
    Al6SampleStore& st = al6.store;
    const std::int64_t K = st.lengths[row];
    if (K <= 0 || nc == 0)
        return out;
    const std::int64_t M = st.peakPositions[row];
    const std::int64_t rise = M - st.onsets[row];
    // Anchors are sought up to twice the longer of the two rises past the onset. With onset 100,
    // hit peak 130 and a sample rise of 40, candidates 100..179 are kept.
    const std::int64_t reach = onset + 2 * std::max(pk - onset, rise);
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < nc; ++i) {
        const std::int64_t c = st.candidates[i];
        if (c >= onset && c < reach)
            st.selected[kept++] = static_cast<std::uint32_t>(c);
    }
    const float* body = st.body(row);
    float* bufA = st.magnitude.data();
    float* bufB = st.slope.data();
    const auto cap = static_cast<std::int64_t>(st.capacity);
    const double ratio = std::max(1.0, static_cast<double>(al6.key.lagRatio));
    double bd = 0.0, bi = 0.0, meanAbs = 0.0;
    int evaluated = 0;
    for (std::uint32_t i = 0; i < kept; ++i) {
        const std::int64_t P = st.selected[i];
        const std::int64_t dist = P - onset;
        // Skips an anchor too close to the onset to contain the sample's rise, even when stretched
        // by the ratio. With a rise of 30 and a ratio of 1.5, a distance of 19 gives 28 and is
        // skipped, while 20 gives 30 and is tried.
        if (static_cast<std::int64_t>(static_cast<double>(dist) * ratio) < rise)
            continue;
        std::int64_t count = std::max(rise, dist);
        // Q samples from the peak onwards are compared, bounded by both signals' ends and by the
        // rise length; the rise itself takes what remains of the buffer's capacity.
        const std::int64_t Q = std::max<std::int64_t>(0, std::min({K - M, static_cast<std::int64_t>(t) - P, count}));
        count = std::clamp<std::int64_t>(count, 0, cap - Q);
        for (std::int64_t k = 0; k < Q; ++k) {
            bufA[k] = body[M + k];
            bufB[k] = w[P + k];
        }
        for (std::int64_t k = 0; k < count; ++k) {
            // The rise is appended backwards from the peak, so both signals stay aligned there.
            // The side with the shorter rise is filled up with zeros, which lowers the score when
            // the rise lengths differ.
            const std::int64_t ia = M - 1 - k, ib = P - 1 - k;
            bufA[Q + k] = ia >= 0 && k < rise ? body[ia] : 0.0f;
            bufB[Q + k] = ib >= 0 && k < dist ? w[ib] : 0.0f;
        }
        double z = 0.0;
        // The return value can be ignored, since z is 0 on failure and then improves neither
        // polarity.
        strideCorrelation(bufA, bufB, Q + count - 1, std::max<std::int64_t>(st.rateClass, 1), z);
        // A negative correlation means that the sample fits with its sign flipped; it competes on
        // its own and keeps its own lag.
        if (z < 0.0) {
            if (-z > bi) {
                bi = -z;
                out.inverseLag = static_cast<std::int32_t>(P - M);
            }
        } else if (z > bd) {
            bd = z;
            out.directLag = static_cast<std::int32_t>(P - M);
        }
        ++evaluated;
        meanAbs += (std::fabs(z) - meanAbs) / evaluated;
        // Stops once a usable match exists and the scores drop. After 0.6, 0.6 and 0.1 the mean is
        // 0.433, and 0.1 lies below half of it, so the search ends. Skipped anchors do not count
        // towards the 31.
        if ((std::fabs(z) < 0.5 * meanAbs && std::max(bd, bi) > 0.25) || evaluated >= 31)
            break;
    }
    out.direct = static_cast<float>(bd);
    out.inverse = static_cast<float>(bi);
    return out;
}

}  // namespace

// Compares the parts after the two onsets and returns the lag of the sample against the hit, a
// fraction of a step, a match value and a code. Cross-correlation decides first; time warping is
// tried only when its value stays below 0.5.
AlignResult alignToSample(Al6Analysis& a, const float* hit, std::uint32_t hitLength, const float* sample,
                          std::uint32_t sampleLength, std::uint32_t hitOnset, std::uint32_t sampleOnset) noexcept
{
    if (hit == nullptr || sample == nullptr || hitOnset >= hitLength || sampleOnset >= sampleLength || !ready(a))
        return {0, 0.0f, 0.0f, kAlignNoMatch};
    // The lag that puts the two onsets together; the peak found below is added to it. Onsets 300
    // and 40 give 260, and a peak at 3 then makes 263.
    const auto d = static_cast<std::int32_t>(static_cast<std::int64_t>(hitOnset) - sampleOnset);
    const float* h = hit + hitOnset;
    const float* s = sample + sampleOnset;
    const std::uint32_t A = hitLength - hitOnset;
    const std::uint32_t B = sampleLength - sampleOnset;
    // Silence, a constant or a value that is not finite can match nothing.
    if (!varies(h, A) || !varies(s, B))
        return {d, 0.0f, 0.0f, kAlignNoMatch};
    const double rate = a.analysisRate;

    // Simple mode keeps the onset lag and only measures the correlation of the first 15 ms, for
    // example 165 samples at 11025. The value can be negative here, and a flat stretch gives 0,
    // still with the lag in use.
    if (a.simpleAlign == 1) {
        const std::uint32_t k =
            std::min({static_cast<std::uint32_t>(std::lround(0.015 * rate)), A, B});
        if (k > 1) {
            double mh = 0.0, ms = 0.0;
            for (std::uint32_t i = 0; i < k; ++i) {
                mh += h[i];
                ms += s[i];
            }
            mh /= k;
            ms /= k;
            double vh = 0.0, vs = 0.0, cv = 0.0;
            for (std::uint32_t i = 0; i < k; ++i) {
                const double x = h[i] - mh, y = s[i] - ms;
                vh += x * x;
                vs += y * y;
                cv += x * y;
            }
            if (vh > 0.0 && vs > 0.0) {
                const double r = cv / std::sqrt(vh * vs);
                return {d, 0.0f, static_cast<float>(std::clamp(std::isfinite(r) ? r : 0.0, -1.0, 1.0)),
                        kAlignAtOnsets};
            }
        }
        return {d, 0.0f, 0.0f, kAlignAtOnsets};
    }

    const std::uint32_t N = std::min(A, B);
    // The hit's part may be longer than the sample's part, so the sample can slide later within
    // it. Its whole energy enters the norm, so hit sound that the sample does not cover lowers the
    // match value.
    const std::uint32_t P = std::min({A, sampleLength, kLargeFftSize});
    const std::uint32_t O = std::min(N, kLargeFftSize);
    float* hc = a.work(7);
    float* sc = a.work(8);
    float* corr = a.work(9);
    float* const centred[2] = {hc, sc};
    const float* const inputs[2] = {h, s};
    const std::uint32_t used[2] = {P, O};
    const auto [eh, es] = centrePair(centred, inputs, used);
    const dsp::RealFftPlan& plan = *a.fftLarge.plan;
    float* fftScratch = a.fftLarge.scratch.data();
    // Hit spectrum times the conjugate of the sample spectrum; the last bin zeroed.
    plan.forward(hc, fftScratch);
    plan.forwardBins(sc, fftScratch);
    crossSpectrum(hc, fftScratch);
    plan.inverseBins(fftScratch, corr, 1.0f / static_cast<float>(kLargeFftSize));
    // Negative lags sit at the end of the circular result, so lag -1 reads the last element.
    auto at = [corr](std::int64_t lag) { return corr[static_cast<std::uint32_t>(lag) & kLargeMask]; };

    // The near search covers 96 samples at 44100, scaled to the analysis rate: 24 at 11025. It is
    // also held to half of either input, so that enough overlap remains.
    const auto w = static_cast<std::int64_t>(96.0 * rate / 44100.0 + 0.5);
    const std::int64_t lim = std::min<std::int64_t>({O / 2, P / 2, 4096});
    const std::int64_t r1 = std::min(lim, w);
    std::int64_t J = 0;
    float L = at(0);
    // The strict comparison keeps the lag seen first on a tie: zero, then the smallest positive
    // one, and a negative one only if it is truly higher.
    for (std::int64_t lag = 1; lag <= r1; ++lag)
        if (at(lag) > L) {
            L = at(lag);
            J = lag;
        }
    for (std::int64_t lag = -r1; lag <= -1; ++lag)
        if (at(lag) > L) {
            L = at(lag);
            J = lag;
        }

    if (a.wideSearch != 0) {
        // The wide search reaches 12.5 ms, for example 138 steps at 11025, and is skipped when
        // that is no more than the near range.
        const std::int64_t r2 = std::min(lim, static_cast<std::int64_t>(0.0125 * rate + 0.5));
        if (r2 > w) {
            float W = 0.0f;
            for (std::int64_t lag = -r2; lag <= r2; ++lag)
                W = std::max(W, at(lag));
            // The near result is doubted when it lies on the edge of its range, where the real
            // peak may be outside, or when it is under 60% of the wide maximum.
            if (W > 0.0f && (J == r1 || J == -r1 || L < 0.6f * W)) {
                std::int64_t pick = 0;
                bool found = false;
                for (std::int64_t lag = -r2; lag <= r2; ++lag) {
                    const float c = at(lag);
                    if (!(c >= 0.95f * W && c >= at(lag - 1) && c >= at(lag + 1)))
                        continue;
                    const std::int64_t mag = lag < 0 ? -lag : lag;
                    const std::int64_t best = pick < 0 ? -pick : pick;
                    // Among local peaks within 5% of the maximum, the one nearest the onsets wins,
                    // and the positive one at equal distance. A peak of 0.96 at -40 therefore
                    // beats one of 1.0 at 90.
                    if (!found || mag < best || (mag == best && lag > pick)) {
                        pick = lag;
                        found = true;
                    }
                }
                if (found) {
                    J = pick;
                    L = at(pick);
                }
            }
        }
    }

    float f = 0.0f;
    const float before = at(J - 1), here = at(J), after = at(J + 1);
    const float den = before - 2.0f * here + after;
    // The top of a parabola through the three points gives the part of a step: 0.8, 1.0 and 0.9
    // give 0.5 x (-0.1) / (-0.3) = 0.17. A flat top would divide by almost zero and keeps 0.
    if (L > 0.0f && std::fabs(den) > 1e-12f)
        f = std::clamp(0.5f * (before - after) / den, -0.5f, 0.5f);
    if (!std::isfinite(f))
        f = 0.0f;

    float M = 0.0f;
    const double norm = std::sqrt(eh * es);
    // Nearly silent inputs keep a match value of 0 instead of a ratio of rounding errors.
    if (norm > 1e-6) {
        const double m = static_cast<double>(L) / norm;
        if (m > 0.0 && std::isfinite(m))
            M = static_cast<float>(std::min(m, 1.0));
    }
    const auto lagged = static_cast<std::int32_t>(d + J);
    if (M >= 0.5f)
        return {lagged, f, M, kAlignAligned};

    const float v = warpScore(a.work(0), a.work(1), h, s, std::min(N, kWarpMax));
    // A warped match bends time and so has no single lag of its own; the onset lag is returned
    // with no fraction.
    if (v >= 0.5f && v > M)
        return {d, 0.0f, v, kAlignWarped};
    // Values from 0.3 up to 0.5 still return the correlation lag; it is left to the caller to
    // judge the value.
    if (M < 0.3f)
        return {d, 0.0f, std::max(M, 0.0f), kAlignNoMatch};
    return {lagged, f, M, kAlignAligned};
}

AlignResult matchHitToSample(Al6Analysis& a, const float* hit, std::uint32_t hitLength, const float* sample,
                             std::int32_t sampleLength, std::int32_t sampleOnset, std::int64_t hitOnset) noexcept
{
    // Tested while the numbers are still signed, since a negative length or onset would become
    // huge in the casts below.
    if (sampleLength <= 0 || sampleOnset < 0)
        return {0, 0.0f, 0.0f, kAlignNoMatch};
    if (hitOnset < 0 || hitOnset >= hitLength) {
        // An onset outside the window is estimated again from the hit itself, and a failed
        // estimate falls back to the window's start.
        hitOnset = combinedOnset(a, hit, hitLength);
    }
    if (hitOnset < 0)
        hitOnset = 0;
    return alignToSample(a, hit, hitLength, sample, static_cast<std::uint32_t>(sampleLength),
                         static_cast<std::uint32_t>(std::min<std::int64_t>(hitOnset, UINT32_MAX)),
                         static_cast<std::uint32_t>(sampleOnset));
}

// Runs one hit through onset refinement, matching and the accept or reject decision, and stores
// every intermediate result in the record. The returned offset is the window onset minus the
// sample onset, in frames before decimation.
HitWindowResult analyseHitWindow(Al6& al6, const float* window, std::uint64_t n, std::int32_t row,
                                 std::int64_t time) noexcept
{
    if (al6.ready == 0 || al6.hitWindow.size() < static_cast<std::size_t>(kHitWindow)) {
        // Only the code is updated on this exit; the other result fields keep the values of the
        // previous hit.
        al6.alignCode = kAlignNoSample;
        return {0, 0.0f, 0.0f, 1};
    }
    const std::int32_t N = std::max(al6.decimation, 1);
    al6.fresh = 0;
    al6.lastWindowTime = time;
    const std::uint32_t m = takeWindow(al6, window, n);
    const float* w = al6.hitWindow.data();
    // Matching leaves out the last sample of the window, while the refinement above uses all of
    // it.
    const std::uint32_t t = m > 0 ? m - 1 : 0;
    const std::int64_t nominal = nominalIndex(al6, time);
    const auto refined = static_cast<std::int32_t>(
        refineOnset(w, m, nominal, al6.key.refineChecked != 0, refineRate(al6)).index);
    al6.lastRefined = refined;

    const bool alignMode = al6.key.matchMode == 0;
    const bool haveRow = validRow(al6, row);
    std::int64_t so = 0, onset = 0, env = 0;
    std::int32_t lag = 0, inverseLag = 0;
    float frac = 0.0f;
    std::uint32_t code = kAlignCorrelationMode;
    bool mismatch = false, inverted = false;
    std::array<float, 2> pair {};

    if (alignMode) {
        if (haveRow) {
            const Al6SampleRecord& rec = al6.records[static_cast<std::size_t>(row)];
            so = rec.onset;
            const AlignResult r = matchHitToSample(al6.analysis, w, t, al6.head(static_cast<std::uint32_t>(row)),
                                                   static_cast<std::int32_t>(rec.length),
                                                   static_cast<std::int32_t>(rec.onset), refined);
            lag = r.lag;
            frac = r.fraction;
            pair[0] = 100.0f * r.value;
            code = r.code;
        } else {
            code = kAlignNoSample;
        }
        env = envelopeOnset(al6.analysis, w, t, nullptr);
        onset = refined;
        // A match counts from 40 to 110 percent. Without a valid row the value stays 0, which
        // makes the hit a mismatch.
        mismatch = pair[0] > 110.0f || pair[0] < 40.0f;
    } else {
        std::uint32_t pk = 0, nc = 0;
        // Must run before correlateCandidates, which searches with the peak and the candidate
        // count from this call.
        onset = attackOnset(al6.store, w, t, pk, nc);
        env = onset;
        if (haveRow) {
            const auto r = static_cast<std::uint32_t>(row);
            so = al6.records[r].onset;
            const CorrelationMatch cm = correlateCandidates(al6, w, t, r, onset, pk, nc);
            Al6SampleStore& st = al6.store;
            if (al6.resetPolarity != 0) {
                st.normalCount = 0.0f;
                st.invertedCount = 0.0f;
            }
            // Each hit votes for one polarity, and a tie counts as normal.
            if (cm.inverse > cm.direct)
                st.invertedCount += 1.0f;
            else
                st.normalCount += 1.0f;
            // Counts include this hit. When the inverse wins now, 2 inverted against 4 normal is
            // enough to report inversion, but 2 against 5 is not. Fewer normal than half the
            // inverted ones reports it whichever polarity wins now.
            inverted = st.normalCount < 0.5f * st.invertedCount
                       || (cm.inverse > cm.direct && !(st.invertedCount < 0.5f * st.normalCount));
            pair = {100.0f * cm.direct, 100.0f * cm.inverse};
            lag = cm.directLag;
            inverseLag = cm.inverseLag;
        }
        al6.resetPolarity = 0;
        const bool weak = std::max(pair[0], pair[1]) < 40.0f;
        mismatch = inverted || weak;
        // A weak hit stays a mismatch but is not reported as inverted, since its polarity means
        // little.
        inverted = inverted && !weak;
        code = kAlignCorrelationMode;
    }

    const bool simple = alignMode && al6.analysis.simpleAlign != 0;
    // The onset-only setting turns every hit into a mismatch, and simple mode overrides both that
    // and a poor value.
    mismatch = (mismatch || al6.key.onsetOnly != 0) && !simple;
    bool accepted = false;
    std::int32_t rounded = 0;
    float fraction = 0.0f;
    if (al6.locked != 0 && !simple) {
        // Locked: every hit answers with the onset difference until the lock is cleared.
    } else if (mismatch) {
        const std::int32_t before = al6.mismatchRun;
        if (al6.mismatchRun < INT32_MAX)
            ++al6.mismatchRun;
        // The sixth mismatch in a row sets the lock; one accepted hit before that starts the count
        // again.
        if (before >= 5)
            al6.locked = 1;
    } else {
        accepted = true;
        al6.mismatchRun = 0;
        // The fraction is scaled from decimated steps to frames, and its whole part moves into the
        // offset. With N = 4 and 0.4 this is 1.6, which becomes 2 frames and a rest of -0.4.
        const float q = static_cast<float>(N) * frac;
        if (N >= 2 && frac != 0.0f) {
            rounded = roundHalfAway(q);
            fraction = q - static_cast<float>(rounded);
        } else {
            fraction = q;
        }
    }

    al6.similarity = pair;
    al6.lagOffset = rounded + lag * N;
    al6.inverseLagOffset = rounded + (alignMode ? lag : inverseLag) * N;
    al6.fraction = fraction;
    al6.mismatch = mismatch ? 1 : 0;
    al6.lockedNow = al6.locked;
    al6.mismatchCount = al6.mismatchRun;
    // An accepted hit carries its whole offset in the sample onset: a lag of 10 with N = 4 and 2
    // rounded frames returns 42. A rejected one returns the onset difference, so onsets 300 and 40
    // give 1200 - 160 = 1040.
    if (accepted) {
        al6.windowOnset = 0;
        al6.sampleOnset = -al6.lagOffset;
    } else {
        al6.windowOnset = static_cast<std::int32_t>(onset * N);
        al6.sampleOnset = static_cast<std::int32_t>(so * N);
    }
    al6.negSampleOnset = -al6.sampleOnset;
    al6.envelopeOnset = static_cast<std::int32_t>(env * N);
    al6.refinedOnset = refined * N;
    al6.nominalOnset = static_cast<std::int32_t>(nominal * N);
    al6.strideClass = static_cast<std::int32_t>(al6.store.rateClass);
    al6.inverted = inverted ? 1 : 0;
    al6.alignCode = code;

    // Tested after the lock may have been set above, so the hit that sets it is rejected too.
    const bool rejected = !simple && (mismatch || al6.locked != 0);
    return {al6.windowOnset - al6.sampleOnset, al6.fraction, al6.similarity[0] / 100.0f, rejected ? 1u : 0u};
}

HitWindowResult analyseMapHitWindow(Al6& al6, const float* window, std::uint64_t n, std::int32_t row,
                                    std::int64_t time) noexcept
{
    // A lock or a run left by earlier hits would otherwise decide this one. The polarity counts
    // are not cleared, so in correlation mode the earlier hits still have a say.
    al6.locked = 0;
    al6.mismatchRun = 0;
    return analyseHitWindow(al6, window, n, row, time);
}

// Matches a window as analyseHitWindow does in its alignment mode, but leaves the lock, the
// mismatch run and the stored results alone. The record's window and the analysis buffers are
// still overwritten.
HitTailResult analyseHitTail(Al6& al6, const float* window, std::uint64_t n, std::int32_t row,
                             std::int64_t time) noexcept
{
    const bool simple = al6.analysis.simpleAlign != 0;
    // A locked record is refused unless simple mode is on, which ignores the lock.
    if (al6.ready == 0 || al6.key.matchMode != 0 || (al6.locked != 0 && !simple)
        || al6.hitWindow.size() < static_cast<std::size_t>(kHitWindow))
        return {0, 0.0f, 0.0f, 1};
    if (!validRow(al6, row))
        return {0, 0.0f, 0.0f, 1};
    const std::int32_t N = std::max(al6.decimation, 1);
    const std::uint32_t m = takeWindow(al6, window, n);
    const float* w = al6.hitWindow.data();
    const std::int64_t nominal = nominalIndex(al6, time);
    const std::int64_t refined = refineOnset(w, m, nominal, al6.key.refineChecked != 0, refineRate(al6)).index;
    const Al6SampleRecord& rec = al6.records[static_cast<std::size_t>(row)];
    const AlignResult r =
        matchHitToSample(al6.analysis, w, m > 0 ? m - 1 : 0, al6.head(static_cast<std::uint32_t>(row)),
                         static_cast<std::int32_t>(rec.length), static_cast<std::int32_t>(rec.onset), refined);
    // Simple mode accepts whatever the value is, and its lag is already the plain onset
    // difference.
    if (simple)
        return {r.lag * N, 0.0f, r.value, 0};
    const float percent = 100.0f * r.value;
    // The same limits as for a full window; outside them the refined onset minus the sample's
    // onset is returned and marked as rejected.
    if (percent < 40.0f || percent > 110.0f || al6.key.onsetOnly != 0)
        return {static_cast<std::int32_t>((refined - static_cast<std::int64_t>(rec.onset)) * N), 0.0f, r.value, 1};
    const float q = static_cast<float>(N) * r.fraction;
    std::int32_t rounded = 0;
    float fraction = q;
    // Splits the fraction as analyseHitWindow does, so both give offsets of the same form: N = 4
    // and -0.3 give -1.2, that is -1 and a rest of -0.2.
    if (N >= 2 && r.fraction != 0.0f) {
        rounded = roundHalfAway(q);
        fraction = q - static_cast<float>(rounded);
    }
    return {rounded + r.lag * N, fraction, r.value, 0};
}

}  // namespace kv6::detect
