#pragma once
// The synth morph send's colour: a tone biquad, a wet level and a resonant
// four-pole low-pass whose cutoff, resonance and level follow the velocity of
// the block's hits and the lane's morph hue. The coloured copy of the lane's
// signal is convolved by the lane's synth morph instance and mixed over the
// uncoloured signal.
#include "audio/chain/ConvolutionReverb.h"
#include "audio/synth/SvfSection.h"

#include <array>
#include <cstdint>

namespace kv6::render {

// Two rows of ten: cutoff at hue 0 (unused) and 1, resonance base at hue 0 and
// 1, wet base at hue 0 and 1, cutoff span (x 20 kHz), resonance span (x 20),
// wet span (x 2), velocity curve base K.
inline constexpr float morphToneTable[2][10] = {
    {2966.135f, 308.27f, 1.35f, 1.35f, 0.707f, 0.707f, 0.793f, 0.017f, 0.603f, 88245.305f},
    {2966.135f, 148.85852f, 1.344828f, 1.344828f, 0.706897f, 0.706897f, 0.896552f, 0.103448f, 0.603448f, 300010.0f},
};

// A transposed direct form II biquad in single precision.
struct ToneBiquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;
};

struct MorphTone {
    std::uint8_t on = 0;        // the lane's synth morph availability
    std::int32_t variant = 0;   // bit 0 picks the table row
    float hue = 0.35f;
    float amount = 0.42f;
    float wet = 0.707f;
    ToneBiquad toneLeft{};
    ToneBiquad toneRight{};
    std::array<dsp::SvfSection, 4> sections{};  // 0 and 1 left, 2 and 3 right
    double rate = 44100.0;

    std::uint64_t nonFiniteInputs = 0;  // samples that were not finite and went in as 0

    // For a rate (not a positive finite number: 44100): pi / rate into every
    // section with its coefficients from its held g and k, the tone biquads
    // designed again, every state zeroed. Any thread, wait-free; the audio
    // thread or a thread that owns the lane while the audio thread does not.
    void prepare(double sampleRate) noexcept;

    // The lane settings' part: on = availability, hue and amount clamped to
    // 0..1 (NaN as 0), both tone biquads designed at 2297 Hz, Q 0.82 and
    // (1 - hue) x 9 dB; the states zeroed when the morph becomes available.
    // Audio thread, wait-free.
    void applySettings(std::uint8_t available, float newHue, float newAmount) noexcept;

    // The design of a block with hits: the last hit's level (clamped to 0..1)
    // sets the cutoff, the resonance and the wet level. Nothing while the morph
    // is off or without hits: the previous design stays. Audio thread, wait-free.
    void design(const float* hitLevels, std::int32_t hitCount) noexcept;

    // The four sections for a cutoff in Hz and a resonance q: the damping of a
    // fourth-order Butterworth low-pass divided by q (q = 1: Butterworth).
    // Audio thread, wait-free.
    void setLowPass(double cutoff, double q) noexcept;

    // Colours a pair in place: tone biquad, wet level, two sections per channel.
    // Audio thread, wait-free.
    void colour(float* left, float* right, std::int32_t count) noexcept;
};

// The morph send of one block: the pair keeps the uncoloured signal with the
// morph instance's convolved, coloured send mixed over it. Runs only while the
// instance moves or the morph is available. Audio thread, wait-free.
void morphSend(MorphTone& tone, ConvolutionReverb& morph, float* left, float* right, std::int32_t frames) noexcept;

}  // namespace kv6::render
