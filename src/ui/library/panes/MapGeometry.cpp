/*
 * Converts points between the map's field and pane pixels, finds the view that frames a set of
 * dots, and spreads dot ranks over 0 to 1. Both transforms share one base scale, so they stay
 * exact inverses up to rounding. Fitting takes two steps: fitBox gathers the bounds from the
 * model, then fitView turns them into a zoom and centre.
 */
#include "ui/library/panes/MapGeometry.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::library {

double mapBaseScale(double width, double height) noexcept
{
    // The smaller ratio lets the entire field fit at zoom 1. Raising the sides to 1 keeps the
    // scale above zero, which mapToWorld divides by.
    return std::min(std::max(width, 1.0) / kMapFieldW, std::max(height, 1.0) / kMapFieldH);
}

MapPoint mapToScreen(const MapView& v, double width, double height, MapPoint w) noexcept
{
    const double s = mapBaseScale(width, height) * v.zoom;
    return {(w.x - v.centreX) * s + width / 2.0, (w.y - v.centreY) * s + height / 2.0};
}

MapPoint mapToWorld(const MapView& v, double width, double height, MapPoint p) noexcept
{
    // The zoom must not be zero here. In a 1000 x 520 pane at zoom 2, centred on 500, pixel x 700
    // gives 200 / 2 + 500 = 600.
    const double s = mapBaseScale(width, height) * v.zoom;
    return {(p.x - width / 2.0) / s + v.centreX, (p.y - height / 2.0) / s + v.centreY};
}

int mapDotRadius(bool compact) noexcept { return compact ? 5 : 7; }

int mapPickRadius(bool compact) noexcept { return std::max(compact ? 7 : 9, 8); }

int mapFitMargin(bool compact) noexcept
{
    const double r = mapDotRadius(compact);
    return 2 * (static_cast<int>(std::ceil(std::max(7.0 + r + 0.5, 2.0 * r + 2.0))) + 1);
}

std::optional<MapBox> fitBox(LibraryViewModel& model)
{
    std::optional<MapBox> box;
    const auto take = [&box](const MapPoint& p) {
        // A NaN or infinite coordinate would spoil the bounds and, through them, the zoom.
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return;
        if (!box)
            box = MapBox{p.x, p.y, p.x, p.y};
        box->x0 = std::min(box->x0, p.x);
        box->y0 = std::min(box->y0, p.y);
        box->x1 = std::max(box->x1, p.x);
        box->y1 = std::max(box->y1, p.y);
    };
    for (std::int32_t i : model.visibleOrder()) {
        const ZemEntry& e = model.visibleRows[static_cast<std::size_t>(i)];
        if (e.hasMapPos)
            take(e.mapPos);
    }
    const std::size_t c = std::min<std::size_t>(model.currentClass, 5);
    if (model.anchorShown[c])
        take(model.anchor[c]);
    return box;
}

std::optional<MapView> fitView(const MapBox& box, double width, double height, int margin) noexcept
{
    if (!(width > 0.0) || !(height > 0.0))
        return std::nullopt;
    const double b = mapBaseScale(width, height);
    const double bw = box.x1 - box.x0, bh = box.y1 - box.y0;
    // Infinity means no side has limited the zoom yet; a lone dot has no extent, leaves it so and
    // ends at 8.
    double zoom = INFINITY;
    if (bw > 0.0)
        zoom = std::min(zoom, std::max(1.0, width - margin) / (b * bw));
    if (bh > 0.0)
        zoom = std::min(zoom, std::max(1.0, height - margin) / (b * bh));
    if (!std::isfinite(zoom) || !(zoom > 0.0))
        zoom = 8.0;
    return MapView{zoom, (box.x0 + box.x1) / 2.0, (box.y0 + box.y1) / 2.0};
}

std::vector<float> rankFractions(const std::vector<RankedDot>& dots)
{
    std::vector<std::pair<double, std::size_t>> order;
    for (std::size_t i = 0; i < dots.size(); ++i)
        if (!dots[i].unclassified && dots[i].rank >= 0.0)
            order.emplace_back(dots[i].rank, i);
    // Distances are used only when no dot has a rank; negating them sorts the nearest last, where
    // the fraction is 1.
    if (order.empty())
        for (std::size_t i = 0; i < dots.size(); ++i)
            if (!dots[i].unclassified && std::isfinite(dots[i].distance))
                order.emplace_back(-dots[i].distance, i);
    std::sort(order.begin(), order.end());
    std::vector<float> out(dots.size(), -1.0f);
    const std::size_t n = order.size();
    // Ranks 0.2, 0.9, 0.5 give 0, 1, 0.5. Equal ranks still get different fractions, as position
    // counts, not value.
    for (std::size_t k = 0; k < n; ++k)
        out[order[k].second] = n == 1 ? 1.0f : static_cast<float>(static_cast<double>(k) / static_cast<double>(n - 1));
    return out;
}

}  // namespace kv6::ui::library
