// Shared drawing helpers: the rounded box and the soft shadow, colours from the palette.
#include "WidgetTest.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace kv6::test {
namespace {

using namespace ui::widgets;

class PaintingTest : public WidgetTest {};

TEST_F(PaintingTest, SoftShadowRings)
{
    const juce::Rectangle<float> area(100, 50, 200, 80);
    auto ops = recordWith([&](juce::Graphics& g) { paintSoftShadow(g, area, 16.0f); });
    ASSERT_EQ(ops.ops.size(), 6u) << ops.dump();
    const juce::Colour c30 = dark(30), c31 = dark(31);
    for (int k = 0; k < 6; ++k) {
        const auto& op = ops.ops[static_cast<size_t>(k)];
        ASSERT_TRUE(op.isGradient());
        const auto* grad = op.fill.gradient.get();
        const float d = static_cast<float>(k) + 0.5f;
        EXPECT_EQ(grad->point1, juce::Point<float>(area.getX() - d, area.getY() - d));
        EXPECT_EQ(grad->point2, juce::Point<float>(area.getRight() + d, area.getBottom() + d));
        const float t = 0.18f * static_cast<float>(6 - k) / 6.0f, b = 0.22f * static_cast<float>(6 - k) / 6.0f;
        EXPECT_EQ(grad->getColour(0).getAlpha(), static_cast<int>(std::lround(c31.getFloatAlpha() * t * 255.0f))) << k;
        EXPECT_EQ(grad->getColour(1).getAlpha(), static_cast<int>(std::lround(c30.getFloatAlpha() * b * 255.0f))) << k;
        EXPECT_EQ(grad->getColour(0).withAlpha(1.0f), c31.withAlpha(1.0f));
    }
    // Zero, negative and 1 px areas draw without NaN geometry.
    for (const auto& r : {juce::Rectangle<float>(0, 0, 0, 0), juce::Rectangle<float>(5, 5, -10, -3),
                          juce::Rectangle<float>(1, 1, 1, 1)}) {
        ops = recordWith([&](juce::Graphics& g) { paintSoftShadow(g, r, 0.0f); });
        for (const auto& op : ops.ops) {
            const auto bounds = op.path.getBounds();
            EXPECT_TRUE(std::isfinite(bounds.getX()) && std::isfinite(bounds.getWidth()));
        }
    }
    ui::Theme::get().setThemeIndex(1);
    ops = recordWith([&](juce::Graphics& g) { paintSoftShadow(g, area, 16.0f); });
    EXPECT_TRUE(ops.ops.empty());
}

TEST_F(PaintingTest, RoundedBoxFillThenOutline)
{
    for (const auto& r : {juce::Rectangle<float>(10, 20, 100, 40), juce::Rectangle<float>(10, 20, 0, 40)}) {
        auto ops = recordWith([&](juce::Graphics& g) {
            paintRoundedBox(g, 25, 4, r, 10.0f);
            g.fillRect(0, 0, 1, 1);  // the outline colour stays set
        });
        ASSERT_GE(ops.ops.size(), 2u) << ops.dump();
        EXPECT_EQ(ops.ops.front().colour(), dark(25));
        EXPECT_EQ(ops.ops.back().colour(), dark(4));
        if (r.getWidth() > 0) {
            EXPECT_PATH(ops, strokedRoundedRectPath({10.5f, 20.5f, 99.0f, 39.0f}, 10.0f, 1.0f));
        }
    }
}

// The box drawn in the software renderer gives the pixels of its two paths, at any origin,
// whole-number scale and corner, with opaque and translucent colours, under a parent's clip;
// short boxes, fractional boxes and scales keep the paths themselves.
TEST_F(PaintingTest, RoundedBoxGivesThePixelsOfItsPaths)
{
    struct Case {
        juce::Rectangle<float> box;
        float corner;
        float scale;
        int fill, outline;
        juce::Rectangle<int> clip{};
    };
    const Case cases[] = {
        {{0, 0, 200, 300}, 16.0f, 1.0f, 25, 4},    {{7, 3, 120, 77}, 16.0f, 1.0f, 30, 31},
        {{7, 3, 120, 77}, 4.5f, 2.0f, 30, 31},     {{11, 9, 40, 50}, 0.0f, 1.0f, 25, 4},
        {{5, 5, 60, 2 * 17 + 16}, 16.0f, 1.0f, 30, 31}, {{5, 5, 60, 2 * 17 + 15}, 16.0f, 1.0f, 30, 31},
        {{2.5f, 4, 90, 120}, 8.0f, 1.0f, 30, 31},  {{3, 4, 90, 120}, 8.0f, 1.5f, 30, 31},
        {{3, 4, 2, 120}, 1.0f, 1.0f, 30, 31},      {{3, 4, 90, 120}, 200.0f, 3.0f, 25, 4},
        // A parent's clip cutting through the box and its corner bands.
        {{7, 3, 120, 77}, 16.0f, 1.0f, 30, 31, {60, 10, 67, 200}}, {{7, 3, 120, 77}, 16.0f, 2.0f, 30, 31, {0, 0, 126, 79}},
    };
    for (const auto& c : cases) {
        auto paint = [&](bool direct) {
            juce::Image image(juce::Image::ARGB, 260, 420, true);
            juce::Graphics g(image);
            g.setGradientFill(juce::ColourGradient(juce::Colour(0xff203040), 0.0f, 0.0f, juce::Colour(0xffd0c0a0),
                                                   260.0f, 420.0f, false));
            g.fillAll();
            g.addTransform(juce::AffineTransform::scale(c.scale));
            if (!c.clip.isEmpty())
                g.reduceClipRegion(c.clip);
            if (direct) {
                const auto& theme = ui::Theme::get();
                g.setColour(theme.colour(c.fill));
                g.fillRoundedRectangle(c.box, c.corner);
                g.setColour(theme.colour(c.outline));
                g.drawRoundedRectangle({c.box.getX() + 0.5f, c.box.getY() + 0.5f, c.box.getWidth() - 1.0f,
                                        c.box.getHeight() - 1.0f},
                                       c.corner, 1.0f);
            } else {
                paintRoundedBox(g, c.fill, c.outline, c.box, c.corner);
            }
            return image;
        };
        const auto want = paint(true), got = paint(false);
        int differing = 0, largest = 0;
        for (int y = 0; y < want.getHeight(); ++y)
            for (int x = 0; x < want.getWidth(); ++x) {
                const auto a = want.getPixelAt(x, y), b = got.getPixelAt(x, y);
                differing += a != b ? 1 : 0;
                for (const auto d : {a.getRed() - b.getRed(), a.getGreen() - b.getGreen(), a.getBlue() - b.getBlue()})
                    largest = std::max(largest, std::abs(d));
            }
        // Where a clip edge meets the outline's column, JUCE's path shades that column one
        // level short of full; the straight column is full.
        if (c.clip.isEmpty()) {
            EXPECT_EQ(differing, 0) << c.box.toString() << " corner " << c.corner << " scale " << c.scale;
        }
        EXPECT_LE(largest, 1) << c.box.toString() << " corner " << c.corner << " scale " << c.scale;
    }
}

}  // namespace
}  // namespace kv6::test

namespace kv6::test {
namespace {

using namespace ui::widgets;

long differingPixels(const juce::Image& want, const juce::Image& got)
{
    long differing = 0;
    for (int y = 0; y < want.getHeight(); ++y)
        for (int x = 0; x < want.getWidth(); ++x)
            differing += want.getPixelAt(x, y) != got.getPixelAt(x, y) ? 1 : 0;
    return differing;
}

// The tight fills give the pixels of JUCE's own calls: at scales 1, 0.861 and 1.5 and
// fractional origins; under no clip, a clip cutting the shapes, an excluded hole, a
// child's clip at a fractional scale and a transparency layer; with solid and gradient
// fills, user transforms, strokes, rings and lines, whole-pixel rectangles, shapes off
// the clip, empty and unplaceable paths. The scene is painted four times with the clips changing between
// passes, so that kept tables are used, found stale and made again.
TEST(TightFills, GiveThePixelsOfJucesOwnCalls)
{
    const auto scene = [](juce::Graphics& g, int clipKind, float scale, juce::Point<float> origin) {
        g.setColour(juce::Colour(0xff102030));
        g.fillAll();
        g.addTransform(juce::AffineTransform::scale(scale).translated(origin));
        switch (clipKind) {
        case 1: g.reduceClipRegion(23, 17, 141, 97); break;
        case 2: g.excludeClipRegion({40, 30, 60, 50}); break;
        case 3: {
            // as a child component's clip at this scale
            g.reduceClipRegion(juce::Rectangle<int>(13, 9, 170, 120));
            g.setOrigin(13, 9);
            break;
        }
        case 4: g.beginTransparencyLayer(0.6f); break;
        default: break;
        }
        for (int k = 0; k < 3; ++k) {
            const float o = 7.3f * static_cast<float>(k);
            g.setColour(juce::Colour(0xc0f08040).withRotatedHue(0.2f * static_cast<float>(k)));
            tight::fillRoundedRectangle(g, {10.0f + o, 8.0f + o, 90.0f, 40.5f}, 6.0f);
            g.setColour(juce::Colour(0xffe0e0e0));
            tight::drawRoundedRectangle(g, 10.5f + o, 8.5f + o, 89.0f, 39.5f, 6.0f, 1.0f);
        }
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xff40a0ff), 0.0f, 0.0f, juce::Colour(0x2000ff00), 200.0f,
                                               150.0f, false));
        tight::fillEllipse(g, {120.25f, 60.5f, 47.0f, 33.0f});
        tight::drawEllipse(g, {30.0f, 90.0f, 40.0f, 40.0f}, 2.5f);  // a circle: JUCE's even-odd ring
        tight::drawEllipse(g, {80.0f, 95.0f, 50.0f, 30.0f}, 1.5f);
        g.setColour(juce::Colour(0xa0ffffff));
        tight::drawLine(g, 3.0f, 140.0f, 190.0f, 4.5f, 1.3f);
        juce::Path arc;
        arc.addCentredArc(100.0f, 75.0f, 40.0f, 40.0f, 0.0f, -2.3f, 2.3f, true);
        tight::strokePath(g, arc, juce::PathStrokeType(3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        tight::strokePath(g, arc, juce::PathStrokeType(2.0f), juce::AffineTransform::rotation(0.4f, 100.0f, 75.0f));
        juce::Path star;
        star.addStar({60.0f, 50.0f}, 5, 9.0f, 21.0f, 0.3f);
        tight::fillPath(g, star, juce::AffineTransform::translation(0.37f, 0.61f));
        star.setUsingNonZeroWinding(false);
        tight::fillPath(g, star, juce::AffineTransform::translation(90.0f, 10.0f));
        // whole-pixel rectangles: translucent bands over the shapes and past the edges, opaque, empty
        g.setColour(juce::Colour(0x59304050));
        tight::fillRect(g, {5, 20, 150, 46});
        g.setColour(juce::Colour(0x1fffffff));
        tight::fillRect(g, {-10, 100, 400, 7});
        tight::fillRect(g, {60, 3, 0, 40});
        g.setColour(juce::Colour(0xff203040));
        tight::fillRect(g, {2, 2, 3, 3});
        tight::fillRoundedRectangle(g, {-400.0f, -300.0f, 30.0f, 20.0f}, 4.0f);  // off every clip
        tight::fillPath(g, juce::Path());
        juce::Path far;
        far.addRectangle(-3.0e7f, 10.0f, 6.0e7f, 5.0f);  // past the table's reach: JUCE's own fill
        tight::fillPath(g, far);
        if (clipKind == 4)
            g.endTransparencyLayer();
    };
    const auto paint = [&](bool on, int clipKind, float scale, juce::Point<float> origin) {
        tight::setEnabled(on);
        juce::Image image(juce::Image::ARGB, 320, 240, true, juce::SoftwareImageType());
        {
            juce::Graphics g(image);
            scene(g, clipKind, scale, origin);
        }
        tight::setEnabled(true);
        return image;
    };
    for (const float scale : {1.0f, 0.861f, 1.5f})
        for (const auto origin : {juce::Point<float>(0.0f, 0.0f), juce::Point<float>(3.37f, 1.81f)})
            for (const int pass : {0, 1, 2, 3})
                for (int clipKind = 0; clipKind < 5; ++clipKind) {
                    const int kind = (clipKind + pass) % 5;  // each pass meets the shapes under another clip
                    const juce::Image want = paint(false, kind, scale, origin), got = paint(true, kind, scale, origin);
                    EXPECT_EQ(differingPixels(want, got), 0)
                        << "scale " << scale << " origin " << origin.toString() << " clip " << kind << " pass " << pass;
                }
    EXPECT_GT(tight::keptBytes(), 0u);
}

}  // namespace
}  // namespace kv6::test

namespace kv6::test {
namespace {

using namespace ui::widgets;

// A kept table cut by a clip that splits its rows: JUCE rewrites the rows of the copy in
// place, each gaining edges, and reads one edge past a row's last while it does. The
// clips reach the table's last row (the clip's own bottom row, the shape running past
// it), where a row packed to its edges has JUCE's scratch line right behind it. Each
// shape is painted in three passes, so its table is made, kept and used again.
TEST(TightFills, KeptTablesCutByClipsThatSplitTheirRowsGiveJucesPixels)
{
    // The clip kept, a hole cut from it, and a path clip on top.
    struct Clip {
        const char* name;
        juce::Rectangle<int> keep, hole;
        bool ellipse = false;
    };
    const std::vector<Clip> clips = {
        {"bottom cut, a hole through it", {0, 0, 200, 60}, {40, 30, 30, 50}},
        {"top cut, a hole through it", {0, 40, 200, 160}, {40, 20, 30, 40}},
        {"two columns, cut at the bottom", {0, 0, 200, 90}, {50, 0, 20, 90}},
        {"the last row holed alone", {0, 0, 200, 70}, {55, 69, 3, 1}},
        {"an ellipse, cut at the bottom", {0, 0, 320, 240}, {}, true},
    };
    struct Shape {
        const char* name;
        std::function<void(juce::Graphics&)> paint;
    };
    const std::vector<Shape> shapes = {
        // every row holds the same edges, so the last row is one of the fullest
        {"box at fractional columns",
         [](juce::Graphics& g) { tight::fillRoundedRectangle(g, {10.5f, 5.0f, 90.25f, 150.0f}, 0.0f); }},
        {"rounded box", [](juce::Graphics& g) { tight::fillRoundedRectangle(g, {12.3f, 8.0f, 120.0f, 140.0f}, 7.0f); }},
        {"ring", [](juce::Graphics& g) { tight::drawEllipse(g, {20.0f, 10.0f, 150.0f, 150.0f}, 3.0f); }},
        {"outline",
         [](juce::Graphics& g) { tight::drawRoundedRectangle(g, 30.5f, 20.5f, 120.0f, 130.0f, 5.0f, 1.0f); }},
        {"line", [](juce::Graphics& g) { tight::drawLine(g, 5.0f, 3.0f, 150.0f, 190.0f, 2.2f); }},
    };
    const auto paint = [&](bool on, const Clip& clip, const Shape& shape, float scale) {
        tight::setEnabled(on);
        juce::Image image(juce::Image::ARGB, 320, 240, true, juce::SoftwareImageType());
        {
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(scale));
            g.reduceClipRegion(clip.keep);
            if (!clip.hole.isEmpty())
                g.excludeClipRegion(clip.hole);
            if (clip.ellipse) {
                juce::Path p;
                p.addEllipse(20.0f, -40.0f, 140.0f, 120.0f);
                g.reduceClipRegion(p);
            }
            g.setColour(juce::Colour(0xd0f08040));
            shape.paint(g);
        }
        tight::setEnabled(true);
        return image;
    };
    for (const float scale : {1.0f, 1.25f})
        for (const auto& clip : clips)
            for (const auto& shape : shapes) {
                const juce::Image want = paint(false, clip, shape, scale);
                for (int pass = 0; pass < 3; ++pass) {
                    const juce::Image got = paint(true, clip, shape, scale);
                    EXPECT_EQ(differingPixels(want, got), 0)
                        << shape.name << " under " << clip.name << ", scale " << scale << ", pass " << pass;
                }
            }
}

}  // namespace
}  // namespace kv6::test
