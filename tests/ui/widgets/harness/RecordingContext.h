#pragma once
// A juce::LowLevelGraphicsContext that draws nothing and records every drawing call:
// filled paths (strokes arrive as their outlines), rectangles, lines, glyph runs with
// their text, the fill in force, and transparency layers. Widgets paint into it through
// an ordinary juce::Graphics, so tests assert geometry from the record, not from pixels.
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace kv6::test {

struct DrawOp {
    enum class Kind { fillPath, fillRect, line, glyphs, image, beginLayer, endLayer };
    Kind kind = Kind::fillPath;
    juce::Path path;               // fillPath: in the context's root coordinates
    juce::Rectangle<float> rect;   // fillRect; glyphs: the run's ink box
    juce::Line<float> line;        // line
    juce::FillType fill;           // the fill in force (colour or gradient)
    float opacity = 1.0f;          // beginLayer: the layer's opacity
    int layerDepth = 0;            // transparency layers open around this op
    float layerOpacity = 1.0f;     // product of the open layers' opacities
    // glyphs
    juce::String text;             // the run's characters, whitespace dropped
    juce::Font font;
    std::vector<juce::Point<float>> origins;  // each glyph's origin (baseline left)

    juce::Colour colour() const { return fill.colour; }
    bool isGradient() const { return fill.isGradient(); }
};

class RecordingContext : public juce::LowLevelGraphicsContext {
public:
    explicit RecordingContext(juce::Rectangle<int> clip = {-100000, -100000, 200000, 200000});

    std::vector<DrawOp> ops;

    // The recorded ops of one kind.
    std::vector<const DrawOp*> ofKind(DrawOp::Kind kind) const;
    // Glyph runs: consecutive glyphs of one font on one baseline close together.
    std::vector<const DrawOp*> textRuns() const { return ofKind(DrawOp::Kind::glyphs); }
    // The first text run whose text (spaces dropped) equals `text`, or null.
    const DrawOp* findText(const juce::String& text) const;
    // Fill ops whose path matches `expected` within `tolerance`.
    std::vector<const DrawOp*> findPath(const juce::Path& expected, float tolerance = 1.0e-3f) const;
    // Every fill op (paths, rectangles, lines) drawn in `colour`.
    std::vector<const DrawOp*> inColour(juce::Colour colour) const;
    // A readable list of the record, for failure messages.
    std::string dump() const;

    bool isVectorDevice() const override { return false; }
    void setOrigin(juce::Point<int>) override;
    void addTransform(const juce::AffineTransform&) override;
    float getPhysicalPixelScaleFactor() override { return 1.0f; }
    bool clipToRectangle(const juce::Rectangle<int>&) override;
    bool clipToRectangleList(const juce::RectangleList<int>&) override;
    void excludeClipRectangle(const juce::Rectangle<int>&) override {}
    void clipToPath(const juce::Path&, const juce::AffineTransform&) override;
    void clipToImageAlpha(const juce::Image&, const juce::AffineTransform&) override {}
    bool clipRegionIntersects(const juce::Rectangle<int>&) override;
    juce::Rectangle<int> getClipBounds() const override;
    bool isClipEmpty() const override;
    void saveState() override;
    void restoreState() override;
    void beginTransparencyLayer(float opacity) override;
    void endTransparencyLayer() override;
    void setFill(const juce::FillType&) override;
    void setOpacity(float) override;
    void setInterpolationQuality(juce::Graphics::ResamplingQuality) override {}
    void fillRect(const juce::Rectangle<int>&, bool replaceExistingContents) override;
    void fillRect(const juce::Rectangle<float>&) override;
    void fillRectList(const juce::RectangleList<float>&) override;
    void fillPath(const juce::Path&, const juce::AffineTransform&) override;
    void drawImage(const juce::Image&, const juce::AffineTransform&) override;
    void drawLine(const juce::Line<float>&) override;
    void setFont(const juce::Font&) override;
    const juce::Font& getFont() override;
    void drawGlyph(int glyphNumber, const juce::AffineTransform&) override;

private:
    struct State {
        juce::AffineTransform transform;
        juce::Rectangle<float> clip;  // in root coordinates
        juce::FillType fill;
        juce::Font font;
        bool isLayer = false;
        float layerOpacity = 1.0f;
    };
    DrawOp& add(DrawOp::Kind kind);
    juce::Rectangle<float> toRoot(juce::Rectangle<float> r) const;

    State state;
    std::vector<State> stack;
    int layers = 0;
    float layerProduct = 1.0f;
};

// Expected shapes, built the way juce::Graphics builds them.
juce::Path roundedRectPath(juce::Rectangle<float> r, float corner);
juce::Path strokedRoundedRectPath(juce::Rectangle<float> r, float corner, float thickness);
juce::Path strokedPath(const juce::Path& source, const juce::PathStrokeType& stroke);
juce::Path ellipsePath(juce::Rectangle<float> r);
juce::Path ellipseOutlinePath(juce::Rectangle<float> r, float thickness);  // Graphics::drawEllipse
juce::Path thickLinePath(float x1, float y1, float x2, float y2, float thickness);  // Graphics::drawLine

// True when both paths have the same elements, points within `tolerance`, same winding.
bool pathsMatch(const juce::Path& a, const juce::Path& b, float tolerance = 1.0e-3f);
// The path's elements as text.
std::string describePath(const juce::Path& p);

// The characters behind the glyph numbers of a font (ASCII and the few symbols the UI
// draws); '?' for a glyph it does not know.
juce::String textOfGlyphs(const juce::Font& font, const std::vector<int>& glyphs);

// Runs queued messages on this (the message) thread for up to `ms` milliseconds.
void pumpMessages(int ms);

// The folder the PNG dumps go to (made when missing).
juce::File dumpFolder();
// Writes an image as PNG into the dump folder; returns the file.
juce::File writePng(const juce::Image& image, const juce::String& name);

}  // namespace kv6::test
