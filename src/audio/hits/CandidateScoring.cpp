/*
 * Turns each analysis window into a detection record. scoreWindow places the onset, measures the
 * peak from there on, and reaches its verdict either by the level and classifier tests or, with
 * the gate on, by the gate's own tests of level, confidence and spacing. deriveGate has to run
 * first so that ScoringState holds the current settings. The last accepted position in that state
 * carries the spacing rule from one window to the next, so windows need scoring in time order.
 * countRefusals then tallies the finished records by reason.
 */
#include "audio/hits/CandidateScoring.h"

#include "analysis/map/signal/OnsetRefine.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kv6::detect {
namespace {

constexpr double kTop = 0.999;

// Keeps the logit finite: at 0 or 1 it would be infinite.
double clampedProbability(double p) noexcept
{
    const double low = 1.0 - kTop;  // the double result, not the literal 0.001
    return std::clamp(p, low, kTop);
}

double logit(double p) noexcept { return std::log(p / (1.0 - p)); }

// Rounds towards minus infinity, where C++ division rounds towards zero: -3 by 4 gives -1, not 0.
// Grid steps thus stay even across position 0. The divisor must not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

std::uint16_t toConfidence(double c) noexcept
{
    // Written as a negated test so that NaN gives 0 along with zero and negative values.
    if (!(c > 0.0))
        return 0;
    return static_cast<std::uint16_t>(std::lround(std::min(c, 1.0) * 65535.0));
}

}  // namespace

// Base 0.5 has logit 0, so strictness 0.5 goes half way to ln 999, about 3.453, and gives about
// 0.969. Strictness 0 returns the clamped base, and values above 1 act as 1.
float requiredProbability(float baseProbability, float strictness) noexcept
{
    const double lambda = logit(clampedProbability(static_cast<double>(baseProbability)));
    const double s = std::min(1.0, static_cast<double>(strictness));
    const double x = lambda + (std::log(999.0) - lambda) * s;
    return static_cast<float>(1.0 / (1.0 + std::exp(-x)));
}

// With base 0.5 and probability 0.9 the share is ln 9 / ln 999, about 0.318, which is stored as
// about 20848. A probability at or under the base gives 0.
std::uint16_t gateConfidence(float probability, float baseProbability) noexcept
{
    if (!std::isfinite(probability) || !std::isfinite(baseProbability))
        return 0;
    const double base = clampedProbability(static_cast<double>(baseProbability));
    const double lb = logit(base);
    const double top = std::log(999.0);
    double c = 1.0;
    // A base at the top clamp stands for ln 999 itself (its double logit
    // lands a hair below).
    if (base < kTop && lb < top)
        c = (logit(clampedProbability(static_cast<double>(probability))) - lb) / (top - lb);
    return toConfidence(c);
}

// Strictness 0.5 and below asks for nothing, 1.43 for half of the scale and 2.36 or more for all
// of it.
float gateMinConfidence(float strictness) noexcept
{
    const float c = (strictness - 0.5f) / 1.86f;
    if (!(c > 0.0f))
        return 0.0f;
    return std::min(c, 1.0f);
}

// The result counts decimated samples, the unit in which scoreWindow compares positions: 30 ms at
// 48000 Hz with factor 4 gives 360.
std::int64_t gateMinSpacing(float spacingMs, double rate, std::int32_t factor) noexcept
{
    const double ms = std::isfinite(spacingMs) ? std::max(20.0, static_cast<double>(spacingMs)) : 20.0;
    return static_cast<std::int64_t>(ms / 1000.0 * rate / std::max(1, factor));
}

float defaultGateLevel() noexcept { return std::bit_cast<float>(0x3E407033u); }

ScoringState::ScoringState() noexcept { reset(); }

// The zero confidence and spacing let hits through on those two tests until deriveGate sets them
// again.
void ScoringState::reset() noexcept
{
    gateLevel = defaultGateLevel();
    gateMinConfidence = 0.0f;
    gateMinSpacing = 0;
    gateLastAccepted = std::numeric_limits<std::int64_t>::min();
}

void deriveGate(ScoringState& state, const ScoringSettings& settings) noexcept
{
    state.gateLevel = settings.gateLevelSetting < 0.0f ? settings.defaultGateLevel : settings.gateLevelSetting;
    const float strictness =
        settings.gateStrictnessSetting < 0.0f ? settings.defaultGateStrictness : settings.gateStrictnessSetting;
    state.gateMinConfidence = gateMinConfidence(strictness);
    const float spacing =
        settings.gateSpacingMsSetting < 0.0f ? settings.defaultGateSpacingMs : settings.gateSpacingMsSetting;
    state.gateMinSpacing = gateMinSpacing(spacing, settings.rate, settings.factor);
}

DetectionRecord scoreWindow(ScoringWindow& window, ScoringState& state, const ScoringSettings& settings,
                            std::int64_t blockStart, std::int64_t hostTimeOffset, std::int64_t hitOrigin,
                            std::int64_t basePosition) noexcept
{
    const std::int32_t f = std::max(1, settings.factor);
    const double r = settings.rate / f;
    const std::int64_t t = static_cast<std::int64_t>(r * 0.012);
    // At 44100 Hz with factor 1, t is 529 and the search covers 750 to 1872. The cap of 961 holds
    // the end at 2304, the window length, and the start does not go below 378, so high rates
    // cannot leave the window.
    const std::int64_t end = std::min<std::int64_t>(t, 961) + 1343;
    const std::int64_t start = 1279 - t < 379 ? 378 : 1279 - t;
    bool finite = true;
    for (float v : window.samples)
        finite = finite && std::isfinite(v);
    std::int64_t onset = 0;
    // The search looks from 12 ms before index 1279 on; a window that begins at an onset
    // found already would be searched in that hit's decay.
    if (window.knownOnset >= 0)
        onset = window.knownOnset;
    else if (finite)
        onset = refineOnset(window.samples.data(), end, start, settings.refine, settings.windowRate).index;
    onset = std::clamp<std::int64_t>(onset, 0, kScoreWindowLength - 1);
    window.onset = static_cast<std::int32_t>(onset);
    float peak = 0.0f;
    for (std::int64_t i = onset; i < kScoreWindowLength; ++i) {
        const float v = window.samples[static_cast<std::size_t>(i)];
        if (v == v)  // NaN counts as 0
            peak = std::max(peak, std::fabs(v));
    }
    if (!std::isfinite(peak))
        finite = false;
    window.peak = finite ? peak : 0.0f;

    // Event position, snapped to the decimated grid.
    std::int64_t e = window.start + 1024;
    // Snaps down to the grid of step f that passes through basePosition: with f 4, window.start 3
    // and basePosition 1, 4099 becomes 4097.
    if (f > 1)
        e = floorDiv(window.start + 1024LL * f - basePosition, f) * f + basePosition;

    std::uint8_t outcome = 0;
    EventReason reason = EventReason::Taken;
    const float level = settings.levelThreshold;
    const float strict = settings.classifierStrictness;
    if (!finite) {
        outcome = 1;
        reason = EventReason::NotFinite;
        ++state.notFinite;
    } else if (level > 0.0f && window.peak < level) {
        outcome = 1;
        reason = EventReason::BelowLevel;
    } else if (strict > 0.0f) {
        const float q = requiredProbability(window.baseProbability, strict);
        // The negated comparison also refuses a NaN probability.
        if (!(window.probability >= q)) {
            outcome = 2;
            reason = EventReason::BelowClassifier;
        }
    }

    DetectionRecord record;
    // Without the gate, the verdict above stands and is counted here. With the gate on and a
    // finite window, the gate replaces that verdict, and these two counters do not move.
    if (!settings.gateEnabled || !finite) {
        if (reason == EventReason::BelowLevel)
            ++state.levelRefusals;
        else if (reason == EventReason::BelowClassifier)
            ++state.classifierRefusals;
    } else {
        // Host time is used when the offset is not negative. The division by f below brings the
        // position to the unit of gateMinSpacing.
        std::int64_t g = hostTimeOffset >= 0 ? e + hostTimeOffset - blockStart : e;
        if (f > 1)
            g = floorDiv(g, f);
        const std::uint16_t confidence = gateConfidence(window.probability, window.baseProbability);
        const auto needed = static_cast<std::uint16_t>(
            std::lround(std::clamp(static_cast<double>(state.gateMinConfidence), 0.0, 1.0) * 65535.0));
        reason = EventReason::Taken;
        // In double: added to a float level the 1e-10 vanishes, and a peak equal to the level would pass.
        if (static_cast<double>(state.gateLevel) + 1e-10 > static_cast<double>(window.peak)) {
            reason = EventReason::GateLevel;
            ++state.gateLevelRefusals;
        } else if (needed > confidence) {
            reason = EventReason::GateConfidence;
            ++state.gateConfidenceRefusals;
        } else if (state.gateLastAccepted != std::numeric_limits<std::int64_t>::min() &&
                   g - state.gateLastAccepted < state.gateMinSpacing) {
            reason = EventReason::GateSpacing;
            ++state.gateSpacingRefusals;
        } else {
            // Only an accepted hit moves the reference, so a run of refused ones cannot extend the
            // spacing.
            state.gateLastAccepted = g;
        }
        outcome = reason == EventReason::Taken ? 0 : 1;
        record.confidence = confidence;
        record.confidenceValid = 1;
    }
    window.outcome = outcome;
    record.position = e - hitOrigin;
    record.level = window.peak;
    record.triggered = outcome == 0 ? 1 : 0;
    record.reason = static_cast<std::uint8_t>(reason);
    // Points into the caller's window, so the record's samples are valid only as long as that
    // window lives and keeps its contents.
    record.window = window.samples.data();
    record.windowLength = kScoreWindowLength;
    record.onsetIndex = window.onset;
    return record;
}

void countRefusals(ScoringState& state, const DetectionRecord* records, std::int32_t count) noexcept
{
    for (std::int32_t i = 0; i < count; ++i) {
        if (records[i].triggered != 0)
            continue;
        // A reason beyond the table is counted in the last slot, which keeps the index in range.
        const std::size_t index = std::min<std::size_t>(records[i].reason, kReasonCount - 1);
        state.reasonCounters[index].fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace kv6::detect
