#pragma once
// Drawing helpers shared by the widget family.
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kv6::ui::widgets {

// Path fills with the pixels of juce::Graphics' own, for shapes painted again and again.
// JUCE's software renderer flattens each path and builds its edge table over every row of
// the current clip's bounds at every fill. These build the table over the rows and
// columns the shape can reach (with a margin, so that no edge is clamped that JUCE would
// not clamp), keep it for the shape, transform and those bounds from the shape's second
// fill on, and hand it to the renderer's own clip and fill. Each pixel's coverage, clip
// and fill are JUCE's, at any transform. Other contexts get the plain calls. Message
// thread; they allocate (paths, the tables kept, at most about 24 MB in all).
namespace tight {
// As g.fillPath(path, transform).
void fillPath(juce::Graphics& g, const juce::Path& path, const juce::AffineTransform& transform = {});
// As g.strokePath(path, stroke, transform).
void strokePath(juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& stroke,
                const juce::AffineTransform& transform = {});
// As g.fillRoundedRectangle(r, corner).
void fillRoundedRectangle(juce::Graphics& g, juce::Rectangle<float> r, float corner);
inline void fillRoundedRectangle(juce::Graphics& g, float x, float y, float w, float h, float corner)
{
    fillRoundedRectangle(g, {x, y, w, h}, corner);
}
// As g.drawRoundedRectangle(r, corner, thickness).
void drawRoundedRectangle(juce::Graphics& g, juce::Rectangle<float> r, float corner, float thickness);
inline void drawRoundedRectangle(juce::Graphics& g, float x, float y, float w, float h, float corner, float thickness)
{
    drawRoundedRectangle(g, {x, y, w, h}, corner, thickness);
}
// As g.fillEllipse(r).
void fillEllipse(juce::Graphics& g, juce::Rectangle<float> r);
inline void fillEllipse(juce::Graphics& g, float x, float y, float w, float h) { fillEllipse(g, {x, y, w, h}); }
// As g.drawEllipse(r, thickness).
void drawEllipse(juce::Graphics& g, juce::Rectangle<float> r, float thickness);
inline void drawEllipse(juce::Graphics& g, float x, float y, float w, float h, float thickness)
{
    drawEllipse(g, {x, y, w, h}, thickness);
}
// As g.drawLine(line, thickness).
void drawLine(juce::Graphics& g, juce::Line<float> line, float thickness);
inline void drawLine(juce::Graphics& g, float x1, float y1, float x2, float y2, float thickness)
{
    drawLine(g, {x1, y1, x2, y2}, thickness);
}
// As g.fillRect(r): a translucent colour over JUCE's software renderer's ARGB pixels at a
// plain translation is blended four pixels at a time, to the bit as JUCE blends each.
void fillRect(juce::Graphics& g, juce::Rectangle<int> r);
// Off, every call above is the plain JUCE call (for tests that compare the two).
void setEnabled(bool enabled);
// Message thread.
bool enabled();
// Bytes held by the kept edge tables (about; bounded). Message thread.
std::size_t keptBytes();
}  // namespace tight

// Fills (x, y, w, h) as a rounded rectangle in the fill role's colour, then strokes
// (x + 0.5, y + 0.5, max(w - 1, 0), max(h - 1, 0)) with the same corner, 1 px, in the
// outline role's colour. Message thread.
void paintRoundedBox(juce::Graphics& g, int fillRole, int outlineRole, juce::Rectangle<float> box,
                     float corner);

// A soft halo of six 1 px rounded outlines just outside `area`, in palette entries 30
// and 31 (nothing when both are transparent). Leaves its last gradient as the fill.
// Message thread.
void paintSoftShadow(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius);
// Four areas that hold every pixel paintSoftShadow paints for `area`: the bands along its
// sides and the corners. Any thread, wait-free.
std::vector<juce::Rectangle<float>> softShadowReach(juce::Rectangle<float> area, float cornerRadius);

// The accent of a lane: lanes 0..4 their own role, 5 and above laneCrash, negative the
// palette accent. Message thread.
juce::Colour laneAccent(int laneIndex);

// The circular handle of sliders and ribbons: two soft rings (not in the light palette)
// and the filled circle, in the palette's curve colour. Message thread.
void paintSliderThumb(juce::Graphics& g, juce::Point<float> centre, float diameter);

// The all-lanes link mark in the top right corner of a control `width` wide.
// Message thread.
void paintAllLanesMark(juce::Graphics& g, float width);

// True when the component or one of its parents is disabled. Message thread.
bool isDisabledInTree(const juce::Component& component);

// Paints the disabled look: everything drawn while it lives goes into a transparency
// layer of opacity 0.35 when `disabled` is set. Message thread.
class DisabledLayer {
public:
    DisabledLayer(juce::Graphics& g, bool disabled);
    ~DisabledLayer();
    DisabledLayer(const DisabledLayer&) = delete;
    DisabledLayer& operator=(const DisabledLayer&) = delete;

private:
    juce::Graphics& graphics;
    bool active;
};

// Draws one line of text justified in `area` without shortening it: a text wider than
// the area keeps its anchor (centre, left or right) and runs past the area's sides.
// Message thread.
void drawTextUnshortened(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                         juce::Justification justification);
// The box drawTextUnshortened draws the text in: `area`, widened about its anchor when
// the text in `font` needs more room. Message thread; allocates.
juce::Rectangle<float> unshortenedArea(const juce::Font& font, const juce::String& text, juce::Rectangle<float> area,
                                       juce::Justification justification);

// Half-pixel inset box of a w x h control, never negative. Any thread, wait-free.
inline juce::Rectangle<float> outlineBox(float w, float h)
{
    return {0.5f, 0.5f, juce::jmax(w - 1.0f, 0.0f), juce::jmax(h - 1.0f, 0.0f)};
}

// The control corner: min(h / 2, radiusControl). Message thread.
float controlCorner(float h);

// A colour with its alpha multiplied by `factor` (alpha rounded, at most 255).
// Any thread, wait-free.
juce::Colour withAlphaTimes(juce::Colour c, float factor);

// A typed-entry field in the current theme's colours: inset background, bright text,
// the border as its outline (`focusedOutlineRole` while it has focus), accent caret and
// a soft accent selection. Message thread.
void styleTextField(juce::TextEditor& field, int focusedOutlineRole);

}  // namespace kv6::ui::widgets
