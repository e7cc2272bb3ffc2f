#pragma once
// The half-bin real transform under the stretch engine: N real points to N/2 complex bins
// at frequencies (k + 1/2)/N, where N/2 = 2^j x r with r in {1, 3, 5}.
//
//   forward: X[k] = sum over n < N of t[n] e^(-2 pi i (k + 1/2) n / N), unscaled
//   inverse: y[n] = 2 Re(sum over k < N/2 of X[k] e^(+2 pi i (k + 1/2) n / N)), so y = N t
//
// Both run through one complex DFT of N/2 points (FFTW) between a pre-twiddle and a
// post-twiddle of our own. Plans are made when the transform is set up, under the process's
// FFTW planner lock, and shared by every transform of the same size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace kv6::dsp {

// One complex value; layout-compatible with FFTW's fftwf_complex.
struct Complex32 {
    float re = 0.0f;
    float im = 0.0f;
};

inline Complex32 operator+(Complex32 a, Complex32 b) { return {a.re + b.re, a.im + b.im}; }
inline Complex32 operator-(Complex32 a, Complex32 b) { return {a.re - b.re, a.im - b.im}; }
inline Complex32 operator-(Complex32 a) { return {-a.re, -a.im}; }
inline Complex32 operator*(Complex32 a, Complex32 b)
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex32 operator*(Complex32 a, float s) { return {a.re * s, a.im * s}; }
inline Complex32 conj(Complex32 a) { return {a.re, -a.im}; }
inline float norm(Complex32 a) { return a.re * a.re + a.im * a.im; }
inline bool operator==(Complex32 a, Complex32 b) { return a.re == b.re && a.im == b.im; }

// Allocator for the transform's buffers: 64-byte alignment satisfies every SIMD path FFTW
// may have planned for.
template <typename T>
struct AlignedAllocator {
    using value_type = T;
    static constexpr std::align_val_t alignment{64};
    AlignedAllocator() = default;
    template <typename U>
    AlignedAllocator(const AlignedAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, alignment); }
    template <typename U>
    bool operator==(const AlignedAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <typename T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

// The complex DFT of one size, forward and backward, shared by every user of that size.
class ComplexDftPlan {
public:
    explicit ComplexDftPlan(int points);
    ~ComplexDftPlan();
    ComplexDftPlan(const ComplexDftPlan&) = delete;
    ComplexDftPlan& operator=(const ComplexDftPlan&) = delete;

    int points() const { return points_; }
    // Unscaled DFT of in[0..points) into out[0..points); buffers 64-byte aligned, distinct.
    // Audio thread, wait-free.
    void forward(const Complex32* in, Complex32* out) const;
    // Unscaled inverse DFT (exponent +). Audio thread, wait-free.
    void backward(const Complex32* in, Complex32* out) const;

    // The plan of this size shared in the process; made under the FFTW planner lock.
    // Message thread; locks, allocates.
    static std::shared_ptr<const ComplexDftPlan> shared(int points);

private:
    int points_;
    void* forward_ = nullptr;
    void* backward_ = nullptr;
};

class HalfBinRealFft {
public:
    // Transform size N for a block of B samples (N >= B, N/2 = 2^j x {1, 3, 5}).
    // Any thread, wait-free.
    static int sizeForBlock(int blockLength);

    // Sets up N points (N a size the rule above gives); the plan comes from the shared
    // cache. Message thread; locks, allocates.
    void setUp(int size);

    int size() const { return size_; }
    int bins() const { return size_ / 2; }

    // t[0..N) -> X[0..N/2). t and X may not overlap. Audio thread, wait-free.
    void forward(const float* t, Complex32* X);
    // X[0..N/2) -> y[0..N). Audio thread, wait-free.
    void inverse(const Complex32* X, float* y);

private:
    int size_ = 0;
    std::shared_ptr<const ComplexDftPlan> plan_;
    AlignedVector<Complex32> preTwiddle_;   // e^(-2 pi i m / N), m < N/2
    AlignedVector<Complex32> halfBinTwiddle_;  // w[k] = -i e^(-2 pi i (k + 1/2) / N), k < N/4 + 1
    AlignedVector<Complex32> work_;
    AlignedVector<Complex32> workOut_;
};

}  // namespace kv6::dsp
