/*
 * Finds the dot under a point by scanning the library rows of six classes, then the community dots
 * that communityItems lists. Results are class and row indexes, not pointers, so they fit only the
 * lists as they stood during the call. The point and radius must be in the units of mapPos, since
 * distances are taken without any conversion.
 */
#include "ui/library/panes/MapHitTest.h"

#include <cmath>

namespace kv6::ui::library {

namespace {

double squaredDistance(const MapPoint& p, double x, double y)
{
    const double dx = p.x - x, dy = p.y - y;
    return dx * dx + dy * dy;
}

}  // namespace

std::vector<MapDotRef> communityItems(LibraryViewModel& model)
{
    std::vector<MapDotRef> out;
    // With a multiple selection the list is empty, so mapHitTest cannot return a community dot
    // either.
    if (model.multiSelection)
        return out;
    const int family = model.effectiveFamily();
    for (int c = 0; c < 6; ++c) {
        if (familyOfClass(c) != family)
            continue;
        const auto& list = model.communityRows[static_cast<std::size_t>(c)];
        for (std::size_t r = 0; r < list.size(); ++r)
            if (list[r].hasMapPos && model.passesFilters(list[r], c))
                out.push_back({c, static_cast<std::int32_t>(r), true});
    }
    return out;
}

MapDotRef mapHitTest(LibraryViewModel& model, double x, double y, double radius)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(radius) || radius <= 0.0)
        return {};
    const double limit = radius * radius;
    const int family = model.effectiveFamily();
    const auto selected = model.sourceOfVisible(model.selectedIndex);
    MapDotRef best;
    double bestD = limit;
    int bestPriority = -1;
    for (int c = 0; c < 6; ++c) {
        const auto& list = model.rows[static_cast<std::size_t>(c)];
        for (std::size_t r = 0; r < list.size(); ++r) {
            const ZemEntry& e = list[r];
            if (!e.hasMapPos || !model.passesFilters(e, c))
                continue;
            const double d = squaredDistance(e.mapPos, x, y);
            // A dot exactly at the radius is a miss, and the negated test also drops a NaN
            // distance.
            if (!(d < limit))
                continue;
            const bool isSelected = selected && selected->first == static_cast<std::uint32_t>(c) &&
                                    selected->second == static_cast<std::uint32_t>(r);
            // Priority settles only exact ties in distance: the selected row beats the current
            // family, which beats other families. On equal priority the first one scanned stays.
            const int priority = isSelected ? 2 : (familyOfClass(c) == family ? 1 : 0);
            if (d < bestD || (d == bestD && priority > bestPriority)) {
                best = {c, static_cast<std::int32_t>(r), false};
                bestD = d;
                bestPriority = priority;
            }
        }
    }
    MapDotRef community;
    double communityD = limit;
    for (const MapDotRef& item : communityItems(model)) {
        const double d = squaredDistance(
            model.communityRows[static_cast<std::size_t>(item.drumClass)][static_cast<std::size_t>(item.row)].mapPos, x, y);
        if (d < communityD) {
            community = item;
            communityD = d;
        }
    }
    // A community dot must be strictly nearer to win; at the same distance the library dot is
    // returned. With neither found, the result is the default reference.
    if (community.found() && (!best.found() || communityD < bestD))
        return community;
    return best;
}

}  // namespace kv6::ui::library
