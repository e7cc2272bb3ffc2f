// State pill, back pill and close button numbers; the range ribbon's picking, limits,
// painting and gesture hooks.
#include "WidgetTest.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6Pills.h"
#include "ui/widgets/K6RangeRibbon.h"
#include "ui/widgets/Painting.h"

namespace kv6::test {
namespace {

using namespace ui::widgets;

class PillsTest : public WidgetTest {};

// Turns an open polyline into the filled outline of its stroke, with curved joints and round ends.
// It is built this way so it can be matched against a recorded fill. The first point has to start
// a sub-path and the rest extend it; an empty list gives an empty path.
juce::Path roundStroke(std::initializer_list<juce::Point<float>> points, float width)
{
    juce::Path p;
    bool first = true;
    for (auto pt : points) {
        if (first)
            p.startNewSubPath(pt);
        else
            p.lineTo(pt);
        first = false;
    }
    return strokedPath(p, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

TEST_F(PillsTest, CloseButtonNumbers)
{
    K6CloseButton close("Close store");
    close.setSize(28, 28);
    auto rec = recordWith([&](juce::Graphics& g) { close.paintButton(g, false, false); });
    // A 28 px button leaves a 27 px box once it is inset by half a pixel on each side, which puts
    // a 1 px outline on whole pixels.
    EXPECT_PATH(rec, roundedRectPath({0.5f, 0.5f, 27, 27}, 10));
    // The cross is centred on 14 and reaches 5.4 each way, from 8.6 to 19.4. That is 0.2 of the 27
    // px box, and the stroke width 2.025 is 0.075 of it.
    juce::Path cross;
    cross.startNewSubPath(8.6f, 8.6f);
    cross.lineTo(19.4f, 19.4f);
    cross.startNewSubPath(19.4f, 8.6f);
    cross.lineTo(8.6f, 19.4f);
    const auto mark = strokedPath(cross, juce::PathStrokeType(2.025f, juce::PathStrokeType::curved,
                                                              juce::PathStrokeType::rounded));
    EXPECT_PATH(rec, mark);
    // The mark is 42 percent of the way from the accent to the bright text colour. The cast is
    // needed because withAlpha takes either a byte or a float, and a plain int would be ambiguous.
    const juce::Colour m = dark(ui::accent).interpolatedWith(dark(ui::textBright), 0.42f).withAlpha(static_cast<juce::uint8>(0xF2));
    EXPECT_EQ(rec.findPath(mark).front()->colour(), m);
}

TEST_F(PillsTest, FrameWashByState)
{
    struct Case {
        bool hover, down;
        juce::uint8 wash;
        int outline;
    };
    // Pressing decides the wash before hovering does, while the outline follows hover alone. The
    // last case separates the two: pressed without hover gives the strongest wash, 0x42, with the
    // plain border.
    for (auto c : {Case{false, false, 0x1F, ui::border}, Case{true, false, 0x2E, ui::borderBright},
                   Case{true, true, 0x42, ui::borderBright}, Case{false, true, 0x42, ui::border}}) {
        K6BackPill pill("Back", "");
        pill.setSize(120, 28);
        auto rec = recordWith([&](juce::Graphics& g) { pill.paintButton(g, c.hover, c.down); });
        const auto box = rec.findPath(roundedRectPath({0.5f, 0.5f, 119, 27}, 10));
        // The same box is filled twice, and the order matters: the raised background goes down
        // first and the translucent accent wash goes over it. The assertion must stop the test
        // here, since both entries are indexed next.
        ASSERT_EQ(box.size(), 2u);
        EXPECT_EQ(box[0]->colour(), dark(ui::bgRaised));
        EXPECT_EQ(box[1]->colour(), dark(ui::accent).withAlpha(c.wash));
        EXPECT_EQ(rec.findPath(strokedRoundedRectPath({0.5f, 0.5f, 119, 27}, 10, 1)).front()->colour(), dark(c.outline));
    }
}

TEST_F(PillsTest, BackPillChevronAndTextArea)
{
    K6BackPill small("Back", "");
    EXPECT_EQ(small.getName(), "Back");
    small.setSize(80, 20);
    auto rec = recordWith([&](juce::Graphics& g) { small.paintButton(g, false, false); });
    // The corner radius is 10 but is held to half the box height. Here the box is 19 high, so the
    // radius is 9.5; at 28 px the half height would be 13.5 and the radius stays 10.
    EXPECT_PATH(rec, roundedRectPath({0.5f, 0.5f, 79, 19}, 9.5f));
    // A is the chevron's centre x and C its half width, which scales with the box: 0.16 * 19 =
    // 3.04. The tip is therefore at 6.96 and the two ends at 13.04, each 4.864 above or below the
    // middle.
    const float A = 10.0f, C = 0.16f * 19, cy = 10.0f;
    EXPECT_PATH(rec, roundStroke({{A + C, cy - 1.6f * C}, {A - C, cy}, {A + C, cy + 1.6f * C}}, 1.425f));
    EXPECT_NEAR(A - C, 6.96f, 1e-4);

    // The component's name is the longer second argument, while the drawn text is still the first,
    // as the width measured below shows.
    K6BackPill wide("Back", "Back to all libraries");
    EXPECT_EQ(wide.getName(), "Back to all libraries");
    wide.setSize(120, 28);
    auto text = recordWith([&](juce::Graphics& g) { wide.paintButton(g, false, false); });
    const auto runs = text.textRuns();
    ASSERT_FALSE(runs.empty());
    // This must be the same font the pill draws with. The text is centred, so an error in the
    // measured width shifts the expected start by half of that error.
    const juce::Font font = makeFont({13.0f, 700, 1.5f});
    const float textW = textWidth(font, "Back").width;
    // Area x 16.74, width 99.48; the text is centred in it and never shortened.
    EXPECT_NEAR(runs.front()->origins.front().x, 16.74f + (99.48f - textW) / 2, 0.6f);
}

TEST_F(PillsTest, StatePill)
{
    K6StatePill pill("OFFLINE", "Store state");
    EXPECT_EQ(pill.getName(), "Store state");
    pill.setSize(90, 20);
    auto rec = record(pill);
    EXPECT_PATH(rec, roundedRectPath({0, 0, 90, 20}, 10));
    EXPECT_EQ(rec.findPath(roundedRectPath({0, 0, 90, 20}, 10)).front()->colour(), dark(ui::bgPanel));
    const auto* run = rec.findText("OFFLINE");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->font.getHeight(), 10.5f);
    EXPECT_EQ(run->colour(), dark(ui::text));

    pill.setSize(24, 20);  // a text area of width 0 draws no text
    EXPECT_TRUE(record(pill).textRuns().empty());

    // Two lines only when the caption does not fit on one.
    pill.caption = "SIGNED IN AS SOMEONE";
    pill.maxLines = 2;
    pill.setSize(400, 40);
    auto oneLine = record(pill);
    ASSERT_FALSE(oneLine.textRuns().empty());
    // One line of text can arrive as several runs, so the check is that they share a baseline, not
    // that there is a single run.
    float y = oneLine.textRuns().front()->origins.front().y;
    for (auto* r : oneLine.textRuns())
        EXPECT_EQ(r->origins.front().y, y);
    pill.setSize(100, 40);
    auto twoLines = record(pill);
    ASSERT_GE(twoLines.textRuns().size(), 2u);
    EXPECT_NE(twoLines.textRuns().front()->origins.front().y, twoLines.textRuns().back()->origins.front().y);

    pill.setEnabled(false);
    // The layer has to open before the background is drawn. A fill that came earlier would stay
    // outside the layer and miss whatever the layer applies to the pill as a whole.
    EXPECT_EQ(record(pill).ops.front().kind, DrawOp::Kind::beginLayer);
}

class RibbonTest : public WidgetTest {};

TEST_F(RibbonTest, RangePicksTheNearerEndTiesGoUp)
{
    K6RangeRibbon ribbon("Velocity range", K6RangeRibbon::range);
    ribbon.setSize(200, 20);
    std::vector<std::pair<double, double>> changes;
    ribbon.onRangeChange = [&](double lo, double hi) { changes.emplace_back(lo, hi); };
    struct Case {
        float x;
        int end;
        double lo, hi;
    };
    // 200 px stand for 100 percent. x 90 is 45, which is 25 away from both 20 and 70, and the tie
    // moves the upper end. x 88 is 44, which is 24 from the lower end and 26 from the upper, so
    // the lower end moves.
    const Case cases[] = {{90, 1, 20, 45}, {88, 0, 44, 70}};
    for (const auto& c : cases) {
        // Both ends are reset for every case because the previous press moved one of them. Setting
        // them silently keeps the reset itself out of the callbacks being counted.
        ribbon.lowValue.setValue(20, juce::dontSendNotification);
        ribbon.highValue.setValue(70, juce::dontSendNotification);
        changes.clear();
        ribbon.mouseDown(mouseAt(ribbon, {c.x, 10}));
        EXPECT_EQ(ribbon.dragEnd, c.end) << c.x;
        EXPECT_EQ(ribbon.lowValue.getValue(), c.lo);
        EXPECT_EQ(ribbon.highValue.getValue(), c.hi);
        EXPECT_EQ(changes.size(), 1u);  // only the end that moved notifies
        ribbon.mouseUp(mouseAt(ribbon, {c.x, 10}));
        // dragEnd holds 0 for the lower end, 1 for the upper and -1 when no drag is in progress,
        // so a release must clear it.
        EXPECT_EQ(ribbon.dragEnd, -1);
    }
}

TEST_F(RibbonTest, RangeEndsKeepFourApart)
{
    K6RangeRibbon ribbon("r", K6RangeRibbon::range);
    ribbon.setSize(200, 20);
    ribbon.lowValue.setValue(20, juce::dontSendNotification);
    ribbon.highValue.setValue(70, juce::dontSendNotification);
    ribbon.mouseDown(mouseAt(ribbon, {40, 10}));  // picks the lower end
    // x 190 is 95 percent, beyond the upper end at 70. The lower end stops at 70 - 4 = 66, and the
    // drag keeps hold of the end picked at the press instead of switching to the nearer one.
    ribbon.mouseDrag(mouseAt(ribbon, {190, 10}));
    EXPECT_EQ(ribbon.lowValue.getValue(), 66.0);
    ribbon.mouseUp(mouseAt(ribbon, {190, 10}));

    ribbon.highValue.setValue(100, juce::dontSendNotification);
    ribbon.mouseDown(mouseAt(ribbon, {120, 10}));  // lower end (66) is nearer
    ribbon.mouseDrag(mouseAt(ribbon, {250, 10}));
    EXPECT_EQ(ribbon.lowValue.getValue(), 96.0);  // the highest lower end
    ribbon.mouseUp(mouseAt(ribbon, {250, 10}));

    // x 199 is 99.5, which is 0.5 from the upper end and 3.5 from the lower. With the lower end at
    // 96, the upper one has no room left: 96 + 4 is already 100.
    ribbon.mouseDown(mouseAt(ribbon, {199, 10}));  // upper end
    ribbon.mouseDrag(mouseAt(ribbon, {0, 10}));
    EXPECT_EQ(ribbon.highValue.getValue(), 100.0);  // never below lower + 4
    ribbon.mouseUp(mouseAt(ribbon, {0, 10}));
}

TEST_F(RibbonTest, LevelKeepsFractionsAndHooks)
{
    K6RangeRibbon ribbon("Room channel 1 level", K6RangeRibbon::level);
    EXPECT_EQ(ribbon.getName(), "Room channel 1 level");
    EXPECT_EQ(ribbon.lowValue.getValue(), 100.0);
    ribbon.setSize(200, 20);
    int starts = 0, ends = 0;
    std::vector<double> levels;
    ribbon.onLevelDragStart = [&](const juce::MouseEvent&) { ++starts; };
    ribbon.onLevelDragEnd = [&] { ++ends; };
    ribbon.onLevelChange = [&](double v) { levels.push_back(v); };
    // The press itself sets and reports a level, 50 / 200 = 25 percent, before any drag. The drag
    // to 33 then reports 16.5, which shows that values are not rounded to whole percents.
    ribbon.mouseDown(mouseAt(ribbon, {50, 10}));
    ribbon.mouseDrag(mouseAt(ribbon, {33, 10}));
    EXPECT_EQ(ribbon.lowValue.getValue(), 16.5);
    ribbon.mouseUp(mouseAt(ribbon, {33, 10}));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(levels, (std::vector<double>{25.0, 16.5}));
    // A double click neither restores the starting 100 nor takes the 5 percent under the pointer.
    ribbon.mouseDoubleClick(mouseAt(ribbon, {10, 10}, {}, 2));
    EXPECT_EQ(ribbon.lowValue.getValue(), 16.5);

    // A press on a disabled ribbon does nothing, and its release calls no end hook.
    ribbon.setEnabled(false);
    ribbon.mouseDown(mouseAt(ribbon, {150, 10}));
    ribbon.mouseUp(mouseAt(ribbon, {150, 10}));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(ribbon.lowValue.getValue(), 16.5);
}

TEST_F(RibbonTest, PercentAndPainting)
{
    K6RangeRibbon narrow("n", K6RangeRibbon::level);
    // At a width of 1 the position is still divided by the full width. Dividing by width - 1 would
    // mean dividing by zero here. Positions left of the ribbon clamp to 0.
    narrow.setSize(1, 20);
    EXPECT_EQ(narrow.percentAt(1.0f), 100.0);
    EXPECT_EQ(narrow.percentAt(0.5f), 50.0);
    EXPECT_EQ(narrow.percentAt(-3.0f), 0.0);

    K6RangeRibbon level("l", K6RangeRibbon::level);
    level.setSize(200, 20);
    level.lowValue.setValue(0, juce::dontSendNotification);
    level.lane = 1;
    auto rec = record(level);
    EXPECT_PATH(rec, roundedRectPath({0, 8.5f, 200, 3}, 1.5f));
    // Even at value 0 the fill keeps a width of 1 px, so the lane colour can still be checked.
    const auto fill = rec.findPath(roundedRectPath({0, 8.5f, 1, 3}, 1.5f));
    ASSERT_EQ(fill.size(), 1u);
    EXPECT_EQ(fill[0]->colour(), dark(ui::laneSnare).withAlpha(static_cast<juce::uint8>(0xCC)));
    // The 14 px thumb would be half outside the ribbon if its centre followed the value down to x
    // 0.
    EXPECT_PATH(rec, ellipsePath({0, 3, 14, 14}));  // thumb centre stays at 7

    K6RangeRibbon range("r", K6RangeRibbon::range);
    range.setSize(200, 20);
    range.lowValue.setValue(20, juce::dontSendNotification);
    range.highValue.setValue(70, juce::dontSendNotification);
    auto rrec = record(range);
    // The ends 20 and 70 lie at x 40 and x 140 on a 200 px ribbon, so the span between them is 100
    // wide.
    EXPECT_PATH(rrec, roundedRectPath({40, 8.5f, 100, 3}, 1.5f));
    EXPECT_EQ(rrec.ofKind(DrawOp::Kind::fillPath).size(), 2u);  // no handles
}

TEST_F(RibbonTest, SynthGestureControlHooks)
{
    SynthGestureControl<K6RangeRibbon> ribbon("Velocity range", K6RangeRibbon::range);
    ribbon.setSize(200, 20);
    int begins = 0, ends = 0;
    ribbon.onGestureBegin = [&](const juce::MouseEvent&) { ++begins; };
    ribbon.onGestureEnd = [&] { ++ends; };
    ribbon.mouseDown(mouseAt(ribbon, {50, 10}));
    ribbon.mouseUp(mouseAt(ribbon, {50, 10}));
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    // A double click counts as a complete gesture by itself, running the begin hook and the end
    // hook once each.
    ribbon.mouseDoubleClick(mouseAt(ribbon, {50, 10}, {}, 2));
    EXPECT_EQ(begins, 2);
    EXPECT_EQ(ends, 2);
    // While disabled, the press is ignored but the release still reports an end. Callers can
    // therefore see an end with no matching begin, and must not assume that the two counts stay
    // equal.
    ribbon.setEnabled(false);
    ribbon.mouseDown(mouseAt(ribbon, {50, 10}));
    ribbon.mouseUp(mouseAt(ribbon, {50, 10}));  // the end hook runs even without a drag
    EXPECT_EQ(begins, 2);
    EXPECT_EQ(ends, 3);
}

}  // namespace
}  // namespace kv6::test
