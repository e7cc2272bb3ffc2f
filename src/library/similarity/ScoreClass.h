#pragma once
// Which library articulations of one drum class sound like a query: every stored
// fingerprint of the class compared with the query recording's fingerprint and
// the query sample's stored one, through the pair features and the project's
// trained tree models, as a distance and a 0..100 score.
#include "analysis/physical/ScoreTables.h"
#include "analysis/physical/ScoringResults.h"
#include "library/core/IndexSnapshot.h"
#include "library/similarity/Cd6Cache.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kv6::physical {

// The line scoreClass adds to problems when the tree models are not loaded.
std::string treeModelsProblemLine();

// Fills out for drum class 0..4 (a class above 4 gives the generation only). Bad
// audio, files and fingerprints end up in out.problems; cancel (may be empty) is
// polled before each articulation and empties the result when it says stop.
// A scoring worker's thread only (its cache); allocates and reads files, takes no lock of its own.
void scoreClass(lib::Psr6& out, Cd6Cache& cache, const lib::IndexSnapshot& snapshot, std::uint8_t drumClass,
                const std::optional<QueryAudio>& query, const std::string& queryPath, std::uint64_t querySampleId,
                const std::function<bool()>& cancel);

// Sorts entries by distance, then path bytes, then articulation; distances that are
// not numbers go last in their order. Any thread; allocates.
void sortScoredEntries(std::vector<lib::Psr6::Entry>& entries);

}  // namespace kv6::physical
