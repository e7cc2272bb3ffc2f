// The mixer page's hooks as the editor installs them over the real processor: the
// lane IR chooser (through the scripted launcher, a generated stereo IR and a text
// file named ".wav"), the output mix dialog, the host's change hook across two
// editors of one processor, and the hosted editor hook with nothing loaded.
#include "RealEditorFixture.h"
#include "audio/LogLines.h"
#include "support/ScriptedChooser.h"
#include "support/TestEnv.h"

#include "hosting/KVPluginHost.h"
#include "ui/mix/MixView.h"
#include "ui/mix/SessionMixBackend.h"
#include "ui/shell/PageOverlays.h"
#include "ui/shell/Shell.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace {

// A short stereo impulse response with different left and right decays.
juce::File writeStereoIr(const juce::File& file)
{
    juce::AudioBuffer<float> ir(2, 2400);
    for (int i = 0; i < ir.getNumSamples(); ++i) {
        ir.setSample(0, i, 0.9f * std::exp(-i / 300.0f));
        ir.setSample(1, i, -0.6f * std::exp(-i / 500.0f));
    }
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out(file.createOutputStream().release());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(out.get(), 48000.0, 2, 24, {}, 0));
    EXPECT_NE(writer, nullptr);
    out.release();
    writer->writeFromAudioSampleBuffer(ir, 0, ir.getNumSamples());
    return file;
}

class HostedPluginHooks : public RealEditorFixture {
protected:
    ScriptedChooser* chooser = nullptr;
    ui::mix::MixView* view = nullptr;
    juce::File folder{juce::String(makeTempDir("lane-ir"))};

    void open()
    {
        openEditor(48000.0, 512);
        auto owned = std::make_unique<ScriptedChooser>();
        chooser = owned.get();
        editor->setChooserLauncher(std::move(owned));
        view = editor->getShell()->workspace.mixView->mixView();
        ASSERT_NE(view, nullptr);
        ASSERT_NE(editor->getMixBackend(), nullptr);
    }
    ui::mix::SessionMixBackend& backend() { return *editor->getMixBackend(); }
    juce::UndoManager& history() { return editor->getShell()->undoHost.history; }
    const std::string& status(int lane) { return view->model.irStatus[static_cast<std::size_t>(lane)]; }
};

// The mixer's "Load IR file" entry opens the editor's chooser; a chosen IR becomes the
// lane's as one undo step, for the first and the last lane (an outside lane is the last).
TEST_F(HostedPluginHooks, AChosenIrFileBecomesTheLanesImpulseAsOneUndoStep)
{
    open();
    const juce::File ir = writeStereoIr(folder.getChildFile("Room.wav"));
    struct Case {
        int asked, lane;
    };
    for (const Case c : {Case{0, 0}, Case{5, 5}, Case{9, 5}}) {
        SCOPED_TRACE(c.asked);
        const std::size_t launches = chooser->launches.size();
        const int steps = history().getUndoDescriptions().size();
        int changes = 0;
        view->model.onChanged = [&changes] { ++changes; };
        chooser->answers.push_back(ir);
        if (c.asked <= 5)
            view->adapter.loadIrFile(c.asked);  // the strip's menu entry
        else
            editor->chooseLaneIr(c.asked);
        ASSERT_EQ(chooser->launches.size(), launches + 1);
        const auto& launch = chooser->launches.back();
        EXPECT_EQ(launch.title, "Load IR file");
        EXPECT_EQ(launch.patterns, "*.wav;*.aif;*.aiff");
        EXPECT_EQ(launch.flags, ui::shell::kOpenFileFlags);
        EXPECT_EQ(backend().currentIr(c.lane), -2);
        EXPECT_EQ(backend().irFilePath(c.lane), ir.getFullPathName().toStdString());
        EXPECT_EQ(status(c.lane), "");
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(history().getUndoDescriptions().size(), steps + 1);
        EXPECT_EQ(history().getUndoDescriptions()[0], "Reverb impulse");
    }
    // The lane's chooser starts beside its own file now.
    chooser->answers.push_back({});
    editor->chooseLaneIr(0);
    EXPECT_EQ(chooser->launches.back().start, folder);

    // One undo gives lane 5 its earlier choice back; lane 0 keeps the file.
    const juce::File other = writeStereoIr(folder.getChildFile("Hall.wav"));
    chooser->answers.push_back(other);
    editor->chooseLaneIr(5);
    EXPECT_EQ(backend().irFilePath(5), other.getFullPathName().toStdString());
    history().undo();
    EXPECT_EQ(backend().irFilePath(5), ir.getFullPathName().toStdString());
    EXPECT_EQ(backend().irFilePath(0), ir.getFullPathName().toStdString());
}

// A refused file shows why in the lane's IR status and leaves the lane and the history
// as they were; a cancel changes nothing, and the next good file clears the status.
TEST_F(HostedPluginHooks, ARefusedOrCancelledIrLeavesTheLaneAsItWas)
{
    open();
    const juce::File ir = writeStereoIr(folder.getChildFile("Plate.wav"));
    chooser->answers.push_back(ir);
    editor->chooseLaneIr(5);
    ASSERT_EQ(backend().irFilePath(5), ir.getFullPathName().toStdString());
    const int steps = history().getUndoDescriptions().size();

    const juce::File text = folder.getChildFile("notes.wav");
    ASSERT_TRUE(text.replaceWithText("not audio at all\n"));
    const juce::File empty = folder.getChildFile("empty.wav");
    ASSERT_TRUE(empty.replaceWithData("", 0));
    const juce::File gone = folder.getChildFile("gone.wav");
    for (const juce::File& bad : {text, empty, gone}) {
        SCOPED_TRACE(bad.getFileName());
        chooser->answers.push_back(bad);
        editor->chooseLaneIr(5);
        EXPECT_FALSE(status(5).empty());
        EXPECT_NE(status(5).find(bad.getFullPathName().toStdString()), std::string::npos) << status(5);
        EXPECT_EQ(backend().currentIr(5), -2);
        EXPECT_EQ(backend().irFilePath(5), ir.getFullPathName().toStdString());
        EXPECT_EQ(history().getUndoDescriptions().size(), steps);
    }
    const std::string refused = status(5);
    chooser->answers.push_back({});  // cancelled
    editor->chooseLaneIr(5);
    EXPECT_EQ(status(5), refused);
    EXPECT_EQ(history().getUndoDescriptions().size(), steps);

    chooser->answers.push_back(ir);
    editor->chooseLaneIr(5);
    EXPECT_EQ(status(5), "");
}

// Without a hosted instance the shell's output-mix opener has no dialog to show.
TEST_F(HostedPluginHooks, NoOutputMixWithoutAHostedInstance)
{
    open();
    auto& shell = *editor->getShell();
    ASSERT_TRUE(static_cast<bool>(shell.makePmixModal));
    shell.openPmix();
    EXPECT_EQ(shell.overlayHost.kind, 0);
    EXPECT_EQ(shell.overlayHost.modal, nullptr);
}

// The processor outlives its editors: the host's change hook reaches only a living
// editor, and the first editor going leaves the second one's hook and window link.
TEST_F(HostedPluginHooks, TheHostsChangeHookFollowsTheLivingEditorOnly)
{
    open();
    KVPluginHost& host = processor->sharedServices().pluginHost;
    ASSERT_TRUE(static_cast<bool>(host.onChange));
    int firstChanges = 0;
    view->model.onChanged = [&firstChanges] { ++firstChanges; };
    host.onChange();
    EXPECT_EQ(firstChanges, 1);
    const std::function<void()> firstHook = host.onChange;

    std::unique_ptr<juce::AudioProcessorEditor> second(createKolvarenEditor(*processor));
    auto* secondEditor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(second.get());
    ASSERT_NE(secondEditor, nullptr);
    int secondChanges = 0;
    secondEditor->getShell()->workspace.mixView->mixView()->model.onChanged = [&secondChanges] { ++secondChanges; };
    EXPECT_EQ(host.hostComponent.getComponent(), secondEditor);

    made.reset();  // the first editor goes
    editor = nullptr;
    firstHook();  // a copy kept past its editor does nothing
    EXPECT_EQ(firstChanges, 1);
    ASSERT_TRUE(static_cast<bool>(host.onChange)) << "the second editor's hook stays";
    EXPECT_EQ(host.hostComponent.getComponent(), secondEditor);
    host.onChange();
    EXPECT_EQ(secondChanges, 1);

    second.reset();
    EXPECT_FALSE(static_cast<bool>(host.onChange));
    EXPECT_EQ(host.hostComponent.getComponent(), nullptr);
}

// With nothing loaded the hosted editor hook logs its request and the host's answer.
TEST_F(HostedPluginHooks, TheHostedEditorHookWithNothingLoadedOnlyLogs)
{
    open();
    editor->openHostedEditor();
    KVPluginHost& host = processor->sharedServices().pluginHost;
    EXPECT_EQ(host.editorWindow, nullptr);
    EXPECT_EQ(eventLines(0x0911).size(), 1u);
    EXPECT_EQ(eventLines(host::event::editorNothingLoaded).size(), 1u);
}

}  // namespace
}  // namespace kv6::test
