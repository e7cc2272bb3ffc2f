#pragma once
// The articulation glyphs (toms FLOOR..HIGH as drums of falling size, hi-hat CLOSED,
// HALF and OPEN) and the trigger-range gear, stroked in a given colour. Message
// thread; they allocate the path.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::ui::midiview {

// The glyph of one articulation in a 20 x 20 box at `topLeft`: kinds 0..3 the toms,
// 4..6 the hi-hat, anything else the floor tom. `scale` is the device pixel scale
// (at least 1); `strokeWidth` gets a width covering whole device pixels.
juce::Path articulationGlyphPath(int kind, float scale, juce::Point<float> topLeft, float& strokeWidth);
void paintArticulationGlyph(juce::Graphics& g, int kind, juce::Colour colour, juce::Point<float> topLeft);

// The gear centred in `area` (3 px smaller each way); empty at 3 x 3 px or less.
juce::Path gearGlyphPath(juce::Rectangle<float> area, float& strokeWidth);
void paintGearGlyph(juce::Graphics& g, juce::Colour colour, juce::Rectangle<float> area);

}  // namespace kv6::ui::midiview
