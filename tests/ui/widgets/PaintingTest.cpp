// Shared drawing helpers: the rounded box and the soft shadow, colours from the palette.
#include "WidgetTest.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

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
        if (c.clip.isEmpty())
            EXPECT_EQ(differing, 0) << c.box.toString() << " corner " << c.corner << " scale " << c.scale;
        EXPECT_LE(largest, 1) << c.box.toString() << " corner " << c.corner << " scale " << c.scale;
    }
}

}  // namespace
}  // namespace kv6::test
