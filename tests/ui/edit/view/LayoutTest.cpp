// The page's layouts over the scriptable backend: the standard column split, the
// bottom panel's growth, the wide layout's pane modes and hit-bar placement, the
// edit-locked rail, and bad sizes that must never give a child a negative size.
#include "PageFixture.h"

#include "ui/widgets/Fonts.h"

#include <cmath>

namespace kv6::test {
namespace {

// Gives the page a size and a layout mode without opening a window, then compares its children's
// bounds and its stored areas with rectangles worked out by hand. A field that steers the layout,
// such as the edit lock or the open map, is set before size(), which runs the layout. The last
// tests use the same page for the caption's hover area, the theme's colours and the zoom
// announcements. The fixture builds a new page for each test, but the theme is shared and has to
// be put back.
class LayoutTest : public PageTest {
protected:
    // JUCE calls resized() from setBounds() only when the size differs, so the explicit call makes
    // a changed mode or field take effect at an unchanged size too. Leaving out the last argument
    // puts the page back in the standard layout.
    void size(int w, int h, bool wide = false)
    {
        page->wideLayout = wide;
        page->setBounds(0, 0, w, h);
        page->resized();
    }
    // Walks down through all descendants, hidden ones included, since getChildren() lists those
    // too. The parent passed in is not itself checked.
    static void expectSane(const juce::Component& parent)
    {
        for (auto* c : parent.getChildren()) {
            EXPECT_GE(c->getWidth(), 0) << c->getName();
            EXPECT_GE(c->getHeight(), 0) << c->getName();
            expectSane(*c);
        }
    }
};

// The columns meet at x 296 and 1184: the pane has the left 296 px and the rail the right 296
// (1480 - 1184). The middle areas start 18 px after the first edge (314) and stop 12 px before the
// second (314 + 858 = 1172). The rail's box is inset 10 px in its column, and its scroll area 6 px
// more on each side: 1194 + 6 = 1200, 276 - 12 = 264.
TEST_F(LayoutTest, StandardColumns)
{
    size(1480, 920);
    EXPECT_EQ(page->samplePane->getBounds(), juce::Rectangle<int>(0, 0, 296, 920 - 66));
    EXPECT_EQ(page->paneBox, juce::Rectangle<int>(10, 6, 296 - 14, 920 - 66 - 6));
    EXPECT_EQ(page->hitBar.getBounds(), juce::Rectangle<int>(10, 920 - 54, 1184 - 10 - 12, 48));
    EXPECT_EQ(page->toolbarArea, juce::Rectangle<int>(314, 32, 1184 - 296 - 30, 34));
    EXPECT_EQ(page->waveArea, juce::Rectangle<int>(314, 78, 1184 - 296 - 30, 920 - 66 - 78));
    EXPECT_EQ(page->railBox, juce::Rectangle<int>(1194, 6, 276, 908));
    EXPECT_EQ(page->railScroll.getX(), 1200);
    EXPECT_EQ(page->railScroll.getWidth(), 264);
    // The bottom panel sits at the rail's bottom, between 130 and 248 px high.
    const auto box = page->bottomBox;
    // The rail's usable height is 920 - 24 = 896, starting at y 12, so the panel has to end at
    // 908.
    EXPECT_EQ(box.getBottom(), 12 + 896);
    EXPECT_GE(box.getHeight(), 130);
    EXPECT_LE(box.getHeight(), 248);
    EXPECT_EQ(page->railScroll.getBottom(), box.getY());
    EXPECT_EQ(page->panelTabs.getY(), box.getY() + 3);
    EXPECT_EQ(page->panelTabs.getHeight(), 28);
    EXPECT_EQ(page->envelopePanel.getY(), box.getY() + 37);
    EXPECT_EQ(page->envelopePanel.getBottom(), box.getBottom());
    EXPECT_TRUE(page->envelopePanel.isVisible());
    EXPECT_FALSE(page->velocityMap.isVisible());
}

// The rail keeps its full 296 px when space is short, so the pane gets 500 - 296 = 204 and the
// toolbar and wave areas shrink to zero width, not below.
TEST_F(LayoutTest, FiveHundredWideHasNoMiddle)
{
    size(500, 700);
    EXPECT_EQ(page->railBox.getX(), 204 + 10);
    EXPECT_EQ(page->railScroll.getWidth(), 264);
    EXPECT_EQ(page->samplePane->getWidth(), 204);
    EXPECT_EQ(page->toolbarArea.getWidth(), 0);
    EXPECT_EQ(page->waveArea.getWidth(), 0);
    expectSane(*page);
}

TEST_F(LayoutTest, BottomPanelGrowsWithFreeHeight)
{
    // The rail's content height C against the rail height E decides h2.
    struct Row {
        int height;
    } rows[] = {{600}, {800}, {1000}, {1400}, {2000}};
    for (const auto& r : rows) {
        // The layout has to run before C is read, since C is the content's height after it. With E
        // - C = 200, h2 is (200 - 12) / 2 = 94 and the box is 200 high. Below 131 free, h2 stays
        // at 59, giving 130; from 248 free it stops at 118, giving 248. The outer minimum keeps
        // the box from being taller than the rail.
        size(1480, r.height);
        const int E = r.height - 24;
        const int C = page->railContent.getHeight();
        const int h2 = E - C < 131 ? 59 : std::min((E - C - 12) / 2, 118);
        EXPECT_EQ(page->bottomBox.getHeight(), std::min(2 * h2 + 12, E)) << r.height;
    }
    size(1480, 2000);
    EXPECT_EQ(page->bottomBox.getHeight(), 248);  // far more than 500 px free
}

// The row count is written straight into the panel's shown state, so only the layout can turn it
// into a height. Both results fit 36 px plus 48 px a row: 36 + 3 * 48 = 180 and 36 + 4 * 48 = 228.
TEST_F(LayoutTest, LayersHeightByRows)
{
    page->layersPanel->shown.shownRows = 3;
    size(1480, 920);
    EXPECT_EQ(page->layersPanel->getHeight(), 180);
    page->layersPanel->shown.shownRows = 4;
    size(1480, 921);
    EXPECT_EQ(page->layersPanel->getHeight(), 228);
}

TEST_F(LayoutTest, TabsSwitchThePanel)
{
    size(1480, 920);
    // Picking a tab swaps the visible panel with no new layout. That works because both panels
    // hold the same bounds, including the one that is hidden.
    page->panelTabs.pick(1);
    EXPECT_TRUE(page->velocityMap.isVisible());
    EXPECT_FALSE(page->envelopePanel.isVisible());
    EXPECT_EQ(page->velocityMap.getBounds(), page->envelopePanel.getBounds());
}

TEST_F(LayoutTest, EditLockHidesThePanelsAndGivesTheRailTheHeight)
{
    page->hitEditingLock = true;
    size(1480, 920);
    EXPECT_FALSE(page->panelTabs.isVisible());
    EXPECT_FALSE(page->envelopePanel.isVisible());
    EXPECT_FALSE(page->velocityMap.isVisible());
    EXPECT_TRUE(page->bottomBox.isEmpty());
    EXPECT_EQ(page->railScroll.getHeight(), 920 - 24);
}

// Mode 2 needs both an open map and a width of at least 2338; failing either, the pane is 350 px
// wide. At 900 the space left of the rail is only 900 - 588 = 312, so the pane is cut to that.
TEST_F(LayoutTest, WidePaneModesAndRail)
{
    struct Row {
        int width;
        bool mapOpen;
        int mode, paneWidth;
    } rows[] = {{2338, true, 2, 660}, {2337, true, 1, 350}, {3000, false, 1, 350}, {900, true, 1, 312}};
    for (const auto& r : rows) {
        page->samplePane->mapOpen = r.mapOpen;
        size(r.width, 1000, true);
        EXPECT_EQ(page->samplePane->wideMode, r.mode) << r.width;
        EXPECT_EQ(page->samplePane->getWidth(), r.paneWidth) << r.width;
        EXPECT_EQ(page->samplePane->getHeight(), 1000);
        const int A = r.width - 588;
        EXPECT_EQ(page->railBox, juce::Rectangle<int>(A + 10, 6, 568, 988)) << r.width;
        EXPECT_EQ(page->zemCard->getWidth(), 546);
        EXPECT_EQ(page->layersPanel->getWidth(), 252);
        // The bottom panel takes a 252 px column that starts 294 px into the rail's content, and
        // 294 + 252 = 546 is the width of the card.
        EXPECT_EQ(page->bottomBox.getX(), A + 16 + 294);
        EXPECT_EQ(page->bottomBox.getWidth(), 252);
        EXPECT_GE(page->bottomBox.getHeight(), 130);
        EXPECT_EQ(page->panelTabs.getY(), page->bottomBox.getY() + 9);
        EXPECT_LE(page->panelTabs.getWidth(), 240);
        EXPECT_EQ(page->envelopePanel.getY(), page->bottomBox.getY() + 37);
    }
}

TEST_F(LayoutTest, WideHitBarInlineRule)
{
    // The label's width depends on the font in use, so the threshold is measured here with the
    // label's text instead of being written as a fixed number.
    const int ideal = page->hitBarIdealWidth();
    const juce::Font font = ui::widgets::makeFont({10.5f, 800, 1.5f});
    const int need = static_cast<int>(std::ceil(ui::widgets::textWidth(font, "HIT VELOCITY:").width)) + 800;
    // The middle width is W - 588 - (350 + 18) - 12 with the narrow pane.
    const auto middle = [](int W) { return W - 588 - 368 - 12; };
    // Adds back all that the layout takes from the page's width, giving the narrowest page on
    // which the bar still fits inline. The assertion after size() checks this sum against
    // middle().
    const int exact = ideal + need + 7 + 12 + 588 + 368 + 12;
    page->samplePane->mapOpen = false;
    size(exact, 1000, true);
    ASSERT_EQ(middle(exact) - 12, ideal + need + 7);
    EXPECT_TRUE(page->hitBarInline);
    EXPECT_TRUE(page->hitBar.inlineLayout);
    EXPECT_EQ(page->hitBar.getBounds(), juce::Rectangle<int>(368, 10, ideal, 34));
    EXPECT_EQ(page->waveArea.getY(), 10 + 34 + 10);
    // One pixel less sends the bar back to the bottom strip, and the wave area starts at 56
    // instead of 54 because the gap above it is then 12 px, not 10.
    size(exact - 1, 1000, true);
    EXPECT_FALSE(page->hitBarInline);
    EXPECT_EQ(page->hitBar.getY(), 1000 - 54);
    EXPECT_EQ(page->waveArea.getY(), 10 + 34 + 12);
}

TEST_F(LayoutTest, BadSizesGiveNoNegativeChildren)
{
    // One page goes through all the sizes in both modes, so shrinking from a large layout is
    // covered too. At 296 wide the wide rail's 588 px do not fit, and at 60 high the bottom
    // strip's 66 px do not.
    for (bool wide : {false, true})
        for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {1110, 690}, {3000, 1200}, {296, 60}, {40, 3000}}) {
            size(w, h, wide);
            expectSane(*page);
        }
}

TEST_F(LayoutTest, TooltipOnlyOverTheCaptionsText)
{
    size(1480, 920);
    page->caption.hoverText = "Maple Snare (Rim)";
    // The text covers x from 600 up to but not including 600 + 120 = 720, though the rectangle
    // runs on to 800. Its rows are 32 to 65, so y 66 is already outside.
    page->captionRect = {600, 32, 200, 34};
    page->captionEnd = 120;
    EXPECT_TRUE(page->overCaptionText({601, 40}));
    EXPECT_TRUE(page->overCaptionText({719, 65}));
    EXPECT_FALSE(page->overCaptionText({720, 40}));  // the caption's empty tail
    EXPECT_FALSE(page->overCaptionText({650, 66}));
    page->caption.hoverText.clear();
    EXPECT_FALSE(page->overCaptionText({601, 40}));
}

}  // namespace
}  // namespace kv6::test

namespace kv6::test {
namespace {

TEST_F(LayoutTest, ThemeRecoloursTheVelocityFieldAtOnce)
{
    auto& theme = ui::Theme::get();
    const int before = theme.themeIndex();
    // Going to 1 and then 0 guarantees at least one real change whichever theme was active. The
    // page is not refreshed in between, so the field has to follow the theme by itself.
    for (int index : {1, 0}) {
        theme.setThemeIndex(index);
        EXPECT_EQ(page->velocityField.findColour(juce::TextEditor::backgroundColourId), theme.colour(ui::bgInset));
        EXPECT_EQ(page->velocityField.findColour(juce::TextEditor::textColourId), theme.colour(ui::textBright));
        EXPECT_EQ(page->velocityField.findColour(juce::TextEditor::focusedOutlineColourId), theme.colour(ui::accent));
    }
    theme.setColourSafe(true);
    EXPECT_EQ(page->velocityField.findColour(juce::TextEditor::textColourId), theme.colour(ui::textBright));
    theme.setColourSafe(false);
    theme.setThemeIndex(before);
}

TEST_F(LayoutTest, ZoomIsAnnouncedOnlyWhenItChanges)
{
    size(1480, 920);
    std::vector<int> heard;
    // Added after size(), so anything announced during the layout is not in the list.
    page->zoomListeners.push_back([&heard](int v) { heard.push_back(v); });
    auto& lane = page->detailLane.state;
    lane.visibleSamples = 48000.0 * 10;
    lane.viewStartSample = 0;
    page->announceZoom();
    ASSERT_EQ(heard, std::vector<int>{0});
    EXPECT_DOUBLE_EQ(page->zoomAnnounced.ratio, 480000.0 / page->detailLane.getWidth());
    page->announceZoom();
    EXPECT_EQ(heard.size(), 1u) << "the same zoom and start";
    // Half of 1e-9 times the width changes the ratio by 0.5e-9 samples per pixel, which is under
    // the tolerance.
    lane.visibleSamples += 1.0e-9 * page->detailLane.getWidth() / 2.0;
    page->announceZoom();
    EXPECT_EQ(heard.size(), 1u) << "a change below 1e-9 samples per pixel";
    lane.viewStartSample = 4800;
    page->announceZoom();
    EXPECT_EQ(heard.size(), 2u) << "the window start moved";
    lane.visibleSamples = 48000.0;
    page->announceZoom();
    EXPECT_EQ(heard.size(), 3u);
    EXPECT_EQ(page->zoomAnnounced.count, 3u);
    // No width: nothing to announce.
    page->detailLane.setBounds({});
    // The span doubles, which would be announced at a normal width, so the silence can only come
    // from the empty bounds.
    lane.visibleSamples = 96000.0;
    page->announceZoom();
    EXPECT_EQ(heard.size(), 3u);
}

}  // namespace
}  // namespace kv6::test
