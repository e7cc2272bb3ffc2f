#pragma once
// One lane's settings as the payload of a favourites entry (version 1), written
// byte for byte; every multi-byte integer is little-endian.
#include "state/kitload/ModeEntries.h"

#include <cstddef>
#include <cstdint>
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

}  // namespace kv6::core::favorites
