// The lane card in a real (virtual) window in the page's standard layout: every visible
// control is on screen where the card's layout puts it, with the layers and stack panels
// in the gaps it keeps; xdotool drags the blend slider (one parameter step, Alt: every
// lane) and clicks the PITCH triangle and the lock (one step with the speed it moved),
// each undone through the shell's parameter undo. The layers panel with four rows sits
// where its layout puts them, checked in a photograph of the window. Pictures of the
// card and the panel are written.
#include "support/RunningApp.h"
#include "support/WindowShots.h"
#include "ui/widgets/Theme.h"
#include "ui/edit/ShellParamSteps.h"
#include "ui/shell/ParamUndo.h"
#include "ui/shell/UndoHost.h"

// Last: it brings X11, whose macros (None, Status, ...) other headers use as names.
#include "ui/edit/EditPageWindow.h"

namespace kv6::test {
namespace {

namespace edit = ui::edit;


class LaneCardDisplay : public EditPageWindow {
protected:
    ui::shell::UndoHost host;
    std::unique_ptr<ui::shell::ParamUndo> undo;
    std::unique_ptr<ShellParamSteps> steps;
    juce::PropertySet settings;

    void SetUp() override
    {
        if (!startPage())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        undo = std::make_unique<ui::shell::ParamUndo>(&processor->state);
        undo->host = &host;
        steps = std::make_unique<ShellParamSteps>(*undo);
        page->zemCard->paramUndo = steps.get();
        page->setSettings(&settings);
        fake.banks[0].length = 60 * 48000;
        fake.loadKit(1, "Tight Snare", {"Center", "Rim"});
        page->model.attachBackend(&fake);
        page->model.selectLane(1);
        showPage({20, 20, 1480, 920});
    }
    void dropAfterPage() override
    {
        steps.reset();
        undo.reset();
    }
    edit::ZemCard& card() { return *page->zemCard; }
    // A child of the card on screen, in card coordinates.
    juce::Rectangle<int> onCard(const juce::Component& c)
    {
        return c.getScreenBounds() - card().getScreenPosition();
    }
    juce::Point<int> inWindow(const juce::Component& c, juce::Point<int> local)
    {
        return window.getLocalPoint(&c, local);
    }
    float plainOf(const juce::String& id)
    {
        auto* p = processor->state.getParameter(id);
        return p->convertFrom0to1(p->getValue());
    }
    void move(juce::Point<int> p)
    {
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(p.x), juce::String(p.y)});
        pumpFor(80);
    }
    // A press at `from`, a drag in steps to `to` and the release, optionally with Alt held.
    void dragOnScreen(juce::Point<int> from, juce::Point<int> to, bool alt)
    {
        move(from);
        if (alt) {
            runCommand({"xdotool", "keydown", "alt"});
            pumpFor(80);
            move(from + juce::Point<int>(1, 0));
        }
        runCommand({"xdotool", "mousedown", "1"});
        pumpFor(80);
        for (int i = 1; i <= 6; ++i)
            move(from + (to - from) * i / 6);
        runCommand({"xdotool", "mouseup", "1"});
        pumpFor(120);
        if (alt) {
            runCommand({"xdotool", "keyup", "alt"});
            pumpFor(80);
        }
    }
    void picture(juce::Component& c, const char* name)
    {
        const juce::Image image = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
        keepPicture(image, name);
    }
};

TEST_F(LaneCardDisplay, EveryControlSitsWhereTheCardsLayoutPutsIt)
{
    auto& c = card();
    ASSERT_TRUE(c.isShowing());
    const auto& g = c.geometry;
    EXPECT_EQ(c.getWidth(), 264);
    EXPECT_EQ(c.getHeight(), g.height);
    const std::pair<const juce::Component*, juce::Rectangle<int>> expected[] = {
        {&c.blendSlider, g.blendSlider},       {&c.blendHotspot, g.blendHotspot},
        {&c.articulationSlider, g.articulationSlider},
        {&c.pitchSlider, g.pitchSlider},       {&c.pitchHotspot, g.pitchHotspot},
        {&c.trackingSlider, g.trackingSlider}, {&c.trackingHotspot, g.trackingHotspot},
        {&c.levelMatch, g.levelMatchGroup},    {&c.roundRobinToggle, g.roundRobinToggle},
        {&c.stealthToggle, g.stealthToggle},
    };
    for (const auto& [child, rect] : expected) {
        ASSERT_TRUE(child->isVisible()) << child->getName();
        EXPECT_EQ(onCard(*child), rect) << child->getName();
    }
    // The table's numbers for this card: no notice, mode 0, three channel rows, no stack.
    EXPECT_EQ(g.blendSlider, juce::Rectangle<int>(14, 30, 236, 24));
    EXPECT_EQ(onCard(*page->layersPanel), juce::Rectangle<int>(0, 79, 264, 180));
    EXPECT_EQ(g.d, 8 + 184);
    EXPECT_EQ(g.e, g.d + 99);
    EXPECT_EQ(onCard(*page->stackPanel).getY(), g.e + 12 + 12);
    EXPECT_EQ(g.pitchSlider.getY(), g.o + 34);
    // Every visible child of the card lies inside it.
    for (auto* child : c.getChildren())
        if (child->isVisible()) {
            EXPECT_TRUE(c.getLocalBounds().contains(child->getBounds())) << child->getName();
        }
    picture(c, "trigger-lane-card-xvfb.png");
}

TEST_F(LaneCardDisplay, ABlendDragIsOneStepThatUndoes)
{
    auto& c = card();
    auto* blend = processor->state.getParameter("snare.blend");
    blend->setValueNotifyingHost(blend->convertTo0to1(20.0f));
    pumpFor(100);
    runCommand({"xdotool", "windowfocus", "--sync", windowId()});
    const auto b = c.blendSlider.getLocalBounds();
    const auto from = inWindow(c.blendSlider, {b.getWidth() / 5, b.getCentreY()});
    dragOnScreen(from, from + juce::Point<int>(100, 0), false);
    ASSERT_TRUE(pumpUntil([&] { return host.history.getUndoDescriptions().size() == 1; }, 5000));
    EXPECT_EQ(host.history.getUndoDescription(), "Blend");
    const float after = plainOf("snare.blend");
    EXPECT_GT(after, 30.0f);
    EXPECT_FLOAT_EQ(plainOf("kick.blend"), 100.0f) << "one lane only";
    ASSERT_TRUE(host.history.undo());
    EXPECT_FLOAT_EQ(plainOf("snare.blend"), 20.0f);
    EXPECT_DOUBLE_EQ(c.blendSlider.getValue(), 20.0);

    // With Alt held the drag reaches the blend of every lane, as one step.
    dragOnScreen(from, from + juce::Point<int>(60, 0), true);
    ASSERT_TRUE(pumpUntil([&] { return host.history.getUndoDescriptions().size() == 1; }, 5000));
    const float linked = plainOf("snare.blend");
    for (const char* lane : {"kick", "hat", "toms", "ride", "crash"})
        EXPECT_FLOAT_EQ(plainOf(juce::String(lane) + ".blend"), linked) << lane;
    ASSERT_TRUE(host.history.undo());
    EXPECT_FLOAT_EQ(plainOf("snare.blend"), 20.0f);
    EXPECT_FLOAT_EQ(plainOf("crash.blend"), 100.0f);
}

TEST_F(LaneCardDisplay, ThePitchTriangleRevealsSpeedAndTheLockIsOneStep)
{
    auto& c = card();
    auto* pitch = processor->state.getParameter("snare.pitch");
    pitch->setValueNotifyingHost(pitch->convertTo0to1(6.0f));
    pumpFor(100);
    runCommand({"xdotool", "windowfocus", "--sync", windowId()});
    const auto band = c.geometry.pitchClick;
    move(inWindow(c, {band.getRight() - 8, band.getCentreY()}));
    runCommand({"xdotool", "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return c.speedRevealed; }, 5000));
    EXPECT_TRUE(settings.getBoolValue("ui.edit.speedRevealed", false));
    pumpFor(150);
    ASSERT_TRUE(c.lockToggle.isShowing());
    EXPECT_EQ(onCard(c.lockToggle), c.geometry.lockToggle);
    EXPECT_EQ(onCard(c.speedSlider), c.geometry.speedSlider);

    move(inWindow(c.lockToggle, c.lockToggle.getLocalBounds().getCentre()));
    runCommand({"xdotool", "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return host.history.getUndoDescriptions().size() == 1; }, 5000));
    EXPECT_EQ(host.history.getUndoDescription(), "Lock pitch and speed");
    EXPECT_FLOAT_EQ(plainOf("snare.pitchlock"), 1.0f);
    EXPECT_FLOAT_EQ(plainOf("snare.speed"), 6.0f);
    EXPECT_EQ(edit::speedPercentOf(plainOf("snare.speed")), 141);
    picture(c, "trigger-lane-card-speed-xvfb.png");
    ASSERT_TRUE(host.history.undo());
    EXPECT_FLOAT_EQ(plainOf("snare.pitchlock"), 0.0f);
    EXPECT_FLOAT_EQ(plainOf("snare.speed"), 0.0f);
}

TEST_F(LaneCardDisplay, TheLayersPanelShowsFourRowsWhereItsLayoutPutsThem)
{
    // Three present room channels: the rows "Near", "Far", "Out" and "Direct".
    fake.channelNames[1] = {"Direct", "Near", "Far", "Out"};
    fake.channelFlags[1] = {true, true, true, true};
    auto& mix = page->model.panels.lanes[1];
    mix.layers[1].levelPercent = 100.0f;
    mix.layers[2].levelPercent = 50.0f;
    mix.layers[3].levelPercent = 0.0f;
    mix.layers[0].levelPercent = 25.0f;
    page->refreshFromModel();
    pumpFor(200);
    auto& panel = *page->layersPanel;
    ASSERT_TRUE(panel.isShowing());
    ASSERT_EQ(panel.shown.shownRows, 4);
    EXPECT_EQ(onCard(panel), juce::Rectangle<int>(0, 79, 264, 228));
    const int w = panel.getWidth();
    const auto onPanel = [&panel](const juce::Component& c) { return c.getScreenBounds() - panel.getScreenPosition(); };
    ASSERT_TRUE(panel.curveLink.isShowing());
    EXPECT_EQ(onPanel(panel.curveLink), juce::Rectangle<int>(w - 33, 8, 29, 16));
    const char* readouts[] = {"0.0 dB", "\xE2\x88\x92" "6.0 dB", "\xE2\x88\x92\xE2\x88\x9E dB",
                              "\xE2\x88\x92" "12.0 dB"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int y0 = 36 + 48 * i;
        const auto& row = panel.rows[static_cast<std::size_t>(i)];
        for (const juce::Component* c : {static_cast<const juce::Component*>(row.level.get()),
                                         static_cast<const juce::Component*>(row.solo.get()),
                                         static_cast<const juce::Component*>(row.mute.get())})
            ASSERT_TRUE(c->isShowing() && c->isEnabled()) << c->getName();
        EXPECT_EQ(onPanel(*row.level), juce::Rectangle<int>(40, y0 + 21, w - 54, 22));
        EXPECT_EQ(onPanel(*row.solo), juce::Rectangle<int>(w - 53, y0 + 4, 18, 18));
        EXPECT_EQ(onPanel(*row.mute), juce::Rectangle<int>(w - 32, y0 + 4, 18, 18));
        EXPECT_EQ(panel.readoutText(i), juce::String::fromUTF8(readouts[i]));
    }

    // The photograph: each row's badge in the inset colour on the raised fill, ink in its
    // name, readout, ribbon and buttons, and nothing in the gaps the layout leaves.
    const juce::Image shot =
        shootShownWindow(window, juce::File(KV6_WIDGET_DUMP_DIR).getChildFile("trigger-layers-four-rows-xvfb.png"));
    ASSERT_TRUE(shot.isValid());
    const juce::Point<int> origin = window.getLocalPoint(&panel, juce::Point<int>());
    const auto& theme = ui::Theme::get();
    const auto pixel = [&](int x, int y) { return shot.getPixelAt(origin.x + x, origin.y + y).withAlpha(1.0f); };
    // Pixels of a rectangle off the panel's fill, read in each pixel row at x = 12 (clear
    // of the panel's rounded corners and left of the badges).
    const auto ink = [&](juce::Rectangle<int> r) { return pixelsOffBackground(shot, r + origin, origin.x + 12); };
    EXPECT_EQ(pixel(6, 120), theme.colour(ui::bgRaised).withAlpha(1.0f));
    EXPECT_GT(ink({14, 4, 100, 24}), 20) << "the header";
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int y0 = 36 + 48 * i;
        EXPECT_EQ(pixel(18, y0 + 8), theme.colour(ui::bgInset).withAlpha(1.0f)) << "the badge";
        int number = 0;  // pixels of the number on the badge's own fill
        for (int y = y0 + 8; y < y0 + 18; ++y)
            for (int x = 19; x < 28; ++x)
                number += pixel(x, y) != theme.colour(ui::bgInset).withAlpha(1.0f) ? 1 : 0;
        EXPECT_GT(number, 5) << "the badge's number";
        EXPECT_GT(ink({40, y0 + 4, 60, 18}), 20) << "the name";
        EXPECT_GT(ink({w - 131, y0 + 4, 72, 18}), 20) << "the readout";
        EXPECT_GT(ink({40, y0 + 21, w - 54, 22}), 50) << "the ribbon";
        EXPECT_GT(ink({w - 53, y0 + 4, 18, 18}), 20) << "solo";
        EXPECT_GT(ink({w - 32, y0 + 4, 18, 18}), 20) << "mute";
        EXPECT_EQ(ink({33, y0 + 4, 6, 18}), 0) << "between the badge and the name";
        EXPECT_EQ(ink({w - 58, y0 + 4, 4, 18}), 0) << "between the readout and solo";
        EXPECT_EQ(ink({14, y0 + 44, w - 28, 3}), 0) << "below the row";
    }
}

}  // namespace
}  // namespace kv6::test
