#pragma once
// The two per-frame stages of the detector front end: the spectral onset value
// of each 256-sample hop (1024-point frame, high-frequency content x spectral
// flux) and the adaptive threshold with its peak picking.
#include "analysis/dsp/RealFft.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv6::detect {

// How many samples at the end of x[0..n) are zero (of either sign); n when all are.
// Any thread, wait-free.
std::size_t trailingZeros(const float* x, std::size_t n) noexcept;

class SpectralOnset {
public:
    // The FFT (order 10, the process's shared plan), the periodic Hann table and
    // cleared history. Any thread, allocates.
    void prepare();
    // Clears the carried samples and the previous magnitudes. Audio thread, wait-free.
    void reset() noexcept;

    // HFC x flux of the frame made of the 768 carried samples and these 256 new ones.
    // Audio thread, wait-free.
    float frameValue(const float* hop) noexcept;

    // frameValue of `count` hops in turn (hops[i] the 256 new samples of frame
    // i), the values into out. The same values as one call per hop; frames are
    // taken four at a time so their sums run side by side, and a frame of 1024
    // zeros is known without its transform (its magnitudes are all zero).
    // zeros[i], when given, is trailingZeros(hops[i], 256) (a caller that has
    // it saves the count). Audio thread, wait-free.
    void frameValues(const float* const* hops, const std::uint16_t* zeros, std::size_t count, float* out) noexcept;

private:
    // Windows the frame of the carried samples and the hop into the transform
    // buffer, keeps the hop in place of the oldest carried one, transforms and
    // writes the frame's 513 magnitudes to m. True when the frame was all zeros.
    bool transform(const float* hop, std::size_t zeros, float* m) noexcept;
    // HFC x flux of the first `count` (1..4) frames of group_, previous_ then
    // the last one's magnitudes.
    void groupValues(std::size_t count, float* out) noexcept;

    dsp::RealFft fft_;
    std::vector<float> hann_;
    std::vector<float> carried_;  // the last three hops, 256 each, oldest first from slot oldest_ on
    std::size_t oldest_ = 0;
    std::vector<float> previous_;
    std::vector<float> group_;  // four frames' magnitudes, 516 floats each (whole vectors)
    std::size_t quiet_ = 768;     // zeros at the end of the carried samples
    bool previousSilent_ = true;  // previous_ is all zeros
};

class PeakThreshold {
public:
    struct Result {
        bool peak = false;        // the previous frame was a local maximum of the excess
        double ratioBefore = 0;   // R before this push
        float smoothed = 0.0f;    // z5
        float threshold = 0.0f;   // lambda x mean + median
    };

    // Lambda and the fixed smoothing low-pass (RBJ, 7500 Hz at 44,100 Hz, 1.5 octaves).
    // Any thread, wait-free.
    void prepare(double lambda) noexcept;
    // Clears the history; R to minus infinity. Audio thread, wait-free.
    void reset() noexcept;
    // One onset value in. The first three values after a reset never give a peak.
    // Audio thread, wait-free.
    Result push(float v) noexcept;

    double lambda() const noexcept { return lambda_; }
    const std::array<double, 5>& coefficients() const noexcept { return c_; }
    double ratio() const noexcept { return ratio_; }

private:
    // All seven inputs are +0.
    bool zeroInputs() const noexcept;
    // The rest of a push from the smoothed value z5, the median, the mean and J.
    Result settle(double z5, double med, double A, double J) noexcept;

    double lambda_ = 0.5;
    std::array<double, 5> c_{};  // b0, b1, b2, a1, a2
    std::array<double, 7> x_{};
    double k2_ = 0.0, k1_ = 0.0, k0_ = 0.0;  // K(t-2), K(t-1), K(t)
    double ratio_ = 0.0;
    std::uint32_t pushes_ = 0;
};

}  // namespace kv6::detect
