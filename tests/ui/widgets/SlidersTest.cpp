// The horizontal slider, the fader and the level bar: recorded geometry and gestures.
#include "WidgetTest.h"

#include "ui/widgets/K6Fader.h"
#include "ui/widgets/K6HSlider.h"
#include "ui/widgets/K6LookAndFeel.h"
#include "ui/widgets/Painting.h"

namespace kv6::test {
namespace {

using namespace ui::widgets;

// Needs nothing beyond the base fixture: most tests size a control without a parent and compare
// its recorded drawing operations with computed shapes.
class SlidersTest : public WidgetTest {};

TEST_F(SlidersTest, HSliderTrackRunAndHandle)
{
    struct Case {
        K6HSlider::Fill fill;
        int w;
        double lo, hi, value;
        bool run;
        juce::Rectangle<float> runBox;  // when drawn
        // Centre of the 14 px handle. On a 200 px slider the track runs from 7 to 193, so a
        // proportion p puts it at 7 + 186 * p: 0.75 gives 146.5.
        float handleX;
    };
    const Case cases[] = {
        {K6HSlider::Fill::gradient, 200, 0, 100, 0, false, {}, 7},
        {K6HSlider::Fill::gradient, 200, 0, 100, 50, true, {7, 8, 93, 4}, 100},
        {K6HSlider::Fill::flat, 200, 0, 100, 100, true, {7, 8, 186, 4}, 193},
        {K6HSlider::Fill::flat, 200, 0, 100, 0.2, false, {}, 7.372f},     // 0.37 px: under the threshold
        {K6HSlider::Fill::fromCentre, 200, -12, 12, 0, true, {100, 8, 1, 4}, 100},
        {K6HSlider::Fill::fromCentre, 200, -12, 12, 6, true, {100, 8, 46.5f, 4}, 146.5f},
        {K6HSlider::Fill::fromCentre, 200, 3, 3, 3, true, {100, 8, 1, 4}, 7},  // empty range
        {K6HSlider::Fill::gradient, 10, 0, 1, 1, false, {}, 7},  // collapsed track at x = 5
    };
    for (const auto& c : cases) {
        K6HSlider s("s", c.fill);
        s.setSize(c.w, 20);
        // For the empty range 3..3 the value is set while the range is still 3..4; the range
        // collapses afterwards.
        s.setNormalisableRange({c.lo, c.hi > c.lo ? c.hi : c.lo + 1});
        s.setValue(c.value, juce::dontSendNotification);
        if (!(c.hi > c.lo))
            s.setNormalisableRange({c.lo, c.lo});
        auto rec = record(s);
        // Below 15 px the two 7 px insets leave no track, so both ends fall on the middle: a width
        // of 10 gives 5 and 5.
        const float left = c.w >= 15 ? 7.0f : c.w / 2.0f;
        const float right = c.w >= 15 ? c.w - 7.0f : c.w / 2.0f;
        const auto track = roundedRectPath({left, 8, right - left, 4}, 2);
        EXPECT_PATH(rec, track);
        EXPECT_EQ(rec.findPath(track).front()->colour(), dark(ui::veil));
        if (c.run) {
            // At the maximum the run covers the track exactly: it is the later of the two.
            const auto matches = rec.findPath(roundedRectPath(c.runBox, 2));
            ASSERT_FALSE(matches.empty()) << c.runBox.toString() << "\n" << rec.dump();
            const std::vector<const DrawOp*> run{matches.back()};
            if (c.fill == K6HSlider::Fill::gradient) {
                ASSERT_TRUE(run[0]->isGradient());
                const auto& grad = *run[0]->fill.gradient;
                EXPECT_EQ(grad.getColour(0), dark(ui::accent).withAlpha(static_cast<juce::uint8>(0x4C)));
                EXPECT_EQ(grad.getColour(1), dark(ui::accent));
                // The gradient ends at the run's right edge, not the track's. At value 50 it spans
                // 7 to 100, so the full accent is reached at the handle wherever that stands.
                EXPECT_EQ(grad.point1, juce::Point<float>(left, 10));
                EXPECT_EQ(grad.point2, juce::Point<float>(c.runBox.getRight(), 10));
            } else if (c.fill == K6HSlider::Fill::flat) {
                EXPECT_EQ(run[0]->colour(), dark(ui::textMuted));
            } else {
                // The role's own alpha is scaled by 0.75 here, whereas the gradient's start above
                // has its alpha replaced.
                EXPECT_EQ(run[0]->colour(), withAlphaTimes(dark(ui::accent), 0.75f));
            }
        }
        if (c.fill == K6HSlider::Fill::fromCentre) {
            const auto ticks = rec.ofKind(DrawOp::Kind::fillRect);
            ASSERT_EQ(ticks.size(), 1u);
            // A 1 px tick centred on the track's middle: 7 + 93 - 0.5 = 99.5.
            EXPECT_EQ(ticks[0]->rect, juce::Rectangle<float>(left + (right - left) / 2 - 0.5f, 5, 1, 10));
            EXPECT_EQ(ticks[0]->colour(), dark(ui::border));
        }
        // Counting the filled paths also catches a run that is drawn when the case expects none.
        const std::size_t fills = rec.ofKind(DrawOp::Kind::fillPath).size();
        // track, optional run, two rings and the handle
        EXPECT_EQ(fills, 4u + (c.run ? 1u : 0u)) << rec.dump();
        EXPECT_PATH(rec, ellipsePath({c.handleX - 7, 3, 14, 14}));
    }
}

TEST_F(SlidersTest, AbandonGestureEndsTheDragOnce)
{
    juce::Component window;
    window.setSize(300, 100);
    K6LookAndFeel lf;  // its 7 px thumb radius sets the click-to-position insets
    window.setLookAndFeel(&lf);
    K6HSlider s("Level", K6HSlider::Fill::gradient);
    window.addAndMakeVisible(s);
    // 214 px less the two 7 px insets is 200 px of travel for a range of 200, so the value is x -
    // 7: a press at 57 gives 50.
    s.setBounds(0, 0, 214, 20);
    s.setRange(0.0, 200.0);
    s.setValue(0.0);
    GestureCount count(s);

    s.mouseDown(mouseAt(s, {57, 10}));
    EXPECT_EQ(count.starts, 1);
    EXPECT_NEAR(s.getValue(), 50.0, 1e-9);
    EXPECT_TRUE(s.hasPressInProgress());

    // The end is reported at once, not at the mouse release, so the gesture is closed even if no
    // release ever arrives.
    s.abandonGesture();
    EXPECT_EQ(count.ends, 1);
    EXPECT_FALSE(s.hasPressInProgress());
    // Without the suppression this drag would set 143.
    s.mouseDrag(mouseAt(s, {150, 10}, juce::ModifierKeys::leftButtonModifier, 1, true, {57, 10}));
    EXPECT_NEAR(s.getValue(), 50.0, 1e-9);  // the rest of the press changes nothing
    // The release of the abandoned press must not report a second end.
    s.mouseUp(mouseAt(s, {150, 10}));
    EXPECT_EQ(count.ends, 1);

    // The next press works normally.
    s.mouseDown(mouseAt(s, {107, 10}));
    s.mouseDrag(mouseAt(s, {157, 10}, juce::ModifierKeys::leftButtonModifier, 1, true, {107, 10}));
    s.mouseUp(mouseAt(s, {157, 10}));
    EXPECT_NEAR(s.getValue(), 150.0, 1e-9);
    EXPECT_EQ(count.starts, 2);
    EXPECT_EQ(count.ends, 2);

    // With the typed-value editor open: closed, nothing applied.
    s.valueEntry.open(s, "150", "Level", "", {});
    // The typed 10 differs from the value of 150, so applying it by mistake would show.
    s.valueEntry.getEditor()->setText("10", false);
    s.abandonGesture();
    EXPECT_FALSE(s.valueEntry.isOpen());
    EXPECT_NEAR(s.getValue(), 150.0, 1e-9);
    // No press was in progress this time, yet the suppression is set all the same.
    EXPECT_TRUE(s.dragsAreSuppressed());
    // lf was declared after window and is destroyed before it, so the window has to let go of it
    // here.
    window.setLookAndFeel(nullptr);
}

TEST_F(SlidersTest, FaderSizes)
{
    struct Case {
        int w, h;
        float groove, cap, grooveX;
    };
    // The groove is centred: (30 - 7) / 2 = 11.5 and (14 - 5) / 2 = 4.5. Among these cases the cap
    // is 22 px at a height of 200 and 14 px at 60 and 100.
    const Case cases[] = {{30, 200, 7, 22, 11.5f}, {14, 200, 5, 22, 4.5f}, {40, 60, 8, 14, 16}, {20, 100, 5, 14, 7.5f}};
    for (const auto& c : cases) {
        K6Fader f("f");
        f.setSize(c.w, c.h);
        const auto s = f.sizes();
        EXPECT_EQ(s.grooveWidth, c.groove) << c.w << "x" << c.h;
        EXPECT_EQ(s.capHeight, c.cap) << c.w << "x" << c.h;
        EXPECT_EQ(s.grooveX, c.grooveX) << c.w << "x" << c.h;
    }
}

TEST_F(SlidersTest, FaderThirtyByTwoHundred)
{
    K6Fader f("Volume");
    f.setSize(30, 200);
    f.setRange(0.0, 1.0);
    for (double v : {0.0, 1.0}) {
        f.setValue(v, juce::dontSendNotification);
        auto rec = record(f);
        // Groove from y 11 to 189, cap centre 189 at the minimum, 11 at the maximum.
        EXPECT_PATH(rec, roundedRectPath({11.5f, 11, 7, 178}, 3.5f));
        EXPECT_PATH(rec, strokedRoundedRectPath({12, 11.5f, 6, 177}, 3.5f, 1));
        // Half of the 22 px cap is kept free at each end, so its centre travels 178 px, from 189
        // up to 11.
        const float ty = v == 0.0 ? 189.0f : 11.0f;
        // The accent bar marks the cap's centre line: 2 px high and 3 px in from either side.
        const auto bar = rec.findPath(roundedRectPath({3, ty - 1, 24, 2}, 1));
        ASSERT_EQ(bar.size(), 1u) << rec.dump();
        EXPECT_EQ(bar[0]->colour(), dark(ui::accent));
        const auto body = rec.findPath(roundedRectPath({0, ty - 11, 30, 22}, 3.5f));
        ASSERT_EQ(body.size(), 1u);
        ASSERT_TRUE(body[0]->isGradient());
        // Dark curve FFFFFFFF at rest: top 255, bottom 255 / 1.24 = 205.
        EXPECT_EQ(body[0]->fill.gradient->getColour(0), juce::Colour(255, 255, 255));
        EXPECT_EQ(body[0]->fill.gradient->getColour(1), juce::Colour(205, 205, 205));
        // Fill only when the cap has risen.
        const auto fill = rec.findPath(roundedRectPath({13, 11, 4, 176.5f}, 2));
        EXPECT_EQ(fill.size(), v == 1.0 ? 1u : 0u) << rec.dump();
    }
}

TEST_F(SlidersTest, FaderFillThreshold)
{
    K6Fader f("f");
    f.setSize(30, 200);
    f.setRange(0.0, 178.0);  // one unit per pixel of travel
    // The fill is 1.5 px shorter than the rise: 2.5 leaves exactly 1 px and is not drawn, 2.6
    // leaves 1.1 px and is.
    for (auto [value, drawn] : {std::pair{2.5, false}, std::pair{2.6, true}}) {
        f.setValue(value, juce::dontSendNotification);
        auto rec = record(f);
        // Looked up by alpha 0xEB, since the cap's bar uses the opaque accent and is drawn in both
        // cases.
        const auto accentFills = rec.inColour(dark(ui::accent).withAlpha(static_cast<juce::uint8>(0xEB)));
        EXPECT_EQ(!accentFills.empty(), drawn) << value;
    }
}

TEST_F(SlidersTest, FaderMarks)
{
    struct Case {
        double lo, hi;
        std::vector<double> levels;  // proportions follow the range
        int majors;
    };
    // A range that starts below zero gets fixed decibel levels, and those outside it are dropped:
    // -12..12 keeps four, -3..-1 keeps none. A range from zero gets quarters of the travel.
    const Case cases[] = {
        {-60, 6, {6, 0, -6, -12, -24, -48}, 1},
        {-12, 12, {6, 0, -6, -12}, 1},
        {-3, -1, {}, 0},
        {0, 1, {0, 0.25, 0.5, 0.75, 1}, 0},
    };
    for (const auto& c : cases) {
        K6Fader f("f");
        f.setSize(30, 200);
        f.setRange(c.lo, c.hi);
        const auto marks = f.marks();
        ASSERT_EQ(marks.size(), c.levels.size()) << c.lo << ".." << c.hi;
        int majors = 0;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            // In the zero-based case the listed levels are proportions already; the others are
            // converted, so 0 on -60..6 is 60 / 66 = 0.909.
            const double expected = c.lo < 0 ? (c.levels[i] - c.lo) / (c.hi - c.lo) : c.levels[i];
            EXPECT_NEAR(marks[i].proportion, expected, 1e-12);
            majors += marks[i].major ? 1 : 0;
        }
        EXPECT_EQ(majors, c.majors);
    }

    // Mark lines on -60..6: the 0 dB mark is major (6 px, across the groove too).
    K6Fader f("f");
    f.setSize(30, 200);
    f.setRange(-60.0, 6.0);
    f.setValue(-60.0, juce::dontSendNotification);
    auto rec = record(f);
    // Rounding and then adding 0.5 centres a 1 px line on a pixel row: 189 - 161.8 = 27.2 becomes
    // 27.5.
    const float y0 = std::round(189.0f - static_cast<float>(60.0 / 66.0) * 178.0f) + 0.5f;
    // The marks stop 2 px short of the groove, which spans 11.5 to 18.5: the left one ends at 9.5,
    // the right one starts at 20.5.
    EXPECT_PATH(rec, thickLinePath(11.5f - 2 - 6, y0, 9.5f, y0, 1));
    EXPECT_PATH(rec, thickLinePath(20.5f, y0, 26.5f, y0, 1));
    const auto across = rec.findPath(thickLinePath(12.5f, y0, 17.5f, y0, 1));
    ASSERT_EQ(across.size(), 1u);
    EXPECT_EQ(across[0]->colour(), dark(ui::textBright).withAlpha(static_cast<juce::uint8>(0x73)));

    // A 14 px fader shortens marks to x0 - 3 = 1.5 px.
    K6Fader narrow("n");
    narrow.setSize(14, 200);
    narrow.setRange(0.0, 1.0);
    auto nrec = record(narrow);
    EXPECT_PATH(nrec, thickLinePath(4.5f - 2 - 1.5f, 189.5f, 2.5f, 189.5f, 1));
}

TEST_F(SlidersTest, FaderCapBrightness)
{
    struct Case {
        float b;
        juce::uint8 top, bottom;
    };
    // Dark curve is white: top stays 255; bottom 255 / (1.24 - b / 2).
    for (auto c : {Case{0.0f, 255, 205}, Case{0.06f, 255, 210}, Case{0.22f, 255, 225}}) {
        const auto [top, bottom] = K6Fader::capColours(c.b);
        EXPECT_EQ(top.getRed(), c.top) << c.b;
        EXPECT_EQ(bottom.getRed(), c.bottom) << c.b;
    }
    ui::Theme::get().setThemeIndex(1);  // light curve FF26261F
    const auto [top, bottom] = K6Fader::capColours(0.0f);
    // The top moves towards white by shrinking the distance to 255: 255 - 217 / 1.22 = 77.1 gives
    // 77. The white curve of the dark theme cannot show this, as its distance is zero.
    EXPECT_EQ(top.getRed(), static_cast<juce::uint8>(255.0f - (255.0f - 0x26) / 1.22f));
    EXPECT_EQ(bottom.getBlue(), static_cast<juce::uint8>(0x1F / 1.24f));
    EXPECT_EQ(top.getAlpha(), 255);
}

TEST_F(SlidersTest, MeterWellAndFill)
{
    K6Meter meter;
    meter.setSize(6, 100);
    meter.level = 0.5f;
    meter.laneIndex = 2;
    auto rec = record(meter);
    EXPECT_PATH(rec, roundedRectPath({0, 0, 6, 100}, 3));
    EXPECT_PATH(rec, strokedRoundedRectPath({0.5f, 0.5f, 5, 99}, 3, 1));
    // Level 0.5 fills the lower half, from y = 50 to the bottom, 1 px in from either side.
    const auto fill = rec.findPath(roundedRectPath({1, 50, 4, 50}, 2));
    ASSERT_EQ(fill.size(), 1u);
    EXPECT_EQ(fill[0]->colour(), dark(ui::laneHat));
    // Both start as true, so the test fails unless the call clears them. The bar then lets clicks
    // through to what lies behind it.
    bool self = true, children = true;
    meter.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self || children);

    // Zero, less than half a pixel and a negative level leave just the well and its outline.
    for (float level : {0.0f, 0.004f, -1.0f}) {
        meter.level = level;
        EXPECT_EQ(record(meter).ops.size(), 2u) << level;
    }
}

}  // namespace
}  // namespace kv6::test
