#pragma once
// A lane's drum synth layer: eight voices, each a small drum synthesiser (a
// table or cluster oscillator and a second one, stereo filtered noise, a click,
// pitch, filter and amplitude envelopes, a tanh drive and a four-pole
// state-variable filter), triggered by queued events at their exact samples.
//
// The coefficients are derived from the lane's synth settings by prepare(),
// which runs on the audio thread and recomputes only when something changed.
// Everything the voices need is inside the object, so nothing here allocates.
#include "audio/snapshot/LaneSettings.h"
#include "audio/synth/RandomStream.h"
#include "audio/synth/SvfSection.h"

#include <array>
#include <cstdint>

namespace kv6::synth {

using render::SynthSettings;

inline constexpr int kSynthSlots = 8;
inline constexpr int kSynthEvents = 64;
inline constexpr int kWaveTableSize = 2048;
inline constexpr int kTableWaves = 6;  // wave 6, the cluster, is computed

// One queued trigger: a sample index within the block and a velocity 0..1.
struct SynthEvent {
    std::int32_t offset = 0;
    float velocity = 0.0f;
};

struct AttackDecayEnvelope {
    std::int32_t attackSamples = 0;
    float attackStep = 1.0f;
    float decayFactor = 0.0f;
    std::int32_t counter = 0;
    float value = 0.0f;
    std::uint8_t running = 0;

    // The value for this sample: a linear rise over the attack, then the decay
    // until it falls below 1e-6, where it ends. A stopped envelope gives 0.
    // Audio thread, wait-free.
    float advance() noexcept
    {
        if (running == 0)
            return 0.0f;
        if (counter < attackSamples) {
            ++counter;
            value = static_cast<float>(counter) * attackStep;
        } else if (counter != 0) {
            value = dsp::flushDenormal(value * decayFactor);
            if (value < 0.000001f) {
                value = 0.0f;
                running = 0;
            }
            if (counter < 0x7fffffff)
                ++counter;
        } else {
            counter = 1;
            value = 1.0f;
        }
        return value;
    }
};

struct NoiseBiquad {
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float s1 = 0, s2 = 0;
};

struct BiquadCoefficients {
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// wave 0..5 at phase i / 2048; entry 2048 repeats entry 0 so a read never wraps.
using WaveTable = std::array<float, kWaveTableSize + 1>;
// The table of a wave (clamped to 0..5), built when the program loads. Any thread, wait-free.
const WaveTable& waveTable(int wave) noexcept;

class SynthVoice {
public:
    struct Slot {
        std::uint8_t active = 0;
        std::uint64_t serial = 0;
        std::uint8_t wave = 2;
        float baseFreq = 0.0f;
        float dropDepth = 0.0f;
        float dropDecay = 0.0f;
        float dropValue = 1.0f;
        float sweepLn = 0.0f;
        float filterEnvDecay = 0.0f;
        float filterEnvValue = 1.0f;
        float logCutoffBase = 0.0f;
        float maxCutoff = 19845.0f;
        float amplitude = 0.0f;
        float toneLevel = 1.0f;
        float noiseLevel = 0.0f;
        std::uint8_t driveOn = 0;
        float driveGain = 1.0f;
        float driveMakeup = 1.0f;
        float drivePrevL = 0.0f;
        float drivePrevR = 0.0f;
        double phase = 0.0;
        dsp::RandomStream noiseStreamL{};
        dsp::RandomStream noiseStreamR{};
        NoiseBiquad noiseFilterL{};
        NoiseBiquad noiseFilterR{};
        std::array<dsp::SvfSection, 4> sections{};  // 0 and 1 left, 2 and 3 right
        AttackDecayEnvelope ampEnv{};
        float pitchEnvSemitones = 0.0f;
        float pitchEnvDecay = 0.0f;
        float pitchEnvValue = 1.0f;
        std::array<double, 6> clusterPhases{};
        float clickLevel = 0.0f;
        float clickTone = 0.0f;
        std::int32_t clickLength = 0;
        std::int32_t clickCounter = 0;
        float clickEnvValue = 1.0f;
        float clickEnvDecay = 0.0f;
        float clickLowpassState = 0.0f;
        float clickLowpass = 0.0f;
        dsp::RandomStream clickStream{};
        std::uint8_t separateNoiseEnv = 0;
        AttackDecayEnvelope noiseEnv{};
        std::int32_t duckLength = 0;
        std::int32_t duckCounter = 0;
        std::uint8_t filterMode = 0;
        float osc2Level = 0.0f;
        float osc2Ratio = 0.5f;
        float oscNorm = 1.0f;
        double osc2Phase = 0.0;
        float noiseWidth = 1.0f;
    };

    // Rate 44100, seed 1, no events, idle slots, default settings, not prepared.
    SynthVoice() noexcept;

    // Sets the rate and seed, empties the queue, restarts the trigger count,
    // idles every slot, gives every filter section pi / rate and its
    // coefficients from its held g and k, then prepares again. A rate that is
    // not a positive finite number counts as 44100. Any thread, wait-free; the
    // audio thread or a thread that owns the lane while the audio thread does not.
    void setRateAndSeed(std::uint64_t laneSeed, double sampleRate) noexcept;

    // Derives the coefficients from s at `rate`; nothing when already prepared
    // at this rate with the same settings, byte for byte. Audio thread, wait-free.
    void prepare(const SynthSettings& s) noexcept;

    // Appends an event for the next render. False, and the event counted in
    // droppedEvents, when 64 are queued already. Audio thread, wait-free.
    bool queueEvent(std::int32_t offset, float velocity) noexcept;

    // ---- Set-up ----
    double rate = 44100.0;
    std::uint64_t seed = 1;
    std::uint64_t triggerCount = 0;
    SynthSettings settings{};
    std::uint8_t prepared = 0;
    double preparedRate = 0.0;

    // ---- Coefficients, written by prepare() ----
    float decaySamples = 0, decayThirdMs = 0;
    float decayCoef[2] = {0, 0};  // drop envelope, filter envelope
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

    // ---- Voices and the event queue ----
    std::array<Slot, kSynthSlots> slots{};
    std::array<SynthEvent, kSynthEvents> events{};
    std::int32_t eventCount = 0;

    // ---- Statistics (audio thread only) ----
    std::uint64_t droppedEvents = 0;    // events that found the queue full
    std::uint64_t nonFiniteSamples = 0;  // filter inputs that were not finite and went in as 0
};

// The velocity curve v^e: 1 for e <= 0, v for e = 1, 0 for v <= 0, 1 for v >= 1,
// else portableExp(e * ln v) with ln v from a fixed 15-term series, so it is the
// same on every machine. Any thread, wait-free.
double velocityCurve(double v, double e) noexcept;

// Starts a voice for velocity v in the first idle slot, else in the oldest
// (smallest serial). Audio thread, wait-free.
void triggerVoice(SynthVoice& voice, float velocity) noexcept;

}  // namespace kv6::synth

namespace kv6::render {

// Renders min(leftLength, rightLength) samples of the lane's synth layer,
// triggering the queued events at their offsets, and adds them to both buffers
// (never clearing them). Events beyond the block stay queued with their offset
// moved back by the block length. Audio thread, wait-free.
void synthVoice(synth::SynthVoice& voice, float* left, std::int32_t leftLength, float* right,
                std::int32_t rightLength) noexcept;

// Advances one active slot by one sample, adding its output to the two
// accumulators; it may end the slot. Audio thread, wait-free.
void renderSynthSlot(const synth::SynthVoice& voice, synth::SynthVoice::Slot& slot, float& left, float& right,
                     std::uint64_t& nonFinite) noexcept;

}  // namespace kv6::render
