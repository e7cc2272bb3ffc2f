#pragma once
// The note values the quantize dialog offers and the grid each stands for in beats
// (quarter notes). Any thread; plain values.
#include <array>
#include <cstdint>

namespace kv6::ui::midiview::logic {

enum class QuantizeDiv : std::uint8_t {
    Whole = 0,
    Half = 1,
    Quarter = 2,
    Eighth = 3,
    Sixteenth = 4,
    ThirtySecond = 5,
    EighthTriplet = 6,
    SixteenthTriplet = 7,
};

inline constexpr std::array<double, 8> kQuantizeBeats{4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 1.0 / 3.0, 1.0 / 6.0};

// The grid of a note value in beats; values of 8 or more read as a 16th (1/4 beat).
constexpr double quantizeBeats(QuantizeDiv div) noexcept
{
    const auto i = static_cast<std::uint8_t>(div);
    return i < kQuantizeBeats.size() ? kQuantizeBeats[i] : kQuantizeBeats[4];
}

}  // namespace kv6::ui::midiview::logic
