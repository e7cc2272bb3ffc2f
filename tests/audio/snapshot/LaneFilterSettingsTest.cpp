// The lane filter records the poll's pre-chain watch compares: build, the two
// filling steps and the comparison.
#include "audio/params/ParamTable.h"
#include "audio/snapshot/LaneFilterSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kv6;
using namespace kv6::render;

namespace {

// Every row at its default, with the table's slot cache.
struct FilterValues {
    params::ParamSlotCache slots;
    // Indexed by table row, the same index that findRow returns and that the slot cache holds for
    // each lane.
    ParamValues values{};

    FilterValues()
    {
        const auto rows = params::paramTable();
        for (int r = 0; r < params::kParamCount; ++r)
            values[static_cast<std::size_t>(r)] = rows[static_cast<std::size_t>(r)].defaultValue;
        params::buildSlotCache(slots);
    }
    void set(const char* id, float v)
    {
        // A negative row means the id is not in the table. The assertion leaves set before the
        // cast below could turn it into a huge index.
        const int r = params::findRow(id);
        ASSERT_GE(r, 0) << id;
        values[static_cast<std::size_t>(r)] = v;
    }
    LaneEffectsSettings build(int lane, bool chainOff = false) const
    {
        LaneEffectsSettings out;
        out.pan = 99.0f;  // the build replaces everything
        buildLaneFilterSettings(out, slots, values, lane, chainOff);
        return out;
    }
};

}  // namespace

TEST(LaneFilterSettings, TheTemplateAndLanesOutsideTheSix)
{
    const LaneEffectsSettings& t = laneFilterTemplate();
    EXPECT_EQ(t.gateOn, 0);
    EXPECT_EQ(t.gateThresholdDb, -40.0f);
    EXPECT_EQ(t.gateAttackMs, 0.3f);
    EXPECT_EQ(t.gateHoldMs, 80.0f);
    EXPECT_EQ(t.gateReleaseMs, 140.0f);
    EXPECT_EQ(t.eqOn + t.shaperOn + t.preEqOn + t.preShaperOn, 0);
    EXPECT_EQ(t.shaperAttack + t.shaperSustain + t.pan + t.levelDb + t.preShaperAttack + t.preShaperSustain, 0.0f);
    // The chains before and after the shaper start from the same eight bands: three switched on,
    // five off.
    for (const auto* bands : {&t.postBands, &t.preBands}) {
        EXPECT_EQ((*bands)[0], (EqBand{1, 1, 100.0f, 0.0f, 0.70710677f}));
        EXPECT_EQ((*bands)[1], (EqBand{1, 0, 800.0f, 0.0f, 0.9f}));
        EXPECT_EQ((*bands)[2], (EqBand{1, 2, 8000.0f, 0.0f, 0.70710677f}));
        for (int b = 3; b < 8; ++b)
            EXPECT_EQ((*bands)[static_cast<std::size_t>(b)], (EqBand{0, 0, 1000.0f, 0.0f, 0.9f}));
    }

    FilterValues v;
    // With lane 0's gate on, an index outside the six that was clamped to lane 0 would come back
    // with gateOn 1 and differ from the template. The last check shows that the value does reach
    // lane 0.
    v.set("kick.gate.on", 1.0f);
    for (const int lane : {6, -1, 1000})
        EXPECT_EQ(v.build(lane), t) << "lane " << lane;
    EXPECT_EQ(v.build(0).gateOn, 1);
}

TEST(LaneFilterSettings, BandTypesFlagsAndTheLevel)
{
    struct Case {
        float type;
        std::uint8_t want;
    };
    // The type is rounded, then held within 0 to 5: 2.5 gives 3 and 2.49 gives 2, -0.7 rounds to
    // -1 and ends at 0, 9 ends at 5. NaN must be caught separately, as converting it to an integer
    // is undefined; it gives 0.
    for (const Case c : {Case{2.5f, 3}, Case{-0.7f, 0}, Case{9.0f, 5}, Case{2.49f, 2}, Case{std::nanf(""), 0}}) {
        FilterValues v;
        // Bands count from 1 in the ids and from 0 in the record, so b3 is preBands[2].
        v.set("snare.eq.pre.b3.type", c.type);
        v.set("snare.eq.post.b5.type", c.type);
        const auto s = v.build(1);
        EXPECT_EQ(s.preBands[2].type, c.want) << c.type;
        EXPECT_EQ(s.postBands[4].type, c.want) << c.type;
    }
    struct Level {
        float db, want;
    };
    // Levels very close to 0 dB are set to exactly 0, on either side: 0.00005 and -0.00009 become
    // 0, while 0.0002 passes unchanged.
    for (const Level c : {Level{0.00005f, 0.0f}, Level{-0.00009f, 0.0f}, Level{0.0002f, 0.0002f}, Level{-6.0f, -6.0f}}) {
        FilterValues v;
        v.set("hat.level", c.db);
        EXPECT_EQ(v.build(2).levelDb, c.want) << c.db;
    }
    // A flag is on from 0.5.
    FilterValues v;
    v.set("toms.preeq.on", 0.49f);
    v.set("toms.preshaper.on", 0.5f);
    v.set("toms.eq.pre.b6.on", 0.7f);
    const auto s = v.build(3);
    EXPECT_EQ(s.preEqOn, 0);
    EXPECT_EQ(s.preShaperOn, 1);
    EXPECT_EQ(s.preBands[5].on, 1);
}

TEST(LaneFilterSettings, MissingParametersKeepWhatTheRecordHeld)
{
    FilterValues v;
    v.set("crash.preshaper.attack", 40.0f);
    v.set("crash.gate.thresh", -20.0f);
    v.set("crash.phase", 1.0f);
    // A copy of the lane's row table, so the entries set to -1 below, which mark a parameter as
    // missing, do not touch v.slots. The build at the end of the test still finds every row.
    LaneRowTable rows = v.slots.lanes[5];
    rows[params::laneslot::preShaperAttack] = -1;
    rows[params::laneslot::preBand(0, 2)] = -1;
    rows[params::laneslot::gateThresh] = -1;

    LaneFilterBands block;
    // Seeds that differ from the values set above, so a field that was read by mistake would show.
    block.preShaperAttack = 12.0f;
    block.preEq[0].freq = 55.0f;
    // First step: the block takes what the rows offer. The attack stays 12 although the table
    // holds 40, because its row is missing, while the phase row is present and is read.
    readLaneFilterBands(rows, v.values, block);
    EXPECT_EQ(block.preShaperAttack, 12.0f);
    EXPECT_EQ(block.preEq[0].freq, 55.0f);
    EXPECT_EQ(block.phaseFlip, 1);

    LaneEffectsSettings out;
    // Second step: the record takes the block's pre-chain values as they are, seeds included. The
    // gate threshold has no row here, so the -20 set above is not seen and the template's value
    // stands.
    fillLaneFilterSettings(rows, v.values, block, out, false);
    EXPECT_EQ(out.gateThresholdDb, laneFilterTemplate().gateThresholdDb);
    EXPECT_EQ(out.preShaperAttack, 12.0f);
    EXPECT_EQ(out.preBands[0].freq, 55.0f);

    // Bound to ARA the lane's own input stages are off; its post EQ is not.
    v.set("crash.gate.on", 1.0f);
    v.set("crash.preeq.on", 1.0f);
    v.set("crash.preshaper.on", 1.0f);
    v.set("crash.eq.on", 1.0f);
    const auto bound = v.build(5, true);
    EXPECT_EQ(bound.gateOn + bound.preEqOn + bound.preShaperOn, 0);
    EXPECT_EQ(bound.eqOn, 1);
}

TEST(LaneFilterSettings, CompareLooksOnlyAtThePreChain)
{
    const LaneEffectsSettings base = laneFilterTemplate();
    // Each case starts from a fresh copy of base, so it differs only in what its lambda writes.
    const auto changed = [&base](auto change) {
        LaneEffectsSettings s = base;
        change(s);
        return s;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        LaneEffectsSettings other;
        // 0 when the pre-chain is equal, 1 when only a value such as a time, gain or Q differs, 2
        // when a stage or band is switched or a band changes type.
        int want;
    };
    // The larger answer wins: the band type case moves a gain as well, worth 1 alone, and still
    // gives 2.
    const Case cases[] = {
        {"nothing", base, 0},
        {"post EQ", changed([](auto& s) { s.postBands[1].gain = 4.0f; s.eqOn = 1; }), 0},
        {"shaper, pan and level", changed([](auto& s) { s.shaperOn = 1; s.pan = -10.0f; s.levelDb = -3.0f; }), 0},
        {"pre-shaper attack", changed([](auto& s) { s.preShaperAttack = 5.0f; }), 1},
        {"gate hold", changed([](auto& s) { s.gateHoldMs = 81.0f; }), 1},
        {"pre band Q", changed([](auto& s) { s.preBands[7].q = 1.0f; }), 1},
        {"a NaN gate value", changed([nan](auto& s) { s.gateReleaseMs = nan; }), 1},
        {"pre band switched", changed([](auto& s) { s.preBands[0].on = 0; }), 2},
        {"pre band type", changed([](auto& s) { s.preBands[4].type = 5; s.preBands[4].gain = 2.0f; }), 2},
        {"gate switched", changed([](auto& s) { s.gateOn = 1; }), 2},
        {"pre-shaper switched", changed([](auto& s) { s.preShaperOn = 1; }), 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareLaneFilterSettings(base, c.other), c.want) << c.what;
        // Swapping the sides must not change the answer, for a NaN on either side too.
        EXPECT_EQ(compareLaneFilterSettings(c.other, base), c.want) << c.what;
    }
    // A NaN differs even from itself.
    const auto withNan = changed([nan](auto& s) { s.preBands[2].freq = nan; });
    // The floats are compared by value, not by bytes, so a record with a NaN reports a value
    // change against an identical copy.
    EXPECT_EQ(compareLaneFilterSettings(withNan, withNan), 1);
}
