// The community terms card: its layout over a table of card sizes, and the keys that
// answer it.
#include "ui/community/CommunityTermsCard.h"

#include "WidgetTest.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace kv6::test {
namespace terms_card_test {

using kv6::ui::community::CommunityTermsCard;
using Presentation = CommunityTermsCard::Presentation;

using TermsCard = WidgetTest;

// Each row gives a card size with the panel and text widths it must produce. An overlay panel is
// the card's width less 48, at most 760, and an inPlace panel is the width less 12. The text is 56
// narrower than the panel, at most 640 and never below 0. So an overlay 500 wide gives 452 and
// 396, while one 60 wide gives 12 and 0.
TEST_F(TermsCard, LayoutFollowsTheCardSize)
{
    struct Row {
        Presentation p;
        int w, h;
        int panelW;   // -1: not checked
        int textW;
    };
    const Row rows[] = {
        {Presentation::overlay, 856, 900, 760, 640},
        {Presentation::overlay, 1480, 920, 760, 640},
        {Presentation::overlay, 808, 700, 760, 640},
        {Presentation::overlay, 500, 400, 452, 396},
        {Presentation::overlay, 60, 100, 12, 0},
        {Presentation::overlay, 10, 10, 0, 0},
        {Presentation::inPlace, 900, 500, 888, 640},
        {Presentation::inPlace, 300, 200, 288, 232},
    };
    for (const auto& r : rows) {
        CommunityTermsCard card(r.p);
        card.setSize(r.w, r.h);
        const auto& panel = card.panel;
        SCOPED_TRACE(testing::Message() << r.w << " x " << r.h);
        EXPECT_EQ(panel.getWidth(), r.panelW);
        EXPECT_EQ(card.body.textWidth, r.textW);
        EXPECT_LE(panel.getHeight(), 720);
        if (r.p == Presentation::overlay) {
            // The two halves are rounded down separately. For a 301 px panel in a height of 400
            // that gives 200 - 150 = 50, where halving the difference of 99 would give 49.
            EXPECT_EQ(panel.getX(), r.w / 2 - panel.getWidth() / 2);
            EXPECT_EQ(panel.getY(), r.h / 2 - panel.getHeight() / 2);
            EXPECT_LE(panel.getHeight(), std::max(0, r.h - 48));
        } else {
            EXPECT_EQ(panel, juce::Rectangle<int>(6, 0, r.w - 12, r.h - 6));
        }
        // The text column is centred in the panel. For inPlace at 900 that is 6 + 444 - 320 = 130.
        EXPECT_EQ(card.textX, panel.getX() + panel.getWidth() / 2 - r.textW / 2);
        // The viewport sits inside a 1 px border, with 64 px above it and 72 below, which make up
        // the 136. The clamps matter for the 10 x 10 card, whose panel has no size.
        EXPECT_EQ(card.viewport.getBounds(),
                  juce::Rectangle<int>(panel.getX() + 1, panel.getY() + 64, std::max(0, panel.getWidth() - 2),
                                       std::max(0, panel.getHeight() - 136)));
        // The body keeps 8 px free at the viewport's right and stays at least 1 px wide, even when
        // the viewport's width is 0.
        EXPECT_EQ(card.body.getWidth(), std::max(1, card.viewport.getWidth() - 8));
        // textLeft is in the body's own coordinates, so the viewport's x comes off: 130 - 7 = 123
        // for inPlace at 900.
        EXPECT_EQ(card.body.textLeft, card.textX - card.viewport.getX());
        // I AGREE at the column's right edge, NOT NOW 10 px to its left, both 34 high.
        const auto agree = card.agree.getBounds(), notNow = card.notNow.getBounds();
        EXPECT_EQ(agree, juce::Rectangle<int>(card.textX + r.textW - card.agree.idealWidth(), panel.getBottom() - 53,
                                              card.agree.idealWidth(), 34));
        EXPECT_EQ(notNow.getRight(), agree.getX() - 10);
        EXPECT_EQ(notNow.getY(), agree.getY());
        // The note starts 1 px below the viewport's end and stops 1 px short of the panel's
        // bottom. Its width falls to 0 when the buttons leave no room.
        EXPECT_EQ(card.noteBox, juce::Rectangle<int>(card.textX, panel.getBottom() - 71,
                                                     std::max(0, notNow.getX() - 18 - card.textX), 70));
    }
}

TEST_F(TermsCard, ALongTextInAShortWindowScrollsAndTheOverlayPanelStaysAt720)
{
    CommunityTermsCard card(Presentation::overlay);
    card.setSize(900, 2000);
    // The viewport takes at most 584 px of text, and 584 + 136 gives the cap of 720.
    EXPECT_EQ(card.panel.getHeight(), std::min(card.body.heightFor(640), 584) + 136);
    EXPECT_LE(card.panel.getHeight(), 720);
    // The panel is now at most 300 - 48 = 252 high, leaving the viewport at most 116 for text
    // wrapped at 296.
    card.setSize(400, 300);
    EXPECT_GT(card.body.getHeight(), card.viewport.getHeight());
}

TEST_F(TermsCard, ReturnAnswersTheFocusedButtonAndEscapeSaysNotNow)
{
    CommunityTermsCard card(Presentation::overlay);
    card.setSize(1000, 800);
    int agreed = 0, notNow = 0;
    card.onAgree = [&] { ++agreed; };
    card.onNotNow = [&] { ++notNow; };

    const juce::KeyPress ret(juce::KeyPress::returnKey), esc(juce::KeyPress::escapeKey);
    EXPECT_FALSE(card.keyPressed(ret));  // nothing focused: not handled
    EXPECT_TRUE(card.keyPressed(esc));
    EXPECT_EQ(notNow, 1);
    // Only a plain Escape counts: with Shift held the key is refused and the count stays at 1.
    EXPECT_FALSE(card.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(notNow, 1);
    // The buttons leave Return and Escape to the card.
    EXPECT_FALSE(card.agree.keyPressed(ret));
    EXPECT_FALSE(card.notNow.keyPressed(esc));

    card.agree.triggerClick();
    card.notNow.triggerClick();
    // triggerClick delivers its click through the message loop, so the loop must run before the
    // counts are read. notNow reaches 2 because the earlier Escape already counted once.
    pumpUntil([&] { return agreed == 1 && notNow == 2; }, 2000);
    EXPECT_EQ(agreed, 1);
    EXPECT_EQ(notNow, 2);

    CommunityTermsCard silent(Presentation::inPlace);
    EXPECT_TRUE(silent.keyPressed(esc));  // consumed even with no answer set
}

TEST_F(TermsCard, TheWholeTextIsTheBodysDescription)
{
    CommunityTermsCard card(Presentation::overlay);
    const auto text = card.body.getDescription();
    EXPECT_TRUE(text.startsWith("The Community is where Kolvaren users share"));
    // The line breaks are part of the check: a blank line before each heading, and its text on the
    // line right after it.
    EXPECT_TRUE(text.contains("\n\nUsing community ZEMs\n"));
    EXPECT_TRUE(text.contains("\n\nSharing your own ZEMs\n"));
    EXPECT_TRUE(text.contains("\n\nKeeping the Community a good place\n"));
    EXPECT_TRUE(text.endsWith("what they contain.\n\nBy pressing I AGREE, you accept the Kolvaren Community terms."));
    EXPECT_EQ(card.getName(), "Community terms");
    EXPECT_EQ(card.viewport.getName(), "Community terms text");
}

}  // namespace terms_card_test
}  // namespace kv6::test
