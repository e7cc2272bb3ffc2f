#pragma once
// The curves the synth editor's wells draw, as pure functions of the record: the wave
// shapes, the pitch law, the filter and noise responses, the velocity laws and the
// envelope. They follow the voice's own laws (frequency limits, Q law, sine series) so a
// curve and the sound agree. No component here; every function: any thread, no locks,
// no allocation unless it says so.
#include "state/StateModel.h"

#include <string>

namespace kv6::ui::synthed {

// ln 1000: the 20 Hz .. 20 kHz axis is f = 20 e^(u ln 1000).
inline constexpr double kLn1000 = 6.9077552789821368;

// One shape of the wave table at t in [0, 1): waves 0..5 interpolated from the voice's
// tables, 6 the mean of the six cluster squares; above 6 the SQUARE table.
double waveShapeValue(int wave, double t);
// The cluster's square ratios, in single precision as the voice holds them.
inline constexpr float kClusterRatios[6] = {2.0f, 3.0f, 4.16f, 5.43f, 6.79f, 8.21f};

// The pitch in semitones about FREQ at t ms: PITCH ENV over ENV TIME plus the DROP
// glide with the DECAY-linked time constant.
double pitchCurveSemitones(const state::LaneSynthState& r, double tMs);
// The drop's time constant in ms for a DECAY.
double dropTimeConstantMs(double decayMs);

// A filter frequency as the voice limits it: 20 Hz below 20, else min(c, 0.45 fs) with
// 0.45 in single precision.
double filterFrequencyLimit(double c, double fs);

// The main 24 dB/oct pair's level in dB at f (cutoffOverride > 0 replaces the record's
// CUTOFF).
double filterPairResponseDb(const state::LaneSynthState& r, double f, double fs, double cutoffOverride);
// The noise leg's single 2-pole filter in dB at f.
double noiseFilterResponseDb(int mode, float noisef, double f, double fs);

// "3.8k" from 1000 Hz, else the rounded integer. Allocates.
std::string frequencyText(double hz);

struct VelocityLaws {
    double level = 1.0;
    double decayScale = 1.0;
    double pitchScale = 1.0;
    double cutoffOctaves = 0.0;
    double humanizeDb = 0.0;
};
// The five laws at a hit level x (clamped to 0..1).
VelocityLaws evaluateVelocityLaws(const state::LaneSynthState& r, double x);

// The amplitude envelope at t ms for attack A and decay D (e^-3 D ms after the attack).
double envelopeLevel(double tMs, double attackMs, double decayMs);

}  // namespace kv6::ui::synthed
