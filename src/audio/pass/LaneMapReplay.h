#pragma once
// A lane bound to a committed map replays the map's hits into its inline
// engine as lane events, and replays edited hits again when the map's
// polarity for the lane no longer matches the engine's. The same sorted lists
// tell the stacked hand-over which live hits the map already plays.
// Lookups are bisections over the map's sorted lists; nothing allocates.
#include "audio/hits/HandoverState.h"
#include "audio/pass/MapEvents.h"

#include <array>
#include <cstdint>
#include <limits>

namespace kv6 {
class LaneEngine;
}

namespace kv6::render {

struct LayerEngine;
struct CaptureContinuity;

// A segment's hit list of an inline engine: entries in offset order.
struct LayerEngineHits {
    const detect::HitEntry* entries = nullptr;
    std::int32_t count = 0;
};

// A lane's binding to the committed map for one segment.
struct LaneMapBinding {
    const map::CommittedMap* map = nullptr;  // null: the lane is not bound
    std::uint32_t lane = 0;                  // the map lane, 0..5
    std::array<std::int64_t, 2> fingerprints{};  // the lane's two settings fingerprints
};

// The binding of a lane whose map lane is `lane` and whose kit is `laneKit`:
// the map only when it is bound to that lane and kit. Any thread, wait-free.
LaneMapBinding bindLane(const map::CommittedMap* map, std::uint32_t lane, const void* laneKit,
                        const std::array<std::int64_t, 2>& fingerprints) noexcept;

// Whether a position lies in one of the spans [start, end), sorted by start
// and not overlapping. Any thread, wait-free.
bool insideSpans(const map::MapSpan* spans, std::int32_t count, std::int64_t position) noexcept;

// Whether the ascending list holds a value within `tolerance` of v (inclusive;
// tolerance 0: v itself). Any thread, wait-free.
bool holdsNear(const std::int64_t* values, std::int32_t count, std::int64_t v, std::int64_t tolerance) noexcept;

enum class MapPlays : std::uint8_t { No = 0, Covered = 1, Removed = 2, Relinked = 3 };

// Whether the map already plays a live hit, and why: its position (the
// onset's when the map relinks) inside a covered span; or, with the
// fingerprints matching, its host position at a removed frame or its onset
// within the map offset of a relinked frame. No for a hit without a host
// position or an unbound lane (`binding` may be null). Audio thread, wait-free.
MapPlays mapPlaysLiveHit(const LaneMapBinding* binding, const detect::HitRecord& hit) noexcept;

// The lane event a committed hit replays as (its frame is the event position).
// Any thread, wait-free.
LaneEvent laneEventOf(const map::CommittedHit& hit) noexcept;

struct MapReplayCounts {
    std::int32_t replayed = 0;  // committed hits
    std::int32_t relinked = 0;  // edited hits replayed for a polarity change
};

// Forgets the recent-event ring when the lane's kit is no longer the one it
// was recorded with. Audio thread, wait-free.
void resetRecentOnKitChange(LaneHandover& handover, const void*& recordedKit, const void* laneKit) noexcept;

// Replays the map lane's committed hits whose scaled frames fall in the
// segment's [p - catchUp, p + n) (p the lane's block base, from `capture`;
// those before p only when the lane's recent-event ring holds no replay of
// their frame, and queued only when due after the segment; every hit only
// when due from `dueFrom` on) into the
// lane's inline engine through LaneEngine::queueLaneEvent; then, when the map
// relinks and its polarity for the lane differs from the inline engine's
// (its bit when decided, else 0), the edited hits near the segment whose
// frame and selection the selection list holds. Nothing for an unbound lane,
// a negative block base or a lane in live timing. Audio thread, wait-free.
MapReplayCounts replayMapHits(kv6::LaneEngine& laneEngine, LayerEngine& inlineEngine, const LaneMapBinding& binding,
                              const CaptureContinuity& capture, std::int64_t segmentStart, std::int32_t n,
                              bool liveTiming, std::int64_t catchUp = 0,
                              std::int64_t dueFrom = std::numeric_limits<std::int64_t>::min()) noexcept;

// The first position from `from` on (capture positions) that lies `guard` or
// more from where any of the bound map lane's hits with a frame from `since`
// on begins to sound: a point between hits, where the live hits can hand the
// lane over to the map with none of them on both sides. `from` when the lane
// is unbound. Audio thread, wait-free.
std::int64_t mapTakeover(const LaneMapBinding& binding, std::int64_t from, std::int64_t since,
                         std::int64_t guard) noexcept;

// The lane events whose sound is due in the segment [segmentStart,
// segmentStart + n) (engine positions) join the inline engine's hit list of
// the segment in offset order and leave the queue; events queued for another
// kit are dropped and counted first. The engine's list as it then stands.
// Audio thread, wait-free.
LayerEngineHits takeDueLaneEvents(LaneHandover& lane, LayerEngine& inlineEngine, std::int64_t segmentStart,
                                  std::int32_t n) noexcept;

}  // namespace kv6::render
