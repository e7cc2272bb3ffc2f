#include "audio/synth/SynthVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv6::synth {

void SynthVoice::prepare(const SynthSettings& s) noexcept
{
    const double r = rate;
    if (prepared == 1 && preparedRate == r && std::memcmp(&s, &settings, sizeof s) == 0)
        return;
    prepared = 1;
    preparedRate = r;
    std::memcpy(&settings, &s, sizeof s);

    const auto clamp01 = [](float x) { return std::clamp(x, 0.0f, 1.0f); };

    const double d = std::max(static_cast<double>(s.decay), 0.01);
    decayThirdMs = static_cast<float>(d / 3.0);
    const double t1 = d * 0.1419753 * r / 1000.0;
    const double t2 = d / 3.0 * r / 1000.0;
    decaySamples = static_cast<float>(t2);
    decayCoef[0] = static_cast<float>(std::exp(-1.0 / t1));
    decayCoef[1] = static_cast<float>(std::exp(-1.0 / t2));

    dropDepth = s.drop >= 0.0f ? 2.5f * std::min(s.drop / 100.0f, 1.0f) : 0.0f;
    sweepExponent = s.sweep >= 0.0f ? -2.0f * 0.6931472f * std::min(s.sweep / 100.0f, 1.0f) : 0.0f;

    noiseMix = clamp01(s.noise / 100.0f);
    toneMix = 1.0f - 0.65f * noiseMix;
    filterQ = static_cast<float>(0.7071067690849304 * std::exp(1.9560115024585412 * clamp01(s.resonance / 100.0f)));

    driveOn = s.driveDb > 0.0f ? 1 : 0;
    driveGain = static_cast<float>(std::exp(0.11512925464970229 * std::max(s.driveDb, 0.0f)));
    driveNorm = driveOn != 0 ? 1.0f / std::tanh(driveGain) : 1.0f;
    nyquistGuard = static_cast<float>(0.45 * r);

    const double f = std::min(static_cast<double>(nyquistGuard), std::max(static_cast<double>(s.noiseFilterHz), 20.0));
    const double w = 2.0 * 3.14159265358979323846 * f / r;
    const double sw = std::sin(w);
    const double cw = std::cos(w);
    if (s.noiseMode == 1) {
        const double alpha = sw / 1.4142135381698608;
        noiseFilter.b0 = static_cast<float>(alpha / (1.0 + alpha));
        noiseFilter.b1 = 0.0f;
        noiseFilter.b2 = static_cast<float>(-alpha / (1.0 + alpha));
        noiseFilter.a1 = static_cast<float>(-2.0 * cw / (1.0 + alpha));
        noiseFilter.a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
    } else {
        const bool highPass = s.noiseMode != 0;
        const double alpha = sw * 0.70710678118654757;
        const double k = highPass ? 1.0 + cw : 1.0 - cw;
        noiseFilter.b0 = static_cast<float>(k / 2.0 / (1.0 + alpha));
        noiseFilter.b2 = noiseFilter.b0;
        noiseFilter.b1 = static_cast<float>((highPass ? -k : k) / (1.0 + alpha));
        noiseFilter.a1 = static_cast<float>(-2.0 * cw / (1.0 + alpha));
        noiseFilter.a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
    }

    logCutoff = std::log(std::min(nyquistGuard, std::max(s.cutoff, 20.0f)));
    levelPos = std::max(s.level, 0.0f);
    pitchEnvDepth = std::clamp(s.pitchEnvSemitones, -48.0f, 48.0f);
    pitchEnvCoef = static_cast<float>(std::exp(-1.0 / (std::max(static_cast<double>(s.pitchEnvMs), 1.0) / 3.0 * r / 1000.0)));
    clickLevel = clamp01(s.click / 100.0f);
    clickToneValue = std::clamp(s.clickTone / 100.0f, -1.0f, 1.0f);

    shortWindowSamples = static_cast<std::int32_t>(0.006 * r + 0.5);
    shortCoef = static_cast<float>(std::exp(-1.0 / (0.0012 * r)));
    smoothCoef = static_cast<float>(1.0 - std::exp(-13823.008 / r));

    float n = std::max(s.noiseDecayMs, 0.0f);
    if (n > 0.0f && n < 2.0f)
        n = 2.0f;
    noiseDecayThirdMs = n > 0.0f ? n / 3.0f : 0.0f;
    attack = s.attackMs;

    velLevel = std::clamp(s.velToLevel, 0.0f, 2.0f);
    velCutoff = std::clamp(s.velToCutoff, 0.0f, 2.0f);
    velPitch = std::clamp(s.velToPitch, 0.0f, 2.0f);
    velDecay = std::clamp(s.velToDecay, 0.0f, 2.0f);
    humanizeAmount = clamp01(s.humanize);
    duckSamples = s.duckMs > 0.0f ? static_cast<std::int32_t>(s.duckMs * r / 1000.0 + 0.5) : 0;
    polarityFlip = s.polarity;
    filterModeValue = std::min<std::uint8_t>(s.filterMode, 2);

    osc2Level = clamp01(s.osc2 / 100.0f);
    static constexpr float kRatios[] = {0.5f, 1.0f, 1.5f, 1.8333334f, 2.0f};
    osc2Multiplier = kRatios[std::min<std::uint8_t>(s.osc2Ratio, 4)];
    osc2Norm = 1.0f / (1.0f + osc2Level);
    velRangeMin = clamp01(s.velMin / 100.0f);
    velRangeMax = clamp01(s.velMax / 100.0f);
    noiseWidthValue = clamp01(s.noiseWidth / 100.0f);
}

}  // namespace kv6::synth
