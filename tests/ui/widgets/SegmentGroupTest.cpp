// The segmented selector: construction, widths and squeeze, bounds, selection by press
// and by setSelected, tips, separators and the flash colour.
#include "WidgetTest.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6SegmentGroup.h"

#include <cmath>

namespace kv6::test {
namespace {

using namespace ui::widgets;
using ui::borderSoft;

class SegmentGroupTest : public WidgetTest {};

// A small path that is not empty, to stand for an icon. An empty juce::Path in the icon list
// counts as having no icon.
juce::Path square()
{
    juce::Path p;
    p.addRectangle(0.0f, 0.0f, 4.0f, 4.0f);
    return p;
}

// The text width is rounded up before the padding is added, so a width of 30.2 with 22 extra gives
// 53.
int textPlus(const juce::Font& font, const char* text, int extra)
{
    return static_cast<int>(std::ceil(textWidth(font, text).width)) + extra;
}

TEST_F(SegmentGroupTest, ConstructionAndItems)
{
    K6SegmentGroup empty({}, 0, "Empty");
    EXPECT_EQ(empty.selected, -1);
    EXPECT_EQ(empty.getName(), "Empty");
    EXPECT_EQ(empty.getTitle(), "Empty");
    empty.setSize(100, 20);
    int calls = 0;
    empty.onChange = [&](int) { ++calls; };
    empty.mouseDown(mouseAt(empty, {10, 10}));
    EXPECT_EQ(calls, 0);

    K6SegmentGroup g({"A", "B", "C"}, 2, "G");
    EXPECT_EQ(g.style, 2);
    EXPECT_EQ(g.selected, 0);
    EXPECT_EQ(g.segmentCount, 3);
    g.onChange = [&](int) { ++calls; };
    g.setSelected(2);
    EXPECT_EQ(g.selected, 2);
    // Indices out of range are ignored, not clamped: clamping -1 would have moved the selection to
    // 0.
    g.setSelected(3);  // past the count
    g.setSelected(-1);
    EXPECT_EQ(g.selected, 2);
    g.icons.resize(1);
    // New items start over: the selection goes back to 0 although 2 was selected, the icons are
    // dropped, and flash gets one zero per new item.
    g.setItems({"X", "Y"});
    EXPECT_EQ(g.segmentCount, 2);
    EXPECT_EQ(g.selected, 0);
    EXPECT_TRUE(g.icons.empty());
    EXPECT_EQ(g.flash, std::vector<float>(2, 0.0f));
    g.setItems({});
    EXPECT_EQ(g.selected, -1);
    EXPECT_EQ(calls, 0);  // neither setSelected nor setItems calls back
    EXPECT_EQ(g.createAccessibilityHandler()->getRole(), juce::AccessibilityRole::group);
}

TEST_F(SegmentGroupTest, PreferredWidths)
{
    K6SegmentGroup boxed({"MATCH", "B", ""}, 0, "G");
    // Icons match the captions by index. A longer caption is padded by 22 and a single character
    // by 8, while the third segment, with an icon and no caption, is 28 wide.
    boxed.icons = {juce::Path(), juce::Path(), square()};
    const juce::Font f13 = makeFont({13.0f, 700, 1.5f});
    EXPECT_EQ(boxed.segmentWidth(0), textPlus(f13, "MATCH", 22));
    EXPECT_EQ(boxed.segmentWidth(1), textPlus(f13, "B", 8));
    EXPECT_EQ(boxed.segmentWidth(2), 28);
    const juce::String eAcute = juce::String::fromUTF8("\xc3\x89");  // one code point in two bytes
    K6SegmentGroup compact({eAcute, "ROOM"}, 3, "G");
    compact.icons = {juce::Path(), juce::Path()};
    const juce::Font f7 = makeFont({10.5f, 800, 1.5f}).withHeight(7.0f);
    // The padding of 8 shows that characters are counted, not bytes; by its two bytes this caption
    // would have been given 22.
    EXPECT_EQ(compact.segmentWidth(0), textPlus(f7, "\xc3\x89", 8));
    EXPECT_EQ(compact.segmentWidth(1), textPlus(f7, "ROOM", 22));
    compact.icons[0] = square();
    EXPECT_EQ(compact.segmentWidth(0), 22);
}

TEST_F(SegmentGroupTest, SqueezeInContentSizing)
{
    K6SegmentGroup g({"AA", "BBB", "CCCC", "DDDDD", "E"}, 0, "G");
    g.sizing = 1;
    int sum = 0, textSum = 0;
    for (int i = 0; i < 5; ++i)
        sum += g.segmentWidth(i);
    // Leaves out the last segment, whose single character exempts it from narrowing.
    for (int i = 0; i < 4; ++i)
        textSum += g.segmentWidth(i);
    g.setSize(sum, 20);
    EXPECT_EQ(g.squeeze(), 0);
    g.setSize(sum - 30, 20);
    // The squeeze is taken from both sides of the four longer segments, so each unit saves 8 px. A
    // shortage of 30 needs 4 units, which take 32 px in total, 8 from each segment.
    EXPECT_EQ(g.squeeze(), 4);  // ceil(30 / 8)
    EXPECT_EQ(g.segmentX(4).getWidth(), g.segmentWidth(4));  // one character: never narrowed
    EXPECT_EQ(g.segmentX(1).getX(), g.segmentWidth(0) - 8);
    EXPECT_EQ(g.segmentX(4).getX(), textSum - 32);
    g.setSize(10, 20);
    // However narrow the group gets, the squeeze stops at 7 per side.
    EXPECT_EQ(g.squeeze(), 7);
    g.sizing = 0;
    EXPECT_EQ(g.squeeze(), 0);
}

TEST_F(SegmentGroupTest, EqualSizingBoundsAndHits)
{
    K6SegmentGroup g({"A", "B", "C"}, 3, "G");
    g.setSize(100, 18);
    // Style 3 leaves gaps of 3 px: (100 - 6) / 3 is 31.33, so segments start at 0, 34.33 and
    // 68.67, and both positions and widths are cut to whole pixels. Style 0 below has no gaps, and
    // its third segment starts at 66.
    EXPECT_EQ(g.segmentX(0), juce::Rectangle<int>(0, 0, 31, 18));
    EXPECT_EQ(g.segmentX(1), juce::Rectangle<int>(34, 0, 31, 18));
    EXPECT_EQ(g.segmentX(2), juce::Rectangle<int>(68, 0, 31, 18));
    EXPECT_EQ(g.segmentAt(juce::Point<int>{32, 5}), -1);  // the gap
    EXPECT_EQ(g.segmentAt(juce::Point<int>{34, 17}), 1);
    // The bottom edge is exclusive: in a group 18 high, y 17 hits and y 18 misses.
    EXPECT_EQ(g.segmentAt(juce::Point<int>{34, 18}), -1);
    K6SegmentGroup boxed({"A", "B", "C"}, 0, "G");
    boxed.setSize(100, 18);
    EXPECT_EQ(boxed.segmentX(2), juce::Rectangle<int>(66, 0, 33, 18));
}

TEST_F(SegmentGroupTest, PressesThatSelectAndThoseThatDoNot)
{
    K6SegmentGroup g({"A", "B", "C"}, 0, "G");
    g.setSize(90, 20);
    // The list may be shorter than the segments. The third one has no entry and still accepts the
    // press at x 75.
    g.disabled.add(false);
    g.disabled.add(true);
    std::vector<int> seen;
    g.onChange = [&](int i) { seen.push_back(i); };
    g.mouseDown(mouseAt(g, {5, 10}));   // already selected
    g.mouseDown(mouseAt(g, {45, 10}));  // disabled segment
    g.mouseDown(mouseAt(g, {95, 10}));  // beside the segments
    EXPECT_TRUE(seen.empty());
    g.mouseDown(mouseAt(g, {75, 10}));
    EXPECT_EQ(seen, std::vector<int>{2});
    EXPECT_EQ(g.selected, 2);
    juce::Component parent;
    parent.addChildComponent(g);
    // The group's own enabled flag stays on, but a JUCE component counts as disabled when its
    // parent is, so this press on segment 0 must not select it.
    parent.setEnabled(false);
    g.mouseDown(mouseAt(g, {5, 10}));
    EXPECT_EQ(g.selected, 2);
    parent.removeChildComponent(&g);
}

TEST_F(SegmentGroupTest, NameTipsAndTooltips)
{
    K6SegmentGroup g({"A", "B"}, 0, "G");
    g.setSize(100, 20);
    g.nameTips.add("First");
    EXPECT_EQ(g.nameTipAt({10, 10}), "First");
    EXPECT_EQ(g.nameTipAt({60, 10}), "");  // no entry 1
    EXPECT_EQ(g.nameTipAt({200, 10}), "");
    g.setTooltip("Group");
    EXPECT_EQ(g.getTooltip(), "Group");  // the pointer is not over the group
}

TEST_F(SegmentGroupTest, SeparatorsSkipTheLitSegmentAndFlashDarkensText)
{
    K6SegmentGroup g({"AA", "BB", "CC", "DD"}, 0, "G");
    g.setSize(200, 24);
    g.setSelected(1);
    const auto separators = [&] {
        std::vector<float> xs;
        auto rec = record(g);
        // Separators are recognised by colour and by their size of 1 by 16, and either a rectangle
        // or a path fill is accepted, so the test does not depend on which call draws them.
        for (const DrawOp* op : rec.inColour(role(borderSoft)))
            if (op->kind == DrawOp::Kind::fillRect || op->kind == DrawOp::Kind::fillPath) {
                const auto b = op->kind == DrawOp::Kind::fillRect ? op->rect : op->path.getBounds();
                if (b.getWidth() == 1.0f && b.getHeight() == 16.0f)
                    xs.push_back(b.getX());
            }
        return xs;
    };
    // The segments are 50 wide and the lit one covers 50 to 100. The separators on both of its
    // edges are left out, so the one at 150 remains.
    EXPECT_EQ(separators(), std::vector<float>{150.0f});  // not at 50 nor at 100
    // The text turns dark once its flash reaches 0.5, inclusive: CC sits on the limit and changes,
    // while DD at 0.49 does not.
    g.flash = {0.0f, 0.0f, 0.5f, 0.49f};
    auto rec = record(g);
    ASSERT_NE(rec.findText("CC"), nullptr);
    ASSERT_NE(rec.findText("DD"), nullptr);
    EXPECT_EQ(rec.findText("CC")->colour(), juce::Colour(0xff141b2eu));
    EXPECT_NE(rec.findText("DD")->colour(), juce::Colour(0xff141b2eu));
}

}  // namespace
}  // namespace kv6::test
