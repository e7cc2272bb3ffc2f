/*
 * Compares a host block with the one before it and decides whether bars, tempo and position
 * carried on. The tempo rules share one LastBlockRecord, and followsLastStep gates them both. A
 * caller that needs both must run confirmTempoRamp before updateLastBlock, since the update
 * replaces the sample and slope being judged. classifyBlockJitter stands apart and changes just
 * its tracker.
 */
#include "audio/block/TransportMath.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

bool barAligned(const HostPositionSample& sample, double lastBarPpq) noexcept
{
    const bool a = std::isfinite(sample.lastBarPpq);
    const bool b = std::isfinite(lastBarPpq);
    if (!a && !b)
        return true;
    if (a != b)
        return false;
    // Bar length in beats: 6/8 gives 6 * 4 / 8 = 3, so bar positions 3 and 12 are three bars apart
    // and align. Without a usable meter it is 0, and the positions themselves must match.
    const double bar = sample.denominator > 0 ? sample.numerator * 4.0 / sample.denominator : 0.0;
    const double distance = lastBarPpq - sample.lastBarPpq;
    if (!(bar > 0.0))
        return std::fabs(distance) <= 1e-6;
    const double bars = distance / bar;
    return std::fabs(bars - std::nearbyint(bars)) <= 1e-6;
}

bool followsLastStep(const LastBlockRecord& last, const HostPositionSample& next) noexcept
{
    if (last.sample.sampleRate != next.sampleRate)
        return false;
    const std::int64_t d = next.startSample - last.sample.startSample;
    if (d <= 0)
        return false;
    return (d == last.step && last.repeats < 5) || d == last.lastStep;
}

void updateLastBlock(LastBlockRecord& last, const HostPositionSample& next) noexcept
{
    if (followsLastStep(last, next)) {
        const auto d = static_cast<double>(next.startSample - last.sample.startSample);
        last.slope = (next.bpm - last.sample.bpm) / d;
    } else {
        last.slope = kNaN;
    }
    // The old sample had to survive until here, because the slope is measured from it.
    last.sample = next;
    const std::int64_t length = next.endSample - next.startSample;
    last.step = length;
    last.lastStep = length;
    last.repeats = 1;
}

RampConfirmation confirmTempoRamp(const LastBlockRecord& last, const HostPositionSample& next, double fallback) noexcept
{
    RampConfirmation out{false, fallback};
    if (!followsLastStep(last, next))
        return out;
    const HostPositionSample& l = last.sample;
    const double rate = l.sampleRate;
    const auto d = static_cast<double>(next.startSample - l.startSample);
    const double perSample = 1.0 / (60.0 * rate);
    // The last tempo alone explains the new position.
    if (std::fabs(next.ppq - (l.ppq + l.bpm * d * perSample)) <= 0.05 * l.bpm * perSample)
        return out;
    const double s = last.slope;
    if (!std::isfinite(s))
        return out;
    const double m = std::max(d, 1.0);
    const double average = rate * (next.ppq - l.ppq) * 60.0 / d;
    const double divisor = s * m + l.bpm - next.bpm;
    if (!(std::fabs(divisor) > 1e-12))
        return out;
    // Solves for the sample x where the old slope meets a straight line to the new tempo, such
    // that the beats under both lines equal the beats the host moved. From 120 to 119 over 100
    // samples with slope 0.01 and average 120, the divisor is 2, x is 50 and the tempo there
    // 120.5: up first, then down, so confirmed.
    const double x = 2.0 * m * (average - (l.bpm + next.bpm) / 2.0) / divisor;
    if (!(x >= 0.5 && x <= m - 0.5))
        return out;
    const double t = l.bpm + s * x;
    if (!std::isfinite(t) || t < 1.0 || t > 1000.0)
        return out;
    out.tempo = t;
    out.confirmed = (next.bpm - l.bpm) * (t - l.bpm) < 0.0;
    return out;
}

int classifyBlockJitter(const ExpectedBlock& expected, OffsetTracker& tracker, bool realtimeOutsideAax, bool playing,
                        std::int64_t position, std::int32_t numSamples) noexcept
{
    const auto reset = [&tracker](int answer) {
        tracker = OffsetTracker{};
        return answer;
    };
    if (!expected.playing && !playing)
        return reset(0);
    if (expected.position < 0 || position < 0)
        return reset(3);
    const std::int64_t expectedStart = expected.position + expected.numSamples;
    const std::int64_t offset = position - expectedStart;
    if (offset == 0)
        return reset(0);
    const std::int64_t limit = std::max<std::int64_t>(numSamples, expected.numSamples);
    if (!realtimeOutsideAax || std::llabs(offset) > limit)
        return reset(3);
    // Blocks that start 8 samples late each time answer 1 five times, then 2. That answer clears
    // the tracker, so the count begins again.
    if (tracker.count > 0 && tracker.offset == offset)
        ++tracker.count;
    else
        tracker = OffsetTracker{offset, 1};
    if (tracker.count < 6)
        return 1;
    return reset(2);
}

}  // namespace kv6::render
