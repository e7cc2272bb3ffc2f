/*
 * Turns one hit into a sample id and leaves the lane's state ready for the next hit. chooseSample
 * settles the hand from the time since the last hit, maps the level through the input range and
 * curve, takes a band from nearestBand or zoneBand, and draws within that band's samples with
 * nextRandom. zoneBoundary runs the same mapping backwards, so zone edges can be compared with the
 * lane's level window. The hand, last sample and generator carry over between hits in
 * RoundRobinState, and its elapsed count has to be advanced by the caller.
 */
#include "audio/detect/SampleChoice.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::detect {

namespace {

constexpr float kMinSpan = 4.0f / 127.0f;

// The lane's input range; the identity when either end is not a finite number.
struct Curve {
    float lo = 0.0f;
    float hi = 1.0f;
    bool identity = true;
};

// The upper end is settled first and the lower end is then held kMinSpan under it, so hi - lo
// stays positive and chooseSample can divide by it. Ends given in reverse, 0.75 and 0.5, become
// about 0.469 and 0.5.
Curve curveOf(const LaneChoiceSettings& s) noexcept
{
    Curve c;
    if (std::isfinite(s.inputLo) && std::isfinite(s.inputHi)) {
        c.hi = std::clamp(s.inputHi, kMinSpan, 1.0f);
        c.lo = std::clamp(s.inputLo, 0.0f, c.hi - kMinSpan);
    }
    // Tested after clamping, so ends of -1 and 2 count as the identity too.
    c.identity = c.lo == 0.0f && c.hi == 1.0f;
    return c;
}

std::uint32_t minStdStep(std::uint64_t& state) noexcept
{
    // Reducing the state first keeps the product below 2^46, so it cannot overflow 64 bits
    // whatever state was stored.
    state = (state % kMinStdModulus) * kMinStdMultiplier % kMinStdModulus;
    return static_cast<std::uint32_t>(state);
}

bool hasSamples(const SelectionTable& t, std::int32_t band, std::int32_t column) noexcept
{
    const auto [first, last] = t.range(band, column);
    return first != nullptr && first < last;
}

// Band b's level, NaN when the table has none for it.
float bandLevel(const SelectionTable& t, std::int32_t band) noexcept
{
    const auto i = static_cast<std::size_t>(band - 1);
    return band >= 1 && i < t.bandLevels.size() ? t.bandLevels[i] : std::numeric_limits<float>::quiet_NaN();
}

struct Nearest {
    std::int32_t band = 0;  // 0: none taken
    bool any = false;       // some band qualified
};

// The band nearest v among bands with samples for the column (and, with a window,
// a level inside it). Only distances below 1 count; a band at exactly 1 is taken
// while none is, when the curve is not the identity and its level lies in 0..1.
Nearest nearestBand(const SelectionTable& t, std::int32_t column, float v, const Curve& curve, bool window,
                    float levelLo, float levelHi) noexcept
{
    Nearest n;
    float best = 1.0f;
    for (std::int32_t b = 1; b <= t.bandCount; ++b) {
        if (!hasSamples(t, b, column))
            continue;
        const float level = bandLevel(t, b);
        // Written as a negated range test so that a NaN level, a band without one, is rejected
        // too.
        if (window && !(level >= levelLo && level <= levelHi))
            continue;
        n.any = true;
        const float d = std::fabs(level - v);
        // Strictly less, so of two equally near bands the lower-numbered one stays. A NaN distance
        // never passes.
        if (d < best) {
            best = d;
            n.band = b;
        } else if (n.band == 0 && d == 1.0f && !curve.identity && level >= 0.0f && level <= 1.0f) {
            // best stays at 1 here, so a later band that is nearer still replaces this one.
            n.band = b;
        }
    }
    return n;
}

// The band of the zone nearest v whose interval meets the window; 0 when none.
std::int32_t zoneBand(const SelectionTable& t, std::int32_t column, float v, const LaneChoiceSettings& s) noexcept
{
    const std::int32_t zs = t.zoneStart[static_cast<std::size_t>(column - 1)];
    const std::int32_t ze = t.zoneStart[static_cast<std::size_t>(column)];
    if (zs < 0 || ze <= zs || static_cast<std::size_t>(ze) > t.zones.size())
        return 0;
    const SelectionTable::Zone* z = t.zones.data() + zs;
    const std::int32_t count = ze - zs;
    // Edges are on the hit's input scale, like levelLo and levelHi, while z[i].level and v are
    // compared after the curve. The two scales must not be mixed.
    auto upper = [&](std::int32_t i) { return zoneBoundary(z, count, s, i + 1); };
    auto lower = [&](std::int32_t i) { return zoneBoundary(z, count, s, i); };
    // Strict, so a zone that merely touches the window does not count, and a window of zero width
    // meets no zone.
    auto open = [&](std::int32_t i) { return std::max(s.levelLo, lower(i)) < std::min(s.levelHi, upper(i)); };
    auto nearer = [&](std::int32_t i, std::int32_t best) {
        if (best < 0)
            return true;
        const float di = std::fabs(z[i].level - v), db = std::fabs(z[best].level - v);
        return di < db || (di == db && z[i].band < z[best].band);
    };

    std::int32_t m = 0, e = 1;
    if (count > 1) {
        // m becomes the first zone ending above levelLo, and e one past the first zone ending at
        // or above levelHi. With levels 0.25, 0.5 and 1 and no curve the upper edges are 0.375,
        // 0.75 and 1; a window of 0.375 to 0.8 gives m = 1 and e = 3, so v = 0.6 takes the zone at
        // 0.5.
        m = count;
        for (std::int32_t i = 0; i < count; ++i)
            if (upper(i) > s.levelLo) {
                m = i;
                break;
            }
        std::int32_t first = count;
        for (std::int32_t i = 0; i < count; ++i)
            if (upper(i) >= s.levelHi) {
                first = i;
                break;
            }
        e = std::min(first + 1, count);
    }
    std::int32_t pick = -1;
    for (std::int32_t i = m; i < e; ++i)
        if (nearer(i, pick))
            pick = i;
    if (pick >= 0 && open(pick))
        return z[pick].band;
    // The nearest zone did not meet the window, so look again among those that do, now up to the
    // last zone.
    pick = -1;
    for (std::int32_t i = m; i < count; ++i)
        if (open(i) && nearer(i, pick))
            pick = i;
    return pick >= 0 ? z[pick].band : 0;
}

}  // namespace

bool inputRangeIsIdentity(const LaneChoiceSettings& settings) noexcept { return curveOf(settings).identity; }

std::uint32_t nextRandom(RoundRobinState& state) noexcept
{
    switch (state.generatorKind) {
    case 2:
        return minStdStep(state.generatorState);
    case 1:
        minStdStep(state.generatorState);
        return minStdStep(state.generatorState);
    default: {
        const std::uint64_t old = state.generatorState;
        state.generatorState = old * kPcgMultiplier + static_cast<std::uint64_t>(state.generatorIncrement);
        // The output is built from the state before the step; old must be saved before
        // generatorState is overwritten.
        const auto xorshifted = static_cast<std::uint32_t>(((old >> 18) ^ old) >> 27);
        const auto rot = static_cast<std::uint32_t>(old >> 59);
        // The mask turns a left shift of 32, undefined for a 32-bit value, into 0 when rot is 0.
        const std::uint32_t out = (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
        return out >> 1;
    }
    }
}

float zoneBoundary(const SelectionTable::Zone* zones, std::int32_t count, const LaneChoiceSettings& settings,
                   std::int32_t m) noexcept
{
    if (m <= 0 || zones == nullptr)
        return 0.0f;
    if (m >= count)
        return 1.0f;
    float b = std::clamp(0.5f * (zones[m - 1].level + zones[m].level), 0.0f, 1.0f);
    // Undoes chooseSample's mapping in reverse order: first the power, then the range. A mid-point
    // of 0.25 with curvePower 2 and a range of 0.2 to 0.6 gives 0.5, then 0.4; a hit at 0.4 maps
    // back to 0.5 and then 0.25.
    if (settings.curvePower > 0.0f)
        b = std::pow(b, 1.0f / settings.curvePower);
    const Curve c = curveOf(settings);
    if (!c.identity)
        b = b * (c.hi - c.lo) + c.lo;
    return b;
}

void chooseSample(SampleChoice& out, const SelectionTable& table, const LaneChoiceSettings& settings,
                  RoundRobinState& state, std::uint32_t column, float level) noexcept
{
    const auto c = static_cast<std::int32_t>(std::clamp<std::uint32_t>(column, 1, kArticulationColumns));
    out.band = 1;
    out.sample = 0;

    bool quick = false;
    std::int32_t hand = 1;
    if (settings.roundRobin != 0 && settings.handAlternate != 0 && table.alternates != 0) {
        // At 48000 Hz and 100 ms the limit is 4800 samples: an elapsed count of 4799 is quick,
        // 4800 is not.
        quick = static_cast<double>(state.elapsed)
                < static_cast<double>(settings.sampleRate) * settings.handTimingMs / 1000.0;
        // Quick hits alternate 1, 2, 1; a slower hit goes back to hand 1.
        hand = quick && state.hand == 1 ? 2 : 1;
    }
    state.hand = hand;
    state.elapsed = 0;

    auto none = [&](std::int32_t band) {
        out = {hand, band, 0, 0, quick ? 1u : 0u};
        state.chosenSample = 0;
        state.chosenPosition = 0;
    };
    if (table.bandCount < 1) {
        none(1);
        return;
    }

    const Curve curve = curveOf(settings);
    float v = std::isfinite(level) ? level : 0.0f;
    if (!curve.identity)
        v = std::clamp((v - curve.lo) / (curve.hi - curve.lo), 0.0f, 1.0f);
    // An identity range skips the clamp above, and a negative base could make pow return NaN, so
    // the level is clamped again here.
    if (settings.curvePower > 0.0f)
        v = std::pow(std::clamp(v, 0.0f, 1.0f), settings.curvePower);

    std::int32_t band = 1;
    if (settings.alwaysOn == 1 && table.bandCount > 1) {
        const float lo = settings.levelLo, hi = settings.levelHi;
        // NaN limits fail these comparisons as well and lead to the choice among all bands.
        bool windowValid = lo >= 0.0f && lo <= hi;
        if (windowValid) {
            if (lo == 0.0f && hi >= 1.0f) {
                const Nearest n = nearestBand(table, c, v, curve, true, lo, hi);
                if (n.any)
                    band = n.band != 0 ? n.band : 1;
                else
                    windowValid = false;  // nothing inside the window: choose among all bands
            } else {
                // A narrower window is resolved through zones alone; without a matching zone the
                // hit gets no sample rather than one from outside the window.
                const std::int32_t zb = table.hasZones != 0 ? zoneBand(table, c, v, settings) : 0;
                if (zb == 0) {
                    none(1);
                    return;
                }
                band = zb;
            }
        }
        if (!windowValid) {
            const Nearest n = nearestBand(table, c, v, curve, false, 0.0f, 0.0f);
            band = n.band != 0 ? n.band : 1;
        }
    }

    const auto [ids, idsEnd] = table.range(band, c);
    const auto n = ids != nullptr ? static_cast<std::int32_t>(idsEnd - ids) : 0;
    std::int32_t first = 1, last = n;
    if (n > 1 && quick) {
        // The first hand gets the larger half: of 5 samples, hand 1 has positions 1 to 3 and hand
        // 2 has 4 and 5. A single sample is shared by both.
        const std::int32_t h = (n + 1) / 2;
        if (hand == 1)
            last = h;
        else
            first = h + 1;
    }
    auto idAt = [&](std::int32_t position) { return position >= 1 && position <= n ? ids[position - 1] : 0; };

    std::int32_t position = first;
    std::int32_t sample = 0;
    if (settings.roundRobin != 0 && table.alternates != 0) {
        if (n < 1) {
            position = state.chosenPosition;
            sample = state.chosenSample;
        } else {
            const std::int32_t count = last - first + 1;
            sample = idAt(first);
            // One sample to choose from: nothing to draw.
            for (int draw = 0; count > 1 && draw < kMaxDraws; ++draw) {
                const double r = nextRandom(state);
                // r * 2^-31 is below 1, so the rounded offset stays within 0 to count - 1. With
                // count = 3, r = 2^30 gives floor(1.5) = 1, the middle sample.
                position = first + static_cast<std::int32_t>(std::floor(r * 0x1p-31 * (count - 1) + 0.5));
                sample = idAt(position);
                if (sample != state.lastSample)
                    break;
            }
            // When every draw hit the previous sample, the last one is kept, so a repeat is
            // possible but the loop stays bounded.
            state.lastSample = sample;
        }
    } else {
        sample = idAt(first);
    }
    state.chosenPosition = position;
    state.chosenSample = sample;
    out = {hand, band, position, sample, quick ? 1u : 0u};
}

}  // namespace kv6::detect
