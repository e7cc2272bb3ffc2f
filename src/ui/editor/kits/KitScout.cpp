/*
 * Chooses library kits for empty lanes, tick by tick, and hands the loads to the host's callbacks.
 * Each run first compares the strip-swap count, then goes through the stored slots and then the
 * lanes, both drawing on one index snapshot and on a candidate list cached per lane. The done
 * flags make each decision stick until the swap count changes, while a lane skipped without its
 * flag is tried again on the next tick. On lanes 4 and 5 the kind read from names and folders
 * ranks the candidates and can hold one back while the index is busy.
 */
#include "ui/editor/kits/KitScout.h"

#include "format/instruments/DrumClassGuess.h"
#include "runtime/DiagLog.h"
#include "runtime/Paths.h"

#include <algorithm>
#include <map>

namespace kv6::editor {

namespace {

using ui::library::ZemEntry;

bool isOneOf(const std::string& w, std::initializer_list<const char*> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char* x) { return w == x; });
}

const std::vector<lib::IndexRecord> kNoRecords;

// The penalty of a kind on the ride (4) or crash (5) lane.
int cymbalPenalty(CymbalKind kind, int lane)
{
    // Both tables are indexed by the numeric value of CymbalKind, so a new or reordered kind needs
    // both changed. On lane 4 a kit of no known kind costs 1, the same as a crash; on lane 5 it
    // costs 2 and an effects cymbal 1.
    static const int ride[] = {1, 0, 1, 2, 3};
    static const int crash[] = {2, 2, 0, 1, 3};
    const auto k = static_cast<std::size_t>(kind);
    return lane == 4 ? ride[k] : crash[k];
}

std::string folderOf(std::string_view path)
{
    // A path without a separator gives an empty folder, which is what ends the walk in
    // cymbalKindOfRecord.
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

}  // namespace

CymbalKind cymbalKindOfName(std::string_view text)
{
    const auto words = core::splitNameWords(text, true);
    // Word order decides within this loop, so the words "crash ride" give Crash. Hi-hat words wait
    // for a second loop, so "hat crash" gives Crash as well.
    for (const auto& w : words) {
        if (w == "ride" || w == "rides")
            return CymbalKind::Ride;
        if (w == "crash" || w == "crashes")
            return CymbalKind::Crash;
        if (isOneOf(w, {"china", "chinas", "splash", "splashes", "stack", "stacks", "stacker", "stackers", "choke",
                        "chokes", "choked"}))
            return CymbalKind::Effects;
    }
    for (const auto& w : words)
        if (isOneOf(w, {"hh", "hat", "hats", "hihat", "hihats"}))
            return CymbalKind::HiHat;
    // Only the word directly before counts: "cow", "bell" gives None, while "bell" as the first
    // word gives Ride.
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] == "bell" &&
            (i == 0 || !isOneOf(words[i - 1], {"cow", "hand", "wind", "tree", "door", "bike", "agogo", "sleigh",
                                                "jingle", "temple", "church", "tubular", "bicycle"})))
            return CymbalKind::Ride;
    return CymbalKind::None;
}

CymbalKind cymbalKindOfRecord(std::string_view name, const lib::IndexRecord& record)
{
    if (const auto k = cymbalKindOfName(name); k != CymbalKind::None)
        return k;
    if (record.path.empty())
        return CymbalKind::None;
    if (const auto k = cymbalKindOfName(core::pathStem(record.path)); k != CymbalKind::None)
        return k;
    std::string folder = folderOf(record.path);
    // The kind test comes first in each round, so a folder whose words name a kind decides even if
    // it would also stop the walk. The category names are compared exactly, including upper and
    // lower case.
    for (int round = 0; round < 8; ++round) {
        if (folder.empty())
            return CymbalKind::None;
        const std::string component = core::pathFileName(folder);
        if (const auto k = cymbalKindOfName(component); k != CymbalKind::None)
            return k;
        if (isOneOf(component, {"Toms", "Cymbals", "Hi-Hats", "Bass Drums", "Snare Drums"}))
            return CymbalKind::None;
        if (core::guessDrumClassFromName(component) != 5)
            return CymbalKind::None;
        folder = folderOf(folder);
    }
    return CymbalKind::None;
}

std::optional<ZemEntry> pickLaneZem(const std::vector<ZemEntry>& list, int lane,
                                    const std::vector<lib::IndexRecord>& records,
                                    const std::vector<std::string>& excluded)
{
    const bool cymbal = lane == 4 || lane == 5;
    // The keys are views of the records' paths, so the records must stay unchanged while the map
    // is in use. With duplicate paths the first cymbal record wins, as emplace does not overwrite.
    std::map<std::string_view, CymbalKind> kinds;
    if (cymbal)
        for (const auto& r : records)
            if (r.drumType == lib::DrumType::Cymbal)
                kinds.emplace(r.path, cymbalKindOfRecord(r.name, r));
    // Starts one above the worst penalty of 4, so even an unclassified kit is taken when nothing
    // better is listed. The strict comparison below keeps the earlier of two equal entries: on
    // lane 4 a crash (1) followed by an unnamed kit (1) stays chosen until a ride (0) turns up.
    int best = 5;
    const ZemEntry* chosen = nullptr;
    for (const auto& e : list) {
        if (e.withheld || e.path.empty() || std::find(excluded.begin(), excluded.end(), e.path) != excluded.end())
            continue;
        if (!cymbal)
            return e;
        const auto it = kinds.find(e.path);
        const CymbalKind kind = it != kinds.end() ? it->second : CymbalKind::None;
        // The test against 4 also keeps the kind inside the five-entry penalty tables.
        const int penalty = e.unclassified || static_cast<int>(kind) > 4 ? 4 : cymbalPenalty(kind, lane);
        if (penalty < best) {
            best = penalty;
            chosen = &e;
        }
        if (penalty == 0)
            break;
    }
    if (chosen == nullptr)
        return std::nullopt;
    return *chosen;
}

bool cymbalLaneMismatch(const ZemEntry& entry, int lane, const std::vector<lib::IndexRecord>& records,
                        bool indexBusy)
{
    // Once the index is idle nothing is rejected here, so a lane can then settle for its least
    // unsuitable kit.
    if ((lane != 4 && lane != 5) || !indexBusy)
        return false;
    if (entry.unclassified)
        return true;
    // A path without a record, or whose record is not a cymbal, stays at None and is therefore a
    // mismatch on both cymbal lanes.
    CymbalKind kind = CymbalKind::None;
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const lib::IndexRecord& r) { return r.path == entry.path; });
    if (it != records.end() && it->drumType == lib::DrumType::Cymbal)
        kind = cymbalKindOfRecord(it->name, *it);
    return lane == 4 ? kind != CymbalKind::Ride : kind != CymbalKind::Crash;
}

const std::vector<lib::IndexRecord>& KitScout::tickRecords(ScoutHost& host)
{
    // Taking the snapshot once keeps the lists and records of a tick consistent with each other.
    // The returned reference lives in that snapshot or in the static empty list, so don't hold it
    // across a reset of tickSnapshot.
    if (!tickSnapshot.has_value())
        tickSnapshot = host.latestSnapshot ? host.latestSnapshot() : lib::IndexSnapshot{};
    return tickSnapshot->records != nullptr ? *tickSnapshot->records : kNoRecords;
}

const std::vector<ZemEntry>& KitScout::laneZemCandidates(ScoutHost& host, int lane)
{
    // Called for its effect: it fills tickSnapshot, which the next line dereferences.
    tickRecords(host);
    const lib::IndexSnapshot& snapshot = *tickSnapshot;
    std::shared_ptr<const lib::Psr6> matches;
    if (lane >= 0 && lane <= 5 && host.laneMatches)
        matches = host.laneMatches(lane);
    auto& cache = laneCandidateCache[static_cast<std::size_t>(std::clamp(lane, 0, 5))];
    // The matches are compared by pointer, so a new object forces a rebuild even if its contents
    // are equal. Because the cache owns a reference, the old address can't be reused by a
    // different object and pass as unchanged.
    if (cache.valid && cache.generation == snapshot.generation && cache.matches == matches)
        return cache.list;
    ui::library::LaneZemQuery query;
    query.snapshot = snapshot;
    query.useLaneMatches = true;
    query.laneMatches = matches;
    query.models = models;
    cache.list = ui::library::logic::collectLaneZems(query, lane);
    cache.generation = snapshot.generation;
    cache.matches = std::move(matches);
    cache.valid = true;
    return cache.list;
}

void KitScout::run(ScoutHost& host)
{
    if (!host.libraryFolderExists || !host.libraryFolderExists())
        return;
    const std::uint64_t swaps = host.stripSwapCount ? host.stripSwapCount() : 0;
    // Clearing the flags reopens the lanes for both passes, and the descriptor wait starts again
    // from zero.
    if (swaps != scoutStripSwapCount) {
        scoutStripSwapCount = swaps;
        scoutLaneDone.fill(false);
        autoLoadedLane.fill(false);
        scoutStoreDone.fill(false);
        scoutWaitTicks.fill(0);
    }
    // Without a kitMode callback the scout runs as in kit mode; without indexBusy the index counts
    // as idle.
    const bool kit = !host.kitMode || host.kitMode();
    const bool busy = host.indexBusy && host.indexBusy();
    // laneZemCandidates can also be called between ticks and leave a snapshot behind; dropping it
    // here makes the passes start from a fresh one.
    tickSnapshot.reset();
    passStore(host, kit, busy);
    passLanes(host, kit, busy);
    tickSnapshot.reset();
}

void KitScout::passStore(ScoutHost& host, bool kit, bool busy)
{
    // Paths taken by earlier lanes of this pass, so that two lanes don't get the same kit. The
    // other pass has its own list and may choose the same path again.
    std::vector<std::string> picked;
    for (int lane = 0; lane < 6; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        if (!host.storeSlotFree || !host.storeSlotFree(lane) || scoutStoreDone[l])
            continue;
        const auto& list = laneZemCandidates(host, lane);
        const auto& records = tickRecords(host);
        const auto candidate = pickLaneZem(list, lane, records, picked);
        // With an empty list, or one of withheld entries alone, the flag stays clear and a later
        // tick looks again.
        if (!candidate.has_value()) {
            // Usable kits that all went to earlier lanes this tick decide the lane.
            if (std::any_of(list.begin(), list.end(), [](const ZemEntry& e) { return !e.withheld && !e.path.empty(); }))
                scoutStoreDone[l] = true;
            continue;
        }
        // Leaves the flag clear too, so the lane waits for a fitting name or for the index to go
        // idle.
        if (cymbalLaneMismatch(*candidate, lane, records, busy))
            continue;
        scoutStoreDone[l] = true;
        picked.push_back(candidate->path);
        diag::dlog(0x0750, diag::EventValues{}.add(kit ? 0 : 1).add(lane), core::pathFileName(candidate->path).c_str());
        const int kind = kit ? 1 : 2;
        if (host.loadIntoStore)
            host.loadIntoStore(kind, lane, candidate->path);
        if (!candidate->path.empty() && host.markScoutSlot)
            host.markScoutSlot(kind, lane);
    }
}

void KitScout::passLanes(ScoutHost& host, bool kit, bool busy)
{
    std::vector<std::string> picked;
    const auto imports = [&](int lane) { return host.importsInFlight ? host.importsInFlight(lane) : 0; };
    const auto inFlight = [&](int lane) { return host.laneLoadInFlight && host.laneLoadInFlight(lane); };
    const int focus = host.focusLane ? host.focusLane() : -1;
    for (int lane = 0; lane < 6; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        if (scoutLaneDone[l])
            continue;
        // A lane that has its kit is settled until the next strip swap, even if the kit is removed
        // in between.
        if (host.laneHadKit && host.laneHadKit(lane)) {
            scoutLaneDone[l] = true;
            continue;
        }
        bool laneBusy = false;
        // In kit mode only the lane's own loads and imports hold it back. Otherwise a load or
        // import on one lane blocks all six, and just the focus lane is served.
        if (kit)
            laneBusy = inFlight(lane) || imports(lane) > 0;
        else
            for (int other = 0; other < 6 && !laneBusy; ++other)
                laneBusy = inFlight(other) || imports(other) > 0;
        if (laneBusy || (!kit && lane != focus))
            continue;
        // Ticks on which the lane was busy or out of focus left the loop above, so they don't use
        // up the wait.
        if (!kit) {
            const auto matches = host.laneMatches ? host.laneMatches(lane) : nullptr;
            if (matches == nullptr || !matches->queryDescriptor.has_value()) {
                // Up to 7 ticks for the descriptor of the lane's hits; on at the 8th.
                if (scoutWaitTicks[l]++ < 7)
                    continue;
            }
        }
        const auto& list = laneZemCandidates(host, lane);
        if (list.empty())
            continue;
        const auto& records = tickRecords(host);
        const auto candidate = pickLaneZem(list, lane, records, picked);
        // Unlike in the store pass, a list that has entries but no usable one settles the lane,
        // withheld entries included.
        if (!candidate.has_value()) {
            scoutLaneDone[l] = true;
            continue;
        }
        if (cymbalLaneMismatch(*candidate, lane, records, busy))
            continue;
        scoutLaneDone[l] = true;
        picked.push_back(candidate->path);
        const int percent = candidate->matchPercent;
        // An articulation is passed on only with a real match: 3 at 72 percent gives 3, while 3 at
        // -1 percent gives 0, as does an articulation above 16.
        const int articulation = candidate->hasArticulation && candidate->articulation < 17 && percent >= 0
                                     ? static_cast<int>(candidate->articulation)
                                     : 0;
        diag::dlog(0x0751, diag::EventValues{}.add(lane).add(percent >= 0 ? 1 : 0).add(articulation).add(percent),
                   core::pathFileName(candidate->path).c_str());
        // Both flags are set before the load starts, so a loadFinished that arrives during the
        // call finds them in place and its result isn't overwritten.
        autoLoadedLane[l] = true;
        lanePendingLoad[l] = false;
        if (host.loadLaneAsync)
            host.loadLaneAsync(lane, candidate->path, articulation);
    }
}

bool KitScout::loadFinished(int lane, const std::string& path, const std::string& error)
{
    if (lane < 0 || lane > 5)
        return false;
    // Success and failure both clear the load flags, while scoutLaneDone is left as it is.
    autoLoadedLane[static_cast<std::size_t>(lane)] = false;
    lanePendingLoad[static_cast<std::size_t>(lane)] = false;
    diag::dlog(0x0752, diag::EventValues{}.add(lane).add(error.empty() ? 0 : 1), core::pathFileName(path).c_str());
    // A failed load leaves the lane decided: no other kit is tried.
    return error.empty();
}

}  // namespace kv6::editor
