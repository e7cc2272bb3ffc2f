#pragma once
// A chip: a small rounded button with a text (or one icon of the shared set instead), an
// optional lane dot before the text, lit while its toggle state is on. A click toggles
// the state itself (then onClick) unless the owner turns that off.
// Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::ui::widgets {

class K6Chip : public juce::Button {
public:
    // A text chip; dotLane 0..5 marks it with that lane's colour (negative: no dot).
    explicit K6Chip(const juce::String& text, int dotLane = -1);

    int dotLane = -1;
    // 1: the control radius (at most 10); otherwise the pill radius (at most 99).
    int cornerStyle = 0;
    int glyphKind = -1;
    bool showsGlyph = false;  // the glyph of glyphKind instead of the text

    // The width the chip needs: the text's width (or the glyph's scale times the font's
    // height) plus 24, or plus 36 with a dot, rounded up. Allocates.
    int idealWidth() const;
    // The chip font, {10.5, 800, 1.5}.
    static juce::Font font();

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
};

}  // namespace kv6::ui::widgets
