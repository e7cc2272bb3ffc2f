// The edit page's standard (1480 x 920) and wide (3000 x 1200) layouts in a real
// (virtual) window: each of the page's children lands on screen where the layout
// rules put it, and a picture of each layout is written for the docs.
#include "support/FakeEditBackend.h"
#include "support/MessagePump.h"
#include "support/TableProcessor.h"
#include "ui/edit/EditView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <map>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

#ifndef KV6_WIDGET_DUMP_DIR
#define KV6_WIDGET_DUMP_DIR "."
#endif

namespace kv6::test {
namespace {

namespace edit = ui::edit;

// Each test gets a fresh page over a fake backend. `show` must run before anything is measured,
// because it sets the layout, puts the window on the desktop and lets messages run.
class LayoutDisplay : public ::testing::Test {
protected:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    std::unique_ptr<TableProcessor> processor;
    FakeEditBackend fake;
    std::unique_ptr<edit::EditView> page;
    juce::Component window;

    void SetUp() override
    {
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        // Needs the GUI initialised above. A skip here leaves `page` and `processor` null and the
        // test body does not run, but `TearDown` still does, so it must cope with both being null.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        // Xlib keeps one error handler per process, and its default one ends the program on a
        // protocol error.
        XSetErrorHandler(xserver::reportXError);
        processor = std::make_unique<TableProcessor>();
        page = std::make_unique<edit::EditView>(processor->state);
        fake.banks[0].length = 300 * 48000;  // five minutes
        // Puts 150 hits in each lane, two seconds apart at 48000 samples a second and staggered by
        // 4000 samples a lane. The last, in lane 5, is at 299 * 48000 + 20000 = 14372000, still
        // inside the length of 14400000.
        for (int lane = 0; lane < 6; ++lane)
            for (int i = 1; i < 300; i += 2)
                fake.insertHit(lane, i * 48000 + lane * 4000, 0.4f + 0.1f * lane, 0xffffffffu, 0, 0.5f, 0);
        page->model.attachBackend(&fake);
        page->model.selectLane(1);
        window.addAndMakeVisible(*page);
    }
    void TearDown() override
    {
        if (window.isOnDesktop())
            window.removeFromDesktop();
        // The page was built on `processor->state`, so it goes before the processor, and the GUI
        // goes last.
        page.reset();
        processor.reset();
        gui.reset();
    }
    void show(int w, int h, bool wide)
    {
        // Set before the bounds, since a change of size already runs a layout.
        page->wideLayout = wide;
        window.setBounds(0, 0, w, h);
        page->setBounds(window.getLocalBounds());
        if (!window.isOnDesktop())
            window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        window.setVisible(true);
        page->refreshFromModel();
        // `setBounds` lays out only when the size changes, so this call applies the refreshed
        // model even at an unchanged size.
        page->resized();
        pumpFor(300);
        ASSERT_NE(window.getPeer(), nullptr);
    }
    // Where a child of the page is on screen, relative to the page's own screen place.
    juce::Rectangle<int> onScreen(const juce::Component& c) const
    {
        // Subtracting the page's screen position makes the result independent of where the window
        // ends up on the display.
        return c.getScreenBounds() - page->getScreenPosition();
    }
    void picture(const char* name)
    {
        const juce::Image image = window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f);
        const juce::File out = juce::File(KV6_WIDGET_DUMP_DIR).getChildFile(name);
        out.getParentDirectory().createDirectory();
        // `FileOutputStream` appends to an existing file, so an old picture has to go first.
        out.deleteFile();
        juce::FileOutputStream stream(out);
        ASSERT_TRUE(stream.openedOk());
        juce::PNGImageFormat png;
        ASSERT_TRUE(png.writeImageToStream(image, stream));
        std::cout << "picture: " << out.getFullPathName() << "\n";
    }
    // Every child of the page is where its parent placed it, on screen and inside the page.
    void expectEveryChildOnScreen(const juce::Component& parent)
    {
        for (auto* c : parent.getChildren()) {
            // Skips the hidden child's whole subtree as well.
            if (!c->isVisible())
                continue;
            // A child's bounds are relative to its direct parent, so they are converted to page
            // coordinates, whatever the nesting depth, before comparing.
            const auto expected = page->getLocalArea(c->getParentComponent(), c->getBounds());
            EXPECT_EQ(onScreen(*c), expected) << c->getName();
            EXPECT_GE(c->getWidth(), 0) << c->getName();
            expectEveryChildOnScreen(*c);
        }
    }
};

TEST_F(LayoutDisplay, StandardLayoutOnScreen)
{
    show(1480, 920, false);
    const std::map<std::string, juce::Rectangle<int>> recorded{
        {"Sample pane", {0, 0, 296, 854}},
        {"Rail scroll", {1200, 12, 264, page->bottomBox.getY() - 12}},
    };
    EXPECT_EQ(onScreen(*page->samplePane), recorded.at("Sample pane"));
    EXPECT_EQ(onScreen(page->railScroll), recorded.at("Rail scroll"));
    EXPECT_EQ(onScreen(page->hitBar), juce::Rectangle<int>(10, 866, 1162, 48));
    // 1172, the same right edge as the hit bar's 10 + 1162.
    EXPECT_EQ(onScreen(page->detailLane).getRight(), 314 + 858);
    EXPECT_EQ(onScreen(page->laneOverview).getY(), 78);
    EXPECT_EQ(onScreen(page->envelopePanel).getBottom(), 908);
    EXPECT_EQ(onScreen(*page->zemCard).getX(), 1200);
    expectEveryChildOnScreen(*page);
    picture("edit-page-standard-xvfb.png");
}

TEST_F(LayoutDisplay, WideLayoutOnScreen)
{
    // Set before `show` so that its layout pass already sees the map open.
    page->samplePane->mapOpen = true;
    show(3000, 1200, true);
    EXPECT_EQ(onScreen(*page->samplePane), juce::Rectangle<int>(0, 0, 660, 1200));
    EXPECT_EQ(onScreen(page->railScroll).getX(), 3000 - 588 + 16);
    EXPECT_EQ(onScreen(*page->zemCard).getWidth(), 546);
    // 2428 + 294 = 2722. With the width of 252 the panel ends at 2974, which is also the rail's x
    // of 2428 plus the card's width of 546.
    EXPECT_EQ(onScreen(page->envelopePanel).getX(), 3000 - 588 + 16 + 294);
    EXPECT_EQ(onScreen(page->envelopePanel).getWidth(), 252);
    expectEveryChildOnScreen(*page);
    picture("edit-page-wide-xvfb.png");
}

}  // namespace
}  // namespace kv6::test
