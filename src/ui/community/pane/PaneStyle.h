#pragma once
// The fonts and words the pane's canvases share. Any thread.
#include "ui/widgets/Fonts.h"

namespace kv6::ui::community::pane_style {

inline constexpr widgets::FontSpec kCell{13.5f, 400, 0.0f};
inline constexpr widgets::FontSpec kButton{12.0f, 700, 1.0f};
inline constexpr widgets::FontSpec kPill{10.5f, 800, 1.5f};
// The drum word of a recorded lane 0..5 (ride and crash both cymbals).
inline constexpr const char* kLaneWords[6] = {"kick", "snare", "hh", "tom", "cymbal", "cymbal"};
inline const char* laneWord(unsigned lane) noexcept { return lane <= 5 ? kLaneWords[lane] : ""; }

}  // namespace kv6::ui::community::pane_style
