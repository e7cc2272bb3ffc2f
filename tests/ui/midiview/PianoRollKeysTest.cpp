// The piano roll's keys over a real map session: every row of the key table maps to
// its action (the test walks the roll's own table), and the actions edit the session
// with one named step each, or record nothing where the table says so.
#include "RollFixture.h"

#include "ui/edit/model/HitSelection.h"
#include "ui/midiview/PianoRoll.h"
#include "audio/voices/LaneInstruments.h"
#include "format/instruments/Instrument.h"
#include "ui/session/SessionFixture.h"

namespace kv6::test {
namespace {

using edit::HitKey;
using ui::midiview::PianoRoll;
using A = PianoRoll::KeyAction;

class PianoRollKeysTest : public PianoRollFixture {
protected:
    void SetUp() override
    {
        PianoRollFixture::SetUp();
        hits(1, {22050, 44100});
        hits(2, {66150});
        hits(0, {11025}, 1.0f);
        makeRoll();
        roll->refresh();
    }
    static juce::KeyPress press(int code, juce::ModifierKeys mods = {}) { return juce::KeyPress(code, mods, 0); }
    // The hi-hat lane gets a kit with articulations and its position slots switched on.
    auto& hatSlotsOn()
    {
        auto hats = namedInstrument("Hats.zem", 1);
        hats->articulationNames[0] = "closed";
        voices::publishInstrument(engine.kitCells->lanes[2], std::move(hats));
        auto& trigger = session.laneSettings[2].triggerSettings;
        trigger.positionMode = 1;
        trigger.enabled = 1;
        return trigger;
    }
    std::vector<std::int64_t> times(int lane)
    {
        std::vector<std::int64_t> t;
        for (const auto& h : model.hitsOf(lane))
            if (!h.removed)
                t.push_back(edit::currentHitTime(h));
        std::sort(t.begin(), t.end());
        return t;
    }
};

TEST_F(PianoRollKeysTest, EveryRowOfTheTableMapsToItsAction)
{
    for (const auto& b : PianoRoll::keyTable()) {
        int mods = 0;
        if (b.command == 1)
            mods |= juce::ModifierKeys::commandModifier;
        if (b.option == 1)
            mods |= juce::ModifierKeys::altModifier;
        const int code = b.keyCode == 0 ? 'X' : b.keyCode;
        const auto got = PianoRoll::keyActionFor(press(code, juce::ModifierKeys(mods)));
        ASSERT_TRUE(got.has_value()) << code;
        EXPECT_EQ(*got, b.action) << code;
    }
    EXPECT_EQ(PianoRoll::keyActionFor(press('q')), A::Quantize);  // letters in either case
    EXPECT_EQ(PianoRoll::keyActionFor(press('Q', juce::ModifierKeys::commandModifier)), A::CommandOther);
    EXPECT_FALSE(PianoRoll::keyActionFor(press('Z')).has_value());
}

TEST_F(PianoRollKeysTest, TheActionsEditWithOneNamedStep)
{
    struct Case {
        const char* label;
        std::vector<HitKey> selection;
        juce::KeyPress key;
        bool handled;
        const char* step;  // the new undo step, or null for none
        std::function<void()> check;
    };
    const auto cmd = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto alt = juce::ModifierKeys::altModifier;
    const Case cases[] = {
        {"Left on AUTO moves one step", {{1, 22050}}, press(juce::KeyPress::leftKey), true, "Move note",
         [&] { EXPECT_EQ(times(1).front(), 22050 - static_cast<std::int64_t>(std::llround(roll->gridStep()))); }},
        {"Shift+Right moves four", {{1, 22050}}, press(juce::KeyPress::rightKey, shift), true, "Move note",
         [&] { EXPECT_EQ(times(1).back(), 22050 + std::llround(roll->gridStep() * 4)); }},
        {"Option+Up at full velocity records nothing", {{0, 11025}}, press(juce::KeyPress::upKey, alt), true, nullptr, [] {}},
        {"Option+Down lowers by one step", {{1, 22050}}, press(juce::KeyPress::downKey, alt), true, "Note velocity", [] {}},
        {"Down moves to the next row", {{1, 44100}}, press(juce::KeyPress::downKey), true, "Move note",
         [&] { EXPECT_EQ(times(2), (std::vector<std::int64_t>{44100, 66150})); }},
        {"Delete", {{1, 44100}}, press(juce::KeyPress::deleteKey), true, "Delete note", [] {}},
        {"M mutes", {{1, 22050}, {1, 44100}}, press('m'), true, "Mute 2 notes", [] {}},
        {"Delete with nothing selected", {}, press(juce::KeyPress::backspaceKey), false, nullptr, [] {}},
        {"Command+X is not the roll's", {{1, 22050}}, press('X', cmd), false, nullptr, [] {}},
        {"Escape clears", {{1, 22050}}, press(juce::KeyPress::escapeKey), true, nullptr,
         [&] { EXPECT_TRUE(roll->edits.selection.empty()); }},
        {"Command+A selects every note", {}, press('A', cmd), true, nullptr,
         [&] { EXPECT_EQ(roll->edits.selection.size(), 4u); }},
        {"2 picks the Draw tool", {}, press('2'), true, nullptr, [&] {
             EXPECT_EQ(roll->tool, 1);
             EXPECT_EQ(roll->toolGroup->selected, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        roll->edits.selection = c.selection;
        roll->edits.publishSelection();
        roll->refresh();
        const auto before = log();
        const std::size_t stepsBefore = steps();
        EXPECT_EQ(roll->keyPressed(c.key), c.handled);
        expectStepOrNone(c.step, stepsBefore, before);
        c.check();
        undoAll();
    }
}

TEST_F(PianoRollKeysTest, DuplicateCopyPasteAndKeysDuringAQuantizeJob)
{
    // Command+D on a 0-length note with a one-beat grid copies it one beat later.
    roll->gridChip->setSelectedId(4, juce::dontSendNotification);  // 1/4
    roll->edits.selection = {{1, 22050}};
    EXPECT_TRUE(roll->keyPressed(press('D', juce::ModifierKeys::commandModifier)));
    EXPECT_EQ(lastUndoName(), "Copy note");
    EXPECT_EQ(times(1), (std::vector<std::int64_t>{22050, 44100, 44101}));  // 44100 is taken: the next sample
    ASSERT_TRUE(undo());
    roll->refresh();

    // Copy, then paste at the cursor.
    roll->edits.selection = {{1, 22050}, {1, 44100}};
    EXPECT_TRUE(roll->keyPressed(press('C', juce::ModifierKeys::commandModifier)));
    roll->cursorTime = 300000;
    EXPECT_TRUE(roll->keyPressed(press('V', juce::ModifierKeys::commandModifier)));
    EXPECT_EQ(lastUndoName(), "Paste 2 notes");
    EXPECT_EQ(roll->edits.selection, (std::vector<HitKey>{{1, 300000}, {1, 322050}}));

    // Lengths and velocities by list.
    roll->edits.setLengths({{{1, 22050}, 20}});
    EXPECT_EQ(lastUndoName(), "Note length");
    EXPECT_EQ(backend->hitMap().events.back().value, 32);
    roll->edits.setVelocities({{{1, 22050}, 0.2f}, {{1, 44100}, 0.3f}, {{2, 66150}, 2.0f}});
    EXPECT_EQ(lastUndoName(), "Velocity of 3 notes");

    // While a long job runs every key is taken and only Escape acts.
    std::vector<std::int64_t> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(1001 + i * 5512);
    hits(4, many);
    model.selection.reset();
    roll = std::make_unique<PianoRoll>(nullptr, model);
    roll->setSize(1200, 560);
    roll->refresh();
    roll->quantizeSelection(ui::midiview::logic::QuantizeDiv::Sixteenth);
    ASSERT_NE(roll->quantizeJob, nullptr);
    EXPECT_TRUE(roll->keyPressed(press('2')));
    EXPECT_EQ(roll->tool, 0);
    EXPECT_TRUE(roll->keyPressed(press(juce::KeyPress::escapeKey)));
    EXPECT_EQ(roll->quantizeJob, nullptr);
}

TEST_F(PianoRollKeysTest, UpInAnExpandedHatLaneWithEnabledSlotsChangesTheSubRow)
{
    auto& trigger = hatSlotsOn();
    roll->laneShown = {false, false, true, false, false, false};
    roll->buildRows();
    roll->setLaneExpanded(2, true);
    roll->refresh();
    ASSERT_TRUE(roll->canChangeSubRow(2));
    roll->edits.selection = {{2, 66150}};
    EXPECT_EQ(roll->clickSubRow(2, -1, -1.0f), 0);  // the lane's note is the closed hat
    EXPECT_TRUE(roll->keyPressed(press(juce::KeyPress::upKey)));
    EXPECT_EQ(lastUndoName(), "Move note");
    const auto& e = backend->hitMap().events.back();
    EXPECT_EQ(e.kind, 4);
    EXPECT_EQ(e.tier, 1);  // one sub-row up: half open
    ASSERT_TRUE(undo());

    // Slots switched off: Up moves between lanes instead (here there is only one row).
    trigger.enabled = 0;
    EXPECT_FALSE(roll->canChangeSubRow(2));
    const std::size_t before = steps();
    EXPECT_TRUE(roll->keyPressed(press(juce::KeyPress::upKey)));
    EXPECT_EQ(steps(), before);
}

// A vertical drag inside an expanded hat row with its slots on changes the pressed
// note's articulation: the dragged box shows the slot under the pointer while the drag
// runs, the sub-row heard follows it, and the release records one choice step.
TEST_F(PianoRollKeysTest, ADragBetweenSubRowsOfAnExpandedHatRowChangesTheArticulation)
{
    auto& trigger = hatSlotsOn();
    roll->laneShown = {false, true, true, false, false, false};
    roll->buildRows();
    roll->setLaneExpanded(2, true);
    roll->refresh();
    ASSERT_TRUE(roll->canChangeSubRow(2));
    std::vector<int> heard;
    roll->onAudition = [&](int lane, float, int slot) {
        if (lane == 2)
            heard.push_back(slot);
    };
    const auto it = std::find_if(roll->notes.begin(), roll->notes.end(), [](const auto& n) { return n.lane == 2; });
    ASSERT_NE(it, roll->notes.end());
    const auto note = *it;
    const int row = static_cast<int>(std::find(roll->rows.begin(), roll->rows.end(), 2u) - roll->rows.begin());
    const auto mid = [&](int slot) {
        const auto [t, b] = roll->slotBand(row, 2, slot);
        return (t + b) * 0.5f;
    };
    const juce::Point<float> from{roll->noteRect(note).getCentreX(), mid(0)};
    roll->mouseDown(mouseAt(*roll, from));
    ASSERT_EQ(roll->dragKind, PianoRoll::DragKind::MoveNotes);
    EXPECT_TRUE(roll->subRowMode);
    EXPECT_EQ(roll->dragSubRow, 0);
    EXPECT_EQ(roll->noteSlotDuringDrag(note), note.drum);
    // Two sub-rows up: open; above the sub-rows (the header) still the top one.
    roll->mouseDrag(mouseAt(*roll, {from.x, mid(2)}, {}, 1, true, from));
    EXPECT_EQ(roll->rowDelta, 0);
    EXPECT_EQ(roll->subRowDelta, 2);
    EXPECT_EQ(roll->noteSlotDuringDrag(note), 2);
    roll->mouseDrag(mouseAt(*roll, {from.x, roll->slotBand(row, 2, 2).first - 10.0f}, {}, 1, true, from));
    EXPECT_EQ(roll->subRowDelta, 2);
    // A note of another lane keeps its own slot while the drag runs.
    const auto other = std::find_if(roll->notes.begin(), roll->notes.end(), [](const auto& n) { return n.lane == 1; });
    ASSERT_NE(other, roll->notes.end());
    EXPECT_EQ(roll->noteSlotDuringDrag(*other), other->drum);
    // One sub-row back down, then the release.
    const juce::Point<float> to{from.x, mid(1)};
    roll->mouseDrag(mouseAt(*roll, to, {}, 1, true, from));
    EXPECT_EQ(roll->noteSlotDuringDrag(note), 1);
    EXPECT_EQ(heard, (std::vector<int>{0, 2, 1}));  // the press, then each new sub-row once
    roll->mouseUp(mouseAt(*roll, to, {}, 1, true, from));
    EXPECT_FALSE(roll->subRowMode);
    EXPECT_EQ(roll->noteSlotDuringDrag(note), note.drum);
    EXPECT_EQ(lastUndoName(), "Move note");
    const auto& e = backend->hitMap().events.back();
    EXPECT_EQ(e.kind, 4);
    EXPECT_EQ(e.lane, 2);
    EXPECT_EQ(e.tier, 1);  // half open
    EXPECT_EQ(times(2), (std::vector<std::int64_t>{66150}));
    ASSERT_TRUE(undo());

    // The same drag with the slots off moves nothing between sub-rows: the row is one.
    trigger.enabled = 0;
    const std::size_t before = steps();
    roll->mouseDown(mouseAt(*roll, from));
    EXPECT_FALSE(roll->subRowMode);
    roll->mouseDrag(mouseAt(*roll, {from.x, mid(1)}, {}, 1, true, from));
    EXPECT_EQ(roll->subRowDelta, 0);
    roll->mouseUp(mouseAt(*roll, {from.x, mid(1)}, {}, 1, true, from));
    EXPECT_EQ(steps(), before);
}

}  // namespace
}  // namespace kv6::test
