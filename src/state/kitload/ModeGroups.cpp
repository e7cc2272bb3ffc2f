#include "state/kitload/ModeGroups.h"

#include "state/kitload/SavedStacks.h"

#include <algorithm>

namespace kv6::state {
namespace {

ModeStack liveModeStackOf(const kit::LaneStackRoom& stacks, int lane)
{
    kit::LaneStackState live;
    kit::captureLaneStackState(live, stacks, lane);
    return savedModeStack(live);
}

int laneOrInput(int lane, int input) noexcept
{
    return lane >= 0 && lane <= 5 ? lane : std::clamp(input, 0, 5);
}

}  // namespace

void captureModeGroups(PluginStateModel& model, const ModeGroupRooms& r)
{
    ModeZems& zems = model.modeZems;
    ModeStackSet& set = model.modeStacks;
    const int input = std::clamp(r.inputLane, 0, 5);
    zems.present = 1;
    if (r.kitMode) {
        for (int lane = 0; lane < kLanes; ++lane) {
            zems.kitPaths[static_cast<std::size_t>(lane)] = namedKitPath(r.road.laneKit(lane));
            set.kitStacks[static_cast<std::size_t>(lane)] = liveModeStackOf(r.stacks, lane);
        }
        zems.singleLane = static_cast<std::uint8_t>(laneOrInput(r.road.singlePendingLane, input));
        zems.singlePath = r.road.singlePendingPath;
        if (r.stacks.singleParked.present != 0)
            set.singleStack = savedModeStack(r.stacks.singleParked);
    } else {
        for (int lane = 0; lane < kLanes; ++lane) {
            zems.kitPaths[static_cast<std::size_t>(lane)] = r.road.kitStripPaths[static_cast<std::size_t>(lane)];
            const kit::LaneStackState& parked = r.stacks.kitParked[static_cast<std::size_t>(lane)];
            if (parked.present != 0)
                set.kitStacks[static_cast<std::size_t>(lane)] = savedModeStack(parked);
        }
        zems.singleLane = static_cast<std::uint8_t>(input);
        zems.singlePath = namedKitPath(r.road.laneKit(input));
        set.singleStack = liveModeStackOf(r.stacks, input);
    }
    set.present = 1;
}

void parkModeGroups(const PluginStateModel& model, ModeGroupRooms& r)
{
    const ModeZems& zems = model.modeZems;
    const ModeStackSet& set = model.modeStacks;
    if (r.kitMode) {
        if (zems.present != 0) {
            r.road.singlePendingLane = laneOrInput(zems.singleLane, r.inputLane);
            r.road.singlePendingPath = zems.singlePath;
            // The input mode's next application loads the parked kit.
            r.road.reloadArmed = r.road.reloadArmed || !zems.singlePath.empty();
        }
        if (set.present != 0 && set.singleStack.present != 0)
            r.stacks.singleParked = liveModeStack(set.singleStack);
        return;
    }
    if (zems.present != 0) {
        r.road.kitStripPaths = zems.kitPaths;
        for (const std::string& path : zems.kitPaths)
            r.road.reloadArmed = r.road.reloadArmed || !path.empty();
    }
    if (set.present != 0)
        for (std::size_t lane = 0; lane < r.stacks.kitParked.size(); ++lane)
            if (set.kitStacks[lane].present != 0)
                r.stacks.kitParked[lane] = liveModeStack(set.kitStacks[lane]);
}

}  // namespace kv6::state
