// The hi-hat card's pedal-position ribbon in a real (virtual) window: it sits where the
// card's layout puts it, xdotool drags its first cut with the real pointer (one "Pedal
// position" step that undoes and redoes) and right-clicks it for the "LADDER RUNGS"
// menu, whose choice drops a rung. A picture of the ribbon is written.
#include "support/RunningApp.h"

// Last: it brings X11, whose macros (None, Status, ...) other headers use as names.
#include "ui/edit/EditPageWindow.h"

namespace kv6::test {
namespace {

namespace edit = ui::edit;

class PedalLadderDisplay : public EditPageWindow {
protected:
    void SetUp() override
    {
        if (!startPage())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        recordHistory();
        // The stack gate is closed in the standalone app; the ladder needs it open.
        page->model.stackingEnabled = [] { return true; };
        fake.banks[0].length = 60 * 48000;
        fake.loadKit(2, "Hat", {"Closed", "Half", "Open"});
        page->model.attachBackend(&fake);
        page->chooseLane(2);
        showPage({20, 20, 1480, 920});
    }
    edit::ZemCard& card() { return *page->zemCard; }
    edit::PedalPositionRibbon& ribbon() { return card().pedalRibbon; }
    std::array<std::uint8_t, 15>& cuts() { return page->model.panels.lanes[2].ladderCuts; }
    juce::Point<int> inWindow(const juce::Component& c, juce::Point<int> local) { return window.getLocalPoint(&c, local); }
    void move(juce::Point<int> p)
    {
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(p.x), juce::String(p.y)});
        pumpFor(80);
    }
    // The ribbon with the card's backdrop around it (the ribbon itself is transparent).
    void picture(edit::PedalPositionRibbon& ribbon, const char* name)
    {
        auto& c = card();
        const juce::Image image = c.createComponentSnapshot(ribbon.getBounds().expanded(14, 8), true, 1.0f);
        keepPicture(image, name);
    }
};

TEST_F(PedalLadderDisplay, ACutDragWithThePointerIsOneStep)
{
    auto& r = ribbon();
    ASSERT_EQ(card().routeMode, edit::RouteMode::hatAuto);
    ASSERT_TRUE(r.isShowing());
    EXPECT_EQ(r.getScreenBounds() - card().getScreenPosition(), card().geometry.ribbon);
    EXPECT_EQ(r.getHeight(), 41);
    ASSERT_EQ(r.content.cuts, (std::vector<float>{0.25f, 0.75f}));
    picture(r, "trigger-pedal-ladder-xvfb.png");

    runCommand({"xdotool", "windowfocus", "--sync", windowId()});
    const int w = r.getWidth();
    const juce::Point<int> from = inWindow(r, {juce::roundToInt(0.25f * static_cast<float>(w)), 30});
    const juce::Point<int> to = inWindow(r, {w / 2, 30});
    move(from);
    runCommand({"xdotool", "mousedown", "1"});
    pumpFor(80);
    for (int i = 1; i <= 6; ++i)
        move(from + (to - from) * i / 6);
    // Live while the button is held: the header shows the value, nothing recorded yet.
    EXPECT_GE(r.draggedCut, 0);
    EXPECT_NEAR(r.lastSentValue, 50, 1);
    EXPECT_EQ(history.getUndoDescriptions().size(), 0);
    picture(r, "trigger-pedal-ladder-drag-xvfb.png");
    runCommand({"xdotool", "mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return history.getUndoDescriptions().size() == 1; }, 5000));
    EXPECT_EQ(history.getUndoDescription(), "Pedal position");
    // The pointer's own rounding: within a point of the middle.
    EXPECT_NEAR(cuts()[0], 50, 1);
    EXPECT_EQ(cuts()[1], 0);
    const auto moved = cuts();
    ASSERT_TRUE(history.undo());
    EXPECT_EQ(cuts(), (std::array<std::uint8_t, 15>{}));
    ASSERT_TRUE(history.redo());
    EXPECT_EQ(cuts(), moved);
}

TEST_F(PedalLadderDisplay, TheRightButtonOpensTheRungMenu)
{
    auto& r = ribbon();
    ASSERT_TRUE(r.isShowing());
    runCommand({"xdotool", "windowfocus", "--sync", windowId()});
    move(inWindow(r, {r.getWidth() / 2, 30}));
    runCommand({"xdotool", "click", "3"});
    ASSERT_TRUE(pumpUntil([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 5000));
    pumpFor(300);
    // The keys walk past the header to "Half" (the second rung) and choose it.
    for (const char* key : {"Down", "Down", "Return"}) {
        runCommand({"xdotool", "key", key});
        pumpFor(120);
    }
    ASSERT_TRUE(pumpUntil([&] { return history.getUndoDescriptions().size() == 1; }, 5000));
    EXPECT_EQ(history.getUndoDescription(), "Drop ladder rung");
    EXPECT_EQ(page->model.ribbonModel(2).rungs, (std::vector<int>{1, 3}));
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

}  // namespace
}  // namespace kv6::test
