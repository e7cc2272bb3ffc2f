/*
 * Reads short path texts into a list of commands with their numbers, then replays that list into a
 * juce::Path. Reading has no error result: it keeps the commands understood so far and stops at
 * the first character that is not a command letter. The wave glyphs are stored as such texts and
 * picked by a clamped wave number, while the chips' chevron is stroked straight from the height of
 * its bounds.
 */
#include "ui/widgets/GlyphPaths.h"

#include "ui/widgets/Theme.h"

#include <algorithm>

namespace kv6::ui::widgets {

namespace {

void skipBlanks(std::string_view t, std::size_t& i)
{
    while (i < t.size() && t[i] == ' ')
        ++i;
}

// Leaves i on the first character it cannot use. Commas, plus signs and exponents are not
// understood: with no digit to read the result is 0, so "M1,2" gives a move to (1, 0) and the
// comma then ends the list.
float readNumber(std::string_view t, std::size_t& i)
{
    skipBlanks(t, i);
    bool negative = false;
    if (i < t.size() && t[i] == '-') {
        negative = true;
        ++i;
    }
    double value = 0.0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        value = value * 10.0 + (t[i++] - '0');
    if (i < t.size() && t[i] == '.') {
        ++i;
        double scale = 0.1;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            value += (t[i++] - '0') * scale;
            scale *= 0.1;
        }
    }
    return static_cast<float>(negative ? -value : value);
}

}  // namespace

std::vector<GlyphCommand> parseGlyphPath(std::string_view text)
{
    std::vector<GlyphCommand> out;
    std::size_t i = 0;
    for (;;) {
        skipBlanks(text, i);
        if (i >= text.size())
            break;
        int kind = -1, count = 0;
        switch (text[i]) {
        case 'M': kind = 0, count = 2; break;
        case 'L': kind = 1, count = 2; break;
        case 'Q': kind = 2, count = 4; break;
        case 'C': kind = 3, count = 6; break;
        default: break;
        }
        // Surplus numbers end the list as well: in "L1 2 3 4" the 3 stands where a letter is due,
        // so a repeated command needs its letter again.
        if (kind < 0)
            break;
        ++i;
        GlyphCommand c;
        c.kind = kind;
        for (int k = 0; k < count; ++k)
            c.v[static_cast<std::size_t>(k)] = readNumber(text, i);
        out.push_back(c);
    }
    return out;
}

juce::Path glyphPath(const std::vector<GlyphCommand>& commands)
{
    juce::Path p;
    for (const auto& c : commands) {
        const auto& v = c.v;
        switch (c.kind) {
        case 0: p.startNewSubPath(v[0], v[1]); break;
        case 1: p.lineTo(v[0], v[1]); break;
        case 2: p.quadraticTo(v[0], v[1], v[2], v[3]); break;
        default: p.cubicTo(v[0], v[1], v[2], v[3], v[4], v[5]); break;
        }
    }
    return p;
}

const std::array<const char*, 7>& waveGlyphs()
{
    static const std::array<const char*, 7> glyphs{
        "M1 13 Q7 13 9 2 Q11 13 23 13",
        "M1 13 L4 2 L11 2 L14 13 L23 13",
        "M1 13 L9 1 L17 13 L23 13",
        "M1 13 L9 1 L9 13 L17 1 L17 13 L23 13",
        "M1 7 C3 1 5 1 7 7 C9 13 11 13 13 7 C15 1 17 1 19 7 C20.5 4 22 4 23 7",
        "M1 13 L1 1 L9 1 L9 13 L17 13 L17 1 L23 1",
        "M1 13 L1 7 L5 7 L5 13 L8 13 L8 2 L12 2 L12 13 L15 13 L15 5 L19 5 L19 13 L23 13",
    };
    return glyphs;
}

const char* waveGlyphFor(int wave) { return waveGlyphs()[static_cast<std::size_t>(std::clamp(wave, 0, 6))]; }

float drawChipChevron(juce::Graphics& g, juce::Point<float> offset, juce::Rectangle<float> bounds)
{
    const float h = bounds.getHeight();
    // At a height of 20 the chevron is 7 wide and ends 5 before the right edge; the 14 returned
    // includes 2 px of space to its left. At 10 the figures are 3.8, 5 and 10.8.
    const float f = std::min(0.38f * h, 7.0f);
    const float reserve = std::max(0.25f * h, 5.0f);
    const float xr = bounds.getX() + offset.x + bounds.getWidth() - reserve;
    const float ym = offset.y + h / 2.0f;
    const float d = 0.275f * f;
    juce::Path p;
    p.startNewSubPath(xr - f, ym - d);
    p.lineTo(xr - f / 2.0f, ym + d);
    p.lineTo(xr, ym - d);
    g.setColour(Theme::get().colour(textMuted));
    g.strokePath(p, juce::PathStrokeType(1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return reserve + f + 2.0f;
}

}  // namespace kv6::ui::widgets
