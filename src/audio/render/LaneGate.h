#pragma once
// A lane's partitioned FFT convolver (the reverb and room stage of the lane) and
// the stage around it. Three partition levels: 64-sample partitions in
// 128-point transforms for the head, 512 in 1024-point ones, then 4096 in
// 8192-point ones for the tail. Preparation sizes everything here, off the audio
// thread; the IR loader fills the spectra and the block render runs it.
#include "analysis/dsp/RealFft.h"
#include "audio/engine/SynthLayer.h"
#include "audio/render/FloatBlock.h"

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace kv6::render {

inline constexpr int kConvolverLevels = 3;
inline constexpr int kConvolverSpectrumSets = 8;
inline constexpr int kConvolverInputs = 2;
inline constexpr int kConvolverIrRegions = 4;
inline constexpr int kConvolverWorkFloats = 4096;

// The partition plan of one capacity, as pure numbers.
struct ConvolverPlan {
    std::int64_t capacity = 0;  // N = ceil(seconds * rate)
    std::int64_t planning = 64;  // M = max(64, N)
    std::array<std::uint32_t, kConvolverLevels> order{7, 10, 13};
    std::array<std::int64_t, kConvolverLevels> fftSize{128, 1024, 8192};
    std::array<std::int64_t, kConvolverLevels> bins{65, 513, 4097};
    std::array<std::int64_t, kConvolverLevels> partitionLength{64, 512, 4096};
    std::array<std::int64_t, kConvolverLevels> partitions{1, 1, 1};
};
ConvolverPlan planConvolver(double rate, double seconds) noexcept;

// The largest pre-delay, 120 ms: lround(120 * rate / 1000).
std::int64_t maxPreDelay(double rate) noexcept;
// The 10 ms and 15 ms ramp lengths, at least 1 sample.
std::int32_t shortRampLength(double rate) noexcept;
std::int32_t mixRampLength(double rate) noexcept;

struct WetDry {
    float wet = 0.0f;
    float dry = 1.0f;
    bool operator==(const WetDry&) const = default;
};
// The mix law of a control F in 0..1: dry falls from 1 above the middle, wet rises to 0.6 below it.
WetDry mixLaw(float mix) noexcept;

// One ramped value pair.
struct WetDryRamp {
    WetDry current{};
    WetDry target{};
    WetDry step{0.0f, 0.0f};
    std::int32_t remaining = 0;
    bool targetStored = false;
};

// A power-of-two delay ring.
struct PreDelayRing {
    std::vector<float> data;
    std::uint64_t mask = 0;
    std::uint64_t position = 0;
};

struct ConvolverLevel {
    std::uint32_t order = 7;
    std::int64_t fftSize = 128;
    std::int64_t bins = 65;
    std::int64_t partitions = 1;
    std::int64_t usable = 1;  // partitions every array of the level can hold
    std::int64_t active = 1;
    std::array<dsp::RealFft, 2> fft{};
    std::array<std::vector<float>, 3> real{};                  // fftSize each
    std::array<std::vector<std::complex<float>>, 2> complex{};  // bins each
    std::vector<std::int32_t> partitionOrder;
};

struct SpectrumSet {
    std::array<FloatBlock, kConvolverLevels> real{};  // bins * P each
    std::array<FloatBlock, kConvolverLevels> imag{};
    std::array<float, kConvolverLevels> level{};
};

struct ConvolverInput {
    std::vector<float> history;  // 8192 floats
    std::array<float, 128> block{};
    std::array<FloatBlock, kConvolverLevels> delayReal{};  // frequency-domain delay line, bins * P
    std::array<FloatBlock, kConvolverLevels> delayImag{};
    std::array<std::vector<std::uint8_t>, kConvolverLevels> partitionFlags{};
    std::array<std::array<std::vector<float>, 4>, kConvolverLevels> binWork{};
    std::array<std::vector<float>, kConvolverLevels> fftWork{};
};

// The convolver ("gate core" of the lane gate kind).
struct LaneConvolver {
    LaneConvolver();

    double rate = 44100.0;
    std::int64_t capacity = 0;
    std::int64_t planning = 64;
    std::array<ConvolverLevel, kConvolverLevels> levels{};
    std::array<SpectrumSet, kConvolverSpectrumSets> spectra{};
    std::array<ConvolverInput, kConvolverInputs> inputs{};
    std::int32_t staggerPhase = 0;
    std::int64_t positionA = 0;
    std::int64_t positionB = 0;
    std::int64_t positionC = -1;
    std::array<FloatBlock, kConvolverIrRegions> irRegions{};
    float lengthSeconds = 12.0f;  // the IR length setting
    std::int64_t activeIrLength = 0;
    std::int64_t preDelayMax = 0;
    std::array<PreDelayRing, 2> preDelay{};
    std::int32_t shortRamp = 1;
    std::int32_t mixRamp = 1;
    std::int32_t mixRampCopy = 1;
    float mix = 0.0f;  // F, 0..1
    bool explicitPair = false;
    WetDry explicitWetDry{};
    WetDryRamp wetDry{};
    std::array<std::vector<float>, 4> outputWork{};
    std::vector<std::int64_t> pendingTails;
    std::array<std::uint64_t, 3> counters{};
    std::uint64_t irCounter = 0;
    std::uint8_t irStatusA = 0;
    std::uint8_t irStatusB = 0;
    std::uint8_t irReady = 0;
    std::uint8_t clearFlag = 0;
    std::uint8_t enabled = 0;         // wanted
    std::uint8_t appliedEnabled = 0;  // last applied by update()
    std::unique_ptr<std::array<std::uint64_t, 8>> heapRecord;  // the core's own zeroed record
};

// The lane gate stage around one convolver core.
struct LaneGate {
    LaneGate();

    double rate = 44100.0;
    std::array<float, 4> settings{0.35f, 0.42f, 0.707f, 1.0f};
    std::array<synth::SvfSection, 4> sections{};
    LaneConvolver core;
    double scale = 2097152.0;  // 2^21
    std::int64_t countLimit = 2147483647;
    std::array<float, 2> pair{0.0668896f, 1.0f};
    std::int64_t count = 1;
    float value = 0.5f;
    std::uint32_t word = 0x01000000;
    float mixValue = 0.42f;
    std::int64_t marker = -1;
    std::shared_ptr<void> shared;
    std::vector<float> vectorA;
    std::vector<float> vectorB;

    // Clears the running state: input histories, frequency-domain delay lines,
    // partition flags and positions.
    static void clear(LaneConvolver& c) noexcept;
    // Applies the enable flag when it changed since the last call, clearing the buffers.
    static void update(LaneConvolver& c) noexcept;
};

// Prepares one convolver for a rate and an IR capacity in seconds: FFT set-ups,
// spectra and delay lines, IR regions, pre-delay rings, ramp lengths and the
// wet/dry target; then clears the running state. Never on the audio thread.
// Throws std::bad_alloc when memory runs out.
void prepareLaneConvolver(LaneConvolver& c, std::int32_t stagger, double rate, double seconds);

// Sets the wet/dry target and ramps to it over the mix ramp when it changed.
void setWetDryTarget(LaneConvolver& c, WetDry target) noexcept;
// The target the convolver wants now: the explicit pair or the mix law, (0, 1) when disabled.
WetDry wantedWetDry(const LaneConvolver& c) noexcept;

}  // namespace kv6::render
