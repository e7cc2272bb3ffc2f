// The kit editor follows its lane: when the processor puts another kit into the lane
// (or a save rewrote the file), the overlay reads the kit again and shows it.
#include "format/ReaderPolicy.h"
#include "ui/zemedit/ZemEditOverlay.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::zemedit {

namespace logic {

VelocityHistogram velocityHistogram(std::span<const float> velocities) noexcept
{
    VelocityHistogram h;
    for (const float v : velocities) {
        const double raw = std::trunc(static_cast<double>(v) * 127.0 + 0.5);
        // NaN and anything below the scale count as the softest bin.
        const int bin = raw >= 0.0 ? static_cast<int>(std::min(raw, 127.0)) : 0;
        const std::uint32_t n = ++h.counts[static_cast<std::size_t>(bin)];
        h.largest = std::max(h.largest, n);
    }
    return h;
}

}  // namespace logic

void ZemEditOverlay::syncContentFlag()
{
    const bool flag = evaluateContentFlag();
    if (flag == contentFlag)
        return;
    contentFlag = flag;
    if (deps.onContentChanged)
        deps.onContentChanged(flag);
}

void ZemEditOverlay::reloadKit()
{
    // The history's commands hold indices into the model that is replaced.
    history.clearUndoHistory();
    if (!deps.kitPath.empty()) {
        if (deps.sourceModel != nullptr)
            viewModel.setSource(deps.sourceModel, deps.kitPath);
        else
            viewModel.load(deps.kitPath, fmt::Zem6ReaderPolicy{});
    } else {
        viewModel.reset();
        viewModel.rebuildRows();
        viewModel.loadState = 1;
        viewModel.auxFlagA = 0;
        viewModel.auxFlagB = 0;
        viewModel.sourceText.clear();
    }
    viewModel.velocities = logic::velocityHistogram(deps.laneHitVelocities);
    rebuildStructure();
    syncContentFlag();
}

}  // namespace kv6::ui::zemedit
