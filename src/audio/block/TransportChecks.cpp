/*
 * Judges whether a host's position, bar and tempo carry on from the block before, and drives the
 * render-ahead pump through caller-supplied hooks. State lives in the records passed in:
 * checkPlayContinuity updates only its repeat count and last difference, while checkTempoStep just
 * reads the record noteHostTempo updates, so a sample is checked before it is noted.
 */
#include "audio/block/TransportChecks.h"

#include <algorithm>
#include <cmath>

namespace kv6::block {

ContinuityGrade checkPlayContinuity(ContinuityState& state, bool tolerate, bool check, std::int64_t position,
                                    std::int32_t tolerance) noexcept
{
    ContinuityGrade grade = ContinuityGrade::continuous;
    if (!check) {
        grade = ContinuityGrade::continuous;
    } else if (!state.valid) {
        grade = ContinuityGrade::broken;
    } else if (state.expected >= 0 && state.expected == position) {
        grade = ContinuityGrade::continuous;
    } else if (!tolerate || position < 0 || state.expected < 0) {
        grade = ContinuityGrade::broken;
    } else {
        const std::int64_t d = position - state.expected;
        const std::int64_t limit = std::max(tolerance, state.tolerance);
        if ((d < 0 ? -d : d) > limit) {
            grade = ContinuityGrade::broken;
        } else {
            // The difference is never 0 here, so a cleared lastDifference cannot match. Expected
            // 1000 but got 1003, six times running: five results are small, the sixth is
            // repeatedSmall and clears the count below.
            state.repeats = d == state.lastDifference ? state.repeats + 1 : 1;
            state.lastDifference = d;
            grade = state.repeats < 6 ? ContinuityGrade::small : ContinuityGrade::repeatedSmall;
        }
    }
    if (grade != ContinuityGrade::small) {
        state.lastDifference = 0;
        state.repeats = 0;
    }
    return grade;
}

bool isOnBar(double reference, int numerator, int denominator, double quarterPosition) noexcept
{
    // Two unknown values agree with each other; a single unknown one does not.
    if (!std::isfinite(reference) || !std::isfinite(quarterPosition))
        return !std::isfinite(reference) && !std::isfinite(quarterPosition);
    if (numerator <= 0 || denominator <= 0)
        return false;
    // The divisor is a bar's length in quarters: 6/8 gives 3, so quarter 9 from reference 0 is bar
    // 3, while quarter 10 gives 3.33 and fails.
    const double bars = (quarterPosition - reference) / (numerator * 4.0 / denominator);
    return std::fabs(bars - std::round(bars)) <= 1e-6;
}

void noteHostTempo(TempoState& state, const render::HostPositionSample& sample) noexcept
{
    render::updateLastBlock(state, sample);
}

TempoStep checkTempoStep(const TempoState& state, const render::HostPositionSample& sample, double fallback) noexcept
{
    if (!render::followsLastStep(state, sample))
        return {false, fallback};
    const render::HostPositionSample& last = state.sample;
    const double r = last.sampleRate;
    const double e = last.ppq;
    const double T = last.bpm;
    const auto c = static_cast<double>(sample.startSample - last.startSample);
    const double expected = T * c / (60.0 * r) + e;
    const TempoStep unchanged{false, T};
    // The margin is a twentieth of one sample's worth of quarters at the last tempo; within it the
    // constant tempo explains the new position.
    if (std::fabs(sample.ppq - expected) <= 0.05 * T / (60.0 * r))
        return unchanged;
    const double s = state.slope;
    if (!std::isfinite(s))
        return unchanged;
    const double m = std::max(1.0, c);
    const double o = s * m + (T - sample.bpm);
    if (!(std::fabs(o) > 1e-12))
        return unchanged;
    // Solves for the sample k where the old slope ends and a straight line to the new tempo
    // begins, so that the area under both matches the quarters travelled. With T 120, slope 0.01,
    // 100 samples, new tempo 110 and a mean of 117.75, o is 11 and k is 50.
    const double k = ((T + sample.bpm) * -0.5 + r * (sample.ppq - e) * 60.0 / c) * 2.0 * m / o;
    // Written as a negation so that a NaN k, as from a zero sample count, is turned away too.
    if (!(k >= 0.5 && k <= m - 0.5))
        return unchanged;
    const double t = s * k + T;
    if (!std::isfinite(t) || t < 1.0 || t > 1000.0)
        return unchanged;
    // True when the old slope led away from the new tempo: above, t is 120.5 and -10 * 0.5 is
    // negative.
    return {(sample.bpm - T) * (t - T) < 0.0, 0.0};
}

std::int64_t wrapIntoNextLap(std::int64_t position, std::int64_t loopStart, std::int64_t loopEnd, bool wrap) noexcept
{
    if (wrap && loopStart >= 0 && loopStart < loopEnd && loopStart <= position && position < loopEnd)
        return position + loopEnd - loopStart;
    return position;
}

std::uint64_t pumpAheadRender(AheadPump& pump, const AheadPumpHooks& hooks, std::int64_t position, std::int64_t length,
                              std::int64_t loopStart, std::int64_t loopEnd, bool wrap) noexcept
{
    const std::uint64_t start = hooks.nowMs != nullptr ? hooks.nowMs() : 0;
    const std::int32_t chunk = std::min(pump.chunkLimit, pump.maximumBlock);
    if (chunk <= 0 || hooks.plan == nullptr || hooks.render == nullptr)
        return start;
    const bool renderTarget = pump.aheadMode && pump.haveRenderState;
    const bool forced = renderTarget && !pump.offline && pump.bypassStyle;
    if (forced)
        pump.forcedPlans.fetch_add(1, std::memory_order_relaxed);
    bool retry = false;
    const std::int64_t frames = hooks.plan(hooks.context, length, forced, position, retry);

    // Only offline: a real-time block never sleeps, whatever the flags.
    if ((frames == 0 || retry) && pump.offline && renderTarget && hooks.busy != nullptr && hooks.nowMs != nullptr
        && hooks.sleepMs != nullptr) {
        const std::uint64_t until = hooks.nowMs() + 20;
        while (hooks.busy(hooks.context) && hooks.nowMs() < until) {
            pump.waits.fetch_add(1, std::memory_order_relaxed);
            hooks.sleepMs(1);
        }
    }

    // The plan has seen the unwrapped position; only rendering uses the next lap. In a loop from
    // 1000 to 5000, 1200 becomes 5200.
    position = wrapIntoNextLap(position, loopStart, loopEnd, wrap);
    if (frames > 0) {
        const std::int64_t end = position + length;
        // The planned frames are the tail of the range: position 1000, length 512, 300 frames and
        // chunk 128 render 128, 128 and 44 from 1212.
        for (std::int64_t at = end - frames; at < end; at += chunk)
            hooks.render(hooks.context, at, static_cast<std::int32_t>(std::min<std::int64_t>(chunk, end - at)), loopStart, loopEnd);
    }

    pump.pumps.fetch_add(1, std::memory_order_relaxed);
    if (hooks.nowMs != nullptr) {
        const auto took = static_cast<float>(hooks.nowMs() - start);
        float seen = pump.longestPumpMs.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once this time is stored or a longer
        // one is found.
        while (took > seen && !pump.longestPumpMs.compare_exchange_weak(seen, took, std::memory_order_relaxed)) {
        }
    }
    return start;
}

}  // namespace kv6::block
