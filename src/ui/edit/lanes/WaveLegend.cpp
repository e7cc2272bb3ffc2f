// The hit markers' legend: its painting, colours and accessibility.
#include "ui/edit/lanes/WaveLegend.h"

#include "ui/widgets/Fonts.h"

#include <cmath>

namespace kv6::ui::edit {

namespace {

constexpr const char* kLegendRemoved = "REMOVED";
constexpr const char* kLegendCross = "\xE2\x9C\x95";     // ✕
constexpr const char* kLegendDetected = "DETECTED";
constexpr const char* kLegendTriangle = "\xE2\x96\xBC";  // ▼

int legendTextWidth(const juce::Font& font, const char* text)
{
    return static_cast<int>(std::ceil(widgets::textWidth(font, text).width));
}

}  // namespace

WaveLegend::WaveLegend()
{
    setName("Wave legend");
    setInterceptsMouseClicks(false, false);
    setBufferedToImage(true);
    Theme::addListener(this);
}

WaveLegend::~WaveLegend() { Theme::removeListener(this); }

int WaveLegend::markerRole(std::int32_t laneIndex) noexcept
{
    if (laneIndex < 0)
        return accent;
    return laneIndex >= 5 ? laneCrash : laneKick + laneIndex;
}

void WaveLegend::paint(juce::Graphics& g)
{
    const juce::Font font = widgets::makeFont(widgets::styles::caps12);
    g.setFont(font);
    const int h = getHeight();
    // Each text sits in a box 2 px wider than its rounded-up width; the items advance
    // by their widths and the gaps, and the first one's box ends at the right edge.
    const auto draw = [&g, &font, h](const char* text, int x, int role) {
        g.setColour(Theme::get().colour(role));
        g.drawText(juce::String::fromUTF8(text), juce::Rectangle<int>(x, 0, legendTextWidth(font, text) + 2, h),
                   juce::Justification::centredLeft, false);
    };
    const int removedX = getWidth() - (legendTextWidth(font, kLegendRemoved) + 2);
    draw(kLegendRemoved, removedX, textMuted);
    const int crossX = removedX - 4 - legendTextWidth(font, kLegendCross);
    draw(kLegendCross, crossX, bad);
    const int detectedX = crossX - 10 - legendTextWidth(font, kLegendDetected);
    draw(kLegendDetected, detectedX, textMuted);
    draw(kLegendTriangle, detectedX - 4 - legendTextWidth(font, kLegendTriangle), markerRole(lane));
}

void WaveLegend::themeChanged() { repaint(); }

std::unique_ptr<juce::AccessibilityHandler> WaveLegend::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::staticText);
}

}  // namespace kv6::ui::edit
