// The library's chips, headless: the chip's ideal width by its kind, the stem chips'
// row and clicks, and the head row's layout, wanted width and tag-set fade on a clock
// the test drives.
#include "WidgetTest.h"
#include "support/MessagePump.h"

#include "ui/library/panes/LibraryChips.h"
#include "ui/widgets/Fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kv6::test {
namespace {

namespace L = ui::library;
using ui::widgets::K6Chip;

class LibraryChips : public WidgetTest {};

int textChipWidth(const char* text, bool dot)
{
    const float w = ui::widgets::textWidth(K6Chip::font(), text).width;
    return static_cast<int>(std::ceil(w + (dot ? 36.0f : 24.0f)));
}

TEST_F(LibraryChips, AChipWantsItsTextOrGlyphPlusItsPadding)
{
    K6Chip plain("CRACK"), dotted("Snare", 1), glyph("Favorites"), odd("x");
    EXPECT_EQ(plain.idealWidth(), textChipWidth("CRACK", false));
    EXPECT_EQ(dotted.idealWidth(), textChipWidth("Snare", true));
    glyph.isGlyph = true;
    glyph.iconKind = 4;
    const float fh = K6Chip::font().getHeight();
    EXPECT_EQ(glyph.idealWidth(), static_cast<int>(std::ceil(0.82f * fh + 24.0f)));
    odd.isGlyph = true;
    odd.iconKind = 20;
    EXPECT_EQ(odd.idealWidth(), static_cast<int>(std::ceil(0.6f * fh + 24.0f))) << "an unknown kind scales 0.6";
}

TEST_F(LibraryChips, TheStemChipsSitInARowAndAClickOnlyTellsTheOwner)
{
    L::StemChips stems;
    stems.setBounds(0, 0, 800, 24);
    const char* names[] = {"Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash"};
    int x = 0;
    for (int i = 0; i < 6; ++i) {
        const auto& chip = *stems.chips[static_cast<std::size_t>(i)];
        EXPECT_EQ(chip.getBounds(), juce::Rectangle<int>(x, 0, textChipWidth(names[i], true), 24)) << names[i];
        EXPECT_EQ(chip.getName(), juce::String("Stem ") + names[i]);
        EXPECT_EQ(chip.getToggleState(), i == 1);
        x += chip.getWidth() + 6;
    }
    std::vector<int> told;
    stems.onToggle = [&](int lane) { told.push_back(lane); };
    stems.chips[3]->triggerClick();
    pumpUntil([&] { return !told.empty(); }, 2000);
    EXPECT_EQ(told, std::vector<int>{3});
    EXPECT_FALSE(stems.chips[3]->getToggleState()) << "the owner lights the chips";
}

TEST_F(LibraryChips, TheHeadRowLaysOutFromTheRightAndFadesToANewTagSet)
{
    L::SearchTagRow row;
    double clock = 1000.0;
    row.nowMs = [&] { return clock; };
    int tags = 0;
    for (const auto& chip : row.tagChips)
        tags += chip->idealWidth();
    EXPECT_EQ(row.preferredWidth(), row.storeChip->idealWidth() + row.radioWidth() + tags + 91);
    row.setBounds(0, 0, 1200, 40);
    // From the right: STORE, a gap, the radio, a gap, the favourites chip, the tags.
    const int storeW = row.storeChip->idealWidth();
    EXPECT_EQ(row.storeChip->getBounds(), juce::Rectangle<int>(1200 - storeW, 6, storeW, 28));
    EXPECT_EQ(row.viewRadio.getRight(), 1200 - storeW - 7);
    EXPECT_EQ(row.favoritesChip->getBounds().withX(0), juce::Rectangle<int>(0, 6, 28, 28));
    EXPECT_EQ(row.favoritesChip->getRight(), row.viewRadio.getX() - 7);
    EXPECT_EQ(row.tagChips[5]->getRight(), row.favoritesChip->getX() - 7);
    EXPECT_EQ(row.searchBox.getBounds(), juce::Rectangle<int>(0, 6, 1200 - row.preferredWidth(), 28));
    // Narrower than the fixed items: the search field has nothing, the items keep widths.
    row.setBounds(0, 0, 200, 28);
    EXPECT_EQ(row.searchBox.getWidth(), 0);
    EXPECT_EQ(row.storeChip->getWidth(), storeW);

    // The same set: no fade. Kick: out by 60 ms, relabelled, in by 120 ms.
    row.showTagSet(L::tagSet(1));
    EXPECT_EQ(row.fadePhase, -1);
    row.showTagSet(L::tagSet(L::tagSetOfClass(0)));
    ASSERT_EQ(row.fadePhase, 0);
    clock += 30.0;
    row.fadeStep();
    EXPECT_NEAR(row.tagChips[0]->getAlpha(), 0.5f, 0.01f);
    EXPECT_EQ(row.tagChips[0]->getButtonText(), "CRACK");
    clock += 30.0;
    row.fadeStep();
    EXPECT_EQ(row.tagChips[0]->getAlpha(), 0.0f);
    EXPECT_EQ(row.tagChips[0]->getButtonText(), "SUB");
    EXPECT_EQ(row.tagChips[5]->getName(), "BOOMY");
    EXPECT_EQ(row.fadePhase, 1);
    // A second set during the fade restarts it from fading out.
    clock += 20.0;
    row.showTagSet(L::tagSet(L::tagSetOfClass(7)));
    EXPECT_EQ(row.fadePhase, 0);
    clock += 60.0;
    row.fadeStep();
    EXPECT_EQ(row.tagChips[0]->getButtonText(), "PINGY") << "class 7 takes the cymbals' set";
    clock += 30.0;
    row.fadeStep();
    EXPECT_NEAR(row.tagChips[0]->getAlpha(), 0.5f, 0.01f);
    clock += 30.0;
    row.fadeStep();
    EXPECT_EQ(row.tagChips[0]->getAlpha(), 1.0f);
    EXPECT_EQ(row.fadePhase, -1);
    row.showTagSet(L::tagSet(L::tagSetOfClass(5)));
    EXPECT_EQ(row.fadePhase, -1) << "crash shares the ride's set";
    // A tag chip's click tells its mask after toggling itself.
    std::vector<unsigned> masks;
    row.onTagToggled = [&](unsigned m) { masks.push_back(m); };
    row.tagChips[2]->triggerClick();
    pumpUntil([&] { return !masks.empty(); }, 2000);
    EXPECT_EQ(masks, std::vector<unsigned>{4});
    EXPECT_TRUE(row.tagChips[2]->getToggleState());
}

}  // namespace
}  // namespace kv6::test
