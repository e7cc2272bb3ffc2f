#pragma once
// The engine twin: one hit of a lane's synth layer rendered by the render engine's own
// voice at velocity 1 (solid) and 0.5 (ghost), with its peaks, spectrum, envelope per
// millisecond and caption. The twin's voices are its own, never the audio thread's.
#include "analysis/dsp/RealFft.h"
#include "audio/synth/SynthVoice.h"
#include "state/StateModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv6::ui::synthed {

using SynthVoiceParams = render::SynthSettings;

inline constexpr int kTwinCapacity = 288000;  // 3 s at 96 kHz

struct EngineTwin {
    std::vector<float> solidLeft, solidRight, ghostLeft, ghostRight;
    int frames = 0;
    double sampleRate = 44100.0;
    std::uint64_t seed = 1;
    SynthVoiceParams voiceParams{};
    int solidLength = 0;
    double solidPeak = 0.0;
    double solidPeakDb = -160.0, ghostPeakDb = -160.0;
    std::vector<float> spectrumDb;
    std::vector<float> envelopeMs;
    std::string caption;
    dsp::RealFft fft;

    // The four buffers and the FFT of order 13. Message thread; allocates.
    EngineTwin();
};

// The record's fields in engine units, with the MIX knob's percent: wave 7 and above
// plays 0, modes and ratios limited; a field that is not finite takes its default, so
// a corrupt record never reaches the voice as NaN. Any thread.
SynthVoiceParams twinVoiceParams(const state::LaneSynthState& record, double mixPercent);

// The session rate as the twin renders at: 44100 unless above 0, at most 96000. Any thread.
double twinRate(double sessionRate);

// Frames of one hit: ceil(t r / 1000) + 64 capped at 288000, t from the longer decay,
// the attack and 16 ms. Any thread.
int twinFrames(const state::LaneSynthState& record, double rate);

// The magnitude spectrum in dBFS of the first min(n, 8192) samples under an 8192-point
// Hann window: 4097 bins, 0 dBFS for a full-scale sine on a bin, -180 for silence.
// Message thread; allocates the result.
void twinSpectrum(const float* samples, int n, dsp::RealFft& fft, std::vector<float>& out);

// Renders both hits and every derived result into the twin. Message thread; allocates
// only the spectrum and envelope vectors.
void renderEngineTwin(EngineTwin& twin, const state::LaneSynthState& record, double mixPercent, double sessionRate,
                      std::uint64_t seed);

// The scope caption of a render. Any thread, allocates.
std::string twinCaption(const SynthVoiceParams& p, double rate, std::uint64_t seed);

}  // namespace kv6::ui::synthed
