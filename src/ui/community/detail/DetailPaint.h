#pragma once
// The few drawing steps the detail page's painters share. Message thread, inside paint.
#include "ui/community/CommunityPaint.h"
#include "ui/widgets/Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace kv6::ui::community::detailpaint {

inline juce::String utf8(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str(), static_cast<int>(text.size()));
}

// One line in a box, in a palette role.
inline void drawText(juce::Graphics& g, const juce::String& text, const widgets::FontSpec& font, int role,
                     juce::Rectangle<float> box, juce::Justification just, bool ellipsis)
{
    g.setColour(communityColour(role));
    g.setFont(widgets::makeFont(font));
    g.drawText(text, box, just, ellipsis);
}

// Up to `lines` lines in a box, never squeezed, cut with an ellipsis when too long.
inline void drawFitted(juce::Graphics& g, const juce::String& text, const widgets::FontSpec& font, int role,
                       juce::Rectangle<int> box, juce::Justification just, int lines)
{
    g.setColour(communityColour(role));
    g.setFont(widgets::makeFont(font));
    g.drawFittedText(text, box, just, lines, 1.0f);
}

inline float widthIn(const widgets::FontSpec& font, const juce::String& text)
{
    return widgets::textWidth(widgets::makeFont(font), text.toRawUTF8()).width;
}

}  // namespace kv6::ui::community::detailpaint
