// The editor ask card: its box, text areas and buttons around the centre, the buttons'
// callbacks, and keys left to its owner.
#include "ui/community/EditorAskCard.h"

#include "WidgetTest.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace editor_ask_card_test {

using kv6::ui::community::EditorAskCard;
using AskCard = WidgetTest;

TEST_F(AskCard, TheBoxTextAndButtonsSitAroundTheCentre)
{
    struct Row {
        int w, h;
    };
    // A large window, one exactly as big as the box, and one smaller than it. 301 x 99 has the
    // integer centre (150, 49), so the box starts at (-80, -26): it is neither shrunk nor pushed
    // back inside.
    for (const Row r : {Row{1480, 920}, Row{460, 150}, Row{301, 99}}) {
        EditorAskCard card;
        card.bodyText = "To edit it, Maple is loaded on the SNARE lane.";
        card.setSize(r.w, r.h);
        const int cx = r.w / 2, cy = r.h / 2;
        SCOPED_TRACE(testing::Message() << r.w << " x " << r.h);
        EXPECT_EQ(card.boxArea(), juce::Rectangle<int>(cx - 230, cy - 75, 460, 150));
        EXPECT_EQ(card.titleArea(), juce::Rectangle<int>(cx - 208, cy - 57, 416, 26));
        EXPECT_EQ(card.bodyArea(), juce::Rectangle<int>(cx - 208, cy - 23, 416, 44));
        const int lw = card.loadButton.idealWidth(), cw = card.cancelButton.idealWidth();
        // The buttons are laid out from the right: LOAD AND EDIT ends at the text's right edge, cx
        // + 208, and CANCEL ends 10 before it. Their widths follow their captions, so only the
        // right edge is a constant.
        EXPECT_EQ(card.loadButton.getBounds(), juce::Rectangle<int>(cx + 208 - lw, cy + 23, lw, 34));
        EXPECT_EQ(card.cancelButton.getBounds(), juce::Rectangle<int>(cx + 208 - lw - 10 - cw, cy + 23, cw, 34));
    }
    EditorAskCard card;
    card.setSize(1480, 920);
    EXPECT_EQ(card.boxArea(), juce::Rectangle<int>(510, 385, 460, 150));
    EXPECT_EQ(card.getName(), "Open the ZEM editor");
    EXPECT_EQ(card.loadButton.getButtonText(), "LOAD AND EDIT");
    EXPECT_EQ(card.cancelButton.getButtonText(), "CANCEL");
}

TEST_F(AskCard, ButtonsCallTheirCallbacksAndKeysAreLeftToTheOwner)
{
    EditorAskCard card;
    card.setSize(1480, 920);
    // triggerClick only posts the click. Pumping here lets it arrive while the callback is still
    // unset, or it would be counted below.
    card.loadButton.triggerClick();  // unset: nothing happens
    pumpFor(20);
    int load = 0, cancel = 0;
    card.onLoadAndEdit = [&] { ++load; };
    card.onCancel = [&] { ++cancel; };
    card.loadButton.triggerClick();
    // The second click counts too, as the card does not lock itself after the first.
    card.loadButton.triggerClick();
    card.cancelButton.triggerClick();
    pumpUntil([&] { return load == 2 && cancel == 1; }, 2000);
    EXPECT_EQ(load, 2);
    EXPECT_EQ(cancel, 1);
    // false tells JUCE that the key was not used, so it goes on to the parent. Escape must not
    // count as CANCEL here.
    EXPECT_FALSE(card.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(card.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(cancel, 1);
}

}  // namespace editor_ask_card_test
}  // namespace kv6::test
