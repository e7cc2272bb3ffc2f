#pragma once
// The drum synth voice of a lane: the coefficients its render uses, derived
// from the lane's synth settings and the sample rate. prepare() runs on the
// audio thread once per block and recomputes only when something changed.
#include "audio/render/LaneSettings.h"

#include <cstdint>

namespace kv6::synth {

using render::SynthSettings;

struct BiquadCoefficients {
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

class SynthVoice {
public:
    SynthVoice() = default;

    // Updates the derived values; a no-op when already prepared at `rate`
    // with the same settings, byte for byte.
    void prepare(const SynthSettings& s) noexcept;

    double rate = 44100.0;
    std::uint64_t voiceCount = 1;
    std::uint64_t reserved = 0;
    SynthSettings settings{};
    std::uint8_t prepared = 0;
    double preparedRate = 0.0;

    // Derived values, written by prepare().
    float decaySamples = 0, decayThirdMs = 0;
    float decayCoef[2] = {0, 0};
    float dropDepth = 0, sweepExponent = 0, noiseMix = 0, toneMix = 1.0f, filterQ = 0.70710677f;
    std::uint8_t driveOn = 0;
    float driveGain = 1.0f, driveNorm = 1.0f, nyquistGuard = 19845.0f;
    BiquadCoefficients noiseFilter{};
    float logCutoff = 0, levelPos = 0, pitchEnvDepth = 0, pitchEnvCoef = 0, clickLevel = 0, clickToneValue = 0;
    std::int32_t shortWindowSamples = 0;
    float shortCoef = 0, smoothCoef = 0;
    float noiseDecayThirdMs = 0, attack = 0;
    float velLevel = 1.0f, velCutoff = 0, velPitch = 0, velDecay = 0, humanizeAmount = 0;
    std::int32_t duckSamples = 0;
    std::uint8_t polarityFlip = 0, filterModeValue = 0;
    float osc2Level = 0, osc2Multiplier = 0.5f, osc2Norm = 1.0f, velRangeMin = 0, velRangeMax = 1.0f, noiseWidthValue = 1.0f;
};

}  // namespace kv6::synth
