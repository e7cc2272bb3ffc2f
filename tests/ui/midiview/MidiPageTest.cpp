// The MIDI page's NOTE MAP and INPUT cards over a map kept behind the real note-map
// undo on a shell undo host, and a tree with the three input parameters: sync, the
// preset and edit tables, the undo steps, ticks and flashes, the layout, the row menu
// and the painting.
#include "ui/midiview/MidiGlyphs.h"
#include "ui/midiview/MidiViewHooks.h"
#include "ui/midiview/NoteMapUndo.h"

#include "ui/shell/UndoHost.h"

#include "WidgetTest.h"
#include "support/StubProcessor.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace kv6::ui::midiview {
namespace {

using midi::NoteMap;
using midi::NoteMapState;

std::vector<std::uint8_t> bytes(const NoteMapState& s)
{
    std::vector<std::uint8_t> out;
    midi::appendNoteMapPayload(out, s.map, s.map.revision, s.map.switchC, true);
    out.push_back(s.oneTrack ? 1 : 0);
    return out;
}

// "input.mode", "input.midiTrigger" and "input.midiChannel" as the processor declares them.
struct InputProcessor final : test::StubProcessor<> {
    InputProcessor()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"input.mode", 1}, "Input Mode",
                                                                juce::StringArray{"Live", "Drum", "Kit"}, 2));
        layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"input.midiTrigger", 1},
                                                              "Trigger from MIDI", false));
        juce::StringArray channels{"ANY"};
        for (int c = 1; c <= 16; ++c)
            channels.add(juce::String(c));
        layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"input.midiChannel", 1}, "MIDI Channel",
                                                                channels, 0));
        state = std::make_unique<juce::AudioProcessorValueTreeState>(*this, nullptr, "P", std::move(layout));
    }
    void set(const char* id, float plain)
    {
        auto* p = state->getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(plain));
    }
    float get(const char* id) { return state->getRawParameterValue(id)->load(); }
    std::unique_ptr<juce::AudioProcessorValueTreeState> state;
};

// The processor's map behind the editor's one NoteMapUndo, as the editor wires it.
struct MapSession {
    shell::UndoHost host;
    NoteMapState live;
    NoteMapUndo undo;
    int reads = 0;
    unsigned token = 1;
    int focused = -1;
    bool kitAnalysis = true;
    LastArticulationInfo hat, tom;

    MapSession()
    {
        undo.host = &host;
        undo.readState = [this] { return live; };
        undo.writeState = [this](const NoteMapState& s) { live = s; };
    }
    MidiView::Hooks hooks()
    {
        MidiView::Hooks h;
        h.readNoteMap = [this] {
            ++reads;
            return live;
        };
        h.applyNoteMap = [this](const NoteMapState& s) { undo.apply(s); };
        h.focusedLane = [this] { return focused; };
        h.changeToken = [this] { return token; };
        h.kitAnalysisAvailable = [this] { return kitAnalysis; };
        h.lastArticulation = [this](int lane) { return lane == 2 ? hat : tom; };
        return h;
    }
};

// A click that switches an auto toggle off; the toggles are disabled while the model
// has no zem, so the click runs directly.
void clickOff(juce::Button& toggle)
{
    toggle.setToggleState(false, juce::dontSendNotification);
    toggle.onClick();
}

class MidiPageTest : public test::WidgetTest {
protected:
    InputProcessor proc;
    MapSession s;
    edit::EditViewModel model;
    std::unique_ptr<MidiView> page;

    void SetUp() override
    {
        test::WidgetTest::SetUp();
        page = std::make_unique<MidiView>(proc.state.get());
        page->paramUndo.host = &s.host;
        page->setHooks(s.hooks());
        page->attachModel(model);
        page->setSize(1480, 920);
    }
    void TearDown() override
    {
        page.reset();
        test::WidgetTest::TearDown();
    }
    const NoteMapRow* findRow(int kind, int lane, int slot) const
    {
        for (const auto& r : page->rows)
            if (r.kind == kind && r.lane == lane && r.slot == slot)
                return &r;
        return nullptr;
    }
};

// Without a record the page shows GM and "MULTIPLE" and the port on, and no control
// edits anything; a record whose members are all empty is the same page.
TEST_F(MidiPageTest, WithoutHooksThePageShowsGmAndEditsNothing)
{
    for (const bool empty : {false, true}) {
        MidiView bare(proc.state.get());
        if (empty)
            bare.setHooks({});
        bare.setSize(1480, 920);
        EXPECT_EQ(bare.presetGroup.selected, 0);
        EXPECT_EQ(bare.clipGroup.selected, 1);
        EXPECT_TRUE(bare.virtualPortToggle.getToggleState());
        EXPECT_EQ(bare.noteMap, NoteMap{});
        bare.presetGroup.pick(1);
        bare.clipGroup.pick(0);
        bare.ccToggle->triggerClick();
        bare.setLaneNote(0, 40);
        bare.answerRowMenu(1040, 0, -1);
        test::pumpMessages(20);
        EXPECT_EQ(bare.noteMap, NoteMap{});
        EXPECT_EQ(bare.presetGroup.selected, 0);
        bare.openTriggerRanges(2);  // no overlay hook: nothing
    }
}

// The preset table: CUSTOM keeps every field, GM/SD3/EZD replace the whole map (splits
// and both switches too), and SD3 and EZD differ only in the preset.
TEST_F(MidiPageTest, PresetsWriteTheirTableAndCustomKeepsTheMap)
{
    NoteMap odd;
    odd.mode = 0;
    odd.switchA = 0;
    odd.opennessCc = 11;
    odd.laneNotes[1] = {40, 3};
    odd.tomsAuto = 0;
    odd.hatAuto = 0;
    odd.tomNotes = {1, 2, 3, 4};
    odd.hatSplits = {0.2f, 0.3f};
    odd.extraBytes = {9, 9};
    s.live.map = odd;
    page->syncFromModel();

    page->presetGroup.pick(3);
    NoteMap custom = odd;
    custom.mode = 3;
    EXPECT_EQ(s.live.map, custom);

    page->presetGroup.pick(1);
    const NoteMap sd3 = s.live.map;
    page->presetGroup.pick(2);
    NoteMap ezd = s.live.map;
    EXPECT_EQ(sd3.mode, 1);
    EXPECT_EQ(ezd.mode, 2);
    ezd.mode = 1;
    EXPECT_EQ(ezd, sd3);
    EXPECT_EQ(sd3.laneNotes[3].note, 47);
    EXPECT_EQ((std::array<std::uint8_t, 4>{41, 43, 47, 48}), sd3.tomNotes);
    EXPECT_EQ(sd3.switchB, 1);
    EXPECT_EQ(sd3.extraBytes, odd.extraBytes);  // bytes after the known fields pass through

    page->presetGroup.pick(0);
    NoteMap gm;
    gm.extraBytes = odd.extraBytes;
    EXPECT_EQ(s.live.map, gm);
    EXPECT_EQ(page->presetGroup.selected, 0);
    // A map read back with a preset past the group leaves the selection alone.
    s.live.map.mode = 7;
    page->syncFromModel();
    EXPECT_EQ(page->presetGroup.selected, 0);
}

// The edit table: lane, slot and auto edits turn the map CUSTOM, the CC toggle and the
// clip choice do not; notes clamp to 0..127 and out-of-range lanes and slots change
// nothing. Each write is one "MIDI map" step that undo takes back byte for byte.
TEST_F(MidiPageTest, EachEditIsOneMidiMapStepAndSetsCustomAsTheTableSays)
{
    struct Case {
        const char* name;
        std::function<void(MidiView&)> edit;
        std::function<bool(const NoteMapState&)> changed;
        bool custom;
        bool step;
    };
    const std::vector<Case> cases = {
        {"lane note", [](MidiView& p) { p.setLaneNote(1, 40); },
         [](const NoteMapState& m) { return m.map.laneNotes[1].note == 40; }, true, true},
        {"lane note 200 clamps", [](MidiView& p) { p.setLaneNote(0, 200); },
         [](const NoteMapState& m) { return m.map.laneNotes[0].note == 127; }, true, true},
        {"hat slot", [](MidiView& p) { p.setSlotNote(2, 1, 60); },
         [](const NoteMapState& m) { return m.map.hatNotes[1] == 60; }, true, true},
        {"tom slot", [](MidiView& p) { p.setSlotNote(3, 3, -5); },
         [](const NoteMapState& m) { return m.map.tomNotes[3] == 0; }, true, true},
        {"hat auto", [](MidiView& p) { clickOff(*p.hatAutoToggle); },
         [](const NoteMapState& m) { return m.map.hatAuto == 0; }, true, true},
        {"toms auto", [](MidiView& p) { clickOff(*p.tomsAutoToggle); },
         [](const NoteMapState& m) { return m.map.tomsAuto == 0; }, true, true},
        {"cc toggle", [](MidiView& p) { p.ccToggle->triggerClick(); },
         [](const NoteMapState& m) { return m.map.switchA == 0; }, false, true},
        {"one track", [](MidiView& p) { p.clipGroup.pick(0); }, [](const NoteMapState& m) { return m.oneTrack; },
         false, true},
        {"lane 6 writes back unchanged", [](MidiView& p) { p.setLaneNote(6, 40); },
         [](const NoteMapState&) { return true; }, false, false},
        {"lane -1", [](MidiView& p) { p.setLaneNote(-1, 40); }, [](const NoteMapState&) { return true; }, false, false},
        {"hat slot 3", [](MidiView& p) { p.setSlotNote(2, 3, 40); }, [](const NoteMapState&) { return true; }, false,
         false},
        {"slot on the snare", [](MidiView& p) { p.setSlotNote(1, 0, 40); }, [](const NoteMapState&) { return true; },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.live = {};
        s.host.history.clearUndoHistory();
        page->syncFromModel();
        const auto before = bytes(s.live);
        const int undoSteps = s.host.history.getNumActionsInCurrentTransaction();
        c.edit(*page);
        test::pumpMessages(10);
        EXPECT_TRUE(c.changed(s.live));
        EXPECT_EQ(s.live.map.mode, c.custom ? 3 : 0);
        EXPECT_EQ(page->noteMap.mode, s.live.map.mode);  // synced after the edit
        EXPECT_EQ(s.host.history.canUndo(), c.step) << undoSteps;
        if (!c.step) {
            EXPECT_EQ(bytes(s.live), before);
            continue;
        }
        EXPECT_EQ(s.host.history.getUndoDescription(), "MIDI map");
        const auto after = bytes(s.live);
        s.host.step(false);
        EXPECT_EQ(bytes(s.live), before);
        EXPECT_FALSE(s.host.history.canUndo());
        s.host.step(true);
        EXPECT_EQ(bytes(s.live), after);
    }
}

// "Trigger from MIDI" and the input channel are parameter steps with their names;
// the channel chip walks its items by index, and automation past them clears it.
TEST_F(MidiPageTest, TheInputCardEditsItsParametersAsNamedSteps)
{
    page->triggerToggle->triggerClick();
    test::pumpMessages(20);
    EXPECT_EQ(proc.get("input.midiTrigger"), 1.0f);
    EXPECT_EQ(s.host.history.getUndoDescription(), "Trigger from MIDI");
    s.host.step(false);
    EXPECT_EQ(proc.get("input.midiTrigger"), 0.0f);
    test::pumpMessages(20);
    EXPECT_FALSE(page->triggerToggle->getToggleState());

    page->channelChip.setSelectedItemIndex(10, juce::sendNotificationSync);
    EXPECT_EQ(proc.get("input.midiChannel"), 10.0f);
    EXPECT_EQ(s.host.history.getUndoDescription(), "MIDI input channel");
    s.host.step(false);
    EXPECT_EQ(proc.get("input.midiChannel"), 0.0f);
    test::pumpMessages(20);
    EXPECT_EQ(page->channelChip.getSelectedId(), 1);  // "ANY"

    struct Case {
        float value;
        int id;
    };
    // Automation between channels rounds (3.7 is channel 4); past the last it stops at 16.
    for (const Case c : {Case{4.0f, 5}, Case{3.7f, 5}, Case{16.0f, 17}, Case{40.0f, 17}, Case{0.0f, 1}}) {
        proc.set("input.midiChannel", c.value);
        test::pumpMessages(20);
        EXPECT_EQ(page->channelChip.getSelectedId(), c.id) << c.value;
    }
}

// Without kit analysis the switches show off without a write, the CC toggle and the
// clip choice hide, no header rows are laid out and trigger ranges refuse.
TEST_F(MidiPageTest, WithoutKitAnalysisTheAutoPartsHideAndNothingIsWritten)
{
    bool overlay = false;
    auto h = s.hooks();
    h.showOverlay = [&overlay](std::unique_ptr<juce::Component>, int) { overlay = true; };
    s.kitAnalysis = false;
    s.focused = 1;
    page->setHooks(h);
    EXPECT_FALSE(page->hatAutoToggle->getToggleState());
    EXPECT_FALSE(page->tomsAutoToggle->getToggleState());
    EXPECT_EQ(s.live.map.hatAuto, 1);
    EXPECT_FALSE(s.host.history.canUndo());
    EXPECT_FALSE(page->ccToggle->isVisible());
    EXPECT_FALSE(page->clipGroup.isVisible());
    for (const int lane : {2, 3}) {
        s.focused = lane;
        page->syncFromModel();
        ASSERT_EQ(page->rows.size(), 1u);
        EXPECT_EQ(page->rows[0].kind, 0);
        EXPECT_FALSE(page->hatAutoToggle->isVisible());
    }
    page->openTriggerRanges(2);
    EXPECT_FALSE(overlay);
}

// The table's rows (13 in kit view with both switches on), the 300 px page, and the
// CC row only in kit view or on the hi-hat lane.
TEST_F(MidiPageTest, TheRowsAndTheNormalArrangement)
{
    ASSERT_EQ(page->rows.size(), 13u);
    const std::vector<int> kinds = {0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 2, 0, 0};
    for (std::size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(page->rows[i].kind, kinds[i]) << i;
    // Rows stack down the table, inside the card, and never overlap.
    for (std::size_t i = 1; i < page->rows.size(); ++i)
        EXPECT_EQ(page->rows[i].rowRect.getY(), page->rows[i - 1].rowRect.getBottom());
    EXPECT_TRUE(page->noteMapPanel.contains(page->tableArea));
    EXPECT_EQ(page->ccRow.getY(), page->tableArea.getBottom());
    EXPECT_EQ(page->ccRow.getHeight(), 32);
    const NoteMapRow* header = findRow(1, 2, -1);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->rangeButton.getWidth(), 20);
    EXPECT_EQ(header->rangeButton.getRight(), header->rowRect.getRight() - 2);
    EXPECT_TRUE(page->hatAutoToggle->isVisible());
    EXPECT_LE(header->labelRect.getRight(), page->hatAutoToggle->getX());

    page->setSize(300, 920);
    EXPECT_EQ(page->noteMapPanel.getWidth(), 264);
    EXPECT_EQ(page->pianoRoll()->getWidth(), 0);

    struct Case {
        int focused;
        std::size_t rows;
        bool cc;
    };
    for (const Case c : {Case{0, 1, false}, Case{2, 4, true}, Case{3, 5, false}}) {
        s.focused = c.focused;
        page->syncFromModel();
        EXPECT_EQ(page->rows.size(), c.rows) << c.focused;
        EXPECT_EQ(page->ccToggle->isVisible(), c.cc) << c.focused;
    }
    // The hi-hat with its articulation notes off: the header and one ALL HITS row.
    s.focused = 2;
    s.live.map.hatAuto = 0;
    page->syncFromModel();
    ASSERT_EQ(page->rows.size(), 2u);
    EXPECT_TRUE(page->rows[1].single);
    EXPECT_EQ(page->rows[1].height, 26);
}

// The wide arrangement: a short page splits the groups into two balanced columns,
// the hi-hat group carrying the CC row's 32 px; a tall one keeps one column.
TEST_F(MidiPageTest, TheWideArrangementBalancesTwoColumns)
{
    page->setRoomLayout(true);
    page->setSize(2400, 900);
    EXPECT_EQ(page->noteMapPanel.getWidth(), 286);
    EXPECT_EQ(page->inputPanel.getX(), 16 + 286 + 22);
    EXPECT_EQ(page->inputPanel.getWidth(), 286);

    page->setSize(2400, 420);
    EXPECT_EQ(page->noteMapPanel.getWidth(), 568);
    // Groups: kick 28, snare 28, hat 106 + 32, toms 132, ride 28, crash 28 = 382.
    // Column one takes kick, snare, hat (194): max(194, 188) is the smallest.
    const NoteMapRow* toms = findRow(1, 3, -1);
    const NoteMapRow* hat = findRow(1, 2, -1);
    ASSERT_NE(toms, nullptr);
    ASSERT_NE(hat, nullptr);
    EXPECT_EQ(hat->rowRect.getX(), page->tableArea.getX());
    EXPECT_EQ(toms->rowRect.getX(), page->tableArea.getX() + 282);
    EXPECT_EQ(toms->rowRect.getY(), page->tableArea.getY());
    EXPECT_EQ(page->tableArea.getHeight(), 194);
    EXPECT_EQ(page->ccRow, juce::Rectangle<int>(page->tableArea.getX(), page->tableArea.getY() + 162, 262, 32));

    page->setRoomLayout(false);
    EXPECT_EQ(page->noteMapPanel.getX(), 18);
}

// The row menu: its ids and titles, the ticks, the HALF title, and what answers write.
TEST_F(MidiPageTest, TheRowMenuOffersNoteChannelAndOpennessAndWritesCustom)
{
    const auto items = [](const juce::PopupMenu& menu) {
        std::vector<const juce::PopupMenu::Item*> out;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            out.push_back(&it.getItem());
        return out;
    };
    const juce::PopupMenu hatHalf = page->buildRowMenu(2, 1);
    const auto top = items(hatHalf);
    ASSERT_EQ(top.size(), 4u);  // note, channel, separator, openness
    EXPECT_EQ(top[0]->text, "HALF Note: " + PianoRoll::noteText(44));
    EXPECT_EQ(top[1]->text, "Channel: 10");
    EXPECT_TRUE(top[2]->isSeparator);
    EXPECT_EQ(top[3]->text, "Openness CC: 4");
    int tickedChannels = 0;
    for (const auto* it : items(*top[1]->subMenu)) {
        EXPECT_GE(it->itemID, 2001);
        EXPECT_LE(it->itemID, 2016);
        tickedChannels += it->isTicked ? 1 : 0;
        if (it->isTicked) {
            EXPECT_EQ(it->itemID, 2010);
        }
    }
    EXPECT_EQ(tickedChannels, 1);
    const auto cc = items(*top[3]->subMenu);
    ASSERT_EQ(cc.size(), 8u);
    EXPECT_EQ(cc[2]->text, "4 (Foot)");
    EXPECT_TRUE(cc[2]->isTicked);
    EXPECT_EQ(cc[4]->itemID, 5016);
    const auto groups = items(*cc[7]->subMenu);
    ASSERT_EQ(groups.size(), 8u);
    EXPECT_EQ(groups[7]->text, juce::String(juce::CharPointer_UTF8("112\xe2\x80\x93" "127")));
    EXPECT_EQ(items(*groups[1]->subMenu)[0]->itemID, 5016);
    int notes = 0;
    for (juce::PopupMenu::MenuItemIterator it(*top[0]->subMenu, true); it.next();)
        if (it.getItem().subMenu == nullptr) {
            EXPECT_EQ(it.getItem().itemID, 1000 + notes);
            ++notes;
        }
    EXPECT_EQ(notes, 128);
    EXPECT_EQ(items(page->buildRowMenu(3, 0)).size(), 2u);  // no openness on the toms

    // Answers: "4 (Foot)" after CC 11, channel 1 on the snare only, a slot note, and ids
    // outside every range.
    s.live.map.opennessCc = 11;
    page->answerRowMenu(5004, 2, 1);
    EXPECT_EQ(s.live.map.opennessCc, 4);
    EXPECT_EQ(s.live.map.mode, 3);
    EXPECT_EQ(page->noteMap.opennessCc, 4);
    NoteMapState before = s.live;
    page->answerRowMenu(2001, 1, -1);
    before.map.laneNotes[1].channel = 1;
    EXPECT_EQ(s.live, before);
    page->answerRowMenu(1040, 2, 1);
    EXPECT_EQ(s.live.map.hatNotes[1], 40);
    before = s.live;
    for (const int id : {0, 999, 1128, 2000, 2017, 4999, 5128})
        page->answerRowMenu(id, 1, -1);
    EXPECT_EQ(s.live, before);
}

// A click on a note cell of a GM map turns CUSTOM first, then opens the row's menu at
// the pointer; picking note 40 in it maps the snare to 40.
TEST_F(MidiPageTest, AClickOnAGmNoteCellTurnsCustomThenOpensTheMenu)
{
    std::function<void(int)> answer;
    juce::Rectangle<int> area;
    page->showMenu = [&](juce::PopupMenu, juce::Rectangle<int> at, std::function<void(int)> a) {
        area = at;
        answer = std::move(a);
    };
    const NoteMapRow* snare = findRow(0, 1, -1);
    ASSERT_NE(snare, nullptr);
    const juce::Point<float> at = snare->rowRect.getCentre().toFloat();
    page->mouseDown(test::mouseAt(*page, at));
    EXPECT_EQ(s.live.map.mode, 3);
    ASSERT_TRUE(answer);
    EXPECT_EQ(area, juce::Rectangle<int>(snare->rowRect.getCentreX(), snare->rowRect.getY(), 1, snare->rowRect.getHeight()));
    answer(1040);
    EXPECT_EQ(s.live.map.laneNotes[1].note, 40);
    // The header's gear asks for the hand and names the trigger ranges.
    const NoteMapRow* header = findRow(1, 3, -1);
    ASSERT_NE(header, nullptr);
    page->mouseMove(test::mouseAt(*page, header->rangeButton.getCentre().toFloat()));
    EXPECT_EQ(page->hoverRangeLane, 3);
    EXPECT_EQ(page->getTooltip(), "Tom trigger ranges: set where hits split into floor, low, mid and high");
    page->mouseExit(test::mouseAt(*page, {0, 0}));
    EXPECT_EQ(page->hoverRangeLane, -1);
    EXPECT_EQ(page->getTooltip(), "");
}

// The flash envelope at the Part's times, none for a start ahead of the clock; the
// tick picks a new sequence up and repaints until dark.
TEST_F(MidiPageTest, TheArticulationFlashRisesHoldsAndFades)
{
    struct Case {
        std::uint32_t t;
        float e;
    };
    for (const Case c : {Case{35, 0.5f}, Case{70, 1.0f}, Case{349, 1.0f}, Case{590, 0.5f}, Case{829, 1.0f / 480.0f},
                         Case{830, 0.0f}})
        EXPECT_NEAR(articulationFlash(1, 1000 + c.t, 1000), c.e, 1e-6f) << c.t;
    EXPECT_EQ(articulationFlash(1, 1000, 1010), 0.0f);
    EXPECT_EQ(articulationFlash(0, 1035, 1000), 0.0f);

    std::uint32_t now = 5000;
    page->clockMs = [&now] { return now; };
    s.hat = {1, 1, true, 0.5f, 1};
    page->vizTick();
    EXPECT_EQ(page->hatFlashSlot, 1);
    EXPECT_FALSE(page->flashing);  // the rise starts at 0
    now += 35;
    page->vizTick();
    EXPECT_TRUE(page->flashing);
    EXPECT_NEAR(page->flashOf(2, 1, now), 0.5f, 1e-6f);
    EXPECT_EQ(page->flashOf(2, 0, now), 0.0f);
    // A hit that chose no articulation lights no row, whatever its shown layer.
    s.tom = {4, 2, false, 0.0f, 2};
    page->vizTick();
    EXPECT_EQ(page->tomFlashSlot, -1);
    now += 900;
    page->vizTick();
    EXPECT_FALSE(page->flashing);
}

// Painting: the cards, the row names and note colours, the 30 px row, the CC pill.
TEST_F(MidiPageTest, ThePagePaintsItsCardsRowsAndPill)
{
    auto rec = test::record(*page);
    for (const char* t : {"NOTEMAP", "INPUT", "OUTPUT", "Kick", "Snare", "CLOSED", "HALF", "FLOOR", "AUTO",
                          "TriggerfromMIDI", "Channel", "VirtualMIDIport", "MIDIclip", "Hi-hatopenness", "CC4"})
        EXPECT_NE(rec.findText(t), nullptr) << t;
    // The note label is the run after the lane's name, right-aligned 3 px left of the arrow.
    const auto kickNote = [](const test::RecordingContext& r) -> const test::DrawOp* {
        const auto runs = r.textRuns();
        for (std::size_t i = 0; i + 1 < runs.size(); ++i)
            if (runs[i]->text == "Kick")
                return runs[i + 1];
        return nullptr;
    };
    ASSERT_NE(kickNote(rec), nullptr) << rec.dump();
    EXPECT_EQ(kickNote(rec)->colour(), test::dark(text));  // GM: P8
    const NoteMapRow* kick = findRow(0, 0, -1);
    ASSERT_NE(kick, nullptr);
    EXPECT_LE(kickNote(rec)->rect.getRight(), static_cast<float>(kick->rowRect.getRight() - 14 - 3) + 0.5f);
    EXPECT_EQ(rec.findText("Kick")->colour(), test::dark(textBright));
    page->presetGroup.pick(3);
    rec = test::record(*page);
    ASSERT_NE(kickNote(rec), nullptr);
    EXPECT_EQ(kickNote(rec)->colour(), test::dark(textBright));  // CUSTOM: P7

    // The flash fill at full envelope: the row colour at alpha round(0.32 * 255).
    std::uint32_t now = 100;
    page->clockMs = [&now] { return now; };
    s.hat = {1, 0, true, 0.1f, 0};
    page->vizTick();
    now += 200;
    rec = test::record(*page);
    const juce::Colour glow = test::dark(laneHat).withAlpha(static_cast<std::uint8_t>(82));
    EXPECT_FALSE(rec.inColour(glow).empty());

    // Outside kit view the single row is the page's lane, by its name.
    s.focused = 1;
    page->syncFromModel();
    rec = test::record(*page);
    EXPECT_NE(rec.findText("Snare"), nullptr);
    EXPECT_EQ(rec.findText("Drum"), nullptr);
}

// The cards' and the roll's soft shadows in the dark palette, none in the light one; the
// CC pill ends the toggle's width and 6 px short of its row; a 30 px row gives the arrow
// 14 px, a 3 px gap and the note label 13 px.
TEST_F(MidiPageTest, ShadowsThePillsRoomAndANarrowRow)
{
    const auto gradients = [](const test::RecordingContext& r) {
        int n = 0;
        for (const auto& op : r.ops)
            n += op.isGradient() ? 1 : 0;
        return n;
    };
    EXPECT_GE(gradients(test::record(*page)), 4 * 6);  // six rings round each card and the roll
    Theme::get().setThemeIndex(1);
    EXPECT_EQ(gradients(test::record(*page)), 0);
    Theme::get().setThemeIndex(0);

    auto rec = test::record(*page);
    const auto* pill = rec.findText("CC4");
    ASSERT_NE(pill, nullptr);
    const int room = page->ccRow.getWidth() - page->ccToggle->getWidth() - 6;
    bool boxAtRoom = false;
    for (const auto* op : rec.inColour(test::dark(bgInset)))
        if (op->kind == test::DrawOp::Kind::fillPath && page->ccRow.toFloat().contains(op->path.getBounds().getCentre()))
            boxAtRoom = boxAtRoom || std::abs(op->path.getBounds().getRight() - static_cast<float>(page->ccRow.getX() + room)) < 0.01f;
    EXPECT_TRUE(boxAtRoom) << rec.dump();
    EXPECT_LT(pill->rect.getRight(), static_cast<float>(page->ccToggle->getX()));

    // A page 90 px wide: rows of 30 px.
    page->setSize(90, 920);
    const NoteMapRow* kick = findRow(0, 0, -1);
    ASSERT_NE(kick, nullptr);
    ASSERT_EQ(kick->rowRect.getWidth(), 30);
    rec = test::record(*page);
    const float x = static_cast<float>(kick->rowRect.getX());
    const float cy = kick->rowRect.toFloat().getCentreY();
    bool arrow = false;
    for (const auto* op : rec.inColour(test::dark(textMuted)))
        if (op->kind == test::DrawOp::Kind::fillPath && std::abs(op->path.getBounds().getCentreY() - cy) < 2.0f)
            arrow = arrow || std::abs(op->path.getBounds().getCentreX() - (x + 16.0f + 7.0f)) < 0.01f;
    EXPECT_TRUE(arrow) << "the arrow centred in the last 14 px";
    for (const auto* run : rec.textRuns())
        if (run->colour() == test::dark(text) && std::abs(run->rect.getCentreY() - cy) < 4.0f) {
            EXPECT_GE(run->rect.getX(), x - 0.5f) << run->text;
            EXPECT_LE(run->rect.getRight(), x + 13.5f) << run->text;  // shortened into 13 px
        }
}

// A drag folder that cannot be written, with hits to export: the chip says WriteFailed
// in the warning colour and a press past the threshold starts no drag.
TEST_F(MidiPageTest, AnUnwritableDragFolderGivesWriteFailedAndNoDrag)
{
    KV6_SKIP_IF_ROOT();
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("locked-midi");
    folder.deleteRecursively();
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(folder.setReadOnly(true));
    auto h = s.hooks();
    h.hasExportableHits = [] { return true; };
    h.midiDragFileCurrent = [] { return false; };
    h.midiDragFile = [folder](int) {
        const juce::File file = folder.getChildFile("Kit.mid");
        file.replaceWithText("MThd");
        return file;
    };
    page->setHooks(h);
    auto& chip = page->dragChip;
    EXPECT_EQ(chip.state, MidiDragChip::State::WriteFailed);
    EXPECT_EQ(chip.getTooltip(), dragChipTooltip(MidiDragChip::State::WriteFailed));
    std::vector<juce::String> drags;
    chip.startExternalDrag = [&](const juce::String& path) { drags.push_back(path); };
    const juce::Point<float> at{40.0f, 17.0f};
    chip.mouseDown(test::mouseAt(chip, at));
    chip.mouseDrag(test::mouseAt(chip, at.translated(30.0f, 0.0f), {}, 1, true, at));
    EXPECT_TRUE(drags.empty());
    const auto rec = test::record(chip);
    ASSERT_NE(rec.findText("Kit.mid"), nullptr);
    EXPECT_EQ(rec.findText("Kit.mid")->colour(), test::dark(warn));
    folder.setReadOnly(false);
    folder.deleteRecursively();
}

// The glyphs: a 2 px stroke at scales 1, 1.5 and 2, the tom heads' widths, the gear's radii.
TEST(MidiGlyphs, StrokeWidthsTomHeadsAndGearRadii)
{
    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        float w = 0.0f;
        articulationGlyphPath(4, scale, {}, w);
        EXPECT_NEAR(w * scale, std::round(1.8333334f * scale), 1e-5f) << scale;
        EXPECT_NEAR(w, 2.0f, 1e-5f) << scale;
    }
    const float heads[] = {15.333f, 13.0f, 10.667f, 8.333f};
    for (int kind = 0; kind < 4; ++kind) {
        float w = 0.0f;
        // The head is the first sub-path: its points span its box.
        const juce::Path p = articulationGlyphPath(kind, 1.0f, {}, w);
        float left = 1e9f, right = -1e9f;
        int starts = 0;
        for (juce::Path::Iterator it(p); it.next();) {
            if (it.elementType == juce::Path::Iterator::startNewSubPath && ++starts > 1)
                break;
            const int points = it.elementType == juce::Path::Iterator::cubicTo       ? 3
                               : it.elementType == juce::Path::Iterator::quadraticTo ? 2
                               : it.elementType == juce::Path::Iterator::closePath   ? 0
                                                                                     : 1;
            const float xs[] = {it.x1, it.x2, it.x3};
            for (int i = 0; i < points; ++i) {
                left = std::min(left, xs[i]);
                right = std::max(right, xs[i]);
            }
        }
        EXPECT_NEAR(right - left, heads[kind], 1e-3f) << kind;
    }
    float w = 0.0f;
    const juce::Rectangle<float> floorBox = articulationGlyphPath(0, 1.0f, {}, w).getBounds();
    EXPECT_EQ(articulationGlyphPath(7, 1.0f, {}, w).getBounds(), floorBox);
    EXPECT_EQ(articulationGlyphPath(-1, 1.0f, {}, w).getBounds(), floorBox);

    const juce::Path gear = gearGlyphPath({0, 0, 20, 20}, w);
    EXPECT_NEAR(w, 1.87f, 1e-4f);
    EXPECT_NEAR(gear.getBounds().getWidth(), 2 * 8.075f, 1e-3f);
    EXPECT_TRUE(gearGlyphPath({0, 0, 3, 3}, w).isEmpty());
}

// Ticks: a moved token syncs within 8 ticks; 10,000 "input.midiTrigger" changes from
// another thread give one sync; a hidden page takes no tick.
TEST_F(MidiPageTest, TicksAndParameterChangesSyncOnce)
{
    const unsigned before = page->syncCount;
    s.token = 2;
    for (int i = 0; i < 7; ++i)
        page->vizTick();
    EXPECT_EQ(page->syncCount, before);
    page->vizTick();
    EXPECT_EQ(page->syncCount, before + 1);

    const unsigned start = page->syncCount;
    std::thread host([this] {
        for (int i = 0; i < 10000; ++i)
            proc.set("input.midiTrigger", static_cast<float>(i % 2));
    });
    host.join();
    test::pumpMessages(50);
    EXPECT_EQ(page->syncCount, start + 1);

    // A change of input mode to LIVE: the next sync shows the chip's LiveMode.
    proc.set("input.mode", 0.0f);
    test::pumpMessages(50);
    EXPECT_EQ(page->dragChip.state, MidiDragChip::State::LiveMode);

    EXPECT_FALSE(page->takesTicks());  // never on screen here
    page->pageOverlay = true;
    EXPECT_FALSE(page->takesTicks());
}

// The view listener: the page's own publication (source 1) is ignored; another source
// places the roll at the model's view, zoom and start limited to the timeline.
TEST_F(MidiPageTest, TheViewListenerFollowsOtherSourcesOnly)
{
    PianoRoll& roll = *page->pianoRoll();
    ASSERT_GT(roll.gridWidth, 0);
    const auto notify = [this](std::int32_t source) {
        for (const auto& listener : std::vector(model.viewListeners))
            if (listener)
                listener(source);
    };
    auto& g = model.viewGeometry;
    g.samplesPerPixel = 7.0;
    g.viewStart = 500;
    g.timelineLength = 100000;
    const double zoomBefore = roll.samplesPerPixel;
    notify(1);
    EXPECT_EQ(roll.samplesPerPixel, zoomBefore);
    EXPECT_FALSE(roll.viewPlaced);
    notify(0);
    EXPECT_TRUE(roll.viewPlaced);
    EXPECT_TRUE(roll.zoomed);
    EXPECT_EQ(roll.samplesPerPixel, 7.0);
    EXPECT_EQ(roll.viewStart, 500);
    EXPECT_GE(roll.timelineLength, 100000);
    // Past the timeline: the zoom stops at the whole timeline, the start at 0.
    g.samplesPerPixel = 1.0e9;
    g.viewStart = 1 << 30;
    notify(0);
    EXPECT_DOUBLE_EQ(roll.samplesPerPixel,
                     std::max(static_cast<double>(roll.timelineLength) / roll.gridWidth, 0.25));
    EXPECT_EQ(roll.viewStart, 0);
    // The roll's own change is published with source 1, which the page's listener skips.
    std::vector<std::int32_t> heard;
    model.viewListeners.push_back([&heard](const std::int32_t& source) { heard.push_back(source); });
    roll.samplesPerPixel = 3.0;
    roll.viewStart = 0;
    const std::int32_t revision = g.revision;
    roll.onViewChanged();
    EXPECT_EQ(heard, std::vector<std::int32_t>{1});
    EXPECT_EQ(g.revision, revision + 1);
    EXPECT_EQ(g.samplesPerPixel, 3.0);
    EXPECT_EQ(roll.samplesPerPixel, 3.0);
    model.viewListeners.pop_back();
    // The page's entry leaves with the page.
    const std::size_t entries = model.viewListeners.size();
    page.reset();
    EXPECT_EQ(model.viewListeners.size(), entries - 1);
}

// A map read back damaged (notes past 127, channels 0 and 17, a preset of 7, NaN splits,
// no extra bytes) is shown and offered in the menu without a write; the first edit
// writes the map back with only its own field changed.
TEST_F(MidiPageTest, ADamagedMapIsShownAndOnlyTheEditedFieldChanges)
{
    s.live.map.laneNotes[0] = {200, 0};
    s.live.map.laneNotes[1] = {38, 17};
    s.live.map.mode = 7;
    s.live.map.tomSplitsHz = {std::nanf(""), 155.0f, 210.0f};
    s.live.map.extraBytes.clear();
    page->syncFromModel();
    EXPECT_FALSE(s.host.history.canUndo());
    const auto rec = test::record(*page);
    EXPECT_NE(rec.findText("Kick"), nullptr);
    const juce::PopupMenu menu = page->buildRowMenu(0, -1);
    juce::PopupMenu::MenuItemIterator it(menu);
    ASSERT_TRUE(it.next());
    ASSERT_TRUE(it.next());
    EXPECT_EQ(it.getItem().text, "Channel: 0");
    NoteMapState expected = s.live;
    page->answerRowMenu(2003, 1, -1);
    expected.map.laneNotes[1].channel = 3;
    expected.map.mode = 3;
    EXPECT_EQ(bytes(s.live), bytes(expected));
}

// A tree without "input.mode" and no lane hook: the page takes it as KIT.
TEST_F(MidiPageTest, ATreeWithoutInputModeIsKit)
{
    struct Bare final : test::StubProcessor<> {
        Bare() : state(*this, nullptr, "P", {std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"x", 1}, "x", false)}) {}
        juce::AudioProcessorValueTreeState state;
    } bare;
    MidiView p(&bare.state);
    p.setSize(1480, 920);
    EXPECT_TRUE(p.kitView());
    EXPECT_EQ(p.rows.size(), 13u);
    EXPECT_EQ(p.dragChip.fileName, "Kit.mid");
}

}  // namespace
}  // namespace kv6::ui::midiview
