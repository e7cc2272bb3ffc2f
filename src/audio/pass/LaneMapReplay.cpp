/*
 * Turns the hits stored in a committed map into lane events and brings the due ones into an inline
 * engine's hit list. A binding without a map makes the replay, the takeover search and the
 * live-hit test return their neutral answers. Replay queues events through the lane engine, and a
 * separate step merges what is due from the handover's queue into the engine's output. The
 * handover's recent-event ring, matched by kit and unscaled frame, keeps a catch-up from sounding
 * a hit twice. The bisections rely on each list being ascending in the key it is searched by.
 */
#include "audio/pass/LaneMapReplay.h"

#include "audio/engine/LaneEngine.h"
#include "audio/hits/HitLists.h"
#include "audio/hits/HitProduction.h"
#include "audio/hits/HitRecord.h"
#include "audio/pass/LaneStage.h"
#include "audio/voices/LayerEngine.h"

#include <algorithm>
#include <limits>

namespace kv6::render {

LaneMapBinding bindLane(const map::CommittedMap* map, std::uint32_t lane, const void* laneKit,
                        const std::array<std::int64_t, 2>& fingerprints) noexcept {
    // Starts with a null map, which the later calls read as unbound.
    LaneMapBinding binding;
    if (!map::laneBound(map, lane, laneKit)) return binding;
    binding.map = map;
    binding.lane = lane;
    binding.fingerprints = fingerprints;
    return binding;
}

bool insideSpans(const map::MapSpan* spans, std::int32_t count, std::int64_t position) noexcept {
    if (spans == nullptr || count <= 0) return false;
    const map::MapSpan* end = spans + count;
    // Finds the first span that starts after the position; as spans do not overlap, only the one
    // before it can hold the position. With [100, 200) and [300, 400), position 200 finds the
    // second span, then fails against the first one's end.
    const map::MapSpan* after =
        std::upper_bound(spans, end, position, [](std::int64_t p, const map::MapSpan& s) { return p < s.start; });
    return after != spans && position < (after - 1)->end;
}

bool holdsNear(const std::int64_t* values, std::int32_t count, std::int64_t v, std::int64_t tolerance) noexcept {
    if (values == nullptr || count <= 0) return false;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    const std::int64_t t = std::max<std::int64_t>(tolerance, 0);
    // Both bounds saturate at the type's limits, since v - t or v + t could overflow for extreme
    // values.
    const std::int64_t low = v > lowest + t ? v - t : lowest;
    const std::int64_t high = v < highest - t ? v + t : highest;
    // The smallest value not below the low bound decides alone: if it is above the high bound, so
    // are the ones after it. For v 110 and tolerance 10, a list of 100 and 500 finds 100, which is
    // within 120.
    const std::int64_t* at = std::lower_bound(values, values + count, low);
    return at != values + count && *at <= high;
}

MapPlays mapPlaysLiveHit(const LaneMapBinding* binding, const detect::HitRecord& hit) noexcept {
    if (binding == nullptr || binding->map == nullptr || hit.hostPosition < 0 ||
        binding->lane >= static_cast<std::uint32_t>(kPassLanes))
        return MapPlays::No;
    const map::CommittedMap& m = *binding->map;
    const map::CommittedMapLane& lane = m.lanes[binding->lane];
    const std::int64_t spanPosition =
        hit.onsetHostPosition >= 0 && m.relink == 1 ? hit.onsetHostPosition : hit.hostPosition;
    // Tested before the fingerprints, so a covered span counts even when the lane's settings no
    // longer match the map. The removed and relinked lists below count only on a match.
    if (insideSpans(lane.spans, lane.spanCount, spanPosition)) return MapPlays::Covered;
    if (!map::fingerprintsMatch(m, binding->lane, binding->fingerprints)) return MapPlays::No;
    if (holdsNear(lane.removed, lane.removedCount, hit.hostPosition, 0)) return MapPlays::Removed;
    if (hit.onsetHostPosition >= 0 && holdsNear(lane.relinked, lane.relinkedCount, hit.onsetHostPosition, m.offset))
        return MapPlays::Relinked;
    return MapPlays::No;
}

LaneEvent laneEventOf(const map::CommittedHit& hit) noexcept {
    LaneEvent e;
    // The unscaled map frame identifies the event; the scaled frame it is placed at is passed to
    // the queue separately. The catch-up test compares this same unscaled frame.
    e.position = hit.frame;
    e.lead = hit.lead;
    e.sample = hit.sample;
    e.level = hit.level;
    e.levelClamped = hit.levelClamped;
    e.rawLevel = hit.rawLevel;
    e.selection = hit.selection;
    e.editValue = hit.editValue;
    e.selectedLayer = hit.selectedLayer;
    e.choicePosition = hit.choicePosition;
    e.levelMeasured = hit.levelMeasured;
    e.onset = hit.onset;
    return e;
}

void resetRecentOnKitChange(LaneHandover& handover, const void*& recordedKit, const void* laneKit) noexcept {
    // Kits are compared by address; the ring survives as long as the lane keeps the same one.
    if (recordedKit == laneKit) return;
    recordedKit = laneKit;
    for (RecentEvent& e : handover.recent) e = RecentEvent{};
    handover.recentHead = 0;
}

namespace {

bool selectionHolds(const map::CommittedMapLane& lane, const map::CommittedHit& hit) noexcept {
    const map::SelectionRow* row = map::findSelection(lane, hit.frame);
    if (row == nullptr) return false;
    const map::SelectionRow* end = lane.selection + lane.selectionCount;
    // Several rows may share a frame with different selections, so the walk goes on until the
    // frame changes. It only looks forward from the row found.
    for (; row != end && row->frame == hit.frame; ++row) {
        if (row->selection == hit.selection) return true;
    }
    return false;
}

// The sort key of the edited list: the position less the lead, which can differ from the hit's
// frame.
std::int64_t editedKey(const map::CommittedHit& hit) noexcept {
    return hit.position - hit.lead;
}

// Whether the lane's recent-event ring holds a replay of the hit's frame under
// the inline engine's kit (by another map of the same hits, say) whose sound
// is not yet past.
bool frameReplayed(const LaneHandover& handover, const void* kit, const map::CommittedHit& hit,
                   std::int64_t segmentStart) noexcept {
    for (const RecentEvent& e : handover.recent) {
        // An entry without a kit never matches, even when the engine has none either.
        if (e.kit != nullptr && e.kit == kit && e.eventPosition == hit.frame && e.due >= segmentStart) return true;
    }
    return false;
}

}  // namespace

MapReplayCounts replayMapHits(kv6::LaneEngine& laneEngine, LayerEngine& inlineEngine, const LaneMapBinding& binding,
                              const CaptureContinuity& capture, std::int64_t segmentStart, std::int32_t n,
                              bool liveTiming, std::int64_t catchUp, std::int64_t dueFrom) noexcept {
    MapReplayCounts counts;
    const std::int64_t p = capture.blockBase;
    if (liveTiming || binding.map == nullptr || p < 0 || n <= 0 || binding.lane >= static_cast<std::uint32_t>(kPassLanes))
        return counts;
    const map::CommittedMap& m = *binding.map;
    const map::CommittedMapLane& lane = m.lanes[binding.lane];
    // The lane events are placed against the capture the stage just advanced.
    LaneHandover& handover = laneEngine.handover;
    handover.blockBase = p;
    handover.firstValid = capture.firstValid;
    handover.inlineEngine = &inlineEngine;
    const std::int64_t end = p + n;

    if (lane.hits != nullptr && lane.hitCount > 0) {
        // Catch-up widens the range backwards only: with p 10000, n 512 and catchUp 1000, scaled
        // frames 9000 to 10511 are taken.
        const std::int64_t from = p - std::max<std::int64_t>(catchUp, 0);
        const map::CommittedHit* last = lane.hits + lane.hitCount;
        const map::CommittedHit* at = std::partition_point(
            lane.hits, last, [&](const map::CommittedHit& h) { return map::scaledFrame(m, h.frame) < from; });
        for (; at != last; ++at) {
            const std::int64_t frame = map::scaledFrame(m, at->frame);
            if (frame >= end) break;
            if (frame >= p) {
                laneEngine.queueLaneEvent(laneEventOf(*at), frame, segmentStart, dueFrom);
            } else if (!frameReplayed(handover, inlineEngine.instrument, *at, segmentStart)) {
                // Caught up: this segment's due hits were taken already.
                laneEngine.queueLaneEvent(laneEventOf(*at), frame, segmentStart, std::max(dueFrom, segmentStart + n));
            } else {
                continue;
            }
            ++counts.replayed;
        }
    }

    // An undecided polarity counts as 0, so a lane mapped with another polarity has its edited
    // hits replayed until the engine decides.
    const std::uint8_t enginePolarity = inlineEngine.polarityDecided != 0 ? inlineEngine.polarityBit : 0;
    if (m.relink != 1 || lane.polarity == enginePolarity || lane.edited == nullptr || lane.editedCount <= 0)
        return counts;
    const std::int64_t window = std::max<std::int64_t>(m.relinkWindow, 0);
    const map::CommittedHit* last = lane.edited + lane.editedCount;
    // The list is ordered by edited key but hits are chosen by frame, so the scan is widened by
    // the window on both sides. With p 10000, n 512 and window 200, keys 9800 to 10711 are
    // visited.
    const map::CommittedHit* at =
        std::partition_point(lane.edited, last, [&](const map::CommittedHit& h) { return editedKey(h) < p - window; });
    for (; at != last && editedKey(*at) < end + window; ++at) {
        const std::int64_t frame = map::scaledFrame(m, at->frame);
        // The exact test on the frame: unlike the committed hits above, edited hits before p are
        // not caught up.
        if (frame < p || frame >= end || !selectionHolds(lane, *at)) continue;
        laneEngine.queueLaneEvent(laneEventOf(*at), frame, segmentStart, dueFrom);
        ++counts.relinked;
    }
    return counts;
}

std::int64_t mapTakeover(const LaneMapBinding& binding, std::int64_t from, std::int64_t since,
                         std::int64_t guard) noexcept {
    if (binding.map == nullptr || binding.lane >= static_cast<std::uint32_t>(kPassLanes)) return from;
    const map::CommittedMap& m = *binding.map;
    const map::CommittedMapLane& lane = m.lanes[binding.lane];
    if (lane.hits == nullptr || lane.hitCount <= 0) return from;
    const map::CommittedHit* last = lane.hits + lane.hitCount;
    const map::CommittedHit* first = std::partition_point(
        lane.hits, last, [&](const map::CommittedHit& h) { return map::scaledFrame(m, h.frame) < since; });
    // A hit sounds from its frame plus its lead; each move past one may meet
    // another (a flam), so the walk repeats until the point is clear.
    std::int64_t at = from;
    // The point only moves forward. The limit on rounds bounds the work on the audio thread; when
    // it is reached, the last point found is returned.
    for (int round = 0; round < 64; ++round) {
        bool moved = false;
        for (const map::CommittedHit* h = first; h != last && map::scaledFrame(m, h->frame) < at + guard; ++h) {
            const std::int64_t sound = map::scaledFrame(m, h->frame + h->lead);
            // A distance of exactly guard is clear. With guard 100 and a start at 1000, a hit
            // sounding at 950 moves the point to 1050; one at 1120 is then too close and moves it
            // to 1220.
            if (sound > at - guard && sound < at + guard) {
                at = sound + guard;
                moved = true;
            }
        }
        if (!moved) break;
    }
    return at;
}

LayerEngineHits takeDueLaneEvents(LaneHandover& lane, LayerEngine& inlineEngine, std::int64_t segmentStart,
                                  std::int32_t n) noexcept {
    HitProduction* production = inlineEngine.production.get();
    if (production == nullptr) return {};
    OutputList& output = production->output;
    // Events chosen for one kit must not sound through another, so the queue is emptied before it
    // takes the new kit.
    if (lane.events.count > 0 && lane.events.kit != inlineEngine.instrument)
        lane.events.dropAll();  // counted in the queue's drops
    lane.events.kit = inlineEngine.instrument;
    if (n > 0 && inlineEngine.instrument != nullptr)
        mergeDue(lane.events, output, production->scratch, segmentStart, n);
    // Points into the engine's own output list, so it holds only until that list next changes.
    // Without a kit or frames, nothing is merged and the list is returned as it was.
    return {output.entries.data(), output.count};
}

}  // namespace kv6::render
