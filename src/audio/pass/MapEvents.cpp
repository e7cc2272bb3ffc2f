#include "audio/pass/MapEvents.h"

#include "audio/engine/LaneEngine.h"
#include "audio/pass/Articulation.h"
#include "audio/pass/KitModeSteps.h"
#include "audio/voices/LayerEngine.h"

#include <algorithm>

namespace kv6::map {

bool laneBound(const CommittedMap* map, std::int64_t mapLane, const void* laneKit) noexcept {
    if (map == nullptr || mapLane < 0 || mapLane >= kv6::render::kPassLanes) return false;
    return map->lanes[static_cast<std::size_t>(mapLane)].kit == laneKit;
}

std::int64_t scaledFrame(const CommittedMap& map, std::int64_t frame) noexcept {
    if (map.ratioNum == map.ratioDen || map.ratioNum == 0) return frame;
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
        view.lanes[k] = MapLaneHits{l.listed, l.listedKeys, l.listed != nullptr ? l.listedCount : 0, l.kit};
    }
    return view;
}

detect::HitEntry segmentHitEntry(std::int32_t offset, std::int64_t segmentStart, std::int64_t timeline,
                                 detect::HitSource source) noexcept
{
    detect::HitEntry entry{};
    detect::HitRecord& r = entry.hit;
    entry.offset = offset;
    r.hitPosition = r.soundPosition = r.scheduledPosition = segmentStart + offset;
    r.hostPosition = timeline < 0 ? -1 : timeline + offset;
    r.sourceKind = static_cast<std::uint8_t>(source);
    return entry;
}

detect::HitEntry mapTrigger(const map::CommittedHit& h, std::int32_t offset, std::int64_t segmentStart,
                            std::int64_t timeline, std::uint8_t mapRelink) noexcept {
    detect::HitEntry entry = segmentHitEntry(offset, segmentStart, timeline, detect::HitSource::MapPlayback);
    detect::HitRecord& r = entry.hit;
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
    r.relink = h.relink != 0 ? h.relink : mapRelink;
    r.articulationClass = -1;  // none yet: admission picks the zone
    r.voiceLayer = 255;
    r.secondArticulationLevel = r.windowProbability = r.windowSecondProbability = r.velocityLevel = -1.0f;
    r.onsetPosition = r.onsetHostPosition = -1;
    r.settingsGeneration = 0;
    return entry;
}

bool alreadyReplayed(const LaneHandover& handover, const void* laneKit, const map::CommittedHit& h,
                     std::int64_t position) noexcept {
    // The replay records the kit its inline engine plays, which is the lane's
    // kit as the voices see it.
    const void* kit = handover.inlineEngine != nullptr && handover.inlineEngine->instrument != nullptr
                          ? static_cast<const void*>(handover.inlineEngine->instrument)
                          : laneKit;
    for (const RecentEvent& e : handover.recent) {
        if (e.kit != nullptr && e.kit == kit && e.eventPosition == h.frame && e.position == position &&
            e.selection == h.selection) {
            return true;
        }
    }
    return false;
}

void playMapEvents(std::array<LanePassState, kPassLanes>& lanes, const MapPlayInput& in, const MapEventRef* events,
                   std::int32_t count, MapEventCounters& counters) noexcept {
    if (events == nullptr) return;
    const map::CommittedMap* const m = in.map;
    for (std::int32_t i = 0; i < std::min(count, kLaneHits); ++i) {
        const MapEventRef& ref = events[i];
        if (ref.hit == nullptr || ref.hit->lane >= kPassLanes) continue;
        const map::CommittedHit& h = *ref.hit;
        const std::size_t L = h.lane;
        LanePassState& lane = lanes[L];
        LaneHandover* const handover = in.slots != nullptr ? in.slots[L] : nullptr;

        // A relinked hit belongs to the settings it was committed with.
        if (m != nullptr && h.relink != 0 &&
            (in.fingerprints == nullptr || !map::fingerprintsMatch(*m, h.lane, (*in.fingerprints)[L]))) {
            ++counters.fingerprintSkips;
            continue;
        }
        ++counters.taken;
        ++counters.laneTaken[L];
        const void* mapKit = m != nullptr ? m->lanes[L].kit : nullptr;
        if (mapKit != nullptr && mapKit != lane.kit) {
            ++counters.kitMismatches;
            ++counters.laneMismatches[L];
            continue;
        }
        // The live stage may have replayed this hit already in the same place.
        if (h.frame >= 0 && in.timeline >= 0 && handover != nullptr && map::laneBound(m, h.lane, lane.kit)) {
            const map::SelectionRow* row = map::findSelection(m->lanes[L], h.frame);
            if (row != nullptr && row->selection == h.selection &&
                alreadyReplayed(*handover, lane.kit, h, map::scaledFrame(*m, h.frame) + in.segmentStart - in.timeline)) {
                ++counters.alreadyPlayed[L];
                continue;
            }
        }

        detect::HitEntry entry = mapTrigger(h, ref.offset, in.segmentStart, in.timeline, m != nullptr ? m->relink : 0);
        const std::int64_t play = in.segmentStart + ref.offset + h.lead;
        if (L == 0 && in.kickTracker != nullptr && play >= 0) {
            in.kickTracker->noteKick(findAttackStart(in.attackDecimated, lane, play).position);
        }
        if ((L == 2 || L == 3) && h.articulationLevel < 0.0f && play >= 0) {
            entry.hit.onsetPosition = findAttackStart(in.attackDecimated, lane, play).position;
        }
        if (in.requests != nullptr && h.requestId != 0 && h.articulationLevel < 0.0f && (L == 2 || L == 3) &&
            play >= 0 && in.timeline >= 0 && in.automatic != nullptr && (*in.automatic)[L] != 0) {
            in.requests->request(static_cast<int>(L), h.requestId, h.frame, play);
        }
        if (admitHit(lane, handover, entry, play >= 0 ? play : -1)) {
            ++counters.admitted;
            ++counters.laneAdmitted[L];
        } else {
            ++counters.refused;
            ++counters.laneRefused[L];
        }
    }
}

bool TransportSeen::contains(std::uint8_t type, std::int64_t key) const noexcept {
    for (std::int32_t i = 0; i < count; ++i) {
        const Pair& p = pairs[static_cast<std::size_t>(i)];
        if (p.type == type && p.key == key) return true;
    }
    return false;
}

void TransportSeen::add(std::uint8_t type, std::int64_t key) noexcept {
    pairs[static_cast<std::size_t>(next)] = Pair{type, key};
    next = (next + 1) % kCapacity;
    if (count < kCapacity) ++count;
}

void addTransportMarkers(std::array<MarkerLane, kPassLanes>& lanes,
                         const std::array<LanePassState, kPassLanes>& laneStates, const MapPlayInput& in,
                         const TransportEvent* events, std::int32_t count, MapEventCounters& counters) noexcept {
    if (in.timeline < 0 || in.map == nullptr || events == nullptr) return;
    const map::CommittedMap& m = *in.map;
    for (std::int32_t i = 0; i < count; ++i) {
        const TransportEvent& e = events[i];
        if (e.hit == nullptr || e.hit->lane >= kPassLanes) continue;
        const std::size_t L = e.hit->lane;
        MarkerLane& lane = lanes[L];
        if (lane.list == nullptr || lane.count == nullptr) continue;
        if (e.hit->relink == 1 &&
            (in.fingerprints == nullptr || !map::fingerprintsMatch(m, e.hit->lane, (*in.fingerprints)[L]))) {
            continue;
        }
        if (m.lanes[L].kit != nullptr && m.lanes[L].kit != laneStates[L].kit) continue;
        if (lane.pretriggerLead <= 0) continue;
        if (lane.seen != nullptr && lane.seen->contains(e.type, e.key)) continue;
        bool listed = false;
        for (std::int32_t k = 0; k < *lane.count && !listed; ++k) {
            const SynthPretrigger& p = lane.list[k];
            listed = p.kind == e.type && p.identity == e.key;
        }
        if (listed) continue;
        if (*lane.count >= kSynthPretriggers) {
            ++counters.markerOverflows[L];
            continue;
        }
        SynthPretrigger& p = lane.list[(*lane.count)++];
        p = SynthPretrigger{};
        p.offset = e.value;
        p.velocity = e.hit->levelClamped;
        p.kind = e.type;
        p.identity = e.key;
        p.key = in.segmentStart + e.offset - in.timeline;
        p.coverPosition = -1;
        p.coverReference = -1;
        p.source = 2;
        if (lane.seen != nullptr) lane.seen->add(e.type, e.key);
        ++counters.markersAdded[L];
    }
}

}  // namespace kv6::render
