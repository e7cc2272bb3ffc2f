#include "ShellFixture.h"
#include "WidgetTest.h"
#include "KeyRoutingTable.h"
#include "support/FakePages.h"

#include "ui/shell/Shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kv6::ui::shell;
using kv6::test::FakePages;
using kv6::test::ParamProcessor;

namespace {

class ShellTest : public kv6::test::WidgetTest {
protected:
    ParamProcessor processor;
    juce::PropertySet settings;
    ViewState viewState{&settings};
    FakePages fakes;
    std::unique_ptr<ShellEditor> shell;

    void SetUp() override
    {
        WidgetTest::SetUp();
        shell = std::make_unique<ShellEditor>(processor.state, viewState, fakes.factory());
    }
    void TearDown() override
    {
        shell.reset();
        WidgetTest::TearDown();
    }
};

TEST_F(ShellTest, ConstructionPostState)
{
    EXPECT_EQ(shell->getBounds(), juce::Rectangle<int>(0, 0, 1480, 920));
    EXPECT_TRUE(shell->titleBar.isVisible());
    EXPECT_TRUE(shell->viewBar.isVisible());
    EXPECT_TRUE(shell->workspace.isVisible());
    EXPECT_TRUE(shell->resizeGrip.isVisible());
    EXPECT_FALSE(shell->overlayHost.isVisible());
    EXPECT_FALSE(shell->kitNotice.isVisible());
    EXPECT_FALSE(shell->shareLayer.isVisible());
    EXPECT_EQ(shell->viewBar.tabs.selected, 0);
    EXPECT_EQ(shell->currentView, 0);
    EXPECT_TRUE(fakes.edit->isVisible());
    EXPECT_FALSE(fakes.mix->isVisible());
    EXPECT_FALSE(fakes.midi->isVisible());
    EXPECT_FALSE(fakes.library->isVisible());
    EXPECT_TRUE(shell->viz.isTimerRunning());
    EXPECT_EQ(shell->viz.getTimerInterval(), 33);
    EXPECT_TRUE(shell->getWantsKeyboardFocus());
    EXPECT_TRUE(shell->isOpaque());
    EXPECT_EQ(shell->getTitle(), "Kolvaren 6");
    EXPECT_EQ(shell->getName(), "Kolvaren 6 shell");
    EXPECT_EQ(fakes.mix->undo.host, &shell->undoHost);
    EXPECT_EQ(fakes.mix->stageCalls, 1);
    EXPECT_TRUE(fakes.mix->stage);  // no stored value: true
    EXPECT_EQ(shell->titleBar.inputModeGroup->selected, 1);  // the parameter's DRUM
    EXPECT_EQ(kv6::ui::Theme::get().listenerCount() > 0, true);
}

TEST_F(ShellTest, StoredStageSettingAndStageWrites)
{
    shell.reset();
    settings.setValue("ui.mix.stagePre", false);
    shell = std::make_unique<ShellEditor>(processor.state, viewState, fakes.factory());
    EXPECT_FALSE(fakes.mix->stage);
    fakes.mix->onStageSettingChanged(true);
    EXPECT_TRUE(settings.getBoolValue("ui.mix.stagePre", false));
}

// After the shell is gone no "input.mode" change reaches it, and the theme no longer
// lists it.
TEST_F(ShellTest, DestructionWithdrawsListeners)
{
    auto& theme = kv6::ui::Theme::get();
    const int withShell = theme.listenerCount();
    shell.reset();
    EXPECT_EQ(theme.listenerCount(), withShell - 1);
    processor.set("input.mode", 0.0f);  // would reach a deleted title bar if still registered
    processor.set("kick.gate.thresh", 0.4f);
    theme.setThemeIndex(1);
    theme.setThemeIndex(0);
    SUCCEED();
}

TEST_F(ShellTest, Layouts)
{
    struct Case {
        int w, h;
        juce::Rectangle<int> title, view, work, grip;
    };
    const Case cases[] = {
        {1480, 920, {0, 0, 1480, 76}, {0, 76, 1480, 40}, {0, 116, 1480, 804}, {1462, 902, 18, 18}},
        {1480, 60, {0, 0, 1480, 60}, {0, 60, 1480, 0}, {0, 60, 1480, 0}, {1462, 42, 18, 18}},
        {1480, 100, {0, 0, 1480, 76}, {0, 76, 1480, 24}, {0, 100, 1480, 0}, {1462, 82, 18, 18}},
    };
    for (const auto& c : cases) {
        shell->setSize(c.w, c.h);
        EXPECT_EQ(shell->titleBar.getBounds(), c.title) << c.h;
        EXPECT_EQ(shell->viewBar.getBounds(), c.view) << c.h;
        EXPECT_EQ(shell->workspace.getBounds(), c.work) << c.h;
        EXPECT_EQ(shell->overlayHost.getBounds(), juce::Rectangle<int>(0, 0, c.w, c.h));
        EXPECT_EQ(shell->shareLayer.getBounds(), juce::Rectangle<int>(0, 0, c.w, c.h));
        EXPECT_EQ(shell->resizeGrip.getBounds(), c.grip) << c.h;
    }
    shell->setSize(1480, 920);
    EXPECT_EQ(shell->viewBar.tabs.getBounds(), juce::Rectangle<int>(18, 0, 420, 40));

    // Room layout: the view bar sits in the title bar's slot, the workspace below 48.
    shell->roomLayout = true;
    shell->titleBar.roomLayout = true;
    shell->titleBar.brand.compact = true;
    shell->setSize(1900, 792);
    shell->resized();
    EXPECT_EQ(shell->titleBar.getBounds(), juce::Rectangle<int>(0, 0, 1900, 48));
    EXPECT_EQ(shell->viewBar.getBounds(), shell->titleBar.viewBarSlot);
    EXPECT_EQ(shell->workspace.getBounds(), juce::Rectangle<int>(0, 48, 1900, 744));
}

TEST_F(ShellTest, TitleBarRectangles)
{
    auto& bar = shell->titleBar;
    bar.armFileChrome(true);
    bar.armFileChrome(true);  // once only
    const int w = bar.getWidth();
    ASSERT_EQ(w, 1480);
    EXPECT_EQ(bar.brand.getBounds(), juce::Rectangle<int>(18, 0, 366, 57));
    EXPECT_EQ(bar.settingsButton->getBounds(), juce::Rectangle<int>(w - 46, 14, 28, 28));
    EXPECT_EQ(bar.redoButton->getBounds(), juce::Rectangle<int>(w - 84, 14, 28, 28));
    EXPECT_EQ(bar.undoButton->getBounds(), juce::Rectangle<int>(w - 122, 14, 28, 28));
    EXPECT_EQ(bar.inputModeGroup->getBounds(), juce::Rectangle<int>(w - 352, 14, 216, 28));
    EXPECT_EQ(bar.loadAudioButton->getBounds(), juce::Rectangle<int>(412, 12, 133, 32));
    EXPECT_EQ(bar.exportButton->getBounds(), juce::Rectangle<int>(549, 12, 133, 32));
    EXPECT_EQ(bar.returnToZeroButton->getBounds(), juce::Rectangle<int>(686, 12, 32, 32));
    EXPECT_EQ(bar.playButton->getBounds(), juce::Rectangle<int>(722, 12, 32, 32));
    EXPECT_EQ(bar.latencyArea, juce::Rectangle<int>(w - 169, 42, 151, 33));
    EXPECT_EQ(bar.getNumChildComponents(), 9);

    // Room layout, with and without a track name.
    bar.roomLayout = true;
    bar.brand.compact = true;
    bar.setSize(1900, 48);
    const int g = 1900 - 352, y = 10;
    const int brandRight = 18 + bar.brand.compactWidth();
    EXPECT_EQ(bar.brand.getBounds(), juce::Rectangle<int>(18, 0, bar.brand.compactWidth(), 48));
    EXPECT_EQ(bar.inputModeGroup->getBounds(), juce::Rectangle<int>(g, y, 216, 28));
    EXPECT_EQ(bar.latencyArea, juce::Rectangle<int>(g - 169, 0, 151, 48));
    EXPECT_TRUE(bar.trackPill.isEmpty());
    EXPECT_EQ(bar.viewBarSlot, juce::Rectangle<int>(brandRight + 30, 0, 460, 48));
    EXPECT_TRUE(bar.playButton->getBounds().isEmpty());

    auto ceilW = [](const juce::Font& f, const juce::String& t) {
        return static_cast<int>(std::ceil(kv6::ui::widgets::textWidth(f, t.toRawUTF8()).width));
    };
    bar.trackName = "Snare top";
    bar.resized();
    const int pillW = ceilW(TitleBar::trackLabelFont(), "TRACK") + ceilW(TitleBar::trackNameFont(), "Snare top") + 46;
    EXPECT_EQ(bar.trackPill, juce::Rectangle<int>(g - pillW - 187, y, pillW, 28));

    bar.trackName = juce::String::repeatedString("Overheads ", 40);
    bar.resized();
    EXPECT_EQ(bar.trackPill.getWidth(), 320);
    const int sw = bar.trackPill.getX() - (brandRight + 30) - 18;
    EXPECT_EQ(bar.viewBarSlot.getWidth(), juce::jlimit(0, 460, sw));

    bar.setSize(500, 48);  // too narrow: the slot has no width
    EXPECT_EQ(bar.viewBarSlot.getWidth(), 0);
}

TEST_F(ShellTest, PaintRecords)
{
    using kv6::test::dark;
    // The background: P0, then the gradient from P23 at the top to P24 at the bottom
    // over the sheet, whose bottom-right corner is square.
    const auto sheet = kv6::test::recordWith([](juce::Graphics& g) { ShellEditor::paintSheet(g, 1480, 920); });
    ASSERT_GE(sheet.ops.size(), 2u);
    EXPECT_EQ(sheet.ops[0].colour(), dark(kv6::ui::bgDeep));
    juce::Rectangle<float> covered;
    for (size_t i = 1; i < sheet.ops.size(); ++i) {
        const auto& op = sheet.ops[i];
        ASSERT_TRUE(op.isGradient());
        EXPECT_EQ(op.fill.gradient->getColour(0), dark(kv6::ui::sheetTop));
        EXPECT_EQ(op.fill.gradient->getColour(1), dark(kv6::ui::sheetBottom));
        EXPECT_EQ(op.fill.gradient->point2, juce::Point<float>(0, 920));
        covered = covered.getUnion(op.kind == kv6::test::DrawOp::Kind::fillPath ? op.path.getBounds() : op.rect);
    }
    EXPECT_EQ(covered, juce::Rectangle<float>(0, 0, 1480, 920));
    bool squareCorner = false;
    for (const auto& op : sheet.ops)
        squareCorner = squareCorner || (op.kind == kv6::test::DrawOp::Kind::fillRect &&
                                        op.rect.contains(juce::Point<float>(1479.5f, 919.5f)));
    EXPECT_TRUE(squareCorner);

    // The shell draws that background from its image, then the title bar's halo and
    // the 1 px P4 outline.
    const auto shellOps = kv6::test::record(*shell);
    ASSERT_FALSE(shellOps.ops.empty());
    EXPECT_EQ(shellOps.ops[0].kind, kv6::test::DrawOp::Kind::image);
    juce::Path outline;
    outline.addRoundedRectangle(0.5f, 0.5f, 1479.0f, 919.0f, 20.0f, 20.0f, true, true, true, false);
    const juce::Path stroked = kv6::test::strokedPath(outline, juce::PathStrokeType(1.0f));
    EXPECT_PATH(shellOps, stroked);
    EXPECT_EQ(shellOps.ops.back().colour(), dark(kv6::ui::border));

    // The title bar's line at 75, or at h - 1 in the room layout; the latency text.
    auto& bar = shell->titleBar;
    bar.latencyText = "Latency: 11ms";
    auto barOps = kv6::test::record(bar);
    const auto rects = barOps.ofKind(kv6::test::DrawOp::Kind::fillRect);
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(rects[0]->rect, juce::Rectangle<float>(0, 75, 1480, 1));
    EXPECT_EQ(rects[0]->colour(), dark(kv6::ui::border));
    const auto* latency = barOps.findText("Latency:11ms");
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(latency->fill.colour, dark(kv6::ui::textMuted));
    bar.latencyText = {};
    barOps = kv6::test::record(bar);
    EXPECT_EQ(barOps.textRuns().size(), 0u);

    bar.roomLayout = true;
    bar.trackName = "Kick in";
    bar.setSize(1900, 48);
    barOps = kv6::test::record(bar);
    const auto roomRects = barOps.ofKind(kv6::test::DrawOp::Kind::fillRect);
    ASSERT_FALSE(roomRects.empty());
    EXPECT_EQ(roomRects[0]->rect, juce::Rectangle<float>(0, 47, 1900, 1));
    EXPECT_NE(barOps.findText("TRACK"), nullptr);
    EXPECT_NE(barOps.findText("Kickin"), nullptr);
    EXPECT_FALSE(barOps.inColour(dark(kv6::ui::bgRaised).withAlpha(static_cast<juce::uint8>(0x99))).empty());

    // The wordmark in both fonts.
    for (const bool compact : {false, true}) {
        bar.brand.compact = compact;
        bar.brand.setSize(366, 57);
        const auto brandOps = kv6::test::record(bar.brand);
        const auto* word = brandOps.findText("KOLVAREN");
        const auto* six = brandOps.findText("6");
        ASSERT_NE(word, nullptr);
        ASSERT_NE(six, nullptr);
        EXPECT_EQ(word->fill.colour, dark(kv6::ui::textBright));
        EXPECT_EQ(six->fill.colour, dark(kv6::ui::accent));
        EXPECT_FLOAT_EQ(word->font.getHeight(), compact ? 20.0f : 26.0f);
    }

    // The view bar's line.
    const auto viewOps = kv6::test::record(shell->viewBar);
    ASSERT_EQ(viewOps.ops.size(), 1u);
    EXPECT_EQ(viewOps.ops[0].rect, juce::Rectangle<float>(0, 39, 1480, 1));
}

// Which fake receives a key, by page, overlay, origin, modifiers and key. Off screen
// the detail lane is not showing, so lane keys are refused; the display tests run the
// same table with the lane on screen.
TEST_F(ShellTest, KeyRouting)
{
    kv6::test::runKeyRoutingTable(*shell, fakes, false);

    // A key from a ranked pane is the pane's own.
    EXPECT_FALSE(shell->keyPressed(juce::KeyPress(juce::KeyPress::upKey), &fakes.library->ranked));

    // Tab is not used while the model is busy or the selection guard holds.
    shell->showView(0);
    fakes.edit->busy = true;
    EXPECT_FALSE(shell->routeKey(juce::KeyPress(juce::KeyPress::tabKey), nullptr));
    fakes.edit->busy = false;
    fakes.edit->selectionGuard = [] { return true; };
    EXPECT_FALSE(shell->routeKey(juce::KeyPress(juce::KeyPress::tabKey), nullptr));
}

// Command-Z undoes, command-Y and command-shift-Z redo, on any page, on the history the
// title bar's buttons step; a shown overlay and a text editor keep their own keys.
TEST_F(ShellTest, UndoKeys)
{
    struct Count final : juce::UndoableAction {
        explicit Count(int& v) : value(v) {}
        bool perform() override { return ++value, true; }
        bool undo() override { return --value, true; }
        int& value;
    };
    int value = 0;
    auto& history = shell->undoHost.history;
    history.beginNewTransaction("Count");
    history.perform(new Count(value));
    ASSERT_EQ(value, 1);
    using KP = juce::KeyPress;
    const juce::ModifierKeys command(juce::ModifierKeys::commandModifier);
    const juce::ModifierKeys commandShift(juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
    struct Case {
        int page, overlay;  // overlay: 0 none, 1 docked page, 2 modal
        juce::ModifierKeys mods;
        int key;
        bool used;
        int value;  // after the key
    };
    for (const Case c : {Case{0, 0, command, 'Z', true, 0}, Case{0, 0, command, 'Y', true, 1},
                         Case{1, 0, command, 'Z', true, 0}, Case{2, 0, commandShift, 'Z', true, 1},
                         Case{0, 1, command, 'Z', false, 1}, Case{0, 2, command, 'Z', false, 1},
                         Case{0, 0, {}, 'Z', false, 1},
                         Case{0, 0, juce::ModifierKeys(juce::ModifierKeys::commandModifier | juce::ModifierKeys::altModifier),
                              'Z', false, 1},
                         Case{3, 0, command, 'Z', true, 0}}) {
        SCOPED_TRACE(std::to_string(c.page) + " " + std::to_string(c.overlay) + " " + std::to_string(c.key));
        shell->overlayHost.dismiss();
        shell->showView(c.page);
        if (c.overlay == 1)
            shell->overlayHost.showDocked(std::make_unique<juce::Component>(), 7);
        else if (c.overlay == 2)
            shell->overlayHost.show(std::make_unique<juce::Component>(), 3);
        EXPECT_EQ(shell->routeKey(KP(c.key, c.mods, 0), nullptr), c.used);
        EXPECT_EQ(value, c.value);
    }
    shell->overlayHost.dismiss();
    shell->showView(0);
    // The title bar follows the history the keys stepped.
    EXPECT_FALSE(shell->titleBar.undoButton->isEnabled());
    EXPECT_TRUE(shell->titleBar.redoButton->isEnabled());
}

TEST_F(ShellTest, FileControlKeys)
{
    auto& bar = shell->titleBar;
    bar.armFileChrome(true);
    int plays = 0, rewinds = 0;
    bar.onPlay = [&plays] { ++plays; };
    bar.onReturnToZero = [&rewinds] { ++rewinds; };
    bar.fileWorkflow.chromeArmed = true;
    bar.fileWorkflow.fileLoaded = true;
    using KP = juce::KeyPress;
    EXPECT_TRUE(shell->routeKey(KP(KP::spaceKey, {}, ' '), nullptr));
    EXPECT_TRUE(shell->routeKey(KP(KP::returnKey), nullptr));
    kv6::test::pumpMessages(50);
    EXPECT_EQ(plays, 1);
    EXPECT_EQ(rewinds, 1);
    // Shift, a running export, a modal overlay, a disabled button: not used here.
    EXPECT_FALSE(shell->routeKey(KP(KP::spaceKey, juce::ModifierKeys::shiftModifier, ' '), nullptr));
    bar.fileWorkflow.exportRunning = true;
    EXPECT_FALSE(shell->routeKey(KP(KP::spaceKey, {}, ' '), nullptr));
    bar.fileWorkflow.exportRunning = false;
    bar.playButton->setEnabled(false);
    EXPECT_FALSE(shell->routeKey(KP(KP::spaceKey, {}, ' '), nullptr));
    bar.playButton->setEnabled(true);
    // A docked page still lets the file keys through; a modal overlay does not.
    shell->overlayHost.showDocked(std::make_unique<juce::Component>(), 7);
    EXPECT_TRUE(shell->routeKey(KP(KP::spaceKey, {}, ' '), nullptr));
    shell->overlayHost.show(std::make_unique<juce::Component>(), 3);
    EXPECT_FALSE(shell->routeKey(KP(KP::spaceKey, {}, ' '), nullptr));
    kv6::test::pumpMessages(50);
    EXPECT_EQ(plays, 2);
}

TEST_F(ShellTest, TabSwitch)
{
    auto& edit = *fakes.edit;
    // Out of range: nothing stored, page 0 shown, tab 0 selected.
    shell->viewBar.tabs.selected = 2;
    shell->switchTab(7);
    EXPECT_EQ(shell->currentView, 0);
    EXPECT_EQ(shell->viewBar.tabs.selected, 0);
    EXPECT_FALSE(settings.containsKey("ui.view"));
    shell->switchTab(-1);
    EXPECT_FALSE(settings.containsKey("ui.view"));

    shell->switchTab(1);
    EXPECT_EQ(settings.getValue("ui.view"), "mix");
    EXPECT_TRUE(fakes.mix->isVisible());
    EXPECT_FALSE(edit.isVisible());

    edit.lane0 = 4;
    const int syncs = fakes.midi->syncs;
    shell->switchTab(2);
    EXPECT_EQ(fakes.midi->lane(), 4);
    EXPECT_EQ(fakes.midi->syncs, syncs + 2);  // the switch and showView both sync
    EXPECT_EQ(settings.getValue("ui.view"), "midi");

    // The library follows the edit lane: the same lane reloads its kit, another switches.
    edit.paneLane = 4;
    edit.kitPath = "/nowhere/kit.zem";
    edit.calls.clear();
    shell->switchTab(3);
    EXPECT_EQ(settings.getValue("ui.view"), "library");
    EXPECT_EQ(edit.calls, (std::vector<std::string>{"laneKit 4", "loadDescription 4", "laneListener 4",
                                                     "syncLibraryPanes"}));
    edit.calls.clear();
    shell->switchTab(3);  // already the library: the lane is not followed again
    EXPECT_TRUE(edit.calls.empty());
    shell->switchTab(0);
    edit.paneLane = 1;
    edit.calls.clear();
    shell->switchTab(3);
    EXPECT_EQ(edit.calls, (std::vector<std::string>{"switchLane 4"}));
    EXPECT_GE(fakes.library->refreshes, 1);

    // A window opened again shows the page it was left on, its tab selected; a name it
    // does not know keeps TRIGGER.
    for (const char* stored : {"mix", "midi", "library", "edit", "piano", ""}) {
        SCOPED_TRACE(stored);
        shell->viewBar.tabs.selected = 0;  // the tab the user clicked, as the tabs keep it
        shell->switchTab(0);
        settings.setValue("ui.view", stored);
        shell->restoreStoredView();
        const juce::String name(stored);
        const int page = name == "mix" ? 1 : name == "midi" ? 2 : name == "library" ? 3 : 0;
        EXPECT_EQ(shell->currentView, page);
        EXPECT_EQ(shell->viewBar.tabs.selected, page);
    }
}

TEST_F(ShellTest, InputModePick)
{
    auto& bar = shell->titleBar;
    auto& edit = *fakes.edit;
    edit.handlesActive[1] = true;
    edit.handlesActive[3] = true;
    bar.inputModeGroup->pick(0);
    EXPECT_EQ(edit.calls, (std::vector<std::string>{"endHandle 1", "endHandle 3", "resetRibbonDrag"}));
    auto* mode = dynamic_cast<juce::AudioParameterChoice*>(processor.state.getParameter("input.mode"));
    EXPECT_EQ(mode->getIndex(), 0);
    EXPECT_EQ(shell->undoHost.history.getUndoDescription(), "Input mode");
    kv6::test::pumpMessages(50);  // the history announces itself asynchronously
    EXPECT_TRUE(bar.undoButton->isEnabled());
    shell->undoHost.step(false);
    EXPECT_EQ(mode->getIndex(), 1);
    EXPECT_FALSE(bar.undoButton->isEnabled());
    EXPECT_TRUE(bar.redoButton->isEnabled());

    // A host change moves the selector (through the timer) and records nothing.
    shell->undoHost.history.clearUndoHistory();
    processor.set("input.mode", 1.0f);
    kv6::test::pumpMessages(120);
    EXPECT_EQ(bar.inputModeGroup->selected, 2);
    EXPECT_FALSE(shell->undoHost.history.canUndo());
}

TEST(ShellMissingMode, SelectorShowsKitAndPicksRecordNothing)
{
    ParamProcessor processor(false);
    juce::PropertySet settings;
    ViewState viewState(&settings);
    FakePages fakes;
    ShellEditor shell(processor.state, viewState, fakes.factory());
    EXPECT_EQ(shell.titleBar.inputModeGroup->selected, 2);
    shell.titleBar.inputModeGroup->pick(0);
    EXPECT_FALSE(shell.undoHost.history.canUndo());
    shell.titleBar.syncInputMode();
    EXPECT_EQ(shell.titleBar.inputModeGroup->selected, 2);
}

TEST_F(ShellTest, VizTick)
{
    struct Client : kv6::ui::viz::K6VizService::Client {
        std::vector<double> ticks;
        bool active = true;
        std::function<void()> onTick;
        void tick(double clock) override
        {
            ticks.push_back(clock);
            if (onTick)
                onTick();
        }
        bool isActive() override { return active; }
    };
    kv6::ui::viz::K6VizService viz;
    Client a, b, idle;
    idle.active = false;
    viz.addClient(&a);
    viz.addClient(&a);
    viz.addClient(nullptr);
    viz.addClient(&b);
    viz.addClient(&idle);
    EXPECT_EQ(viz.clients.size(), 3u);
    bool open = false;
    viz.gate = [&open] { return open; };
    viz.timerCallback();
    EXPECT_EQ(viz.clock, 0.0);
    EXPECT_TRUE(a.ticks.empty());
    open = true;
    a.onTick = [&] { viz.removeClient(&b); };  // b goes during a's tick: skipped
    viz.timerCallback();
    EXPECT_EQ(viz.clock, 0.033);
    EXPECT_EQ(a.ticks, std::vector<double>{0.033});
    EXPECT_TRUE(b.ticks.empty());
    EXPECT_TRUE(idle.ticks.empty());
    viz.timerCallback();
    EXPECT_EQ(viz.clock, 0.033 + 0.033);
    EXPECT_GE(viz.tickMsTotal, 0.0);

    // The shell's gate: closed while the shell is not showing.
    EXPECT_FALSE(shell->viz.gate());
    const double before = shell->viz.clock;
    shell->viz.timerCallback();
    EXPECT_EQ(shell->viz.clock, before);

    // Without a client the timer stops at its tick, the gate unasked; the next client
    // starts it again at the same interval, and it ticks that client.
    kv6::ui::viz::K6VizService lone;
    int gateAsked = 0;
    lone.gate = [&gateAsked] { return ++gateAsked > 0; };
    lone.startTimer(33);
    lone.timerCallback();
    EXPECT_FALSE(lone.isTimerRunning());
    EXPECT_EQ(gateAsked, 0);
    EXPECT_EQ(lone.clock, 0.0);
    Client late;
    lone.addClient(&late);
    EXPECT_TRUE(lone.isTimerRunning());
    EXPECT_EQ(lone.getTimerInterval(), 33);
    lone.timerCallback();
    EXPECT_EQ(late.ticks, std::vector<double>{0.033});
    EXPECT_EQ(gateAsked, 1);
    lone.removeClient(&late);
}

// With nothing that wants frames the feed stops ticking and only looks again every
// 250 ms; a client that wants frames again brings the 33 ms frame back: at once when
// the shell shows its page (or a key or click reaches the shell), else at the next look.
TEST_F(ShellTest, VizRestsWhileNoClientWantsFramesAndResumesForOneThatDoes)
{
    // A client on the edit page that wants frames while it and its parents are visible.
    struct PageClient : juce::Component, kv6::ui::viz::K6VizService::Client {
        std::vector<double> ticks;
        bool wants = true;
        void tick(double clock) override { ticks.push_back(clock); }
        bool isActive() override
        {
            for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
                if (!c->isVisible())
                    return false;
            return wants;
        }
    };
    auto& viz = shell->viz;
    shell->setVisible(true);
    viz.gate = [] { return true; };  // no display here: the window's showing is not asked
    PageClient client;
    fakes.edit->addAndMakeVisible(client);
    viz.addClient(&client);
    const auto frame = [&] {
        viz.timerCallback();
        return viz.getTimerInterval();
    };

    ASSERT_EQ(frame(), 33);
    ASSERT_EQ(client.ticks.size(), 1u);
    const double clock = viz.clock;

    // Another page: nothing wants frames; the tick that finds it so rests the feed, and
    // the rest checks tick nothing and leave the clock.
    shell->showView(2);
    EXPECT_EQ(frame(), kv6::ui::viz::K6VizService::kRestCheckMs);
    EXPECT_TRUE(viz.resting());
    EXPECT_EQ(frame(), kv6::ui::viz::K6VizService::kRestCheckMs);
    EXPECT_EQ(client.ticks.size(), 1u);
    EXPECT_EQ(viz.clock, clock);
    EXPECT_TRUE(viz.isTimerRunning());

    // The page again: its frames at once.
    shell->showView(0);
    EXPECT_FALSE(viz.resting());
    EXPECT_EQ(viz.getTimerInterval(), 33);
    EXPECT_EQ(frame(), 33);
    EXPECT_EQ(client.ticks, (std::vector<double>{clock, clock + 0.033}));

    // A client that stops wanting frames with nothing to tell: rests; wants them again,
    // and the next look runs its frame.
    client.wants = false;
    EXPECT_EQ(frame(), kv6::ui::viz::K6VizService::kRestCheckMs);
    viz.wake();
    EXPECT_TRUE(viz.resting()) << "a wake with nothing that wants frames";
    client.wants = true;
    EXPECT_EQ(frame(), 33);
    EXPECT_EQ(client.ticks.size(), 3u);

    // Resting, the last client goes: the timer stops, and the next client finds the
    // frame interval, not the resting one.
    client.wants = false;
    EXPECT_EQ(frame(), kv6::ui::viz::K6VizService::kRestCheckMs);
    viz.removeClient(&client);
    const auto others = viz.clients;
    for (auto* c : others)
        viz.removeClient(c);
    viz.timerCallback();
    EXPECT_FALSE(viz.isTimerRunning());
    client.wants = true;
    viz.addClient(&client);
    EXPECT_TRUE(viz.isTimerRunning());
    EXPECT_EQ(viz.getTimerInterval(), 33);
    viz.removeClient(&client);
    fakes.edit->removeChildComponent(&client);
}

TEST_F(ShellTest, ClickChains)
{
    auto& edit = *fakes.edit;
    // Empty chrome on page 0 clears the selection; a button, slider, combo box, text
    // editor or the detail lane do not; other pages never.
    juce::TextButton button;
    juce::Slider slider;
    juce::ComboBox combo;
    juce::TextEditor text;
    juce::Component plain;
    for (juce::Component* c : std::initializer_list<juce::Component*>{&button, &slider, &combo, &text, &plain}) {
        edit.addAndMakeVisible(c);
        c->setBounds(500, 600, 40, 20);
    }
    struct Case {
        juce::Component* target;
        int page;
        bool clears;
    };
    const Case cases[] = {{&plain, 0, true}, {&button, 0, false}, {&slider, 0, false}, {&combo, 0, false},
                          {&text, 0, false}, {&edit.lane, 0, false}, {&shell->titleBar, 0, true},
                          {&plain, 1, false}};
    for (const auto& c : cases) {
        shell->currentView = c.page;
        edit.calls.clear();
        shell->deselectOnClick.mouseDown(kv6::test::mouseAt(*c.target, {2.0f, 2.0f}));
        EXPECT_EQ(!edit.calls.empty(), c.clears) << c.target->getName() << " page " << c.page;
    }
    shell->currentView = 0;
    for (juce::Component* c : std::initializer_list<juce::Component*>{&button, &slider, &combo, &text, &plain})
        edit.removeChildComponent(c);
}

}  // namespace

namespace {

// Zero, negative and 1 px sizes reach every paint routine of the frame: nothing fails
// and no geometry in the record is NaN.
TEST_F(ShellTest, DegenerateSizesPaintCleanly)
{
    auto& bar = shell->titleBar;
    bar.latencyText = "Latency: 11ms";
    bar.trackName = juce::String::fromUTF8("\xff\xfe track");
    KitPrepareNotice6 notice;
    notice.kind = 2;
    EditorNotice6 card({}, {}, {});
    juce::Component* parts[] = {shell.get(), &bar, &bar.brand, &shell->viewBar, &notice, &card,
                                bar.inputModeGroup.get()};
    for (const bool room : {false, true}) {
        bar.roomLayout = room;
        bar.brand.compact = room;
        for (const auto size : {juce::Point<int>(0, 0), juce::Point<int>(-5, -5), juce::Point<int>(1, 1)}) {
            for (auto* part : parts) {
                part->setSize(size.x, size.y);
                const auto ops = kv6::test::record(*part);
                for (const auto& op : ops.ops) {
                    const auto b = op.kind == kv6::test::DrawOp::Kind::fillPath ? op.path.getBounds() : op.rect;
                    EXPECT_TRUE(std::isfinite(b.getX()) && std::isfinite(b.getY()) && std::isfinite(b.getWidth()) &&
                                std::isfinite(b.getHeight()))
                        << part->getName() << " " << size.x;
                }
            }
        }
    }
}

}  // namespace

namespace {

// The registration the title bar listens through: a change reaches the listener while
// it lives and never after, so a failed construction leaves nothing behind.
TEST(ListenerRegistration, WithdrawsWithItsOwner)
{
    ParamProcessor processor;
    struct Count : juce::AudioProcessorValueTreeState::Listener {
        int calls = 0;
        void parameterChanged(const juce::String&, float) override { ++calls; }
    } count;
    {
        ParameterListenerRegistration registration(processor.state, "input.mode", count);
        processor.set("input.mode", 0.0f);
        EXPECT_EQ(count.calls, 1);
    }
    processor.set("input.mode", 1.0f);
    EXPECT_EQ(count.calls, 1);
}

TEST_F(ShellTest, AShellBuiltInLiveShowsLive)
{
    shell.reset();
    processor.set("input.mode", 0.0f);
    shell = std::make_unique<ShellEditor>(processor.state, viewState, fakes.factory());
    EXPECT_EQ(shell->titleBar.inputModeGroup->selected, 0);
}

}  // namespace
