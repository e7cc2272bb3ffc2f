#pragma once
// Which sample of a lane's instrument sounds for a hit: the hit's level goes
// through the lane's input range and velocity curve, picks a dynamics band (by
// the band levels or through the instrument's velocity zones), one half of the
// band's samples when hits come faster than the hand timing (alternating hands),
// and a random sample of those that is not the previous one (round robin).
#include "audio/snapshot/LaneSettings.h"
#include "format/instruments/Instrument.h"

#include <cstdint>

namespace kv6::detect {

// The lane settings the choice reads: the front group of the lane record.
using LaneChoiceSettings = render::TriggerFrontEnd;

inline constexpr std::uint64_t kPcgMultiplier = 6364136223846793005ull;  // 0x5851f42d4c957f2d
inline constexpr std::uint64_t kMinStdModulus = 2147483647ull;          // 2^31 - 1
inline constexpr std::uint64_t kMinStdMultiplier = 16807ull;
inline constexpr std::int64_t kMaxElapsed = 1000000;  // callers hold `elapsed` at most here
inline constexpr int kMaxDraws = 10;

// One per lane render state; hand and generator persist across hits.
struct RoundRobinState {
    std::int64_t elapsed = 0;  // samples since the previous hit (callers add, up to kMaxElapsed); each choice resets it
    std::int32_t hand = 1;
    std::int32_t lastSample = 0;
    std::int32_t chosenSample = 0;
    std::int32_t chosenPosition = 0;
    std::uint8_t generatorKind = 0;  // 2 minimal standard, 1 minimal standard twice, else PCG32
    std::uint64_t generatorState = 0;
    std::int64_t generatorIncrement = 1;
};

struct SampleChoice {
    std::int32_t hand = 1;
    std::int32_t band = 1;      // 1-based
    std::int32_t position = 0;  // 1-based within the band's samples; 0 none
    std::int32_t sample = 0;    // sample id; 0 none
    std::uint32_t quickHit = 0;  // 1: the hit came within the hand timing
};

// The next 31-bit value of the generator, advancing its state.
// Any thread, wait-free.
std::uint32_t nextRandom(RoundRobinState& state) noexcept;

// Fills `out` for a hit at `level` (0..1) on articulation column `column` (1..16;
// 0 counts as 1, above 16 as 16) and updates the state. A table without bands
// or an empty choice gives sample 0; never reads past the table.
// Any thread, wait-free.
void chooseSample(SampleChoice& out, const SelectionTable& table, const LaneChoiceSettings& settings,
                  RoundRobinState& state, std::uint32_t column, float level) noexcept;

// Whether the lane's input range is the identity (the user set none).
// Any thread, wait-free.
bool inputRangeIsIdentity(const LaneChoiceSettings& settings) noexcept;

// The level at the lower edge of zone m of `count` zones: 0 for m = 0, 1 for
// m = count, else the mid-point of the levels of zones m - 1 and m, clamped to
// 0..1, raised to 1 / curvePower when that is positive and mapped onto the
// lane's input range.
// Any thread, wait-free.
float zoneBoundary(const SelectionTable::Zone* zones, std::int32_t count, const LaneChoiceSettings& settings,
                   std::int32_t m) noexcept;

}  // namespace kv6::detect
