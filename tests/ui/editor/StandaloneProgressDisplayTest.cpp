// The real processor as the standalone application, and its real editor shown on
// the virtual display (run under xvfb-run): xdotool clicks LOAD, the progress box
// appears where the overlay host centres it, Cancel stops the load, and a load left
// to finish enables EXPORT, the closed box keeping its place a moment (a late click on
// Cancel goes nowhere). One screenshot goes to build/screenshots.
#include "EditorWindow.h"
#include "WidgetTest.h"
#include "audio/LogLines.h"
#include "support/DrumTake.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "runtime/DiagLog.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include <cmath>
#include <cstdlib>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

using xserver::reportXError;

// A 60 s stereo drum take at 48 kHz: a decaying burst every half second, left and
// right at different levels.
juce::File writeTake(const juce::File& folder)
{
    return writeDrumTake(folder.getChildFile("take-60s.wav"), DrumTakeSpec{});
}

// The take's reader, held at its first read until the test opens the gate (at most
// 30 s), so the load is still reading when the test looks at the box and cancels.
class GatedReader : public juce::AudioFormatReader {
public:
    GatedReader(std::unique_ptr<juce::AudioFormatReader> r, juce::WaitableEvent& g)
        : juce::AudioFormatReader(nullptr, r->getFormatName()), inner(std::move(r)), gate(g)
    {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
    }
    bool readSamples(int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        gate.wait(30000);
        return inner->readSamples(dest, numDest, offset, start, count);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> inner;
    juce::WaitableEvent& gate;
};

juce::String windowId(juce::Component& c)
{
    return juce::String(static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_uint>(c.getPeer()->getNativeHandle())));
}

void clickAt(const juce::String& wid, juce::Point<int> inWindow)
{
    runCommand({"xdotool", "mousemove", "--window", wid, juce::String(inWindow.x), juce::String(inWindow.y), "click", "1"});
}

class StandaloneProgressDisplay : public WidgetTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> made;
    Kolvaren6AudioProcessorEditor* editor = nullptr;
    ui::shell::ShellEditor* shell = nullptr;
    juce::File take;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(reportXError);
        take = writeTake(juce::File::getSpecialLocation(juce::File::tempDirectory));
        ASSERT_TRUE(take.existsAsFile());
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ(processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
        processor->prepareToPlay(48000.0, 512);
        made.reset(createKolvarenEditor(*processor));
        editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
        ASSERT_NE(editor, nullptr);
        shell = editor->getShell();
        processor->standaloneWorkflow().openReader = [this](const juce::File& file) -> std::unique_ptr<juce::AudioFormatReader> {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatReader> inner(wav.createReaderFor(file.createInputStream().release(), true));
            if (inner == nullptr)
                return nullptr;
            return std::make_unique<GatedReader>(std::move(inner), gate);
        };
        // Stands in for the file chooser: the load button loads the generated take.
        shell->titleBar.onLoadAudio = [this] {
            loadMessage = processor->standaloneLoadFile(take);
            if (shell->refreshStandalone)
                shell->refreshStandalone();
        };
        if (!editor->isTimerRunning())
            editor->startTimer(250);
        showOnDesktop(*editor);
        pumpFor(300);
    }
    void TearDown() override
    {
        gate.signal();
        closeEditorAndProcessor(made, processor);
        WidgetTest::TearDown();
    }

    standalone::StandaloneWorkflowStatus status() { return workflowStatus(*processor); }
    void clickLoad()
    {
        auto& load = *shell->titleBar.loadAudioButton;
        clickAt(windowId(*editor), editor->getLocalArea(&load, load.getLocalBounds()).getCentre());
    }
    juce::String loadMessage = "not asked";
    juce::WaitableEvent gate{true};  // stays open once signalled
};

TEST_F(StandaloneProgressDisplay, LoadCancelAndFinish)
{
    ASSERT_TRUE(editor->isShowing());
    ASSERT_EQ(editor->getWidth(), 1480);  // scale 1 on the 1920 x 1200 screen
    auto& bar = shell->titleBar;
    ASSERT_NE(bar.loadAudioButton, nullptr);
    // The recorded rectangle of LOAD in the window.
    EXPECT_EQ(editor->getLocalArea(bar.loadAudioButton.get(), bar.loadAudioButton->getLocalBounds()),
              juce::Rectangle<int>(412, 12, 133, 32));
    ASSERT_TRUE(pumpUntil([&] { return bar.loadAudioButton->label == "LOAD"; }, 5000));
    EXPECT_TRUE(bar.loadAudioButton->isEnabled());
    EXPECT_FALSE(bar.exportButton->isEnabled());

    // LOAD: the box at ((1480 - 420) / 2, max((920 - 150) / 2, 88)), LOAD reads ANALYZING.
    clickLoad();
    ASSERT_TRUE(pumpUntil([&] { return editor->getProgressBox() != nullptr; }, 10000)) << loadMessage;
    EXPECT_EQ(loadMessage, "");
    juce::Component::SafePointer<ui::shell::StandaloneProgressBox> box(editor->getProgressBox());
    const juce::Rectangle<int> expected((1480 - 420) / 2, std::max((920 - 150) / 2, 88), 420, 150);
    EXPECT_EQ(editor->getLocalArea(box.getComponent(), box->getLocalBounds()), expected);
    EXPECT_EQ(box->label, "Reading");
    EXPECT_TRUE(box->cancelButton->isEnabled());
    EXPECT_EQ(box->getScreenBounds(), expected + editor->getScreenPosition());
    EXPECT_TRUE(box->isShowing());
    ASSERT_TRUE(pumpUntil([&] { return bar.loadAudioButton->label == "ANALYZING"; }, 5000));
    EXPECT_FALSE(bar.loadAudioButton->isEnabled());
    EXPECT_EQ(bar.loadAudioButton->getTitle(), "Analyzing");
    pumpFor(300);
    ASSERT_NE(box, nullptr);
    const juce::File shot = dumpFolder().getChildFile("standalone-progress-xvfb.png");
    shot.deleteFile();
    runCommand({"import", "-window", windowId(*editor), shot.getFullPathName()});
    const juce::Image image = juce::ImageFileFormat::loadFrom(shot);
    ASSERT_TRUE(image.isValid());
    // The box's card: palette entry 25 inside, the bar's track below its label.
    EXPECT_EQ(image.getPixelAt(expected.getX() + 200, expected.getY() + 10).withAlpha(1.0f), dark(ui::popup));
#ifdef KV6_SCREENSHOT_DIR
    shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile("standalone-progress-xvfb.png"));
#endif

    // Cancel: "Canceling", then the box goes and no file is loaded.
    const auto cancel = editor->getLocalArea(box->cancelButton.get(), box->cancelButton->getLocalBounds());
    clickAt(windowId(*editor), cancel.getCentre());
    ASSERT_TRUE(pumpUntil([&] { return box == nullptr || box->label == "Canceling"; }, 10000));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->label, "Canceling");
    EXPECT_FALSE(box->cancelButton->isEnabled());
    EXPECT_TRUE(status().cancelRequested);
    gate.signal();  // the held read returns and the job sees the cancel
    bool canceling = false;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (auto* b = editor->getProgressBox(); b != nullptr && b->label == "Canceling")
                canceling = true;
            return editor->getProgressBox() == nullptr && !status().analysisRunning;
        },
        30000));
    EXPECT_TRUE(canceling);
    EXPECT_FALSE(status().fileLoaded);
    ASSERT_TRUE(pumpUntil([&] { return bar.loadAudioButton->label == "LOAD"; }, 5000));
    EXPECT_FALSE(bar.exportButton->isEnabled());

    // Again, left to finish: the box goes, EXPORT is enabled, the play glyph is 6. Closed, it
    // keeps its place a moment, drawing nothing: a click aimed at its Cancel as it closed
    // lands on it, not on the lane under it, where it would add a hit.
    clickLoad();
    ASSERT_TRUE(pumpUntil([&] { return status().analysisRunning; }, 10000)) << loadMessage;
    juce::Component::SafePointer<ui::shell::StandaloneProgressBox> last;
    ASSERT_TRUE(pumpUntil([&] {
        if (last == nullptr)
            last = editor->getProgressBox();
        return last != nullptr && last->closed;
    }, 240000));
    const juce::Component* under = editor->getComponentAt(cancel.getCentre());
    EXPECT_TRUE(under == last.getComponent() || last->isParentOf(under)) << "the closed box's place went at once";
    EXPECT_EQ(last->getAlpha(), 0.0f);
    ASSERT_TRUE(pumpUntil([&] { return !status().analysisRunning && editor->getProgressBox() == nullptr; }, 240000));
    EXPECT_NE(editor->getComponentAt(cancel.getCentre()), nullptr);
    EXPECT_FALSE(last != nullptr && last->isShowing()) << "the closed box's place stayed";
    EXPECT_TRUE(status().fileLoaded);
    ASSERT_TRUE(pumpUntil([&] { return bar.exportButton->isEnabled(); }, 5000));
    EXPECT_EQ(bar.exportButton->label, "EXPORT");
    EXPECT_EQ(bar.loadAudioButton->label, "LOAD");
    EXPECT_TRUE(bar.playButton->isEnabled());
    EXPECT_EQ(bar.playButton->glyph, 6);
    EXPECT_EQ(bar.playButton->getTitle(), "Play");
}

}  // namespace
}  // namespace kv6::test

namespace kv6::test {
namespace {

// The one-time display fit of a window on screen: a chosen width of 2000 on the
// 1920 x 1200 screen (the user area is the whole screen under Xvfb) fits to 1818.
TEST_F(StandaloneProgressDisplay, OneTimeDisplayFit)
{
    ASSERT_TRUE(editor->isShowing());
    // The first ticks find nothing to change.
    ASSERT_TRUE(pumpUntil([&] { return editor->placedOnScreen; }, 10000));
    editor->stopTimer();
    EXPECT_EQ(editor->getWidth(), 1480);
    editor->placedOnScreen = false;
    editor->windowPrefs = {2000, true, true};
    diag::testhooks::reset();
    editor->timerCallback();
    EXPECT_TRUE(editor->placedOnScreen);
    EXPECT_EQ(editor->getWidth(), 1818);
    EXPECT_EQ(editor->getHeight(), 1130);
    ASSERT_FALSE(eventLines(0x0741).empty());
    EXPECT_EQ(eventLines(0x0741).back(), "D 0x0741 1920 1200 1920 1200 1480 1818");
    // Once only.
    editor->windowPrefs = {1200, true, true};
    editor->timerCallback();
    EXPECT_EQ(editor->getWidth(), 1818);
}

}  // namespace
}  // namespace kv6::test
