/*
 * Measures and paints a caption pill, and paints two buttons that share one frame. The pill's
 * measuring and painting are linked through wrappedIn: idealWidth records the width it wrapped the
 * caption in, and paint repeats that layout. Layout code should therefore call idealWidth before
 * the paint; otherwise a wrapped caption is fitted to the pill's current size. Both buttons call
 * paintPillFrame first and then draw their symbol in the colour it returns.
 */
#include "ui/widgets/K6Pills.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::widgets {

K6StatePill::K6StatePill(const juce::String& text, const juce::String& componentName) : caption(text)
{
    setName(componentName);
}

K6StatePill::~K6StatePill() = default;

FontSpec K6StatePill::fontSpec() const
{
    return font ? *font : FontSpec{10.5f, 800, 1.5f};
}

namespace {

// The caption laid out centred and top-aligned in a box `width` px wide.
juce::GlyphArrangement fittedCaption(const juce::Font& font, const juce::String& text, int width, int lines)
{
    // The 24 px taken off are the 12 px margins on both sides, and the width never drops below 1.
    // The height of 1000 px is only generous room, so `lines` sets the limit, and the last
    // argument of 1.0 forbids squeezing the glyphs.
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(font, text, 0.0f, 0.0f, static_cast<float>(juce::jmax(1, width - 24)), 1000.0f,
                         juce::Justification::horizontallyCentred | juce::Justification::top, lines, 1.0f);
    return glyphs;
}

}  // namespace

// Take a caption 150 px wide with maxLines 2 and 120 px available. One line would need 174, so it
// is wrapped in 120 - 24 = 96 px; if the widest line is then 80 px, the result is 104 and
// wrappedIn is 120.
int K6StatePill::idealWidth(int available) const
{
    const juce::Font f = makeFont(fontSpec());
    int single = static_cast<int>(std::ceil(textWidth(f, caption.toRawUTF8()).width + 24.0f));
    // Although the method is const, each call overwrites this, so the last call decides what paint
    // draws. The reset drops an earlier wrap once the caption fits on one line.
    wrappedIn = 0;
    if (available < single && maxLines >= 2) {
        wrappedIn = available;
        const auto glyphs = fittedCaption(f, caption, available, maxLines);
        single = static_cast<int>(std::ceil(glyphs.getBoundingBox(0, -1, true).getWidth() + 24.0f));
    }
    return juce::jmin(single, available);
}

// Uses the same one-line test and layout as idealWidth but leaves wrappedIn alone, so it can be
// called for trial widths.
int K6StatePill::lineCount(int width) const
{
    const juce::Font f = makeFont(fontSpec());
    if (maxLines < 2 || static_cast<int>(std::ceil(textWidth(f, caption.toRawUTF8()).width + 24.0f)) <= width)
        return 1;
    auto glyphs = fittedCaption(f, caption, width, maxLines);
    int lines = 0;
    float baseline = -1.0e9f;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i) {
        const float y = glyphs.getGlyph(i).getBaselineY();
        if (std::abs(y - baseline) > 0.5f) {
            ++lines;
            baseline = y;
        }
    }
    // No glyphs, as with an empty caption in a pill narrower than its margins, still counts as one
    // line.
    return lines == 0 ? 1 : juce::jmin(lines, maxLines);
}

void K6StatePill::paint(juce::Graphics& g)
{
    const auto& t = Theme::get();
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const DisabledLayer layer(g, isDisabledInTree(*this));
    const float r = juce::jmin(h / 2.0f, static_cast<float>(t.radiusPill));
    g.setColour(t.colour(bgPanel));
    g.fillRoundedRectangle({0.0f, 0.0f, w, h}, r);
    g.setColour(t.colour(border));
    g.drawRoundedRectangle(outlineBox(w, h), r, 1.0f);

    const juce::Font f = makeFont(fontSpec());
    g.setColour(t.colour(text));
    g.setFont(f);
    const juce::Rectangle<float> area(12.0f, 0.0f, juce::jmax(w - 24.0f, 0.0f), h);
    // The threshold is the one-line width idealWidth computes, so a pill given that width does not
    // wrap.
    const bool wraps = maxLines > 1 && w < std::ceil(textWidth(f, caption.toRawUTF8()).width + 24.0f);
    if (wraps && wrappedIn > 0) {
        // The measured layout, its lines centred in the pill.
        const auto glyphs = fittedCaption(f, caption, wrappedIn, maxLines);
        // The glyphs were laid out for wrappedIn, not for the pill's width, so the block is moved
        // by its measured box. In the example at idealWidth the 80 px block starts at x = 8 in its
        // 96 px layout. The shift in a 104 px pill is 12 - 8 = 4, which restores the 12 px margin.
        const auto box = glyphs.getBoundingBox(0, -1, true);
        glyphs.draw(g, juce::AffineTransform::translation((w - box.getWidth()) / 2.0f - box.getX(),
                                                          (h - box.getHeight()) / 2.0f - box.getY()));
    } else if (wraps) {
        // Reached when the pill is too narrow for one line but idealWidth has not wrapped the
        // caption.
        g.drawFittedText(caption, area.toNearestInt(), juce::Justification::centred, maxLines, 1.0f);
    } else {
        g.drawText(caption, area, juce::Justification::centred, false);
    }
}

std::unique_ptr<juce::AccessibilityHandler> K6StatePill::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::staticText);
}

// The accent wash covers the raised fill at about 12 % normally, 18 % when highlighted and 26 %
// when pressed; pressed wins over highlighted. The border reacts to highlighting only.
juce::Colour paintPillFrame(juce::Graphics& g, float w, float h, bool highlighted, bool down)
{
    const auto& t = Theme::get();
    const auto box = outlineBox(w, h);
    const float r = juce::jmin(box.getHeight() / 2.0f, static_cast<float>(t.radiusControl));
    g.setColour(t.colour(bgRaised));
    g.fillRoundedRectangle(box, r);
    const juce::uint8 wash = down ? 0x42 : (highlighted ? 0x2E : 0x1F);
    g.setColour(t.colour(accent).withAlpha(wash));
    g.fillRoundedRectangle(box, r);
    g.setColour(t.colour(highlighted ? borderBright : border));
    g.drawRoundedRectangle(box, r, 1.0f);
    // The alpha is set last because interpolating also blends the alpha of both colours.
    return t.colour(accent).interpolatedWith(t.colour(textBright), 0.42f).withAlpha(static_cast<juce::uint8>(0xF2));
}

K6BackPill::K6BackPill(const juce::String& text, const juce::String& componentName)
    : juce::Button(componentName.isEmpty() ? text : componentName)
{
    // The Button constructor uses its name as the button text as well, so the visible text has to
    // be set separately when a component name is given.
    setButtonText(text);
    setName(componentName.isEmpty() ? text : componentName);
}

K6BackPill::~K6BackPill() = default;

void K6BackPill::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const juce::Colour mark = paintPillFrame(g, w, h, highlighted, down);
    const float bh = juce::jmax(h - 1.0f, 0.0f);
    // Equal to the vertical centre, so the chevron sits in the middle of a square at the left end.
    // At h = 31, bh is 30 and the centre 15.5; with C = 4.8 the tip is at x = 10.7 and the arms
    // end at x = 20.3.
    const float A = 0.5f + bh / 2.0f;
    const float C = 0.16f * bh;
    const float cy = 0.5f + bh / 2.0f;
    juce::Path chevron;
    chevron.startNewSubPath(A + C, cy - 1.6f * C);
    chevron.lineTo(A - C, cy);
    chevron.lineTo(A + C, cy + 1.6f * C);
    g.setColour(mark);
    g.strokePath(chevron, juce::PathStrokeType(juce::jmax(0.075f * bh, 1.2f), juce::PathStrokeType::curved,
                                               juce::PathStrokeType::rounded));
    // The text starts 0.62 * bh from the left and stops 0.14 * bh short of the right edge: 18.6
    // and 4.2 px at h = 31. Both jmin calls keep the text width from going negative in a very
    // narrow button.
    const float K = juce::jmin(w, 0.62f * bh);
    g.setFont(makeFont({13.0f, 700, 1.5f}));
    g.drawText(getButtonText(), juce::Rectangle<float>(K, 0.0f, w - K - juce::jmin(w - K, 0.14f * bh), h),
               juce::Justification::centred, false);
}

K6CloseButton::K6CloseButton(const juce::String& name) : juce::Button(name) {}

K6CloseButton::~K6CloseButton() = default;

void K6CloseButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const juce::Colour mark = paintPillFrame(g, w, h, highlighted, down);
    const float bw = juce::jmax(w - 1.0f, 0.0f);
    const float bh = juce::jmax(h - 1.0f, 0.0f);
    const float cx = 0.5f + bw / 2.0f;
    const float cy = 0.5f + bh / 2.0f;
    // The arms depend on the height alone, so the cross stays square in a wide button. At h = 31,
    // d is 6 and the cross spans 9.5 to 21.5 vertically.
    const float d = 0.2f * bh;
    juce::Path cross;
    cross.startNewSubPath(cx - d, cy - d);
    cross.lineTo(cx + d, cy + d);
    // A new sub-path keeps the two strokes from being joined by a line.
    cross.startNewSubPath(cx + d, cy - d);
    cross.lineTo(cx - d, cy + d);
    g.setColour(mark);
    g.strokePath(cross, juce::PathStrokeType(juce::jmax(0.075f * bh, 1.2f), juce::PathStrokeType::curved,
                                             juce::PathStrokeType::rounded));
}

}  // namespace kv6::ui::widgets
