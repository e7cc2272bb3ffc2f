// The overlay host, the openers and their deferred closes, the chrome probe and the
// library hooks.
#include "EngineFixture.h"

#include "runtime/DiagLog.h"

#include <cmath>

using namespace kv6::ui::shell;
using kv6::test::EngineShellTest;
using kv6::test::settle;
using kv6::test::settleUntil;
using Action = OverlayHost::BackdropAction;

namespace {

// A component that reports its own destruction.
struct Probe : juce::Component {
    explicit Probe(int* deaths, int w = 200, int h = 100) : died(deaths) { setSize(w, h); }
    ~Probe() override
    {
        if (died != nullptr)
            ++*died;
    }
    int* died;
};

class OverlayTest : public EngineShellTest {
protected:
    OverlayHost& host() { return shell->overlayHost; }
};

TEST_F(OverlayTest, ShowDockedDismissSequence)
{
    int deaths = 0;
    struct Step {
        const char* what;
        int kind;
        bool null;
        int generation, expectKind;
        bool visible;
    };
    // show and showDocked advance the generation (also for null), dismiss does not.
    const Step steps[] = {{"show", 3, false, 1, 3, true},    {"showDocked", 7, false, 2, 7, true},
                          {"dismiss", 0, false, 2, 0, false}, {"show", 12, true, 3, 0, false},
                          {"showDocked", 5, true, 4, 0, false}, {"show", 8, false, 5, 8, true},
                          {"dismiss", 0, false, 5, 0, false}};
    for (const auto& s : steps) {
        const std::string what = s.what;
        if (what == "dismiss")
            host().dismiss();
        else if (what == "show")
            host().show(s.null ? nullptr : std::make_unique<Probe>(&deaths), s.kind);
        else
            host().showDocked(s.null ? nullptr : std::make_unique<Probe>(&deaths), nullptr, s.kind);
        SCOPED_TRACE(what + " " + std::to_string(s.kind));
        EXPECT_EQ(host().generation, s.generation);
        EXPECT_EQ(host().kind, s.expectKind);
        EXPECT_EQ(host().isVisible(), s.visible);
    }
    EXPECT_EQ(deaths, 3);

    // A notice keeps the host visible and stays above a dialog shown after it.
    host().setNotice(std::make_unique<Probe>(nullptr, 420, 150));
    EXPECT_TRUE(host().isVisible());
    host().show(std::make_unique<Probe>(&deaths), 3);
    EXPECT_EQ(host().getIndexOfChildComponent(host().notice.get()), host().getNumChildComponents() - 1);
    host().dismiss();
    EXPECT_TRUE(host().isVisible());
    EXPECT_NE(host().notice, nullptr);
}

TEST_F(OverlayTest, NoticePlacement)
{
    host().setNotice(std::make_unique<Probe>(nullptr));
    struct Case {
        int w, h;
        juce::Rectangle<int> expected;
    };
    for (const Case c : {Case{1480, 920, {530, 385, 420, 150}}, Case{1480, 200, {530, 88, 420, 150}},
                         Case{601, 401, {90, 125, 420, 150}}}) {
        host().setBounds(0, 0, c.w, c.h);
        EXPECT_EQ(host().notice->getBounds(), c.expected) << c.w << "x" << c.h;
    }
}

TEST_F(OverlayTest, BackdropDecisionMatrix)
{
    struct Case {
        bool inside, modal;
        int code;
        bool alt;
        int kind, targetKind;
        Action expected;
    };
    const Case cases[] = {
        {true, true, 2, false, 3, 0, Action::none},          {true, false, 3, true, 5, 0, Action::none},
        {false, true, 0, false, 3, 0, Action::close},        {false, true, 1, false, 3, 0, Action::close},
        {false, true, 2, false, 3, 0, Action::closeAndPass}, {false, true, 3, true, 3, 0, Action::closeAndPass},
        {false, false, 0, false, 7, 0, Action::none},        {false, false, 1, true, 7, 0, Action::none},
        {false, false, 2, false, 7, 0, Action::closeAndPass}, {false, false, 3, false, 7, 0, Action::closeAndPass},
        {false, false, 3, true, 5, 0, Action::pass},         {false, false, 2, true, 5, 0, Action::closeAndPass},
        // The control that opened the overlay toggles it shut.
        {false, false, 2, false, 1, 1, Action::close},       {false, true, 2, false, 1, 1, Action::close},
        {false, false, 2, false, 0, 0, Action::closeAndPass},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OverlayHost::decideBackdrop(c.inside, c.modal, c.code, c.alt, c.kind, c.targetKind), c.expected)
            << c.inside << c.modal << " code " << c.code << " alt " << c.alt << " kind " << c.kind << "/"
            << c.targetKind;
}

TEST_F(OverlayTest, ClicksThroughTheBackdrop)
{
    auto clickAt = [&](juce::Point<int> p) {
        host().mouseDown(kv6::test::mouseAt(host(), p.toFloat(), juce::ModifierKeys::leftButtonModifier));
    };
    const auto centreOf = [&](juce::Component& c) { return shell->getLocalArea(&c, c.getLocalBounds()).getCentre(); };

    // Settings toggles the settings page shut instead of opening it again.
    shell->openSettings();
    ASSERT_EQ(host().kind, 1);
    clickAt(centreOf(*shell->titleBar.settingsButton));
    EXPECT_EQ(host().kind, 0);
    settle(20);
    EXPECT_EQ(host().kind, 0);

    // The MIX tab closes the page and switches to the mixer (in the room layout the tabs
    // sit in the title bar, above the page).
    shell->roomLayout = true;
    shell->titleBar.roomLayout = true;
    host().topInset = 48;
    shell->resized();
    shell->openSettings();
    const auto tabs = shell->getLocalArea(&shell->viewBar.tabs, shell->viewBar.tabs.getLocalBounds());
    clickAt({tabs.getX() + tabs.getWidth() * 3 / 8, tabs.getCentreY()});
    EXPECT_EQ(host().kind, 0);
    EXPECT_EQ(shell->currentView, 1);
    shell->roomLayout = false;
    shell->titleBar.roomLayout = false;
    host().topInset = 76;
    shell->resized();

    // Undo inside the kit editor undoes the kit editor's step and leaves it open.
    auto* editor = shell->openZemEditor();
    int value = 0;
    struct Step : juce::UndoableAction {
        explicit Step(int& v) : target(v) {}
        bool perform() override { return ++target, true; }
        bool undo() override { return --target, true; }
        int& target;
    };
    editor->history.perform(new Step(value), "kit step");
    shell->titleBar.refreshUndoButtons();
    clickAt(centreOf(*shell->titleBar.undoButton));
    EXPECT_EQ(value, 0);
    EXPECT_EQ(host().kind, 5);

    // A page without a history: Undo closes it and undoes in the shell's history.
    shell->undoHost.history.beginNewTransaction("x");
    shell->undoHost.history.perform(new Step(value), "shell step");
    shell->showPage(std::make_unique<Probe>(nullptr));
    clickAt(centreOf(*shell->titleBar.undoButton));
    EXPECT_EQ(host().kind, 0);
    EXPECT_EQ(value, 0);

    // A modal dialog: outside closes, inside does nothing.
    host().show(std::make_unique<Probe>(nullptr), 3);
    clickAt(host().modal->getBounds().getCentre());
    EXPECT_EQ(host().kind, 3);
    clickAt({5, 900});
    EXPECT_EQ(host().kind, 0);
}

TEST_F(OverlayTest, APageReplacingTheUndoHookCannotBreakTheTitleBar)
{
    struct Rude : juce::Component {
        explicit Rude(UndoHost& h) : host(h) {}
        ~Rude() override { host.onChange = [] {}; }
        UndoHost& host;
    };
    host().showDocked(std::make_unique<Rude>(shell->undoHost), nullptr, 7);
    host().dismiss();
    shell->undoHost.history.beginNewTransaction("t");
    struct Nop : juce::UndoableAction {
        bool perform() override { return true; }
        bool undo() override { return true; }
    };
    shell->undoHost.history.perform(new Nop, "t");
    ASSERT_TRUE(shell->undoHost.onChange);
    shell->undoHost.onChange();
    EXPECT_TRUE(shell->titleBar.undoButton->isEnabled());
}

TEST_F(OverlayTest, PaintRecords)
{
    host().setBounds(0, 0, 1480, 920);
    host().show(std::make_unique<Probe>(nullptr, 300, 200), 3);
    auto modal = kv6::test::record(host());
    bool scrim = false;
    for (const auto* op : modal.ofKind(kv6::test::DrawOp::Kind::fillRect))
        scrim = scrim || (op->rect.contains(juce::Rectangle<float>(0, 0, 1480, 920)) &&
                          op->colour() == kv6::test::dark(kv6::ui::scrim));
    EXPECT_TRUE(scrim) << modal.dump();
    // The soft shadow rings just outside the dialog.
    bool shadow = false;
    for (const auto* op : modal.ofKind(kv6::test::DrawOp::Kind::fillPath))
        shadow = shadow || op->path.getBounds().contains(juce::Rectangle<float>(590, 360, 300, 200));
    EXPECT_TRUE(shadow);

    host().showDocked(std::make_unique<Probe>(nullptr), nullptr, 7);
    auto page = kv6::test::record(host());
    bool gradient = false;
    for (const auto& op : page.ops)
        if (op.isGradient() && op.fill.gradient != nullptr)
            gradient = gradient || (op.fill.gradient->point1.y == 76.0f && op.fill.gradient->point2.y == 920.0f);
    EXPECT_TRUE(gradient) << page.dump();
    EXPECT_EQ(host().page->getBounds(), juce::Rectangle<int>(0, 76, 1480, 844));

    // The band of 6 rows under the top bars carries the bars' shadow.
    kv6::test::RecordingContext band;
    {
        juce::Graphics g(band);
        host().paintOverChildren(g);
    }
    EXPECT_FALSE(band.ops.empty());
    kv6::test::RecordingContext clipped(juce::Rectangle<int>(0, 200, 1480, 100));
    {
        juce::Graphics g(clipped);
        host().paintOverChildren(g);
    }
    EXPECT_TRUE(clipped.ops.empty());
}

TEST_F(OverlayTest, ChromeProbe)
{
    auto& bar = shell->titleBar;
    auto at = [&](juce::Component& c) { return shell->getLocalArea(&c, c.getLocalBounds()).getCentre(); };
    auto settingsHit = shell->probeChrome(at(*bar.settingsButton));
    EXPECT_EQ(settingsHit.target, bar.settingsButton.get());
    EXPECT_EQ(settingsHit.code, 2);
    EXPECT_EQ(settingsHit.targetKind, 1);
    EXPECT_EQ(shell->probeChrome(at(*bar.undoButton)).code, 3);
    EXPECT_EQ(shell->probeChrome(at(*bar.redoButton)).code, 3);
    bar.inputModeGroup->getProperties().set("kv6InertChrome", true);
    const auto inert = shell->probeChrome(at(*bar.inputModeGroup));
    EXPECT_EQ(inert.target, nullptr);
    EXPECT_EQ(inert.code, 1);
    EXPECT_EQ(shell->probeChrome({700, 500}).code, 0);
    EXPECT_EQ(shell->probeChrome({1480, 10}).code, 0);  // half-open bounds
}

TEST_F(OverlayTest, DeferredClose)
{
    // Called twice before the loop runs: one close.
    auto* first = shell->openZemEditor();
    ASSERT_NE(first, nullptr);
    const int generation = host().generation;
    first->deps.onClose();
    first->deps.onClose();
    settle(30);
    EXPECT_EQ(host().kind, 0);
    EXPECT_EQ(host().generation, generation);

    // A close followed by an opening leaves the new overlay.
    shell->openSettings();
    auto close = shell->deferredOverlayClose();
    close();
    auto* second = shell->openZemEditor();
    settle(30);
    EXPECT_EQ(host().kind, 5);
    EXPECT_EQ(host().page.get(), second);

    // Opening twice leaves one kit editor and advances the generation twice.
    const int before = host().generation;
    shell->openZemEditor();
    EXPECT_EQ(host().generation, before + 1);

    // A close that outlives the shell does nothing.
    auto late = shell->deferredOverlayClose();
    late();
    shell.reset();
    settle(30);
}

TEST_F(OverlayTest, KitEditorVelocitiesAndLine)
{
    auto& backend = fakes.edit->backend;
    backend.map.hits[5].hits = {{100, 0.5f}, {200, 0.9f}, {300, 0.2f}, {400, 0.7f}};
    backend.removed = {200, 400};
    model().selectedLane = 9;  // used as given, clamped for the hit lookup
    auto* editor = shell->openZemEditor();
    EXPECT_EQ(editor->deps.lane, 9);
    EXPECT_EQ(editor->deps.laneHitVelocities, (std::vector<float>{0.5f, 0.2f}));
    EXPECT_EQ(editor->deps.viz, &shell->viz);
    EXPECT_EQ(shell->undoHost.alternativeHistory, &editor->history);
    EXPECT_EQ(log.back(), kv6::diag::formatEvent(0x0831, kv6::diag::EventValues{}.add(9).add(2).addReal(0.2).addReal(0.5)));

    // An empty lane: count 0, minimum 1, maximum 0.
    backend.removed = {100, 200, 300, 400};
    shell->openZemEditor();
    EXPECT_EQ(log.back(), kv6::diag::formatEvent(0x0831, kv6::diag::EventValues{}.add(9).add(0).addReal(1.0).addReal(0.0)));
    EXPECT_EQ(log.back(), "D 0x0831 9 0 1 0");

    // The retarget hook moves Undo and Redo.
    auto* again = static_cast<kv6::ui::zemedit::ZemEditOverlay*>(host().page.get());
    juce::UndoManager other;
    again->deps.onUndoTarget(&other);
    EXPECT_EQ(shell->undoHost.alternativeHistory, &other);
    host().dismiss();
    EXPECT_EQ(shell->undoHost.alternativeHistory, nullptr);

    // The editor's own deps keep their fields; the deps hook for a lane is not live.
    std::vector<std::pair<int, bool>> asked;
    shell->makeZemEditDeps = [&asked](int lane, bool live) {
        asked.emplace_back(lane, live);
        kv6::ui::zemedit::ZemEditDeps d;
        d.lane = lane;
        d.laneHitVelocities = {0.3f};
        return d;
    };
    model().selectedLane = 2;
    EXPECT_EQ(shell->openZemEditor()->deps.laneHitVelocities, std::vector<float>{0.3f});
    EXPECT_FALSE(fakes.edit->depsForLane(4).onClose);
    EXPECT_EQ(asked, (std::vector<std::pair<int, bool>>{{2, true}, {4, false}}));
}

TEST_F(OverlayTest, QuantizeDialogFromThePageAnswersOnceAndCloses)
{
    using Div = kv6::ui::midiview::logic::QuantizeDiv;
    auto& page = *fakes.midi;
    EXPECT_EQ(page.attachedModel, &model());  // the roll reads the edit page's model
    std::vector<std::optional<Div>> answers;
    auto done = [&answers](std::optional<Div> a) { answers.push_back(a); };
    shell->openQuantizeDialog(static_cast<Div>(7), done);
    EXPECT_EQ(page.dialogValues, std::vector<int>{7});
    EXPECT_EQ(host().kind, 8);
    ASSERT_NE(host().modal, nullptr);
    EXPECT_EQ(host().modal->getName(), "Quantize options");
    page.lastAnswer(static_cast<Div>(4));
    page.lastAnswer(std::nullopt);  // a second answer is dropped
    settle(30);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], static_cast<Div>(4));
    EXPECT_EQ(host().kind, 0);

    // A late answer, after another overlay, never calls done.
    shell->openQuantizeDialog(static_cast<Div>(2), done);
    auto late = page.lastAnswer;
    late(std::nullopt);
    shell->openSettings();
    settle(30);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(host().kind, 1);

    // A page without a dialog shows nothing.
    host().dismiss();
    page.makesDialogs = false;
    shell->openQuantizeDialog(static_cast<Div>(2), done);
    EXPECT_EQ(host().kind, 0);
}

TEST_F(OverlayTest, PmixClosedFromItsOwnButton)
{
    shell->openPmix();  // no factory: nothing
    EXPECT_EQ(host().kind, 0);
    shell->makePmixModal = [](kv6::ui::viz::K6VizService&, std::function<void()>) {
        return std::unique_ptr<juce::Component>();
    };
    shell->openPmix();  // the factory has no dialog to give: nothing
    EXPECT_EQ(host().kind, 0);
    // A dialog whose own button runs the close it was given.
    struct Dialog : juce::Component {
        juce::TextButton button;
        std::function<void()> close;
    };
    shell->makePmixModal = [](kv6::ui::viz::K6VizService&, std::function<void()> close) {
        auto d = std::make_unique<Dialog>();
        d->close = std::move(close);
        return std::unique_ptr<juce::Component>(std::move(d));
    };
    shell->openPmix();
    ASSERT_EQ(host().kind, 3);
    auto* modal = static_cast<Dialog*>(host().modal.get());
    // The close runs inside the click handler: the dialog must still exist when the
    // handler returns (under ASan a close at once is a use after free).
    auto& button = modal->button;
    button.onClick = [&button, modal] {
        modal->close();
        button.setButtonText("still here");
    };
    button.onClick();
    EXPECT_EQ(host().kind, 3);
    settle(30);
    EXPECT_EQ(host().kind, 0);
}

TEST_F(OverlayTest, SynthEditorAndStore)
{
    shell->openSynthEditor(4);  // no factory: nothing
    EXPECT_EQ(host().kind, 0);
    int askedLane = -1;
    kv6::ui::viz::K6VizService* clock = nullptr;
    std::function<void()> close;
    shell->makeSynthEditor = [&](int lane, kv6::ui::viz::K6VizService& viz, std::function<void()> done) {
        askedLane = lane;
        clock = &viz;
        close = std::move(done);
        return std::make_unique<juce::Component>("Synth editor");
    };
    shell->openSynthEditor(4);
    EXPECT_EQ(askedLane, 4);
    EXPECT_EQ(clock, &shell->viz);
    ASSERT_TRUE(close);
    EXPECT_EQ(host().kind, 6);
    EXPECT_EQ(shell->undoHost.alternativeHistory, nullptr);
    close();
    settle(30);
    EXPECT_EQ(host().kind, 0);

    fakes.library->openStore();  // no factory: nothing
    EXPECT_EQ(host().kind, 0);
    struct Store : kv6::ui::shell::StorePage {
        int refreshes = 0;
        void refreshFromModel() override { ++refreshes; }
        void repaintBanner() override {}
    };
    std::function<void()> closeStore;
    shell->makeStorePage = [&](std::function<void()> done) {
        closeStore = std::move(done);
        return std::make_unique<Store>();
    };
    fakes.library->openStore();
    EXPECT_EQ(host().kind, 4);
    auto* store = dynamic_cast<Store*>(shell->storePage.getComponent());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store, host().page.get());
    EXPECT_EQ(store->refreshes, 1);  // opened, then brought up to date at once
    ASSERT_TRUE(closeStore);
    closeStore();
    settle(30);
    EXPECT_EQ(host().kind, 0);
    EXPECT_EQ(shell->storePage.getComponent(), nullptr);
}

TEST_F(OverlayTest, LibraryHooks)
{
    auto& library = *fakes.library;
    int deaths = 0;
    library.showOverlay(std::make_unique<Probe>(&deaths));
    EXPECT_EQ(host().kind, 4);
    EXPECT_TRUE(host().showsModal());
    // The close is asked from the overlay's own click: it waits for the loop.
    library.closeOverlay();
    EXPECT_EQ(deaths, 0);
    settle(30);
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(host().showsModal());
    // A close asked of an overlay that another replaced meanwhile leaves the new one.
    int laterDeaths = 0;
    library.showOverlay(std::make_unique<Probe>(&deaths));
    library.closeOverlay();
    library.showOverlay(std::make_unique<Probe>(&laterDeaths));
    settle(30);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(laterDeaths, 0);
    EXPECT_TRUE(host().showsModal());
    host().dismiss();
    EXPECT_EQ(laterDeaths, 1);

    // Edit zem: nothing for a lane without a zem.
    library.editZem();
    EXPECT_EQ(host().kind, 0);
    fakes.edit->backend.caption = {true, "Maple", "2 samples", "ZEM 6"};
    library.editZem();
    EXPECT_EQ(host().kind, 5);

    // New zem: a fresh kit editor replaces the open one.
    const auto* before = host().page.get();
    library.newZem();
    EXPECT_EQ(host().kind, 5);
    EXPECT_NE(host().page.get(), before);
}

TEST_F(OverlayTest, HeatmapAndAutoPreviewCrossSync)
{
    juce::ToggleButton libraryMap, paneMapA, paneMapB, libraryPreview, panePreview;
    auto& library = *fakes.library;
    auto& edit = *fakes.edit;
    library.heatmapToggle = &libraryMap;
    edit.paneHeatmapToggles[0] = &paneMapA;
    edit.paneHeatmapToggles[1] = &paneMapB;
    library.autoPreviewToggle = &libraryPreview;
    edit.paneAutoPreview = &panePreview;

    // Off in the library: the pane follows; on in the pane: the library follows.
    settings.setValue("ui.library.mapHeatmap", false);
    library.onHeatmapChanged(false);
    EXPECT_FALSE(edit.paneMapHeatmap);
    EXPECT_FALSE(paneMapA.getToggleState());
    EXPECT_FALSE(paneMapB.getToggleState());
    libraryMap.setToggleState(true, juce::dontSendNotification);
    edit.onPaneHeatmapChanged(true);
    EXPECT_FALSE(library.mapHeatmap);
    EXPECT_FALSE(libraryMap.getToggleState());
    settings.setValue("ui.library.mapHeatmap", true);
    edit.onPaneHeatmapChanged(true);
    EXPECT_TRUE(library.mapHeatmap);
    EXPECT_TRUE(libraryMap.getToggleState());

    settings.setValue("ui.library.autoPreview", true);
    library.onAutoPreviewChanged(true);
    EXPECT_TRUE(panePreview.getToggleState());
    edit.onPaneAutoPreviewChanged(true);
    EXPECT_TRUE(libraryPreview.getToggleState());
}

TEST_F(OverlayTest, OverlayChangeReachesMixAndMidi)
{
    int changes = 0;
    shell->overlayChanged = [&changes] { ++changes; };
    fakes.midi->rollHover = 5;
    shell->showPage(std::make_unique<Probe>(nullptr));
    EXPECT_TRUE(fakes.mix->pageShown);
    EXPECT_TRUE(fakes.midi->pageOverlay);
    EXPECT_TRUE(fakes.midi->rollPageOverlay);
    EXPECT_EQ(fakes.midi->rollHover, 0);
    EXPECT_EQ(changes, 2);  // the dismiss before it and the page
    shell->closePage();
    EXPECT_FALSE(fakes.mix->pageShown);
    EXPECT_FALSE(fakes.midi->pageOverlay);
    EXPECT_EQ(changes, 3);
    host().show(std::make_unique<Probe>(nullptr), 3);
    EXPECT_EQ(changes, 4);  // the dismiss; a modal shown adds none
}

}  // namespace
