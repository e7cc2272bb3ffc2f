#include "state/kitload/InputLaneMove.h"

#include "analysis/map/session/MapSession.h"
#include "state/kitload/LaneKits.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace kv6::state {
namespace {

constexpr int kEntries = voices::kStackEntries;

bool singleLaneMode(const InputMoveRoom& room) noexcept
{
    return room.inputMode != nullptr && room.inputMode->load() < 1.5f;
}

int otherLane(int lane, int from, int to) noexcept
{
    return lane == from ? to : (lane == to ? from : lane);
}

template <class Array>
void swapLanes(Array& a, int from, int to)
{
    std::swap(a[static_cast<std::size_t>(from)], a[static_cast<std::size_t>(to)]);
}

bool hitCarriesProfile(const map::MapStateRecord& state, int lane, std::int64_t frame, std::int32_t id)
{
    const auto& hits = state.lanes[static_cast<std::size_t>(lane)].hits;
    const auto it = std::lower_bound(hits.begin(), hits.end(), frame,
                                     [](const map::MapHit& h, std::int64_t f) { return h.frame < f; });
    return it != hits.end() && it->frame == frame && it->profileId == id;
}

void moveMapData(map::MapSession& s, int from, int to)
{
    s.windowRequest = 0;

    map::LaneFeatureSet& features = s.featureSets[0];
    features.features[static_cast<std::size_t>(to)] = features.features[static_cast<std::size_t>(from)];
    features.levels[static_cast<std::size_t>(to)] = features.levels[static_cast<std::size_t>(from)];
    features.covered[static_cast<std::size_t>(to)] = features.covered[static_cast<std::size_t>(from)];

    // A stored profile goes with its hit; one whose hit was edited away stays.
    for (map::ProfileStore::Entry& e : s.profileStore.entries)
        if (e.id != 0 && (e.lane == from || e.lane == to) && hitCarriesProfile(s.mapStates[0], e.lane, e.frame, e.id))
            e.lane = otherLane(e.lane, from, to);

    ++s.profileSourceChanges[1];
    for (map::ProfileSource& p : s.profileSources)
        p.lane = static_cast<std::uint8_t>(otherLane(p.lane, from, to));
    std::stable_sort(s.profileSources.begin(), s.profileSources.end(),
                     [](const map::ProfileSource& a, const map::ProfileSource& b) {
                         return a.lane != b.lane ? a.lane < b.lane : a.start < b.start;
                     });

    swapLaneKitState(s.mapStates[0], from, to);

    map::LaneSpanSet& spans = s.spanSets[0];
    swapLanes(spans.spans, from, to);
    swapLanes(spans.pending, from, to);
    swapLanes(spans.laneEnabled, from, to);

    for (map::LaneProfile& p : s.laneProfiles.entries)
        if (p.variant == 0)
            p.lane = static_cast<std::uint8_t>(otherLane(p.lane, from, to));
    std::swap(s.laneProfiles.current[static_cast<std::size_t>(from)][0], s.laneProfiles.current[static_cast<std::size_t>(to)][0]);
    ++s.laneProfiles.counter;

    {
        // The classifier worker reads the queue under its mutex.
        const std::lock_guard<std::mutex> lock(s.analysisQueue.mutex);
        map::swapAnalysisLanesLocked(s.analysisQueue, from, to);
    }

    // The detected records wait on the hits they belong to.
    swapLanes(s.captures, from, to);
    swapLanes(s.attachedCaptures, from, to);
    swapLanes(s.parkedCaptures, from, to);

    s.cancelLaneJobs(false);
    swapLanes(s.pendingSpans, from, to);
    map::MapSession::registerJobId(*s.stageCache(), s.cacheOwner());
    ++s.hitChangeCount;
}

int lowestClassBit(std::uint8_t mask) noexcept
{
    for (int b = 0; b < 4; ++b)
        if ((mask & (1u << b)) != 0)
            return b;
    return -1;
}

// Where entry i of lane from goes in lane to, or -1 to drop it.
int targetIndex(const kit::LaneStack& target, const kit::StackEntry& entry)
{
    auto freeFrom = [&target](int hi, int lo) {
        for (int t = hi; t >= lo; --t)
            if (target[static_cast<std::size_t>(t)].present == 0)
                return t;
        return -1;
    };
    const std::uint8_t mode = entry.data.classMode;
    if (mode != 1 && mode != 2) {
        for (int t = 0; t < kEntries; ++t)
            if (target[static_cast<std::size_t>(t)].present == 0)
                return t;
        return -1;
    }
    const int e = lowestClassBit(entry.data.classMask);
    if (e < 0 || (mode == 2 && e == 3))
        return -1;
    for (const kit::StackEntry& other : target)
        if (other.present != 0 && other.data.classMode == mode && lowestClassBit(other.data.classMask) == e)
            return -1;
    const int preferred = (mode == 1 ? 63 : 59) - e;
    if (target[static_cast<std::size_t>(preferred)].present == 0)
        return preferred;
    return freeFrom(63, 2);
}

void moveStackEntries(InputMoveRoom& room, int from, int to)
{
    kit::LaneStackRoom& stacks = *room.stacks;
    kit::LaneStack& source = stacks.stacks[static_cast<std::size_t>(from)];
    kit::LaneStack& target = stacks.stacks[static_cast<std::size_t>(to)];
    auto emit = [&](std::uint16_t code, const diag::EventValues& v, const std::string& text) {
        if (room.log)
            room.log(code, v, text);
        else
            stacks.emit(code, v, text);
    };
    int moved = 0;
    for (int i = 0; i < kEntries; ++i) {
        kit::StackEntry& entry = source[static_cast<std::size_t>(i)];
        if (entry.present == 0)
            continue;
        const int t = targetIndex(target, entry);
        if (t < 0) {
            diag::EventValues v;
            v.add(from).add(to).add(i);
            emit(0x0120, v, kit::kitFileName(entry.path));
            std::unique_ptr<Instrument> none;
            voices::setStackInstrument(stacks.site, from, i, none);
            entry = kit::StackEntry{};
            continue;
        }
        target[static_cast<std::size_t>(t)] = entry;
        kit::publishClassEntry(stacks.site.instruments.stackViews[static_cast<std::size_t>(to)], target, to, t);
        voices::moveStackInstrument(stacks.site, from, i, to, t);
        entry = kit::StackEntry{};
        ++moved;
    }
    if (moved > 0) {
        stacks.publish(from);
        stacks.publish(to);
        diag::EventValues v;
        v.add(from).add(to);
        emit(0x0121, v, {});
    }
}

}  // namespace

void moveInputLane(InputMoveRoom& room, int from, int to)
{
    if (from < 0 || from > 5 || to < 0 || to > 5 || from == to || !singleLaneMode(room))
        return;
    if (room.session != nullptr) {
        map::MapSession& s = *room.session;
        moveMapData(s, from, to);
        if (s.enabled == 1) {
            if (room.rebuildDeferred && room.rebuildDeferred()) {
                if (room.deferRebuild)
                    room.deferRebuild();
            } else if (room.rebuildEngine) {
                room.rebuildEngine(1, 0, 1);
            } else {
                s.rebuildEngine(1, 0, 1);
            }
        }
    }
    if (room.resetRequests != nullptr)
        room.resetRequests->fetch_or(1u << static_cast<unsigned>(from));
    if (room.stacks != nullptr)
        moveStackEntries(room, from, to);
    if (room.moveAraLanes)
        room.moveAraLanes(from, to);
}

}  // namespace kv6::state
