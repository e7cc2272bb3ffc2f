/*
 * Builds the articulation and gear glyphs as paths and strokes them. The path functions are plain
 * geometry: they return the outline and write the matching stroke width through a reference, and
 * the paint functions stroke the one with the other. Upright and level lines of the articulation
 * glyphs go through Snapper, which needs the device scale; slanted lines, curves and the gear are
 * left unsnapped.
 */
#include "ui/midiview/MidiGlyphs.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::midiview {

namespace {

// Halves away from zero, as std::round does.
float nearest(float x) { return std::round(x); }

// Moves a stroke's centre so that its leading edge falls on a whole device pixel: at s = 1 and w =
// 2, 9.167 becomes nearest(8.167) + 1 = 9, covering 8 to 10. The origin is added afterwards, so
// the edges are sharp only if the origin lies on a device pixel too.
struct Snapper {
    float s, w;
    // A horizontal or vertical stroke's coordinate on the device grid.
    float operator()(float c) const { return (nearest((c - w / 2.0f) * s) + w * s / 2.0f) / s; }
};

}  // namespace

juce::Path articulationGlyphPath(int kind, float scale, juce::Point<float> o, float& strokeWidth)
{
    const float s = std::max(scale, 1.0f);
    // Rounded in device pixels, then divided back: at scale 1.5, 2.75 rounds to 3 pixels, which is
    // 2 units.
    const float w = std::max(nearest(1.8333334f * s), 1.0f) / s;
    strokeWidth = w;
    const Snapper snap{s, w};
    juce::Path p;
    const auto line = [&](float x1, float y1, float x2, float y2) {
        p.startNewSubPath(o.x + x1, o.y + y1);
        p.lineTo(o.x + x2, o.y + y2);
    };
    switch (kind) {
    case 4:
        line(snap(10), 3.833f, snap(10), 7.833f);
        line(3, snap(9.167f), 17, snap(9.167f));
        line(3, snap(11.333f), 17, snap(11.333f));
        line(snap(10), 12.333f, snap(10), 16.167f);
        return p;
    case 5:
        line(3.833f, snap(5.167f), 16.167f, snap(5.167f));
        line(3.833f, snap(7.333f), 16.167f, snap(7.333f));
        line(snap(10), 8.333f, snap(10), 14.167f);
        line(5.167f, 17.333f, 13.667f, 13.833f);
        line(4.167f, snap(17.667f), 15.833f, snap(17.667f));
        return p;
    case 6:
        line(snap(10), 3, snap(10), 5.5f);
        line(3, 8, 17, 4.833f);
        line(3, snap(12.167f), 17, snap(12.167f));
        line(snap(10), 13.167f, snap(10), 17);
        return p;
    default:
        break;
    }
    static constexpr float kV[] = {9.2f, 7.8f, 6.4f, 5.0f};
    static constexpr float kU[] = {21.0f, 20.2f, 19.4f, 18.6f};
    const int k = kind >= 1 && kind <= 3 ? kind : 0;
    // `v` is the drum's half width and `u` sets its base, in a 24-unit design that `d` brings to
    // 20. Kind 0 gets an ellipse 18.4 * 5/6 = 15.33 wide, kind 3 one 8.33 wide.
    const float v = kV[k], u = kU[k], P = 1.05f * v + 6.2f, d = 5.0f / 6.0f;
    p.addEllipse(o.x + (12 - v) * d, o.y + (u - P) * d, 2 * v * d, 3.0f);
    // 1.8 * d is 1.5, half the ellipse's height, so the sides start at its middle.
    const float top = (u - P + 1.8f) * d, bottom = (u - 1.4f) * d;
    const float left = snap((12 - v) * d), right = snap((12 + v) * d);
    line(left, top, left, bottom);
    line(right, top, right, bottom);
    p.startNewSubPath(o.x + left, o.y + bottom);
    // The control point lies 2 * d below the side ends, so the base curve dips by half of that,
    // about 0.83.
    p.quadraticTo(o.x + 10, o.y + (u + 0.6f) * d, o.x + right, o.y + bottom);
    return p;
}

void paintArticulationGlyph(juce::Graphics& g, int kind, juce::Colour colour, juce::Point<float> topLeft)
{
    if (g.getClipBounds().isEmpty())
        return;
    float w = 0.0f;
    const juce::Path p = articulationGlyphPath(kind, g.getInternalContext().getPhysicalPixelScaleFactor(), topLeft, w);
    if (p.isEmpty())
        return;
    g.setColour(colour);
    g.strokePath(p, juce::PathStrokeType(w, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Path gearGlyphPath(juce::Rectangle<float> area, float& strokeWidth)
{
    const float sw = std::max(area.getWidth() - 3.0f, 0.0f), sh = std::max(area.getHeight() - 3.0f, 0.0f);
    const float R = std::min(sw, sh) / 2.0f;
    juce::Path p;
    // Written before the empty return, so the caller gets a width either way.
    strokeWidth = std::max(0.22f * R, 1.0f);
    if (R <= 0.0f)
        return p;
    const float cx = area.getX() + 1.5f + sw / 2.0f, cy = area.getY() + 1.5f + sh / 2.0f;
    p.addEllipse(cx - 0.62f * R, cy - 0.62f * R, 1.24f * R, 1.24f * R);
    p.addEllipse(cx - 0.22f * R, cy - 0.22f * R, 0.44f * R, 0.44f * R);
    // Eight teeth 45 degrees apart, clockwise from the top, running outwards from the body circle.
    for (int i = 0; i < 8; ++i) {
        const float a = juce::MathConstants<float>::pi / 4.0f * static_cast<float>(i);
        const float dx = std::sin(a), dy = -std::cos(a);
        p.startNewSubPath(cx + dx * 0.62f * R, cy + dy * 0.62f * R);
        p.lineTo(cx + dx * 0.95f * R, cy + dy * 0.95f * R);
    }
    return p;
}

void paintGearGlyph(juce::Graphics& g, juce::Colour colour, juce::Rectangle<float> area)
{
    float w = 0.0f;
    const juce::Path p = gearGlyphPath(area, w);
    if (p.isEmpty())
        return;
    g.setColour(colour);
    g.strokePath(p, juce::PathStrokeType(w, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

}  // namespace kv6::ui::midiview
