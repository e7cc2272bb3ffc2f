#pragma once
// The results of similarity scoring as the scoring workers publish them: one
// drum lane's ranked library articulations, and a library-wide browse with its
// similarity map. Immutable once published; readers share them through
// std::shared_ptr without locks. The workers that make them come with the
// scoring work.
#include "analysis/physical/FixedCategoryMap.h"
#include "analysis/physical/PhysicalDescriptor.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv6::lib {

struct Psr6 {
    struct Entry {
        std::string path;               // the index record's path
        std::uint64_t articulation = 1;  // the articulation's key (1 for a whole kit)
        double distance = 0.0;          // to the lane's hits
        std::int32_t percent = -1;      // 0..100, -1 not ranked
        std::int32_t second = -1;       // the stored fingerprint's score, -1 none
    };
    std::uint64_t generation = 0;  // of the scored snapshot
    // The descriptor of the query recording (the lane's hits), when one was computed.
    std::optional<physical::PhysicalDescriptor> queryDescriptor;
    std::vector<Entry> entries;  // best first
    std::vector<std::string> problems;
};

struct Bpsr6 {
    // Lanes 0..5; the crash lane shares the cymbal result.
    std::array<std::shared_ptr<const Psr6>, 6> perLane;
    std::optional<physical::PhysicalDescriptor> queryDescriptor;
    // The map frame community kits are placed in: whether it is known, its scale
    // and depth, the per-class offsets (by drum class 0..5) and the fallback.
    struct Offset {
        double x = 0.0, y = 0.0;
        bool set = false;
    };
    bool mapReady = false;
    double mapScale = 1.0;
    double mapDepth = 0.0;
    std::array<Offset, 6> classOffset{};
    Offset defaultOffset;
    // The library similarity map: one dot per articulation, keyed by (path, id),
    // in map coordinates, and the query's position among them.
    struct Point {
        double x = 0.0, y = 0.0;
        double similarity = -1.0;  // to the query; -1 without a query descriptor
        std::int32_t score = -1;   // 0..100, -1 without a query
    };
    std::array<double, 2> reference{0.0, 0.0};
    bool referencePlaced = false;
    std::optional<FixedCategoryMapParams> mapParams;
    std::map<std::pair<std::string, std::uint64_t>, Point> points;
    std::int32_t lane = 0;
    std::uint64_t requestKey = 0;
    std::uint64_t generation = 0;
};

}  // namespace kv6::lib
