/*
 * Works out where the pieces laid over the map's dots go, and draws them. The layout functions
 * turn view sizes and measured text widths into rectangles, and the paint functions draw into
 * those. For the legend and the hover card the caller measures the text and passes the finished
 * layout in, whereas the recorded marker and the RANDOMIZE button compute their box during the
 * painting. No state survives a call, so layout and painting agree only through the constants they
 * share: a gap changed in one has to change in the other.
 */
#include "ui/library/panes/MapOverlay.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::library {

namespace {

constexpr widgets::FontSpec kLegendFont{10.5f, 400, 0.0f};
constexpr widgets::FontSpec kRecordedFont{9.45f, 800, 1.5f};
constexpr widgets::FontSpec kCaptionFont{12.0f, 700, 1.9f};
constexpr widgets::FontSpec kCardTitleFont{12.0f, 700, 1.0f};
constexpr widgets::FontSpec kCardSubtitleFont{13.5f, 400, 0.0f};

// Rounds the measured width up, so that a box built from the whole number is not narrower than its
// text.
int widthOf(const widgets::FontSpec& spec, const juce::String& text)
{
    return static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(spec), text.toRawUTF8()).width));
}

// Clamps v into [lo, hi], lo when the range is empty.
template <typename T>
T clampOrLow(T v, T lo, T hi) noexcept
{
    // std::clamp is undefined when hi is below lo, which happens here whenever a box is wider than
    // the view. A 120 wide label in a 100 wide view gives the range 9 to -29 and lands on 9.
    return hi < lo ? lo : std::clamp(v, lo, hi);
}

}  // namespace

// The sum of widths follows the pen steps of paintMapLegend: margin, filled dot, gap, first text,
// wider gap, ring, gap, second text, margin.
std::optional<juce::Rectangle<float>> mapLegendBox(int width, int height, bool compact, int yourLibraryWidth,
                                                   int communityWidth) noexcept
{
    const float R = compact ? 5.0f : 7.0f;
    const float x = compact ? 8.0f : 14.0f;
    // In the full layout the box ends 34 above the bottom edge, exactly where the strip of
    // paintMapCaption begins, so the two do not overlap.
    const float y = static_cast<float>(height) - (compact ? 8.0f : 34.0f) - 18.0f;
    const float w = 9.0f + 2.0f * R + 6.0f + static_cast<float>(yourLibraryWidth) + 12.0f + 2.0f * R + 6.0f +
                    static_cast<float>(communityWidth) + 9.0f;
    // Keeps 8 free on the right. Full layout with texts of 60 and 64: w is 194 and x is 14, so the
    // legend shows from a view width of 216 and is dropped at 215.
    if (w + x > static_cast<float>(width) - 8.0f)
        return std::nullopt;
    return juce::Rectangle<float>(x, y, w, 18.0f);
}

// Puts the label to the right of the marker, or to the left when that side overflows less, and
// then pushes it inside a margin of 9.
juce::Rectangle<int> recordedLabelBox(juce::Point<float> marker, int textWidth, int width, int height) noexcept
{
    const int w = std::max(0, textWidth) + 18, h = 18;
    const bool inside = std::isfinite(marker.x) && std::isfinite(marker.y) && marker.x >= 0.0f && marker.y >= 0.0f &&
                        marker.x < static_cast<float>(width) && marker.y < static_cast<float>(height);
    // A marker outside the view, or one that is not finite, sends the label to the top left
    // corner. The test also keeps such values away from lround below.
    if (!inside)
        return {9, 9, w, h};
    const int mx = static_cast<int>(std::lround(marker.x)), my = static_cast<int>(std::lround(marker.y));
    int x = mx + 16;
    // Measures how far the label would pass the right margin. Width 300, w 80, marker at 250: x is
    // 266, 55 too far; the left place starts at 154, well inside, so the label flips. Equal
    // overflow also picks the left.
    const int overRight = x + w - (width - 9);
    if (overRight > 0) {
        const int left = mx - 16 - w;
        const int overLeft = 9 - left;
        if (!(overLeft > overRight))
            x = left;
    }
    x = clampOrLow(x, 9, width - 9 - w);
    // Taking 9 off centres the 18 high box on the marker; height - 27 leaves the same margin of 9
    // below it.
    const int y = clampOrLow(my - 9, 9, height - 27);
    return {x, y, w, h};
}

HoverCardLayout hoverCardLayout(juce::Point<float> dot, int width, int height, int titleWidth,
                                int subtitleWidth) noexcept
{
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    const bool sub = subtitleWidth > 0;
    const float tw = static_cast<float>(std::max(0, titleWidth)), sw = static_cast<float>(std::max(0, subtitleWidth));
    // The 42 is 32 before the title (8 margin, 18 glyph, 6 gap) plus 10 after the text. Title 100
    // and subtitle 50 give 198, cut to W - 8 in a narrow view.
    const float w = std::min(std::max(W - 8.0f, 1.0f), tw + (sub ? sw + 6.0f : 0.0f) + 42.0f), h = 26.0f;
    // The card's preferred place is right of and above the dot, its lower edge 8 over the dot's
    // centre; near an edge it is moved to a margin of 4 and may then cover the dot.
    const float x = clampOrLow(dot.x + 14.0f, 4.0f, W - 4.0f - w);
    const float y = clampOrLow(dot.y - 34.0f, 4.0f, H - 4.0f - h);
    HoverCardLayout out;
    out.card = {x, y, w, h};
    const float room = std::max(0.0f, w - 42.0f);
    out.title = {x + 32.0f, y, room, h};
    if (sub) {
        // The title is served first and the subtitle gets the rest. With a card cut to 142, room
        // is 100: a title of 100 takes it whole and the subtitle's width becomes 0.
        out.title.setWidth(std::min(tw, room));
        const float sx = out.title.getRight() + 6.0f;
        out.subtitle = {sx, y, std::max(0.0f, x + 32.0f + room - sx), h};
    }
    return out;
}

// Class and glyph numbers differ in the middle: class 2, the hi-hat, has glyph 3, and class 3, the
// toms, has glyph 2. Numbers outside 0 to 5 get the question mark.
int mapGlyphOf(int drumClass, bool unclassified) noexcept
{
    if (unclassified)
        return 5;
    switch (drumClass) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 3;
        case 3: return 2;
        case 4:
        case 5: return 4;
        default: return 5;
    }
}

// The shapes are open lines meant to be stroked, not filled. Each startNewSubPath lifts the pen;
// without it lineTo would join the parts.
juce::Path mapGlyphPath(int glyph)
{
    juce::Path p;
    switch (glyph) {
        case 0:  // kick: two concentric heads and the feet
            p.addEllipse(4.0f, 2.0f, 16.0f, 16.0f);
            p.addEllipse(7.0f, 5.0f, 10.0f, 10.0f);
            p.startNewSubPath(7.0f, 17.0f);
            p.lineTo(5.0f, 22.0f);
            p.startNewSubPath(17.0f, 17.0f);
            p.lineTo(19.0f, 22.0f);
            break;
        case 1:  // snare: a shallow shell with two sticks
            p.addEllipse(3.0f, 9.0f, 18.0f, 5.0f);
            p.startNewSubPath(3.0f, 11.5f);
            p.lineTo(3.0f, 17.0f);
            p.lineTo(21.0f, 17.0f);
            p.lineTo(21.0f, 11.5f);
            p.startNewSubPath(8.0f, 8.0f);
            p.lineTo(14.0f, 2.0f);
            p.startNewSubPath(16.0f, 8.0f);
            p.lineTo(10.0f, 2.0f);
            break;
        case 2:  // tom: a deep shell
            p.addEllipse(5.0f, 4.0f, 14.0f, 5.0f);
            p.startNewSubPath(5.0f, 6.5f);
            p.lineTo(5.0f, 19.0f);
            p.lineTo(19.0f, 19.0f);
            p.lineTo(19.0f, 6.5f);
            break;
        case 3:  // hi-hat: two plates on a stand
            p.addEllipse(3.0f, 6.0f, 18.0f, 3.0f);
            p.addEllipse(3.0f, 10.0f, 18.0f, 3.0f);
            p.startNewSubPath(12.0f, 2.0f);
            p.lineTo(12.0f, 22.0f);
            break;
        case 4:  // cymbal: one tilted plate on a stand
            p.startNewSubPath(2.0f, 10.0f);
            p.lineTo(22.0f, 6.0f);
            p.startNewSubPath(12.0f, 8.0f);
            p.lineTo(12.0f, 22.0f);
            p.startNewSubPath(8.0f, 22.0f);
            p.lineTo(16.0f, 22.0f);
            break;
        default:  // unclassified: a question in a circle
            p.addEllipse(3.0f, 3.0f, 18.0f, 18.0f);
            p.startNewSubPath(9.5f, 9.5f);
            p.quadraticTo(12.0f, 5.5f, 14.5f, 9.5f);
            p.quadraticTo(12.0f, 12.0f, 12.0f, 14.0f);
            p.startNewSubPath(12.0f, 16.5f);
            p.lineTo(12.0f, 17.5f);
            break;
    }
    return p;
}

juce::Rectangle<float> randomizeBox(int width, int height) noexcept
{
    return {static_cast<float>(width) - 110.0f, static_cast<float>(height) - 38.0f, 96.0f, 24.0f};
}

void paintMapLegend(juce::Graphics& g, juce::Rectangle<float> box, float R, juce::Colour k)
{
    const Theme& theme = Theme::get();
    // The cap of 9 is half the legend's height, so a theme with large radii gives round ends at
    // most.
    const float radius = static_cast<float>(std::min(9, theme.radiusSmall));
    widgets::paintRoundedBox(g, plotBg, border, box, radius);
    const juce::Font font = widgets::makeFont(kLegendFont);
    g.setFont(font);
    float x = box.getX() + 9.0f;
    const float cy = box.getCentreY();
    g.setColour(k);
    g.fillEllipse(x, cy - R, 2.0f * R, 2.0f * R);
    x += 2.0f * R + 6.0f;
    const juce::String yours = "Your library", community = "Community";
    const float yw = static_cast<float>(widthOf(kLegendFont, yours));
    g.setColour(theme.colour(textMuted));
    g.drawText(yours, juce::Rectangle<float>(x, box.getY(), yw, 18.0f), juce::Justification::centredLeft, false);
    x += yw + 12.0f;
    g.setColour(k);
    // The ring is inset by half its 1.5 stroke, so its outer edge has the size of the filled dot:
    // with R 7 a 12.5 wide path paints 14 wide.
    g.drawEllipse(x + 0.75f, cy - R + 0.75f, 2.0f * R - 1.5f, 2.0f * R - 1.5f, 1.5f);
    x += 2.0f * R + 6.0f;
    g.setColour(theme.colour(textMuted));
    g.drawText(community, juce::Rectangle<float>(x, box.getY(), static_cast<float>(widthOf(kLegendFont, community)), 18.0f),
               juce::Justification::centredLeft, false);
}

void paintRecordedMarker(juce::Graphics& g, juce::Point<float> marker, float R, const juce::String& label, int width,
                         int height)
{
    const Theme& theme = Theme::get();
    const juce::Colour c = theme.colour(textBright);
    // Without a finite position there is no dot to draw, but the label still appears, in the
    // corner recordedLabelBox picks.
    if (std::isfinite(marker.x) && std::isfinite(marker.y)) {
        g.setColour(c);
        g.fillEllipse(marker.x - R, marker.y - R, 2.0f * R, 2.0f * R);
        juce::Path ring, dashed;
        ring.addEllipse(marker.x - R - 7.0f, marker.y - R - 7.0f, 2.0f * (R + 7.0f), 2.0f * (R + 7.0f));
        const float dashes[] = {3.0f, 3.0f};
        // createDashedStroke returns the outlines of the dashes, which is why the result is filled
        // rather than stroked. The 2 is the length of the dash array.
        juce::PathStrokeType(1.0f).createDashedStroke(dashed, ring, dashes, 2);
        g.setColour(c.withMultipliedAlpha(0.5f));
        g.fillPath(dashed);
    }
    const juce::Rectangle<int> box = recordedLabelBox(marker, widthOf(kRecordedFont, label), width, height);
    widgets::paintRoundedBox(g, plotBg, border, box.toFloat(), static_cast<float>(std::min(9, theme.radiusSmall)));
    g.setColour(c);
    g.setFont(widgets::makeFont(kRecordedFont));
    g.drawText(label, box.reduced(9, 0), juce::Justification::centredLeft, false);
}

void paintMapCaption(juce::Graphics& g, const juce::String& caption, int width, int height)
{
    g.setColour(Theme::get().colour(textMuted));
    g.setFont(widgets::makeFont(kCaptionFont));
    // The strip ends at width - 120, 10 before the RANDOMIZE button's left edge, and a longer
    // caption is cut with an ellipsis.
    g.drawText(caption, juce::Rectangle<int>(14, height - 34, std::max(0, width - 134), 20),
               juce::Justification::centredLeft, true);
}

void paintRandomize(juce::Graphics& g, int width, int height, bool hovered)
{
    const Theme& theme = Theme::get();
    const auto box = randomizeBox(width, height);
    const float radius = static_cast<float>(std::min(12, theme.radiusPill));
    g.setColour(theme.colour(plotBg).withAlpha(static_cast<juce::uint8>(209)));
    g.fillRoundedRectangle(box, radius);
    g.setColour(theme.colour(hovered ? accent : border));
    // The half pixel inset keeps the one pixel outline inside the box.
    g.drawRoundedRectangle(box.reduced(0.5f), radius, 1.0f);
    g.setColour(theme.colour(hovered ? accent : textMuted));
    g.setFont(widgets::makeFont(kCaptionFont));
    g.drawText("RANDOMIZE", box, juce::Justification::centred, false);
}

void paintHoverCard(juce::Graphics& g, const HoverCardLayout& layout, int glyph, const juce::String& title,
                    const juce::String& subtitle)
{
    const Theme& theme = Theme::get();
    const auto& card = layout.card;
    widgets::paintRoundedBox(g, popup, border, card,
                             std::min(card.getHeight() / 2.0f, static_cast<float>(theme.radiusControl)));
    juce::Path path = mapGlyphPath(glyph);
    // Scales first, then moves: 24 becomes 18, so taking 9 off the centre line centres the glyph.
    // In the other order the offset would be scaled too.
    path.applyTransform(juce::AffineTransform::scale(0.75f).translated(card.getX() + 8.0f, card.getCentreY() - 9.0f));
    g.setColour(theme.colour(accent));
    g.strokePath(path, juce::PathStrokeType(1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour(theme.colour(textBright));
    g.setFont(widgets::makeFont(kCardTitleFont));
    g.drawText(title, layout.title, juce::Justification::centredLeft, true);
    // The layout must have been made with this same subtitle: computed without one, its rectangle
    // is empty and the title fills the whole room.
    if (subtitle.isNotEmpty()) {
        g.setColour(theme.colour(textMuted));
        g.setFont(widgets::makeFont(kCardSubtitleFont));
        g.drawText(subtitle, layout.subtitle, juce::Justification::centredLeft, true);
    }
}

void paintLasso(juce::Graphics& g, juce::Point<float> a, juce::Point<float> b)
{
    const juce::Colour c = Theme::get().colour(accent);
    // Built from two opposite corners in either order, so the drag may run in any direction.
    const juce::Rectangle<float> box(a, b);
    g.setColour(c.withAlpha(static_cast<juce::uint8>(15)));
    g.fillRect(box);
    juce::Path outline, dashed;
    outline.addRectangle(box);
    const float dashes[] = {4.0f, 3.0f};
    juce::PathStrokeType(1.0f).createDashedStroke(dashed, outline, dashes, 2);
    g.setColour(c);
    g.fillPath(dashed);
}

}  // namespace kv6::ui::library
