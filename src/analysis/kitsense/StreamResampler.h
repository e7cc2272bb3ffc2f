#pragma once
// A single-channel streaming resampler to the models' 44,100 Hz: 49 taps, 64 phases (65
// rows) of a windowed-sinc table built by the owner, linear between neighbouring phases.
// Shared by the kit classifier's mono side channel and the lanes' onset streams.
#include <cstdint>
#include <vector>

namespace kv6::kitsense {

struct StreamResampler {
    static constexpr int kTaps = 49;
    static constexpr int kPhases = 64;
    static constexpr int kTableFloats = (kPhases + 1) * kTaps;
    static constexpr double kModelRate = 44100.0;

    double sourceRate = kModelRate;
    double step = 1.0;       // input samples per output sample
    double position = 24.0;  // fractional input index of the next output
    bool active = false;     // off when the rates are within 1 Hz
    std::int32_t maxInput = 1;
    std::int32_t fill = 0;
    std::vector<float> kernel;  // kTableFloats: row p (phase p / 64) of kTaps, filled by the owner
    std::vector<float> input;   // maxInput + 112
    std::vector<float> output;

    // Sets the rate and the largest push, sizes the buffers (the output ceil(maxInput / step)
    // + 16 when active, else maxInput) and restarts. The owner then fills kernel for the
    // cutoff min(1, 1 / step). The preparing thread; allocates.
    void prepare(double rate, std::int32_t largestPush);
    // fill 0, position 24, input zeroed. The thread that pushes; no allocation.
    void restart() noexcept;
    // Takes count samples and returns how many 44.1 kHz samples are now in output: 0 when
    // count <= 0, count > maxInput, or (active) the input cannot take them; a copy when not
    // active. The thread that pushes; no lock; no allocation.
    std::int32_t push(const float* samples, std::int32_t count) noexcept;

    // The 49-tap sum at input index m + fraction (0 <= fraction < 1) of at, which must hold
    // samples m - 24 ... m + 24 around at[0] = sample m. Any thread; no allocation.
    static float tapSum(const float* kernel, double fraction, const float* at) noexcept;
};

}  // namespace kv6::kitsense
