// The lane drawing routines below the tiled strip: peak columns at the edges of the
// peak data and of the view, the release tail, the envelope's body, glow and thin
// lines, the accent box and the column copy. Software images probed by colour.
#include "ui/edit/lanes/WaveStrip.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kv6::ui::edit {
namespace {

juce::Image envelopeImage(int w, int h) { return juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType()); }

class PeakEnvelope : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme::get().setColourSafe(false);
        Theme::get().setThemeIndex(0);
    }
    void TearDown() override { Theme::get().setThemeIndex(0); }
};

// Eleven blocks of 4 samples (44 samples): 0.05, 0.10 ... 0.50, and a last block of 0.9.
std::vector<float> elevenBlocks()
{
    std::vector<float> p;
    for (int k = 0; k < 10; ++k)
        p.push_back(0.05f * static_cast<float>(k + 1));
    p.push_back(0.9f);
    return p;
}

TEST_F(PeakEnvelope, ColumnsReadTheirBlocksExactlyAtEveryEdge)
{
    const auto peaks = elevenBlocks();
    struct Case {
        const char* what;
        std::int64_t start, end;
        int columns, samplesPerPeak;
        std::vector<float> levels;  // negative: an invalid column
    };
    const Case cases[] = {
        {"one block a column, first and last", 0, 44, 11, 4,
         {0.05f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.45f, 0.5f, 0.9f}},
        {"the last column ends inside the last block", 0, 42, 3, 4, {0.15f, 0.35f, 0.9f}},
        {"the last column ends one sample into the last block", 0, 41, 1, 4, {0.9f}},
        {"the view ends on the block before it", 0, 40, 2, 4, {0.25f, 0.5f}},
        {"columns past the peak data", 0, 88, 4, 4, {0.25f, 0.9f, -1.0f, -1.0f}},
        {"columns before sample 0", -8, 8, 4, 4, {-1.0f, -1.0f, 0.05f, 0.1f}},
        {"columns narrower than a block", 0, 4, 8, 4, {0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f}},
        {"samples per peak 0 reads as 256", 0, 512, 2, 0, {0.05f, 0.1f}},
        {"samples per peak 1", 3, 5, 2, 1, {0.2f, 0.25f}},
        {"end at start", 40, 40, 3, 4, {-1.0f, -1.0f, -1.0f}},
        {"end before start", 50, 40, 2, 4, {-1.0f, -1.0f}},
        {"no columns", 0, 44, 0, 4, {}},
        {"negative columns", 0, 44, -3, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto cols = binPeakColumns(peaks.data(), peaks.size(), c.samplesPerPeak, c.start, c.end, c.columns);
        ASSERT_EQ(cols.size(), c.levels.size());
        for (std::size_t i = 0; i < cols.size(); ++i) {
            EXPECT_EQ(cols[i].valid, c.levels[i] >= 0.0f) << "column " << i;
            EXPECT_FLOAT_EQ(cols[i].level, std::max(c.levels[i], 0.0f)) << "column " << i;
        }
    }
    // No peaks: all invalid. Levels are clamped to 0..1.
    for (const auto& col : binPeakColumns(nullptr, 0, 4, 0, 44, 3))
        EXPECT_FALSE(col.valid);
    const float loud[] = {1.5f, -0.5f};
    const auto clamped = binPeakColumns(loud, 2, 4, 0, 8, 2);
    EXPECT_FLOAT_EQ(clamped[0].level, 1.0f);
    EXPECT_FLOAT_EQ(clamped[1].level, 0.0f);
    EXPECT_TRUE(clamped[1].valid);
}

TEST_F(PeakEnvelope, EveryBlockOfTheViewLandsInExactlyOneColumn)
{
    // One loud block at a time, the view's edges on and off block boundaries.
    for (const std::int64_t end : {44, 43, 42, 41}) {
        for (const int columns : {1, 3, 7, 10}) {  // each column at least a block wide
            const auto blocks = static_cast<int>((end + 3) / 4);
            for (int j = 0; j < blocks; ++j) {
                std::vector<float> peaks(11, 0.0f);
                peaks[static_cast<std::size_t>(j)] = 1.0f;
                int loud = 0;
                for (const auto& col : binPeakColumns(peaks.data(), peaks.size(), 4, 0, end, columns))
                    loud += col.level == 1.0f ? 1 : 0;
                EXPECT_EQ(loud, 1) << "end " << end << ", " << columns << " columns, block " << j;
            }
        }
    }
}

TEST_F(PeakEnvelope, TheReleaseTailFallsOverTwoWindowsAndSkipsSilentColumns)
{
    // Unchanged when a column is as wide as the window or the width is unusable.
    const std::vector<float> spike{0.0f, 1.0f, 0.0f, 0.3f};
    for (const double spc : {4.0, 5.0, 0.0, -1.0})
        EXPECT_EQ(smoothPeakTail(spike.data(), spike.size(), 4, spc), spike) << spc;
    // Window 8 samples at one sample a column: 18 taps, flat for 2, then 1/16 less a tap.
    std::vector<float> h(20, 0.1f);
    h[0] = 1.0f;
    h[5] = 0.0f;
    const auto out = smoothPeakTail(h.data(), h.size(), 8, 1.0);
    ASSERT_EQ(out.size(), h.size());
    const std::pair<std::size_t, float> expected[] = {{0, 1.0f},    {1, 1.0f},   {2, 1.0f},   {3, 0.9375f}, {4, 0.875f},
                                                      {5, 0.0f},    {6, 0.75f},  {16, 0.125f}, {17, 0.1f},  {19, 0.1f}};
    for (const auto& [i, v] : expected)
        EXPECT_FLOAT_EQ(out[i], v) << "column " << i;
}

TEST_F(PeakEnvelope, BodyGlowAndTheThinLineOfAQuietColumn)
{
    // 60 columns: a loud run at 0..4, a run of valid silent columns at 40..44, the rest
    // without data. One sample a column: a window of 4 columns.
    std::vector<PeakColumn> cols(60);
    for (int i = 0; i < 5; ++i)
        cols[static_cast<std::size_t>(i)] = {0.5f, true};
    for (int i = 40; i < 45; ++i)
        cols[static_cast<std::size_t>(i)] = {0.0f, true};
    const auto lane = Theme::get().colour(laneSnare);
    const auto draw = [&] {
        auto img = envelopeImage(60, 50);
        juce::Graphics g(img);
        paintPeakEnvelope(g, cols.data(), static_cast<int>(cols.size()), lane.getARGB(), 0, 1.0f, 1.0f, 0.0f, 25.0f, 20.0f,
                          1.0f, 1.0, -1);
        return img;
    };
    const auto dark = draw();
    // The body in the lane colour 15 % towards the plot background, 10 px each side.
    const auto body = lane.interpolatedWith(Theme::get().colour(plotBg), 0.15f);
    const auto at = dark.getPixelAt(2, 25);
    EXPECT_NEAR(at.getRed(), body.getRed(), 2);
    EXPECT_NEAR(at.getGreen(), body.getGreen(), 2);
    EXPECT_NEAR(at.getBlue(), body.getBlue(), 2);
    EXPECT_GT(dark.getPixelAt(2, 17).getAlpha(), 200);
    EXPECT_EQ(dark.getPixelAt(2, 10).getAlpha(), 0);
    // A silent valid column still shows a half-pixel line; columns without data nothing.
    EXPECT_GT(std::max(dark.getPixelAt(42, 24).getAlpha(), dark.getPixelAt(42, 25).getAlpha()), 0);
    EXPECT_EQ(dark.getPixelAt(42, 21).getAlpha(), 0);
    EXPECT_EQ(dark.getPixelAt(20, 25).getAlpha(), 0);
    // The glow, 2 px right of the run's edge, only in the dark palettes.
    EXPECT_GT(dark.getPixelAt(7, 25).getAlpha(), 0);
    Theme::get().setThemeIndex(1);
    ASSERT_TRUE(Theme::get().isLight());
    EXPECT_EQ(draw().getPixelAt(7, 25).getAlpha(), 0);
}

TEST_F(PeakEnvelope, AccentBoxAndColumnCopy)
{
    auto img = envelopeImage(30, 20);
    {
        juce::Graphics g(img);
        paintAccentBox(g, {2.0f, 2.0f, 24.0f, 14.0f}, 3.0f);
    }
    // The fill in palette entry 11, the 1.5 px line 0.75 px inside the edge in entry 10.
    const auto fill = img.getPixelAt(14, 9), soft = Theme::get().colour(accentSoft);
    // (the image holds it premultiplied: a faint fill rounds its channels)
    EXPECT_NEAR(fill.getRed(), soft.getRed(), 6);
    EXPECT_NEAR(fill.getGreen(), soft.getGreen(), 6);
    EXPECT_NEAR(fill.getBlue(), soft.getBlue(), 6);
    EXPECT_NEAR(fill.getAlpha(), soft.getAlpha(), 2);
    const auto edge = img.getPixelAt(14, 3), accentColour = Theme::get().colour(accent);
    EXPECT_NEAR(edge.getRed(), accentColour.getRed(), 24);
    EXPECT_NEAR(edge.getGreen(), accentColour.getGreen(), 24);
    EXPECT_NEAR(edge.getBlue(), accentColour.getBlue(), 24);
    EXPECT_EQ(img.getPixelAt(0, 0).getAlpha(), 0);

    // Columns clipped to both images; nothing for an empty area.
    auto source = envelopeImage(10, 4), target = envelopeImage(6, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x)
            source.setPixelAt(x, y, juce::Colour(static_cast<juce::uint8>(x * 20), static_cast<juce::uint8>(y * 50), 7,
                                                 static_cast<juce::uint8>(255)));
    copyImageColumns(source, target, 4, 5, 10);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(target.getPixelAt(3, y).getAlpha(), 0);
        EXPECT_EQ(target.getPixelAt(4, y), source.getPixelAt(4, y));
        EXPECT_EQ(target.getPixelAt(5, y), source.getPixelAt(5, y));
    }
    auto untouched = envelopeImage(6, 3);
    copyImageColumns(source, untouched, 2, 0, 3);
    copyImageColumns(source, untouched, 2, 3, 0);
    copyImageColumns(source, untouched, 12, 3, 3);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(untouched.getPixelAt(x, 0).getAlpha(), 0);
}

}  // namespace
}  // namespace kv6::ui::edit
