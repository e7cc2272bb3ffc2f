/*
 * Looks things up in the committed map and turns its hits into lane hits. playMapEvents drives
 * playback: for each event it checks the kit, builds an entry with mapTrigger, adds an attack
 * start where one is needed, and offers the entry to admitHit. The counters record what became of
 * each event taken. The lookups in the map namespace only read the map.
 */
#include "audio/render/MapEvents.h"

#include <algorithm>

namespace kv6::map {

bool laneBound(const CommittedMap* map, std::int64_t mapLane, const void* laneKit) noexcept {
    // The range check comes before the index, so an invalid lane reads nothing. Kits are compared
    // by address, not by content.
    if (map == nullptr || mapLane < 0 || mapLane >= kv6::render::kPassLanes) return false;
    return map->lanes[static_cast<std::size_t>(mapLane)].kit == laneKit;
}

std::int64_t scaledFrame(const CommittedMap& map, std::int64_t frame) noexcept {
    if (map.ratioNum == map.ratioDen || map.ratioNum == 0) return frame;
    // Multiplying before dividing keeps the precision; the division then drops any fraction toward
    // zero. With ratioNum 2 and ratioDen 1, frame 101 becomes 50.
    return frame * map.ratioDen / map.ratioNum;
}

bool fingerprintsMatch(const CommittedMap& map, std::uint32_t lane,
                       const std::array<std::int64_t, 2>& laneFingerprints) noexcept {
    if (lane >= static_cast<std::uint32_t>(kv6::render::kPassLanes)) return false;
    return map.lanes[lane].fingerprints == laneFingerprints;
}

const SelectionRow* findSelection(const CommittedMapLane& lane, std::int64_t frame) noexcept {
    if (lane.selection == nullptr || lane.selectionCount <= 0) return nullptr;
    const SelectionRow* end = lane.selection + lane.selectionCount;
    // The bisection needs the rows in ascending frame order. It stops at the first row not below
    // the frame, so an exact match must still be checked, and among equal frames the first row is
    // returned.
    const SelectionRow* at = std::lower_bound(lane.selection, end, frame,
                                              [](const SelectionRow& row, std::int64_t f) { return row.frame < f; });
    return at != end && at->frame == frame ? at : nullptr;
}

}  // namespace kv6::map

namespace kv6::render {

MapHitView mapHitView(const map::CommittedMap* map) noexcept {
    MapHitView view{};
    if (map == nullptr) return view;
    for (std::size_t k = 0; k < kPassLanes; ++k) {
        const map::CommittedMapLane& l = map->lanes[k];
        // A lane without a list gets a count of 0 whatever listedCount says, so a loop over the
        // view never reads through the null pointer.
        view.lanes[k] = MapLaneHits{l.listed, l.listedKeys, l.listed != nullptr ? l.listedCount : 0, l.kit};
    }
    return view;
}

detect::HitEntry mapTrigger(const map::CommittedHit& h, std::int32_t offset, std::int64_t segmentStart,
                            std::int64_t timeline, std::uint8_t mapRelink) noexcept {
    detect::HitEntry entry{};
    detect::HitRecord& r = entry.hit;
    entry.offset = offset;
    r.hitPosition = r.soundPosition = r.scheduledPosition = segmentStart + offset;
    // A negative timeline means there is no host position, and adding the offset to it could
    // produce a false one. With segment start 48000, timeline 1000 and offset 64, the hit lies at
    // 48064 and its host position is 1064.
    r.hostPosition = timeline < 0 ? -1 : timeline + offset;
    r.sourceKind = static_cast<std::uint8_t>(detect::HitSource::MapPlayback);
    r.level = h.level;
    r.levelClamped = h.levelClamped;
    r.sampleChoice.hand = r.sampleChoice.row = r.sampleChoice.cellPosition = 1;
    r.sampleChoice.sample = h.sample;
    r.sampleChoice.withinWindow = 0;
    r.alignFraction = h.subSampleOffset;
    r.editValue = h.editValue;
    r.articulationLevel = h.articulationLevel;
    r.selectedLayer = h.selectedLayer;
    r.levelMeasured = h.levelMeasured;
    r.rawLevel = h.rawLevel;
    r.lateBy = h.lateBy;
    r.choicePosition = h.choicePosition;
    r.mapValue = static_cast<std::uint32_t>(h.requestId);
    r.mapFrame = h.noMapFrame == 1 ? -1 : h.frame;
    // The hit's own nonzero relink value wins; otherwise the map-wide one applies.
    r.relink = h.relink != 0 ? h.relink : mapRelink;
    r.articulationClass = -1;  // none yet: admission picks the zone
    r.voiceLayer = 255;
    // Negative values mark what playback has not measured, since 0 would read as a real level or
    // position.
    r.secondArticulationLevel = r.windowProbability = r.windowSecondProbability = r.velocityLevel = -1.0f;
    r.onsetPosition = r.onsetHostPosition = -1;
    r.settingsGeneration = 0;
    return entry;
}

void playMapEvents(std::array<LanePassState, kPassLanes>& lanes, const map::CommittedMap* map,
                   const MapEventRef* events, std::int32_t count, std::int64_t segmentStart, std::int64_t timeline,
                   bool attackDecimated, LaneHandover* const* slots, MapEventCounters& counters) noexcept {
    if (events == nullptr) return;
    // At most kLaneHits events are taken per call, and a zero or negative count runs no iteration.
    for (std::int32_t i = 0; i < std::min(count, kLaneHits); ++i) {
        const MapEventRef& ref = events[i];
        // An event without a hit or with a lane out of range is skipped before it is counted, so
        // taken equals kitMismatches plus admitted plus refused.
        if (ref.hit == nullptr || ref.hit->lane >= kPassLanes) continue;
        const map::CommittedHit& h = *ref.hit;
        LanePassState& lane = lanes[h.lane];
        ++counters.taken;
        const void* mapKit = map != nullptr ? map->lanes[h.lane].kit : nullptr;
        // The check applies only when the map names a kit for the lane. Without a map, or with a
        // null kit in it, the hit goes on to admission.
        if (mapKit != nullptr && mapKit != lane.kit) {
            ++counters.kitMismatches;
            continue;
        }
        detect::HitEntry entry = mapTrigger(h, ref.offset, segmentStart, timeline, map != nullptr ? map->relink : 0);
        // The lead shifts the play position but not the positions stored in the entry: 48000 + 64
        // with a lead of 100 plays at 48164, while the hit stays at 48064.
        const std::int64_t play = segmentStart + ref.offset + h.lead;
        // Only lanes 2 and 3 look up an attack start, and only if the map hit carries no
        // articulation level. It has to be stored before admitHit receives the entry.
        if ((h.lane == 2 || h.lane == 3) && h.articulationLevel < 0.0f && play >= 0) {
            entry.hit.onsetPosition = findAttackStart(attackDecimated, lane, play).position;
        }
        // A negative play position is passed as plain -1, and a null slots array gives the lane a
        // null hand-over.
        if (admitHit(lane, slots != nullptr ? slots[h.lane] : nullptr, entry, play >= 0 ? play : -1)) {
            ++counters.admitted;
        } else {
            ++counters.refused;
        }
    }
}

}  // namespace kv6::render
