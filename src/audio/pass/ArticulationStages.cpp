// The hat and toms lanes' articulation steps of the six-lane pass.
#include "audio/detect/ColumnChoice.h"
#include "audio/engine/LaneEngine.h"
#include "audio/hits/HitHandover.h"
#include "audio/pass/LanePass.h"
#include "audio/voices/LayerChoice.h"
#include "audio/voices/LayerEngine.h"

#include <algorithm>

namespace kv6::render {

namespace {

// The queue and the list walk both take their splits from here, so a hit measured early or late is
// judged against the same thresholds.
ArticulationSplits splitsOf(const ArticulationZones& zones) noexcept {
    return ArticulationSplits{zones.mode, zones.t1, zones.t2, zones.t3};
}

// True as soon as one slot with a non-zero groupMask and mode 0 holds an engine with an
// instrument. The acquire load keeps the read of instrument from running ahead of the read of the
// engine pointer.
bool groupSlotWaiting(const LaneHandover* slots) noexcept {
    if (slots == nullptr) return false;
    for (const HandoverSlot& slot : slots->slots) {
        if (slot.groupMask == 0 || slot.mode != 0) continue;
        const LayerEngine* engine = slot.engine.load(std::memory_order_acquire);
        if (engine != nullptr && engine->instrument != nullptr) return true;
    }
    return false;
}

// One lane's list walk for one segment. It holds references into the pass, so it must not outlive
// the call that builds it, and run() dereferences pass.measureHost, which the caller has to check
// first.
struct ReArticulation {
    EngineRecord& pass;
    int laneIndex;
    LanePassState& lane;
    LaneArticulation& art;
    LayerEngine& primary;
    const KitCellTable kit;
    std::int64_t segmentStart;
    std::int32_t frames;

    // Steps 5 and 6: another sample of the hit's cell for its new layer.
    // Returns the later shift to apply (0 none).
    std::int64_t redraw(detect::HitEntry& entry, float v) noexcept {
        // r refers into the caller's entry, so a new choice takes effect there at once. The early
        // returns that keep the old sample leave sampleChoice untouched.
        detect::HitRecord& r = entry.hit;
        const LaneArticulationSettings& st = art.settings;
        const std::int32_t old = r.sampleChoice.sample;
        if (kit.selection == nullptr) {
            ++art.counters.samplesKept;
            return 0;
        }
        // A layerLimit of 0 or less narrows the choice to a single column; a positive one is
        // capped by what the selection table check returns.
        const std::int32_t m =
            st.layerLimit <= 0 ? 1 : std::min(st.layerLimit, detect::checkSelectionTable(*kit.selection));
        const auto layer = static_cast<std::int32_t>(
            detect::selectColumnByPitch(st.trigger, *kit.selection, m, kit.selectionValue, v));
        const std::int32_t current = kit.layerOf(old);
        // Stored before the comparison, so a hit that keeps its sample still carries the layer
        // that sample belongs to. An unchanged layer returns without touching either sample
        // counter.
        r.selectedLayer = static_cast<std::uint16_t>(current);
        if (layer == current) return 0;
        const std::int32_t row = std::max<std::int32_t>(1, r.sampleChoice.row);
        const auto cell = kit.cell(row, std::clamp(layer, 1, 16));
        const auto cellSize = static_cast<std::int32_t>(cell.second - cell.first);
        if (kit.cellTableInUse == 0 || row > kit.rows || cell.first == nullptr || cellSize <= 0) {
            ++art.counters.samplesKept;
            return 0;
        }
        std::int32_t rangeStart = 1;
        std::int32_t rangeSize = cellSize;
        // Splitting needs at least two samples. In a cell of 5, hands 0 and 1 get {1, 3}, samples
        // 1 to 3, and any other hand gets {4, 2}, samples 4 and 5.
        const bool halves = st.alternateHands != 0 && r.sampleChoice.withinWindow == 1 && cellSize > 1;
        if (halves) {
            const auto range = handRange(r.sampleChoice.hand, cellSize);
            rangeStart = range[0];
            rangeSize = range[1];
        }
        // Without round robin the range shrinks to the cell's first sample. This comes after the
        // hand split and overrides it, so the halves only matter with round robin on.
        if (st.roundRobin == 0) {
            rangeStart = 1;
            rangeSize = 1;
        }
        std::int32_t index = rangeStart;
        std::int32_t s = rangeStart >= 1 && rangeStart <= cellSize ? cell.first[rangeStart - 1] : 0;
        // The cell itself is passed as the table, with cellStart 0, so the drawn index is relative
        // to the cell. An index outside it gives sample 0, which the check below rejects.
        if (kit.randomCells != 0) {
            s = art.draw.draw(rangeStart, rangeSize, 0, cellSize, cell.first, cellSize);
            index = art.draw.lastIndex;
        }
        // Drawing the old sample again counts as kept. The draw's own state has moved on by then,
        // but the hit is unchanged.
        if (s < 1 || s > kit.sampleCount || s == old) {
            ++art.counters.samplesKept;
            return 0;
        }
        ++art.counters.sampleChanges;
        r.sampleChoice.hand = halves ? r.sampleChoice.hand : 1;
        r.sampleChoice.row = row;
        r.sampleChoice.cellPosition = index;
        r.sampleChoice.sample = s;
        if (st.alternateHands == 0) r.sampleChoice.withinWindow = 0;
        r.selectedLayer = kit.layerOf(s);
        r.alignFraction = 0.0f;
        // The difference in lead between the two samples. With an old lead of 100 and a new one of
        // 60, d is 40: the new sample must start 40 samples later for its attack to stay in place.
        const std::int64_t d = sampleLead(primary.handover, old) - sampleLead(primary.handover, s);
        // Kind 3 does not move in the list: d is taken off its lateness, never below 0, and the
        // new lead is stored. A lateBy of 100 with d 40 becomes 60.
        if (r.sourceKind == 3) {
            r.lateBy = static_cast<std::int32_t>(std::max<std::int64_t>(0, r.lateBy - d));
            r.alignTerm = static_cast<std::int32_t>(sampleLead(primary.handover, s));
            return 0;
        }
        std::int64_t shift = d;
        // For kind 4 the lateness absorbs d first and only the remainder moves the entry. With
        // lateBy 30 and d 40, x is -10, so lateBy becomes 0 and the shift is 10; with lateBy 50 it
        // becomes 10 and nothing moves.
        if (r.sourceKind == 4) {
            const std::int64_t x = r.lateBy - d;
            r.lateBy = static_cast<std::int32_t>(std::max<std::int64_t>(0, x));
            shift = x < 0 ? -x : 0;
        }
        // A start before the entry's present place is not applied, only counted, with its size
        // added as a positive number. The hit still plays the new sample.
        if (shift < 0) {
            ++art.counters.earlierShifts;
            art.counters.earlierShiftSum += -shift;
            return 0;
        }
        return shift;
    }

    // Walks the list once and compacts it in place: kept never passes i, so no unread entry is
    // overwritten. Entries shifted later are set aside and put back after the walk, because
    // inserting during it would disturb entries not yet read.
    void run() noexcept {
        const LaneArticulationSettings& st = art.settings;
        LaneMeasureHost& host = *pass.measureHost;
        LaneMeasureState& measures = pass.measureStates[static_cast<std::size_t>(laneIndex - kHatLane)];
        LaneHitList& list = lane.hits;
        kv6::LaneEngine* engine = pass.laneEngines[static_cast<std::size_t>(laneIndex)];
        LaneHandover* slots = pass.slots[static_cast<std::size_t>(laneIndex)];
        const bool waitForGroups = groupSlotWaiting(slots);
        const ArticulationZones& zones = lane.articulation;
        const std::uint8_t mode = zones.mode;
        art.shiftedCount = 0;
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < list.count; ++i) {
            detect::HitEntry entry = list.entries[static_cast<std::size_t>(i)];
            detect::HitRecord& r = entry.hit;
            // 1. A map hit's second measure, for the editor.
            if (pass.reArticulateOn != 0 && r.articulationLevel < 0.0f && r.secondArticulationLevel < 0.0f &&
                r.mapFrame >= 0 && r.onsetPosition >= 0 && (r.sourceKind == 2 || r.sourceKind == 5)) {
                // The result goes to its own field, so articulationLevel stays negative and the
                // map hit's zone and sample are not affected.
                r.secondArticulationLevel = measureHit(host, measures, laneIndex, r.onsetPosition, false);
            }
            // 2. Detected hits without a measure are measured now.
            const bool detected = r.sourceKind == 0 || r.sourceKind == 3 || (r.sourceKind == 4 && pass.scoredReArticulateOn != 0);
            // Other kinds and hits that already have a measure pass through unchanged. Written as
            // a negation, the test also counts a NaN level as measured.
            if (!detected || !(r.articulationLevel < 0.0f)) {
                list.entries[static_cast<std::size_t>(kept++)] = entry;
                continue;
            }
            const std::int64_t p = r.onsetPosition >= 0
                                       ? r.onsetPosition
                                       : findAttackStart(pass.attackDecimated != 0, lane, r.hitPosition).position;
            // On the audio heard by the trigger's own frame, not by the segment's end: the
            // measure is then the same wherever the host's blocks end.
            const AnalysisHistory& heard = measures.history;
            // The offset is held within the segment, and the span is counted in history positions
            // rather than segment frames. An onset after the trigger gives span 0 instead of a
            // negative length.
            const std::int64_t trigger = segmentStart + std::clamp(entry.offset, 0, std::max(0, frames));
            const std::int64_t span = std::max<std::int64_t>(0, heard.positionOf(trigger) - heard.positionOf(p));
            const float v = measureHit(host, measures, laneIndex, p, true, span);
            // The onset found here is kept in the record because the articulation queue drops
            // records whose onsetPosition is negative.
            r.onsetPosition = p;
            r.articulationLevel = v;
            // 3. Zone.
            std::int32_t zone = -1;
            if (st.automatic != 0) {
                if (v >= 0.0f) {
                    // A usable measure goes through the splits. A negative one can still give zone
                    // 2, but only in toms mode with negativeIsZone2 set; otherwise the zone stays
                    // -1.
                    zone = mode == 1 || mode == 2 ? articulationZone(splitsOf(zones), v) : -1;
                } else if (zones.negativeIsZone2 != 0 && mode == 2) {
                    zone = 2;
                }
            }
            r.articulationClass = static_cast<std::int8_t>(zone);
            std::int64_t shift = 0;
            if (r.editChoice == 1) {
                // 4. An edited hit keeps its edit.
                if (r.choicePosition < 128) r.articulationClass = static_cast<std::int8_t>(r.choicePosition);
            } else if (v >= 0.0f && st.automatic != 0 && mode != 0 && r.sampleChoice.sample >= 1 &&
                       r.sampleChoice.sample <= kit.sampleCount) {
                // 5, 6. Another sample for the measured layer.
                shift = redraw(entry, v);
            }
            // 7. Counted, then handed to the stacked engines.
            if (v >= 0.0f) {
                ++art.counters.measuredInList;
            } else {
                ++art.counters.unmeasuredInList;
            }
            // Must follow the redraw, which may have changed the sample. The stacked engines
            // receive the record before step 9, so with its unshifted positions.
            r.voiceLayer = voiceLayerOf(lane, &primary, entry);
            if (engine != nullptr) engine->distributeHit(r, segmentStart, true, false);
            // 8. No zone yet: the grouped stacked slots wait for the queue.
            if (r.articulationClass < 0 && waitForGroups && art.queue.count < kArticulationQueueSize) {
                // The queue ran before this walk, so the record is first looked at in a later
                // segment. With the queue full the hit is not queued and not counted.
                art.queue.records[static_cast<std::size_t>(art.queue.count++)] = r;
                ++art.counters.queued;
            }
            // 9. A later shift takes the entry out of its place.
            if (shift > 0 && shiftEntryLater(entry, shift, lane.holdMode != 0, art.counters)) {
                art.shifted[static_cast<std::size_t>(art.shiftedCount++)] = entry;
                continue;
            }
            list.entries[static_cast<std::size_t>(kept++)] = entry;
        }
        // The count must be set before the shifted entries go back, since they are inserted into
        // the compacted list.
        list.count = kept;
        for (std::int32_t i = 0; i < art.shiftedCount; ++i) {
            placeShiftedEntry(art.shifted[static_cast<std::size_t>(i)], list, art.carry, art.counters, segmentStart,
                              frames);
        }
        art.shiftedCount = 0;
    }
};

}  // namespace

// Matches by both hit and host position in the hit queue of each slot whose engine has an
// instrument; a null slot table does nothing.
void dropStackedHits(LaneHandover* slots, const detect::HitRecord& hit) noexcept {
    if (slots == nullptr) return;
    for (HandoverSlot& slot : slots->slots) {
        LayerEngine* engine = slot.engine.load(std::memory_order_acquire);
        if (engine != nullptr && engine->instrument != nullptr) dropHeldHits(engine->hitQueue, hit.hitPosition, hit.hostPosition);
    }
}

void takeLaneArticulation(EngineRecord& pass, int lane, const TriggerFrontEnd& front) noexcept {
    if (lane < 0 || lane >= kPassLanes) return;
    const TriggerSettings& t = front.triggerSettings;
    // Any position mode other than 1 or 2 becomes 0, which has no zones and makes the stages skip
    // re-articulation.
    const std::uint8_t mode = t.positionMode == 1 || t.positionMode == 2 ? t.positionMode : std::uint8_t{0};
    pass.lanes[static_cast<std::size_t>(lane)].articulation =
        ArticulationZones{mode, t.threshold1, t.threshold2, t.threshold3, t.missingPitchFallback};
    // The other lanes only get zones: pass.articulation has entries for hats and toms alone.
    // layerLimit is not set here and keeps its value.
    if (lane != kHatLane && lane != kTomLane) return;
    LaneArticulationSettings& s = pass.articulation[static_cast<std::size_t>(lane - kHatLane)].settings;
    s.automatic = t.enabled != 0 ? 1 : 0;
    s.trigger = t;
    s.roundRobin = front.roundRobin;
    s.alternateHands = front.handAlternate;
}

// Order matters. Carried hits return first, even with no measure host; they already have a
// measure, so the walk leaves them alone. The queue runs before the walk, which may refill it.
void runArticulationStages(EngineRecord& pass, std::int64_t segmentStart, std::int32_t frames) noexcept {
    for (int laneIndex = kHatLane; laneIndex <= kTomLane; ++laneIndex) {
        const auto i = static_cast<std::size_t>(laneIndex);
        const auto k = static_cast<std::size_t>(laneIndex - kHatLane);
        LanePassState& lane = pass.lanes[i];
        LaneArticulation& art = pass.articulation[k];
        LayerEngine* primary = pass.inlineEngines[i];
        const VoiceInstrument* instrument = primary != nullptr ? primary->instrument : nullptr;
        // 0. Carried hits that fall due.
        returnCarriedHits(art.carry, lane.hits, instrument != nullptr ? instrument->sampleCount : 0, segmentStart,
                          frames);
        if (pass.measureHost == nullptr) continue;
        LaneMeasureState& measures = pass.measureStates[k];
        // Rebuilt for each segment before anything measures. With an old write count, captured
        // windows would still look unfinished and queued hits would go on waiting.
        measures.history = AnalysisHistory{lane.history.data(), static_cast<std::int64_t>(lane.history.size()),
                                           lane.written, lane.factor, lane.base};
        // 1. The articulation queue.
        kv6::LaneEngine* engine = pass.laneEngines[i];
        const QueueStageSettings queueSettings{art.settings.automatic, splitsOf(lane.articulation)};
        // Runs even with automatic articulation off; records whose window is complete are then
        // dropped, so the queue drains.
        runArticulationQueue(art.queue, *pass.measureHost, measures, laneIndex, queueSettings, art.counters,
                             [&](detect::HitRecord& record) {
                                 detect::HitEntry view{};
                                 view.hit = record;
                                 record.voiceLayer = voiceLayerOf(lane, primary, view);
                                 if (engine != nullptr) engine->distributeHit(record, segmentStart, false, true);
                             });
        // 2. Re-articulation of listed hits.
        if (art.settings.automatic == 0 || lane.articulation.mode == 0 || instrument == nullptr || lane.hits.count == 0) {
            continue;
        }
        ReArticulation stage{pass, laneIndex, lane, art, *primary, kitCellTableOf(*instrument), segmentStart, frames};
        stage.run();
    }
}

}  // namespace kv6::render
