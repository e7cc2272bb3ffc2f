// The hit classifier against a plain reference of every stage, in double
// precision with direct transforms (float rounding stays near 1e-6 here, a
// wrong index or tap moves values by far more), on tables generated from a seed: the
// 48 kHz resampling, both spectra, the mel planes (with the reflected frame
// ends), the four layers, pooling, the embedding, the class probabilities and
// the shifted attempts.
#include "analysis/map/queue/AnalysisQueue.h"
#include "analysis/map/queue/HitClassifier.h"
#include "runtime/Fnv1a.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <vector>

namespace kv6::map {
namespace {

constexpr double kPi = std::numbers::pi;

// A linear congruential generator modulo 2^64. The same seed gives the same sequence, so tables
// and signals repeat exactly from run to run.
struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed) {}
    double uniform()  // -1 .. 1
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The upper 53 bits fit a double exactly; divided by 2^52 they span 0 to just below 2,
        // then move down by 1.
        return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
    }
};

// Tables in the classifier's shapes, with weights scaled to keep the layers'
// activations near unit size.
struct GeneratedTables {
    // `tables` points into these vectors. They must not be resized after the constructor, and a
    // copied struct would still point into the one it was copied from.
    std::vector<float> w[4], b[4], denseWeights, denseBias, prototypes;
    HitClassifierTables tables;
    static constexpr int kIn[4] = {2, 16, 32, 48};
    static constexpr int kOut[4] = {16, 32, 48, 64};

    explicit GeneratedTables(std::uint64_t seed)
    {
        Random r(seed);
        for (int l = 0; l < 4; ++l) {
            // A uniform value on -1..1 has variance 1/3, so about sqrt(3) / sqrt(inputs) keeps a
            // sum near unit size. Layer 0 has 2 * 9 = 18 inputs per output and a scale of about
            // 0.40.
            const double scale = 1.7 / std::sqrt(kIn[l] * 9.0);
            w[l].resize(static_cast<std::size_t>(kOut[l] * kIn[l] * 9));
            b[l].resize(static_cast<std::size_t>(kOut[l]));
            for (float& v : w[l])
                v = static_cast<float>(r.uniform() * scale);
            for (float& v : b[l])
                v = static_cast<float>(r.uniform() * 0.2);
        }
        // 96 rows of 1280 weights, one per pooled value: 64 channels * 5 bands * 4 time groups.
        denseWeights.resize(96 * 1280);
        denseBias.resize(96);
        for (float& v : denseWeights)
            v = static_cast<float>(r.uniform() / std::sqrt(1280.0) * 1.7);
        for (float& v : denseBias)
            v = static_cast<float>(r.uniform() * 0.1);
        prototypes.resize(7 * 96);
        for (int c = 0; c < 7; ++c) {
            std::vector<double> row(96);
            for (double& v : row)
                v = r.uniform();
            setPrototype(c, row);
        }
        // The order is positional and every entry has the same type, so a swap would still
        // compile. The dense bias comes before the dense weights here, unlike in the layers.
        tables = {w[0].data(), b[0].data(), w[1].data(), b[1].data(), w[2].data(), b[2].data(),
                  w[3].data(), b[3].data(), denseBias.data(), denseWeights.data(), prototypes.data()};
    }

    // Scales the row to unit length and writes it in place, so the pointer in `tables` stays valid
    // and its users see the new values. The row must not be all zero.
    void setPrototype(int c, const std::vector<double>& row)
    {
        double length = 0.0;
        for (double v : row)
            length += v * v;
        length = std::sqrt(length);
        for (int j = 0; j < 96; ++j)
            prototypes[static_cast<std::size_t>(c * 96 + j)] = static_cast<float>(row[static_cast<std::size_t>(j)] / length);
    }
};

// The modified Bessel function I0 from its power series: term holds (x/2)^j / j! and its square is
// summed. For x = 2 that is 1 + 1 + 0.25 + 0.028 + ..., about 2.28. Sixty terms are plenty for the
// largest argument used, 5.
double referenceI0(double x)
{
    double sum = 0.0, term = 1.0;
    for (int j = 0; j < 60; ++j) {
        if (j > 0)
            term *= (x / 2.0) / j;
        sum += term * term;
    }
    return sum;
}

// |X[k]| of the n-point transform of v (zero beyond v's size), k < bins.
std::vector<double> dftMagnitudes(const std::vector<double>& v, int n, int bins)
{
    std::vector<double> out(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k) {
        double re = 0.0, im = 0.0;
        for (std::size_t j = 0; j < v.size(); ++j) {
            // The product is taken modulo n in integers first, so the angle stays below one turn
            // and keeps its precision. For k = 185, j = 2821, n = 8192 the product 521885 becomes
            // 5789.
            const double a = 2.0 * kPi * static_cast<double>((static_cast<std::int64_t>(k) * static_cast<std::int64_t>(j)) % n) / n;
            re += v[j] * std::cos(a);
            im -= v[j] * std::sin(a);
        }
        out[static_cast<std::size_t>(k)] = std::hypot(re, im);
    }
    return out;
}

void unitLength(double* v, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += v[i] * v[i];
    // A vector with next to no energy becomes all zeros and not a division by zero.
    const double scale = sum > 1e-30 ? 1.0 / std::sqrt(sum) : 0.0;
    for (int i = 0; i < n; ++i)
        v[i] *= scale;
}

double swish(double x) { return x / (1.0 + std::exp(-x)); }

struct Reference {
    // Held by reference: a prototype changed after construction is used by the next analyse
    // without building a new Reference. The tables must outlive this object.
    const GeneratedTables& t;
    std::vector<double> mel = std::vector<double>(80 * 1025);
    std::vector<double> cosTable = std::vector<double>(2048), sinTable = std::vector<double>(2048);

    explicit Reference(const GeneratedTables& tables) : t(tables)
    {
        const auto melOf = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
        const auto hzOf = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
        // 80 triangular bands need 82 edges, spaced evenly on the mel scale from 30 to 16,000 Hz.
        // Band b rises from edge b to b + 1 and falls to zero at b + 2, so neighbours overlap.
        std::vector<double> f(82);
        for (int i = 0; i < 82; ++i)
            f[static_cast<std::size_t>(i)] = hzOf(melOf(30.0) + (melOf(16000.0) - melOf(30.0)) * i / 81.0);
        for (int b = 0; b < 80; ++b)
            for (int k = 0; k < 1025; ++k) {
                const double hz = 44100.0 * k / 2048.0;
                const double lo = f[static_cast<std::size_t>(b)], mid = f[static_cast<std::size_t>(b) + 1],
                             hi = f[static_cast<std::size_t>(b) + 2];
                // The lower of the rising and falling slopes makes the triangle, with a peak of 1
                // at mid; outside it one slope is negative and the result is 0.
                mel[static_cast<std::size_t>(b * 1025 + k)] = std::max(0.0, std::min((hz - lo) / (mid - lo), (hi - hz) / (hi - mid)));
            }
        for (int i = 0; i < 2048; ++i) {
            cosTable[static_cast<std::size_t>(i)] = std::cos(2.0 * kPi * i / 2048.0);
            sinTable[static_cast<std::size_t>(i)] = std::sin(2.0 * kPi * i / 2048.0);
        }
    }

    // The input brought to 44,100 Hz around the onset; false when the kernel
    // would read outside the samples.
    static bool resample(const HitAnalysisJob& job, std::vector<double>& y)
    {
        const std::int64_t r = job.rate;
        const std::int64_t g = std::gcd<std::int64_t>(r, 44100);
        // The reduced ratio of the rates: 48,000 Hz has g = 300, so L = 147, M = 160 and h = 1600.
        // The larger of L and M sets the cutoff, so the lower rate limits the band in either
        // direction.
        const std::int64_t L = 44100 / g, M = r / g, m = std::max(L, M), h = 10 * m;
        std::vector<double> kernel(static_cast<std::size_t>(2 * h + 1));
        double sum = 0.0;
        for (std::int64_t n = 0; n <= 2 * h; ++n) {
            const double t = static_cast<double>(n - h);
            // The centre tap is set apart because the sinc would be 0 / 0 there. The next line's
            // Kaiser window tapers the ten zero crossings on each side.
            const double s = n == h ? 1.0 : std::sin(kPi * t / m) / (kPi * t / m);
            const double k = referenceI0(5.0 * std::sqrt(std::max(0.0, 1.0 - (t / h) * (t / h)))) / referenceI0(5.0);
            kernel[static_cast<std::size_t>(n)] = s * k / m;
            sum += kernel[static_cast<std::size_t>(n)];
        }
        // An output reads only every L-th tap, so the whole kernel must sum to L for a constant
        // input to keep its level.
        for (double& k : kernel)
            k = k / sum * static_cast<double>(L);
        // The onset's nearest 44,100 Hz sample on the recording's own time line: frame 123457 at
        // 48 kHz is 113426.12, so c = 113426.
        const std::int64_t c = std::llround(static_cast<double>(job.onsetFrame) * 44100.0 / static_cast<double>(r));
        const std::int64_t shift = job.onsetFrame - job.onsetIndex;
        const auto n = static_cast<std::int64_t>(job.samples.size());
        // 12357 is the latest attempt start, 2117, plus a window of 10,240. The onset lands at
        // index 3528.
        y.assign(12357, 0.0);
        for (std::int64_t i = 0; i < 12357; ++i) {
            // The output's place on a grid L times finer than the input, counted from samples[0],
            // where input k sits at k * L. In burstJob, i = 3528 gives 587981, which is input
            // sample 3999.87, just before the onset at 4000.
            const std::int64_t p = (c - 3528 + i) * M - shift * L;
            // Starts one sample early so that rounding cannot lose a tap; those beyond the kernel
            // are skipped below.
            const auto first = static_cast<std::int64_t>(std::floor(static_cast<double>(p - h) / static_cast<double>(L))) - 1;
            double acc = 0.0;
            for (std::int64_t k = first; k * L <= p + h; ++k) {
                if (p - k * L > h)
                    continue;
                // No padding with zeros: one needed sample outside the input refuses the hit.
                if (k < 0 || k >= n)
                    return false;
                acc += job.samples[static_cast<std::size_t>(k)] * kernel[static_cast<std::size_t>(p + h - k * L)];
            }
            y[static_cast<std::size_t>(i)] = acc;
        }
        return true;
    }

    // The two mel planes of a 10,240-sample window.
    std::vector<double> features(const std::vector<double>& v) const
    {
        std::vector<double> planes(2 * 80 * 47);
        std::vector<double> frame(2048), power(1025);
        // The loudest value over all bands and frames, so the scaling below has to wait until
        // every frame is done.
        double largest = -1e300;
        for (int i = 0; i < 47; ++i) {
            for (int j = 0; j < 2048; ++j) {
                // Frame i is centred on sample 220 * i, so the first and last frames run over the
                // ends and are mirrored without repeating the end sample: -5 reads 5 and 10240
                // reads 10238.
                int q = 220 * i + j - 1024;
                if (q < 0)
                    q = -q;
                if (q >= 10240)
                    q = 2 * 10239 - q;
                // A periodic Hann window, with 2048 as its divisor; the low spectrum in analyse
                // uses the symmetric form.
                frame[static_cast<std::size_t>(j)] = v[static_cast<std::size_t>(q)] * (0.5 - 0.5 * cosTable[static_cast<std::size_t>(j)]);
            }
            for (int k = 0; k < 1025; ++k) {
                double re = 0.0, im = 0.0;
                for (int j = 0; j < 2048; ++j) {
                    // The mask is the remainder modulo 2048, which lets one turn of the tables
                    // serve every bin.
                    const std::size_t a = static_cast<std::size_t>((k * j) & 2047);
                    re += frame[static_cast<std::size_t>(j)] * cosTable[a];
                    im -= frame[static_cast<std::size_t>(j)] * sinTable[a];
                }
                power[static_cast<std::size_t>(k)] = re * re + im * im;
            }
            for (int b = 0; b < 80; ++b) {
                double e = 0.0;
                for (int k = 0; k < 1025; ++k)
                    e += mel[static_cast<std::size_t>(b * 1025 + k)] * power[static_cast<std::size_t>(k)];
                const double value = 10.0 * std::log10(std::max(1e-12, e));
                planes[static_cast<std::size_t>(b * 47 + i)] = value;
                largest = std::max(largest, value);
            }
        }
        for (int b = 0; b < 80; ++b) {
            double* row0 = planes.data() + b * 47;
            double* row1 = planes.data() + 80 * 47 + b * 47;
            // Decibels below the loudest value, cut off at -70, so this plane ends up between -2
            // and 0 after the division by 35.
            for (int i = 0; i < 47; ++i)
                row0[i] = std::max(-70.0, row0[i] - largest);
            const double mean = (row0[0] + row0[1] + row0[2]) / 3.0;
            // The second plane is the change from the mean of the first three frames, limited to
            // 40 dB either way: a rise of 50 dB gives 1.6. It has to be taken before row0[i] is
            // divided, while both are still in decibels.
            for (int i = 0; i < 47; ++i) {
                const double d = row0[i] - mean;
                row1[i] = d < -40.0 ? -1.6 : std::min(40.0, d) / 25.0;
                row0[i] /= 35.0;
            }
        }
        return planes;
    }

    static std::vector<double> conv(const std::vector<double>& in, int inC, int outC, int h, int w, int stride,
                                    const std::vector<float>& weights, const std::vector<float>& bias)
    {
        // The height is always halved, rounding up, and the width only when stride is 2. Over the
        // four layers 80 x 47 goes to 40 x 47, 20 x 47, 10 x 24 and 5 x 12.
        const int outH = (h + 1) / 2, outW = (w + stride - 1) / stride;
        std::vector<double> out(static_cast<std::size_t>(outC * outH * outW));
        for (int o = 0; o < outC; ++o)
            for (int r = 0; r < outH; ++r)
                for (int c = 0; c < outW; ++c) {
                    double acc = bias[static_cast<std::size_t>(o)];
                    for (int k = 0; k < inC; ++k)
                        for (int i = 0; i < 3; ++i)
                            for (int j = 0; j < 3; ++j) {
                                // The 3 x 3 kernel is centred on the input cell; cells outside the
                                // plane are skipped, which equals a border of zeros.
                                const int row = 2 * r + i - 1, col = stride * c + j - 1;
                                if (row >= 0 && row < h && col >= 0 && col < w)
                                    acc += weights[static_cast<std::size_t>(((o * inC + k) * 3 + i) * 3 + j)] *
                                           in[static_cast<std::size_t>((k * h + row) * w + col)];
                            }
                    out[static_cast<std::size_t>((o * outH + r) * outW + c)] = swish(acc);
                }
        return out;
    }

    // Embedding then probabilities (103 values) of one window; false when it fails.
    bool attempt(const double* from, double* slot, std::vector<double>* planesOut = nullptr) const
    {
        double peak = 0.0;
        for (int i = 0; i < 10240; ++i)
            peak = std::max(peak, std::fabs(from[i]));
        // Refuses a silent window before the division by its peak.
        if (peak <= 1e-12)
            return false;
        std::vector<double> v(from, from + 10240);
        for (double& x : v)
            x /= peak;
        std::vector<double> a = features(v);
        if (planesOut != nullptr)
            *planesOut = a;
        a = conv(a, 2, 16, 80, 47, 1, t.w[0], t.b[0]);
        a = conv(a, 16, 32, 40, 47, 1, t.w[1], t.b[1]);
        a = conv(a, 32, 48, 20, 47, 2, t.w[2], t.b[2]);
        a = conv(a, 48, 64, 10, 24, 2, t.w[3], t.b[3]);
        std::vector<double> pooled(1280);
        // Twelve frames are averaged in four groups of three, and the result is ordered by
        // channel, band, group to match the dense weights' columns. Channel 1, band 2, group 3
        // goes to 20 + 8 + 3 = 31.
        for (int ch = 0; ch < 64; ++ch)
            for (int band = 0; band < 5; ++band)
                for (int g = 0; g < 4; ++g) {
                    double s = 0.0;
                    for (int f = 0; f < 3; ++f)
                        s += a[static_cast<std::size_t>((ch * 5 + band) * 12 + g * 3 + f)];
                    pooled[static_cast<std::size_t>(ch * 20 + band * 4 + g)] = s / 3.0;
                }
        double length = 0.0;
        for (int j = 0; j < 96; ++j) {
            double acc = t.denseBias[static_cast<std::size_t>(j)];
            for (int k = 0; k < 1280; ++k)
                acc += t.denseWeights[static_cast<std::size_t>(j * 1280 + k)] * pooled[static_cast<std::size_t>(k)];
            slot[j] = acc;
            length += acc * acc;
        }
        for (int j = 0; j < 96; ++j)
            slot[j] /= std::max(std::sqrt(length), 1e-12);
        double score[7], top = -1e30, sum = 0.0;
        for (int c = 0; c < 7; ++c) {
            double dot = 0.0;
            for (int j = 0; j < 96; ++j)
                dot += slot[j] * t.prototypes[static_cast<std::size_t>(c * 96 + j)];
            // Both vectors have unit length, so the dot product is a cosine and a score lies
            // within -14..14. Subtracting the top score below keeps the largest exponential at 1
            // and does not change the probabilities.
            score[c] = 14.0 * dot;
            top = std::max(top, score[c]);
        }
        for (double& s : score)
            sum += (s = std::exp(s - top));
        for (int c = 0; c < 7; ++c)
            slot[96 + c] = score[c] / sum;
        return true;
    }

    // The whole job; the payload and whether it was classified.
    bool analyse(const HitAnalysisJob& job, std::vector<double>& payload, std::vector<double>& y) const
    {
        // Starts from zeros, so attempts that do not run are compared as zeros.
        payload.assign(kHitPayloadFloats, 0.0);
        if (!resample(job, y))
            return false;
        double energy = 0.0;
        // Only the 1058 samples from the onset, about 24 ms, decide whether the hit is silent;
        // sound before it does not count.
        for (int i = 0; i < 1058; ++i)
            energy += y[static_cast<std::size_t>(3528 + i)] * y[static_cast<std::size_t>(3528 + i)];
        if (energy <= 1e-18)
            return false;
        std::vector<double> segment(1058), low(2822);
        for (int i = 0; i < 1058; ++i)
            segment[static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(3528 + i)] * std::sqrt(std::max(0.0, std::sin(kPi * i / 1057.0)));
        for (int i = 0; i < 2822; ++i)
            low[static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(3528 + i)] * (0.5 - 0.5 * std::cos(2.0 * kPi * i / 2821.0));
        const std::vector<double> shortSpectrum = dftMagnitudes(segment, 2048, 1025);
        // Zero padding to 8192 points gives bins about 5.4 Hz apart, so 186 of them reach just
        // under 1 kHz.
        const std::vector<double> lowSpectrum = dftMagnitudes(low, 8192, 186);
        std::copy(shortSpectrum.begin(), shortSpectrum.end(), payload.begin());
        // The root is taken before the scaling to unit length; the other order would not leave a
        // unit vector.
        for (int k = 0; k < 186; ++k)
            payload[static_cast<std::size_t>(1025 + k)] = std::sqrt(lowSpectrum[static_cast<std::size_t>(k)]);
        unitLength(payload.data(), 1025);
        unitLength(payload.data() + 1025, 186);
        // Each start puts the onset later in the window: 3528 - 2117 = 1411 samples in for the
        // first attempt, 3528 for the last.
        const int starts[5] = {2117, 1588, 1059, 530, 0};
        if (!attempt(y.data() + starts[0], payload.data() + 1211))
            return false;
        // Below 0.4 for class 6 the first attempt is enough, and the hit counts as classified.
        // Otherwise the four shifted windows run too, and one failure refuses the whole job.
        if (payload[1211 + 96 + 6] < 0.4)
            return true;
        for (int a = 1; a < 5; ++a)
            if (!attempt(y.data() + starts[a], payload.data() + 1211 + 103 * a))
                return false;
        return true;
    }
};

// A hit at 48 kHz over a quiet noise floor: a decaying noise burst from the
// onset, so every band of every frame lies well above the float noise.
HitAnalysisJob burstJob()
{
    HitAnalysisJob job;
    job.rate = 48000;
    job.onsetIndex = 4000;
    job.onsetFrame = 123457;  // not a multiple of anything: the resampler's phase is fractional
    // At 44,100 Hz the 4000 samples before the onset become 3675 and the 10000 from it 9187,
    // enough for the 3528 and 8829 needed and the kernel's reach.
    job.samples.resize(14000);
    Random r(7);
    for (std::size_t i = 0; i < job.samples.size(); ++i) {
        // The index is made signed before the subtraction, as time is negative ahead of the onset.
        const double t = static_cast<double>(static_cast<std::int64_t>(i) - job.onsetIndex) / 48000.0;
        const double hit = t < 0.0 ? 0.0 : 0.8 * std::exp(-t / 0.05) * (1.0 + 0.5 * std::sin(2.0 * kPi * 180.0 * t));
        job.samples[i] = static_cast<float>(r.uniform() * (0.01 + hit));
    }
    return job;
}

// Reports the largest difference once and not every one; `at` stays -1 when all values agree
// exactly, which the message has to allow for.
void expectClose(const float* got, const double* want, int n, double tolerance, const char* what)
{
    double worst = 0.0;
    int at = -1;
    for (int i = 0; i < n; ++i) {
        const double d = std::fabs(static_cast<double>(got[i]) - want[i]);
        if (!(d <= worst)) {
            worst = d;
            at = i;
        }
    }
    EXPECT_LE(worst, tolerance) << what << ": worst at " << at << ", got " << (at >= 0 ? got[at] : 0.0f) << ", want "
                                << (at >= 0 ? want[at] : 0.0);
}

TEST(HitClassifierReference, GeneratedTablesGiveTheReferencesPayload)
{
    GeneratedTables tables(20261220);
    const HitAnalysisJob job = burstJob();
    Reference ref(tables);

    // First pass: the prototypes as generated. Then class 6's prototype is
    // turned towards attempt 1's embedding so that the shifted attempts run.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "generated prototypes" : "class 6 towards attempt 1");
        std::vector<double> want, y;
        ASSERT_TRUE(ref.analyse(job, want, y));
        const double p6 = want[1211 + 96 + 6];
        // A probability too near 0.4 could fall on different sides in float and double, and the
        // two would then run different numbers of attempts.
        ASSERT_GT(std::fabs(p6 - 0.4), 0.02) << "the generated tables sit at the attempt boundary";
        EXPECT_EQ(p6 >= 0.4, pass == 1);

        HitClassifier hc(&tables.tables);
        hc.prepare(job.rate);
        // The filler is a value no result takes, so an entry the classifier leaves unwritten shows
        // up, including the attempts that must be zero in the first pass.
        std::vector<float> payload(kHitPayloadFloats, -5.0f);
        ASSERT_TRUE(hc.analyse(job, payload.data()));
        expectClose(payload.data(), want.data(), 1025, 2e-6, "short spectrum");
        expectClose(payload.data() + 1025, want.data() + 1025, 186, 2e-6, "low spectrum");
        const char* names[5] = {"attempt 1", "attempt 2", "attempt 3", "attempt 4", "attempt 5"};
        // Tolerances are ten times wider than for the spectra, as these values pass through the
        // mel planes and every layer.
        for (int a = 0; a < 5; ++a) {
            const int base = 1211 + 103 * a;
            expectClose(payload.data() + base, want.data() + base, 96, 2e-5, names[a]);
            expectClose(payload.data() + base + 96, want.data() + base + 96, 7, 2e-5, names[a]);
        }
        double sum = 0.0;
        for (int c = 0; c < 7; ++c)
            sum += payload[static_cast<std::size_t>(1211 + 96 + c)];
        EXPECT_NEAR(sum, 1.0, 1e-5);

        if (pass == 0) {
            // The features of attempt 1's window on their own: the reflected
            // first and last frames included.
            std::vector<double> planes, slot(103);
            ASSERT_TRUE(ref.attempt(y.data() + 2117, slot.data(), &planes));
            double peak = 0.0;
            for (int i = 0; i < 10240; ++i)
                peak = std::max(peak, std::fabs(y[static_cast<std::size_t>(2117 + i)]));
            std::vector<float> window(10240), features(2 * 80 * 47, -9.0f);
            // computeFeatures is given the window already divided by its peak, as attempt does
            // before its own features; without it the two inputs would differ in level.
            for (int i = 0; i < 10240; ++i)
                window[static_cast<std::size_t>(i)] = static_cast<float>(y[static_cast<std::size_t>(2117 + i)] / peak);
            ASSERT_TRUE(hc.computeFeatures(window.data(), features.data()));
            expectClose(features.data(), planes.data(), 2 * 80 * 47, 2e-5, "mel planes");

            std::vector<double> towards(96);
            for (int j = 0; j < 96; ++j)
                towards[static_cast<std::size_t>(j)] = want[static_cast<std::size_t>(1211 + j)];
            // The embedding does not depend on the prototypes, so in the next pass its cosine with
            // class 6 is 1 and the score 14, the highest possible.
            tables.setPrototype(6, towards);
        }
    }
}


// The resampler's outputs, through the two spectra that read them, keep the
// bytes recorded from the one-output-at-a-time loop, at rates whose ratio to
// 44.1 kHz is 160/147, 320/147 and 2/1 (the kernel's phase steps differ).
TEST(HitClassifierReference, TheResampledSpectraKeepTheirRecordedBytes)
{
    const struct {
        std::int32_t rate;
        std::uint64_t digest;
    } cases[] = {{48000, 0x442958c4a69c7462ull}, {96000, 0xaa1f60437f51ff28ull}, {88200, 0x0c624f31f72b16beull}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        HitAnalysisJob job;
        job.rate = c.rate;
        job.onsetIndex = c.rate / 10;
        job.onsetFrame = 654323;
        // 200 ms follow the onset while the window needs 8829 / 44100 s, slightly more; the extra
        // 2000 samples cover that and the kernel.
        job.samples.resize(static_cast<std::size_t>(c.rate) * 3 / 10 + 2000);
        Random r(11);
        for (std::size_t i = 0; i < job.samples.size(); ++i) {
            const double t = static_cast<double>(static_cast<std::int64_t>(i) - job.onsetIndex) / c.rate;
            const double hit = t < 0.0 ? 0.0 : 0.8 * std::exp(-t / 0.04) * (1.0 + 0.5 * std::sin(2.0 * kPi * 220.0 * t));
            job.samples[i] = static_cast<float>(r.uniform() * (0.01 + hit));
        }
        // Without tables the analysis stops after the spectra; they are what it gives.
        HitClassifier hc(nullptr);
        hc.prepare(c.rate);
        std::vector<float> payload(kHitPayloadFloats, -5.0f);
        hc.analyse(job, payload.data());
        // Hashes the raw bytes of the 1025 + 186 spectrum values, so a change in the last bit of
        // any float fails. The attempts after them are left out.
        const std::uint64_t h = rt::fnv1a64Bytes(1469598103934665603ull, payload.data(), 1211 * sizeof(float));
        // Checked ahead of the digest, so that a refused window is named as such and not taken for
        // changed arithmetic.
        ASSERT_NE(payload[10], 0.0f) << "the resampler's window did not fit the samples";
        EXPECT_EQ(h, c.digest) << std::hex << "0x" << h;
    }
}

}  // namespace
}  // namespace kv6::map
