/*
 * Places points on a map with a fixed anchor per category, so that a category stays around its
 * anchor whatever the data. seedFixedCategoryMap derives a scale, the category means and a spread
 * from the points, then calls placeOnFixedCategoryMap for the points and the optional reference.
 * The same parameters can place further points later without moving the existing ones. A result is
 * usable only when done is set; cancellation sets cancelled, and bad input or a number that is not
 * finite leaves both unset.
 */
#include "analysis/physical/FixedCategoryMap.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kv6::lib {

namespace categorymap {

struct Cancelled {};

bool finite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

}  // namespace categorymap

std::array<double, 2> placeOnFixedCategoryMap(double x, double y, const FixedCategoryMapParams& params,
                                              std::uint8_t category)
{
    const auto& anchor = kCategoryAnchors[category > 4 ? 5 : category];
    // Category 5 and categories that had no points when seeding are measured from the global mean.
    const auto& m = category < 5 && params.categoryPresent[category] ? params.categoryMeans[category] : params.globalMean;
    const double s = params.coordinateScale;
    // Dividing by the largest magnitude keeps very large coordinates from overflowing, and the
    // common factor d cancels in the result. With scale 10, mean 0, spread 4 and the point (30,
    // 0), d is 1/3, hx is 1 and l is 5/3, so the point lands 60 to the side of its anchor. The
    // offset approaches 100 for far points but does not exceed it beyond rounding.
    const double g = std::max({std::fabs(x), std::fabs(y), s});
    const double d = s / g;
    const double hx = x / g - d * m[0];
    const double hy = y / g - d * m[1];
    const double l = std::hypot(std::hypot(hx, hy), d * params.spread);
    if (l == 0.0)
        return anchor;
    return {anchor[0] + 100.0 * hx / l, anchor[1] + 100.0 * hy / l};
}

FixedCategoryMap seedFixedCategoryMap(const std::vector<FixedCategoryMapPoint>& points,
                                      const std::optional<FixedCategoryMapReference>& reference,
                                      const std::function<bool()>& cancel)
{
    FixedCategoryMap out;
    const auto stop = [&](std::size_t i) {
        if (i % 128 == 0 && cancel && cancel()) {
            out.cancelled = true;
            return true;
        }
        return false;
    };
    // Rejecting categories above 5 here also protects the six-element arrays indexed by category
    // below.
    if (reference && (!categorymap::finite(reference->x, reference->y) || reference->category > 5))
        return out;
    for (const auto& p : points)
        if (!categorymap::finite(p.x, p.y) || p.category > 5)
            return out;
    if (points.empty()) {
        if (reference)
            out.reference = kCategoryAnchors[reference->category > 4 ? 5 : reference->category];
        out.done = true;
        return out;
    }

    const std::size_t n = points.size();
    std::array<std::size_t, 6> count{};
    std::array<bool, 6> sameInCategory{true, true, true, true, true, true};
    std::array<std::size_t, 6> firstOf{};
    bool allSame = true;
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = points[i];
        if (count[p.category] == 0)
            firstOf[p.category] = i;
        else if (points[firstOf[p.category]].x != p.x || points[firstOf[p.category]].y != p.y)
            sameInCategory[p.category] = false;
        if (points[0].x != p.x || points[0].y != p.y)
            allSame = false;
        ++count[p.category];
        s = std::max({s, std::fabs(p.x), std::fabs(p.y)});
    }
    // With all points at the origin the scale would be 0 and the divisions by it invalid.
    if (s == 0.0)
        s = 1.0;

    // Floating-point sums depend on their order. Adding the points in sorted order gives the same
    // parameters however the caller arranged them.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::size_t comparisons = 0;
    try {
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            // Throwing is the way out of std::sort when the caller cancels; the exception is
            // caught right below.
            if (++comparisons % 2048 == 0 && cancel && cancel())
                throw categorymap::Cancelled{};
            const auto& p = points[a];
            const auto& q = points[b];
            if (p.x != q.x)
                return p.x < q.x;
            if (p.y != q.y)
                return p.y < q.y;
            return p.category < q.category;
        });
    } catch (const categorymap::Cancelled&) {
        out.cancelled = true;
        return out;
    }

    FixedCategoryMapParams params;
    params.coordinateScale = s;
    for (std::size_t k = 0; k < n; ++k) {
        if (stop(k))
            return out;
        const auto& p = points[order[k]];
        const double ux = p.x / s, uy = p.y / s;
        params.categoryMeans[p.category][0] += ux / static_cast<double>(count[p.category]);
        params.categoryMeans[p.category][1] += uy / static_cast<double>(count[p.category]);
        params.globalMean[0] += ux / static_cast<double>(n);
        params.globalMean[1] += uy / static_cast<double>(n);
    }
    // Where all points of a category coincide, the summed mean may be off by rounding. Copying the
    // point makes its distances exactly 0, which the test of within below relies on.
    for (std::size_t c = 0; c < 6; ++c) {
        params.categoryPresent[c] = count[c] > 0;
        if (count[c] > 0 && sameInCategory[c])
            params.categoryMeans[c] = {points[firstOf[c]].x / s, points[firstOf[c]].y / s};
    }
    if (allSame)
        params.globalMean = {points[0].x / s, points[0].y / s};

    double within = 0.0, total = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        if (stop(k))
            return out;
        const auto& p = points[order[k]];
        const double ux = p.x / s, uy = p.y / s;
        const auto& c = p.category < 5 && params.categoryPresent[p.category] ? params.categoryMeans[p.category] : params.globalMean;
        within += ((ux - c[0]) * (ux - c[0]) + (uy - c[1]) * (uy - c[1])) / static_cast<double>(n);
        total += ((ux - params.globalMean[0]) * (ux - params.globalMean[0]) +
                  (uy - params.globalMean[1]) * (uy - params.globalMean[1])) / static_cast<double>(n);
    }
    // If the points of each category coincide, within is 0 and the spread around the global mean
    // is used: (1, 0) and (-1, 0) in categories 0 and 1 give total 1. If that is 0 too, the spread
    // is 1, so placing never divides by zero spread.
    const double v = within > 0.0 ? within : total;
    if (v > 0.0 && !std::isfinite(std::sqrt(v)))
        return out;
    params.spread = v > 0.0 ? std::sqrt(v) : 1.0;

    out.positions.resize(n);
    // Positions follow the caller's order of points, not the sorted one.
    for (std::size_t i = 0; i < n; ++i) {
        if (stop(i))
            return out;
        out.positions[i] = placeOnFixedCategoryMap(points[i].x, points[i].y, params, points[i].category);
        if (!categorymap::finite(out.positions[i][0], out.positions[i][1]))
            return FixedCategoryMap{};
    }
    if (reference) {
        // The reference is placed with the finished parameters and has no influence on them.
        const auto r = placeOnFixedCategoryMap(reference->x, reference->y, params, reference->category);
        if (!categorymap::finite(r[0], r[1]))
            return FixedCategoryMap{};
        out.reference = r;
    }
    if (cancel && cancel()) {
        out.cancelled = true;
        return out;
    }
    out.params = params;
    out.done = true;
    return out;
}

}  // namespace kv6::lib
