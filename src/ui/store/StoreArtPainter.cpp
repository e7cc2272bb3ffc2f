/*
 * Draws a library's placeholder tile in layers, back to front: lane gradient, faint monogram, line
 * pictogram, vignette, caption and, if asked for, the play badge. Monogram and pictogram scale
 * with the tile's height, while the caption's margins and the badge keep fixed sizes.
 */
#include "ui/store/StoreArtPainter.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::store {

void paintPlaceholderArt(juce::Graphics& g, const PlaceholderArt& art, bool showPlayBadge, float x, float y,
                         float w, float h)
{
    const Theme& theme = Theme::get();
    const auto pal = [&theme](int role) { return theme.colour(role); };

    // Lane colours are reached by offset from laneKick, so the palette must keep the six roles
    // consecutive, in kick to crash order; the clamp turns an unknown word's lane 6 into 5.
    const juce::Colour start = pal(laneKick + placeholderColourLane(art.lane)).interpolatedWith(pal(onAccent), 0.45f);
    g.setGradientFill(juce::ColourGradient(start, x, y, pal(bgDeep), x + 0.82f * w, y + 0.82f * h, false));
    g.fillRect(juce::Rectangle<float>(x, y, w, h));

    // The cast picks the byte overload of withAlpha, where 0x1a is 26 of 255, about 10 %; a plain
    // int would be ambiguous with the float overload.
    g.setColour(pal(textBright).withAlpha(static_cast<juce::uint8>(0x1a)));
    juce::Font mono = widgets::makeFont(widgets::styles::hero26);
    mono = mono.withHeight(0.52678573f * h).withExtraKerningFactor(0.0f);
    g.setFont(mono);
    g.drawText(art.monogram, juce::Rectangle<float>(x, y, w, h).toNearestInt(), juce::Justification::centred, false);

    // The pictogram in a 100-unit grid centred in the tile.
    const float p = 0.5625f * h, u = p / 100.0f;
    // For a 200 by 112 tile the grid is 63 wide and one unit 0.63, with its origin 68.5 right of x
    // and 24.5 below y.
    const float ox = x + w / 2 - p / 2, oy = y + h / 2 - p / 2;
    const auto at = [&](float gx, float gy) { return juce::Point<float>(ox + gx * u, oy + gy * u); };
    const auto box = [&](float gx, float gy, float gw, float gh) {
        return juce::Rectangle<float>(ox + gx * u, oy + gy * u, gw * u, gh * u);
    };
    juce::Path picture;
    const auto line = [&](float x1, float y1, float x2, float y2) {
        picture.startNewSubPath(at(x1, y1));
        picture.lineTo(at(x2, y2));
    };
    if (art.cymbal) {
        picture.addEllipse(box(10, 37, 80, 26));
        picture.addEllipse(box(40, 42.5f, 20, 8));
        line(50, 42.5f, 50, 30);
    } else {
        // The shell's parts meet through shared numbers: the head spans 15 to 85 with its middle
        // at 32, where both sides start, and the rim arc at 66 repeats its radii of 35 and 12.
        // Change them together.
        picture.addEllipse(box(15, 20, 70, 24));
        line(15, 32, 15, 66);
        line(85, 32, 85, 66);
        // The bottom rim: 3 o'clock to 9 o'clock through 6 (JUCE angles run clockwise from 12).
        const juce::Point<float> c = at(50, 66);
        picture.addCentredArc(c.x, c.y, 35 * u, 12 * u, 0.0f, juce::MathConstants<float>::halfPi,
                              juce::MathConstants<float>::halfPi * 3.0f, true);
        line(26, 41.5f, 26, 50);
        line(50, 44, 50, 52.5f);
        line(74, 41.5f, 74, 50);
        line(36, 43.5f, 36, 52);
        line(64, 43.5f, 64, 52);
    }
    g.setColour(pal(textBright).withAlpha(static_cast<juce::uint8>(0x46)));
    g.strokePath(picture, juce::PathStrokeType(1.5f * u, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    juce::ColourGradient vignette(juce::Colours::transparentBlack, x + 0.3f * w, y + 0.2f * h,
                                  pal(bgDeep).withAlpha(static_cast<juce::uint8>(0x73)), x + w, y + h, true);
    // Stays fully transparent for the first 40 % of the radius, which runs from the upper left
    // centre to the lower right corner, and darkens from there.
    vignette.addColour(0.4, juce::Colours::transparentBlack);
    g.setGradientFill(vignette);
    g.fillRect(juce::Rectangle<float>(x, y, w, h));

    g.setColour(pal(textBright).withAlpha(static_cast<juce::uint8>(0x9e)));
    g.setFont(widgets::makeFont(widgets::styles::caps10_5));
    const int ix = static_cast<int>(x), iw = static_cast<int>(w), bottom = static_cast<int>(y + h);
    // art.title carries the publisher. Its box ends 12 above the tile's bottom, and text too long
    // for it is cut without an ellipsis.
    g.drawText(art.title, juce::Rectangle<int>(ix + 12, bottom - 28, iw - 24, 16), juce::Justification::bottomLeft,
               false);

    if (showPlayBadge) {
        const float cx = x + w / 2, cy = y + h / 2;
        g.setColour(pal(bgDeep).withAlpha(static_cast<juce::uint8>(0xc7)));
        g.fillEllipse(cx - 27, cy - 27, 54, 54);
        const float tw = 0.62f * 20.0f, th = 0.7f * 20.0f;
        // With tw at 12.4 the triangle runs from 5.2 left of cx to 7.2 right of it, about 1 right
        // of centre, which offsets the greater area at its left edge.
        const float x0 = cx - 0.42f * tw;
        juce::Path triangle;
        triangle.addTriangle(x0, cy - th / 2, x0 + tw, cy, x0, cy + th / 2);
        g.setColour(pal(textBright));
        g.fillPath(triangle);
    }
}

}  // namespace kv6::ui::store
