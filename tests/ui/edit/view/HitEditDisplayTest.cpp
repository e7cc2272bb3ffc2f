// The edit page in a real (virtual) window: xdotool clicks a hit's marker in the detail
// lane, which selects it, and the Delete key removes it as one undo step of the page's
// history; undo brings it back. The hits come from the scriptable backend.
#include "ui/edit/HitMarkerArea.h"
#include "support/RunningApp.h"

// Last: it brings X11, whose macros (None, Status, ...) other headers use as names.
#include "ui/edit/EditPageWindow.h"

namespace kv6::test {
namespace {

namespace edit = ui::edit;

class HitEditDisplay : public EditPageWindow {
protected:
    void SetUp() override
    {
        if (!startPage())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        recordHistory();
        fake.banks[0].length = 8 * 48000;
        for (int i = 1; i <= 7; ++i)
            fake.insertHit(1, i * 48000, 0.8f, 0xffffffffu, 0, 0.5f, 0);
        page->model.attachBackend(&fake);
        page->model.selectLane(1);
        showPage({20, 20, 1480, 804});
    }
    // The centre of the marker of the lane's hit at `frame` in window pixels, found by the
    // lane's own hit-testing; none when the hit is not drawn.
    std::optional<juce::Point<int>> markerOf(std::int64_t frame)
    {
        auto& lane = page->detailLane;
        const juce::Rectangle<int> area = hitMarkerArea(lane, frame);
        if (area.isEmpty())
            return std::nullopt;
        return window.getLocalPoint(&lane, area.getCentre());
    }
    bool removed(std::int64_t frame)
    {
        const auto* hit = page->model.findHit({1, frame});
        return hit != nullptr && hit->removed;
    }
};

TEST_F(HitEditDisplay, AClickSelectsAHitAndDeleteRemovesItWithUndo)
{
    ASSERT_TRUE(page->detailLane.isShowing());
    runCommand({"xdotool", "windowfocus", "--sync", windowId()});
    pumpFor(200);
    const auto at = markerOf(3 * 48000);
    ASSERT_TRUE(at.has_value()) << "the hit's marker is not drawn in the lane";
    auto* under = window.getComponentAt(*at);
    ASSERT_EQ(under, &page->detailLane) << (under != nullptr ? under->getName() : juce::String("nothing"));
    const juce::String wid = windowId();
    runCommand({"xdotool", "windowfocus", "--sync", wid});
    pumpFor(100);
    runCommand({"xdotool", "mousemove", "--window", wid, juce::String(at->x), juce::String(at->y), "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return page->model.selection == edit::HitKey{1, 3 * 48000}; }, 5000))
        << "clicked at " << at->x << "," << at->y ;
    ASSERT_TRUE(pumpUntil([&] { return page->detailLane.hasKeyboardFocus(false); }, 5000));

    runCommand({"xdotool", "key", "Delete"});
    ASSERT_TRUE(pumpUntil([&] { return removed(3 * 48000); }, 5000));
    EXPECT_EQ(history.getUndoDescription(), "Remove hit");
    EXPECT_EQ(history.getUndoDescriptions().size(), 1);
    EXPECT_FALSE(removed(2 * 48000));
    EXPECT_FALSE(removed(4 * 48000));

    ASSERT_TRUE(history.undo());
    EXPECT_FALSE(removed(3 * 48000));
    EXPECT_TRUE(fake.banks[0].events.empty());
    EXPECT_EQ(page->model.selection, (edit::HitKey{1, 3 * 48000}));
}

// The velocity buttons step the selected hit once per click and keep stepping while held.
TEST_F(HitEditDisplay, AHeldVelocityButtonKeepsStepping)
{
    const edit::HitKey key{1, 3 * 48000};
    page->model.selectHit(key);
    page->refreshFromModel();
    pumpFor(100);
    auto& up = *page->velocityUpButton;
    ASSERT_TRUE(up.isShowing());
    const auto velocity = [&] { return page->velocityField.getText().getIntValue(); };
    const int start = velocity();
    ASSERT_GT(start, 0);
    ASSERT_LT(start, 110);
    const auto at = window.getLocalPoint(&up, up.getLocalBounds().getCentre());
    const juce::String wid = windowId();
    runCommand({"xdotool", "windowfocus", "--sync", wid});
    runCommand({"xdotool", "mousemove", "--window", wid, juce::String(at.x), juce::String(at.y), "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return velocity() == start + 1; }, 5000)) << velocity();
    pumpFor(600);
    EXPECT_EQ(velocity(), start + 1) << "a click is one step";

    runCommand({"xdotool", "mousedown", "1"});
    // Held for well over the first repeat's delay: it steps again on its own.
    const bool repeated = pumpUntil([&] { return velocity() >= start + 4; }, 8000);
    runCommand({"xdotool", "mouseup", "1"});
    EXPECT_TRUE(repeated) << velocity();
    pumpFor(300);
    const int released = velocity();
    pumpFor(600);
    EXPECT_EQ(velocity(), released) << "the steps end with the release";
}

}  // namespace
}  // namespace kv6::test
