#pragma once
// The linear gain ramp of the lane chain and the output assembly.
#include <cstdint>

namespace kv6::render {

// A linear gain ramp. A new target different from the current one starts a
// ramp of `length` samples; `reset` makes the next target apply at once.
struct GainRamp {
    float current = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
    std::int32_t length = 64;
    std::int32_t remaining = 0;
    std::uint8_t reset = 0;

    // A target different from the current one ramps over `length` samples (at
    // once after `reset`). Audio thread, wait-free.
    void setTarget(float t) noexcept;
    // Starts a linear ramp to t over `frames` samples, even toward the same
    // target (at once when frames < 1). Audio thread, wait-free.
    void rampTo(float t, std::int32_t frames) noexcept;
    // One sample's gain (advances the ramp). Audio thread, wait-free.
    float next() noexcept;
    bool moving() const noexcept { return remaining > 0; }
    // Scales a pair in place: steady 0 zeroes, steady 1 leaves it, else per
    // sample. Audio thread, wait-free.
    void apply(float* left, float* right, std::int32_t frames) noexcept;
    // Idle at 0 (the audition ramp of a silent lane). Audio thread, wait-free.
    void clearToZero() noexcept { current = target = step = 0.0f; remaining = 0; }
};

}  // namespace kv6::render
