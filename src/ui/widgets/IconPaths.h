#pragma once
// The thirteen small vector icons, built from one size around the centre of a box and
// returned fill-ready (strokes already turned into outlines).
#include <juce_graphics/juce_graphics.h>

namespace kv6::ui::widgets {

enum class IconKind : int {
    gear = 0, cross, plus, minus, heart, play, copy, triangleLeft, triangleRight, triangleDown, chevronRight,
    sliders, padlock,
};

// The icon of `kind` centred on the box's centre at size s; only the centre of the box
// is used. Kinds outside 0..12 give an empty path. The gear uses even-odd winding so its
// hole stays empty. Any thread, allocates.
juce::Path makeIconPath(int kind, juce::Rectangle<float> box, float s);

}  // namespace kv6::ui::widgets
