// The kit editor as a user opens it: the real editor over the real processor on the
// virtual display, a four-group, two-channel, two-articulation kit file the writer made
// loaded into the snare lane, the lane selected on the TRIGGER page and its "EDIT ZEM"
// clicked through the X server. The overlay is laid out in the window (every child's
// bounds recorded beside the screenshot), its chips painted, and while the processor
// renders clicks into the lane a chip of the samples it plays flashes. The screenshot
// goes to build/screenshots.
#include "EditorWindow.h"
#include "RealEditorFixture.h"
#include "processor/block/ClickKit.h"
#include "support/AlertWindows.h"
#include "support/MessagePump.h"
#include "support/WindowShots.h"

#include "ui/edit/samples/SamplePane.h"
#include "ui/edit/view/EditView.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/shell/Shell.h"
#include "ui/zemedit/ZemEditOverlay.h"
#include "ui/zemedit/sampleedit/SampleEditor.h"
#include "audio/sources/KitFixtures.h"
#include "format/Reader.h"
#include "ui/community/CommunitySignInCard.h"

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

constexpr int kSnare = 1;

// Four groups, two room channels, two articulations: sixteen click samples.
KitSpec studioSnare()
{
    KitSpec spec;
    spec.groups = 4;
    spec.articulations = {{1, "Center"}, {2, "Rim"}};
    for (std::uint64_t id = 1; id <= 2; ++id) {
        fmt::LayerEntry l;
        l.id = id;
        l.name = id == 1 ? "Direct" : "Room";
        l.room_channel = id - 1;
        spec.layers.push_back(l);
    }
    for (std::uint64_t i = 0; i < 16; ++i)
        spec.rows.push_back(KitRow{i % 4 + 1, i / 8 + 1, i % 2 + 1, clickkit::kitSample()});
    return spec;
}

class KitEditorDisplay : public RealEditorFixture {
protected:
    std::vector<float> track;
    std::size_t played = 0;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        openEditor(clickkit::kRate, clickkit::kBlock);
        setInputMode(1);  // Drum
        auto* gate = processor->parameterRoom().parameters.getParameter("snare.gate.on");
        ASSERT_NE(gate, nullptr);
        gate->setValueNotifyingHost(1.0f);
        showOnDesktop(*editor);
        pumpFor(300);
        // Drum mode plays the input through the focus lane's kit: the snare is chosen
        // first (the editor's poll hands the focus over and unloads the other lanes),
        // then given its kit.
        editor->getShell()->selectLane(kSnare);
        ASSERT_TRUE(pumpUntil([&] { return processor->focusLane() == kSnare; }, 5000));
        loadInto(kSnare, writeKit(studioSnare(), makeTempDir("kiteditor") + "/studio.zem"));
        pumpFor(200);
        // Four clicks a second.
        track.assign(static_cast<std::size_t>(clickkit::kRate) * 2, 0.0f);
        for (std::size_t at = 2000; at + 200 < track.size(); at += 12000)
            clickkit::addClick(track, at);
    }
    void renderBlocks(int count) { renderTrack(track, played, clickkit::kBlock, count); }
    // A real click on the button's centre. No --sync: xdotool waits for a motion that
    // never comes when the pointer is there already (the previous case's click).
    void clickOn(juce::Component& c)
    {
        const auto centre = c.localPointToGlobal(c.getLocalBounds().getCentre());
        runCommand({"xdotool", "mousemove", juce::String(centre.x), juce::String(centre.y), "click", "1"});
    }
    // A real click on the TRIGGER page's "EDIT ZEM": the kit editor shown over the lane's
    // kit, loaded; null when it does not come.
    ui::zemedit::ZemEditOverlay* clickEditZem()
    {
        auto* shell = editor->getShell();
        auto* page = shell != nullptr ? dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()) : nullptr;
        if (page == nullptr)
            return nullptr;
        juce::Button& editZem = page->view.samplePane->editZemButton;
        if (!pumpUntil([&] { return editZem.isShowing() && editZem.isEnabled(); }))
            return nullptr;
        clickOn(editZem);
        ui::zemedit::ZemEditOverlay* overlay = nullptr;
        if (!pumpUntil([&] {
                overlay = dynamic_cast<ui::zemedit::ZemEditOverlay*>(shell->overlayHost.page.get());
                return overlay != nullptr && overlay->isShowing() && overlay->viewModel.isLoaded();
            }))
            return nullptr;
        return overlay;
    }
    // The largest output value of the processor over count blocks of the click track.
    float renderedPeak(int count)
    {
        const int channels = std::max(processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, clickkit::kBlock);
        juce::MidiBuffer midi;
        const auto size = static_cast<std::size_t>(clickkit::kBlock);
        float peak = 0.0f;
        for (int b = 0; b < count; ++b) {
            if (played + size > track.size())
                played = 0;
            buffer.clear();
            for (int ch = 0; ch < std::min(channels, 2); ++ch)
                buffer.copyFrom(ch, 0, track.data() + played, clickkit::kBlock);
            {
                const juce::ScopedLock lock(processor->getCallbackLock());
                processor->processBlock(buffer, midi);
            }
            played += size;
            for (int ch = 0; ch < processor->getTotalNumOutputChannels(); ++ch)
                peak = std::max(peak, buffer.getMagnitude(ch, 0, clickkit::kBlock));
        }
        return peak;
    }
};

TEST_F(KitEditorDisplay, EditZemOpensTheLanesKitLaidOutPaintedAndFlashing)
{
    auto* shell = editor->getShell();
    ASSERT_NE(shell, nullptr);
    auto* page = dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get());
    ASSERT_NE(page, nullptr);
    ui::edit::EditView& view = page->view;
    EXPECT_EQ(view.model.selectedLane, kSnare);
    ASSERT_TRUE(pumpUntil([&] { return view.isShowing(); })) << "the TRIGGER page shows first";
    juce::Button& editZem = view.samplePane->editZemButton;
    ASSERT_TRUE(pumpUntil([&] { return editZem.isShowing() && editZem.isEnabled(); }));

    // A real click on "EDIT ZEM".
    clickOn(editZem);
    ui::zemedit::ZemEditOverlay* overlay = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        overlay = dynamic_cast<ui::zemedit::ZemEditOverlay*>(shell->overlayHost.page.get());
        return overlay != nullptr && overlay->isShowing();
    }));
    EXPECT_EQ(overlay->deps.lane, kSnare);
    EXPECT_EQ(overlay->deps.kitPath, lanePath(kSnare));
    ASSERT_TRUE(overlay->viewModel.isLoaded());
    EXPECT_EQ(overlay->viewModel.model.samples.size(), 16u);
    EXPECT_EQ(overlay->bandColumns.size(), 4u);

    // Laid out: every child's bounds recorded, none negative, the grid, axis and caption
    // panel inside the overlay in that order from the top.
    juce::String geometry = "window " + editor->getBounds().toString() + "\noverlay " +
                            overlay->getBounds().toString() + "\n";
    for (auto* child : overlay->getChildren()) {
        geometry += child->getName() + " " + child->getBounds().toString() + "\n";
        EXPECT_GE(child->getWidth(), 0) << child->getName();
        EXPECT_GE(child->getHeight(), 0) << child->getName();
    }
    dumpFolder().getChildFile("zem-editor-edit-zem-xvfb.txt").replaceWithText(geometry);
    const auto inside = overlay->getLocalBounds();
    EXPECT_TRUE(inside.contains(overlay->gridRect)) << overlay->gridRect.toString();
    EXPECT_GT(overlay->gridRect.getHeight(), 0);
    EXPECT_EQ(overlay->sessionHitsAxis.getY(), overlay->gridRect.getBottom() + 10);
    EXPECT_GT(overlay->captionPanel.getY(), overlay->sessionHitsAxis.getBottom());
    EXPECT_TRUE(inside.contains(overlay->captionPanel.getBounds()));
    EXPECT_EQ(overlay->closeButton.getRight(), overlay->getWidth() - 10);

    // Flashing: the processor plays the lane's sample at each click, and the overlay's
    // tick lights its chip.
    std::size_t lit = 0;
    for (int round = 0; round < 40 && lit == 0; ++round) {
        renderBlocks(8);
        pumpFor(40);
        lit = overlay->triggers.active.size();
    }
    EXPECT_GT(lit, 0u) << "no chip flashed while the lane played";

    // Painted, the flash on screen: the grid differs from its background.
    const juce::File file = dumpFolder().getChildFile("zem-editor-edit-zem-xvfb.png");
    const juce::Image shot = shootShownWindow(*editor, file);
    ASSERT_TRUE(shot.isValid());
    const auto grid = editor->getLocalArea(overlay, overlay->gridRect).reduced(4);
    EXPECT_GT(pixelsOffBackground(shot, grid, grid.getRight() - 1), 0);
    file.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(file.getFileName()));
}

// Saved as a new kit from the dialog, the lane plays the written file: every sample's
// audio at a quarter of its level, saved as "Kick_2", halves the rendered peak and more.
TEST_F(KitEditorDisplay, SaveAsGivesTheLaneTheSavedKitAndItsSound)
{
    auto* shell = editor->getShell();
    ASSERT_NE(shell, nullptr);
    const float before = renderedPeak(200);
    ASSERT_GT(before, 0.01f) << "the lane plays nothing before the edit";
    const std::string opened = lanePath(kSnare);
    ui::zemedit::ZemEditOverlay* overlay = clickEditZem();
    ASSERT_NE(overlay, nullptr);
    ASSERT_EQ(overlay->deps.kitPath, opened);

    // The audio edited as the sample editor leaves it: a new float buffer per sample.
    const std::vector<double> values = clickkit::sampleValues(clickkit::kitSample());
    auto quiet = std::make_shared<ui::zemedit::logic::ZemEditViewModel::AddedPcm>();
    for (const double v : values)
        quiet->audio.push_back(static_cast<float>(0.25 * v));
    quiet->channels = 1;
    quiet->rate = static_cast<int>(clickkit::kRate);
    auto& vm = overlay->viewModel;
    for (auto& sample : vm.model.samples) {
        vm.editedAudio[sample.uid] = {quiet};
        sample.editedAudioIndex = 0;
    }
    ++vm.model.editCount;

    overlay->doSave();
    ASSERT_TRUE(pumpUntil([&] { return overlay->saveDialog != nullptr; }));
    juce::AlertWindow* dialog = overlay->saveDialog.getComponent();
    auto* content = dynamic_cast<ui::zemedit::ZemEditOverlay::SaveDialogContent*>(dialog->getCustomComponent(0));
    ASSERT_NE(content, nullptr);
    content->saveAsToggle.setToggleState(true, juce::sendNotificationSync);
    content->overwriteToggle.setToggleState(false, juce::sendNotificationSync);
    content->nameEditor.setText("Kick_2");
    dialog->exitModalState(1);

    const juce::File saved = juce::File(opened).getParentDirectory().getChildFile("Kick_2.zem");
    ASSERT_TRUE(pumpUntil([&] { return lanePath(kSnare) == saved.getFullPathName().toStdString(); }))
        << lanePath(kSnare);
    EXPECT_TRUE(saved.existsAsFile());
    EXPECT_EQ(overlay->deps.kitPath, saved.getFullPathName().toStdString());
    pumpFor(200);
    const float after = renderedPeak(200);
    EXPECT_GT(after, 0.1f * before);
    EXPECT_LT(after, 0.5f * before) << "the lane still plays the kit as opened";
}

// What sox says of a stretch of a WAV file ("Maximum amplitude" of `stat`); -1 when it did
// not answer.
double soxPeak(const juce::File& wav, std::int64_t from, std::int64_t length)
{
    juce::ChildProcess p;
    if (!p.start(juce::StringArray{"sox", wav.getFullPathName(), "-n", "trim", juce::String(from) + "s",
                                   juce::String(length) + "s", "stat"},
                 juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
        return -1.0;
    const juce::String text = p.readAllProcessOutput();
    const int at = text.indexOf("Maximum amplitude:");
    return at < 0 ? -1.0 : text.substring(at + 18).trim().getDoubleValue();
}

// A trim as the trial made it: the sample editor opened by a real double click on the
// chip, its end handle dragged to the middle, Close and Apply clicked, the kit saved over
// its file with SAVE. The saved kit keeps the whole sample with the end mark, and the lane
// plays the sample only up to it: the rendered WAV that sox reads is silent after the
// mark. Opening and closing the sample editor without a change, and the save, leave the
// lane without unsaved edits, so a load on it asks nothing.
TEST_F(KitEditorDisplay, ATrimAppliedAndSavedEndsTheSampleInTheLane)
{
    auto* shell = editor->getShell();
    ASSERT_NE(shell, nullptr);
    // One second of a steady tone, FLAC-coded, held whole by the lane.
    test::KitSpec spec;
    test::KitRow row{1, 1, 1, clickkit::toneSample(220.0, 1e12, 48000, 0.5), 0, true};
    spec.rows.push_back(row);
    const std::string kit = test::writeKit(spec, makeTempDir("trim") + "/Tone.zem");
    // The lane's gate stays open: what plays is the sample as long as it lasts.
    processor->parameterRoom().parameters.getParameter("snare.gate.on")->setValueNotifyingHost(0.0f);
    loadInto(kSnare, kit);
    pumpFor(200);
    // One click, rendered for 1.5 s and written as a WAV for sox.
    std::vector<float> oneHit(72000, 0.0f);
    clickkit::addClick(oneHit, 2400);
    const juce::File wav = dumpFolder().getChildFile("zem-editor-trim.wav");
    std::int64_t onset = -1;
    const auto renderWav = [&] {
        const int channels = std::max(processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> out(2, static_cast<int>(oneHit.size()));
        juce::AudioBuffer<float> block(channels, clickkit::kBlock);
        juce::MidiBuffer midi;
        for (std::size_t at = 0; at + clickkit::kBlock <= oneHit.size(); at += clickkit::kBlock) {
            block.clear();
            for (int ch = 0; ch < std::min(channels, 2); ++ch)
                block.copyFrom(ch, 0, oneHit.data() + at, clickkit::kBlock);
            {
                const juce::ScopedLock lock(processor->getCallbackLock());
                processor->processBlock(block, midi);
            }
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom(ch, static_cast<int>(at), block, std::min(ch, processor->getTotalNumOutputChannels() - 1), 0,
                             clickkit::kBlock);
        }
        onset = -1;
        for (int i = 0; i < out.getNumSamples() && onset < 0; ++i)
            if (std::abs(out.getSample(0, i)) > 0.05f && i > 2400 + 200)
                onset = i;
        wav.deleteFile();
        juce::WavAudioFormat format;
        auto stream = std::make_unique<juce::FileOutputStream>(wav);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(stream.get(), clickkit::kRate, 2, 24, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();
        return writer->writeFromAudioSampleBuffer(out, 0, out.getNumSamples());
    };
    // Untrimmed, the lane plays the whole second.
    ASSERT_TRUE(renderWav());
    ASSERT_GT(onset, 0) << "the lane played nothing";
    EXPECT_GT(soxPeak(wav, onset + 30000, 16000), 0.05) << "the tone does not last";
    ui::zemedit::ZemEditOverlay* overlay = clickEditZem();
    ASSERT_NE(overlay, nullptr);
    ASSERT_EQ(overlay->deps.kitPath, kit);
    ASSERT_FALSE(overlay->bandColumns.empty());
    ui::zemedit::ZemChip* chip = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (auto& c : overlay->bandColumns[0]->chips)
            if (c->isShowing())
                chip = c.get();
        return chip != nullptr;
    }));
    const auto doubleClick = [&] {
        const auto at = chip->localPointToGlobal(chip->getLocalBounds().getCentre());
        runCommand({"xdotool", "mousemove", juce::String(at.x), juce::String(at.y), "click", "--repeat", "2", "--delay",
                    "60", "1"});
    };
    const auto closeEditor = [&](bool apply) {
        auto* se = overlay->sampleEditor.get();
        clickOn(se->closeButton);
        if (apply) {
            juce::AlertWindow* alert = nullptr;
            ASSERT_TRUE(pumpUntil([&] { return (alert = openAlert()) != nullptr && alert->isShowing(); }));
            juce::Button* applyButton = buttonCalled(*alert, "Apply");
            ASSERT_NE(applyButton, nullptr);
            clickOn(*applyButton);
        }
        ASSERT_TRUE(pumpUntil([&] { return overlay->sampleEditor == nullptr; }));
    };

    // Opened and closed without a change: no edit, nothing unsaved on the lane.
    doubleClick();
    ASSERT_TRUE(pumpUntil([&] { return overlay->sampleEditor != nullptr && overlay->sampleEditor->isShowing(); }));
    closeEditor(false);
    EXPECT_EQ(overlay->viewModel.model.editCount, overlay->viewModel.model.savedCount);
    EXPECT_FALSE(editor->laneHasUnsavedEdits(kSnare));

    // The end handle dragged from the end to the middle of the wave, then applied.
    doubleClick();
    ASSERT_TRUE(pumpUntil([&] { return overlay->sampleEditor != nullptr && overlay->sampleEditor->isShowing(); }));
    auto& wave = overlay->sampleEditor->wave;
    const auto from = wave.localPointToGlobal(juce::Point<int>(wave.getWidth() - 2, wave.getHeight() / 2));
    const auto to = wave.localPointToGlobal(juce::Point<int>(wave.getWidth() / 2, wave.getHeight() / 2));
    runCommand({"xdotool", "mousemove", juce::String(from.x), juce::String(from.y), "mousedown", "1"});
    for (int step = 1; step <= 8; ++step)
        runCommand({"xdotool", "mousemove", juce::String(from.x + (to.x - from.x) * step / 8), juce::String(to.y)});
    runCommand({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return overlay->sampleEditor->state.trimEnd < 30000; }))
        << overlay->sampleEditor->state.trimEnd;
    closeEditor(true);
    const auto& trimmed = overlay->viewModel.model.samples[0];
    const std::uint64_t end = trimmed.playEnd;
    EXPECT_GT(end, 18000u);
    EXPECT_LT(end, 30000u);
    EXPECT_NE(overlay->viewModel.model.editCount, overlay->viewModel.model.savedCount);
    // The edit is kept as unsaved work of the lane (its snapshot written), as it is when a
    // user takes a moment before saving.
    ASSERT_TRUE(pumpUntil([&] { return editor->laneHasUnsavedEdits(kSnare); }, 10000));

    // SAVE, overwrite: the file keeps the whole second with the end mark.
    clickOn(overlay->saveButton);
    ASSERT_TRUE(pumpUntil([&] { return overlay->saveDialog != nullptr && overlay->saveDialog->isShowing(); }));
    juce::Button* save = buttonCalled(*overlay->saveDialog, "Save");
    ASSERT_NE(save, nullptr);
    clickOn(*save);
    ASSERT_TRUE(pumpUntil([&] { return overlay->viewModel.model.editCount == overlay->viewModel.model.savedCount; }));
    auto written = fmt::Zem6File::open(kit);
    ASSERT_TRUE(written.ok()) << written.message();
    EXPECT_EQ(written->model.samples[0].frames, std::optional<std::uint64_t>(48000));
    EXPECT_EQ(written->model.samples[0].playback_end, std::optional<std::uint64_t>(end));
    EXPECT_FALSE(editor->laneHasUnsavedEdits(kSnare)) << "a save leaves nothing unsaved on the lane";

    // Trimmed and saved: sox hears the tone up to the mark and nothing after it. The lane
    // takes the saved kit once its reload is in; until then it plays the old one.
    double after = 1.0;
    for (int round = 0; round < 40 && after > 1e-3; ++round) {
        ASSERT_TRUE(renderWav());
        ASSERT_GT(onset, 0) << "the lane played nothing";
        after = soxPeak(wav, onset + static_cast<std::int64_t>(end) + 480, 48000 - static_cast<std::int64_t>(end) - 1500);
        if (after > 1e-3)
            pumpFor(100);
    }

    EXPECT_GE(after, 0.0) << "sox did not read " << wav.getFullPathName();
    EXPECT_LT(after, 1e-3) << "the lane plays past the end mark";
    EXPECT_GT(soxPeak(wav, onset + 2000, static_cast<std::int64_t>(end) - 4000), 0.05) << "the tone before the mark";
}

// SHARE in the kit editor with no store address: the card saying the Community is not
// available, and why, as a list's "Share to Community…" shows it.
TEST_F(KitEditorDisplay, ShareWithoutAStoreAddressSaysTheCommunityIsNotAvailable)
{
    auto* shell = editor->getShell();
    ASSERT_NE(shell, nullptr);
    ui::zemedit::ZemEditOverlay* overlay = clickEditZem();
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return overlay->shareButton.isShowing(); }));
    clickOn(overlay->shareButton);
    ui::community::CommunitySignInCard* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        card = dynamic_cast<ui::community::CommunitySignInCard*>(shell->shareLayer.sheet.get());
        return card != nullptr && card->isShowing();
    }));
    EXPECT_EQ(card->getTitle(), "The Community is not available.");
    EXPECT_TRUE(card->note().startsWith("No store address is set"));
    const juce::File file = dumpFolder().getChildFile("zem-editor-share-unavailable-xvfb.png");
    EXPECT_TRUE(shootShownWindow(*editor, file).isValid());
    file.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(file.getFileName()));
    clickOn(card->cancel);
    ASSERT_TRUE(pumpUntil([&] { return shell->shareLayer.sheet == nullptr; }));
}

}  // namespace
}  // namespace kv6::test
