/*
 * Draws and handles three theme-coloured controls: a push button, a switch and a drop-down. The
 * button takes its preferred width and its painted content from the same font, and reduces style,
 * tone and state to three colours. The switch sends its mouse and modifier events through one
 * tracking method, and its look is kept under a key and redrawn by a separate painter. The
 * drop-down listens to the theme for its whole life and limits how often its inner label is
 * rebuilt.
 */
#include "ui/widgets/K6Button.h"

#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Painting.h"

#include <cmath>
#include <utility>

namespace kv6::ui::widgets {

namespace {

// Icon widths as a share of the font height, indexed by IconKind from gear at 0 to padlock at 12;
// the order must match the enum.
constexpr float kGlyphScales[13] = {0.52f, 0.66f, 0.52f, 0.52f, 0.82f, 0.62f, 0.72f,
                                    0.34f, 0.34f, 0.36f, 0.22f, 0.72f, 0.56f};

}  // namespace

K6Button::K6Button(const juce::String& text, int s) : juce::Button(text), style(s)
{
    setButtonText(text);
}

juce::Font K6Button::resolveFont() const
{
    FontSpec spec = style == Compact ? FontSpec{12.0f, 700, 1.0f} : FontSpec{13.0f, 700, 1.5f};
    if (customFont)
        spec = *customFont;
    juce::Font font = makeFont(spec);
    if (fontScale != 1.0f)
        font = font.withHeight(font.getHeight() * fontScale);
    return font;
}

// Glyph or text width plus textInset on both sides, rounded up. A gear at font height 13 with the
// default inset gives 0.52 * 13 + 28 = 34.76, so 35. Glyph numbers outside the table take 0.6.
int K6Button::idealWidth() const
{
    const juce::Font font = resolveFont();
    double content = 0.0;
    if (isGlyph) {
        const float scale = glyph >= 0 && glyph < 13 ? kGlyphScales[glyph] : 0.6f;
        content = static_cast<double>(scale) * font.getHeight();
    } else {
        content = textWidth(font, getButtonText().toRawUTF8()).width;
    }
    return static_cast<int>(std::ceil(content + 2.0 * textInset));
}

K6Button::Colours K6Button::coloursFor(bool hover, bool down) const
{
    const auto& t = Theme::get();
    const juce::Colour acc = t.colour(accent);
    // Any style other than Outline or Compact counts as primary and returns before selected, tone
    // or hover is looked at; a press changes just its fill.
    const bool primary = style != Outline && style != Compact;
    const bool danger = tone == Danger;
    if (primary && down)
        return {withAlphaTimes(acc, 0.85f), acc, t.colour(onAccent)};
    if (primary)
        return {acc, acc, t.colour(onAccent)};
    const juce::Colour base = style == Outline ? t.colour(fillRole) : t.colour(bgRaised);
    const juce::Colour dangerOutline = t.colour(bad).withAlpha(static_cast<juce::uint8>(0x99));
    // The order of these tests is the precedence. A selected danger button shows the accent when
    // Outline but the bad colour when Compact, and in both styles either state hides the hover
    // look.
    if (style == Outline && selected)
        return {t.colour(accentSoft), acc, acc};
    if (style == Outline && danger)
        return {base, dangerOutline, t.colour(bad)};
    if (style == Compact && danger)
        return {base, dangerOutline, t.colour(bad)};
    if (style == Compact && selected)
        return {t.colour(accentSoft), acc, acc};
    if (hover)
        return {base, t.colour(borderBright), t.colour(textBright)};
    return {base, t.colour(border), t.colour(ColourRole::text)};
}

void K6Button::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const float c = controlCorner(h);
    const DisabledLayer layer(g, isDisabledInTree(*this));
    const Colours colours = coloursFor(highlighted, down);
    g.setColour(colours.fill);
    tight::fillRoundedRectangle(g, {0.0f, 0.0f, w, h}, c);
    g.setColour(colours.outline);
    tight::drawRoundedRectangle(g, outlineBox(w, h), c, 1.0f);

    const juce::Font font = resolveFont();
    g.setColour(colours.content);
    g.setFont(font);
    if (isGlyph) {
        tight::fillPath(g, makeIconPath(glyph, {0.0f, 0.0f, w, h}, font.getHeight()));
    } else if (elideText) {
        // The inset is cut to whole pixels and taken from both sides; the width stops at 0 on a
        // button narrower than two insets.
        const int inset = static_cast<int>(textInset);
        g.drawText(getButtonText(), inset, 0, juce::jmax(getWidth() - 2 * inset, 0), getHeight(),
                   juce::Justification::centred, true);
    } else {
        juce::String caption = getButtonText();
        if (appendEllipsis)
            caption << juce::String::fromUTF8("\xE2\x80\xA6");
        drawTextUnshortened(g, caption, {0.0f, 0.0f, w, h}, juce::Justification::centred);
    }
}

void makeButton(std::unique_ptr<K6Button>& out, const juce::String& caption, int style)
{
    out = std::make_unique<K6Button>(caption, style);
}

// ---------------------------------------------------------------- toggle

std::unique_ptr<K6Toggle> makeToggle(const juce::String& label)
{
    auto t = std::make_unique<K6Toggle>();
    t->setButtonText({});
    t->setName(label);
    t->setTitle(label);
    t->setClickingTogglesState(true);
    return t;
}

// Fits the largest 11:6 track into w x h and centres it. In 100 x 24 the height is the limit: 44
// wide, 24 high, at x 28. In 44 x 30 the width is: the same size, at y 3.
juce::Rectangle<float> K6Toggle::trackBox(float w, float h)
{
    const float th = juce::jmax(0.0f, juce::jmin(h, w * 6.0f / 11.0f));
    const float tw = th * 11.0f / 6.0f;
    return {(w - tw) / 2.0f, (h - th) / 2.0f, tw, th};
}

// Compares the mark's state before and after both fields are stored, so a stream of mouse moves
// asks for a repaint just when the mark appears or disappears.
void K6Toggle::track(bool over, bool alt)
{
    const bool was = linkMarkShowing();
    mouseOver = over;
    altDown = alt;
    if (linkMarkShowing() != was)
        repaint();
}

void K6Toggle::mouseMove(const juce::MouseEvent& e)
{
    track(true, e.mods.isAltDown());
    juce::ToggleButton::mouseMove(e);
}

void K6Toggle::mouseEnter(const juce::MouseEvent& e)
{
    track(true, e.mods.isAltDown());
    juce::ToggleButton::mouseEnter(e);
}

void K6Toggle::mouseExit(const juce::MouseEvent& e)
{
    track(false, e.mods.isAltDown());
    juce::ToggleButton::mouseExit(e);
}

void K6Toggle::mouseDown(const juce::MouseEvent& e)
{
    track(true, e.mods.isAltDown());
    juce::ToggleButton::mouseDown(e);
}

void K6Toggle::mouseDrag(const juce::MouseEvent& e)
{
    track(true, e.mods.isAltDown());
    juce::ToggleButton::mouseDrag(e);
}

void K6Toggle::mouseUp(const juce::MouseEvent& e)
{
    track(true, e.mods.isAltDown());
    juce::ToggleButton::mouseUp(e);
}

void K6Toggle::modifierKeysChanged(const juce::ModifierKeys& mods)
{
    // A modifier change says nothing about the pointer, so the last stored mouseOver is reused;
    // Alt can then show or hide the mark while the mouse rests.
    track(mouseOver, mods.isAltDown());
    juce::ToggleButton::modifierKeysChanged(mods);
}

void K6Toggle::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const auto& t = Theme::get();
    const bool disabled = isDisabledInTree(*this);
    // Everything the look is drawn from.
    lookKey.clear();
    // Whatever paintLook reads has to be in this key, or a change of it would leave old pixels on
    // screen. Hover is masked because a disabled switch looks the same either way.
    lookKey.add(getWidth()).add(getHeight()).add(getToggleState()).add(disabled).add(highlighted && !disabled);
    lookKey.add(linkMarkShowing()).add(themeGeneration()).add(t.isLight()).add(t.radiusPill);
    for (const int role : {bgInset, borderBright, border, ColourRole::text, accent, curveHalo})
        lookKey.add(t.colour(role));
    look.paint(g, lookKey, {getLocalBounds().toFloat()}, [&](juce::Graphics& lg) { paintLook(lg, highlighted); });
}

void K6Toggle::paintLook(juce::Graphics& g, bool highlighted)
{
    const auto& t = Theme::get();
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const auto box = trackBox(w, h);
    // The measures below are for a track 44 wide and 24 high, scaled by s. At s = 1 the 18-wide
    // knob spans x 3 to 21 when off and 23 to 41 when on, 3 from the nearer end.
    const float s = box.getHeight() / 24.0f;
    const float corner = juce::jmin(box.getHeight() / 2.0f, static_cast<float>(t.radiusPill));
    const bool disabled = isDisabledInTree(*this);
    const bool hover = highlighted && !disabled;
    {
        const DisabledLayer layer(g, disabled);
        const float knob = 18.0f * s;
        if (!getToggleState()) {
            g.setColour(t.colour(bgInset));
            tight::fillRoundedRectangle(g, box, corner);
            g.setColour(t.colour(hover ? borderBright : border));
            tight::drawRoundedRectangle(g, 
                {box.getX() + 0.5f, box.getY() + 0.5f, juce::jmax(box.getWidth() - 1.0f, 0.0f),
                 juce::jmax(box.getHeight() - 1.0f, 0.0f)},
                corner, 1.0f);
            g.setColour(t.colour(ColourRole::text));
            tight::fillEllipse(g, box.getX() + 3.0f * s, box.getY() + 3.0f * s, knob, knob);
        } else {
            const juce::Colour acc = t.colour(accent);
            g.setColour(hover ? acc.brighter(0.06f) : acc);
            tight::fillRoundedRectangle(g, box, corner);
            const juce::Rectangle<float> knobBox(box.getRight() - 21.0f * s, box.getY() + 3.0f * s, knob, knob);
            if (!t.isLight()) {
                const juce::Colour glow = acc.brighter(0.5f);
                // Strokes of width s centred 0.5 s and 1.5 s outside the knob form two adjoining
                // bands, the outer one half as strong.
                const auto ring1 = knobBox.expanded(0.5f * s);
                const auto ring2 = knobBox.expanded(1.5f * s);
                g.setColour(glow.withAlpha(0.3f));
                tight::drawRoundedRectangle(g, ring1, ring1.getWidth() / 2.0f, s);
                g.setColour(glow.withAlpha(0.15f));
                tight::drawRoundedRectangle(g, ring2, ring2.getWidth() / 2.0f, s);
            }
            g.setColour(t.colour(curveHalo));
            tight::fillEllipse(g, knobBox);
        }
    }
    // Comes after the block that holds the disabled layer, so the mark is not part of that layer.
    if (linkMarkShowing())
        paintAllLanesMark(g, w);
}

// ---------------------------------------------------------------- drop chip

K6DropChip::K6DropChip(const juce::String& name) : juce::ComboBox(name), labelLookAndFeel(&getLookAndFeel())
{
    setTitle(name);
    themeChanged();
    Theme::addListener(this);
}

// The base call builds the label; the look-and-feel it was built for is then recorded, which lets
// parentHierarchyChanged tell whether a move matters.
void K6DropChip::lookAndFeelChanged()
{
    juce::ComboBox::lookAndFeelChanged();
    labelLookAndFeel = &getLookAndFeel();
}

void K6DropChip::colourChanged()
{
    // Each colour that themeChanged writes can land here, and the flag holds the rebuild back
    // until all four are in.
    if (!writingTheme)
        lookAndFeelChanged();
}

void K6DropChip::parentHierarchyChanged()
{
    // The base handler is not called, as it would rebuild the label on every move. A destroyed
    // look-and-feel reads as null here and so also leads to a rebuild.
    if (labelLookAndFeel.get() != &getLookAndFeel())
        lookAndFeelChanged();
}

K6DropChip::~K6DropChip()
{
    Theme::removeListener(this);
}

void K6DropChip::themeChanged()
{
    const auto& t = Theme::get();
    const std::pair<int, juce::Colour> colours[] = {{juce::ComboBox::textColourId, t.colour(textBright)},
                                                    {juce::ComboBox::backgroundColourId, t.colour(bgInset)},
                                                    {juce::ComboBox::outlineColourId, t.colour(border)},
                                                    {juce::ComboBox::arrowColourId, t.colour(textMuted)}};
    bool changed = false;
    // A matching colour is not enough: findColour falls back to the look-and-feel, so each id must
    // also be set on the chip itself. On the first call none is, and all four are written.
    for (const auto& [id, colour] : colours)
        changed = changed || !isColourSpecified(id) || findColour(id) != colour;
    if (changed) {
        // One new label for the four writes.
        {
            const juce::ScopedValueSetter<bool> writing(writingTheme, true);
            for (const auto& [id, colour] : colours)
                setColour(id, colour);
        }
        lookAndFeelChanged();
    }
    // Needed even when the four ids are unchanged, because paint also uses borderBright, which is
    // not among them.
    repaint();
}

bool K6DropChip::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::returnKey)
        return false;
    return juce::ComboBox::keyPressed(key);
}

juce::String K6DropChip::getTooltip()
{
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label->getTooltip();
    return juce::ComboBox::getTooltip();
}

// Arm width and right margin follow the height within limits. For 100 x 24 the width is capped at
// 7 and the margin is 7.2, so the points are (85.8, 10.075), (89.3, 13.925) and (92.8, 10.075).
std::array<juce::Point<float>, 3> K6DropChip::chevron(float w, float h)
{
    const float o = juce::jmin(0.38f * h, 7.0f);
    const float r = w - juce::jmax(0.3f * h, 6.0f);
    return {juce::Point<float>(r - o, h / 2.0f - 0.275f * o), juce::Point<float>(r - o / 2.0f, h / 2.0f + 0.275f * o),
            juce::Point<float>(r, h / 2.0f - 0.275f * o)};
}

void K6DropChip::paint(juce::Graphics& g)
{
    const auto& t = Theme::get();
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const float c = controlCorner(h);
    const bool disabled = isDisabledInTree(*this);
    const DisabledLayer layer(g, disabled);
    g.setColour(t.colour(bgInset));
    tight::fillRoundedRectangle(g, {0.0f, 0.0f, w, h}, c);
    // Children are included, because the pointer is often over the inner label and the chip should
    // still look hovered.
    g.setColour(t.colour(isMouseOver(true) && !disabled ? borderBright : border));
    tight::drawRoundedRectangle(g, outlineBox(w, h), c, 1.0f);
    const auto pts = chevron(w, h);
    juce::Path p;
    p.startNewSubPath(pts[0]);
    p.lineTo(pts[1]);
    p.lineTo(pts[2]);
    g.setColour(t.colour(textMuted));
    tight::strokePath(g, p, juce::PathStrokeType(1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

}  // namespace kv6::ui::widgets
