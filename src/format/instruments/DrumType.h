#pragma once
// Drum classes of kits and samples. The numbers are stored in kit metadata,
// library records and lane tables, so they never change. Every function here
// is constexpr: any thread, no lock, no allocation.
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

// The drum type of a lane (0 kick, 1 snare, 2 hat, 3 toms, 4 ride, 5 crash): ride
// and crash both count as cymbals; any other lane is None.
constexpr DrumType laneDrumType(int lane) noexcept
{
    return (lane >= 0 && lane <= 5) ? static_cast<DrumType>(lane == 5 ? 4 : lane) : DrumType::None;
}

// Fingerprint records order the same drums differently: class 0 kick, 1 snare,
// 2 toms, 3 cymbals, 4 hat, 5 unknown. These two are the only translations.
constexpr std::uint8_t fingerprintClassOf(DrumType type) noexcept
{
    switch (type) {
    case DrumType::Kick: return 0;
    case DrumType::Snare: return 1;
    case DrumType::Hat: return 4;
    case DrumType::Tom: return 2;
    case DrumType::Cymbal: return 3;
    case DrumType::None: break;
    }
    return 5;
}

// A class byte above 5 reads as None, like class 5.
constexpr DrumType drumTypeOfFingerprintClass(std::uint8_t fingerprintClass) noexcept
{
    switch (fingerprintClass) {
    case 0: return DrumType::Kick;
    case 1: return DrumType::Snare;
    case 2: return DrumType::Tom;
    case 3: return DrumType::Cymbal;
    case 4: return DrumType::Hat;
    default: return DrumType::None;
    }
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
