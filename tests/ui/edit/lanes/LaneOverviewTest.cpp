// The lane overview: its layout, a click and the wheel, the background's rows, centre
// lines, a muted lane's 35 % row and the drop-target box probed in the picture, and the
// strip cache (none without a window, restart factors, a scroll that only blits, one
// re-centre per paint, appended peaks re-rendering only their columns, unchanged lanes
// left alone).
#include "ui/edit/lanes/LaneOverview.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kv6::test {
namespace {

namespace edit = ui::edit;

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// How far a pixel moved from `under` towards what was drawn over it, as a share of
// `drawn` minus `under`, read on the channel where that difference is largest.
double shareOf(juce::Colour pixel, juce::Colour under, juce::Colour drawn)
{
    const int d[] = {drawn.getRed() - under.getRed(), drawn.getGreen() - under.getGreen(),
                     drawn.getBlue() - under.getBlue()};
    const int p[] = {pixel.getRed() - under.getRed(), pixel.getGreen() - under.getGreen(),
                     pixel.getBlue() - under.getBlue()};
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (std::abs(d[i]) > std::abs(d[k]))
            k = i;
    return d[k] == 0 ? 0.0 : static_cast<double>(p[k]) / d[k];
}

class Overview : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::Theme::get().setColourSafe(false);
        ui::Theme::get().setThemeIndex(0);
        ov.setBounds(0, 0, 1000, 130);
        const char* names[] = {"Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash"};
        for (int i = 0; i < 6; ++i) {
            auto& row = ov.state.rows[static_cast<std::size_t>(i)];
            row = {names[i], i, i == 1};
            auto& lane = ov.state.lanes[static_cast<std::size_t>(i)];
            lane.rowA.assign(4000, 0.0f);
            for (std::size_t b = 0; b < lane.rowA.size(); ++b)
                lane.rowA[b] = (b % 40) == 0 ? 0.9f : 0.05f;
            lane.rowB = lane.rowA;
            lane.samplesPerRecord = 256;
            lane.drawing = {0.95f, 0.39f};
        }
        ov.state.currentLane = 1;
        ov.state.timelineLength = 4000 * 256;
        ov.state.revision = 1;
    }
    void TearDown() override { ui::Theme::get().setThemeIndex(0); }
    juce::Image render(float scale = 1.0f)
    {
        juce::Image img(juce::Image::ARGB, static_cast<int>(ov.getWidth() * scale),
                        static_cast<int>(ov.getHeight() * scale), true, juce::SoftwareImageType());
        juce::Graphics g(img);
        g.addTransform(juce::AffineTransform::scale(scale));
        ov.paintEntireComponent(g, false);
        return img;
    }
    void window(std::int64_t start, std::int64_t length)
    {
        ov.state.focusStart = start;
        ov.state.focusEnd = start + length;
    }
    juce::MouseEvent at(float x, float y)
    {
        return {juce::Desktop::getInstance().getMainMouseSource(), {x, y}, juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f,
                0.0f, &ov, &ov, juce::Time(), {x, y}, juce::Time(), 1, false};
    }
    edit::LaneOverview ov;
};

TEST_F(Overview, LayoutScalesWithTheWidthOrIsFixedWhenCompact)
{
    const struct {
        double w, h;
        bool compact;
        double s, r;
        int L, X;
    } cases[] = {
        {1000, 130, false, 1.0, 21.0, 104, 896},
        {1480, 260, false, 1.48, 42.0, 153, 1327},
        {1480, 130, true, 0.856, 21.0, 89, 1391},
        {20, 20, false, 0.02, 20 * 21.0 / 130, 2, 18},
        {0, 0, false, 0.0, 0.0, 0, 0},
        {50, 130, true, 0.856, 21.0, 89, 0},  // no waveform columns
    };
    for (const auto& c : cases) {
        const auto l = edit::LaneOverview::layoutOf(c.w, c.h, c.compact);
        EXPECT_DOUBLE_EQ(l.s, c.s) << c.w;
        EXPECT_DOUBLE_EQ(l.r, c.r) << c.w;
        EXPECT_EQ(l.L, c.L) << c.w;
        EXPECT_EQ(l.X, c.X) << c.w;
    }
}

TEST_F(Overview, AClickChoosesItsRowsLaneExceptTheCurrentOrBelowTheRows)
{
    std::vector<int> chosen;
    ov.onLaneChosen = [&](int l) { chosen.push_back(l); };
    ov.mouseUp(at(500, 5));            // row 0
    ov.mouseUp(at(500, 25));           // row 1: the current lane
    ov.mouseUp(at(500, 21.0f * 5 + 1)); // row 5 (the last)
    ov.mouseUp(at(500, 126.5f));       // below 126/130 of the height
    ov.mouseUp(at(500, -1));
    EXPECT_EQ(chosen, (std::vector<int>{0, 5}));
    ov.setEnabled(false);
    ov.mouseUp(at(500, 5));
    EXPECT_EQ(chosen.size(), 2u);
}

TEST_F(Overview, TheWheelReportsTheSampleUnderThePointer)
{
    std::vector<std::pair<std::int64_t, double>> got;
    ov.onWheel = [&](std::int64_t s, double f, float, float dy) {
        got.emplace_back(s, f);
        EXPECT_EQ(dy, 0.5f);
    };
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.5f;
    // No window: over the label column sample 0 and fraction 0; the right edge the length.
    ov.mouseWheelMove(at(50, 10), wheel);
    ov.mouseWheelMove(at(1000, 10), wheel);
    // A window: its start plus the share, and the pointer's share of the whole width.
    window(100000, 89600);
    ov.mouseWheelMove(at(104, 10), wheel);
    ov.mouseWheelMove(at(552, 10), wheel);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], std::make_pair(std::int64_t{0}, 0.0));
    EXPECT_EQ(got[1], std::make_pair(std::int64_t{4000 * 256}, 1.0));
    EXPECT_EQ(got[2], std::make_pair(std::int64_t{100000}, 0.104));
    EXPECT_EQ(got[3], std::make_pair(std::int64_t{100000 + 44800}, 0.552));
    ov.setEnabled(false);
    ov.mouseWheelMove(at(552, 10), wheel);
    EXPECT_EQ(got.size(), 4u);
}

TEST_F(Overview, TheBackgroundTintsTheCurrentRowAndDrawsCentreLinesAndTheDivider)
{
    ov.state.lanes[0].rowA.assign(4000, 0.0f);  // flat envelopes at the rows' centres
    ov.state.lanes[1].rowA.assign(4000, 0.0f);
    const auto img = render();
    const auto& t = ui::Theme::get();
    const juce::Colour bg = t.colour(ui::plotBg);
    const auto over = [&](juce::Colour c, int alpha) { return bg.overlaidWith(c.withAlpha(static_cast<juce::uint8>(alpha))); };
    // Unpremultiplying a 35 % pixel rounds by up to 3.
    const auto near = [](juce::Colour a, juce::Colour b, int tolerance = 2) {
        const bool same = std::abs(a.getRed() - b.getRed()) <= tolerance &&
                          std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
                          std::abs(a.getBlue() - b.getBlue()) <= tolerance;
        if (!same)
            ADD_FAILURE() << a.toDisplayString(true) << " against " << b.toDisplayString(true);
        return same;
    };
    // Row 1 (current): the bar at x 1 and the tint at x 400, above the centre line, and
    // the centre line itself at y 31 (31.1 to 31.9) with alpha 0x33.
    EXPECT_TRUE(near(img.getPixelAt(1, 25), over(t.colour(ui::laneSnare), 0xE6)));
    EXPECT_TRUE(near(img.getPixelAt(400, 25), over(t.colour(ui::laneSnare), 0x12)));
    EXPECT_TRUE(near(img.getPixelAt(60, 10), bg));
    // Row 0: plain background, not tinted.
    EXPECT_TRUE(near(img.getPixelAt(400, 3), bg));
    // The divider at y 127 in palette entry 4.
    EXPECT_TRUE(near(img.getPixelAt(500, 127), t.colour(ui::border)));
    // Disabled: everything at 35 %.
    ov.setEnabled(false);
    const auto dim = render();
    EXPECT_TRUE(near(dim.getPixelAt(500, 127), t.colour(ui::border), 4));
    EXPECT_NEAR(dim.getPixelAt(500, 127).getAlpha(), 89, 2);
    EXPECT_NEAR(dim.getPixelAt(1, 25).getAlpha(), 89, 2);
}

TEST_F(Overview, TheDropTargetRowGetsTheAccentBox)
{
    // The box of row 5 (the last) is (1, 106, 998, 19) with radius 9.5: its stroke
    // (1.5 wide, 0.75 inside) covers the pixel row 106 in the accent colour.
    const auto accent = ui::Theme::get().colour(ui::accent);
    const auto plain = render();
    ov.dropTargetLane = 5;
    const auto boxed = render();
    const auto edge = boxed.getPixelAt(500, 106);
    EXPECT_NEAR(edge.getRed(), accent.getRed(), 3);
    EXPECT_NEAR(edge.getGreen(), accent.getGreen(), 3);
    EXPECT_NEAR(edge.getBlue(), accent.getBlue(), 3);
    EXPECT_NE(plain.getPixelAt(500, 106), edge);
    // Row 4 has no box; lane 6 is no row's.
    EXPECT_EQ(boxed.getPixelAt(500, 86), plain.getPixelAt(500, 86));
    ov.dropTargetLane = 6;
    EXPECT_EQ(render().getPixelAt(500, 106), plain.getPixelAt(500, 106));
}

TEST_F(Overview, CentreLinesAtAlpha0x33RunFromTheLabelsToTheRightEdge)
{
    // No peaks on rows 0 and 1: nothing but the background there, with or without a window.
    ov.state.lanes[0].rowA.clear();
    ov.state.lanes[1].rowA.clear();
    const auto& t = ui::Theme::get();
    const juce::Colour bg = t.colour(ui::plotBg);
    const juce::Colour kick = t.colour(ui::laneKick), snare = t.colour(ui::laneSnare);
    const juce::Colour tinted = bg.overlaidWith(snare.withAlpha(static_cast<juce::uint8>(0x12)));
    // Row 0's line spans y 10.1 to 10.9: pixel row 10 is 0.8 covered, so it moves 0.8 x
    // 0x33 / 255 of the way to the lane colour. Row 1 (current) has it over its tint.
    const double expected = 0.8 * 0x33 / 255.0;
    struct Case {
        const char* what;
        std::int64_t start, length;
        std::uint32_t mask;
    };
    const Case cases[] = {
        {"no window", 0, 0, 0x3f},
        {"a window", 300000, 89600, 0x3f},
        {"no window, lanes 0 and 1 muted: the lines are not dimmed", 0, 0, 0x3c},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window(c.start, c.length);
        ov.state.audibleMask = c.mask;
        ++ov.state.revision;
        const auto img = render();
        for (const int x : {96, 100, 500, 999}) {
            // Row 1's tint without the line, a few pixels above it.
            const juce::Colour tint = img.getPixelAt(x, 25);
            EXPECT_TRUE(ui::Theme::get().colour(ui::plotBg) != tint);
            EXPECT_LE(std::abs(tint.getRed() - tinted.getRed()), 1) << x;
            EXPECT_NEAR(shareOf(img.getPixelAt(x, 10), bg, kick), expected, 0.012) << x;
            EXPECT_NEAR(shareOf(img.getPixelAt(x, 31), tint, snare), expected, 0.012) << x;
            EXPECT_EQ(img.getPixelAt(x, 9), bg) << x;
            EXPECT_EQ(img.getPixelAt(x, 11), bg) << x;
            EXPECT_EQ(img.getPixelAt(x, 30), tint) << x;
            EXPECT_EQ(img.getPixelAt(x, 32), tint) << x;
        }
        // Left of 96 s there is no line.
        EXPECT_EQ(img.getPixelAt(95, 10), bg);
        EXPECT_EQ(img.getPixelAt(95, 31), img.getPixelAt(95, 25));
    }
}

TEST_F(Overview, AMutedLanesRowIsDrawnAt35Percent)
{
    // Row 3 (not current) with a thick constant envelope; lane 3's mask bit decides.
    auto& toms = ov.state.lanes[3];
    toms.rowA.assign(4000, 0.9f);
    const auto paintWith = [&](std::uint32_t mask) {
        ov.state.audibleMask = mask;
        ++ov.state.revision;  // without a window the owner raises it for a mask change
        return render();
    };
    const std::uint32_t muted = 0x3f & ~(1u << 3);
    // The ratio of two pixels' moves away from what lies under them.
    const auto ratio = [](juce::Colour dim, juce::Colour full, juce::Colour under) {
        const int d[] = {full.getRed() - under.getRed(), full.getGreen() - under.getGreen(),
                         full.getBlue() - under.getBlue()};
        const int p[] = {dim.getRed() - under.getRed(), dim.getGreen() - under.getGreen(),
                         dim.getBlue() - under.getBlue()};
        int k = 0;
        for (int i = 1; i < 3; ++i)
            if (std::abs(d[i]) > std::abs(d[k]))
                k = i;
        EXPECT_GT(std::abs(d[k]), 40) << "nothing drawn to compare";
        return d[k] == 0 ? 0.0 : static_cast<double>(p[k]) / d[k];
    };

    // No window: the envelope and the label are in the background at 0.35 of their alpha.
    const auto full = paintWith(0x3f);
    const auto dim = paintWith(muted);
    const std::string name = ov.state.rows[3].name;
    ov.state.rows[3].name.clear();
    const auto rowA = toms.rowA;
    toms.rowA.clear();
    const auto under = paintWith(0x3f);
    ov.state.rows[3].name = name;
    toms.rowA = rowA;
    for (const int x : {200, 500, 900})
        for (const int y : {70, 73, 77}) {
            EXPECT_NEAR(ratio(dim.getPixelAt(x, y), full.getPixelAt(x, y), under.getPixelAt(x, y)), 0.35, 0.02)
                << x << "," << y;
            // The envelope of a row that is not current is drawn at 0.85.
            EXPECT_NEAR(shareOf(full.getPixelAt(x, y), under.getPixelAt(x, y),
                                ui::Theme::get().colour(ui::laneToms).interpolatedWith(ui::Theme::get().colour(ui::plotBg), 0.15f)),
                        217.0 / 255.0, 0.02);
        }
    // The label: its most inked pixel.
    juce::Point<int> inked;
    int most = -1;
    for (int y = 63; y < 84; ++y)
        for (int x = 12; x < 96; ++x) {
            const auto a = full.getPixelAt(x, y), b = under.getPixelAt(x, y);
            const int d = std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
                          std::abs(a.getBlue() - b.getBlue());
            if (d > most) {
                most = d;
                inked = {x, y};
            }
        }
    EXPECT_NEAR(ratio(dim.getPixelAt(inked.x, inked.y), full.getPixelAt(inked.x, inked.y),
                      under.getPixelAt(inked.x, inked.y)),
                0.35, 0.03);
    // The other rows and the row's centre line are as they were.
    EXPECT_EQ(dim.getPixelAt(500, 10), full.getPixelAt(500, 10));
    EXPECT_EQ(dim.getPixelAt(500, 94), full.getPixelAt(500, 94));
    EXPECT_EQ(dim.getPixelAt(100, 73), full.getPixelAt(100, 73));

    // A window: the strip is drawn at 0.35 over the background; the mask alone restarts
    // no strip.
    window(300000, 89600);
    const auto stripFull = [&] {
        ov.state.audibleMask = 0x3f;
        return render();
    }();
    const auto restarts = ov.stripRestarts;
    ov.state.audibleMask = muted;
    const auto stripDim = render();
    EXPECT_EQ(ov.stripRestarts, restarts);
    ASSERT_TRUE(ov.background.isValid());
    ASSERT_EQ(ov.background.getWidth(), 1000);
    for (const int x : {500, 800, 990})
        for (const int y : {70, 73, 77})
            EXPECT_NEAR(ratio(stripDim.getPixelAt(x, y), stripFull.getPixelAt(x, y), ov.background.getPixelAt(x, y)),
                        0.35, 0.02)
                << x << "," << y;
    EXPECT_EQ(stripDim.getPixelAt(800, 10), stripFull.getPixelAt(800, 10));
}

TEST_F(Overview, NoWindowGivesNoStripsAndTheEnvelopesCoverTheTimeline)
{
    // Row 0: one tall peak near the timeline's end, nothing else above the centre line.
    auto& kick = ov.state.lanes[0];
    kick.rowA.assign(4000, 0.0f);
    kick.rowA[3900] = 0.9f;
    const juce::Colour bg = ui::Theme::get().colour(ui::plotBg);
    struct Case {
        const char* what;
        std::int64_t start, end;
    };
    const Case cases[] = {{"no window", 0, 0}, {"the end before the start", 500000, 400000}, {"start = end", 7, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ov.state.focusStart = c.start;
        ov.state.focusEnd = c.end;
        ++ov.state.revision;
        const auto img = render();
        EXPECT_EQ(ov.stripRestarts, 0u);
        for (const auto& strip : ov.strips)
            EXPECT_FALSE(strip.exists);
        // The peak at block 3900 of 4000 is drawn near the right end of the 896 columns
        // (x 104 + 873), and nowhere else above row 0's centre line.
        int near = 0, before = 0;
        for (int x = 970; x < 995; ++x)
            near += img.getPixelAt(x, 5) != bg ? 1 : 0;
        for (int x = 104; x < 960; ++x)
            before += img.getPixelAt(x, 5) != bg ? 1 : 0;
        EXPECT_GT(near, 0);
        EXPECT_EQ(before, 0);
    }
    // Strips made under a window are not drawn once it is gone: the picture is the
    // background alone.
    window(300000, 89600);
    render();
    EXPECT_EQ(ov.stripRestarts, 6u);
    window(0, 0);
    const auto img = render();
    EXPECT_EQ(ov.stripRestarts, 6u);
    ASSERT_EQ(ov.background.getWidth(), img.getWidth());
    int differ = 0;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); x += 7)
            differ += img.getPixelAt(x, y) != ov.background.getPixelAt(x, y) ? 1 : 0;
    EXPECT_EQ(differ, 0);
}

TEST_F(Overview, StripsRestartByTheScrollDirectionAndAScrollWithinTheMarginOnlyBlits)
{
    const std::int64_t length = 89600;  // 100 samples a column over 896 columns; F = 448
    window(300000, length);
    render();
    EXPECT_EQ(ov.stripRestarts, 6u);
    // Factor 1.0 on the first paint: one margin before the window.
    EXPECT_EQ(ov.strips[0].start, 300000 - 44800);
    const auto bg = ov.backgroundRenders;
    // Within the margin either way (right by under 1.5F, where no re-centre is due):
    // no restart, no render.
    window(300000 + 20000, length);
    render();
    window(300000 - 40000, length);
    render();
    EXPECT_EQ(ov.stripRestarts, 6u);
    EXPECT_EQ(ov.partialRenders, 0u);
    EXPECT_EQ(ov.backgroundRenders, bg);
    // Left of the strip: 1.9 margins before the window.
    window(100000, length);
    render();
    EXPECT_EQ(ov.stripRestarts, 12u);
    EXPECT_EQ(ov.strips[3].start, 14800);  // 100000 - 85120 on the 100-sample grid
    // Right past 2F: 0.1 margins before it.
    window(400000, length);
    render();
    EXPECT_EQ(ov.stripRestarts, 18u);
    EXPECT_EQ(ov.strips[5].start, 395500);  // 400000 - 4480 on the grid
    // A theme change restarts every strip at its own start.
    ui::Theme::get().setThemeIndex(1);
    render();
    EXPECT_EQ(ov.stripRestarts, 24u);
    EXPECT_EQ(ov.strips[5].start, 395500);
}

TEST_F(Overview, AtMostOneStripIsReCentredPerPaintWhenScrollingRight)
{
    const std::int64_t length = 89600;
    window(300000, length);
    render();
    const auto restarts = ov.stripRestarts;
    // Offset 1.5F + 1 columns past the start: each paint re-centres one strip.
    window(300000 - 44800 + 100 * (672 + 1), length);
    render();
    EXPECT_EQ(ov.stripRestarts, restarts + 1);
    EXPECT_EQ(ov.recentres, 1u);
    render();  // the window did not move: no candidate
    EXPECT_EQ(ov.recentres, 1u);
    window(300000 - 44800 + 100 * (672 + 2), length);
    render();
    EXPECT_EQ(ov.recentres, 2u);
}

TEST_F(Overview, AppendedPeaksReRenderOnlyTheirLanesColumnsAndUnchangedLanesNothing)
{
    window(964000, 89600);  // the strip reaches past the peaks' end at 1,024,000
    const auto whole = render();
    const auto restarts = ov.stripRestarts;
    // Lane 5 (the last) grows; the owner lowers its pending sample.
    auto& lane = ov.state.lanes[5];
    lane.rowA.resize(4200, 0.6f);
    ov.state.lanes[5].cache.dirtyFrom = 4000 * 256;
    const auto grown = render();
    EXPECT_EQ(ov.stripRestarts, restarts);
    EXPECT_EQ(ov.partialRenders, 1u);
    EXPECT_EQ(ov.state.lanes[5].cache.dirtyFrom, kNever);
    // Nothing pending: no render at all.
    render();
    EXPECT_EQ(ov.partialRenders, 1u);
    EXPECT_EQ(ov.stripRestarts, restarts);
    // The new peaks show right of x 104 + 600; lane 4's row is as it was.
    EXPECT_NE(grown.getPixelAt(900, 5 * 21 + 10), whole.getPixelAt(900, 5 * 21 + 10));
    EXPECT_EQ(grown.getPixelAt(900, 4 * 21 + 10), whole.getPixelAt(900, 4 * 21 + 10));
    // A raised lane version restarts only that strip.
    ++ov.state.lanes[2].revision;
    render();
    EXPECT_EQ(ov.stripRestarts, restarts + 1);
}

TEST_F(Overview, BadSizesAndValuesPaintWithoutFault)
{
    for (const auto size : {juce::Point<int>{0, 0}, {20, 20}, {3000, 40}}) {
        ov.setBounds(0, 0, size.x, size.y);
        window(0, 0);
        render();
        window(-5000, 100000);
        render();
        window(0, 1);
        render();
    }
    ov.state.lanes[0].drawing = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    ov.state.rows[0].lane = 7;
    ov.setBounds(0, 0, 1000, 130);
    render(1.5f);
    SUCCEED();
}

}  // namespace
}  // namespace kv6::test
