// The synth glyph texts: the path parser's grammar and the wave glyph table.
#include "ui/widgets/GlyphPaths.h"

#include <gtest/gtest.h>

namespace kv6::ui::widgets {
namespace {

// A command is a letter followed by up to six numbers. Parsing keeps what it has read when it
// meets an unknown letter, and blank text yields no commands.
TEST(GlyphPaths, Grammar)
{
    const auto cubic = parseGlyphPath("C20.5 4 22 4 23 7");
    ASSERT_EQ(cubic.size(), 1u);
    EXPECT_EQ(cubic[0].kind, 3);
    EXPECT_EQ(cubic[0].v, (std::array<float, 6>{20.5f, 4, 22, 4, 23, 7}));
    const auto stopped = parseGlyphPath("M1 -2.25 X3 4");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].v[1], -2.25f);
    const auto shortText = parseGlyphPath("  Q1 2");  // numbers missing at the end read 0
    ASSERT_EQ(shortText.size(), 1u);
    EXPECT_EQ(shortText[0].v, (std::array<float, 6>{1, 2, 0, 0, 0, 0}));
    EXPECT_TRUE(parseGlyphPath("").empty());
    EXPECT_TRUE(parseGlyphPath("   ").empty());
}

TEST(GlyphPaths, WaveTableCommandCounts)
{
    // Commands expected per wave, in table order; editing a glyph text means updating its count.
    const std::size_t counts[7] = {3, 5, 4, 6, 5, 7, 13};
    for (int w = 0; w < 7; ++w) {
        const auto c = parseGlyphPath(waveGlyphs()[static_cast<std::size_t>(w)]);
        EXPECT_EQ(c.size(), counts[w]) << w;
        // Glyphs are drawn for an area 24 wide and 14 high.
        const auto box = glyphPath(c).getBounds();
        EXPECT_GE(box.getX(), 0.0f);
        EXPECT_LE(box.getRight(), 24.0f);
        EXPECT_LE(box.getBottom(), 14.0f);
    }
    // Indices outside 0 to 6 clamp to the nearest end: -1 gives the first glyph, 9 the last.
    EXPECT_STREQ(waveGlyphFor(-1), waveGlyphs()[0]);
    EXPECT_STREQ(waveGlyphFor(9), waveGlyphs()[6]);
}

}  // namespace
}  // namespace kv6::ui::widgets
