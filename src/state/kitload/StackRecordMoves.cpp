/*
 * Loads, takes out, inserts and discards single records of a lane's kit stack. Each record lives
 * in two parallel places, its settings in room.stacks and its instrument in the install site, and
 * every shift has to be made in both or settings end up with another kit. Loading, taking and
 * inserting finish with settleStack once both sides agree. Between a take and the following insert
 * or retire, the TakenStackRecord holds the instrument.
 */
#include "state/kitload/StackRecordMoves.h"

#include "audio/sources/AudioFileCache.h"

#include <algorithm>
#include <new>

namespace kv6::state::kit {
namespace {

bool validRecord(int lane, int record) noexcept
{
    return lane >= 0 && lane < kStackLanes && record >= 0 && record < voices::kStackEntries;
}

const Instrument* stackCell(const LaneStackRoom& room, int lane, int record) noexcept
{
    return room.site.instruments.stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(record)].load();
}

// Republishes the lane and mirrors records 0 and 1 into the lane's parameters.
void settleStack(LaneStackRoom& room, int lane)
{
    const LaneStack& entries = room.stacks[static_cast<std::size_t>(lane)];
    if (room.setParameter)
        for (int n = 0; n < 2; ++n)
            setStackLevel(entries, lane, n, room.setParameter);
    room.publish(lane);
    // Entries that now hold a kit get their render states.
    if (room.stackLoaded)
        room.stackLoaded(lane);
}

}  // namespace

int firstFreeStackRecord(const LaneStackRoom& room, int lane) noexcept
{
    if (lane < 0 || lane >= kStackLanes)
        return -1;
    const LaneStack& entries = room.stacks[static_cast<std::size_t>(lane)];
    for (int r = 0; r < voices::kStackEntries; ++r)
        if (entries[static_cast<std::size_t>(r)].present == 0)
            return r;
    return -1;
}

std::string loadStackRecord(LaneStackRoom& room, int lane, int record, const std::string& path,
                            const StackEntryData& settings)
{
    if (!validRecord(lane, record))
        return "stack load: slot out of range";
    if (path.empty())
        return "stack load: no path";
    StackKitLoad load;
    try {
        // Decoding comes before any change to the lane, so a failed load leaves the old record
        // playing. Only running out of memory is turned into a message here; other exceptions pass
        // to the caller.
        if (room.loadKit) {
            load = room.loadKit(path);
        } else {
            core::SourceBuild b =
                core::AudioFileCache::acquireSource(room.sessionRate ? room.sessionRate() : 44100.0, path);
            load.instrument = std::move(b.instrument);
            load.error = std::move(b.error);
        }
    } catch (const std::bad_alloc&) {
        return "stack load: out of memory while decoding the kit";
    }
    if (load.instrument == nullptr)
        return load.error.empty() ? std::string("stack load: no instrument") : load.error;
    StackEntry& entry = room.stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(record)];
    entry = StackEntry{};
    entry.present = 1;
    entry.path = path;
    entry.data = settings;
    // The class mode is reset whatever the passed settings say.
    entry.data.classMode = 0;
    // Works on the layers just copied, so it must follow the assignment of the settings.
    deriveLayerBlockLevels(entry.data.layers, *load.instrument);
    voices::warmDetectorConfig(room.site, lane, record, load.instrument.get());
    voices::setStackInstrument(room.site, lane, record, load.instrument);
    settleStack(room, lane);
    return {};
}

TakenStackRecord takeStackRecord(LaneStackRoom& room, int lane, int record)
{
    TakenStackRecord taken;
    if (!validRecord(lane, record))
        return taken;
    LaneStack& entries = room.stacks[static_cast<std::size_t>(lane)];
    if (entries[static_cast<std::size_t>(record)].present == 0)
        return taken;
    taken.entry = entries[static_cast<std::size_t>(record)];
    // The cell is emptied before the others close up, so the first move lands in a free place.
    taken.instrument = voices::installLayerRecord(room.site, lane, record, nullptr);
    const int moved = removeStackEntry(entries, record);
    // Runs upwards so that each target was vacated by the step before: taking record 1 with two
    // records behind it moves 2 to 1, then 3 to 2.
    for (int k = 0; k < moved; ++k)
        voices::moveStackInstrument(room.site, lane, record + k + 1, lane, record + k);
    settleStack(room, lane);
    return taken;
}

bool insertStackRecord(LaneStackRoom& room, int lane, int record, TakenStackRecord& taken)
{
    if (!validRecord(lane, record) || taken.entry.present == 0)
        return false;
    LaneStack& entries = room.stacks[static_cast<std::size_t>(lane)];
    int free = -1;
    // Only gaps at or after the target count, as records shift upwards only. If there is none, the
    // call fails with the taken record untouched, and the caller can still retire it.
    for (int r = record; r < voices::kStackEntries; ++r)
        if (entries[static_cast<std::size_t>(r)].present == 0) {
            free = r;
            break;
        }
    if (free < 0)
        return false;
    // Runs downwards so nothing is overwritten: inserting at 1 with the gap at 4 moves 3 to 4, 2
    // to 3, then 1 to 2.
    for (int j = free; j > record; --j) {
        entries[static_cast<std::size_t>(j)] = entries[static_cast<std::size_t>(j - 1)];
        // An entry can be present without an instrument; then only its settings move.
        if (stackCell(room, lane, j - 1) != nullptr)
            voices::moveStackInstrument(room.site, lane, j - 1, lane, j);
    }
    entries[static_cast<std::size_t>(record)] = std::move(taken.entry);
    // Leaves the taken record marked absent, so a second insert of it is refused.
    taken.entry = StackEntry{};
    // The cell at the gap is empty after the moves; anything still there is retired.
    voices::retireInstrument(room.site, lane,
                             voices::installLayerRecord(room.site, lane, record, std::move(taken.instrument)));
    settleStack(room, lane);
    return true;
}

void retireStackRecord(LaneStackRoom& room, int lane, TakenStackRecord& taken)
{
    // The lane is clamped, not rejected, so the instrument is handed over for retirement even when
    // the lane number is out of range.
    if (taken.instrument != nullptr)
        voices::retireInstrument(room.site, std::clamp(lane, 0, kStackLanes - 1), std::move(taken.instrument));
    taken.entry = StackEntry{};
}

}  // namespace kv6::state::kit
