#pragma once
// The sound of a hit's attack as a shape, to tell a lane's own quiet strokes
// from another drum's bleed at the same level: the power the attack adds in
// 20 bands from 100 Hz to 16 kHz (the 1024-point spectrum of the ~21 ms after
// the onset less that of the ~21 ms before it, at 44.1 or 48 kHz; the length
// follows the rate), in dB about the mean of the bands below the rate's
// Nyquist frequency. A snare's ghost stroke keeps its backbeat's shape; a
// hi-hat's or a kick's bleed has its own drum's.
#include "analysis/dsp/RealFft.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::map {

inline constexpr int kAttackBands = 20;

struct AttackSound {
    std::array<float, kAttackBands> bands{};
    std::int32_t used = 0;  // bands below the Nyquist frequency; 0: no sound measured
};

class AttackSoundMeter {
public:
    // Sizes the transform for the rate (any positive rate). Any thread; allocates.
    void prepare(double rate);

    // Samples the meter reads either side of the onset.
    std::int64_t span() const noexcept { return n_; }

    // The attack at x[span()] in x[0 .. 2 span()) (mono). Any thread; no allocation.
    AttackSound measure(const float* x) noexcept;

private:
    void bandPowers(const float* x, std::array<double, kAttackBands>& out) noexcept;

    std::int64_t n_ = 0;
    double rate_ = 44100.0;
    dsp::RealFft fft_;
    std::vector<float> window_;
    std::array<std::int32_t, kAttackBands + 1> edges_{};  // first bin of each band, then past the last
    std::int32_t used_ = 0;
};

// The mean of sounds (the bands of each averaged); none measured: used 0.
// Any thread; no allocation.
AttackSound meanSound(const std::vector<AttackSound>& sounds) noexcept;

// How far two sounds lie apart: the mean absolute difference of their bands, dB.
// A sound with no bands lies infinitely far from any. Any thread, wait-free.
float soundDistance(const AttackSound& a, const AttackSound& b) noexcept;

// Where a sound's power lies: the mean of its bands' indices weighted by their
// power (0 the lowest band; a band is about a third of an octave); NaN for a
// sound with no bands. Any thread, wait-free.
float soundCentre(const AttackSound& a) noexcept;

}  // namespace kv6::map
