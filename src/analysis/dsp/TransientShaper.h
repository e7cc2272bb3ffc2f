#pragma once
// The pre-shaper and post-shaper of a lane's filter chain: raises or lowers the
// attack and the sustain of each hit. Four envelope followers on the mono mix
// (fast, slow, long, adaptive) give an attack amount (fast - slow) and a
// sustain amount (adaptive - long); the user's settings turn them into a cubic
// gain applied to both channels. The followers run even while it is off, so
// switching it on never starts from an empty envelope. In silence the state
// settles to a fixed point once every envelope has fallen to 0.
#include <array>
#include <cstdint>

namespace kv6::dsp {

struct ShaperSettings {
    std::uint8_t on = 0;
    float attack = 0.0f;   // percent, -100..100
    float sustain = 0.0f;  // percent, -100..100

    bool operator==(const ShaperSettings&) const = default;
};
static_assert(sizeof(ShaperSettings) == 12, "plain record");

class TransientShaper {
public:
    struct Follower {
        float inputGain = 1.0f;
        float level = 0.0f;
        float smooth = 0.0f;
        float attackTime = 0.0f;
        float attackCoef = 0.0f;
        float releaseTime = 0.0f;
        float releaseCoef = 0.0f;
        float slowCoef = 0.0f;
        float v = 0.0f;  // 2 pi / rate
        std::uint8_t configured = 0;
        float lastV = 0.0f, lastAttackKnob = 0.0f, lastReleaseKnob = 0.0f, lastThirdKnob = 1.0f;
        float growth = 1.0f;
    };
    enum { Fast = 0, Slow = 1, Long = 2, Adaptive = 3 };

    // Sets every follower's rate factor and growth, reconfigures, and clears the
    // envelopes. A rate that is not a positive finite number is refused (false) and
    // changes nothing. The chain calls it. Any thread, wait-free.
    bool prepare(double rate) noexcept;

    // Clamps and stores the settings and recomputes the followers whose knobs changed.
    // Settings equal to the stored ones change nothing, so calling it every block is
    // free and leaves the running state alone. Audio thread, wait-free.
    void configure(const ShaperSettings& s) noexcept;

    // Shapes min(leftCount, rightCount) samples in place; gain (optional) receives the
    // gain per sample. Audio thread, wait-free.
    void process(float* left, std::uint64_t leftCount, float* right, std::uint64_t rightCount, float* gain) noexcept;

    const ShaperSettings& settings() const noexcept { return settings_; }
    float attackFactor() const noexcept { return attackFactor_; }
    float sustainFactor() const noexcept { return sustainFactor_; }
    const Follower& follower(int i) const noexcept { return followers_[static_cast<std::size_t>(i)]; }

private:
    void configureFollower(int index, float attackKnob, float releaseKnob) noexcept;
    // The followers over n samples of the mono mix, shaping the block when on_.
    template <bool Shaping>
    void run(float* left, float* right, std::uint64_t n, float* gain) noexcept;

    std::uint8_t on_ = 0;
    ShaperSettings settings_{};
    float attackFactor_ = 0.0f;
    float sustainFactor_ = 0.0f;
    std::array<Follower, 4> followers_{};
    std::uint8_t configured_ = 0;
};

}  // namespace kv6::dsp
