#pragma once
// A small selectable chip of the widget family: a caption or a glyph, optionally with a
// lane-coloured dot. Its preferred width is measured here; its look comes with the
// pages that show chips.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::ui::widgets {

class K6Chip : public juce::Component {
public:
    // Message thread.
    explicit K6Chip(const juce::String& caption = {}) : text(caption) { setName(caption); }

    juce::String text;
    bool isGlyph = false;
    int iconKind = 0;  // the glyph, when isGlyph
    int dotLane = -1;  // 0..5 draws the lane's dot; -1 none

    // The chip's preferred width in whole pixels: its text (or glyph) in the chip font
    // {10.5, 800, 1.5} plus 24 margins, plus 12 more with a dot. Message thread.
    static int idealWidth(const K6Chip& chip);
};

}  // namespace kv6::ui::widgets
