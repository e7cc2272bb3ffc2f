#pragma once
// The library's kits of one lane's drum class as a ranked list: by the lane's
// recorded hits (its lane matches) or a given descriptor, unranked kits by name,
// kits without a drum class at the end; every row with its summary text and its
// place on the similarity map. Pure functions over an index snapshot: any thread,
// no lock; they allocate.
#include "analysis/physical/ClassModels.h"
#include "analysis/physical/ScoringResults.h"
#include "library/core/Favorites.h"
#include "library/core/IndexSnapshot.h"
#include "ui/shell/ZemEntry.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv6::ui::library {

// The statistics the lists rank and place with. Tests pass tables of their own.
struct LibraryModels {
    const physical::ClassModelTable* classes = &physical::kClassModels;
    // The similarity map's projection: means, spreads, weights and the two axes'
    // loadings, 57 each, in that order.
    const physical::PooledModelRow* projection = &physical::kPooledModel;
};

// The library feed's last scores: (path, articulation key or 0) to (percent, score).
using FeedScores = std::map<std::pair<std::string, std::uint64_t>, std::pair<int, double>>;

struct LaneZemQuery {
    lib::IndexSnapshot snapshot;  // no records: an empty list
    bool useLaneMatches = false;
    std::shared_ptr<const lib::Psr6> laneMatches;  // may be null
    std::optional<int> drumClass;                  // else the lane's
    lib::IndexDescriptor descriptor{};
    bool descriptorValid = false;
    // The favourite entry of an id, else the sorted favourite ids, else none.
    std::function<lib::FavEntry(const fmt::Hash16&)> favourites;
    std::shared_ptr<const std::vector<fmt::Hash16>> favouriteIds;
    std::shared_ptr<const FeedScores> feedScores;
    std::string currentPath;  // the kit the user looks at; empty: none
    std::uint64_t currentArticulation = 1;
    LibraryModels models;
};

// The drum class of a lane: 0..3 their own, 4 and 5 the cymbals (4), else 5.
int laneDrumClass(int lane) noexcept;

namespace logic {

// The classified rows of the lane's class, then the unclassified rows.
std::vector<ZemEntry> collectLaneZems(const LaneZemQuery& query, int lane);

// True when a goes before b among the unclassified rows.
bool compareUnclassifiedZems(const ZemEntry& a, const ZemEntry& b);

}  // namespace logic

// "3 dynamics · 4 RR · Zem 6 · 120 MB": the counts that say something, the format
// and the size in decimal megabytes (at least 1 unless the size is 0).
std::string zemSummaryText(const lib::IndexRecord& record);

// The similarity percent of two descriptors under the row of class c (0 for c
// outside 0..4): lround(exp(-d / row scale) x 100) in 0..100.
int similarityPercentOf(const lib::IndexDescriptor& a, const lib::IndexDescriptor& b, int c,
                        const LibraryModels& models = {});

// The projection sums (first axis, second axis) of 57 values under the map's table:
// z = (v - mean) x weight / spread, summed as z x loading over the finite terms.
std::pair<double, double> projectionSums(const double* values, const physical::PooledModelRow& table) noexcept;

// A descriptor's place on the similarity map: 500 + kMapUnit x the first sum,
// 260 + kMapUnit x the second; (500, 260) when a sum or the result is not finite.
MapPoint mapPositionOf(const lib::IndexDescriptor& descriptor, const LibraryModels& models = {});

inline constexpr double kMapUnit = 30.01961508830487;

}  // namespace kv6::ui::library
