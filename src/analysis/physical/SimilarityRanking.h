#pragma once
// Descriptor distances under a class's statistics, and the ranking that turns
// them into 0-100 similarity percentages, best first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/physical/ClassModels.h"
#include "analysis/physical/Descriptor.h"

namespace kv6::physical {

struct SimilarityCandidate {
    std::array<std::uint8_t, 16> key{};
    const PhysicalDescriptor* descriptor = nullptr;  // null: left out of the result
    std::uint64_t tag = 0;
};

struct SimilarityMatch {
    std::array<std::uint8_t, 16> key{};
    std::int32_t percent = 0;
    double distance = 0.0;
    std::uint64_t tag = 0;
    std::uint64_t index = 0;  // the candidate's position in the input
};

// The weighted distance of standardised values under one row (mean, scale and
// weight read from it); a sum that is not finite gives the largest finite double,
// so the distance is always a number. Any thread; no allocation.
double descriptorDistance(const PhysicalDescriptor& query, const PhysicalDescriptor& candidate, const double* row);

// lround(100 * exp(-d / tau)) clamped to 0..100, tau from the row (1 when not
// above 1e-12); +inf gives 0. Any thread; no allocation.
std::int32_t similarityPercent(double distance, const double* row);

// The candidates with a descriptor, ordered by distance, then key bytes, then
// tag, then input position; empty for a drum type above 4. Any thread; allocates.
std::vector<SimilarityMatch> rankBySimilarity(const PhysicalDescriptor& query, std::uint8_t drumType,
                                              const SimilarityCandidate* candidates, std::size_t count);

// The same under a given table (tests inject rows of their own).
std::vector<SimilarityMatch> rankBySimilarity(const ClassModelTable& models, const PhysicalDescriptor& query,
                                              std::uint8_t drumType, const SimilarityCandidate* candidates,
                                              std::size_t count);

}  // namespace kv6::physical
