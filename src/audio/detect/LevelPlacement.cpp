#include "audio/detect/LevelPlacement.h"

#include <algorithm>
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

float openingAbove(const float* x, std::int32_t before, std::int32_t lead, std::int32_t window) noexcept
{
    const auto value = [x](std::int32_t k) { return std::isfinite(x[k]) ? x[k] : 0.0f; };
    float plain = 0.0f;
    for (std::int32_t k = before; k < before + window; ++k)
        plain = std::max(plain, std::fabs(value(k)));
    constexpr std::int32_t order = 8;
    const std::int32_t learn = std::min(before - lead, kRingLearnFrames);
    if (learn < 8 * order || before + window > kOpeningFramesMax)
        return plain;
    const std::int32_t first = before - lead - learn;
    // The predictor from the stretch's autocorrelation under a Hann window
    // (Levinson-Durbin): its filter is stable, so its prediction decays.
    std::array<double, kRingLearnFrames> windowed{};
    for (std::int32_t k = 0; k < learn; ++k)
        windowed[static_cast<std::size_t>(k)] =
            (0.5 - 0.5 * std::cos(6.283185307179586 * (k + 0.5) / learn)) * value(first + k);
    std::array<double, order + 1> r{};
    for (std::int32_t j = 0; j <= order; ++j)
        for (std::int32_t k = j; k < learn; ++k)
            r[static_cast<std::size_t>(j)] += windowed[static_cast<std::size_t>(k)] * windowed[static_cast<std::size_t>(k - j)];
    if (!(r[0] > 1e-12))
        return plain;
    r[0] *= 1.0 + 1e-9;
    std::array<double, order + 1> a{}, previous{};
    a[0] = 1.0;
    double error = r[0];
    for (std::int32_t i = 1; i <= order; ++i) {
        double acc = r[static_cast<std::size_t>(i)];
        for (std::int32_t j = 1; j < i; ++j)
            acc += a[static_cast<std::size_t>(j)] * r[static_cast<std::size_t>(i - j)];
        const double k = -acc / error;
        previous = a;
        for (std::int32_t j = 1; j < i; ++j)
            a[static_cast<std::size_t>(j)] = previous[static_cast<std::size_t>(j)] + k * previous[static_cast<std::size_t>(i - j)];
        a[static_cast<std::size_t>(i)] = k;
        error *= 1.0 - k * k;
        if (!(error > 0.0))
            return plain;
    }
    // The stretch's own level bounds the prediction: a ring only decays.
    float stretchPeak = 0.0f;
    for (std::int32_t k = first; k < before - lead; ++k)
        stretchPeak = std::max(stretchPeak, std::fabs(value(k)));
    std::array<float, kOpeningFramesMax> predicted{};
    for (std::int32_t k = first; k < before - lead; ++k)
        predicted[static_cast<std::size_t>(k)] = value(k);
    float opening = 0.0f;
    for (std::int32_t k = before - lead; k < before + window; ++k) {
        double p = 0.0;
        for (std::int32_t j = 1; j <= order; ++j)
            p -= a[static_cast<std::size_t>(j)] * predicted[static_cast<std::size_t>(k - j)];
        const auto q = static_cast<float>(std::clamp(p, -static_cast<double>(stretchPeak), static_cast<double>(stretchPeak)));
        predicted[static_cast<std::size_t>(k)] = q;
        if (k >= before)
            opening = std::max(opening, std::fabs(value(k) - q));
    }
    return opening;
}

}  // namespace kv6::detect
