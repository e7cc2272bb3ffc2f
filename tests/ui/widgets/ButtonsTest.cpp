// K6Button colours by state, its font and ideal width; the toggle's switch geometry;
// the drop chip's chevron, colours and Return key.
#include "WidgetTest.h"

#include "ui/widgets/IconPaths.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/Painting.h"

#include <cmath>

namespace kv6::test {
namespace {

using namespace ui::widgets;

class ButtonsTest : public WidgetTest {};

// Each row paints one 80 by 24 button straight through paintButton, with hover and down passed as
// arguments, then looks up the fill and outline by their exact shape and the caption by its text.
// A shape drawn twice fails as surely as one left out, since each must be found once.
TEST_F(ButtonsTest, ColourTableByState)
{
    const juce::Colour acc = dark(ui::accent);
    // 0x99 is 153 of 255, an alpha of 0.6. The danger outline is see-through, while the danger
    // caption uses the full colour.
    const juce::Colour danger = dark(ui::bad).withAlpha(static_cast<juce::uint8>(0x99));
    struct Case {
        const char* what;
        int style, tone;
        bool selected, hover, down;
        juce::Colour fill, outline, content;
    };
    // The rows fix which setting wins when several apply. With style 0, selected beats tone 1;
    // with style 1, tone 1 beats selected; style 2 keeps its accent look with both set. A style
    // number outside the known ones, such as 7, is drawn like 2.
    const Case cases[] = {
        {"outline", 0, 0, false, false, false, dark(ui::bgRaised), dark(ui::border), dark(ui::text)},
        {"outline hover", 0, 0, false, true, false, dark(ui::bgRaised), dark(ui::borderBright), dark(ui::textBright)},
        {"outline pressed", 0, 0, false, false, true, dark(ui::bgRaised), dark(ui::border), dark(ui::text)},
        {"outline selected", 0, 0, true, false, false, dark(ui::accentSoft), acc, acc},
        {"outline danger", 0, 1, false, true, false, dark(ui::bgRaised), danger, dark(ui::bad)},
        {"outline selected danger", 0, 1, true, false, false, dark(ui::accentSoft), acc, acc},
        {"compact", 1, 0, false, false, false, dark(ui::bgRaised), dark(ui::border), dark(ui::text)},
        {"compact selected", 1, 0, true, true, false, dark(ui::accentSoft), acc, acc},
        {"compact selected danger", 1, 1, true, false, false, dark(ui::bgRaised), danger, dark(ui::bad)},
        {"primary", 2, 0, false, true, false, acc, acc, dark(ui::onAccent)},
        {"primary pressed", 2, 1, true, false, true, acc.withAlpha(static_cast<juce::uint8>(0xD9)), acc,
         dark(ui::onAccent)},
        {"style 7 is primary", 7, 0, false, false, false, acc, acc, dark(ui::onAccent)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        K6Button b("OK", c.style);
        b.tone = c.tone;
        b.selected = c.selected;
        b.setSize(80, 24);
        RecordingContext rec;
        {
            juce::Graphics g(rec);
            b.paintButton(g, c.hover, c.down);
        }
        // The corner radius is 10 here, but 7 for the 14 pixel high button further down: half the
        // height caps it, and 24 / 2 = 12 leaves the 10 alone.
        const auto fills = rec.findPath(roundedRectPath({0, 0, 80, 24}, 10));
        ASSERT_EQ(fills.size(), 1u) << rec.dump();
        EXPECT_EQ(fills[0]->colour(), c.fill);
        // The one pixel stroke runs along a line half a pixel inside the edge, so it covers the
        // outermost pixel row exactly and isn't clipped.
        const auto outlines = rec.findPath(strokedRoundedRectPath({0.5f, 0.5f, 79, 23}, 10, 1));
        ASSERT_EQ(outlines.size(), 1u);
        EXPECT_EQ(outlines[0]->colour(), c.outline);
        const auto* text = rec.findText("OK");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->colour(), c.content);
    }
    // An Outline button takes its fill role.
    K6Button custom("X");
    custom.fillRole = ui::bgInset;
    custom.setSize(30, 14);
    RecordingContext rec;
    {
        juce::Graphics g(rec);
        custom.paintButton(g, false, false);
    }
    EXPECT_EQ(rec.findPath(roundedRectPath({0, 0, 30, 14}, 7)).front()->colour(), dark(ui::bgInset));
}

// Font and width are worked out from the public fields at each call, so the test changes one field
// at a time on a single button and asks again.
TEST_F(ButtonsTest, FontIdealWidthAndFactory)
{
    std::unique_ptr<K6Button> b;
    makeButton(b, "SAVE", 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->style, 1);
    EXPECT_EQ(b->textInset, 14.0);
    EXPECT_EQ(b->fontScale, 1.0f);
    EXPECT_FALSE(b->isGlyph);
    EXPECT_FALSE(b->customFont.has_value());
    EXPECT_EQ(b->fillRole, ui::bgRaised);
    EXPECT_EQ(b->getButtonText(), "SAVE");

    EXPECT_EQ(b->resolveFont().getHeight(), 12.0f);
    // JUCE's kerning factor is a share of the font height, so 1/12 at height 12 is one pixel of
    // extra space per letter.
    EXPECT_NEAR(b->resolveFont().getExtraKerningFactor(), 1.0f / 12.0f, 1e-6);
    b->style = 0;
    EXPECT_EQ(b->resolveFont().getHeight(), 13.0f);
    // The scale multiplies whichever font is in use: 13 * 2 = 26 for the style's own, 20 * 2 = 40
    // once customFont replaces it.
    b->fontScale = 2.0f;
    EXPECT_EQ(b->resolveFont().getHeight(), 26.0f);
    b->customFont = FontSpec{20.0f, 400, 0.0f};
    EXPECT_EQ(b->resolveFont().getHeight(), 40.0f);
    EXPECT_FALSE(b->resolveFont().isBold());
    // Puts the font back to height 13, which the widths below are computed from.
    b->customFont.reset();
    b->fontScale = 1.0f;

    const juce::Font font = b->resolveFont();
    // The 28 is textInset on both sides, 2 * 14. Rounding up keeps a fractional text width from
    // being cut.
    EXPECT_EQ(b->idealWidth(), static_cast<int>(std::ceil(textWidth(font, "SAVE").width + 28.0)));
    b->isGlyph = true;
    struct Glyph {
        int glyph;
        float scale;
    };
    // A glyph's width is a share of the font height instead of a text width. Glyph 0 gives 0.52 *
    // 13 + 28 = 34.76, so 35; glyph 4 gives 38.66, so 39; glyph 10 gives 30.86, so 31. Glyphs 13
    // and 40 share the 0.6.
    for (auto g : {Glyph{0, 0.52f}, Glyph{4, 0.82f}, Glyph{10, 0.22f}, Glyph{12, 0.56f}, Glyph{13, 0.6f},
                   Glyph{40, 0.6f}}) {
        b->glyph = g.glyph;
        EXPECT_EQ(b->idealWidth(), static_cast<int>(std::ceil(g.scale * 13.0 + 28.0))) << g.glyph;
    }
}

// One button goes through glyph, appended ellipsis, elided text and disabled in turn. The flags
// stay set between steps, so each step has to clear the one before it.
TEST_F(ButtonsTest, GlyphEllipsisAndElidedText)
{
    K6Button b("Open", 0);
    b.setSize(60, 24);
    b.isGlyph = true;
    b.glyph = static_cast<int>(IconKind::plus);
    auto glyph = recordWith([&](juce::Graphics& g) { b.paintButton(g, false, false); });
    // The path is asked for by the bare number 2, which ties the plus glyph to that icon kind. The
    // 13 equals the font height of style 0.
    EXPECT_PATH(glyph, makeIconPath(2, {0, 0, 60, 24}, 13.0f));
    // With isGlyph set, the caption "Open" must not be drawn beside the icon.
    EXPECT_TRUE(glyph.textRuns().empty());

    b.isGlyph = false;
    b.appendEllipsis = true;
    b.setButtonText("A very long caption indeed");
    auto ellipsis = recordWith([&](juce::Graphics& g) { b.paintButton(g, false, false); });
    ASSERT_EQ(ellipsis.textRuns().size(), 1u) << ellipsis.dump();
    EXPECT_TRUE(ellipsis.textRuns()[0]->text.endsWith(juce::String::fromUTF8("\xE2\x80\xA6")));
    // The recorded run carries no spaces, so the expected start is written without them.
    EXPECT_TRUE(ellipsis.textRuns()[0]->text.startsWith("Averylongcaption"));  // never shortened

    b.appendEllipsis = false;
    b.elideText = true;
    auto elided = recordWith([&](juce::Graphics& g) { b.paintButton(g, false, false); });
    ASSERT_FALSE(elided.textRuns().empty());
    const auto* run = elided.textRuns()[0];
    EXPECT_TRUE(run->text.endsWith("...")) << run->text;  // JUCE's ellipsis is three points
    // The insets leave 60 - 2 * 14 = 32 pixels, from x = 14 to x = 46. The slack of half a pixel
    // on the left and one on the right allows for glyph edges.
    EXPECT_GE(run->rect.getX(), 14.0f - 0.5f);
    EXPECT_LE(elided.textRuns().back()->rect.getRight(), 60.0f - 14.0f + 1.0f);

    b.setEnabled(false);
    auto dim = recordWith([&](juce::Graphics& g) { b.paintButton(g, false, false); });
    // The layer has to come first, so that fill, outline and text fade as one picture. Fading them
    // one by one would let the fill show through the parts above it.
    EXPECT_EQ(dim.ops.front().kind, DrawOp::Kind::beginLayer);
    EXPECT_FLOAT_EQ(dim.ops.front().opacity, 0.35f);
}

// Every length derives from a 44 by 24 switch fitted into the component and centred. At 40 by 22
// the width decides: 40 * 24 / 44 = 21.818 high, with (22 - 21.818) / 2 = 0.0909 above it.
TEST_F(ButtonsTest, ToggleSwitchGeometry)
{
    K6Toggle t;
    t.setSize(40, 22);
    const auto box = K6Toggle::trackBox(40, 22);
    EXPECT_NEAR(box.getX(), 0.0f, 1e-4);
    EXPECT_NEAR(box.getY(), 0.0909f, 1e-4);
    EXPECT_NEAR(box.getWidth(), 40.0f, 1e-4);
    EXPECT_NEAR(box.getHeight(), 21.818f, 1e-3);
    const float s = box.getHeight() / 24.0f;
    EXPECT_NEAR(s, 0.909f, 1e-3);

    auto off = recordWith([&](juce::Graphics& g) { t.paintButton(g, false, false); });
    EXPECT_PATH(off, roundedRectPath(box, box.getHeight() / 2));
    EXPECT_EQ(off.findPath(roundedRectPath(box, box.getHeight() / 2)).front()->colour(), dark(ui::bgInset));
    // In units of the 24 high switch the knob is 18 across with a margin of 3. At s = 0.909 that
    // gives 2.727 from the left, 0.0909 + 2.727 = 2.818 from the top and a width of 16.36.
    const auto knob = off.findPath(ellipsePath({box.getX() + 3 * s, box.getY() + 3 * s, 18 * s, 18 * s}));
    ASSERT_EQ(knob.size(), 1u) << off.dump();
    EXPECT_NEAR(knob[0]->rect.getX(), 2.727f, 1e-3);
    EXPECT_NEAR(knob[0]->rect.getY(), 2.818f, 1e-3);
    EXPECT_NEAR(knob[0]->rect.getWidth(), 16.36f, 1e-2);

    t.setToggleState(true, juce::dontSendNotification);
    auto on = recordWith([&](juce::Graphics& g) { t.paintButton(g, true, false); });
    // Switched on, the knob keeps the same margin at the right end: 18 + 3 = 21 units back from
    // the edge, so 40 - 19.09 = 20.909.
    const auto onKnob = on.findPath(ellipsePath({box.getRight() - 21 * s, box.getY() + 3 * s, 18 * s, 18 * s}));
    ASSERT_EQ(onKnob.size(), 1u);
    EXPECT_NEAR(onKnob[0]->rect.getX(), 20.909f, 1e-3);
    EXPECT_EQ(onKnob[0]->colour(), dark(ui::curveHalo));
    EXPECT_EQ(on.findPath(roundedRectPath(box, box.getHeight() / 2)).front()->colour(), dark(ui::accent).brighter(0.06f));
    EXPECT_EQ(on.ops.size(), 4u);  // track, two glow rings, knob: no outline when on

    ui::Theme::get().setThemeIndex(1);
    auto light = recordWith([&](juce::Graphics& g) { t.paintButton(g, false, false); });
    EXPECT_EQ(light.ops.size(), 2u);  // no glows in the light palette

    // In a wide component the height decides instead: 22 * 44 / 24 = 40.33 wide, with (80 - 40.33)
    // / 2 = 19.83 on either side.
    const auto wide = K6Toggle::trackBox(80, 22);
    EXPECT_NEAR(wide.getWidth(), 40.33f, 1e-2);
    EXPECT_NEAR(wide.getX(), 19.83f, 1e-2);
}

// The caption goes into the name and the accessibility title, not the button text, so a screen
// reader can announce the switch although it draws no words.
TEST_F(ButtonsTest, MakeToggleGivesALabelledSwitchThatClicksFlip)
{
    const auto t = makeToggle("Auto trim");
    EXPECT_EQ(t->getName(), "Auto trim");
    EXPECT_EQ(t->getTitle(), "Auto trim");
    EXPECT_TRUE(t->getButtonText().isEmpty());
    EXPECT_FALSE(t->getToggleState());
    EXPECT_TRUE(t->getClickingTogglesState());
}

// The mark needs linkHint, the pointer over the switch and Alt held, all together. The handlers
// are called directly, so no window or real mouse is involved.
TEST_F(ButtonsTest, ToggleLinkMark)
{
    K6Toggle t;
    t.setSize(40, 22);
    t.linkHint = true;
    // A ring around (40 - 7.06, 3.94) with radius 2.34, near the top right corner.
    const juce::Path ring = ellipseOutlinePath({40 - 7.06f - 2.34f, 3.94f - 2.34f, 4.68f, 4.68f}, 1.1f);
    t.mouseEnter(mouseAt(t, {5, 5}));
    EXPECT_FALSE(t.linkMarkShowing());
    t.modifierKeysChanged(juce::ModifierKeys::altModifier);
    EXPECT_TRUE(t.linkMarkShowing());
    // Hover is passed as false, yet the mark is drawn: it follows the state kept from the mouse
    // and modifier events, not the paint arguments.
    auto rec = recordWith([&](juce::Graphics& g) { t.paintButton(g, false, false); });
    EXPECT_PATH(rec, ring);
    t.modifierKeysChanged(juce::ModifierKeys());
    EXPECT_FALSE(t.linkMarkShowing());
    t.modifierKeysChanged(juce::ModifierKeys::altModifier);
    // Alt is still down as the pointer leaves, so the exit alone has to clear the mark.
    t.mouseExit(mouseAt(t, {50, 50}, juce::ModifierKeys::altModifier));
    EXPECT_FALSE(t.linkMarkShowing());
}

TEST_F(ButtonsTest, DropChipChevronColoursAndKeys)
{
    struct Case {
        float w, h;
        juce::Point<float> a, b, c;
    };
    // The mark is centred on the height and scales as a whole. At 120 by 24 it is 7 wide and 3.85
    // deep around y = 12; at 60 by 14 it is 5.32 by 2.926 around y = 7, both 0.76 times as large.
    const Case cases[] = {{120, 24, {105.8f, 10.075f}, {109.3f, 13.925f}, {112.8f, 10.075f}},
                          {60, 14, {48.68f, 5.537f}, {51.34f, 8.463f}, {54, 5.537f}}};
    for (const auto& c : cases) {
        const auto pts = K6DropChip::chevron(c.w, c.h);
        for (int i = 0; i < 3; ++i) {
            const auto expected = i == 0 ? c.a : i == 1 ? c.b : c.c;
            EXPECT_NEAR(pts[static_cast<std::size_t>(i)].x, expected.x, 1e-2) << c.w;
            EXPECT_NEAR(pts[static_cast<std::size_t>(i)].y, expected.y, 1e-2) << c.w;
        }
    }
    K6DropChip chip("Articulation");
    chip.setSize(120, 24);
    EXPECT_EQ(chip.getTitle(), "Articulation");
    EXPECT_EQ(chip.findColour(juce::ComboBox::textColourId), dark(ui::textBright));
    auto rec = record(chip);
    EXPECT_PATH(rec, roundedRectPath({0, 0, 120, 24}, 10));
    juce::Path chevron;
    const auto pts = K6DropChip::chevron(120, 24);
    chevron.startNewSubPath(pts[0]);
    chevron.lineTo(pts[1]);
    chevron.lineTo(pts[2]);
    const auto stroke = strokedPath(chevron, juce::PathStrokeType(1.4f, juce::PathStrokeType::curved,
                                                                  juce::PathStrokeType::rounded));
    EXPECT_PATH(rec, stroke);
    EXPECT_EQ(rec.findPath(stroke).front()->colour(), dark(ui::textMuted));

    // The chip has to pick up the palette by itself, with no repaint in between. The expected
    // value is read straight from the table, so it doesn't pass through the theme's own lookup.
    ui::Theme::get().setColourSafe(true);
    EXPECT_EQ(chip.findColour(juce::ComboBox::outlineColourId),
              juce::Colour(ui::Theme::colourSafePalette[ui::border]));

    // JUCE's ComboBox would open its popup on Return and take the key. Returning false lets the
    // key travel on to the parent.
    EXPECT_FALSE(chip.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    chip.setTooltip("Pick one");
    EXPECT_EQ(chip.getTooltip(), "Pick one");
}

// The chip's inner label follows the look-and-feel it is shown under and the chip's
// colours (the theme's four and any set from outside), and keeps its text, tooltip and
// editability through every rebuild; moves under the same look-and-feel keep it as is.
TEST_F(ButtonsTest, DropChipLabelFollowsLookAndFeelAndColours)
{
    // Counts the labels it builds and stamps each with its own address. The stamp says who built a
    // label even if a new label lands at the memory address of a deleted one.
    struct Marked : juce::LookAndFeel_V4 {
        int built = 0;
        juce::Label* createComboBoxTextBox(juce::ComboBox& box) override
        {
            ++built;
            auto* label = juce::LookAndFeel_V4::createComboBoxTextBox(box);
            label->getProperties().set("builtBy", juce::String::toHexString(reinterpret_cast<juce::pointer_sized_int>(this)));
            return label;
        }
    };
    const auto innerLabel = [](juce::ComboBox& box) -> juce::Label* {
        for (auto* child : box.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                return label;
        return nullptr;
    };
    const auto builtBy = [&](juce::ComboBox& box) {
        // A label made by a look-and-feel other than Marked has no such property and reads as an
        // empty string.
        return innerLabel(box)->getProperties()["builtBy"].toString();
    };
    const auto mark = [](const Marked& lf) {
        return juce::String::toHexString(reinterpret_cast<juce::pointer_sized_int>(&lf));
    };

    Marked first, second;
    juce::Component outer, middle, inner, other;
    outer.setLookAndFeel(&first);
    other.setLookAndFeel(&second);
    K6DropChip chip("Articulation");
    chip.setEditableText(true);
    chip.setTooltip("Pick one");
    chip.setText("Snare", juce::dontSendNotification);
    EXPECT_EQ(builtBy(chip), "");

    // A tree put together away from any window keeps the label; joined to one under
    // `first`, the label is built by it, once.
    juce::Label* const made = innerLabel(chip);
    // The chip is joined to inner and inner to middle before any of them hangs under outer, so the
    // label must still be the very same object.
    inner.addAndMakeVisible(chip);
    middle.addAndMakeVisible(inner);
    EXPECT_EQ(innerLabel(chip), made);
    outer.addAndMakeVisible(middle);
    EXPECT_EQ(builtBy(chip), mark(first));
    EXPECT_EQ(first.built, 1);

    // Moved under another look-and-feel and back.
    other.addAndMakeVisible(middle);
    EXPECT_EQ(builtBy(chip), mark(second));
    outer.addAndMakeVisible(middle);
    EXPECT_EQ(builtBy(chip), mark(first));
    EXPECT_EQ(first.built, 2);

    // A look-and-feel set on the way: built by the new one.
    inner.setLookAndFeel(&second);
    EXPECT_EQ(builtBy(chip), mark(second));
    // With its own look-and-feel cleared, inner falls back to the one inherited from outer, which
    // means another build by `first`. The counts below are therefore taken relative to this point.
    inner.setLookAndFeel(nullptr);
    EXPECT_EQ(builtBy(chip), mark(first));

    // The theme's colours (one new label for the four) and one set from outside reach
    // the label.
    const int beforeTheme = first.built;
    ui::Theme::get().setColourSafe(true);
    EXPECT_EQ(first.built, beforeTheme + 1);
    EXPECT_EQ(innerLabel(chip)->findColour(juce::Label::textColourId),
              juce::Colour(ui::Theme::colourSafePalette[ui::textBright]));
    const int beforeOutside = first.built;
    chip.setColour(juce::ComboBox::textColourId, juce::Colours::orange);
    EXPECT_EQ(first.built, beforeOutside + 1);
    EXPECT_EQ(innerLabel(chip)->findColour(juce::Label::textColourId), juce::Colours::orange);
    // An editable label opens a TextEditor for typing, which takes its text colour from this id,
    // so both ids have to change together.
    EXPECT_EQ(innerLabel(chip)->findColour(juce::TextEditor::textColourId), juce::Colours::orange);
    // A theme change sets the chip's four colours again, so the orange from outside lasts only
    // until then.
    ui::Theme::get().setColourSafe(false);
    EXPECT_EQ(innerLabel(chip)->findColour(juce::Label::textColourId), dark(ui::textBright));

    // Through all of it the label kept what the chip was given.
    EXPECT_EQ(chip.getText(), "Snare");
    EXPECT_EQ(chip.getTooltip(), "Pick one");
    EXPECT_TRUE(chip.isTextEditable());

    // The children leave first, so that clearing the look-and-feels sends no change through the
    // chip and builds no more labels.
    outer.removeAllChildren();
    other.removeAllChildren();
    outer.setLookAndFeel(nullptr);
    other.setLookAndFeel(nullptr);
}

}  // namespace
}  // namespace kv6::test
