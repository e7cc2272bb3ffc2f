/*
 * Builds three callbacks that let a level slider write straight to a lane's main kit. Begin stores
 * the row's level in an array the callbacks share, set writes the scaled value while dragging, and
 * end either puts the stored level back or records one history step. Begin therefore has to run
 * before end for the same row.
 */
#include "ui/edit/panels/LiveRoomLevels.h"

#include "ui/edit/model/Commands.h"
#include "ui/edit/panels/PanelCommands.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace kv6::ui::edit {

namespace {

constexpr std::uint8_t kLayerLevel = 5;

bool handled(int lane, int row) { return row >= 0 && row <= 5 && lane >= 0 && lane <= 5; }

}  // namespace

LiveRoomLevelHooks makeLiveRoomLevelHooks(EditViewModel& model, int lane, std::function<double(int)> fullLevel)
{
    // The level each row had when its drag began.
    auto started = std::make_shared<std::array<float, 6>>();
    // Slot -1 addresses the lane's main kit, so the writes below pass key 0.
    const LayerRef target{lane, -1};
    EditViewModel* m = &model;
    const auto current = [m, lane](int row) { return readPanelValue(*m, std::clamp(lane, 0, 5), kLayerLevel, row); };

    LiveRoomLevelHooks hooks;
    hooks.liveLevelBegin = [m, lane, started, current](int row) {
        if (!handled(lane, row))
            return;
        // The panel state is refreshed first, so the stored level is the current one.
        m->refreshPanelState();
        (*started)[static_cast<std::size_t>(row)] = current(row);
    };
    hooks.liveLevelSet = [m, lane, target, fullLevel](int row, double percent) {
        if (!handled(lane, row))
            return;
        const double full = fullLevel ? fullLevel(row) : 1.0;
        double value = 0.0;
        if (std::isfinite(percent)) {
            // The slider's percentage is divided by the full level: 50 with a full level of 2
            // stores 25. A full level of 1 or less, or one that is not finite, counts as 1.
            const double x = percent < 0.0 ? 0.0 : std::min(percent, 100.0) / 100.0;
            const double g = std::isfinite(full) && full > 1.0 ? full : 1.0;
            value = std::clamp(x / g * 100.0, 0.0, 100.0);
        }
        m->setPanelValue(target, 0, kLayerLevel, row, static_cast<float>(value));
    };
    hooks.liveLevelEnd = [m, lane, target, started, current](int row, bool commit) {
        if (!handled(lane, row))
            return;
        const float before = (*started)[static_cast<std::size_t>(row)];
        // A cancelled drag restores the level and leaves no history step.
        if (!commit) {
            m->setPanelValue(target, 0, kLayerLevel, row, before);
            return;
        }
        const float after = current(row);
        if (after == before)
            return;
        auto command = std::make_unique<cmds::PanelCmd>();
        command->field = kLayerLevel;
        command->row = row;
        command->target = target;
        command->before = before;
        command->after = after;
        // The drag has already written the level, so the first perform must not write it again.
        command->appliedLive = true;
        std::unique_ptr<EditCmdBase> owned = std::move(command);
        m->run(owned, true, "Panel setting");
    };
    return hooks;
}

}  // namespace kv6::ui::edit
