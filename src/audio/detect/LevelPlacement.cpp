#include "audio/detect/LevelPlacement.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kv6::detect {

namespace {

// Band b's (0-based) opening over `window` frames, between the measured steps.
float openingOf(const SelectionTable& t, std::int32_t b, std::int32_t window) noexcept
{
    constexpr std::int32_t steps = SelectionTable::kAttackSteps;
    const float* a = t.bandAttack.data() + static_cast<std::size_t>(b) * steps;
    const float at = std::clamp(static_cast<float>(window) / static_cast<float>(t.attackStep) - 1.0f, 0.0f,
                                static_cast<float>(steps - 1));
    const auto k = static_cast<std::int32_t>(at);
    const float f = at - static_cast<float>(k);
    return k + 1 < steps ? a[k] + f * (a[k + 1] - a[k]) : a[k];
}

}  // namespace

LevelPlacement placementFor(const SelectionTable& table, std::int32_t window) noexcept
{
    LevelPlacement p;
    const std::int32_t bands = table.bandCount;
    const bool measured = window > 0 && table.attackStep > 0 && bands <= LevelPlacement::kMaxPoints &&
                          table.bandAttack.size() == static_cast<std::size_t>(bands) * SelectionTable::kAttackSteps &&
                          table.bandLevels.size() >= static_cast<std::size_t>(bands);
    std::array<float, LevelPlacement::kMaxPoints> opening{};
    float top = 0.0f;
    for (std::int32_t b = 0; b < bands && static_cast<std::size_t>(b) < table.bandLevels.size(); ++b) {
        const float level = table.bandLevels[static_cast<std::size_t>(b)];
        if (!(level == level))  // NaN: no level
            continue;
        top = std::max(top, std::clamp(level, 0.0f, 1.0f));
        if (!measured)
            continue;
        const float o = openingOf(table, b, window);
        if (!(o > 0.0f) || !std::isfinite(o))
            continue;
        // Ascending by level (insertion: at most 16 bands).
        std::int32_t i = p.count++;
        for (; i > 0 && p.level[static_cast<std::size_t>(i - 1)] > std::clamp(level, 0.0f, 1.0f); --i) {
            p.level[static_cast<std::size_t>(i)] = p.level[static_cast<std::size_t>(i - 1)];
            opening[static_cast<std::size_t>(i)] = opening[static_cast<std::size_t>(i - 1)];
        }
        p.level[static_cast<std::size_t>(i)] = std::clamp(level, 0.0f, 1.0f);
        opening[static_cast<std::size_t>(i)] = o;
    }
    if (top <= 0.0f)
        return {};
    if (p.count == 0) {
        p.count = 1;
        p.share[0] = 1.0f;
        p.level[0] = top;
        return p;
    }
    // A band whose opening steps up from the softer band's below it by under
    // a tenth of what their peaks step is one the window cannot tell from it:
    // its point would make a steep stretch where a hit opening as both lands
    // on either by the measure's wander. Such a band keeps no point (a hit
    // opening as both plays the softer; the louder is met between its
    // neighbours). The loudest band stays: every share is its opening's.
    std::int32_t kept = 1;
    for (std::int32_t i = 1; i < p.count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const auto last = static_cast<std::size_t>(kept - 1);
        const bool separable = i == p.count - 1 || !(p.level[k] > p.level[last]) || p.level[last] <= 0.0f ||
                               opening[k] >= opening[last] * std::pow(p.level[k] / p.level[last], 0.1f);
        if (!separable)
            continue;
        p.level[static_cast<std::size_t>(kept)] = p.level[k];
        opening[static_cast<std::size_t>(kept)] = opening[k];
        ++kept;
    }
    p.count = kept;
    // Shares of the loudest band's opening, never falling with the level: a
    // softer band that opens as sharply as a louder one meets it there.
    const float loudest = opening[static_cast<std::size_t>(p.count - 1)];
    float previous = 0.0f;
    for (std::int32_t i = 0; i < p.count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        previous = std::clamp(opening[k] / loudest, previous, 1.0f);
        p.share[k] = previous;
    }
    p.share[static_cast<std::size_t>(p.count - 1)] = 1.0f;
    return p;
}

float placeLevel(const LevelPlacement& p, float share) noexcept
{
    if (p.count <= 0)
        return share;
    const float s = std::isfinite(share) ? std::max(share, 0.0f) : 0.0f;
    std::int32_t i = 0;
    while (i < p.count && p.share[static_cast<std::size_t>(i)] < s)
        ++i;
    if (i == p.count)
        return p.level[static_cast<std::size_t>(p.count - 1)];
    const auto k = static_cast<std::size_t>(i);
    if (i == 0)
        return p.share[0] > 0.0f ? p.level[0] * s / p.share[0] : p.level[0];
    const float t = (s - p.share[k - 1]) / (p.share[k] - p.share[k - 1]);
    return p.level[k - 1] + t * (p.level[k] - p.level[k - 1]);
}

namespace {

// A ring's predictor: x[k] = sum a[j] x[k - (j + 1) * spacing], fitted by
// least squares over x[from, to); a drum's ring is a few decaying modes,
// which it carries on; lags spaced apart keep its equations apart at any
// rate. False when the stretch holds too little to fit.
constexpr std::int32_t kRingOrder = 10;
using RingPredictor = std::array<double, kRingOrder>;

bool fitRing(const float* x, std::int32_t from, std::int32_t to, std::int32_t spacing, RingPredictor& a) noexcept
{
    constexpr std::int32_t n = kRingOrder;
    if (to - from < 4 * n * spacing)
        return false;
    std::array<double, n * n> m{};
    std::array<double, n> b{};
    for (std::int32_t k = from + n * spacing; k < to; ++k)
        for (std::int32_t i = 0; i < n; ++i) {
            const double li = x[k - (i + 1) * spacing];
            b[static_cast<std::size_t>(i)] += li * x[k];
            for (std::int32_t j = 0; j <= i; ++j)
                m[static_cast<std::size_t>(i * n + j)] += li * x[k - (j + 1) * spacing];
        }
    double trace = 0.0;
    for (std::int32_t i = 0; i < n; ++i)
        trace += m[static_cast<std::size_t>(i * n + i)];
    if (!(trace > 1e-12))
        return false;
    // Cholesky, a little loading on the diagonal for a stretch of fewer modes.
    for (std::int32_t i = 0; i < n; ++i)
        m[static_cast<std::size_t>(i * n + i)] += 1e-6 * trace / n;
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j <= i; ++j) {
            double v = m[static_cast<std::size_t>(i * n + j)];
            for (std::int32_t q = 0; q < j; ++q)
                v -= m[static_cast<std::size_t>(i * n + q)] * m[static_cast<std::size_t>(j * n + q)];
            if (i == j && !(v > 0.0))
                return false;
            m[static_cast<std::size_t>(i * n + j)] = i == j ? std::sqrt(v) : v / m[static_cast<std::size_t>(j * n + j)];
        }
    for (std::int32_t i = 0; i < n; ++i) {
        double v = b[static_cast<std::size_t>(i)];
        for (std::int32_t q = 0; q < i; ++q)
            v -= m[static_cast<std::size_t>(i * n + q)] * a[static_cast<std::size_t>(q)];
        a[static_cast<std::size_t>(i)] = v / m[static_cast<std::size_t>(i * n + i)];
    }
    for (std::int32_t i = n - 1; i >= 0; --i) {
        double v = a[static_cast<std::size_t>(i)];
        for (std::int32_t q = i + 1; q < n; ++q)
            v -= m[static_cast<std::size_t>(q * n + i)] * a[static_cast<std::size_t>(q)];
        a[static_cast<std::size_t>(i)] = v / m[static_cast<std::size_t>(i * n + i)];
    }
    return true;
}

// The ring carried on from x[.., from) over [from, to) into `out` (which
// holds x before `from`), never over `bound` (a ring only decays).
void carryRing(const RingPredictor& a, std::int32_t spacing, std::int32_t from, std::int32_t to, float bound,
               float* out) noexcept
{
    for (std::int32_t k = from; k < to; ++k) {
        double p = 0.0;
        for (std::int32_t j = 0; j < kRingOrder; ++j)
            p += a[static_cast<std::size_t>(j)] * out[k - (j + 1) * spacing];
        out[k] = static_cast<float>(std::clamp(p, -static_cast<double>(bound), static_cast<double>(bound)));
    }
}

}  // namespace

float openingAbove(const float* input, std::int32_t before, std::int32_t lead, std::int32_t window) noexcept
{
    if (before < 0 || lead < 0 || window <= 0 || before + window > kOpeningFramesMax)
        return 0.0f;
    std::array<float, kOpeningFramesMax> x{};
    for (std::int32_t k = 0; k < before + window; ++k)
        x[static_cast<std::size_t>(k)] = std::isfinite(input[k]) ? input[k] : 0.0f;
    float plain = 0.0f;
    for (std::int32_t k = before; k < before + window; ++k)
        plain = std::max(plain, std::fabs(x[static_cast<std::size_t>(k)]));
    // The stretch learnt from ends `lead` before the onset; the ring is
    // carried on from there, never over the stretch's own level. Used
    // wherever it fits: a stretch of noise fits a predictor that dies out
    // within a few lags, and checking the fit one horizon earlier (the
    // plain peak where it failed) lost more strokes than it kept on
    // multi-layer kicks and toms, clean and over a noise floor.
    const std::int32_t stop = before - lead;
    const std::int32_t first = std::max(0, stop - kRingLearnFrames);
    const std::int32_t spacing = std::max(1, lead / 16);
    RingPredictor a{};
    if (!fitRing(x.data(), first, stop, spacing, a))
        return plain;
    float bound = 0.0f;
    for (std::int32_t k = first; k < stop; ++k)
        bound = std::max(bound, std::fabs(x[static_cast<std::size_t>(k)]));
    std::array<float, kOpeningFramesMax> ring = x;
    carryRing(a, spacing, stop, before + window, bound, ring.data());
    float opening = 0.0f;
    for (std::int32_t k = before; k < before + window; ++k)
        opening = std::max(opening, std::fabs(x[static_cast<std::size_t>(k)] - ring[static_cast<std::size_t>(k)]));
    return opening;
}

}  // namespace kv6::detect
