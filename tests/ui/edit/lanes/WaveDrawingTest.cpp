// The waveform drawing core: the tiled strip's layout and its seam-free drawing at
// device scales 1 and 2 (composite at 1.5), the rounded-card plan, the column sources
// of the wave cache and their exact limits, the tap table, the tile renderer's dots,
// full-level height and fixed colour, and the tile extension's device columns.
// Software images, probed by colour; the palette is the dark one.
#include "ui/edit/lanes/WaveCache.h"
#include "ui/edit/lanes/WaveStrip.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv6::ui::edit {
namespace {

constexpr float kWaveNaN = std::numeric_limits<float>::quiet_NaN();

juce::Image softImage(int w, int h) { return juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType()); }

// A source whose every pixel differs from its neighbours.
juce::Image patterned(int w, int h)
{
    auto img = softImage(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelAt(x, y, juce::Colour(static_cast<juce::uint8>(x * 7), static_cast<juce::uint8>(y * 13),
                                              static_cast<juce::uint8>(x ^ y), static_cast<juce::uint8>(255)));
    return img;
}

class WaveDrawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        Theme::get().setColourSafe(false);
        Theme::get().setThemeIndex(0);
    }
    juce::Component owner;
};

TEST_F(WaveDrawing, StripLayouts)
{
    struct Case {
        int width, split;
        bool tiling;
        std::vector<StripTile> tiles;
    };
    const Case cases[] = {
        {63, 0, true, {{0, 63, 0, 63}}},
        {64, 0, true, {{0, 64, 0, 64}}},
        {191, 0, true, {{0, 95, 0, 103}, {95, 191, 87, 191}}},
        {192, 0, true, {{0, 64, 0, 72}, {64, 128, 56, 136}, {128, 192, 120, 192}}},
        {300, 100, true, {{0, 100, 0, 108}, {100, 166, 92, 174}, {166, 233, 158, 241}, {233, 300, 225, 300}}},
        {300, 300, true, {{0, 300, 0, 300}}},
        {300, 0, false, {{0, 300, 0, 300}}},
    };
    for (const Case& c : cases) {
        TiledStrip strip;
        strip.tilingEnabled = c.tiling ? 1 : 0;
        strip.rebuild(patterned(c.width, 4), c.split);
        ASSERT_EQ(strip.tiles.size(), c.tiles.size()) << c.width << " split " << c.split;
        for (std::size_t i = 0; i < c.tiles.size(); ++i) {
            EXPECT_EQ(strip.tiles[i].start, c.tiles[i].start) << c.width << " tile " << i;
            EXPECT_EQ(strip.tiles[i].end, c.tiles[i].end);
            EXPECT_EQ(strip.tiles[i].overlapStart, c.tiles[i].overlapStart);
            EXPECT_EQ(strip.tiles[i].overlapEnd, c.tiles[i].overlapEnd);
            EXPECT_EQ(strip.images[i].getWidth(), c.tiles[i].overlapEnd - c.tiles[i].overlapStart);
        }
    }
}

// Draws the strip and a one-image reference at a device scale; whether every pixel
// agrees.
void expectSeamFree(float scale)
{
    const int w = 300, h = 20;
    const auto source = patterned(w, h);
    TiledStrip strip;
    strip.tilingEnabled = 1;
    TiledStrip::UploadStats stats;
    strip.stats = &stats;
    strip.rebuild(source, 100);
    ASSERT_EQ(strip.tiles.size(), 4u);
    const int dw = static_cast<int>(std::ceil(w * scale)), dh = static_cast<int>(std::ceil(h * scale));
    juce::Component owner;
    auto tiled = softImage(dw, dh), reference = softImage(dw, dh);
    const juce::Rectangle<float> dest(0.0f, 0.0f, static_cast<float>(w) / scale, static_cast<float>(h) / scale);
    {
        juce::Graphics g(tiled);
        g.addTransform(juce::AffineTransform::scale(scale));
        strip.drawTo(g, owner, dest);
    }
    {
        juce::Graphics g(reference);
        g.addTransform(juce::AffineTransform::scale(scale));
        g.drawImageTransformed(source, juce::AffineTransform::scale(1.0f / scale));
    }
    int differing = 0;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            differing += tiled.getPixelAt(x, y) != reference.getPixelAt(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0) << "scale " << scale;
    EXPECT_EQ(stats.uploads, 4u);  // every tile drawn dirty once
    EXPECT_EQ(stats.copyBytes, (108.0 + 82 + 83 + 75) * 4 * h);
}

TEST_F(WaveDrawing, TilesDrawSeamFreeAtWholeScalesAndThroughOneCompositeElsewhere)
{
    expectSeamFree(1.0f);
    expectSeamFree(2.0f);

    TiledStrip strip;
    strip.tilingEnabled = 1;
    TiledStrip::UploadStats stats;
    strip.stats = &stats;
    strip.rebuild(patterned(300, 20), 100);
    auto img = softImage(450, 30);
    for (int pass = 0; pass < 2; ++pass) {
        juce::Graphics g(img);
        g.addTransform(juce::AffineTransform::scale(1.5f));
        strip.drawTo(g, owner, {0.0f, 0.0f, 200.0f, 13.333333f});
    }
    EXPECT_EQ(stats.uploads, 1u);  // one full-size refill; the second draw reuses it
    EXPECT_EQ(stats.uploadBytes, 300.0 * 4 * 20);
    EXPECT_TRUE(strip.composite.isValid());
}

TEST_F(WaveDrawing, RefreshTouchesOnlyTheTilesThatHoldTheColumns)
{
    TiledStrip strip;
    strip.tilingEnabled = 1;
    strip.rebuild(patterned(300, 4), 100);
    std::fill(strip.dirty.begin(), strip.dirty.end(), 0);
    strip.refreshColumns(patterned(300, 4), 240, 10, 4);
    EXPECT_EQ(strip.dirty, (std::vector<std::uint8_t>{0, 0, 1, 1}));  // 240 lies in tile 2's overlap
    strip.refreshColumns(patterned(300, 4), 160, 4, 4);  // in tile 1 and the overlap of tile 2
    EXPECT_EQ(strip.dirty, (std::vector<std::uint8_t>{0, 1, 1, 1}));
    strip.refreshColumns(patterned(300, 4), 400, 10, 4);  // past the strip: nothing
    strip.refreshColumns(patterned(300, 4), 10, 0, 4);
}

TEST_F(WaveDrawing, CornerPlans)
{
    const juce::Rectangle<int> clip(0, 0, 200, 100);
    EXPECT_EQ(planCornerClip(clip, true, {10.5f, 10.0f, 100.0f, 50.0f}, 10.0f).mode, 1);
    EXPECT_EQ(planCornerClip(clip, true, {10.0f, 10.0f, 100.0f, 50.0f}, 0.0f).mode, 0);
    EXPECT_EQ(planCornerClip(clip, false, {10.0f, 10.0f, 100.0f, 50.0f}, 10.0f).mode, 0);
    EXPECT_EQ(planCornerClip({40, 25, 20, 10}, true, {10.0f, 10.0f, 100.0f, 50.0f}, 10.0f).mode, 0);  // middle only
    EXPECT_EQ(planCornerClip(clip, true, {10.0f, 10.0f, 15.0f, 50.0f}, 10.0f).mode, 1);               // narrower than 2 r
    const auto plan = planCornerClip(clip, true, {10.0f, 10.0f, 100.0f, 50.0f}, 9.5f);
    EXPECT_EQ(plan.mode, 2);
    EXPECT_EQ(plan.bounds, juce::Rectangle<int>(10, 10, 100, 50));
    EXPECT_EQ(plan.cornerCount, 4);
    EXPECT_EQ(plan.corners[3], juce::Rectangle<int>(100, 50, 10, 10));
}

// A cache whose every source answers a level of its own: window 0.2, fine 0.5, peaks 0.9.
WaveCache sources()
{
    WaveCache w;
    w.samplesPerPeak = 256;
    w.peaks.assign(64, 0.9f);
    w.fineLevels.assign(64 * 16, 32768);
    w.rawSamples.assign(4096, 0.2f);
    w.rawStart = 0;
    return w;
}

TEST_F(WaveDrawing, ColumnSourcesChangeAtTheirExactLimits)
{
    const float fine = 32768.0f / 65535.0f;
    struct Case {
        double spp;
        float level;
        bool oversampled;
    };
    const Case cases[] = {
        {1.0, 0.2f, true},   {1.9999, 0.2f, true}, {2.0, 0.2f, false},  {15.999, 0.2f, false},
        {16.0, fine, false}, {511.99, fine, false}, {512.0, 0.9f, false}, {0.0, 0.2f, true},
        {-3.0, 0.2f, true},  {static_cast<double>(kWaveNaN), 0.2f, true},
    };
    for (const Case& c : cases) {
        WaveCache w = sources();
        const auto& cols = w.buildColumns(1024, 4, c.spp);
        ASSERT_EQ(cols.size(), 4u) << c.spp;
        EXPECT_NEAR(cols[1], c.level, 1e-5f) << c.spp;
        EXPECT_EQ(w.oversampledValid != 0, c.oversampled) << c.spp;
    }
    // Without fine levels 16 samples a column read the peaks.
    WaveCache w = sources();
    w.fineLevels.clear();
    EXPECT_FLOAT_EQ(w.buildColumns(1024, 2, 16.0)[0], 0.9f);
    // A NaN in the window, a column before the window and one past it fall back.
    w = sources();
    w.rawSamples[1030] = kWaveNaN;
    const auto& cols = w.buildColumns(1024, 4, 4.0);
    EXPECT_NEAR(cols[1], fine, 1e-6f);
    EXPECT_NEAR(cols[0], 0.2f, 1e-6f);
    w.rawStart = 2000;
    EXPECT_NEAR(w.buildColumns(1024, 2, 4.0)[0], fine, 1e-6f);
    w.rawStart = 0;
    EXPECT_NEAR(w.buildColumns(4094, 2, 4.0)[0], fine, 1e-6f);
    // Before sample 0 everything is 0; past the peaks an empty range reads 0.
    EXPECT_EQ(w.buildColumns(-5000, 2, 600.0)[0], 0.0f);
    EXPECT_EQ(w.buildColumns(64 * 256 + 10, 2, 600.0)[1], 0.0f);
    // The same request again is a cache hit; a new generation misses.
    const auto rebuilds = w.columnRebuilds;
    w.buildColumns(64 * 256 + 10, 2, 600.0);
    EXPECT_EQ(w.columnRebuilds, rebuilds);
    ++w.generation;
    w.buildColumns(64 * 256 + 10, 2, 600.0);
    EXPECT_EQ(w.columnRebuilds, rebuilds + 1);
    EXPECT_TRUE(w.buildColumns(0, -1, 1.0).empty());
    EXPECT_EQ(w.buildColumns(0, 3, 1e9).size(), 3u);
}

TEST_F(WaveDrawing, TapPhasesSumToOneAndPhaseZeroReproducesTheSamples)
{
    const auto& taps = oversampleTaps();
    for (int p = 0; p < 8; ++p) {
        double sum = 0.0;
        for (const float t : taps[static_cast<std::size_t>(p)])
            sum += t;
        EXPECT_NEAR(sum, 1.0, 1e-6) << p;
    }
    for (int k = 0; k < 32; ++k)
        EXPECT_NEAR(taps[0][static_cast<std::size_t>(k)], k == 15 ? 1.0f : 0.0f, 1e-7f) << k;
    WaveCache w;
    for (int i = 0; i < 64; ++i)
        w.rawSamples.push_back(std::sin(static_cast<float>(i) * 0.3f));
    w.buildColumns(0, 4, 1.0);
    ASSERT_EQ(w.oversampled.size(), 64u * 8);
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_NEAR(w.oversampled[8 * i], w.rawSamples[i], 1e-6f);
}

int countNear(const juce::Image& img, juce::Colour c, int tolerance)
{
    int n = 0;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x) {
            const auto p = img.getPixelAt(x, y);
            n += std::abs(p.getRed() - c.getRed()) <= tolerance && std::abs(p.getGreen() - c.getGreen()) <= tolerance &&
                         std::abs(p.getBlue() - c.getBlue()) <= tolerance && p.getAlpha() == 255
                     ? 1
                     : 0;
        }
    return n;
}

TEST_F(WaveDrawing, TileRendering)
{
    const auto& theme = Theme::get();
    // Dots at half a sample a column, none at 0.6.
    for (const auto& [spp, dots] : std::vector<std::pair<double, bool>>{{0.5, true}, {0.6, false}}) {
        WaveCache w;
        w.peaks.assign(4, 0.6f);
        w.rawSamples.assign(256, 0.6f);
        auto img = softImage(200, 170);
        juce::Graphics g(img);
        w.renderTile(g, 1, 0, 200, 0, spp, -1, 0, 170);
        const auto dot = theme.colour(laneSnare).interpolatedWith(theme.colour(textBright), 0.35f);
        EXPECT_EQ(countNear(img, dot, 6) > 8, dots) << spp;
    }
    // A full-level column stops 4/R below the top; outside view mode 0 the colour is fixed.
    for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}}) {
        WaveCache w;
        w.displayGain = 1.0f;
        w.peaks.assign(400, 1.0f);
        const int H = 300;
        auto img = softImage(100, H);
        juce::Graphics g(img);
        w.renderTile(g, 2, 0, 100, 0, 512.0, -1, mode, H);
        const float R = mode == 0 ? 170.0f : 300.0f;
        const int top = static_cast<int>(std::floor(4.0f * H / R));
        int first = -1;
        for (int y = 0; y < H && first < 0; ++y)
            if (img.getPixelAt(50, y).getAlpha() > 0)
                first = y;
        EXPECT_GE(first, top - 1) << int{mode};
        EXPECT_LE(first, top) << int{mode};
        const juce::Colour lane = mode == 0 ? theme.colour(laneHat) : juce::Colour(0xFFF2C14E);
        EXPECT_EQ(img.getPixelAt(50, H - 10), lane.interpolatedWith(theme.colour(plotBg), 0.18f).withAlpha(1.0f));
    }
}

TEST_F(WaveDrawing, AnExtensionAtScaleTwoRendersFromItsSkirtAndCopiesFromItsFirstColumn)
{
    WaveCache w;
    w.peaks.assign(100, 0.5f);
    const int tileWidth = 400, H = 85;
    WaveTiles t;
    t.tileImage = softImage(tileWidth * 2, H * 2);
    t.tileImage.clear(t.tileImage.getBounds(), juce::Colours::red);
    t.tileScratch = softImage(tileWidth * 2, H * 2);
    t.tileScratch.clear(t.tileScratch.getBounds(), juce::Colours::blue);
    t.tileStrip.tilingEnabled = 1;
    t.tileStrip.rebuild(t.tileImage, 0);
    std::fill(t.tileStrip.dirty.begin(), t.tileStrip.dirty.end(), 0);
    t.extendTile(w, 2.0f, 0, 0, 128.0, tileWidth, 100, 0, H);
    EXPECT_EQ(t.tileExtends, 1u);
    // Scratch: kept left of 192, cleared and drawn from 192 (the empty top row shows it).
    EXPECT_EQ(t.tileScratch.getPixelAt(191, 0), juce::Colours::blue);
    EXPECT_EQ(t.tileScratch.getPixelAt(192, 0).getAlpha(), 0);
    // The body was traced from column 92: device 184..191 outside the work area stay blue,
    // and 192..199 carry the body (not a starting edge).
    EXPECT_GT(t.tileScratch.getPixelAt(195, 2 * H - 2).getAlpha(), 0);
    // Image: replaced from device column 200 on only.
    EXPECT_EQ(t.tileImage.getPixelAt(199, 0), juce::Colours::red);
    EXPECT_EQ(t.tileImage.getPixelAt(200, 0).getAlpha(), 0);
    EXPECT_EQ(t.tileImage.getPixelAt(200, 2 * H - 2), t.tileScratch.getPixelAt(200, 2 * H - 2));
    EXPECT_EQ(t.tileStrip.dirty, (std::vector<std::uint8_t>{1, 1, 0}));  // device columns 200..431

    // Bad inputs draw nothing and never crash.
    WaveTiles none;
    none.extendTile(w, 2.0f, 0, 0, 128.0, tileWidth, 100, 0, H);
    EXPECT_FALSE(none.tileScratch.isValid());
    auto img = softImage(4, 4);
    juce::Graphics g(img);
    for (const double spp : {0.0, -1.0, static_cast<double>(kWaveNaN), 1e9})
        for (const int width : {0, 1})
            w.renderTile(g, 6, 0, width, 0, spp, -1, 0, 4);
}

}  // namespace
}  // namespace kv6::ui::edit
