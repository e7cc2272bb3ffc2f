// The edit page's hit bar in a real (virtual) window: xdotool clicks its alignment button,
// the popup menu opens beside it with "Align to Transient" and "Align to Phase" and the
// lane's mode ticked, and a click on an item reaches the bar's alignment hook and the page
// behind it (one undoable step per change of mode); choosing the ticked item again calls
// the hook again, and Escape changes nothing. A picture of the bar with its menu is written.
#include "support/RunningApp.h"

#include <string>
#include <vector>

// Last: it brings X11, whose macros (None, Status, ...) other headers use as names.
#include "ui/edit/EditPageWindow.h"

namespace kv6::test {
namespace {

namespace edit = ui::edit;

class HitBarDisplay : public EditPageWindow {
protected:
    void SetUp() override
    {
        if (!startPage())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        recordHistory();
        fake.banks[0].length = 60 * 48000;
        for (int i = 1; i <= 40; ++i)
            fake.insertHit(1, i * 48000, 0.8f, 0xffffffffu, 0, 0.5f, 0);
        page->model.attachBackend(&fake);
        page->model.selectLane(1);
        showPage({20, 20, 1480, 920});
    }

    static juce::Component* openMenu()
    {
        auto* modal = juce::ModalComponentManager::getInstance();
        return modal->getNumModalComponents() > 0 ? modal->getModalComponent(0) : nullptr;
    }
    void moveTo(const juce::Component& c, juce::Point<int> local)
    {
        const auto at = window.getLocalPoint(&c, local);
        runCommand({"xdotool", "mousemove", "--window", windowId(), juce::String(at.x), juce::String(at.y)});
        pumpFor(150);
    }
    // A real click on the alignment button; the menu it opened, or null.
    juce::Component* clickAlignment()
    {
        auto& button = page->hitBar.alignment;
        moveTo(button, button.getLocalBounds().getCentre());
        runCommand({"xdotool", "click", "1"});
        if (!pumpUntil([] { return openMenu() != nullptr; }, 5000))
            return nullptr;
        pumpFor(300);  // the menu takes no click in its first 250 ms
        return openMenu();
    }
    struct Item {
        juce::Component* component;
        juce::String text;
        bool ticked;
    };
    // The open menu's items in order, read through their accessibility handlers.
    static std::vector<Item> itemsOf(juce::Component& menu)
    {
        std::vector<Item> out;
        for (auto* c : menu.getChildren()) {
            if (!c->isVisible() || c->getBounds().isEmpty())
                continue;
            auto* handler = c->getAccessibilityHandler();
            if (handler == nullptr || handler->getRole() != juce::AccessibilityRole::menuItem)
                continue;
            out.push_back({c, handler->getTitle(), handler->getCurrentState().isChecked()});
        }
        return out;
    }
    void picture(juce::Component& menu, const char* name)
    {
        const auto area = window.getLocalArea(&page->hitBar, page->hitBar.getLocalBounds())
                              .getUnion(menu.getBounds())
                              .expanded(8)
                              .getIntersection(window.getLocalBounds());
        const juce::Image image = window.createComponentSnapshot(area, true, 1.0f);
        keepPicture(image, name);
    }
};

TEST_F(HitBarDisplay, AClickedAlignmentChoiceReachesTheHookAndThePage)
{
    auto& bar = page->hitBar;
    ASSERT_TRUE(bar.alignment.isShowing());
    ASSERT_FALSE(page->model.laneEngine[1].alignMode);
    std::vector<bool> calls;
    const auto wired = bar.onAlignModeChosen;  // the page's
    ASSERT_TRUE(wired);
    bar.onAlignModeChosen = [&calls, wired](bool transient) {
        calls.push_back(transient);
        wired(transient);
    };
    runCommand({"xdotool", "windowfocus", "--sync", windowId()});
    pumpFor(200);

    struct Step {
        int item;                    // 0 "Align to Transient", 1 "Align to Phase"
        bool tickedBefore;           // the transient item's tick as the menu opens
        std::vector<bool> calls;     // the hook's calls so far
        int steps;                   // the page's undo steps so far
        const char* lastStep;
    };
    const Step steps[] = {
        {0, false, {true}, 1, "Align to Transient"},
        // Already ticked: the hook is called again; the page has nothing to record.
        {0, true, {true, true}, 1, "Align to Transient"},
        {1, true, {true, true, false}, 2, "Align to Phase"},
    };
    bool pictured = false;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.lastStep + std::string(" after ") + std::to_string(calls.size()) + " calls");
        juce::Component* menu = clickAlignment();
        ASSERT_NE(menu, nullptr) << "the click opened no menu";
        EXPECT_EQ(menu->getParentComponent(), &window);  // parented to the top-level window
        const auto items = itemsOf(*menu);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].text, "Align to Transient");
        EXPECT_EQ(items[1].text, "Align to Phase");
        EXPECT_EQ(items[0].ticked, s.tickedBefore);
        EXPECT_EQ(items[1].ticked, !s.tickedBefore);
        if (!pictured) {
            picture(*menu, "trigger-hit-bar-menu-xvfb.png");
            pictured = true;
        }
        auto* item = items[static_cast<std::size_t>(s.item)].component;
        moveTo(*item, item->getLocalBounds().getCentre());
        runCommand({"xdotool", "click", "1"});
        ASSERT_TRUE(pumpUntil([&] { return calls.size() == s.calls.size(); }, 5000));
        ASSERT_TRUE(pumpUntil([] { return openMenu() == nullptr; }, 5000));
        pumpFor(100);
        EXPECT_EQ(calls, s.calls);
        EXPECT_EQ(bar.alignMode, s.calls.back());
        EXPECT_EQ(page->model.laneEngine[1].alignMode, s.calls.back());
        EXPECT_EQ(history.getUndoDescriptions().size(), s.steps);
        EXPECT_EQ(history.getUndoDescription(), s.lastStep);
    }

    // Escape closes the menu and changes nothing.
    juce::Component* menu = clickAlignment();
    ASSERT_NE(menu, nullptr);
    runCommand({"xdotool", "key", "Escape"});
    ASSERT_TRUE(pumpUntil([] { return openMenu() == nullptr; }, 5000));
    pumpFor(200);
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_FALSE(bar.alignMode);
    EXPECT_EQ(history.getUndoDescriptions().size(), 2);
}

}  // namespace
}  // namespace kv6::test
