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

TextSize textWidth(const juce::Font& font, const char* utf8)
{
    if (utf8 == nullptr || *utf8 == '\0')
        return {};
    // JUCE's UTF-8 reader stops a broken sequence at the first byte that does not
    // continue it, so bad bytes cost a glyph each but never run past the terminator.
    const juce::String text{juce::CharPointer_UTF8(utf8)};
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    return {glyphs.getBoundingBox(0, -1, true).getWidth(), font.getHeight()};
}

}  // namespace kv6::ui::widgets
