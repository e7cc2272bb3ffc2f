// Shared drawing helpers: the rounded box and the soft shadow, colours from the palette.
#include "WidgetTest.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace kv6::test
