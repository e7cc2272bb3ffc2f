/*
 * Finds drum-like hits in a mono recording and measures each one's length, level and band shape.
 * analyzeHitFeatures drives it: an envelope and short-window RMS feed an onset function, its peaks
 * are picked, and findOnsets moves each peak back to the sample where the hit begins.
 * measureHitSegments then fills in the ends, levels and band values, comparing them with the noise
 * spectrum kept in the context, which must therefore be computed first. Short, quiet and outlying
 * hits are dropped and the rest measured again. Positions switch between samples, envelope blocks,
 * RMS windows and 256-sample frames, so each index needs its own divisor.
 */
#include "ui/zemedit/hits/HitFeatures.h"

#include "analysis/dsp/RealFft.h"

#include <algorithm>
#include <array>
#include <memory>
#include <cmath>
#include <limits>
#include <numbers>

namespace kv6::ui::zemedit::logic {

namespace {

constexpr int kBands = 12;
// These narrow bands serve onset detection only; the 12 wide ones above describe a hit's shape.
constexpr int kLogBands = 96;
constexpr std::int64_t kHop = 256;
// Marks a band without usable energy. It must be filtered out before median or percentile, because
// NaN has no order and would break nth_element.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The element at floor(q (m - 1)) of a sorted copy; 0 for an empty list.
template <typename T>
T percentile(std::vector<T> values, double q)
{
    // The list is taken by value because nth_element reorders it. For five values and q = 0.95 the
    // index is floor(3.8) = 3, the fourth smallest, with no interpolation.
    if (values.empty())
        return T{};
    const auto at = static_cast<std::size_t>(std::floor(q * static_cast<double>(values.size() - 1)));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

// The element at floor(m / 2) of a sorted copy (the upper median).
template <typename T>
T median(std::vector<T> values)
{
    if (values.empty())
        return T{};
    const std::size_t at = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

std::int64_t roundHalfAway(double x) { return static_cast<std::int64_t>(std::lround(x)); }

std::int64_t truncated(double x) { return static_cast<std::int64_t>(std::trunc(x)); }

// A plan of 2^order points with its symmetric Hann window over size - 1.
struct WindowedFft {
    std::shared_ptr<const dsp::RealFftPlan> plan;
    std::vector<float> window, frame, spectrum;
    std::size_t size = 0;

    explicit WindowedFft(std::uint32_t order)
        : plan(dsp::RealFftPlan::shared(order)), size(std::size_t{1} << order)
    {
        window.resize(size);
        const double span = static_cast<double>(size - 1);
        for (std::size_t i = 0; i < size; ++i)
            window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / span));
        frame.assign(size, 0.0f);
        // The bins are stored as real and imaginary pairs, size / 2 + 1 of them: 1026 floats hold
        // 513 bins for 1024 points.
        spectrum.assign(size + 2, 0.0f);
    }
    // The windowed frame of samples [first, first + size), zero outside [0, n).
    void load(const float* samples, std::int64_t n, std::int64_t first)
    {
        for (std::size_t i = 0; i < size; ++i) {
            const std::int64_t at = first + static_cast<std::int64_t>(i);
            frame[i] = at >= 0 && at < n ? samples[at] * window[i] : 0.0f;
        }
        plan->forwardBins(frame.data(), spectrum.data());
    }
    // Reads the result of the latest load, so a spectrum must be used or copied before the next
    // frame is loaded.
    float magnitude(std::size_t bin) const { return std::hypot(spectrum[2 * bin], spectrum[2 * bin + 1]); }
};

// Two views of one recording on different grids: env holds one peak per hopE samples, rms5 one RMS
// value per win5 samples. At 48000 Hz that is 24 and 240 samples.
struct Tracks {
    std::int64_t hopE = 1, win5 = 1, blocks = 0, windows = 0;
    std::vector<float> env, rms5;
    float noiseFloor = 0.0f;
};

Tracks envelopeAndRms(const float* x, std::int64_t n, double rate)
{
    Tracks t;
    t.hopE = std::max<std::int64_t>(1, roundHalfAway(0.0005 * rate));
    t.win5 = std::max<std::int64_t>(1, roundHalfAway(0.005 * rate));
    const auto c = static_cast<float>(std::exp(-1.0 / (0.025 * rate)));
    // Rounding up gives the leftover samples a shorter block of their own, so the end of the
    // recording is covered.
    t.blocks = (n + t.hopE - 1) / t.hopE;
    t.env.assign(static_cast<std::size_t>(t.blocks), 0.0f);
    float s = 0.0f;
    for (std::int64_t i = 0; i < t.blocks; ++i) {
        float best = 0.0f;
        const std::int64_t end = std::min((i + 1) * t.hopE, n);
        for (std::int64_t k = i * t.hopE; k < end; ++k) {
            const float a = std::abs(x[k]);
            // The follower jumps to a louder sample at once and otherwise decays to 1/e in 25 ms.
            // This keeps attacks sharp and bridges the zero crossings inside a wave. The state
            // runs on across blocks.
            s = a > s ? a : s * c;
            best = std::max(best, s);
        }
        t.env[static_cast<std::size_t>(i)] = best;
    }
    t.windows = (n + t.win5 - 1) / t.win5;
    t.rms5.assign(static_cast<std::size_t>(t.windows), 0.0f);
    for (std::int64_t w = 0; w < t.windows; ++w) {
        const std::int64_t first = w * t.win5;
        const std::int64_t end = std::min(first + t.win5, n);
        double sum = 0.0;
        for (std::int64_t k = first; k < end; ++k)
            sum += static_cast<double>(x[k]) * x[k];
        // Dividing by the real length keeps a short last window from reading too quiet.
        t.rms5[static_cast<std::size_t>(w)] = static_cast<float>(std::sqrt(sum / static_cast<double>(end - first)));
    }
    t.noiseFloor = percentile(t.rms5, 0.05);
    return t;
}

// The onset-detection function over frames of 256 samples: log-band flux plus envelope rise.
std::vector<float> onsetFunction(const float* x, std::int64_t n, double rate, const Tracks& t)
{
    std::array<std::int64_t, kLogBands + 1> e{};
    const double fmax = std::min(0.45 * rate, 16000.0);
    for (int i = 0; i <= kLogBands; ++i) {
        const double f = 30.0 * std::pow(fmax / 30.0, static_cast<double>(i) / kLogBands);
        const std::int64_t bin = roundHalfAway(f / rate * 2048.0);
        // Edges are spaced by equal ratios from 30 Hz up to at most 16000 Hz. Bin 0 is left out so
        // a constant offset adds nothing.
        e[static_cast<std::size_t>(i)] = bin <= 0 ? 1 : std::min<std::int64_t>(bin, 1024);
    }
    const std::int64_t frames = (n + kHop - 1) / kHop;
    std::vector<float> S(static_cast<std::size_t>(frames * kLogBands), 0.0f);
    WindowedFft fft(11);
    for (std::int64_t f = 0; f < frames; ++f) {
        // Starting 1024 samples early centres the 2048-point frame on f * 256. The first frames
        // reach before the recording and are filled with zeros.
        fft.load(x, n, f * kHop - 1024);
        float* row = S.data() + f * kLogBands;
        for (int b = 0; b < kLogBands; ++b) {
            const std::int64_t lo = e[static_cast<std::size_t>(b)];
            // Neighbouring low edges can round to the same bin. At 48000 Hz the first two are both
            // 1, so hi is raised to 2, which keeps the band from being empty and the mean below
            // from dividing by zero.
            const std::int64_t hi = std::max(e[static_cast<std::size_t>(b) + 1], lo + 1);
            float sum = 0.0f;
            for (std::int64_t k = lo; k < hi; ++k)
                sum += fft.magnitude(static_cast<std::size_t>(k));
            row[b] = std::log10(1.0f + 10.0f * (sum / static_cast<float>(hi - lo)));
        }
    }
    std::vector<float> flux(static_cast<std::size_t>(frames), 0.0f), rise(static_cast<std::size_t>(frames), 0.0f);
    const std::int64_t lastBlock = t.blocks - 1;
    // Each frame is compared with the one two hops earlier, so the first two have no reference and
    // stay 0.
    for (std::int64_t f = 2; f < frames; ++f) {
        const float* now = S.data() + f * kLogBands;
        const float* before = S.data() + (f - 2) * kLogBands;
        double sum = 0.0;
        for (int b = 0; b < kLogBands; ++b) {
            // The reference is the loudest of the band and its two neighbours, so a tone sliding
            // into the next band does not look like an attack. With 0.2, 0.5 and 0.3 before and
            // 0.6 now, only 0.1 counts.
            float ref = before[b];
            if (b > 0)
                ref = std::max(ref, before[b - 1]);
            if (b + 1 < kLogBands)
                ref = std::max(ref, before[b + 1]);
            sum += std::max(0.0f, now[b] - ref);
        }
        flux[static_cast<std::size_t>(f)] = static_cast<float>(sum / kLogBands);
        // Converts the frame index to an envelope block: frame 10 at 48000 Hz is sample 2560,
        // block 106.
        const std::int64_t a = std::min(f * kHop / t.hopE, lastBlock);
        const std::int64_t a2 = std::min((f - 2) * kHop / t.hopE, lastBlock);
        rise[static_cast<std::size_t>(f)] =
            std::max(0.0f, std::log10(1.0f + 50.0f * t.env[static_cast<std::size_t>(a)]) -
                               std::log10(1.0f + 50.0f * t.env[static_cast<std::size_t>(a2)]));
    }
    // Each part is scaled by its own 95th percentile so that neither dominates the sum. The lower
    // limit avoids a division by zero in silent material.
    const float qf = std::max(percentile(flux, 0.95), 1e-6f);
    const float qr = std::max(percentile(rise, 0.95), 1e-6f);
    std::vector<float> odf(static_cast<std::size_t>(frames));
    for (std::size_t f = 0; f < odf.size(); ++f)
        odf[f] = flux[f] / qf + rise[f] / qr;
    return odf;
}

std::vector<std::int64_t> pickPeaks(const std::vector<float>& odf, double rate)
{
    std::vector<std::int64_t> peaks;
    const auto frames = static_cast<std::int64_t>(odf.size());
    // The margin follows the recording's own strong values, so the picker adapts to its contrast.
    const float delta = 0.12f * percentile(odf, 0.95);
    // Peaks must lie about 12 ms apart: 2.25 frames at 48000 Hz, cut to 2. The start value of last
    // lets the first peak through.
    const std::int64_t minGap = std::max<std::int64_t>(1, truncated(rate * 0.012 / kHop));
    std::int64_t last = -(minGap + 1);
    // The limits keep i + 3 inside the list for the average below, so peaks in the outermost three
    // frames are not reported.
    for (std::int64_t i = 3; i <= frames - 4; ++i) {
        const float v = odf[static_cast<std::size_t>(i)];
        // Equal neighbours pass, so a flat top still counts. The gap test below can then remove
        // its second frame.
        if (!(v > 0.0f) || v < odf[static_cast<std::size_t>(i - 1)] || v < odf[static_cast<std::size_t>(i + 1)])
            continue;
        double sum = 0.0;
        const std::int64_t from = std::max<std::int64_t>(0, i - 10);
        for (std::int64_t j = from; j <= i + 3; ++j)
            sum += odf[static_cast<std::size_t>(j)];
        // The peak must exceed the mean of up to 14 frames, ten before and three after it, by
        // delta.
        if (v < static_cast<float>(sum / static_cast<double>(i + 3 - from + 1)) + delta || i - last < minGap)
            continue;
        peaks.push_back(i);
        last = i;
    }
    return peaks;
}

void noiseSpectrum(HitFeatureContext& context, const float* x, std::int64_t n)
{
    context.noiseSpectrum.assign(513, 0.0f);
    // Only full blocks are used. The caller's minimum of 4096 samples guarantees at least four.
    const std::int64_t blocks = n / 1024;
    std::vector<double> level(static_cast<std::size_t>(blocks));
    for (std::int64_t b = 0; b < blocks; ++b) {
        double sum = 0.0;
        for (std::int64_t k = b * 1024; k < (b + 1) * 1024; ++k)
            sum += static_cast<double>(x[k]) * x[k];
        level[static_cast<std::size_t>(b)] = std::sqrt(sum / 1024.0);
    }
    const double q10 = percentile(level, 0.10);
    WindowedFft fft(10);
    std::vector<double> sum(513, 0.0);
    int used = 0;
    for (std::int64_t b = 0; b < blocks; ++b) {
        // Only the quietest tenth shapes the noise estimate, so hits stay out of it. With 40
        // blocks the limit is the fourth smallest level, so the four quietest are averaged, plus
        // any that tie.
        if (level[static_cast<std::size_t>(b)] > q10)
            continue;
        fft.load(x, n, b * 1024);
        for (std::size_t k = 0; k < 513; ++k)
            sum[k] += fft.magnitude(k);
        ++used;
    }
    for (std::size_t k = 0; k < 513; ++k)
        context.noiseSpectrum[k] = static_cast<float>(sum[k] / std::max(1, used));
}

// The onsets of the picked peaks, searched on the envelope around each one.
std::vector<HitSegment> findOnsets(const std::vector<std::int64_t>& peaks, const float* x, std::int64_t n, double rate,
                                   const Tracks& t)
{
    // For each peak this finds the loudest nearby envelope block, walks back to the floor,
    // corrects for a double stroke, refines the start and then accepts or rejects it. Only
    // accepted hits update the previous-hit state, so a rejected peak does not restrict the next
    // one.
    std::vector<HitSegment> out;
    const auto& env = t.env;
    const auto E = [&](std::int64_t b) { return env[static_cast<std::size_t>(b)]; };
    const std::int64_t L = t.blocks, hopE = t.hopE;
    std::int64_t prevPeakBlock = -1, prevOnset = -1;
    bool havePrevious = false;
    for (const std::int64_t i : peaks) {
        const std::int64_t c = i * kHop + 128;
        // The search runs from 16 ms before to 40 ms after the frame's centre, but not back into
        // the previous hit's peak. At 48000 Hz, frame 100 has its centre at sample 25728 and
        // searches blocks 1040 to 1152.
        const std::int64_t lo = std::max(havePrevious ? prevPeakBlock + 1 : 0, (c - truncated(0.016 * rate)) / hopE);
        const std::int64_t hi = std::min((c + truncated(0.04 * rate)) / hopE, L - 1);
        if (hi <= lo + 1)
            continue;
        std::int64_t peakBlock = lo;
        float best = -1.0f;
        for (std::int64_t b = lo; b <= hi; ++b) {
            // Once past the centre, a fall of 10 dB ends the search, so a later, louder stroke is
            // not taken for this peak.
            if (b * hopE > c && E(b) < best * 0.3162278f)
                break;
            if (E(b) > best) {
                best = E(b);
                peakBlock = b;
            }
        }
        // The floor before the hit.
        const std::int64_t p0 = std::max<std::int64_t>(0, (c - truncated(0.08 * rate)) / hopE);
        const std::int64_t p1 = std::min(std::max((c - truncated(0.01 * rate)) / hopE, p0 + 1), L);
        // The quiet stretch from 80 to 10 ms before the centre gives two references: its 10th
        // percentile plus 3 dB is where the hit counts as started, its median is the base for
        // prominence. The small minimums keep the logarithms finite.
        float floor = 1.4125376e-7f, med = 1e-7f;
        if (p1 > p0) {
            const std::vector<float> pre(env.begin() + p0, env.begin() + p1);
            floor = std::max(percentile(pre, 0.10), 1e-7f) * 1.4125376f;
            med = std::max(percentile(pre, 0.50), 1e-7f);
        }
        double prominence = 20.0 * std::log10(std::max(best, 1e-7f) / med);
        std::int64_t b0 = peakBlock;
        while (E(b0) > floor && b0 > lo)
            --b0;
        // The envelope never fell to the floor, as when a hit lands on a ringing tail. The lowest
        // block before the peak becomes the start, and prominence is measured from there. Under 10
        // dB it is set to 0, which fails the 6 dB test at the end.
        if (E(b0) > floor) {
            std::int64_t least = lo;
            for (std::int64_t b = lo; b <= peakBlock; ++b)
                if (E(b) < E(least))
                    least = b;
            b0 = least;
            prominence = 20.0 * std::log10(std::max(best, 1e-7f) / std::max(E(least), 1e-7f));
            if (prominence < 10.0)
                prominence = 0.0;
        }
        // A flam: the onset moves to the dip before a stroke 10 dB louder.
        const std::int64_t hold = std::max<std::int64_t>(1, truncated(0.008 * rate / static_cast<double>(hopE)));
        std::int64_t onsetBlock = b0;
        float runMax = E(b0), ref = 0.0f, dipValue = 0.0f;
        std::int64_t dip = -1;
        bool inDip = false;
        // A dip opens after a fall of 1 dB and closes when the level reaches 10 dB above the peak
        // before it. With 0.1, 0.05, 0.04, 0.4 the dip sits at 0.04 and closes at 0.4, since that
        // exceeds 0.316. The onset moves there only if the dip lies at least 8 ms after b0, 16
        // blocks at 48000 Hz.
        for (std::int64_t b = b0 + 1; b <= peakBlock; ++b) {
            const float v = E(b);
            if (!inDip) {
                if (v > runMax) {
                    runMax = v;
                } else if (v <= runMax * 0.8912509f) {
                    ref = runMax;
                    dipValue = v;
                    dip = b;
                    inDip = true;
                }
            } else if (v < dipValue) {
                dipValue = v;
                dip = b;
            } else if (v >= ref * 3.1622777f) {
                if (dip - b0 >= hold)
                    onsetBlock = dip;
                runMax = v;
                inDip = false;
            }
        }
        // Refinement: the first block from which half the rise (at most 4 dB) follows at
        // once and keeps rising.
        const double riseDb = 0.5 * 20.0 * std::log10(static_cast<double>(best) / static_cast<double>(floor));
        // From a floor of 0.05 to a peak of 0.1 the rise is 6 dB, so half of it asks for a factor
        // of about 1.41. Larger rises stop at 4 dB, about 1.58.
        const auto factor = static_cast<float>(std::pow(10.0, std::min(riseDb, 4.0) / 20.0));
        const std::int64_t look = std::max<std::int64_t>(1, truncated(0.003 * rate / static_cast<double>(hopE)));
        const std::int64_t sus = std::max<std::int64_t>(1, truncated(0.006 * rate / static_cast<double>(hopE)));
        std::int64_t b = onsetBlock;
        // Steps down to the local minimum first, so the scan starts at the foot of the slope.
        while (b > lo && E(b - 1) < E(b))
            --b;
        // If no block passes the test, the peak block itself is used and then walked back below.
        std::int64_t chosen = peakBlock;
        for (std::int64_t k = b; k < peakBlock; ++k) {
            const std::int64_t jEnd = std::min(k + look, peakBlock);
            std::int64_t j = -1;
            for (std::int64_t q = k + 1; q <= jEnd; ++q)
                if (E(q) >= E(k) * factor) {
                    j = q;
                    break;
                }
            if (j < 0)
                continue;
            // The rise reached the peak itself, so there is nothing beyond it to confirm.
            if (j >= peakBlock) {
                chosen = k;
                break;
            }
            bool rising = false;
            for (std::int64_t q = j + 1; q <= std::min(j + sus, peakBlock) && !rising; ++q)
                rising = E(q) > E(q - 1);
            if (rising) {
                chosen = k;
                break;
            }
        }
        // The chosen block may lie partway up a slope, so it is walked down to its foot again.
        b = chosen;
        while (b > lo && E(b - 1) < E(b))
            --b;
        std::int64_t onset = b * hopE;
        // Onto the first sign change just before.
        const std::int64_t bound = std::max<std::int64_t>(1, onset - truncated(0.0004 * rate));
        // Looks back at most 0.4 ms, so the start falls where the wave changes sign and a cut
        // there clicks less. Zero counts as not positive, and the bound keeps s - 1 inside the
        // buffer. Without a sign change the block's first sample stands.
        for (std::int64_t s = onset; s >= bound + 1; --s) {
            if ((x[s - 1] > 0.0f) != (x[s] > 0.0f)) {
                onset = s;
                break;
            }
        }
        onset = std::clamp<std::int64_t>(onset, 0, n - 1);
        const bool afterPeak = !havePrevious || c / hopE > prevPeakBlock;
        const bool apart = prevOnset < 0 || onset - prevOnset >= truncated(0.012 * rate);
        // A hit must peak after the previous one, stand 6 dB above its surroundings and start 12
        // ms after the last onset. Otherwise one stroke with several onset peaks would be listed
        // more than once.
        if (!afterPeak || prominence < 6.0 || !apart)
            continue;
        HitSegment s;
        s.start = onset;
        out.push_back(std::move(s));
        prevPeakBlock = peakBlock;
        prevOnset = onset;
        havePrevious = true;
    }
    return out;
}

double decibels(float peak) { return 20.0 * std::log10(static_cast<double>(peak) + 1e-9); }

// The nearest non-negative distance to the templates, -1 when none is defined.
double nearestDistance(const HitSegment& s, const std::vector<std::vector<float>>& templates)
{
    double nearest = -1.0;
    for (const auto& t : templates) {
        const double d = bandDistance(s, t);
        if (d >= 0.0 && (nearest < 0.0 || d < nearest))
            nearest = d;
    }
    return nearest;
}

// Drops quiet hits whose band shape matches none of the dominant hit types (bleed).
std::vector<HitSegment> dropOutliers(std::vector<HitSegment> segments)
{
    // Builds band templates from the loud hits, derives a distance limit from their own spread,
    // and drops only hits that are both far from every template and quieter than the typical
    // matching hit.
    const std::size_t N = segments.size();
    std::vector<std::size_t> order(N);
    for (std::size_t i = 0; i < N; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return segments[a].peak > segments[b].peak; });
    // The loudest 30 percent, but at least three, form the first template: 6 of 20 hits, 3 of 6.
    const auto k = static_cast<std::size_t>(std::max<std::int64_t>(3, roundHalfAway(0.3 * static_cast<double>(N))));
    const std::vector<std::size_t> top(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(std::min(k, N)));
    std::vector<std::vector<float>> templates{bandTemplate(segments, top)};
    std::vector<double> topDb;
    for (const std::size_t i : top)
        topDb.push_back(decibels(segments[i].peak));
    const double gate = median(topDb) - 12.0;
    std::vector<std::size_t> loud;
    for (const std::size_t i : order) {
        // The order runs from loud to quiet, so the first hit more than 12 dB under the loud
        // group's median ends the list.
        if (decibels(segments[i].peak) < gate)
            break;
        loud.push_back(i);
    }
    // Loud hits at least 6 dB from every template may be another kind of hit. Three or more
    // together add a template, at most twice, so a second instrument is not thrown out as an
    // outlier.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::size_t> candidates;
        for (const std::size_t i : loud)
            if (const double d = nearestDistance(segments[i], templates); d >= 6.0)
                candidates.push_back(i);
        if (candidates.size() < 3)
            break;
        templates.push_back(bandTemplate(segments, candidates));
    }
    std::vector<double> d(N);
    std::size_t defined = 0;
    for (std::size_t i = 0; i < N; ++i) {
        d[i] = nearestDistance(segments[i], templates);
        defined += d[i] >= 0.0 ? 1 : 0;
    }
    std::vector<double> D;
    for (const std::size_t i : top)
        if (d[i] >= 0.0)
            D.push_back(d[i]);
    // Too few measurable distances give no reliable spread, so everything is kept.
    if (defined < 6 || D.size() < 3)
        return segments;
    const double med = median(D);
    std::vector<double> deviations;
    for (const double v : D)
        deviations.push_back(std::abs(v - med));
    // The factor 1.4826 scales the median deviation to a standard deviation for normal data. With
    // med 3 and mad 1 the limit is 7. With med 1 and mad 0.2, mad counts as 0.5, giving 3, which
    // is raised to 6.
    const double mad = 1.4826 * median(deviations);
    const double T = std::max(6.0, med + 4.0 * std::max(mad, 0.5));
    std::vector<double> nearDb;
    for (std::size_t i = 0; i < N; ++i)
        if (d[i] >= 0.0 && d[i] < T)
            nearDb.push_back(decibels(segments[i].peak));
    const double medL = nearDb.empty() ? -1e9 : median(nearDb);
    std::vector<HitSegment> kept;
    // An undefined distance is -1 and so falls below T: a hit that could not be compared is kept.
    // If no hit lies near a template, medL is so low that all are kept.
    for (std::size_t i = 0; i < N; ++i)
        if (d[i] < T || decibels(segments[i].peak) >= medL)
            kept.push_back(std::move(segments[i]));
    return kept;
}

}  // namespace

std::vector<float> bandTemplate(const std::vector<HitSegment>& segments, const std::vector<std::size_t>& indices)
{
    std::vector<float> out(kBands, 0.0f);
    if (indices.empty())
        return out;
    for (int b = 0; b < kBands; ++b) {
        std::vector<float> present;
        for (const std::size_t i : indices) {
            const auto& bands = segments[i].bandDb;
            if (static_cast<std::size_t>(b) < bands.size() && !std::isnan(bands[static_cast<std::size_t>(b)]))
                present.push_back(bands[static_cast<std::size_t>(b)]);
        }
        // A band counts only when at least half the hits have it. Of four hits, one value gives
        // NaN, while two give their upper median.
        out[static_cast<std::size_t>(b)] = 2 * present.size() < indices.size() ? kNaN : median(present);
    }
    return out;
}

// Compares shapes regardless of loudness, in dB. It returns -1 when fewer than two bands are
// present on both sides, which callers must test before treating the value as a distance.
double bandDistance(const HitSegment& segment, const std::vector<float>& tmpl)
{
    const std::size_t bands = std::min({segment.bandDb.size(), segment.floorDb.size(), tmpl.size()});
    std::vector<double> differences;
    for (std::size_t b = 0; b < bands; ++b)
        if (!std::isnan(segment.bandDb[b]) && !std::isnan(tmpl[b]))
            differences.push_back(static_cast<double>(segment.bandDb[b]) - tmpl[b]);
    if (differences.size() < 2)
        return -1.0;
    // The median difference is the level offset, removed so a soft and a hard stroke of one drum
    // match. Differences of -6, -6 and -3 give offset -6, errors 0, 0 and 3, and a distance of
    // about 1.73.
    const double offset = median(differences);
    double sum = 0.0;
    int count = 0;
    for (std::size_t b = 0; b < bands; ++b) {
        if (std::isnan(tmpl[b]))
            continue;
        if (!std::isnan(segment.bandDb[b])) {
            const double e = segment.bandDb[b] - tmpl[b] - offset;
            sum += e * e;
            ++count;
        } else if (tmpl[b] + offset > segment.floorDb[b] + 6.0) {
            const double e = tmpl[b] + offset - segment.floorDb[b];
            sum += e * e;
            ++count;
        }
    }
    return std::sqrt(sum / std::max(1, count));
}

// Expects segments in order of start, since each one's end is limited by the next, and rms5
// computed with the same win5. It overwrites the measured fields and can be run again on a reduced
// list.
void measureHitSegments(std::vector<HitSegment>& segments, const float* x, std::uint64_t count,
                        HitFeatureContext& context, const std::vector<float>& rms5, std::int64_t win5,
                        float noiseFloor)
{
    const auto n = static_cast<std::int64_t>(count);
    const double rate = context.sampleRate;
    const auto m = static_cast<std::int64_t>(rms5.size());
    const auto G = static_cast<double>(noiseFloor);
    WindowedFft fft(10);
    std::vector<float> pre(513), post(513);
    for (std::size_t k = 0; k < segments.size(); ++k) {
        HitSegment& s = segments[k];
        const std::int64_t next = k + 1 < segments.size() ? segments[k + 1].start : n;
        const std::int64_t w0 = s.start / win5;
        // 60 ms in RMS windows, 12 at 48000 Hz. It sets how far to look for the loudest window
        // and, as hold, how long quiet must last.
        const std::int64_t J = truncated(0.06 * rate / static_cast<double>(win5));
        const std::int64_t last = std::min(w0 + J + 1, m);
        std::int64_t peakWin = w0;
        for (std::int64_t w = w0; w < last; ++w)
            if (rms5[static_cast<std::size_t>(w)] > rms5[static_cast<std::size_t>(peakWin)])
                peakWin = w;
        float largest = 0.0f;
        for (std::int64_t i = s.start; i < std::min(last * win5, n); ++i)
            largest = std::max(largest, std::abs(x[i]));
        // A hit ends 54 dB below its own peak or at twice the noise floor, whichever is higher, so
        // a noisy recording does not stretch every tail.
        const double thr = std::max(0.0019952622 * largest, 2.0 * G);
        // The end stays 1 ms clear of the next onset and within 6 seconds of the start.
        const std::int64_t maxEnd = std::min({next - truncated(0.001 * rate), n, s.start + truncated(6.0 * rate)});
        const std::int64_t hold = std::max<std::int64_t>(1, J);
        std::int64_t end = -1, quiet = 0, firstQuiet = -1;
        for (std::int64_t w = peakWin + 1; w < m && w * win5 < maxEnd; ++w) {
            const double v = rms5[static_cast<std::size_t>(w)];
            // The noise power is subtracted before the comparison, and the inner limit of 0
            // protects the square root in windows quieter than the floor.
            if (thr > std::sqrt(std::max(v * v - G * G, 0.0))) {
                if (quiet++ == 0)
                    firstQuiet = w;
                // Only an unbroken run of quiet windows ends the hit, because a louder one resets
                // the count. The end is then placed one window after the run began, not where it
                // was confirmed.
                if (quiet >= hold) {
                    end = std::min((firstQuiet + 1) * win5, maxEnd);
                    break;
                }
            } else {
                quiet = 0;
            }
        }
        // No lasting quiet was found, so the hit runs to its limit, but always holds at least one
        // sample.
        if (end < 0)
            end = std::max(maxEnd, s.start + 1);
        s.end = end;
        float peak = 0.0f;
        double sum = 0.0;
        for (std::int64_t i = s.start; i < end; ++i) {
            peak = std::max(peak, std::abs(x[i]));
            sum += static_cast<double>(x[i]) * x[i];
        }
        s.peak = peak;
        s.rms = static_cast<float>(std::sqrt(sum / static_cast<double>(std::max<std::int64_t>(1, end - s.start))));

        // This frame ends exactly where the one at the onset begins, so it shows what was already
        // sounding before the hit.
        fft.load(x, n, s.start - 1024);
        for (std::size_t b = 0; b < 513; ++b)
            pre[b] = fft.magnitude(b);
        fft.load(x, n, s.start);
        for (std::size_t b = 0; b < 513; ++b)
            post[b] = fft.magnitude(b);
        s.bandDb.assign(kBands, kNaN);
        s.floorDb.assign(kBands, 0.0f);
        for (int P = 0; P < kBands; ++P) {
            const double fLo = 60.0 * std::pow(200.0, P / 12.0);
            const double fHi = 60.0 * std::pow(200.0, (P + 1) / 12.0);
            // The bands split 60 to 12000 Hz into twelve equal ratios. At 48000 Hz the first spans
            // 60 to 93 Hz and covers bin 1 alone; the second covers bins 1 to 3, so low bands may
            // share bins.
            const std::int64_t lo = std::max<std::int64_t>(1, truncated(fLo * 1024.0 / rate));
            const std::int64_t hi = std::min<std::int64_t>(truncated(fHi * 1024.0 / rate) + 1, 513);
            double E = 0.0, B = 0.0;
            for (std::int64_t bin = lo; bin < hi; ++bin) {
                const auto at = static_cast<std::size_t>(bin);
                const double p = post[at], q = pre[at];
                const double noise = at < context.noiseSpectrum.size() ? context.noiseSpectrum[at] : 0.0;
                E += p * p;
                // The background is the louder of the sound just before the hit and the general
                // noise, bin by bin, so a ringing earlier hit is not credited to this one.
                B += std::max(q * q, noise * noise);
            }
            B *= 3.9810717;
            s.floorDb[static_cast<std::size_t>(P)] = static_cast<float>(10.0 * std::log10(B + 1e-20));
            // A band is reported only when its energy exceeds the background by 6 dB, already
            // multiplied into B. Otherwise it stays NaN, and floorDb tells how loud it could have
            // been unnoticed.
            if (lo < hi && E > B)
                s.bandDb[static_cast<std::size_t>(P)] = static_cast<float>(10.0 * std::log10(E + 1e-20));
        }
        context.lastFloorDb = s.floorDb;
    }
}

std::vector<HitSegment> analyzeHitFeatures(HitFeatureContext& context, const float* samples, std::uint64_t count,
                                           double rate)
{
    // Written as a negated comparison so a NaN rate is refused as well.
    if (count < 4096 || !(rate > 0.0) || samples == nullptr)
        return {};
    context.sampleRate = rate;
    const auto n = static_cast<std::int64_t>(count);
    const Tracks tracks = envelopeAndRms(samples, n, rate);
    const std::vector<float> odf = onsetFunction(samples, n, rate, tracks);
    const std::vector<std::int64_t> peaks = pickPeaks(odf, rate);
    noiseSpectrum(context, samples, n);
    std::vector<HitSegment> segments = findOnsets(peaks, samples, n, rate, tracks);
    measureHitSegments(segments, samples, count, context, tracks.rms5, tracks.win5, tracks.noiseFloor);
    std::vector<HitSegment> kept;
    const double shortest = 0.015 * rate;
    for (auto& s : segments) {
        const std::int64_t length = s.end - s.start;
        // Drops hits under 15 ms or with a peak below -45 dB.
        if (length > 0 && static_cast<double>(length) >= shortest && s.peak >= 0.005623413f)
            kept.push_back(std::move(s));
    }
    // With five hits or fewer there is too little to tell a bleed from a real hit.
    if (kept.size() > 5)
        kept = dropOutliers(std::move(kept));
    // A removed hit no longer limits the one before it, so ends, and the levels that depend on
    // them, must be measured again on the final list.
    measureHitSegments(kept, samples, count, context, tracks.rms5, tracks.win5, tracks.noiseFloor);
    return kept;
}

}  // namespace kv6::ui::zemedit::logic
