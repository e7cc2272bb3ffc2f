// The edit page's standard (1480 x 920) and wide (3000 x 1200) layouts in a real
// (virtual) window: each of the page's children lands on screen where the layout
// rules put it, and a picture of each layout is written for the docs; the envelope
// panel with a sample's levels and an envelope, its fields where its layout puts them.
#include "ui/edit/PageGeometry.h"

#include <cmath>

// Last: it brings X11, whose macros (None, Status, ...) other headers use as names.
#include "ui/edit/EditPageWindow.h"

namespace kv6::test {
namespace {

namespace edit = ui::edit;

class LayoutDisplay : public EditPageWindow {
protected:
    void SetUp() override
    {
        if (!startPage())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        fake.banks[0].length = 300 * 48000;  // five minutes
        for (int lane = 0; lane < 6; ++lane)
            for (int i = 1; i < 300; i += 2)
                fake.insertHit(lane, i * 48000 + lane * 4000, 0.4f + 0.1f * lane, 0xffffffffu, 0, 0.5f, 0);
        page->model.attachBackend(&fake);
        page->model.selectLane(1);
        window.addAndMakeVisible(*page);
    }
    void show(int w, int h, bool wide)
    {
        page->wideLayout = wide;
        window.setBounds(0, 0, w, h);
        page->setBounds(window.getLocalBounds());
        if (!window.isOnDesktop())
            window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        window.setVisible(true);
        page->refreshFromModel();
        page->resized();
        pumpFor(300);
        ASSERT_NE(window.getPeer(), nullptr);
    }
    // Where a child of the page is on screen, relative to the page's own screen place.
    juce::Rectangle<int> onScreen(const juce::Component& c) const
    {
        return c.getScreenBounds() - page->getScreenPosition();
    }
    void picture(const char* name)
    {
        const juce::Image image = window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f);
        keepPicture(image, name);
    }
    // Every child of the page is where its parent placed it, on screen and inside the page.
    void expectEveryChildOnScreen(const juce::Component& parent)
    {
        pagegeometry::expectEveryChildOnScreen(*page, parent, [this](const juce::Component& c) { return onScreen(c); });
    }
    // The page at a recorded layout: its main children where the table has them, every
    // child where its parent put it, and the layout's picture.
    void checkRecordedLayout(const pagegeometry::Layout& layout, const char* pictureName)
    {
        page->samplePane->mapOpen = layout.mapOpen;
        show(layout.width, layout.height, layout.wide);
        pagegeometry::expectRecordedPlacements(layout, *page, [this](const juce::Component& c) { return onScreen(c); });
        expectEveryChildOnScreen(*page);
        picture(pictureName);
    }
};

TEST_F(LayoutDisplay, StandardLayoutOnScreen)
{
    checkRecordedLayout(pagegeometry::standard, "edit-page-standard-xvfb.png");
}

TEST_F(LayoutDisplay, WideLayoutOnScreen)
{
    checkRecordedLayout(pagegeometry::wide, "edit-page-wide-xvfb.png");
}

TEST_F(LayoutDisplay, EnvelopePanelOnScreen)
{
    // A 0.8 s sample decaying over 160 bars; 20 + 150 + 300 ms on lane 1's own channel.
    ui::edit::LayerWaveform wave;
    for (int i = 0; i < 160; ++i)
        wave.values.push_back(std::exp(-static_cast<float>(i) / 40.0f) * (0.8f + 0.2f * static_cast<float>(i % 3)));
    wave.seconds = 0.8;
    fake.waveforms[{1, -1}] = wave;
    page->model.panels.lanes[1].layers[0].curveA = 20.0f;
    page->model.panels.lanes[1].layers[0].curveB = 150.0f;
    page->model.panels.lanes[1].layers[0].curveC = 300.0f;
    show(1480, 920, false);
    auto& env = page->envelopePanel;
    ASSERT_TRUE(env.isShowing());
    ASSERT_EQ(env.levels.size(), 160u);
    ASSERT_TRUE(env.envelopeSet);
    EXPECT_EQ(env.attackField.valueText(), "20 ms");
    EXPECT_EQ(env.holdField.valueText(), "150 ms");
    EXPECT_EQ(env.releaseField.valueText(), "300 ms");
    // The fields' row at h - 42 from x 12, (F - 12) / 3 wide with 6 px gaps, on screen.
    const int w = env.getWidth(), h = env.getHeight();
    ASSERT_GE(h, 131);
    const int F = w - 24, each = (F - 12) / 3;
    const auto origin = onScreen(env).getPosition();
    EXPECT_EQ(onScreen(env.attackField), juce::Rectangle<int>(12, h - 42, each, 36) + origin);
    EXPECT_EQ(onScreen(env.holdField), juce::Rectangle<int>(18 + each, h - 42, each, 36) + origin);
    EXPECT_EQ(onScreen(env.releaseField), juce::Rectangle<int>(24 + 2 * each, h - 42, F - 2 * each - 12, 36) + origin);
    for (auto* f : {&env.attackField, &env.holdField, &env.releaseField})
        EXPECT_TRUE(f->isEnabled() && f->isShowing()) << f->getName();
    // The attack handle is where the hit test finds it: x of 20 ms over the 0.8 s span.
    const float x = env.timeX(0.02, env.shownSpan());
    EXPECT_EQ(env.hitTestHandle(x, 9.0f), 1);
    expectEveryChildOnScreen(env);
    const juce::Image image = window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f);
    const auto at = [&](float px, float py) {
        return image.getPixelAt(origin.x + static_cast<int>(px), origin.y + static_cast<int>(py));
    };
    // The first bar is lit in the level colour; the graph right of the release end is bare.
    const float yG = env.graphHeight() + 5.0f;
    EXPECT_GT(at(14.0f, yG - 4.0f).getRed(), 150) << at(14.0f, yG - 4.0f).toString();
    picture("envelope-panel-xvfb.png");
}

TEST_F(LayoutDisplay, VelocityMapFlashOnScreen)
{
    // Three dynamic groups; a trigger of sample 2 at velocity 0.6, 50 ms old.
    fake.levels[{1, -1}] = {{1, 0.2f}, {2, 0.5f}, {3, 0.8f}};
    page->panelTabs.selected = 1;
    show(1480, 920, false);
    auto& map = page->velocityMap;
    ASSERT_TRUE(map.isShowing());
    ASSERT_EQ(map.computeBands().size(), 3u);
    map.flashValid = true;
    map.flashGroup = 2;
    map.flashVelocity = 0.6f;
    map.flashStartLevel = 0.0f;
    map.now = 10.0;
    map.flashTime = 9.95;
    ASSERT_GT(map.flashLevel(), 0.5f);
    const juce::Image image = window.createComponentSnapshot(window.getLocalBounds(), true, 1.0f);
    // The dot sits inside group 2's band, at velocity 0.6 on the straight curve.
    const auto band = *map.flashWindow(2);
    EXPECT_LT(band.first, 0.6f);
    EXPECT_GT(band.second, 0.6f);
    const auto origin = onScreen(map).getPosition();
    const float x = 12.0f + 0.6f * map.plotWidth();
    const float y = 17.0f + map.curveHeight() * static_cast<float>(1.0 - map.response(0.6) / map.responseScale());
    const auto dot = image.getPixelAt(origin.x + static_cast<int>(x) + 2, origin.y + static_cast<int>(y) - 2);
    EXPECT_GT(std::min({dot.getRed(), dot.getGreen(), dot.getBlue()}), 180) << dot.toString();
    picture("velocity-map-flash-xvfb.png");
}

}  // namespace
}  // namespace kv6::test
