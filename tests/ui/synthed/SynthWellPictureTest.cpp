// The curve wells' cached pictures in the real overlay: reused while what a well draws
// holds, rendered again once when a bound knob, the hover, the palette or the size
// changes, and pixel for pixel what drawing directly gives, at device scales 1 and 2.
#include "SynthOverlayFixture.h"

#include "ui/widgets/PaintCache.h"
#include "ui/widgets/Theme.h"

#include <functional>

namespace kv6::ui::synthed {
namespace {

// Pixels of two images of one size that differ in any channel.
int differingPixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return -1;
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt(x, y).getARGB() != b.getPixelAt(x, y).getARGB() ? 1 : 0;
    return n;
}

// The component's own paint at (9, 7) of a page in the card colour, at a device scale.
juce::Image paintOnPage(juce::Component& well, int scale)
{
    juce::Image page(juce::Image::ARGB, (well.getWidth() + 20) * scale, (well.getHeight() + 20) * scale, false);
    page.clear(page.getBounds(), Theme::get().colour(bgRaised));
    juce::Graphics g(page);
    g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
    g.setOrigin(9, 7);
    well.paint(g);
    return page;
}

juce::Image paintDirectly(juce::Component& well, int scale)
{
    widgets::setImageCachesEnabled(false);
    auto page = paintOnPage(well, scale);
    widgets::setImageCachesEnabled(true);
    return page;
}

struct WellCase {
    const char* what;
    std::function<SynthWell&(SynthEditOverlay&)> well;
    std::function<juce::Slider*(SynthEditOverlay&)> knob;  // a knob the well's drag writes
};

TEST_F(SynthOverlay, WellPicturesAreReusedRedrawnOnceOnAChangeAndMatchTheDirectPixels)
{
    const WellCase cases[] = {
        {"pitch", [](SynthEditOverlay& o) -> SynthWell& { return o.pitchCurve; },
         [](SynthEditOverlay& o) { return o.pitchCurve.pitchEnvKnob; }},
        {"noise", [](SynthEditOverlay& o) -> SynthWell& { return o.noiseShape; },
         [](SynthEditOverlay& o) { return o.noiseShape.noiseFreqKnob; }},
        {"filter", [](SynthEditOverlay& o) -> SynthWell& { return o.filterShape; },
         [](SynthEditOverlay& o) { return o.filterShape.resoKnob; }},
        {"envelope", [](SynthEditOverlay& o) -> SynthWell& { return o.envClick; },
         [](SynthEditOverlay& o) { return o.envClick.clickKnob; }},
        {"velocity", [](SynthEditOverlay& o) -> SynthWell& { return o.velocityCurve; },
         [](SynthEditOverlay& o) { return o.velocityCurve.levelKnob; }},
        {"blend", [](SynthEditOverlay& o) -> SynthWell& { return o.blendTimeline; },
         [](SynthEditOverlay& o) { return o.blendTimeline.duckKnob; }},
        {"wave", [](SynthEditOverlay& o) -> SynthWell& { return o.waveCycle; },
         [](SynthEditOverlay&) -> juce::Slider* { return nullptr; }},
    };
    for (int scale : {1, 2}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(scale));
            SynthEditOverlay o(deps(1));
            o.setBounds(0, 0, 1480, 844);
            SynthWell& well = c.well(o);
            ASSERT_GT(well.getWidth(), 40);
            // Two paints of one look render it once; more paints copy it.
            auto expectOneRender = [&](const char* after) {
                SCOPED_TRACE(after);
                const int before = well.pictureRenders();
                const juce::Image direct = paintDirectly(well, scale);
                for (int paint = 0; paint < 4; ++paint)
                    EXPECT_EQ(differingPixels(paintOnPage(well, scale), direct), 0) << "paint " << paint;
                EXPECT_EQ(well.pictureRenders(), before + 1);
            };
            expectOneRender("first look");
            if (juce::Slider* k = c.knob(o)) {
                drag(*k, {k->getMinimum() + 0.37 * (k->getMaximum() - k->getMinimum())});
                expectOneRender("a bound knob moved");
            }
            Theme::get().setThemeIndex(1);
            expectOneRender("another palette");
            Theme::get().setThemeIndex(0);
            expectOneRender("the palette back");
            well.setSize(well.getWidth() - 30, well.getHeight() + 6);
            expectOneRender("a new size");
        }
    }
}

TEST_F(SynthOverlay, HoversAndCurvesPastTheWellsSoftEdgeMatchTheDirectPixels)
{
    SynthEditOverlay o(deps(1));
    o.setBounds(0, 0, 1480, 844);
    auto expectSame = [](SynthWell& well, const char* what) {
        const juce::Image direct = paintDirectly(well, 1);
        for (int paint = 0; paint < 3; ++paint)
            EXPECT_EQ(differingPixels(paintOnPage(well, 1), direct), 0) << what << " paint " << paint;
    };
    for (std::uint32_t law : {1u, 2u, 3u, 0u}) {
        o.velocityCurve.hoveredLaw = law;
        const int before = o.velocityCurve.pictureRenders();
        expectSame(o.velocityCurve, "hovered law");
        EXPECT_EQ(o.velocityCurve.pictureRenders(), before + 1) << law;
    }
    // A flipped envelope hangs below the plot, over the box's soft bottom edge.
    ASSERT_FALSE(o.blendTimeline.envelope.empty());
    o.record.polarity = 1;
    expectSame(o.blendTimeline, "flipped envelope");
    // The DECAY label past the plot's right end.
    o.record.decay = 500.0f;
    o.record.attack = 200.0f;
    expectSame(o.envClick, "DECAY at the right edge");
}

// The hero views copy their cached pictures as JUCE's blit does, after a render too.
TEST_F(SynthOverlay, HeroCopiesMatchJucesBlitPixelForPixel)
{
    SynthEditOverlay o(deps(1));
    o.setBounds(0, 0, 1480, 844);
    for (juce::Component* hero : {static_cast<juce::Component*>(&o.heroScope), static_cast<juce::Component*>(&o.heroSpectrum)}) {
        SCOPED_TRACE(hero->getName());
        for (int round = 0; round < 2; ++round) {
            const juce::Image direct = paintDirectly(*hero, 1);
            for (int paint = 0; paint < 2; ++paint)
                EXPECT_EQ(differingPixels(paintOnPage(*hero, 1), direct), 0) << "round " << round << " paint " << paint;
            o.heroScope.dirty = o.heroSpectrum.dirty = true;
        }
    }
}

}  // namespace
}  // namespace kv6::ui::synthed
