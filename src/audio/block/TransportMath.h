#pragma once
// The pure transport rules the block entry and the host position feed share:
// bar alignment of two positions, the last-block record with its tempo slope,
// the tempo-ramp confirmation and the block jitter classifier.
#include <cstdint>
#include <limits>
#include <utility>

namespace kv6::render {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One element of the host position ring. The ring's reader builds the tempo and
// meter map from these fields, in this order and with these widths.
struct HostPositionSample {
    double sampleRate = 0.0;
    std::int64_t startSample = 0;
    std::int64_t endSample = 0;     // one past the last sample covered
    double ppq = 0.0;               // beats at startSample
    double bpm = 0.0;               // the average tempo for a ramp sample
    std::int32_t numerator = 0;     // 0 when the host gives no usable meter
    std::int32_t denominator = 0;
    double lastBarPpq = kNaN;
    std::int64_t lastBlockStart = 0;  // the latest block merged into this sample
    std::uint8_t isRamp = 0;
    double rampStartBpm = 0.0;
    double rampEndBpm = 0.0;
    double rampSlope = kNaN;  // bpm per sample of the block before a ramp
};

// The previous block's sample, with the step bookkeeping that tells a block
// length repeated by the host apart from a jump.
struct LastBlockRecord {
    HostPositionSample sample{};
    std::int64_t step = 0;      // its length, plus repeated lengths (at most 5 in all)
    std::int64_t lastStep = 0;  // the latest block length
    std::int32_t repeats = 0;   // 1..5 once set
    double slope = kNaN;        // tempo change per sample
};

// Beats per sample at tempo t.
inline double beatsPerSample(double bpm, double rate) noexcept { return bpm / (rate * 60.0); }

// True when both last-bar positions are finite and lie a whole number of bars
// apart (bar = numerator x 4 / denominator beats, to within 1e-6 bars), or when
// neither is finite; false when exactly one is.
bool barAligned(const HostPositionSample& sample, double lastBarPpq) noexcept;

// Whether a block starting d samples after the last block follows it at the
// step the host has been using: rates equal, d > 0, and d equal to the summed
// step while it counts fewer than 5 blocks, or to the last block's length.
bool followsLastStep(const LastBlockRecord& last, const HostPositionSample& next) noexcept;

// Takes the new block into the record: the slope from the last block when it
// follows at the step, else NaN; then the step restarts at the new length.
void updateLastBlock(LastBlockRecord& last, const HostPositionSample& next) noexcept;

struct RampConfirmation {
    bool confirmed = false;
    double tempo = 0.0;  // the tempo the slope predicts inside the span, else the fallback
};

// Decides whether the tempo of the span from the last block to `next` changed
// along the last block's slope. False when the last tempo alone explains the
// new position (to 5 % of a sample's beats) or when no crossing point with
// tempo 1..1000 lies inside the span.
RampConfirmation confirmTempoRamp(const LastBlockRecord& last, const HostPositionSample& next, double fallback) noexcept;

// What the block before this one left: its position, length and playing flag.
struct ExpectedBlock {
    std::int64_t position = -1;
    std::int32_t numSamples = 0;
    bool playing = false;
};

// Counts the same offset seen in consecutive blocks.
struct OffsetTracker {
    std::int64_t offset = 0;
    std::int32_t count = 0;
};

// 0: the block starts where the previous one ended (or the transport was and is
// stopped); 1: it is off by at most one block length, an offset seen fewer than
// six times in a row; 2: the same offset for the sixth time; 3: anything else.
// Offsets count as 1 or 2 only in realtime processing outside AAX. The tracker
// is reset on every answer but 1.
int classifyBlockJitter(const ExpectedBlock& expected, OffsetTracker& tracker, bool realtimeOutsideAax, bool playing,
                        std::int64_t position, std::int32_t numSamples) noexcept;

}  // namespace kv6::render
