#pragma once
// One lane's filter settings (gate, post-EQ, shaper, pan, level, and the pre
// chain of pre-EQ and pre-shaper in front of hit detection) built from the
// parameter values: the block snapshot fills every lane's record with the two
// steps below, the map runs and the poll's pre-chain watch build one lane's
// record at a time. The record is the lane settings' effects group
// (LaneEffectsSettings), which the processor calls its LaneFilterSettings.
#include "audio/params/ParamSlots.h"
#include "audio/snapshot/LaneSettings.h"

#include <array>
#include <cstdint>

namespace kv6::render {

// The band block read from one lane's parameters.
struct LaneFilterBands {
    std::uint8_t phaseFlip = 0;
    std::uint8_t preEqOn = 0;
    std::uint8_t preShaperOn = 0;
    float preShaperAttack = 0.0f;
    float preShaperSustain = 0.0f;
    std::array<EqBand, 8> preEq = defaultEqBands();
    std::array<EqBand, 8> postEq = defaultEqBands();

    bool operator==(const LaneFilterBands&) const = default;
};

// A lane's parameter rows by lane slot (-1: the lane lacks that parameter), and
// the current values by parameter-table row.
using LaneRowTable = std::array<std::int32_t, params::kLaneSlotCount>;
using ParamValues = std::array<float, params::kParamCount>;

// The record before any lane value is applied: gate off at -40 dB, 0.3, 80 and
// 140 ms; every section off and every value 0; both EQs with the low shelf, bell
// and high shelf bands on and bands 4 to 8 off. Made once, read-only after.
// Any thread, wait-free.
const LaneEffectsSettings& laneFilterTemplate() noexcept;

// Fills the band block: a flag is on at 0.5 or more, a band type is rounded half
// away from zero and limited to 0..5, the other fields take the value as it is. A
// field whose parameter the lane lacks keeps what the block held.
// Any thread, wait-free.
void readLaneFilterBands(const LaneRowTable& rows, const ParamValues& values, LaneFilterBands& block) noexcept;

// The record from the template, the lane's gate, EQ, shaper, pan and level values
// and the band block: post bands 1 to 3 take their gains (and band 2 its
// frequency) from the three-band controls; a level within 0.0001 dB of 0 is 0.
// With araLaneChainOff the gate, pre-EQ and pre-shaper are off. A value whose
// parameter the lane lacks keeps the template's. Any thread, wait-free.
void fillLaneFilterSettings(const LaneRowTable& rows, const ParamValues& values, const LaneFilterBands& block,
                            LaneEffectsSettings& out, bool araLaneChainOff) noexcept;

// The template, then for a lane in 0..5 the band block (from the defaults) and the
// fill. Any thread, wait-free.
void buildLaneFilterSettings(LaneEffectsSettings& out, const params::ParamSlotCache& slots,
                             const ParamValues& values, int lane, bool araLaneChainOff) noexcept;

// How two records differ in their pre chain: 0 the same; 1 only its values differ
// (the gate's four values, the pre bands' frequency, gain and Q, the pre-shaper's
// two values; floats compared exactly, a NaN always differing); 2 its structure
// differs (gate, pre-EQ or pre-shaper switched, a pre band switched or of another
// type). The post EQ, shaper, pan and level are not compared. Any thread, wait-free.
int compareLaneFilterSettings(const LaneEffectsSettings& a, const LaneEffectsSettings& b) noexcept;

}  // namespace kv6::render
