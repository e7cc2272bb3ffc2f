#include "ui/widgets/Painting.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::widgets {

namespace {

// The rows of a tall whole-pixel box between its corner bands, where the fill covers
// whole pixels edge to edge and the outline one whole column on each side: JUCE's
// software renderer at a whole-number scale shades them exactly as the path would.
// Only the bands need an edge table, which costs per row of the path. Empty when the
// box must be drawn as a path (other renderers, fractional scales or coordinates, a
// short box).
juce::Rectangle<float> straightRows(juce::Graphics& g, juce::Rectangle<float> box, float corner)
{
    auto& context = g.getInternalContext();
    if (dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*>(&context) == nullptr)
        return {};
    const float scale = context.getPhysicalPixelScaleFactor();
    if (scale < 1.0f || std::abs(scale - std::round(scale)) > 1.0e-4f)
        return {};
    if (box.toNearestInt().toFloat() != box || !(corner >= 0.0f) || corner > 1000.0f)
        return {};
    const float band = std::ceil(corner) + 1.0f;
    if (box.getHeight() < 2.0f * band + 16.0f || box.getWidth() < 2.0f * band + 2.0f)
        return {};
    return box.reduced(0.0f, band);
}

}  // namespace

void paintRoundedBox(juce::Graphics& g, int fillRole, int outlineRole, juce::Rectangle<float> box,
                     float corner)
{
    const auto& theme = Theme::get();
    const juce::Rectangle<float> outline{box.getX() + 0.5f, box.getY() + 0.5f, juce::jmax(box.getWidth() - 1.0f, 0.0f),
                                         juce::jmax(box.getHeight() - 1.0f, 0.0f)};
    const juce::Colour fill = theme.colour(fillRole), edge = theme.colour(outlineRole);
    const auto middle = straightRows(g, box, corner);
    if (middle.isEmpty()) {
        g.setColour(fill);
        g.fillRoundedRectangle(box, corner);
        g.setColour(edge);
        g.drawRoundedRectangle(outline, corner, 1.0f);
        return;
    }
    // The bands reach past the sides: an edge table clamps the path to its clip's columns,
    // and the flattened corners stray a fraction of a pixel out of the box.
    const juce::Rectangle<int> top = box.withBottom(middle.getY()).expanded(4.0f, 0.0f).toNearestInt();
    const juce::Rectangle<int> bottom = box.withTop(middle.getBottom()).expanded(4.0f, 0.0f).toNearestInt();
    // Fill before outline in every row, as the two paths would paint them.
    for (const auto& band : {top, bottom}) {
        const juce::Graphics::ScopedSaveState save(g);
        g.reduceClipRegion(band);
        g.setColour(fill);
        g.fillRoundedRectangle(box, corner);
        g.setColour(edge);
        g.drawRoundedRectangle(outline, corner, 1.0f);
    }
    g.setColour(fill);
    g.fillRect(middle);
    g.setColour(edge);
    g.fillRect(middle.withWidth(1.0f));
    g.fillRect(middle.withLeft(middle.getRight() - 1.0f));
}

void paintSoftShadow(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
{
    const juce::Colour c30 = Theme::get().colour(30), c31 = Theme::get().colour(31);
    const float a30 = c30.getFloatAlpha(), a31 = c31.getFloatAlpha();
    if (a30 == 0.0f && a31 == 0.0f)
        return;
    auto alpha = [](float a) {
        return static_cast<juce::uint8>(juce::jlimit(0, 255, static_cast<int>(std::lround(a * 255.0f))));
    };
    for (int k = 0; k < 6; ++k) {
        const float d = static_cast<float>(k) + 0.5f;
        const float t = 0.18f * static_cast<float>(6 - k) / 6.0f;
        const float b = 0.22f * static_cast<float>(6 - k) / 6.0f;
        const juce::Rectangle<float> ring(area.getX() - d, area.getY() - d, juce::jmax(area.getWidth() + 2 * d, 0.0f),
                                          juce::jmax(area.getHeight() + 2 * d, 0.0f));
        g.setGradientFill(juce::ColourGradient(c31.withAlpha(alpha(a31 * t)), ring.getTopLeft(),
                                               c30.withAlpha(alpha(a30 * b)), ring.getBottomRight(), false));
        g.drawRoundedRectangle(ring, cornerRadius + d, 1.0f);
    }
}

juce::Colour laneAccent(int laneIndex)
{
    const auto& theme = Theme::get();
    if (laneIndex < 0)
        return theme.colour(accent);
    return theme.colour(laneIndex >= 5 ? laneCrash : laneKick + laneIndex);
}

void paintSliderThumb(juce::Graphics& g, juce::Point<float> centre, float diameter)
{
    const auto& theme = Theme::get();
    const juce::Colour c = theme.colour(curve);
    const float r = diameter / 2.0f;
    const juce::Rectangle<float> area(centre.x - r, centre.y - r, diameter, diameter);
    if (!theme.isLight()) {
        g.setColour(withAlphaTimes(c, 0.3f));
        g.drawRoundedRectangle({area.getX() - 0.75f, area.getY() - 0.75f, juce::jmax(diameter + 1.5f, 0.0f),
                                juce::jmax(diameter + 1.5f, 0.0f)},
                               r + 0.75f, 1.5f);
        g.setColour(withAlphaTimes(c, 0.15f));
        g.drawRoundedRectangle({area.getX() - 2.25f, area.getY() - 2.25f, juce::jmax(diameter + 4.5f, 0.0f),
                                juce::jmax(diameter + 4.5f, 0.0f)},
                               r + 2.25f, 1.5f);
    }
    g.setColour(c);
    g.fillEllipse(area);
}

void paintAllLanesMark(juce::Graphics& g, float width)
{
    const float x0 = width - 10.0f;
    g.setColour(Theme::get().colour(accent).withAlpha(static_cast<juce::uint8>(0x99)));
    g.drawEllipse(x0 + 0.6f, 1.6f, 4.68f, 4.68f, 1.1f);
    g.drawEllipse(x0 + 3.72f, 4.72f, 4.68f, 4.68f, 1.1f);
    g.drawLine(x0 + 2.94f, 3.94f, x0 + 6.06f, 7.06f, 1.1f);
}

bool isDisabledInTree(const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isEnabled())
            return true;
    return false;
}

DisabledLayer::DisabledLayer(juce::Graphics& g, bool disabled) : graphics(g), active(disabled)
{
    if (active)
        graphics.beginTransparencyLayer(0.35f);
}

DisabledLayer::~DisabledLayer()
{
    if (active)
        graphics.endTransparencyLayer();
}

juce::Rectangle<float> unshortenedArea(const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                       juce::Justification justification)
{
    // JUCE's drawText drops the glyphs past the area's width; widen the area instead.
    const float needed = textWidth(font, text.toRawUTF8()).width + 1.0f;
    if (needed > area.getWidth()) {
        const float extra = needed - area.getWidth();
        if (justification.testFlags(juce::Justification::left))
            area = area.withWidth(needed);
        else if (justification.testFlags(juce::Justification::right))
            area = area.withLeft(area.getX() - extra);
        else
            area = area.expanded(extra / 2.0f, 0.0f);
    }
    return area;
}

void drawTextUnshortened(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                         juce::Justification justification)
{
    if (text.isEmpty())
        return;
    g.drawText(text, unshortenedArea(g.getCurrentFont(), text, area, justification), justification, false);
}

float controlCorner(float h)
{
    return juce::jmin(h / 2.0f, static_cast<float>(Theme::get().radiusControl));
}

void styleTextField(juce::TextEditor& field, int focusedOutlineRole)
{
    const auto& theme = Theme::get();
    field.setColour(juce::TextEditor::backgroundColourId, theme.colour(bgInset));
    field.setColour(juce::TextEditor::textColourId, theme.colour(textBright));
    field.setColour(juce::TextEditor::outlineColourId, theme.colour(border));
    field.setColour(juce::TextEditor::focusedOutlineColourId, theme.colour(focusedOutlineRole));
    field.setColour(juce::TextEditor::highlightColourId, theme.colour(accentSoft));
    field.setColour(juce::CaretComponent::caretColourId, theme.colour(accent));
}

juce::Colour withAlphaTimes(juce::Colour c, float factor)
{
    const float a = std::round(static_cast<float>(c.getAlpha()) * factor);
    return c.withAlpha(static_cast<juce::uint8>(juce::jlimit(0.0f, 255.0f, a)));
}

}  // namespace kv6::ui::widgets
