#pragma once
// The program's one real FFT of a power-of-two size, on FFTW.
//
// Packed half-complex order, as every caller expects it:
//   r0, r1, i1, r2, i2, ..., r(n/2 - 1), i(n/2 - 1), r(n/2)
// Forward is unscaled; inverse multiplies by the caller's scale (1/n gives the input back).
// Plans are made once per size and process, under one lock (FFTW's planner is not
// thread-safe); executing a plan is lock-free and allocation-free, so it may run on
// the audio thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kv6::dsp {

class RealFftPlan {
public:
    explicit RealFftPlan(std::uint32_t order);
    ~RealFftPlan();
    RealFftPlan(const RealFftPlan&) = delete;
    RealFftPlan& operator=(const RealFftPlan&) = delete;

    std::uint64_t size() const { return n_; }

    // In place on data[0..n); scratch needs n + 2 floats.
    void forward(float* data, float* scratch) const;
    // The same transform, left unpacked: spectrum (n + 2 floats) receives the
    // n/2 + 1 bins as (re, im) pairs, the imaginary parts of bins 0 and n/2
    // zero; data is not changed. For callers that read every bin once, it
    // saves the packing copy. Any thread, wait-free.
    void forwardBins(float* data, float* spectrum) const;
    // In place on data[0..n) holding a packed spectrum; scratch needs n + 2 floats.
    void inverse(float* data, float* scratch, float scale) const;
    // The inverse of a spectrum laid out as forwardBins leaves it (n + 2
    // floats; the imaginary parts of bins 0 and n/2 must be zero) into
    // out[0..n), times scale; the spectrum is overwritten. Any thread, wait-free.
    void inverseBins(float* spectrum, float* out, float scale) const;

    // The plan of this order shared by every user in the process.
    static std::shared_ptr<const RealFftPlan> shared(std::uint32_t order);

private:
    struct Pair {
        void* forward = nullptr;
        void* inverse = nullptr;
    };
    const Pair& pick(const float* data, const float* scratch) const;

    std::uint64_t n_;
    Pair simd_;       // for buffers on FFTW's SIMD alignment (malloc gives it)
    Pair unaligned_;  // for any other buffers
};

// Serialises every FFTW planner call in the process (float and double).
std::mutex& fftwPlannerMutex();

struct RealFft {
    std::uint64_t size = 0;
    std::uint64_t bins = 0;
    std::shared_ptr<const RealFftPlan> plan;
    std::vector<float> work;     // n floats: the in-place transform buffer
    std::vector<float> scratch;  // n + 2 floats: room for the unpacked spectrum

    // Sets up 2^order points: sizes, the shared plan and both buffers zeroed.
    void init(std::uint32_t order);

    void forward() { plan->forward(work.data(), scratch.data()); }
    void inverse(float scale) { plan->inverse(work.data(), scratch.data(), scale); }
};

}  // namespace kv6::dsp
