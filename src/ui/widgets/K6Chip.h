#pragma once
// A small selectable chip of the widget family: a caption or a glyph, optionally with a
// lane-coloured dot, outlined in the accent colour while on. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::ui::widgets {

class K6Chip : public juce::Button {
public:
    // A text chip; dotLane 0..5 marks it with that lane's colour (negative: no dot).
    explicit K6Chip(const juce::String& caption = {}, int lane = -1) : juce::Button(caption), dotLane(lane) {}

    int dotLane = -1;     // 0..5 draws the lane's dot; -1 none
    int cornerStyle = 0;  // 1: corners at most the box radius; else at most the pill radius
    bool isGlyph = false;
    int iconKind = 0;     // the glyph, when isGlyph

    // The chip's preferred width in whole pixels: its text (or glyph) in the chip font
    // {10.5, 800, 1.5} plus 24 margins, plus 12 more with a dot. Message thread.
    static int idealWidth(const K6Chip& chip);
    int idealWidth() const { return idealWidth(*this); }
    // The chip font, {10.5, 800, 1.5}. Message thread.
    static juce::Font font();

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
};

}  // namespace kv6::ui::widgets
