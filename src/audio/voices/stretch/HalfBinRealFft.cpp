/*
 * Converts N real samples to N/2 half-bin spectrum values and back, with FFTW doing the complex
 * DFT in the middle. ComplexDftPlan owns one forward and one backward plan, and shared() hands the
 * same pair to transforms of equal size while any of them still holds it. setUp must run before
 * forward or inverse, because it fetches the plan, fills the twiddle tables and sizes the work
 * buffers. Both directions write those buffers, so one HalfBinRealFft cannot run two transforms at
 * once, although several threads may execute one plan.
 */
#include "audio/voices/stretch/HalfBinRealFft.h"

#include "analysis/dsp/RealFft.h"

#include <fftw3.h>

#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace kv6::dsp {

ComplexDftPlan::ComplexDftPlan(int points) : points_(points)
{
    if (points < 1)
        throw std::invalid_argument("ComplexDftPlan: no points");
    // These buffers serve planning alone; execution passes its own arrays. A constructor that
    // throws never reaches the destructor, so failures are cleaned up by hand.
    auto* in = fftwf_alloc_complex(static_cast<std::size_t>(points));
    auto* out = fftwf_alloc_complex(static_cast<std::size_t>(points));
    if (in == nullptr || out == nullptr) {
        fftwf_free(in);
        fftwf_free(out);
        throw std::bad_alloc();
    }
    {
        // FFTW_ESTIMATE: planning stays quick and picks the same algorithm on every run, so
        // output is repeatable from one run to the next.
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        forward_ = fftwf_plan_dft_1d(points, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
        backward_ = fftwf_plan_dft_1d(points, in, out, FFTW_BACKWARD, FFTW_ESTIMATE);
        if (forward_ == nullptr || backward_ == nullptr) {
            if (forward_ != nullptr)
                fftwf_destroy_plan(static_cast<fftwf_plan>(forward_));
            if (backward_ != nullptr)
                fftwf_destroy_plan(static_cast<fftwf_plan>(backward_));
            // Nulling both lets the check after the lock look at forward_ alone.
            forward_ = backward_ = nullptr;
        }
    }
    fftwf_free(in);
    fftwf_free(out);
    if (forward_ == nullptr)
        throw std::bad_alloc();
}

ComplexDftPlan::~ComplexDftPlan()
{
    // FFTW permits concurrent execution but not concurrent planning or destruction, hence the lock
    // here too.
    std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(forward_));
    fftwf_destroy_plan(static_cast<fftwf_plan>(backward_));
}

void ComplexDftPlan::forward(const Complex32* in, Complex32* out) const
{
    // The const_cast holds because an out-of-place complex plan leaves its input intact by
    // default.
    fftwf_execute_dft(static_cast<fftwf_plan>(forward_),
                      reinterpret_cast<fftwf_complex*>(const_cast<Complex32*>(in)),
                      reinterpret_cast<fftwf_complex*>(out));
}

void ComplexDftPlan::backward(const Complex32* in, Complex32* out) const
{
    fftwf_execute_dft(static_cast<fftwf_plan>(backward_),
                      reinterpret_cast<fftwf_complex*>(const_cast<Complex32*>(in)),
                      reinterpret_cast<fftwf_complex*>(out));
}

std::shared_ptr<const ComplexDftPlan> ComplexDftPlan::shared(int points)
{
    // A size asked for again while some engine still holds it is reused.
    static std::mutex cacheMutex;
    // Weak pointers keep the cache from prolonging a plan's life; an expired slot stays in the map
    // and is refilled on the next request.
    static std::map<int, std::weak_ptr<const ComplexDftPlan>> cache;
    std::lock_guard<std::mutex> lock(cacheMutex);
    auto& slot = cache[points];
    if (auto existing = slot.lock())
        return existing;
    // Built with cacheMutex held, so two threads cannot both plan a new size. The planner lock is
    // taken inside this one, so a caller must not already hold it.
    auto made = std::make_shared<const ComplexDftPlan>(points);
    slot = made;
    return made;
}

int HalfBinRealFft::sizeForBlock(int blockLength)
{
    // A quarter of the block, rounded up, because the result is a multiple of 4.
    const int s = ((blockLength + 1) / 2 + 1) / 2;
    int p = 16;
    while (8 * p < s)
        p *= 2;
    // A block of 5512 gives s = 1378, p = 256 and m = 6, so N = 6144. A block of 7000 gives m = 7,
    // which would put a factor 7 in N/2, so it becomes 8 and N = 8192.
    int m = (s + p - 1) / p;
    if (m == 7)
        m = 8;
    return 4 * m * p;
}

void HalfBinRealFft::setUp(int size)
{
    // A multiple of 4 makes N/2 even, so the pairs k and N/2 - 1 - k never meet at a middle bin.
    if (size < 4 || size % 4 != 0)
        throw std::invalid_argument("HalfBinRealFft: size must be a positive multiple of 4");
    const int half = size / 2;
    // Fetched before size_ changes: if planning throws, the earlier size and tables still match.
    plan_ = ComplexDftPlan::shared(half);
    size_ = size;
    const double n = size;
    constexpr double twoPi = 2.0 * std::numbers::pi;
    preTwiddle_.resize(static_cast<std::size_t>(half));
    for (int m = 0; m < half; ++m) {
        const double a = -twoPi * m / n;
        preTwiddle_[static_cast<std::size_t>(m)] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    // w[k] = -i e^(-i a) = (-sin a, -cos a) with a = 2 pi (k + 1/2) / N.
    halfBinTwiddle_.resize(static_cast<std::size_t>(size / 4 + 1));
    for (int k = 0; k <= size / 4; ++k) {
        const double a = twoPi * (k + 0.5) / n;
        halfBinTwiddle_[static_cast<std::size_t>(k)] = {static_cast<float>(-std::sin(a)), static_cast<float>(-std::cos(a))};
    }
    work_.assign(static_cast<std::size_t>(half), Complex32{});
    workOut_.assign(static_cast<std::size_t>(half), Complex32{});
}

void HalfBinRealFft::forward(const float* t, Complex32* X)
{
    const int half = size_ / 2;
    Complex32* z = work_.data();
    const Complex32* pre = preTwiddle_.data();
    for (int m = 0; m < half; ++m) {
        const float re = t[2 * m];
        const float im = t[2 * m + 1];
        // Even samples are the real part and odd samples the imaginary part; the twiddle shifts
        // the DFT by half a bin.
        z[m] = {re * pre[m].re - im * pre[m].im, re * pre[m].im + im * pre[m].re};
    }
    Complex32* Z = workOut_.data();
    plan_->forward(z, Z);
    // Bins k and half - 1 - k come from the same pair of DFT outputs; w of the upper one is
    // the conjugate of w of the lower one.
    const Complex32* w = halfBinTwiddle_.data();
    for (int k = 0; k < half / 2; ++k) {
        const int j = half - 1 - k;
        const Complex32 a = Z[k];
        const Complex32 b = Z[j];
        // The sum isolates the spectrum of the even samples, the difference i times that of the
        // odd ones; the -i in w cancels that i.
        const Complex32 sumK = (a + conj(b)) * 0.5f;
        const Complex32 difK = (a - conj(b)) * 0.5f;
        const Complex32 sumJ = (b + conj(a)) * 0.5f;
        const Complex32 difJ = (b - conj(a)) * 0.5f;
        X[k] = sumK + w[k] * difK;
        X[j] = sumJ + conj(w[k]) * difJ;
    }
}

void HalfBinRealFft::inverse(const Complex32* X, float* y)
{
    const int half = size_ / 2;
    Complex32* Z = work_.data();
    const Complex32* w = halfBinTwiddle_.data();
    for (int k = 0; k < half / 2; ++k) {
        const int j = half - 1 - k;
        const Complex32 a = X[k];
        const Complex32 b = X[j];
        // Without forward's factor 0.5 the values are doubled, and the unscaled N/2-point DFT then
        // brings the total gain to N.
        Z[k] = (a + conj(b)) + conj(w[k]) * (a - conj(b));
        Z[j] = (b + conj(a)) + w[k] * (b - conj(a));
    }
    Complex32* z = workOut_.data();
    plan_->backward(Z, z);
    const Complex32* pre = preTwiddle_.data();
    for (int m = 0; m < half; ++m) {
        // z[m] x conj(pre[m]) holds N t[2m] and N t[2m + 1].
        y[2 * m] = z[m].re * pre[m].re + z[m].im * pre[m].im;
        y[2 * m + 1] = z[m].im * pre[m].re - z[m].re * pre[m].im;
    }
}

}  // namespace kv6::dsp
