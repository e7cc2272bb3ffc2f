/*
 * These painters draw the contents of single cells and small controls from the values passed in,
 * so the caller supplies the rectangle, the data and whether a value is shown. Geometry that must
 * stay consistent sits in helpers: paintStatePill asks statePillBox for its box, and paintGetsCell
 * strokes the points that sparklinePoints computes. Colours are fetched by role number at each
 * call, so nothing here goes stale when they change. Each painter sets the colour and font it
 * needs before drawing text itself and does not restore the old ones, so callers cannot rely on
 * either afterwards.
 */
#include "ui/community/shares/MySharesPaint.h"

#include "ui/community/CommunityPaint.h"
#include "ui/community/pane/CommunityPanels.h"
#include "ui/widgets/Painting.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kv6::ui::community {

// The outline is symmetrical about x + 11, with its sides 6.6 to the left and right. Closing the
// path draws the last edge, from the upper left corner back to the top point.
juce::Path shieldPath(juce::Point<float> a)
{
    juce::Path p;
    p.startNewSubPath(a.x + 11.0f, a.y + 2.75f);
    p.lineTo(a.x + 17.6f, a.y + 5.5f);
    p.lineTo(a.x + 17.6f, a.y + 10.45f);
    p.quadraticTo(a.x + 17.6f, a.y + 17.16f, a.x + 11.0f, a.y + 19.8f);
    p.quadraticTo(a.x + 4.4f, a.y + 17.16f, a.x + 4.4f, a.y + 10.45f);
    p.lineTo(a.x + 4.4f, a.y + 5.5f);
    p.closeSubPath();
    return p;
}

juce::Rectangle<float> statePillBox(StatePill pill, juce::Rectangle<int> cell)
{
    const float w = widgets::textWidth(widgets::makeFont(kFontCaption), pillLabel(pill)).width + 22.0f;
    return {static_cast<float>(cell.getX()), static_cast<float>(cell.getY()) + cell.getHeight() / 2.0f - 12.0f, w,
            24.0f};
}

void paintStatePill(juce::Graphics& g, StatePill pill, juce::Rectangle<int> cell)
{
    const auto box = statePillBox(pill, cell);
    // The unshared pill takes text and edge from two separate roles and has no fill. The other
    // states use one role colour at three strengths: full, alpha 0x80 and alpha 0x0f. The casts
    // select the byte overload of withAlpha instead of the one that takes a fraction.
    if (pill == StatePill::unshared) {
        paintPill(g, pillLabel(pill), kFontCaption, communityColour(9), communityColour(4), std::nullopt, box);
        return;
    }
    const auto colour = communityColour(pillColourRole(pill));
    paintPill(g, pillLabel(pill), kFontCaption, colour, colour.withAlpha(static_cast<std::uint8_t>(0x80)),
              colour.withAlpha(static_cast<std::uint8_t>(0x0f)), box);
}

std::vector<juce::Point<float>> sparklinePoints(const std::vector<std::uint32_t>& series, juce::Rectangle<int> cell)
{
    std::vector<juce::Point<float>> out;
    const std::size_t n = series.size();
    // This guard also protects the code below: max_element is dereferenced, which needs an
    // element, and the x step divides by n - 1.
    if (n < 2)
        return out;
    const std::uint32_t most = *std::max_element(series.begin(), series.end());
    // A band 22 high is centred in the cell and inset by 1.5, leaving room for the stroke. In a
    // cell at y 0 and 54 high, the largest value lies at 17.5 and zero at 36.5.
    const float top = static_cast<float>(cell.getY()) + cell.getHeight() / 2.0f - 11.0f + 1.5f;
    for (std::size_t k = 0; k < n; ++k) {
        // Values are scaled to the series' own maximum, so curves of different rows do not compare
        // in height. A series of zeros becomes a flat line at the bottom instead of dividing by
        // zero.
        const float v = most == 0 ? 0.0f : static_cast<float>(static_cast<double>(series[k]) / most);
        out.emplace_back(static_cast<float>(cell.getX()) + 1.5f + static_cast<float>(k) * 87.0f / static_cast<float>(n - 1),
                         top + (1.0f - v) * 19.0f);
    }
    return out;
}

void paintGetsCell(juce::Graphics& g, juce::Rectangle<int> cell, const std::vector<std::uint32_t>& series,
                   bool takenDown, bool shown)
{
    if (shown) {
        const auto points = sparklinePoints(series, cell);
        if (!points.empty()) {
            juce::Path line;
            line.startNewSubPath(points.front());
            for (std::size_t i = 1; i < points.size(); ++i)
                line.lineTo(points[i]);
            g.setColour(communityColour(takenDown ? 14 : 6));
            widgets::tight::strokePath(g, line,
                                       juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }
    // The 64-bit start value makes accumulate add in 64 bits, so a sum of large daily counts does
    // not wrap at 32.
    const std::uint64_t total = std::accumulate(series.begin(), series.end(), std::uint64_t{0});
    g.setColour(communityColour(shown ? 7 : 9));
    g.setFont(widgets::makeFont(kFontSmall));
    // The number starts 100 px in, clear of the sparkline, which ends at 88.5. A narrower cell
    // gives a width of zero rather than a negative one.
    g.drawText(shown ? juce::String(thousands(total)) : juce::String::fromUTF8("\xE2\x80\x94"),
               juce::Rectangle<float>(static_cast<float>(cell.getX() + 100), static_cast<float>(cell.getY()),
                                      static_cast<float>(cell.getWidth() > 100 ? cell.getWidth() - 100 : 0),
                                      static_cast<float>(cell.getHeight())),
               juce::Justification::centredLeft, false);
}

void paintRatingCell(juce::Graphics& g, juce::Rectangle<int> cell, double average, std::uint64_t count, bool shown)
{
    g.setFont(widgets::makeFont(kFontSmall));
    // With no ratings there is no average to show, so a count of zero gets the same dash as a
    // hidden value.
    if (!shown || count == 0) {
        g.setColour(communityColour(9));
        g.drawText(juce::String::fromUTF8("\xE2\x80\x94"), cell.toFloat(), juce::Justification::centredLeft, false);
        return;
    }
    paintStar(g, {static_cast<float>(cell.getX() + 6), cell.getY() + cell.getHeight() / 2.0f}, 6.0f, 1.0f);
    g.setColour(communityColour(8));
    g.drawText(oneDecimal(average),
               juce::Rectangle<float>(static_cast<float>(cell.getX() + 16), static_cast<float>(cell.getY()),
                                      static_cast<float>(cell.getWidth() > 16 ? cell.getWidth() - 16 : 0),
                                      static_cast<float>(cell.getHeight())),
               juce::Justification::centredLeft, false);
}

void paintCellText(juce::Graphics& g, juce::Rectangle<int> cell, const std::string& text, int role)
{
    g.setColour(communityColour(role));
    g.setFont(widgets::makeFont(kFontSmall));
    g.drawText(juce::String::fromUTF8(text.c_str()), cell.toFloat(), juce::Justification::centredLeft, true);
}

void paintActionPill(juce::Graphics& g, ShareAction action, juce::Rectangle<int> box)
{
    if (action == ShareAction::none || box.isEmpty())
        return;
    if (action == ShareAction::fixIt)
        paintPill(g, actionLabel(action), kFontCaption, communityColour(12), communityColour(10), communityColour(10),
                  box.toFloat());
    else
        paintPill(g, actionLabel(action), kFontCaption, communityColour(8), communityColour(4), std::nullopt,
                  box.toFloat());
}

juce::Colour alphaTimes(juce::Colour colour, float factor)
{
    // Rounding and capping come before the cast, because a float above 255 does not fit the byte.
    // For example, 255 x 0.35 = 89.25 becomes 89.
    const float alpha = std::min(255.0f, std::round(static_cast<float>(colour.getAlpha()) * factor));
    return colour.withAlpha(static_cast<std::uint8_t>(alpha));
}

void paintMoreButton(juce::Graphics& g, juce::Rectangle<int> box, bool enabled)
{
    const float factor = enabled ? 1.0f : 0.35f;
    const float x = static_cast<float>(box.getX());
    const float y = static_cast<float>(box.getY());
    // The half pixel offset and the 27 px diameter keep the 1 px stroke inside the 28 px box.
    g.setColour(alphaTimes(communityColour(4), factor));
    // One per row on every paint: the kept edge tables spare the renderer the same shapes.
    widgets::tight::drawEllipse(g, x + 0.5f, y + 0.5f, 27.0f, 27.0f, 1.0f);
    g.setColour(alphaTimes(communityColour(9), factor));
    // The dots are centred at 9, 14 and 19, so the middle one sits on the box's centre.
    for (const float dx : {9.0f, 14.0f, 19.0f})
        widgets::tight::fillEllipse(g, x + dx - 1.3f, y + 14.0f - 1.3f, 2.6f, 2.6f);
}

}  // namespace kv6::ui::community
