/*
 * Brings audio to 44,100 Hz and supplies the double-precision real transforms used on it. An
 * AnalysisFftPlan owns two buffers that its transforms overwrite in turn, so a result read through
 * its accessors lasts until the next call. resampleForAnalysis validates its input, fetches a
 * filter from a small locked cache and computes each output as a dot product, four at a time where
 * it can. prepareAnalysisWindow instead calls a resampler through an atomic pointer, which must be
 * installed before any rate other than 44,100 Hz arrives, then trims and normalises the result.
 */
#include "analysis/physical/AnalysisInput.h"

#include "analysis/dsp/RealFft.h"
#include "platform/TargetClones.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <stdexcept>

namespace kv6::physical {

AnalysisFftPlan::AnalysisFftPlan(std::size_t n) : n_(std::max<std::size_t>(n, 1))
{
    input_ = fftw_alloc_real(n_);
    // The transform yields n / 2 + 1 complex bins: 10 doubles for n = 8, and 8 of the 9 allocated
    // for n = 7.
    work_ = fftw_alloc_real(n_ + 2);
    if (input_ == nullptr || work_ == nullptr) {
        fftw_free(input_);
        fftw_free(work_);
        throw std::bad_alloc();
    }
    {
        // FFTW's planner works on global state and must not run in two threads at once; executing
        // a finished plan needs no such lock.
        std::lock_guard<std::mutex> lock(dsp::fftwPlannerMutex());
        const int size = static_cast<int>(n_);
        auto* bins = reinterpret_cast<fftw_complex*>(work_);
        forwardPlan_ = fftw_plan_dft_r2c_1d(size, input_, bins, FFTW_ESTIMATE);
        // The inverse may overwrite its input, so bins() no longer holds a spectrum after
        // inverseReal.
        inversePlan_ = fftw_plan_dft_c2r_1d(size, bins, input_, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        if (forwardPlan_ == nullptr || inversePlan_ == nullptr) {
            if (forwardPlan_ != nullptr)
                fftw_destroy_plan(static_cast<fftw_plan>(forwardPlan_));
            if (inversePlan_ != nullptr)
                fftw_destroy_plan(static_cast<fftw_plan>(inversePlan_));
            // The destructor does not run when the constructor throws, so the buffers are released
            // here by hand.
            fftw_free(input_);
            fftw_free(work_);
            throw std::bad_alloc();
        }
    }
    std::memset(input_, 0, n_ * sizeof(double));
    std::memset(work_, 0, (n_ + 2) * sizeof(double));
}

AnalysisFftPlan::~AnalysisFftPlan()
{
    {
        std::lock_guard<std::mutex> lock(dsp::fftwPlannerMutex());
        fftw_destroy_plan(static_cast<fftw_plan>(forwardPlan_));
        fftw_destroy_plan(static_cast<fftw_plan>(inversePlan_));
    }
    fftw_free(input_);
    fftw_free(work_);
}

void AnalysisFftPlan::transformToBins(const double* input, std::size_t length)
{
    // Checked before anything is written, so a rejected call leaves both buffers untouched.
    if (length > n_)
        throw std::invalid_argument("Analysis FFT input length");
    if (length > 0)
        std::memcpy(input_, input, length * sizeof(double));
    // The buffer still holds the previous call's data, which would leak into a shorter input
    // without this padding.
    std::memset(input_ + length, 0, (n_ - length) * sizeof(double));
    fftw_execute(static_cast<fftw_plan>(forwardPlan_));
}

void AnalysisFftPlan::transform(const double* input, std::size_t length)
{
    transformToBins(input, length);
    // FFTPACK's half-complex order in the plan's buffer, as readers of the raw buffer expect it.
    input_[0] = work_[0];
    if (n_ > 1) {
        // Skips the zero imaginary part of bin 0. For n = 8 the 7 values are re1, im1, re2, im2,
        // re3, im3, re4, dropping the zero im4; for n = 7 the 6 values end with im3.
        std::memcpy(input_ + 1, work_ + 2, (n_ - 1) * sizeof(double));
    }
}

std::vector<std::complex<double>> AnalysisFftPlan::forward(const double* input, std::size_t length)
{
    transform(input, length);
    std::vector<std::complex<double>> bins(n_ / 2 + 1);
    bins[0] = {input_[0], 0.0};
    const std::size_t half = n_ / 2;
    // Covers the bins that have both parts: k = 1 ... 3 for n = 8 and for n = 7. Bin 4 of n = 8 is
    // purely real and is read from the last slot below.
    for (std::size_t k = 1; k < (n_ + 1) / 2; ++k)
        bins[k] = {input_[2 * k - 1], input_[2 * k]};
    if (n_ % 2 == 0 && n_ > 1)
        bins[half] = {input_[n_ - 1], 0.0};
    return bins;
}

// Uses both plan buffers, so halfComplex() afterwards shows the unscaled inverse. bins must not be
// the plan's own bins(): the zero written to work_[1] in the first step would replace bins[1]
// before it is read.
void AnalysisFftPlan::inverseReal(const double* bins, double* out)
{
    const std::size_t count = n_ / 2 + 1;
    for (std::size_t k = 0; k < count; ++k) {
        work_[2 * k] = bins[k];
        work_[2 * k + 1] = 0.0;
    }
    fftw_execute(static_cast<fftw_plan>(inversePlan_));
    // FFTW leaves its inverse unnormalised; a forward and inverse pair would otherwise multiply
    // the signal by n.
    const double scale = 1.0 / static_cast<double>(n_);
    for (std::size_t i = 0; i < n_; ++i)
        out[i] = input_[i] * scale;
}

namespace {

constexpr unsigned kMinAnalysisInputRate = 1000;
constexpr unsigned kMaxAnalysisInputRate = 384000;
constexpr double kKaiserBeta = 5.0;
// I0 at kKaiserBeta, which makes the window 1 at its centre; the two constants must change
// together.
constexpr double kI0OfBeta = 27.23987182360445;

// floor(a / b) for b > 0 and any sign of a.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    // Integer division truncates toward zero: -7 / 4 gives -1 with remainder -3, and the step down
    // makes it -2.
    std::int64_t q = a / b;
    if ((a % b != 0) && (a < 0))
        --q;
    return q;
}

// One output sample: the taps of its phase over input[lo..hi], in ascending input
// order, each step one single-precision fused multiply-add.
KV6_TARGET_CLONES("fma", "default")
float polyphaseSample(const float* input, const float* taps,
                      std::int64_t lo, std::int64_t hi,
                      std::int64_t tapAtLo, std::int64_t step)
{
    float acc = 0.0f;
    // The tap index falls by the up factor as the input index rises, as in any convolution.
    std::int64_t t = tapAtLo;
    for (std::int64_t m = lo; m <= hi; ++m, t -= step)
        acc = __builtin_fmaf(input[m], taps[t], acc);
    return acc;
}

// Four neighbouring output samples side by side: each keeps its own chain of
// fused multiply-adds in ascending input order (so its bits are polyphaseSample's),
// but the four chains no longer wait on each other. Output c's tap of input m is
// taps[base[c] - step * m]; each needs lo[c] <= hi[c].
KV6_TARGET_CLONES("fma", "default")
void polyphaseFour(const float* input, const float* taps, const std::int64_t* lo,
                   const std::int64_t* hi, const std::int64_t* base, std::int64_t step,
                   float* out)
{
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // from ... to is the input range all four outputs share. With lo = 0, 0, 1, 1 and hi = 20, 21,
    // 21, 22 it is 1 ... 20; the loop before it adds sample 0 to the first two outputs and the
    // loop after it adds what remains above 20.
    const std::int64_t from = std::max(std::max(lo[0], lo[1]), std::max(lo[2], lo[3]));
    const std::int64_t to = std::min(std::min(hi[0], hi[1]), std::min(hi[2], hi[3]));
    for (int c = 0; c < 4; ++c)
        for (std::int64_t m = lo[c]; m <= std::min(hi[c], from - 1); ++m)
            acc[c] = __builtin_fmaf(input[m], taps[base[c] - step * m], acc[c]);
    for (std::int64_t m = from; m <= to; ++m) {
        const float x = input[m];
        acc[0] = __builtin_fmaf(x, taps[base[0] - step * m], acc[0]);
        acc[1] = __builtin_fmaf(x, taps[base[1] - step * m], acc[1]);
        acc[2] = __builtin_fmaf(x, taps[base[2] - step * m], acc[2]);
        acc[3] = __builtin_fmaf(x, taps[base[3] - step * m], acc[3]);
    }
    for (int c = 0; c < 4; ++c)
        for (std::int64_t m = std::max(lo[c], std::max(from, to + 1)); m <= hi[c]; ++m)
            acc[c] = __builtin_fmaf(input[m], taps[base[c] - step * m], acc[c]);
    for (int c = 0; c < 4; ++c)
        out[c] = acc[c];
}

std::atomic<SampleResampler> installedResampler{nullptr};

}  // namespace

double besselI0(double x) noexcept
{
    const double u = x * x;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 39; ++k) {
        // Each term follows from the last by x * x / (4 k * k), so no factorial is formed: x = 2
        // gives 1, 1, 0.25, 0.0278 and so on.
        term = term * u / (4.0 * k * k);
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

namespace {

// The Kaiser-sinc taps for input rate `rate`, scaled by the up factor.
std::shared_ptr<const std::vector<float>> designTaps(unsigned rate)
{
    const std::int64_t g = std::gcd<std::int64_t, std::int64_t>(rate, kAnalysisRate);
    const std::int64_t up = kAnalysisRate / g;
    const std::int64_t down = rate / g;
    // The larger factor sets the cutoff at the lower of the two Nyquist frequencies. For 48,000
    // Hz, g = 300, up = 147, down = 160, so k = 160 with 3201 taps centred on 1600: ten sinc zero
    // crossings on either side.
    const std::int64_t k = std::max(up, down);
    const std::int64_t tapCount = 20 * k + 1;
    const std::int64_t centre = 10 * k;

    std::vector<double> design(static_cast<std::size_t>(tapCount));
    double sum = 0.0;
    for (std::int64_t j = 0; j < tapCount; ++j) {
        const double x = static_cast<double>(j - centre) / static_cast<double>(k);
        const double s = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double r = static_cast<double>(j - centre) / static_cast<double>(centre);
        const double w = besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / kI0OfBeta;
        design[static_cast<std::size_t>(j)] = s * w / static_cast<double>(k);
        sum += design[static_cast<std::size_t>(j)];
    }
    auto taps = std::make_shared<std::vector<float>>(static_cast<std::size_t>(tapCount));
    const float gain = static_cast<float>(up);
    // The taps are made to sum to up. One output uses only every up-th tap, so its share sums to
    // about 1 and a constant input keeps its level.
    for (std::int64_t j = 0; j < tapCount; ++j)
        (*taps)[static_cast<std::size_t>(j)] = static_cast<float>(design[static_cast<std::size_t>(j)] / sum) * gain;

    return taps;
}

// The taps of the last few input rates: a folder's files share a handful of rates,
// and each design costs a Bessel series per tap. Bounded, since odd rates give long
// filters. Any thread; takes tapCacheLock (a leaf: nothing is locked while it is held).
std::shared_ptr<const std::vector<float>> analysisTaps(unsigned rate)
{
    constexpr std::size_t kKeptRates = 8;
    static std::mutex tapCacheLock;
    static std::vector<std::pair<unsigned, std::shared_ptr<const std::vector<float>>>> kept;
    {
        std::lock_guard<std::mutex> hold(tapCacheLock);
        for (const auto& [r, taps] : kept)
            if (r == rate)
                return taps;
    }
    // Designed without the lock, so a long filter does not hold up threads asking for other rates;
    // the price is the second look-up below.
    auto taps = designTaps(rate);
    std::lock_guard<std::mutex> hold(tapCacheLock);
    for (const auto& [r, other] : kept)
        if (r == rate)
            return other;  // another thread designed them meanwhile
    // The rate inserted first goes, however recently it was used. Callers still holding its taps
    // keep them alive through their shared_ptr.
    if (kept.size() == kKeptRates)
        kept.erase(kept.begin());
    kept.emplace_back(rate, taps);
    return taps;
}

}  // namespace

std::vector<float> resampleForAnalysis(const float* samples, std::size_t count, unsigned rate)
{
    if (rate < kMinAnalysisInputRate || rate > kMaxAnalysisInputRate)
        throw std::invalid_argument("analysis sample rate outside 1000..384000");
    if (count == 0)
        return {};
    if (count > static_cast<std::size_t>(5u * rate))
        throw std::invalid_argument("analysis resampling input exceeds five seconds");
    // A single NaN or infinity would spread to each output whose taps reach it.
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i]))
            throw std::invalid_argument("nonfinite analysis input");
    if (rate == kAnalysisRate)
        return std::vector<float>(samples, samples + count);

    const std::int64_t g = std::gcd<std::int64_t, std::int64_t>(rate, kAnalysisRate);
    const std::int64_t up = kAnalysisRate / g;
    const std::int64_t down = rate / g;
    // Must equal the centre designTaps uses, or the output shifts in time and the tap indices
    // leave the table.
    const std::int64_t centre = 10 * std::max(up, down);
    const std::shared_ptr<const std::vector<float>> taps = analysisTaps(rate);

    const auto n = static_cast<std::int64_t>(count);
    // Rounds n * up / down up: at 48,000 Hz, 480 samples give 441 and 481 give 442.
    const std::int64_t outCount = (n * up + down - 1) / down;
    std::vector<float> out(static_cast<std::size_t>(outCount), 0.0f);
    // Output i's taps meet input[lo..hi]; ceil((base - 20K) / L) == -floor((20K - base) / L).
    auto span = [&](std::int64_t i, std::int64_t& base, std::int64_t& lo, std::int64_t& hi) {
        // Adding centre cancels the filter's delay. At 48,000 Hz output 160 has base 27200, lo =
        // 164 and hi = 185, so its taps run from 3092 down to 5 in steps of 147, inside 0 ...
        // 3200. Clamping to 0 and n - 1 treats samples beyond the ends as zero.
        base = i * down + centre;
        lo = std::max<std::int64_t>(0, -floorDiv(2 * centre - base, up));
        hi = std::min(floorDiv(base, up), n - 1);
        return lo <= hi;
    };
    std::int64_t i = 0;
    for (; i + 4 <= outCount; i += 4) {
        std::int64_t base[4], lo[4], hi[4];
        bool all = true;
        // span stands before all in the condition so that it runs for each c; the other way round,
        // one empty range would leave later lo and hi unset for the fallback below.
        for (int c = 0; c < 4; ++c)
            all = span(i + c, base[c], lo[c], hi[c]) && all;
        if (all) {
            polyphaseFour(samples, taps->data(), lo, hi, base, up, out.data() + i);
            continue;
        }
        // An output that no input sample reaches keeps the 0 it was created with.
        for (int c = 0; c < 4; ++c)
            if (lo[c] <= hi[c])
                out[static_cast<std::size_t>(i + c)] =
                    polyphaseSample(samples, taps->data(), lo[c], hi[c], base[c] - up * lo[c], up);
    }
    for (; i < outCount; ++i) {
        std::int64_t base = 0, lo = 0, hi = 0;
        if (span(i, base, lo, hi))
            out[static_cast<std::size_t>(i)] = polyphaseSample(samples, taps->data(), lo, hi, base - up * lo, up);
    }
    return out;
}

void installSampleResampler(SampleResampler resampler) noexcept
{
    // Release pairs with the acquire load in prepareAnalysisWindow. Storing null uninstalls the
    // resampler.
    installedResampler.store(resampler, std::memory_order_release);
}

std::vector<float> prepareAnalysisWindow(const float* samples, std::size_t count, int rate, int maxLength)
{
    if (count == 0 || rate <= 0)
        return {};
    std::vector<float> x;
    if (rate == static_cast<int>(kAnalysisRate)) {
        x.assign(samples, samples + count);
    } else {
        // Loaded once, so the pointer tested is the pointer called even if another thread installs
        // a new one in between.
        const SampleResampler resampler = installedResampler.load(std::memory_order_acquire);
        if (resampler == nullptr)
            throw std::logic_error("analysis resampler not installed");
        resampler(x, samples, count, rate, static_cast<std::int32_t>(kAnalysisRate), 64);
    }
    float peak = 0.0f;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    if (x.empty() || !(peak > 0.0f))
        return {};
    const float threshold = 0.1f * peak;
    std::size_t first = 0;
    // The negated comparison also steps over NaN samples, which the peak search ignores too.
    while (first < x.size() && !(std::fabs(x[first]) >= threshold))
        ++first;
    // A first loud sample at 100 starts the window at 68; one at 20 starts it at 0, since the
    // unsigned subtraction would wrap.
    const std::size_t start = first < 32 ? 0 : first - 32;
    std::size_t length = x.size() - start;
    if (maxLength > 0 && static_cast<std::size_t>(maxLength) < length)
        length = static_cast<std::size_t>(maxLength);
    std::vector<float> window(x.begin() + static_cast<std::ptrdiff_t>(start),
                              x.begin() + static_cast<std::ptrdiff_t>(start + length));
    // The peak is taken again because the loudest sample may lie beyond the cut: if the kept part
    // reaches only 0.5, it is scaled by 2.
    float windowPeak = 0.0f;
    for (float v : window)
        windowPeak = std::max(windowPeak, std::fabs(v));
    // A maxLength of 32 or less can end the window before the first loud sample, leaving only
    // zeros and nothing to divide by.
    if (!(windowPeak > 0.0f))
        return {};
    const float r = 1.0f / windowPeak;
    for (float& v : window)
        v *= r;
    return window;
}

}  // namespace kv6::physical
