/*
 * Drives the editor window through fakes and reads the results from outside: shell bounds, the
 * undo history, notices, telemetry, log lines and a change-flag word. The EditorTest fixture fills
 * an EditorLinks with those shared objects and moves it into a fresh editor for each test. The
 * Kit-mode tests build their own editor and call its poll step directly, so no timer has to fire.
 * Log checks count lines exactly, so the log has to be reset before the editor under test is made.
 * The last test swaps the fakes for a real processor.
 */
#include "WidgetTest.h"
#include "audio/LogLines.h"
#include "support/FakePages.h"
#include "ui/shell/ShellFixture.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "audio/prepare/RtWorkerSetup.h"
#include "services/telemetry/TelemetryService6.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "runtime/Paths.h"

#include <gtest/gtest.h>

using kv6::EditorLinks;
using kv6::Kolvaren6AudioProcessorEditor;
using kv6::test::ParamProcessor;

namespace {

// The links carry plain pointers to `processor.state` and `flags`, so both are declared before
// `editor` and outlive it even if TearDown is not what destroys it.
class EditorTest : public kv6::test::WidgetTest {
protected:
    ParamProcessor processor;
    kv6::test::FakePages fakes;
    std::shared_ptr<kv6::telem::TelemetryService6> telemetry = std::make_shared<kv6::telem::TelemetryService6>();
    std::atomic<std::uint32_t> flags{0};
    std::unique_ptr<Kolvaren6AudioProcessorEditor> editor;

    void SetUp() override
    {
        WidgetTest::SetUp();
        kv6::diag::testhooks::reset();
        EditorLinks links;
        links.parameters = &processor.state;
        links.telemetry = telemetry;
        links.changeFlags = &flags;
        links.settings = std::make_unique<juce::PropertySet>();
        links.pages = fakes.factory();
        editor = std::make_unique<Kolvaren6AudioProcessorEditor>(processor, std::move(links));
    }
    void TearDown() override
    {
        // Goes before the base TearDown, while the fakes and the base fixture still stand. A test
        // that has already reset the editor itself is fine, since resetting an empty pointer does
        // nothing.
        editor.reset();
        WidgetTest::TearDown();
    }
};

TEST_F(EditorTest, WindowScalesTheShell)
{
    EXPECT_EQ(editor->getWidth(), 1480);
    EXPECT_EQ(editor->getHeight(), 920);
    auto* shell = editor->getShell();
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->getBounds(), juce::Rectangle<int>(0, 0, 1480, 920));
    EXPECT_TRUE(editor->isResizable());
    auto* c = editor->getConstrainer();
    ASSERT_NE(c, nullptr);
    EXPECT_DOUBLE_EQ(c->getFixedAspectRatio(), 1480.0 / 920.0);
    // The limits are 0.75 and 1.5 times the 1480 x 920 base: 1110 x 690 and 2220 x 1380, both in
    // the fixed aspect ratio.
    EXPECT_EQ(c->getMinimumWidth(), 1110);
    EXPECT_EQ(c->getMaximumWidth(), 2220);
    EXPECT_EQ(c->getMinimumHeight(), 690);
    EXPECT_EQ(c->getMaximumHeight(), 1380);
    editor->setSize(1110, 690);
    // The shell is scaled by a transform and not laid out anew: 1110 / 1480 = 690 / 920 = 0.75.
    // Its bounds in the parent shrink while its own coordinates stay in the 1480 x 920 space.
    EXPECT_EQ(shell->getTransform(), juce::AffineTransform::scale(0.75f));
    EXPECT_EQ(shell->getBoundsInParent(), juce::Rectangle<int>(0, 0, 1110, 690));
    // The plug-in is not the standalone application: no file controls.
    EXPECT_EQ(shell->titleBar.playButton, nullptr);
    // The undo note raises change flag 4; the parked records are installed.
    ASSERT_NE(shell->undoHost.parked, nullptr);
    EXPECT_EQ(shell->undoHost.parked->activeIndex(), 0);  // DRUM
    shell->titleBar.inputModeGroup->pick(2);
    // Masked, so other flags raised by the same pick do not matter here.
    EXPECT_EQ(flags.load() & 4u, 4u);
    EXPECT_EQ(shell->undoHost.parked->activeIndex(), 1);  // KIT
}

TEST_F(EditorTest, HitEditorModelIsWired)
{
    auto& model = fakes.edit->viewModel;
    // The lane engine's rule keeps each ladder sample once, 1..16 only.
    model.applyHatLadderState(2, 0, {}, {3, 3, 20, 1});
    // From {3, 3, 20, 1} the second 3 is a repeat and 20 is out of range, which leaves 3 and 1 in
    // their given order; the other fourteen places are 0.
    EXPECT_EQ(model.panels.lanes[2].ladderOrder, (std::array<std::uint8_t, 16>{3, 1}));
    // A lane setting is one step of the shell's history, and it raises change flag 4.
    flags = 0;
    auto& history = editor->getShell()->undoHost.history;
    // Emptied so that the description read below can only come from the change made next.
    history.clearUndoHistory();
    // One minus the current value differs from it unless it is exactly 0.5, so the test does not
    // depend on the field's default.
    model.setEngineField(kv6::ui::edit::EngineField::Stealth, 1.0f - model.engineField(kv6::ui::edit::EngineField::Stealth, model.selectedLane));
    EXPECT_EQ(history.getUndoDescription(), "Zem setting");
    EXPECT_EQ(flags.load() & 4u, 4u);
}

TEST_F(EditorTest, NoticesReplaceAndCloseLater)
{
    editor->showEditorNotice("Export failed", "The disk is full. (Error 28)", {});
    auto* first = editor->getNotice();
    ASSERT_NE(first, nullptr);
    editor->showEditorNotice("Samples imported", "12 samples.", {});
    auto* second = editor->getNotice();
    ASSERT_NE(second, nullptr);
    // Counts the shell's children by type, which shows that the first notice was removed and not
    // merely covered. `first` is not used again, as it may be deleted by now.
    int notices = 0;
    for (auto* child : editor->getShell()->getChildren())
        notices += dynamic_cast<kv6::ui::shell::EditorNotice6*>(child) != nullptr ? 1 : 0;
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(second->getBounds(), editor->getShell()->getLocalBounds());
    EXPECT_TRUE(second->isAlwaysOnTop());

    // OK closes through a posted call, not inside the click.
    second->okButton.onClick();
    // Still there straight after the click: destroying the notice inside onClick would delete the
    // button whose callback is running.
    EXPECT_EQ(editor->getNotice(), second);
    kv6::test::pumpMessages(50);
    EXPECT_EQ(editor->getNotice(), nullptr);

    // An editor deleted before the posted call runs is left alone.
    editor->showEditorNotice("Toms", "Loaded.", {});
    editor->getNotice()->okButton.onClick();
    // The close call is already queued when its target goes, and the pump below runs it. Reaching
    // the end without a crash is the whole check.
    editor.reset();
    kv6::test::pumpMessages(50);
    SUCCEED();
}

TEST_F(EditorTest, NoticeCodesLogAndTelemetryOncePerNumber)
{
    for (int i = 0; i < 3; ++i)
        editor->showEditorNotice("Cannot load that file", "It is not audio. (Error 413)", {});
    for (int n = 1; n <= 8; ++n)
        editor->showEditorNotice("Export failed", "error " + juce::String(100 + n), {});
    editor->showEditorNotice("Samples imported", "", {});
    {
        // The queue and the reported codes are read under the telemetry's own lock, released
        // before the log is examined.
        const std::lock_guard<kv6::PiRecursiveMutex> lock(telemetry->queueLock);
        ASSERT_EQ(telemetry->dialogQueue.size(), 8);  // 413 once, then 101..107
        EXPECT_EQ(telemetry->dialogQueue[0].code, 413);
        EXPECT_EQ(telemetry->reportedCodes.getLast(), 107);
    }
    const auto lines = kv6::test::eventLines(0x0760);
    // Logging neither merges nor caps: 3 repeats, 8 export errors and 1 import make 12 lines.
    // Telemetry sees nine different codes but keeps eight, so 108 is the one left out. A text
    // without a number logs code 0.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "D 0x0760 6 413");
    EXPECT_EQ(lines[10], "D 0x0760 7 108");  // logged though no longer reported
    EXPECT_EQ(lines[11], "D 0x0760 10 0");
}

TEST_F(EditorTest, KitModeNoticeKinds)
{
    auto& shell = *editor->getShell();
    struct Step {
        bool preparing, overloaded, differs, suppressed;
        bool visible;
        int kind;
    };
    // Overloaded (2) wins over playing differently (3), which wins over preparing (1). The rows
    // share one shell and depend on their order: a hidden notice keeps the kind it last had, hence
    // the 2 in both hidden rows.
    const Step steps[] = {
        {true, false, false, false, true, 1},  {true, true, false, false, true, 2},
        {true, false, true, false, true, 3},   {true, true, true, false, true, 2},
        {true, true, true, true, false, 2},    {false, false, false, false, false, 2},
        {true, false, false, false, true, 1},
    };
    for (const auto& s : steps) {
        shell.kitPreparing = s.preparing;
        shell.kitOverloaded = s.overloaded;
        shell.kitPlaysDifferently = s.differs;
        shell.kitNoticeSuppressed = s.suppressed;
        shell.syncKitModeNotice();
        EXPECT_EQ(shell.kitNotice.isVisible(), s.visible);
        EXPECT_EQ(shell.kitNotice.kind, s.kind);
    }
    EXPECT_EQ(shell.kitNotice.getTitle(), "Preparing Kit mode");
    // Centred on the edit page's lane area; the same kind while visible does nothing.
    const auto area = shell.getLocalArea(&fakes.edit->lanes, fakes.edit->lanes.getLocalBounds());
    EXPECT_EQ(shell.kitNotice.getBounds().getCentre().y, area.getCentre().y);
    // Moved to an arbitrary spot as a marker; a sync that laid the notice out again would pull it
    // back.
    shell.kitNotice.setTopLeftPosition(3, 3);
    shell.syncKitModeNotice();
    EXPECT_EQ(shell.kitNotice.getPosition(), juce::Point<int>(3, 3));
    // On another page the notice sits 96 px down, centred.
    shell.switchTab(1);
    // Hidden first, because a visible notice of an unchanged kind is left where it is and would
    // never get the new page's position.
    shell.kitNotice.setVisible(false);
    shell.syncKitModeNotice();
    EXPECT_EQ(shell.kitNotice.getY(), 96);
}

using EditorKitNotice = kv6::test::WidgetTest;

// The editor's poll turns the worker's status words into the Kit-mode notice:
// preparing, overloaded (logged once as it rises), and a worker that cannot run
// because no model is installed, which is said whatever else holds.
TEST_F(EditorKitNotice, TheWorkerStatusWordsChooseTheNotice)
{
    namespace bit = kv6::prepare::statusbit;
    // Both bits are needed for any notice; the rows that drop one of them expect it hidden.
    const std::uint64_t kit = bit::worker | bit::kitMode;
    struct Step {
        const char* name;
        std::uint64_t a, b;
        bool visible;
        int kind;
    };
    // Being caught up is not enough: the notice stays at 1 until the routing bit is set as well.
    // The failed bit outranks an overload, giving 4 and not 2. In hidden rows the kind column is
    // not compared.
    const Step steps[] = {
        {"starting", kit | bit::starting, 0, true, 1},
        {"running, caught up", kit | bit::running, bit::renderReady, true, 1},
        {"running, routed and caught up", kit | bit::running | (1ull << bit::routingShift), bit::renderReady, false, 1},
        {"overloaded", kit | bit::running, bit::kitActive, true, 2},
        {"no model", kit | bit::failed, 0, true, 4},
        {"no model, other bits too", kit | bit::failed | bit::running, bit::kitActive, true, 4},
        {"no model outside Kit mode", bit::worker | bit::failed, 0, false, 4},
        {"no model, standalone idle", kit | bit::failed | bit::standaloneIdle, 0, false, 4},
        {"no worker", bit::kitMode | bit::failed, 0, false, 4},
        {"no model again", kit | bit::failed, 0, true, 4},
    };
    ParamProcessor processor;
    kv6::test::FakePages fakes;
    kv6::diag::testhooks::reset();
    // Captured by reference in the links, so it is declared before the editor and outlives it.
    // Zero words mean no notice while the editor is being constructed.
    std::pair<std::uint64_t, std::uint64_t> words{};
    EditorLinks links;
    links.parameters = &processor.state;
    links.settings = std::make_unique<juce::PropertySet>();
    links.pages = fakes.factory();
    links.workerStatus = [&words] { return words; };
    Kolvaren6AudioProcessorEditor editor(processor, std::move(links));
    auto& shell = *editor.getShell();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        words = {step.a, step.b};
        editor.pollKitModeNotice();
        EXPECT_EQ(shell.kitNotice.isVisible(), step.visible);
        if (step.visible) {
            EXPECT_EQ(shell.kitNotice.kind, step.kind);
        }
    }
    EXPECT_EQ(shell.kitNotice.getTitle(), "Kit mode's separation model is not installed");
    // The body names the file and the folder it belongs in.
    EXPECT_EQ(kv6::ui::shell::KitPrepareNotice6::bodyFor(4).toStdString(),
              "Copy stems.model into " + kv6::core::modelsFolder()
                  + " and Kit mode finds it.\nWithout it only the input lane plays in Kit mode. Drum and Live modes still work.");
    // Two rows carry the overload bit while running, but the second has also failed and so does
    // not count as a rise: one line, not two.
    EXPECT_EQ(kv6::test::eventLines(0x0760), std::vector<std::string>{"D 0x0760 7 0"});
}

// A real processor in Kit mode without a model, and the editor it makes: the
// notice says the model is not installed.
TEST_F(EditorKitNotice, AProcessorWithoutAModelShowsIt)
{
    auto p = std::make_unique<kv6::Kolvaren6AudioProcessor>();
    p->stopTimer();
    auto* mode = p->parameterRoom().parameters.getParameter("input.mode");
    // The host side of a parameter takes a value from 0 to 1, so choice 2 is converted first.
    mode->setValueNotifyingHost(mode->convertTo0to1(2.0f));
    p->prepareToPlay(44100.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> made(kv6::createKolvarenEditor(*p));
    auto* editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
    ASSERT_NE(editor, nullptr);
    editor->pollKitModeNotice();
    auto& notice = editor->getShell()->kitNotice;
    EXPECT_TRUE(notice.isVisible());
    EXPECT_EQ(notice.kind, 4);
    EXPECT_EQ(notice.getTitle(), "Kit mode's separation model is not installed");

    // Drum mode: no notice.
    mode->setValueNotifyingHost(mode->convertTo0to1(1.0f));
    // The poll reads the mode afresh, so the notice goes although the model is still not there.
    editor->pollKitModeNotice();
    EXPECT_FALSE(notice.isVisible());
    // The editor refers to its processor and has to be deleted first. `notice` lives inside that
    // editor and is invalid from here on.
    made.reset();
    p->releaseResources();
}

}  // namespace
