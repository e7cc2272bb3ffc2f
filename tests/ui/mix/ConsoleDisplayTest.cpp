// The console page in the real editor over the real processor on the virtual
// display: screenshots of both stages with all lanes (kit mode) and with one lane
// (drum mode), the strip, master and viewport rectangles from the component tree,
// the default switches of the replacement's post-trigger sections seen off in the
// picture, and real clicks through the window: the stage tab, a strip's mute and
// EQ switch (each one undo step that the shell's Undo takes back), and a section's
// expand button (the zoom opens; Escape closes it); an Option-drag on a gate knob that
// moves all six lanes in one step, taken back by a real click on the title bar's Undo;
// and the meters against the processor's levels while it plays and after it stops.
#include "EditorWindow.h"
#include "RealEditorFixture.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/TestEnv.h"
#include "support/WindowShots.h"

#include "audio/params/ParamSlots.h"
#include "audio/render/VizQueues.h"
#include "processor/block/ClickKit.h"

#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/mix/MixConsolePage.h"
#include "ui/shell/Shell.h"
#include "ui/widgets/Theme.h"

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

constexpr int kSnare = 1;

class ConsoleDisplay : public RealEditorFixture {
protected:
    ui::mix::MixConsolePage* page = nullptr;

    void SetUp() override
    {
        WidgetTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        openEditor(48000.0, 256);
        setInputMode(1);  // Drum
        showOnDesktop(*editor);
        pumpFor(300);
        page = dynamic_cast<ui::mix::MixConsolePage*>(editor->getShell()->workspace.mixView.get());
        ASSERT_NE(page, nullptr);
        // MIX by a real click on its tab, so the tab bar shows it selected in the pictures.
        auto& tabs = editor->getShell()->viewBar.tabs;
        const int w = tabs.tabWidth();
        click(tabs, {w + 4 + w / 2, tabs.getHeight() / 2});
        ASSERT_TRUE(pumpUntil([&] { return page->isShowing(); }, 5000)) << "the MIX tab";
        EXPECT_EQ(tabs.selected, 1);
        pumpFor(200);
    }
    juce::String windowId() const
    {
        return juce::String(static_cast<juce::int64>(
            reinterpret_cast<juce::pointer_sized_uint>(editor->getPeer()->getNativeHandle())));
    }
    juce::Rectangle<int> inEditor(juce::Component& c) const { return editor->getLocalArea(&c, c.getLocalBounds()); }
    float raw(const char* id)
    {
        auto* p = processor->parameterRoom().parameters.getParameter(id);
        return p->convertFrom0to1(p->getValue());
    }
    // A picture of the window; a kept one also goes to the screenshot folder.
    juce::Image shoot(const juce::String& name, bool keep = false)
    {
        const juce::File shot = dumpFolder().getChildFile(name);
        juce::Image picture = shootWindow(windowId(), shot);
#ifdef KV6_SCREENSHOT_DIR
        if (keep)
            shot.copyFileTo(juce::File(KV6_SCREENSHOT_DIR).getChildFile(shot.getFileName()));
#endif
        return picture;
    }
    // Pixels of the theme's accent (a lit switch, the selected tab) in an editor area.
    static int accentPixels(const juce::Image& picture, juce::Rectangle<int> r)
    {
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x) {
                const juce::Colour c = picture.getPixelAt(x, y);
                n += c.getRed() > 150 && c.getRed() - c.getGreen() > 80 && c.getRed() - c.getBlue() > 100 ? 1 : 0;
            }
        return n;
    }
    // Pixels of an editor area that differ by more than a little between two pictures.
    static int changedPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> r)
    {
        int n = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                n += nearColour(a.getPixelAt(x, y), b.getPixelAt(x, y), 24) ? 0 : 1;
        return n;
    }
    void click(juce::Component& c) { click(c, c.getLocalBounds().getCentre()); }
    void click(juce::Component& c, juce::Point<int> local)
    {
        const auto at = editor->getLocalPoint(&c, local);
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(at.x), juce::String(at.y)});
        pumpFor(80);
        runCommand({"xdotool", "click", "1"});
    }
    // The post-trigger switches that make the replacement play dry when off.
    std::vector<std::pair<const char*, juce::Component*>> drySwitches(ui::mix::ChannelStrip& s)
    {
        return {{"eq", s.eqSection->onOffToggle.get()},
                {"shaper", s.shaperSection->onOffToggle.get()},
                {"reverb", s.reverbSection->onOffToggle.get()},
                {"synth", s.synthSection->onOffToggle.get()}};
    }
};

TEST_F(ConsoleDisplay, BothStagesWithAllLanesAndOneLane)
{
    ASSERT_EQ(editor->getWidth(), 1480);
    ASSERT_EQ(editor->getHeight(), 920);
    struct Row {
        int inputMode;
        bool pre;
        const char* shot;
        std::size_t strips;
    };
    const Row rows[] = {{2, true, "mix-pre-all.png", 6}, {2, false, "mix-post-all.png", 6},
                        {1, true, "mix-pre-one.png", 1}, {1, false, "mix-post-one.png", 1}};
    for (const Row& r : rows) {
        setInputMode(r.inputMode);
        pumpFor(150);
        page->setStagePre(r.pre);
        pumpFor(200);
        ASSERT_EQ(page->strips.size(), r.strips) << r.shot;
        const juce::Image picture = shoot(r.shot, true);
        ASSERT_TRUE(picture.isValid());
        ASSERT_EQ(picture.getWidth(), editor->getWidth());

        const juce::Rectangle<int> viewport = inEditor(page->viewport);
        const juce::Rectangle<int> master = inEditor(*page->master);
        juce::String geometry = "viewport " + viewport.toString() + " master " + master.toString();
        int right = viewport.getX();
        for (auto& s : page->strips) {
            const juce::Rectangle<int> strip = inEditor(*s);
            geometry << " " << s->getName() << " " << strip.toString();
            EXPECT_GE(strip.getX(), right) << r.shot;
            EXPECT_TRUE(viewport.contains(strip)) << r.shot << " " << strip.toString();
            right = strip.getRight();
            for (auto* section : {s->gateSection.get(), s->preEqSection.get(), s->preShaperSection.get()})
                EXPECT_EQ(section->isShowing(), r.pre) << r.shot;
            for (auto* section : {s->eqSection.get(), s->shaperSection.get(), s->reverbSection.get(), s->synthSection.get()})
                EXPECT_EQ(section->isShowing(), !r.pre) << r.shot;
        }
        EXPECT_GT(master.getX(), right) << r.shot;
        EXPECT_TRUE(viewport.contains(master)) << r.shot << " " << master.toString();
        RecordProperty(r.shot, geometry.toStdString());

        // The replacement plays dry by default: every post-trigger switch is off, in the
        // parameters and in the picture.
        if (!r.pre)
            for (auto& s : page->strips)
                for (const auto& [what, toggle] : drySwitches(*s)) {
                    ASSERT_NE(toggle, nullptr);
                    EXPECT_EQ(accentPixels(picture, inEditor(*toggle)), 0) << r.shot << " " << s->getName() << " " << what;
                }
    }
    // The rows the acceptance path reads: one lane, post-trigger, in editor pixels.
    ui::mix::ChannelStrip* snare = page->stripOf(kSnare);
    ASSERT_NE(snare, nullptr);
    juce::String rowsText;
    for (const auto& [what, toggle] : drySwitches(*snare))
        rowsText << "mix.snare." << what << " " << inEditor(*toggle).toString() << "\n";
    rowsText << "mix.snare.header " << inEditor(snare->header).toString() << "\n";
    std::cout << rowsText;
    RecordProperty("acceptance", rowsText.toStdString());
}

TEST_F(ConsoleDisplay, RealClicksStageMuteSwitchExpandAndUndo)
{
    auto& shell = *editor->getShell();
    auto& history = shell.undoHost.history;
    page->setStagePre(true);
    pumpFor(100);
    history.clearUndoHistory();

    // The stage tab: the right half of the selector.
    const juce::Rectangle<int> tabs = inEditor(*page->stageTabs);
    runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(tabs.getX() + tabs.getWidth() * 3 / 4),
                juce::String(tabs.getCentreY())});
    pumpFor(80);
    runCommand({"xdotool", "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return !page->view.model.stagePre; }, 5000)) << "POST-TRIGGER";
    pumpFor(100);
    ui::mix::ChannelStrip* snare = page->stripOf(kSnare);
    ASSERT_NE(snare, nullptr);
    ASSERT_TRUE(snare->panFader->isShowing());

    struct Row {
        juce::Component* control;
        const char* id;
        const char* step;
    };
    const Row rows[] = {{&snare->panFader->muteButton, "snare.mute", "Mute"},
                        {snare->eqSection->onOffToggle.get(), "snare.eq.on", "EQ on/off"}};
    for (const Row& r : rows) {
        ASSERT_EQ(raw(r.id), 0.0f) << r.id;
        const juce::Image before = shoot(juce::String("mix-before-") + r.id + ".png");
        click(*r.control);
        ASSERT_TRUE(pumpUntil([&] { return raw(r.id) == 1.0f; }, 5000)) << r.id;
        EXPECT_EQ(history.getUndoDescription(), r.step);
        EXPECT_EQ(raw("kick.mute"), 0.0f) << "one lane only";
        pumpFor(100);
        const juce::Image on = shoot(juce::String("mix-click-") + r.id + ".png");
        EXPECT_GT(changedPixels(before, on, inEditor(*r.control)), 10) << r.id << " lit";
        shell.undoHost.step(false);
        EXPECT_EQ(raw(r.id), 0.0f) << r.id;
        // The pointer leaves, so the control is not drawn hovered.
        runCommand({"xdotool", "mousemove", "--window", windowId(), "4", juce::String(inEditor(*page).getY() + 4)});
        pumpFor(150);
        const juce::Image off = shoot(juce::String("mix-undone-") + r.id + ".png");
        EXPECT_EQ(changedPixels(before, off, inEditor(*r.control)), 0) << r.id << " as before again";
    }
    EXPECT_FALSE(history.canUndo());

    // Expand opens the zoom over the viewport; Escape closes it.
    ASSERT_NE(snare->reverbSection->expandButton, nullptr);
    click(*snare->reverbSection->expandButton);
    ASSERT_TRUE(pumpUntil([&] { return page->zoom != nullptr && page->zoom->isShowing(); }, 5000));
    EXPECT_EQ(page->zoom->getTitle(), "Snare REVERB editor");
    EXPECT_EQ(page->zoom->getBounds(), page->viewport.getBounds());
    const juce::Rectangle<int> card = page->zoom->cardBounds + inEditor(*page->zoom).getPosition();
    const auto cardShown = [&](const juce::Image& picture) {
        return nearColour(picture.getPixelAt(card.getCentreX(), card.getBottom() - 4), ui::Theme::get().colour(ui::bgPanel), 6);
    };
    // Taken again until the card is on screen: a loaded machine can show the frame late.
    juce::Image zoomed;
    pumpUntil([&] {
        pumpFor(100);
        zoomed = shoot("mix-zoom-reverb.png", true);
        return zoomed.isValid() && cardShown(zoomed);
    }, 10000);
    EXPECT_TRUE(cardShown(zoomed)) << "the card covers the console";
    runCommand({"xdotool", "key", "--window", windowId(), "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return page->zoom == nullptr; }, 5000)) << "Escape closes the zoom";
    EXPECT_FALSE(history.canUndo()) << "opening and closing a zoom is no edit";
}

// An Option-drag on the snare's gate THRESH knob through the window moves the knob of
// every lane as one step; a real click on the title bar's Undo puts all six back.
TEST_F(ConsoleDisplay, OptionDragOnAGateKnobMovesSixLanesAndTheTitleBarUndoTakesItBack)
{
    auto& shell = *editor->getShell();
    auto& history = shell.undoHost.history;
    setInputMode(2);  // Kit: all six lanes
    pumpFor(150);
    page->setStagePre(true);
    pumpFor(150);
    history.clearUndoHistory();
    ui::mix::ChannelStrip* snare = page->stripOf(kSnare);
    ASSERT_NE(snare, nullptr);
    ASSERT_NE(snare->gateKnobs, nullptr);
    juce::Component& knob = *snare->gateKnobs->knobs.front();
    ASSERT_TRUE(knob.isShowing());
    float before[6];
    for (int lane = 0; lane < 6; ++lane)
        before[lane] = raw(params::laneParamId(lane, "gate.thresh").c_str());

    const auto at = editor->getLocalPoint(&knob, knob.getLocalBounds().getCentre());
    const auto move = [&](int dy) {
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(at.x), juce::String(at.y + dy)});
        pumpFor(40);
    };
    move(0);
    runCommand({"xdotool", "keydown", "alt"});
    pumpFor(40);
    runCommand({"xdotool", "mousedown", "1"});
    pumpFor(60);
    for (int dy = -6; dy >= -60; dy -= 6)
        move(dy);
    runCommand({"xdotool", "mouseup", "1"});
    pumpFor(60);
    runCommand({"xdotool", "keyup", "alt"});
    ASSERT_TRUE(pumpUntil([&] { return history.canUndo(); }, 5000)) << "the drag ends in one step";
    const float moved = raw("snare.gate.thresh");
    EXPECT_GT(moved, before[kSnare] + 1.0f) << "dragged up: a higher threshold";
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_FLOAT_EQ(raw(params::laneParamId(lane, "gate.thresh").c_str()), moved) << lane;
    EXPECT_EQ(history.getUndoDescriptions().size(), 1);

    ASSERT_NE(shell.titleBar.undoButton, nullptr);
    ASSERT_TRUE(shell.titleBar.undoButton->isEnabled());
    click(*shell.titleBar.undoButton);
    ASSERT_TRUE(pumpUntil([&] { return !history.canUndo(); }, 5000)) << "Undo in the title bar";
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_FLOAT_EQ(raw(params::laneParamId(lane, "gate.thresh").c_str()), before[lane]) << lane;
}

// With a click kit on every lane the real processor plays a click track beside the
// page's ticks, in drum mode on the snare. Whenever it rests between blocks, each lane's meter shows that lane's
// level as the processor publishes it (what the backend's poll reads) and the master
// meter the louder master side; the master ring takes the drained values. Silence
// (the transport stopped) brings the lane meters to the floor and the master down by
// more than 20 dB within 500 ms.
TEST_F(ConsoleDisplay, MetersShowTheProcessorsLevelsAndFallWhenItStops)
{
    // Drum mode plays the input through the focus lane's kit: the snare is chosen first
    // (the editor's poll hands the processor's focus over and unloads the other lanes),
    // then given its kit.
    editor->getShell()->selectLane(kSnare);
    ASSERT_TRUE(pumpUntil([&] { return processor->focusLane() == kSnare; }, 5000));
    loadInto(kSnare, clickkit::writeKit(makeTempDir("consolemeters")));
    page->setStagePre(false);
    pumpFor(150);
    ASSERT_NE(page->stripOf(kSnare), nullptr);

    std::vector<float> track(static_cast<std::size_t>(clickkit::kRate), 0.0f);
    for (std::size_t at = 2000; at + 200 < track.size(); at += 12000)
        clickkit::addClick(track, at);
    std::size_t played = 0;
    const auto play = [&](int blocks, bool silent) {
        const int channels = std::max(processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer(channels, clickkit::kBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b) {
            if (played + clickkit::kBlock > track.size())
                played = 0;
            buffer.clear();
            if (!silent)
                for (int ch = 0; ch < std::min(2, channels); ++ch)
                    buffer.copyFrom(ch, 0, track.data() + played, clickkit::kBlock);
            const juce::ScopedLock lock(processor->getCallbackLock());
            processor->processBlock(buffer, midi);
            played += clickkit::kBlock;
        }
    };
    const render::VizQueues q = render::vizQueues(processor->engineRoom().renderEngine);
    // Two page ticks with the levels standing still: the meters have read them.
    const auto settle = [&] {
        const int ticks = page->view.feed.ticks;
        ASSERT_TRUE(pumpUntil([&] { return page->view.feed.ticks >= ticks + 2; }, 5000));
        pumpFor(20);
    };
    const auto expectMetersShowTheLevels = [&](const char* when) {
        for (int lane = 0; lane < 6; ++lane) {
            const float level = std::clamp(q.laneLevels[static_cast<std::size_t>(lane)]->load(), 0.0f, 1.0f);
            EXPECT_FLOAT_EQ(page->view.feed.levelHistory[static_cast<std::size_t>(lane)].back(), level) << when << " " << lane;
            if (auto* strip = page->stripOf(lane)) {
                EXPECT_FLOAT_EQ(strip->panFader->meter.bar.level, ui::mix::MeterView::displayedLevel(level))
                    << when << " " << lane;
            }
        }
        const float master = std::clamp(std::max(q.masterLeft->load(), q.masterRight->load()), 0.0f, 1.0f);
        EXPECT_FLOAT_EQ(page->master->meter.level, master) << when;
    };
    float loudest = 0.0f;
    const std::uint64_t drained = page->view.feed.master.count;
    for (int step = 0; step < 8; ++step) {
        play(7, false);  // about 37 ms of the track
        settle();
        for (int lane = 0; lane < 6; ++lane)
            loudest = std::max(loudest, page->view.feed.levelHistory[static_cast<std::size_t>(lane)].back());
        expectMetersShowTheLevels("playing");
    }
    EXPECT_GT(loudest, 0.05f) << "the clicks reach the meters";
    EXPECT_GT(page->view.feed.master.count, drained) << "the ticks drain the master values";
    const float newest = page->view.feed.master.newest();
    EXPECT_TRUE(std::isfinite(newest));

    // Stopped: 500 ms of silence, at the pace of the audio.
    const float masterPeak = std::max(q.masterLeft->load(), q.masterRight->load());
    const double stoppedAt = juce::Time::getMillisecondCounterHiRes();
    const int silentBlocks = static_cast<int>(0.5 * clickkit::kRate / clickkit::kBlock);
    for (int done = 0; done < silentBlocks;) {
        const double due = (juce::Time::getMillisecondCounterHiRes() - stoppedAt) * clickkit::kRate / 1000.0 / clickkit::kBlock;
        const int now = std::min(silentBlocks, static_cast<int>(due)) - done;
        if (now > 0) {
            play(now, true);
            done += now;
        }
        pumpFor(5);
    }
    settle();
    for (int lane = 0; lane < 6; ++lane)
        EXPECT_LT(page->view.feed.levelHistory[static_cast<std::size_t>(lane)].back(), 1e-3f) << lane;
    expectMetersShowTheLevels("stopped");
    // The master peak falls by 0.952 a block, after the last hits' samples end: in 500 ms
    // by more than 20 dB.
    EXPECT_LT(page->master->meter.level, 0.1f * std::max(masterPeak, 1.0f));
}

}  // namespace
}  // namespace kv6::test
