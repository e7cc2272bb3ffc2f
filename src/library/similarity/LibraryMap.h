#pragma once
// The library similarity map of one browse job: every indexed articulation with a
// descriptor as a dot near its drum category's anchor, the query among them, and
// the most similar dots of each category moved closest to the query.
#include "analysis/physical/FixedCategoryMap.h"
#include "analysis/physical/ScoringResults.h"
#include "library/IndexSnapshot.h"

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kv6::lib {

using MapKey = std::pair<std::string, std::uint64_t>;

// A (path, id) key viewing a path held by the snapshot or a scoring result.
struct MapKeyView {
    std::string_view path;
    std::uint64_t id = 0;
    bool operator==(const MapKeyView&) const = default;
};
struct MapKeyViewHash {
    std::size_t operator()(const MapKeyView& k) const noexcept
    {
        return std::hash<std::string_view>{}(k.path) ^ (k.id * 0x9E3779B97F4A7C15ull);
    }
};

struct MapCandidate {
    std::string path;
    std::uint64_t articulationId = 0;
    IndexDescriptor descriptor{};
    double similarity = 0.0;
    std::array<double, 2> projection{};
    std::int32_t score = -1;
    std::uint8_t drumType = 5;
};

// What addMapCandidate reads and fills while the candidates of one snapshot are admitted.
struct MapCandidateContext {
    const IndexRecord* record = nullptr;
    bool hasQuery = false;
    const Bpsr6* browse = nullptr;
    std::uint8_t laneType = 0;
    const double* classRow = nullptr;
    std::array<std::unordered_map<MapKeyView, const Psr6::Entry*, MapKeyViewHash>, 5> lookup;
    std::unordered_set<MapKeyView, MapKeyViewHash> admitted;
    std::vector<MapCandidate> candidates;
};

// The projection of a descriptor under the pooled row; (0, 0) when it is not finite.
// Any thread; no allocation.
std::array<double, 2> projectDescriptor(const IndexDescriptor& descriptor);

// Admits one articulation of context.record when its descriptor is finite and
// its similarity is consistent (see buildLibraryMap). Browse worker; allocates.
void addMapCandidate(MapCandidateContext& context, const IndexDescriptor* descriptor, std::uint64_t articulationId);

// Completes browse (its perLane and queryDescriptor filled) with the map of the
// snapshot for lane 0..5; false when it is not to be published (cancelled, a query
// descriptor that is not finite, or a layout failure). The browse worker; allocates.
bool buildLibraryMap(const IndexSnapshot& snapshot, Bpsr6& browse, int lane, const std::function<bool()>& cancel);

}  // namespace kv6::lib
