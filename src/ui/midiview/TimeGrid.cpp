/*
 * Places and formats time on the roll's grid: ruler ticks, snap lines, snapped times and position
 * texts. There are two ways through. With a host time map that has meters, a position goes from
 * samples to quarter notes, to its bar and back; with no map, a constant tempo gives fixed sample
 * distances. A map without meters yields no bar ticks or snap lines, while snapTime() and
 * formatBarsBeats() fall back to the fixed distances. No state is kept between calls.
 */
#include "ui/midiview/TimeGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kv6::ui::midiview {

namespace {

// Just under the int64 limit of about 9.22e18, so a clamped value can be rounded without overflow.
constexpr double kInt64Edge = 9.2e18;
// Bounds the walk over host bars by count, because bars that add no tick or line don't bring the
// list nearer its cap.
constexpr std::int64_t kBarRun = 4194304;

bool usable(double v) { return std::isfinite(v) && v > 0.0; }

// Infinities become the matching int64 limit; NaN fails the test below zero and becomes the
// maximum.
std::int64_t roundSample(double v)
{
    if (!std::isfinite(v))
        return v < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::llround(std::clamp(v, -kInt64Edge, kInt64Edge)));
}

bool hasMeters(const midi::HostTimeMap& map) { return map.meters != nullptr && !map.meters->entries.empty() && map.segmentCount > 0; }

// Beat and tick of a position in the bar, in meter beats.
std::pair<int, int> beatAndTick(double inBar, int numerator, double eps)
{
    // The small tolerance lets a position a hair under 2 count as beat 3; the tick then comes out
    // slightly negative and the clamp makes it 0. A position of 1.5 gives beat 2, tick 240.
    int beat = static_cast<int>(std::floor(inBar + 1e-9)) + 1;
    beat = std::clamp(beat, 1, std::max(numerator, 1));
    int tick = static_cast<int>(std::floor((inBar - (beat - 1)) * 480.0 + eps));
    return {beat, std::clamp(tick, 0, 479)};
}

std::string barsBeatsText(std::int64_t bar, int beat, int tick)
{
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%d:%03d", static_cast<long long>(bar), beat, tick);
    return text;
}

}  // namespace

// Saturates near the int64 limit instead of overflowing; a width that is negative or not finite
// counts as zero, so the end is not before the start.
std::int64_t ViewSpan::end() const
{
    const double w = static_cast<double>(gridWidth) * samplesPerPixel;
    const std::int64_t visible = std::isfinite(w) ? roundSample(w) : 0;
    return visible > 0 && start > std::numeric_limits<std::int64_t>::max() - visible ? std::numeric_limits<std::int64_t>::max()
                                                                                     : start + std::max<std::int64_t>(visible, 0);
}

namespace grid {

std::vector<BarTick> buildBarTicks(const ViewSpan& view, const TempoRecord& tempo)
{
    std::vector<BarTick> ticks;
    const double spp = view.samplesPerPixel;
    if (!usable(spp))
        return ticks;
    const std::int64_t start = view.start;
    const std::int64_t end = view.end();
    if (tempo.hostTimeMap == nullptr) {
        const double spmb = tempo.samplesPerMeterBeat();
        const double bar = tempo.barSamples();
        if (!usable(spmb) || !usable(bar))
            return ticks;
        std::int64_t s = 1;
        // Bars per label double until labels are at least 56 pixels apart or s reaches its cap: 16
        // pixel bars go 16, 32, 64, so s is 4.
        while (s < (1 << 20) && static_cast<double>(s) * bar / spp < 56.0)
            s *= 2;
        const bool beats = s == 1 && spmb / spp >= 9.0 && tempo.numerator > 1;
        double k = std::max(0.0, std::floor(static_cast<double>(start) / bar));
        // Rounded up to a multiple of s, so for s = 4 the labels stay on bars 1, 5, 9 however the
        // view is scrolled. With s = 1 the first tick may lie before the view.
        if (s > 1)
            k = std::ceil(k / static_cast<double>(s)) * static_cast<double>(s);
        for (; ticks.size() <= kTickCap; k += static_cast<double>(s)) {
            // Worked out from the bar index, not by adding up, so rounding errors don't gather.
            const std::int64_t at = roundSample(k * bar);
            if (at > end)
                break;
            const auto barNumber = static_cast<std::int32_t>(std::min(k + 1.0, 2147483647.0));
            ticks.push_back({at, barNumber, 1, true, true});
            if (!beats)
                continue;
            for (int i = 2; i <= tempo.numerator; ++i) {
                const std::int64_t t = at + roundSample((i - 1) * spmb);
                if (t > end)
                    break;
                if (t >= start)
                    ticks.push_back({t, barNumber, i, false, false});
            }
        }
        return ticks;
    }
    const midi::HostTimeMap& map = *tempo.hostTimeMap;
    if (!hasMeters(map))
        return ticks;
    const double from = static_cast<double>(std::max<std::int64_t>(start, 0));
    const midi::HostBar first = map.meters->barAt(map.ppqAtSample(from));
    // The first bar in view alone decides the label spacing, even if meter or tempo changes
    // further on.
    const double e = (map.sampleAtPpq(first.start + first.length) - map.sampleAtPpq(first.start)) / spp;
    if (!usable(e))
        return ticks;
    const double beatWidth = first.numerator >= 2 ? e / first.numerator : e;
    std::int64_t s = 1;
    while (s < (1 << 20) && static_cast<double>(s) * e < 56.0)
        s *= 2;
    for (std::int64_t b = first.number; ticks.size() <= kTickCap && b - first.number <= kBarRun; ++b) {
        const midi::HostBar bar = map.meters->barStart(b);
        const double sample = map.sampleAtPpq(bar.start);
        if (!std::isfinite(sample))
            break;
        const std::int64_t at = roundSample(sample);
        if (at > end)
            break;
        // Host bars are taken as numbered from 1, hence b - 1; this picks the same bar numbers as
        // the fixed-tempo path.
        if (at >= 0 && (b - 1) % s == 0)
            ticks.push_back({at, static_cast<std::int32_t>(std::clamp<std::int64_t>(b, INT32_MIN, INT32_MAX)), 1, true, true});
        if (s != 1 || beatWidth < 9.0 || bar.numerator <= 1)
            continue;
        for (int j = 2; j <= bar.numerator; ++j) {
            // Positions in the map are in quarter notes, so a beat of an eighth-note meter is 0.5
            // long.
            const double pos = bar.start + (j - 1) * 4.0 / bar.denominator;
            if (pos >= bar.start + bar.length - 1e-9)
                break;
            const std::int64_t t = roundSample(map.sampleAtPpq(pos));
            if (t > end)
                break;
            if (t >= start)
                ticks.push_back({t, static_cast<std::int32_t>(std::clamp<std::int64_t>(b, INT32_MIN, INT32_MAX)), j, false, false});
        }
    }
    return ticks;
}

std::vector<BarTick> timeModeTicks(const ViewSpan& view, double rate)
{
    std::vector<BarTick> ticks;
    const double spp = view.samplesPerPixel;
    if (!usable(spp))
        return ticks;
    if (!usable(rate))
        rate = 44100.0;
    static constexpr double kSteps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800};
    // Takes the first step at least 56 pixels wide, or an hour if none is. At 48000 Hz and 480
    // samples per pixel, 0.5 s gives 50 pixels and 1 s gives 100, so 1 s is used.
    double step = 3600.0;
    for (const double s : kSteps)
        if (s * rate / spp >= 56.0) {
            step = s;
            break;
        }
    const double stepSamples = step * rate;
    const std::int64_t start = view.start, end = view.end();
    const bool halves = stepSamples * 0.5 / spp >= 9.0;
    for (double k = std::max(0.0, std::floor(static_cast<double>(start) / stepSamples)); ticks.size() <= kTickCap; k += 1.0) {
        const std::int64_t at = roundSample(k * stepSamples);
        if (at > end)
            break;
        const auto n = static_cast<std::int32_t>(std::min(k + 1.0, 2147483647.0));
        ticks.push_back({at, n, 1, true, true});
        if (halves) {
            const std::int64_t half = roundSample((k + 0.5) * stepSamples);
            if (half >= start && half <= end)
                ticks.push_back({half, n, 2, false, false});
        }
    }
    return ticks;
}

TempoRecord tempoAt(const TempoRecord& tempo, std::int64_t time)
{
    TempoRecord r = tempo;
    r.hostTimeMap.reset();
    if (tempo.hostTimeMap == nullptr || !hasMeters(*tempo.hostTimeMap))
        return r;
    const midi::HostTimeMap& map = *tempo.hostTimeMap;
    const double t = static_cast<double>(std::max<std::int64_t>(time, 0));
    r.bpm = map.tempoAtSample(t);
    const midi::HostBar bar = map.meters->barAt(map.ppqAtSample(t));
    r.numerator = bar.numerator;
    r.denominator = bar.denominator;
    return r;
}

std::vector<std::int64_t> snapLines(const ViewSpan& view, const TempoRecord& tempo, int snapIndex)
{
    std::vector<std::int64_t> lines;
    const double spp = view.samplesPerPixel;
    if (!usable(spp))
        return lines;
    snapIndex = std::clamp(snapIndex, 0, 8);
    // Widths are taken at the view's start, so one step is used across the view even if the tempo
    // changes within it.
    const TempoRecord widths = tempoAt(tempo, std::max<std::int64_t>(view.start, 0));
    static constexpr double kBeats[] = {0.0, 0.0, 2.0, 1.0, 0.5, 0.25, 0.125, 1.0 / 3.0, 1.0 / 6.0};
    const double spb = widths.samplesPerBeat();
    if (!usable(spb))
        return lines;
    double beats = kBeats[snapIndex];  // 0: a bar
    // Index 0 takes the finest step at least 14 pixels wide; if none is, beats stays 0 and the bar
    // length is used.
    if (snapIndex == 0) {
        beats = 0.0;
        for (const double b : {0.125, 0.25, 0.5, 1.0, 2.0})
            if (b * spb / spp >= 14.0) {
                beats = b;
                break;
            }
    }
    // In quarter notes: 6/8 gives 3.
    const double barBeats = widths.numerator * 4.0 / widths.denominator;
    const double stepSamples = (beats > 0.0 ? beats : barBeats) * spb;
    if (!usable(stepSamples) || stepSamples / spp < 4.0)
        return lines;
    const std::int64_t start = view.start, end = view.end();
    if (tempo.hostTimeMap == nullptr) {
        for (double k = std::max(0.0, std::floor(static_cast<double>(start) / stepSamples)); lines.size() <= kSnapLineCap; k += 1.0) {
            const std::int64_t at = roundSample(k * stepSamples);
            if (at > end)
                break;
            lines.push_back(at);
        }
        return lines;
    }
    const midi::HostTimeMap& map = *tempo.hostTimeMap;
    if (!hasMeters(map))
        return lines;
    const midi::HostBar first = map.meters->barAt(map.ppqAtSample(static_cast<double>(std::max<std::int64_t>(start, 0))));
    for (std::int64_t b = first.number; lines.size() <= kSnapLineCap && b - first.number <= kBarRun; ++b) {
        const midi::HostBar bar = map.meters->barStart(b);
        const double step = beats > 0.0 ? beats : bar.length;
        if (!usable(step))
            break;
        // Lines start afresh in each bar: a 7/8 bar of 3.5 quarters with step 2 has lines at 0 and
        // 2, then the next bar begins. The tolerance keeps a sum that falls just short of the
        // bar's end from doubling the next bar's first line.
        for (double pos = bar.start; pos < bar.start + bar.length - 1e-9 && lines.size() <= kSnapLineCap; pos += step) {
            const double sample = map.sampleAtPpq(pos);
            if (!std::isfinite(sample))
                return lines;
            const std::int64_t at = roundSample(sample);
            if (at > end)
                return lines;
            if (at >= 0 && at >= start)
                lines.push_back(at);
        }
    }
    return lines;
}

std::string formatBarsBeats(std::int64_t time, const TempoRecord& tempo)
{
    if (tempo.hostTimeMap != nullptr && hasMeters(*tempo.hostTimeMap)) {
        const midi::HostTimeMap& map = *tempo.hostTimeMap;
        const double beat = map.ppqAtSample(static_cast<double>(std::max<std::int64_t>(time, 0)));
        if (std::isfinite(beat)) {
            const midi::HostBar bar = map.meters->barAt(beat);
            const double inBar = (beat - bar.start) / (4.0 / bar.denominator);
            const auto [b, tick] = beatAndTick(inBar, bar.numerator, 1e-6);
            return barsBeatsText(bar.number, b, tick);
        }
        return barsBeatsText(1, 1, 0);
    }
    const double barLen = tempo.barSamples();
    const double spmb = tempo.samplesPerMeterBeat();
    if (time < 0 || !usable(barLen) || !usable(spmb))
        return barsBeatsText(1, 1, 0);
    // With 24000 samples per beat in 4/4, time 132000 is in bar 2, 1.5 beats in, which reads
    // 2:2:240.
    const double bar = std::floor(static_cast<double>(time) / barLen) + 1.0;
    const double inBar = (static_cast<double>(time) - (bar - 1.0) * barLen) / spmb;
    const auto [b, tick] = beatAndTick(inBar, tempo.numerator, 0.0);
    return barsBeatsText(static_cast<std::int64_t>(bar), b, tick);
}

std::string formatMinutesSeconds(std::int64_t time, double rate)
{
    if (!usable(rate))
        rate = 44100.0;
    // At 48000 Hz, 3000000 samples are 62.5 s and read 1:02.500; times below 0 read as 0.
    const double t = static_cast<double>(std::max<std::int64_t>(time, 0)) / rate;
    const int m = static_cast<int>(std::min(t / 60.0, 2147483647.0));
    char text[64];
    std::snprintf(text, sizeof text, "%d:%06.3f", m, t - 60.0 * m);
    return text;
}

// Finest step of at least 14 pixels, else a bar. With 24000 samples per beat at 500 per pixel, an
// eighth and a quarter of a beat give 6 and 12 pixels, so half a beat, 12000 samples, is returned.
double autoStep(const TempoRecord& tempo, double samplesPerPixel)
{
    const double spp = usable(samplesPerPixel) ? samplesPerPixel : 1.0;
    const double spb = tempo.samplesPerBeat();
    for (const double f : {0.125, 0.25, 0.5, 1.0, 2.0})
        if (f * spb / spp >= 14.0)
            return f * spb;
    return tempo.barSamples();
}

// Ids outside 1 to 9 are pulled into that range, so the index fits the nine-entry tables.
int divisionIndex(int chipId) { return std::clamp(chipId, 1, 9) - 1; }

double gridStep(int chipId, const TempoRecord& tempo, double samplesPerPixel)
{
    const double spb = tempo.samplesPerBeat();
    switch (divisionIndex(chipId)) {
        case 0: return autoStep(tempo, samplesPerPixel);
        case 1: return tempo.barSamples();
        case 2: return 2.0 * spb;
        case 3: return spb;
        case 4: return spb / 2.0;
        case 5: return spb / 4.0;
        case 6: return spb / 8.0;
        case 7: return spb / 3.0;
        default: return spb / 6.0;
    }
}

std::int64_t snapTime(std::int64_t time, bool snapOn, bool command, int chipId, const TempoRecord& tempo,
                      double samplesPerPixel)
{
    // Without snapping the time goes back untouched, negative values included; a snapped result is
    // 0 or more.
    if (!snapOn || command)
        return time;
    int index = divisionIndex(chipId);
    if (tempo.hostTimeMap != nullptr && hasMeters(*tempo.hostTimeMap)) {
        // The automatic step is settled from the tempo at this time. Index 1, a bar, stays if
        // nothing is wide enough; its 0 in kBeats makes snapToHostGrid() use the bar length.
        if (index == 0) {
            const TempoRecord r = tempoAt(tempo, std::max<std::int64_t>(time, 0));
            const double spp = usable(samplesPerPixel) ? samplesPerPixel : 1.0;
            const double spb = r.samplesPerBeat();
            index = 1;
            const std::pair<double, int> choices[] = {{0.125, 6}, {0.25, 5}, {0.5, 4}, {1.0, 3}, {2.0, 2}};
            for (const auto& [f, i] : choices)
                if (f * spb / spp >= 14.0) {
                    index = i;
                    break;
                }
        }
        static constexpr double kBeats[] = {0.0, 0.0, 2.0, 1.0, 0.5, 0.25, 0.125, 1.0 / 3.0, 1.0 / 6.0};
        return snapToHostGrid(time, *tempo.hostTimeMap, kBeats[index]);
    }
    const double g = gridStep(chipId, tempo, samplesPerPixel);
    if (!usable(g))
        return time;
    return std::max<std::int64_t>(0, roundSample(std::round(static_cast<double>(time) / g) * g));
}

std::int64_t snapToHostGrid(std::int64_t time, const midi::HostTimeMap& map, double beats)
{
    const std::int64_t t = std::max<std::int64_t>(time, 0);
    if (!hasMeters(map))
        return t;
    const double b = map.ppqAtSample(static_cast<double>(t));
    if (!std::isfinite(b))
        return t;
    const midi::HostBar bar = map.meters->barAt(b);
    const double d = bar.start, e = bar.length;
    // A step of 0, or one longer than the bar, becomes the bar itself.
    const double g = beats > 0.0 && beats <= e ? beats : e;
    if (!usable(g))
        return t;
    double q = std::round((b - d) / g) * g + d;
    const double n = d + e;
    // The bar's end is a line too, though the steps may not meet it: in a 3.5 quarter bar with
    // step 1, position 3.3 rounds to 3, but 3.5 is nearer and wins.
    if (q > n || std::abs(q - b) > std::abs(n - b))
        q = n;
    const double s = map.sampleAtPpq(q);
    if (!std::isfinite(s))
        return t;
    return std::max<std::int64_t>(roundSample(s), 0);
}

}  // namespace grid
}  // namespace kv6::ui::midiview
