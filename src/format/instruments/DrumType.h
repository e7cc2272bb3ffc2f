#pragma once
// Drum classes of kits and samples. The numbers are stored in kit metadata,
// library records and lane tables, so they never change.
#include <cstdint>
#include <string_view>

namespace kv6::lib {

enum class DrumType : std::uint8_t {
    Kick = 0,
    Snare = 1,
    Hat = 2,
    Tom = 3,
    Cymbal = 4,
    None = 5,
};

inline constexpr int kDrumTypeCount = 6;

// Any value outside 0..5 reads as None.
constexpr DrumType drumTypeFromInt(int value) noexcept
{
    return (value >= 0 && value <= 4) ? static_cast<DrumType>(value) : DrumType::None;
}

// The word a kit's metadata carries for the class ("kick", "snare", "hh", "tom",
// "cymbal", "unknown").
constexpr std::string_view drumTypeWord(DrumType type) noexcept
{
    switch (type) {
    case DrumType::Kick: return "kick";
    case DrumType::Snare: return "snare";
    case DrumType::Hat: return "hh";
    case DrumType::Tom: return "tom";
    case DrumType::Cymbal: return "cymbal";
    case DrumType::None: break;
    }
    return "unknown";
}

}  // namespace kv6::lib
