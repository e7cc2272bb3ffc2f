// Lane settings between parameters and the mode records: strip and articulation
// edits, the family that is not live, the panel view and the synth record.
#include "state/kitload/LaneSettingsRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/params/ParamLayout.h"
#include "audio/params/ParamSlots.h"
#include "support/StubProcessor.h"

namespace kv6::state {
namespace {

using Values = std::vector<StripValue>;

// The dotted prefix decides the kind, so "art" and "stack1" on their own are plain strip suffixes
// (1). "art.sel" and the splits belong to the articulation record (2), "stack1.level" to the stack
// (3), and "kit.detail" to no mode record (0).
TEST(ModeSuffixTest, KindTable)
{
    const struct {
        const char* suffix;
        int kind;
    } cases[] = {
        {"pan", 1},      {"art", 1},        {"art.sel", 2}, {"split1", 2}, {"stack1.level", 3},
        {"stack1", 1},   {"kit.detail", 0}, {"level", 1},   {"layer1.trim", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modeSuffixKind(c.suffix), c.kind) << c.suffix;
}

// The list holds only values that differ from their default, so an absent entry means "default".
// Order matters in the comparisons: an edit keeps its place and a new id goes to the end.
TEST(StripValueTest, DefaultsRemoveOthersSetOrAppend)
{
    Values v{{"a", 1.0f}, {"b", 2.0f}, {"c", 3.0f}};
    // The last two arguments are the value and the default. Both are 0 here, so "b" is erased and
    // its neighbours keep their order.
    setStripValue(v, "b", 0.0f, 0.0f);
    EXPECT_EQ(v, (Values{{"a", 1.0f}, {"c", 3.0f}}));
    setStripValue(v, "a", 5.0f, 0.0f);
    setStripValue(v, "d", 4.0f, 0.0f);
    EXPECT_EQ(v, (Values{{"a", 5.0f}, {"c", 3.0f}, {"d", 4.0f}}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    setStripValue(v, "e", 1.0f, nan);  // a NaN default never equals
    // The entry is stored because 1 == NaN is false, which takes the list from three entries to
    // four.
    EXPECT_EQ(v.size(), 4u);
}

// Whether the fit entry is written depends on the splits already in the record, so the state
// before each call matters as much as the value passed.
TEST(StripValueTest, ArticulationKeepsAnExplicitFitWhileSplitsAreKept)
{
    // Split stored without a fit entry: the fit joins with its default.
    ModeArticulation a;
    // The arguments after the id are the fit's default (1), the new value (120) and the split's
    // own default (115). 120 differs from 115, so it is stored first and the fit is appended after
    // it.
    setArticulationValue(a, "split1", 1.0f, 120.0f, 115.0f);
    EXPECT_EQ(a.values, (Values{{"split1", 120.0f}, {"art.fit", 1.0f}}));
    // Storing the fit's default while a split is kept: it stays explicit.
    setArticulationValue(a, "art.fit", 1.0f, 1.0f, 1.0f);
    // Under the plain strip rule a value equal to its default would be erased. Here the entry has
    // to survive, because a record with a split and no fit entry counts as fit 0.
    EXPECT_EQ(a.values, (Values{{"split1", 120.0f}, {"art.fit", 1.0f}}));
    // A split existed before and no fit entry: the fit joins as 0.
    ModeArticulation b;
    b.values = {{"split2", 150.0f}};
    // The check for an older split must see the record as it was before this edit. Otherwise
    // split1 itself would count, and the first case above would get 0 as well.
    setArticulationValue(b, "split1", 1.0f, 100.0f, 115.0f);
    EXPECT_EQ(b.values, (Values{{"split2", 150.0f}, {"split1", 100.0f}, {"art.fit", 0.0f}}));
    // Without a fit default it is a plain strip edit.
    ModeArticulation c;
    setArticulationValue(c, "split1", std::nullopt, 120.0f, 115.0f);
    EXPECT_EQ(c.values, (Values{{"split1", 120.0f}}));
}

// One row: the stored strip and articulation values, then the three panel numbers expected from
// them.
struct PanelCase {
    Values strip;
    Values articulation;
    int dynInputLo, dynInputHi, articulationCount;
};

TEST(EditPanelFromModeTest, DynamicsAndArticulationCountTable)
{
    // The dynamics range stays at least 4 wide. A high of 2 is raised to 4 over a low of 0, while
    // a high of 60 stays and pulls a low of 100 down to 56. Missing ends read as 0 and 127. The
    // articulation count is rounded and held to 1..16, so 0 gives 1 and 40 gives 16.
    const PanelCase cases[] = {
        {{{"dyn.inputhi", 2.0f}}, {{"art.sel", 0.0f}}, 0, 4, 1},
        {{{"dyn.inputhi", 60.0f}, {"dyn.inputlo", 100.0f}}, {{"art.sel", 40.0f}}, 56, 60, 16},
        {{{"dyn.inputlo", -3.0f}}, {{"art.sel", 2.5f}}, 0, 127, 2},  // ties to even
        {{{"dyn.inputlo", 10.5f}}, {}, 10, 127, 1},
    };
    for (const PanelCase& c : cases) {
        ModeStrip strip;
        strip.present = 1;
        strip.values = c.strip;
        ModeArticulation art;
        art.present = 1;
        art.values = c.articulation;
        art.ladderWord = 7;
        const EditPanelLane out = buildEditPanelLaneFromMode(0, EditPanelLane{}, &strip, &art);
        EXPECT_EQ(out.dynInputLo, c.dynInputLo);
        EXPECT_EQ(out.dynInputHi, c.dynInputHi);
        EXPECT_EQ(out.articulationCount, c.articulationCount);
        // The ladder word is taken from the articulation record as it stands; the template passed
        // in is a default one.
        EXPECT_EQ(out.ladderWord, 7);
    }
}

// The room mix mode decides how layer levels are read. In mode 0 they become whole percents, in
// mode 1 they keep their fraction.
TEST(EditPanelFromModeTest, LayersEnvelopeAndRoomMixMode)
{
    ModeStrip strip;
    strip.present = 1;
    strip.values = {{"layer1.level", 42.5f}, {"layer2.mute", 1.0f}, {"layer1.vcurve", 2.0f}, {"env.on", 1.0f},
                    {"env.attack", 5.0f}, {"curvelink", 1.0f}, {"layer3.level", 150.0f}};
    EditPanelLane templ;
    // The strip brings no mode of its own yet, so the template's 0 applies: 42.5 rounds to the
    // even 42, and 150 is capped at 100.
    templ.roomMixMode = 0;
    // 9 is a value the articulation rule would not give for an empty record (that gives 1), so it
    // shows where the count came from.
    templ.articulationCount = 9;
    EditPanelLane out = buildEditPanelLaneFromMode(1, templ, &strip, nullptr);
    EXPECT_EQ(out.layers[0].levelPercent, 42.0f);
    EXPECT_EQ(out.layers[2].levelPercent, 100.0f);
    EXPECT_EQ(out.layers[1].mute, 1);
    EXPECT_EQ(out.laneOption, 1);
    EXPECT_EQ(out.laneScale, 2.0f);
    EXPECT_EQ(out.envelopeA, 5.0f);
    EXPECT_EQ(out.envelopeC, 200.0f);  // the release default
    EXPECT_EQ(out.articulationCount, 9);  // no articulation record: the template's

    // With the flag set, the strip's own mode wins over the template's 0, and 42.5 passes through
    // unrounded.
    strip.hasRoomMixMode = 1;
    strip.roomMixMode = 1;
    strip.values = {{"layer1.level", 42.5f}};
    out = buildEditPanelLaneFromMode(1, templ, &strip, nullptr);
    EXPECT_EQ(out.roomMixMode, 1);
    EXPECT_EQ(out.layers[0].levelPercent, 42.5f);
    // Replacing the values also dropped env.on, and an envelope that is not on is shown as -1.
    EXPECT_EQ(out.envelopeA, -1.0f);

    EXPECT_EQ(buildEditPanelLaneFromMode(1, templ, nullptr, nullptr), templ);
}

// Sets up Kit as the live family with lane 0 as the single lane, so edits to family 0 go to the
// records instead of being left to the parameters.
class ModeParameterTest : public ::testing::Test {
protected:
    ModeStripSet strips;
    ModeStackSet stacks;
    std::vector<std::vector<std::int64_t>> logged;
    // Must stay below strips and stacks: members are built in declaration order, and the context
    // is made from those two. The tests change the sets directly and expect the context to see it.
    ModeParameterContext c{strips, stacks};

    void SetUp() override
    {
        c.kitModeActive = true;
        c.singleLane = 0;
        c.log = [this](std::uint16_t code, const std::vector<std::int64_t>& v) {
            // Other event codes are dropped, so the counts in the tests cover mode parameter
            // stores only.
            if (code == 0x0136)
                logged.push_back(v);
        };
        strips.singleStrip.present = 1;
        // Only lane 3 (toms) gets an articulation record. The kick has none, which the refused
        // "kick.art.sel" row relies on.
        stacks.singleArticulation[3].present = 1;
    }
};

// Result 0 means stored, 1 means the edit is not one for these records, and 2 means it was
// refused. Results 0 and 2 log one event, except that a value that is not finite is turned away
// before anything is logged.
TEST_F(ModeParameterTest, StoreResultsTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        int family;
        const char* id;
        float value;
        int result;
        bool logs;
    } cases[] = {
        {1, "kick.pitch", 3.0f, 1, false},          // the live family
        {0, "kick.pitch", nan, 2, false},           // not finite, nothing looked at
        {0, "kick.pitch", inf, 2, false},
        {0, "nosuch.id", 1.0f, 1, false},
        {2, "kick.pitch", 1.0f, 1, false},
        {0, "master.level", 1.0f, 1, false},        // no lane
        {0, "snare.pitch", 1.0f, 2, true},          // not the single lane
        {0, "kick.kit.detail", 5.0f, 1, false},
        {0, "kick.stack1.level", 5.0f, 2, true},
        {0, "kick.art.sel", 3.0f, 2, true},         // articulation record not present
        {0, "kick.pitch", 3.0f, 0, true},
    };
    for (const auto& k : cases) {
        // Cleared for each row, so the count below belongs to that row alone.
        logged.clear();
        EXPECT_EQ(storeModeParameter(c, k.family, k.id, k.value), k.result) << k.id << " " << k.value;
        EXPECT_EQ(logged.size(), k.logs ? 1u : 0u) << k.id;
    }
    // Relies on the successful kick.pitch store being the last row of the table.
    EXPECT_EQ(logged.back(), (std::vector<std::int64_t>{0, 1, 0, 1, 0}));
    // A single entry also shows that none of the refused rows left anything behind.
    EXPECT_EQ(strips.singleStrip.values, (Values{{"pitch", 3.0f}}));
    EXPECT_EQ(readModeParameter(c, 0, "kick.pitch"), 3.0f);
    // Out-of-range values are clamped to the row; the default removes the entry.
    EXPECT_EQ(storeModeParameter(c, 0, "kick.pitch", 40.0f), 0);
    EXPECT_EQ(strips.singleStrip.values, (Values{{"pitch", 12.0f}}));
    EXPECT_EQ(storeModeParameter(c, 0, "kick.pitch", 0.0f), 0);
    EXPECT_TRUE(strips.singleStrip.values.empty());
    // An absent entry reads as the default, while the live family and a lane other than the single
    // one give no value at all.
    EXPECT_EQ(readModeParameter(c, 0, "kick.pitch"), 0.0f);
    EXPECT_EQ(readModeParameter(c, 1, "kick.pitch"), std::nullopt);
    EXPECT_EQ(readModeParameter(c, 0, "snare.pitch"), std::nullopt);
}

TEST_F(ModeParameterTest, ArticulationFitFollowsSplits)
{
    // With no split stored, a missing fit reads as its default, 1.
    EXPECT_EQ(readModeParameter(c, 0, "toms.art.fit"), 1.0f);
    EXPECT_EQ(storeModeParameter(c, 0, "toms.split1", 120.0f), 0);
    EXPECT_EQ(stacks.singleArticulation[3].values, (Values{{"split1", 120.0f}, {"art.fit", 1.0f}}));
    // Written straight into the record, past the setter, so no fit entry joins. Reading then gives
    // 0, the same value a store would have added.
    stacks.singleArticulation[3].values = {{"split2", 150.0f}};
    EXPECT_EQ(readModeParameter(c, 0, "toms.art.fit"), 0.0f);
    EXPECT_EQ(readModeParameter(c, 0, "toms.split1"), 115.0f);

    // Kit family while the single-lane modes are live.
    c.kitModeActive = false;
    // The kit family has a strip for each lane and hat is lane 2. The single lane, still 0, does
    // not restrict it.
    strips.kitStrips[2].present = 1;
    EXPECT_EQ(storeModeParameter(c, 1, "hat.pan", 0.25f), 0);
    EXPECT_EQ(readModeParameter(c, 1, "hat.pan"), 0.25f);
    EXPECT_EQ(storeModeParameter(c, 0, "kick.pitch", 1.0f), 1);
}

// The arguments are asked in order and the first that is known decides; -1 means unknown. An
// applied mode of 1 therefore beats a restore and a parameter that both say 2. With nothing known
// and no parameter, Kit is assumed.
TEST(KitModeActiveTest, AppliedThenRestoreThenParameter)
{
    std::atomic<float> single{1.0f}, kit{2.0f};
    EXPECT_TRUE(kitModeActive(2, 0, &single));
    EXPECT_FALSE(kitModeActive(1, 2, &kit));
    EXPECT_TRUE(kitModeActive(-1, 2, &single));
    EXPECT_FALSE(kitModeActive(-1, -1, &single));
    EXPECT_TRUE(kitModeActive(-1, -1, &kit));
    EXPECT_TRUE(kitModeActive(-1, -1, nullptr));
}

// Runs against a real parameter tree on a stub processor. The member order matters here too: the
// tree needs the processor, and the context needs the tree and the tables.
class LaneParameterTest : public ::testing::Test {
protected:
    kv6::test::StubProcessor<> processor;
    juce::AudioProcessorValueTreeState parameters{processor, nullptr, "kv6", params::makeParameterLayout()};
    std::array<kit::LaneLayerTable, 6> tables{};
    kit::LaneParamContext context{parameters, tables};

    float value(int lane, const char* suffix)
    {
        return kit::currentParameterValue(parameters, params::laneParamId(lane, suffix));
    }
};

TEST_F(LaneParameterTest, SynthRecordReachesTheParametersAndOnlyChangesDiffer)
{
    LaneSynthState s;
    s.freq = 90.0f;
    s.polarity = 1;
    s.wave = 1;
    writeLaneSynthState(parameters, 2, s);
    EXPECT_EQ(value(2, "synth.freq"), 90.0f);
    EXPECT_EQ(value(2, "synth.polarity"), 1.0f);
    EXPECT_EQ(value(2, "synth.wave"), 1.0f);
    EXPECT_NE(value(1, "synth.freq"), 90.0f);

    // The scope counts parameter changes. enter() puts the starting count in noted, so an equal
    // count afterwards proves that neither write changed anything.
    kit::QuietParameterScope scope;
    std::uint64_t noted = 0;
    ASSERT_TRUE(scope.enter(noted));
    writeLaneSynthState(parameters, 2, s, &scope);  // already there: nothing changes
    // Lane 6 is one past the last lane, and the write is ignored.
    writeLaneSynthState(parameters, 6, LaneSynthState{}, &scope);
    EXPECT_EQ(scope.changes(), noted);
    scope.leave(noted);
}

// Splits mean something only when the fit is off, so a capture leaves them out while it is on,
// even if they were edited.
TEST_F(LaneParameterTest, CaptureTakesKitOwnedValuesAndDropsFitAndSplitsWhenFitting)
{
    const auto set = [&](int lane, const char* suffix, float v) {
        kit::setParameterIfChanged(parameters, juce::String(params::laneParamId(lane, suffix)), v);
    };
    set(3, "pitch", 2.0f);
    set(3, "split1", 130.0f);
    // The fit is still at its default of 1, so the 130 set for split1 must not show up in the
    // strip part.
    const core::favorites::LaneSettings fitting = captureLaneSettings(3, context);
    ASSERT_NE(fitting.find("pitch"), nullptr);
    EXPECT_EQ(fitting.find("pitch")->value, 2.0f);
    EXPECT_NE(fitting.find("layer6.level"), nullptr);
    EXPECT_EQ(fitting.find("pan"), nullptr);
    // Pins the size of the kit-owned set, so adding a suffix to that set or removing one means
    // changing this number.
    EXPECT_EQ(fitting.values.size(), 15u);
    EXPECT_EQ(fitting.strip.find("art.fit"), nullptr);
    EXPECT_EQ(fitting.strip.find("split1"), nullptr);

    set(3, "art.fit", 0.0f);
    const core::favorites::LaneSettings kept = captureLaneSettings(3, context);
    ASSERT_NE(kept.strip.find("split1"), nullptr);
    // 130 differs from the split's default of 115, so this is the edited value and not a fallback.
    EXPECT_EQ(kept.strip.find("split1")->value, 130.0f);

    EXPECT_TRUE(captureLaneSettings(6, context).values.empty());
}

}  // namespace
}  // namespace kv6::state
