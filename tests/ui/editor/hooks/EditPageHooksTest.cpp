// The edit page's hook bodies over the product's parameter table and real parked
// strip records: the 40-row panel table as data, the parked path and its event, the
// parked records' answers, the engine fields, the transport readings and the note
// map's writer.
#include "support/TableProcessor.h"

#include "audio/params/ParamTable.h"
#include "state/kitload/ModeEntries.h"
#include "ui/editor/hooks/EditPageHooks.h"
#include "ui/midiview/NoteMapUndo.h"
#include "ui/shell/UndoHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kv6::test {
namespace {

using editorhooks::EditPageRoom;
using state::EditPanelLane;
using state::EditPanelState;
namespace kit = state::kit;

// Returns a pointer into the entry's own vector, so it holds good only until values are next added
// or removed. A null result means the entry holds no value for that suffix, which the parked tests
// use as proof that an override is gone.
const kit::ParamValue* findIn(const kit::LaneModeEntry& e, std::string_view suffix)
{
    for (const auto& v : e.values)
        if (v.suffix == suffix)
            return &v;
    return nullptr;
}

// One recorded event, flattened to plain integers so that a check can compare the whole list at
// once.
struct Event {
    std::uint16_t code;
    std::vector<std::int64_t> values;
};

// A room over the real parameter table: the panel record stored here, the parked
// strips of the test, Kit mode as the test says, events and lines recorded.
class PanelRoom : public ::testing::Test {
protected:
    // Declared ahead of room because members are destroyed in reverse order: the room holds raw
    // pointers to the processor's state, the strips and the flags, and these must outlive it.
    TableProcessor processor;
    kit::ModeStripRecords strips;
    // The room's read hook returns a copy of this record while its edit hook changes it in place,
    // so a field skipped by the hook code keeps the value it had here.
    EditPanelState stored;
    bool kitMode = true;
    // The lane that set 0 stands for. A test that parks set 0 changes this to the lane whose ids
    // it uses.
    int singleLane = 1;
    std::vector<Event> events;
    std::vector<std::string> lines;
    std::vector<int> layerRefreshes;
    // Starts at zero so that the flag test can compare the whole word and notice a stray bit too.
    std::atomic<std::uint32_t> flags{0};
    std::shared_ptr<EditPageRoom> room = std::make_shared<EditPageRoom>();

    // Wires the hooks to the fixture's members. The lambdas capture this and read the members when
    // called, so a test may change kitMode or singleLane after this has run and the room follows
    // at once.
    void SetUp() override
    {
        room->parameters = &processor.state;
        room->strips = &strips;
        room->kitModeActive = [this] { return kitMode; };
        room->singleKitLane = [this] { return singleLane; };
        room->readPanelState = [this] { return stored; };
        room->editPanelState = [this](const std::function<void(EditPanelState&)>& edit) { edit(stored); };
        room->refreshLaneLayerGains = [this](int lane) { layerRefreshes.push_back(lane); };
        room->changeFlags = &flags;
        room->event = [this](std::uint16_t code, const diag::EventValues& v) {
            Event e{code, {}};
            // Takes the first v.count values by their integer member, which leaves the recorded
            // event independent of the argument once the call returns.
            for (std::size_t i = 0; i < v.count; ++i)
                e.values.push_back(v.values[i].integer);
            events.push_back(e);
        };
        room->line = [this](const std::string& text) { lines.push_back(text); };
    }

    // Gives the value in the parameter's own units, such as 40 for a level, and not in the
    // normalised 0 to 1 form.
    float param(const std::string& id)
    {
        return kit::currentParameterValue(processor.state, juce::String(id));
    }
    // Snapshots in parameter table order. changedIds depends on that order, since it turns a
    // position back into an id.
    std::vector<float> allParams()
    {
        std::vector<float> out;
        for (const auto& row : params::paramTable())
            out.push_back(param(row.id));
        return out;
    }
    // The ids whose value differs between two snapshots.
    std::vector<std::string> changedIds(const std::vector<float>& a, const std::vector<float>& b)
    {
        std::vector<std::string> out;
        const auto table = params::paramTable();
        // Exact float comparison is intended: a parameter that was not written keeps the same
        // bits, so the slightest difference counts as a write. Both snapshots must come from
        // allParams to have equal length.
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                out.push_back(table[i].id);
        return out;
    }
    // A lane record that agrees with the lane's parameters, the envelope on.
    EditPanelLane laneFromParameters(int lane)
    {
        EditPanelLane l;
        const std::string word = params::kLaneIds[static_cast<std::size_t>(lane)];
        kit::setParameterIfChanged(processor.state, juce::String(word + ".env.on"), 1.0f);
        kit::setParameterIfChanged(processor.state, juce::String(word + ".env.attack"), 5.0f);
        // The switch row is left out because the record has no need of it: a negative envelopeA
        // stands for off, so the attack of 5 set above already reads as on.
        for (const kit::PanelRow& row : kit::panelRows())
            if (std::string_view(row.suffix) != "env.on")
                row.write(l, param(word + "." + row.suffix));
        return l;
    }
    // A value of the row's parameter other than the current one, inside its range.
    float otherValue(const std::string& id)
    {
        auto* p = processor.state.getParameter(juce::String(id));
        // getValue is normalised, so it is converted before being compared with the range's real
        // limits.
        const float now = p->convertFrom0to1(p->getValue());
        const auto range = p->getNormalisableRange();
        float v = now == range.end ? range.start : range.end;
        // Uses 16, or 3 when 16 is already set, both of which the record reads back unchanged
        // because they lie within its 1 to 16 limits.
        if (id.find("art.sel") != std::string::npos)
            v = now == 16.0f ? 3.0f : 16.0f;
        // Uses 100, or 20 when 100 is already set, in place of the ends of the parameter's range.
        if (id.find("dyn.") != std::string::npos)
            v = now == 100.0f ? 20.0f : 100.0f;
        return v;
    }
};

// The order matters because other code and tests index the rows directly. The count is 1
// articulation row, 6 layers of 5 fields, and 9 closing rows: 1 + 30 + 9 = 40.
TEST_F(PanelRoom, TheTableHasFortyRowsInItsFixedOrder)
{
    const auto& rows = kit::panelRows();
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_STREQ(rows[0].suffix, "art.sel");
    const char* fields[] = {"level", "mute", "solo", "trim", "vcurve"};
    for (int layer = 0; layer < 6; ++layer)
        for (int f = 0; f < 5; ++f) {
            // Layer index 2 and field 3 give 1 + 10 + 3 = 14, which must be layer3.trim.
            const auto& row = rows[static_cast<std::size_t>(1 + layer * 5 + f)];
            EXPECT_EQ(std::string(row.suffix), "layer" + std::to_string(layer + 1) + "." + fields[f]);
            EXPECT_EQ(row.boolean, f == 1 || f == 2) << row.suffix;
            EXPECT_FALSE(row.envelopeOnly);
        }
    const char* tail[] = {"curvelink", "dyn.lo", "dyn.hi", "dyn.inputlo", "dyn.inputhi",
                          "env.on",    "env.attack", "env.hold", "env.release"};
    for (int i = 0; i < 9; ++i) {
        const auto& row = rows[static_cast<std::size_t>(31 + i)];
        EXPECT_STREQ(row.suffix, tail[i]);
        EXPECT_EQ(row.boolean, i == 0 || i == 5) << row.suffix;
        // Rows 37 to 39, the attack, hold and release, are marked as envelope only. The switch in
        // row 36 is not, since it must still be written when the envelope goes off.
        EXPECT_EQ(row.envelopeOnly, i >= 6) << row.suffix;
    }
    // Every row names a parameter of the first and the last lane.
    for (const auto& row : rows) {
        // findRow gives a table index, so a negative answer would mean that the suffix does not
        // form a known id for this lane.
        EXPECT_GE(params::findRow(std::string("kick.") + row.suffix), 0) << row.suffix;
        EXPECT_GE(params::findRow(std::string("crash.") + row.suffix), 0) << row.suffix;
    }
}

// Runs all 40 rows on lanes 0 and 5, changing one field at a time and comparing the complete
// parameter table, so a row that also touched a neighbour would be caught.
TEST_F(PanelRoom, EachRowsChangeWritesExactlyThatParameter)
{
    for (const int lane : {0, 5}) {
        const std::string word = params::kLaneIds[static_cast<std::size_t>(lane)];
        for (const kit::PanelRow& row : kit::panelRows()) {
            EditPanelState before;
            // The record is rebuilt for each row because the row before has changed a live
            // parameter. It also turns the envelope on again after the env.on row switched it off,
            // without which the attack, hold and release rows would write nothing.
            before.lanes[static_cast<std::size_t>(lane)] = laneFromParameters(lane);
            EditPanelState after = before;
            const std::string id = word + "." + row.suffix;
            row.write(after.lanes[static_cast<std::size_t>(lane)], otherValue(id));
            // Taken after laneFromParameters, whose own writes to the switch and the attack would
            // otherwise be counted as changes.
            const auto was = allParams();
            // Index -1 stands for the set that plays, so the difference between the two records
            // goes to the live parameters.
            editorhooks::applyPanelChange(*room, -1, before, after);
            const auto now = allParams();
            EXPECT_EQ(changedIds(was, now), std::vector<std::string>{id}) << id;
            // The stored record took the field.
            EXPECT_EQ(row.read(stored.lanes[static_cast<std::size_t>(lane)]),
                      row.read(after.lanes[static_cast<std::size_t>(lane)]))
                << id;
        }
    }
    // An unchanged record writes nothing and refreshes nothing.
    EditPanelState same;
    same.lanes[2] = laneFromParameters(2);
    // The loop above may have asked for layer refreshes, so the list is emptied to count those of
    // the unchanged record alone.
    layerRefreshes.clear();
    const auto was = allParams();
    editorhooks::applyPanelChange(*room, -1, same, same);
    EXPECT_TRUE(changedIds(was, allParams()).empty());
    EXPECT_TRUE(layerRefreshes.empty());
    // The lines were not cleared, so this covers the loop above as well: no valid write may log a
    // line.
    EXPECT_TRUE(lines.empty());
}

// The stored byte can lie outside the limits, and the reader clamps it: 0 reads as 1 and 17 reads
// as 16, while 1 to 16 pass through.
TEST_F(PanelRoom, ArticulationReadsWithinOneToSixteen)
{
    const auto& row = kit::panelRows()[0];
    EditPanelLane l;
    const std::pair<int, float> cases[] = {{0, 1.0f}, {1, 1.0f}, {2, 2.0f}, {15, 15.0f}, {16, 16.0f}, {17, 16.0f}};
    for (const auto& [stored, reads] : cases) {
        l.articulationCount = static_cast<std::uint8_t>(stored);
        EXPECT_EQ(row.read(l), reads) << stored;
    }
}

TEST_F(PanelRoom, ANegativeAttackSwitchesTheEnvelopeOffAndLeavesItsValues)
{
    EditPanelState before;
    before.lanes[3] = laneFromParameters(3);
    before.lanes[3].envelopeB = 40.0f;
    // Going from a default record to this one first brings the live parameters in line with lane
    // 3, so the second call below starts from matching values.
    editorhooks::applyPanelChange(*room, -1, EditPanelState{}, before);
    const float attack = param("toms.env.attack"), hold = param("toms.env.hold"), release = param("toms.env.release");
    EXPECT_EQ(param("toms.env.on"), 1.0f);
    EditPanelState after = before;
    // The sign of envelopeA carries the switch. The other envelope field is changed in the same
    // edit to show that it does not reach a parameter while the envelope is off.
    after.lanes[3].envelopeA = -1.0f;
    after.lanes[3].envelopeB = 90.0f;
    const auto was = allParams();
    editorhooks::applyPanelChange(*room, -1, before, after);
    // Compares the complete table, so the 90 put in envelopeB must not appear in the hold or any
    // other parameter.
    EXPECT_EQ(changedIds(was, allParams()), std::vector<std::string>{"toms.env.on"});
    EXPECT_EQ(param("toms.env.attack"), attack);
    EXPECT_EQ(param("toms.env.hold"), hold);
    EXPECT_EQ(param("toms.env.release"), release);
    // The stored record still takes the changed fields.
    EXPECT_EQ(stored.lanes[3].envelopeA, -1.0f);
    EXPECT_EQ(stored.lanes[3].envelopeB, 90.0f);
}

// Skipping is done field by field: two bad values are dropped while a good one in the same edit
// still goes through to both the parameter and the stored record.
TEST_F(PanelRoom, AValueThatIsNotFiniteIsSkippedWithOneLine)
{
    EditPanelState before;
    before.lanes[0] = laneFromParameters(0);
    EditPanelState after = before;
    after.lanes[0].layers[0].levelPercent = std::numeric_limits<float>::quiet_NaN();
    after.lanes[0].layers[5].trimDb = std::numeric_limits<float>::infinity();
    after.lanes[0].layers[1].levelPercent = 40.0f;
    const float level1 = param("kick.layer1.level");
    const float trim6 = param("kick.layer6.trim");
    editorhooks::applyPanelChange(*room, -1, before, after);
    EXPECT_EQ(param("kick.layer1.level"), level1);
    EXPECT_EQ(param("kick.layer6.trim"), trim6);
    EXPECT_EQ(param("kick.layer2.level"), 40.0f);
    // The stored record began at its defaults and must not take the bad value, so the field still
    // reads as a default layer's level. A NaN kept here would be read back on the next edit.
    EXPECT_EQ(stored.lanes[0].layers[0].levelPercent, state::EditPanelLayer{}.levelPercent);
    EXPECT_TRUE(std::isfinite(stored.lanes[0].layers[5].trimDb));
    EXPECT_EQ(stored.lanes[0].layers[1].levelPercent, 40.0f);
    // Two skipped fields share a single line that names both ids, so an edit with many bad values
    // does not flood the log.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kick.layer1.level"), std::string::npos);
    EXPECT_NE(lines[0].find("kick.layer6.trim"), std::string::npos);
}

TEST_F(PanelRoom, TheParkedPathCountsWritesAndSkipsInItsEvent)
{
    kitMode = false;  // the Kit strips (set 1) are parked
    // Lane 0 alone gets a parked entry and an articulation strip. Lane 1 has neither, so edits to
    // it have nowhere to go and must be counted as skips.
    strips.kitEntries[0].present = true;
    strips.kitArticulation[0].present = true;
    // Taken before the parked edit, to prove that the playing set does not move.
    const auto live = allParams();
    EditPanelState before = editorhooks::panelStateFor(*room, 1);
    EditPanelState after = before;
    after.lanes[0].layers[0].levelPercent = 55.0f;  // entry
    after.lanes[0].articulationCount = 4;            // strip
    after.lanes[0].ladderCuts[3] = 9;                // the block, into the strip
    after.lanes[1].layers[2].levelPercent = 55.0f;   // no parked entry: a skip
    after.lanes[1].layers[3].mute = 1;               // a skip
    editorhooks::applyPanelChange(*room, 1, before, after);
    EXPECT_TRUE(changedIds(live, allParams()).empty());
    const auto* level = findIn(strips.kitEntries[0], "layer1.level");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->value, 55.0f);
    ASSERT_NE(strips.kitArticulation[0].find("art.sel"), nullptr);
    EXPECT_EQ(strips.kitArticulation[0].find("art.sel")->value, 4.0f);
    // One event comes for each lane touched. In the first the set is 1, the lane 0, with 3 writes
    // and 0 skips; in the second the lane is 1, with 0 writes and 2 skips.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, 310);
    EXPECT_EQ(events[0].values, (std::vector<std::int64_t>{1, 2, 0, 3, 0}));
    EXPECT_EQ(events[1].values, (std::vector<std::int64_t>{1, 2, 1, 0, 2}));
    // Read back through the getter: the parked values show, the live ones elsewhere.
    const EditPanelState shown = editorhooks::panelStateFor(*room, 1);
    EXPECT_EQ(shown.lanes[0].layers[0].levelPercent, 55.0f);
    EXPECT_EQ(shown.lanes[0].articulationCount, 4);
    EXPECT_EQ(shown.lanes[0].ladderCuts[3], 9);
    // The set that plays is not parked: a view of it writes nothing.
    events.clear();
    // The two records still differ, so the missing events come from the index and not from an
    // empty change: with Kit mode off, set 0 is the one that plays.
    editorhooks::applyPanelChange(*room, 0, before, after);
    EXPECT_TRUE(events.empty());
}

TEST_F(PanelRoom, ParkedRecordsAnswerAsTheirRulesSay)
{
    kitMode = true;  // set 0 is parked
    // Lane 3 is the lane of the toms ids used below. Set 0 has a parked entry for this one lane,
    // which is why other lanes are answered with a skip or a 2.
    singleLane = 3;
    strips.singleEntry.present = true;
    // Shares ownership of the room, so the room lives at least as long as this object.
    editorhooks::Records records(room);
    EXPECT_TRUE(records.isKitModeActive());
    EXPECT_EQ(records.activeIndex(), 1);
    // Set 2, and the set that plays: refused without a word.
    EXPECT_FALSE(records.setParkedEntryValue(2, 3, 4, "Hall"));
    EXPECT_FALSE(records.setParkedEntryValue(1, 3, 4, "Hall"));
    EXPECT_FALSE(records.setParkedEntryText(1, 3, "bank.kvm"));
    EXPECT_TRUE(events.empty());
    // Set 0 for a lane that is not the single-kit lane: logged as one skip.
    EXPECT_FALSE(records.setParkedEntryText(0, 2, "bank.kvm"));
    ASSERT_EQ(events.size(), 1u);
    // Same layout as the panel's events: set 0, lane 2, 0 written, 1 skipped. The second number
    // differs by the call, with 5 for text, 4 for an entry value and 2 for a panel change.
    EXPECT_EQ(events[0].values, (std::vector<std::int64_t>{0, 5, 2, 0, 1}));
    EXPECT_TRUE(records.setParkedEntryValue(0, 3, 4, "Hall"));
    EXPECT_EQ(strips.singleEntry.irIndex, 4);
    EXPECT_EQ(strips.singleEntry.irName, "Hall");
    EXPECT_EQ(events.back().values, (std::vector<std::int64_t>{0, 4, 3, 1, 0}));
    EXPECT_TRUE(records.setParkedEntryText(0, 3, "bank.kvm"));
    EXPECT_EQ(strips.singleEntry.morphPath, "bank.kvm");
    // Parameters: not finite 2, the set that plays 1, written 0 (and nothing live).
    EXPECT_EQ(records.setParkedParameter(0, "toms.layer2.level", std::nanf("")), 2);
    EXPECT_EQ(records.setParkedParameter(1, "toms.layer2.level", 30.0f), 1);
    // An unknown id is answered with 1, like the set that plays. A 2 is the answer when the id is
    // known but the value cannot be kept, as with a NaN or a lane with no parked place.
    EXPECT_EQ(records.setParkedParameter(0, "no.such.id", 30.0f), 1);
    EXPECT_EQ(records.setParkedParameter(0, "input.midiChannel", 3.0f), 1);  // a global parameter
    EXPECT_EQ(records.setParkedParameter(0, "hat.split1", 0.3f), 2);        // no hi-hat strip in use
    const float live = param("toms.layer2.level");
    EXPECT_EQ(records.setParkedParameter(0, "toms.layer2.level", 30.0f), 0);
    // Writing to a parked set must leave the live parameter of the same id alone, since the two
    // belong to different sets.
    EXPECT_EQ(param("toms.layer2.level"), live);
    EXPECT_EQ(findIn(strips.singleEntry, "layer2.level")->value, 30.0f);
    // Another lane of set 0 has no parked place for an ordinary parameter.
    EXPECT_EQ(records.setParkedParameter(0, "kick.layer2.level", 30.0f), 2);
    // The default removes the override again.
    EXPECT_EQ(records.setParkedParameter(0, "toms.layer2.level", params::rowDefault(params::findRow("toms.layer2.level"))), 0);
    EXPECT_EQ(findIn(strips.singleEntry, "layer2.level"), nullptr);
}

TEST_F(PanelRoom, EngineFieldsGoToTheParkedSetAsOnOff)
{
    kitMode = false;
    strips.kitEntries[5].present = true;
    // The setter and getter follow this variable and do not fix its value when they are made:
    // changing it to -1 below reroutes both. It must therefore outlive them.
    int viewed = 1;
    std::vector<std::pair<int, float>> passed;
    // Stands in for the wrapped live setter and records what reaches it, so an empty list proves
    // that a field was taken by the parked set.
    auto set = editorhooks::parkedEngineFieldSetter(*room, viewed, [&](ui::edit::EngineField f, std::int32_t, float v) {
        passed.push_back({static_cast<int>(f), v});
        return true;
    });
    auto get = editorhooks::parkedEngineFieldGetter(*room, viewed, [](ui::edit::EngineField, std::int32_t) {
        // A fixed 7 cannot be mistaken for an on or off value, so reading it shows that the
        // wrapped getter answered.
        return std::optional<float>(7.0f);
    });
    const std::pair<ui::edit::EngineField, const char*> fields[] = {
        {ui::edit::EngineField::Hand, "hand"},         {ui::edit::EngineField::RoundRobin, "rr"},
        {ui::edit::EngineField::Stealth, "stealth"},   {ui::edit::EngineField::DetGauge, "det.gauge"},
        {ui::edit::EngineField::AlignMode, "align.mode"}};
    for (const auto& [field, suffix] : fields)
        EXPECT_STREQ(editorhooks::engineFieldSuffix(field), suffix);
    // A null suffix marks a field with no parked place. Such fields are passed to the wrapped
    // hooks whichever set is viewed.
    EXPECT_EQ(editorhooks::engineFieldSuffix(ui::edit::EngineField::ZemSetting), nullptr);
    EXPECT_EQ(editorhooks::engineFieldSuffix(ui::edit::EngineField::KitThreshold), nullptr);

    const float live = param("crash.stealth");
    // Parked fields are kept as switches, so 0.3 is stored as 1 and reads back as 1, while 0 stays
    // 0.
    EXPECT_TRUE(set(ui::edit::EngineField::Stealth, 5, 0.3f));
    EXPECT_EQ(findIn(strips.kitEntries[5], "stealth")->value, 1.0f);
    EXPECT_EQ(get(ui::edit::EngineField::Stealth, 5), 1.0f);
    EXPECT_EQ(param("crash.stealth"), live);
    EXPECT_TRUE(set(ui::edit::EngineField::Stealth, 5, 0.0f));
    EXPECT_EQ(get(ui::edit::EngineField::Stealth, 5), 0.0f);
    // Lane 9 is the last lane.
    EXPECT_TRUE(set(ui::edit::EngineField::Hand, 9, 0.0f));
    EXPECT_EQ(findIn(strips.kitEntries[5], "hand")->value, 0.0f);
    EXPECT_TRUE(passed.empty());
    // Other fields, and the active set, go to the wrapped hooks.
    EXPECT_TRUE(set(ui::edit::EngineField::KitDetail, 5, 3.0f));
    viewed = -1;
    EXPECT_TRUE(set(ui::edit::EngineField::Stealth, 5, 1.0f));
    EXPECT_EQ(get(ui::edit::EngineField::Stealth, 5), 7.0f);
    // Two calls came through: KitDetail, which has no suffix, and Stealth once viewed was -1. The
    // four parked writes before them must not appear.
    ASSERT_EQ(passed.size(), 2u);
    EXPECT_EQ(passed[1], (std::pair<int, float>{static_cast<int>(ui::edit::EngineField::Stealth), 1.0f}));
}

TEST_F(PanelRoom, TheMaskIsStoredAndRaisesBitTwo)
{
    std::uint8_t mask = 0;
    room->storeLineMask = [&](std::uint8_t m) { mask = m; };
    editorhooks::storeLineMask(*room, 0b1000'0101);
    // The mask is handed on bit for bit, with the top bit included.
    EXPECT_EQ(mask, 0b1000'0101);
    // The flag word started at 0, so an exact 2 means that this bit and no other was raised.
    EXPECT_EQ(flags.load(), 2u);
}

// --- Transport ------------------------------------------------------------------------

editorhooks::TransportFacts playingAt(std::int64_t playhead, double rate = 44100.0)
{
    editorhooks::TransportFacts t;
    t.playhead = playhead;
    t.hostPlaying = true;
    t.sampleRate = rate;
    return t;
}

TEST(EditPageTransport, TheLatencyWindowAndTheDisplayPosition)
{
    using editorhooks::displayPosition;
    using editorhooks::latencyWindow;
    auto t = playingAt(1000);
    // The floor is 0.094 seconds: 0.094 x 44100 = 4145.4 samples, cut to 4145 where whole samples
    // are needed.
    EXPECT_EQ(static_cast<std::int64_t>(latencyWindow(t)), 4145);
    // 1000 - 4145 would be negative, so the shown position stops at 0. It begins to move at
    // playhead 4146, which gives 1.
    EXPECT_EQ(displayPosition(t), 0);
    t.playhead = 4145;
    EXPECT_EQ(displayPosition(t), 0);
    t.playhead = 4146;
    EXPECT_EQ(displayPosition(t), 1);
    // Without a rate the floor is 4145.4 samples.
    t.sampleRate = 0.0;
    EXPECT_DOUBLE_EQ(latencyWindow(t), 4145.4);
    // The extra terms count above the floor only.
    t = playingAt(100000);
    t.reportedLatency = 3528;
    t.countOn = true;
    t.count = 100.0;  // 350 samples
    // 3528 + 350 = 3878 is still under 4145.4, so the floor wins. Adding the delay's 882 samples
    // gives 4760, and from there the sum is used.
    EXPECT_DOUBLE_EQ(latencyWindow(t), 0.094 * 44100.0);
    t.delayOn = true;
    t.delayMs = 20.0;  // 882 samples
    EXPECT_DOUBLE_EQ(latencyWindow(t), 3528.0 + 350.0 + 882.0);
    t.delayMs = 9000.0;  // clamped to 5000 ms
    EXPECT_DOUBLE_EQ(latencyWindow(t), 3528.0 + 350.0 + 220500.0);
    // The standalone application: the reported latency alone.
    t.standalone = true;
    // The count and the delay are still switched on here, yet neither they nor the floor are
    // applied.
    EXPECT_DOUBLE_EQ(latencyWindow(t), 3528.0);
    t.reportedLatency = -5;
    // A negative reported latency is taken as 0. Subtracting it would move the shown position
    // ahead of the playhead.
    EXPECT_DOUBLE_EQ(latencyWindow(t), 0.0);
    // Unknown playhead, or stopped: as it is.
    t = playingAt(-1);
    // The -1 must survive as a marker for unknown. If it were limited to 0 like other negative
    // results, it would look like the start of the track.
    EXPECT_EQ(displayPosition(t), -1);
    t = playingAt(50000);
    t.hostPlaying = false;
    // With the host stopped there is no sound under way to wait for, so the window is not
    // subtracted.
    EXPECT_EQ(displayPosition(t), 50000);
}

TEST(EditPageTransport, HeldPositionsAndTheHoldWindow)
{
    using editorhooks::displayPosition;
    using editorhooks::holdWindow;
    // q is the playhead less the window: 10000 - 4145 = 5855. The held position is shown until q
    // has passed it.
    auto t = playingAt(10000);  // q = 5855
    t.held = true;
    t.heldPosition = 5855;
    EXPECT_EQ(displayPosition(t), 5855);
    // The hold window is open only while q is strictly before the held position. At 5855 both are
    // equal and it is closed; at 5856 it is open.
    EXPECT_FALSE(holdWindow(t));  // playhead - w is not before it
    t.heldPosition = 5856;
    EXPECT_EQ(displayPosition(t), 5856);
    EXPECT_TRUE(holdWindow(t));
    t.heldPosition = 5854;  // before q: the start has passed
    EXPECT_EQ(displayPosition(t), 5855);
    EXPECT_FALSE(holdWindow(t));
    t.held = false;
    // A held position left over from earlier must have no effect once held is false, even when it
    // lies ahead of q.
    t.heldPosition = 9000;
    EXPECT_EQ(displayPosition(t), 5855);
    EXPECT_FALSE(holdWindow(t));
    t = playingAt(-1);
    t.held = true;
    t.heldPosition = 0;
    // Without a known playhead there is no q to compare, so the window stays closed.
    EXPECT_FALSE(holdWindow(t));
    // The ARA playback reader, and the host's own play functions.
    t = playingAt(10000);
    t.araEnabled = t.araLinked = true;
    t.araReaderPosition = 777;
    t.araReaderPlaying = false;
    // The reader's position is shown as it is, with no window subtracted. The playing state comes
    // from the reader too, which is why it is false although hostPlaying is true.
    EXPECT_EQ(displayPosition(t), 777);
    EXPECT_FALSE(editorhooks::transportPlaying(t));
    t.araReaderPosition = -1;
    t.araFurtherLinks = true;
    // With no reader position but further links present, the host's playhead is shown without the
    // latency subtracted: 10000 and not 5855.
    EXPECT_EQ(displayPosition(t), 10000);
    t = playingAt(10000);
    t.hostPlayFunctions = true;
    t.hostPlayState = 1;
    t.hostPlaySeconds = 2.0;
    // The host's seconds are turned into samples, 2.0 x 44100 = 88200, and no window is taken off.
    EXPECT_EQ(displayPosition(t), 88200);
    EXPECT_FALSE(holdWindow(t));
    t.lastBlockPlaying = true;
    EXPECT_TRUE(editorhooks::transportPlaying(t));
}

TEST(EditPageTransport, MappedPositionAndPlayElapsed)
{
    editorhooks::SequencedPair pair;
    auto t = playingAt(20000);  // w 4145
    // No pair published: the display position.
    EXPECT_EQ(editorhooks::mappedPosition(t, &pair), 15855);
    pair.publish(3000, 18000);  // a, e: p - e = 2000 < w
    // The mapped position is p + a - e - w, here 20000 + 3000 - 18000 - 4145 = 855. It applies
    // while p - e is inside the window.
    EXPECT_EQ(editorhooks::mappedPosition(t, &pair), 20000 + 3000 - 18000 - 4145);
    pair.publish(100, 18000);  // not positive: 0
    // 20000 + 100 - 18000 - 4145 = -2045, which is held at 0 so that a position before the start
    // is not shown.
    EXPECT_EQ(editorhooks::mappedPosition(t, &pair), 0);
    pair.publish(3000, 10000);  // p - e beyond the window
    // p - e is now 10000, more than the window of 4145, so the pair is out of date and the display
    // position is used.
    EXPECT_EQ(editorhooks::mappedPosition(t, &pair), 15855);
    t.held = true;
    pair.publish(3000, 18000);
    // This pair gave 855 above. While held is set the pair is passed over.
    EXPECT_EQ(editorhooks::mappedPosition(t, &pair), 15855);

    editorhooks::SequencedPair start;
    t = playingAt(20000);
    EXPECT_EQ(editorhooks::playElapsed(t, 5855, &start, 9000000), 0);  // start unknown
    // The pair holds the playhead at the start and the clock reading then. Less the window, the
    // start is shown at 10000 - 4145 = 5855.
    start.publish(10000, 1000000);  // c = 5855
    // 1250000 - 1000000 = 250000, counted because the shown position is the start itself. One
    // sample further on, the answer is 0.
    EXPECT_EQ(editorhooks::playElapsed(t, 5855, &start, 1250000), 250000);
    EXPECT_EQ(editorhooks::playElapsed(t, 5856, &start, 1250000), 0);
    EXPECT_EQ(editorhooks::playElapsed(t, 5855, &start, 999000), 0);  // never negative
    t.held = true;
    t.heldPosition = 6000;
    // While held, the held position takes the place of the computed start, so 6000 counts although
    // it is not 5855.
    EXPECT_EQ(editorhooks::playElapsed(t, 6000, &start, 1250000), 250000);
    t.hostPlaying = false;
    EXPECT_EQ(editorhooks::playElapsed(t, 6000, &start, 1250000), 0);
    t = playingAt(-1);
    EXPECT_EQ(editorhooks::playElapsed(t, -1, &start, 1250000), 0);
}

// Shows that a reader meeting an unfinished write gives up and does not block, which matters for a
// display that asks repeatedly. A reader that retried without end would hang here, because the
// writer is released only after the read.
TEST(EditPageTransport, TheSequenceReaderGivesUpAfterFourAttempts)
{
    editorhooks::SequencedPair pair;
    pair.publish(5, 6);
    // The first promise tells this thread that the counter is odd; the second lets the writer
    // finish. Together they fix the order without sleeps or timing.
    std::promise<void> odd, release;
    std::shared_future<void> released = release.get_future().share();
    // A writer that stops half-way: the counter stays odd until the reader is done.
    std::thread writer([&] {
        pair.sequence.fetch_add(1);
        odd.set_value();
        released.wait();
        pair.first.store(7);
        pair.second.store(8);
        pair.sequence.fetch_add(1);
    });
    odd.get_future().wait();
    EXPECT_FALSE(editorhooks::readSequenced(pair).has_value());
    auto t = playingAt(20000);
    // An unreadable pair counts as an unknown start, so the elapsed time is 0 and no half-written
    // value gets used.
    EXPECT_EQ(editorhooks::playElapsed(t, 15855, &pair, 1000), 0);
    release.set_value();
    // The join must come before the last read, which would otherwise race with the two stores, and
    // before the captured locals go out of scope. It must also follow the release, or it would
    // wait for ever.
    writer.join();
    EXPECT_EQ(editorhooks::readSequenced(pair), (std::pair<std::int64_t, std::int64_t>{7, 8}));
}

TEST(EditPageTransport, BlockHistorySizes)
{
    struct Case {
        int channels;
        double rate;
        std::int64_t size, entries;
    };
    // An entry covers 256 samples per channel, with 0 channels taken as 1. The entries hold 60
    // seconds, rounded down: 44100 x 60 / 512 = 5167.9 gives 5167. At a rate of 0 or 8 the result
    // would be 0, so it is raised to 1.
    const Case cases[] = {
        {0, 44100.0, 256, 10335}, {1, 44100.0, 256, 10335}, {2, 44100.0, 512, 5167},
        {6, 48000.0, 1536, 1875}, {2, 0.0, 512, 1},         {2, 8.0, 512, 1},
    };
    for (const Case& c : cases) {
        const auto s = editorhooks::blockHistorySizes(c.channels, c.rate);
        EXPECT_EQ(s.entrySamples, c.size) << c.channels << " " << c.rate;
        EXPECT_EQ(s.entries, c.entries) << c.channels << " " << c.rate;
        // The side data takes 16 bytes for each entry, so 1875 entries need 30000 bytes.
        EXPECT_EQ(s.sideBytes, c.entries * 16);
    }
}

// --- Note map ---------------------------------------------------------------------------

class NoteMapRoom : public PanelRoom, private juce::AudioProcessorValueTreeState::Listener {
protected:
    // Ids in the order in which the listeners were called, which makes both the set of written
    // parameters and their sequence checkable.
    std::vector<std::string> written;
    midi::NoteMapState storedMap;
    std::vector<midi::NoteMap> published;
    std::vector<int> synced;

    void SetUp() override
    {
        // GoogleTest calls only the most derived SetUp, so the base must be called here, and
        // first, as it makes the room usable.
        PanelRoom::SetUp();
        room->readNoteMap = [this] { return storedMap; };
        room->storeNoteMap = [this](const midi::NoteMapState& s) { storedMap = s; };
        room->publishNoteMap = [this](const midi::NoteMap& m) { published.push_back(m); };
        room->syncLaneParameters = [this](int lane) { synced.push_back(lane); };
        for (const char* id : editorhooks::noteMapParameterOrder())
            processor.state.addParameterListener(id, this);
    }
    // The listeners are raw pointers to this fixture, and the processor in the base class is
    // destroyed after this part of the object, so they are removed while both still exist.
    void TearDown() override
    {
        for (const char* id : editorhooks::noteMapParameterOrder())
            processor.state.removeParameterListener(id, this);
    }
    void parameterChanged(const juce::String& id, float) override { written.push_back(id.toStdString()); }
};

TEST_F(NoteMapRoom, TheWriterSetsItsParametersInOrder)
{
    // All of these must differ from the current values. A parameter that is set to the value it
    // already has does not reach the listener and would be absent from the recorded order.
    midi::NoteMapState s;
    s.map.hatAuto = 0;
    s.map.tomsAuto = 0;
    s.map.switchA = 0;
    s.map.hatSplits = {0.3f, 0.9f};
    s.map.tomSplitsHz = {100.0f, 170.0f, 260.0f};
    editorhooks::writeNoteMap(*room, s);
    const auto& order = editorhooks::noteMapParameterOrder();
    EXPECT_EQ(written, std::vector<std::string>(order.begin(), order.end()));
    EXPECT_EQ(storedMap, s);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].tomSplitsHz, s.map.tomSplitsHz);
    // All six lanes are brought in line once, in rising order, whichever fields of the map
    // changed.
    EXPECT_EQ(synced, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // The same map again changes no parameter.
    written.clear();
    editorhooks::writeNoteMap(*room, s);
    EXPECT_TRUE(written.empty());
}

TEST_F(NoteMapRoom, AnEditAndAGestureAreOneMidiMapStepEach)
{
    ui::shell::UndoHost host;
    ui::midiview::NoteMapUndo undo;
    undo.host = &host;
    undo.readState = room->readNoteMap;
    // Undo writes through the same function as an edit, so taking a step back restores the
    // parameters along with the stored map.
    undo.writeState = [this](const midi::NoteMapState& s) { editorhooks::writeNoteMap(*room, s); };
    midi::NoteMapState s = storedMap;
    s.map.tomSplitsHz[0] = 101.0f;
    undo.apply(s);  // the edit page's lane card
    EXPECT_EQ(host.history.getUndoDescription(), "MIDI map");
    // Closes the first step. Without it the drag would be joined to the edit before it and a
    // single undo would take back both.
    host.history.beginNewTransaction();
    undo.begin();  // a MIDI page drag of many writes
    // Three writes between begin and commit make up one step, which goes from 101 straight to 104.
    for (float hz : {102.0f, 103.0f, 104.0f}) {
        s.map.tomSplitsHz[0] = hz;
        undo.apply(s);
    }
    undo.commit();
    EXPECT_EQ(host.history.getUndoDescription(), "MIDI map");
    EXPECT_EQ(param("toms.split1"), 104.0f);
    ASSERT_TRUE(host.history.undo());
    // One undo returns to the value before the gesture, 101, and not to the last intermediate
    // value, 103.
    EXPECT_EQ(storedMap.map.tomSplitsHz[0], 101.0f);
    EXPECT_EQ(param("toms.split1"), 101.0f);
    ASSERT_TRUE(host.history.undo());
    EXPECT_EQ(storedMap.map.tomSplitsHz[0], 115.0f);
    // Nothing is left after two undos, so the four writes made exactly two steps.
    EXPECT_FALSE(host.history.canUndo());
}

TEST(EditPageNoteMap, TheLastArticulationWordUnpacks)
{
    // Articulation 5, code 3, flag set, second code 6 (bit 6 set).
    const std::uint32_t word = (5u << 8) | 0x80u | 0x40u | (6u << 3) | 3u;
    // The word is read as serial in bits 0 to 2, second code in bits 3 to 5, its valid mark in bit
    // 6, the flag in bit 7 and the articulation from bit 8 up. Here that is 1280 + 128 + 64 + 48 +
    // 3 = 1523.
    const auto hat = editorhooks::unpackLastArticulation(2, word, 0.25f);
    EXPECT_EQ(hat.articulation, 5);
    EXPECT_EQ(hat.serial, 3);
    EXPECT_TRUE(hat.fromSplits);
    EXPECT_EQ(hat.detected, 6);
    EXPECT_EQ(hat.measure, 0.25f);
    // The second code's bits still hold 6, but with bit 6 clear they are ignored and -1 is
    // reported.
    const auto tom = editorhooks::unpackLastArticulation(3, (16u << 8) | (6u << 3) | 1u, 0.5f);
    EXPECT_EQ(tom.articulation, 16);
    EXPECT_FALSE(tom.fromSplits);
    EXPECT_EQ(tom.detected, -1);  // bit 6 clear
    // Only lanes 2 and 3 carry such a word. For these others, out of range ones included, the word
    // and the measure are both ignored and the empty answer comes back, with -1 as its measure.
    for (const int lane : {-1, 0, 1, 4, 5, 6, 9}) {
        const auto none = editorhooks::unpackLastArticulation(lane, word, 0.25f);
        EXPECT_EQ(none.articulation, 0) << lane;
        EXPECT_EQ(none.serial, 0);
        EXPECT_FALSE(none.fromSplits);
        EXPECT_EQ(none.measure, -1.0f);
        EXPECT_EQ(none.detected, -1);
    }
}

// --- Track audio and tuning ------------------------------------------------------------

TEST(EditPageTrackAudio, TheLoadedFileReadsAsTheMeanOfItsChannels)
{
    juce::AudioBuffer<float> stereo(2, 100);
    for (int i = 0; i < 100; ++i) {
        stereo.setSample(0, i, 0.5f + 0.001f * static_cast<float>(i));
        stereo.setSample(1, i, -0.25f);
    }
    // Starts with one foreign value, to show that a successful read replaces the contents and sets
    // the size to the count asked for.
    std::vector<float> out{9.0f};
    // Ten of the 20 samples exist, 90 to 99. A read that begins inside the file succeeds, and the
    // rest is filled with zeros.
    ASSERT_TRUE(editorhooks::readTrackAudio(&stereo, 90, 20, out));
    ASSERT_EQ(out.size(), 20u);
    // Sample 90 of the first channel is 0.5 + 0.09 = 0.59, so the mean with -0.25 is 0.17.
    EXPECT_FLOAT_EQ(out[0], 0.5f * (0.59f - 0.25f));
    EXPECT_FLOAT_EQ(out[9], 0.5f * (0.599f - 0.25f));
    EXPECT_EQ(out[10], 0.0f);  // past the end
    EXPECT_EQ(out[19], 0.0f);
    juce::AudioBuffer<float> mono(1, 100);
    for (int i = 0; i < 100; ++i)
        mono.setSample(0, i, static_cast<float>(i) / 100.0f);
    // With one channel the sum is divided by 1, so the samples come back at full level and not
    // halved.
    ASSERT_TRUE(editorhooks::readTrackAudio(&mono, 0, 100, out));
    for (int i = 0; i < 100; ++i)
        EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(i)], static_cast<float>(i) / 100.0f);
    // Refusals leave the vector as it was.
    out = {7.0f};
    // A start equal to the length is already past the last sample and is refused, whereas the
    // start of 99 further down still gives one sample.
    EXPECT_FALSE(editorhooks::readTrackAudio(&stereo, 100, 10, out));
    EXPECT_FALSE(editorhooks::readTrackAudio(&stereo, 99 + 1, 1, out));
    EXPECT_FALSE(editorhooks::readTrackAudio(&stereo, -1, 10, out));
    EXPECT_FALSE(editorhooks::readTrackAudio(&stereo, 0, 0, out));
    EXPECT_FALSE(editorhooks::readTrackAudio(nullptr, 0, 10, out));
    juce::AudioBuffer<float> none(0, 0);
    EXPECT_FALSE(editorhooks::readTrackAudio(&none, 0, 10, out));
    EXPECT_EQ(out, std::vector<float>{7.0f});
    ASSERT_TRUE(editorhooks::readTrackAudio(&stereo, 99, 1, out));
    // A document read that refuses (a huge count here) clears its own vector; the
    // editor's read keeps what it had, and passes the peak or mean choice through.
    editorhooks::EditPageRoom room;
    std::vector<bool> asked;
    // Clears the vector before deciding, as a reader that fails half-way would. The caller's data
    // can survive this only if the hook code reads into a vector of its own.
    room.documentAudio = [&](std::int64_t, std::int64_t n, std::vector<float>& v, bool average) {
        asked.push_back(average);
        v.clear();
        if (n >= (std::int64_t{1} << 31))
            return false;
        v.assign(static_cast<std::size_t>(n), average ? 0.25f : 0.5f);
        return true;
    };
    out = {7.0f};
    EXPECT_FALSE(editorhooks::readDocumentAudio(room, 0, std::int64_t{1} << 40, out, false));
    EXPECT_EQ(out, std::vector<float>{7.0f});
    ASSERT_TRUE(editorhooks::readDocumentAudio(room, 0, 3, out, false));
    EXPECT_EQ(out, std::vector<float>(3, 0.5f));
    ASSERT_TRUE(editorhooks::readDocumentAudio(room, 0, 2, out, true));
    EXPECT_EQ(out, std::vector<float>(2, 0.25f));
    // The refused read is in the list too, so the choice was passed on before the refusal came
    // back.
    EXPECT_EQ(asked, (std::vector<bool>{false, false, true}));
    out = {7.0f};
    // A room without a document reader refuses the read and leaves the vector alone; the hook has
    // to be checked before it is called.
    EXPECT_FALSE(editorhooks::readDocumentAudio(editorhooks::EditPageRoom{}, 0, 10, out, true));
    EXPECT_EQ(out, std::vector<float>{7.0f});
    // A 48 kHz file at 44.1 kHz refuses captures; the same rate, or no rate at 44.1, does not.
    EXPECT_TRUE(editorhooks::captureRateRefused(48000.0, 44100.0));
    EXPECT_FALSE(editorhooks::captureRateRefused(48000.0, 48000.0));
    EXPECT_FALSE(editorhooks::captureRateRefused(44100.0, 0.0));
    // The rates are compared without a tolerance, so a difference of 0.001 Hz is enough to refuse.
    EXPECT_TRUE(editorhooks::captureRateRefused(44100.001, 44100.0));
}

TEST(EditPageTrackAudio, TheMapTuningSpreadsToTheLanes)
{
    std::array<bool, 6> alternate{false, false, false, false, false, true};
    // The first number, -0.1, is outside 0 to 1 and gives way to the default 0.187928. Lane 5, the
    // one marked as alternate, takes the fourth number, 0.3. The 500 is limited to 400.
    auto t = editorhooks::spreadMapTuning({-0.1f, 1.0f, 500.0f, 0.3f}, alternate);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(t.b[k], 400.0f);
        EXPECT_FLOAT_EQ(t.c[k], 2.36f);
    }
    EXPECT_FLOAT_EQ(t.a[0], 0.187928f);
    EXPECT_FLOAT_EQ(t.a[5], 0.3f);
    // The limit 1.0 is itself accepted, while 1.1 falls back to the default. A value that is not a
    // number becomes 42 and is not limited like an ordinary one.
    t = editorhooks::spreadMapTuning({1.0f, 0.0f, std::nanf(""), 1.1f}, alternate);
    EXPECT_FLOAT_EQ(t.a[0], 1.0f);
    EXPECT_FLOAT_EQ(t.a[5], 0.187928f);
    EXPECT_FLOAT_EQ(t.b[0], 42.0f);
    EXPECT_FLOAT_EQ(t.c[0], 0.5f);
    // The other limit, 0.0, is kept and not mistaken for a missing value. -3 is raised to 0, and
    // 1.01 gives the same 0.5 that 0.0 gave before.
    t = editorhooks::spreadMapTuning({0.0f, 1.01f, -3.0f, 0.0f}, alternate);
    EXPECT_FLOAT_EQ(t.a[0], 0.0f);
    EXPECT_FLOAT_EQ(t.b[0], 0.0f);
    EXPECT_FLOAT_EQ(t.c[0], 0.5f);
}

TEST_F(PanelRoom, TheBlendReadsOverAHundred)
{
    kit::setParameterIfChanged(processor.state, "snare.blend", 50.0f);
    EXPECT_FLOAT_EQ(editorhooks::laneBlend(*room, 1), 0.5f);
    EXPECT_FLOAT_EQ(editorhooks::laneBlend(*room, 5), param("crash.blend") / 100.0f);
    // Lane 6 is beyond the last lane and has no blend parameter, so the answer is a full 1.0 and
    // the table is not indexed.
    EXPECT_FLOAT_EQ(editorhooks::laneBlend(*room, 6), 1.0f);
}

}  // namespace
}  // namespace kv6::test
