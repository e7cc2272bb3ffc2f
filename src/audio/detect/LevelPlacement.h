#pragma once
// Where a detected hit's level lands on a kit's dynamics bands while the user
// set no input range. A mic's level says nothing of how hard its drum was hit,
// and a detector hears only a hit's opening: the hit's share of the lane's loud
// hits, both measured over the same opening, goes onto the band levels through
// each band's own samples' share of the loudest band's opening over that
// window. A hit that opens as a band's samples open plays that band, however
// the kit's layers differ at their peaks.
#include "format/instruments/Instrument.h"

#include <array>
#include <cstdint>

namespace kv6::detect {

struct LevelPlacement {
    static constexpr std::int32_t kMaxPoints = 16;
    std::int32_t count = 0;                 // 0: levels as measured
    std::array<float, kMaxPoints> share{};  // ascending, the last 1
    std::array<float, kMaxPoints> level{};  // ascending band levels, 0..1
};

// The placement onto `table`'s bands for openings measured over `window`
// frames from a hit's onset: a point per band with a level and a measured
// opening, but for a band the window cannot tell from the softer one below
// it (its opening steps up by under a tenth of what their levels step; the
// loudest band always keeps its point); without measured openings (or a
// window of 0) one point, the loudest band's level at share 1, so levels go
// in proportion. Count 0 when no band has a level. Any thread, wait-free.
LevelPlacement placementFor(const SelectionTable& table, std::int32_t window) noexcept;

// The level for a hit whose opening is `share` of the lane's loud hits':
// linear between the points, in proportion under the first, the loudest
// band's level from the last on. Any thread, wait-free.
float placeLevel(const LevelPlacement& placement, float share) noexcept;

}  // namespace kv6::detect
