/*
 * Measures a drum sample in independent stages that each fill their own positions of one
 * descriptor. describeSample prepares the window and its block peaks, and computeDescriptor zeroes
 * the output and then runs the onset, envelope, spectral and body stages on them. A stage that
 * finds too little signal returns early or skips a value, and the zero from the start stands. The
 * FFTs and window tables live in one scratch object per thread, and each transform overwrites its
 * work buffer, so results are read out before the next one.
 */
#include "analysis/physical/Descriptor.h"

#include "analysis/physical/AnalysisInput.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv6::physical {

namespace {

constexpr double kRate = 44100.0;
constexpr double kBlockSeconds = 256.0 / kRate;
constexpr std::size_t kFrameSize = 1024;
constexpr std::size_t kFrameHop = 256;
// 513 bins spaced 43.07 Hz apart, from 0 Hz to 22050 Hz at bin 512.
constexpr std::size_t kFrameBins = kFrameSize / 2 + 1;
constexpr std::size_t kBodyStart = 661;  // 15 ms

// Each thread's Hann table and transforms, made on its first descriptor.
struct Scratch {
    std::array<float, kFrameSize> hann{};
    // The body segments' windows, 2048 and 4096 points, as segmentPowerSpectrum applies them.
    std::vector<float> segmentWindow2048, segmentWindow4096;
    dsp::RealFft fft1024;
    dsp::RealFft fft2048;
    dsp::RealFft fft4096;

    Scratch()
    {
        for (std::size_t i = 0; i < kFrameSize; ++i)
            hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / 1024.0));
        // This must stay the same float expression as the fallback in segmentPowerSpectrum, so
        // that a stored window and a computed one give equal bits.
        for (auto [window, size] : {std::pair{&segmentWindow2048, std::size_t{2048}}, std::pair{&segmentWindow4096, std::size_t{4096}}}) {
            window->resize(size);
            for (std::size_t i = 0; i < size; ++i)
                (*window)[i] = 0.5f
                             - 0.5f * static_cast<float>(std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(size)));
        }
        // The argument is the power of two: 10 gives 1024 points, 11 gives 2048 and 12 gives 4096.
        fft1024.init(10);
        fft2048.init(11);
        fft4096.init(12);
    }
};

Scratch& scratch()
{
    // One object per thread, because the transforms write into their own buffers. Later calls on
    // the same thread, such as the one in segmentPowerSpectrum, get the same object back.
    thread_local Scratch s;
    return s;
}

// Parabolic offset of a peak from its neighbours; 0 when the curvature is flat.
double parabolaOffset(double y0, double y1, double y2)
{
    // Fits a parabola through three equally spaced points. For 1, 4, 3 the curvature is -4 and the
    // offset 0.5 * (1 - 3) / -4 = 0.25, so the true peak lies a quarter bin above the middle one.
    // When the middle value is the largest, the offset stays within half a bin.
    const double d = y0 - 2.0 * y1 + y2;
    return std::fabs(d) > 1e-12 ? 0.5 * (y0 - y2) / d : 0.0;
}

// The element at `position` of the values in ascending order.
double orderedAt(std::vector<double> values, std::size_t position)
{
    // The vector is taken by value because nth_element reorders it; the caller's spectrum keeps
    // its bin order. The position must be below the size.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(position), values.end());
    return values[position];
}

// Rise time, early energy and crest over the first 50 ms. The sample count must not be 0, since
// the mean square divides by it; computeDescriptor returns before this on an empty window.
void onsetValues(PhysicalDescriptor& d, const float* x, std::size_t n)
{
    const std::size_t n50 = std::min<std::size_t>(n, 2205);
    float pk = 0.0f;
    for (std::size_t i = 0; i < n50; ++i)
        pk = std::max(pk, std::fabs(x[i]));
    const float at90 = 0.9f * pk;
    const float at10 = 0.1f * pk;
    std::size_t i90 = n50;
    for (std::size_t i = 0; i < n50; ++i)
        if (std::fabs(x[i]) >= at90) {
            i90 = i;
            break;
        }
    std::size_t i10 = i90;
    for (std::size_t i = 0; i <= i90 && i < n50; ++i)
        if (std::fabs(x[i]) >= at10) {
            i10 = i;
            break;
        }
    // The rise runs from the first sample at 10% of the peak to the first at 90%. With those at
    // samples 10 and 451 it is 441 samples, or 0.01 s, stored as -2. When both fall on one sample
    // the 0.1 ms floor applies and gives -4.
    const double t = (i10 < i90 && i90 < n50) ? static_cast<double>(i90 - i10) / kRate : 1e-4;
    d[kAttackLog] = std::log10(std::max(1e-4, t));

    double e50 = 0.0;
    double e5 = 0.0;
    const std::size_t n5 = std::min<std::size_t>(n50, 220);
    for (std::size_t i = 0; i < n50; ++i) {
        const double v = static_cast<double>(x[i]);
        e50 += v * v;
        if (i < n5)
            e5 += v * v;
    }
    // The share of the 50 ms energy that falls in the first 220 samples, about 5 ms; a lone click
    // at the start gives 1.
    d[kEarlyEnergyShare] = e50 > 1e-12 ? e5 / e50 : 0.0;
    const double rms = std::sqrt(e50 / static_cast<double>(n50));
    // Peak over RMS. A single impulse in 2205 otherwise silent samples gives sqrt(2205), about 47.
    d[kEarlyCrest] = rms > 1e-12 ? static_cast<double>(pk) / rms : 0.0;
}

// Works on block peaks, not samples, with times counted from the window start. A 400 ms window is
// 17640 samples, so 68 whole blocks are read at most.
void envelopeValues(PhysicalDescriptor& d, const float* env, std::size_t envelopeCount, std::size_t windowSamples)
{
    std::size_t nb = std::max<std::size_t>(1, windowSamples / 256);
    nb = std::min(nb, envelopeCount);
    if (envelopeCount == 0)
        return;
    float peak = 0.0f;
    std::size_t o = 0;
    // The strict comparison keeps the first of equal peaks, so the decay is followed from the
    // earliest one.
    for (std::size_t i = 0; i < nb; ++i)
        if (env[i] > peak) {
            peak = env[i];
            o = i;
        }
    if (!(static_cast<double>(peak) > 1e-12))
        return;
    const double top = peak;

    double weighted = 0.0;
    double energy = 0.0;
    for (std::size_t i = 0; i < nb; ++i) {
        const double e2 = static_cast<double>(env[i]) * static_cast<double>(env[i]);
        weighted += static_cast<double>(i) * e2 * kBlockSeconds;
        energy += e2;
    }
    d[kEnvelopeCentroid] = energy > 1e-12 ? weighted / energy : 0.0;

    // The whole span is the answer unless three blocks in a row fall below 1% of the peak (-40
    // dB). A louder block resets the run, so a short dip does not end the decay. If blocks 20, 21
    // and 22 are quiet, the run reaches 3 at j = 22 and the time is that of block 20, about 0.116
    // s.
    d[kDecayTime] = static_cast<double>(nb) * kBlockSeconds;
    std::size_t run = 0;
    for (std::size_t j = o; j < nb; ++j) {
        run = static_cast<double>(env[j]) < 0.01 * top ? run + 1 : 0;
        if (run == 3) {
            d[kDecayTime] = static_cast<double>(j - 2) * kBlockSeconds;
            break;
        }
    }

    // The line fit covers the blocks from the peak up to, but not including, the first below 10%
    // (-20 dB). The peak block itself never meets that test, so r is above o and the subtraction
    // cannot wrap.
    std::size_t r = nb;
    for (std::size_t i = o; i < nb; ++i)
        if (static_cast<double>(env[i]) < 0.1 * top) {
            r = i;
            break;
        }
    const std::size_t fitLength = r - o;
    // Two points would always lie exactly on a line, so the fit needs three. Otherwise slope and
    // residual stay 0, which classifyCharacterTags takes as a sample that is not sustained.
    if (fitLength >= 3) {
        const double L = static_cast<double>(fitLength);
        double st = 0.0, stt = 0.0, sy = 0.0, sty = 0.0;
        for (std::size_t i = o; i < r; ++i) {
            const double t = static_cast<double>(i - o) * kBlockSeconds;
            const double y = 20.0 * std::log10(static_cast<double>(env[i]) + 1e-12);
            st += t;
            stt += t * t;
            sy += y;
            sty += t * y;
        }
        // Least squares of level in dB against seconds after the peak. Peaks of 1, 0.5 and 0.25
        // fall 6.02 dB per block, which gives a slope of about -1037 dB/s and a residual near 0.
        const double D = L * stt - st * st;
        const double b = D > 1e-12 ? (L * sty - st * sy) / D : 0.0;
        const double a = (sy - b * st) / L;
        double residual = 0.0;
        for (std::size_t i = o; i < r; ++i) {
            const double t = static_cast<double>(i - o) * kBlockSeconds;
            const double y = 20.0 * std::log10(static_cast<double>(env[i]) + 1e-12);
            const double e = y - (b * t + a);
            residual += e * e;
        }
        d[kDecaySlope] = b;
        d[kDecayResidual] = std::sqrt(residual / L);
    }

    // With an odd block count the middle block goes to the late half. Equal halves give 0, and a
    // late half with a tenth of the energy gives -1.
    const std::size_t h = nb / 2;
    double early = 0.0, late = 0.0;
    for (std::size_t i = 0; i < nb; ++i) {
        const double e2 = static_cast<double>(env[i]) * static_cast<double>(env[i]);
        (i < h ? early : late) += e2;
    }
    d[kHalfEnergyRatio] = std::log10((1e-12 + late) / (1e-12 + early));
}

constexpr std::size_t kFeatures = 8;
using Features = std::array<double, kFeatures>;

// v[i] = sqrt(v[i]) for values known not to be negative: two at a time where the
// processor has them (correctly rounded either way, so the same bits).
void squareRoots(double* v, std::size_t n)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // Unaligned loads are needed because the caller passes the magnitudes from element 1 on. Its
    // 511 values make 255 pairs, and the plain loop below takes the one left over.
    for (; i + 2 <= n; i += 2)
        _mm_storeu_pd(v + i, _mm_sqrt_pd(_mm_loadu_pd(v + i)));
#endif
    for (; i < n; ++i)
        v[i] = std::sqrt(v[i]);
}

// std::frexp(x) with its exponent added to `exponent`; normal numbers are split
// from their bits in place of a library call (the same mantissa and exponent).
inline double splitExponent(double x, long& exponent)
{
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const auto field = static_cast<long>((bits >> 52) & 0x7ff);
    // Zero, subnormals, infinities and NaN cannot be split by swapping the exponent field, so they
    // go through the library.
    if (field == 0 || field == 0x7ff) {
        int e = 0;
        const double m = std::frexp(x, &e);
        exponent += e;
        return m;
    }
    // The bias is 1022, not 1023, because the mantissa is to lie in [0.5, 1). For 6.0 the field is
    // 1025, so 3 is added and 0.75 returned.
    exponent += field - 1022;
    return std::bit_cast<double>((bits & ~(std::uint64_t{0x7ff} << 52)) | (std::uint64_t{1022} << 52));
}

// Shape measures of one magnitude spectrum: centroid, spread, skewness, kurtosis, 85% and 95%
// rolloff, flatness and slope, in that order. spectralValues picks centroid and flatness by the
// indexes 0 and 6.
Features frameFeatures(const std::array<double, kFrameBins>& m)
{
    Features f{};
    double s = 0.0;
    for (double v : m)
        s += v;
    // A nearly silent frame keeps all eight features at 0, and the divisions by s below never meet
    // a zero sum.
    if (!(s > 1e-12))
        return f;
    auto freq = [](std::size_t k) { return static_cast<double>(k) * kRate / 1024.0; };
    double c = 0.0;
    for (std::size_t k = 0; k < kFrameBins; ++k)
        c += freq(k) * m[k];
    c /= s;
    double var = 0.0, mu3 = 0.0, mu4 = 0.0;
    for (std::size_t k = 0; k < kFrameBins; ++k) {
        const double p = m[k] / s;
        const double dev = freq(k) - c;
        var += p * dev * dev;
        mu3 += p * dev * dev * dev;
        mu4 += p * dev * dev * dev * dev;
    }
    // The floor keeps the spread at 1e-6 or more, so skewness and kurtosis stay defined when all
    // the energy sits in one bin.
    const double spread = std::sqrt(std::max(1e-12, var));
    double r85 = freq(512), r95 = freq(512);
    bool found85 = false;
    double running = 0.0;
    for (std::size_t k = 0; k < kFrameBins; ++k) {
        running += m[k];
        if (!found85 && running >= 0.85 * s) {
            r85 = freq(k);
            found85 = true;
        }
        if (running >= 0.95 * s) {
            r95 = freq(k);
            break;
        }
    }
    // The mean of log(v + 1e-12) as one log of the product: the mantissa is brought
    // back to [0.5, 1) after each factor, so the product neither overflows nor
    // underflows, and one log serves the frame instead of one per bin.
    // Scaling by a power of two leaves every rounding as it is while the values stay
    // normal, so the mantissa is brought back once per run of eight factors; a run
    // that leaves the normal range is done again factor by factor.
    double am = 0.0, mantissa = 1.0;
    long exponent = 0;
    for (double v : m)
        am += v + 1e-12;
    for (std::size_t k = 0; k < kFrameBins;) {
        const std::size_t end = std::min(k + 8, kFrameBins);
        double run = mantissa;
        for (std::size_t j = k; j < end; ++j)
            run *= m[j] + 1e-12;
        const auto field = (std::bit_cast<std::uint64_t>(run) >> 52) & 0x7ff;
        // Eight factors of 1e-12 come to about 1e-96, still a normal number, so an all-quiet run
        // takes the fast path.
        if (field != 0 && field != 0x7ff) {
            mantissa = splitExponent(run, exponent);
        } else {
            // The redo starts from the mantissa as it was before the run; neither it nor the
            // exponent has been changed by the failed product.
            for (std::size_t j = k; j < end; ++j)
                mantissa = splitExponent(mantissa * (m[j] + 1e-12), exponent);
        }
        k = end;
    }
    am /= static_cast<double>(kFrameBins);
    const double logMean =
        (std::log(mantissa) + static_cast<double>(exponent) * std::numbers::ln2) / static_cast<double>(kFrameBins);
    // Regression slope of magnitude over bin number. 256 is the mean of 0 to 512, so the centred
    // positions sum to 0; dividing by the mean magnitude later makes the slope independent of
    // level.
    double num = 0.0, den = 0.0;
    for (std::size_t k = 0; k < kFrameBins; ++k) {
        const double dk = static_cast<double>(k) - 256.0;
        num += dk * (m[k] + 1e-12 - am);
        den += dk * dk;
    }
    // Frequencies are stored as log2(Hz + 1), which is 0 at 0 Hz and 10 at 1023 Hz.
    f[0] = std::log2(std::max(c, 0.0) + 1.0);
    f[1] = std::log2(std::max(spread, 0.0) + 1.0);
    f[2] = mu3 / (spread * spread * spread);
    f[3] = mu4 / (spread * spread * spread * spread);
    f[4] = std::log2(std::max(r85, 0.0) + 1.0);
    f[5] = std::log2(std::max(r95, 0.0) + 1.0);
    // Geometric over arithmetic mean: 1 for a flat spectrum, close to 0 when a few bins hold the
    // energy.
    f[6] = std::exp(logMean) / am;
    f[7] = (num / std::max(1e-12, den)) / std::max(1e-12, am);
    return f;
}

// Values 8 to 52: short-time features, the mean power spectrum's band shares,
// cepstrum and low peak.
void spectralValues(PhysicalDescriptor& d, const float* x, std::size_t n, std::size_t windowSamples, Scratch& s)
{
    const std::size_t available = std::min(windowSamples, n);
    // Beyond one frame only whole frames count: 17640 samples give (17640 - 1024) / 256 + 1 = 65.
    // A shorter window gives a single frame filled up with zeros.
    const std::size_t frames =
        (windowSamples == 0 || available <= kFrameSize) ? 1 : (available - kFrameSize) / kFrameHop + 1;

    std::vector<Features> features(frames);
    std::array<double, kFrameBins> power{};
    std::array<double, kFrameBins> mags{};
    float* buf = s.fft1024.work.data();
    for (std::size_t f = 0; f < frames; ++f) {
        const std::size_t start = f * kFrameHop;
        for (std::size_t i = 0; i < kFrameSize; ++i) {
            const std::size_t at = start + i;
            buf[i] = (at < available ? x[at] : 0.0f) * s.hann[i];
        }
        s.fft1024.forward();
        // The features read magnitudes; the mean spectrum adds re^2 + im^2 directly.
        const double first = static_cast<double>(buf[0]);
        mags[0] = std::fabs(first);
        power[0] += first * first;
        // The transform is packed in place: element 0 is the real value at 0 Hz, elements 2k - 1
        // and 2k are the real and imaginary parts of bin k, and the last element is the real value
        // of bin 512.
        for (std::size_t k = 1; k < kFrameSize / 2; ++k) {
            const double re = static_cast<double>(buf[2 * k - 1]), im = static_cast<double>(buf[2 * k]);
            const double p = re * re + im * im;
            // mags holds power here until squareRoots turns it into magnitudes, which has to
            // happen before frameFeatures reads it.
            mags[k] = p;
            power[k] += p;
        }
        squareRoots(mags.data() + 1, kFrameSize / 2 - 1);
        const double last = static_cast<double>(buf[kFrameSize - 1]);
        mags[kFrameBins - 1] = std::fabs(last);
        power[kFrameBins - 1] += last * last;
        features[f] = frameFeatures(mags);
    }
    const double F = static_cast<double>(frames);
    for (std::size_t c = 0; c < kFeatures; ++c) {
        double sum = 0.0;
        for (const auto& fe : features)
            sum += fe[c];
        const double mean = sum / F;
        double dev = 0.0;
        for (const auto& fe : features)
            dev += (fe[c] - mean) * (fe[c] - mean);
        d[kFrameMean + c] = mean;
        d[kFrameStd + c] = std::sqrt(dev / F);
    }
    // The early part is at most nine frames, which span 8 * 256 + 1024 = 3072 samples, about 70
    // ms. With no frames after it the late values copy the early ones, as a mean over no frames
    // would divide by 0.
    const std::size_t q = std::min<std::size_t>(frames, 9);
    auto meanOver = [&](std::size_t c, std::size_t from, std::size_t to) {
        double sum = 0.0;
        for (std::size_t f = from; f < to; ++f)
            sum += features[f][c];
        return sum / static_cast<double>(to - from);
    };
    d[kEarlyCentroid] = meanOver(0, 0, q);
    d[kEarlyFlatness] = meanOver(6, 0, q);
    d[kLateCentroid] = frames > q ? meanOver(0, q, frames) : d[kEarlyCentroid];
    d[kLateFlatness] = frames > q ? meanOver(6, q, frames) : d[kEarlyFlatness];

    for (double& p : power)
        p /= F;
    auto freq = [](std::size_t k) { return static_cast<double>(k) * kRate / 1024.0; };

    static constexpr double kBandEdges[10] = {30, 80, 150, 300, 600, 1200, 2500, 5000, 10000, 20000};
    // Each band includes its lower edge and excludes its upper one. Bin 0 and the bins from 20 kHz
    // up belong to none, so shares are relative to the banded power. The lowest band holds just
    // bin 1, at 43 Hz.
    double bands[9] = {};
    for (std::size_t k = 0; k < kFrameBins; ++k) {
        const double f = freq(k);
        for (int b = 0; b < 9; ++b)
            if (f >= kBandEdges[b] && f < kBandEdges[b + 1]) {
                bands[b] += power[k];
                break;
            }
    }
    double total = 1e-12;
    for (double b : bands)
        total += b;
    // The added 1e-6 sets the floor: an empty band gives -6, one holding all the power about 0.
    for (int b = 0; b < 9; ++b)
        d[kBandShare + static_cast<std::size_t>(b)] = std::log10(bands[b] / total + 1e-6);

    // 28 edges equally spaced in mel, from about 30 Hz to 16 kHz, serve 26 triangles: triangle j
    // rises from edge j to j + 1 and falls to j + 2, so neighbours overlap.
    double edges[28];
    for (int j = 0; j < 28; ++j) {
        const double mel = j * 3527.6264206153955 / 27.0 + 47.29340817558667;
        edges[j] = 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
    }
    double logEnergy[26];
    for (int j = 0; j < 26; ++j) {
        const double lo = edges[j], c = edges[j + 1], hi = edges[j + 2];
        double sum = 0.0;
        for (std::size_t k = 0; k < kFrameBins; ++k) {
            const double f = freq(k);
            double w = 0.0;
            if (lo < f && f <= c)
                w = (f - lo) / std::max(1e-12, c - lo);
            else if (c < f && f < hi)
                w = (hi - f) / std::max(1e-12, hi - c);
            sum += w * power[k];
        }
        logEnergy[j] = std::log(sum + 1e-12);
    }
    // A cosine transform of the log energies. Coefficient 0 follows the level; doubling the
    // amplitude adds the same log 4 to each energy, which cancels in the higher coefficients apart
    // from the small floor.
    for (int i = 0; i < 13; ++i) {
        double sum = 0.0;
        for (int j = 0; j < 26; ++j)
            sum += logEnergy[j] * std::cos(M_PI * i * (j + 0.5) / 26.0);
        d[kMfcc + static_cast<std::size_t>(i)] = 0.2773500981126146 * sum;
    }

    // The low peak over 40..1000 Hz: bins 1..23.
    constexpr std::size_t kLowFirst = 1, kLowLast = 23;
    std::size_t kmax = kLowFirst;
    for (std::size_t k = kLowFirst; k <= kLowLast; ++k)
        if (power[k] > power[kmax])
            kmax = k;
    // A maximum in the last bin searched may be the flank of a higher peak, so it does not count.
    // The pitch, prominence and harmonic share then stay 0.
    if (kmax == kLowLast || !(power[kmax] > 1e-12))
        return;
    const double beta = kRate / 1024.0;
    const double delta = parabolaOffset(power[kmax - 1], power[kmax], power[kmax + 1]);
    const double f0 = static_cast<double>(kmax) * beta + delta * beta;
    d[kLowPeakPitch] = std::log2(std::max(f0, 0.0) + 1.0);
    const double median =
        orderedAt(std::vector<double>(power.begin() + kLowFirst, power.begin() + kLowLast + 1), 11);
    d[kLowPeakProminence] = 10.0 * std::log10((power[kmax] + 1e-12) / (median + 1e-12));
    double z = 1e-12;
    for (std::size_t k = 0; k < kFrameBins; ++k)
        if (freq(k) >= 40.0 && freq(k) <= 4000.0)
            z += power[k];
    double harmonics = 0.0;
    for (int h = 1; h <= 3; ++h) {
        const long c = std::lround(h * f0 * 1024.0 / kRate);
        const long from = std::max(c - 3, 0L);
        const long to = std::min(c + 3, 512L);
        for (long k = from; k <= to; ++k)
            harmonics += power[static_cast<std::size_t>(k)];
    }
    // Each harmonic takes seven bins, and at low pitches these overlap: around 86 Hz the centres
    // are bins 2, 4 and 6. Shared bins are counted again, so the sum can exceed z and is capped at
    // 1.
    d[kHarmonicShare] = std::min(1.0, harmonics / z);
}

void bodyValues(PhysicalDescriptor& d, const float* x, std::size_t n, const DescriptorParams& p, Scratch& s)
{
    const std::vector<double> g4 = segmentPowerSpectrum(x, n, s.fft4096, kBodyStart, 4096);
    const double beta4 = kRate / 4096.0;
    // Rounds inward so that just the bins inside the body band are searched. With 40 to 250 Hz and
    // 10.77 Hz per bin that is bins 4 to 23.
    const auto lo = static_cast<std::size_t>(std::max(0.0, std::ceil(p.bodyLowHz / beta4)));
    const auto hi = static_cast<std::size_t>(std::max(0.0, std::floor(p.bodyHighHz / beta4)));
    double sum = 0.0, weighted = 0.0;
    std::size_t kb = 0;
    bool found = false;
    for (std::size_t k = lo; k <= hi && k < g4.size(); ++k) {
        sum += g4[k];
        weighted += static_cast<double>(k) * beta4 * g4[k];
        if (g4[k] > 0.0 && (!found || g4[k] > g4[kb])) {
            kb = k;
            found = true;
        }
    }
    // The peak must lie strictly inside the band, since a maximum on the edge may belong to a
    // slope from outside. Failing that, the pitch is the power-weighted mean frequency with a
    // prominence of 0.
    if (found && lo < kb && kb < hi && g4[kb] > 1e-12) {
        const double delta = parabolaOffset(g4[kb - 1], g4[kb], g4[kb + 1]);
        const double f = (static_cast<double>(kb) + delta) * beta4;
        d[kBodyPitch] = std::log2(std::max(f, 0.0) + 1.0);
        const std::size_t m = hi - lo + 1;
        const double median =
            orderedAt(std::vector<double>(g4.begin() + static_cast<std::ptrdiff_t>(lo),
                                          g4.begin() + static_cast<std::ptrdiff_t>(hi + 1)),
                      m / 2);
        d[kBodyProminence] = 10.0 * std::log10((g4[kb] + 1e-12) / (median + 1e-12));
    } else if (sum > 1e-12) {
        d[kBodyPitch] = std::log2(std::max(weighted / sum, 0.0) + 1.0);
        d[kBodyProminence] = 0.0;
    }

    // Power from 2 to 8 kHz against the body band, in dB: equal sums give 0, a hundredfold snap
    // gives +20.
    double snap = 0.0, body = 0.0;
    for (std::size_t k = 0; k < g4.size(); ++k) {
        const double f = static_cast<double>(k) * beta4;
        if (f >= 2000.0 && f < 8000.0)
            snap += g4[k];
        if (f >= p.bodyLowHz && f < p.bodyHighHz)
            body += g4[k];
    }
    d[kSnapToBody] = 10.0 * std::log10((1e-12 + snap) / (1e-12 + body));

    // Two adjacent stretches of about 46 ms, the second starting where the first ends. Both use
    // the same transform, which works because each call returns its own copy of the power. If the
    // sample ends before the second, its sum is 0 and the added 1e-12 keeps the ratio finite.
    const std::vector<double> early = segmentPowerSpectrum(x, n, s.fft2048, kBodyStart, 2048);
    const std::vector<double> late = segmentPowerSpectrum(x, n, s.fft2048, kBodyStart + 2048, 2048);
    double earlySum = 0.0, lateSum = 0.0;
    for (std::size_t k = 0; k < early.size(); ++k) {
        const double f = static_cast<double>(k) * kRate / 2048.0;
        if (f >= p.bodyLowHz && f < p.bodyHighHz) {
            earlySum += early[k];
            lateSum += late[k];
        }
    }
    d[kBodyDecay] = 10.0 * std::log10((1e-12 + lateSum) / (1e-12 + earlySum));
}

}  // namespace

std::vector<double> segmentPowerSpectrum(const float* window, std::size_t n, dsp::RealFft& fft, std::size_t start,
                                         std::size_t size)
{
    float* buf = fft.work.data();
    const Scratch& s = scratch();
    // The two sizes bodyValues uses have stored windows; other sizes compute theirs per sample.
    const float* kept = size == 2048 ? s.segmentWindow2048.data() : size == 4096 ? s.segmentWindow4096.data() : nullptr;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t at = start + i;
        const float w = kept != nullptr ? kept[i]
                                        : 0.5f
                                              - 0.5f * static_cast<float>(std::cos(2.0 * M_PI * static_cast<double>(i)
                                                                                   / static_cast<double>(size)));
        buf[i] = (at < n ? window[at] : 0.0f) * w;
    }
    fft.forward();
    std::vector<double> power(size / 2 + 1);
    auto sq = [](float re, float im) {
        const double r = re, q = im;
        return r * r + q * q;
    };
    power[0] = sq(buf[0], 0.0f);
    for (std::size_t k = 1; k < size / 2; ++k)
        power[k] = sq(buf[2 * k - 1], buf[2 * k]);
    power[size / 2] = sq(buf[size - 1], 0.0f);
    return power;
}

void computeDescriptor(PhysicalDescriptor& out, const float* window, std::size_t n, const float* envelope,
                       std::size_t envelopeCount, DescriptorParams params)
{
    // Must come first, since the stages leave positions unwritten when they give up, and the
    // caller's old values would show through.
    out.fill(0.0);
    if (n == 0)
        return;
    Scratch& s = scratch();
    // The window length limits the envelope and spectral stages; onset and body use fixed sample
    // positions. A negative length counts as 0, and the longest row, 1200 ms, gives 52920 samples.
    const auto windowSamples = static_cast<std::size_t>(std::max(0, params.windowMs) * 44100 / 1000);
    onsetValues(out, window, n);
    envelopeValues(out, envelope, envelopeCount, windowSamples);
    spectralValues(out, window, n, windowSamples, s);
    bodyValues(out, window, n, params, s);
}

std::vector<float> blockPeakEnvelope(const float* window, std::size_t n)
{
    // Rounds up so that a partial block gets a value: 300 samples make two blocks, the second with
    // 44 samples.
    std::vector<float> peaks((n + 255) / 256, 0.0f);
    // Each block's peak in a register, in the same order of comparisons.
    for (std::size_t b = 0; b < peaks.size(); ++b) {
        float peak = 0.0f;
        for (std::size_t i = 256 * b; i < std::min(n, 256 * b + 256); ++i)
            peak = std::max(peak, std::fabs(window[i]));
        peaks[b] = peak;
    }
    return peaks;
}

void describeSample(PhysicalDescriptor& out, const float* samples, std::size_t count, std::uint8_t drumType)
{
    const std::vector<float> window = prepareAnalysisWindow(samples, count, static_cast<int>(kAnalysisRate), 0);
    // The peaks are taken from the prepared window, not the raw samples, so that envelope times
    // and sample positions share one zero point.
    const std::vector<float> peaks = blockPeakEnvelope(window.data(), window.size());
    computeDescriptor(out, window.data(), window.size(), peaks.data(), peaks.size(), descriptorParamsFor(drumType));
}

}  // namespace kv6::physical
