// One hop of spectral processing: phase rotation, energies, the frequency map built from
// spectral peaks, map application, and phase prediction from neighbouring bands.
#include "audio/voices/stretch/StretchEngine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv6::dsp {

namespace {

// A fractional bin position: i = floor(x), t = x - i, and which of bins i and i + 1 lie in
// [0, bands). Positions outside (-1, bands) read as 0.
struct BinPosition {
    int i = 0;
    float t = 0.0f;
    bool lo = false;
    bool hi = false;
};

inline BinPosition positionOf(float x, int bands)
{
    BinPosition p;
    // The negated test also sends NaN here, leaving lo and hi false so that readAt returns zero
    // without touching the array.
    if (!(x > -1.0f && x < static_cast<float>(bands)))
        return p;
    // The cast truncates towards zero, so negative positions need one step down to reach the
    // floor: x = -0.25 gives i = -1 and t = 0.75, and readAt then returns 0.75 of bin 0.
    int i = static_cast<int>(x);
    if (x < static_cast<float>(i))
        --i;
    p.i = i;
    p.t = x - static_cast<float>(i);
    p.lo = i >= 0;
    p.hi = i + 1 < bands;
    return p;
}

// lo + (hi - lo) x t, with bins outside the spectrum read as 0.
template <typename T>
inline T readAt(const T* v, const BinPosition& p)
{
    const T lo = p.lo ? v[p.i] : T{};
    const T hi = p.hi ? v[p.i + 1] : T{};
    return lo + (hi - lo) * p.t;
}

template <typename T>
inline T readAt(const T* v, int bands, float x)
{
    return readAt(v, positionOf(x, bands));
}

// ceil(x) limited to [0, limit] before it becomes an integer.
inline int ceilIndex(float x, int limit)
{
    // NaN lands here as well. Both limits are tested before the cast because converting an
    // out-of-range float to int is undefined.
    if (!(x > 0.0f))
        return 0;
    if (x >= static_cast<float>(limit))
        return limit;
    return static_cast<int>(std::ceil(x));
}

inline int truncIndex(float x, int limit)
{
    if (!(x > 0.0f))
        return 0;
    if (x >= static_cast<float>(limit))
        return limit;
    return static_cast<int>(x);
}

// Added to energy denominators so that a silent band divides 0 by a small number instead of 0 by
// 0; predictBands also uses it as the squared magnitude below which a phase counts as missing.
constexpr float tiny = 1e-15f;

}  // namespace

StretchEngine::HopConstants StretchEngine::hopConstants() const
{
    HopConstants k{};
    // Smoothing width in bins, N / I. With N = 6144 and I = 1323 it is about 4.64, and longStep
    // rounds to 5.
    k.smoothingWidth = static_cast<float>(stft.size) / static_cast<float>(stft.interval);
    k.longStep = static_cast<int>(std::lround(k.smoothingWidth));
    k.W = std::max(hopRatio, 0.5f);
    return k;
}

// Turns last hop's output and the previous input by the same factor, so under the identity map the
// turn cancels in applyMap apart from rounding. With a shifted map the output band and its source
// bin turn by different amounts, and that difference carries the pitch change. One table serves
// the whole set, which is why the engines need equal sizes.
void StretchEngine::rotate(StretchEngine* const* set, int count, int channel)
{
    // rot_b = e^(i 2 pi (b + 1/2) I / N), built at set-up by the same f32 recurrence.
    const Complex32* rot = set[0]->rotation.data();
    const int nb = set[0]->bands;
    for (int e = 0; e < count; ++e) {
        auto& ch = set[e]->binStates[static_cast<std::size_t>(channel)];
        Complex32* out = ch.output.data();
        Complex32* prev = ch.prevBin.data();
        for (int b = 0; b < nb; ++b) {
            out[b] = out[b] * rot[b];
            prev[b] = prev[b] * rot[b];
        }
    }
}

// Fills every channel's binEnergy, which applyMap reads later. With a pitch map it also sums all
// channels of all engines into the lead, so that a single set of peaks moves every channel alike.
void StretchEngine::energies(StretchEngine* const* set, int count)
{
    StretchEngine& lead = *set[0];
    const int nb = lead.bands;
    if (lead.pitchMapped) {
        float* total = lead.bandEnergy.data();
        std::fill(total, total + nb, 0.0f);
        for (int e = 0; e < count; ++e)
            for (auto& ch : set[e]->binStates) {
                const Complex32* in = ch.input.data();
                float* energy = ch.binEnergy.data();
                for (int b = 0; b < nb; ++b) {
                    energy[b] = norm(in[b]);
                    total[b] += energy[b];
                }
            }
        // smoothPasses works in place, so it gets a copy; findPeaks needs the unsmoothed sum for
        // comparison.
        std::copy(total, total + nb, lead.smoothedBandEnergy.data());
    } else {
        for (int e = 0; e < count; ++e)
            for (auto& ch : set[e]->binStates) {
                const Complex32* in = ch.input.data();
                float* energy = ch.binEnergy.data();
                for (int b = 0; b < nb; ++b)
                    energy[b] = norm(in[b]);
            }
        for (int b = 0; b < nb; ++b)
            lead.bandMap[static_cast<std::size_t>(b)] = {static_cast<float>(b), 1.0f};
        lead.identityMap = true;
    }
}

// A one-pole smoother run in both directions, so peaks are not dragged to one side. A width of 4
// gives k = 1/3, meaning each band moves the running value a third of the way towards its energy.
void StretchEngine::smoothPasses(int firstPass, int passes, float smoothingWidth)
{
    // Passes alternate downwards and upwards; the running value carries from one to the next.
    const float k = 1.0f / (1.0f + 0.5f * smoothingWidth);
    float* e = smoothedBandEnergy.data();
    // Pass 0 starts from zero and later calls resume from the carry, so calls (0, 2) and (2, 2)
    // give the same result as one call (0, 4).
    float v = firstPass == 0 ? 0.0f : smoothCarry;
    for (int pass = firstPass; pass < firstPass + passes; ++pass) {
        if (pass % 2 == 0) {
            for (int b = bands - 1; b >= 0; --b) {
                v = v + (e[b] - v) * k;
                e[b] = v;
            }
        } else {
            for (int b = 0; b < bands; ++b) {
                v = v + (e[b] - v) * k;
                e[b] = v;
            }
        }
    }
    smoothCarry = v;
}

int StretchEngine::findPeaks(const float* energy, const float* smooth, int nb, int transformSize, float ratio,
                             SpectralPeak* out, int capacity)
{
    const float n = static_cast<float>(transformSize);
    int found = 0;
    int b = 0;
    while (b < nb) {
        // The comparison is strict, so a silent spectrum (0 against 0) yields no peaks and
        // buildBandMap falls back to the identity map.
        if (!(energy[b] > smooth[b])) {
            ++b;
            continue;
        }
        // Bands 10, 11 and 12 with energies 1, 2 and 1 give weighted = 44 and sum = 4, so the
        // centre is 11. With non-negative smoothed values, a band in the run has energy above
        // zero, so sum cannot be zero.
        float weighted = 0.0f;
        float sum = 0.0f;
        int j = b;
        for (; j < nb && energy[j] > smooth[j]; ++j) {
            weighted += static_cast<float>(j) * energy[j];
            sum += energy[j];
        }
        if (found < capacity) {
            const float centre = weighted / sum;
            // Band b sits at frequency b + 1/2, so the ratio scales centre + 0.5 and the half is
            // taken off afterwards: centre 11 at ratio 1.5 moves to 1.5 x 11.5 - 0.5 = 16.75.
            out[found++] = {centre, n * (ratio * (centre + 0.5f) / n) - 0.5f};
        }
        b = j + 1;  // band j ended the run
    }
    return found;
}

void StretchEngine::collectPeaks()
{
    // Two runs are separated by at least one band, so bands / 2 + 1 entries hold every peak: 5
    // bands can have runs at 0, 2 and 4, which is 3.
    peakCount = findPeaks(bandEnergy.data(), smoothedBandEnergy.data(), bands, static_cast<int>(stft.size), pitchRatio,
                          peakList.data(), static_cast<int>(peakList.size()));
}

// Relies on peaks rising in both input and output position, which a positive pitch ratio
// guarantees. The three stretches below together write every band.
void StretchEngine::buildBandMap()
{
    BandSource* map = bandMap.data();
    identityMap = peakCount == 0;
    if (peakCount == 0) {
        for (int b = 0; b < bands; ++b)
            map[b] = {static_cast<float>(b), 1.0f};
        return;
    }
    const SpectralPeak first = peakList[0];
    // Below the first peak the shift is constant: a peak moved from 11 to 16.75 makes band 10 read
    // bin 4.25. Source positions at or below -1 read as zero.
    for (int b = 0, end = ceilIndex(first.output, bands); b < end; ++b)
        map[b] = {static_cast<float>(b) + (first.input - first.output), 1.0f};
    for (int p = 0; p + 1 < peakCount; ++p) {
        const SpectralPeak P = peakList[static_cast<std::size_t>(p)];
        const SpectralPeak Q = peakList[static_cast<std::size_t>(p + 1)];
        const float offP = P.input - P.output;
        const float offQ = Q.input - Q.output;
        const float span = Q.output - P.output;
        // Both ends round up, so r stays in [0, 1) and neighbouring pairs neither overlap nor
        // leave a gap. Two peaks with equal outputs give an empty loop, so a zero span is never
        // divided by.
        for (int b = ceilIndex(P.output, bands), end = ceilIndex(Q.output, bands); b < end; ++b) {
            const float r = (static_cast<float>(b) - P.output) / span;
            const float h = r * r * (3.0f - 2.0f * r);
            // The shift eases from P's to Q's, and the weight is the derivative of the source
            // position. At ratio 2, peaks 10.25 and 20.25 move to 21 and 41; band 31 has r = 0.5,
            // reads bin 15.25 and gets weight 1 + 1.5 x (-10) / 20 = 0.25.
            map[b] = {static_cast<float>(b) + offP + h * (offQ - offP),
                      1.0f + 6.0f * r * (1.0f - r) * (offQ - offP) / span};
        }
    }
    const SpectralPeak last = peakList[static_cast<std::size_t>(peakCount - 1)];
    // Rounds down where the earlier loops round up, so for a last peak at 41.6 band 41 is written
    // again with the plain shift. This loop therefore has to come last.
    for (int b = truncIndex(last.output, bands); b < bands; ++b)
        map[b] = {static_cast<float>(b) + (last.input - last.output), 1.0f};
}

// Moves each channel's input and energy through the lead's map, and advances last hop's output by
// the input's phase change as a first estimate. predictBands reads these estimates from the bands
// above and sets the final magnitudes.
void StretchEngine::applyMap(StretchEngine* const* set, int count, int channel)
{
    const StretchEngine& lead = *set[0];
    const int nb = lead.bands;
    const BandSource* map = lead.bandMap.data();
    for (int e = 0; e < count; ++e) {
        StretchEngine& en = *set[e];
        auto& ch = en.binStates[static_cast<std::size_t>(channel)];
        MappedBin* mapped = en.mappedOf(channel);
        Complex32* out = ch.output.data();
        const Complex32* in = ch.input.data();
        const Complex32* prev = ch.prevBin.data();
        const float* energy = ch.binEnergy.data();
        if (lead.identityMap) {
            // Every band reads its own bin with weight 1: the reads need no interpolation.
            for (int b = 0; b < nb; ++b) {
                // Holds last hop's mapped energy, so it must be read before the overwrite below.
                const float oldE = mapped[b].bandEnergy;
                const float newE = energy[b];
                mapped[b].bandEnergy = newE;
                mapped[b].input = in[b];
                const Complex32 turn = out[b] * (in[b] * conj(prev[b]));
                // Dividing by the larger energy keeps a steady band's size and shrinks an onset.
                // With magnitudes of 2 throughout, 8 / 4 = 2; if the energy jumps from 1 to 100,
                // 10 / 100 = 0.1, so an estimate from the quiet past counts for little.
                const float d = std::max(newE, oldE) + tiny;
                out[b] = {turn.re / d, turn.im / d};
            }
            continue;
        }
        for (int b = 0; b < nb; ++b) {
            const BandSource m = map[b];
            const BinPosition at = positionOf(m.sourceBin, nb);
            const float oldE = mapped[b].bandEnergy;
            // Between peaks the slope turns negative for ratios above 3 (at ratio 4 it reaches 1 -
            // 1.5 x 0.75 = -0.125), and the clamp keeps the energy valid for the later square
            // root.
            const float newE = std::max(m.amplitude, 0.0f) * readAt(energy, at);
            mapped[b].bandEnergy = newE;
            mapped[b].input = readAt(in, at);
            const Complex32 p = readAt(prev, at);
            const Complex32 turn = out[b] * (mapped[b].input * conj(p));
            const float d = std::max(newE, oldE) + tiny;
            out[b] = {turn.re / d, turn.im / d};
        }
    }
}

// Needs applyMap finished for all channels, and slices taken in ascending order: terms above b
// expect the estimates still in place there, terms below b expect final outputs. Under that order,
// slicing changes neither the draws nor the result.
void StretchEngine::predictBands(StretchEngine* const* set, int count, int from, int to, const HopConstants& k)
{
    StretchEngine& lead = *set[0];
    const int nb = lead.bands;
    const int channelsPer = lead.channels;
    const BandSource* map = lead.bandMap.data();
    const int longStep = k.longStep;
    PredictionTerms* terms = lead.predictionTerms.data();

    // Pass 1, in band order (so the draws come in the same order): the loudest pair of each
    // band and every term that does not read this hop's new outputs. The terms of the bands
    // above b read outputs that band b's turn leaves untouched, so they are final here.
    for (int b = from; b < to; ++b) {
        PredictionTerms& t = terms[b];
        int bestE = 0;
        int bestC = 0;
        float bestEnergy = lead.mappedBins[static_cast<std::size_t>(b)].bandEnergy;
        for (int e = 0; e < count; ++e)
            for (int c = 0; c < channelsPer; ++c) {
                const float energy = set[e]->mappedOf(c)[b].bandEnergy;
                // On a tie the earlier engine and lower channel win.
                if (energy > bestEnergy) {
                    bestEnergy = energy;
                    bestE = e;
                    bestC = c;
                }
            }
        t.engine = static_cast<std::uint16_t>(bestE);
        t.channel = static_cast<std::uint16_t>(bestC);
        StretchEngine& star = *set[bestE];
        const MappedBin* pred = star.mappedOf(bestC);
        const Complex32 Pin = pred[b].input;
        auto& starBins = star.binStates[static_cast<std::size_t>(bestC)];
        const Complex32* out = starBins.output.data();
        // The neighbour terms read the loudest channel's newest analysed input.
        const Complex32* in = starBins.input.data();
        // The end bands have one neighbour and take one draw, the others two. All draws come from
        // the lead's generator, and the short and long terms of one side share a draw, scaled by
        // longStep.
        if (b > 0) {
            const float J = lead.nextDraw(k.W);
            // Holds the input's phase step up to this band. If the source is at 70 degrees and the
            // bin J below at 50, the step is 20, and pass 2 adds it to the phase of the output
            // below.
            t.below = Pin * conj(readAt(in, nb, map[b].sourceBin - J));
            if (b >= longStep)
                t.belowLong = Pin * conj(readAt(in, nb, map[b].sourceBin - J * static_cast<float>(longStep)));
        }
        if (b < nb - 1) {
            const float J = lead.nextDraw(k.W);
            const MappedBin U = pred[b + 1];
            // The same step taken downwards, hence the outer conj: an output above at 100 degrees
            // with a step of 20 predicts 80 for this band.
            t.above = out[b + 1] * conj(U.input * conj(readAt(in, nb, map[b + 1].sourceBin - J)));
            if (b < nb - longStep) {
                const MappedBin V = pred[b + longStep];
                t.aboveLong = out[b + longStep]
                              * conj(V.input * conj(readAt(in, nb, map[b + longStep].sourceBin - J * static_cast<float>(longStep))));
            }
        }
    }

    // Pass 2, band by band: the terms below b read the outputs this hop has just written.
    for (int b = from; b < to; ++b) {
        const PredictionTerms& t = terms[b];
        const int bestE = t.engine;
        const int bestC = t.channel;
        StretchEngine& star = *set[bestE];
        const MappedBin P = star.mappedOf(bestC)[b];
        Complex32* out = star.binStates[static_cast<std::size_t>(bestC)].output.data();

        Complex32 phase{};
        // These conditions must match those of pass 1, since terms skipped there keep values from
        // an earlier band pass. The sum is of vectors, so louder neighbours pull the phase harder.
        if (b > 0) {
            phase = phase + out[b - 1] * t.below;
            if (b >= longStep)
                phase = phase + out[b - longStep] * t.belowLong;
        }
        if (b < nb - 1) {
            phase = phase + t.above;
            if (b < nb - longStep)
                phase = phase + t.aboveLong;
        }
        float n = norm(phase);
        // Neighbours that are silent or cancel out give no usable direction, so the band takes its
        // own input phase.
        if (n <= tiny) {
            phase = P.input;
            n = norm(P.input) + tiny;
        }
        // Only the direction of phase matters: with n = 4 and band energy 9 the factor is 1.5,
        // which brings the squared magnitude to 9.
        const Complex32 lead0 = phase * std::sqrt(P.bandEnergy / n);
        out[b] = lead0;

        // Every other channel follows the loudest one's phase change.
        for (int e = 0; e < count; ++e)
            for (int c = 0; c < channelsPer; ++c) {
                if (e == bestE && c == bestC)
                    continue;
                StretchEngine& en = *set[e];
                const MappedBin Q = en.mappedOf(c)[b];
                Complex32& target = en.binStates[static_cast<std::size_t>(c)].output[static_cast<std::size_t>(b)];
                // The general path below would reach the same values only up to rounding, so the
                // result is assigned directly.
                if (e != bestE && Q.bandEnergy == P.bandEnergy) {
                    // Identical or inverted copies of the loudest channel stay exact copies.
                    if (Q.input == P.input) {
                        target = lead0;
                        continue;
                    }
                    if (Q.input == -P.input) {
                        target = -lead0;
                        continue;
                    }
                }
                // Keeps the phase difference between the channels: with P at 30 degrees, Q at 75
                // and the new output at 100, this channel goes to 145.
                Complex32 q = lead0 * (Q.input * conj(P.input));
                float qn = norm(q);
                if (qn <= tiny) {
                    q = Q.input;
                    qn = norm(Q.input) + tiny;
                }
                target = q * std::sqrt(Q.bandEnergy / qn);
            }
    }
}

// Runs last in a hop because applyMap still needs the older input. The copy is stored unturned;
// rotate turns it at the next fresh hop.
void StretchEngine::keepPrevious(StretchEngine* const* set, int count)
{
    for (int e = 0; e < count; ++e)
        for (auto& ch : set[e]->binStates)
            std::copy(ch.input.begin(), ch.input.end(), ch.prevBin.begin());
}

// Must agree with the dispatch in transformHopStep. With two channels, a fresh pitch-mapped hop
// takes 2 + 5 + 2 + 8 + 1 = 18 steps, and an identity hop without fresh analysis takes 1 + 2 + 8 =
// 11.
int StretchEngine::hopStepCount() const
{
    const int rotation = freshAnalysis ? channels : 0;
    const int mapSteps = pitchMapped ? 5 : 1;
    return rotation + mapSteps + channels + 8 + (freshAnalysis ? 1 : 0);
}

// Steps must run once each in ascending order, with freshAnalysis, pitchMapped and hopRatio
// unchanged until the last, because every call works out its place in the hop from them again.
void StretchEngine::transformHopStep(int step)
{
    StretchEngine* self = this;
    StretchEngine* const* set = &self;
    const HopConstants k = hopConstants();
    if (freshAnalysis) {
        if (step < channels) {
            rotate(set, 1, step);
            return;
        }
        step -= channels;
    }
    if (pitchMapped) {
        switch (step) {
        case 0: energies(set, 1); return;
        case 1: smoothPasses(0, 2, k.smoothingWidth); return;
        case 2: smoothPasses(2, 2, k.smoothingWidth); return;
        case 3: collectPeaks(); return;
        case 4: buildBandMap(); return;
        default: step -= 5; break;
        }
    } else {
        if (step == 0) {
            energies(set, 1);
            return;
        }
        step -= 1;
    }
    if (step < channels) {
        applyMap(set, 1, step);
        return;
    }
    step -= channels;
    if (step < 8) {
        // Integer bounds meet without gaps and end at bands: 100 bands split as 0 to 12, 12 to 25
        // and so on up to 87 to 100.
        predictBands(set, 1, step * bands / 8, (step + 1) * bands / 8, k);
        return;
    }
    if (step == 8 && freshAnalysis)
        keepPrevious(set, 1);
}

// Needs at least one engine, as set[0] is read at once. For a group, the flags, hop constants and
// map come from the lead alone.
void StretchEngine::transformHop(StretchEngine* const* set, int count)
{
    if (count == 1) {
        StretchEngine& only = *set[0];
        for (int s = 0, n = only.hopStepCount(); s < n; ++s)
            only.transformHopStep(s);
        return;
    }
    StretchEngine& lead = *set[0];
    const HopConstants k = lead.hopConstants();
    if (lead.freshAnalysis)
        for (int c = 0; c < lead.channels; ++c)
            rotate(set, count, c);
    energies(set, count);
    if (lead.pitchMapped) {
        lead.smoothPasses(0, 4, k.smoothingWidth);
        lead.collectPeaks();
        lead.buildBandMap();
    }
    // All channels are mapped before any prediction, since choosing the loudest pair compares the
    // mapped energies of the whole set.
    for (int c = 0; c < lead.channels; ++c)
        applyMap(set, count, c);
    predictBands(set, count, 0, lead.bands, k);
    if (lead.freshAnalysis)
        keepPrevious(set, count);
}

}  // namespace kv6::dsp
