// The kit editor in the real editor window on the virtual display (run under xvfb-run):
// restructured with the mouse (a chip drag with its ghost, a boundary handle, the chip menu and
// its delete box, the level panel and its slider, an articulation renamed in place), every step
// undone; a chip dragged to another group through the overlay's hooks, then a real click on the
// shell's Undo button gives back the kit as it was, in the model and on screen, Redo the move,
// and Ctrl+Shift+Z and Ctrl+Z through the window peer do the same. The kit editor opened from the
// shell on a kit the writer made, laid out in the window, photographed with every child's bounds
// against the layout rules; its close button removes it. ADD FROM AUDIO clicked, its menu
// answered with the keys, a file of four snare hits becomes four samples; the same file dragged
// from another X client (XDND) and dropped on the kit editor becomes one. AUTO-SORT clicked shows
// its progress panel, photographed. SAVE answered in its dialog writes the kit in place, then
// "Save as: Kick_2" a new kit, each read back sample by sample; closing with an unsaved edit
// asks, photographed, and Discard leaves the saved file as it was. A chip double-clicked opens
// the sample editor, photographed and its rows checked; its end handle dragged and Apply answered
// make one kit step that Ctrl+Z takes back. A room sample clicked shows in the detail strip,
// whose audition, MUTE, SOLO and PAIR are clicked; the room review photographed, a partner picked
// in it with the mouse and keys and PAIR clicked, then undone; the pair menu's first candidate
// becomes its partner, and the kit's links written and read back carry it, and so does the kit
// file after SAVE. The screenshots go to the build's screenshots folder.
#include "commands/CommandKits.h"
#include "hits/DrumSynth.h"
#include "OverlayFixture.h"

#include "audio/sources/AudioFiles.h"
#include "format/Payload.h"
#include "format/Reader.h"
#include "ui/zemedit/RoomLinks.h"
#include "ui/zemedit/hits/AddSamples.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "support/AlertWindows.h"
#include "support/FakePages.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/shell/ShellFixture.h"

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"
#include "support/XdndSource.h"

namespace kv6::test::zem {
namespace {

using xserver::reportXError;

bool waitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 500 && !done(); ++i)
        pumpMessages(20);
    return done();
}

// The overlay's rectangle of a window picture.
juce::Image overlayPart(const juce::Image& window, juce::Component& editor, juce::Component& overlay)
{
    return window.getClippedImage(editor.getLocalArea(&overlay, overlay.getLocalBounds()));
}

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}

class KitUndoDisplay : public WidgetTest {
protected:
    ParamProcessor processor;
    FakePages fakes;
    std::unique_ptr<Kolvaren6AudioProcessorEditor> editor;
    ui::shell::ShellEditor* shell = nullptr;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(reportXError);
        EditorLinks links;
        links.parameters = &processor.state;
        links.settings = std::make_unique<juce::PropertySet>();
        links.pages = fakes.factory();
        links.standalone = true;
        editor = std::make_unique<Kolvaren6AudioProcessorEditor>(processor, std::move(links));
        shell = editor->getShell();
        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
        editor->toFront(true);  // no window manager: focus is given explicitly
        pumpMessages(100);
    }
    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
        WidgetTest::TearDown();
    }
    // The shell's kit editor opens on the kit at `path`.
    void openOn(const std::string& path)
    {
        shell->makeZemEditDeps = [path](int lane, bool live) {
            ZemEditDeps d;
            d.lane = lane;
            d.kitPath = path;
            d.liveLane = live;
            return d;
        };
    }
    // The shell's kit editor opened on the kit written from `spec`, shown; null when not.
    ui::zemedit::ZemEditOverlay* openKit(const KitSpec& spec)
    {
        openOn(writeZemKit(spec));
        ui::zemedit::ZemEditOverlay* overlay = shell->openZemEditor();
        if (overlay == nullptr || !waitFor([&] { return overlay->isShowing(); }))
            return nullptr;
        return overlay;
    }
    // The shell's kit editor on the kit at `kit`, its audio-file chooser answering `wav`;
    // shown, else null.
    ui::zemedit::ZemEditOverlay* openWithAudioFile(const std::string& kit, const juce::File& wav)
    {
        shell->makeZemEditDeps = [kit, wav](int lane, bool live) {
            ZemEditDeps d;
            d.lane = lane;
            d.kitPath = kit;
            d.liveLane = live;
            d.readAudio = [](const juce::File& f) { return core::readAudioFile(f); };
            d.chooseAudioFile = [wav](std::function<void(const juce::File&)> onChosen) { onChosen(wav); };
            return d;
        };
        ui::zemedit::ZemEditOverlay* overlay = shell->openZemEditor();
        if (overlay == nullptr || !waitFor([&] { return overlay->isShowing(); }))
            return nullptr;
        return overlay;
    }
    // The overlay's part of the window once it shows what `ready` asks (or after 10 s).
    juce::Image shootOverlay(const char* name, ui::zemedit::ZemEditOverlay& overlay,
                             const std::function<bool(const juce::Image&)>& ready)
    {
        const juce::Image window = shootShownWindowUntil(*editor, dumpFolder().getChildFile(name), [&](const juce::Image& w) {
            return ready(overlayPart(w, *editor, overlay));
        });
        return overlayPart(window, *editor, overlay);
    }
};

TEST_F(KitUndoDisplay, AChipDragUndoneByKeyAndByButton)
{
    KitSpec spec = spreadKit(16);
    spec.name = std::string("Undo Snare");
    const std::string path = writeZemKit(spec);
    openOn(path);
    ui::zemedit::ZemEditOverlay* overlay = shell->openZemEditor();
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(overlay->viewModel.isLoaded());
    ASSERT_EQ(overlay->bandColumns.size(), 4u);
    auto& m = overlay->viewModel.model;
    ASSERT_TRUE(waitFor([&] { return overlay->isShowing(); }));
    // A kit never measured is measured in the background once it opens: the picture and
    // the model to come back to are those after it.
    ASSERT_TRUE(waitFor([&] { return m.pending.empty() && overlay->hitSortWork == nullptr; }));
    const cmdkit::Snapshot start = cmdkit::snap(overlay->viewModel);
    const juce::Image before = shootOverlay("zem-undo-before.png", *overlay, [](const juce::Image&) { return true; });
    ASSERT_TRUE(before.isValid());

    // The chip drag as the column reports it: over the next group's column, released.
    const std::uint64_t id = m.samples[0].uid;
    const std::int32_t home = m.bandPosition(m.samples[0].bandId);
    const std::int32_t target = (home + 1) % 4;
    auto& column = *overlay->bandColumns[static_cast<std::size_t>(target)];
    overlay->dragChip(id, column.localPointToGlobal(column.getLocalBounds().getCentre()));
    ASSERT_EQ(m.dropTargetBand, target);
    overlay->endChipDrag(id, true);
    ASSERT_EQ(m.bandPosition(m.samples[0].bandId), target);
    const cmdkit::Snapshot moved = cmdkit::snap(overlay->viewModel);
    ASSERT_TRUE(waitFor([&] { return shell->titleBar.undoButton->isEnabled(); }));
    const auto differs = [&before](const juce::Image& part) { return !samePixels(before, part); };
    EXPECT_TRUE(differs(shootOverlay("zem-undo-dragged.png", *overlay, differs)));

    // A real click on the shell's Undo button: the kit as it was, and the same picture;
    // Redo gives the move back, and Undo takes it away again.
    const auto click = [](juce::Component& button) {
        const auto centre = button.localPointToGlobal(button.getLocalBounds().getCentre());
        runCommand({"xdotool", "mousemove", "--sync", juce::String(centre.x), juce::String(centre.y), "click", "1"});
    };
    const auto same = [&before](const juce::Image& part) { return samePixels(before, part); };
    click(*shell->titleBar.undoButton);
    ASSERT_TRUE(waitFor([&] { return m.bandPosition(m.samples[0].bandId) == home; }));
    EXPECT_EQ(cmdkit::firstDifference(cmdkit::snap(overlay->viewModel), start), "");
    EXPECT_TRUE(same(shootOverlay("zem-undo-undone.png", *overlay, same)));
    ASSERT_TRUE(waitFor([&] { return shell->titleBar.redoButton->isEnabled(); }));
    click(*shell->titleBar.redoButton);
    ASSERT_TRUE(waitFor([&] { return m.bandPosition(m.samples[0].bandId) == target; }));
    EXPECT_EQ(cmdkit::firstDifference(cmdkit::snap(overlay->viewModel), moved), "");
    ASSERT_TRUE(waitFor([&] { return shell->titleBar.undoButton->isEnabled(); }));
    click(*shell->titleBar.undoButton);
    ASSERT_TRUE(waitFor([&] { return m.bandPosition(m.samples[0].bandId) == home; }));
    EXPECT_EQ(cmdkit::firstDifference(cmdkit::snap(overlay->viewModel), start), "");
    EXPECT_TRUE(same(shootOverlay("zem-undo-again.png", *overlay, same)));

    // Ctrl+Shift+Z and Ctrl+Z through the window peer, to the focused kit editor.
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);
    overlay->grabKeyboardFocus();
    ASSERT_TRUE(overlay->hasKeyboardFocus(true));
    using KP = juce::KeyPress;
    peer->handleKeyPress(KP('z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 'Z'));
    EXPECT_EQ(m.bandPosition(m.samples[0].bandId), target);
    EXPECT_EQ(cmdkit::firstDifference(cmdkit::snap(overlay->viewModel), moved), "");
    peer->handleKeyPress(KP('z', juce::ModifierKeys::ctrlModifier, 'z'));
    EXPECT_EQ(m.bandPosition(m.samples[0].bandId), home);
    EXPECT_EQ(cmdkit::firstDifference(cmdkit::snap(overlay->viewModel), start), "");
    EXPECT_TRUE(same(shootOverlay("zem-undo-keys.png", *overlay, same)));
}

// A visible chip of the column whose sample is live, or null.
ui::zemedit::ZemChip* shownChip(ui::zemedit::BandColumn& column)
{
    for (auto& chip : column.chips)
        if (chip->isShowing() && chip->getWidth() > 40 && chip->sampleId != 0)
            return chip.get();
    return nullptr;
}

void xdo(const juce::StringArray& args)
{
    juce::StringArray all{"xdotool"};
    all.addArray(args);
    runCommand(all);
}

// Press at `from`, move there in steps, release: a real drag on the display.
void dragOnScreen(juce::Point<int> from, juce::Point<int> to, const std::function<void()>& beforeRelease = nullptr)
{
    xdo({"mousemove", "--sync", juce::String(from.x), juce::String(from.y), "mousedown", "1"});
    pumpMessages(50);
    for (int k = 1; k <= 6; ++k) {
        const auto p = from + (to - from) * k / 6;
        xdo({"mousemove", "--sync", juce::String(p.x), juce::String(p.y)});
        pumpMessages(30);
    }
    if (beforeRelease)
        beforeRelease();
    xdo({"mouseup", "1"});
    pumpMessages(50);
}

// Clicks the centre of a component on the display. No --sync: xdotool waits for a motion
// that never comes when the pointer is there already (an earlier test's click); the
// server keeps the move and the click in order anyway.
void clickOn(juce::Component& c)
{
    const auto at = c.localPointToGlobal(c.getLocalBounds().getCentre());
    xdo({"mousemove", juce::String(at.x), juce::String(at.y), "click", "1"});
    pumpMessages(50);
}

// The save dialog opened by SAVE: optionally photographed, a name typed into it (empty:
// overwrite, as it starts), its Save button clicked. False when it never showed.
bool answerSaveDialog(ui::zemedit::ZemEditOverlay& overlay, const juce::String& name, const char* shot = nullptr)
{
    if (!waitFor([&] { return overlay.saveDialog != nullptr && overlay.saveDialog->isShowing(); }))
        return false;
    juce::AlertWindow& window = *overlay.saveDialog;
    ui::zemedit::ZemEditOverlay::SaveDialogContent* content = nullptr;
    for (auto* child : window.getChildren())
        if (auto* c = dynamic_cast<ui::zemedit::ZemEditOverlay::SaveDialogContent*>(child))
            content = c;
    if (content == nullptr)
        return false;
    if (!name.isEmpty()) {
        // A click focuses the name, which selects it all; the typed name replaces it.
        clickOn(content->nameEditor);
        xdo({"type", "--delay", "40", name});
        if (!waitFor([&] { return content->nameEditor.getText() == name; }))
            return false;
        EXPECT_TRUE(content->saveAsToggle.getToggleState());
    }
    if (shot != nullptr) {
        EXPECT_TRUE(shootShownWindow(window, dumpFolder().getChildFile(shot)).isValid());
    }
    juce::Button* save = buttonCalled(window, "Save");
    if (save == nullptr)
        return false;
    clickOn(*save);
    return waitFor([&] { return overlay.saveDialog == nullptr; });
}

TEST_F(KitUndoDisplay, RestructuredWithTheMouse)
{
    // Four groups, a direct and a room channel, named samples.
    KitSpec spec;
    spec.name = std::string("Mouse Snare");
    spec.layers = {layer(1, std::string("Direct"), 0, 1.0), layer(2, std::string("Room"), 1, 1.0)};
    spec.articulations = {articulation(1, std::string("Center"))};
    spec.dynamics = fourGroups();
    for (int i = 0; i < 16; ++i) {
        KitSample s;
        s.name = "Snare " + std::to_string(i + 1);
        s.band = static_cast<std::uint64_t>(i % 4 + 1);
        s.layer = static_cast<std::uint64_t>(i / 8 + 1);
        spec.samples.push_back(s);
    }
    ui::zemedit::ZemEditOverlay* overlay = openKit(spec);
    ASSERT_NE(overlay, nullptr);
    auto& m = overlay->viewModel.model;
    auto& history = overlay->history;
    ASSERT_EQ(overlay->bandColumns.size(), 4u);
    juce::String geometry;

    // A chip of group 1 dragged onto group 3: one "Move samples" step, the sample
    // sort-locked; the ghost photographed on the way.
    ui::zemedit::ZemChip* chip = nullptr;
    ASSERT_TRUE(waitFor([&] { return (chip = shownChip(*overlay->bandColumns[0])) != nullptr; }));
    const std::uint64_t moved = chip->sampleId;
    auto& target = *overlay->bandColumns[2];
    const auto from = chip->localPointToGlobal(juce::Point<int>(12, chip->getHeight() / 2));
    const auto to = target.localPointToGlobal(target.getLocalBounds().getCentre());
    const int before = history.getUndoDescriptions().size();
    dragOnScreen(from, to, [&] {
        ASSERT_TRUE(waitFor([&] { return overlay->dragGhost.isShowing(); }));
        EXPECT_EQ(overlay->dragGhost.getHeight(), 22);
        EXPECT_EQ(m.dropTargetBand, 2);
        const juce::Image shot = shootShownWindow(*editor, dumpFolder().getChildFile("zem-gesture-ghost.png"));
        EXPECT_TRUE(shot.isValid());
        geometry += "ghost " + overlay->dragGhost.getBounds().toString() + " in " +
                    overlay->getLocalArea(overlay->dragGhost.getParentComponent(), overlay->dragGhost.getBounds())
                        .toString() +
                    "\n";
    });
    ASSERT_TRUE(waitFor([&] { return m.findSample(moved) != nullptr && m.bandPosition(m.findSample(moved)->bandId) == 2; }));
    EXPECT_EQ(history.getUndoDescriptions().size(), before + 1);
    EXPECT_EQ(history.getUndoDescription(), "Move samples");
    EXPECT_EQ(m.findSample(moved)->sortLock, 1);
    EXPECT_FALSE(overlay->dragGhost.isShowing());

    // The first boundary's handle dragged 30 px right: one "Move dynamics boundary" step.
    const std::int32_t bound = m.boundaries[0];
    ASSERT_FALSE(overlay->boundaryEditors.empty());
    auto& handle = *overlay->boundaryEditors[0];
    const auto grip = handle.localPointToGlobal(handle.getLocalBounds().getCentre());
    dragOnScreen(grip, grip + juce::Point<int>(30, 0));
    ASSERT_TRUE(waitFor([&] { return m.boundaries[0] != bound; }));
    EXPECT_EQ(history.getUndoDescriptions().size(), before + 2);
    EXPECT_EQ(history.getUndoDescription(), "Move dynamics boundary");
    const int W = overlay->bandContent.getWidth();
    EXPECT_NEAR(m.boundaries[0], bound + 30.0 * 127.0 / W, 1.5);

    // A right-click on a chip opens its menu; Down, Down, Return picks "Delete sample";
    // a real click on the box's Delete removes the sample; Ctrl+Z puts it back in place.
    ASSERT_TRUE(waitFor([&] { return (chip = shownChip(*overlay->bandColumns[1])) != nullptr; }));
    const std::uint64_t doomed = chip->sampleId;
    const std::int32_t doomedBand = m.bandPosition(m.findSample(doomed)->bandId);
    const cmdkit::Snapshot kept = cmdkit::snap(overlay->viewModel);
    const auto spot = chip->localPointToGlobal(juce::Point<int>(12, chip->getHeight() / 2));
    xdo({"mousemove", "--sync", juce::String(spot.x), juce::String(spot.y), "click", "3"});
    ASSERT_TRUE(waitFor([&] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);
    using KP = juce::KeyPress;
    peer->handleKeyPress(KP(KP::downKey));
    peer->handleKeyPress(KP(KP::downKey));
    peer->handleKeyPress(KP(KP::returnKey));
    juce::AlertWindow* alert = nullptr;
    ASSERT_TRUE(waitFor([&] { return (alert = openAlert()) != nullptr && alert->isShowing(); }));
    EXPECT_EQ(alert->getName(), "Delete sample");
    juce::Button* yes = buttonCalled(*alert, "Delete");
    ASSERT_NE(yes, nullptr);
    const auto press = yes->localPointToGlobal(yes->getLocalBounds().getCentre());
    xdo({"mousemove", "--sync", juce::String(press.x), juce::String(press.y), "click", "1"});
    ASSERT_TRUE(waitFor([&] { return m.findSample(doomed) == nullptr; }));
    EXPECT_EQ(history.getUndoDescription(), "Delete sample");
    EXPECT_TRUE(waitFor([] { return openAlert() == nullptr; }));
    overlay->grabKeyboardFocus();
    peer->handleKeyPress(KP('z', juce::ModifierKeys::ctrlModifier, 'z'));
    ASSERT_NE(m.findSample(doomed), nullptr);
    EXPECT_EQ(m.bandPosition(m.findSample(doomed)->bandId), doomedBand);
    EXPECT_EQ(cmdkit::firstDifference(cmdkit::snap(overlay->viewModel), kept), "");

    // The level panel opened by a real click on its button, photographed, then closed
    // by a click elsewhere in the overlay.
    auto& levels = overlay->levelsButton;
    ASSERT_TRUE(levels.isEnabled());
    const auto button = levels.localPointToGlobal(levels.getLocalBounds().getCentre());
    xdo({"mousemove", "--sync", juce::String(button.x), juce::String(button.y), "click", "1"});
    ASSERT_TRUE(waitFor([&] { return overlay->levelPanel != nullptr && overlay->levelPanel->isShowing(); }));
    auto& panel = *overlay->levelPanel;
    EXPECT_EQ(panel.sliders.size(), 2u);
    geometry += "level panel " + panel.getBounds().toString() + "\n";
    for (auto& slider : panel.sliders)
        geometry += "  slider " + slider->getBounds().toString() + "\n";
    const juce::Image shot = shootShownWindow(*editor, dumpFolder().getChildFile("zem-gesture-levels.png"));
    ASSERT_TRUE(shot.isValid());
    // The panel is painted: its area differs from what lies beside it.
    const auto area = editor->getLocalArea(overlay, panel.getBounds()).reduced(6);
    EXPECT_GT(pixelsOffBackground(shot, area, area.getX() - 8), 0);
    dumpFolder().getChildFile("zem-gesture-bounds.txt").replaceWithText(geometry);
    // The room slider's knob dragged left with the mouse: one level step on release.
    auto& room = *panel.sliders[1];
    const int levelSteps = history.getUndoDescriptions().size();
    const auto knob = room.localPointToGlobal(juce::Point<int>(room.getWidth() - 8, room.getHeight() / 2));
    dragOnScreen(knob, knob - juce::Point<int>(70, 0));
    ASSERT_TRUE(waitFor([&] { return history.getUndoDescriptions().size() == levelSteps + 1; }));
    EXPECT_EQ(history.getUndoDescription(), "Set room channel default level");
    const auto elsewhere = overlay->localPointToGlobal(overlay->gridRect.getCentre());
    xdo({"mousemove", "--sync", juce::String(elsewhere.x), juce::String(elsewhere.y), "click", "1"});
    EXPECT_TRUE(waitFor([&] { return overlay->levelPanel == nullptr; }));
    EXPECT_FALSE(levels.getToggleState());

    // A double click on the articulation's segment opens the rename editor; typed text
    // and Return rename it in one step.
    auto& arts = overlay->articulationStrip;
    const auto segment = arts.localPointToGlobal(arts.segmentX(1).getCentre());
    xdo({"mousemove", "--sync", juce::String(segment.x), juce::String(segment.y), "click", "--repeat", "2",
         "--delay", "80", "1"});
    ASSERT_TRUE(waitFor([&] { return overlay->articulationNameEditor.isShowing(); }));
    ASSERT_TRUE(waitFor([&] { return overlay->articulationNameEditor.hasKeyboardFocus(false); }));
    xdo({"type", "--delay", "20", "Flam"});
    xdo({"key", "Return"});
    ASSERT_TRUE(waitFor([&] { return m.articulations[0].name == "Flam"; }));
    EXPECT_EQ(history.getUndoDescription(), "Rename articulation");
    EXPECT_FALSE(overlay->articulationNameEditor.isVisible());

    // Every step undoes and redoes back to the kit as it was.
    while (history.canRedo())
        history.redo();
    while (history.canUndo())
        history.undo();
    overlay->checkStructure();
    EXPECT_EQ(m.findSample(moved)->sortLock, 0);
    EXPECT_EQ(m.boundaries[0], bound);
    EXPECT_EQ(m.articulations[0].name, "Center");
}

TEST_F(KitUndoDisplay, OpensLaidOutInTheEditorWindowAndCloses)
{
    // Four groups, two channels, two articulations.
    KitSpec spec;
    spec.name = std::string("Studio Snare");
    spec.layers = {layer(1, std::string("Direct"), 0), layer(2, std::string("Room"), 1)};
    spec.articulations = {articulation(1, std::string("Center")), articulation(2, std::string("Rim"))};
    spec.dynamics = fourGroups();
    for (int i = 0; i < 24; ++i) {
        KitSample s;
        s.band = static_cast<std::uint64_t>(i % 4 + 1);
        s.layer = static_cast<std::uint64_t>(i % 2 + 1);
        s.articulation = static_cast<std::uint64_t>(i / 12 + 1);
        spec.samples.push_back(s);
    }
    ui::zemedit::ZemEditOverlay* overlay = openKit(spec);
    ASSERT_NE(overlay, nullptr);
    ASSERT_EQ(editor->getWidth(), 1480);
    ASSERT_EQ(editor->getHeight(), 920);
    const juce::Image shot = shootShownWindow(*editor, dumpFolder().getChildFile("zem-editor-window-xvfb.png"));
    ASSERT_TRUE(shot.isValid());

    // Every child's bounds, recorded, and the layout rules checked in the window.
    juce::String geometry = "overlay " + overlay->getBounds().toString() + "\n";
    for (auto* child : overlay->getChildren()) {
        geometry += child->getName() + " " + child->getBounds().toString() + "\n";
        EXPECT_GE(child->getWidth(), 0) << child->getName();
        EXPECT_GE(child->getHeight(), 0) << child->getName();
    }
    dumpFolder().getChildFile("zem-editor-window-xvfb.txt").replaceWithText(geometry);
    const int W = overlay->getWidth(), H = overlay->getHeight();
    const int cw = W - 20, ch = H - 20;
    const int y1 = 10 + 36 + 16 + 48 + 6;
    const int r = ch - 36 - 16 - 48 - 6 - 56 - 6 - 34;
    EXPECT_EQ(overlay->captionPanel.getBounds(), juce::Rectangle<int>(10, 10 + ch - 56, cw, 56));
    EXPECT_EQ(overlay->zoomLabel.getY(), y1 + r);
    EXPECT_EQ(overlay->panelRect, juce::Rectangle<int>(10, y1, cw, r - 6));
    const int iw = cw - 10, ih = r - 6 - 10;
    EXPECT_EQ(overlay->gridRect, juce::Rectangle<int>(15, y1 + 5, iw - 12, ih - 32 - 10));
    EXPECT_EQ(overlay->sessionHitsAxis.getBounds(), juce::Rectangle<int>(15, y1 + 5 + ih - 32, iw - 12, 32));
    EXPECT_EQ(overlay->vScrollBar.getBounds(), juce::Rectangle<int>(15 + iw - 12, y1 + 5, 10, ih - 42));
    EXPECT_EQ(overlay->closeButton.getRight(), 10 + cw);
    EXPECT_EQ(overlay->drumTypeHeading.getRight(), 10 + cw);
    // The band columns share the grid's width on the velocity scale.
    ASSERT_EQ(overlay->bandColumns.size(), 4u);
    EXPECT_EQ(overlay->bandColumns.back()->getRight(), overlay->gridRect.getWidth());
    // The chips are on screen: the grid differs from its background.
    const auto grid = editor->getLocalArea(overlay, overlay->gridRect).reduced(20);
    EXPECT_GT(pixelsOffBackground(shot, grid, grid.getRight() - 1), grid.getWidth() * grid.getHeight() / 100);

    // The close button removes the page on a later message.
    auto& close = overlay->closeButton;
    const auto centre = close.localPointToGlobal(close.getLocalBounds().getCentre());
    runCommand({"xdotool", "mousemove", "--sync", juce::String(centre.x), juce::String(centre.y), "click", "1"});
    EXPECT_TRUE(waitFor([&] { return shell->overlayHost.page == nullptr; }));
}

// A WAV file of four snare hits half a second apart; its path.
juce::File fourSnareHits(const char* folder)
{
    const juce::File wav = juce::File(makeTempDir(folder)).getChildFile("Snare Take.wav");
    auto x = drums::quiet(2.2, 44100.0);
    for (int i = 0; i < 4; ++i)
        drums::addSnare(x, 44100.0, 0.2 + 0.5 * i, 0.7f, 40 + static_cast<std::uint32_t>(i));
    juce::AudioBuffer<float> buffer(1, static_cast<int>(x.size()));
    buffer.copyFrom(0, 0, x.data(), buffer.getNumSamples());
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::FileOutputStream(wav), 44100.0, 1, 16, {}, 0));
    if (writer == nullptr || !writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()))
        return {};
    return wav;
}

// The plain PCM bytes of the sample row's AUDI payload in the opened kit; empty when
// they cannot be read.
fmt::Bytes plainAudio(const fmt::Zem6File& file, const fmt::SmplEntry& row)
{
    const fmt::DirEntry* entry = file.findChunk(fmt::chunk::AUDI, row.audi_uid);
    if (entry == nullptr)
        return {};
    auto payload = file.readChunk(*entry);
    if (!payload || payload->size() < fmt::kPayloadHeadBytes)
        return {};
    auto head = fmt::PayloadHead::parse(payload->data());
    if (!head)
        return {};
    auto plain = fmt::decodeCodecBytes(head->codec,
                                       fmt::ByteView(payload->data() + fmt::kPayloadHeadBytes,
                                                     payload->size() - fmt::kPayloadHeadBytes),
                                       fmt::PayloadGeometry::of(*head));
    return plain ? std::move(plain).value() : fmt::Bytes{};
}

// AUTO-SORT clicked on a kit never measured: the progress panel over the overlay while the
// strengths are measured, photographed; the sort after it is one step.
TEST_F(KitUndoDisplay, AutoSortShowsItsProgressPanel)
{
    ui::zemedit::ZemEditOverlay* overlay = openKit(spreadKit(16));
    ASSERT_NE(overlay, nullptr);
    // The test runs the poll itself, so the panel stays until it has been photographed.
    overlay->sortPollTick.stopTimer();
    ASSERT_FALSE(overlay->viewModel.model.pending.empty());
    auto& button = overlay->autoSortButton;
    const auto centre = button.localPointToGlobal(button.getLocalBounds().getCentre());
    runCommand({"xdotool", "mousemove", "--sync", juce::String(centre.x), juce::String(centre.y), "click", "1"});
    ASSERT_TRUE(waitFor([&] { return overlay->hitSortProgress != nullptr; }));
    auto& panel = *overlay->hitSortProgress;
    EXPECT_EQ(panel.getBounds().getCentre(), overlay->getLocalBounds().getCentre());
    EXPECT_EQ(panel.getWidth(), 380);
    EXPECT_EQ(panel.getHeight(), 132);
    EXPECT_EQ(panel.bar.getBounds(), juce::Rectangle<int>(20, 52, 340, 20));
    EXPECT_EQ(panel.cancelButton.getBounds(), juce::Rectangle<int>(145, 88, 90, 30));
    const juce::Image shot = shootShownWindow(*editor, dumpFolder().getChildFile("zem-auto-sort-progress.png"));
    ASSERT_TRUE(shot.isValid());
    // The panel is on screen: its box differs from the overlay's background around it.
    const auto box = editor->getLocalArea(&panel, panel.getLocalBounds());
    EXPECT_NE(shot.getPixelAt(box.getCentreX(), box.getY() + 30), shot.getPixelAt(box.getCentreX(), box.getY() - 20));
    // The run ends, the poll applies it and the panel goes.
    if (overlay->hitSortThread.joinable())
        overlay->hitSortThread.join();
    overlay->pollHitAnalysis();
    EXPECT_EQ(overlay->hitSortProgress, nullptr);
    EXPECT_TRUE(overlay->viewModel.model.pending.empty());
    overlay->sortPollTick.startTimer(100);
}

TEST_F(KitUndoDisplay, AddFromAudioFileWithTheMouse)
{
    const juce::File wav = fourSnareHits("from-audio");
    ASSERT_TRUE(wav.existsAsFile());
    const std::string kit = writeZemKit(spreadKit(4));
    ui::zemedit::ZemEditOverlay* overlay = openWithAudioFile(kit, wav);
    ASSERT_NE(overlay, nullptr);
    const std::size_t before = overlay->viewModel.model.sampleIndex.size();
    EXPECT_EQ(overlay->addAudioButton.getButtonText(), "ADD FROM AUDIO");

    // The button opens the menu; its first item (live capture) has no ring here and is
    // greyed out, so the first key lands on "Add from audio file".
    auto& button = overlay->addAudioButton;
    const auto centre = button.localPointToGlobal(button.getLocalBounds().getCentre());
    runCommand({"xdotool", "mousemove", "--sync", juce::String(centre.x), juce::String(centre.y), "click", "1"});
    // The menu is a window of its own beside the editor's.
    ASSERT_TRUE(waitFor([] { return juce::Desktop::getInstance().getNumComponents() > 1; }));
    pumpMessages(100);
    runCommand({"xdotool", "key", "--delay", "60", "Down", "Return"});
    ASSERT_TRUE(waitFor([&] { return overlay->viewModel.addedSampleIds.size() == 4; }));
    EXPECT_EQ(overlay->viewModel.model.sampleIndex.size(), before + 4);
    EXPECT_EQ(overlay->history.getUndoDescription(), "Add samples");
    const juce::Image shot = shootShownWindow(*editor, dumpFolder().getChildFile("zem-add-from-audio.png"));
    EXPECT_TRUE(shot.isValid());
    // One step takes the four away again.
    ASSERT_TRUE(overlay->history.undo());
    EXPECT_EQ(overlay->viewModel.model.sampleIndex.size(), before);
}

TEST_F(KitUndoDisplay, AFileDroppedOnTheOpenKitEditorIsAdded)
{
    const juce::File wav = fourSnareHits("drop-audio");
    ASSERT_TRUE(wav.existsAsFile());
    ui::zemedit::ZemEditOverlay* overlay = openWithAudioFile(writeZemKit(spreadKit(4)), wav);
    ASSERT_NE(overlay, nullptr);
    auto& vm = overlay->viewModel;
    const std::size_t before = vm.model.sampleIndex.size();

    // A file manager's drag from another X client, over the kit editor, then the drop.
    XdndSource source;
    ASSERT_TRUE(source.ok());
    const auto window = static_cast<::Window>(windowIdOf(*editor).getLargeIntValue());
    const auto over = overlay->localPointToGlobal(overlay->getLocalBounds().getCentre());
    ASSERT_TRUE(source.enter(window, {wav.getFullPathName()}, over, [&] { return source.statusSeen && source.accepted; }));
    source.drop();
    for (int i = 0; i < 500 && vm.model.sampleIndex.size() == before; ++i) {
        source.serveFor(20);
        if (i % 5 == 4)
            source.wake();
    }
    ASSERT_EQ(vm.model.sampleIndex.size(), before + 1);
    ASSERT_EQ(vm.addedSampleIds.size(), 1u);
    EXPECT_EQ(overlay->history.getUndoDescription(), "Add sample");
    // The whole file's audio, as the decoder reads it.
    const auto decoded = core::readAudioFile(wav);
    ASSERT_TRUE(decoded.ok());
    const auto& pcm = *vm.addedAudio.at(vm.addedSampleIds.front());
    EXPECT_EQ(pcm.channels, static_cast<int>(decoded->channels));
    EXPECT_GT(pcm.audio.size(), 0u);
    ASSERT_TRUE(overlay->history.undo());
    EXPECT_EQ(vm.model.sampleIndex.size(), before);
}

TEST_F(KitUndoDisplay, SavedWithTheMouseAndReadBackByTheKitReader)
{
    const juce::File wav = fourSnareHits("save-audio");
    ASSERT_TRUE(wav.existsAsFile());
    const std::string kit = writeZemKit(spreadKit(4));
    ASSERT_FALSE(kit.empty());
    ui::zemedit::ZemEditOverlay* overlay = openWithAudioFile(kit, wav);
    ASSERT_NE(overlay, nullptr);
    auto& vm = overlay->viewModel;

    // A sample of the first group moves to the last.
    const std::uint64_t moved = vm.model.samples[0].uid;
    const auto lastBand = static_cast<std::int32_t>(vm.model.bandOrder.size()) - 1;
    ASSERT_NE(vm.model.bandPosition(vm.model.samples[0].bandId), lastBand);
    ASSERT_TRUE(vm.moveSamples({moved}, lastBand));

    // ADD FROM AUDIO, its second item: the file's four hits.
    clickOn(overlay->addAudioButton);
    ASSERT_TRUE(waitFor([] { return juce::Desktop::getInstance().getNumComponents() > 1; }));
    pumpMessages(100);
    xdo({"key", "--delay", "60", "Down", "Return"});
    ASSERT_TRUE(waitFor([&] { return vm.addedSampleIds.size() == 4; }));
    std::map<std::uint64_t, std::vector<float>> added;
    for (const std::uint64_t id : vm.addedSampleIds)
        added[id] = vm.addedAudio.at(id)->audio;
    // Each sample's group by name: a save drops groups left empty and numbers the rest anew.
    std::map<std::uint64_t, std::string> bandOf;
    for (const auto& s : vm.model.samples)
        if (vm.model.sampleIndex.count(s.uid) != 0)
            for (const auto& b : vm.model.bands)
                if (b.id == s.bandId)
                    bandOf[s.uid] = b.name;
    const auto groupName = [](const fmt::Zem6File& f, const fmt::SmplEntry& row) {
        for (const auto& d : f.model.mtad.dynamics)
            if (d.band == row.band.value_or(1))
                return d.name.value_or("Band " + std::to_string(d.band));
        return std::string("?");
    };
    ASSERT_EQ(bandOf.size(), 8u);
    ASSERT_NE(vm.model.editCount, vm.model.savedCount);

    // SAVE writes the kit in place; the editor then shows the saved file with nothing unsaved.
    // The first group was left empty: the save dropped it as an undoable step, after copying
    // the kit for the undo that brings it back, and the undo history goes on.
    const juce::Time before = juce::File(kit).getLastModificationTime();
    clickOn(overlay->saveButton);
    ASSERT_TRUE(answerSaveDialog(*overlay, {}));
    ASSERT_TRUE(waitFor([&] { return vm.model.editCount == vm.model.savedCount; })) << overlay->lastSaveMessage;
    EXPECT_EQ(overlay->lastSaveMessage, "");
    EXPECT_FALSE(vm.undoSourcePath.empty());
    EXPECT_TRUE(overlay->history.canUndo());
    EXPECT_EQ(overlay->history.getUndoDescription(), "Remove empty groups");
    EXPECT_FALSE(juce::File(kit + ".kv6tmp").exists());
    EXPECT_GE(juce::File(kit).getLastModificationTime(), before);

    // The kit reader opens the file: every sample in its group, the added ones with their audio.
    auto opened = fmt::Zem6File::open(kit);
    ASSERT_TRUE(opened.ok()) << opened.message();
    const fmt::Zem6File& file = opened.value();
    ASSERT_EQ(file.model.samples.size(), 8u);
    for (const auto& row : file.model.samples) {
        ASSERT_EQ(bandOf.count(row.uid), 1u) << "sample uid " << row.uid;
        EXPECT_EQ(groupName(file, row), bandOf[row.uid]) << "sample uid " << row.uid;
        const fmt::Bytes plain = plainAudio(file, row);
        EXPECT_FALSE(plain.empty()) << "sample uid " << row.uid;
        const auto a = added.find(row.uid);
        if (a == added.end())
            continue;
        EXPECT_EQ(row.codec.value_or(99), 0u);
        EXPECT_EQ(row.bits.value_or(0), 32u);
        ASSERT_EQ(plain.size(), a->second.size() * sizeof(float)) << "sample uid " << row.uid;
        EXPECT_EQ(std::memcmp(plain.data(), a->second.data(), plain.size()), 0) << "sample uid " << row.uid;
    }
    EXPECT_EQ(file.model.samples.size(), vm.model.sampleIndex.size());

    // One sample deleted, then "Save as: Kick_2": a new kit beside the first, which stays
    // as it was saved; the editor goes on with the new file.
    juce::MemoryBlock firstSave;
    ASSERT_TRUE(juce::File(kit).loadFileAsData(firstSave));
    const std::uint64_t deleted = vm.model.samples[1].uid;
    ASSERT_TRUE(vm.removeSamples({deleted}));
    // Escape in the dialog saves nothing.
    clickOn(overlay->saveButton);
    ASSERT_TRUE(waitFor([&] { return overlay->saveDialog != nullptr && overlay->saveDialog->isShowing(); }));
    xdo({"key", "Escape"});
    ASSERT_TRUE(waitFor([&] { return overlay->saveDialog == nullptr; }));
    EXPECT_NE(vm.model.editCount, vm.model.savedCount);
    juce::MemoryBlock afterEscape;
    ASSERT_TRUE(juce::File(kit).loadFileAsData(afterEscape));
    EXPECT_TRUE(afterEscape == firstSave);
    // One added hit trimmed: its play range goes into the new kit.
    const std::uint64_t trimmed = vm.addedSampleIds.empty() ? vm.model.samples[2].uid : vm.addedSampleIds.front();
    const ui::zemedit::logic::Sample* before2 = vm.model.findSample(trimmed);
    ASSERT_NE(before2, nullptr);
    const std::uint64_t trimEnd = before2->frames - before2->frames / 4;
    ASSERT_TRUE(ui::zemedit::logic::setSampleBounds(vm, trimmed, 16, trimEnd));
    clickOn(overlay->saveButton);
    ASSERT_TRUE(answerSaveDialog(*overlay, "Kick_2", "zem-save-dialog.png"));
    const juce::File kick2 = juce::File(kit).getSiblingFile("Kick_2.zem");
    ASSERT_TRUE(waitFor([&] { return vm.model.editCount == vm.model.savedCount; })) << overlay->lastSaveMessage;
    ASSERT_TRUE(kick2.existsAsFile());
    EXPECT_EQ(overlay->currentZemPath(), kick2.getFullPathName().toStdString());
    EXPECT_EQ(overlay->deps.kitPath, kick2.getFullPathName().toStdString());
    juce::MemoryBlock stillFirst;
    ASSERT_TRUE(juce::File(kit).loadFileAsData(stillFirst));
    EXPECT_TRUE(stillFirst == firstSave);
    auto second = fmt::Zem6File::open(kick2.getFullPathName().toStdString());
    ASSERT_TRUE(second.ok()) << second.message();
    ASSERT_EQ(second->model.samples.size(), 7u);
    for (const auto& row : second->model.samples) {
        EXPECT_NE(row.uid, deleted);
        if (row.uid == trimmed) {
            EXPECT_EQ(row.playback_start, std::optional<std::uint64_t>(16));
            EXPECT_EQ(row.playback_end, std::optional<std::uint64_t>(trimEnd));
        }
        EXPECT_EQ(groupName(second.value(), row), bandOf[row.uid]) << "sample uid " << row.uid;
        const auto a = added.find(row.uid);
        if (a == added.end())
            continue;
        const fmt::Bytes plain = plainAudio(second.value(), row);
        ASSERT_EQ(plain.size(), a->second.size() * sizeof(float)) << "sample uid " << row.uid;
        EXPECT_EQ(std::memcmp(plain.data(), a->second.data(), plain.size()), 0) << "sample uid " << row.uid;
    }

    // Closed with an unsaved edit: the question, photographed; Discard closes and the file
    // keeps what was saved.
    juce::MemoryBlock saved;
    ASSERT_TRUE(kick2.loadFileAsData(saved));
    ASSERT_TRUE(vm.moveSamples({vm.model.samples[0].uid}, 0));
    ASSERT_NE(vm.model.editCount, vm.model.savedCount);
    clickOn(overlay->closeButton);
    ASSERT_TRUE(waitFor([] { return openAlert() != nullptr; }));
    juce::AlertWindow* question = openAlert();
    EXPECT_EQ(question->getName(), "Unsaved changes");
    EXPECT_TRUE(shootShownWindow(*question, dumpFolder().getChildFile("zem-close-question.png")).isValid());
    juce::Button* discard = buttonCalled(*question, "Discard");
    ASSERT_NE(discard, nullptr);
    EXPECT_NE(buttonCalled(*question, "Save"), nullptr);
    EXPECT_NE(buttonCalled(*question, "Cancel"), nullptr);
    clickOn(*discard);
    ASSERT_TRUE(waitFor([&] { return shell->overlayHost.page == nullptr; }));
    juce::MemoryBlock afterDiscard;
    ASSERT_TRUE(kick2.loadFileAsData(afterDiscard));
    EXPECT_TRUE(afterDiscard == saved);
}

TEST_F(KitUndoDisplay, SaveIntoAnUnwritableFolderSaysWhyAndKeepsTheKit)
{
    const std::string kit = writeZemKit(spreadKit(4));
    ASSERT_FALSE(kit.empty());
    const juce::File kitFile(kit);
    juce::MemoryBlock original;
    ASSERT_TRUE(kitFile.loadFileAsData(original));
    openOn(kit);
    ui::zemedit::ZemEditOverlay* overlay = shell->openZemEditor();
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(waitFor([&] { return overlay->isShowing(); }));
    auto& vm = overlay->viewModel;
    ASSERT_TRUE(vm.moveSamples({vm.model.samples[0].uid}, static_cast<std::int32_t>(vm.model.bandOrder.size()) - 1));

    // The folder refuses new files; as root, where modes do not bind, the temporary's name is
    // taken by a folder as well.
    const juce::File folder = kitFile.getParentDirectory();
    if (::geteuid() == 0) {
        ASSERT_TRUE(juce::File(kit + ".kv6tmp").getChildFile("held").create().wasOk());
    }
    ASSERT_EQ(::chmod(folder.getFullPathName().toRawUTF8(), 0555), 0);
    clickOn(overlay->saveButton);
    ASSERT_TRUE(answerSaveDialog(*overlay, {}));
    ASSERT_TRUE(waitFor([] { return openAlert() != nullptr; }));
    juce::AlertWindow* alert = openAlert();
    EXPECT_EQ(alert->getName(), "Cannot save the ZEM");
    EXPECT_FALSE(overlay->lastSaveMessage.empty());
    if (juce::Button* ok = buttonCalled(*alert, "OK"))
        ok->triggerClick();
    pumpMessages(100);
    ::chmod(folder.getFullPathName().toRawUTF8(), 0755);
    juce::File(kit + ".kv6tmp").deleteRecursively();

    // The kit on disk is the one written before, byte for byte, and the edit is still unsaved.
    juce::MemoryBlock after;
    ASSERT_TRUE(kitFile.loadFileAsData(after));
    EXPECT_TRUE(after == original);
    EXPECT_NE(vm.model.editCount, vm.model.savedCount);
    EXPECT_TRUE(overlay->history.canUndo());
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false, "*.kv6tmp").size(), 0);
}

TEST_F(KitUndoDisplay, SampleEditedWithTheMouseAndAppliedAsOneStep)
{
    // Eight stereo samples of a second at 48 kHz.
    KitSpec spec = spreadKit(8);
    spec.name = std::string("Edit Snare");
    for (auto& s : spec.samples) {
        s.frames = 48000;
        s.channels = 2;
        s.bits = 24;
    }
    ui::zemedit::ZemEditOverlay* overlay = openKit(spec);
    ASSERT_NE(overlay, nullptr);
    auto& m = overlay->viewModel.model;
    ui::zemedit::ZemChip* chip = nullptr;
    ASSERT_TRUE(waitFor([&] { return (chip = shownChip(*overlay->bandColumns[0])) != nullptr; }));
    const std::uint64_t id = chip->sampleId;
    const auto original = overlay->readEditableAudio(id);
    ASSERT_TRUE(original.ok()) << original.message();
    const std::uint64_t endBefore = m.findSample(id)->playEnd;
    const int steps = overlay->history.getUndoDescriptions().size();

    // A double click on the chip opens the editor over the whole kit editor.
    const auto at = chip->localPointToGlobal(juce::Point<int>(12, chip->getHeight() / 2));
    xdo({"mousemove", "--sync", juce::String(at.x), juce::String(at.y), "click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(waitFor([&] { return overlay->sampleEditor != nullptr && overlay->sampleEditor->isShowing(); }));
    auto& se = *overlay->sampleEditor;
    EXPECT_EQ(se.getBounds(), overlay->getLocalBounds());
    EXPECT_EQ(se.deps.pcm, original->samples);
    const juce::Image shot = shootShownWindow(*editor, dumpFolder().getChildFile("zem-sample-editor-xvfb.png"));
    ASSERT_TRUE(shot.isValid());
    EXPECT_EQ(shot.getWidth(), 1480);
    EXPECT_EQ(shot.getHeight(), 920);
    // The rows: header at 10, transport 52, fades 92, overview 132-180, the wave down to
    // 58 px above the bottom, the readout and the hint under it.
    const int W = se.getWidth(), H = se.getHeight();
    EXPECT_EQ(se.done.getY(), 13);
    EXPECT_EQ(se.closeButton.getRight(), W - 10);
    EXPECT_EQ(se.playButton.getY(), 52);
    EXPECT_EQ(se.loopButton.getY(), 54);
    EXPECT_EQ(se.fadeInField.getY(), 95);
    EXPECT_EQ(se.overview.getBounds(), juce::Rectangle<int>(10, 132, W - 20, 48));
    EXPECT_EQ(se.wave.getBounds(), juce::Rectangle<int>(10, 186, W - 20, H - 58 - 186));
    EXPECT_EQ(se.readout.getBounds(), juce::Rectangle<int>(10, H - 52, W - 20, 24));
    EXPECT_EQ(se.hint.getBounds(), juce::Rectangle<int>(10, H - 28, W - 20, 18));
    juce::String geometry;
    for (auto* child : se.getChildren())
        geometry += child->getName() + " " + child->getBounds().toString() + "\n";
    dumpFolder().getChildFile("zem-sample-editor-xvfb.txt").replaceWithText(geometry);
    // The wave shows the audio: its lanes differ from the background.
    const auto lanes = editor->getLocalArea(&se.wave, se.wave.getLocalBounds().withTrimmedTop(30).reduced(20));
    EXPECT_GT(pixelsOffBackground(shot, lanes, lanes.getRight() - 1), lanes.getWidth() * lanes.getHeight() / 100);

    // The end handle dragged 300 px left: one "Trim" step of the editor's own.
    auto& wave = se.wave;
    const auto grip = wave.localPointToGlobal(juce::Point<int>(wave.getWidth() - 3, wave.getHeight() / 2));
    dragOnScreen(grip, grip - juce::Point<int>(300, 0));
    ASSERT_TRUE(waitFor([&] { return se.undo.getUndoDescription() == "Trim"; }));
    const std::int64_t newEnd = se.state.trimEnd;
    EXPECT_NEAR(static_cast<double>(newEnd), 48000.0 * (1.0 - 303.0 / wave.getWidth()), 48000.0 * 4.0 / wave.getWidth());
    EXPECT_EQ(overlay->history.getUndoDescriptions().size(), steps);  // the kit is untouched so far

    // DONE asks; Apply clicked in the box hands the new end to the kit and closes.
    const auto doneAt = se.done.localPointToGlobal(se.done.getLocalBounds().getCentre());
    xdo({"mousemove", "--sync", juce::String(doneAt.x), juce::String(doneAt.y), "click", "1"});
    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = openAlert()) != nullptr && box->isShowing(); }));
    EXPECT_EQ(box->getName(), "Sample change");
    juce::Button* apply = buttonCalled(*box, "Apply");
    ASSERT_NE(apply, nullptr);
    const auto applyAt = apply->localPointToGlobal(apply->getLocalBounds().getCentre());
    xdo({"mousemove", "--sync", juce::String(applyAt.x), juce::String(applyAt.y), "click", "1"});
    ASSERT_TRUE(waitFor([&] { return overlay->sampleEditor == nullptr; }));
    EXPECT_EQ(overlay->history.getUndoDescriptions().size(), steps + 1);
    EXPECT_EQ(overlay->history.getUndoDescription(), "Edit sample audio");
    EXPECT_EQ(m.findSample(id)->playEnd, static_cast<std::uint64_t>(newEnd));

    // Ctrl+Z in the kit editor takes it back: the old end, the audio bit for bit.
    overlay->grabKeyboardFocus();
    pumpMessages(50);
    xdo({"key", "ctrl+z"});
    ASSERT_TRUE(waitFor([&] { return m.findSample(id)->playEnd == endBefore; }));
    EXPECT_EQ(overlay->history.getUndoDescriptions().size(), steps);
    const auto after = overlay->readEditableAudio(id);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(std::memcmp(after->samples.data(), original->samples.data(), original->samples.size() * sizeof(float)), 0);
    EXPECT_EQ(after->samples.size(), original->samples.size());
}

TEST_F(KitUndoDisplay, DetailStripAndPairMenuWithTheMouse)
{
    // With the room-pairing option: six direct and six room snares, one room name unpairable.
    const KitSpec spec = roomPairKit();
    const std::string path = writeZemKit(spec);
    std::vector<std::pair<std::string, int>> auditions;
    shell->makeZemEditDeps = [path, &auditions](int lane, bool live) {
        ZemEditDeps d;
        d.lane = lane;
        d.kitPath = path;
        d.liveLane = live;
        d.makerMode = true;
        d.playPreview = [&auditions](const std::string& p, int articulation) {
            auditions.emplace_back(p, articulation);
            return true;
        };
        return d;
    };
    ui::zemedit::ZemEditOverlay* overlay = shell->openZemEditor();
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(waitFor([&] { return overlay->isShowing(); }));
    auto& m = overlay->viewModel.model;
    ASSERT_TRUE(waitFor([&] { return m.pending.empty() && overlay->hitSortWork == nullptr; }));
    ui::zemedit::DetailStrip& strip = overlay->captionPanel.strip;
    std::uint64_t zebra = 0;
    for (const auto& s : m.samples)
        if (s.name == "Zebra Room.wav")
            zebra = s.uid;
    ASSERT_NE(zebra, 0u);

    // A real click on the room sample's chip selects it; the strip shows it.
    ui::zemedit::ZemChip* chip = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (auto& column : overlay->bandColumns)
            for (auto& c : column->chips)
                if (c->sampleId == zebra && c->isShowing())
                    chip = c.get();
        return chip != nullptr;
    }));
    const auto spot = chip->localPointToGlobal(juce::Point<int>(12, chip->getHeight() / 2));
    xdo({"mousemove", "--sync", juce::String(spot.x), juce::String(spot.y), "click", "1"});
    ASSERT_TRUE(waitFor([&] { return strip.sampleUid == zebra && !strip.auditionArea.isEmpty(); }));
    EXPECT_EQ(strip.layerName, "Room A");
    EXPECT_TRUE(strip.pairButtonShown);
    EXPECT_FALSE(strip.pairResolved);
    const juce::Image shot = shootShownWindow(*editor, dumpFolder().getChildFile("zem-detail-strip.png"));
    ASSERT_TRUE(shot.isValid());
    const auto stripInWindow = editor->getLocalArea(&strip, strip.getLocalBounds());
    EXPECT_TRUE(shot.getBounds().contains(stripInWindow)) << stripInWindow.toString();
    dumpFolder().getChildFile("zem-detail-strip.txt").replaceWithText(
        "strip " + stripInWindow.toString() + "\naudition " + strip.auditionArea.toString() + "\nlayer " +
        strip.layerPillArea.toString() + "\narticulation " + strip.articulationPillArea.toString() + "\nmute " +
        strip.muteArea.toString() + "\nsolo " + strip.soloArea.toString() + "\npair " +
        strip.pairButtonArea.toString() + "\n");
    const auto clickZone = [&strip](juce::Rectangle<int> zone) {
        const auto p = strip.localPointToGlobal(zone.getCentre());
        xdo({"mousemove", "--sync", juce::String(p.x), juce::String(p.y), "click", "1"});
    };

    // Audition through the kit's preview; MUTE and SOLO one step each.
    clickZone(strip.auditionArea);
    ASSERT_TRUE(waitFor([&] { return !auditions.empty(); }));
    EXPECT_EQ(auditions.back().first, path);
    const int before = overlay->history.getUndoDescriptions().size();
    clickZone(strip.muteArea);
    ASSERT_TRUE(waitFor([&] { return strip.muted; }));
    clickZone(strip.soloArea);
    ASSERT_TRUE(waitFor([&] { return strip.soloed; }));
    EXPECT_EQ(overlay->history.getUndoDescriptions().size(), before + 2);

    // The room review over the grid: photographed with its bounds; the unpairable room
    // sample's chip clicked, its first direct sample taken with the keys, PAIR clicked.
    overlay->showRoomReview();
    ASSERT_NE(overlay->reviewPanel, nullptr);
    auto& panel = *overlay->reviewPanel;
    int zebraRow = -1;
    for (std::size_t i = 0; i < panel.review.rows.size(); ++i)
        if (panel.review.rows[i].roomId == zebra)
            zebraRow = static_cast<int>(i);
    ASSERT_GE(zebraRow, 0);
    using RowView = ui::zemedit::ZemEditOverlay::RoomReviewPanel::RowView;
    RowView* rowView = nullptr;
    ASSERT_TRUE(waitFor([&] {
        rowView = dynamic_cast<RowView*>(panel.list.getComponentForRowNumber(zebraRow));
        return rowView != nullptr && rowView->isShowing() && rowView->choiceChip.getWidth() > 0;
    }));
    const juce::Image review = shootShownWindow(*editor, dumpFolder().getChildFile("zem-room-review.png"));
    ASSERT_TRUE(review.isValid());
    const auto panelInWindow = editor->getLocalArea(&panel, panel.getLocalBounds());
    EXPECT_TRUE(review.getBounds().contains(panelInWindow)) << panelInWindow.toString();
    dumpFolder().getChildFile("zem-room-review.txt").replaceWithText(
        "panel " + panelInWindow.toString() + "\nlist " + panel.list.getBounds().toString() + "\npair " +
        panel.pairButton.getBounds().toString() + "\nlater " + panel.laterButton.getBounds().toString() + "\n");
    const std::uint64_t firstOption = panel.review.rows[static_cast<std::size_t>(zebraRow)].options.front();
    const auto chipSpot = rowView->choiceChip.localPointToGlobal(rowView->choiceChip.getLocalBounds().getCentre());
    xdo({"mousemove", "--sync", juce::String(chipSpot.x), juce::String(chipSpot.y), "click", "1"});
    ASSERT_TRUE(waitFor([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    pumpMessages(100);
    runCommand({"xdotool", "key", "--delay", "60", "Down", "Return"});
    ASSERT_TRUE(waitFor([&] { return panel.review.rows[static_cast<std::size_t>(zebraRow)].chosen == firstOption; }));
    ASSERT_TRUE(waitFor([&] { return panel.pairButton.isEnabled(); }));
    const int beforePair = overlay->history.getUndoDescriptions().size();
    const auto pairSpot = panel.pairButton.localPointToGlobal(panel.pairButton.getLocalBounds().getCentre());
    xdo({"mousemove", "--sync", juce::String(pairSpot.x), juce::String(pairSpot.y), "click", "1"});
    ASSERT_TRUE(waitFor([&] { return m.partnerOverrides.count(zebra) != 0; }));
    EXPECT_EQ(m.partnerOverrides.at(zebra), firstOption);
    EXPECT_EQ(overlay->history.getUndoDescriptions().size(), beforePair + 1);
    EXPECT_EQ(overlay->history.getUndoDescription(), "Pair room samples");
    // Undone, to pair it again through the strip's menu.
    ASSERT_TRUE(overlay->history.undo());
    EXPECT_EQ(m.partnerOverrides.count(zebra), 0u);
    overlay->closeRoomReview();
    ASSERT_TRUE(waitFor([&] { return strip.sampleUid == zebra && !strip.pairResolved; }));

    // PAIR opens the menu; Down and Return take its first candidate.
    const std::vector<std::uint64_t> candidates = overlay->pairCandidates(zebra);
    ASSERT_FALSE(candidates.empty());
    clickZone(strip.pairButtonArea);
    ASSERT_TRUE(waitFor([] { return juce::Desktop::getInstance().getNumComponents() > 1; }));
    pumpMessages(100);
    runCommand({"xdotool", "key", "--delay", "60", "Down", "Return"});
    ASSERT_TRUE(waitFor([&] { return m.partnerOverrides.count(zebra) != 0; }));
    EXPECT_EQ(m.partnerOverrides.at(zebra), candidates.front());
    EXPECT_EQ(overlay->history.getUndoDescription(), "Pair room samples");
    ASSERT_TRUE(waitFor([&] { return strip.pairResolved; }));
    EXPECT_TRUE(shootShownWindow(*editor, dumpFolder().getChildFile("zem-detail-paired.png")).isValid());

    // The links of the opened kit's model with the user's pair, written by the kit writer
    // and read back: key 21 on the room sample, key 26 on its direct sample.
    const fmt::Zem6Model& opened = overlay->viewModel.dataSource()->model();
    std::vector<fmt::PayloadBlob> blobs;
    modelOf(spec, blobs);
    fmt::Zem6Model linked = opened;
    ui::zemedit::logic::linkPluginRoomSamples(linked, opened, nullptr, nullptr, m.partnerOverrides);
    auto bytes = fmt::writeZem6ToBytes(linked, blobs);
    ASSERT_TRUE(bytes.ok()) << bytes.message();
    const std::string saved = path + ".linked.zem";
    writeFile(saved, std::string(bytes->begin(), bytes->end()));
    auto file = fmt::Zem6File::open(saved);
    ASSERT_TRUE(file.ok()) << file.message();
    bool found = false;
    for (const auto& row : file->model.samples) {
        if (row.uid == zebra) {
            found = true;
            EXPECT_EQ(row.partner_uid, std::optional<std::uint64_t>(candidates.front()));
        }
        if (row.uid == candidates.front()) {
            EXPECT_EQ(ui::zemedit::logic::readRoomLinks(row.kept_keys).ids[0], zebra);
        }
    }
    EXPECT_TRUE(found);

    // The same pair through SAVE: the kit file itself now carries it.
    clickOn(overlay->saveButton);
    ASSERT_TRUE(answerSaveDialog(*overlay, {}));
    ASSERT_TRUE(waitFor([&] { return m.editCount == m.savedCount; })) << overlay->lastSaveMessage;
    auto kitFile = fmt::Zem6File::open(path);
    ASSERT_TRUE(kitFile.ok()) << kitFile.message();
    found = false;
    for (const auto& row : kitFile->model.samples) {
        if (row.uid == zebra) {
            found = true;
            EXPECT_EQ(row.partner_uid, std::optional<std::uint64_t>(candidates.front()));
        }
        if (row.uid == candidates.front()) {
            EXPECT_EQ(ui::zemedit::logic::readRoomLinks(row.kept_keys).ids[0], zebra);
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kv6::test::zem
