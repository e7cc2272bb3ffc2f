#pragma once
// Edits of the parked strip set: the lane settings of the input-mode family that is
// not playing, kept in the mode strip records until a switch of family applies them.
// Set 1 is the Kit family's (six lane entries and six articulation strips), set 0 the
// Live and Drum family's (one entry, for the single-kit lane, and six strips).
// Writes into the set that plays are refused: its values are the live parameters.
#include "state/StateModel.h"
#include "state/kitload/ModeStrips.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::state::kit {

// One row of the lane panel's parameter table: the suffix, whether the parameter is
// an on/off one, whether it is written only while the lane envelope is on, and the
// lane record field it mirrors (read, and written back from a parameter value).
struct PanelRow {
    const char* suffix;
    bool boolean;
    bool envelopeOnly;
    float (*read)(const EditPanelLane&);
    void (*write)(EditPanelLane&, float);
};
inline constexpr int kPanelRows = 40;
// The 40 rows in their fixed order: "art.sel"; level, mute, solo, trim, vcurve of
// layers 1 to 6; "curvelink"; the four dynamics rows; "env.on" and the three
// envelope-only rows. Any thread, wait-free.
const std::array<PanelRow, kPanelRows>& panelRows() noexcept;

// Where a parked edit lands: which set plays and which lane is the single-kit lane.
struct ParkedScope {
    ModeStripRecords& records;
    bool kitModeActive = true;  // set 1 plays
    int singleKitLane = 1;      // the lane set 0's entry belongs to
};

// The answers of writeParkedParameter.
enum class ParkedAnswer : int { written = 0, notParked = 1, refused = 2 };

// The lane (0..5) of a lane parameter id ("kick.layer1.level"), or -1.
// Any thread, wait-free.
int laneOfParameter(std::string_view id) noexcept;

// Writes a lane parameter's value into the parked set: articulation and split
// parameters go to the lane's articulation strip, the other lane parameters to its
// entry (set 0: only the single-kit lane's). A value equal to the parameter's
// default removes the override, as a capture would not keep it.
// written: stored; refused: not finite, or no parked place in use for it;
// notParked: unknown id, a global or kit/stack parameter, a set other than 0 or 1,
// or the set that plays. Message thread; allocates.
ParkedAnswer writeParkedParameter(ParkedScope scope, int set, std::string_view id, float value);

// The parked value of a lane parameter: the override, or the default while its
// parked place is in use; none when the set plays, the id is unknown or nothing is
// parked for it. Message thread.
std::optional<float> readParkedParameter(ParkedScope scope, int set, std::string_view id);

// The parked entry of a lane in a set (set 1: the lane's; set 0: the single entry,
// only for the single-kit lane), when it is in use; null for the set that plays.
// Message thread.
LaneModeEntry* parkedEntry(ParkedScope scope, int set, int lane) noexcept;
// The lane's parked articulation strip of a set when it is in use, else null.
ArticulationStrip* parkedStrip(ParkedScope scope, int set, int lane) noexcept;

// Adds or replaces the value of `suffix` in a list of values by suffix; the default
// removes it (NaN on either side never equals it). Any thread; allocates.
template <class Value>
void setSuffixValue(std::vector<Value>& values, std::string_view suffix, float value, float defaultValue)
{
    auto it = values.begin();
    while (it != values.end() && it->suffix != suffix)
        ++it;
    if (value == defaultValue) {
        if (it != values.end())
            values.erase(it);
        return;
    }
    if (it != values.end())
        it->value = value;
    else
        values.push_back(Value{std::string(suffix), value});
}
inline void setOverride(std::vector<ParamValue>& values, std::string_view suffix, float value, float defaultValue)
{
    setSuffixValue(values, suffix, value, defaultValue);
}

// A lane record with the parked set's values laid over the live one: each override
// of the entry and the strip replaces the field it mirrors, a missing override reads
// as the parameter's default, and the strip carries the articulation block. A null
// entry or strip leaves its fields as they were. Any thread; allocates.
EditPanelLane parkedLaneRecord(int lane, const EditPanelLane& live, const LaneModeEntry* entry,
                               const ArticulationStrip* strip);

// The articulation block (the four zone bytes, the ladder word, cuts and order) of a
// lane record into a strip, and whether two lane records' blocks differ.
// Any thread, wait-free.
void storeArticulationBlock(ArticulationStrip& strip, const EditPanelLane& lane) noexcept;
bool articulationBlockDiffers(const EditPanelLane& a, const EditPanelLane& b) noexcept;

}  // namespace kv6::state::kit
