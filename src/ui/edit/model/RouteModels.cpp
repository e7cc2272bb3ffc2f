/*
 * Turns lane state into what the routing controls display, keeping no state of its own. The mode
 * from routeModeOf is the input to routeChipCount and routeChipLabel, while ladderRungs works out
 * the ribbon's articulations from a stored order or from masks. The two text helpers build display
 * strings.
 */
#include "ui/edit/model/RouteModels.h"

#include "ui/edit/model/DrumChoice.h"

#include <algorithm>

namespace kv6::ui::edit {

RouteMode routeModeOf(int lane, bool stackingEnabled, const midi::NoteMapState& noteMap, bool kitLoaded)
{
    if (!stackingEnabled || (lane != 2 && lane != 3))
        return RouteMode::none;
    const bool autoOn = lane == 2 ? noteMap.map.hatAuto != 0 : noteMap.map.tomsAuto != 0;
    if (!autoOn || !kitLoaded)
        return RouteMode::manual;
    return lane == 2 ? RouteMode::hatAuto : RouteMode::tomAuto;
}

int routeChipCount(RouteMode mode) noexcept
{
    return mode == RouteMode::hatAuto ? 3 : mode == RouteMode::tomAuto ? 4 : 0;
}

const char* routeChipLabel(RouteMode mode, int chip) noexcept
{
    return bandName(mode == RouteMode::hatAuto ? 1 : 2, chip);
}

std::vector<int> ladderRungs(const std::array<std::uint8_t, 16>& ladderOrder, std::uint16_t allowedMask,
                             const std::vector<bool>& inUse, std::uint16_t claimedMask)
{
    std::vector<int> rungs;
    // A zero first entry means no stored ladder. A stored one keeps its order and drops repeats:
    // 3, 1, 3 gives 3, 1 when both are usable.
    if (ladderOrder[0] != 0) {
        for (const int n : ladderOrder)
            if (usableSample(n, inUse) && std::find(rungs.begin(), rungs.end(), n) == rungs.end())
                rungs.push_back(n);
    } else {
        // Bit i stands for articulation i + 1: mask 5 with three in use gives 1 and 3.
        for (std::size_t i = 0; i < std::min<std::size_t>(inUse.size(), 16); ++i)
            if (inUse[i] && (allowedMask == 0 || (allowedMask & (1u << i)) != 0))
                rungs.push_back(static_cast<int>(i) + 1);
    }
    if (claimedMask != 0) {
        std::vector<int> kept;
        for (const int n : rungs)
            if ((claimedMask & (1u << (n - 1))) == 0)
                kept.push_back(n);
        if (!kept.empty())
            rungs = std::move(kept);
    }
    return rungs;
}

std::string ownZemDisplayName(const EditBackend::ClassSlotInfo& ownKit)
{
    if (ownKit.articulationName.empty())
        return ownKit.fileName;
    return ownKit.fileName + " \xC2\xB7 " + ownKit.articulationName;
}

std::string upperAscii(std::string text)
{
    // Bytes of multi-byte UTF-8 characters lie outside a to z, so they pass unchanged.
    for (auto& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace kv6::ui::edit
