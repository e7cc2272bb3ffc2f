#pragma once
// The eight voices of a lane's drum synth with their state-variable filters,
// and the small filter section both the synth and the lane's IR stage use.
#include <array>
#include <cstdint>

namespace kv6::synth {

class SynthVoice;

// One state-variable filter section: pi / rate, its g and k, and the
// coefficients derived from them.
struct SvfSection {
    float piOverRate = 7.12379e-5f;  // pi / 44100
    float g = 0.1f;
    float k = 1.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    std::array<float, 2> state{};

    // a1 = 1 / (1 + g (g + k)), a2 = g a1, a3 = g a2.
    void refresh() noexcept;
};

struct SynthVoiceRecord {
    std::uint8_t kind = 4;
    std::array<float, 4> gains{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<SvfSection, 4> filters{};
};

struct SynthLayer {
    double rate = 44100.0;
    std::uint64_t seed = 0;
    std::array<std::int64_t, 3> running{};  // cleared by prepare
    std::array<SynthVoiceRecord, 8> voices{};
    std::array<float, 44> unityA{};
    std::array<float, 20> unityB{};

    SynthLayer();

    // Prepares the layer for a rate: stores rate and seed, clears the running
    // fields, writes pi / rate into every voice filter and refreshes it, then has
    // the lane's synth voice recompute its coefficients at the rate.
    void prepare(double sampleRate, std::uint64_t laneSeed, SynthVoice* voice) noexcept;
};

}  // namespace kv6::synth
