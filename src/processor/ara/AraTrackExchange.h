#pragma once
// What a bound instance keeps the document controller told about its track
// on each tick (its description, a departed state it takes over, its maps,
// its archived full state, the modifications it renders, its samples' tail)
// and the maps another instance stored for it.
//
// Threads: message thread; the controller's members are written here
// without its model gate.
#include "ara/DepartedClaim.h"

#include <cstdint>
#include <vector>

namespace kv6::map {
class MapSession;
}
namespace kv6::voices {
struct LaneInstruments;
}

namespace kv6::araside {

namespace event {
inline constexpr std::uint16_t storedBlockEmpty = 0x0404;
inline constexpr std::uint16_t storedMaps = 0x0403;
inline constexpr std::uint16_t departedRestored = 0x0422;
inline constexpr std::uint16_t tailChanged = 0x0427;
inline constexpr std::uint16_t ownersNotified = 0x042A;
inline constexpr std::uint16_t claimNote = 0x0435;
}  // namespace event

// The longest sample of the six lanes' kits and their 64 stack entries, in
// seconds: a sample's longest layer over its integer rate, 0 for a missing
// sample, one without layers or with a rate of 0 or less. Message thread,
// under the engine mutex; allocates nothing.
double longestSampleSeconds(const voices::LaneInstruments* cells) noexcept;
// The tail a track stores: 4.0 for a length of 0 or less, else the length
// held to 0.5..8.0. Pure.
double storedTail(double longestSeconds) noexcept;
// Whether two document tails differ by 50 ms or more, compared in whole
// milliseconds (2.00 to 2.05 s moves, 2.00 to 2.04 s does not). Pure.
bool tailMoved(double before, double after) noexcept;

// The descriptor's upkeep state (what it was made at).
struct TrackDescriptorState {
    ara::TrackDescriptor descriptor;
    const void* key = nullptr;
    std::uint64_t editCount = 0;
    std::uint64_t trackCounter = 0;
    bool made = false;
};

}  // namespace kv6::araside
