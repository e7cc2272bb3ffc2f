#pragma once
// The kit auto-load scout: on every editor tick it fills empty lanes with the
// library kit that fits them best, once into the processor's stored kit slot of the
// lane (pass 1) and once into the lane itself (pass 2). A cymbal kind read from the
// kits' names keeps crash kits off the ride lane and ride kits off the crash lane.
// Everything here runs on the message thread.
#include "analysis/physical/ScoringResults.h"
#include "library/core/IndexSnapshot.h"
#include "ui/library/LaneZems.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv6::editor {

enum class CymbalKind : std::uint8_t { None = 0, Ride = 1, Crash = 2, Effects = 3, HiHat = 4 };

// The kind a name's words say: the first ride, crash or effects word; else a hi-hat
// word; else "bell" not after a word like "cow" (a cymbal's bell). Any thread; allocates.
CymbalKind cymbalKindOfName(std::string_view text);
// The kind of the name, else of the file's stem, else of up to 8 folders (nearest
// first; a category folder or one naming another drum stops the walk). Any thread.
CymbalKind cymbalKindOfRecord(std::string_view name, const lib::IndexRecord& record);

// The entry to load on the lane: the first usable one on lanes 0..3; on the cymbal
// lanes the one with the smallest kind penalty (the lane's own kind ends the walk).
// Skips withheld entries, empty paths and excluded paths. Any thread; allocates.
std::optional<ui::library::ZemEntry> pickLaneZem(const std::vector<ui::library::ZemEntry>& list, int lane,
                                                 const std::vector<lib::IndexRecord>& records,
                                                 const std::vector<std::string>& excluded);
// While the index is busy a cymbal lane only takes a kit whose names say that it is
// that cymbal: true rejects the entry for now. Any thread.
bool cymbalLaneMismatch(const ui::library::ZemEntry& entry, int lane, const std::vector<lib::IndexRecord>& records,
                        bool indexBusy);

// What the scout reads of the processor and the library, and the loads it starts.
// The editor fills it; an empty member reads as "no" (no slot free, no kit, no data).
struct ScoutHost {
    std::function<bool()> libraryFolderExists;
    std::function<std::uint64_t()> stripSwapCount;
    std::function<bool()> kitMode;
    std::function<bool()> indexBusy;
    std::function<lib::IndexSnapshot()> latestSnapshot;
    // The lane's lane matches from the lane match board (null: none).
    std::function<std::shared_ptr<const lib::Psr6>(int lane)> laneMatches;
    // Pass 1: the lane whose stored slot is free (kit mode: the kit slot's lane with
    // no kit and no load in flight; else the lane's own mode slot), the store load
    // (kind 1 kit slot, 2 lane slot) and the scout mark of the slot filled.
    std::function<bool(int lane)> storeSlotFree;
    std::function<void(int kind, int lane, const std::string& path)> loadIntoStore;
    std::function<void(int kind, int lane)> markScoutSlot;
    // Pass 2: the lane received a kit or has one; a kit load of the lane is in flight;
    // drop imports running for the lane; the processor's focus lane.
    std::function<bool(int lane)> laneHadKit;
    std::function<bool(int lane)> laneLoadInFlight;
    std::function<int(int lane)> importsInFlight;
    std::function<int()> focusLane;
    // Starts the automatic load (origin 1); the editor calls loadFinished when it ends.
    std::function<void(int lane, const std::string& path, int articulation)> loadLaneAsync;
};

class KitScout {
public:
    // One tick: the strip-swap reset, pass 1, pass 2. Message thread; allocates.
    void run(ScoutHost& host);
    // The completion of an automatic load (error empty on success): true when the
    // editor should go on with its after-load steps. Message thread.
    bool loadFinished(int lane, const std::string& path, const std::string& error);
    // The lane's cached list, rebuilt when the snapshot's generation or the lane's
    // matches changed. Message thread.
    const std::vector<ui::library::ZemEntry>& laneZemCandidates(ScoutHost& host, int lane);

    struct CandidateCache {
        bool valid = false;
        std::uint64_t generation = 0;
        std::shared_ptr<const lib::Psr6> matches;
        std::vector<ui::library::ZemEntry> list;
    };

    std::uint64_t scoutStripSwapCount = 0;
    std::array<bool, 6> scoutStoreDone{};
    std::array<bool, 6> scoutLaneDone{};
    std::array<int, 6> scoutWaitTicks{};
    std::array<bool, 6> autoLoadedLane{};
    std::array<bool, 6> lanePendingLoad{};
    std::array<CandidateCache, 6> laneCandidateCache;
    // Models the lists rank with (tests pass their own).
    ui::library::LibraryModels models;

private:
    // The snapshot of this tick, taken by the first list that needs it.
    std::optional<lib::IndexSnapshot> tickSnapshot;
    const std::vector<lib::IndexRecord>& tickRecords(ScoutHost& host);
    void passStore(ScoutHost& host, bool kit, bool busy);
    void passLanes(ScoutHost& host, bool kit, bool busy);
};

}  // namespace kv6::editor
