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

// Frames of a hit's opening measure (openingAbove): the stretch before the
// hit it learns what sounded from, and the most it can read in all.
inline constexpr std::int32_t kRingLearnFrames = 1024;
inline constexpr std::int32_t kOpeningFramesMax = 3072;

// A hit's opening over what sounded before it: the peak over x[before,
// before + window) of the input less what the stretch before it (x[0,
// before - lead), a previous stroke's ring) goes on to sound, predicted from
// that stretch (a linear predictor, which carries a drum's decaying ring
// across a few milliseconds), so that a ring under the hit neither adds to
// nor takes from its opening by its phase. `lead` frames before the onset
// are left out of the stretch: a soft stroke's first wave may sound before
// the onset it is heard at. Without a stretch to learn from (silence, or
// too short to fit), the plain peak. before + window <= kOpeningFramesMax.
// Any thread, wait-free, no allocation.
float openingAbove(const float* x, std::int32_t before, std::int32_t lead, std::int32_t window) noexcept;

}  // namespace kv6::detect
