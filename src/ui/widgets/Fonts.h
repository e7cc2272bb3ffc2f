#pragma once
// Text styles: a FontSpec names size, weight and letter spacing; makeFont builds the
// juce::Font at paint time. Layout code measures with the same spec, so layout and
// painting agree.
#include <juce_gui_basics/juce_gui_basics.h>

namespace kv6::ui::widgets {

struct FontSpec {
    float size = 14.0f;         // height in pixels
    int weight = 400;           // 700 or more draws bold
    float letterSpacing = 0.0f; // extra pixels between letters; 0 for none
};

// The styles the pages use, by size / weight / spacing.
namespace styles {
inline constexpr FontSpec label10_5x800s1_5{10.5f, 800, 1.5f};
inline constexpr FontSpec body13_5{13.5f, 400, 0.0f};
inline constexpr FontSpec body14{14.0f, 400, 0.0f};
inline constexpr FontSpec heading16{16.0f, 700, 1.0f};
inline constexpr FontSpec bold14{14.0f, 700, 0.0f};
inline constexpr FontSpec caps12{12.0f, 700, 1.9f};
inline constexpr FontSpec small10_5{10.5f, 400, 0.0f};
inline constexpr FontSpec caps11{11.0f, 800, 2.0f};
inline constexpr FontSpec button13{13.0f, 700, 1.5f};
inline constexpr FontSpec buttonSmall12{12.0f, 700, 1.0f};
inline constexpr FontSpec title17{17.0f, 700, 0.0f};
inline constexpr FontSpec bold13{13.0f, 700, 0.0f};
inline constexpr FontSpec chip10_5{10.5f, 800, 1.0f};
inline constexpr FontSpec tooltip13{13.0f, 400, 0.0f};
inline constexpr FontSpec bold10{10.0f, 700, 0.0f};
inline constexpr FontSpec menu15{15.0f, 400, 0.0f};
inline constexpr FontSpec display20{20.0f, 800, 3.0f};
inline constexpr FontSpec tabs14{14.0f, 700, 2.6f};
inline constexpr FontSpec caps10_5{10.5f, 700, 2.6f};
inline constexpr FontSpec hero26{26.0f, 800, 3.8f};
}  // namespace styles

// Height `size` in the platform sans-serif, bold from weight 700, extra kerning of
// letterSpacing / size when both are above 0. JUCE keeps font heights at 0.1 px or
// more, so a size of 0 gives its smallest font. Message thread; allocates.
juce::Font makeFont(const FontSpec& spec);

// The size of one line of text: its laid-out width and the font's line height.
struct TextSize {
    float width = 0.0f;
    float height = 0.0f;
};

// Size of the UTF-8 text laid out as one line from (0, 0) with no width limit,
// whitespace included; height is the font's height. Null or empty text measures
// (0, 0); malformed UTF-8 is decoded leniently and never read past its terminator.
// Message thread; allocates.
TextSize textWidth(const juce::Font& font, const char* utf8);

}  // namespace kv6::ui::widgets
