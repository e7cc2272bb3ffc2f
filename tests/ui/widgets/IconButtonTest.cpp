// The icon button: frame, glyph sizes, label area and colour precedence.
#include "WidgetTest.h"

#include "ui/widgets/IconPaths.h"
#include "ui/widgets/K6IconButton.h"

namespace kv6::test {
namespace {

using namespace ui::widgets;

// Tests call paintButton directly and inspect the recorded drawing operations. Hover and pressed
// are plain arguments, so no mouse events or visible window are needed to reach a state.
class IconButtonTest : public WidgetTest {
protected:
    static RecordingContext paint(K6IconButton& b, bool hover = false, bool down = false)
    {
        return recordWith([&](juce::Graphics& g) { b.paintButton(g, hover, down); });
    }
};

TEST_F(IconButtonTest, FrameCorners)
{
    // The corner is 10 unless half the height is smaller: a 28 px button keeps 10, a 16 px one
    // gets 16 / 2 = 8.
    for (auto [h, corner] : {std::pair{28, 10.0f}, std::pair{16, 8.0f}}) {
        K6IconButton b("Close", K6IconButton::framed, K6IconButton::close);
        b.setSize(28, h);
        auto rec = paint(b);
        const float hf = static_cast<float>(h);
        EXPECT_PATH(rec, roundedRectPath({0, 0, 28, hf}, corner));
        // The outline is inset by half its 1 px line, so the stroke spans exactly 0 to 28 and is
        // not cut off at the button's edge.
        EXPECT_PATH(rec, strokedRoundedRectPath({0.5f, 0.5f, 27, hf - 1}, corner, 1));
    }
    K6IconButton bare("b", K6IconButton::bare, K6IconButton::plus);
    bare.setSize(28, 28);
    EXPECT_EQ(paint(bare).ops.size(), 1u);  // the glyph only
}

TEST_F(IconButtonTest, LabelAreaAndGlyphSquare)
{
    K6IconButton b("Presets", K6IconButton::framed, K6IconButton::gear);
    b.label = "KITS";
    b.setSize(100, 28);
    // The glyph takes a square at the left with the button's height as its side, so a label moves
    // it away from the middle of the button.
    EXPECT_EQ(b.glyphBox(), juce::Rectangle<float>(0, 0, 28, 28));
    auto rec = paint(b);
    EXPECT_PATH(rec, roundedRectPath({0, 0, 100, 28}, 10));  // the frame covers everything
    EXPECT_PATH(rec, makeIconPath(0, {0, 0, 28, 28}, 17.5f));
    const auto* label = rec.findText("KITS");
    ASSERT_NE(label, nullptr);
    // The label starts where the square ends. 100 - 28 leaves 72 px, of which 64 are for text and
    // 8 stay free at the right.
    EXPECT_NEAR(label->origins.front().x, 28.0f, 0.01f);  // left-aligned at x 28, width 64
    EXPECT_LE(label->rect.getRight(), 28.0f + 64.0f + 0.5f);
    EXPECT_EQ(label->font.getHeight(), 13.0f);
}

// Danger beats the other states. Below it, an active button keeps its active colours even when
// hovered, and hover brightens only an inactive one. In the framed style, active shows in the
// outline while the glyph stays in the text colour; a bare button has no outline, so its glyph
// takes the accent.
TEST_F(IconButtonTest, ColourPrecedence)
{
    struct Case {
        const char* what;
        int style;
        bool active, quiet, danger, hover;
        int glyphRole;
        int outlineRole;  // -1: no frame
        bool dangerOutline;
    };
    const Case cases[] = {
        {"framed", 0, false, false, false, false, ui::text, ui::border, false},
        {"framed hover", 0, false, false, false, true, ui::textBright, ui::borderBright, false},
        {"framed active", 0, true, false, false, false, ui::text, ui::accent, false},
        {"framed quiet active hover", 0, true, true, false, true, ui::text, ui::text, false},
        {"muted", 1, false, false, false, false, ui::textMuted, ui::border, false},
        {"muted hover", 1, false, false, false, true, ui::textBright, ui::borderBright, false},
        {"bare active", 2, true, false, false, true, ui::accent, -1, false},
        {"bare hover", 2, false, false, false, true, ui::textBright, -1, false},
        {"style 9 is bare", 9, false, false, false, false, ui::text, -1, false},
        {"danger wins", 0, true, true, true, true, ui::bad, ui::bad, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        K6IconButton b("b", c.style, K6IconButton::plus);
        b.active = c.active;
        b.quietActive = c.quiet;
        b.danger = c.danger;
        b.setSize(28, 28);
        auto rec = paint(b, c.hover);
        // The framed style draws its icon at 17.5 px, the muted and bare styles at 16.25. The
        // unknown style 9 follows bare in size too.
        const float s = c.style == 0 ? 17.5f : 16.25f;
        // Looked up by shape, so a wrong size or position fails here, before the colour is
        // compared.
        const auto glyph = rec.findPath(makeIconPath(2, {0, 0, 28, 28}, s));
        ASSERT_EQ(glyph.size(), 1u) << rec.dump();
        EXPECT_EQ(glyph[0]->colour(), dark(c.glyphRole));
        const auto outline = rec.findPath(strokedRoundedRectPath({0.5f, 0.5f, 27, 27}, 10, 1));
        if (c.outlineRole < 0) {
            EXPECT_TRUE(outline.empty());
        } else {
            ASSERT_EQ(outline.size(), 1u);
            // The danger outline uses the same colour as the glyph at alpha 0x99, which is 153 of
            // 255 or 60%.
            const juce::Colour expected =
                c.dangerOutline ? dark(ui::bad).withAlpha(static_cast<juce::uint8>(0x99)) : dark(c.outlineRole);
            EXPECT_EQ(outline[0]->colour(), expected);
        }
    }
    // Pressing without hovering looks like idle.
    K6IconButton b("b", 0, K6IconButton::heart);
    b.setSize(28, 28);
    EXPECT_EQ(paint(b, false, true).dump(), paint(b, false, false).dump());
}

TEST_F(IconButtonTest, GlyphSizes)
{
    // Icon glyphs keep their size; own glyphs grow with the button; faders are 16 px.
    for (int size : {28, 56}) {
        const float m = static_cast<float>(size);
        K6IconButton gear("g", K6IconButton::framed, K6IconButton::gear);
        gear.setSize(size, size);
        // The same 17.5 px is expected in the 28 and 56 px buttons; only the centre moves.
        EXPECT_TRUE(pathsMatch(gear.glyphPath(), makeIconPath(0, {0, 0, m, m}, 17.5f)));

        K6IconButton zoom("z", K6IconButton::bare, K6IconButton::zoomIn);
        zoom.setSize(size, size);
        const auto lens = zoom.glyphPath().getBounds();
        // At 28 px the left edge is 14 - 1.68 - 5.04 - 0.7 = 6.58, and at 56 px it is 28 - 3.36 -
        // 10.08 - 0.7 = 13.86. The 0.7 stays constant because the line does not thicken with the
        // button.
        EXPECT_NEAR(lens.getX(), m / 2 - 0.06f * m - 0.18f * m - 0.7f, 0.05f);
        EXPECT_NEAR(lens.getRight(), m / 2 - 0.06f * m + 0.2673f * m + 0.7f, 0.3f);

        K6IconButton faders("f", K6IconButton::bare, K6IconButton::faders);
        faders.setSize(size, size);
        const auto fb = faders.glyphPath().getBounds();
        EXPECT_NEAR(fb.getWidth(), 16.0f + 1.25f, 0.01f);  // 16 px rows plus the line caps
    }
    // Glyph values out of range draw zoomOut.
    K6IconButton odd("o", 0, 99), zoomOut("z", 0, K6IconButton::zoomOut);
    odd.setSize(28, 28);
    zoomOut.setSize(28, 28);
    // Zero tolerance: an out-of-range glyph must give the very same path, not a similar one.
    EXPECT_TRUE(pathsMatch(odd.glyphPath(), zoomOut.glyphPath(), 0.0f));
    // pointLeft mirrors pointRight; redo mirrors undo.
    K6IconButton left("l", 0, K6IconButton::pointLeft), right("r", 0, K6IconButton::pointRight);
    left.setSize(28, 28);
    right.setSize(28, 28);
    auto mirrored = right.glyphPath();
    // Mirrors about x = 14, the middle of the 28 px button, so a point at x lands at 28 - x.
    mirrored.applyTransform(juce::AffineTransform::scale(-1.0f, 1.0f, 14.0f, 14.0f));
    EXPECT_TRUE(pathsMatch(left.glyphPath(), mirrored));
    // Every glyph draws something within a 28 px button.
    for (int g = 0; g < K6IconButton::letter; ++g) {
        // Values below letter are drawn as paths. The letter glyph is drawn as text, so it is
        // tested separately.
        K6IconButton each("e", 0, g);
        each.setSize(28, 28);
        const auto bounds = each.glyphPath().getBounds();
        EXPECT_FALSE(bounds.isEmpty()) << g;
        // Allows 2 px beyond the button on each side, from -2 to 30, for strokes and caps.
        EXPECT_TRUE(juce::Rectangle<float>(-2, -2, 32, 32).contains(bounds)) << g << " " << bounds.toString();
    }
}

TEST_F(IconButtonTest, LetterAndNarrowLabel)
{
    K6IconButton b("Solo", K6IconButton::framed, K6IconButton::letter);
    b.character = 'S';
    b.setSize(28, 28);
    auto rec = paint(b);
    const auto* letter = rec.findText("S");
    ASSERT_NE(letter, nullptr);
    // The letter uses the framed icon size as its font height, so it matches neighbouring icons.
    EXPECT_EQ(letter->font.getHeight(), 17.5f);
    // A label area of zero or negative width draws no label and never fails.
    K6IconButton narrow("n", 0, K6IconButton::plus);
    narrow.label = "TOO LONG";
    // Here the label width is 30 - 28 - 8 = -6, so the text has to be dropped before any layout is
    // tried.
    narrow.setSize(30, 28);
    EXPECT_TRUE(paint(narrow).textRuns().empty());
    narrow.setEnabled(false);
    auto dim = paint(narrow);
    // A disabled button opens a layer before drawing anything, so frame and glyph are dimmed
    // together as one image.
    EXPECT_EQ(dim.ops.front().kind, DrawOp::Kind::beginLayer);
}

}  // namespace
}  // namespace kv6::test
