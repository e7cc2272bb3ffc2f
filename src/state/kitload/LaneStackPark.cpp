/*
 * Moves lane stacks between the live engine cells and their parked form when the input mode
 * changes family, and loads whatever kits are then missing. Parking copies the entries and moves
 * the decoded instruments into warm slots; restoring takes back those whose path still matches,
 * then syncs. A sync lists the missing kits, decodes them in a posted job and settles the lane
 * again on delivery. Each lane's generation number ties a delivery to the sync that asked for it,
 * and a weak anchor keeps late deliveries away from a destroyed room. Instruments taken out during
 * parking or restoring are kept warm or retired, not freed on the spot.
 */
#include "state/kitload/LaneStackPark.h"

#include "audio/params/ParamSlots.h"
#include "audio/sources/AudioFileCache.h"

#include <juce_events/juce_events.h>

#include <map>
#include <utility>

namespace kv6::state::kit {
namespace {

constexpr int kEntries = voices::kStackEntries;

bool inLane(int lane) noexcept { return lane >= 0 && lane < kStackLanes; }

// The six Kit lanes have their own slots, while the single family shares one set whatever its
// lane. The lane must not be negative; only the upper end is limited.
prepare::WarmStackSlots& warmSlots(LaneStackRoom& room, int lane, bool kitStore)
{
    return kitStore ? room.warm.stacks[static_cast<std::size_t>(std::min(lane, 5))] : room.warm.singleKitStack;
}

// The pointer does not own the instrument and describes the cell only until the next install, move
// or clear, so code that changes a cell loads it again.
const Instrument* cellOf(const LaneStackRoom& room, int lane, int e) noexcept
{
    return room.site.instruments.stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(e)].load();
}

void clearCell(LaneStackRoom& room, int lane, int e)
{
    std::unique_ptr<Instrument> none;
    voices::setStackInstrument(room.site, lane, e, none);
}

void dropLaneToggleBits(LaneStackRoom& room, int lane)
{
    std::erase_if(room.toggleBits, [lane](const StackToggleBit& b) { return b.lane == lane; });
}

// Gives the event a class number: mask 0x14 has bits 2 and 4 set and yields 2, an empty mask
// yields -1.
int lowestClassBit(std::uint8_t mask) noexcept
{
    for (int b = 0; b < 7; ++b)
        if ((mask & (1u << b)) != 0)
            return b;
    return (mask & 0x80u) != 0 ? 7 : -1;
}

using Loaded = std::multimap<std::string, StackKitLoad>;

// The sync loop over the lane's entries. Entries whose kit is in `loaded` take
// it (or fail with it); others that still need a kit are listed in `needed`.
void settleLane(LaneStackRoom& room, int lane, Loaded* loaded, std::vector<std::string>& needed)
{
    LaneStack& entries = room.stacks[static_cast<std::size_t>(lane)];
    // The index advances by hand, because removing a failed entry brings the next one to the same
    // index, which must then be looked at too.
    for (int e = 0; e < kEntries;) {
        StackEntry& entry = entries[static_cast<std::size_t>(e)];
        const Instrument* current = cellOf(room, lane, e);
        if (entry.present == 0) {
            if (current != nullptr)
                clearCell(room, lane, e);
            ++e;
            continue;
        }
        // The kit is already installed and stays. Block levels in state 2 are derived again, since
        // the entry may have changed while its instrument did not.
        if (current != nullptr && instrumentSourcePath(*current) == entry.path) {
            if (!entry.isClassEntry() && entry.data.layers.levelState == 2)
                deriveLayerBlockLevels(entry.data.layers, *current);
            ++e;
            continue;
        }
        // The first pass of a sync has no loads, so each missing kit is only listed; the pass
        // after delivery uses them up.
        auto found = loaded != nullptr ? loaded->find(entry.path) : Loaded::iterator{};
        if (loaded == nullptr || found == loaded->end()) {
            needed.push_back(entry.path);
            ++e;
            continue;
        }
        // Each load serves one entry, as an instrument has one owner. If entries 0 and 3 name the
        // same kit, its path is listed twice, decoded twice, and the multimap holds both results.
        StackKitLoad load = std::move(found->second);
        loaded->erase(found);
        if (load.instrument == nullptr) {
            if (current != nullptr)
                clearCell(room, lane, e);
            // The event is built before the entry is reset or removed, because the class mask and
            // path come from it.
            diag::EventValues v;
            v.add(lane).add(e).add(lowestClassBit(entry.data.classMask));
            room.emit(0x0146, v, kitFileName(entry.path));
            // Class entries keep their index, so a failure empties this one without shifting the
            // others.
            if (entry.isClassEntry()) {
                entry = StackEntry{};
                ++e;
                continue;
            }
            // The entries after it close up; their instruments move with them.
            const int moved = removeStackEntry(entries, e);
            // Runs upwards so that each target cell has just been vacated. If entry 2 fails with 3
            // and 4 behind it, moved is 2: cell 3 goes to 2, then 4 to 3. Cell 2 was cleared
            // above.
            for (int j = e + 1; j <= e + moved; ++j)
                if (cellOf(room, lane, j) != nullptr)
                    voices::moveStackInstrument(room.site, lane, j, lane, j - 1);
            continue;  // entry e now holds the next one
        }
        publishClassEntry(room.site.instruments.stackViews[static_cast<std::size_t>(lane)], entries, lane, e);
        voices::setStackInstrument(room.site, lane, e, load.instrument);
        // The instrument is read back from the cell, since load.instrument was handed over to the
        // install.
        if (entry.data.layers.levelState == 2 && !entry.isClassEntry())
            if (const Instrument* now = cellOf(room, lane, e))
                deriveLayerBlockLevels(entry.data.layers, *now);
        ++e;
    }
}

// Declared ahead because landing a batch can start another one.
void startLoads(LaneStackRoom& room, int lane, std::vector<std::string> paths);

// Runs on delivery. Loaded kits that no entry wants any more are freed with the map, as they never
// reached a cell.
void landLoads(LaneStackRoom& room, int lane, std::uint32_t generation, Loaded& loaded)
{
    if (room.syncGeneration[static_cast<std::size_t>(lane)] != generation)
        return;  // a newer sync owns the lane; these instruments were never published
    room.inFlight[static_cast<std::size_t>(lane)] = 0;
    std::vector<std::string> needed;
    settleLane(room, lane, &loaded, needed);
    // Publishes even when more kits are needed, so those that arrived do not wait for the next
    // round. stackLoaded is called only once nothing is missing.
    room.publish(lane);
    if (!needed.empty()) {
        // Entries changed while their kits loaded: only the kits never asked for.
        startLoads(room, lane, std::move(needed));
        return;
    }
    if (room.stackLoaded)
        room.stackLoaded(lane);
}

void startLoads(LaneStackRoom& room, int lane, std::vector<std::string> paths)
{
    // The job carries the number current at its start. If a later sync raises it from 5 to 6, the
    // delivery marked 5 is dropped.
    const std::uint32_t generation = room.syncGeneration[static_cast<std::size_t>(lane)];
    // Set before the job is handed over: with no post hook and a deliver hook that calls at once,
    // landLoads runs inside this function and clears the mark, which would otherwise be left at 1.
    room.inFlight[static_cast<std::size_t>(lane)] = 1;
    auto loader = room.loadKit;
    // The hooks and the session rate are copied here, so the job can decode without touching the
    // room from another thread.
    if (!loader) {
        const double rate = room.sessionRate ? room.sessionRate() : 44100.0;
        loader = [rate](const std::string& path) {
            core::SourceBuild b = core::AudioFileCache::acquireSource(rate, path);
            StackKitLoad out{std::move(b.instrument), std::move(b.error)};
            if (out.instrument == nullptr && out.error.empty())
                out.error = "load: no instrument";
            return out;
        };
    }
    auto deliver = room.deliver;
    if (!deliver)
        deliver = [](std::function<void()> f) { juce::MessageManager::callAsync(std::move(f)); };
    // Holding only a weak reference, a running job does not keep the room alive. The lock is taken
    // at delivery, on the message thread where the room is also destroyed, so the room cannot
    // vanish between the lock and its use.
    std::weak_ptr<LaneStackRoom*> weak = room.anchor;
    auto job = [weak, lane, generation, loader = std::move(loader), deliver = std::move(deliver),
                paths = std::move(paths)]() mutable {
        // Shared rather than captured by value, because std::function needs a copyable callable
        // and the map holds move-only instruments.
        auto loaded = std::make_shared<Loaded>();
        for (const std::string& p : paths) {
            StackKitLoad r = loader(p);
            if (r.instrument == nullptr && r.error.empty())
                r.error = "load: no instrument";
            loaded->emplace(p, std::move(r));
        }
        deliver([weak, lane, generation, loaded] {
            if (auto anchor = weak.lock())
                landLoads(**anchor, lane, generation, *loaded);
        });
    };
    if (room.post)
        room.post(std::move(job));
    else
        job();
}

}  // namespace

LaneStackRoom::LaneStackRoom(voices::InstallSite& s, prepare::LaneSampleHolders& w)
    : site(s), warm(w), anchor(std::make_shared<LaneStackRoom*>(this))
{
}

// Once the anchor is gone, the lock in a pending delivery fails and its kits are freed unused.
LaneStackRoom::~LaneStackRoom() { anchor.reset(); }

int LaneStackRoom::loadsInFlight(int lane) const noexcept
{
    return inLane(lane) ? inFlight[static_cast<std::size_t>(lane)] : 0;
}

void LaneStackRoom::emit(std::uint16_t code, const diag::EventValues& values, const std::string& text) const
{
    if (log)
        log(code, values, text);
    else
        diag::dlog(code, values, text.c_str());
}

void LaneStackRoom::publish(int lane)
{
    if (!inLane(lane))
        return;
    publishLaneStack(site.instruments.stackViews[static_cast<std::size_t>(lane)], stacks[static_cast<std::size_t>(lane)],
                     site.instruments, lane);
}

// Both separators count: "kits/a\b.kit" gives "b.kit", and a path that ends in a separator gives
// an empty name.
std::string kitFileName(const std::string& path)
{
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The reference leads into the instrument or its kit source, so it must not be kept after the
// instrument has been given away. This is the string entries are matched against.
const std::string& instrumentSourcePath(const Instrument& instrument) noexcept
{
    return instrument.kitSource != nullptr && !instrument.kitSource->path.empty() ? instrument.kitSource->path
                                                                                  : instrument.name;
}

void captureLaneStackState(LaneStackState& out, const LaneStackRoom& room, int lane)
{
    out.reset();
    if (!inLane(lane))
        return;
    // Set even when all entries are empty, so a parked empty stack differs from one that was never
    // captured.
    out.present = 1;
    out.entries = room.stacks[static_cast<std::size_t>(lane)];
    for (const StackToggleBit& b : room.toggleBits)
        if (b.lane == lane)
            out.toggleBits.push_back(LaneStackState::Toggle{b.entry, b.identity, b.bit});
}

// The capture comes first, since the steps after it remove the toggle bits, the cell contents and
// the entries. It does not publish the emptied lane; swapLaneStacks does that at its end.
void parkLaneStack(LaneStackState& out, LaneStackRoom& room, int lane, bool kitStore, StackParkCounts& counts)
{
    if (!inLane(lane))
        return;
    captureLaneStackState(out, room, lane);
    dropLaneToggleBits(room, lane);
    prepare::WarmStackSlots& w = warmSlots(room, lane, kitStore);
    for (int e = 0; e < kEntries; ++e) {
        auto& slot = w[static_cast<std::size_t>(e)];
        // Retires the old warm instrument even where the cell is empty, so the slots end up
        // holding this stack's instruments and nothing left over from an earlier one.
        if (slot != nullptr)
            voices::retireInstrument(room.site, lane, std::move(slot));
        if (cellOf(room, lane, e) != nullptr) {
            // Installing null empties the cell and returns the instrument it held, which the warm
            // slot now owns under the same entry index.
            slot = voices::installLayerRecord(room.site, lane, e, nullptr);
            ++counts.parked;
        }
    }
    room.stacks[static_cast<std::size_t>(lane)] = LaneStack{};
}

void restoreLaneStack(LaneStackRoom& room, int lane, const LaneStackState& state, bool kitStore,
                      StackParkCounts& counts)
{
    if (!inLane(lane))
        return;
    dropLaneToggleBits(room, lane);
    LaneStack& entries = room.stacks[static_cast<std::size_t>(lane)];
    entries = state.present == 1 ? state.entries : LaneStack{};
    for (const LaneStackState::Toggle& t : state.toggleBits) {
        // The saved toggles carry no lane number and take the one restored to, so a single-slot
        // stack may return on another lane than it left.
        room.toggleBits.push_back(StackToggleBit{static_cast<std::uint8_t>(lane), t.entry, t.identity, t.bit});
        room.toggleBitsChanged = 1;
    }
    prepare::WarmStackSlots& w = warmSlots(room, lane, kitStore);
    for (int e = 0; e < kEntries; ++e) {
        auto& slot = w[static_cast<std::size_t>(e)];
        if (slot == nullptr)
            continue;
        const StackEntry& entry = entries[static_cast<std::size_t>(e)];
        // Slots match by index and path. If entry 3 names a.kit but slot 3 holds b.kit, the warm
        // instrument is retired and the sync below loads a.kit.
        if (entry.present != 0 && instrumentSourcePath(*slot) == entry.path) {
            publishClassEntry(room.site.instruments.stackViews[static_cast<std::size_t>(lane)], entries, lane, e);
            voices::retireInstrument(room.site, lane, voices::installLayerRecord(room.site, lane, e, std::move(slot)));
            ++counts.restored;
        } else {
            voices::retireInstrument(room.site, lane, std::move(slot));
        }
    }
    syncLaneStack(room, lane);
}

void syncLaneStack(LaneStackRoom& room, int lane)
{
    if (!inLane(lane))
        return;
    // Loads of an earlier sync are stale from here on.
    ++room.syncGeneration[static_cast<std::size_t>(lane)];
    room.inFlight[static_cast<std::size_t>(lane)] = 0;
    std::vector<std::string> needed;
    settleLane(room, lane, nullptr, needed);
    // When nothing is missing, neither publish nor stackLoaded is called from here, so a caller
    // that changed entries republishes the lane itself.
    if (!needed.empty())
        startLoads(room, lane, std::move(needed));
}

void swapLaneStacks(LaneStackRoom& room, bool wasKit, bool toKit, int lane)
{
    if (wasKit == toKit)
        return;
    // Has to come before parking, which stores the toggle bits as they stand.
    if (room.syncToggleBits)
        room.syncToggleBits();
    // Outstanding warm marks are dropped on each family change, even when the lane is out of range
    // and nothing is parked.
    ++room.warmMarks.generation;
    for (auto& slot : room.warmMarks.queued)
        slot.fill(0);
    StackParkCounts counts;
    std::int64_t dropped = 0;
    if (inLane(lane)) {
        room.warmMarks.armed = 1;
        if (toKit) {
            LaneStackState parked;
            // The single stack leaves first, because restoring the Kit strip below overwrites this
            // lane's entries too.
            parkLaneStack(parked, room, lane, false, counts);
            room.singleParked = std::move(parked);
            for (int k = 0; k < kStackLanes; ++k) {
                if (k != lane) {
                    // Lanes other than the single one have no parked form in this family: their
                    // entries are counted as dropped and their instruments retired.
                    LaneStack& entries = room.stacks[static_cast<std::size_t>(k)];
                    for (const StackEntry& e : entries)
                        dropped += e.present != 0 ? 1 : 0;
                    dropLaneToggleBits(room, k);
                    for (int j = 0; j < kEntries; ++j)
                        if (cellOf(room, k, j) != nullptr)
                            voices::retireInstrument(room.site, k, voices::installLayerRecord(room.site, k, j, nullptr));
                    entries = LaneStack{};
                }
                LaneStackState& kitState = room.kitParked[static_cast<std::size_t>(k)];
                restoreLaneStack(room, k, kitState, true, counts);
                kitState.reset();
            }
        } else {
            // All six Kit stacks are parked before the single one returns, since it comes back to
            // one of these lanes and would overwrite a stack not yet captured.
            for (int k = 0; k < kStackLanes; ++k) {
                LaneStackState parked;
                parkLaneStack(parked, room, k, true, counts);
                room.kitParked[static_cast<std::size_t>(k)] = std::move(parked);
            }
            restoreLaneStack(room, lane, room.singleParked, false, counts);
            room.singleParked.reset();
        }
    }
    for (int k = 0; k < kStackLanes; ++k) {
        // Runs for all six lanes, including those left empty, so the level parameters follow the
        // stacks now live before each lane is republished.
        if (room.setParameter) {
            setStackLevel(room.stacks[static_cast<std::size_t>(k)], k, 0, room.setParameter);
            setStackLevel(room.stacks[static_cast<std::size_t>(k)], k, 1, room.setParameter);
        }
        room.publish(k);
    }
    diag::EventValues v;
    // The first value is 1 on entering Kit and 2 on leaving it; dropped stays 0 on leaving, where
    // each lane's stack is parked.
    v.add(toKit ? 1 : 2).add(counts.parked).add(counts.restored).add(dropped).add(lane);
    room.emit(0x0135, v, {});
}

}  // namespace kv6::state::kit
