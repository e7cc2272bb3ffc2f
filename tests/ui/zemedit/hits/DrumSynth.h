#pragma once
// Seeded drum hits for the hit finder's tests: a snare (noise and a 180 Hz body) and a
// kick (a falling sine), placed into a quiet floor.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kv6::test::drums {

struct Noise {
    std::uint32_t state = 12345;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

// A floor of -100 dBFS noise, so no block is exactly silent.
inline std::vector<float> quiet(double seconds, double rate, std::uint32_t seed = 7)
{
    Noise n{seed};
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (auto& v : out)
        v = 1e-5f * n.next();
    return out;
}

inline void addSnare(std::vector<float>& out, double rate, double at, float peak, std::uint32_t seed = 99)
{
    Noise n{seed};
    const auto first = static_cast<std::size_t>(at * rate);
    const auto length = static_cast<std::size_t>(0.25 * rate);
    for (std::size_t i = 0; i < length && first + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double body = std::sin(2.0 * std::numbers::pi * 180.0 * t) * std::exp(-t / 0.03);
        const double wires = n.next() * std::exp(-t / 0.05);
        out[first + i] += static_cast<float>(peak * (0.45 * body + 0.55 * wires));
    }
}

inline void addKick(std::vector<float>& out, double rate, double at, float peak)
{
    const auto first = static_cast<std::size_t>(at * rate);
    const auto length = static_cast<std::size_t>(0.3 * rate);
    double phase = 0.0;
    for (std::size_t i = 0; i < length && first + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f = 50.0 + 70.0 * std::exp(-t / 0.04);
        phase += 2.0 * std::numbers::pi * f / rate;
        out[first + i] += static_cast<float>(peak * std::sin(phase) * std::exp(-t / 0.12));
    }
}

}  // namespace kv6::test::drums
