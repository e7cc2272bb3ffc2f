/*
 * Builds the icons as outlines meant to be filled, chosen by a kind number. Line-like icons are
 * laid out as centre lines and widened by a shared helper, so a caller can fill them in the same
 * way as the solid shapes. Dimensions are fractions of the size s around a centre point, and
 * several line widths have a lower limit in pixels that keeps small icons visible.
 */
#include "ui/widgets/IconPaths.h"

#include <cmath>

namespace kv6::ui::widgets {

namespace {

// Returns the outline of the stroke rather than the line itself; filling the result draws the line
// at the given thickness.
juce::Path stroked(const juce::Path& source, float thickness, juce::PathStrokeType::JointStyle joint,
                   juce::PathStrokeType::EndCapStyle cap)
{
    juce::Path out;
    juce::PathStrokeType(thickness, joint, cap).createStrokedPath(out, source, juce::AffineTransform(), 1.0f);
    return out;
}

// Eight teeth, one every 45 degrees, clockwise from the top: angle 0 points up because x uses the
// sine and y the negated cosine. With s = 100 the valleys lie at radius 19 and the tips at 26.
juce::Path gear(float cx, float cy, float s)
{
    const double r1 = 0.19 * s;
    const double r2 = 0.26 * s;
    const double rootHalf = 3.0 * juce::MathConstants<double>::pi / 40.0;
    const double tipHalf = 0.14922565;
    const double gapEnd = juce::MathConstants<double>::pi / 8.0;
    const auto at = [&](double a, double r) {
        return juce::Point<float>(static_cast<float>(cx + r * std::sin(a)), static_cast<float>(cy - r * std::cos(a)));
    };
    juce::Path outline;
    for (int i = 0; i < 8; ++i) {
        const double theta = i * juce::MathConstants<double>::pi / 4.0;
        // Root, tip, tip, root, then a point halfway to the next tooth, which keeps the valley out
        // at r1 where a single straight edge would cut inside it.
        const juce::Point<float> v[5] = {at(theta - rootHalf, r1), at(theta - tipHalf, r2), at(theta + tipHalf, r2),
                                         at(theta + rootHalf, r1), at(theta + gapEnd, r1)};
        for (int k = 0; k < 5; ++k) {
            if (i == 0 && k == 0)
                outline.startNewSubPath(v[k]);
            else
                outline.lineTo(v[k]);
        }
    }
    outline.closeSubPath();
    juce::Path p = outline.createPathWithRoundedCorners(0.03f * s);
    // Added after the rounding, which returns a new path and should touch only the teeth. The
    // even-odd rule below turns this circle into a hole whichever way the two outlines run.
    p.addEllipse(cx - 0.08f * s, cy - 0.08f * s, 0.16f * s, 0.16f * s);
    p.setUsingNonZeroWinding(false);
    return p;
}

juce::Path heart(float cx, float cy, float s)
{
    const float W = 0.82f * s;
    const float H = 0.74f * s;
    const float L = cx - W / 2.0f;
    const float T = cy - H / 2.0f;
    // Maps a unit square onto the heart's box, v growing downwards. The curves start at the bottom
    // tip and climb the left side to the notch at (0.5, 0.17); the right side mirrors them with u
    // replaced by 1 - u, so a change to one half needs its twin in the other.
    const auto pt = [&](float u, float v) { return juce::Point<float>(L + u * W, T + v * H); };
    juce::Path p;
    p.startNewSubPath(pt(0.5f, 1.0f));
    p.cubicTo(pt(0.14f, 0.70f), pt(0.0f, 0.48f), pt(0.0f, 0.29f));
    p.cubicTo(pt(0.0f, 0.11f), pt(0.13f, 0.0f), pt(0.28f, 0.0f));
    p.cubicTo(pt(0.39f, 0.0f), pt(0.46f, 0.07f), pt(0.5f, 0.17f));
    p.cubicTo(pt(0.54f, 0.07f), pt(0.61f, 0.0f), pt(0.72f, 0.0f));
    p.cubicTo(pt(0.87f, 0.0f), pt(1.0f, 0.11f), pt(1.0f, 0.29f));
    p.cubicTo(pt(1.0f, 0.48f), pt(0.86f, 0.70f), pt(0.5f, 1.0f));
    p.closeSubPath();
    return p;
}

juce::Path padlock(float cx, float cy, float s)
{
    const float t = std::max(0.1f * s, 1.0f);
    const float r = 0.17f * s;
    const float yb = cy + 0.38f * s - 0.44f * s;
    // Half the stroke lies outside the centre line, so adding t / 2 + r puts the shackle's outer
    // top exactly at cy - 0.38 s, as far above the centre as the body reaches below it.
    const float arcY = cy - 0.38f * s + t / 2.0f + r;
    juce::Path shackle;
    // Both legs end one stroke width below the body's top edge, so their flat ends leave no gap
    // there.
    shackle.startNewSubPath(cx - r, yb + t);
    shackle.lineTo(cx - r, arcY);
    // From -pi/2 to pi/2 in 0.05 rad steps, continuing the sub-path.
    shackle.addCentredArc(cx, arcY, r, r, 0.0f, -juce::MathConstants<float>::halfPi,
                          juce::MathConstants<float>::halfPi, false);
    shackle.lineTo(cx + r, yb + t);
    juce::Path p = stroked(shackle, t, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    p.addRoundedRectangle(cx - 0.28f * s, yb, 0.56f * s, 0.44f * s, std::max(0.08f * s, 0.8f));
    return p;
}

}  // namespace

// The box supplies only the centre; s alone sets the size, so an icon can reach beyond a small
// box. An unknown kind gives an empty path.
juce::Path makeIconPath(int kind, juce::Rectangle<float> box, float s)
{
    const float cx = box.getX() + box.getWidth() / 2.0f;
    const float cy = box.getY() + box.getHeight() / 2.0f;
    switch (kind) {
    case 0:
        return gear(cx, cy, s);
    case 1: {
        const float d = 0.28f * s;
        juce::Path lines;
        lines.startNewSubPath(cx - d, cy - d);
        lines.lineTo(cx + d, cy + d);
        lines.startNewSubPath(cx + d, cy - d);
        lines.lineTo(cx - d, cy + d);
        return stroked(lines, std::max(0.1f * s, 1.2f), juce::PathStrokeType::mitered, juce::PathStrokeType::rounded);
    }
    case 2:
    case 3: {
        const float t = std::max(0.1f * s, 1.2f);
        juce::Path p;
        p.addRoundedRectangle(cx - 0.26f * s, cy - t / 2.0f, 0.52f * s, t, 0.3f * t);
        // The plus is the minus with an upright bar added. The bars cross at the centre, which
        // stays filled under the path's default non-zero winding.
        if (kind == 2)
            p.addRoundedRectangle(cx - t / 2.0f, cy - 0.26f * s, t, 0.52f * s, 0.3f * t);
        return p;
    }
    case 4:
        return heart(cx, cy, s);
    case 5: {
        const float W = 0.62f * s;
        const float H = 0.70f * s;
        // Starting 0.42 W left of the centre, not half, sets the triangle's box 0.08 W to the
        // right of the middle.
        const float x0 = cx - 0.42f * W;
        juce::Path p;
        p.addTriangle(x0, cy - H / 2.0f, x0 + W, cy, x0, cy + H / 2.0f);
        return p;
    }
    case 6: {
        const float q = 0.46f * s;
        juce::Path squares;
        // The squares are offset diagonally and overlap, but together span -0.36 s to 0.36 s
        // around the centre both ways, before the stroke's width is added.
        squares.addRectangle(cx - 0.10f * s, cy - 0.36f * s, q, q);
        squares.addRectangle(cx - 0.36f * s, cy - 0.10f * s, q, q);
        return stroked(squares, std::max(0.075f * s, 1.0f), juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    }
    case 7: {
        juce::Path p;
        p.addTriangle(cx + 0.17f * s, cy - 0.21f * s, cx - 0.17f * s, cy, cx + 0.17f * s, cy + 0.21f * s);
        return p;
    }
    case 8: {
        juce::Path p;
        p.addTriangle(cx - 0.17f * s, cy - 0.21f * s, cx + 0.17f * s, cy, cx - 0.17f * s, cy + 0.21f * s);
        return p;
    }
    case 9: {
        juce::Path p;
        p.addTriangle(cx - 0.18f * s, cy - 0.12f * s, cx + 0.18f * s, cy - 0.12f * s, cx, cy + 0.12f * s);
        return p;
    }
    case 10: {
        juce::Path line;
        line.startNewSubPath(cx - 0.08f * s, cy - 0.19f * s);
        line.lineTo(cx + 0.08f * s, cy);
        line.lineTo(cx - 0.08f * s, cy + 0.19f * s);
        return stroked(line, std::max(0.085f * s, 1.0f), juce::PathStrokeType::mitered, juce::PathStrokeType::rounded);
    }
    case 11: {
        const float t = std::max(0.07f * s, 1.0f);
        const float rows[3] = {cy - 0.22f * s, cy, cy + 0.22f * s};
        const float knobAt[3] = {0.28f, 0.70f, 0.46f};
        const float barLeft = cx - 0.36f * s;
        const float barLength = 0.72f * s;
        juce::Path p;
        for (int i = 0; i < 3; ++i) {
            p.addRoundedRectangle(barLeft, rows[i] - t / 2.0f, barLength, t, t / 2.0f);
            // Knob positions are fractions of the bar: with s = 100 the first bar starts at cx -
            // 36 and its knob sits 0.28 * 72 = 20.16 further right, at cx - 15.84.
            const float kx = barLeft + knobAt[i] * barLength;
            const float kr = 0.09f * s;
            p.addEllipse(kx - kr, rows[i] - kr, 2.0f * kr, 2.0f * kr);
        }
        return p;
    }
    case 12:
        return padlock(cx, cy, s);
    default:
        return {};
    }
}

}  // namespace kv6::ui::widgets
