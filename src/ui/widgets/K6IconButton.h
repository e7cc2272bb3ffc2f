#pragma once
// The small square button with a vector glyph, an optional label and three frame styles.
#include "ui/widgets/Fonts.h"
#include "ui/widgets/PaintCache.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace kv6::ui::widgets {

class K6IconButton : public juce::Button {
public:
    enum Style { framed = 0, framedMuted = 1, bare = 2 };
    enum Glyph {
        zoomIn = 0, zoomOut, expand, collapse, download, upload, play, stop, skipBack, pointLeft, pointRight,
        headphones, faders, refresh, undo, redo, gear, close, plus, minus, heart, previous, next, sliders,
        waveform, letter,
    };

    float scale = 1.0f;
    juce::String label;
    FontSpec labelFont{13.0f, 700, 1.5f};
    int style;
    int glyph;
    char character = 0;
    bool active = false;
    bool danger = false;
    bool quietActive = false;

    // `name` is the component and button name, not the label. Message thread.
    K6IconButton(const juce::String& name, int style, int glyph);
    ~K6IconButton() override;

    // The glyph box: the whole button, or the square at the left when labelled.
    // Message thread.
    juce::Rectangle<float> glyphBox() const;
    // The glyph colour for a paint state. Message thread.
    juce::Colour glyphColour(bool hover) const;
    // The frame outline colour for a paint state. Message thread.
    juce::Colour outlineColour(bool hover) const;
    // The filled path of the glyph in the glyph box (empty for `letter`, which is text).
    // `raisedFill` receives the parts filled with bgRaised first (expand, collapse).
    // Message thread.
    juce::Path glyphPath(juce::Path* raisedFill = nullptr) const;

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

private:
    // The glyph's paths as last built, for the box, scale, style and glyph they were
    // built for: stroking them costs more than filling them.
    struct GlyphPaths {
        juce::Rectangle<float> box;
        float scale = 0.0f;
        int style = -1, glyph = -1;
        juce::Path path, raised;
    };
    GlyphPaths glyphPaths;
    void paintLook(juce::Graphics&, bool highlighted, bool disabled);
    // The look as last painted, written back while its inputs and what lies under it hold.
    KeptPixels look;
    CacheKey lookKey;
};

// A close button named and titled "Close" with the glyph and style given (every
// caller passes glyph 17, close, and style 0), the other settings the icon
// button's defaults, handed to `out`; the caller adds it and sets its click.
// Message thread; allocates.
void makeCloseButton(std::unique_ptr<K6IconButton>& out, int glyph, const int& style);

// makeCloseButton's button (glyph close, style 0) added to `dialog`, whose click hides
// the dialog at once and then calls `onClose` if it is set: the owner deletes the
// dialog later, outside this click. `onClose` is the dialog's own member, read at the
// click. Message thread; allocates.
void addHidingCloseButton(std::unique_ptr<K6IconButton>& out, juce::Component& dialog,
                          const std::function<void()>& onClose);

}  // namespace kv6::ui::widgets
