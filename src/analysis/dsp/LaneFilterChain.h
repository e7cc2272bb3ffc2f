#pragma once
// The signal chain of one drum lane: gate -> pre-EQ -> pre-shaper (the input
// chain, run by `process`), plus a post-EQ, a post-shaper and the level and pan
// ramps that the render engine applies itself. The live lanes, the render
// engine and the whole-track analysis all run this one chain, so the map finds
// its hits in the same filtered signal as the live lanes.
#include "analysis/dsp/Equalizer.h"
#include "analysis/dsp/Gate.h"
#include "analysis/dsp/TransientShaper.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kv6::dsp {

struct LaneFilterSettings {
    GateSettings gate{};
    EqSettings postEq{};
    ShaperSettings postShaper{};
    float pan = 0.0f;    // -50 (left) .. 50 (right)
    float level = 0.0f;  // dB, -60 .. 12
    EqSettings preEq{};
    ShaperSettings preShaper{};

    bool operator==(const LaneFilterSettings&) const = default;
};
static_assert(sizeof(LaneFilterSettings) == 316, "the 316-byte record other areas copy");

inline constexpr int kScopeBuckets = 64;
inline constexpr int kScopeRingLength = 16384;

// The render engine's per-lane scope record. The render engine owns it, sets the
// bucket fields and reads and clears the arrays; the chain only feeds it while
// attached. Written by the audio thread only.
struct ChainScope {
    std::array<float, kScopeBuckets> peakAfterGate{};
    std::array<float, kScopeBuckets> peakAfterEq{};
    std::array<float, kScopeBuckets> peakAfterShaper{};
    std::array<float, kScopeBuckets> shaperBoost{};  // largest gain - 1
    std::array<float, kScopeBuckets> shaperCut{};    // largest 1 - gain
    std::array<float, kScopeRingLength> monoRing{};  // mono after the pre-EQ
    std::int64_t ringWrite = 0;
    std::int32_t bucketLength = 256;
    std::int32_t firstBucketFill = 0;
    std::int32_t bucketCount = 1;  // at most kScopeBuckets
};

// Appends (left + right) x 0.5 of n samples to the scope's mono ring in pieces of
// at most 256, then publishes the grown write counter (release) for the mixer.
// Audio thread, wait-free.
void appendScopeRing(ChainScope& scope, const float* left, const float* right, std::uint64_t n) noexcept;

// One side's output gain ramp (the render engine steps it per sample).
struct OutputRamp {
    float current = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
    std::int32_t length = 64;
    std::int32_t remaining = 0;

    // The gain for the next sample: one step along the ramp, landing exactly on the
    // target with the last step. Audio thread, wait-free.
    float next() noexcept
    {
        if (remaining > 0) {
            --remaining;
            current = remaining == 0 ? target : current + step;
        }
        return current;
    }
};

// Clamped as `configure` stores them: pan to -50..50, level to -60..12 (NaN to 0).
// Any thread, wait-free.
LaneFilterSettings clampChainSettings(const LaneFilterSettings& s) noexcept;

// 0 at -60 dB or below, exactly 1 at 0 dB, else 10^(dB/20) by the own exponential.
// Any thread, wait-free.
float levelGain(float levelDb) noexcept;

// Constant-power pan: 1 on both sides at the centre, left 1.414 / right 0 hard left.
// Any thread, wait-free.
std::array<float, 2> panGains(float pan) noexcept;

class LaneFilterChain {
public:
    enum TapPoint : std::uint8_t { NoTap = 0, AfterGate = 1, AfterPreEq = 2, AfterPreShaper = 3 };

    // Default settings, every stage at 44,100 Hz, both ramps at 1 with length 64.
    // Any thread, wait-free.
    LaneFilterChain() noexcept;

    // Prepares every stage for the rate with the stored settings (states cleared,
    // ramps at their targets, 5 ms long). A rate that is not a positive finite number
    // up to 768 kHz is refused: false, and the chain passes audio untouched until a
    // later prepare succeeds. Any thread, wait-free.
    bool prepare(double rate) noexcept;

    // Applies new settings; cheap and without effect on the running state when they
    // equal the stored ones. Audio thread, wait-free.
    void configure(const LaneFilterSettings& s) noexcept;

    // Runs the input chain in place on one block. Non-finite input samples are taken
    // as 0 (and counted). gateEnvelope receives the gate envelope, shaperGain the
    // pre-shaper gain (only when shaperGainCount >= leftCount); tapPoint picks where
    // the two tap buffers get a copy (only when both hold the block).
    // Audio thread, wait-free.
    void process(float* left, std::uint64_t leftCount, float* right, std::uint64_t rightCount, float* gateEnvelope,
                 std::uint64_t gateEnvelopeCount, float* shaperGain, std::uint64_t shaperGainCount,
                 std::uint8_t tapPoint, float* tapLeft, std::uint64_t tapLeftCount, float* tapRight,
                 std::uint64_t tapRightCount) noexcept;

    // The input chain over whole buffers in place, in blocks of blockSize (prepared
    // for the rate first, configured every block). With no right buffer the left one
    // runs as a linked pair with its own copy. Returns false when nothing ran
    // (no left buffer, length or block size 0, or a refused rate).
    // Any thread, allocates (one block of work buffer).
    bool processBuffers(const LaneFilterSettings& settings, double rate, std::uint64_t blockSize, float* left,
                        float* right, std::uint64_t length);

    // The stages, used directly by the render engine.
    Gate gate;
    Equalizer preEq;
    TransientShaper preShaper;
    Equalizer postEq;
    TransientShaper postShaper;
    OutputRamp leftRamp;
    OutputRamp rightRamp;
    ChainScope* scope = nullptr;  // attached by the render engine

    const LaneFilterSettings& settings() const noexcept { return settings_; }
    // Zeroes the settings record's bytes, padding included. A byte copy of the chain
    // then compares by its state alone (a record copied by value may carry any
    // padding); the settings are compared field by field apart. Any thread, wait-free.
    void clearSettingsBytes() noexcept { std::memset(static_cast<void*>(&settings_), 0, sizeof(settings_)); }
    double rate() const noexcept { return rate_; }
    bool inert() const noexcept { return inert_ != 0; }
    std::uint64_t nonFiniteSamples() const noexcept { return nonFinite_; }

private:
    void feedPeaks(std::array<float, kScopeBuckets>& peaks, const float* l, const float* r, std::uint64_t n) noexcept;
    void feedGain(const float* gain, std::uint64_t n) noexcept;

    LaneFilterSettings settings_{};
    double rate_ = 44100.0;
    std::uint8_t inert_ = 0;
    std::uint64_t nonFinite_ = 0;
};

}  // namespace kv6::dsp
