/*
 * Paints two toggle buttons whose glyphs are laid out on a 24 by 24 unit grid, and supplies the
 * heat colour scale one of them shows. Both paint methods first draw the shared rounded box, which
 * returns the scale and origin for placing the glyph, then pick colours from the toggle state.
 */
#include "ui/library/LibraryToggles.h"

#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kv6::ui::library {

namespace {

// The box and the glyph unit and origin every glyph switch shares.
struct GlyphFrame {
    // Pixels per grid unit, then the pixel position of the grid's top left corner.
    float u, ox, oy;
    juce::Point<float> at(float a, float b) const { return {ox + a * u, oy + b * u}; }
};

GlyphFrame paintFrame(juce::Graphics& g, const juce::Button& b, bool highlighted)
{
    const float W = static_cast<float>(b.getWidth()), H = static_cast<float>(b.getHeight());
    widgets::paintRoundedBox(g, bgRaised, highlighted ? borderBright : border, {0.0f, 0.0f, W, H},
                             std::min(H / 2.0f, static_cast<float>(Theme::get().radiusControl)));
    // The shorter side sets the scale and the grid is centred along the longer one: a 48 by 24
    // button gives u = 1, ox = 12 and oy = 0.
    const float u = std::min(W, H) / 24.0f;
    return {u, (W - 24.0f * u) / 2.0f, (H - 24.0f * u) / 2.0f};
}

std::unique_ptr<juce::AccessibilityHandler> toggleHandler(juce::Button& b)
{
    return std::make_unique<juce::AccessibilityHandler>(b, juce::AccessibilityRole::toggleButton);
}

}  // namespace

// Blends linearly between the two stops around the value. For 0.6 the stops are 0.5 and 0.75, t is
// 0.4, and red goes from 79 towards 201, giving 128; the whole colour is 128, 197, 104.
juce::Colour heatColour(float value)
{
    static constexpr std::array<std::pair<float, std::uint32_t>, 5> stops{
        {{0.0f, 0x6E5AB8}, {0.25f, 0x4A88D8}, {0.5f, 0x4FBF7A}, {0.75f, 0xC9CF4C}, {1.0f, 0xF5B042}}};
    // Any non-finite value, positive infinity included, takes the lowest colour; a NaN would pass
    // through the clamp into the rounding.
    const float v = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    std::size_t i = 0;
    // The bound stops i at 3, so stops[i + 1] exists even for 1.0, which ends with t = 1 on the
    // last stop.
    while (i + 2 < stops.size() && v > stops[i + 1].first)
        ++i;
    const float t = (v - stops[i].first) / (stops[i + 1].first - stops[i].first);
    const auto channel = [&](int shift) {
        const float a = static_cast<float>((stops[i].second >> shift) & 0xFF);
        const float b = static_cast<float>((stops[i + 1].second >> shift) & 0xFF);
        return static_cast<juce::uint8>(std::clamp(std::lround(a + (b - a) * t), 0L, 255L));
    };
    return juce::Colour(channel(16), channel(8), channel(0));
}

SpeakerToggle::SpeakerToggle(const juce::String& name, bool on) : juce::Button(name)
{
    setButtonText(name);
    setName(name);
    setClickingTogglesState(true);
    // The starting state is set silently, so no click or state listener hears it.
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
    const auto body = f.at(7.125f, 8.75f);
    // The rectangle reaches x = 11.025, past the triangle's tip at 10.375, so the two shapes join
    // without a gap; both are centred on y = 12.
    p.addRectangle(body.x, body.y, 3.9f * f.u, 6.5f * f.u);
    p.addTriangle(f.at(10.375f, 12.0f), f.at(16.875f, 4.85f), f.at(16.875f, 19.15f));
    g.setColour(Theme::get().colour(getToggleState() ? accent : textMuted));
    g.fillPath(p);
}

HeatmapToggle::HeatmapToggle(const juce::String& name, bool on) : juce::Button(name)
{
    setButtonText(name);
    // The title is fixed whatever name the caller passes.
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
    // Cells are 4.5 units wide with gaps of 1.5, leaving 3.75 units free at either end of the
    // grid.
    static constexpr float kPlaces[] = {3.75f, 9.75f, 15.75f};
    static constexpr float kValues[3][3] = {{0.0f, 0.5f, 0.0f}, {0.5f, 1.0f, 0.5f}, {0.0f, 0.5f, 0.0f}};
    const GlyphFrame f = paintFrame(g, *this, highlighted);
    const juce::Colour off = Theme::get().colour(textMuted);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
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
