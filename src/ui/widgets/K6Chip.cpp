/*
 * Measures and paints a small chip that holds a caption or an icon, with an optional lane dot. The
 * width calculation and the painter share the same margins and font values, so a change to one has
 * to be made in the other.
 */
#include "ui/widgets/K6Chip.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::widgets {

juce::Font K6Chip::font() { return makeFont({10.5f, 800, 1.5f}); }

int K6Chip::idealWidth(const K6Chip& chip)
{
    static constexpr float kGlyphScales[] = {0.52f, 0.66f, 0.52f, 0.52f, 0.82f, 0.62f, 0.72f,
                                             0.34f, 0.34f, 0.36f, 0.22f, 0.72f, 0.56f};
    const juce::Font font = K6Chip::font();
    float w = 0.0f;
    if (chip.isGlyph) {
        const bool known = chip.iconKind >= 0 && chip.iconKind < static_cast<int>(std::size(kGlyphScales));
        w = (known ? kGlyphScales[chip.iconKind] : 0.6f) * font.getHeight();
    } else {
        w = textWidth(font, chip.getButtonText().toRawUTF8()).width;
    }
    // The left margin is 24 with a dot and 12 without, the right one 12. A gear at font height
    // 10.5 gives 5.46 + 24 = 29.46, so 30, or 42 with a dot.
    return static_cast<int>(std::ceil(w + (chip.dotLane >= 0 ? 24.0f : 12.0f) + 12.0f));
}

void K6Chip::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const auto& theme = Theme::get();
    const bool enabled = isEnabled() && (getParentComponent() == nullptr || getParentComponent()->isEnabled());
    if (!enabled)
        g.beginTransparencyLayer(0.35f);
    const bool on = getToggleState();
    // Lanes above 5 take the colour of lane 5, which keeps the role index inside the six lane
    // colours.
    const juce::Colour accentColour = dotLane >= 0 ? theme.colour(laneKick + std::min(dotLane, 5)) : theme.colour(ColourRole::text);
    const float line = on ? 1.5f : 1.0f;
    const auto bounds = getLocalBounds().toFloat();
    const float limit = static_cast<float>(cornerStyle == 1 ? std::min(theme.radiusControl, 10) : std::min(theme.radiusPill, 99));
    const float corner = std::min(bounds.getHeight() / 2.0f, limit);
    g.setColour(on ? accentColour : highlighted ? theme.colour(borderBright) : theme.colour(border));
    // Moving the box in by half the line keeps the whole stroke inside the chip at both
    // thicknesses.
    g.drawRoundedRectangle(bounds.reduced(line / 2.0f), corner, line);
    juce::Rectangle<float> textArea = bounds;
    if (dotLane >= 0) {
        g.setColour(accentColour);
        // The dot spans x 7.5 to 14.5 and the text starts at 24; the 36 taken from the width is
        // that margin plus 12 on the right, as in idealWidth.
        g.fillEllipse(11.0f - 3.5f, bounds.getCentreY() - 3.5f, 7.0f, 7.0f);
        textArea = {24.0f, 0.0f, std::max(bounds.getWidth() - 36.0f, 0.0f), bounds.getHeight()};
    }
    g.setColour(on || highlighted ? theme.colour(textBright) : theme.colour(ColourRole::text));
    if (isGlyph) {
        const float side = std::min(textArea.getWidth(), textArea.getHeight()) * 0.6f;
        g.fillPath(makeIconPath(iconKind, textArea, side));
    } else {
        g.setFont(makeFont({10.5f, 800, 1.5f}));
        g.drawText(getButtonText(), textArea, dotLane >= 0 ? juce::Justification::centredLeft : juce::Justification::centred,
                   false);
    }
    if (!enabled)
        g.endTransparencyLayer();
}

}  // namespace kv6::ui::widgets
