#pragma once
// Every rate- and block-dependent length the engine rebuild derives, as plain
// functions of the sample rate and the maximum block, so each one can be
// checked on its own.
#include "audio/engine/EngineConfig.h"

#include <cstdint>

namespace kv6::render {

inline constexpr int kLaneCount = 6;

struct EngineDerived {
    float rate = 44100.0f;      // r as given
    std::int32_t maxBlock = 0;  // B
    double usableRate = 44100.0;  // r' (44100 when r is not positive)
    std::int32_t fiveMs = 1;
    std::int32_t fiveMsB = 1;
    std::int32_t oneMs = 1;
    double rateRatio = 1.0;
    float piOverRate = 0.0f;
    std::int64_t msScale = 1;
    std::int64_t lookAhead = 0;
    std::uint32_t analysisDivisor = 1;
};

EngineDerived deriveEngineValues(float sampleRate, std::int32_t maxBlock, std::uint8_t reduceAnalysisRate) noexcept;

// The look-ahead: trunc(r) * 3528 / 44100 in integers (80 ms).
std::int64_t lookAheadSamples(float sampleRate) noexcept;

// 1, or 2/4/8 while the rate (halved, quartered) stays above 50 kHz. The rebuild
// tests bit 0 of the flag; the front end wants the flag to be exactly 1.
std::uint32_t analysisDivisor(float sampleRate, std::uint8_t reduceFlag, bool requireExactlyOne) noexcept;

std::uint64_t laneSeed(std::uint64_t baseSeed, int lane) noexcept;
// Convolver staggers of lane k (multiples of 64 below 4096).
std::int32_t staggerA(int lane) noexcept;
std::int32_t staggerB(int lane) noexcept;

// Lane k's own stream: seeded from baseSeed with sequence k, or taken from the
// config when it asks for an explicit state.
RandomStream laneRandomStream(const EngineConfig& config, int lane) noexcept;
// Layer record i of lane k: sequence 101 + i under the lane seed.
RandomStream layerRandomStream(std::uint64_t baseSeed, int lane, int layer) noexcept;

// The smallest power of two that is at least max(2, minimum).
std::uint64_t powerOfTwoCapacity(std::uint64_t minimum) noexcept;

// A block-rate decimator's step: oneMs, doubled while one block would take more than 1022 steps.
std::int32_t decimatorStep(std::int32_t oneMs, std::int32_t maxBlock) noexcept;

// 256-sample blocks in 300 ms, at least 6.
std::int32_t blockHistoryRows(double usableRate) noexcept;

// The decimated history of a lane: lookAhead/d + maxBlock/d + 4864 floats.
std::uint64_t decimatedHistoryLength(std::int64_t lookAhead, std::int32_t maxBlock, std::uint32_t divisor) noexcept;

// max(1, round-half-away(ms * r * 0.001)).
std::int32_t msToSamplesAtLeastOne(float ms, float sampleRate) noexcept;

// The 10 ms ramp of the engine's crossfade: max(1, trunc(r * 0.01f)).
std::int32_t tenMsRamp(float sampleRate) noexcept;

// A timing record: base length 6000 samples at 44.1 kHz, scaled to the rate.
struct TimingRecord {
    double rate = 44100.0;
    std::int32_t duration = 6000;
    float fraction = 0.0f;
    std::int32_t length = 6000;
    std::int32_t quarter = 1500;
    std::int32_t percent = 0;
    double runningSum = 0.0;
    std::int32_t index = -1;
};
void prepareTimingRecord(TimingRecord& record, double usableRate, double rateRatio) noexcept;

// Hit-measure settings at the analysis rate ha (44100 when not positive).
struct HitMeasureTiming {
    double rate = 44100.0;
    std::int32_t frame = 110;   // 2.5 ms
    std::int32_t window = 882;  // 20 ms
};
HitMeasureTiming hitMeasureTiming(float sampleRate, std::uint32_t divisor) noexcept;

// The live analysis front end's sizes for a rate, block and divisor.
struct FrontEndSizes {
    std::int64_t clampedRate = 44100;  // 8000..768000
    std::int64_t preRoll = 0;          // ceil(ra * 82 / 1000)
    std::int64_t window = 0;           // preRoll + ceil(ra * 207 / 1000)
    std::int64_t frameLength = 0;      // b + d * 2304 + preRoll
    std::uint64_t sampleFloats = 0;    // 6 * frameLength
    std::uint64_t featureAEntries = 0;  // 96 * window
    std::uint64_t featureBEntries = 0;  // 32 * window
    std::uint64_t blockFloats = 0;      // b
};
FrontEndSizes frontEndSizes(std::int64_t rate, std::int32_t maxBlock, std::uint32_t divisor) noexcept;

std::int32_t clampAnalysisChannels(std::int32_t channels) noexcept;

// The machine's physical memory, rounded down to whole MiB (0 when unknown).
std::uint64_t installedMemoryMiB() noexcept;

// Second-order section, a-coefficients normalised by a0.
struct BiquadCoeffs {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};
// The analysis records' low-pass: RBJ cookbook form at 7500 Hz for 44,100 Hz,
// bandwidth 1.5 octaves.
BiquadCoeffs analysisLowPass() noexcept;

}  // namespace kv6::render
