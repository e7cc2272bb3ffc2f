// The lane overview: its layout, a click and the wheel, the background's rows and
// the drop-target box probed in the picture, and the strip cache (restart factors, a
// scroll that only blits, one re-centre per paint, appended peaks re-rendering only
// their columns, unchanged lanes left alone).
#include "ui/edit/LaneOverview.h"
#include "ui/widgets/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kv6::test {
namespace {

namespace edit = ui::edit;

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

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
        ov.state.selectedLane = 1;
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
