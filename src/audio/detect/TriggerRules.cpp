/*
 * Brings a trigger settings block into one normal form, so that equal settings compare equal field
 * by field. normalizeTriggerSettings clears out-of-range columns, then packs the order list and
 * sorts the cuts with the two helpers that are also offered on their own, and last treats the
 * thresholds by positionMode; modes other than 1 and 2 keep theirs.
 */
#include "audio/detect/TriggerRules.h"

#include "analysis/map/lane/LaneDetectionSettings.h"

#include <algorithm>
#include <utility>

namespace kv6::detect {

std::array<std::uint8_t, 16> validLayerSlots(const std::array<std::uint8_t, 16>& list) noexcept
{
    std::array<std::uint8_t, 16> out{};
    std::uint32_t seen = 0;
    std::size_t n = 0;
    for (const std::uint8_t v : list) {
        // The range test comes first, so the shift stays within 0..15; {3, 3, 17, 5} gives {3, 5}
        // and then zeros.
        if (v < 1 || v > 16 || (seen & (1u << (v - 1))) != 0)
            continue;
        seen |= 1u << (v - 1);
        out[n++] = v;
    }
    return out;
}

namespace {

// Percents of 100 or more become 0; the non-zero ones are sorted in the places
// they hold, so zeros stay where they are.
std::array<std::uint8_t, 15> orderedCuts(std::array<std::uint8_t, 15> sp) noexcept
{
    for (auto& p : sp)
        if (p >= 100)
            p = 0;
    // Exchange sort over the non-zero places only: {50, 0, 30, 120} has become {50, 0, 30, 0} and
    // ends as {30, 0, 50, 0}.
    for (std::size_t i = 0; i < 14; ++i)
        for (std::size_t j = i + 1; j < 15; ++j)
            if (sp[i] != 0 && sp[j] != 0 && sp[j] < sp[i])
                std::swap(sp[i], sp[j]);
    return sp;
}

}  // namespace

std::array<std::uint8_t, 15> layerCurveOrder(const std::array<std::uint8_t, 4>&, std::uint16_t,
                                             const std::array<std::uint8_t, 15>& cuts,
                                             const std::array<std::uint8_t, 16>&) noexcept
{
    return orderedCuts(cuts);
}

render::TriggerSettings normalizeTriggerSettings(render::TriggerSettings t) noexcept
{
    for (auto& c : t.positionColumns)
        if (c >= 17)
            c = 0;
    t.columnOrder = validLayerSlots(t.columnOrder);
    t.splitPercents = orderedCuts(t.splitPercents);

    if (t.positionMode == 1) {
        const float a = t.threshold1;
        const float b = t.threshold2;
        t.threshold1 = std::clamp(std::min(a, b), 0.0f, 1.0f);
        t.threshold2 = std::clamp(std::max(a, b), 0.0f, 1.0f);
        t.threshold3 = 0.0f;
    } else if (t.positionMode == 2) {
        std::array<float, 3> th{t.threshold1, t.threshold2, t.threshold3};
        // Compare-and-swap by hand: a NaN threshold must not upset a library sort.
        const auto order = [&](std::size_t i, std::size_t j) {
            if (th[j] < th[i])
                std::swap(th[i], th[j]);
        };
        // Three exchanges sort three values. Limiting afterwards keeps the order: {300, 60, 400}
        // sorts to {60, 300, 400} and ends as {70, 300, 320}.
        order(0, 1);
        order(1, 2);
        order(0, 1);
        for (auto& x : th)
            x = x < 70.0f ? 70.0f : (x > 320.0f ? 320.0f : x);
        t.threshold1 = th[0];
        t.threshold2 = th[1];
        t.threshold3 = th[2];
    }
    return t;
}

bool sameTriggerSettings(const render::TriggerSettings& a, const render::TriggerSettings& b) noexcept
{
    // The map's comparison of the same block: one rule for both.
    return map::sameDetectorBlock(a, b);
}

}  // namespace kv6::detect
