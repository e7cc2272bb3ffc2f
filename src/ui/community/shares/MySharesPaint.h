#pragma once
// The painters of the My Shares page and table: pills, the gets sparkline, the rating
// cell, the "…" button, the notice's shield. They keep no state; message thread, inside
// paint calls.
#include "ui/community/shares/MySharesTexts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

namespace kv6::ui::community {

inline constexpr float kCardRadius = 10.0f;

// The notice's shield outline, its points relative to `anchor`.
juce::Path shieldPath(juce::Point<float> anchor);
// The state pill in a cell: 24 high, label width + 22 wide, centred on the cell's middle.
void paintStatePill(juce::Graphics& g, StatePill pill, juce::Rectangle<int> cell);
// The pill's box in a cell.
juce::Rectangle<float> statePillBox(StatePill pill, juce::Rectangle<int> cell);
// The sparkline points of a series in a cell: 87 wide, 19 high; empty below two days.
std::vector<juce::Point<float>> sparklinePoints(const std::vector<std::uint32_t>& series, juce::Rectangle<int> cell);
// The gets cell: the sparkline and the total, or "—" when not shown.
void paintGetsCell(juce::Graphics& g, juce::Rectangle<int> cell, const std::vector<std::uint32_t>& series,
                   bool takenDown, bool shown);
void paintRatingCell(juce::Graphics& g, juce::Rectangle<int> cell, double average, std::uint64_t count, bool shown);
// Plain cell text, 13.5/400/0, centred left with ellipsis.
void paintCellText(juce::Graphics& g, juce::Rectangle<int> cell, const std::string& text, int role);
// The action pill at its bounds; fixIt filled in the accent.
void paintActionPill(juce::Graphics& g, ShareAction action, juce::Rectangle<int> box);
// The round "…" button in its 28 x 28 box; disabled at alpha x 0.35.
void paintMoreButton(juce::Graphics& g, juce::Rectangle<int> box, bool enabled);
// A colour's alpha times a factor, rounded and capped at 255.
juce::Colour alphaTimes(juce::Colour colour, float factor);

}  // namespace kv6::ui::community
