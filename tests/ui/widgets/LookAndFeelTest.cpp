// The look-and-feel's geometry and colours, from recorded drawing.
#include "WidgetTest.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6HSlider.h"
#include "ui/widgets/K6LookAndFeel.h"
#include "ui/widgets/Painting.h"

#include <cmath>

namespace kv6::test {
namespace {

using namespace ui::widgets;

// Calls the look-and-feel's drawing, sizing and colour methods directly and compares the results
// with expected shapes, fonts and colours. Drawing goes through recordWith, which hands a Graphics
// to a lambda and returns the recorded calls, so the arguments alone can stand in for a real
// window. The fixture holds a new look-and-feel for each test. A test that installs it on a widget
// takes it off again with setLookAndFeel(nullptr), so no widget still refers to it when it is
// destroyed. Colours are looked up by theme role, which ties the checks to the active palette.
class LookAndFeelTest : public WidgetTest {
protected:
    K6LookAndFeel lf;
};

// The thumb is 6 thick, or as thick as a narrower bar, and is centred across it: a 20 wide bar
// puts it at (20 - 6) / 2 = 7, and a 12 high bar at y = 5 puts it at 5 + 3 = 8. Start and size
// along the bar pass through unchanged, and the corner is half the thickness.
TEST_F(LookAndFeelTest, ScrollThumbIsAThinPill)
{
    struct Case {
        bool vertical;
        int x, y, w, h, start, size;
        juce::Rectangle<float> thumb;
        float corner;
    };
    const Case cases[] = {
        {true, 0, 0, 20, 200, 30, 50, {7.0f, 30.0f, 6.0f, 50.0f}, 3.0f},
        {true, 10, 0, 4, 200, 0, 80, {10.0f, 0.0f, 4.0f, 80.0f}, 2.0f},
        {false, 0, 5, 300, 12, 40, 60, {40.0f, 8.0f, 60.0f, 6.0f}, 3.0f},
    };
    // One vertical bar serves the horizontal case as well, so the direction has to come from the
    // argument and not from the bar.
    juce::ScrollBar bar(true);
    for (const auto& c : cases) {
        auto rec = recordWith([&](juce::Graphics& g) {
            lf.drawScrollbar(g, bar, c.x, c.y, c.w, c.h, c.vertical, c.start, c.size, true, true);
        });
        // Only the thumb is drawn and no track, even with the mouse over and pressed.
        ASSERT_EQ(rec.ops.size(), 1u) << rec.dump();
        EXPECT_PATH(rec, roundedRectPath(c.thumb, c.corner));
        // An alpha of 0x99 is 153 of 255, or 60 percent.
        EXPECT_EQ(rec.ops[0].colour(), dark(ui::borderBright).withAlpha(static_cast<juce::uint8>(0x99)));
    }
}

TEST_F(LookAndFeelTest, ComboCornerAndArrow)
{
    juce::ComboBox box;
    // Lets box.findColour, used for the expected arrow colour, resolve through the look-and-feel
    // under test.
    box.setLookAndFeel(&lf);
    for (int h : {24, 14}) {
        // The radius is 10 but never more than half the height, so the 14 high box gets 7.
        const float corner = h == 24 ? 10.0f : 7.0f;
        // The button rectangle is passed as zeros: the arrow must be placed from the box's width
        // and height alone.
        auto rec = recordWith([&](juce::Graphics& g) { lf.drawComboBox(g, 120, h, false, 0, 0, 0, 0, box); });
        const float hf = static_cast<float>(h);
        EXPECT_PATH(rec, roundedRectPath({0, 0, 120, hf}, corner));
        // A line of width 1 is centred on its path, so insetting the path by 0.5 keeps the whole
        // outline inside the box.
        EXPECT_PATH(rec, strokedRoundedRectPath({0.5f, 0.5f, 119, hf - 1}, corner, 1.0f));
        juce::Path arrow;
        // The arrow's centre is half a height in from the right edge. For a height of 24 that is
        // (108, 12), with the triangle's corners at (105, 10.5), (111, 10.5) and (108, 14).
        const float cx = 120 - hf / 2, cy = hf / 2;
        arrow.addTriangle(cx - 3, cy - 1.5f, cx + 3, cy - 1.5f, cx, cy + 2);
        EXPECT_PATH(rec, arrow);
        EXPECT_EQ(rec.findPath(arrow).front()->colour(), box.findColour(juce::ComboBox::arrowColourId));
    }
    box.setLookAndFeel(nullptr);
}

// A new column starts with every 18th item: 17 items need one, 18 and 35 need two, 36 need three.
// Headings and separators do not count, so 17 items with three separators and two headings still
// fit one column.
TEST_F(LookAndFeelTest, MenuColumnsCountItemsWithIds)
{
    struct Case {
        int items, separators, headers, columns;
    };
    const Case cases[] = {{1, 0, 0, 1}, {17, 0, 0, 1}, {17, 3, 2, 1}, {18, 0, 0, 2}, {35, 0, 0, 2}, {36, 1, 0, 3}};
    for (const auto& c : cases) {
        juce::Component top;
        juce::ComboBox box;
        top.addAndMakeVisible(box);
        box.setLookAndFeel(&lf);
        for (int i = 0; i < c.headers; ++i)
            box.addSectionHeading("Heading");
        for (int i = 0; i < c.separators; ++i)
            box.addSeparator();
        // Ids start at 1 because JUCE reserves 0 for "nothing selected".
        for (int i = 0; i < c.items; ++i)
            box.addItem("Item " + juce::String(i), i + 1);
        juce::Label label;
        label.setSize(10, 20);
        const auto options = lf.getOptionsForComboBoxPopupMenu(box, label);
        EXPECT_EQ(options.getMinimumNumColumns(), c.columns) << c.items;
        EXPECT_EQ(options.getParentComponent(), &top);
        EXPECT_EQ(options.getTargetComponent(), &box);
        box.setLookAndFeel(nullptr);
    }
    // Sub-menus count too.
    juce::PopupMenu sub;
    for (int i = 0; i < 10; ++i)
        sub.addItem(100 + i, "s");
    juce::PopupMenu menu;
    for (int i = 0; i < 8; ++i)
        menu.addItem(1 + i, "m");
    menu.addSubMenu("more", sub);
    // Eight items plus the ten of the sub-menu; the "more" entry that opens it has no id and is
    // not counted.
    EXPECT_EQ(countMenuItemsWithIds(menu), 18);

    // A box without a parent keeps the popup on the desktop.
    juce::ComboBox lone;
    juce::Label label;
    EXPECT_EQ(lf.getOptionsForComboBoxPopupMenu(lone, label).getParentComponent(), nullptr);
}

// Each axis is decided by itself against the centre of the area. In the near half the tip goes 24
// right of or 6 below the pointer; in the far half it ends 12 left of or 6 above it. So (900, 100)
// flips only sideways and (100, 790) only upwards.
TEST_F(LookAndFeelTest, TooltipPlacementAndClamping)
{
    const juce::Rectangle<int> area(0, 0, 1000, 800);
    const juce::Font font = makeFont({13.0f, 400, 0.0f});
    const juce::String tip = "Snare level";
    // The width is measured, not written out, because it depends on the font; 14 is the padding of
    // both sides together.
    const int w = static_cast<int>(std::ceil(textWidth(font, tip.toRawUTF8()).width)) + 14;
    const int h = static_cast<int>(std::ceil(font.getHeight())) + 8;
    // Pins the font's contribution: 13 plus 8 of padding.
    EXPECT_EQ(h, 21);
    struct Case {
        juce::Point<int> pos;
        juce::Rectangle<int> expected;
    };
    const Case cases[] = {
        {{100, 100}, {124, 106, w, h}},
        {{500, 400}, {524, 406, w, h}},  // the centre counts as the near half
        {{501, 401}, {501 - w - 12, 401 - h - 6, w, h}},
        {{900, 100}, {900 - w - 12, 106, w, h}},
        {{100, 790}, {124, 790 - h - 6, w, h}},
        {{2, 2}, {26, 8, w, h}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lf.getTooltipBounds(tip, c.pos, area), c.expected) << c.pos.toString();

    // Wider than the area: the area's width, kept inside it.
    const juce::String longTip = juce::String::repeatedString("wide ", 60);
    const auto b = lf.getTooltipBounds(longTip, {50, 50}, {0, 0, 300, 200});
    // The tip would start at 50 + 24 = 74. Cut to the area's full width, it fits only at x = 0.
    EXPECT_EQ(b.getWidth(), 300);
    EXPECT_EQ(b.getX(), 0);
    EXPECT_TRUE(juce::Rectangle<int>(0, 0, 300, 200).contains(b));
    // Near the right bottom corner it goes left and up and stays inside.
    const auto corner = lf.getTooltipBounds(tip, {995, 795}, area);
    EXPECT_TRUE(area.contains(corner)) << corner.toString();
}

TEST_F(LookAndFeelTest, TooltipBoxAndText)
{
    auto rec = recordWith([&](juce::Graphics& g) { lf.drawTooltip(g, "Gain", 60, 21); });
    EXPECT_PATH(rec, roundedRectPath({0, 0, 60, 21}, 10.0f));
    EXPECT_PATH(rec, strokedRoundedRectPath({0.5f, 0.5f, 59, 20}, 10.0f, 1.0f));
    EXPECT_EQ(rec.findPath(roundedRectPath({0, 0, 60, 21}, 10.0f)).front()->colour(), dark(ui::popup));
    const auto* text = rec.findText("Gain");
    ASSERT_NE(text, nullptr) << rec.dump();
    // 7 is half of the 14 that getTooltipBounds adds to the text width, so drawing and measuring
    // have to agree on the padding.
    EXPECT_NEAR(text->origins.front().x, 7.0f, 0.01f);
    EXPECT_EQ(text->colour(), dark(ui::text));
    EXPECT_EQ(text->font.getHeight(), 13.0f);
}

// The outline colour's alpha is the switch: fully transparent draws a plain label, anything else
// draws the rounded field.
TEST_F(LookAndFeelTest, LabelSwitchesToRoundedFieldWithAVisibleOutline)
{
    juce::Label label("l", "Kick");
    label.setSize(80, 24);
    label.setLookAndFeel(&lf);
    label.setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    auto plain = recordWith([&](juce::Graphics& g) { lf.drawLabel(g, label); });
    EXPECT_TRUE(plain.findPath(roundedRectPath({0, 0, 80, 24}, 10.0f)).empty());
    EXPECT_NE(plain.findText("Kick"), nullptr);

    // Alpha 1 of 255 is the smallest that is not transparent, so this tests the edge of the
    // switch.
    label.setColour(juce::Label::outlineColourId, juce::Colours::red.withAlpha(static_cast<juce::uint8>(1)));
    label.setColour(juce::Label::backgroundColourId, juce::Colours::blue);
    auto field = recordWith([&](juce::Graphics& g) { lf.drawLabel(g, label); });
    EXPECT_PATH(field, roundedRectPath({0, 0, 80, 24}, 10.0f));
    EXPECT_PATH(field, strokedRoundedRectPath({0.5f, 0.5f, 79, 23}, 10.0f, 1.0f));
    EXPECT_NE(field.findText("Kick"), nullptr);
    // An enabled field is drawn without a layer; the layer appears only when the label is
    // disabled, below.
    EXPECT_TRUE(field.ofKind(DrawOp::Kind::beginLayer).empty());

    label.setEnabled(false);
    auto disabled = recordWith([&](juce::Graphics& g) { lf.drawLabel(g, label); });
    ASSERT_FALSE(disabled.ofKind(DrawOp::Kind::beginLayer).empty());
    EXPECT_EQ(disabled.ofKind(DrawOp::Kind::beginLayer).front()->opacity, 0.35f);
    label.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelTest, EditorOutlineAndBackground)
{
    juce::TextEditor editor;
    editor.setSize(100, 30);
    editor.setColour(juce::TextEditor::outlineColourId, juce::Colours::green);
    auto rec = recordWith([&](juce::Graphics& g) { lf.drawTextEditorOutline(g, 100, 30, editor); });
    EXPECT_PATH(rec, strokedRoundedRectPath({0.5f, 0.5f, 99, 29}, 10.0f, 1.0f));
    EXPECT_EQ(rec.ops.front().colour(), juce::Colours::green);

    // The height passed is 16 and not the editor's 30. The corner of 8 shows that the argument is
    // used and that the radius stops at half the height.
    auto bg = recordWith([&](juce::Graphics& g) { lf.fillTextEditorBackground(g, 100, 16, editor); });
    EXPECT_PATH(bg, roundedRectPath({0, 0, 100, 16}, 8.0f));

    editor.setEnabled(false);
    auto none = recordWith([&](juce::Graphics& g) { lf.drawTextEditorOutline(g, 100, 30, editor); });
    // A disabled editor has no outline at all, not a dimmed one.
    EXPECT_TRUE(none.ops.empty()) << none.dump();
}

TEST_F(LookAndFeelTest, RadioMarkRingAndDot)
{
    juce::ToggleButton toggle("Snare");
    // Being in a radio group is what makes the toggle draw the ring instead of its other look.
    toggle.setRadioGroupId(7, juce::dontSendNotification);
    toggle.setSize(120, 20);
    // For a height of 20 this is min(15, 15) * 1.1 = 16.5, which puts the ring at y = 1.75.
    const float d = std::min(15.0f, 20 * 0.75f) * 1.1f;
    const juce::Rectangle<float> ring(4, (20 - d) / 2, d, d);

    auto off = recordWith([&](juce::Graphics& g) { lf.drawToggleButton(g, toggle, false, false); });
    EXPECT_PATH(off, ellipseOutlinePath(ring, 1.5f));
    // The dot is the ring reduced by a quarter of its diameter on each side, so 8.25 across. It
    // must be missing while the toggle is off.
    EXPECT_TRUE(off.findPath(ellipsePath(ring.reduced(d / 4))).empty());
    const auto* text = off.findText("Snare");
    ASSERT_NE(text, nullptr);
    // 16.5 rounds up to 17, so the text starts at 27.
    EXPECT_NEAR(text->origins.front().x, std::lround(d) + 10.0f, 0.01f);
    EXPECT_EQ(text->font.getHeight(), 14.0f);

    toggle.setToggleState(true, juce::dontSendNotification);
    auto on = recordWith([&](juce::Graphics& g) { lf.drawToggleButton(g, toggle, false, false); });
    EXPECT_PATH(on, ellipseOutlinePath(ring, 1.5f));
    EXPECT_PATH(on, ellipsePath(ring.reduced(d / 4)));
    EXPECT_EQ(on.findPath(ellipsePath(ring.reduced(d / 4))).front()->colour(), dark(ui::accent));

    toggle.setEnabled(false);
    auto dim = recordWith([&](juce::Graphics& g) { lf.drawToggleButton(g, toggle, false, false); });
    // Alpha is stored in 8 bits, in steps of about 0.004, so 0.5 cannot be met exactly.
    EXPECT_NEAR(dim.findText("Snare")->colour().getFloatAlpha(), 0.5f, 0.005f);
}

// The same look-and-feel object answers before and after each theme change, so its colours must be
// looked up in the current palette or refreshed when the theme changes.
TEST_F(LookAndFeelTest, ColourIdsFollowTheThemeWithoutRebuilding)
{
    EXPECT_EQ(lf.findColour(juce::TooltipWindow::outlineColourId), dark(ui::border));
    EXPECT_EQ(lf.findColour(juce::PopupMenu::highlightedTextColourId), dark(ui::textBright));
    ui::Theme::get().setColourSafe(true);
    const auto& safe = ui::Theme::colourSafePalette;
    EXPECT_EQ(lf.findColour(juce::TooltipWindow::outlineColourId), juce::Colour(safe[ui::border]));
    // Switched off before the light theme is chosen, so that the light palette is expected by
    // itself.
    ui::Theme::get().setColourSafe(false);
    ui::Theme::get().setThemeIndex(1);
    const auto& light = ui::Theme::lightPalette;
    const std::pair<int, int> ids[] = {
        {juce::TooltipWindow::backgroundColourId, ui::popup},
        {juce::TooltipWindow::textColourId, ui::text},
        {juce::TooltipWindow::outlineColourId, ui::border},
        {juce::PopupMenu::backgroundColourId, ui::popup},
        {juce::PopupMenu::textColourId, ui::text},
        {juce::PopupMenu::highlightedBackgroundColourId, ui::bgRaised},
        {juce::PopupMenu::highlightedTextColourId, ui::textBright},
    };
    for (auto [id, r] : ids)
        EXPECT_EQ(lf.findColour(id), juce::Colour(light[static_cast<std::size_t>(r)])) << id;
}

TEST_F(LookAndFeelTest, FontsAndThumbRadius)
{
    EXPECT_EQ(lf.getPopupMenuFont().getHeight(), 15.0f);
    EXPECT_FALSE(lf.getPopupMenuFont().isBold());
    K6DropChip chip("Chip");
    const juce::Font chipFont = lf.getComboBoxFont(chip);
    EXPECT_EQ(chipFont.getHeight(), 10.5f);
    EXPECT_TRUE(chipFont.isBold());
    // JUCE gives extra kerning as a share of the font height, so one pixel at 10.5 is 1 / 10.5.
    EXPECT_NEAR(chipFont.getExtraKerningFactor(), 1.0f / 10.5f, 1e-6);
    juce::ComboBox plain;
    // Only the chip gets its own font; any other combo box must match JUCE's default.
    EXPECT_EQ(lf.getComboBoxFont(plain).getHeight(), juce::LookAndFeel_V4().getComboBoxFont(plain).getHeight());

    K6HSlider hs("s", K6HSlider::Fill::flat);
    hs.setSize(200, 40);
    // This slider type has a fixed radius, whatever its height of 40. The ordinary slider below
    // gets half its height, 16 / 2 = 8.
    EXPECT_EQ(lf.getSliderThumbRadius(hs), 7);
    juce::Slider other(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    other.setSize(200, 16);
    EXPECT_EQ(lf.getSliderThumbRadius(other), 8);
}

TEST_F(LookAndFeelTest, PopupBackgroundAndRoundedBox)
{
    const juce::PopupMenu::Options options;
    auto rec = recordWith([&](juce::Graphics& g) { lf.drawPopupMenuBackgroundWithOptions(g, 200, 100, options); });
    // Fatal, since the two calls are read by index. Their order matters too: the border has to be
    // drawn over the fill.
    ASSERT_EQ(rec.ops.size(), 2u);
    EXPECT_TRUE(pathsMatch(rec.ops[0].path, roundedRectPath({0, 0, 200, 100}, 10.0f)));
    EXPECT_EQ(rec.ops[0].colour(), dark(ui::popup));
    EXPECT_TRUE(pathsMatch(rec.ops[1].path, strokedRoundedRectPath({0.5f, 0.5f, 199, 99}, 10.0f, 1.0f)));
    EXPECT_EQ(rec.ops[1].colour(), dark(ui::border));

    // A zero-size box keeps its outline size at 0.
    auto tiny = recordWith([&](juce::Graphics& g) { paintRoundedBox(g, ui::bgPanel, ui::border, {3, 4, 0.5f, 0}, 2); });
    // Taking 0.5 off both sides of a 0.5 wide box would leave -0.5. The loop checks that no such
    // size turns into an invalid position.
    for (const auto& op : tiny.ops)
        EXPECT_FALSE(std::isnan(op.rect.getX()));
}

}  // namespace
}  // namespace kv6::test
