// The standalone application's own poll, as the shell runs it after a mode pick: the
// real processor as the standalone application with its editor on the virtual display,
// a loaded take, and Kit mode applied without the kit pass asked for yet. One call
// starts the kit pass (the workflow status says it runs) and the progress box comes up
// with it. And a lane picked in a per-lane mode takes the input over.
#include "EditorWindow.h"
#include "RealEditorFixture.h"
#include "support/DrumTake.h"
#include "../../audio/sources/KitFixtures.h"
#include "support/MessagePump.h"
#include "support/StemModelFiles.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/shell/Shell.h"

#include <filesystem>
#include <functional>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

class StandalonePollDisplay : public RealEditorFixture {
protected:
    juce::File take;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        std::filesystem::remove_all(modelsFolderPath());
        installIdentityStemModel();
        openEditor(44100.0, 512, false, juce::AudioProcessor::wrapperType_Standalone);
        if (editor == nullptr)
            return;
        showOnDesktop(*editor);
        pumpFor(300);
    }
    void TearDown() override
    {
        if (processor != nullptr)
            processor->cancelStandaloneJobs();
        if (processor != nullptr)
            pumpUntil([&] { return !workflowStatus(*processor).analysisRunning; }, 30000);
        RealEditorFixture::TearDown();
        take.deleteFile();
        std::filesystem::remove_all(modelsFolderPath());
    }
};

TEST_F(StandalonePollDisplay, OnePollStartsTheKitPassAndTheProgressBoxFollows)
{
    ASSERT_TRUE(editor->isShowing());
    // A Live-mode load: the take is read and analysed, no kit pass runs.
    setInputMode(0);
    pumpFor(300);
    DrumTakeSpec spec{44100.0, 20, 4410, 22050, 4410, 500.0f, 90.0f, 94, 0.9f, 0.6f};
    take = writeDrumTake(juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("poll-take.wav"), spec);
    ASSERT_EQ(processor->standaloneLoadFile(take), "");
    ASSERT_TRUE(pumpUntil(
        [&] { return workflowStatus(*processor).fileLoaded && !workflowStatus(*processor).analysisRunning; }, 120000));
    ASSERT_TRUE(pumpUntil([&] { return editor->getProgressBox() == nullptr; }, 5000));

    // From here only the one call below may ask for the kit pass: the processor's own
    // poll stops, the shell's poll after a mode pick is held back, and Kit mode is
    // applied as the processor's poll would apply it.
    auto& shellPoll = editor->getShell()->refreshStandalone;
    ASSERT_TRUE(static_cast<bool>(shellPoll));
    const std::function<void()> poll = shellPoll;
    int heldBack = 0;
    shellPoll = [&heldBack] { ++heldBack; };
    setInputMode(2);
    processor->stopTimer();  // the mode's change woke it
    {
        const juce::ScopedLock lock(processor->getCallbackLock());
        processor->preparationRoom().pollInputMode();
    }
    processor->stopTimer();
    pumpFor(600);  // the editor's own ticks ask for no kit pass
    ASSERT_FALSE(processor->isTimerRunning());
    auto before = workflowStatus(*processor);
    ASSERT_FALSE(before.analysisRunning) << int(before.phase) << " " << before.jobFileName << " " << before.progress;
    ASSERT_EQ(before.status, 0) << before.statusText;
    ASSERT_EQ(editor->getProgressBox(), nullptr);

    EXPECT_GE(heldBack, 1);  // the mode pick asks for the poll at once
    shellPoll = poll;
    shellPoll();
    const auto after = workflowStatus(*processor);
    EXPECT_TRUE(after.analysisRunning) << after.status << " " << after.statusText;
    EXPECT_NE(editor->getProgressBox(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return editor->getProgressBox() != nullptr && editor->getProgressBox()->isShowing(); },
                          5000));
}

// Once the kit pass is done and the model's stems are heard, the Kit view shows no
// "Preparing Kit mode" card. Outside ARA the kit routing never engages: the hold carries
// the full-kit path, and the card read only the engaged routing, so it stayed up for good.
TEST_F(StandalonePollDisplay, TheKitPassDoneAndTheStemsHeardLeaveNoPreparingCard)
{
    ASSERT_TRUE(editor->isShowing());
    setInputMode(2);
    DrumTakeSpec spec{44100.0, 20, 4410, 22050, 4410, 500.0f, 90.0f, 94, 0.9f, 0.6f};
    take = writeDrumTake(juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("card-take.wav"), spec);
    ASSERT_EQ(processor->standaloneLoadFile(take), "");
    ASSERT_TRUE(pumpUntil([&] { return workflowStatus(*processor).analysisRunning; }, 30000));
    ASSERT_TRUE(pumpUntil([&] { return !workflowStatus(*processor).analysisRunning; }, 120000));
    ASSERT_TRUE(pumpUntil([&] { return editor->getProgressBox() == nullptr; }, 5000));

    // The audio callback goes on with the transport stopped, as the device runs it.
    namespace bit = prepare::statusbit;
    const std::vector<float> quiet(44100, 0.0f);
    std::size_t played = 0;
    const auto heard = [&] {
        renderTrack(quiet, played, 512, 4);
        const auto [a, b] = processor->workerStatusWord();
        return (a & bit::running) != 0 && (b & bit::renderReady) != 0;
    };
    ASSERT_TRUE(pumpUntil(heard, 30000));
    const auto [a, b] = processor->workerStatusWord();
    EXPECT_NE(a & (1ull << bit::routingShift), 0u) << "the full-kit path carries the lanes";
    EXPECT_EQ(b & bit::kitActive, 0u);
    auto& notice = editor->getShell()->kitNotice;
    editor->pollKitModeNotice();  // the editor tick's step, on what the words say now
    EXPECT_FALSE(notice.isVisible()) << notice.getTitle();
}

// A lane picked in a per-lane mode (as the MIX page's lane strip picks it) becomes the
// lane the input drives once the shown editor's own timer ticks; the kit of the lane the
// input left unloads.
TEST_F(StandalonePollDisplay, APickedLaneTakesTheInputInAPerLaneMode)
{
    ASSERT_TRUE(editor->isShowing());
    ASSERT_TRUE(editor->isTimerRunning());
    setInputMode(1);  // Drum
    ASSERT_TRUE(pumpUntil([&] { return processor->preparationRoom().inputMode.appliedInputMode == 1; }, 5000));
    KitSpec spec;
    spec.rows.push_back(KitRow{1, 1, 1, toneAudio(2000, 1, 0.5, 44100, 9)});
    const juce::File kit = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("pick-snare.zem");
    writeKit(spec, kit.getFullPathName().toStdString());
    loadInto(1, kit.getFullPathName().toStdString());
    ASSERT_TRUE(pumpUntil([&] { return editor->getShell()->workspace.editView->model().selectedLane == 1; }, 5000));
    ASSERT_EQ(processor->focusLane(), 1);

    editor->getShell()->selectLane(3);
    ASSERT_TRUE(pumpUntil([&] { return processor->focusLane() == 3; }, 5000));
    EXPECT_TRUE(lanePath(1).empty());
    EXPECT_EQ(editor->getShell()->workspace.editView->model().selectedLane, 3);
    EXPECT_EQ(processor->preparationRoom().inputMode.appliedInputMode, 1);
    kit.deleteFile();
}

}  // namespace
}  // namespace kv6::test
