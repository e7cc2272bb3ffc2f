#pragma once
// Decides whether a refined candidate of the detector block pass is a hit, from
// its level, its onset values and the hits committed before it, and remembers
// every committed hit for later decisions. Suppresses bleed and echoes of
// louder hits while keeping quiet hits that stand alone. Positions are
// decimated samples.
#include <cstdint>

namespace kv6::detect {

// Reason codes: 0 accepted, 1 level below the floor, 2 quiet moderate onset
// (non-adaptive), 3 onset value too weak, 4 masked by a recent louder hit; 256
// is added for an acceptance through the quiet-hit path.
enum HitReason : std::int32_t {
    Accepted = 0,
    BelowFloor = 1,
    QuietModerate = 2,
    WeakOnset = 3,
    Masked = 4,
    QuietHitFlag = 256,
};

struct HitDecision {
    bool accepted = false;
    float level = 0.0f;
    std::int32_t kind = 0;
};

struct RunningMean {
    float mean = 0.0f;
    std::uint8_t valid = 0;
    std::int32_t count = 0;

    // The first value sets it; values 2-8 average cumulatively; then 15 % of each difference.
    // Audio thread, wait-free.
    void add(float x) noexcept;
};

class HitGate {
public:
    // Floor, decimated rate and the adaptive flag; everything else cleared.
    // Any thread, wait-free.
    void prepare(float floor, float rate, bool adaptive) noexcept;
    // Forgets every committed hit. Audio thread, wait-free.
    void reset() noexcept;

    // The gate decision for a candidate at `position` with level c, onset value d,
    // peak onset value e (negative: not tracked) and second value g (negative: none);
    // quietBefore / strictQuietBefore are the two quiet-before results.
    // Audio thread, wait-free.
    HitDecision classify(std::int64_t position, bool quietBefore, bool strictQuietBefore, float level, float onsetValue,
                         float peakOnsetValue, float secondValue) const noexcept;

    // Remembers a committed hit. Audio thread, wait-free.
    void commit(std::int64_t position, float level, float onsetValue, float secondValue) noexcept;

    // Moves every remembered position back by `by` (a timeline rebase).
    // Audio thread, wait-free.
    void shift(std::int64_t by) noexcept;

    float floor() const noexcept { return floor_; }
    const RunningMean& meanA() const noexcept { return meanA_; }
    const RunningMean& meanB() const noexcept { return meanB_; }
    float largestLevel() const noexcept { return largest_; }

private:
    bool within(std::int64_t position, std::int64_t other, double seconds) const noexcept;
    // The non-adaptive mask: a weak onset within 0.8 s of the last loud hit, the
    // bar higher within its first 0.1 s.
    bool maskedByLastLoud(std::int64_t position, float onsetValue) const noexcept;

    float floor_ = 0.187928f;
    float rate_ = 44100.0f;
    float lastLoudLevel_ = 0.0f;
    std::int64_t lastLoudPosition_ = 0;
    std::uint8_t lastLoudValid_ = 0;
    std::uint8_t enabled_ = 0;
    float refLevel_ = 0.0f;
    std::int64_t refPosition_ = 0;
    std::uint8_t refValid_ = 0;
    RunningMean meanA_{};
    RunningMean meanB_{};
    float largest_ = 0.0f;
    float lastHitLevel_ = 0.0f;
    std::int64_t lastHitPosition_ = 0;
    std::uint8_t lastHitValid_ = 0;
};

}  // namespace kv6::detect
