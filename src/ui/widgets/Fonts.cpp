#include "ui/widgets/Fonts.h"

namespace kv6::ui::widgets {

juce::Font makeFont(const FontSpec& spec)
{
    juce::Font font(spec.size, juce::Font::plain);
    if (spec.weight >= 700)
        font = font.withStyle(font.getStyleFlags() | juce::Font::bold);
    if (spec.letterSpacing > 0.0f && spec.size > 0.0f)
        font.setExtraKerningFactor(spec.letterSpacing / spec.size);
    return font;
}

float textWidth(const juce::Font& font, const juce::String& text)
{
    if (text.isEmpty())
        return 0.0f;
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox(0, -1, true).getWidth();
}

}  // namespace kv6::ui::widgets
