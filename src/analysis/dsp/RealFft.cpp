/*
 * Wraps FFTW's single-precision real transforms for power-of-two sizes, in a packed layout of n
 * floats or as plain complex bins. A plan object holds one pair of plans for aligned buffers and
 * one for any others, and each call picks by the addresses it is given. Making and destroying
 * plans goes through one mutex, while executing them takes no lock. Plans are shared by size for
 * as long as someone holds them; each RealFft adds its own work buffers.
 */
#include "analysis/dsp/RealFft.h"

#include <fftw3.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kv6::dsp {

// FFTW's planner and plan destruction are not thread-safe, so other code in the process that plans
// with this library must take this same mutex.
std::mutex& fftwPlannerMutex()
{
    static std::mutex m;
    return m;
}

namespace {

// The caller must hold the planner mutex. Null handles are skipped, so a half-built pair can be
// passed.
void destroyPair(void* f, void* i)
{
    if (f != nullptr)
        fftwf_destroy_plan(static_cast<fftwf_plan>(f));
    if (i != nullptr)
        fftwf_destroy_plan(static_cast<fftwf_plan>(i));
}

}  // namespace

RealFftPlan::RealFftPlan(std::uint32_t order) : n_(std::uint64_t{1} << order)
{
    // 2^30 is the largest power of two that fits the int size handed to FFTW.
    if (order > 30)
        throw std::invalid_argument("RealFft: order above 30");
    if (n_ < 2)
        return;  // one point: the transform is the identity
    // FFTW_ESTIMATE keeps planning quick and the choice of algorithm repeatable.
    const int n = static_cast<int>(n_);
    // These arrays serve planning only; the transforms later run on the caller's buffers. The
    // output needs n + 2 floats for n / 2 + 1 complex bins: 10 floats for n = 8.
    float* in = fftwf_alloc_real(n_);
    float* out = fftwf_alloc_real(n_ + 2);
    if (in == nullptr || out == nullptr) {
        fftwf_free(in);
        fftwf_free(out);
        throw std::bad_alloc();
    }
    auto* cout = reinterpret_cast<fftwf_complex*>(out);
    {
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        // A plan may run on other arrays only if they are aligned like those it was planned with,
        // unless it was made with FFTW_UNALIGNED. Hence the second pair.
        const unsigned flags[2] = {FFTW_ESTIMATE, FFTW_ESTIMATE | FFTW_UNALIGNED};
        Pair* pairs[2] = {&simd_, &unaligned_};
        for (int k = 0; k < 2; ++k) {
            pairs[k]->forward = fftwf_plan_dft_r2c_1d(n, in, cout, flags[k]);
            pairs[k]->inverse = fftwf_plan_dft_c2r_1d(n, cout, in, flags[k] | FFTW_DESTROY_INPUT);
        }
    }
    fftwf_free(in);
    fftwf_free(out);
    if (!simd_.forward || !simd_.inverse || !unaligned_.forward || !unaligned_.inverse) {
        // The destructor does not run when a constructor throws, so the plans that did succeed are
        // released here. The earlier lock has ended with its block; this mutex cannot be locked
        // twice by one thread.
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        destroyPair(simd_.forward, simd_.inverse);
        destroyPair(unaligned_.forward, unaligned_.inverse);
        throw std::bad_alloc();
    }
}

RealFftPlan::~RealFftPlan()
{
    if (n_ < 2)
        return;
    std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    destroyPair(simd_.forward, simd_.inverse);
    destroyPair(unaligned_.forward, unaligned_.inverse);
}

// Both buffers must be aligned to use the faster pair; one that is not sends the call to the
// other.
const RealFftPlan::Pair& RealFftPlan::pick(const float* data, const float* scratch) const
{
    const bool aligned = fftwf_alignment_of(const_cast<float*>(data)) == 0
                         && fftwf_alignment_of(const_cast<float*>(scratch)) == 0;
    return aligned ? simd_ : unaligned_;
}

// Leaves the spectrum packed in data as re0, re1, im1, ..., and last the real part of bin n/2. For
// n = 8, six floats move from scratch[2..7] to data[1..6], and scratch[8] goes to data[7]. Scratch
// needs n + 2 floats and must not overlap data, since the plans are out of place.
void RealFftPlan::forward(float* data, float* scratch) const
{
    if (n_ < 2)
        return;
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(pick(data, scratch).forward), data,
                          reinterpret_cast<fftwf_complex*>(scratch));
    // scratch holds (re, im) pairs of bins 0..n/2; drop the two imaginary parts that are zero.
    data[0] = scratch[0];
    std::memcpy(data + 1, scratch + 2, (n_ - 2) * sizeof(float));
    data[n_ - 1] = scratch[n_];
}

void RealFftPlan::forwardBins(float* data, float* spectrum) const
{
    if (n_ < 2) {
        spectrum[0] = data[0];
        spectrum[1] = 0.0f;
        return;
    }
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(pick(data, spectrum).forward), data,
                          reinterpret_cast<fftwf_complex*>(spectrum));
}

namespace {

// Handles four floats at a time with unaligned loads, so any address will do; the plain loop takes
// the rest, or everything without SSE2.
void scaleAll(float* data, std::uint64_t n, float scale) noexcept
{
    if (scale == 1.0f)
        return;
    std::uint64_t i = 0;
#if defined(__SSE2__)
    const __m128 s = _mm_set1_ps(scale);
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(data + i, _mm_mul_ps(_mm_loadu_ps(data + i), s));
#endif
    for (; i < n; ++i)
        data[i] *= scale;
}

}  // namespace

// Unpacks forward's layout by putting back the two zero imaginary parts. FFTW does not normalise,
// so a round trip needs scale = 1 / n, such as 0.125 for n = 8. Scratch is overwritten.
void RealFftPlan::inverse(float* data, float* scratch, float scale) const
{
    if (n_ >= 2) {
        scratch[0] = data[0];
        scratch[1] = 0.0f;
        std::memcpy(scratch + 2, data + 1, (n_ - 2) * sizeof(float));
        scratch[n_] = data[n_ - 1];
        scratch[n_ + 1] = 0.0f;
        fftwf_execute_dft_c2r(static_cast<fftwf_plan>(pick(data, scratch).inverse),
                              reinterpret_cast<fftwf_complex*>(scratch), data);
    }
    scaleAll(data, n_, scale);
}

// The spectrum is used up: the inverse plans may destroy their input, so a caller who still needs
// the bins must keep a copy.
void RealFftPlan::inverseBins(float* spectrum, float* out, float scale) const
{
    if (n_ >= 2)
        fftwf_execute_dft_c2r(static_cast<fftwf_plan>(pick(out, spectrum).inverse),
                              reinterpret_cast<fftwf_complex*>(spectrum), out);
    else
        out[0] = spectrum[0];
    scaleAll(out, n_, scale);
}

std::shared_ptr<const RealFftPlan> RealFftPlan::shared(std::uint32_t order)
{
    if (order > 30)
        throw std::invalid_argument("RealFft: order above 30");
    // Plans live as long as someone holds them; a size asked for again while alive is reused.
    static std::mutex cacheMutex;
    static std::array<std::weak_ptr<const RealFftPlan>, 31> cache;
    // Held while a plan is built, so two threads asking for the same size get one plan. The
    // planner mutex is taken inside this one; code holding the planner mutex must not call here.
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (auto existing = cache[order].lock())
        return existing;
    auto made = std::make_shared<const RealFftPlan>(order);
    cache[order] = made;
    return made;
}

// Sizes everything for 2^order points and zeroes the buffers; order 11 gives 2,048 points and
// 1,025 bins. It allocates and may wait for a lock, so it belongs in setup, before any transform.
void RealFft::init(std::uint32_t order)
{
    plan = RealFftPlan::shared(order);
    size = plan->size();
    bins = size / 2 + 1;
    work.assign(size, 0.0f);
    scratch.assign(size + 2, 0.0f);
}

}  // namespace kv6::dsp
