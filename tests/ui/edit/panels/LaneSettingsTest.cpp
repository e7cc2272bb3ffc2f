// Lane settings: the panel record's fields with their clamps, the hi-hat ladder and tom
// routes, panel drags applied and undone, engine fields and stacked slots' values.
#include "ui/edit/EditFixture.h"

#include <cmath>
#include <functional>
#include <limits>

namespace kv6::test {
namespace {

using edit::HitKey;
using Lane = state::EditPanelLane;

// Each test drives the edit model directly or through undo commands, then checks three places: the
// model's own records, the log kept by the fake backend, and the number of panel writes. Tests
// clear the log or the counter just before the call under check, so exact comparisons cover that
// call alone. Commands go through run and are reversed with history.undo, which shows that both
// directions pass through the same clamps and lookups.
class LaneSettingsTest : public EditModelTest {
protected:
    // Calls to the panel write hook since the last reset. Tests set it to 0 themselves before the
    // step they measure.
    int writes = 0;
    void SetUp() override
    {
        EditModelTest::SetUp();
        // Installed after the base set-up, so the counter is the hook in force during the test.
        // Both states passed in are ignored: the hook only proves that a write happened, and its
        // content is checked through model.panels.
        model.writePanels = [this](const state::EditPanelState&, const state::EditPanelState&) { ++writes; };
    }
    // No range check here: a negative lane would turn into a huge index. Tests that pass lanes
    // outside 0..5 to the model must clamp before reading through this.
    Lane& lane(int l) { return model.panels.lanes[static_cast<std::size_t>(l)]; }
};

TEST_F(LaneSettingsTest, PanelFieldClamps)
{
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    // One row is one setPanelField call on a fresh state. setup prepares the lane first, and read
    // picks the value to compare, so a row can look at a different place from the one its index
    // names.
    struct Case {
        int lane, field, index;
        float value;
        std::function<void(Lane&)> setup;
        std::function<float(const Lane&)> read;
        float expected;
    };
    const auto none = [](Lane&) {};
    const auto curve0 = [](const Lane& l) { return l.layers[0].velocityCurve; };
    const auto laneCurve = [](const Lane& l) { return l.laneScale; };
    const auto release = [](const Lane& l) { return l.envelopeC; };
    const auto attack = [](const Lane& l) { return l.envelopeA; };
    const auto hold = [](const Lane& l) { return l.envelopeB; };
    // Integer fields are widened to float so that one expected column serves all rows.
    const auto lowA = [](const Lane& l) { return float(l.dynLo); };
    const auto highA = [](const Lane& l) { return float(l.dynHi); };
    const auto lowB = [](const Lane& l) { return float(l.dynInputLo); };
    const auto highB = [](const Lane& l) { return float(l.dynInputHi); };
    // Lowers the upper edge to 100, so that the 4-step gap limits the lower edge to 96 rather than
    // to a value near 127.
    const auto highA100 = [](Lane& l) { l.dynHi = 100; };
    // The inner lambda captures i by value because it outlives this call; a reference would dangle
    // by the time the row is read.
    const auto band = [](int i) { return [i](const Lane& l) { return float(l.zoneArticulation[std::size_t(i)]); }; };
    const auto split = [](int i) { return [i](const Lane& l) { return float(l.ladderCuts[std::size_t(i)]); }; };
    const auto trim = [](int c) { return [c](const Lane& l) { return l.layers[std::size_t(c)].trimDb; }; };
    const auto mix = [](const Lane& l) { return l.layers[0].levelPercent; };
    const auto mask = [](const Lane& l) { return float(l.ladderWord); };
    // Rounding differs by field. Fields 6 and 17 cut off fractions (95.9 gives 95, 16.9 gives 16),
    // while 8, 9 and 18 round first: 99.6 becomes 100, leaves 1..99 and so ends as 0, but 0.6
    // becomes 1. For field 12, negatives become -1 and 0.5 becomes 1. Indexes are clamped too:
    // band 7 lands on 3, split 15 on 14, layer 6 on 5. With laneOption set, field 14 at index 2
    // lands on channel 0. Switch fields 1 and 3 take NaN as on.
    const Case cases[] = {
        // field 4: the lane's curve and channel 0's, 0.25..4
        {1, 4, 0, 10.0f, none, curve0, 4.0f},     {1, 4, 0, 10.0f, none, laneCurve, 4.0f},
        {1, 4, 0, 0.1f, none, laneCurve, 0.25f},  {1, 4, 0, 0.25f, none, laneCurve, 0.25f},
        {1, 4, 0, 0.24f, none, laneCurve, 0.25f}, {1, 4, 0, 4.0f, none, laneCurve, 4.0f},
        {1, 4, 0, 4.01f, none, curve0, 4.0f},     {1, 4, 0, inf, none, curve0, 4.0f},
        // fields 10..12: the lane's attack, hold, release
        {1, 12, 0, 0.5f, none, release, 1.0f},    {1, 12, 0, -3.0f, none, release, -1.0f},
        {1, 12, 0, 1.0f, none, release, 1.0f},    {1, 12, 0, 0.99f, none, release, 1.0f},
        {1, 12, 0, -0.01f, none, release, -1.0f}, {1, 12, 0, 10000.0f, none, release, 10000.0f},
        {1, 12, 0, 10001.0f, none, release, 10000.0f}, {1, 10, 0, 1000.0f, none, attack, 1000.0f},
        {1, 10, 0, 1000.5f, none, attack, 1000.0f}, {1, 10, 0, -0.5f, none, attack, -1.0f},
        {1, 11, 0, 10001.0f, none, hold, 10000.0f}, {1, 11, 0, 0.0f, none, hold, 0.0f},
        // fields 6..9: velocity ranges, 4 apart
        {1, 6, 0, 200.0f, highA100, lowA, 96.0f}, {1, 6, 0, 96.0f, highA100, lowA, 96.0f},
        {1, 6, 0, 97.0f, highA100, lowA, 96.0f},  {1, 6, 0, 95.9f, highA100, lowA, 95.0f},
        {1, 6, 0, -1.0f, highA100, lowA, 0.0f},   {1, 6, 0, -inf, highA100, lowA, 0.0f},
        {1, 7, 0, 2.0f, none, highA, 4.0f},       {1, 7, 0, 127.0f, none, highA, 127.0f},
        {1, 7, 0, 128.0f, none, highA, 127.0f},   {1, 7, 0, inf, none, highA, 127.0f},
        {1, 8, 0, 50.5f, none, lowB, 51.0f},      {1, 8, 0, 50.4f, none, lowB, 50.0f},
        {1, 9, 0, 3.0f, none, highB, 4.0f},       {1, 9, 0, 126.6f, none, highB, 127.0f},
        // field 17: a band's sample, 1..16 else 0
        {3, 17, 7, 3.0f, none, band(3), 3.0f},    {3, 17, 7, 17.0f, none, band(3), 0.0f},
        {3, 17, 0, 16.0f, none, band(0), 16.0f},  {3, 17, 0, 16.9f, none, band(0), 16.0f},
        {3, 17, 0, 1.0f, none, band(0), 1.0f},    {3, 17, 0, 0.0f, none, band(0), 0.0f},
        {3, 17, -2, 5.0f, none, band(0), 5.0f},   {3, 17, 0, -5.0f, none, band(0), 0.0f},
        // field 18: a ladder split, 1..99 else 0
        {2, 18, 0, 99.6f, none, split(0), 0.0f},  {2, 18, 0, 99.4f, none, split(0), 99.0f},
        {2, 18, 0, 0.6f, none, split(0), 1.0f},   {2, 18, 0, 0.4f, none, split(0), 0.0f},
        {2, 18, 14, 50.0f, none, split(14), 50.0f}, {2, 18, 15, 40.0f, none, split(14), 40.0f},
        // field 19: the allowed mask
        {2, 19, 0, 70000.0f, none, mask, 65535.0f}, {2, 19, 0, -5.0f, none, mask, 0.0f},
        {2, 19, 0, 300.7f, none, mask, 300.0f},
        // layer fields of the main kit
        {1, 0, 2, 10.0f, none, trim(2), 6.0f},    {1, 0, 2, -50.0f, none, trim(2), -40.0f},
        {1, 0, 6, -1.0f, none, trim(5), -1.0f},   {1, 0, -1, -2.0f, none, trim(0), -2.0f},
        {1, 5, 0, 150.0f, none, mix, 100.0f},     {1, 5, 0, -2.0f, none, mix, 0.0f},
        {1, 1, 1, nan, none, [](const Lane& l) { return float(l.layers[1].solo); }, 1.0f},
        {1, 2, 1, 0.0f, [](Lane& l) { l.layers[1].mute = 1; }, [](const Lane& l) { return float(l.layers[1].mute); }, 0.0f},
        {1, 3, 0, nan, none, [](const Lane& l) { return float(l.laneOption); }, 1.0f},
        {1, 13, 3, 5.0f, none, [](const Lane& l) { return l.layers[3].velocityCurve; }, 4.0f},
        {1, 13, 0, 2.0f, none, laneCurve, 2.0f},  // channel 0's values are copied to the lane
        {1, 14, 2, 2000.0f, [](Lane& l) { l.laneOption = 1; }, [](const Lane& l) { return l.layers[0].curveA; }, 1000.0f},
        {1, 16, 2, 0.5f, none, [](const Lane& l) { return l.layers[2].curveC; }, 1.0f},
        // lanes clamp
        {6, 12, 0, 5.0f, none, release, 5.0f},    {-1, 12, 0, 6.0f, none, release, 6.0f},
    };
    for (const auto& c : cases) {
        // Resetting for each row keeps rows independent; otherwise an edge set by one row would
        // shift the 4-step limit of the next.
        model.panels = {};
        // Repeats the lane clamp expected from the model, so the row for lane 6 is read from lane
        // 5 and the row for lane -1 from lane 0.
        const int target = std::clamp(c.lane, 0, 5);
        c.setup(lane(target));
        writes = 0;
        model.setPanelField(c.lane, static_cast<std::uint8_t>(c.field), c.index, c.value);
        // Exact float comparison works because the limits and the accepted values are stored
        // unchanged, without arithmetic that could round them.
        EXPECT_EQ(c.read(lane(target)), c.expected) << "field " << c.field << " index " << c.index << " value " << c.value;
        // One call gives one write, also when the value was clamped or replaced by 0.
        EXPECT_EQ(writes, 1);
    }
    // Not a number where a number is needed: nothing written at all.
    model.panels = {};
    writes = 0;
    // Fields 1 and 3 are left out because the table above expects NaN to switch them on.
    for (const int field : {0, 4, 5, 6, 10, 12, 13, 17, 18, 19})
        model.setPanelField(1, static_cast<std::uint8_t>(field), 0, nan);
    EXPECT_EQ(writes, 0);
    // Comparing the whole state also catches a stray change in another lane or field.
    EXPECT_EQ(model.panels, state::EditPanelState{});
    // A field outside the tables changes nothing but still writes.
    model.setPanelField(1, 20, 0, 3.0f);
    model.setPanelField(1, 255, 0, 3.0f);
    // The counter was still 0 after the NaN calls, so these two writes come from fields 20 and
    // 255.
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(model.panels, state::EditPanelState{});
}

TEST_F(LaneSettingsTest, LadderAndTomRoutes)
{
    std::array<std::uint8_t, 15> splits{};
    // Splits outside 1..99 are dropped to 0, not pulled to the nearest limit: 150 and 100 both
    // become 0, while 99 stays.
    splits[0] = 150;
    splits[1] = 99;
    splits[2] = 100;
    // The list holds a duplicate 3, an out-of-range 20 and trailing zeros, so storing it unchanged
    // shows that the model applies no rule of its own to the order.
    const std::array<std::uint8_t, 16> samples{3, 3, 20, 1};
    model.applyHatLadderState(2, 0x0F0F, splits, samples);
    EXPECT_EQ(lane(2).ladderCuts[0], 0);
    EXPECT_EQ(lane(2).ladderCuts[1], 99);
    EXPECT_EQ(lane(2).ladderCuts[2], 0);
    EXPECT_EQ(lane(2).ladderWord, 0x0F0F);
    EXPECT_EQ(lane(2).ladderOrder, samples);  // without the engine's rule, as given
    // The stub ignores its input and returns a fixed order, so finding 3, 1 in the lane proves
    // that the rule's result is stored in place of the given samples.
    model.laneRules.validLayerSlots = [](const std::array<std::uint8_t, 16>&) {
        return std::array<std::uint8_t, 16>{3, 1};
    };
    // This call also sets the mask to 0 and leaves the first split at 0, which is the state the
    // undo below must arrive at.
    model.applyHatLadderState(2, 0, splits, samples);
    EXPECT_EQ(lane(2).ladderOrder, (std::array<std::uint8_t, 16>{3, 1}));

    // The commands: perform writes after, undo before.
    auto ladder = std::make_unique<edit::cmds::HatLadderCmd>();
    ladder->lane = 2;
    ladder->maskAfter = 0x0003;
    ladder->splitsAfter[0] = 40;
    run(std::move(ladder), true, "Reorder ladder");
    EXPECT_EQ(history.getUndoDescription(), "Reorder ladder");
    EXPECT_EQ(lane(2).ladderWord, 3);
    EXPECT_EQ(lane(2).ladderCuts[0], 40);
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(lane(2).ladderWord, 0);
    EXPECT_EQ(lane(2).ladderCuts[0], 0);

    auto toms = std::make_unique<edit::cmds::TomAutoRoutesCmd>();
    toms->routesBefore = {1, 2, 3, 4};
    // Route 17 is outside 1..16, so performing the command stores 4, 3, 0, 1: commands go through
    // the same limit as single field edits.
    toms->routesAfter = {4, 3, 17, 1};
    run(std::move(toms), true, "Tom sounds");
    EXPECT_EQ(lane(3).zoneArticulation, (std::array<std::uint8_t, 4>{4, 3, 0, 1}));
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(lane(3).zoneArticulation, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
}

TEST_F(LaneSettingsTest, PanelGesturesFollowStackedSlots)
{
    fake.stacks[2] = {{.slot = 5, .name = "Brass", .key = 77}};
    edit::PanelGestureEntry entry;
    // A reference is a lane and a slot; slot -1, used further down, means the lane's main kit.
    entry.ref = {2, 5};
    entry.key = 77;
    // changed, before and after share one flat index over the panel values, and just the flagged
    // entries are applied. Here 1 reaches layers[0].curveA and 29 reaches dynHi; below, 24 is
    // laneScale and 28 to 31 are the four velocity edges.
    entry.changed[1] = 1;  // channel 0's attack
    entry.before[1] = 10.0f;
    entry.after[1] = 30.0f;
    entry.changed[29] = 1;  // high A
    entry.before[29] = 127.0f;
    entry.after[29] = 90.0f;
    // The kit moves to lane 4, slot 2 while the entry still says lane 2, slot 5. The key has to
    // win over the stale position.
    fake.moveSlot(77, 4, 2);
    model.applyPanelGesture({entry}, true);
    // Two changed values give a single block write, addressed to the new position.
    EXPECT_EQ(fake.writes("setLayerBlock"), std::vector<std::string>{"setLayerBlock 4 2"});
    EXPECT_EQ(fake.layers[std::make_pair(4, 2)].layers[0].curveA, 30.0f);
    EXPECT_EQ(fake.layers[std::make_pair(4, 2)].dynHi, 90);
    // A removed slot: nothing.
    fake.stacks[4].clear();
    fake.log.clear();
    model.applyPanelGesture({entry}, false);
    EXPECT_TRUE(fake.writes("setLayerBlock").empty());

    // Undoing a velocity drag of the main kit: the before bytes, one batch, one notification.
    edit::PanelGestureEntry main;
    main.ref = {1, -1};
    for (int i = 28; i < 32; ++i)
        main.changed[std::size_t(i)] = 1;
    main.before[28] = 0.0f;
    main.before[29] = 127.0f;
    main.before[30] = 0.0f;
    main.before[31] = 127.0f;
    main.after[28] = 10.0f;
    main.after[29] = 100.0f;
    main.after[30] = 20.0f;
    main.after[31] = 110.0f;
    main.changed[24] = 1;  // the lane's own curve
    main.before[24] = 1.0f;
    main.after[24] = 2.0f;
    auto command = std::make_unique<edit::cmds::PanelGestureCmd>();
    command->entries = {main};
    run(std::move(command), true, "Velocity");
    EXPECT_EQ(lane(1).dynLo, 10);
    EXPECT_EQ(lane(1).dynInputHi, 110);
    EXPECT_EQ(lane(1).laneScale, 2.0f);
    // Counters are reset after the command has run, so the checks below measure the undo alone.
    viewChanges = 0;
    const int batches = fake.batchesRun;
    writes = 0;
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(lane(1).dynLo, 0);
    EXPECT_EQ(lane(1).dynHi, 127);
    EXPECT_EQ(lane(1).dynInputLo, 0);
    EXPECT_EQ(lane(1).dynInputHi, 127);
    EXPECT_EQ(lane(1).laneScale, 1.0f);
    EXPECT_EQ(fake.batchesRun, batches + 1);
    EXPECT_EQ(viewChanges, 1);
    // Five values are restored with one panel write.
    EXPECT_EQ(writes, 1);
}

TEST_F(LaneSettingsTest, EngineFields)
{
    const float nan = std::nanf("");
    // check looks at the engine record of the row's lane; backendWrites is the exact list of
    // setCurrentArticulation calls, empty where none may happen.
    struct Case {
        int field, lane;
        float value;
        std::function<bool(const edit::LaneEngineFields&)> check;
        std::vector<std::string> backendWrites;
    };
    // Field 0 is cut to a whole number (20.7 gives 20) and is the one field here that reaches
    // setCurrentArticulation, sent without a range limit: -3 goes out as -3. NaN in field 0 ends
    // at 1 with no backend call, yet it turns switch field 3 on. Any nonzero value counts as on,
    // so 0.5 sets field 4. Infinity in field 7 ends at 100, and field 8 leaves the record at its
    // defaults.
    const Case cases[] = {
        {0, 1, 20.7f, [](const auto& e) { return e.zemSetting == 20; }, {"setCurrentArticulation 1 20"}},
        {0, 1, -3.0f, [](const auto& e) { return e.zemSetting == -3; }, {"setCurrentArticulation 1 -3"}},
        {0, 1, 16.0f, [](const auto& e) { return e.zemSetting == 16; }, {"setCurrentArticulation 1 16"}},
        {0, 1, nan, [](const auto& e) { return e.zemSetting == 1; }, {}},
        {3, 1, nan, [](const auto& e) { return e.stealth; }, {}},
        {1, 1, 0.0f, [](const auto& e) { return !e.hand; }, {}},
        {4, 5, 0.5f, [](const auto& e) { return e.detGauge; }, {}},
        {6, 1, -20.0f, [](const auto& e) { return e.kitThreshold == -20.0f; }, {}},
        {6, 1, nan, [](const auto& e) { return e.kitThreshold == -96.0f; }, {}},
        {7, 1, std::numeric_limits<float>::infinity(), [](const auto& e) { return e.kitDetail == 100.0f; }, {}},
        {8, 1, 1.0f, [](const auto& e) { return e == edit::LaneEngineFields{}; }, {}},
    };
    for (const auto& c : cases) {
        model.laneEngine = {};
        model.panels = {};
        fake.log.clear();
        model.writeEngineField(static_cast<std::uint8_t>(c.field), c.lane, c.value);
        EXPECT_TRUE(c.check(model.laneEngine[std::size_t(c.lane)])) << c.field << " " << c.value;
        EXPECT_EQ(fake.writes("setCurrentArticulation"), c.backendWrites);
    }
    // The engine record keeps 20 or -3 as given, but the panel's articulationCount is held to
    // 1..16, so the same two writes give 16 and 1 there.
    model.writeEngineField(0, 1, 20.7f);
    EXPECT_EQ(lane(1).articulationCount, 16);
    model.writeEngineField(0, 1, -3.0f);
    EXPECT_EQ(lane(1).articulationCount, 1);
    // Lanes outside 0..5: the nearest record, the backend told the lane as given.
    fake.log.clear();
    // Lane 6 is stored in record 5 and lane -1 in record 0. The backend gets the lane as an
    // unsigned byte, so -1 arrives as 255.
    model.writeEngineField(0, 6, 4.0f);
    model.writeEngineField(0, -1, 5.0f);
    EXPECT_EQ(model.laneEngine[5].zemSetting, 4);
    EXPECT_EQ(model.laneEngine[0].zemSetting, 5);
    EXPECT_EQ(fake.writes("setCurrentArticulation"),
              (std::vector<std::string>{"setCurrentArticulation 6 4", "setCurrentArticulation 255 5"}));
    EXPECT_EQ(fake.articulation[0], 1);  // lane 255 reached no lane
    EXPECT_EQ(fake.articulation[5], 1);
}

TEST_F(LaneSettingsTest, KitThresholdBelongsToNoFamily)
{
    std::vector<std::string> applied;
    // Logs field number, lane and value as text, so one list shows both the edits and their undos
    // in order.
    model.applyEngineField = [&applied](edit::EngineField f, std::int32_t lane, float v) {
        applied.push_back(std::to_string(int(f)) + " " + std::to_string(lane) + " " + std::to_string(int(v)));
        return true;
    };
    fake.naturalMode = 1;  // made in the KIT family
    model.selectedLane = 2;
    model.setEngineField(edit::EngineField::KitThreshold, -30.0f);
    model.setEngineField(edit::EngineField::Stealth, 1.0f);
    // Descriptions are listed newest first, so the Stealth step, described as "Zem setting", comes
    // before the threshold.
    EXPECT_EQ(history.getUndoDescriptions(), juce::StringArray({"Zem setting", "Kit threshold"}));
    // The current family now differs from the one both steps were made in, which is what makes a
    // family switch on undo visible.
    fake.naturalMode = 0;
    fake.log.clear();
    ASSERT_TRUE(history.undo());  // stealth: undone in its own family
    EXPECT_EQ(fake.writes("bindModeScope").size(), 2u);
    fake.log.clear();
    ASSERT_TRUE(history.undo());  // kit threshold: no family switch
    EXPECT_TRUE(fake.writes("bindModeScope").empty());
    EXPECT_EQ(model.laneEngine[2].kitThreshold, -96.0f);
    // The two edits are followed by their undos in reverse order: stealth goes back to 0 first,
    // then the threshold to -96.
    EXPECT_EQ(applied, (std::vector<std::string>{"6 2 -30", "3 2 1", "3 2 0", "6 2 -96"}));
    // A live engine drag of the same field writes without undo steps.
    model.pendingEngineEdit = {true, edit::EngineField::KitDetail, 4, 100.0f, 100.0f};
    for (const float v : {90.0f, 80.0f, 80.0f})
        model.setEngineField(edit::EngineField::KitDetail, v);
    EXPECT_EQ(model.laneEngine[4].kitDetail, 80.0f);
    // Both earlier steps are already undone, so an undoable step here could come only from the
    // drag.
    EXPECT_FALSE(history.canUndo());
    // An already applied command only records.
    applied.clear();
    // The last argument marks the value as applied, so performing must not call the engine hook
    // again. Undo still writes the before value, taking 80 back to 100.
    run(std::make_unique<edit::cmds::EngineCmd>(edit::EngineField::KitDetail, 4, 100.0f, 80.0f, true), true,
        "Kit detail");
    EXPECT_TRUE(applied.empty());
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(model.laneEngine[4].kitDetail, 100.0f);
}

TEST_F(LaneSettingsTest, StackValues)
{
    const float nan = std::nanf("");
    // Slot 3 has a pitch above the limit and a NaN speed, slot 4 a pitch below the limit, so
    // reading has to clean up both ends.
    fake.stacks[1] = {{.slot = 3, .name = "A", .level = 64, .byteSetting = 9, .key = 11, .ownTune = true,
                       .pitch = 15.0f, .speed = nan, .locked = true},
                      {.slot = 4, .name = "B", .key = 12, .pitch = -13.0f, .speed = 2.5f}};
    struct Case {
        int slot, kind;
        std::optional<edit::StackValue> expected;
    };
    // Kind 3 packs own tune and pitch, then speed and lock, with pitch and speed in thousandths.
    // Pitch 15.0 is limited to 12 and reads 12000, -13.0 reads -12000, speed 2.5 reads 2500 and a
    // NaN speed reads 0. Kinds 0 and 1 both give the level here, kind 2 gives byteSetting, and an
    // empty slot gives no value.
    const Case cases[] = {
        {3, 3, edit::StackValue{{1, 12000}, {0, 1}}},
        {4, 3, edit::StackValue{{0, -12000}, {2500, 0}}},
        {3, 2, edit::StackValue{{9, 0}, {}}},
        {3, 1, edit::StackValue{{64, 0}, {}}},
        {3, 0, edit::StackValue{{64, 0}, {}}},
        {7, 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(edit::readStackValue(fake, 1, c.slot, c.kind), c.expected) << c.slot << " " << c.kind;
    EXPECT_EQ(edit::readStackValue(fake, 6, 3, 1), std::nullopt);

    // Writes by kind; tune thousandths clamped to ±12.
    fake.log.clear();
    // Thousandths are turned back into units: 15000 is limited to 12.0 and -20000 to -12.0. With 0
    // as the last argument the write goes to the given lane and slot, although the kit there has
    // key 11.
    model.applyStackValue(1, 3, 3, {{1, 15000}, {-20000, 1}}, 0);
    model.applyStackValue(1, 3, 0, {{10, 90}, {}}, 0);
    model.applyStackValue(1, 3, 1, {{55, 0}, {}}, 0);
    model.applyStackValue(1, 3, 2, {{0x1FF, 0}, {}}, 0);
    // Each triple is lane, slot, kind with one part out of range: kinds 4 and -1, slots 64 and -1,
    // lanes 6 and -1. The exact list below shows that none of them is clamped into a write.
    for (const auto& bad : {std::array<int, 3>{1, 3, 4}, {1, 64, 1}, {1, -1, 1}, {6, 3, 1}, {-1, 3, 1}, {1, 3, -1}})
        model.applyStackValue(bad[0], bad[1], bad[2], {{5, 0}, {}}, 0);
    EXPECT_EQ(fake.writes("setStack"),
              (std::vector<std::string>{"setStackMix 1 3 1 12.000000 -12.000000 1", "setStackRange 1 3 10 90",
                                        "setStackLevel 1 3 55", "setStackFlag 1 3 255"}));

    // A command follows its kit by key when the slot moved lane; a vanished kit writes nothing.
    fake.stacks[2] = {{.slot = 5, .name = "C", .key = 77}};
    auto command = std::make_unique<edit::cmds::StackValueCmd>();
    command->lane = 2;
    command->slot = 5;
    command->kind = 1;
    command->before = {{100, 0}, {}};
    command->after = {{30, 0}, {}};
    command->key = 77;
    fake.moveSlot(77, 4, 9);
    fake.log.clear();
    // Taken before the command runs, to show that a stack write also advances the cache
    // generation.
    const auto generation = model.cacheGeneration;
    run(std::move(command), true, "Stack setting");
    EXPECT_EQ(fake.writes("setStack"), std::vector<std::string>{"setStackLevel 4 9 30"});
    EXPECT_GT(model.cacheGeneration, generation);
    fake.stacks[4].clear();
    fake.log.clear();
    // Undo still succeeds when the kit is gone; it just has nowhere to write.
    EXPECT_TRUE(history.undo());
    EXPECT_TRUE(fake.writes("setStack").empty());
}

TEST_F(LaneSettingsTest, LiveStackEdits)
{
    fake.stacks[1] = {{.slot = 0, .name = "A", .level = 100, .key = 11}};
    model.selectedLane = 1;
    // A drag from 100 to 40: every value reaches the backend, one step undoes to 100.
    model.beginStackEdit(0, 1);
    fake.log.clear();
    for (int v = 90; v >= 40; v -= 10)
        model.editStackValue(0, 1, v, 0);
    EXPECT_EQ(fake.writes("setStackLevel").size(), 6u);
    // Live values reach the backend at once, but the undo step waits for the commit.
    EXPECT_FALSE(history.canUndo());
    model.commitStackEdit();
    model.commitStackEdit();  // a second commit records nothing
    EXPECT_EQ(history.getUndoDescriptions(), juce::StringArray({"Stack setting"}));
    fake.log.clear();
    ASSERT_TRUE(history.undo());
    // Undo jumps straight to the starting level instead of replaying the six values.
    EXPECT_EQ(fake.writes("setStackLevel"), std::vector<std::string>{"setStackLevel 1 0 100"});

    // A single change records at once; a change to the level it has records nothing.
    history.clearUndoHistory();
    // With no drag open, the edit makes its own undo step.
    model.editStackValue(0, 1, 55, 0);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(fake.stacks[1][0].level, 55);
    model.editStackValue(0, 1, 55, 0);
    EXPECT_EQ(undoSteps(), 1);

    // A lane switch during a drag: the step belongs to the old lane.
    history.clearUndoHistory();
    fake.stacks[3] = {{.slot = 0, .name = "D", .level = 70, .key = 33}};
    model.beginStackEdit(0, 1);
    // Switching after the drag has begun leaves two candidate lanes, both with a kit in slot 0, so
    // a write to the wrong one would show up in the log.
    model.selectLane(3);
    fake.log.clear();
    model.editStackValue(0, 1, 20, 0);
    EXPECT_EQ(fake.writes("setStackLevel"), std::vector<std::string>{"setStackLevel 1 0 20"});
    model.commitStackEdit();
    fake.log.clear();
    ASSERT_TRUE(history.undo());
    // The level goes back to 55, set by the single change above, and not to the 70 of the newly
    // selected lane.
    EXPECT_EQ(fake.writes("setStackLevel"), std::vector<std::string>{"setStackLevel 1 0 55"});

    // Another kit in the slot: live changes are ignored; a vanished slot leaves nothing pending.
    model.selectedLane = 1;
    model.beginStackEdit(0, 1);
    // Same lane and slot but a different key, so the open drag no longer matches the kit it
    // started on.
    fake.stacks[1][0].key = 99;
    fake.log.clear();
    model.editStackValue(0, 1, 10, 0);
    EXPECT_TRUE(fake.writes("setStackLevel").empty());
    model.commitStackEdit();
    // Slot 8 is empty, so beginning a drag there must not mark an edit as pending.
    model.beginStackEdit(8, 1);
    EXPECT_FALSE(model.pendingStackEdit.marked);
}

}  // namespace
}  // namespace kv6::test
