/*
 * Draws a toggle button as a rounded box with a two-figure icon in it; the on state picks the
 * colours before hover does, and the icon is laid out in 24 x 24 units and scaled to the button at
 * each paint.
 */
#include "ui/community/CommunityMapToggle.h"

#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::community {

CommunityMapToggle::CommunityMapToggle() : juce::Button("Community")
{
    setTitle("Community");
    setClickingTogglesState(true);
}

CommunityMapToggle::~CommunityMapToggle() = default;

std::unique_ptr<juce::AccessibilityHandler> CommunityMapToggle::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::toggleButton,
                                                        juce::AccessibilityActions{});
}

juce::Path CommunityMapToggle::icon()
{
    juce::Path p;
    p.addEllipse(5.8f, 5.3f, 6.4f, 6.4f);
    p.startNewSubPath(3.0f, 19.5f);
    p.cubicTo(3.0f, 16.2f, 5.7f, 14.0f, 9.0f, 14.0f);
    p.cubicTo(12.3f, 14.0f, 15.0f, 16.2f, 15.0f, 19.5f);
    const auto at = [](double t) {
        return juce::Point<float>(float(14.52 + 3.1 * std::sin(t)), float(8.5 - 3.1 * std::cos(t)));
    };
    // The second head is an arc round (14.52, 8.5) with radius 3.1, its angle running clockwise
    // from the top. Steps of 0.05 stop at 2.854; the fixed point after the loop is the circle's
    // point at 2.887, so the arc ends there exactly.
    p.startNewSubPath(at(0.254));
    for (int i = 1;; ++i) {
        const double t = 0.254 + 0.05 * i;
        if (t >= 2.887)
            break;
        p.lineTo(at(t));
    }
    p.lineTo(15.3007f, 11.5001f);
    p.startNewSubPath(17.2f, 14.3f);
    p.cubicTo(19.5f, 14.9f, 21.0f, 16.8f, 21.0f, 19.5f);
    return p;
}

void CommunityMapToggle::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const auto& theme = Theme::get();
    const float w = float(getWidth()), h = float(getHeight());
    const float r = std::min(h * 0.5f, float(theme.radiusControl));
    g.setColour(theme.colour(ui::bgRaised));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, r);
    const bool on = getToggleState();
    g.setColour(theme.colour(on ? ui::text : highlighted ? ui::borderBright : ui::border));
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(0.0f, w - 1.0f), std::max(0.0f, h - 1.0f), r, 1.0f);
    const float s = std::min(w, h) / 24.0f;
    const auto place = juce::AffineTransform::scale(0.71f, 0.71f, 12.0f, 12.0f)
                           .scaled(s)
                           .translated((w - 24.0f * s) * 0.5f, (h - 24.0f * s) * 0.5f);
    g.setColour(theme.colour(on ? ui::text : highlighted ? ui::textBright : ui::textMuted));
    g.strokePath(icon(), juce::PathStrokeType(1.136f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                 place);
}

}  // namespace kv6::ui::community
