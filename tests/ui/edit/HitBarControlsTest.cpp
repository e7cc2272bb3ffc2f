// The hit bar's controls: each button's hook, the alignment menu and its result, and
// the retrigger slider's range, value text, preview and commit.
#include "ui/edit/HitBar.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kv6::test {
namespace {

namespace edit = ui::edit;

// Every hook appends to one log, so a test can check which hooks ran, in what order and how often,
// and an unchanged log shows that nothing was called. Milliseconds are cut to whole numbers in the
// log. showMenu is left to the test that needs it.
class HitBarControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The layout test's expected positions depend on this height of 47.
        bar.setBounds(0, 0, 1200, 47);
        bar.onStepHit = [this](int d) { log.push_back("step " + std::to_string(d)); };
        bar.onRemoveSelected = [this] { log.push_back("remove"); };
        bar.onAddAtPlayhead = [this] { log.push_back("add"); };
        bar.onRemoveSimilar = [this] { log.push_back("remove similar"); };
        bar.onKeepSimilar = [this] { log.push_back("keep similar"); };
        bar.onRestoreRemoved = [this] { log.push_back("reset"); };
        bar.onAlignModeChosen = [this](bool t) { log.push_back(t ? "align transient" : "align phase"); };
        // An empty optional marks the end of a preview, and a value is a preview in progress.
        bar.onRetriggerPreview = [this](std::optional<float> ms) {
            log.push_back(ms ? "preview " + std::to_string(static_cast<int>(*ms)) : "preview end");
        };
        bar.onRetriggerCommit = [this](float ms) { log.push_back("commit " + std::to_string(static_cast<int>(ms))); };
    }
    edit::HitBar bar;
    std::vector<std::string> log;
};

TEST_F(HitBarControls, EachButtonCallsItsHook)
{
    bar.setRestoreCount(2);  // RESET takes clicks
    // Calling onClick directly runs the handler at once, so the log can be read without running a
    // message loop.
    for (auto* b : std::initializer_list<juce::Button*>{&bar.previousHit, &bar.nextHit, &bar.removeHit, &bar.addHit,
                                                        &bar.removeSimilar, &bar.keepSimilar, &bar.resetButton})
        b->onClick();
    EXPECT_EQ(log, (std::vector<std::string>{"step -1", "step 1", "remove", "add", "remove similar", "keep similar",
                                             "reset"}));
    EXPECT_EQ(bar.previousHit.getTooltip(), "Previous hit (Shift-Tab)");
    EXPECT_EQ(bar.nextHit.getTooltip(), "Next hit (Tab)");
    // Empty hooks: the controls do nothing.
    bar.onStepHit = nullptr;
    // The button's own handler is still in place and must check the hook, since calling an empty
    // std::function throws. The log stays at 7 entries.
    bar.previousHit.onClick();
    EXPECT_EQ(log.size(), 7u);
}

TEST_F(HitBarControls, TheAlignmentMenuTicksTheModeAndEveryChoiceCallsTheHook)
{
    juce::PopupMenu shown;
    std::function<void(int)> chosen;
    // Stands in for opening the menu: the test keeps the menu and its completion callback, then
    // plays the user's choice by calling it with an item number.
    bar.showMenu = [&](juce::PopupMenu menu, std::function<void(int)> done) {
        shown = std::move(menu);
        chosen = std::move(done);
    };
    bar.alignment.onClick();
    ASSERT_TRUE(chosen);
    std::vector<std::pair<int, bool>> items;
    std::vector<juce::String> texts;
    for (juce::PopupMenu::MenuItemIterator it(shown); it.next();) {
        items.emplace_back(it.getItem().itemID, it.getItem().isTicked);
        texts.push_back(it.getItem().text);
    }
    // Item 1 is transient and item 2 phase. Phase is ticked because alignMode starts out false.
    EXPECT_EQ(items, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}}));
    EXPECT_EQ(texts, (std::vector<juce::String>{"Align to Transient", "Align to Phase"}));
    chosen(1);
    EXPECT_TRUE(bar.alignMode);
    chosen(1);  // already transient: the hook again
    chosen(0);  // dismissed: nothing
    chosen(2);
    EXPECT_FALSE(bar.alignMode);
    // Four choices leave three entries: the repeated 1 is reported again, while 0, JUCE's result
    // for a dismissed menu, is not.
    EXPECT_EQ(log, (std::vector<std::string>{"align transient", "align transient", "align phase"}));
    bar.alignMode = true;
    items.clear();
    // The ticks come from alignMode at the time the menu is built, so setting the field directly
    // is enough to move them.
    const auto ticked = bar.alignmentMenu();
    for (juce::PopupMenu::MenuItemIterator it(ticked); it.next();)
        items.emplace_back(it.getItem().itemID, it.getItem().isTicked);
    EXPECT_EQ(items, (std::vector<std::pair<int, bool>>{{1, true}, {2, false}}));
}

TEST_F(HitBarControls, TheRetriggerSliderPreviewsADragThenCommitsOnce)
{
    auto& s = bar.retriggerSlider;
    EXPECT_EQ(s.getMinimum(), 0.0);
    EXPECT_EQ(s.getMaximum(), 400.0);
    EXPECT_EQ(s.getValue(), 42.0);
    EXPECT_EQ(s.valueText(42.0), "42");
    // 42.25 is exact in binary and so a true tie at one decimal. It goes to the even digit, 42.2
    // and not 42.3. A whole value shows no decimal at all.
    EXPECT_EQ(s.valueText(42.25), "42.2");
    EXPECT_EQ(s.valueText(42.5), "42.5");
    EXPECT_EQ(s.valueText(std::numeric_limits<double>::infinity()), "inf");
    // A change without a drag only refreshes the label: 42.6 reads "43 ms".
    s.setValue(42.6, juce::sendNotificationSync);
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(bar.retriggerValue.segments.size(), 1u);
    EXPECT_EQ(bar.retriggerValue.segments[0].text, "43 ms");
    // Back to the starting value without notifying, so the drag below begins at 42 with the log
    // still empty.
    s.setValue(42.0, juce::dontSendNotification);
    // From 42 to 120 in steps of 26: every value previewed, the end, one commit.
    s.onDragStart();
    for (double v = 68.0; v <= 120.0; v += 26.0)
        s.setValue(v, juce::sendNotificationSync);
    // The preview must end before the commit goes out, and the commit carries the last dragged
    // value.
    s.onDragEnd();
    EXPECT_EQ(log, (std::vector<std::string>{"preview 42", "preview 68", "preview 94", "preview 120", "preview end",
                                             "commit 120"}));
    EXPECT_EQ(bar.retriggerValue.segments[0].text, "120 ms");
}

TEST_F(HitBarControls, TheLayoutRoundsHalvesToEvenAndKeepsTheRightGroupAfterTheLeft)
{
    // H = 47: the buttons' top round(23.5 - 17) = 6.
    EXPECT_EQ(bar.previousHit.getBounds(), juce::Rectangle<int>(12, 6, 34, 34));
    // A button is 34 wide with a gap of 8, so the next one starts 42 further on.
    EXPECT_EQ(bar.nextHit.getX(), 12 + 42);
    ASSERT_EQ(bar.separators.size(), 2u);
    // The second button ends at 54 + 34 = 88 and the line stands 8 px after it, at 96. Unlike the
    // buttons, it keeps its fractional top of 14.5.
    EXPECT_EQ(bar.separators[0], juce::Rectangle<float>(12 + 84, 23.5f - 9.0f, 1.0f, 18.0f));
    // Too narrow for both groups: the retrigger group starts after the alignment button.
    bar.setBounds(0, 0, 500, 47);
    // The right group gives way here: its label may be pushed along but must not overlap the
    // alignment button.
    EXPECT_GE(bar.drumLabel.getX(), bar.alignment.getRight());
}

}  // namespace
}  // namespace kv6::test
