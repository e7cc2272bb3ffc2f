// The sample pane's layout in its three modes against the layout rules, its map
// disclosure (drawing, the stored switch and what it tells the page), the switches read
// from the app-wide settings, and the page's bindings of "EDIT ZEM" and the disclosure.
#include "ui/edit/view/PageFixture.h"

#include "SamplePaneFakes.h"
#include "ui/edit/samples/SamplePane.h"

namespace kv6::test::samplepane {
namespace {

using Rect = juce::Rectangle<int>;

// Fills a layout input with fixed text and button widths, so the rectangles below follow from the
// width, height, mode and expanded flag alone and no font is measured.
edit::SamplePaneLayoutInput paneInput(int w, int h, int mode, bool expanded = true)
{
    edit::SamplePaneLayoutInput in;
    in.width = w;
    in.height = h;
    in.mode = mode;
    in.expanded = expanded;
    in.editZemWidth = 80;
    in.tabsWidth = 150;
    in.disclosureText = 110;
    // More than the standard pane can give: at width 296 the categories come out 274 wide, the 270
    // px of content plus 4, while the 296 px column of mode 2 has room for all 300.
    in.categoryWidth = 300;
    return in;
}

TEST(SamplePaneLayout, StandardModeRectangles)
{
    const auto g = edit::layoutSamplePane(paneInput(296, 854, 0));
    // N = 270, the top row at y 12 (28 high), the disclosure row at 46 (24 high).
    EXPECT_EQ(g.editZem, Rect(286 - 80, 12, 80, 28));
    EXPECT_EQ(g.tabs, Rect(16, 12, 150, 28));
    // Favourites starts 6 px after the tabs, 16 + 150 + 6 = 172. The two switches are placed back
    // from the right edge at 286: one from 262, then a 6 px gap, then the other from 232 to 256.
    EXPECT_EQ(g.favourites, Rect(172, 12, 28, 28));
    EXPECT_EQ(g.autoPreview, Rect(262, 46, 24, 24));
    EXPECT_EQ(g.heatmap, Rect(232, 46, 24, 24));
    EXPECT_EQ(g.disclosure, Rect(16, 46, 130, 24));
    // Content from y 76, 772 high: the map at its 172 limit, 8 px, then the lists.
    EXPECT_EQ(g.matchMap, Rect(16, 76, 270, 172));
    EXPECT_EQ(g.browseMap, g.matchMap);
    // The lists start at 76 + 172 + 8 = 256 and keep 772 - 180 = 592 px, so they end at 848, 6 px
    // above the pane's bottom. The two sets of list rectangles overlap on purpose, because the tab
    // decides which set is shown.
    EXPECT_EQ(g.searchBox, Rect(24, 256 + 3, 254, 28));
    EXPECT_EQ(g.fileBrowser, Rect(16, 256 + 34, 270, 592 - 34));
    EXPECT_EQ(g.categories, Rect(16, 256, 274, 28));
    EXPECT_EQ(g.rankedList, Rect(16, 256 + 36, 270, 592 - 36));
}

TEST(SamplePaneLayout, TheMapHeightByModeAndContent)
{
    struct Case {
        int mode, height;
        bool expanded;
        int map;
    };
    // Content height A = H - 82.
    const Case cases[] = {
        {0, 186, true, 0},        // A = 104: nothing left for the map
        {0, 187, true, 1},
        {0, 358, true, 172},      // A = 276
        {0, 900, true, 172},
        {0, 900, false, 0},       // collapsed
        {1, 82 + 300, true, 56},  // A - 244
        {1, 82 + 244, true, 0},
        {1, 82 + 600, true, 172},
    };
    // The map gets A - 104 in mode 0 and A - 244 in mode 1, held between 0 and 172. Height 682 in
    // mode 1 gives A = 600 and 356 px, which is cut to 172.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.height << " " << c.expanded);
        const auto g = edit::layoutSamplePane(paneInput(296, c.height, c.mode, c.expanded));
        EXPECT_EQ(g.matchMap.getHeight(), c.map);
        // The 8 px gap exists only with a map: a map 1 px high puts the categories at 76 + 1 + 8 =
        // 85, and without one they move up to 76.
        EXPECT_EQ(g.categories.getY(), 76 + c.map + (c.map > 0 ? 8 : 0));
    }
}

TEST(SamplePaneLayout, WideMapModeHasAColumnAtTheRight)
{
    const auto g = edit::layoutSamplePane(paneInput(660, 1200, 2));
    // N = 634; the column takes 296 at x = 660 - 10 - 296 and the maps the rest less 14.
    EXPECT_EQ(g.rankedList.getX(), 354);
    EXPECT_EQ(g.rankedList.getWidth(), 296);
    EXPECT_EQ(g.categories, Rect(354, 12, 300, 28));
    EXPECT_EQ(g.searchBox, Rect(362, 12 + 3, 280, 28));
    // The column starts beside the top row at y 12, not at 76, so it is 1200 - 12 - 6 = 1182 px
    // high, and the browser sits 34 px below its top.
    EXPECT_EQ(g.fileBrowser, Rect(354, 46, 296, 1182 - 34));
    EXPECT_EQ(g.matchMap.getWidth(), 634 - 296 - 14);
    // The button lines up with the right edge of the maps at 340, not with the pane's edge at 650,
    // which belongs to the column.
    EXPECT_EQ(g.editZem.getRight(), 16 + 324);
    EXPECT_EQ(g.matchMap.getY(), 76);
    // With the lists beside it the map is not held to 172 and takes the whole content height, 1118
    // px.
    EXPECT_EQ(g.matchMap.getHeight(), 1200 - 82);
}

TEST(SamplePaneLayout, NarrowOrTinyPanesLayOutAtZeroSizes)
{
    // Less its 26 px of side margins, width 20 leaves -6 and width 26 leaves 0, and heights 10 and
    // 17 are far below the 82 px taken off for the content. Plain subtraction would give negative
    // sizes, so each one has to be held at 0. Positions are not checked.
    for (const auto& [w, h] : {std::pair{0, 0}, {20, 10}, {26, 500}, {300, 17}, {40, 40}})
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " mode " << mode);
            const auto g = edit::layoutSamplePane(paneInput(w, h, mode));
            for (const Rect& r : {g.editZem, g.tabs, g.favourites, g.autoPreview, g.heatmap, g.disclosure, g.matchMap,
                                  g.browseMap, g.searchBox, g.fileBrowser, g.categories, g.rankedList}) {
                EXPECT_GE(r.getWidth(), 0);
                EXPECT_GE(r.getHeight(), 0);
            }
        }
}

class SamplePaneTest : public PageTest {
protected:
    edit::SamplePane& pane() { return *page->samplePane; }
};

TEST_F(SamplePaneTest, SwitchesComeFromTheSettingsAndBadValuesReadAsDefaults)
{
    juce::PropertySet settings;
    page->setSettings(&settings);
    EXPECT_TRUE(pane().mapOpen) << "first start: the map open";
    EXPECT_FALSE(pane().autoPreview);
    EXPECT_TRUE(pane().heatmapOn);
    settings.setValue("ui.edit.sampleMapExpanded", "banana");
    settings.setValue("ui.library.autoPreview", "1");
    settings.setValue("ui.library.mapHeatmap", "false");
    // Handing over the same set again has to read the switches anew, so setSettings must not
    // return early on an unchanged pointer.
    page->setSettings(&settings);
    // JUCE's own boolean reading turns this text into false, so an open map shows that an
    // unreadable value falls back to the default instead.
    EXPECT_TRUE(pane().mapOpen);
    EXPECT_EQ(settings.getValue("ui.edit.sampleMapExpanded"), "banana") << "nothing written back";
    EXPECT_TRUE(pane().autoPreview);
    EXPECT_FALSE(pane().heatmapOn);
    settings.setValue("ui.edit.sampleMapExpanded", "0");
    page->setSettings(&settings);
    EXPECT_FALSE(pane().mapOpen);
    EXPECT_FALSE(pane().disclosure.getToggleState());
}

TEST_F(SamplePaneTest, TheDisclosureStoresItsStateAndRelaysOutTheWidePage)
{
    juce::PropertySet settings;
    page->setSettings(&settings);
    page->setBounds(0, 0, 3000, 1200);
    page->wideLayout = true;
    // The flag was set after setBounds had already laid the page out, so the layout has to be run
    // again by hand.
    page->resized();
    EXPECT_EQ(pane().wideMode, 2);
    EXPECT_EQ(pane().getWidth(), 660);
    pane().disclosure.onClick();
    EXPECT_FALSE(pane().mapOpen);
    // The fallback passed here is true, so a missing key would fail the check; only a stored false
    // passes.
    EXPECT_FALSE(settings.getBoolValue("ui.edit.sampleMapExpanded", true));
    EXPECT_EQ(pane().wideMode, 1) << "the page laid out again";
    EXPECT_EQ(pane().getWidth(), 350);
    // In the standard layout the page keeps its layout.
    page->wideLayout = false;
    page->setBounds(0, 0, 1480, 920);
    page->resized();
    const auto before = pane().getBounds();
    // The map is closed at this point, so this opens it again, and the pane must keep the bounds
    // it had while closed.
    pane().toggleMap();
    EXPECT_TRUE(pane().mapOpen);
    EXPECT_EQ(pane().getBounds(), before);
}

TEST_F(SamplePaneTest, TheDisclosureDrawsItsTriangleByState)
{
    auto& d = pane().disclosure;
    d.setBounds(0, 0, 130, 24);
    const auto triangle = [](float x1, float y1, float x2, float y2, float x3, float y3) {
        juce::Path p;
        p.addTriangle(x1, y1, x2, y2, x3, y3);
        return p;
    };
    // The state is set without a notification, so only the drawing is under test and no click
    // handler runs.
    d.setToggleState(false, juce::dontSendNotification);
    auto rec = recordWith([&d](juce::Graphics& g) { d.paintButton(g, false, false); });
    EXPECT_PATH(rec, triangle(3, 8, 3, 16, 9, 12));
    EXPECT_FALSE(rec.inColour(role(ui::textMuted)).empty());
    d.setToggleState(true, juce::dontSendNotification);
    rec = recordWith([&d](juce::Graphics& g) { d.paintButton(g, true, false); });
    // Open, the triangle points down around (6, 12); closed, it points right with its tip at (9,
    // 12). Both the toggle state and the highlight flag differ from the first drawing, so the
    // bright colour is pinned for the two together.
    EXPECT_PATH(rec, triangle(2, 9, 10, 9, 6, 15));
    EXPECT_FALSE(rec.inColour(role(ui::textBright)).empty());
}

TEST_F(SamplePaneTest, EditZemOpensTheKitEditorOnlyForALaneWithAZem)
{
    int opened = 0;
    page->openKitEditorHook = [&opened] { ++opened; };
    model().selectLane(4);
    refresh();
    // Makes sure the lane really has no kit, so that the count of 0 below comes from the button's
    // own check.
    ASSERT_TRUE(model().laneZemInfo().missing);
    pane().editZemButton.onClick();
    EXPECT_EQ(opened, 0);
    fake.loadKit(4, "Ride", {"Bow"});
    refresh();
    pane().editZemButton.onClick();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(pane().editZemButton.getTooltip(), "View and edit every sample and dynamic group");
    EXPECT_EQ(pane().disclosure.getName(), "Sample map disclosure");
    EXPECT_EQ(pane().disclosure.getTitle(), "Similarity map");
}

TEST_F(SamplePaneTest, TheLibraryPanesShowByTab)
{
    FakeLibrary lib;
    pane().attachLibrary(lib.parts());
    // The expected rectangles are the pane's own geometry, so this checks that the attached
    // components are placed by it; the layout tests above cover the numbers.
    const auto g = pane().currentGeometry();
    EXPECT_EQ(lib.matchMap.component.getBounds(), g.matchMap);
    EXPECT_EQ(lib.ranked.component.getBounds(), g.rankedList);
    EXPECT_TRUE(lib.matchMap.component.isVisible());
    EXPECT_TRUE(lib.ranked.component.isVisible());
    EXPECT_FALSE(lib.browser.component.isVisible());
    pane().tabs.selected = 1;
    // Writing the selected tab directly does not go through a click, so the layout is run here to
    // apply the new visibility.
    pane().resized();
    EXPECT_FALSE(lib.matchMap.component.isVisible());
    EXPECT_TRUE(lib.browser.component.isVisible());
    EXPECT_TRUE(lib.search.component.isVisible());
    EXPECT_FALSE(pane().categories.isVisible());
    // An empty set of parts detaches the library. The fakes are local to this test and are
    // destroyed before the fixture's page, so the pane must let go of the components and clear its
    // hooks first.
    pane().attachLibrary({});
    EXPECT_EQ(lib.matchMap.component.getParentComponent(), nullptr);
    EXPECT_FALSE(static_cast<bool>(lib.match.onChanged)) << "the hooks no longer reach the pane";
}

}  // namespace
}  // namespace kv6::test::samplepane
