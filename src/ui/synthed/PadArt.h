#pragma once
// The morph pad's artwork, decoded once per process: base images 0..2 (103 x 6283, 61
// frames of 103 x 103) and variation markers 1..8 (38 x 41). The build generates
// numbered placeholders of these sizes (art/make_pad_art.py).
#include <juce_graphics/juce_graphics.h>

namespace kv6::ui::synthed {

// Message thread (decodes on first use). An invalid image when decoding failed.
const juce::Image& padBaseImage(int which);
const juce::Image& padMarkerImage(int number);

}  // namespace kv6::ui::synthed
