/*
 * Draws a button whose glyph is a vector path or a single character, with an optional frame and a
 * label to its right. paintButton gathers the inputs of the look into a key and hands it to the
 * kept pixels together with paintLook, which does the drawing. paintLook takes its glyph from
 * glyphPath and keeps the result until the box, scale, style or glyph changes. Colours are chosen
 * apart from the shapes, so a hover changes no path. Two free functions at the end build close
 * buttons, one of them wired to hide its dialog.
 */
#include "ui/widgets/K6IconButton.h"

#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <cmath>

namespace kv6::ui::widgets {

namespace {

using PST = juce::PathStrokeType;

// Converts a stroke into its filled outline and appends it, so stroked and solid parts of a glyph
// can share one path and be painted with a single fill.
void addStroke(juce::Path& out, const juce::Path& source, float width,
               PST::JointStyle joint = PST::curved, PST::EndCapStyle cap = PST::rounded)
{
    juce::Path stroke;
    PST(width, joint, cap).createStrokedPath(stroke, source);
    out.addPath(stroke);
}

// Returns -1 for glyphs that glyphPath draws itself; its caller takes any result of 0 or more as a
// kind for makeIconPath.
int iconKindOf(int glyph)
{
    switch (glyph) {
    case K6IconButton::gear: return static_cast<int>(IconKind::gear);
    case K6IconButton::close: return static_cast<int>(IconKind::cross);
    case K6IconButton::plus: return static_cast<int>(IconKind::plus);
    case K6IconButton::minus: return static_cast<int>(IconKind::minus);
    case K6IconButton::heart: return static_cast<int>(IconKind::heart);
    case K6IconButton::previous: return static_cast<int>(IconKind::triangleLeft);
    case K6IconButton::next: return static_cast<int>(IconKind::triangleRight);
    case K6IconButton::sliders: return static_cast<int>(IconKind::sliders);
    default: return -1;
    }
}

// The arrow is laid out in a unit square, then scaled to q and centred on (cx, cy). For M = 25, q
// is 14, the arc radius 5.81 and the stroke about 2.4. The stroke is made after the transform, so
// its width has to be multiplied by q here.
juce::Path undoShape(float cx, float cy, float M)
{
    const float q = 0.56f * M;
    const auto map = juce::AffineTransform::scale(q).translated(cx - q / 2.0f, cy - q / 2.0f);
    juce::Path arc;
    arc.addCentredArc(0.5f, 0.5f, 0.415f, 0.415f, 0.0f, -juce::MathConstants<float>::pi / 4.0f,
                      5.0f * juce::MathConstants<float>::pi / 4.0f, true);
    arc.applyTransform(map);
    juce::Path out;
    addStroke(out, arc, 0.17f * q);
    juce::Path head;
    head.addTriangle(0.0f, 0.02f, 0.4f, 0.42f, 0.0f, 0.42f);
    head.applyTransform(map);
    out.addPath(head.createPathWithRoundedCorners(0.045f * q));
    return out;
}

}  // namespace

K6IconButton::K6IconButton(const juce::String& name, int s, int g) : juce::Button(name), style(s), glyph(g)
{
    setName(name);
}

K6IconButton::~K6IconButton() = default;

// A labelled button of 90 by 24 gives its glyph the left 24 by 24 square. Without a label the box
// is the full 90 by 24, and the glyph is sized from the shorter side.
juce::Rectangle<float> K6IconButton::glyphBox() const
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    return label.isEmpty() ? juce::Rectangle<float>(0.0f, 0.0f, w, h) : juce::Rectangle<float>(0.0f, 0.0f, h, h);
}

// The first matching rule wins, so the order matters. danger overrides everything, and a quiet
// active button ignores hover. For the two framed styles, active without quietActive leaves the
// glyph colour alone and shows only in the outline; a bare button turns its glyph to the accent
// instead.
juce::Colour K6IconButton::glyphColour(bool hover) const
{
    const auto& t = Theme::get();
    if (danger)
        return t.colour(bad);
    if (active && quietActive)
        return t.colour(ColourRole::text);
    if (style == framed)
        return t.colour(hover ? textBright : ColourRole::text);
    if (style == framedMuted)
        return t.colour(hover ? textBright : textMuted);
    if (active)
        return t.colour(accent);
    return t.colour(hover ? textBright : ColourRole::text);
}

// danger and active both take precedence over hover, so the outline of such a button does not
// change under the mouse. The danger outline has alpha 0x99, which is 153 of 255 or 60 percent.
juce::Colour K6IconButton::outlineColour(bool hover) const
{
    const auto& t = Theme::get();
    if (danger)
        return t.colour(bad).withAlpha(static_cast<juce::uint8>(0x99));
    if (active)
        return t.colour(quietActive ? ColourRole::text : accent);
    return t.colour(hover ? borderBright : border);
}

juce::Path K6IconButton::glyphPath(juce::Path* raisedFill) const
{
    const auto box = glyphBox();
    const float M = juce::jmin(box.getWidth(), box.getHeight());
    const float cx = box.getCentreX();
    const float cy = box.getCentreY();
    // In this method the scale field and the style affect only glyphs made by makeIconPath. The
    // shapes below take their size from M, except faders, which has fixed pixel sizes.
    const float s = scale * (style == framed ? 17.5f : 16.25f);
    // A glyph number outside the enum is drawn as zoomOut. paintLook applies the same rule, and
    // the two must agree.
    const int g = (glyph < 0 || glyph > letter) ? zoomOut : glyph;
    juce::Path out;

    if (const int kind = iconKindOf(g); kind >= 0)
        return makeIconPath(kind, box, s);

    switch (g) {
    case zoomIn:
    case zoomOut: {
        const float lx = cx - 0.06f * M;
        const float ly = cy - 0.06f * M;
        juce::Path p;
        p.addEllipse(lx - 0.18f * M, ly - 0.18f * M, 0.36f * M, 0.36f * M);
        // 0.1273 is 0.18 times the cosine of 45 degrees, so the handle begins exactly on the rim
        // of the lens and runs diagonally away from it.
        p.startNewSubPath(lx + 0.1273f * M, ly + 0.1273f * M);
        p.lineTo(lx + 0.2673f * M, ly + 0.2673f * M);
        p.startNewSubPath(lx - 0.1008f * M, ly);
        p.lineTo(lx + 0.1008f * M, ly);
        if (g == zoomIn) {
            p.startNewSubPath(lx, ly - 0.1008f * M);
            p.lineTo(lx, ly + 0.1008f * M);
        }
        addStroke(out, p, 1.4f);
        break;
    }
    case expand:
    case collapse: {
        const float lw = juce::jmax(0.08f * M, 1.0f);
        juce::Path back;
        back.addRoundedRectangle(cx - 0.18f * M, cy - 0.40f * M, 0.58f * M, 0.58f * M, 0.06f * M);
        addStroke(out, back, lw);
        const juce::Rectangle<float> front(cx - 0.40f * M, cy - 0.08f * M, 0.48f * M, 0.48f * M);
        juce::Path frontShape;
        frontShape.addRoundedRectangle(front, 0.06f * M);
        if (g == expand) {
            if (raisedFill != nullptr)
                raisedFill->addPath(frontShape);
            addStroke(out, frontShape, lw);
        } else {
            // The raised area is larger than the solid front square by one line width on each
            // side, which leaves a gap between that square and the outline behind it.
            if (raisedFill != nullptr)
                raisedFill->addRoundedRectangle(front.expanded(lw), 0.06f * M);
            out.addPath(frontShape);
        }
        break;
    }
    case download:
    case upload: {
        const float sw = juce::jmax(0.055f * M, 1.4f);
        const float L = cx - 0.23f * M, R = cx + 0.23f * M, T = cy - 0.26f * M, B = cy + 0.26f * M;
        // For M = 100 the drawing is 46 wide and 52 high. d, the height of the tray's sides, is
        // 13.52, and a, the reach of the arrow head, is 13.8. The shaft ends 1.55 d, about 21,
        // above the tray floor, so it stays clear of the sides.
        const float d = 0.26f * (B - T);
        const float a = 0.3f * (R - L);
        juce::Path p;
        p.startNewSubPath(L, B - d);
        p.lineTo(L, B);
        p.lineTo(R, B);
        p.lineTo(R, B - d);
        p.startNewSubPath(cx, T);
        p.lineTo(cx, B - 1.55f * d);
        if (g == download) {
            p.startNewSubPath(cx - a, B - 1.55f * d - a);
            p.lineTo(cx, B - 1.55f * d);
            p.lineTo(cx + a, B - 1.55f * d - a);
        } else {
            p.startNewSubPath(cx - a, T + a);
            p.lineTo(cx, T);
            p.lineTo(cx + a, T + a);
        }
        addStroke(out, p, sw);
        break;
    }
    case play:
        out.addTriangle(cx - 0.21f * M, cy - 0.21f * M, cx + 0.21f * M, cy, cx - 0.21f * M, cy + 0.21f * M);
        break;
    case stop:
        out.addRoundedRectangle(cx - 0.21f * M, cy - 0.21f * M, 0.42f * M, 0.42f * M, 0.04f * M);
        break;
    case skipBack:
        out.addRectangle(cx - 0.25f * M, cy - 0.21f * M, 0.065f * M, 0.42f * M);
        out.addTriangle(cx - 0.11f * M, cy, cx + 0.25f * M, cy - 0.21f * M, cx + 0.25f * M, cy + 0.21f * M);
        break;
    case pointRight:
    case pointLeft:
        out.addTriangle(cx - 0.125f * M, cy - 0.19f * M, cx + 0.125f * M, cy, cx - 0.125f * M, cy + 0.19f * M);
        // Mirrors the right-pointing triangle about the vertical line through cx, so both
        // directions share one set of coordinates.
        if (g == pointLeft)
            out.applyTransform(juce::AffineTransform::scale(-1.0f, 1.0f, cx, cy));
        break;
    case headphones: {
        juce::Path band;
        band.addCentredArc(cx, cy + 0.02f * M, 0.34f * M, 0.34f * M, 0.0f, -juce::MathConstants<float>::halfPi,
                           juce::MathConstants<float>::halfPi, true);
        addStroke(out, band, 0.09f * M);
        out.addRoundedRectangle(cx - 0.41f * M, cy - 0.025f * M, 0.2f * M, 0.3f * M, 0.06f * M);
        out.addRoundedRectangle(cx + 0.21f * M, cy - 0.025f * M, 0.2f * M, 0.3f * M, 0.06f * M);
        break;
    }
    case faders: {
        const float fractions[3] = {0.30f, 0.72f, 0.46f};
        for (int row = 0; row < 3; ++row) {
            // Rows sit 5 pixels apart around cy, and each line is 16 pixels long. In the first row
            // the knob centre is at cx - 8 + 0.30 * 16 = cx - 3.2. The line breaks off 2 pixels
            // either side of it, so nothing crosses the hollow knob.
            const float y = cy + static_cast<float>(row - 1) * 5.0f;
            const float k = cx - 8.0f + fractions[row] * 16.0f;
            juce::Path lines;
            lines.startNewSubPath(cx - 8.0f, y);
            lines.lineTo(k - 2.0f, y);
            lines.startNewSubPath(k + 2.0f, y);
            lines.lineTo(cx + 8.0f, y);
            addStroke(out, lines, 1.25f);
            juce::Path knob;
            knob.addRoundedRectangle(k - 1.75f, y - 2.0f, 3.5f, 4.0f, 1.0f);
            addStroke(out, knob, 1.25f);
        }
        break;
    }
    case refresh: {
        const float r = 0.265f * M;
        const float pi = juce::MathConstants<float>::pi;
        // JUCE measures arc angles clockwise from twelve o'clock. These two arcs therefore span
        // 120 degrees each, one over the top and one under the bottom, with gaps of 60 degrees at
        // the right and left for the arrow heads.
        const float arcs[2][2] = {{-pi / 3.0f, pi / 3.0f}, {2.0f * pi / 3.0f, 4.0f * pi / 3.0f}};
        juce::Path p;
        for (const auto& a : arcs)
            p.addCentredArc(cx, cy, r, r, 0.0f, a[0], a[1], true);
        addStroke(out, p, 1.4f);
        for (const auto& a : arcs) {
            juce::Path head;
            head.addTriangle(-0.06f * M, -0.09f * M, -0.06f * M, 0.09f * M, 0.08f * M, 0.0f);
            // With angles counted from the top, a point on the circle is (sin, -cos). The head is
            // modelled pointing right, which is the clockwise direction at angle 0, so rotating it
            // by the end angle lines it up with the arc.
            const juce::Point<float> end(cx + r * std::sin(a[1]), cy - r * std::cos(a[1]));
            head.applyTransform(juce::AffineTransform::rotation(a[1]).translated(end));
            out.addPath(head);
        }
        break;
    }
    case undo:
    case redo:
        out = undoShape(cx, cy, M);
        if (g == redo)
            out.applyTransform(juce::AffineTransform::scale(-1.0f, 1.0f, cx, cy));
        break;
    case waveform: {
        // Seven bars spaced 2.5 u apart span 15 u, which is 0.53 M between the outer centre lines.
        // The heights count from the middle outwards, so the tallest bar is 14 u high.
        const float u = 0.53f * M / 15.0f;
        const float heights[7] = {1.0f, 7.0f, 5.0f, 3.6f, 2.4f, 1.5f, 0.8f};
        juce::Path p;
        for (int k = 0; k < 7; ++k) {
            const float x = cx + static_cast<float>(k - 3) * 2.5f * u;
            p.startNewSubPath(x, cy - heights[k] * u);
            p.lineTo(x, cy + heights[k] * u);
        }
        addStroke(out, p, 1.4f);
        break;
    }
    // letter ends up here and returns an empty path, since paintLook draws it as text.
    default:
        break;
    }
    return out;
}

void K6IconButton::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const auto& t = Theme::get();
    const bool disabled = isDisabledInTree(*this);
    // Everything the look is drawn from.
    lookKey.clear();
    // danger, active, quietActive and hover are not added themselves, because they reach the
    // drawing only through these two colours. Anything new that paintLook reads has to join the
    // key, or a change to it could leave old pixels on screen.
    lookKey.add(getWidth()).add(getHeight()).add(disabled).add(glyphColour(highlighted)).add(outlineColour(highlighted));
    lookKey.add(style).add(glyph).add(scale).add(static_cast<int>(character)).add(label);
    lookKey.add(labelFont.size).add(labelFont.weight).add(labelFont.letterSpacing);
    lookKey.add(t.colour(bgRaised)).add(t.radiusControl).add(themeGeneration());
    look.paint(g, lookKey, {getLocalBounds().toFloat()}, [&](juce::Graphics& lg) { paintLook(lg, highlighted, disabled); });
}

void K6IconButton::paintLook(juce::Graphics& g, bool highlighted, bool disabled)
{
    const auto& t = Theme::get();
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    const DisabledLayer layer(g, disabled);
    const juce::Colour colour = glyphColour(highlighted);

    if (style == framed || style == framedMuted) {
        const float corner = controlCorner(h);
        g.setColour(t.colour(bgRaised));
        tight::fillRoundedRectangle(g, {0.0f, 0.0f, w, h}, corner);
        g.setColour(outlineColour(highlighted));
        tight::drawRoundedRectangle(g, outlineBox(w, h), corner, 1.0f);
    }

    const int shown = (glyph < 0 || glyph > letter) ? zoomOut : glyph;
    if (shown == letter) {
        const float s = scale * (style == framed ? 17.5f : 16.25f);
        g.setColour(colour);
        g.setFont(makeFont({14.0f, 400, 0.0f}).withHeight(s));
        // Going through unsigned char keeps a character above 127 from being sign-extended: the
        // byte 0xE9 becomes code point 0xE9, not a huge or negative one.
        g.drawText(juce::String::charToString(static_cast<juce::juce_wchar>(static_cast<unsigned char>(character))),
                   glyphBox(), juce::Justification::centred, false);
    } else {
        GlyphPaths& kept = glyphPaths;
        // The starting style and glyph of -1 and scale of 0 differ from a button's defaults, so
        // the first paint builds the paths. raised is emptied first because glyphPath only appends
        // to it. Colours are left out, as they do not alter the shape.
        if (kept.box != glyphBox() || kept.scale != scale || kept.style != style || kept.glyph != glyph) {
            kept.raised.clear();
            kept.path = glyphPath(&kept.raised);
            kept.box = glyphBox();
            kept.scale = scale;
            kept.style = style;
            kept.glyph = glyph;
        }
        const juce::Path& raised = kept.raised;
        const juce::Path& path = kept.path;
        // Only expand and collapse put anything in raised. They need three layers, back outline,
        // raised cover and front square, which one fill in one colour cannot give. The
        // measurements repeat those in glyphPath, so a change to either place must be made in
        // both.
        if (!raised.isEmpty()) {
            // expand strokes the back square first, then covers it with the front one.
            g.setColour(colour);
            const auto box = glyphBox();
            const float M = juce::jmin(box.getWidth(), box.getHeight());
            const float lw = juce::jmax(0.08f * M, 1.0f);
            juce::Path back;
            back.addRoundedRectangle(box.getCentreX() - 0.18f * M, box.getCentreY() - 0.40f * M, 0.58f * M, 0.58f * M,
                                     0.06f * M);
            tight::strokePath(g, back, PST(lw, PST::curved, PST::rounded));
            g.setColour(t.colour(bgRaised));
            tight::fillPath(g, raised);
            g.setColour(colour);
            juce::Path front;
            const juce::Rectangle<float> f(box.getCentreX() - 0.40f * M, box.getCentreY() - 0.08f * M, 0.48f * M,
                                           0.48f * M);
            front.addRoundedRectangle(f, 0.06f * M);
            if (shown == expand)
                tight::strokePath(g, front, PST(lw, PST::curved, PST::rounded));
            else
                tight::fillPath(g, front);
        } else {
            g.setColour(colour);
            tight::fillPath(g, path);
        }
    }

    // The label area is not clamped; one of zero or negative width shows nothing.
    const float labelWidth = w - (h + std::round(0.27f * h));
    // The label starts at x = h and leaves a right margin of 0.27 h, rounded. A button of 100 by
    // 24 has a margin of 6 and so 70 pixels of text.
    if (label.isNotEmpty() && labelWidth > 0.0f) {
        g.setColour(colour);
        g.setFont(makeFont(labelFont));
        g.drawText(label, juce::Rectangle<float>(h, 0.0f, labelWidth, h), juce::Justification::centredLeft, false);
    }
}

void makeCloseButton(std::unique_ptr<K6IconButton>& out, int glyph, const int& style)
{
    auto button = std::make_unique<K6IconButton>("Close", style, glyph);
    button->setTitle("Close");
    // Moving into out destroys any button it held before.
    out = std::move(button);
}

void addHidingCloseButton(std::unique_ptr<K6IconButton>& out, juce::Component& dialog,
                          const std::function<void()>& onClose)
{
    makeCloseButton(out, K6IconButton::close, 0);
    // Both captures are references, so the dialog and the function object must outlive the button.
    // A temporary passed as onClose would dangle as soon as this call returns.
    out->onClick = [&dialog, &onClose] {
        dialog.setVisible(false);
        if (onClose)
            onClose();
    };
    // Adding a child does not transfer ownership; out still owns the button, and its bounds are
    // left to the caller.
    dialog.addAndMakeVisible(*out);
}

}  // namespace kv6::ui::widgets
