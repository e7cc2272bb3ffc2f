#pragma once
// One lane's settings as the payload of a favourites entry (version 1), written
// byte for byte; every multi-byte integer is little-endian.
#include "state/kitload/ModeEntries.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kv6::core::favorites {

// Favourites apply a payload only below this size.
inline constexpr std::size_t kPayloadLimit = 4096;

// Version byte 1; the parameter list; the strip's present byte; the strip's list;
// the 37-byte trailer (the articulation value's 32 bits, then the 33 articulation
// bytes). A list is a u16 count, then per entry u8 n, n name bytes (names past 255
// bytes are cut) and the value's IEEE-754 bits as i32. At most 65,535 entries are
// written so the count always matches them; one log line tells when some were
// left out. Any thread; allocates.
std::vector<std::uint8_t> encodeLaneSettings(const LaneSettings& record);

// True when a favourite can apply the payload; logs one line when it cannot.
// Any thread.
bool payloadFitsFavourite(const std::vector<std::uint8_t>& payload);

// A favourite's payload read back: 1 to 4096 bytes, version byte 1, lists of at most
// 512 entries, and nothing left over; anything else gives no settings. Any thread;
// allocates.
std::optional<LaneSettings> decodeLaneSettings(const std::vector<std::uint8_t>& payload);

// The articulation a favourite's saved settings select: the strip's "art.sel" value
// truncated toward zero, at most 16, 1 below 2 (also when the entry is missing or not
// a number). Any thread, wait-free.
unsigned long long savedArticulation(const LaneSettings& settings) noexcept;

}  // namespace kv6::core::favorites
