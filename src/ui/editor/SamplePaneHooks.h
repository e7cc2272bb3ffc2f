#pragma once
// The editor's side of the TRIGGER page's sample pane: how its lists rank the
// library's kits for a lane (the library's lane ranking over the index snapshot).
#include "analysis/physical/ScoringResults.h"
#include "library/core/Favorites.h"
#include "library/core/IndexSnapshot.h"
#include "ui/edit/samples/SamplePaneLists.h"

#include <functional>
#include <memory>
#include <vector>

namespace kv6::editor {

struct SampleRanking {
    lib::IndexSnapshot snapshot;
    int lane = 0;  // the lane the list follows, 0..5
    // The lane's recorded matches (null: none); they rank the lane's own drum class.
    std::shared_ptr<const lib::Psr6> laneMatches;
    std::function<lib::FavEntry(const fmt::Hash16&)> favourites;
};

// Orders the rows of a category (0 kick, 1 snare, 2 toms, 3 cymbals with the hi-hats)
// as the library ranks its drum classes for the lane: by the lane's matches where
// given, else by similarity to the reference kit's descriptor, the rest by name; sets
// each ranked row's score (0..1). Rows the ranking does not list keep their order
// after the others. Any thread; allocates.
void rankSampleRows(std::vector<ui::edit::SampleRow>& rows, const ui::edit::SamplePane::LoadedZem& reference,
                    int category, const SampleRanking& ranking);

}  // namespace kv6::editor
