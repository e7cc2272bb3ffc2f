// The MIDI page end to end on the virtual display: the real processor as the
// standalone application with its real editor, a take of planted snares loaded and
// analysed in Drum mode, the snare moved to note 40 on channel 16 and the tempo to
// 90 bpm through the page's record (each one undo step). The page is shown through
// the view tabs' switch; a screenshot goes to build/screenshots and the OUTPUT
// card's toggle and drag chip are checked at their laid-out rectangles in the window
// and in the picture. xdotool presses the chip and drags it: the file the drag
// carries is read back by python3-mido, one note per planted hit on the note map's
// numbers at the session tempo's ticks; after undoing the tempo the next drag
// carries 120 bpm ticks. In LIVE mode the chip has nothing to drag.
// The page's piano roll quantizes the loaded take: xdotool clicks its QUANTIZE button
// with nothing selected, the shell presents the page's dialog (checked in a screenshot
// at its laid-out rectangles), Return answers it once, the snare notes land on the 1/16
// grid as one step, the chip's file (read by python3-mido) has each on its 1/16 tick, and
// Ctrl+Z in the window puts them back; a note dragged by the pointer onto a beat of the
// 1/4 grid is on that beat's tick in the next file.
// On the roll xdotool drags a note by a bar, drags a stem in the velocity lane, draws a
// note with tool 2 and erases one with tool 3; each is one named step, undone by a click
// on the title bar's Undo button, after which the log is empty and the notes are as loaded.
// The NOTE MAP, INPUT and OUTPUT cards in KIT mode in the normal (1480 x 920) and the
// wide (a 2400 x 900 room) arrangement are checked in screenshots at their laid-out
// rectangles; then, on the snare lane, xdotool picks SD3, opens the snare row's menu and
// picks note 40 with the keys, toggles "Trigger from MIDI" and undoes it with Ctrl+Z,
// undoes the note (the card shows the old one at once) and redoes it,
// and drags the chip through JUCE's own XDND drag onto a drop target standing in for a
// DAW track; python3-mido reads the dropped file: one note per hit on note 40.
#include "EditorWindow.h"
#include "WidgetTest.h"
#include "midi/PlantedTake.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/edit/model/HitSelection.h"
#include "ui/midiview/MidiViewHooks.h"
#include "ui/midiview/QuantizeModal.h"
#include "ui/midiview/TriggerRangeOverlay.h"
#include "ui/shell/Shell.h"
#include "ui/widgets/Theme.h"

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"
#include <X11/Xatom.h>
#include "XdndTarget.h"

namespace kv6::test {
namespace {

using State = ui::midiview::MidiDragChip::State;

class MidiPageDisplay : public WidgetTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> made;
    Kolvaren6AudioProcessorEditor* editor = nullptr;
    ui::midiview::MidiView* page = nullptr;
    juce::File folder;
    std::vector<PlantedHit> planted = plantedSnares();
    std::vector<juce::String> drags;  // the files the chip's drags carried

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("midi-page-e2e");
        folder.deleteRecursively();
        ASSERT_TRUE(folder.createDirectory());
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        setMode(1.0f);  // Drum: the take is analysed into the map
        processor->prepareToPlay(drumrig::kRate, 256);
        made.reset(createKolvarenEditor(*processor));
        editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
        ASSERT_NE(editor, nullptr);
        page = dynamic_cast<ui::midiview::MidiView*>(editor->getShell()->workspace.midiView.get());
        ASSERT_NE(page, nullptr);
        page->dragChip.startExternalDrag = [this](const juce::String& path) { drags.push_back(path); };
        showOnDesktop(*editor);
        pumpFor(300);
    }
    void TearDown() override
    {
        closeEditorAndProcessor(made, processor);
        WidgetTest::TearDown();
    }

    void setMode(float mode)
    {
        auto* p = processor->parameterRoom().parameters.getParameter("input.mode");
        p->setValueNotifyingHost(p->convertTo0to1(mode));
    }
    juce::String windowId() const
    {
        return juce::String(static_cast<juce::int64>(
            reinterpret_cast<juce::pointer_sized_uint>(editor->getPeer()->getNativeHandle())));
    }
    juce::Rectangle<int> inWindow(juce::Component& c) const { return editor->getLocalArea(&c, c.getLocalBounds()); }
    juce::Rectangle<int> inWindow(juce::Rectangle<int> pageArea) const { return editor->getLocalArea(page, pageArea); }

    // The MIDI page in KIT mode at 1480 x 920, shown through the view tabs.
    void showKitPage()
    {
        ASSERT_TRUE(editor->isShowing());
        setMode(2.0f);
        editor->setSize(1480, 920);
        editor->getShell()->switchTab(2);
        pumpFor(400);
        ASSERT_TRUE(page->isShowing());
    }

    // The planted take loaded and analysed, the MIDI page shown on the snare lane, its roll.
    void showTakeOnTheRoll(const char* fileName, ui::midiview::PianoRoll*& roll)
    {
        ASSERT_TRUE(editor->isShowing());
        const juce::File take = folder.getChildFile(fileName);
        ASSERT_TRUE(writePlantedTake(take, planted));
        ASSERT_EQ(processor->standaloneLoadFile(take), "");
        const ui::midiview::MidiView::Hooks& hooks = page->hooks();
        ASSERT_TRUE(hooks.hasExportableHits);
        ASSERT_TRUE(pumpUntil([&] { return hooks.hasExportableHits(); }, 120000));
        editor->getShell()->selectLane(1);
        editor->getShell()->switchTab(2);
        pumpFor(300);
        roll = page->pianoRoll();
        ASSERT_NE(roll, nullptr);
    }

    // A press on the chip, a move 30 px to the right and a release, as the user drags it out.
    void dragChipOut()
    {
        const auto at = inWindow(page->dragChip).getCentre();
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(at.x), juce::String(at.y), "mousedown",
                    "1", "mousemove", "--window", windowId(), juce::String(at.x + 15), juce::String(at.y), "mousemove",
                    "--window", windowId(), juce::String(at.x + 30), juce::String(at.y), "mouseup", "1"});
    }
};

TEST_F(MidiPageDisplay, TheChipDragsTheSnareLaneOutOnTheNoteMapAtTheSessionTempo)
{
    ASSERT_TRUE(editor->isShowing());
    const juce::File take = folder.getChildFile("Snare Take 5.wav");
    ASSERT_TRUE(writePlantedTake(take, planted));
    ASSERT_EQ(processor->standaloneLoadFile(take), "");
    const ui::midiview::MidiView::Hooks& hooks = page->hooks();
    ASSERT_TRUE(hooks.hasExportableHits && hooks.setTempo && hooks.applyNoteMap && hooks.readNoteMap);
    ASSERT_TRUE(pumpUntil([&] { return hooks.hasExportableHits(); }, 120000));
    const std::vector<std::int64_t> starts = committedStarts(processor->sharedServices().trackMap.mapStates[0], 1);
    ASSERT_NO_FATAL_FAILURE(expectCommittedNearPlanted(starts, planted));

    // The note map and the tempo through the page's record, one undo step each.
    auto& history = editor->getShell()->undoHost.history;
    midi::NoteMapState map = hooks.readNoteMap();
    map.map.laneNotes[1] = {40, 16};
    hooks.applyNoteMap(map);
    EXPECT_EQ(history.getUndoDescription(), "MIDI map");
    EXPECT_EQ(hooks.readNoteMap().map.laneNotes[1].note, 40);
    hooks.setTempo(90.0);
    EXPECT_EQ(history.getUndoDescription(), "Change tempo");
    EXPECT_EQ(hooks.tempo(), 90.0);

    // The page, as the view tabs show it: the snare lane, a single lane's file name.
    editor->getShell()->selectLane(1);
    editor->getShell()->switchTab(2);
    pumpFor(300);
    ASSERT_TRUE(page->isShowing());
    EXPECT_EQ(page->lane(), 1);
    EXPECT_EQ(page->dragChip.state, State::Ready);
    EXPECT_EQ(page->dragChip.fileName, "Drum.mid");
    EXPECT_TRUE(page->virtualPortToggle.isShowing());

    // Recorded geometry: the toggle in the OUTPUT card's first row at its right end, the
    // chip under the clip row, 12 px in from the card's sides, 34 px high.
    const juce::Rectangle<int> out = page->outputPanel;
    ASSERT_GT(out.getHeight(), 0);
    EXPECT_EQ(page->virtualPortToggle.getBounds(), juce::Rectangle<int>(out.getRight() - 52, out.getY() + 40, 40, 22));
    EXPECT_EQ(page->dragChip.getBounds(), juce::Rectangle<int>(out.getX() + 12, out.getY() + 114, out.getWidth() - 24, 34));
    EXPECT_EQ(out.getX(), 18);
    EXPECT_EQ(out.getWidth(), std::min(page->getWidth(), 322) - 36);

    const juce::File shot = dumpFolder().getChildFile("midi-page-drag-chip.png");
    const juce::Image picture = shootWindow(windowId(), shot);
    ASSERT_TRUE(picture.isValid());
#ifdef KV6_SCREENSHOT_DIR
    shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(shot.getFileName()));
#endif
    // The chip's box in the picture: its fill inside, its outline at the edge.
    const auto chip = inWindow(page->dragChip);
    const juce::Colour fill = ui::Theme::get().colour(ui::bgInset);
    const auto near = [](juce::Colour a, juce::Colour b) { return nearColour(a, b, 3); };
    EXPECT_TRUE(near(picture.getPixelAt(chip.getX() + 40, chip.getY() + 4), fill));
    EXPECT_TRUE(near(picture.getPixelAt(chip.getCentreX(), chip.getBottom() - 4), fill));
    const juce::Colour outline = ui::Theme::get().colour(ui::border);
    EXPECT_TRUE(near(picture.getPixelAt(chip.getCentreX(), chip.getY()), outline));
    EXPECT_TRUE(near(picture.getPixelAt(chip.getCentreX(), chip.getBottom() - 1), outline));
    // The label in the ready state's bright text, left of the centre.
    int bright = 0;
    for (int x = chip.getX() + 12; x < chip.getCentreX(); ++x)
        for (int y = chip.getY() + 8; y < chip.getBottom() - 8; ++y)
            bright += picture.getPixelAt(x, y).getBrightness() > 0.8f ? 1 : 0;
    EXPECT_GT(bright, 10);

    // The drag: past 4 px it carries the snare lane's file.
    dragChipOut();
    ASSERT_TRUE(pumpUntil([&] { return !drags.empty(); }, 5000));
    ASSERT_EQ(drags.size(), 1u) << "one drag per press";
    const juce::File dragged(drags[0]);
    EXPECT_EQ(dragged.getFileName(), "Snare.mid");
    expectPlantedNotes(dragged.getFullPathName().toStdString(), starts, planted, "SNARE", 40, 16, 90.0);

    // Undo the tempo: the next drag carries a new file at 120 bpm.
    editor->getShell()->undoHost.step(false);
    EXPECT_EQ(hooks.tempo(), 120.0);
    page->syncFromModel();
    dragChipOut();
    ASSERT_TRUE(pumpUntil([&] { return drags.size() == 2; }, 5000));
    expectPlantedNotes(drags[1].toStdString(), starts, planted, "SNARE", 40, 16, 120.0);

    // LIVE mode: nothing to drag, the tooltip says how to capture the output.
    setMode(0.0f);
    page->syncFromModel();
    EXPECT_EQ(page->dragChip.state, State::LiveMode);
    EXPECT_EQ(page->dragChip.getTooltip(), ui::midiview::dragChipTooltip(State::LiveMode));
    dragChipOut();
    pumpFor(300);
    EXPECT_EQ(drags.size(), 2u);
}

TEST_F(MidiPageDisplay, TheRollQuantizesTheTakeThroughTheRealDialogWithUndo)
{
    ui::midiview::PianoRoll* roll = nullptr;
    ASSERT_NO_FATAL_FAILURE(showTakeOnTheRoll("Snare Take 6.wav", roll));
    ASSERT_TRUE(roll->isShowing());
    auto& model = roll->model;
    model.selection.reset();
    roll->edits.selection.clear();
    roll->refresh();
    // Where the notes sound, as the roll draws them and the dragged file places them.
    const auto times = [&] {
        std::vector<std::int64_t> t;
        for (const auto& h : model.hitsOf(1))
            if (!h.removed)
                t.push_back(h.start);
        return t;
    };
    const std::vector<std::int64_t> before = times();
    ASSERT_FALSE(before.empty());
    // 1/16 at 120 bpm and 48 kHz: 6000 samples, 120 of the file's 480 ticks a beat.
    const double grid = roll->tempo.samplesPerBeat() / 4.0;
    ASSERT_EQ(grid, 6000.0);
    const auto onGrid = [grid](std::int64_t t) {
        return std::abs(static_cast<double>(t) - std::round(static_cast<double>(t) / grid) * grid) <= 0.5;
    };
    std::size_t off = 0;
    for (const auto t : before)
        off += onGrid(t) ? 0 : 1;
    ASSERT_GT(off, 0u) << "the planted hits lie off the grid";

    // The QUANTIZE button, clicked as the user does.
    const auto button = inWindow(*roll->quantizeButton).getCentre();
    runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(button.x), juce::String(button.y), "click", "1"});
    auto& host = editor->getShell()->overlayHost;
    ASSERT_TRUE(pumpUntil([&] { return host.kind == 8; }, 5000));
    auto* dialog = dynamic_cast<ui::midiview::QuantizeModal*>(host.modal.get());
    ASSERT_NE(dialog, nullptr);
    pumpFor(300);
    EXPECT_EQ(dialog->resolutionChip->getText(), "16th (1/16)");

    // The dialog in the picture: its panel, its chip and buttons where they were laid
    // out, "QUANTIZE" in the bright text colour.
    const juce::File shot = dumpFolder().getChildFile("midi-roll-quantize-dialog.png");
    const juce::Image picture = shootWindow(windowId(), shot);
    ASSERT_TRUE(picture.isValid());
#ifdef KV6_SCREENSHOT_DIR
    shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(shot.getFileName()));
#endif
    const auto box = inWindow(*dialog);
    EXPECT_EQ(box.getWidth(), 380);
    EXPECT_EQ(box.getHeight(), 168);
    const auto near = [](juce::Colour a, juce::Colour b) { return nearColour(a, b, 3); };
    const juce::Colour panel = ui::Theme::get().colour(25);
    EXPECT_TRUE(near(picture.getPixelAt(box.getX() + 60, box.getY() + 104), panel));
    const auto counted = [&](juce::Rectangle<int> r, auto&& take) {
        int n = 0;
        for (int x = r.getX(); x < r.getRight(); ++x)
            for (int y = r.getY(); y < r.getBottom(); ++y)
                n += take(picture.getPixelAt(x, y)) ? 1 : 0;
        return n;
    };
    const juce::Colour bright = ui::Theme::get().colour(7);
    EXPECT_GT(counted(juce::Rectangle<int>(box.getX() + 22, box.getY() + 22, 120, 24),
                      [&](juce::Colour c) { return nearColour(c, bright, 40); }),
              30);
    for (juce::Component* c : std::initializer_list<juce::Component*>{dialog->resolutionChip.get(), dialog->applyButton.get(),
                                                                      dialog->cancelButton.get()}) {
        const auto r = inWindow(*c);
        EXPECT_EQ(r.getY() - box.getY(), c == dialog->resolutionChip.get() ? 64 : 116) << c->getName();
        EXPECT_GT(counted(r.reduced(2), [&](juce::Colour px) { return !near(px, panel); }), 20) << c->getName();
    }
    EXPECT_EQ(inWindow(*dialog->resolutionChip).getWidth(), 228);

    // Return answers once; the notes land on the grid as one step.
    runCommand({"xdotool", "key", "--window", windowId(), "Return"});
    ASSERT_TRUE(pumpUntil([&] { return host.kind == 0 && roll->quantizeJob == nullptr; }, 10000));
    auto& history = editor->getShell()->undoHost.history;
    EXPECT_EQ(history.getUndoDescription(),
              off == 1 ? juce::String("Quantize note") : "Quantize " + juce::String(static_cast<int>(off)) + " notes");
    const std::vector<std::int64_t> after = times();
    ASSERT_EQ(after.size(), before.size());
    for (const auto t : after)
        EXPECT_TRUE(onGrid(t)) << t;

    // The file the chip drags out holds the quantized notes on the 1/16 ticks, each
    // where the roll shows it.
    const auto draggedTicks = [&] {
        const std::size_t seen = drags.size();
        page->syncFromModel();
        dragChipOut();
        std::vector<long long> ticks;
        if (!pumpUntil([&] { return drags.size() > seen; }, 5000))
            return ticks;
        const Reading r = readWithMido(drags.back().toStdString());
        EXPECT_TRUE(r.ok) << joined(r);
        for (const auto& on : linesStarting(r, "note_on"))
            ticks.push_back(std::stoll(on.at(1)));
        return ticks;
    };
    const std::vector<long long> quantized = draggedTicks();
    ASSERT_EQ(quantized.size(), after.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(quantized[i] % 120, 0) << "note " << i << " at tick " << quantized[i];
        EXPECT_EQ(quantized[i], std::llround(static_cast<double>(after[i]) / grid) * 120) << "note " << i;
    }

    // Ctrl+Z in the window: the take's times come back.
    runCommand({"xdotool", "key", "--window", windowId(), "ctrl+z"});
    ASSERT_TRUE(pumpUntil([&] { return times() == before; }, 5000));

    // A note dragged with the pointer onto a beat of the 1/4 grid: the file has it on
    // that beat's tick.
    roll->snapToggle->setToggleState(true, juce::dontSendNotification);
    roll->gridChip->setSelectedId(4, juce::sendNotificationSync);
    roll->refresh();
    pumpFor(200);
    ASSERT_FALSE(roll->notes.empty());
    const auto first = roll->notes.front();
    const double beat = roll->tempo.samplesPerBeat();
    const auto from = editor->getLocalPoint(roll, roll->noteRect(first).getCentre().toInt());
    // About one beat and a third later: the snap takes it to the beat after the next.
    const int px = static_cast<int>(std::lround(beat * 4.0 / 3.0 / roll->samplesPerPixel));
    runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(from.x), juce::String(from.y), "mousedown",
                "1"});
    for (int step = 1; step <= 4; ++step)
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(from.x + px * step / 4),
                    juce::String(from.y)});
    runCommand({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return history.getUndoDescription() == "Move note"; }, 5000));
    roll->refresh();
    const auto it = std::find_if(roll->notes.begin(), roll->notes.end(),
                                 [&](const ui::midiview::Note& n) { return n.key == first.key; });
    ASSERT_NE(it, roll->notes.end());
    const std::int64_t landed = it->time;
    EXPECT_EQ(std::fmod(static_cast<double>(landed), beat), 0.0) << landed;
    EXPECT_GT(landed, first.time + static_cast<std::int64_t>(beat));
    const std::vector<long long> moved = draggedTicks();
    ASSERT_EQ(moved.size(), before.size());
    const long long beatTick = std::llround(static_cast<double>(landed) / beat) * 480;
    EXPECT_NE(std::find(moved.begin(), moved.end(), beatTick), moved.end()) << "no note on tick " << beatTick;
}

TEST_F(MidiPageDisplay, TheRollIsEditedByXdotoolAndPaintedInThreePalettes)
{
    ui::midiview::PianoRoll* roll = nullptr;
    ASSERT_NO_FATAL_FAILURE(showTakeOnTheRoll("Snare Take 7.wav", roll));
    auto& model = roll->model;
    model.selection.reset();
    roll->edits.selection.clear();
    roll->snapToggle->setToggleState(false, juce::dontSendNotification);
    roll->refresh();
    pumpFor(200);
    ASSERT_FALSE(roll->notes.empty());
    const auto events = [&] { return model.backend->hitMap().events; };
    ASSERT_TRUE(events().empty());
    auto& history = editor->getShell()->undoHost.history;
    const auto xdo = [&](juce::StringArray args) {
        args.insert(0, "xdotool");
        runCommand(args);
    };
    const auto point = [&](juce::Point<float> local) { return editor->getLocalPoint(roll, local.toInt()); };

    // The three palettes, each photographed with the bar line of bar 2 and a note box
    // where the roll's conversion puts them.
    const std::int64_t bar = static_cast<std::int64_t>(std::llround(roll->tempo.barSamples()));
    const char* names[] = {"dark", "light", "colour-safe"};
    for (int i = 0; i < 3; ++i) {
        ui::Theme::get().setColourSafe(i == 2);
        ui::Theme::get().setThemeIndex(i == 1 ? 1 : 0);
        editor->repaint();
        pumpFor(300);
        const juce::File shot = dumpFolder().getChildFile(juce::String("midi-roll-") + names[i] + ".png");
        const juce::Image picture = shootWindow(windowId(), shot);
        ASSERT_TRUE(picture.isValid());
#ifdef KV6_SCREENSHOT_DIR
        shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(shot.getFileName()));
#endif
        const auto& first = roll->notes.front();
        const auto box = roll->noteRect(first);
        const auto c = point(box.getCentre());
        EXPECT_TRUE(nearColour(picture.getPixelAt(c.x, c.y), roll->laneColour(1), 90)) << names[i];
        const auto barAt = point({roll->timeToX(bar), static_cast<float>(roll->gridArea.getY() + 4)});
        const juce::Colour line = picture.getPixelAt(barAt.x, barAt.y);
        const juce::Colour beside = picture.getPixelAt(barAt.x + 3, barAt.y);
        EXPECT_NE(line.getARGB(), beside.getARGB()) << names[i] << ": the bar line of bar 2";
    }
    ui::Theme::get().setColourSafe(false);
    ui::Theme::get().setThemeIndex(0);
    editor->repaint();
    pumpFor(200);

    // Four edits as the user makes them, each one step with its exact name and one
    // event in the log, each undone by a click on the title bar's Undo button: the log
    // empties and the notes come back exactly. The move is first undone by Ctrl+Z
    // and redone by the Redo button.
    const std::vector<ui::midiview::Note> session = roll->notes;
    const juce::String baseName = history.getUndoDescription();
    const int barPx = static_cast<int>(std::lround(static_cast<double>(bar) / roll->samplesPerPixel));
    // The pixel row of a velocity in the lane: the pointer lands on whole pixels.
    const auto heightOf = [&](int value) {
        const auto& a = roll->velArea;
        return std::round(static_cast<float>(a.getY()) +
                          static_cast<float>(a.getHeight()) * (1.0f - static_cast<float>(value) / 127.0f));
    };
    const int dragged = roll->velocityFromY(heightOf(40));
    ASSERT_GT(roll->velArea.getHeight(), 20);
    const auto undoButton = inWindow(*editor->getShell()->titleBar.undoButton).getCentre();
    const auto redoButton = inWindow(*editor->getShell()->titleBar.redoButton).getCentre();
    struct Edit {
        const char* what;
        const char* toolKey;  // the key that picks the tool, and the tool it picks
        int tool;
        std::function<void()> gesture;
        std::uint8_t kind;
        const char* undoName;
    };
    const std::vector<Edit> edits{
        {"drag a note by one bar", "1", 0,
         [&] {
             const auto from = point(roll->noteRect(roll->notes.front()).getCentre());
             xdo({"mousemove", "--window", windowId(), juce::String(from.x), juce::String(from.y), "mousedown", "1"});
             for (int step = 1; step <= 4; ++step)
                 xdo({"mousemove", "--window", windowId(), juce::String(from.x + barPx * step / 4), juce::String(from.y)});
             xdo({"mouseup", "1"});
         },
         2, "Move note"},
        {"drag the second note's stem down to 40", "1", 0,
         [&] {
             const auto& n = roll->notes[1];
             const float x = roll->stemRect(n).getCentreX();
             const int v = static_cast<int>(std::lround(n.velocity * 127.0f));
             ASSERT_GT(std::abs(v - dragged), 10);
             const auto from = point({x, heightOf(v)});
             xdo({"mousemove", "--window", windowId(), juce::String(from.x), juce::String(from.y), "mousedown", "1"});
             for (int step = 1; step <= 4; ++step) {
                 const auto to = point({x, heightOf(v + (40 - v) * step / 4)});
                 xdo({"mousemove", "--window", windowId(), juce::String(to.x), juce::String(to.y)});
             }
             xdo({"mouseup", "1"});
         },
         3, "Note velocity"},
        {"draw a note with tool 2 right of the notes", "2", 1,
         [&] {
             const float rowY = (roll->slotBand(0, 1, 0).first + roll->slotBand(0, 1, 0).second) * 0.5f;
             const auto at = point({roll->timeToX(roll->notes.back().time) + 60.0f, rowY});
             xdo({"mousemove", "--window", windowId(), juce::String(at.x), juce::String(at.y), "click", "1"});
         },
         1, "Add note"},
        {"erase the first note with tool 3", "3", 2,
         [&] {
             const auto at = point(roll->noteRect(roll->notes.front()).getCentre());
             xdo({"mousemove", "--window", windowId(), juce::String(at.x), juce::String(at.y), "click", "1"});
         },
         0, "Delete note"},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        // The Undo button's click took the keyboard focus; the tool keys go to the roll.
        roll->grabKeyboardFocus();
        pumpFor(50);
        xdo({"key", "--window", windowId(), e.toolKey});
        ASSERT_TRUE(pumpUntil([&] { return roll->tool == e.tool; }, 5000));
        roll->refresh();
        pumpFor(100);
        ASSERT_NO_FATAL_FAILURE(e.gesture());
        ASSERT_TRUE(pumpUntil([&] { return !events().empty(); }, 5000));
        ASSERT_EQ(events().size(), 1u);
        EXPECT_EQ(events()[0].kind, e.kind);
        EXPECT_EQ(history.getUndoDescription(), e.undoName);
        if (e.kind == 2) {
            EXPECT_NEAR(static_cast<double>(events()[0].value), static_cast<double>(bar), roll->samplesPerPixel * 2.0);
            xdo({"key", "--window", windowId(), "ctrl+z"});
            ASSERT_TRUE(pumpUntil([&] { return events().empty(); }, 5000));
            xdo({"mousemove", "--window", windowId(), juce::String(redoButton.x), juce::String(redoButton.y), "click", "1"});
            ASSERT_TRUE(pumpUntil([&] { return events().size() == 1; }, 5000));
        }
        if (e.kind == 3) {
            roll->refresh();
            EXPECT_EQ(static_cast<int>(std::lround(roll->notes[1].velocity * 127.0f)), dragged);
        }
        pumpFor(100);
        ASSERT_TRUE(editor->getShell()->titleBar.undoButton->isEnabled());
        xdo({"mousemove", "--window", windowId(), juce::String(undoButton.x), juce::String(undoButton.y), "click", "1"});
        ASSERT_TRUE(pumpUntil([&] { return events().empty(); }, 5000));
        EXPECT_EQ(history.getUndoDescription(), baseName);
        EXPECT_EQ(history.getRedoDescription(), e.undoName);
        roll->refresh();
        EXPECT_EQ(roll->notes, session);
    }

    // A real grid menu: a right click on a note opens it, Down and Return pick its first
    // item, "Delete".
    roll->setTool(0);
    roll->refresh();
    pumpFor(100);
    const auto menuAt = point(roll->noteRect(roll->notes[2]).getCentre());
    // The menu opens inside the editor (its parent component), as one more child.
    const int children = editor->getNumChildComponents();
    xdo({"mousemove", "--window", windowId(), juce::String(menuAt.x), juce::String(menuAt.y), "click", "3"});
    ASSERT_TRUE(pumpUntil([&] { return editor->getNumChildComponents() > children; }, 5000));
    pumpFor(200);
    xdo({"key", "Down", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return events().size() == 1; }, 5000));
    EXPECT_EQ(history.getUndoDescription(), "Delete note");
    EXPECT_TRUE(pumpUntil([&] { return editor->getNumChildComponents() == children; }, 5000));

    // The grid-division chip: a click opens its list in the editor, a click on the
    // "1/16" item picks it, and the grid steps by a sixteenth note.
    ASSERT_EQ(roll->gridChip->getText(), "AUTO");
    const auto chipAt = point(roll->gridChip->getBounds().getCentre().toFloat());
    xdo({"mousemove", "--window", windowId(), juce::String(chipAt.x), juce::String(chipAt.y), "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return editor->getNumChildComponents() > children; }, 5000));
    pumpFor(300);
    // The menu's items carry their texts as accessible titles.
    std::function<juce::Component*(juce::Component&)> itemOf = [&](juce::Component& c) -> juce::Component* {
        for (auto* child : c.getChildren()) {
            if (auto* h = child->getAccessibilityHandler(); h != nullptr && child->isShowing() && h->getTitle() == "1/16")
                return child;
            if (auto* found = itemOf(*child))
                return found;
        }
        return nullptr;
    };
    juce::Component* item = nullptr;
    for (int i = children; i < editor->getNumChildComponents() && item == nullptr; ++i)
        item = itemOf(*editor->getChildComponent(i));
    ASSERT_NE(item, nullptr);
    const auto itemAt = editor->getLocalPoint(item, item->getLocalBounds().getCentre());
    xdo({"mousemove", "--window", windowId(), juce::String(itemAt.x), juce::String(itemAt.y)});
    pumpFor(200);
    xdo({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return roll->gridChipId() == 6; }, 5000));
    EXPECT_EQ(roll->gridChip->getText(), "1/16");
    EXPECT_NEAR(roll->gridStep(), roll->tempo.samplesPerBeat() / 4.0, 1e-6);
    EXPECT_TRUE(pumpUntil([&] { return editor->getNumChildComponents() == children; }, 5000));
}

// The pixel of a window picture at a point of the page, in its palette colour.
bool pixelIs(const juce::Image& picture, juce::Point<int> at, int role)
{
    return nearColour(picture.getPixelAt(at.x, at.y), ui::Theme::get().colour(role), 3);
}

TEST_F(MidiPageDisplay, TheCardsInBothArrangementsTheRowMenuAndADropOnATrack)
{
    ASSERT_NO_FATAL_FAILURE(showKitPage());

    // The normal arrangement in kit view: 13 rows, the cards in the left column.
    EXPECT_FALSE(page->wideLayout);
    ASSERT_EQ(page->rows.size(), 13u);
    EXPECT_EQ(page->noteMapPanel, juce::Rectangle<int>(18, 16, 286, 462));
    EXPECT_EQ(page->inputPanel.getY(), page->noteMapPanel.getBottom() + 10);
    EXPECT_EQ(page->outputPanel.getY(), page->inputPanel.getBottom() + 10);
    const auto checkCards = [&](const char* name) {
        const juce::Image picture = shootShownWindow(*editor, dumpFolder().getChildFile(name));
        ASSERT_TRUE(picture.isValid());
        for (const auto& card : {page->noteMapPanel, page->inputPanel, page->outputPanel}) {
            const auto r = inWindow(card);
            // Inside, clear of text and controls: the card's fill; its top edge: the outline.
            EXPECT_TRUE(pixelIs(picture, {r.getX() + 6, r.getCentreY()}, ui::bgPanel)) << name << card.toString();
            // The 1 px outline falls on the top row or, anti-aliased, the next.
            const juce::Colour outline = ui::Theme::get().colour(ui::border);
            EXPECT_TRUE(nearColour(picture.getPixelAt(r.getCentreX(), r.getY()), outline, 12) ||
                        nearColour(picture.getPixelAt(r.getCentreX(), r.getY() + 1), outline, 12))
                << name << card.toString();
        }
        for (const auto& row : page->rows) {
            const auto r = inWindow(row.rowRect);
            if (row.kind == 0 && !row.single) {
                // The lane's dot at the row's left end.
                EXPECT_TRUE(pixelIs(picture, {r.getX() + 4, r.getY() + r.getHeight() / 2},
                                    ui::laneKick + row.lane))
                    << name << " lane " << row.lane;
            }
            if (row.kind == 1) {
                // The gear's ring in the muted text colour.
                int ink = 0;
                const auto b = inWindow(row.rangeButton);
                for (int x = b.getX(); x < b.getRight(); ++x)
                    for (int y = b.getY(); y < b.getBottom(); ++y)
                        ink += nearColour(picture.getPixelAt(x, y), ui::Theme::get().colour(ui::textMuted), 40) ? 1 : 0;
                EXPECT_GT(ink, 10) << name << " gear of lane " << row.lane;
            }
        }
    };
    checkCards("midi-page-normal-xvfb.png");

    // The wide arrangement in a 2400 x 900 room.
    editor->setHostRoom({2400, 900}, true);
    pumpFor(400);
    ASSERT_TRUE(page->wideLayout);
    EXPECT_EQ(page->noteMapPanel.getX(), 16);
    EXPECT_EQ(page->inputPanel.getX(), 16 + page->noteMapPanel.getWidth() + 22);
    ASSERT_NE(page->pianoRoll(), nullptr);
    EXPECT_EQ(page->pianoRoll()->getX(), page->inputPanel.getRight() + 22);
    checkCards("midi-page-wide-xvfb.png");
    editor->setHostRoom({2400, 900}, false);
    editor->setSize(1480, 920);
    pumpFor(400);
    ASSERT_FALSE(page->wideLayout);

    // The snare take in Drum mode, the page on the snare lane.
    setMode(1.0f);
    ui::midiview::PianoRoll* roll = nullptr;
    ASSERT_NO_FATAL_FAILURE(showTakeOnTheRoll("Snare Take 8.wav", roll));
    const auto& hooks = page->hooks();
    const std::vector<std::int64_t> starts = committedStarts(processor->sharedServices().trackMap.mapStates[0], 1);
    ASSERT_NO_FATAL_FAILURE(expectCommittedNearPlanted(starts, planted));
    auto& history = editor->getShell()->undoHost.history;
    const auto click = [&](juce::Point<int> at) {
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(at.x), juce::String(at.y), "click", "1"});
    };

    // SD3, clicked on its segment.
    const auto sd3 = inWindow(page->presetGroup.segmentX(1).translated(page->presetGroup.getX(), page->presetGroup.getY()));
    click(sd3.getCentre());
    ASSERT_TRUE(pumpUntil([&] { return hooks.readNoteMap().map.mode == 1; }, 5000));
    EXPECT_EQ(history.getUndoDescription(), "MIDI map");
    EXPECT_EQ(page->presetGroup.selected, 1);
    const int sd3Note = hooks.readNoteMap().map.laneNotes[1].note;
    ASSERT_NE(sd3Note, 40);

    // The snare row's menu, answered with the keys: Note, Octave 1, E1 (40).
    ASSERT_EQ(page->rows.size(), 1u);
    // The menu opens inside the editor, as a child of it.
    const int children = editor->getNumChildComponents();
    click(inWindow(page->rows[0].rowRect).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return editor->getNumChildComponents() > children; }, 5000)) << "no row menu opened";
    EXPECT_EQ(hooks.readNoteMap().map.mode, 3);  // CUSTOM before the menu
    pumpFor(200);
    shootShownWindow(*editor, dumpFolder().getChildFile("midi-page-row-menu-xvfb.png"));
    for (const char* key : {"Down", "Right", "Down", "Down", "Down", "Right", "Down", "Down", "Down", "Down", "Return"}) {
        runCommand({"xdotool", "key", key});
        pumpFor(120);
    }
    ASSERT_TRUE(pumpUntil([&] { return hooks.readNoteMap().map.laneNotes[1].note == 40; }, 5000))
        << "the keys did not pick note 40 in the row menu (note " << hooks.readNoteMap().map.laneNotes[1].note << ")";
    EXPECT_EQ(history.getUndoDescription(), "MIDI map");
    EXPECT_EQ(page->noteMap.laneNotes[1].note, 40);

    // "Trigger from MIDI", switched on in the window and undone with Ctrl+Z.
    auto* trigger = processor->parameterRoom().parameters.getRawParameterValue("input.midiTrigger");
    ASSERT_NE(trigger, nullptr);
    ASSERT_LT(trigger->load(), 0.5f);
    click(inWindow(*page->triggerToggle).getCentre());
    ASSERT_TRUE(pumpUntil([&] { return trigger->load() >= 0.5f; }, 5000));
    EXPECT_EQ(history.getUndoDescription(), "Trigger from MIDI");
    runCommand({"xdotool", "key", "--window", windowId(), "ctrl+z"});
    ASSERT_TRUE(pumpUntil([&] { return trigger->load() < 0.5f; }, 5000));
    EXPECT_TRUE(pumpUntil([&] { return !page->triggerToggle->getToggleState(); }, 2000));
    // The note undone with Ctrl+Z shows its old number on the card at once, and the
    // redo (Ctrl+Shift+Z) brings 40 back.
    runCommand({"xdotool", "key", "--window", windowId(), "ctrl+z"});
    ASSERT_TRUE(pumpUntil([&] { return hooks.readNoteMap().map.laneNotes[1].note == sd3Note; }, 5000));
    EXPECT_TRUE(pumpUntil([&] { return page->noteMap.laneNotes[1].note == sd3Note; }, 1000))
        << "the card still shows " << page->noteMap.laneNotes[1].note;
    runCommand({"xdotool", "key", "--window", windowId(), "ctrl+shift+z"});
    ASSERT_TRUE(pumpUntil([&] { return hooks.readNoteMap().map.laneNotes[1].note == 40; }, 5000));
    EXPECT_TRUE(pumpUntil([&] { return page->noteMap.laneNotes[1].note == 40; }, 1000));

    // The chip dragged through JUCE's XDND drag onto a track's window beside the editor.
    // The chip's own drag again (the fixture records in its place), noted when it starts.
    page->dragChip.startExternalDrag = [this](const juce::String& path) {
        drags.push_back(path);
        juce::DragAndDropContainer::performExternalDragDropOfFiles(juce::StringArray(path), false, &page->dragChip, nullptr);
    };
    page->syncFromModel();
    ASSERT_EQ(page->dragChip.state, State::Ready);
    XdndTarget track({1600, 100, 400, 300});
    ASSERT_TRUE(track.ok()) << "the drop target found no X display";
    pumpFor(200);
    ASSERT_TRUE(track.dragOnto(page->dragChip.getScreenBounds().getCentre(), {1700, 200}))
        << "no XDND drop reached the target (drags started: " << drags.size() << "): " << track.report();
    ASSERT_EQ(track.dropped.size(), 1);
    EXPECT_EQ(track.drops, 1);
    expectPlantedNotes(track.dropped[0].toStdString(), starts, planted, "SNARE", 40, 10, 120.0);

    // LIVE mode: the chip's tooltip explains, and a drag writes nothing.
    setMode(0.0f);
    pumpFor(200);
    EXPECT_EQ(page->dragChip.state, State::LiveMode);
    EXPECT_EQ(page->dragChip.getTooltip(), ui::midiview::dragChipTooltip(State::LiveMode));
    const std::size_t started = drags.size();
    EXPECT_FALSE(track.dragOnto(page->dragChip.getScreenBounds().getCentre(), {1700, 200}, 3000));
    EXPECT_EQ(drags.size(), started);
    EXPECT_EQ(track.dropped.size(), 1);
}

// The trigger-range cards opened from the header rows' range buttons in KIT mode, as the
// user clicks them: the card in a screenshot at its recorded panel, plot and lines; the
// middle line dragged up 40 px lands on the value at that y in the map and the
// processor's split parameter; Ctrl+Z puts it back and DONE closes the card.
TEST_F(MidiPageDisplay, TheTomAndHatCardsDragASplitWithUndo)
{
    ASSERT_NO_FATAL_FAILURE(showKitPage());
    const auto& hooks = page->hooks();
    auto& host = editor->getShell()->overlayHost;
    auto& history = editor->getShell()->undoHost.history;
    auto& params = processor->parameterRoom().parameters;
    const auto xdo = [&](juce::StringArray args) {
        args.insert(0, "xdotool");
        runCommand(args);
    };
    struct Card {
        int lane;
        const char* parameter;  // the middle line's parameter
        const char* shot;
    };
    for (const Card& card : {Card{3, "toms.split2", "midi-tom-trigger-ranges-xvfb.png"},
                             Card{2, "hat.split2", "midi-hat-trigger-ranges-xvfb.png"}}) {
        SCOPED_TRACE(card.parameter);
        const ui::midiview::NoteMapRow* header = nullptr;
        for (const auto& r : page->rows)
            if (r.kind == 1 && r.lane == card.lane)
                header = &r;
        ASSERT_NE(header, nullptr);
        ASSERT_FALSE(header->rangeButton.isEmpty());
        const auto button = inWindow(header->rangeButton).getCentre();
        xdo({"mousemove", "--window", windowId(), juce::String(button.x), juce::String(button.y), "click", "1"});
        ASSERT_TRUE(pumpUntil([&] { return host.kind == ui::midiview::kTriggerRangeOverlayKind; }, 5000));
        auto* shown = dynamic_cast<ui::midiview::TriggerRangeOverlay*>(host.modal.get());
        ASSERT_NE(shown, nullptr);
        auto& o = *shown;
        EXPECT_EQ(o.isToms, card.lane == 3);
        pumpFor(300);
        ASSERT_TRUE(o.isShowing());
        ASSERT_EQ(o.getLocalBounds(), host.getLocalBounds());
        const juce::Rectangle<float> panel{static_cast<float>(o.getWidth() / 2) - std::min(o.getWidth() - 32.0f, 1040.0f) / 2.0f,
                                           static_cast<float>(o.getHeight() / 2) - std::min(o.getHeight() - 32.0f, 640.0f) / 2.0f,
                                           std::min(o.getWidth() - 32.0f, 1040.0f), std::min(o.getHeight() - 32.0f, 640.0f)};
        EXPECT_EQ(o.panel, panel);
        const int middle = 1;
        const auto splitOf = [&](const midi::NoteMap& m) {
            return card.lane == 3 ? m.tomSplitsHz[static_cast<std::size_t>(middle)] : m.hatSplits[static_cast<std::size_t>(middle)];
        };
        const midi::NoteMap before = hooks.readNoteMap().map;
        auto* fit = params.getRawParameterValue("toms.art.fit");
        ASSERT_NE(fit, nullptr);
        const float fitBefore = fit->load();
        EXPECT_EQ(o.fitToggle.isVisible(), card.lane == 3);
        if (card.lane == 3) {
            EXPECT_EQ(o.fitToggle.getToggleState(), fitBefore >= 0.5f);
        }
        const float lineY = o.yOfAxis(ui::midiview::TriggerRangeOverlay::axisOf(o.isToms, splitOf(before)));
        const auto toWindow = [&](float x, float y) { return editor->getLocalPoint(&o, juce::Point<float>(x, y)).roundToInt(); };

        // The picture: the panel's fill inside its edge, the plot's fill, the idle line.
        const juce::File shot = dumpFolder().getChildFile(card.shot);
        const juce::Image picture = shootShownWindow(*editor, shot);
        ASSERT_TRUE(picture.isValid());
#ifdef KV6_SCREENSHOT_DIR
        shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(shot.getFileName()));
#endif
        const auto& theme = ui::Theme::get();
        const auto inPanel = toWindow(o.panel.getX() + 8.0f, o.panel.getCentreY());
        EXPECT_TRUE(nearColour(picture.getPixelAt(inPanel.x, inPanel.y), theme.colour(ui::popup), 6));
        const auto inPlotBox = toWindow(o.plotBox.getX() + 4.0f, o.plotBox.getCentreY());
        EXPECT_TRUE(nearColour(picture.getPixelAt(inPlotBox.x, inPlotBox.y), theme.colour(ui::plotBg), 6));
        // The idle line: brighter than the band 5 px under it, on the row it covers most.
        const auto onLine = toWindow(o.plot.getCentreX(), lineY);
        const auto beside = toWindow(o.plot.getCentreX(), lineY + 5.0f);
        const float lineBright = std::max(picture.getPixelAt(onLine.x, onLine.y).getBrightness(),
                                          picture.getPixelAt(onLine.x, onLine.y - 1).getBrightness());
        EXPECT_GT(lineBright, picture.getPixelAt(beside.x, beside.y).getBrightness() + 0.2f);

        // The middle line dragged up 40 px.
        const auto from = toWindow(o.plot.getCentreX(), lineY);
        xdo({"mousemove", "--window", windowId(), juce::String(from.x), juce::String(from.y), "mousedown", "1"});
        for (int step = 1; step <= 4; ++step)
            xdo({"mousemove", "--window", windowId(), juce::String(from.x), juce::String(from.y - 10 * step)});
        xdo({"mouseup", "1"});
        const float expected = static_cast<float>(ui::midiview::TriggerRangeOverlay::valueOfAxis(
            o.isToms, std::clamp(o.valueAtY(lineY - 40.0f), 0.0, 1.0)));
        ASSERT_TRUE(pumpUntil([&] { return std::abs(splitOf(hooks.readNoteMap().map) - expected) < 1e-3f; }, 5000))
            << splitOf(hooks.readNoteMap().map) << " for " << expected;
        EXPECT_EQ(hooks.readNoteMap().map.mode, 3);
        EXPECT_EQ(history.getUndoDescription(), "MIDI map");
        auto* raw = params.getRawParameterValue(card.parameter);
        ASSERT_NE(raw, nullptr);
        EXPECT_TRUE(pumpUntil([&] { return std::abs(raw->load() - expected) < 1e-3f; }, 5000))
            << card.parameter << " " << raw->load() << " for " << expected;

        // A tom line moved by hand switches the song fit off in the same step.
        if (card.lane == 3) {
            EXPECT_LT(fit->load(), 0.5f);
        }

        // Ctrl+Z in the window, the card still open: the map and the parameters come back.
        xdo({"key", "--window", windowId(), "ctrl+z"});
        ASSERT_TRUE(pumpUntil([&] { return splitOf(hooks.readNoteMap().map) == splitOf(before); }, 5000));
        EXPECT_TRUE(pumpUntil([&] { return fit->load() == fitBefore; }, 5000));
        EXPECT_TRUE(pumpUntil([&] { return std::abs(raw->load() - splitOf(before)) < 1e-3f; }, 5000));
        EXPECT_TRUE(pumpUntil([&] { return splitOf(o.map) == splitOf(before); }, 5000)) << "the card reads the map back";

        // DONE closes the card.
        const auto done = inWindow(o.doneButton).getCentre();
        xdo({"mousemove", "--window", windowId(), juce::String(done.x), juce::String(done.y), "click", "1"});
        ASSERT_TRUE(pumpUntil([&] { return host.kind == 0 && host.modal == nullptr; }, 5000));
    }
}

// The editor closes in the middle of a line drag: the card commits its step as it goes,
// the processor keeps the map as last written, and the next editor's first edit is one
// step of its own, undone to that map.
TEST_F(MidiPageDisplay, ClosingTheEditorMidDragLeavesNoOpenStep)
{
    ASSERT_NO_FATAL_FAILURE(showKitPage());
    page->openTriggerRanges(3);
    auto& host = editor->getShell()->overlayHost;
    auto* card = dynamic_cast<ui::midiview::TriggerRangeOverlay*>(host.modal.get());
    ASSERT_NE(card, nullptr);
    pumpFor(100);
    ASSERT_GT(card->plot.getHeight(), 0.0f);
    const auto event = [&](float y) {
        const juce::Point<float> p{card->plot.getCentreX(), y};
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                                juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, card, card,
                                juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
    };
    const float y = card->yOfAxis(ui::midiview::TriggerRangeOverlay::axisOf(true, card->map.tomSplitsHz[1]));
    card->mouseDown(event(y));
    ASSERT_EQ(card->dragLine, 1);
    card->mouseDrag(event(y - 30.0f));
    const midi::NoteMapState dragged = page->hooks().readNoteMap();
    EXPECT_GT(dragged.map.tomSplitsHz[1], 155.5f);
    made.reset();
    editor = nullptr;
    page = nullptr;
    pumpFor(100);

    made.reset(createKolvarenEditor(*processor));
    editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
    ASSERT_NE(editor, nullptr);
    page = dynamic_cast<ui::midiview::MidiView*>(editor->getShell()->workspace.midiView.get());
    ASSERT_NE(page, nullptr);
    const auto& hooks = page->hooks();
    EXPECT_EQ(hooks.readNoteMap().map.tomSplitsHz, dragged.map.tomSplitsHz);
    auto& history = editor->getShell()->undoHost.history;
    EXPECT_FALSE(history.canUndo());
    midi::NoteMapState next = hooks.readNoteMap();
    next.map.tomSplitsHz[2] = 260.0f;
    hooks.applyNoteMap(next);
    EXPECT_EQ(history.getUndoDescription(), "MIDI map");
    editor->getShell()->undoHost.step(false);
    EXPECT_EQ(hooks.readNoteMap().map.tomSplitsHz, dragged.map.tomSplitsHz);
    EXPECT_FALSE(history.canUndo());
}

}  // namespace
}  // namespace kv6::test
