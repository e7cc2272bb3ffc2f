#pragma once
// PCG32 (XSH-RR), the only source of randomness in the render engine: every
// stream is seeded from a lane seed and a trigger counter, so equal inputs
// render equal output on every machine.
//
// All of it: any thread, wait-free; no allocation.
#include <cstdint>

namespace kv6::dsp {

struct RandomStream {
    static constexpr std::uint64_t kMultiplier = 0x5851f42d4c957f2dull;

    std::uint8_t kind = 0;  // always 0: PCG32
    std::uint64_t state = 0;
    std::uint64_t increment = 1;

    // increment = 2q + 1, state = (s + increment) * multiplier + increment (mod 2^64).
    void seed(std::uint64_t initialState, std::uint64_t sequence) noexcept
    {
        kind = 0;
        increment = 2 * sequence + 1;
        state = (initialState + increment) * kMultiplier + increment;
    }

    // The XSH-RR output of the current state, then one step.
    std::uint32_t next() noexcept
    {
        const std::uint64_t old = state;
        const auto xorShifted = static_cast<std::uint32_t>(((old >> 18) ^ old) >> 27);
        const auto rotation = static_cast<std::uint32_t>(old >> 59);
        state = old * kMultiplier + increment;
        return (xorShifted >> rotation) | (xorShifted << ((32u - rotation) & 31u));
    }

    // (output >> 8) * 2^-23 - 1: a value in [-1, 1) with 24-bit resolution.
    float uniform() noexcept { return static_cast<float>(next() >> 8) * 1.1920928955078125e-7f - 1.0f; }
};

}  // namespace kv6::dsp
