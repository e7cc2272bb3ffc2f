// The rotary knob: geometry, arcs, text layout, snapping, double-click and drag modes.
#include "WidgetTest.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6Knob.h"
#include "ui/widgets/Painting.h"

#include <cmath>

namespace kv6::test {
namespace {

using namespace ui::widgets;

// Checks a rotary knob by what it computes and by what it draws. A test fills in the knob's
// fields, range, value and size, then either asks methods such as geometry(), valueArc(),
// layoutValueText() and snapValue() directly, or passes the knob to record() and searches the
// recorded calls for an expected path, text or layer. Expected rings are built by arcStroke, so
// they must be flattened and stroked the same way as the knob's own. Knobs are local to their
// test, but the knob mode and the list of live knobs are static and outlast it.
constexpr float pi = juce::MathConstants<float>::pi;

// Angles are radians clockwise from twelve o'clock, as JUCE counts them. The ring used below runs
// from 1.25 pi (lower left) through 2 pi (top) to 2.75 pi (lower right), which is 270 degrees.
juce::Path arcStroke(float cx, float cy, float r, float from, float to, float width)
{
    juce::Path arc;
    // The last argument starts a new sub-path; without it JUCE would join the arc to the origin
    // with a line.
    arc.addCentredArc(cx, cy, r, r, 0.0f, from, to, true);
    return strokedPath(arc, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

class KnobTest : public WidgetTest {};

// The expected numbers follow face = min(width, height - strip), with the centre in the middle of
// the space above the strip. For 30x43 that space is 43 - 10 = 33 high, so the face is 30 and the
// centre lies at y = 16.5. Nothing goes below zero when the strip is taller than the knob.
TEST_F(KnobTest, GeometryOfTheSpecSizes)
{
    struct Case {
        int w, h;
        bool caption;
        float strip, face, cx, cy;
    };
    const Case cases[] = {
        {40, 40, true, 10, 30, 20, 15},
        {56, 70, true, 14, 56, 28, 28},
        {56, 70, false, 0, 56, 28, 35},
        {30, 43, true, 10, 30, 15, 16.5f},
        {0, 0, true, 10, 0, 0, 0},
        {20, 5, true, 10, 0, 10, 0},  // the strip is taller than the knob
    };
    for (const auto& c : cases) {
        K6Knob knob;
        // An empty label takes the strip away, which moves the 56x70 centre from y = 28 to y = 35.
        knob.label = c.caption ? "Gain" : "";
        knob.setSize(c.w, c.h);
        const auto geo = knob.geometry();
        EXPECT_EQ(geo.strip, c.strip) << c.w << "x" << c.h;
        EXPECT_EQ(geo.face, c.face) << c.w << "x" << c.h;
        EXPECT_EQ(geo.centre, juce::Point<float>(c.cx, c.cy)) << c.w << "x" << c.h;
    }
}

TEST_F(KnobTest, FortyByFortyTrackArcAndCaption)
{
    K6Knob knob;
    knob.label = "GAIN";
    knob.setRange(0.0, 100.0);
    knob.setValue(0.0);
    knob.setSize(40, 40);
    auto rec = record(knob);
    // Radius 12, stroke 2.25 around (20, 15).
    const auto track = arcStroke(20, 15, 12, 1.25f * pi, 2.75f * pi, 2.25f);
    EXPECT_PATH(rec, track);
    EXPECT_EQ(rec.findPath(track).front()->colour(), dark(ui::veil));
    // At the minimum: a 0.8-unit dot (2.88 degrees) at the start.
    const float dot = 0.8f * 2.0f * pi / 100.0f;
    const auto arc = arcStroke(20, 15, 12, 1.25f * pi, 1.25f * pi + dot, 2.25f);
    EXPECT_PATH(rec, arc);
    EXPECT_EQ(rec.findPath(arc).front()->colour(), dark(ui::accent));

    const auto* caption = rec.findText("GAIN");
    ASSERT_NE(caption, nullptr) << rec.dump();
    EXPECT_NEAR(caption->font.getHeight(), 9.635294f, 1e-5);
    EXPECT_EQ(caption->colour(), dark(ui::textMuted));
    // The caption has to stay within the 10 pixel strip from y = 30 to y = 40, with half a pixel
    // of tolerance at both ends.
    EXPECT_GE(caption->rect.getY(), 30.0f - 0.5f);
    EXPECT_LE(caption->rect.getBottom(), 40.5f);
    EXPECT_EQ(rec.findText("0")->colour(), dark(ui::textBright));
}

// The ring is 75 units long and the top lies at 37.5. A plain knob fills from 0 to 75 times its
// proportion, so 50 of 0..100 ends at 37.5. A bipolar knob fills between the top and its position
// with the smaller end first: 25 of 0..100 gives 18.75 to 37.5. An arc that would have no length
// becomes the 0.8 unit dot.
TEST_F(KnobTest, ArcSpansFromTheParts)
{
    struct Case {
        bool bipolar;
        double lo, hi, value;
        double fromUnits, toUnits;  // 1/100 of a turn from the ring's start
    };
    const Case cases[] = {
        {false, 0, 100, 0, 0, 0.8},       {false, 0, 100, 100, 0, 75},
        {false, 0, 100, 50, 0, 37.5},     {false, 0, 100, 150, 0, 75},   // clamped
        {true, -1, 1, 0, 37.5, 38.3},     {true, -1, 1, 1, 37.5, 75},
        {true, -1, 1, -1, 0, 37.5},       {true, 0, 100, 25, 18.75, 37.5},
        {false, 5, 5, 5, 0, 0.8},         {true, 5, 5, 5, 0, 37.5},      // empty range: start to top
    };
    for (const auto& c : cases) {
        K6Knob knob;
        knob.bipolar = c.bipolar;
        // An empty range is opened by one first, so that the value is set within a usable range,
        // and collapsed afterwards: 5..5 becomes 5..6, takes the value 5, then becomes 5..5. A
        // value outside its range is already clamped by setValue, so 150 reaches valueArc() as
        // 100.
        knob.setNormalisableRange({c.lo, c.hi > c.lo ? c.hi : c.lo + 1.0});
        knob.setValue(c.value, juce::dontSendNotification);
        if (!(c.hi > c.lo))
            knob.setNormalisableRange({c.lo, c.lo});
        const auto [from, to] = knob.valueArc();
        const double unit = 2.0 * juce::MathConstants<double>::pi / 100.0;
        const double start = 1.25 * juce::MathConstants<double>::pi;
        EXPECT_NEAR(from, start + c.fromUnits * unit, 1e-5) << c.bipolar << " " << c.value;
        EXPECT_NEAR(to, start + c.toUnits * unit, 1e-5) << c.bipolar << " " << c.value;
    }
}

// Text sizes scale with the face: 56 / 51.13 = 1.0952, which makes the value font 14 * 1.0952 =
// 15.33 high and the unit font 10 * 1.0952 = 10.95 high.
TEST_F(KnobTest, FiftySixBySeventyTextLayout)
{
    K6Knob knob;
    knob.label = "DECAY";
    knob.unit = "ms";
    knob.setRange(0.0, 500.0);
    knob.setValue(120.0);
    knob.setSize(56, 70);
    const auto geo = knob.geometry();
    // Fatal, because the numbers below are worked out for a face of 56.
    ASSERT_EQ(geo.face, 56.0f);
    const auto layout = knob.layoutValueText("120", 56.0);
    const double s0 = 56.0 / 51.130434782608695;
    EXPECT_NEAR(s0, 1.0952, 1e-4);
    EXPECT_NEAR(layout.valueFont.getHeight(), 15.33, 0.01);
    EXPECT_NEAR(layout.unitFont.getHeight(), 10.95, 0.01);
    EXPECT_TRUE(layout.valueFont.isBold());
    // Inner width 36.4; "500" + "ms" in these fonts is wider, so the unit stacks.
    const double widest = textWidth(layout.valueFont, "500").width + textWidth(layout.unitFont, "ms").width;
    // The room is measured against "500", the longest text of the range, and not against the "120"
    // shown, so the arrangement does not depend on the current value. The extra 1 is the gap
    // between value and unit.
    EXPECT_EQ(layout.stacked, 26.0 * 56.0 / 40.0 < widest + 1.0);
    EXPECT_NEAR(layout.valueWidth, textWidth(layout.valueFont, "120").width, 1e-3);
    EXPECT_NEAR(layout.unitWidth, textWidth(layout.unitFont, "ms").width, 1e-3);

    auto rec = record(knob);
    EXPECT_PATH(rec, arcStroke(28, 28, 22.4f, 1.25f * pi, 2.75f * pi, 4.2f));
    const auto* value = rec.findText("120");
    const auto* unit = rec.findText("ms");
    ASSERT_NE(value, nullptr);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->colour(), dark(ui::textMuted));
    if (layout.stacked)
        EXPECT_GT(unit->origins.front().y, value->origins.front().y);
    else
        EXPECT_GT(unit->origins.front().x, value->origins.front().x);
}

// Without a label the face fills the 100x100 knob and its centre is at x = 50. Value, gap of 1 and
// unit are centred as one run: widths of 20 and 15 would total 36 and start at 32.
TEST_F(KnobTest, SideBySideBoxesFollowTheMeasuredWidths)
{
    K6Knob knob;
    knob.unit = "%";
    knob.setRange(0.0, 9.0);
    knob.setValue(5.0);
    knob.setSize(100, 100);
    const auto layout = knob.layoutValueText("5", 100.0);
    // The positions below hold only for the side by side layout, so a stacked one ends the test
    // here.
    ASSERT_FALSE(layout.stacked);
    auto rec = record(knob);
    const double total = layout.valueWidth + layout.unitWidth + 1.0;
    const float left = static_cast<float>(std::lround(50.0 - total / 2.0));
    const auto* value = rec.findText("5");
    ASSERT_NE(value, nullptr);
    EXPECT_NEAR(value->origins.front().x, left, 0.01f);  // left-aligned in its box
    const auto* unit = rec.findText("%");
    ASSERT_NE(unit, nullptr);
    // The unit's position is rounded from the exact sum and not from the already rounded left
    // edge, so the two roundings do not add up.
    EXPECT_NEAR(unit->origins.front().x, std::lround(50.0 - total / 2.0 + layout.valueWidth + 1.0), 0.01f);
}

// At the default text scale the font keeps 14 * 40 / 51.13 = 10.95 even though the text is wider
// than the inner width of 26. A scale below one both applies that factor and lets the text shrink
// until it fits.
TEST_F(KnobTest, LongTextIsNotShrunkUnlessTextScaleIsBelowOne)
{
    K6Knob knob;
    knob.unit = "Hz";
    knob.setRange(0.0, 99999999.0);
    knob.setValue(12345678.0);
    knob.setSize(40, 40);
    const double face = knob.geometry().face;
    const auto standard = knob.layoutValueText("12345678", face);
    const double s0 = face / 51.130434782608695;
    EXPECT_NEAR(standard.valueFont.getHeight(), 14.0 * s0, 1e-4);
    const double inner = 26.0 * face / 40.0;
    EXPECT_GT(std::max(standard.valueWidth, standard.unitWidth), inner);  // drawn wider, unshrunk

    knob.textScale = 0.9f;
    const auto shrunk = knob.layoutValueText("12345678", face);
    // Strictly below the size that the 0.9 factor alone would give, 9.86, which shows that fitting
    // took a further step.
    EXPECT_LT(shrunk.valueFont.getHeight(), 14.0 * s0 * 0.9);
    // Stacked lines need only the wider of the two widths; side by side, both widths and the gap
    // count.
    const double run = shrunk.stacked ? std::max(shrunk.valueWidth, shrunk.unitWidth)
                                      : shrunk.valueWidth + shrunk.unitWidth + 1.0;
    EXPECT_LE(run, inner + 0.5);
}

// On this range of -50 to 50 the snap zone reaches 3 to either side of zero and includes its edge:
// -3.0 becomes 0, while 3.1 stays as it is.
TEST_F(KnobTest, BipolarSnapsOnlyOnAbsoluteDrags)
{
    K6Knob knob;
    knob.setRange(-50.0, 50.0);
    knob.bipolar = true;
    struct Case {
        double attempted;
        juce::Slider::DragMode mode;
        double expected;
    };
    const Case cases[] = {
        {2.9, juce::Slider::absoluteDrag, 0.0},  {-3.0, juce::Slider::absoluteDrag, 0.0},
        {3.1, juce::Slider::absoluteDrag, 3.1},  {2.0, juce::Slider::velocityDrag, 2.0},
        {2.0, juce::Slider::notDragging, 2.0},   // the wheel does not snap
    };
    for (const auto& c : cases)
        EXPECT_EQ(knob.snapValue(c.attempted, c.mode), c.expected) << c.attempted;
    // The same drag mode with a value well inside the zone: without bipolar nothing is pulled to
    // zero.
    knob.bipolar = false;
    EXPECT_EQ(knob.snapValue(1.0, juce::Slider::absoluteDrag), 1.0);
}

TEST_F(KnobTest, DoubleClickOpensInsideTheValueBoxAndResetsOutside)
{
    juce::Component window;
    window.setSize(300, 300);
    K6Knob knob;
    window.addAndMakeVisible(knob);
    knob.setBounds(50, 50, 56, 70);
    knob.label = "PAN";
    knob.setRange(-100.0, 100.0);
    knob.setValue(40.0);
    knob.setDoubleClickReturnValue(true, 0.0);

    const auto box = knob.valueTextBox();
    const auto layout = knob.layoutValueText("40", 56.0);
    const double runW = layout.valueWidth;  // no unit
    // The box is the text run plus 6 in each direction, but at least 18 by 14. A run 10 wide would
    // give 16 and so be raised to 18.
    EXPECT_EQ(box.getWidth(), static_cast<int>(std::lround(std::max(18.0, runW + 6.0))));
    EXPECT_EQ(box.getHeight(), static_cast<int>(std::lround(std::max(14.0, layout.valueFont.getHeight() + 6.0))));
    EXPECT_NEAR(box.toFloat().getCentreX(), 28.0f, 1.0f);
    EXPECT_NEAR(box.toFloat().getCentreY(), 28.0f, 1.0f);

    knob.mouseDoubleClick(mouseAt(knob, box.getCentre().toFloat(), {}, 2));
    EXPECT_TRUE(knob.valueEntry.isOpen());
    EXPECT_EQ(knob.valueEntry.getEditor()->getName(), "PAN: type a value");
    // The click that opens the entry must not also reset the value.
    EXPECT_EQ(knob.getValue(), 40.0);
    // Closed before the next click; otherwise the check that the entry stayed shut would find this
    // editor still open.
    knob.valueEntry.close();

    knob.mouseDoubleClick(mouseAt(knob, {static_cast<float>(box.getRight()) + 1.0f, 28.0f}, {}, 2));
    EXPECT_FALSE(knob.valueEntry.isOpen());
    EXPECT_EQ(knob.getValue(), 0.0);

    // Inside the box it opens even with reset disabled.
    knob.setValue(40.0);
    knob.setDoubleClickReturnValue(false, 0.0);
    // The box was measured for "40", which the knob shows again, so its centre is still a point
    // inside it.
    knob.mouseDoubleClick(mouseAt(knob, box.getCentre().toFloat(), {}, 2));
    EXPECT_TRUE(knob.valueEntry.isOpen());
}

TEST_F(KnobTest, KnobModesRestyleLiveKnobs)
{
    // Counts are taken relative to this one, since knobs outside this test may also be alive.
    const auto before = K6Knob::liveKnobs().size();
    auto a = std::make_unique<K6Knob>();
    K6Knob b;
    juce::Component hiddenPage;
    hiddenPage.addChildComponent(b);  // on a hidden page
    EXPECT_EQ(K6Knob::liveKnobs().size(), before + 2);
    K6Knob::setKnobMode(1);
    EXPECT_EQ(a->getSliderStyle(), juce::Slider::Rotary);
    EXPECT_EQ(b.getSliderStyle(), juce::Slider::Rotary);
    K6Knob::setKnobMode(2);
    EXPECT_EQ(b.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    // A knob made after the mode was set must start in that mode, not only those that existed at
    // the time.
    K6Knob c;
    EXPECT_EQ(c.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    // A number outside the known modes falls back to dragging in both directions.
    K6Knob::setKnobMode(7);
    EXPECT_EQ(c.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    // Three knobs were added and one is destroyed, so two remain above the starting count.
    a.reset();
    EXPECT_EQ(K6Knob::liveKnobs().size(), before + 2);
    EXPECT_EQ(std::count(K6Knob::liveKnobs().begin(), K6Knob::liveKnobs().end(), &c), 1);
    // The mode is static and would otherwise carry over into later tests.
    K6Knob::setKnobMode(0);
}

// At the maximum the value arc is the same path as the track, so one search finds both, in drawing
// order: track first, then value arc. A lane of -1 means the general accent, and 9 takes the
// colour of lane 5.
TEST_F(KnobTest, LaneAccentAndDisabledLayer)
{
    K6Knob knob;
    knob.setSize(40, 40);
    knob.setRange(0, 1);
    knob.setValue(1);
    const auto full = arcStroke(20, 20, 16, 1.25f * pi, 2.75f * pi, 3.0f);
    struct Case {
        int lane;
        int expectedRole;
    };
    for (auto c : {Case{-1, ui::accent}, Case{0, ui::laneKick}, Case{4, ui::laneRide}, Case{5, ui::laneCrash},
                   Case{9, ui::laneCrash}}) {
        knob.laneIndex = c.lane;
        auto rec = record(knob);
        const auto arcs = rec.findPath(full);
        ASSERT_EQ(arcs.size(), 2u) << rec.dump();  // track and value arc coincide at the maximum
        EXPECT_EQ(arcs[1]->colour(), dark(c.expectedRole)) << c.lane;
    }
    knob.setEnabled(false);
    auto dim = record(knob);
    // A disabled knob is drawn whole inside one layer, so the layer must open before the first
    // drawing call and close after the last.
    ASSERT_EQ(dim.ops.front().kind, DrawOp::Kind::beginLayer);
    EXPECT_FLOAT_EQ(dim.ops.front().opacity, 0.35f);
    EXPECT_EQ(dim.ops.back().kind, DrawOp::Kind::endLayer);
}

}  // namespace
}  // namespace kv6::test
