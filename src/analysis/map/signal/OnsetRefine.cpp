#include "analysis/map/signal/OnsetRefine.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kv6::detect {

namespace {

// The largest |x[k]| of [from, toInclusive], 0 when empty; a NaN is passed over.
float maxAbs(const float* x, std::int64_t from, std::int64_t toInclusive) noexcept
{
    float m = 0.0f;
    std::int64_t k = from;
#if defined(__SSE2__)
    // max(|x|, m) keeps m where x is NaN, as std::max(m, |x|) does.
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 v = _mm_setzero_ps();
    for (; k + 3 <= toInclusive; k += 4)
        v = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(x + k)), v);
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_cvtss_f32(v);
#endif
    for (; k <= toInclusive; ++k)
        m = std::max(m, std::fabs(x[k]));
    return m;
}

// The foot of the rise into m: back from m, chunk by chunk, while each
// chunk's peak stays within 5 % of the lowest chunk peak passed (the slope
// falls going back; a kick's first swing may hover and wiggle about the
// quarter line), the first place whose chunk peak lies under `foot`. -1 when
// the walk ends first: a chunk grows going back (a decaying sound before the
// rise) or `from` is reached.
std::int64_t riseFoot(const float* x, std::int64_t m, std::int64_t from, std::int64_t chunk, float foot) noexcept
{
    std::int64_t i = m;
    float lowest = std::fabs(x[m]);
    while (i > from) {
        const std::int64_t lo = std::max(from, i - chunk);
        const float c = maxAbs(x, lo, i - 1);
        if (c < foot)
            return i;
        if (!(c <= 1.05f * lowest))
            return -1;
        lowest = std::min(lowest, c);
        i = lo;
    }
    return -1;
}

}  // namespace

RefinedOnset refineOnset(const float* x, std::int64_t n, std::int64_t hint, bool scaleToRate, double rate) noexcept
{
    std::int64_t pre = 200, pre2 = 100, gap = 40, attack = 400, chunk = 22;
    if (scaleToRate && rate > 0.0 && rate != 44100.0 && std::isfinite(rate)) {
        auto scale = [rate](std::int64_t len) {
            return std::max<std::int64_t>(1, static_cast<std::int64_t>(len * rate / 44100.0 + 0.5));
        };
        pre = scale(pre);
        pre2 = scale(pre2);
        gap = scale(gap);
        attack = scale(attack);
        chunk = scale(chunk);
    }
    const std::int64_t start = hint < 379 ? 378 : std::min(hint, n - 64);
    if (x == nullptr || start >= n - 64)
        return {start, 0.0f};

    // Peak after the start (its first place); its index is the fallback.
    const float peak = maxAbs(x, start, n - 64);
    if (!(peak > 0.0f))
        return {start, 0.0f};
    std::int64_t peakIndex = start;
    while (std::fabs(x[peakIndex]) != peak)
        ++peakIndex;

    const float quarter = 0.25f * peak;
    std::int64_t chosen = -1;
    bool below = true;
    for (std::int64_t m = start; m < n - 63 && chosen < 0; ++m) {
        const float a = std::fabs(x[m]);
        const bool crossing = below && a >= quarter;
        below = a < quarter;
        if (!crossing)
            continue;
        const float B = maxAbs(x, m, std::min(m + attack, n - 1));
        if (!(B >= 0.5f * peak))
            continue;
        const std::int64_t lo = std::max<std::int64_t>(0, m - pre);
        if (m - gap >= lo) {
            const float C = maxAbs(x, lo, m - gap);
            if (!(C <= 0.6f * B))
                continue;
        }
        if (!scaleToRate) {
            chosen = m;
            break;
        }
        const std::int64_t dLo = std::max<std::int64_t>(0, m - pre2);
        const float D = dLo < m ? maxAbs(x, dLo, m - 1) : 0.0f;
        const float E = maxAbs(x, m, std::min(m + pre2, n - 1));
        if (D <= 0.6f * E) {
            chosen = m;
        } else if (const std::int64_t r = riseFoot(x, m, start, chunk, 0.0625f * peak); r >= 0) {
            // A crossing reached by a slow rise out of quiet is an attack too:
            // judged by the sound before the rise, not by the rise itself. (A
            // kick whose first swing rises slowly has nearly as much signal
            // just before its quarter crossing as just after; judged on that,
            // its attack went to the second swing, half a cycle late.)
            const std::int64_t rLo = std::max<std::int64_t>(0, r - pre2);
            if ((rLo < r ? maxAbs(x, rLo, r - 1) : 0.0f) <= 0.6f * E)
                chosen = m;
        }
    }
    std::int64_t i = chosen >= 0 ? chosen : peakIndex;
    const float floor = 0.02f * peak;
    while (i > start && std::fabs(x[i - 1]) < std::fabs(x[i]) && std::fabs(x[i - 1]) >= floor)
        --i;
    return {i, floor};
}

std::int64_t quarterLineOnset(const float* x, std::int64_t n, std::int64_t from) noexcept
{
    if (x == nullptr || from < 0 || from >= n)
        return -1;
    const float peak = maxAbs(x, from, n - 1);
    if (!(peak > 0.0f))
        return -1;
    std::int64_t i = from;
    while (!(std::fabs(x[i]) >= 0.25f * peak))
        ++i;
    while (i > from && std::fabs(x[i - 1]) < std::fabs(x[i]) && std::fabs(x[i - 1]) >= 0.02f * peak)
        --i;
    return i;
}

}  // namespace kv6::detect
