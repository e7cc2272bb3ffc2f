#pragma once
// The sample pane's list model over the library's index: the usable kits and samples of
// one drum category as rows, with the favourites and search filters, the selected row,
// the drum class of a path and the preview notes. The similarity ranking is the
// library's; the model takes it as a hook and otherwise lists by name.
// Message thread only.
#include "library/core/IndexSnapshot.h"
#include "ui/edit/samples/SamplePane.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::ui::edit {

struct SampleRow {
    std::string path, name;
    int drumType = 5;  // the record's drum type, 0..4, 5 none
    bool favourite = false;
    double score = -1.0;  // the ranking's score; -1 none
    // The record's place on the map, taken when the list built the row, so the maps need
    // not find each row's record again: -1 not taken, 0 not placed, 1 at mapX, mapY.
    // Not part of the row's identity.
    int place = -1;
    double mapX = 0.0, mapY = 0.0;
    bool operator==(const SampleRow& o) const
    {
        return path == o.path && name == o.name && drumType == o.drumType && favourite == o.favourite && score == o.score;
    }
};

// The category (0 kick, 1 snare, 2 toms, 3 cymbals) of a drum type, -1 for none.
// Any thread.
int sampleCategoryOf(int drumType) noexcept;

class IndexListModel : public SamplePane::ListModel {
public:
    // The index (empty: no records) and the ids marked favourite, ascending (empty hook
    // or null: none). A change of the favourites comes as another list (as
    // lib::FavoriteSet::ids gives it): the rows' marks are kept while the list is the
    // same one, so a list must never change once given.
    std::function<lib::IndexSnapshot()> snapshot;
    std::function<std::shared_ptr<const std::vector<fmt::Hash16>>()> favouriteIds;
    // Orders the category's rows for the reference and sets their scores (empty: by
    // name). Message thread.
    std::function<void(std::vector<SampleRow>& rows, const SamplePane::LoadedZem& reference, int category)> rank;

    SamplePane::LoadedZem reference;
    // The shown rows, in ranked order.
    std::vector<SampleRow> rows;
    // Counts the rebuilds of rows: a list's views know a new list by it.
    std::uint64_t rowsGeneration = 0;
    // The files a map lasso holds, sorted (empty: no lasso); only they are shown.
    std::vector<std::string> lassoPaths;
    // The last preview noted: the path and the list preview gesture.
    std::string notedPreview;
    int notedGesture = -1;

    // Whether the rows' map places were taken from this index. Message thread.
    bool rowPlacesFrom(const lib::IndexSnapshot& s) const;

    int shownClass() const override;
    // How many of the index's kits the shown category holds: what a search looks
    // through. Message thread.
    std::size_t shownCategorySize() const;
    void refresh(bool rerank) override;
    // As refresh, for a change nobody picked in (a new index, a new ranking): the selected
    // row stays selected where it is still listed, not the row its index reaches now.
    // Message thread; allocates.
    void refreshKeepingSelection(bool rerank);
    void ensureVisibleRows() override;
    bool isSelectableRow(int index) const override;
    void clearCachedRows() override;
    int classOfPath(const std::string& path) const override;
    void showLane(int lane, const SamplePane::LoadedZem& loaded) override;
    std::vector<std::pair<std::string, double>> rankedScores() const override;
    void notePreview(const std::string& path, int gesture) override;
    int drumClass() const override;

private:
    // Rebuilds the rows in the remembered order (ranking first when asked).
    void rebuild(bool rerank);
    std::vector<std::string> rankedOrder;
    std::vector<double> rankedScoresByOrder;
    // The last ranking is the rows themselves (nothing filtered out): its order is copied
    // out only when the rows are to change without a new ranking.
    bool rankedInRows = false;
    // The index the rows were built from.
    std::weak_ptr<std::vector<lib::IndexRecord>> placesRecords;
    std::uint64_t placesGeneration = 0;
    std::size_t placesSize = 0;
    void keepRankedOrder();
    bool stale = true;
    // Each category's usable records of one index, by name (case ignored, then path): a
    // lane change back and forth, and the other lists, sort nothing again while the index
    // stays.
    struct NameOrder {
        std::weak_ptr<std::vector<lib::IndexRecord>> records;
        std::uint64_t generation = 0;
        std::size_t size = 0;
        std::vector<std::uint32_t> order;
    };
    static const std::vector<std::uint32_t>& nameOrder(const lib::IndexSnapshot& s, int category);
    // Each record's favourite mark for one index and one favourites list, looked up the
    // first time a list asks for the record: a lane change marks its rows again without
    // a search per row.
    struct FavouriteMarks {
        std::weak_ptr<std::vector<lib::IndexRecord>> records;
        std::uint64_t generation = 0;
        std::size_t size = 0;
        std::shared_ptr<const std::vector<fmt::Hash16>> ids;  // held: its identity is the key
        std::vector<std::uint8_t> marks;  // by record: 0 not looked up, 1 no, 2 favourite
        bool marked(const lib::IndexRecord* records, std::size_t index);
    };
    static FavouriteMarks& favouriteMarks(const lib::IndexSnapshot& s,
                                          std::shared_ptr<const std::vector<fmt::Hash16>> ids);
};

}  // namespace kv6::ui::edit
