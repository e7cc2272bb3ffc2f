#include "ui/edit/lanes/LaneOverviewState.h"

#include "ui/edit/lanes/DetailLaneState.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

void LaneOverviewState::repaintAll()
{
    if (sink != nullptr)
        sink->repaintAll();
}

void LaneOverviewState::invalidateAll()
{
    ++revision;
    for (auto& l : lanes)
        l.cache.dirtyFrom = std::numeric_limits<std::int64_t>::max();
}

void LaneOverviewState::setPlayhead(bool active, std::int64_t sample, std::uint64_t key)
{
    if (active && key == playhead.key && playhead.active) {
        if (sample == playhead.sample)
            return;
        const std::int64_t old = playhead.sample;
        playhead.sample = sample;
        repaintSampleSpan(std::min(old, sample), std::max(old, sample));
        return;
    }
    if (active) {
        playhead.key = key;
        for (std::size_t l = 0; l < lanes.size(); ++l)
            playhead.extents[l] = static_cast<std::int64_t>(lanes[l].rowA.size()) * lanes[l].samplesPerRecord;
        playhead.active = true;
        playhead.sample = sample;
        repaintAll();
        return;
    }
    if (playhead.active) {
        playhead.active = false;
        repaintAll();
    }
}

void LaneOverviewState::repaintSampleSpan(std::int64_t a, std::int64_t b)
{
    if (focusEmpty() || width <= 0) {
        repaintAll();
        return;
    }
    const double w = width;
    const double g = std::floor(compact ? 89.024 : w / 1000.0 * 104.0);
    const double l = w - g;
    if (l < 1.0)
        return;
    if (timelineLength >= 0 && playhead.active) {
        std::int64_t limit = 0;
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            const std::int64_t rows = static_cast<std::int64_t>(lanes[i].rowA.size()) * lanes[i].samplesPerRecord;
            limit = std::max(limit, std::max(playhead.extents[i], std::min(rows, timelineLength)));
        }
        b = std::min(b, limit);
    }
    if (b < a)
        return;
    const double o = (static_cast<double>(focusEnd) - static_cast<double>(focusStart)) / l;
    const double m = std::ceil(std::ldexp(1.0, zoomStep(o)) / std::max(o, 1e-9) * 2.0);
    const auto column = [](double x) { return std::isnan(x) ? 0.0 : std::clamp(x, -1e9, 1e9); };
    double left = std::max(g, column(std::floor((static_cast<double>(a) - static_cast<double>(focusStart)) / o + g)) - m - 6.0);
    double right = std::min(g + l, column(std::ceil((static_cast<double>(b) - static_cast<double>(focusStart)) / o + g)) + m + 6.0);
    if (!(left < right))
        return;
    right = std::min(right, w);
    left = std::max(left, 0.0);
    if (right > left && height > 0) {
        if (sink != nullptr)
            sink->repaintColumns(static_cast<int>(left), static_cast<int>(right));
        ++partialRepaints;
    }
}

}  // namespace kv6::ui::edit
