#pragma once
// What the similarity map draws above its dots: the community legend, the recorded
// drum's label, the caption, the "RANDOMIZE" button, the hover card with its drum
// glyph and the lasso. Layout functions are pure (any thread); painting reads the theme
// and fonts on the message thread.
#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace kv6::ui::library {

// The legend box for the two text widths (rounded up), none when it does not fit.
std::optional<juce::Rectangle<float>> mapLegendBox(int width, int height, bool compact, int yourLibraryWidth,
                                                   int communityWidth) noexcept;

// The recorded label's box (18 high, text width + 18 wide) for a marker in screen pixels.
juce::Rectangle<int> recordedLabelBox(juce::Point<float> marker, int textWidth, int width, int height) noexcept;

// The hover card of a dot at a screen point: the card, the title and the subtitle
// rectangles (the subtitle empty without one).
struct HoverCardLayout {
    juce::Rectangle<float> card, title, subtitle;
};
HoverCardLayout hoverCardLayout(juce::Point<float> dot, int width, int height, int titleWidth,
                                int subtitleWidth) noexcept;

// The glyph of a row: 5 unclassified, else kick 0, snare 1, toms 2, hi-hat 3, ride and
// crash 4.
int mapGlyphOf(int drumClass, bool unclassified) noexcept;
// The glyph's strokes in its 24 x 24 design box. Allocates.
juce::Path mapGlyphPath(int glyph);

// The "RANDOMIZE" button's rectangle.
juce::Rectangle<float> randomizeBox(int width, int height) noexcept;

// The painting, message thread. The legend's dot colour is k; R the dot radius.
void paintMapLegend(juce::Graphics& g, juce::Rectangle<float> box, float R, juce::Colour k);
void paintRecordedMarker(juce::Graphics& g, juce::Point<float> marker, float R, const juce::String& label,
                         int width, int height);
void paintMapCaption(juce::Graphics& g, const juce::String& caption, int width, int height);
void paintRandomize(juce::Graphics& g, int width, int height, bool hovered);
void paintHoverCard(juce::Graphics& g, const HoverCardLayout& layout, int glyph, const juce::String& title,
                    const juce::String& subtitle);
void paintLasso(juce::Graphics& g, juce::Point<float> a, juce::Point<float> b);

}  // namespace kv6::ui::library
