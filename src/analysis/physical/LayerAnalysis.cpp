/*
 * Measures one layer of 44100 Hz samples: onset spectra and levels over nine growing windows, then
 * band levels and spreads, autocorrelations and spectral envelopes for three blocks. computeLayer
 * does the onset part itself and hands a prefix of the same samples to computeLayerBlock for each
 * block it cannot copy. Windows, filter weights and resampling taps come from one table set built
 * on first use, while scratch buffers and FFT plans belong to the calling thread. Results are
 * rounded to fixed grids, and whatever the input is too short to measure stays NaN.
 */
#include "analysis/physical/LayerAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

namespace kv6::physical {

namespace {

constexpr double kRate = 44100.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::size_t kFftSizes[3] = {512, 2048, 8192};
// Window lengths in samples at 16 kHz, from 6 ms (96) to 1.2 s (19200).
constexpr std::size_t kRate16Lengths[9] = {96, 192, 384, 768, 1536, 3072, 6144, 12288, 19200};
// Window lengths in samples at 8 kHz, from 12 ms (96) to 768 ms (6144).
constexpr std::size_t kRate8Lengths[7] = {96, 192, 384, 768, 1536, 3072, 6144};
constexpr std::size_t kBandEnergySpan = 52920;  // 1.2 s
// The resampling kernel reaches 4410 = 10 × 441 fine steps to each side, which is ten output
// samples. At up = 160 that spans about 27 inputs on either side.
constexpr int kKernelHalf = 4410;

using TwoDoubles = double __attribute__((vector_size(16)));  // one SSE2 register

double erbRate(double f) { return 21.4 * std::log10(1.0 + 0.00437 * f); }
double erbFrequency(double e) { return (std::pow(10.0, e / 21.4) - 1.0) / 0.00437; }

// Returns 1 for 0 and 1, and n itself for a power of two; 265 gives 512.
std::size_t powerOfTwoAtLeast(std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Working buffers of one thread's layer analysis, kept between calls: the long
// windows' spectra and correlations would otherwise be fresh pages on every
// call. Each buffer is written in full before it is read.
struct LayerBuffers {
    std::vector<double> plain, sineWindowed, squares, p1, p2, cumulative;  // onset spectra
    std::vector<double> z, energy, correlation, correlationPower;           // autocorrelation
    std::vector<double> windowed, power;                                    // envelope spectra
    std::vector<double> frame, framePower, column;                          // band analysis
    std::array<std::vector<std::array<double, 96>>, 4> energies, shapes;
};

// Functions on one thread share these buffers, so none may hold a buffer across a call that fills
// the same one. That is why autocorrelation has its own correlationPower: its callers still hold z
// and correlation.
LayerBuffers& layerBuffers()
{
    thread_local LayerBuffers buffers;
    return buffers;
}

// v with at least n values, their contents left to the caller.
double* withSize(std::vector<double>& v, std::size_t n)
{
    // The vector grows but does not shrink, so the pointer holds until a later call asks for more
    // than its current size.
    if (v.size() < n)
        v.resize(n);
    return v.data();
}

// The integral of the triangle rising over [a, b] and falling over [b, c], from -inf to x.
double triangleIntegral(double x, double a, double b, double c)
{
    // The triangle has height 1, so its whole area is (c - a) / 2. For a, b, c = 0, 2, 4 and x = 3
    // the third case gives 1 + 1 - 1/4 = 1.75.
    if (x <= a)
        return 0.0;
    if (x <= b)
        return (x - a) * (x - a) / (2.0 * (b - a));
    if (x <= c)
        return (b - a) / 2.0 + (c - b) / 2.0 - (c - x) * (c - x) / (2.0 * (c - b));
    return (c - a) / 2.0;
}

// Runs inside the initialisation of layerTables, so it must not call layerTables or anything that
// does, such as downGroups.
LayerTables buildTables()
{
    LayerTables t;
    const double lo = erbRate(30.0), hi = erbRate(16000.0);
    for (int k = 0; k <= 96; ++k)
        t.erbEdges[k] = erbFrequency(lo + k * (hi - lo) / 96.0);
    const int onsetMs[9] = {6, 12, 24, 48, 96, 192, 384, 768, 1200};
    // 6 ms is 264.6 samples and becomes 265; 1200 ms is exactly 52920.
    for (int i = 0; i < 9; ++i)
        t.onsetLengths[i] = static_cast<std::size_t>(std::lround(44.1 * onsetMs[i]));
    std::size_t count = 0;
    long last = 0;
    // The lags grow geometrically from 1 to 400. Rounding repeats the small ones (k = 0 and k = 1
    // both give 1), and since the sequence does not fall, comparing with the previous lag drops
    // all duplicates. The result is ascending, which lets autocorrelations stop at the first lag
    // that is too long.
    for (int k = 0; k <= 127; ++k) {
        const long lag = std::lround(std::pow(400.0, k / 127.0));
        if (lag != last && count < t.lags.size())
            t.lags[count++] = static_cast<std::size_t>(lag);
        last = lag;
    }
    // Runs from 35 to 3500 Hz. Staying below 4000 Hz, half the 8 kHz rate, keeps the interpolation
    // in envelopes inside the spectrum.
    for (int j = 0; j < 128; ++j)
        t.envelopeFrequencies[j] = 35.0 * std::pow(100.0, j / 127.0);

    // 98 points evenly spaced on the ERB-rate scale; band b is the triangle over points b..b+2,
    // integrated over each bin's width and normalised to a sum of 1.
    double points[98];
    for (int k = 0; k < 98; ++k)
        points[k] = erbFrequency(lo + k * (hi - lo) / 97.0);
    for (int s = 0; s < 3; ++s) {
        const std::size_t size = kFftSizes[s];
        const double width = kRate / static_cast<double>(size);
        for (int b = 0; b < 96; ++b) {
            const double a = points[b], peak = points[b + 1], c = points[b + 2];
            auto& list = t.filterbanks[s][b];
            // Bin k covers (k - 0.5) to (k + 0.5) widths, so this is the first bin that can reach
            // a; the max keeps the index from going negative.
            const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(a / width - 0.5)));
            double sum = 0.0;
            for (std::size_t k = first; k <= size / 2; ++k) {
                const double binLo = (static_cast<double>(k) - 0.5) * width;
                if (binLo >= c)
                    break;
                // The weight is the triangle's area within the bin, not its height at the bin's
                // centre. At size 512 a bin is about 86 Hz wide, and a narrow low band could lie
                // between two centres and get no weight at all.
                const double w = triangleIntegral(binLo + width, a, peak, c) - triangleIntegral(binLo, a, peak, c);
                if (w > 0.0) {
                    list.emplace_back(static_cast<std::uint32_t>(k), w);
                    sum += w;
                }
            }
            for (auto& entry : list)
                entry.second /= sum;
        }
    }

    // Hann windows with size - 1 in the divisor, so both end samples are zero.
    for (int s = 0; s < 3; ++s) {
        const std::size_t size = kFftSizes[s];
        auto& window = t.bandWindows[s];
        window.resize(size);
        for (std::size_t i = 0; i < size; ++i)
            window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(size - 1));
    }
    for (int i = 0; i < 9; ++i) {
        const std::size_t length = t.onsetLengths[i];
        auto& sine = t.onsetSines[i];
        sine.resize(length);
        std::vector<double> squares(length);
        for (std::size_t m = 0; m < length; ++m) {
            // The half-sample offset makes the window symmetric without a zero at either end. The
            // norm below is the root of the window's energy, by which computeLayer divides.
            sine[m] = std::sin(M_PI * (static_cast<double>(m) + 0.5) / static_cast<double>(length));
            squares[m] = sine[m] * sine[m];
        }
        t.onsetSineNorms[i] = std::sqrt(pairwiseSum(squares.data(), length));
    }
    for (int k = 0; k < 7; ++k) {
        const std::size_t length = kRate8Lengths[k];
        auto& sine = t.envelopeSines[k];
        sine.resize(length);
        for (std::size_t i = 0; i < length; ++i)
            sine[i] = std::sin(M_PI * (static_cast<double>(i) + 0.5) / static_cast<double>(length));
    }
    // Holds e^(-iwi) for 128 frequencies and orders 1 to 48 at 8 kHz. Frequency j starts at 48 * j
    // and order i sits at i - 1 from there, the layout envelopes reads.
    t.envelopeTerms.resize(128 * 48);
    for (int j = 0; j < 128; ++j) {
        const double w = 2.0 * M_PI * t.envelopeFrequencies[j] / 8000.0;
        for (int i = 1; i <= 48; ++i) {
            const double theta = -w * i;
            t.envelopeTerms[static_cast<std::size_t>(48 * j + i - 1)] = {std::cos(theta), std::sin(theta)};
        }
    }

    t.kernel.resize(2 * kKernelHalf + 1);
    const double i0OfBeta = besselI0(5.0);
    // A sinc with zeros every 441 steps under a Kaiser window of beta 5. One step is 1 / (44100 ×
    // up) s, so the cutoff is half the output rate for either value of up.
    for (int m = -kKernelHalf; m <= kKernelHalf; ++m) {
        const double x = m / 441.0;
        const double sinc = m == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double r = static_cast<double>(m) / kKernelHalf;
        t.kernel[static_cast<std::size_t>(m + kKernelHalf)] =
            sinc * besselI0(5.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0OfBeta;
    }
    const double total = pairwiseSum(t.kernel.data(), t.kernel.size());
    // The whole kernel sums to 1, but one output uses only each up-th tap, about 1 / up in total.
    // resampleDown therefore multiplies its sums by up.
    for (double& h : t.kernel)
        h /= total;
    const long ups[2] = {160, 80};
    for (int u = 0; u < 2; ++u) {
        const auto up = static_cast<std::size_t>(ups[u]);
        auto& split = t.kernelPhases[static_cast<std::size_t>(u)];
        split.phaseStride = (t.kernel.size() + up - 1) / up;
        split.phases.assign(up * split.phaseStride, 0.0);
        // Kernel index i goes to row i % up, column i / up, so taps that are up steps apart become
        // neighbours. For up = 160 the 8821 taps need a stride of 56, and the centre tap 4410
        // lands in row 90, column 27. Places without a tap stay 0.
        for (std::size_t i = 0; i < t.kernel.size(); ++i)
            split.phases[(i % up) * split.phaseStride + i / up] = t.kernel[i];
    }
    return t;
}

float onGrid(double v, float step)
{
    // The division is in float because putQuantisedRows divides and multiplies in float too; a
    // value rounded here with the same step size then passes its exact grid test.
    const float f = static_cast<float>(v);
    return std::nearbyint(f / step) * step;
}

// dB values relative to the largest finite one of the group; below `floor` becomes
// `floor`; on the grid `step`; NaN stays NaN.
void relativeOnGrid(float* const* rows, std::size_t rowCount, std::size_t width, float floorDb, float step)
{
    // If no value of the group is finite, top stays -infinity; NaN entries are skipped below, so
    // an all-NaN group is left as it is.
    float top = -std::numeric_limits<float>::infinity();
    for (std::size_t r = 0; r < rowCount; ++r)
        for (std::size_t i = 0; i < width; ++i)
            if (std::isfinite(rows[r][i]))
                top = std::max(top, rows[r][i]);
    for (std::size_t r = 0; r < rowCount; ++r)
        for (std::size_t i = 0; i < width; ++i) {
            float& v = rows[r][i];
            if (std::isnan(v))
                continue;
            // The largest value becomes 0. With a floor of -70, values of -20 and -100 become 0
            // and -70. An infinite floor sets no limit.
            const float rel = std::max(v - top, floorDb);
            v = std::nearbyint(std::min(0.0f, rel) / step) * step;
        }
}

// Four neighbouring outputs of a down-sampler, away from the window's edges, as
// one vector sum per input: output c's tap of input base + i at taps[4 * i + c],
// zero where input base + i lies outside its kernel. A zero tap adds +0 to a sum
// that is never -0, so each output still adds exactly its own terms in ascending
// input order. The tap rows repeat every `groups` groups of four outputs, with
// the inputs 441 further on.
struct DownGroups {
    long groups = 0;
    std::vector<std::size_t> width, offset;  // per group phase: inputs, start in taps
    std::vector<double> taps;
};

// Rounds (centre - 4410) / up upwards, as inputs below that lie outside the kernel. For centre
// 4851 and up 160 it is 441 / 160, so 3. The numerator must not be negative, since C++ division
// rounds towards zero.
long firstInput(long centre, long up) { return (centre - kKernelHalf + up - 1) / up; }

DownGroups makeDownGroups(long up)
{
    const std::vector<double>& kernel = layerTables().kernel;
    DownGroups d;
    d.groups = up / 4;  // 441 and up share no factor, so the phases repeat after `up` outputs
    for (long g = 0; g < d.groups; ++g) {
        // Any unclamped group of this phase: the rows do not depend on which.
        const long m = 4 * (g + d.groups);
        const long base = firstInput(441 * m, up);
        // One past the last input of the fourth output, so base..end covers the kernels of all
        // four outputs.
        const long end = (441 * (m + 3) + kKernelHalf) / up + 1;
        d.offset.push_back(d.taps.size());
        d.width.push_back(static_cast<std::size_t>(end - base));
        for (long j = base; j < end; ++j)
            for (long c = 0; c < 4; ++c) {
                // The tap's place in the kernel falls by up for each further input. Where it
                // leaves the kernel, the range test below supplies the zero.
                const long at = 441 * (m + c) + kKernelHalf - up * j;
                d.taps.push_back(at >= 0 && at < static_cast<long>(kernel.size()) ? kernel[static_cast<std::size_t>(at)]
                                                                                  : 0.0);
            }
    }
    return d;
}

const DownGroups& downGroups(long up)
{
    // Both tables are built once, on the first call for either rate, and concurrent first calls
    // wait for it.
    static const DownGroups groups160 = makeDownGroups(160), groups80 = makeDownGroups(80);
    return up == 160 ? groups160 : groups80;
}

// y[m] = up * sum_j h[441 m - up j] x[j] over |441 m - up j| <= 4410: the window at up * 100 Hz
// (up 160 or 80, the rates the phase tables are split for).
// Four outputs are summed side by side (one chain of additions each would stall on
// the previous add); each output still adds its terms in ascending j.
std::vector<double> resampleDown(const double* x, std::size_t n, long up)
{
    // The tap of input j is kernel[centre + 4410 - up * j], read from the phase
    // table where one output's taps lie side by side: phases[row(centre) - j].
    const LayerTables::KernelPhases& split = layerTables().kernelPhases[up == 160 ? 0 : 1];
    // Rounds up * n / 441 upwards: 44100 samples at up = 160 give 16000 outputs, and no samples
    // give none.
    const long outCount = (up * static_cast<long>(n) + 440) / 441;
    std::vector<double> y(static_cast<std::size_t>(std::max(0L, outCount)));
    const long lastInput = static_cast<long>(n) - 1;
    const double* const phases = split.phases.data();
    auto row = [&](long centre) {
        // Moving on by one input lowers at by up, which keeps its remainder and lowers its
        // quotient by 1. One row therefore serves all inputs of an output, and subtracting j finds
        // the tap.
        const long at = centre + kKernelHalf;
        return static_cast<long>(static_cast<std::size_t>(at % up) * split.phaseStride) + at / up;
    };
    // Inputs before the start or past the end are left out, which treats the signal as zero there.
    auto firstOf = [&](long centre) { return std::max(0L, (centre - kKernelHalf + up - 1) / up); };
    auto lastOf = [&](long centre) { return std::min(lastInput, (centre + kKernelHalf) / up); };
    long m = 0;
    const DownGroups& groups = downGroups(up);
    for (; m + 4 <= outCount; m += 4) {
        // Away from the edges (no input range clamped) the group's shared tap rows serve.
        if (441 * m >= kKernelHalf && (441 * (m + 3) + kKernelHalf) / up <= lastInput) {
            // Groups with the same phase differ by a multiple of up outputs, which moves the input
            // window by a multiple of 441 whole samples, so the same tap rows fit.
            const auto phase = static_cast<std::size_t>((m / 4) % groups.groups);
            const double* taps = groups.taps.data() + groups.offset[phase];
            const double* in = x + firstInput(441 * m, up);
            TwoDoubles low = {0.0, 0.0}, high = {0.0, 0.0};
            for (std::size_t i = 0; i < groups.width[phase]; ++i) {
                TwoDoubles a, b;
                // memcpy loads the pair without requiring 16-byte alignment, which the vectors'
                // storage need not have at every tap offset.
                std::memcpy(&a, taps + 4 * i, sizeof a);
                std::memcpy(&b, taps + 4 * i + 2, sizeof b);
                const TwoDoubles v = {in[i], in[i]};
                low += a * v;
                high += b * v;
            }
            const double sums[4] = {low[0], low[1], high[0], high[1]};
            for (int c = 0; c < 4; ++c)
                y[static_cast<std::size_t>(m + c)] = static_cast<double>(up) * sums[c];
            continue;
        }
        long centre[4], first[4], last[4], taps[4];
        double acc[4] = {0.0, 0.0, 0.0, 0.0};
        for (int c = 0; c < 4; ++c) {
            centre[c] = 441 * (m + c);
            first[c] = firstOf(centre[c]);
            last[c] = lastOf(centre[c]);
            taps[c] = row(centre[c]);
        }
        auto term = [&](int c, long j) { return phases[taps[c] - j] * x[j]; };
        // Each output's own head, the range all four share, then each one's tail.
        const long from = std::max(std::max(first[0], first[1]), std::max(first[2], first[3]));
        // Near the edges this range can be empty, with to below from; the head and tail loops are
        // bounded to cope with that.
        const long to = std::min(std::min(last[0], last[1]), std::min(last[2], last[3]));
        for (int c = 0; c < 4; ++c)
            for (long j = first[c]; j < std::min(from, last[c] + 1); ++j)
                acc[c] += term(c, j);
        for (long j = from; j <= to; ++j) {
            acc[0] += term(0, j);
            acc[1] += term(1, j);
            acc[2] += term(2, j);
            acc[3] += term(3, j);
        }
        // Starting no earlier than from keeps a term already added by the head loop from being
        // added again when the shared range is empty.
        for (int c = 0; c < 4; ++c)
            for (long j = std::max(first[c], std::max(from, to + 1)); j <= last[c]; ++j)
                acc[c] += term(c, j);
        for (int c = 0; c < 4; ++c)
            y[static_cast<std::size_t>(m + c)] = static_cast<double>(up) * acc[c];
    }
    // The last one to three outputs are summed singly, with the same terms in the same order.
    for (; m < outCount; ++m) {
        const long centre = 441 * m;
        const long taps = row(centre);
        double acc = 0.0;
        for (long j = firstOf(centre); j <= lastOf(centre); ++j)
            acc += phases[taps - j] * x[j];
        y[static_cast<std::size_t>(m)] = static_cast<double>(up) * acc;
    }
    return y;
}

// One second-order filter section: b0 to b2 weigh the input, a1 and a2 the earlier outputs. The
// leading feedback coefficient is 1 and not stored.
struct Biquad {
    double b0, b1, b2, a1, a2;
};

constexpr Biquad kLowPass[2] = {
    {0.0013092510020546874, 0.0026185020041093747, 0.0013092510020546874, -0.7883364345850925, 0.0},
    {1.0, 1.0, 0.0, -1.7414707091270685, 0.7909549365892021},
};
// The numerators of the last two sections each sum to 0, so a constant offset in the signal dies
// away in the output.
constexpr Biquad kBandPass[3] = {
    {0.02048350491442176, 0.04096700982884352, 0.02048350491442176, -1.1992334689524389, 0.5545126546110956},
    {1.0, 0.0, -1.0, -1.464211736710935, 0.4898949450224771},
    {1.0, -2.0, 1.0, -1.9550565185029272, 0.9573486744385257},
};

std::vector<double> filtered(const std::vector<double>& y, const Biquad* sections, int count)
{
    // Works on a copy, as the caller also needs the unfiltered signal. Each section runs over the
    // output of the one before, starting from a zero state.
    std::vector<double> out = y;
    for (int s = 0; s < count; ++s) {
        const Biquad& q = sections[s];
        double s1 = 0.0, s2 = 0.0;
        for (double& v : out) {
            const double in = v;
            const double o = q.b0 * in + s1;
            // s1 takes the old s2, so it must be updated before s2 is overwritten.
            s1 = q.b1 * in - q.a1 * o + s2;
            s2 = q.b2 * in - q.a2 * o;
            v = o;
        }
    }
    return out;
}

// z[0..length): y minus its mean, over the first `length` values.
void centred(const std::vector<double>& y, std::size_t length, double* z)
{
    // y must hold at least length values; both callers skip longer windows. The mean covers this
    // window alone, so it differs from one length to the next.
    std::copy(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(length), z);
    const double mean = pairwiseSum(z, length) / static_cast<double>(length);
    for (std::size_t i = 0; i < length; ++i)
        z[i] -= mean;
}

// r[tau] = sum_t z[t] z[t + tau] through an FFT of fftLength >= 2 * length, into r[0..fftLength).
void autocorrelation(const double* z, std::size_t length, std::size_t fftLength, double* r)
{
    // The inverse transform of a power spectrum is a circular correlation. A transform at least
    // twice the length keeps the wrapped-around products out of the lags below length.
    double* power = withSize(layerBuffers().correlationPower, fftLength / 2 + 1);
    powerSpectrum(z, length, fftLength, power);
    analysisPlan(fftLength).inverseReal(power, r);
}

// e[b] = the sum of weight * power[bin] over band b's list, in list order. Four
// bands are summed side by side: one chain of additions each would stall on the
// previous add.
void bandEnergies(const std::array<std::vector<std::pair<std::uint32_t, double>>, 96>& bands, const double* power,
                  double* e)
{
    for (int b = 0; b < 96; b += 4) {
        const std::pair<std::uint32_t, double>* list[4];
        std::size_t size[4];
        double sum[4] = {0.0, 0.0, 0.0, 0.0};
        for (int c = 0; c < 4; ++c) {
            list[c] = bands[static_cast<std::size_t>(b + c)].data();
            size[c] = bands[static_cast<std::size_t>(b + c)].size();
        }
        // The four lists differ in length, so they run together up to the shortest and each one's
        // rest follows. Each band still adds in list order, which keeps its rounding the same as
        // in a single loop.
        const std::size_t common = std::min(std::min(size[0], size[1]), std::min(size[2], size[3]));
        for (std::size_t i = 0; i < common; ++i) {
            sum[0] += list[0][i].second * power[list[0][i].first];
            sum[1] += list[1][i].second * power[list[1][i].first];
            sum[2] += list[2][i].second * power[list[2][i].first];
            sum[3] += list[3][i].second * power[list[3][i].first];
        }
        for (int c = 0; c < 4; ++c) {
            for (std::size_t i = common; i < size[c]; ++i)
                sum[c] += list[c][i].second * power[list[c][i].first];
            e[b + c] = sum[c];
        }
    }
}

// For each FFT size, frames are sorted by their centre time into four segments, and segment g of
// size s fills row 4 * s + g. The level is the mean energy of a segment's frames; the spread is
// how much each band's share varies from frame to frame.
void bandLevelsAndSpread(Cd6::LayerBlock& block, const double* x, std::size_t n)
{
    const LayerTables& t = layerTables();
    const std::size_t span = std::min(n, kBandEnergySpan);
    for (int s = 0; s < 3; ++s) {
        const std::size_t size = kFftSizes[s];
        const std::vector<double>& window = t.bandWindows[s];
        // Per segment: the frames' band energies and shapes.
        LayerBuffers& buffers = layerBuffers();
        auto& energies = buffers.energies;
        auto& shapes = buffers.shapes;
        for (auto& e : energies)
            e.clear();
        for (auto& g : shapes)
            g.clear();
        double* const frame = withSize(buffers.frame, size);
        double* const power = withSize(buffers.framePower, size / 2 + 1);
        // Frames are centred on c, from the first sample on, and move by a quarter of their size.
        for (std::size_t c = 0; n > 0 && c < span; c += size / 4) {
            // Frame position i reads x[c - size/2 + i]; outside [0, span) it is zero.
            const std::size_t from = std::min(size, c < size / 2 ? size / 2 - c : 0);
            const std::size_t to = std::max(from, std::min(size, span + size / 2 - c));
            std::fill(frame, frame + from, 0.0);
            // These are unsigned numbers: adding from before subtracting size / 2 keeps the offset
            // from dropping below zero in the first frames.
            windowInto(frame + from, x + (c + from - size / 2), window.data() + from, to - from);
            std::fill(frame + to, frame + size, 0.0);
            powerSpectrum(frame, size, size, power);
            std::array<double, 96> e{}, g{};
            bandEnergies(t.filterbanks[s], power, e.data());
            // The lower bound turns silence into -120 dB instead of minus infinity.
            for (int b = 0; b < 96; ++b)
                g[b] = 10.0 * std::log10(std::max(1e-12, e[b]));
            // Taking off the frame's mean level removes its loudness, so a plain fade does not
            // count as spread.
            const double meanG = pairwiseSum(g.data(), 96) / 96.0;
            for (double& v : g)
                v -= meanG;
            const double seconds = static_cast<double>(c) / kRate;
            // Size 8192 moves by 46.4 ms, so its segment 0 holds only the frame at 0, and segment
            // 1 those at 46.4 and 92.9 ms.
            const int segment = seconds < 0.024 ? 0 : seconds < 0.096 ? 1 : seconds < 0.384 ? 2 : 3;
            energies[segment].push_back(e);
            shapes[segment].push_back(g);
        }
        for (int g = 0; g < 4; ++g) {
            auto& levels = block.bandLevels[4 * s + g];
            auto& spread = block.bandSpread[4 * s + g];
            levels.fill(kNaN);
            spread.fill(kNaN);
            const std::size_t k = energies[g].size();
            // A segment that no frame reached keeps its NaN rows.
            if (k == 0)
                continue;
            double* const column = withSize(buffers.column, k);
            for (int b = 0; b < 96; ++b) {
                for (std::size_t f = 0; f < k; ++f)
                    column[f] = energies[g][f][b];
                // Levels are averaged as energies and only then turned into dB, so loud frames
                // dominate; the shapes below are averaged in dB.
                const double meanE = pairwiseSum(column, k) / static_cast<double>(k);
                levels[b] = static_cast<float>(10.0 * std::log10(std::max(1e-12, meanE)));
                for (std::size_t f = 0; f < k; ++f)
                    column[f] = shapes[g][f][b];
                const double meanS = pairwiseSum(column, k) / static_cast<double>(k);
                for (std::size_t f = 0; f < k; ++f)
                    column[f] = (shapes[g][f][b] - meanS) * (shapes[g][f][b] - meanS);
                // Dividing by k, not k - 1, gives a spread of 0 for a single frame rather than 0 /
                // 0.
                spread[b] = static_cast<float>(std::sqrt(pairwiseSum(column, k) / static_cast<double>(k)));
            }
        }
        // The four segments share one maximum, so the decay between them survives. Each FFT size
        // has its own.
        float* rows[4] = {block.bandLevels[4 * s].data(), block.bandLevels[4 * s + 1].data(),
                          block.bandLevels[4 * s + 2].data(), block.bandLevels[4 * s + 3].data()};
        relativeOnGrid(rows, 4, 96, -70.0f, 35.0f / 127.0f);
    }
    // Rounds to quarters of a dB, so 1.3 becomes 1.25. The cap of 63.5 is 254 × 0.25, the largest
    // code the record's unsigned byte can hold.
    for (auto& row : block.bandSpread)
        for (float& v : row)
            if (std::isfinite(v))
                v = std::nearbyint(4.0f * std::min(std::max(v, 0.0f), 63.5f)) * 0.25f;
}

// Correlates the 16 kHz signal, plain, low-passed and band-passed, with itself over up to nine
// window lengths. Variant v and length k fill row 9 * v + k. Filtering happens once on the whole
// signal, before the windows are cut.
void autocorrelations(Cd6::LayerBlock& block, const double* x, std::size_t n)
{
    const LayerTables& t = layerTables();
    for (auto& row : block.autocorrelation)
        row.fill(kNaN);
    const std::vector<double> y = resampleDown(x, n, 160);
    const std::vector<double> lowPass = filtered(y, kLowPass, 2), bandPass = filtered(y, kBandPass, 3);
    const std::vector<double>* const variants[3] = {&y, &lowPass, &bandPass};
    const float step = 1.0f / 127.0f;
    LayerBuffers& buffers = layerBuffers();
    for (int v = 0; v < 3; ++v) {
        for (int k = 0; k < 9; ++k) {
            const std::size_t length = kRate16Lengths[k];
            if (length > y.size())
                continue;
            const std::size_t fftLength = powerOfTwoAtLeast(2 * length);
            double* const z = withSize(buffers.z, length);
            centred(*variants[v], length, z);
            double* const r = withSize(buffers.correlation, fftLength);
            autocorrelation(z, length, fftLength, r);
            double* const energy = withSize(buffers.energy, length + 1);
            energy[0] = 0.0;
            // energy[i] is the sum of the first i squares, so the energy of any stretch is one
            // subtraction.
            for (std::size_t i = 0; i < length; ++i)
                energy[i + 1] = energy[i] + z[i] * z[i];
            auto& row = block.autocorrelation[9 * v + k];
            for (std::size_t l = 0; l < t.lags.size(); ++l) {
                const std::size_t tau = t.lags[l];
                // The lags ascend, so the first one too long ends the row and the rest stay NaN. A
                // length of 96 uses lags up to 71.
                if (4 * tau >= 3 * length)  // only lags below 0.75 of the length
                    break;
                // The root of the energies of the two overlapping parts, z from tau on and z up to
                // length - tau. With it the quotient lies within -1..1 apart from rounding, which
                // the clamp removes. The lower bound below avoids 0 / 0 for a silent window.
                const double norm = std::sqrt((energy[length] - energy[tau]) * energy[length - tau]);
                const double a = r[tau] / std::max(1e-12, norm);
                if (std::isfinite(a))
                    row[l] = onGrid(std::clamp(a, -1.0, 1.0), step);
            }
        }
    }
}

// For each length k, row k receives the sine-windowed power spectrum, and rows 7 + k, 14 + k and
// 21 + k the all-pole envelopes of order 12, 24 and 48. All are read at the same 128 frequencies.
void envelopes(Cd6::LayerBlock& block, const double* x, std::size_t n)
{
    const LayerTables& t = layerTables();
    for (auto& row : block.envelopes)
        row.fill(kNaN);
    const std::vector<double> y = resampleDown(x, n, 80);
    for (int k = 0; k < 7; ++k) {
        const std::size_t length = kRate8Lengths[k];
        if (length > y.size())
            continue;
        LayerBuffers& buffers = layerBuffers();
        double* const z = withSize(buffers.z, length);
        centred(y, length, z);
        double* const squares = withSize(buffers.squares, length);
        for (std::size_t i = 0; i < length; ++i)
            squares[i] = z[i] * z[i];
        const double rms = std::sqrt(pairwiseSum(squares, length) / static_cast<double>(length));
        // A nearly silent window leaves its four rows NaN and avoids a division by an rms close to
        // zero.
        if (rms < 1e-10)
            continue;
        for (std::size_t i = 0; i < length; ++i)
            z[i] /= rms;
        const std::size_t fftLength = powerOfTwoAtLeast(2 * length);

        double* const windowed = withSize(buffers.windowed, length);
        const std::vector<double>& sine = t.envelopeSines[k];
        for (std::size_t i = 0; i < length; ++i)
            windowed[i] = z[i] * sine[i];
        double* const power = withSize(buffers.power, fftLength / 2 + 1);
        powerSpectrum(windowed, length, fftLength, power);
        auto& spectrum = block.envelopes[k];
        for (int j = 0; j < 128; ++j) {
            // The frequency as a fractional bin; the value is interpolated between its two
            // neighbours. For length 96 the transform has 256 points, so 35 Hz is bin 1.12 and
            // 3500 Hz is bin 112, well below the last bin, 128.
            const double p = t.envelopeFrequencies[j] * static_cast<double>(fftLength) / 8000.0;
            const auto q = static_cast<std::size_t>(p);
            const double value = power[q] + (p - static_cast<double>(q)) * (power[q + 1] - power[q]);
            spectrum[j] = static_cast<float>(10.0 * std::log10(std::max(1e-10, value)));
        }

        double* const R = withSize(buffers.correlation, fftLength);
        autocorrelation(z, length, fftLength, R);
        double r[49];
        // Raising lag 0 by 0.5 % acts like a little added white noise. It keeps the prediction
        // error e above zero even for a pure tone, and e is the divisor of each step below.
        r[0] = R[0] / static_cast<double>(length) * 1.005;
        for (int i = 1; i <= 48; ++i)
            r[i] = R[i] / static_cast<double>(length);
        double a[49] = {}, previous[49] = {};
        double e = r[0];
        // The Levinson-Durbin recursion: step p turns the best predictor of order p - 1 into that
        // of order p. One run to 48 therefore passes through orders 12 and 24 as well.
        for (int p = 1; p <= 48; ++p) {
            double acc = r[p];
            for (int i = 1; i < p; ++i)
                acc -= a[i] * r[p - i];
            const double kappa = acc / e;
            // The update reads the old coefficients from both ends, so it needs a copy; in place
            // it would mix in values already changed.
            std::copy(a, a + 49, previous);
            for (int i = 1; i < p; ++i)
                a[i] = previous[i] - kappa * previous[p - i];
            a[p] = kappa;
            e *= 1.0 - kappa * kappa;
            // Only these three orders are written out, to row groups 1 to 3; group 0 holds the
            // spectrum.
            const int q = p == 12 ? 1 : p == 24 ? 2 : p == 48 ? 3 : 0;
            if (q == 0)
                continue;
            auto& row = block.envelopes[7 * q + k];
            for (int j = 0; j < 128; ++j) {
                // A(w) = 1 - sum of a[i] e^(-iwi), and the envelope is 1 / |A|, hence the factor
                // -20. The filter's gain is left out because it shifts the whole row, and the
                // scaling at the end removes such a shift.
                std::complex<double> A = 1.0;
                const auto* terms = &t.envelopeTerms[static_cast<std::size_t>(48 * j)];
                for (int i = 1; i <= p; ++i)
                    A -= a[i] * std::complex<double>(terms[i - 1][0], terms[i - 1][1]);
                row[j] = static_cast<float>(-20.0 * std::log10(std::max(1e-6, std::abs(A))));
            }
        }
    }
    // Each row is set against its own peak, unlike the band levels. The floor of -60 is 254 steps
    // of 30/127, the end of the record's unsigned codes.
    for (auto& row : block.envelopes) {
        float* one[1] = {row.data()};
        relativeOnGrid(one, 1, 128, -60.0f, 30.0f / 127.0f);
    }
}

}  // namespace

AnalysisFftPlan& analysisPlan(std::size_t n)
{
    // One plan per size and thread, kept until the thread ends, so the returned reference stays
    // valid while other sizes are added. It must not be passed to another thread.
    thread_local std::unordered_map<std::size_t, std::unique_ptr<AnalysisFftPlan>> plans;
    auto& slot = plans[n];
    if (!slot)
        slot = std::make_unique<AnalysisFftPlan>(n);
    return *slot;
}

std::vector<double> powerSpectrum(const double* signal, std::size_t length, std::size_t fftLength)
{
    std::vector<double> power(fftLength / 2 + 1);
    powerSpectrum(signal, length, fftLength, power.data());
    return power;
}

void powerSpectrum(const double* signal, std::size_t length, std::size_t fftLength, double* power)
{
    AnalysisFftPlan& plan = analysisPlan(fftLength);
    plan.transformToBins(signal, length);
    // Straight from the (re, im) pairs: the values of the half-complex order, without reordering them.
    const double* h = plan.bins();
    const std::size_t n = plan.size();
    // Bin 0 is real and takes one value; bins between are pairs at 2k and 2k + 1. For even n the
    // top bin is real as well and is read at h[n]. The caller's power must hold n / 2 + 1 values.
    power[0] = h[0] * h[0];
    for (std::size_t k = 1; k < (n + 1) / 2; ++k)
        power[k] = h[2 * k] * h[2 * k] + h[2 * k + 1] * h[2 * k + 1];
    if (n % 2 == 0 && n > 1)
        power[n / 2] = h[n] * h[n];
}

// Two products at a time.
void windowInto(double* out, const double* in, const double* window, std::size_t count) noexcept
{
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        TwoDoubles a, b;
        std::memcpy(&a, in + i, sizeof a);
        std::memcpy(&b, window + i, sizeof b);
        a *= b;
        std::memcpy(out + i, &a, sizeof a);
    }
    // An odd count leaves one product for the plain loop.
    for (; i < count; ++i)
        out[i] = in[i] * window[i];
}

// Adds in a tree, so rounding errors grow far more slowly than in a running sum. The order of
// additions is fixed by n alone; changing the block sizes would alter the last bits of results.
double pairwiseSum(const double* v, std::size_t n) noexcept
{
    if (n < 8) {
        // Minus zero is the true neutral start: +0.0 would turn a sum of negative zeros positive.
        // It is also the result for n = 0.
        double sum = -0.0;
        for (std::size_t i = 0; i < n; ++i)
            sum += v[i];
        return sum;
    }
    if (n <= 128) {
        double r[8];
        for (int k = 0; k < 8; ++k)
            r[k] = v[k];
        const std::size_t blocked = n - n % 8;
        for (std::size_t i = 8; i < blocked; i += 8)
            for (int k = 0; k < 8; ++k)
                r[k] += v[i + static_cast<std::size_t>(k)];
        double sum = ((r[0] + r[4]) + (r[1] + r[5])) + ((r[2] + r[6]) + (r[3] + r[7]));
        for (std::size_t i = blocked; i < n; ++i)
            sum += v[i];
        return sum;
    }
    // The first part is cut to a multiple of 8 so that it divides into whole blocks: 300 splits
    // into 144 and 156.
    std::size_t half = n / 2;
    half -= half % 8;
    return pairwiseSum(v + half, n - half) + pairwiseSum(v, half);
}

const LayerTables& layerTables()
{
    static const LayerTables tables = buildTables();
    return tables;
}

// The three steps fill separate fields and do not read each other's results, so their order is
// free. Each overwrites its fields, with NaN where nothing is measured.
void computeLayerBlock(Cd6::LayerBlock& block, const double* x, std::size_t n)
{
    bandLevelsAndSpread(block, x, n);
    autocorrelations(block, x, n);
    envelopes(block, x, n);
}

void computeLayer(Cd6::Layer& layer, const double* x, std::size_t n, bool singleBlock)
{
    const LayerTables& t = layerTables();
    for (auto& row : layer.onsetSpectra)
        row.fill(kNaN);
    layer.onsetLevels.fill(kNaN);

    for (std::size_t i = 0; i < 9; ++i) {
        const std::size_t length = t.onsetLengths[i];
        // The input does not fill this window, so its spectrum and level stay NaN.
        if (length > n)
            continue;
        // Short windows still get 512 points, as for 265 samples; 52920 samples use 65536.
        const std::size_t fftLength = std::max<std::size_t>(512, powerOfTwoAtLeast(length));
        const double width = kRate / static_cast<double>(fftLength);
        LayerBuffers& buffers = layerBuffers();
        double* const plain = withSize(buffers.plain, length);
        double* const sineWindowed = withSize(buffers.sineWindowed, length);
        double* const squares = withSize(buffers.squares, length);
        const std::vector<double>& sine = t.onsetSines[i];
        const double sineNorm = t.onsetSineNorms[i];
        const double plainNorm = std::sqrt(static_cast<double>(length));
        // Both windows are scaled to unit energy, so the flat and the sine version weigh equally
        // in the average of their spectra.
        for (std::size_t m = 0; m < length; ++m) {
            plain[m] = x[m] / plainNorm;
            sineWindowed[m] = x[m] * sine[m] / sineNorm;
        }
        const std::size_t half = fftLength / 2;
        double* const p1 = withSize(buffers.p1, half + 1);
        double* const p2 = withSize(buffers.p2, half + 1);
        powerSpectrum(plain, length, fftLength, p1);
        powerSpectrum(sineWindowed, length, fftLength, p2);
        double* const cumulative = withSize(buffers.cumulative, half + 2);
        cumulative[0] = 0.0;
        double running = 0.0;
        // cumulative[k] is the power integrated over frequency up to the lower edge of bin k,
        // which lets a band begin and end inside a bin.
        for (std::size_t k = 0; k <= half; ++k) {
            running += (p1[k] + p2[k]) / 2.0;
            cumulative[k + 1] = width * running;
        }
        auto at = [&](double f) {
            // Half a width is added because bin k begins at k - 0.5 widths. A frequency of exactly
            // one width gives 1.5: all of bin 0 and half of bin 1. The clamp keeps q + 1 on the
            // last entry.
            const double pos = (f + width / 2.0) / width;
            const auto q = static_cast<std::size_t>(std::clamp(std::trunc(pos), 0.0, static_cast<double>(half)));
            return cumulative[q] + (pos - static_cast<double>(q)) * (cumulative[q + 1] - cumulative[q]);
        };
        for (std::size_t m = 0; m < 96; ++m) {
            const double lo = t.erbEdges[m], hi = t.erbEdges[m + 1];
            // Power per Hz, so that wide high bands do not come out louder just for their width.
            const double density = (at(hi) - at(lo)) / (hi - lo);
            layer.onsetSpectra[i][m] = static_cast<float>(10.0 * std::log10(std::max(1e-12, density)));
        }
        for (std::size_t m = 0; m < length; ++m)
            squares[m] = x[m] * x[m];
        layer.onsetLevels[i] = static_cast<float>(
            10.0 * std::log10(std::max(1e-12, pairwiseSum(squares, length) / static_cast<double>(length))));
    }
    std::array<float*, 9> rows{};
    for (std::size_t i = 0; i < 9; ++i)
        rows[i] = layer.onsetSpectra[i].data();
    // The nine windows share one maximum, which keeps the level differences between them. The
    // infinite floor means no value is cut off.
    relativeOnGrid(rows.data(), 9, 96, -std::numeric_limits<float>::infinity(), 0.25f);
    float* levels[1] = {layer.onsetLevels.data()};
    relativeOnGrid(levels, 1, 9, -std::numeric_limits<float>::infinity(), 0.25f);

    // Here the block covers all n samples, without the 88200 limit used below, and is copied to
    // the other two places.
    if (singleBlock) {
        computeLayerBlock(layer.blocks[0], x, n);
        layer.blocks[1] = layer.blocks[0];
        layer.blocks[2] = layer.blocks[0];
        return;
    }
    // A block over the same samples as the one before it is a copy of it.
    const std::size_t spans[3] = {std::min<std::size_t>(n, 88200), std::min<std::size_t>(n, 2304),
                                  std::min<std::size_t>(n, 1058)};
    // The spans are at most 2 s, 52 ms and 24 ms, so they do not grow, and an input of 1058
    // samples or fewer is computed once and copied. 1058 samples resample to 384 values at 16 kHz
    // and 192 at 8 kHz, the longest windows that block can fill.
    for (std::size_t b = 0; b < 3; ++b) {
        if (b > 0 && spans[b] == spans[b - 1])
            layer.blocks[b] = layer.blocks[b - 1];
        else
            computeLayerBlock(layer.blocks[b], x, spans[b]);
    }
}

}  // namespace kv6::physical
