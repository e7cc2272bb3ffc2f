#pragma once
// The tom split fit: the toms lane's hit pitches become the three pitch splits
// between its four toms. The fit itself comes with the lane engine's tom work;
// until then no pitches are collected and every fit is empty, and an empty fit
// moves no split.
#include "analysis/map/MapRecords.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::detect {

struct TomSplitFit {
    bool valid = false;                  // false: the fit found nothing to move
    std::array<float, 3> splits{};       // Hz, ascending, when valid
};

// The pitch values of the toms lane's hits of the map state. Message thread; allocates.
std::vector<float> collectTomPitches(const map::MapStateRecord& map);

// The splits the pitches suggest. Any thread, allocates.
TomSplitFit fitTomSplits(const std::vector<float>& pitches);

}  // namespace kv6::detect
