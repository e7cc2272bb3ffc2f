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
#include "support/MessagePump.h"
#include "support/WindowShots.h"

#include "ui/edit/samples/SamplePane.h"
#include "ui/edit/view/EditView.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/shell/Shell.h"
#include "ui/zemedit/ZemEditOverlay.h"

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
    auto* page = dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get());
    ASSERT_NE(page, nullptr);
    juce::Button& editZem = page->view.samplePane->editZemButton;
    ASSERT_TRUE(pumpUntil([&] { return editZem.isShowing() && editZem.isEnabled(); }));
    clickOn(editZem);
    ui::zemedit::ZemEditOverlay* overlay = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        overlay = dynamic_cast<ui::zemedit::ZemEditOverlay*>(shell->overlayHost.page.get());
        return overlay != nullptr && overlay->isShowing() && overlay->viewModel.isLoaded();
    }));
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

}  // namespace
}  // namespace kv6::test
