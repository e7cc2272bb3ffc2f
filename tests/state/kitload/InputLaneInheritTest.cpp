// What a lane takes over from the input lane when a kit is loaded into it in
// the single-lane modes, and the store of changed detection settings.
#include <gtest/gtest.h>

#include "KitApplySupport.h"
#include "state/kitload/InputLaneInherit.h"

#include <optional>

namespace kv6::state {
namespace {

using test::ApplyRig;
using test::fakeInstrument;

constexpr int kHat = 2;
constexpr int kToms = 3;

// A rig whose lane settings and articulation sync the test sees.
struct InheritRig {
    std::array<map::LaneDetectionSettings, 6> settings{};
    std::vector<int> syncCalls;
    ApplyRig rig{[this](KitLoadHooks& h) {
        h.laneSettings = [this](int lane) { return settings[static_cast<std::size_t>(lane)]; };
        h.syncLaneArticulation = [this](int which) { syncCalls.push_back(which); };
    }};
    KitLoadRoad& road() { return *rig.road; }

    // Input lane: the hat with moved parameters of every family, its own layer
    // record, saved state and articulation settings. Target: the toms.
    void seedInputLane()
    {
        for (const auto& [id, value] : std::vector<std::pair<const char*, float>>{{"hat.level", -6.0f},
                                                                                 {"hat.stack1.level", 40.0f},
                                                                                 {"hat.env.release", 500.0f},
                                                                                 {"hat.art.sel", 3.0f},
                                                                                 {"hat.art.auto", 0.0f},
                                                                                 {"hat.kit.threshold", -30.0f},
                                                                                 {"hat.split1", 0.7f}})
            ASSERT_TRUE(kit::setParameterIfChanged(rig.parameters, id, value)) << id;
        kit::LaneLayerTable& hat = road().layerTable(kHat);
        hat.layers.layers[2].level = 35.0f;
        hat.layers.curveLink = 1;
        hat.layers.levelState = 1;
        hat.articulation = 4;
        hat.articulationValue = 0.25f;
        hat.articulationBytes.fill(9);
        road().laneSaved[kHat] = LaneSavedState{{1, 2, 3}, "hat state"};
        rig.reverb.lanes[kToms].irIndex = 2;
        rig.reverb.lanes[kToms].irName = "Drum Room";
        kit::LaneLayerTable& toms = road().layerTable(kToms);
        toms.articulationValue = 0.75f;
        toms.articulationBytes.fill(5);
    }
};

TEST(InputLaneInherit, TakesTheInputLanesSettingsOnlyInTheSingleLaneModes)
{
    struct Case {
        const char* name;
        int lane;
        int input;
        std::optional<float> mode;  // none: "input.mode" is missing
        bool inherits;
    };
    const Case cases[] = {
        {"drum mode", kToms, kHat, 1.0f, true},
        {"live mode", kToms, kHat, 0.0f, true},
        {"mode 1.5 is kit mode", kToms, kHat, 1.5f, false},
        {"kit mode", kToms, kHat, 2.0f, false},
        {"missing mode", kToms, kHat, std::nullopt, false},
        {"the input lane itself", kHat, kHat, 1.0f, false},
        {"lane 6", 6, kHat, 1.0f, false},
    };
    for (const Case& c : cases) {
        InheritRig r;
        r.seedInputLane();
        r.rig.inputLane = c.input;
        r.rig.inputModeMissing = !c.mode.has_value();
        r.rig.inputMode = c.mode.value_or(2.0f);
        r.road().inheritInputLaneSettings(c.lane);

        // Suffix, the target's value when inherited, else its default.
        struct Param {
            const char* suffix;
            float inherited;
            float untouched;
        };
        const Param params[] = {
            {"level", -6.0f, 0.0f},           {"stack1.level", 40.0f, 100.0f},  {"env.release", 500.0f, 200.0f},
            {"art.sel", 1.0f, 1.0f},          {"art.auto", 1.0f, 1.0f},         {"kit.threshold", -96.0f, -96.0f},
            {"split1", 115.0f, 115.0f},
        };
        for (const Param& p : params)
            EXPECT_FLOAT_EQ(r.rig.param(kToms, p.suffix), c.inherits ? p.inherited : p.untouched) << c.name << " " << p.suffix;

        const kit::LaneLayerTable& toms = r.road().layerTable(kToms);
        EXPECT_EQ(toms.layers.layers[2].level, c.inherits ? 35.0f : 100.0f) << c.name;
        EXPECT_EQ(toms.layers.curveLink, c.inherits ? 1 : 0) << c.name;
        EXPECT_EQ(toms.layers.levelState, c.inherits ? 1 : 2) << c.name;
        EXPECT_EQ(toms.articulation, c.inherits ? 4 : 0) << c.name;
        // The articulation settings are the lane's own in every case.
        EXPECT_EQ(toms.articulationValue, 0.75f) << c.name;
        EXPECT_EQ(toms.articulationBytes[32], 5) << c.name;
        EXPECT_EQ(r.road().laneSaved[kToms], c.inherits ? (LaneSavedState{{1, 2, 3}, "hat state"}) : LaneSavedState{})
            << c.name;
        EXPECT_EQ(r.road().rememberedIr[kToms], c.inherits ? (IrChoice{2, "Drum Room"}) : IrChoice{}) << c.name;
        EXPECT_EQ(r.syncCalls, c.inherits ? std::vector<int>{0} : std::vector<int>{}) << c.name;
        // The input lane keeps what it had.
        EXPECT_FLOAT_EQ(r.rig.param(kHat, "split1"), 0.7f) << c.name;
        EXPECT_EQ(r.road().layerTable(kHat).articulationValue, 0.25f) << c.name;
    }
}

TEST(InputLaneInherit, ChangedDetectionSettingsDropTheLanesCaptures)
{
    InheritRig r;
    r.rig.inputMode = 1.0f;
    r.rig.inputLane = kHat;
    map::MapSession& s = r.rig.session;
    const auto fillLive = [&] {
        s.captures[kToms].assign(2, map::CapturedDetection{});
        s.attachedCaptures[kToms][100] = map::CapturedDetection{};
        s.hitSources[kToms][100] = 7;
        s.captures[kHat].assign(1, map::CapturedDetection{});
    };
    fillLive();
    r.settings[kToms].detectPhaseFlip = 1;  // differs from the stored record
    r.road().inheritInputLaneSettings(kToms);
    EXPECT_EQ(s.laneSettings[kToms].detectPhaseFlip, 1);
    EXPECT_TRUE(s.captures[kToms].empty());
    EXPECT_TRUE(s.attachedCaptures[kToms].empty());
    EXPECT_TRUE(s.hitSources[kToms].empty());
    EXPECT_EQ(s.captureRevision, 1u);
    EXPECT_EQ(s.captures[kHat].size(), 1u);  // other lanes keep theirs
    // A new phase flip changes what the hits are: the lane is analysed again.
    EXPECT_EQ(s.laneSettingsChange.pending, 1);
    EXPECT_EQ(s.laneSettingsChange.reanalyse, 1);
    EXPECT_EQ(s.laneSettingsChange.refresh, 0);

    // The same settings again: nothing is dropped.
    fillLive();
    r.road().inheritInputLaneSettings(kToms);
    EXPECT_EQ(s.captures[kToms].size(), 2u);
    EXPECT_EQ(s.hitSources[kToms].size(), 1u);
    EXPECT_EQ(s.captureRevision, 1u);

    // A change with no captures leaves the revision alone.
    s.captures[kToms].clear();
    r.settings[kToms].simpleAlign = 3;
    EXPECT_TRUE(storeLaneDetectionSettings(s, kToms, r.settings[kToms]));
    EXPECT_EQ(s.captureRevision, 1u);
    EXPECT_FALSE(storeLaneDetectionSettings(s, 6, r.settings[kToms]));

    // Any other change only refreshes; the caller's count and pair stay pending.
    s.laneSettingsChange = {};
    map::LaneDetectionSettings timing = r.settings[kToms];
    timing.handTimingMs = 400.0f;
    EXPECT_TRUE(s.setLaneSettings(kToms, timing, 480000, 3, 4));
    EXPECT_EQ(s.laneSettingsChange.reanalyse, 0);
    EXPECT_EQ(s.laneSettingsChange.refresh, 1);
    EXPECT_EQ(s.laneSettingsChange.pending, 1);
    EXPECT_EQ(s.laneSettingsChange.count, 480000);
    EXPECT_EQ(s.laneSettingsChange.first, 3);
    EXPECT_EQ(s.laneSettingsChange.second, 4);
    s.laneSettingsChange = {};
    EXPECT_FALSE(s.setLaneSettings(kToms, timing, 1, 1, 1));
    EXPECT_EQ(s.laneSettingsChange.pending, 0);
}

TEST(InputLaneInherit, AUserLoadInheritsBeforeTheKitGoesIn)
{
    InheritRig r;
    r.seedInputLane();
    r.rig.inputMode = 1.0f;
    r.rig.inputLane = kHat;
    ZemBuild b;
    b.instrument = fakeInstrument();
    ASSERT_TRUE(r.road().applyZemBuild(kToms, "/kits/t.zem", ZemLoadOrigin::User, b, r.rig.nextGeneration(kToms)).message.empty());
    EXPECT_EQ(r.rig.inputLane, kToms);
    EXPECT_FLOAT_EQ(r.rig.param(kToms, "env.release"), 500.0f);
    EXPECT_FLOAT_EQ(r.rig.param(kToms, "split1"), 115.0f);
    EXPECT_EQ(r.road().laneSaved[kToms].text, "hat state");
    // Not inherited from the hat (0.25), and without a favorite the apply's
    // empty strip clears the lane's own (0.75) as well.
    EXPECT_EQ(r.road().layerTable(kToms).articulationValue, 0.0f);
    EXPECT_EQ(r.road().layerTable(kToms).articulationBytes[32], 0);
}

}  // namespace
}  // namespace kv6::state
