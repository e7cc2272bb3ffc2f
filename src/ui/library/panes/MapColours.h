#pragma once
// The colours of the similarity map and the library's group chips: WCAG contrast, the
// readable-colour rule, the contrast ramps of the dots, the family ramps and the
// group colours. Pure functions of colours and the theme; the theme ones read it on
// the message thread, the rest any thread.
#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace kv6::ui::library {

// WCAG 2 relative luminance (sRGB channels linearised at 0.04045) and contrast ratio.
double relativeLuminance(juce::Colour c) noexcept;
double contrastRatio(juce::Colour a, juce::Colour b) noexcept;

// The colour mixed toward black (light background, luminance above 0.18) or white in
// 1/64 steps until its contrast with the background reaches 2; opaque.
juce::Colour legibleColour(juce::Colour colour, juce::Colour background) noexcept;

// Two opaque ends and the smallest mix m (1/64 steps from 1 down) whose whole stretch
// m..1 keeps a contrast of 2 with the background (1 when even 1 fails).
struct ContrastRamp {
    juce::Colour a, b;
    float mix = 1.0f;
    // b + (a - b) x t per channel, rounded and clamped.
    juce::Colour at(float t) const noexcept;
};
// b is colour x 0.64618 with darken, else alt.
ContrastRamp contrastRamp(juce::Colour colour, juce::Colour alt, juce::Colour background, bool darken) noexcept;

// A drum family's ramp (0 kick, 1 snare, 2 toms, 3 cymbals; others clamp) at a
// position 0..1 (clamped; not finite reads 0).
juce::Colour familyRampColour(int family, float position) noexcept;

// The fill and text of a group chip segment (0 kick, 1 snare, 2 toms, 3 cymbals;
// others clamp) lit in its group's colour: the palette's colour-safe entry, or the
// ramp's end made readable against palette colour 26; the text is palette colour 12 or
// 7, whichever contrasts more (12 on a tie). Absent when lit is false. Message thread.
struct GroupColours {
    juce::Colour fill, text;
};
std::optional<GroupColours> lightInGroupColors(int segment, bool lit);

}  // namespace kv6::ui::library
