// The real processor as a plug-in with its real editor on the virtual display (run
// under xvfb-run): the TRIGGER page reads the processor's own session through the
// session backend the editor attached, and its playhead follows the host transport
// the blocks were given, shown the latency window earlier. A screenshot of the page
// goes to build/screenshots; the detail lane's rectangle in the window is recorded.
#include "EditorWindow.h"
#include "WidgetTest.h"
#include "support/DrumTake.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"

#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/editor/hooks/EditPageHooks.h"
#include "ui/session/SessionBackend.h"

#include <cmath>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

using xserver::reportXError;

// A host transport the test moves.
class TestPlayHead final : public juce::AudioPlayHead {
public:
    std::int64_t position = 0;
    bool playing = false;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples(position);
        info.setTimeInSeconds(static_cast<double>(position) / 44100.0);
        info.setIsPlaying(playing);
        info.setBpm(120.0);
        return info;
    }
};

// The real processor of a wrapper type, prepared at 44.1 kHz, with its real editor
// shown at the screen's top left.
class ProcessorWindow : public WidgetTest {
protected:
    std::unique_ptr<Kolvaren6AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> made;
    Kolvaren6AudioProcessorEditor* editor = nullptr;
    ui::edit::EditView* view = nullptr;

    void open(juce::AudioProcessor::WrapperType wrapper, juce::AudioPlayHead* head)
    {
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(reportXError);
        juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
        processor = std::make_unique<Kolvaren6AudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor->setPlayHead(head);
        processor->prepareToPlay(44100.0, 512);
        made.reset(createKolvarenEditor(*processor));
        editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
        ASSERT_NE(editor, nullptr);
        auto* page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
        ASSERT_NE(page, nullptr);
        view = &page->view;
        showOnDesktop(*editor);
        pumpFor(300);
    }
    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        made.reset();
        if (processor != nullptr) {
            processor->setPlayHead(nullptr);
            processor->releaseResources();
        }
        processor.reset();
        WidgetTest::TearDown();
    }
    // The window as the X server shows it, kept as `name` in the dump folder (and the
    // screenshot folder).
    juce::Image shoot(const juce::String& name)
    {
        view->refreshFromModel();
        editor->repaint();
        if (auto* peer = editor->getPeer())
            peer->performAnyPendingRepaintsNow();
        pumpFor(250);
        const juce::File shot = dumpFolder().getChildFile(name);
        shot.deleteFile();
        const auto wid = juce::String(
            static_cast<juce::int64>(reinterpret_cast<juce::pointer_sized_uint>(editor->getPeer()->getNativeHandle())));
        runCommand({"import", "-window", wid, shot.getFullPathName()});
#ifdef KV6_SCREENSHOT_DIR
        shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(name));
#endif
        return juce::ImageFileFormat::loadFrom(shot);
    }
};

class EditPageSessionDisplay : public ProcessorWindow {
protected:
    TestPlayHead head;

    void SetUp() override
    {
        WidgetTest::SetUp();
        open(juce::AudioProcessor::wrapperType_VST3, &head);
    }

    // Blocks of a drum hit every quarter second, left and right at different levels,
    // with the transport as the test set it (the position moves with the blocks).
    void runBlocks(int count)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < count; ++b) {
            for (int i = 0; i < 512; ++i) {
                const std::int64_t s = head.position + i;
                const float env = std::exp(-static_cast<float>(s % 11025) / 500.0f);
                const float hit = env * std::sin(static_cast<float>(s) * 0.011f);
                buffer.setSample(0, i, 0.8f * hit);
                buffer.setSample(1, i, 0.5f * hit);
            }
            processor->processBlock(buffer, midi);
            if (head.playing)
                head.position += 512;
        }
    }
};

TEST_F(EditPageSessionDisplay, TheTriggerPageFollowsTheProcessorsSessionAndTransport)
{
    ASSERT_TRUE(editor->isShowing());
    // The page reads the processor's session through the backend it owns.
    auto* backend = dynamic_cast<ui::edit::SessionBackend*>(view->ownedBackend.get());
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(view->model.backend, backend);
    EXPECT_EQ(&backend->session(), processor->mapSession());
    EXPECT_EQ(backend->sampleRate(), 44100u);

    // Stopped at the start: the playhead is where the host is.
    runBlocks(4);
    view->refreshFromModel();
    EXPECT_EQ(view->detailLane.state.lastReported, 0);

    // Playing from 100,000: the page shows the host position less the latency window
    // (0.094 s at 44.1 kHz, above the reported latency).
    head.position = 100000;
    head.playing = true;
    runBlocks(40);
    ASSERT_TRUE(processor->hostTransportPlaying());
    const std::int64_t lastBlock = head.position - 512;
    const std::int64_t window = static_cast<std::int64_t>(
        editorhooks::latencyWindow(editorhooks::TransportFacts{.sampleRate = 44100.0,
                                                               .reportedLatency = processor->getLatencySamples()}));
    EXPECT_EQ(window, std::max<std::int64_t>(4145, processor->getLatencySamples()));
    EXPECT_TRUE(backend->isPlaying());
    const std::int64_t shown = backend->playPosition();
    EXPECT_GE(shown, lastBlock - window);
    EXPECT_LE(shown, head.position - window);
    view->refreshFromModel();
    EXPECT_EQ(view->detailLane.state.lastReported, backend->playheadPosition());
    EXPECT_GT(view->detailLane.state.lastReported, 90000);

    // The window as the X server shows it, and the detail lane's place in it.
    const juce::Image image = shoot("trigger-page-session-xvfb.png");
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), editor->getWidth());
    const auto lane = editor->getLocalArea(&view->detailLane, view->detailLane.getLocalBounds());
    std::cout << "detail lane in the window: " << lane.toString() << "\n";
    EXPECT_TRUE(image.getBounds().contains(lane));
    EXPECT_GT(lane.getWidth(), 400);
    EXPECT_GT(lane.getHeight(), 100);

    // Stopped again: the playhead stays where the host stopped.
    head.playing = false;
    runBlocks(4);
    view->refreshFromModel();
    EXPECT_FALSE(backend->isPlaying());
    EXPECT_EQ(view->detailLane.state.lastReported, head.position);
}

}  // namespace
}  // namespace kv6::test

namespace kv6::test {
namespace {

class LoadedTakeDisplay : public ProcessorWindow {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        open(juce::AudioProcessor::wrapperType_Standalone, nullptr);
    }
    standalone::StandaloneWorkflowStatus status() { return workflowStatus(*processor); }
};

TEST_F(LoadedTakeDisplay, TheTriggerPageReadsTheLoadedTakeThroughTheSession)
{
    // A burst every half second from 0.1 s, 8 s at 44.1 kHz.
    DrumTakeSpec spec{44100.0, 8, 4410, 22050, 4410, 500.0f, 90.0f, 94, 0.9f, 0.6f};
    const juce::File take = writeDrumTake(
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("trigger-take.wav"), spec);
    ASSERT_TRUE(take.existsAsFile());
    EXPECT_EQ(processor->standaloneLoadFile(take), "");
    ASSERT_TRUE(pumpUntil([&] { return status().fileLoaded && !status().analysisRunning; }, 240000));
    auto* backend = dynamic_cast<ui::edit::SessionBackend*>(view->ownedBackend.get());
    ASSERT_NE(backend, nullptr);
    // The take is the track's audio: its mean, frame by frame, through the backend.
    const auto audio = processor->standaloneWorkflow().sfLoadedAudio;
    ASSERT_NE(audio, nullptr);
    const std::int64_t hit = 4410 + 10;
    const auto window = backend->monoWindow(1, hit, 4);
    ASSERT_EQ(window.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(window[static_cast<std::size_t>(i)],
                        0.5f * audio->getSample(0, static_cast<int>(hit) + i) +
                            0.5f * audio->getSample(1, static_cast<int>(hit) + i));
    // The session's analysis of the take shows on the lanes.
    std::size_t frames = 0;
    for (std::uint8_t lane = 0; lane < 6; ++lane)
        frames += backend->laneFrames(lane).size();
    EXPECT_GT(frames, 0u);
    // A burst every half second from 0.1 s: its hits on the lane the page shows.
    const auto& hits = view->model.hitsOf(view->model.selectedLane);
    EXPECT_GE(hits.size(), 14u);
    EXPECT_LE(hits.size(), 17u);
    const juce::Image image = shoot("trigger-page-loaded-take-xvfb.png");
    ASSERT_TRUE(image.isValid());
    const auto lane = editor->getLocalArea(&view->detailLane, view->detailLane.getLocalBounds());
    std::cout << "detail lane in the window: " << lane.toString() << ", analysis frames " << frames << "\n";
    EXPECT_TRUE(image.getBounds().contains(lane));
    // The waveform lies under its hits: every burst's colour just right of its marker,
    // from the first hit to the last the view shows.
    const auto& state = view->detailLane.state;
    const auto waveColoured = [](juce::Colour c) {
        return c.getRed() > 140 && c.getGreen() > 100 && c.getBlue() < 120 && c.getRed() > c.getBlue() + 60;
    };
    int checked = 0, missing = 0;
    for (const auto& h : hits) {
        const double column = (static_cast<double>(h.start) - state.viewStart) / state.samplesPerPixel();
        if (!(column >= 0.0 && column + 8.0 < lane.getWidth()))
            continue;
        ++checked;
        bool found = false;
        const int x0 = lane.getX() + static_cast<int>(column);
        for (int x = x0 + 1; x <= x0 + 8 && !found; ++x)
            for (int y = lane.getY() + lane.getHeight() / 3; y < lane.getBottom() - 4 && !found; ++y)
                found = waveColoured(image.getPixelAt(x, y));
        if (!found) {
            ++missing;
            std::cout << "no waveform at the hit at " << h.start << " (column " << column << ")\n";
        }
    }
    EXPECT_GE(checked, 14);
    EXPECT_EQ(missing, 0);
    // The lane's peaks span the take: its samples, and at most the analysis tail (0.1 s) past them.
    const std::int64_t covered = state.peaks.extent();
    EXPECT_GE(covered, 8 * 44100 - view->model.recordSamples());
    EXPECT_LE(covered, 8 * 44100 + 4410);
    EXPECT_EQ(state.peaks.fine.size(), 16 * state.peaks.rowA.size());
}

}  // namespace
}  // namespace kv6::test
