// Kit mode in the standalone application's real window on the virtual display (run under
// xvfb-run), with the shipped separator and kit model in the test's own models folder:
// LOAD (xdotool on the button, the chooser answering a stereo mix of a kit no model was
// trained on) starts Kit mode's pass, and the progress box's Cancel stops it; loaded again
// and left to finish, the six lane rows, the detail lane and the MIDI page's roll show the
// hits the committed lanes hold, and EXPORT writes a file sox reads back. A screenshot of
// the edit page goes to build/screenshots.
#include "EditorWindow.h"
#include "WidgetTest.h"
#include "support/DrumTake.h"
#include "support/HeldOutKit.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/ScriptedChooser.h"
#include "support/WindowShots.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "runtime/Paths.h"
#include "ui/edit/view/EditView.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/midiview/MidiViewHooks.h"
#include "ui/midiview/PianoRoll.h"

#include <filesystem>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

// A stereo groove of the kit at 44.1 kHz, 120 bpm: kicks on 1 and 3, snares on 2 and 4,
// closed hats on the eighths, from the second beat for `beats` beats.
juce::File writeGroove(const juce::File& file, const juce::File& kit, int beats)
{
    const juce::AudioBuffer<float> kick = readKitSample(kit.getChildFile("Kick-3.wav"));
    const juce::AudioBuffer<float> snare = readKitSample(kit.getChildFile("Snare-3.wav"));
    const juce::AudioBuffer<float> hat = readKitSample(kit.getChildFile("HiHatClosed-2.wav"));
    if (kick.getNumSamples() == 0 || snare.getNumSamples() == 0 || hat.getNumSamples() == 0)
        return {};
    constexpr int kBeat = 22050;
    juce::AudioBuffer<float> mix(2, (beats + 2) * kBeat);
    mix.clear();
    const auto add = [&](const juce::AudioBuffer<float>& s, int at, float gain) {
        for (int ch = 0; ch < 2; ++ch)
            mix.addFrom(ch, at, s, std::min(ch, s.getNumChannels() - 1), 0, std::min(s.getNumSamples(), mix.getNumSamples() - at), gain);
    };
    for (int b = 1; b <= beats; ++b) {
        add(b % 2 == 1 ? kick : snare, b * kBeat, 0.6f);
        add(hat, b * kBeat, 0.2f);
        add(hat, b * kBeat + kBeat / 2, 0.15f);
    }
    return writeStereoTake(file, 44100.0, mix);
}

class KitModeDisplay : public WidgetTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> made;
    Kolvaren6AudioProcessorEditor* editor = nullptr;
    ScriptedChooser* chooser = nullptr;
    juce::File folder;
    juce::File kit;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        kit = heldOutKitFolder();
        if (!kit.isDirectory())
            GTEST_SKIP() << "hydrogen-drumkits is not installed (scripts/setup.sh --drumkits)";
        XSetErrorHandler(xserver::reportXError);
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("kit-mode-window");
        folder.deleteRecursively();
        ASSERT_TRUE(folder.createDirectory());
        // The shipped models, copied where a user copies them.
        std::filesystem::create_directories(core::modelsFolder());
        for (const char* model : {"stems.model", "kit.model"})
            std::filesystem::copy_file(std::filesystem::path(KV6_SHIPPED_MODELS_DIR) / model,
                                       std::filesystem::path(core::modelsFolder()) / model,
                                       std::filesystem::copy_options::overwrite_existing);
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        auto* mode = processor->parameterRoom().parameters.getParameter("input.mode");
        mode->setValueNotifyingHost(mode->convertTo0to1(2.0f));  // KIT
        processor->prepareToPlay(44100.0, 512);
        made.reset(createKolvarenEditor(*processor));
        editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
        ASSERT_NE(editor, nullptr);
        auto scripted = std::make_unique<ScriptedChooser>();
        chooser = scripted.get();
        editor->setChooserLauncher(std::move(scripted));
        if (!editor->isTimerRunning())
            editor->startTimer(250);
        showOnDesktop(*editor);
        pumpFor(300);
    }
    void TearDown() override
    {
        closeEditorAndProcessor(made, processor);
        std::filesystem::remove_all(core::modelsFolder());
        WidgetTest::TearDown();
    }

    standalone::StandaloneWorkflowStatus status() { return workflowStatus(*processor); }
    ui::shell::ShellEditor& shell() { return *editor->getShell(); }
    void click(juce::Component& c)
    {
        const auto at = editor->getLocalArea(&c, c.getLocalBounds()).getCentre();
        runCommand({"xdotool", "mousemove", "--window", windowIdOf(*editor), juce::String(at.x), juce::String(at.y), "click", "1"});
    }
    ui::edit::EditView& page()
    {
        auto* adapter = dynamic_cast<EditPageAdapter*>(shell().workspace.editView.get());
        EXPECT_NE(adapter, nullptr);
        return adapter->view;
    }
    // The committed lanes' hits, lane by lane.
    std::array<std::size_t, 6> committedHits()
    {
        std::array<std::size_t, 6> n{};
        for (std::size_t l = 0; l < 6; ++l)
            n[l] = processor->sharedServices().trackMap.mapStates[0].lanes[l].hits.size();
        return n;
    }
};

TEST_F(KitModeDisplay, LoadCancelShowTheHitsAndExport)
{
    ASSERT_TRUE(editor->isShowing());
    auto& bar = shell().titleBar;
    ASSERT_TRUE(pumpUntil([&] { return bar.loadAudioButton->label == "LOAD"; }, 5000));

    // A long mix first: Cancel while the pass streams it stops the pass, which commits nothing.
    const juce::File longMix = writeGroove(folder.getChildFile("groove-long.wav"), kit, 120);
    ASSERT_TRUE(longMix.existsAsFile());
    chooser->answers.push_back(longMix);
    click(*bar.loadAudioButton);
    ASSERT_TRUE(pumpUntil([&] { return status().analysisRunning && status().phase == 2; }, 60000)) << "the pass began";
    ASSERT_TRUE(pumpUntil([&] { return editor->getProgressBox() != nullptr; }, 10000));
    juce::Component::SafePointer<ui::shell::StandaloneProgressBox> box(editor->getProgressBox());
    click(*box->cancelButton);
    ASSERT_TRUE(pumpUntil([&] { return box == nullptr || box->label == "Canceling" || !status().analysisRunning; }, 10000));
    ASSERT_TRUE(pumpUntil([&] { return !status().analysisRunning; }, 20000)) << "the pass stops on Cancel";
    EXPECT_FALSE(status().kitPassResultPresent) << "a cancelled pass commits nothing";
    pumpFor(1000);
    EXPECT_FALSE(status().analysisRunning) << "and does not start again for the track";

    // A short mix, left to finish.
    const juce::File mix = writeGroove(folder.getChildFile("groove.wav"), kit, 8);
    ASSERT_TRUE(mix.existsAsFile());
    chooser->answers.push_back(mix);
    click(*bar.loadAudioButton);
    ASSERT_TRUE(pumpUntil([&] { return status().kitPassResultPresent && !status().analysisRunning; }, 120000))
        << status().statusText;
    const std::array<std::size_t, 6> committed = committedHits();
    std::size_t total = 0;
    for (const std::size_t n : committed)
        total += n;
    ASSERT_GT(committed[0], 0u) << "the pass found the kicks";

    // The edit page: the detail lane and the lane rows show the committed lanes.
    editor->getShell()->switchTab(0);
    pumpFor(500);
    ui::edit::EditView& view = page();
    view.refreshFromModel();
    std::size_t shown = 0;
    for (int lane = 0; lane < 6; ++lane)
        shown += view.model.hitsOf(lane).size();
    EXPECT_EQ(shown, total) << "the lanes show the committed hits";
    editor->getShell()->selectLane(0);
    pumpFor(300);
    view.refreshFromModel();
    EXPECT_EQ(view.detailLane.state.hits.size(), committed[0]) << "the detail lane shows the kick lane's hits";
    for (int lane = 0; lane < 6; ++lane) {
        if (committed[static_cast<std::size_t>(lane)] == 0)
            continue;
        const auto& rows = view.laneOverview.state.lanes[static_cast<std::size_t>(lane)].rowA;
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](float v) { return v > 0.0f; })) << "lane row " << lane;
    }
    // No audio device runs here, so nothing warms Kit mode: no "Preparing Kit mode" box
    // hides the lanes' hits.
    pumpFor(600);  // a few editor ticks
    EXPECT_FALSE(shell().kitNotice.isVisible()) << shell().kitNotice.getTitle();
    const juce::File shotFile = dumpFolder().getChildFile("kit-mode-edit-page-xvfb.png");
    EXPECT_TRUE(shootWindow(windowIdOf(*editor), shotFile).isValid());
#ifdef KV6_SCREENSHOT_DIR
    shotFile.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(shotFile.getFileName()));
#endif

    // The MIDI page's roll shows them as notes.
    editor->getShell()->switchTab(2);
    pumpFor(500);
    auto* midi = dynamic_cast<ui::midiview::MidiView*>(shell().workspace.midiView.get());
    ASSERT_NE(midi, nullptr);
    ASSERT_NE(midi->pianoRoll(), nullptr);
    midi->pianoRoll()->refresh();
    EXPECT_EQ(midi->pianoRoll()->notes.size(), total) << "the roll shows the committed hits";
    editor->getShell()->switchTab(0);
    pumpFor(200);

    // EXPORT writes the mix replaced, read back by sox.
    ASSERT_TRUE(pumpUntil([&] { return bar.exportButton->isEnabled(); }, 10000));
    const juce::File exported = folder.getChildFile("kit-export.wav");
    chooser->answers.push_back(exported);
    click(*bar.exportButton);
    ASSERT_TRUE(pumpUntil([&] { return status().exportRunning; }, 10000)) << "the export began";
    ASSERT_TRUE(pumpUntil([&] { return !status().exportRunning; }, 120000));
    ASSERT_TRUE(exported.existsAsFile()) << "nothing was written";
    const juce::String seconds = runCommand({"soxi", "-D", exported.getFullPathName()}).trim();
    // The 5 s mix and the kit's tail, cut once it has died away.
    EXPECT_GE(seconds.getDoubleValue(), 5.0) << "soxi: " << seconds;
    EXPECT_LE(seconds.getDoubleValue(), 8.0) << "soxi: " << seconds;
    const juce::String stat = runCommand({"sox", exported.getFullPathName(), "-n", "stat"});
    const int at = stat.indexOf("Maximum amplitude:");
    ASSERT_GE(at, 0) << stat;
    EXPECT_GT(stat.substring(at + 18).trim().getDoubleValue(), 0.05) << "the export holds the kit's sound";
}

}  // namespace
}  // namespace kv6::test
