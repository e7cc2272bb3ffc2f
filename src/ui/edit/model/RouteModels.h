#pragma once
// What the lane card's articulation routing controls show on the hi-hat and tom
// lanes: the routing mode, each route chip's menu, and the pedal ribbon's rungs and
// cuts. Pure functions here; the model's readers of a lane are on EditViewModel.
// Any thread; they allocate only their results.
#include "midi/NoteMapState.h"
#include "ui/edit/model/EditBackend.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::ui::edit {

// Chip item ids.
inline constexpr std::int32_t kChipOwnZem = 900, kChipChooseZem = 901, kChipUseLaneZem = 902, kChipRungSample = 903;

struct RouteChipItem {
    std::int32_t id = 0;
    std::string text;
    bool separatorBefore = false;
    bool operator==(const RouteChipItem&) const = default;
};

struct RouteChipModel {
    std::vector<RouteChipItem> items;
    std::int32_t selected = 1;
    bool enabled = true;
    std::string tooltip;
};

// The pedal ribbon's content: rungs from closed up, their names, one cut between
// each pair of rungs and whether the ladder sets it.
struct RibbonModel {
    std::vector<int> rungs;
    std::vector<std::string> rungNames;
    std::vector<float> cuts;
    std::vector<bool> cutSet;
};

// 0 no routing controls, 1 AUTO off or no kit, 2 hi-hat with AUTO on, 3 toms with AUTO on.
enum class RouteMode : int { none = 0, manual = 1, hatAuto = 2, tomAuto = 3 };

// The card's routing mode: eligible on lanes 2 and 3 while stacking is enabled, then
// by the note map's AUTO flag of the lane and whether a kit is loaded.
RouteMode routeModeOf(int lane, bool stackingEnabled, const midi::NoteMapState& noteMap, bool kitLoaded);
// The number of route chips a mode shows.
int routeChipCount(RouteMode mode) noexcept;
// The label of a chip ("CLOSED" ... "OPEN" on the hi-hat, "FLOOR" ... "HIGH" on the toms).
const char* routeChipLabel(RouteMode mode, int chip) noexcept;

// The ladder's rungs: the stored ladder (each in-use articulation once), else the
// in-use articulations allowed by the mask; without the claimed ones unless that
// leaves none.
std::vector<int> ladderRungs(const std::array<std::uint8_t, 16>& ladderOrder, std::uint16_t allowedMask,
                             const std::vector<bool>& inUse, std::uint16_t claimedMask);

// A band's own kit as the chips name it: the name, " · " and the detail when there is one.
std::string ownZemDisplayName(const EditBackend::ClassSlotInfo& ownKit);

// ASCII letters upper-cased byte by byte; everything else kept.
std::string upperAscii(std::string text);

}  // namespace kv6::ui::edit
