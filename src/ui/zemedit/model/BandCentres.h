#pragma once
// A kit's dynamic groups described two ways: a centre per group on the 0..1 velocity
// scale, and a MIDI velocity boundary (1..126) between neighbouring groups, each the
// midpoint of its two centres. Plain functions: any thread, allocate, no locks.
#include <cstdint>
#include <vector>

namespace kv6::ui::zemedit::logic {

// Centres to boundaries: m centres give m - 1 boundaries (none below 2). Each rises by
// at least 1 over the one before and leaves one velocity step for every boundary still
// to come, so at most 127 centres give strictly increasing boundaries.
std::vector<std::int32_t> boundsFromBandCenters(const std::vector<double>& centres);

struct BandCentersResult {
    std::vector<double> centres;           // one per group: n boundaries give n + 1
    std::vector<std::int32_t> boundaries;  // the input when exact, else recomputed
    bool exact = true;                     // every input boundary is its centres' midpoint
};

// Boundaries to centres: the exact solution when one exists (each centre within
// 1 - 0.001 of both edges of its group), else centres built one by one and the
// boundaries they imply.
BandCentersResult bandCentersFromBounds(const std::vector<std::int32_t>& boundaries);

}  // namespace kv6::ui::zemedit::logic
