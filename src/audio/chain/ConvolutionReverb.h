#pragma once
// A stereo convolution effect around a PartitionedConvolver: a pre-delay that
// cross-fades between delays, click-free wet and dry gain ramps and an on/off
// state. A lane holds two: the lane reverb (12 s, pre-delay 0..120 ms, gains by
// the mix law) and the synth morph (1 s, no pre-delay, explicit gains).
//
// Everything runs on the audio thread except prepare() and the IR
// preparation (audio/ir), which reaches the engine only through its slots and
// takes irMutex, a lock the audio thread never takes.
#include "audio/ir/ReverbState.h"
#include "runtime/AlignedFloats.h"
#include "audio/chain/PartitionedConvolver.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace kv6::render {

inline constexpr std::int32_t kReverbWorkFloats = 4096;
inline constexpr int kPreDelayTaps = 3;

struct WetDry {
    float wet = 0.0f;
    float dry = 1.0f;
    bool operator==(const WetDry&) const = default;
};

// The lane reverb's mix law: wet 1.2 m below m = 0.5, else 0.6; dry 1 up to
// m = 0.5, then 1 - 2 (m - 0.5). Any thread, wait-free.
WetDry mixLaw(float mix) noexcept;

// The synth morph's pair for an amount d (clamped to 0..1, NaN as 0):
// wet d (1 - 0.4 d), dry 1 - 0.4 d. Any thread, wait-free.
WetDry morphPair(float amount) noexcept;

struct ConvolutionReverb {
    struct DelayLine {
        rt::AlignedFloats buffer;  // a power of two above maxDelay
        std::uint64_t mask = 0;
        std::uint64_t writeIndex = 0;
    };
    struct FadeTap {
        std::int64_t tapDelay = 0;
        float tapWeight = 0.0f;
    };

    double rate = 44100.0;
    std::int32_t maxIrLength = 0;
    PartitionedConvolver convolver;
    reverb::LaneIrInputs irInputs;  // the IR preparation's staging and settings
    std::mutex irMutex;             // one IR preparation at a time; never the audio thread

    // Pre-delay.
    std::array<DelayLine, 2> delayLines{};
    std::int64_t maxDelay = 0;
    std::int64_t delay = 0;
    std::int64_t targetDelay = 0;
    std::array<FadeTap, kPreDelayTaps> fadeTaps{};
    std::int32_t fadeTapCount = 0;
    std::int32_t fadeLength = 1;
    std::int32_t fadeLeft = 0;
    std::uint8_t retarget = 0;

    // Gains.
    float mix = 0.0f;
    std::uint8_t explicitGains = 0;
    float explicitWet = 0.0f;
    float explicitDry = 1.0f;
    float wetGain = 0.0f, wetTarget = 0.0f, wetStep = 0.0f;
    std::int32_t wetRampLength = 1, wetRampLeft = 0;
    float dryGain = 1.0f, dryTarget = 1.0f, dryStep = 0.0f;
    std::int32_t dryRampLength = 1, dryRampLeft = 0;
    WetDry targetPair{0.0f, 1.0f};  // the pair the ramps last aimed at
    std::uint8_t rampReady = 0;     // targetPair holds a pair
    std::uint8_t active = 0;        // the instance runs
    std::uint8_t available = 0;     // the lane setting allows it
    std::uint8_t requested = 1;     // the lane chain's own switch
    std::uint8_t bypassed = 0;      // kept by the lane chain: requested = not bypassed

    // Work buffers: engine output, pre-delay output and the morph's dry copy.
    rt::AlignedFloats wetL, wetR, delayedL, delayedR, dryL, dryR;

    std::uint64_t nonFiniteInputs = 0;  // wet input samples that were not finite and went in as 0

    // Sizes the instance for a rate (not a positive finite number: 44100), its
    // longest IR in seconds and an engine start phase: maxIrLength, the engine,
    // the IR staging, the delay lines, fade and ramp lengths; requested = 1; the
    // gain targets recomputed with ramps for the ones that changed. Message
    // thread; locks (irMutex, the FFT planner), allocates. Only while the audio
    // thread does not run the instance. Throws std::bad_alloc.
    void prepareLaneConvolver(double sampleRate, double longestIrSeconds, std::int32_t startPhase);

    // active follows available and requested (turning on clears the engine and
    // the delay lines and jumps to the wanted delay); then the gain targets:
    // the explicit pair or the mix law, (0, 1) while not active, with 15 ms
    // ramps for the ones that changed. Audio thread, wait-free.
    void updateActivation() noexcept;

    // The lane setting: stores it and runs updateActivation() when it changed.
    // Audio thread, wait-free.
    void setAvailable(std::uint8_t allowed) noexcept;
    // The lane reverb's mix (clamped to 0..1, NaN as 0), targets by the mix law.
    // Audio thread, wait-free.
    void setMix(float value) noexcept;
    // The synth morph's explicit pair from its amount. Audio thread, wait-free.
    void setExplicitAmount(float amount) noexcept;
    // A new pre-delay in ms (0..120, NaN as 0, limited to maxDelay): cross-faded
    // from the current delay over 10 ms; a change while three delays already
    // fade waits until the running fade ends. Audio thread, wait-free.
    void setPreDelayMs(float ms) noexcept;

    // One channel of the pre-delay (0 left, 1 right); the right call (commit)
    // stores the shared fade state after its block. Audio thread, wait-free.
    void preDelay(int channel, const float* in, std::int32_t count, float* out, bool commit) noexcept;

private:
    void applyGainTargets() noexcept;
};

// Output = dry x dry gain + the pre-delayed, convolved wet input x wet gain.
// The output may be the dry buffers (the lane reverb runs in place); any count.
// Off and settled, it copies the dry input and leaves the engine standing;
// settled at wet 0 and dry 1 it copies the dry input too, and the engine keeps
// only its input spectra (the products it owes are made up when the wet output is read again).
// Audio thread, wait-free.
void convolutionReverb(ConvolutionReverb& reverb, const float* wetLeft, std::int32_t wetLeftCount,
                       const float* wetRight, std::int32_t wetRightCount, const float* dryLeft,
                       const float* dryRight, float* outLeft, float* outRight) noexcept;

}  // namespace kv6::render
