#pragma once
// The layout of the library similarity map: each drum category's dots gather
// around its fixed anchor, offset by their projected descriptors, never 100
// layout units or more from it. Sums run in sorted order, so the same points in
// any input order give a bit-identical layout.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kv6::lib {

struct FixedCategoryMapPoint {
    double x = 0.0, y = 0.0;
    std::uint8_t category = 5;  // drum type 0..5
};
using FixedCategoryMapReference = FixedCategoryMapPoint;

struct FixedCategoryMapParams {
    double coordinateScale = 1.0;
    double spread = 1.0;
    std::array<std::array<double, 2>, 6> categoryMeans{};
    std::array<bool, 6> categoryPresent{};
    std::array<double, 2> globalMean{};
};

struct FixedCategoryMap {
    std::vector<std::array<double, 2>> positions;  // layout coordinates, input order
    std::optional<std::array<double, 2>> reference;
    std::optional<FixedCategoryMapParams> params;
    bool done = false;
    bool cancelled = false;
};

// Layout anchors of kick, snare, hat, toms, cymbals; any other category (500, 260).
inline constexpr std::array<std::array<double, 2>, 6> kCategoryAnchors{
    {{130.0, 150.0}, {240.0, 330.0}, {420.0, 240.0}, {560.0, 330.0}, {700.0, 180.0}, {500.0, 260.0}}};
// Map coordinates = (layout - kMapOffset) / kMapScale.
inline constexpr double kMapScale = 30.01961508830487;
inline constexpr std::array<double, 2> kMapOffset{500.0, 260.0};

// Lays the points out; cancel (may be empty) is polled every 128 points of each
// pass and every 2048 comparisons of the sort. Not done for a point or reference
// that is not finite or of a category above 5. Any thread; allocates.
FixedCategoryMap seedFixedCategoryMap(const std::vector<FixedCategoryMapPoint>& points,
                                      const std::optional<FixedCategoryMapReference>& reference,
                                      const std::function<bool()>& cancel);

// The layout position of (x, y) of a category under the params. Any thread; no allocation.
std::array<double, 2> placeOnFixedCategoryMap(double x, double y, const FixedCategoryMapParams& params,
                                              std::uint8_t category);

}  // namespace kv6::lib
