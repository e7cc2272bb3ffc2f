#pragma once
// The first stage of a lane's filter chain: a stereo-linked noise gate that
// silences bleed between hits. The render engine also calls it directly.
#include <cstdint>

namespace kv6::dsp {

struct GateSettings {
    std::uint8_t on = 0;
    float thresholdDb = -40.0f;
    float attackMs = 0.3f;
    float holdMs = 80.0f;
    float releaseMs = 140.0f;

    bool operator==(const GateSettings&) const = default;
};
static_assert(sizeof(GateSettings) == 20, "plain record");

// Each value raised to -96 when below it, then limited to 0 dB, 100, 1000 and
// 4000 ms; a NaN field takes its default. Any thread, wait-free.
GateSettings clampGateSettings(const GateSettings& s) noexcept;

class Gate {
public:
    enum State : std::uint8_t { Closed = 0, Opening = 1, Holding = 2, Releasing = 3 };

    // Stores the rate, reconfigures with the last given settings and closes the gate;
    // the depth jumps to its target and fades over 2 ms from then on. A rate that is not
    // a positive finite number is refused (false) and changes nothing. The chain calls it.
    // Any thread, wait-free.
    bool prepare(double rate) noexcept;

    // Applies settings at the stored rate; nothing happens when they and the rate are
    // unchanged. Audio thread, wait-free.
    void configure(const GateSettings& s) noexcept;

    // Gates min(leftCount, rightCount) samples of both channels in place; writes the
    // envelope for the first envelopeCount samples when a buffer is given.
    // Audio thread, wait-free.
    void process(float* left, std::uint64_t leftCount, float* right, std::uint64_t rightCount, float* envelope,
                 std::uint64_t envelopeCount) noexcept;

    const GateSettings& settings() const noexcept { return settings_; }
    State state() const noexcept { return static_cast<State>(state_); }
    double envelope() const noexcept { return envelope_; }
    float smoothedGain() const noexcept { return smoothed_; }
    float depth() const noexcept { return depth_; }
    float threshold() const noexcept { return threshold_; }
    std::int32_t holdLength() const noexcept { return holdLength_; }
    double attackCoefficient() const noexcept { return attackCoef_; }
    double releaseCoefficient() const noexcept { return releaseCoef_; }

private:
    GateSettings settings_{};  // clamped
    double rate_ = 44100.0;
    GateSettings lastGiven_{};
    double configuredRate_ = 0.0;
    std::uint8_t configured_ = 0;
    float threshold_ = 0.01f;
    double attackCoef_ = 0.0;
    double releaseCoef_ = 0.0;
    std::int32_t holdLength_ = 0;
    std::int32_t holdCounter_ = 0;
    std::uint8_t state_ = Closed;
    double envelope_ = 0.0;
    float smoothed_ = 0.0f;
    float depth_ = 0.0f;
    float depthStep_ = 1.0f;
};

}  // namespace kv6::dsp
