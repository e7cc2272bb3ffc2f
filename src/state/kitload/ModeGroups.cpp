/*
 * Moves both input-mode families between the model and the places that hold them at run time. A
 * capture reads the playing family from the lanes and the other from the road's pending paths, the
 * parked stacks and, when given, the mode records; a park writes just the family that is not
 * playing. kitMode picks the side in both directions, so it must match what the lanes hold. The
 * converters come in pairs, one for each direction, and share one byte layout for articulation.
 */
#include "state/kitload/ModeGroups.h"

#include "state/kitload/SavedStacks.h"

#include <algorithm>
#include <cstring>

namespace kv6::state {
namespace {

// Marks the level state as saved, so a saved mode 0 (0x100) differs from nothing saved (0).
constexpr std::uint16_t kLevelStateSaved = 0x100;

// Takes the lane's live stack through a temporary LaneStackState, so a playing stack and a parked
// one reach the model through the same savedModeStack conversion.
ModeStack liveModeStackOf(const kit::LaneStackRoom& stacks, int lane)
{
    kit::LaneStackState live;
    kit::captureLaneStackState(live, stacks, lane);
    return savedModeStack(live);
}

// A lane within 0..5 wins; otherwise the input lane, forced into range. Lane -1 with input 7 gives
// 5, so the result can index a six-lane array.
int laneOrInput(int lane, int input) noexcept
{
    return lane >= 0 && lane <= 5 ? lane : std::clamp(input, 0, 5);
}

// The parked family's strips and articulation records from the road's
// records: only those the road holds.
void captureModeRecords(PluginStateModel& model, const ModeGroupRooms& r)
{
    const kit::ModeStripRecords& rec = *r.records;
    ModeStripSet& strips = model.modeStrips;
    ModeStackSet& set = model.modeStacks;
    // An absent entry leaves the model's strip alone. The set's present flag is raised by an entry
    // taken and is not lowered here.
    const auto takeEntry = [&strips](ModeStrip& to, const kit::LaneModeEntry& from) {
        if (!from.present)
            return;
        to = modeStripOf(from);
        strips.present = 1;
    };
    if (r.kitMode)
        takeEntry(strips.singleStrip, rec.singleEntry);
    else
        for (std::size_t lane = 0; lane < strips.kitStrips.size(); ++lane)
            takeEntry(strips.kitStrips[lane], rec.kitEntries[lane]);
    // While the Kit family plays, the single family is the parked one, so kitMode selects the
    // single records.
    const auto& parked = r.kitMode ? rec.singleArticulation : rec.kitArticulation;
    auto& records = r.kitMode ? set.singleArticulation : set.kitArticulation;
    for (std::size_t lane = 0; lane < records.size(); ++lane)
        if (parked[lane].present) {
            records[lane] = modeArticulationOf(parked[lane]);
            set.present = 1;
        }
}

// The road's records of the parked family from the model's strips and
// articulation records; a record the model does not hold leaves the road empty.
void parkModeRecords(const PluginStateModel& model, const ModeGroupRooms& r)
{
    kit::ModeStripRecords& rec = *r.records;
    const ModeStripSet& strips = model.modeStrips;
    const ModeStackSet& set = model.modeStacks;
    // Both the group's flag and the strip's own must be set; otherwise a default entry overwrites
    // what the road held, so settings from before the restore do not linger there.
    const auto entryOf = [&](const ModeStrip& strip) {
        return strips.present != 0 && strip.present != 0 ? laneModeEntryOf(strip, r.reverb) : kit::LaneModeEntry{};
    };
    if (r.kitMode)
        rec.singleEntry = entryOf(strips.singleStrip);
    else
        for (std::size_t lane = 0; lane < strips.kitStrips.size(); ++lane)
            rec.kitEntries[lane] = entryOf(strips.kitStrips[lane]);
    // Raised whether or not the model held any strip.
    rec.entriesValid = 1;
    auto& parked = r.kitMode ? rec.singleArticulation : rec.kitArticulation;
    const auto& records = r.kitMode ? set.singleArticulation : set.kitArticulation;
    for (std::size_t lane = 0; lane < parked.size(); ++lane)
        parked[lane] = set.present != 0 && records[lane].present != 0 ? articulationStripOf(records[lane])
                                                                        : kit::ArticulationStrip{};
}

std::vector<kit::ParamValue> paramValuesOf(const std::vector<StripValue>& values)
{
    std::vector<kit::ParamValue> out;
    out.reserve(values.size());
    for (const StripValue& v : values)
        out.push_back({v.suffix, v.value});
    return out;
}

std::vector<StripValue> stripValuesOf(const std::vector<kit::ParamValue>& values)
{
    std::vector<StripValue> out;
    out.reserve(values.size());
    for (const kit::ParamValue& v : values)
        out.push_back({v.suffix, v.value});
    return out;
}

// The 33 bytes are 2 for the ladder word, 15 cuts and 16 order bytes; the float carries the four
// zone bytes.
struct ArticulationBlock {
    float value = 0.0f;
    std::array<std::uint8_t, 33> bytes{};
};

ArticulationBlock blockOf(const std::array<std::uint8_t, 4>& zones, std::uint16_t ladderWord,
                          const std::array<std::uint8_t, 15>& cuts, const std::array<std::uint8_t, 16>& order) noexcept
{
    ArticulationBlock b;
    // Copies the bit pattern, not a number: the four zone bytes must come back unchanged through
    // the memcpy in modeArticulationOf.
    std::memcpy(&b.value, zones.data(), sizeof b.value);
    // Ladder word 0x1234 becomes 0x34, 0x12, whatever the machine's byte order.
    b.bytes[0] = static_cast<std::uint8_t>(ladderWord & 0xFF);
    b.bytes[1] = static_cast<std::uint8_t>(ladderWord >> 8);
    std::copy(cuts.begin(), cuts.end(), b.bytes.begin() + 2);
    // The cuts fill bytes 2 to 16, so the order starts at 17 and ends at 32.
    std::copy(order.begin(), order.end(), b.bytes.begin() + 2 + cuts.size());
    return b;
}

}  // namespace

kit::LaneModeEntry laneModeEntryOf(const ModeStrip& strip, const reverb::ReverbSlots* reverb)
{
    kit::LaneModeEntry e;
    e.present = strip.present != 0;
    e.values = paramValuesOf(strip.values);
    e.irIndex = strip.irIndex;
    e.irPath = strip.irPath;
    // The name is looked up only in a scanned library and for an index inside it; index -1, or 5
    // in a list of 5, leaves irName as constructed.
    if (reverb != nullptr && reverb->libraryScanned && strip.irIndex >= 0 &&
        static_cast<std::size_t>(strip.irIndex) < reverb->library.size())
        e.irName = reverb->library[static_cast<std::size_t>(strip.irIndex)].name;
    e.morphPath = strip.morphPath;
    // Mode 3 is stored as 0x103; without a saved mode the whole word is 0.
    e.savedLevelState = strip.hasRoomMixMode != 0 ? static_cast<std::uint16_t>(kLevelStateSaved | strip.roomMixMode) : 0;
    return e;
}

// irName has no place in the strip; laneModeEntryOf finds it again from the index.
ModeStrip modeStripOf(const kit::LaneModeEntry& entry)
{
    ModeStrip s;
    s.present = entry.present ? 1 : 0;
    s.values = stripValuesOf(entry.values);
    s.irIndex = entry.irIndex;
    s.irPath = entry.irPath;
    s.morphPath = entry.morphPath;
    s.hasRoomMixMode = (entry.savedLevelState & kLevelStateSaved) != 0 ? 1 : 0;
    // 0x103 gives back mode 3. Without the mark the low byte is ignored and the mode is 0.
    s.roomMixMode = s.hasRoomMixMode != 0 ? static_cast<std::uint8_t>(entry.savedLevelState & 0xFF) : 0;
    return s;
}

kit::ArticulationStrip articulationStripOf(const ModeArticulation& record)
{
    kit::ArticulationStrip s;
    s.present = record.present != 0;
    s.values = paramValuesOf(record.values);
    const ArticulationBlock b = blockOf(record.zoneArticulation, record.ladderWord, record.ladderCuts, record.ladderOrder);
    s.articulationValue = b.value;
    s.articulationBytes = b.bytes;
    return s;
}

ModeArticulation modeArticulationOf(const kit::ArticulationStrip& strip)
{
    ModeArticulation a;
    a.present = strip.present ? 1 : 0;
    a.values = stripValuesOf(strip.values);
    std::memcpy(a.zoneArticulation.data(), &strip.articulationValue, a.zoneArticulation.size());
    const auto& b = strip.articulationBytes;
    a.ladderWord = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    std::copy(b.begin() + 2, b.begin() + 2 + a.ladderCuts.size(), a.ladderCuts.begin());
    std::copy(b.begin() + 2 + a.ladderCuts.size(), b.end(), a.ladderOrder.begin());
    return a;
}

// Uses the layout of blockOf, so a table filled from a panel and a strip built from a record hold
// equal bytes for equal input.
void setArticulationBlock(kit::LaneLayerTable& table, const EditPanelLane& panel) noexcept
{
    const ArticulationBlock b = blockOf(panel.zoneArticulation, panel.ladderWord, panel.ladderCuts, panel.ladderOrder);
    table.articulationValue = b.value;
    table.articulationBytes = b.bytes;
}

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
    // The playing family's stack was just captured, so the group is present even when nothing was
    // parked.
    set.present = 1;
    if (r.records != nullptr)
        captureModeRecords(model, r);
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
        if (r.records != nullptr)
            parkModeRecords(model, r);
        return;
    }
    if (zems.present != 0) {
        // The paths are replaced as a set, empty ones included; reloadArmed is only raised, so an
        // earlier arming survives.
        r.road.kitStripPaths = zems.kitPaths;
        for (const std::string& path : zems.kitPaths)
            r.road.reloadArmed = r.road.reloadArmed || !path.empty();
    }
    // Unlike the paths, the stacks are taken lane by lane: an absent one leaves that lane's parked
    // stack in place.
    if (set.present != 0)
        for (std::size_t lane = 0; lane < r.stacks.kitParked.size(); ++lane)
            if (set.kitStacks[lane].present != 0)
                r.stacks.kitParked[lane] = liveModeStack(set.kitStacks[lane]);
    if (r.records != nullptr)
        parkModeRecords(model, r);
}

}  // namespace kv6::state
