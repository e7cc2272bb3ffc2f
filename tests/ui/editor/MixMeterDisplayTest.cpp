// The mixer page in the real editor on the virtual display while the real
// processor renders a click track into a kit on the snare: the page's tick polls
// the session backend, the snare's meter rises at the clicks and falls between
// them while the kick's stays empty, seen in a screenshot (build/screenshots) at
// the recorded meter rectangles. One pre-EQ gesture through the strip host is one
// undo step of the shell's history, and undoing it puts the band back.
#include "EditorWindow.h"
#include "RealEditorFixture.h"
#include "processor/block/ClickKit.h"
#include "support/MessagePump.h"
#include "support/WindowShots.h"

#include "audio/render/VizQueues.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/mix/MixMeterPage.h"
#include "ui/shell/Shell.h"

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

constexpr int kSnare = 1;

class MixMeterDisplay : public RealEditorFixture {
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
        setParameter("snare.gate.on", 1.0f);
        setParameter("snare.preeq.on", 1.0f);
        clickkit::loadIntoLane(*processor, kSnare, clickkit::writeKit(makeTempDir("mixmeter")));
        showOnDesktop(*editor);
        pumpFor(300);
        // Four clicks a second, for two seconds.
        track.assign(static_cast<std::size_t>(clickkit::kRate) * 2, 0.0f);
        for (std::size_t at = 2000; at + 200 < track.size(); at += 12000)
            clickkit::addClick(track, at);
    }
    void setParameter(const char* id, float value)
    {
        auto* p = processor->parameterRoom().parameters.getParameter(id);
        ASSERT_NE(p, nullptr) << id;
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
    float rawValue(const char* id)
    {
        auto* p = processor->parameterRoom().parameters.getParameter(id);
        return p->convertFrom0to1(p->getValue());
    }
    // Renders the next blocks of the track (from its start again at its end), as a
    // host's audio callback would between the editor's messages.
    void renderBlocks(int count)
    {
        const int channels = std::max(processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, clickkit::kBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b < count; ++b) {
            if (played + clickkit::kBlock > track.size())
                played = 0;
            buffer.clear();
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, track.data() + played, clickkit::kBlock);
            const juce::ScopedLock lock(processor->getCallbackLock());
            processor->processBlock(buffer, midi);
            played += clickkit::kBlock;
        }
    }
    juce::String windowId() const
    {
        return juce::String(static_cast<juce::int64>(
            reinterpret_cast<juce::pointer_sized_uint>(editor->getPeer()->getNativeHandle())));
    }
};

TEST_F(MixMeterDisplay, MetersMoveWhileTheProcessorRendersAndOneGestureIsOneUndoStep)
{
    auto& shell = *editor->getShell();
    shell.switchTab(1);  // MIX
    pumpFor(200);
    auto* page = dynamic_cast<ui::mix::MixMeterPage*>(shell.workspace.mixView.get());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->isShowing());
    ASSERT_NE(editor->getMixBackend(), nullptr) << "the editor installs the session backend";
    EXPECT_EQ(static_cast<const void*>(page->view.model.backend), static_cast<const void*>(editor->getMixBackend()));

    // Recorded geometry, in the window: seven meters side by side inside the page.
    const auto inWindow = [&](juce::Rectangle<int> r) { return editor->getLocalArea(page, r); };
    const juce::Rectangle<int> pageArea = inWindow(page->getLocalBounds());
    juce::String geometry;
    for (int m = 0; m < 7; ++m) {
        const juce::Rectangle<int> r = inWindow(page->meterBounds(m));
        geometry << m << ":" << r.toString() << " ";
        EXPECT_TRUE(pageArea.contains(r)) << m << " " << r.toString();
        EXPECT_GT(r.getHeight(), 100) << m;
        if (m > 0)
            EXPECT_GT(r.getX(), inWindow(page->meterBounds(m - 1)).getRight()) << m;
    }
    RecordProperty("meters", geometry.toStdString());

    // Render at about the real pace beside the page's 33 ms ticks: the snare's meter
    // rises at the clicks and falls between them.
    const int ticksBefore = page->view.feed.ticks;
    float highest = 0.0f;
    int rises = 0, falls = 0;
    float last = 0.0f;
    for (int step = 0; step < 150; ++step) {
        renderBlocks(2);
        pumpFor(10);
        const float now = page->meterLevel(kSnare);
        rises += now > last + 0.02f ? 1 : 0;
        falls += now < last - 0.02f ? 1 : 0;
        last = now;
        highest = std::max(highest, now);
        EXPECT_EQ(page->meterLevel(0), 0.0f) << "the kick lane has no kit";
    }
    EXPECT_GT(page->view.feed.ticks, ticksBefore + 10) << "the page ticks with the visualisation service";
    EXPECT_GT(highest, 0.1f);
    EXPECT_GE(rises, 3);
    EXPECT_GE(falls, 3);
    EXPECT_GT(page->view.feed.lane(kSnare).rings[0].count, 0u) << "the tick drains the queues";

    // Stop at a loud moment and let the page paint it.
    ASSERT_TRUE(pumpUntil([&] {
        renderBlocks(1);
        return page->meterLevel(kSnare) > 0.2f;
    }, 10000));
    pumpFor(150);
    const juce::Rectangle<int> fill = inWindow(page->meterFill(kSnare));
    ASSERT_GT(fill.getHeight(), 10);
    const juce::File shot = dumpFolder().getChildFile("mix-page-meters.png");
    const juce::Image picture = shootWindow(windowId(), shot);
    ASSERT_TRUE(picture.isValid());
#ifdef KV6_SCREENSHOT_DIR
    shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(shot.getFileName()));
#endif
    const float scale = static_cast<float>(picture.getWidth()) / static_cast<float>(editor->getWidth());
    const auto pixel = [&](int x, int y) {
        return picture.getPixelAt(juce::roundToInt(static_cast<float>(x) * scale),
                                  juce::roundToInt(static_cast<float>(y) * scale));
    };
    EXPECT_TRUE(nearColour(pixel(fill.getCentreX(), fill.getBottom() - 3), ui::mix::MixMeterPage::kMeterColour, 8));
    const juce::Rectangle<int> kick = inWindow(page->meterBounds(0));
    EXPECT_FALSE(nearColour(pixel(kick.getCentreX(), kick.getBottom() - 3), ui::mix::MixMeterPage::kMeterColour, 40))
        << "the kick's meter is empty";

    // One pre-EQ band gesture through the strip host: one step, undone as one.
    auto& history = shell.undoHost.history;
    history.clearUndoHistory();
    ASSERT_EQ(rawValue("snare.eq.pre.b3.gain"), 0.0f);
    ui::mix::StripHost& host = page->view.adapter;
    const int band3Gain = 17;
    host.beginPreFxGesture(kSnare, &band3Gain, 1);
    for (float v : {1.0f, 2.5f, 4.0f}) {
        host.setSectionParam(kSnare, band3Gain, v);
        renderBlocks(1);
        pumpFor(5);
    }
    host.commitPreFxGesture("EQ band");
    EXPECT_EQ(rawValue("snare.eq.pre.b3.gain"), 4.0f);
    EXPECT_EQ(history.getUndoDescriptions().size(), 1);
    EXPECT_EQ(history.getUndoDescription(), "EQ band");
    shell.undoHost.step(false);
    EXPECT_EQ(rawValue("snare.eq.pre.b3.gain"), 0.0f);
    EXPECT_FALSE(history.canUndo());
    shell.undoHost.step(true);
    EXPECT_EQ(rawValue("snare.eq.pre.b3.gain"), 4.0f);

    // Closing the editor ends a stage preview.
    host.setPreviewStage(kSnare, 1);
    EXPECT_NE(render::previewWord(processor->engineRoom().renderEngine), 0);
    made.reset();
    EXPECT_EQ(render::previewWord(processor->engineRoom().renderEngine), 0);
}

}  // namespace
}  // namespace kv6::test
