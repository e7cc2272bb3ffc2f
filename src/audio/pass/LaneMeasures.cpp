/*
 * Reads the audio around a hit from a lane's history ring and turns it into a hat openness or a
 * tom pitch. measureHit maps the hit to a history position, copies the window into the host's
 * scratch buffer and passes it to the host's measure; for some toms the same scratch then goes to
 * findOffBandPeak, so nothing may overwrite it in between. recordLaneEvent is separate: it appends
 * to the block's event list and feeds the hat and tom rings. It relies on the host's block start,
 * length, analysis span and ring base already describing the current block.
 */
#include "audio/pass/LaneMeasures.h"

#include "runtime/RingCopy.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv6::render {
namespace {

// C++ division truncates toward zero, which would fold inputs on both sides of the base onto
// position 0. With b = 4, a = -1 gives q = 0 and remainder -1, so q drops to -1; a = -4 divides
// evenly and stays -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

constexpr int kCoarseBins = 127;
constexpr double kTwoSemitones = 1.122462;

// Bins are 2 Hz apart, so bin 0 is 68 Hz and bin 126, the last, is 320 Hz.
float binHz(int k) noexcept { return 68.0f + 2.0f * static_cast<float>(k); }
bool inside(float f, float lo, float hi) noexcept { return f >= lo && f <= hi; }

// Around a sub-harmonic of the competitor: the strongest of three bins outside
// the band whose power reaches `least`, or -1.
int subHarmonicBin(const std::array<float, kCoarseBins>& power, float frequency, float least, float lo,
                   float hi) noexcept {
    auto centre = static_cast<int>(std::round((frequency - 68.0f) / 2.0f));
    // Keeps centre - 1 and centre + 1 within the valid bins 0..126.
    centre = std::clamp(centre, 1, 125);
    int best = -1;
    float bestPower = 0.0f;
    for (int k = centre - 1; k <= centre + 1; ++k) {
        if (inside(binHz(k), lo, hi)) continue;
        const float p = power[static_cast<std::size_t>(k)];
        if (p >= least && (best < 0 || p > bestPower)) {
            best = k;
            bestPower = p;
        }
    }
    return best;
}

}  // namespace

std::int64_t roundHalfUp(double x) noexcept { return static_cast<std::int64_t>(std::floor(x + 0.5)); }

std::int64_t AnalysisHistory::positionOf(std::int64_t input) const noexcept {
    return factor <= 1 ? input - base : floorDiv(input - base, factor);
}

float AnalysisHistory::at(std::int64_t position) const noexcept {
    // Positions older than oldest() have had their slot reused by newer values, so the modulo
    // below would return the wrong sample for them.
    if (data == nullptr || length <= 0 || position < 0 || position >= written || position < oldest()) return 0.0f;
    return data[static_cast<std::size_t>(position % length)];
}

void AnalysisHistory::copy(std::int64_t from, std::int64_t count, float* out) const noexcept {
    if (count <= 0) return;
    const std::int64_t end = from + count;
    // Only [lo, written) holds values; the rest reads as zeros.
    const std::int64_t lo = data == nullptr || length <= 0 ? end : std::max<std::int64_t>(oldest(), 0);
    const std::int64_t hi = data == nullptr || length <= 0 ? end : written;
    std::int64_t p = from;
    // Zeros, ring values and zeros follow one another, and p marks how far out is filled. With
    // length 8 and written 10, a copy of 12 from position 0 writes zeros for 0..1, ring values for
    // 2..9 and zeros for 10..11. Without a ring lo equals end, so this first fill covers
    // everything.
    const std::int64_t zerosTo = std::min(end, std::max(lo, p));
    if (zerosTo > p) {
        std::fill(out, out + (zerosTo - p), 0.0f);
        p = zerosTo;
    }
    const std::int64_t valuesTo = std::min(end, hi);
    if (valuesTo > p) {
        rt::copyFromRing(data, length, p, out + (p - from), valuesTo - p);
        p = valuesTo;
    }
    if (p < end) std::fill(out + (p - from), out + count, 0.0f);
}

std::int64_t measureWindow(int lane, double rate) noexcept {
    // At 48000 Hz this is 576 + 3936 = 4512 samples; at 6000 Hz the 1024 floor applies, giving 72
    // + 1024 = 1096.
    if (lane == kTomLane) return roundHalfUp(0.012 * rate) + std::max<std::int64_t>(1024, roundHalfUp(0.082 * rate));
    if (lane == kHatLane) return roundHalfUp(0.27 * rate);
    return 0;
}

std::int64_t measurePreRoll(int lane, double rate) noexcept {
    return lane == kHatLane ? roundHalfUp(0.02 * rate) : 0;
}

float measureHit(LaneMeasureHost& host, LaneMeasureState& lane, std::int32_t laneIndex, std::int64_t hit, bool store,
                 std::int64_t windowLimit) noexcept {
    if (host.measure == nullptr) return -1.0f;
    const AnalysisHistory& history = lane.history;
    const double rate = host.measure->rate;
    const std::int64_t u = history.positionOf(hit);
    std::int64_t w = measureWindow(laneIndex, rate);
    if (windowLimit >= 0) w = std::min(w, windowLimit);
    // Only samples already written after the hit count, so a hit measured early gets a shorter
    // window.
    std::int64_t a = std::min(history.written - u, w);
    if (a <= 0) return -1.0f;
    std::int64_t c = 0;
    // The pre-roll shrinks rather than reaching back past the oldest sample the ring still holds.
    if (laneIndex == kHatLane) c = std::max<std::int64_t>(0, std::min(u - history.oldest(), measurePreRoll(kHatLane, rate)));
    // When the scratch is too small, the span after the hit is cut and the pre-roll kept.
    if (c + a > kMeasureScratch) a = kMeasureScratch - c;
    if (a <= 0) return -1.0f;

    // The read starts c history samples before the hit's own position; the
    // base is already folded into u.
    const std::int64_t s = u - c;
    const std::int64_t total = c + a;
    history.copy(s, total, host.scratch.data());
    const float g = host.measure->measure(laneIndex, host.scratch.data(), total, c);

    if (laneIndex == kHatLane) {
        // A hit at the stored position may replace its own earlier value; an older hit can't.
        if (store && g >= 0.0f && lane.hatOpennessPos <= hit) {
            lane.hatOpenness = std::min(1.0f, g);
            lane.hatOpennessPos = hit;
        }
        return g;
    }
    if (laneIndex != kTomLane || host.refineToms == 0 || host.mode != 2) return g;
    const float reference = host.referenceTomPitch;
    // Written as negated comparisons so that NaN also leaves here, before the logarithm.
    if (!(g > 0.0f) || !(reference > 0.0f)) return g;
    // Refinement applies only within 1.5 semitones of the reference: for 100 Hz, roughly 91.7 to
    // 109.1 Hz.
    if (std::abs(12.0 * std::log2(static_cast<double>(g) / reference)) > 1.5) return g;
    const std::int64_t aPrime = a - roundHalfUp(0.012 * rate);
    const std::int64_t n = std::min(std::max<std::int64_t>(1024, roundHalfUp(0.082 * rate)), aPrime);
    // This empty band contains no bin; it stays in place when no samples remain past the first 12
    // ms.
    float lo = 1.0f;
    float hi = 0.0f;
    if (rate > 0.0 && aPrime > 0) {
        // The wider of two margins wins. At 48000 Hz with n = 3936, delta is about 24.4 Hz, so g =
        // 120 gives about 95.6 to 144.4 Hz, beyond the two-semitone limits of 106.9 and 134.7.
        const double delta = 2.0 * rate / static_cast<double>(n);
        lo = static_cast<float>(std::min(g - delta, g / kTwoSemitones));
        hi = static_cast<float>(std::max(g + delta, g * kTwoSemitones));
    }
    const OffBandPeak peak =
        findOffBandPeak(host.scratch.data(), total, c, static_cast<std::int32_t>(std::max<std::int64_t>(n, 0)), rate, lo, hi);
    // The off-band pitch replaces g only if its power reaches 5 % of the strongest in-band bin; a
    // frequency of 0 means the search found nothing usable.
    return peak.frequency > 0.0f && peak.competitor >= 0.05f * peak.inBand ? peak.frequency : g;
}

OffBandPeak findOffBandPeak(const float* samples, std::int64_t count, std::int64_t start, std::int32_t n, double rate,
                            float lo, float hi) noexcept {
    OffBandPeak none;
    if (!(rate > 0.0) || n < 256 || samples == nullptr) return none;
    const std::int64_t o = roundHalfUp(0.012 * rate);
    if (start + o + n > count) return none;
    const float* x = samples + start + o;
    float energy = 0.0f;
    for (std::int32_t i = 0; i < n; ++i) energy += x[i] * x[i];
    if (energy < 1e-6f) return none;

    // The bins side by side, one pass over the samples: each point's window
    // is made once instead of once a bin, and each bin's recurrence keeps its
    // own order of operations.
    std::array<float, kCoarseBins> coefficients{}, s1{}, s2{};
    // Each bin is a Goertzel filter: its coefficient is 2 cos(2 pi f / rate), and two state values
    // per bin replace a full transform.
    for (int k = 0; k < kCoarseBins; ++k)
        coefficients[static_cast<std::size_t>(k)] =
            static_cast<float>(2.0 * std::cos(2.0 * std::numbers::pi * binHz(k) / rate));
    std::array<float, 512> windows;
    const auto un = static_cast<std::uint32_t>(n);
    // Windows are made in runs of at most 512; n = 1100 goes as 512, 512 and 76. The filter states
    // carry over between runs.
    for (std::uint32_t from = 0; from < un; from += windows.size()) {
        const auto run = static_cast<std::uint32_t>(std::min<std::size_t>(windows.size(), un - from));
        map::tomWindowRun(from, run, un, windows.data());  // float(0.5 - 0.5 cos(2 pi i / (n - 1)))
        for (std::uint32_t j = 0; j < run; ++j) {
            const float xw = x[from + j] * windows[j];
            for (std::size_t k = 0; k < kCoarseBins; ++k) {
                const float v = xw + coefficients[k] * s1[k] - s2[k];
                s2[k] = s1[k];
                s1[k] = v;
            }
        }
    }
    std::array<float, kCoarseBins> power{};
    // The squared magnitude follows from the two final states, without computing a phase.
    for (std::size_t k = 0; k < kCoarseBins; ++k)
        power[k] = s1[k] * s1[k] + s2[k] * s2[k] - coefficients[k] * s1[k] * s2[k];
    float inBand = 0.0f;
    for (int k = 0; k < kCoarseBins; ++k)
        if (inside(binHz(k), lo, hi)) inBand = std::max(inBand, power[static_cast<std::size_t>(k)]);

    float best = 0.0f;
    int j = 0;
    // Bin 0 has only an upper neighbour, so it is tested apart from the loop.
    if (!inside(binHz(0), lo, hi) && power[0] >= power[1]) best = std::max(power[0], 0.0f);
    for (int k = 1; k < kCoarseBins; ++k) {
        if (inside(binHz(k), lo, hi)) continue;
        const float p = power[static_cast<std::size_t>(k)];
        // Neighbours inside the band count too, so the falling slope of an in-band peak isn't
        // mistaken for a peak of its own.
        const bool peak = p >= power[static_cast<std::size_t>(k - 1)] &&
                          (k == kCoarseBins - 1 || p >= power[static_cast<std::size_t>(k + 1)]);
        if (peak && p > best) {
            best = p;
            j = k;
        }
    }
    const float f = binHz(j);
    // A strong overtone can hide the fundamental, so a third and then a half of the frequency are
    // tried. For 240 Hz, the bins at 78..82 Hz need 62 % of best; failing that, those at 118..122
    // Hz need 50 %. Only j moves, and best keeps the original peak's power.
    if (f >= 150.0f) {
        int sub = -1;
        if (f / 3.0f >= 67.0f) sub = subHarmonicBin(power, f / 3.0f, 0.62f * best, lo, hi);
        if (sub < 0 && f / 2.0f >= 67.0f) sub = subHarmonicBin(power, f / 2.0f, 0.5f * best, lo, hi);
        if (sub >= 0) j = sub;
    }
    // A peak too weak against the total energy returns frequency 0 but still reports both powers.
    if (0.35f * energy >= best) return {0.0f, inBand, best};

    // The second pass starts 46 ms after start and ends at the same sample as the first, so it
    // refines the frequency on the later part of the sound.
    const std::int64_t o2 = roundHalfUp(0.046 * rate);
    const std::int64_t len2 = o + n - o2;
    if (len2 < 256) return {binHz(j), inBand, best};
    const float* y = samples + start + o2;
    int winner = -1;
    double winnerPower = 0.0;
    // The range is cut at the edges: j = 1 gives bins 0..5 and j = 126 gives 122..126, so it never
    // exceeds nine bins.
    const int first = std::max(j, 4) - 4;
    const int last = std::min(j, 122) + 4;
    // The nine bins near j side by side, likewise.
    constexpr int kNearBins = 9;
    const int bins = last - first + 1;
    std::array<double, kNearBins> c{}, t1{}, t2{};
    for (int k = 0; k < bins; ++k)
        c[static_cast<std::size_t>(k)] = 2.0 * std::cos(2.0 * std::numbers::pi * binHz(first + k) / rate);
    for (std::int64_t i = 0; i < len2; ++i) {
        const double window =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(len2 - 1));
        for (std::size_t k = 0; k < static_cast<std::size_t>(bins); ++k) {
            const double v = y[i] * window + c[k] * t1[k] - t2[k];
            t2[k] = t1[k];
            t1[k] = v;
        }
    }
    for (int k = first; k <= last; ++k) {
        const auto b = static_cast<std::size_t>(k - first);
        const double p = t1[b] * t1[b] + t2[b] * t2[b] - c[b] * t1[b] * t2[b];
        if (inside(binHz(k), lo, hi)) continue;
        if (winner < 0 || p > winnerPower) {
            winner = k;
            winnerPower = p;
        }
    }
    if (winner < 0) winner = first;
    // Both powers come from the first pass, so the caller compares values taken over the same
    // window.
    return {binHz(winner), inBand, best};
}

void recordLaneEvent(const LaneEventContext& context, std::uint8_t lane, std::int32_t offset, std::int32_t value,
                     std::int32_t value2, std::uint8_t code, float level, float measure, std::uint8_t tag) noexcept {
    // A full list returns before the ring is reached, so an event missing from the list is missing
    // from the ring as well.
    if (context.count == nullptr || context.list == nullptr || *context.count >= context.capacity) return;
    context.list[*context.count] = {lane, code, tag, 0, offset, level, measure, value, value2};
    ++*context.count;
    if ((lane != kHatLane && lane != kTomLane) || context.host == nullptr) return;
    LaneMeasureHost& host = *context.host;
    MeasureRing& ring = host.rings[lane == kHatLane ? 0 : 1];
    std::int64_t q = 0;
    const std::int32_t factor = context.history != nullptr ? context.history->factor : 1;
    if (factor <= 1) {
        // ringBase marks the block's end, so the offset counts back from it: offset 100 of a
        // 512-sample block with ringBase 10000 gives 9588.
        q = offset - host.blockLength + ring.ringBase;
    } else {
        const std::int64_t count = host.analysisCount;
        std::int64_t p = context.history->positionOf(host.blockStart + offset) - host.analysisFirst;
        // Rounding to history positions can fall outside the analysis block; the clamp keeps the
        // entry within it, and an empty block yields ringBase itself.
        p = std::clamp<std::int64_t>(p, 0, std::max<std::int64_t>(count - 1, 0));
        q = p - count + ring.ringBase;
    }
    // Only this thread advances writeCount, so a relaxed load suffices. The ring counts as full at
    // 64 unread entries.
    const std::int64_t write = ring.writeCount.load(std::memory_order_relaxed);
    if (!ring.enabled || write - ring.readCount.load(std::memory_order_acquire) > kMeasureRingSize - 1) return;
    ring.entries[static_cast<std::size_t>(write % kMeasureRingSize)] = {q, measure, -1, level};
    // The release store comes after the entry is written, so a consumer that acquires the new
    // count sees the complete entry.
    ring.writeCount.store(write + 1, std::memory_order_release);
}

}  // namespace kv6::render
