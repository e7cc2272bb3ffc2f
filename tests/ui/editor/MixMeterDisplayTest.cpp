// The mixer page in the real editor on the virtual display while the real
// processor renders a click track into a kit on the snare: the page's tick polls
// the session backend, the snare strip's meter rises at the clicks and falls between
// them while the kick's level stays empty, seen in a screenshot (build/screenshots) at
// the recorded meter rectangles. One pre-EQ gesture through the strip host is one
// undo step of the shell's history, and undoing it puts the band back.
#include "EditorWindow.h"
#include "RealEditorFixture.h"
#include "processor/block/ClickKit.h"
#include "support/MessagePump.h"
#include "support/WindowShots.h"

#include "audio/render/VizQueues.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/mix/MixConsolePage.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"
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
    void renderBlocks(int count) { renderTrack(track, played, clickkit::kBlock, count); }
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
    auto* page = dynamic_cast<ui::mix::MixConsolePage*>(shell.workspace.mixView.get());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->isShowing());
    ASSERT_NE(editor->getMixBackend(), nullptr) << "the editor installs the session backend";
    EXPECT_EQ(static_cast<const void*>(page->view.model.backend), static_cast<const void*>(editor->getMixBackend()));
    // The meters sit in the post-trigger sections; the drum view shows the current lane.
    page->setStagePre(false);
    pumpFor(100);
    ui::mix::ChannelStrip* snare = page->stripOf(kSnare);
    ASSERT_NE(snare, nullptr);
    ui::mix::MeterView& meter = snare->panFader->meter;
    const auto meterLevel = [&] { return page->view.feed.levelHistory[kSnare].back(); };

    // Recorded geometry, in the window: the snare's meter and the master's, inside the page.
    const auto inWindow = [&](juce::Component& c) { return editor->getLocalArea(&c, c.getLocalBounds()); };
    const juce::Rectangle<int> pageArea = inWindow(*page);
    const juce::Rectangle<int> snareMeter = inWindow(meter);
    const juce::Rectangle<int> masterMeter = inWindow(page->master->meter);
    RecordProperty("meters", ("snare:" + snareMeter.toString() + " master:" + masterMeter.toString()).toStdString());
    EXPECT_TRUE(pageArea.contains(snareMeter)) << snareMeter.toString();
    EXPECT_TRUE(pageArea.contains(masterMeter)) << masterMeter.toString();
    EXPECT_GT(snareMeter.getHeight(), 60);
    EXPECT_GT(masterMeter.getX(), snareMeter.getRight()) << "the master strip follows the lane strip";

    // Render at about the real pace beside the page's 33 ms ticks: the snare's meter
    // rises at the clicks and falls between them.
    const int ticksBefore = page->view.feed.ticks;
    float highest = 0.0f;
    int rises = 0, falls = 0;
    float last = 0.0f;
    for (int step = 0; step < 150; ++step) {
        renderBlocks(2);
        pumpFor(10);
        const float now = meterLevel();
        rises += now > last + 0.02f ? 1 : 0;
        falls += now < last - 0.02f ? 1 : 0;
        last = now;
        highest = std::max(highest, now);
        EXPECT_EQ(page->view.feed.levelHistory[0].back(), 0.0f) << "the kick lane has no kit";
    }
    EXPECT_GT(page->view.feed.ticks, ticksBefore + 10) << "the page ticks with the visualisation service";
    EXPECT_GT(highest, 0.1f);
    EXPECT_GE(rises, 3);
    EXPECT_GE(falls, 3);
    EXPECT_GT(page->view.feed.lane(kSnare).rings[0].count, 0u) << "the tick drains the queues";

    // Stop at a loud moment and let the page paint it: the bar shows the newest level.
    ASSERT_TRUE(pumpUntil([&] {
        renderBlocks(1);
        return meterLevel() > 0.2f;
    }, 10000));
    pumpFor(150);
    EXPECT_FLOAT_EQ(meter.bar.level, ui::mix::MeterView::displayedLevel(meterLevel()));
    const int fillHeight = juce::roundToInt(meter.bar.level * static_cast<float>(snareMeter.getHeight()));
    ASSERT_GT(fillHeight, 10);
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
    const juce::Colour laneColour = ui::widgets::laneAccent(kSnare);
    EXPECT_TRUE(nearColour(pixel(snareMeter.getCentreX(), snareMeter.getBottom() - 3), laneColour, 8));
    if (meter.bar.level < 0.9f) {
        EXPECT_FALSE(nearColour(pixel(snareMeter.getCentreX(), snareMeter.getY() + 2), laneColour, 40))
            << "above the level the bar is empty";
    }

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

// What a strip's controls do to what its lane plays, in the window's processor (the
// lane's own output, read after each block): panned to R36 the snare keeps the centre's
// power, its right side up; PHASE clicked on the strip turns the lane's output upside
// down, and clicked again rights it. Driven past full scale (EQ +12 dB, shaper attack
// +100, level +6 dB) the master meter lights its clip mark, and a click on it clears it.
// The window, closed on MIX and opened again, shows MIX.
TEST_F(MixMeterDisplay, PanAndPhaseReachTheLaneAndTheMasterMeterShowsAClip)
{
    auto& shell = *editor->getShell();
    shell.switchTab(1);  // MIX
    auto* page = dynamic_cast<ui::mix::MixConsolePage*>(shell.workspace.mixView.get());
    ASSERT_NE(page, nullptr);
    page->setStagePre(false);
    pumpFor(200);
    ui::mix::ChannelStrip* snare = page->stripOf(kSnare);
    ASSERT_NE(snare, nullptr);
    const render::RenderEngine& engine = ProcessorAccess::engine(*processor).renderEngine;
    struct Pair {
        std::vector<float> left, right;
        double energy(const std::vector<float>& v) const
        {
            double e = 0.0;
            for (float x : v)
                e += static_cast<double>(x) * static_cast<double>(x);
            return e;
        }
    };
    float outputPeak = 0.0f;
    const auto play = [&] {
        Pair p;
        p.left.assign(track.size(), 0.0f);
        p.right.assign(track.size(), 0.0f);
        clickkit::playLane(*processor, track, kSnare, [&](std::size_t at, const juce::AudioBuffer<float>& out) {
            const auto& lane = engine.engineRecord->laneOutputs[static_cast<std::size_t>(kSnare)];
            std::copy(lane[0], lane[0] + clickkit::kBlock, p.left.begin() + static_cast<std::ptrdiff_t>(at));
            std::copy(lane[1], lane[1] + clickkit::kBlock, p.right.begin() + static_cast<std::ptrdiff_t>(at));
            outputPeak = std::max(outputPeak, out.getMagnitude(0, 0, out.getNumSamples()));
        });
        pumpFor(60);  // the page's ticks
        return p;
    };
    (void) play();  // the kit's first hits settle its lane
    const Pair centre = play();
    const double centrePower = centre.energy(centre.left) + centre.energy(centre.right);
    ASSERT_GT(centrePower, 1e-3);
    EXPECT_NEAR(centre.energy(centre.left), centre.energy(centre.right), 1e-3 * centrePower);

    setParameter("snare.pan", 36.0f);
    const Pair right = play();
    const double rightPower = right.energy(right.left) + right.energy(right.right);
    EXPECT_NEAR(10.0 * std::log10(rightPower / centrePower), 0.0, 0.2) << "the centre's power";
    EXPECT_GT(10.0 * std::log10(right.energy(right.right) / centre.energy(centre.right)), 2.0) << "the right side up";
    setParameter("snare.pan", 0.0f);

    // PHASE, clicked on the strip.
    const auto clickPhase = [&] {
        auto& chip = snare->panFader->phaseChip;
        const auto at = editor->getLocalArea(&chip, chip.getLocalBounds()).getCentre();
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(at.x), juce::String(at.y), "click", "1"});
    };
    const auto correlation = [](const Pair& a, const Pair& b) {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (std::size_t i = 0; i < a.left.size(); ++i) {
            ab += static_cast<double>(a.left[i]) * b.left[i] + static_cast<double>(a.right[i]) * b.right[i];
            aa += static_cast<double>(a.left[i]) * a.left[i] + static_cast<double>(a.right[i]) * a.right[i];
            bb += static_cast<double>(b.left[i]) * b.left[i] + static_cast<double>(b.right[i]) * b.right[i];
        }
        return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
    };
    clickPhase();
    ASSERT_TRUE(pumpUntil([&] { return rawValue("snare.phase") >= 0.5f; }, 5000));
    const Pair flipped = play();
    EXPECT_LT(correlation(centre, flipped), -0.95) << "PHASE flips what the lane plays";
    clickPhase();
    ASSERT_TRUE(pumpUntil([&] { return rawValue("snare.phase") < 0.5f; }, 5000));
    EXPECT_GT(correlation(centre, play()), 0.95);

    // Past full scale: the master meter's clip mark, until it is clicked (the panned
    // lane's +3 dB side may have lit it already: cleared first).
    page->master->meter.onClick();
    pumpFor(60);
    ASSERT_FALSE(page->master->meter.clipped);
    setParameter("snare.eq.on", 1.0f);
    setParameter("snare.eq.low", 12.0f);
    setParameter("snare.shaper.on", 1.0f);
    setParameter("snare.shaper.attack", 100.0f);
    setParameter("snare.level", 6.0f);
    outputPeak = 0.0f;
    (void) play();
    ASSERT_GT(outputPeak, 1.0f) << "the output must go past full scale";
    ASSERT_TRUE(pumpUntil([&] { return page->master->meter.clipped; }, 5000));
    pumpFor(100);
    const juce::File shot = dumpFolder().getChildFile("mix-page-master-clip.png");
    const juce::Image picture = shootWindow(windowId(), shot);
    ASSERT_TRUE(picture.isValid());
    const auto clip = editor->getLocalArea(&page->master->meter, page->master->meter.getLocalBounds());
    const float scale = static_cast<float>(picture.getWidth()) / static_cast<float>(editor->getWidth());
    EXPECT_TRUE(nearColour(picture.getPixelAt(juce::roundToInt(static_cast<float>(clip.getCentreX()) * scale),
                                              juce::roundToInt(static_cast<float>(clip.getY() + 3) * scale)),
                           ui::Theme::get().colour(ui::bad), 30))
        << "the clip mark at the meter's top";
    runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(clip.getCentreX()),
                juce::String(clip.getY() + 3), "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return !page->master->meter.clipped; }, 5000));

    // The window closed on MIX opens on MIX.
    made->removeFromDesktop();
    made.reset();
    made.reset(createKolvarenEditor(*processor));
    editor = dynamic_cast<Kolvaren6AudioProcessorEditor*>(made.get());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getShell()->currentView, 1);
    EXPECT_EQ(editor->getShell()->viewBar.tabs.selected, 1);
}

}  // namespace
}  // namespace kv6::test
