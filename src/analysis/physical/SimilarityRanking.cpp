/*
 * Ranks candidates by their weighted distance to a query, with one statistics row chosen by drum
 * type. Each candidate's distance is turned into a percentage with the same row, but sorting uses
 * the unrounded distance, so matches with equal percentages still keep a meaningful order.
 */
#include "analysis/physical/SimilarityRanking.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::physical {

double descriptorDistance(const PhysicalDescriptor& query, const PhysicalDescriptor& candidate, const double* row)
{
    double sum = 0.0;
    for (std::size_t j = 0; j < kDescriptorValues; ++j) {
        const double s = effectiveScale(row, j);
        const double mean = row[kMeanAt + j];
        const double zq = (query[j] - mean) / s;
        const double zc = (candidate[j] - mean) / s;
        // The mean cancels out of the difference apart from rounding. With scale 2 and weight 0.5,
        // values 5 and 1 add (4 / 2 × 0.5)² = 1 to the sum.
        const double term = (zq - zc) * row[kWeightAt + j];
        sum += term * term;
    }
    // An overflowed or NaN sum becomes the largest double, so such a candidate sorts after those
    // with smaller distances instead of upsetting the sort.
    return std::isfinite(sum) ? std::sqrt(sum) : std::numeric_limits<double>::max();
}

std::int32_t similarityPercent(double distance, const double* row)
{
    if (distance == std::numeric_limits<double>::infinity())
        return 0;
    // A NaN scale fails the comparison too and falls back to 1. With tau 2, a distance of 1 gives
    // exp(-0.5), so 61 percent.
    const double tau = row[kDistanceScaleAt] > 1e-12 ? row[kDistanceScaleAt] : 1.0;
    const long p = std::lround(std::exp(-distance / tau) * 100.0);
    return static_cast<std::int32_t>(std::clamp(p, 0L, 100L));
}

std::vector<SimilarityMatch> rankBySimilarity(const ClassModelTable& models, const PhysicalDescriptor& query,
                                              std::uint8_t drumType, const SimilarityCandidate* candidates,
                                              std::size_t count)
{
    std::vector<SimilarityMatch> result;
    // Must come before the table is indexed by drumType.
    if (drumType > 4)
        return result;
    const double* row = models[drumType].data();
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const SimilarityCandidate& c = candidates[i];
        if (c.descriptor == nullptr)
            continue;
        const double d = descriptorDistance(query, *c.descriptor, row);
        // i counts skipped candidates too, so index still addresses the caller's array.
        result.push_back({c.key, similarityPercent(d, row), d, c.tag, i});
    }
    // descriptorDistance never yields NaN, so the order below is a strict weak
    // order (total, since positions differ), as std::sort needs.
    std::sort(result.begin(), result.end(), [](const SimilarityMatch& a, const SimilarityMatch& b) {
        if (a.distance != b.distance)
            return a.distance < b.distance;
        if (a.key != b.key)
            return a.key < b.key;
        if (a.tag != b.tag)
            return a.tag < b.tag;
        return a.index < b.index;
    });
    return result;
}

std::vector<SimilarityMatch> rankBySimilarity(const PhysicalDescriptor& query, std::uint8_t drumType,
                                              const SimilarityCandidate* candidates, std::size_t count)
{
    return rankBySimilarity(kClassModels, query, drumType, candidates, count);
}

}  // namespace kv6::physical
