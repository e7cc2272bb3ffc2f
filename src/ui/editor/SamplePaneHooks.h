#pragma once
// The editor's side of the TRIGGER page's sample pane: how its lists rank the
// library's kits for a lane (the library model's ranking).
#include "library/core/Favorites.h"
#include "library/core/IndexSnapshot.h"
#include "ui/edit/samples/SamplePaneLists.h"
#include "ui/library/LibraryViewModel.h"

#include <functional>
#include <vector>

namespace kv6::editor {

struct SampleRanking {
    // The library's list model the sample list feed fills (null: none yet).
    const ui::library::LibraryViewModel* model = nullptr;
    lib::IndexSnapshot snapshot;
    int lane = 0;  // the lane the list follows, 0..5
    std::function<lib::FavEntry(const fmt::Hash16&)> favourites;
};

// Orders the rows of a category (0 kick, 1 snare, 2 toms, 3 cymbals with the hi-hats)
// by the library model's answers (the sample list feed's: a row's match to the lane's
// recorded drum, else its likeness to the lane's kit); where the model scores none of
// the category's rows, by likeness to the reference kit's descriptor. Ranked rows first,
// best first, each with its score (0..1); the rest keep their order after them.
// Message thread; allocates.
void rankSampleRows(std::vector<ui::edit::SampleRow>& rows, const ui::edit::SamplePane::LoadedZem& reference,
                    int category, const SampleRanking& ranking);

}  // namespace kv6::editor
