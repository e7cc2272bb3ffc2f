/*
 * Derives filter coefficients and brings a lane's synth layer and voice to a new sample rate.
 */
#include "audio/engine/SynthLayer.h"

#include "audio/synth/SynthVoice.h"

#include <numbers>

namespace kv6::synth {

void SvfSection::refresh() noexcept
{
    // With g 0.1 and k 1, a1 is 1 / 1.11 = 0.901, a2 0.090 and a3 0.009.
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
}

SynthLayer::SynthLayer()
{
    unityA.fill(1.0f);
    unityB.fill(1.0f);
}

void SynthLayer::prepare(double sampleRate, std::uint64_t laneSeed, SynthVoice* voice) noexcept
{
    rate = sampleRate;
    seed = laneSeed;
    running = {};
    const auto piOverRate = static_cast<float>(std::numbers::pi / sampleRate);
    for (auto& v : voices) {
        for (auto& f : v.filters) {
            f.piOverRate = piOverRate;
            f.refresh();
        }
    }
    if (voice != nullptr) {
        voice->rate = sampleRate;
        // A copy, so the argument holds even if prepare rewrites the voice's own settings.
        const SynthSettings settings = voice->settings;
        voice->prepare(settings);
    }
}

}  // namespace kv6::synth
