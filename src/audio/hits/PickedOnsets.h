#pragma once
// A stroke's onset found by an onset function's peaks, not by its level.
//
// A dark, ringing cymbal's stroke may rise under its own ring's held level,
// yet restart its partials: the complex-domain distance between each frame
// and the one predicted from the two before it (the last magnitude, the
// phase moved on by the last step) peaks there. Each bin's magnitude is
// first taken against its own largest so far (whitened) and compressed
// (log(1 + x)), so a dark cymbal's few high bins weigh as much as its
// loud low ones. Frames of 512 points (1024 up to 96 kHz, 2048 above), Hann
// windowed, every eighth of a frame.
//
// A frame's value is a peak when the last three values, each less the
// median and `threshold` times the mean of the seven values about it
// (smoothed forth and back by a two-pole low-pass), rise to it, fall after
// it and stay over 0 at it: a peak over the function's own recent course,
// whatever the level. A ring's slow beating peaks so too, within a few
// percent of the course before it; a stroke stands `stand` times over the
// mean of the 32 values (about 46 ms) before those seven. The level and the
// spacing of the notes are left to the caller.
//
// Per sample: a copy into the frame ring; per frame one windowing, one real
// FFT and one pass over its bins.
#include "analysis/dsp/HopFrames.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::detect {

class PickedOnsets {
public:
    // Every bin; threshold 0 or under turns it off; a peak's value
    // must reach `stand` times the mean of the 32 values before the seven.
    // Preparation thread; allocates (the shared FFT plan, under its lock).
    void prepare(double rate, float threshold, float stand);

    // Forgets every frame heard. Audio thread, wait-free.
    void reset() noexcept;

    bool on() const noexcept { return threshold_ > 0.0f; }

    // Takes the next sample; true when the frame that ends with it finds a
    // peak. Audio thread, wait-free.
    bool push(float x) noexcept { return ring_.push(x) && frame(); }

    // Samples between frames. Any thread, wait-free.
    std::int32_t hop() const noexcept { return ring_.hop(); }
    // Where the last peak's stroke began: samples before the last sample
    // taken when push found it. Any thread, wait-free.
    std::int32_t strokeBack() const noexcept { return back_; }

private:
    bool frame() noexcept;

    static constexpr std::int32_t kKeep = 7;  // one value before the one judged, five after
    float threshold_ = 0.0f, stand_ = 0.0f;
    std::int32_t bins_ = 0;
    std::int32_t frames_ = 0;  // frames heard since the reset
    dsp::HopFrames ring_;
    std::vector<float> peak_;            // each bin's largest magnitude so far (whitening)
    std::vector<float> magnitude_;  // the last frame's compressed magnitudes
    std::vector<float> phase_, phaseBefore_;  // the last two frames' phases as unit (re, im) pairs
    std::array<float, kKeep> keep_{};    // the last values, oldest first
    std::array<float, 3> over_{};        // the last three values over their threshold
    std::int32_t back_ = 0;
    static constexpr std::int32_t kLonger = 32;  // the course before the window
    std::array<float, kLonger> longer_{};
    double longSum_ = 0.0;
    std::int32_t longNext_ = 0;
    std::array<float, 3> peakValue_{};  // the smoothed values of over_'s frames
};

}  // namespace kv6::detect
