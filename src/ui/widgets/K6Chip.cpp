#include "ui/widgets/K6Chip.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::widgets {

K6Chip::K6Chip(const juce::String& text, int lane) : juce::Button(text), dotLane(lane)
{
    setButtonText(text);
    setClickingTogglesState(true);
    setTooltip(text);
}

juce::Font K6Chip::font() { return makeFont({10.5f, 800, 1.5f}); }

int K6Chip::idealWidth() const
{
    static constexpr float kScales[] = {0.52f, 0.66f, 0.52f, 0.52f, 0.82f, 0.62f, 0.72f,
                                        0.34f, 0.34f, 0.36f, 0.22f, 0.72f, 0.56f};
    const juce::Font f = font();
    float w = 0.0f;
    if (showsGlyph)
        w = (glyphKind >= 0 && glyphKind < 13 ? kScales[glyphKind] : 0.6f) * f.getHeight();
    else
        w = textWidth(f, getButtonText().toRawUTF8()).width;
    return static_cast<int>(std::ceil(w + (dotLane >= 0 ? 24.0f : 12.0f) + 12.0f));
}

void K6Chip::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const Theme& theme = Theme::get();
    if (!isEnabled())
        g.beginTransparencyLayer(0.35f);
    const bool on = getToggleState();
    const juce::Colour accentColour = theme.colour(dotLane >= 0 ? 16 + std::min(dotLane, 5) : 8);
    const float line = on ? 1.5f : 1.0f;
    const auto box = getLocalBounds().toFloat();
    const float h = box.getHeight();
    const float radius = cornerStyle == 1 ? std::min({h / 2.0f, static_cast<float>(theme.radiusControl), 10.0f})
                                          : std::min({h / 2.0f, static_cast<float>(theme.radiusPill), 99.0f});
    g.setColour(on ? accentColour : theme.colour(highlighted ? 6 : 4));
    g.drawRoundedRectangle(box.reduced(line / 2.0f), std::max(0.0f, radius - line / 2.0f), line);
    auto textArea = getLocalBounds();
    if (dotLane >= 0) {
        g.setColour(accentColour);
        g.fillEllipse(11.0f, h / 2.0f - 3.5f, 7.0f, 7.0f);
        textArea = {24, 0, std::max(0, getWidth() - 36), getHeight()};
    }
    g.setColour(theme.colour(on || highlighted ? 7 : 8));
    if (showsGlyph) {
        const auto area = textArea.toFloat();
        g.fillPath(makeIconPath(glyphKind, area, std::min(area.getWidth(), area.getHeight()) * 0.6f));
    } else {
        g.setFont(font());
        g.drawText(getButtonText(), textArea,
                   dotLane >= 0 ? juce::Justification::centredLeft : juce::Justification::centred, true);
    }
    if (!isEnabled())
        g.endTransparencyLayer();
}

}  // namespace kv6::ui::widgets
