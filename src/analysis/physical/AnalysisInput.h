#pragma once
// Every physical measurement works on one form of audio: mono 32-bit float at
// 44,100 Hz. This file brings audio into that form (a strict resampler of its own
// and the descriptor's analysis window) and holds the double-precision real FFT
// plan of the fingerprint stages.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv6::physical {

inline constexpr std::uint32_t kAnalysisRate = 44100;

// A double-precision real FFT of one size n on FFTW, with its own buffers. Plans
// are per thread (analysisPlan keeps them); nothing here is shared, so forward and
// inverse take no lock. Creating and destroying one takes FFTW's planner lock.
class AnalysisFftPlan {
public:
    // Plans size n (at least 1) with FFTW_ESTIMATE, so the algorithm, and so every
    // result, repeats from run to run. Any thread; locks the planner, allocates.
    explicit AnalysisFftPlan(std::size_t n);
    ~AnalysisFftPlan();
    AnalysisFftPlan(const AnalysisFftPlan&) = delete;
    AnalysisFftPlan& operator=(const AnalysisFftPlan&) = delete;

    std::size_t size() const noexcept { return n_; }

    // The unscaled transform of input[0..length) zero-padded to n: n/2 + 1 bins.
    // Afterwards the plan's input buffer holds the FFTPACK half-complex order
    // (r0, re1, im1, ..., and r(n/2) last for even n). Throws
    // std::invalid_argument "Analysis FFT input length" when length > n, leaving
    // the buffer as it was. Owning thread only; allocates the result.
    std::vector<std::complex<double>> forward(const double* input, std::size_t length);

    // forward without the bins: only the half-complex buffer is filled. Same
    // error; owning thread only; no allocation.
    void transform(const double* input, std::size_t length);

    // transform without the half-complex reordering: the (re, im) pairs of the
    // n/2 + 1 bins are left in bins(). Same error; owning thread only; no allocation.
    void transformToBins(const double* input, std::size_t length);

    // The bins transformToBins leaves, 2 * (n/2 + 1) values.
    const double* bins() const noexcept { return work_; }

    // The inverse of a spectrum whose n/2 + 1 bins are real (a power spectrum),
    // scaled by 1/n, into out[0..n). Owning thread only; no allocation.
    void inverseReal(const double* bins, double* out);

    // The half-complex buffer forward leaves (n values).
    const double* halfComplex() const noexcept { return input_; }

private:
    std::size_t n_;
    double* input_ = nullptr;  // n values
    double* work_ = nullptr;   // n + 2 values: the (re, im) bins
    void* forwardPlan_ = nullptr;
    void* inversePlan_ = nullptr;
};

// I0(x), the modified Bessel function of order 0, by its power series stopped after
// the first term below 1e-17 of the sum (at most 39 terms): the Kaiser windows of
// the analysis resamplers. Any thread.
double besselI0(double x) noexcept;

// Resamples mono samples to 44,100 Hz with a rational Kaiser-windowed sinc
// (beta 5, 20 * max(L, M) + 1 taps, designed anew on each call), with no delay.
// Throws std::invalid_argument, checked in this order:
//   "analysis sample rate outside 1000..384000" (also for count 0),
//   "analysis resampling input exceeds five seconds" (count > 5 * rate),
//   "nonfinite analysis input".
// At 44,100 Hz the samples are copied. Any thread; allocates.
std::vector<float> resampleForAnalysis(const float* samples, std::size_t count, unsigned rate);

// The shared windowed-sinc resampler of the audio layer, which lies above this
// one: its signature, so that the layer owning it can install it at start-up.
using SampleResampler = void (*)(std::vector<float>& out, const float* in, std::size_t count,
                                 std::int32_t fromRate, std::int32_t toRate, std::int32_t taps);

// Installs the resampler prepareAnalysisWindow uses for rates other than 44,100 Hz.
// Any thread; wait-free.
void installSampleResampler(SampleResampler resampler) noexcept;

// The descriptor's analysis window: the samples at 44,100 Hz (the shared resampler,
// 64 taps, at other rates), started 32 samples before the first sample at 10 % of
// the peak, cut to maxLength samples when 0 < maxLength < its length, scaled to a
// peak of 1. Empty when count is 0, rate <= 0 or the audio is silent. Throws
// std::logic_error when a rate other than 44,100 Hz needs the shared resampler and
// none is installed. Any thread; allocates.
std::vector<float> prepareAnalysisWindow(const float* samples, std::size_t count, int rate, int maxLength);

}  // namespace kv6::physical
