// The hit classifier of "kv6-t04". Own arithmetic throughout: no inference
// runtime and no vector library, so its results do not move with the kernel
// set the machine picks.
#include "analysis/map/queue/HitClassifier.h"

#include "analysis/map/queue/AnalysisQueue.h"
#include "platform/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <limits>
#include <numeric>

namespace kv6::map {

using namespace hitc;

namespace {

// Lengths in samples at 44,100 Hz, the rate analyse resamples to: 220 is about 5 ms, 1058 about 24
// ms and 2822 about 64 ms.
constexpr int kFrameSize = 2048;
constexpr int kHop = 220;
constexpr int kSegment = 1058;
constexpr int kLowSegment = 2822;
constexpr int kLowBins = 186;
// Offsets into the resampled signal where each attempt's window begins. The first is the latest;
// each later one starts 529 or 530 samples earlier, so the onset sits further into the window.
constexpr std::array<int, 5> kAttemptStarts{2117, 1588, 1059, 530, 0};

double melOf(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }
double hzOf(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// Triangular filters, one row of kBins weights per band, with their edges equally spaced in mel
// from 30 to 16,000 Hz. Band b rises from edge b to edge b + 1 and falls to edge b + 2, so
// neighbours overlap and kBands + 2 edges are needed.
std::vector<float> buildFilterbank()
{
    std::vector<float> bank(static_cast<std::size_t>(kBands) * kBins, 0.0f);
    std::array<double, kBands + 2> f{};
    const double lo = melOf(30.0);
    const double hi = melOf(16000.0);
    for (int i = 0; i < kBands + 2; ++i)
        f[static_cast<std::size_t>(i)] = hzOf(lo + (hi - lo) * i / (kBands + 1));
    for (int b = 0; b < kBands; ++b) {
        const double a = f[static_cast<std::size_t>(b)];
        const double m = f[static_cast<std::size_t>(b) + 1];
        const double c = f[static_cast<std::size_t>(b) + 2];
        for (int k = 0; k < kBins; ++k) {
            const double hz = 44100.0 * k / kFrameSize;
            // The smaller of the rising and falling slopes gives the triangle, and the clamp
            // zeroes bins outside it. A bin halfway between a and m gets 0.5, one exactly on m
            // gets 1.
            const double w = std::max(0.0, std::min((hz - a) / (m - a), (c - hz) / (c - m)));
            bank[static_cast<std::size_t>(b) * kBins + static_cast<std::size_t>(k)] = static_cast<float>(w);
        }
    }
    return bank;
}

// Scales values to unit Euclidean length (to zero when they are all but zero).
void normalise(float* v, int n) noexcept
{
    // Summed in double so that the squares of very small floats do not underflow. The threshold
    // also keeps an all-zero vector from dividing by zero.
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<double>(v[i]) * v[i];
    const float scale = sum > 1e-30 ? static_cast<float>(1.0 / std::sqrt(sum)) : 0.0f;
    for (int i = 0; i < n; ++i)
        v[i] *= scale;
}

// Division rounding towards minus infinity, where C++ rounds towards zero: -7 / 2 gives -3 with a
// remainder, so the result is -4, while -6 / 2 stays -3. The tap bounds in analyse rely on this
// when a position lies before the first sample.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// For a large negative x the exponential overflows to infinity and the quotient becomes a zero,
// not a NaN.
float swish(float x) noexcept { return x / (1.0f + std::exp(-x)); }

}  // namespace

// Power series of the modified Bessel function: term holds (x/2)^j / j! and its square is added.
// It stops once a square no longer matters at double precision; prepare passes arguments from 0 to
// 5 only.
double besselI0(double x) noexcept
{
    double sum = 1.0;
    double term = 1.0;
    const double half = x / 2.0;
    for (int j = 1; j <= 39; ++j) {
        term *= half / j;
        const double t = term * term;
        sum += t;
        if (t < 1e-17 * sum)
            break;
    }
    return sum;
}

const std::vector<float>& hitMelFilterbank()
{
    // Built once, on first use, with the initialisation guarded by the language against concurrent
    // callers. The constructor already calls this, so the noexcept analysis path finds the bank
    // built and does not allocate it.
    static const std::vector<float> bank = buildFilterbank();
    return bank;
}

// Output rows are computed a block of columns at a time for a group of output
// channels: each input channel's nine taps are laid out once (zero where the
// padding is) and added into every output of the group. Each output still sums
// its bias, then channel by channel its nine taps in row-major order, so the
// result is the plain loop's (a padding tap adds a zero). The AVX2 clone does
// the same multiplies and adds eight at a time, without fused multiply-adds.
// (Chosen at the call: an ifunc resolver would run before a sanitizer's
// runtime is up.)
namespace {

// 3 x 3 convolution with one cell of zero padding, stride 2 over the height and frameStride over
// the width, followed by swish. Forced inline so that its body is compiled with the instruction
// set of each wrapper below. Input and output must not overlap, because input rows are read again
// for each group of outputs.
inline __attribute__((always_inline)) void convRows(const float* input, float* output, int inChannels, int outChannels,
                                                    int height, int width, int frameStride, const float* weights,
                                                    const float* bias) noexcept
{
    constexpr int kColumns = 48;
    constexpr int kGroup = 64;
    // Both sizes round up: 80 rows give 40, and a width of 47 gives 24 at stride 2 or 47 at stride
    // 1.
    const int outH = (height + 1) / 2;
    const int outW = (width + frameStride - 1) / frameStride;
    const std::size_t plane = static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
    alignas(32) float taps[9][kColumns];
    alignas(32) float acc[kGroup][kColumns];
    for (int o0 = 0; o0 < outChannels; o0 += kGroup) {
        const int group = std::min(kGroup, outChannels - o0);
        for (int r = 0; r < outH; ++r)
            for (int c0 = 0; c0 < outW; c0 += kColumns) {
                const int n = std::min(kColumns, outW - c0);
                for (int g = 0; g < group; ++g)
                    std::fill_n(acc[g], kColumns, bias[o0 + g]);
                for (int k = 0; k < inChannels; ++k) {
                    const float* in = input + static_cast<std::size_t>(k) * plane;
                    for (int i = 0; i < 3; ++i) {
                        // The kernel is centred on row 2r, so output row 0 wants input rows -1, 0
                        // and 1. Row -1 does not exist and its three taps stay zero.
                        const int row = 2 * r + i - 1;
                        for (int j = 0; j < 3; ++j) {
                            float* t = taps[i * 3 + j];
                            std::fill_n(t, kColumns, 0.0f);
                            if (row < 0 || row >= height)
                                continue;
                            // Columns c with 0 <= frameStride * (c0 + c) + j - 1 < width.
                            const int first = j == 0 ? std::max(0, 1 - c0) : 0;
                            // With width 47, stride 2 and j = 2 this gives 23: column 23 would
                            // read index 47, one past the line, so it keeps its zero. For j = 1 it
                            // gives 24 and column 23 reads the final index, 46.
                            const int last = std::min(n, (width - j + frameStride) / frameStride - c0);
                            const float* line = in + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
                            for (int c = first; c < last; ++c)
                                t[c] = line[frameStride * (c0 + c) + j - 1];
                        }
                    }
                    for (int g = 0; g < group; ++g) {
                        const float* w =
                            weights + (static_cast<std::size_t>(o0 + g) * static_cast<std::size_t>(inChannels) + static_cast<std::size_t>(k)) * 9;
                        const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6],
                                    w7 = w[7], w8 = w[8];
                        float* a = acc[g];
                        // Runs over the full block even when n is smaller, which keeps the trip
                        // count fixed. The surplus columns hold zero taps and are never written
                        // out.
                        for (int c = 0; c < kColumns; ++c) {
                            float sum = a[c];
                            sum += w0 * taps[0][c];
                            sum += w1 * taps[1][c];
                            sum += w2 * taps[2][c];
                            sum += w3 * taps[3][c];
                            sum += w4 * taps[4][c];
                            sum += w5 * taps[5][c];
                            sum += w6 * taps[6][c];
                            sum += w7 * taps[7][c];
                            sum += w8 * taps[8][c];
                            a[c] = sum;
                        }
                    }
                }
                for (int g = 0; g < group; ++g) {
                    float* out = output + (static_cast<std::size_t>(o0 + g) * static_cast<std::size_t>(outH) + static_cast<std::size_t>(r)) *
                                              static_cast<std::size_t>(outW) +
                                 static_cast<std::size_t>(c0);
                    // Only n columns are copied: writing the whole block of 48 would run past the
                    // row into the next one.
                    for (int c = 0; c < n; ++c)
                        out[c] = swish(acc[g][c]);
                }
            }
    }
}

// Must be reached only after the processor check in convLayer. The target names avx2 without fma;
// adding fma would let the compiler fuse multiplies with adds, and the last bits could then differ
// from convRowsBase.
__attribute__((target("avx2"))) void convRowsAvx2(const float* input, float* output, int inChannels, int outChannels,
                                                  int height, int width, int frameStride, const float* weights,
                                                  const float* bias) noexcept
{
    convRows(input, output, inChannels, outChannels, height, width, frameStride, weights, bias);
}

void convRowsBase(const float* input, float* output, int inChannels, int outChannels, int height, int width,
                  int frameStride, const float* weights, const float* bias) noexcept
{
    convRows(input, output, inChannels, outChannels, height, width, frameStride, weights, bias);
}

// One output of the polyphase resampler: taps lo..hi of x against the kernel
// from index first down in steps of L. std::fma rounds once either way; with
// FMA it is one instruction instead of a library call per tap.
KV6_TARGET_CLONES("fma", "default")
float polyphaseOutput(const float* x, const float* kernel,
                      std::int64_t lo, std::int64_t hi,
                      std::int64_t first, std::int64_t L) noexcept
{
    // Tap k meets kernel[first - k * L], so the kernel index falls as the sample index rises. The
    // bounds lo and hi computed in analyse keep that index between 0 and twice the half width.
    float acc = 0.0f;
    for (std::int64_t k = lo; k <= hi; ++k)
        acc = std::fma(x[k], kernel[first - k * L], acc);
    return acc;
}

// Four outputs at once: four independent chains, each over its own taps in the
// order polyphaseOutput takes them (the same bits), so the processor overlaps
// them instead of waiting on each fused multiply-add of one chain.
KV6_TARGET_CLONES("fma", "default")
void polyphaseFour(const float* x, const float* kernel,
                   const std::int64_t* lo, const std::int64_t* hi,
                   const std::int64_t* first, std::int64_t L,
                   float* out) noexcept
{
    const float* x0 = x + lo[0];
    const float* x1 = x + lo[1];
    const float* x2 = x + lo[2];
    const float* x3 = x + lo[3];
    // Points at the coefficient for the chain's first tap; later taps step back from it by L,
    // hence the negative offsets below.
    const float* k0 = kernel + (first[0] - lo[0] * L);
    const float* k1 = kernel + (first[1] - lo[1] * L);
    const float* k2 = kernel + (first[2] - lo[2] * L);
    const float* k3 = kernel + (first[3] - lo[3] * L);
    const std::int64_t n0 = hi[0] - lo[0] + 1, n1 = hi[1] - lo[1] + 1, n2 = hi[2] - lo[2] + 1, n3 = hi[3] - lo[3] + 1;
    // The four outputs can differ in tap count, for instance 21 and 22 at 48,000 Hz. The shared
    // loop covers the smallest count and the loops after it finish each chain in the same tap
    // order.
    const std::int64_t common = std::max<std::int64_t>(0, std::min({n0, n1, n2, n3}));
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    std::int64_t t = 0;
    for (; t < common; ++t) {
        const std::int64_t step = t * L;
        a0 = std::fma(x0[t], k0[-step], a0);
        a1 = std::fma(x1[t], k1[-step], a1);
        a2 = std::fma(x2[t], k2[-step], a2);
        a3 = std::fma(x3[t], k3[-step], a3);
    }
    for (std::int64_t u = t; u < n0; ++u) a0 = std::fma(x0[u], k0[-u * L], a0);
    for (std::int64_t u = t; u < n1; ++u) a1 = std::fma(x1[u], k1[-u * L], a1);
    for (std::int64_t u = t; u < n2; ++u) a2 = std::fma(x2[u], k2[-u * L], a2);
    for (std::int64_t u = t; u < n3; ++u) a3 = std::fma(x3[u], k3[-u * L], a3);
    out[0] = a0;
    out[1] = a1;
    out[2] = a2;
    out[3] = a3;
}

}  // namespace

// The output must hold outChannels planes of the halved height by the strided width, both rounded
// up. Weights are ordered by output channel, then input channel, then the nine taps row by row.
void convLayer(const float* input, float* output, int inChannels, int outChannels, int height, int width, int frameStride,
               const float* weights, const float* bias) noexcept
{
    if (__builtin_cpu_supports("avx2"))
        convRowsAvx2(input, output, inChannels, outChannels, height, width, frameStride, weights, bias);
    else
        convRowsBase(input, output, inChannels, outChannels, height, width, frameStride, weights, bias);
}

// Allocates the frame and layer buffers up front, since the methods that fill them are noexcept
// and a failed allocation there would end the program. The tables are borrowed and may be null;
// analyse then stops after the spectra.
HitClassifier::HitClassifier(const HitClassifierTables* tables) : tables_(tables)
{
    frameFft_.init(11);
    hann2048_.resize(kFrameSize);
    // Periodic window: it divides by the full 2048, so index 1024 is exactly the peak of 1. The
    // 2822-point window in prepare divides by its length minus one and is symmetric instead.
    for (int i = 0; i < kFrameSize; ++i)
        hann2048_[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kFrameSize));
    const std::vector<float>& bank = hitMelFilterbank();
    // The bands are trimmed to their non-zero bins only if the bank looks as expected: finite,
    // non-negative, and zero in bin 1024. That bin is 22,050 Hz, above the 16,000 Hz top edge.
    // Otherwise each band sums all bins.
    const bool sound = std::all_of(bank.begin(), bank.end(), [](float w) { return std::isfinite(w) && w >= 0.0f; }) &&
                       [&] {
                           for (int b = 0; b < kBands; ++b)
                               if (bank[static_cast<std::size_t>(b) * kBins + 1024] != 0.0f)
                                   return false;
                           return true;
                       }();
    for (int b = 0; b < kBands; ++b) {
        if (!sound) {
            bandStart[static_cast<std::size_t>(b)] = 0;
            bandEnd[static_cast<std::size_t>(b)] = kBins;
            continue;
        }
        const float* row = bank.data() + static_cast<std::size_t>(b) * kBins;
        int first = -1;
        int last = -1;
        for (int k = 0; k < kBins; ++k)
            if (row[k] != 0.0f) {
                if (first < 0)
                    first = k;
                last = k;
            }
        // The end is exclusive. A band without any weight gets an empty range, so its energy stays
        // 0 and computeFeatures floors it at -120 dB.
        bandStart[static_cast<std::size_t>(b)] = first < 0 ? 0 : first;
        bandEnd[static_cast<std::size_t>(b)] = first < 0 ? 0 : last + 1;
    }
    features_.assign(static_cast<std::size_t>(2) * kBands * kFrames, 0.0f);
    // Layers write to these two buffers in turn, each sized for its largest use. pingA_ takes 16 x
    // 40 x 47 from layer 1, then 48 x 10 x 24, then the pooled values; pingB_ takes 32 x 20 x 47
    // from layer 2, then 64 x 5 x 12.
    pingA_.assign(16 * 40 * 47, 0.0f);
    pingB_.assign(32 * 20 * 47, 0.0f);
    resampled_.assign(kResampled, 0.0f);
    window_.assign(kWindow, 0.0f);
}

// Designs the resampling filter from inputRate to 44,100 Hz and builds the segment windows. Must
// precede analyse, which uses the rate stored here and not job.rate, so another input rate needs
// another call. It allocates and may throw.
void HitClassifier::prepare(std::int32_t inputRate)
{
    const std::int32_t r = inputRate < 8000 || inputRate > 768000 ? 44100 : inputRate;
    // The ratio in lowest terms: 48,000 Hz has a divisor of 300 with 44,100, so L = 147 and M =
    // 160. At 44,100 Hz both are 1 and analyse copies without filtering.
    const std::int32_t g = std::gcd(r, 44100);
    const std::int32_t L = 44100 / g;
    const std::int32_t M = r / g;
    // Taking the larger factor puts the cutoff at half the lower of the two rates, so downsampling
    // does not alias. For 48,000 Hz m is 160, which gives a half width of 1600 and 3201 taps.
    const std::int32_t m = std::max(L, M);
    const std::int32_t h = 10 * m;
    const std::int32_t taps = 20 * m + 1;
    std::vector<double> raw(static_cast<std::size_t>(taps));
    const double i0of5 = besselI0(5.0);
    double sum = 0.0;
    for (std::int32_t n = 0; n < taps; ++n) {
        const double t = static_cast<double>(n - h);
        const double a = std::numbers::pi * t / m;
        // The centre tap takes the limit value 1, as sin(0) / 0 would be NaN.
        const double s = n == h ? 1.0 : std::sin(a) / a;
        const double q = t / h;
        // Kaiser window with beta 5. The clamp keeps rounding at the two ends, where q is -1 or 1,
        // from putting a negative number under the root.
        const double k = besselI0(5.0 * std::sqrt(std::max(0.0, 1.0 - q * q))) / i0of5;
        raw[static_cast<std::size_t>(n)] = s * k / m;
        sum += raw[static_cast<std::size_t>(n)];
    }
    kernel.resize(static_cast<std::size_t>(taps));
    for (std::int32_t n = 0; n < taps; ++n)
        kernel[static_cast<std::size_t>(n)] = static_cast<float>(raw[static_cast<std::size_t>(n)] / sum) * static_cast<float>(L);
    up = L;
    down = M;
    halfWidth = h;
    segmentFft_.init(11);
    longFft_.init(13);
    sqrtSine1058_.resize(kSegment);
    // The clamp matters at the final index, where the sine of about pi could round to just below
    // zero and the root would be NaN.
    for (int i = 0; i < kSegment; ++i)
        sqrtSine1058_[static_cast<std::size_t>(i)] = static_cast<float>(std::sqrt(std::max(0.0, std::sin(std::numbers::pi * i / 1057.0))));
    hann2822_.resize(kLowSegment);
    for (int i = 0; i < kLowSegment; ++i)
        hann2822_[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / 2821.0));
    rate = r;
    prepared = true;
}

// Resamples around the onset, writes two normalised spectra, then runs up to five classification
// attempts. False does not mean an empty payload: without tables, or after a failed attempt, the
// parts already written remain. The payload must hold kHitPayloadFloats.
bool HitClassifier::analyse(const HitAnalysisJob& job, float* payload) noexcept
{
    const std::vector<float>& x = job.samples;
    const auto n = static_cast<std::int64_t>(x.size());
    const std::int64_t o = job.onsetIndex;
    // Cleared first so that early returns and skipped attempts leave zeros rather than old
    // contents.
    std::fill(payload, payload + kHitPayloadFloats, 0.0f);
    if (!prepared || o < 0 || o >= n || !std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); }))
        return false;
    const std::int64_t b = job.onsetFrame;
    // The onset frame on the 44,100 Hz timeline: frame 96,000 at 48,000 Hz becomes 88,200.
    const std::int64_t c = std::llround(static_cast<double>(b) * 44100.0 / static_cast<double>(rate));
    const std::int64_t L = up;
    const std::int64_t M = down;
    const std::int64_t h = halfWidth;
    // Each output's taps, false when they reach outside the samples.
    const auto taps = [&](int i, std::int64_t& lo, std::int64_t& hi, std::int64_t& first) {
        // The output's position relative to samples[0], in steps of 1/L input sample. With the
        // onset above and o = 9600, output kLead gives p = 9600 * 147 = 1,411,200, which is
        // exactly the onset sample.
        const std::int64_t p = (c - kLead + i) * M - (b - o) * L;
        // The double negation turns the floor into a ceiling. Continuing the example with h =
        // 1600, lo is 9590 and hi is 9610: 21 taps centred on sample 9600.
        lo = -floorDiv(-(p - h), L);
        hi = floorDiv(p + h, L);
        first = p + h;
        // Missing samples are not taken as zeros; the job is refused. A producer therefore has to
        // supply the filter's reach beyond both ends of the resampled span.
        return lo >= 0 && hi < n;
    };
    if (L == 1 && M == 1) {
        for (int i = 0; i < kResampled; ++i) {
            const std::int64_t at = c - kLead + i - (b - o);
            if (at < 0 || at >= n)
                return false;
            resampled_[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(at)];
        }
    } else {
        int i = 0;
        for (; i + 4 <= kResampled; i += 4) {
            std::int64_t lo[4], hi[4], first[4];
            for (int j = 0; j < 4; ++j)
                if (!taps(i + j, lo[j], hi[j], first[j]))
                    return false;
            polyphaseFour(x.data(), kernel.data(), lo, hi, first, L, resampled_.data() + i);
        }
        for (; i < kResampled; ++i) {
            std::int64_t lo = 0, hi = 0, first = 0;
            if (!taps(i, lo, hi, first))
                return false;
            resampled_[static_cast<std::size_t>(i)] = polyphaseOutput(x.data(), kernel.data(), lo, hi, first, L);
        }
    }
    const float* y = resampled_.data();
    double energy = 0.0;
    for (int i = 0; i < kSegment; ++i)
        energy += static_cast<double>(y[kLead + i]) * y[kLead + i];
    // A nearly silent segment ends here, before anything is written, so the payload is still all
    // zero.
    if (energy <= 1e-18)
        return false;

    // The segment fills only the first 1058 entries; the rest must be zero padding and not the
    // previous job's data.
    std::fill(segmentFft_.work.begin(), segmentFft_.work.end(), 0.0f);
    for (int i = 0; i < kSegment; ++i)
        segmentFft_.work[static_cast<std::size_t>(i)] = y[kLead + i] * sqrtSine1058_[static_cast<std::size_t>(i)];
    segmentFft_.plan->forwardBins(segmentFft_.work.data(), segmentFft_.scratch.data());
    // The transform leaves interleaved real and imaginary parts, so bin k sits at 2k and 2k + 1.
    // Only the magnitude is kept, then scaled to unit length so that loudness drops out.
    for (int k = 0; k < kBins; ++k)
        payload[kShortBase + k] = std::hypot(segmentFft_.scratch[2 * static_cast<std::size_t>(k)], segmentFft_.scratch[2 * static_cast<std::size_t>(k) + 1]);
    normalise(payload + kShortBase, kBins);

    std::fill(longFft_.work.begin(), longFft_.work.end(), 0.0f);
    for (int i = 0; i < kLowSegment; ++i)
        longFft_.work[static_cast<std::size_t>(i)] = y[kLead + i] * hann2822_[static_cast<std::size_t>(i)];
    longFft_.plan->forwardBins(longFft_.work.data(), longFft_.scratch.data());
    // The square root of the magnitude lifts weak bins relative to strong ones before this part is
    // normalised on its own.
    for (int k = 0; k < kLowBins; ++k)
        payload[kLowBase + k] = std::sqrt(std::hypot(longFft_.scratch[2 * static_cast<std::size_t>(k)], longFft_.scratch[2 * static_cast<std::size_t>(k) + 1]));
    normalise(payload + kLowBase, kLowBins);

    // Without the trained tables nothing is classified.
    if (tables_ == nullptr)
        return false;
    if (!attempt(y + kAttemptStarts[0], payload + kAttemptBase))
        return false;
    // Reads the first attempt's probability for class 6. At 0.39 the job is done and the other
    // four slots stay zero; from 0.4 up all the remaining windows are run too.
    if (payload[kAttemptBase + kEmbedding + 6] < 0.4f)
        return true;
    for (std::size_t a = 1; a < kAttemptStarts.size(); ++a)
        if (!attempt(y + kAttemptStarts[a], payload + kAttemptBase + static_cast<int>(a) * kAttemptStride))
            return false;
    return true;
}

// One window into one slot: the embedding first, then the class probabilities right after it. The
// tables must not be null, as embed and classify read them unchecked.
bool HitClassifier::attempt(const float* from, float* slot) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < kWindow; ++i) {
        if (!std::isfinite(from[i]))
            return false;
        peak = std::max(peak, std::fabs(from[i]));
    }
    if (!(peak > 1e-12f))
        return false;
    // Scaled to a peak of 1 in a separate buffer. The windows overlap, so scaling in place would
    // alter what later attempts read.
    for (int i = 0; i < kWindow; ++i)
        window_[static_cast<std::size_t>(i)] = from[i] / peak;
    if (!computeFeatures(window_.data(), features_.data()))
        return false;
    embed(features_.data(), slot);
    classify(slot, slot + kEmbedding);
    return true;
}

// Fills two planes of bands by frames: the level relative to the loudest cell, and the change from
// each band's opening frames. False if any input or feature is not finite.
bool HitClassifier::computeFeatures(const float* v, float* features) noexcept
{
    for (int i = 0; i < kWindow; ++i)
        if (!std::isfinite(v[i]))
            return false;
    const std::vector<float>& bank = hitMelFilterbank();
    float* plane0 = features;
    float* plane1 = features + static_cast<std::size_t>(kBands) * kFrames;
    float largest = -std::numeric_limits<float>::infinity();
    float* work = frameFft_.work.data();
    float* bins = frameFft_.scratch.data();
    for (int i = 0; i < kFrames; ++i) {
        for (int j = 0; j < kFrameSize; ++j) {
            // Frame i is centred on sample 220 * i, so the first and last frames overhang the
            // window and are mirrored without repeating the edge sample. Index -1024 reads 1024;
            // at the far end 11,143 reads 9,335, a reflection about sample 10,239.
            int q = kHop * i + j - 1024;
            if (q < 0)
                q = -q;
            else if (q >= kWindow)
                q = 20478 - q;
            work[j] = v[q] * hann2048_[static_cast<std::size_t>(j)];
        }
        frameFft_.plan->forwardBins(work, bins);
        for (int b = 0; b < kBands; ++b) {
            const float* row = bank.data() + static_cast<std::size_t>(b) * kBins;
            float e = 0.0f;
            for (int k = bandStart[static_cast<std::size_t>(b)]; k < bandEnd[static_cast<std::size_t>(b)]; ++k) {
                const float re = bins[2 * k];
                const float im = bins[2 * k + 1];
                e += row[k] * (re * re + im * im);
            }
            const float value = 10.0f * std::log10(std::max(1e-12f, e));
            plane0[b * kFrames + i] = value;
            largest = std::max(largest, value);
        }
    }
    for (int b = 0; b < kBands; ++b) {
        float* row0 = plane0 + b * kFrames;
        float* row1 = plane1 + b * kFrames;
        // Needs the maximum over all bands and frames, hence the second pass. Levels now lie
        // between -70 and 0 dB.
        for (int i = 0; i < kFrames; ++i)
            row0[i] = std::max(-70.0f, row0[i] - largest);
        const float mean = (row0[0] + row0[1] + row0[2]) / 3.0f;
        for (int i = 0; i < kFrames; ++i) {
            const float d = row0[i] - mean;
            // The difference is limited to 40 dB either way and divided by 25, so it spans -1.6 to
            // 1.6: a rise of 10 dB gives 0.4, one of 50 dB gives 1.6. It is taken before row0 is
            // rescaled on the next line, since the mean is in dB.
            row1[i] = d < -40.0f ? -1.6f : std::min(40.0f, d) / 25.0f;
            row0[i] = row0[i] / 35.0f;
        }
    }
    for (std::size_t i = 0; i < features_.size(); ++i)
        if (!std::isfinite(features[i]))
            return false;
    return true;
}

// Shapes run from 2 x 80 x 47 through 16 x 40 x 47, 32 x 20 x 47 and 48 x 10 x 24 to 64 x 5 x 12.
// Each layer reads the buffer the one before wrote, so their order and the alternation cannot
// change.
void HitClassifier::embed(const float* features, float* embedding) noexcept
{
    const HitClassifierTables& t = *tables_;
    convLayer(features, pingA_.data(), 2, 16, 80, 47, 1, t.conv1Weights, t.conv1Bias);
    convLayer(pingA_.data(), pingB_.data(), 16, 32, 40, 47, 1, t.conv2Weights, t.conv2Bias);
    convLayer(pingB_.data(), pingA_.data(), 32, 48, 20, 47, 2, t.conv3Weights, t.conv3Bias);
    convLayer(pingA_.data(), pingB_.data(), 48, 64, 10, 24, 2, t.conv4Weights, t.conv4Bias);
    // Average the 12 frames of 64 x 5 in groups of three, channel-major.
    float* pooled = pingA_.data();
    for (int ch = 0; ch < 64; ++ch)
        for (int band = 0; band < 5; ++band)
            for (int g = 0; g < 4; ++g) {
                // For channel 1, band 2, group 3 this reads entries 93 to 95 of pingB_ and writes
                // entry 31 of pingA_, whose layer 3 output is no longer needed. The 64 x 5 x 4
                // averages are the dense layer's input.
                const float* at = pingB_.data() + (ch * 5 + band) * 12 + g * 3;
                pooled[ch * 20 + band * 4 + g] = (at[0] + at[1] + at[2]) / 3.0f;
            }
    double length = 0.0;
    for (int j = 0; j < kEmbedding; ++j) {
        const float* w = t.denseWeights + static_cast<std::size_t>(j) * kDenseIn;
        float acc = t.denseBias[j];
        for (int k = 0; k < kDenseIn; ++k)
            acc += w[k] * pooled[k];
        embedding[j] = acc;
        length += static_cast<double>(acc) * acc;
    }
    // The lower bound keeps an all-zero embedding at zero instead of dividing by zero.
    const float scale = static_cast<float>(std::max(std::sqrt(length), 1e-12));
    for (int j = 0; j < kEmbedding; ++j)
        embedding[j] /= scale;
}

// Softmax over the dot products of the embedding with one prototype per class. The factor 14
// sharpens it: with two classes at 0.9 and 0.8, the scores differ by 1.4 and the probabilities are
// about 0.80 and 0.20.
void HitClassifier::classify(const float* embedding, float* probabilities) const noexcept
{
    std::array<float, kClasses> score{};
    float top = -1e30f;
    for (int c = 0; c < kClasses; ++c) {
        const float* p = tables_->prototypes + static_cast<std::size_t>(c) * kEmbedding;
        float dot = 0.0f;
        for (int j = 0; j < kEmbedding; ++j)
            dot += embedding[j] * p[j];
        score[static_cast<std::size_t>(c)] = 14.0f * dot;
        top = std::max(top, score[static_cast<std::size_t>(c)]);
    }
    float sum = 0.0f;
    for (int c = 0; c < kClasses; ++c) {
        // Subtracting the top score makes the largest term exactly 1, so the exponentials cannot
        // overflow and the sum is at least 1.
        score[static_cast<std::size_t>(c)] = std::exp(score[static_cast<std::size_t>(c)] - top);
        sum += score[static_cast<std::size_t>(c)];
    }
    for (int c = 0; c < kClasses; ++c)
        probabilities[c] = score[static_cast<std::size_t>(c)] / sum;
}

}  // namespace kv6::map
