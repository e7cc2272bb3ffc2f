#include "audio/render/MapEvents.h"

#include <algorithm>

namespace kv6::render {

detect::HitEntry mapTrigger(const map::CommittedHit& h, std::int32_t offset, std::int64_t segmentStart,
                            std::int64_t timeline, std::uint8_t mapRelink) noexcept {
    detect::HitEntry entry{};
    detect::HitRecord& r = entry.hit;
    entry.offset = offset;
    r.hitPosition = r.soundPosition = r.scheduledPosition = segmentStart + offset;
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
    r.relink = h.relink != 0 ? h.relink : mapRelink;
    r.articulationClass = -1;  // none yet: admission picks the zone
    r.voiceLayer = 255;
    r.secondArticulationLevel = r.windowProbability = r.windowSecondProbability = r.velocityLevel = -1.0f;
    r.onsetPosition = r.onsetHostPosition = -1;
    r.settingsGeneration = 0;
    return entry;
}

void playMapEvents(std::array<LanePassState, kPassLanes>& lanes, const std::array<const void*, kPassLanes>* kits,
                   const MapEventRef* events, std::int32_t count, std::int64_t segmentStart, std::int64_t timeline,
                   bool attackDecimated, LaneHandover* const* slots, MapEventCounters& counters) noexcept {
    if (events == nullptr) return;
    for (std::int32_t i = 0; i < std::min(count, kLaneHits); ++i) {
        const MapEventRef& ref = events[i];
        if (ref.hit == nullptr || ref.hit->lane >= kPassLanes) continue;
        const map::CommittedHit& h = *ref.hit;
        LanePassState& lane = lanes[h.lane];
        ++counters.taken;
        if (kits != nullptr && (*kits)[h.lane] != nullptr && (*kits)[h.lane] != lane.kit) {
            ++counters.kitMismatches;
            continue;
        }
        detect::HitEntry entry = mapTrigger(h, ref.offset, segmentStart, timeline, 0);
        const std::int64_t play = segmentStart + ref.offset + h.lead;
        if ((h.lane == 2 || h.lane == 3) && h.articulationLevel < 0.0f && play >= 0) {
            entry.hit.onsetPosition = findAttackStart(attackDecimated, lane, play).position;
        }
        if (admitHit(lane, slots != nullptr ? slots[h.lane] : nullptr, entry, play >= 0 ? play : -1)) {
            ++counters.admitted;
        } else {
            ++counters.refused;
        }
    }
}

}  // namespace kv6::render
