#pragma once
// The small pieces every community sheet and page draws (drum chips, pills, wave art, kit
// cards, result blocks, tick boxes, sheet headers) and the texts they show. The painters
// keep no state and run on the message thread inside paint calls; the text functions are
// pure and run on any thread, allocating only their results.
#include "ui/community/logic/ShareModels.h"
#include "ui/widgets/Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::ui::community {

inline constexpr widgets::FontSpec kFontCaption{10.5f, 800, 1.5f};   // chips, CHANGE, CANCEL
inline constexpr widgets::FontSpec kFontInitials{12.0f, 700, 1.0f};
inline constexpr widgets::FontSpec kFontCoverTitle{14.0f, 700, 0.0f};
inline constexpr widgets::FontSpec kFontSmall{13.5f, 400, 0.0f};      // problems, notes, footer
inline constexpr widgets::FontSpec kFontBody{14.0f, 400, 0.0f};
inline constexpr widgets::FontSpec kFontHeader{16.0f, 700, 1.0f};

// One role of the current palette. Message thread.
juce::Colour communityColour(int role);
// The text with ASCII a to z in upper case, nothing else changed. Any thread.
std::string upperAscii(std::string_view text);
// A text's one-line width in the font, rounded up. Message thread.
int textWidthUp(const widgets::FontSpec& spec, const std::string& text);
// One step of a vertical stack: `size`, or what is left when less; never negative. Any thread.
inline int stackStep(int& left, int size) noexcept
{
    const int got = left < 0 ? 0 : (left < size ? left : size);
    left -= got;
    return got;
}

// The colour of a drum word in the current palette: kick, snare, hh, tom, cymbal their
// lane colour, anything else the neutral one. Message thread.
juce::Colour drumColour(std::string_view drum);
// "KICK", "SNARE", "HI-HAT", "TOMS", "CYMBAL", else "PERC". Any thread.
const char* drumChipCaption(std::string_view drum) noexcept;
// The caption's width in the chip font plus 30.25. Message thread.
float drumChipWidth(std::string_view drum);

void paintPill(juce::Graphics& g, const juce::String& text, const widgets::FontSpec& font, juce::Colour textColour,
               juce::Colour outline, std::optional<juce::Colour> fill, juce::Rectangle<float> box);
void paintDrumChip(juce::Graphics& g, std::string_view drum, juce::Colour fill, juce::Rectangle<float> box);
// Mirrored about the middle line; every level at least 0.6 px high on each side.
void paintWaveArt(juce::Graphics& g, const std::vector<std::uint8_t>& levels, juce::Colour colour,
                  juce::Rectangle<float> box, float fillAlpha);
void paintAuditionButton(juce::Graphics& g, bool playing, bool filled, juce::Rectangle<float> box);
// The card of a kit; `auditionBox` (when given) receives the audition button's box, or an
// empty box without the button.
void paintKitCard(juce::Graphics& g, juce::Rectangle<int> box, int artHeight, const std::vector<std::uint8_t>& levels,
                  std::string_view drum, const juce::String& name, const juce::String& byline,
                  juce::Rectangle<int>* auditionBox, bool withAudition);
// A result: a tinted circle with a check mark (palette 13) or "!", a title and a text.
void paintStateBlock(juce::Graphics& g, juce::Rectangle<int> box, int role, const juce::String& title,
                     const juce::String& text);
void paintCheckMark(juce::Graphics& g, juce::Colour colour, juce::Rectangle<float> box);
void paintLabel(juce::Graphics& g, juce::Rectangle<int> box, const juce::String& text, int role);
void paintSidePane(juce::Graphics& g, int x, int y, int height, int width);
// Corner radius min(h / 2, 6) * 0.7.
void paintTickBox(juce::Graphics& g, bool ticked, juce::Rectangle<float> box);
// The title alone left and centred, or title over subtitle.
void paintSheetHeader(juce::Graphics& g, juce::Rectangle<int> box, const juce::String& title,
                      const juce::String& subtitle);

// "by <handle>" (or "by you") and the articulation count.
std::string kitByline(const logic::ShareSheetModel& model);
// "From <folder> › <kit> · N samples · M MB of the 2 GB limit"; empty while reading.
std::string shareSummaryLine(const logic::ShareSheetModel& model);
// At most two upper-case initials, from the words that start with a letter or digit.
std::string handleInitials(std::string_view handle);
// "a", "a and b", "a, b and c".
std::string joinWithAnd(const std::vector<std::string>& texts);
// What the scrub of the kit's texts left out, as sentences in their fixed order.
std::vector<std::string> privacyNoteSentences(const std::vector<logic::PrivacyNote>& notes);

// The send panel's texts. The session's upload bookkeeping, as the panel reads it.
struct SendFigures {
    std::uint8_t phase = 0;
    bool slow = false;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t uploadStartMs = 0;
};
// The filled share of the progress bar, 0 to 100.
int sendPercent(const SendFigures& figures) noexcept;
std::string sendStatusLine(const SendFigures& figures);
// Empty until two seconds of upload have passed, and for a clock below the start.
std::string sendTimeLeft(const SendFigures& figures, std::uint64_t nowMs);
// The caption of the panel's second button by state; empty hides it.
std::string viewButtonCaption(const logic::ShareSheetModel& model);

}  // namespace kv6::ui::community
