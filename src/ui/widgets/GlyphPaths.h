#pragma once
// Small path texts the synth glyphs are written in (M, L, Q and C with 2, 2, 4 and 6
// numbers), the wave glyph table the mixer's synth chip and the synth editor's wave row
// share, and the drop-down chevron of the chips.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <string_view>
#include <vector>

namespace kv6::ui::widgets {

struct GlyphCommand {
    int kind = 0;  // 0 move, 1 line, 2 quadratic, 3 cubic
    std::array<float, 6> v{};
};

// The commands of a path text; any other command letter ends the list, a number missing
// at the end of the text reads 0. Any thread, allocates.
std::vector<GlyphCommand> parseGlyphPath(std::string_view text);

// The commands as a path in the 24 x 14 design box. Any thread, allocates.
juce::Path glyphPath(const std::vector<GlyphCommand>& commands);

// The glyph texts of waves 0..6 (EXPONENTIAL, TRAPEZOID, TRIANGLE, SAW, SINE, SQUARE,
// CLUSTER). Any thread, wait-free.
const std::array<const char*, 7>& waveGlyphs();

// The glyph text of a wave value: below 0 row 0, above 5 the last row. Any thread.
const char* waveGlyphFor(int wave);

// Strokes the chips' down-pointing chevron at the right end of bounds, moved by offset,
// in palette entry 9; returns the width it reserves at the right. Message thread.
float drawChipChevron(juce::Graphics& g, juce::Point<float> offset, juce::Rectangle<float> bounds);

}  // namespace kv6::ui::widgets
