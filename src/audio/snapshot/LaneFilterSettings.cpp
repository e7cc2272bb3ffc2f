/*
 * Turns one lane's parameter values into the record its filter chain is set from, and grades how
 * the pre chains of two records differ. A value is found in two hops, from lane slot to parameter
 * row to current value. readLaneFilterBands fills a band block first, and fillLaneFilterSettings
 * then combines the template, the lane's values and that block; buildLaneFilterSettings runs both
 * for a single lane.
 */
#include "audio/snapshot/LaneFilterSettings.h"

#include "audio/snapshot/ParamSnapshot.h"

#include <cmath>

namespace kv6::render {
namespace {

namespace ls = params::laneslot;

// The value of a lane slot, or `kept` when the lane has no row for it.
struct LaneValues {
    const LaneRowTable& rows;
    const ParamValues& values;

    float operator()(int slot, float kept) const noexcept
    {
        const std::int32_t r = rows[static_cast<std::size_t>(slot)];
        // The row is checked at both ends, so -1 or a row past the table gives `kept`. The slot is
        // not checked and has to lie below kLaneSlotCount.
        return r >= 0 && r < params::kParamCount ? values[static_cast<std::size_t>(r)] : kept;
    }
    std::uint8_t flag(int slot, std::uint8_t kept) const noexcept
    {
        // The kept flag goes through the same 0.5 test as 1 or 0, so any non-zero flag comes back
        // as 1. A NaN value reads as off.
        return (*this)(slot, kept != 0 ? 1.0f : 0.0f) >= 0.5f ? 1 : 0;
    }
};

void readBands(std::array<EqBand, 8>& bands, const LaneValues& v, bool post) noexcept
{
    for (int b = 0; b < 8; ++b) {
        EqBand& band = bands[static_cast<std::size_t>(b)];
        const auto slot = [&](int field) { return post ? ls::postBand(b, field) : ls::preBand(b, field); };
        band.on = v.flag(slot(0), band.on);
        band.type = static_cast<std::uint8_t>(roundClamp(v(slot(1), band.type), 0, 5));
        band.freq = v(slot(2), band.freq);
        band.gain = v(slot(3), band.gain);
        band.q = v(slot(4), band.q);
    }
}

}  // namespace

const LaneEffectsSettings& laneFilterTemplate() noexcept
{
    static const LaneEffectsSettings t{};
    return t;
}

void readLaneFilterBands(const LaneRowTable& rows, const ParamValues& values, LaneFilterBands& block) noexcept
{
    // The block's present contents are the fallbacks, so it has to hold defaults or this lane's
    // earlier values; another lane's block would leak into fields this lane lacks. phaseFlip stays
    // in the block, as the effects record has no place for it.
    const LaneValues v{rows, values};
    block.phaseFlip = v.flag(ls::phase, block.phaseFlip);
    block.preEqOn = v.flag(ls::preEqOn, block.preEqOn);
    block.preShaperOn = v.flag(ls::preShaperOn, block.preShaperOn);
    block.preShaperAttack = v(ls::preShaperAttack, block.preShaperAttack);
    block.preShaperSustain = v(ls::preShaperSustain, block.preShaperSustain);
    readBands(block.preEq, v, false);
    readBands(block.postEq, v, true);
}

void fillLaneFilterSettings(const LaneRowTable& rows, const ParamValues& values, const LaneFilterBands& block,
                            LaneEffectsSettings& out, bool araLaneChainOff) noexcept
{
    const LaneValues v{rows, values};
    const LaneEffectsSettings& t = laneFilterTemplate();
    // Overwrites the whole record, so nothing from an earlier fill survives.
    out = t;
    out.gateOn = v.flag(ls::gateOn, t.gateOn);
    out.gateThresholdDb = v(ls::gateThresh, t.gateThresholdDb);
    out.gateAttackMs = v(ls::gateAttack, t.gateAttackMs);
    out.gateHoldMs = v(ls::gateHold, t.gateHoldMs);
    out.gateReleaseMs = v(ls::gateRelease, t.gateReleaseMs);
    out.eqOn = v.flag(ls::eqOn, t.eqOn);
    // The first three post bands are the classic three-band controls.
    out.postBands = block.postEq;
    // These writes have to follow the copy of the bands, which would undo them. Without a
    // three-band parameter, the band keeps the value from the block.
    out.postBands[0].gain = v(ls::eqLow, out.postBands[0].gain);
    out.postBands[1].freq = v(ls::eqFreq, out.postBands[1].freq);
    out.postBands[1].gain = v(ls::eqMid, out.postBands[1].gain);
    out.postBands[2].gain = v(ls::eqHigh, out.postBands[2].gain);
    out.shaperOn = v.flag(ls::shaperOn, t.shaperOn);
    out.shaperAttack = v(ls::shaperAttack, t.shaperAttack);
    out.shaperSustain = v(ls::shaperSustain, t.shaperSustain);
    out.pan = v(ls::pan, t.pan);
    const float level = v(ls::level, t.levelDb);
    // A level of -0.00005 becomes 0, and so does negative zero; NaN fails the comparison and is
    // passed on.
    out.levelDb = std::fabs(level) < 0.0001f ? 0.0f : level;
    out.preEqOn = block.preEqOn;
    out.preBands = block.preEq;
    out.preShaperOn = block.preShaperOn;
    out.preShaperAttack = block.preShaperAttack;
    out.preShaperSustain = block.preShaperSustain;
    // Comes last, over the values just set. Only the switches are cleared: thresholds, bands and
    // shaper amounts stay in the record, and the post EQ and shaper are untouched.
    if (araLaneChainOff) {
        out.gateOn = 0;
        out.preEqOn = 0;
        out.preShaperOn = 0;
    }
}

void buildLaneFilterSettings(LaneEffectsSettings& out, const params::ParamSlotCache& slots, const ParamValues& values,
                             int lane, bool araLaneChainOff) noexcept
{
    // An out-of-range lane leaves with this template, and the test below runs before the lane is
    // used as an index.
    out = laneFilterTemplate();
    if (lane < 0 || lane >= params::kLaneCount)
        return;
    const LaneRowTable& rows = slots.lanes[static_cast<std::size_t>(lane)];
    LaneFilterBands block;
    readLaneFilterBands(rows, values, block);
    fillLaneFilterSettings(rows, values, block, out, araLaneChainOff);
}

int compareLaneFilterSettings(const LaneEffectsSettings& a, const LaneEffectsSettings& b) noexcept
{
    // Switches and types are gathered apart from the numbers because they outrank them: a pre
    // band's gain going from 0 to 3 gives 1, and a change of its type as well gives 2. Numbers
    // count even where their section or band is off.
    bool structure = a.gateOn != b.gateOn || a.preEqOn != b.preEqOn || a.preShaperOn != b.preShaperOn;
    // Plain float comparison: exact, and a NaN on either side counts as a difference.
    bool value = a.gateThresholdDb != b.gateThresholdDb || a.gateAttackMs != b.gateAttackMs
              || a.gateHoldMs != b.gateHoldMs || a.gateReleaseMs != b.gateReleaseMs
              || a.preShaperAttack != b.preShaperAttack || a.preShaperSustain != b.preShaperSustain;
    for (std::size_t k = 0; k < a.preBands.size(); ++k) {
        const EqBand& x = a.preBands[k];
        const EqBand& y = b.preBands[k];
        structure = structure || x.on != y.on || x.type != y.type;
        value = value || x.freq != y.freq || x.gain != y.gain || x.q != y.q;
    }
    return structure ? 2 : value ? 1 : 0;
}

}  // namespace kv6::render
