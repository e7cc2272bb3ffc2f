/*
 * Draws the two glyph switches: each paintButton gets the box and a glyph frame from paintFrame,
 * then places its shape in that frame's 24-unit grid, so the glyph scales with the button. The
 * toggle state picks the colours, and both classes report themselves to accessibility as toggle
 * buttons.
 */
#include "ui/library/panes/LibraryToggles.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::library {

namespace {

// The box and the glyph unit and origin every glyph switch shares.
struct GlyphFrame {
    float u, ox, oy;
    juce::Point<float> at(float a, float b) const { return {ox + a * u, oy + b * u}; }
};

GlyphFrame paintFrame(juce::Graphics& g, const juce::Button& b, bool highlighted)
{
    const float W = static_cast<float>(b.getWidth()), H = static_cast<float>(b.getHeight());
    widgets::paintRoundedBox(g, bgRaised, highlighted ? borderBright : border, {0.0f, 0.0f, W, H},
                             std::min(H / 2.0f, static_cast<float>(Theme::get().radiusControl)));
    // The 24-unit square fits the shorter side and is centred on the longer: a 40 x 24 button
    // gives u = 1, ox = 8 and oy = 0.
    const float u = std::min(W, H) / 24.0f;
    return {u, (W - 24.0f * u) / 2.0f, (H - 24.0f * u) / 2.0f};
}

std::unique_ptr<juce::AccessibilityHandler> toggleHandler(juce::Button& b)
{
    return std::make_unique<juce::AccessibilityHandler>(b, juce::AccessibilityRole::toggleButton);
}

}  // namespace

SpeakerToggle::SpeakerToggle(const juce::String& name, bool on) : juce::Button(name)
{
    setButtonText(name);
    setName(name);
    setClickingTogglesState(true);
    // Set without a notification, so the starting state does not reach the owner as a click.
    setToggleState(on, juce::dontSendNotification);
}

std::unique_ptr<juce::AccessibilityHandler> SpeakerToggle::createAccessibilityHandler()
{
    return toggleHandler(*this);
}

void SpeakerToggle::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const GlyphFrame f = paintFrame(g, *this, highlighted);
    juce::Path p;
    // Body and cone are both centred on 12, the middle of the grid: 8.75 + 6.5 / 2 and (4.85 +
    // 19.15) / 2.
    const auto body = f.at(7.125f, 8.75f);
    p.addRectangle(body.x, body.y, 3.9f * f.u, 6.5f * f.u);
    p.addTriangle(f.at(10.375f, 12.0f), f.at(16.875f, 4.85f), f.at(16.875f, 19.15f));
    g.setColour(Theme::get().colour(getToggleState() ? accent : textMuted));
    g.fillPath(p);
}

HeatmapToggle::HeatmapToggle(const juce::String& name, bool on) : juce::Button(name)
{
    setButtonText(name);
    setTitle("Heatmap");
    getProperties().set("kv6NameTip", "Heatmap");
    setClickingTogglesState(true);
    setToggleState(on, juce::dontSendNotification);
}

std::unique_ptr<juce::AccessibilityHandler> HeatmapToggle::createAccessibilityHandler()
{
    return toggleHandler(*this);
}

void HeatmapToggle::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    // Cells of 4.5 units at these places leave gaps of 1.5 and a margin of 3.75 at either side:
    // 15.75 + 4.5 = 20.25 = 24 - 3.75.
    static constexpr float kPlaces[] = {3.75f, 9.75f, 15.75f};
    static constexpr float kValues[3][3] = {{0.0f, 0.5f, 0.0f}, {0.5f, 1.0f, 0.5f}, {0.0f, 0.5f, 0.0f}};
    const GlyphFrame f = paintFrame(g, *this, highlighted);
    const juce::Colour off = Theme::get().colour(textMuted);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            // When off, the same pattern shows in the alpha of the muted colour: 45 % of it in the
            // corners, 72.5 % at the edges and the whole in the middle.
            const float v = kValues[row][col];
            if (getToggleState())
                g.setColour(heatColour(v));
            else
                g.setColour(off.withAlpha(static_cast<juce::uint8>(
                    std::min(255L, std::lround(off.getAlpha() * (0.45f + 0.55f * v))))));
            const auto p = f.at(kPlaces[col], kPlaces[row]);
            g.fillRect(juce::Rectangle<float>(p.x, p.y, 4.5f * f.u, 4.5f * f.u));
        }
}

}  // namespace kv6::ui::library
