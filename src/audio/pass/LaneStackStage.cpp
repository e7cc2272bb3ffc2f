/*
 * Keeps a lane's stacked layer engines in step with its inline engine, segment by segment.
 * Preparation resyncs and clears the engines and stores the kit flag and group mask; the handover
 * reads that flag, so it has to run after preparation in the same segment. Hits from the inline
 * engine's log and the detector-B list pass the committed map's filter and then go to the slots
 * whose range takes them. Map replay feeds the inline engine instead, and carries its position and
 * takeover point across segments in LaneStackState. Polarity comes from a linked engine if one
 * answers, otherwise from votes matched against onsets or the analysis history.
 */
#include "audio/pass/LaneStackStage.h"

#include "audio/engine/LaneEngine.h"
#include "audio/hits/HitHandover.h"
#include "audio/hits/HitProduction.h"
#include "audio/pass/LaneStage.h"
#include "audio/voices/LayerEngine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace kv6::render {
namespace {

// Rounds toward minus infinity, where C++ division truncates toward zero. With a = -1 and b = 2 it
// gives -1, not 0, so a position just before the history base does not land on index 0.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Accepts null, so callers can pass a slot's loaded pointer straight in.
bool stackEngineHasKit(const LayerEngine* engine) noexcept {
    return engine != nullptr && engine->instrument != nullptr && engine->instrument->sampleCount > 0;
}

// A vote may decide the polarity only while all four conditions hold. Deciding closes the search,
// so callers test it again after a step that may have decided.
bool searchOpen(const LayerEngine& engine) noexcept {
    const LayerHandover& h = engine.handover;
    return h.autoPolarity != 0 && h.armed != 0 && engine.polarityDecided == 0 && h.blocked == 0;
}

}  // namespace

// The tolerance grows with the number of halvings needed to reach 50 kHz: 96000 gives 4, 192000
// gives 6 and 384000 gives 10. Exactly 50000 still gives 3.
std::int32_t voteTolerance(float rate, bool decimate) noexcept {
    if (!decimate || !(rate > 50000.0f)) return 3;
    if (rate / 2.0f <= 50000.0f) return 4;
    if (rate / 4.0f <= 50000.0f) return 6;
    return 10;
}

bool applyLinkedPolarity(LayerEngine& engine) noexcept {
    if (engine.polarityCallback == nullptr || engine.linkGroup == 0 || engine.handover.autoPolarity == 0) return false;
    std::uint8_t answer = 0;
    if (!engine.polarityCallback(engine.polarityContext, engine, answer)) return false;
    // Reduced to 0 or 1 so that the comparison below sees a change of polarity, not two different
    // nonzero values.
    answer = answer != 0 ? 1 : 0;
    // Repeating a decided answer returns false and leaves the votes alone, so callers can ask
    // often without inflating their counters.
    if (engine.polarityDecided != 0 && answer == engine.polarityBit) return false;
    engine.polarityBit = answer;
    engine.polarityDecided = 1;
    engine.handover.voteCount = 0;
    ++engine.handover.polarityAnswers;
    return true;
}

// Only the counts are reset; old entries stay in the arrays, so readers must stop at the count.
void clearEngineBlock(LayerEngine& engine, std::int64_t segmentStart) noexcept {
    engine.hitLog.count = 0;
    engine.startList.count = 0;
    if (HitProduction* production = engine.production.get(); production != nullptr) {
        production->logCount = 0;
        production->detectorB.onsetLogCount = 0;
        production->detectorB.peakLogCount = 0;
        production->blockStart = segmentStart;
    }
}

bool prepareStackedEngines(LaneHandover& slots, LaneStackState& stack, std::int64_t segmentStart) noexcept {
    const std::uint8_t articulation = stack.settings.articulationMode;
    std::uint8_t plain = 0;
    std::uint8_t mask = 0;
    bool anyKit = false;
    for (HandoverSlot& slot : slots.slots) {
        LayerEngine* engine = slot.engine.load(std::memory_order_acquire);
        if (engine == nullptr) continue;
        // Resync comes before the kit test because it can drop an adopted instrument. Clearing
        // also precedes that test, so engines without a kit do not keep last segment's logs.
        if (engine->resync()) ++stack.counters.resyncs;
        clearEngineBlock(*engine, segmentStart);
        if (!stackEngineHasKit(engine)) continue;
        anyKit = true;
        if (slot.mode == 0) {
            plain = 1;
        } else if ((slot.mode == 2 && articulation == 1) || (slot.mode != 2 && articulation == 2)) {
            // Masks are merged by OR: on a hat lane, two mode 2 slots with masks 1 and 4 give 5.
            // With articulation 0 the mask stays 0.
            mask = static_cast<std::uint8_t>(mask | slot.groupMask);
        }
    }
    stack.plainSlot = plain;
    stack.anyKit = anyKit ? 1 : 0;
    slots.stackedMode = articulation;
    slots.groupMask = mask;
    if (!anyKit) return false;
    // A second pass, so that no polarity callback is asked here while a later slot still holds
    // last segment's state.
    for (HandoverSlot& slot : slots.slots) {
        LayerEngine* engine = slot.engine.load(std::memory_order_acquire);
        if (!stackEngineHasKit(engine)) continue;
        if (applyLinkedPolarity(*engine)) ++stack.counters.linkAnswers;
    }
    return true;
}

void replayLaneMap(kv6::LaneEngine& laneEngine, LayerEngine& inlineEngine, LaneStackState& stack, const void* laneKit,
                   const LaneMapBinding* binding, const CaptureContinuity& capture, std::int64_t segmentStart,
                   std::int32_t n) noexcept {
    // Runs before the binding test, so a kit change is also noticed on lanes without a map.
    resetRecentOnKitChange(laneEngine.handover, stack.recentKit, laneKit);
    if (binding == nullptr) return;
    // A map bound over none while the lane plays on (its build ran beside the
    // playback) also delivers the hits of the stretch just passed that are
    // due after this segment: its replay from the block base alone would never
    // reach them. It takes the lane over at the first gap between its hits
    // after this segment: the live hits due before it sound, its copies of
    // them not. Over another map, which delivered that stretch, the live hits
    // keep giving way to that one's copies. After a jump or a start the
    // stretch before belongs to no playback of this map.
    const bool continues = capture.blockBase >= 0 && capture.blockBase == stack.replayEnd;
    // Written after the comparison above has used the old value. Base 1000 with n = 256 stores
    // 1256, the base the next segment must have to continue; -1 can never match.
    stack.replayEnd = capture.blockBase >= 0 ? capture.blockBase + n : -1;
    const map::CommittedMap* const before = stack.boundMap;
    // While the map is withheld the old pointer stays, so the same map coming back is not mistaken
    // for one newly bound over none.
    if (stack.mapWithheld == 0) stack.boundMap = binding->map;
    // The minimum means no takeover is pending. A jump, a start or a different map cancels the old
    // one; a map bound over none gets a new one below.
    if (!continues || (binding->map != nullptr && binding->map != before))
        stack.liveUntil = std::numeric_limits<std::int64_t>::min();
    std::int64_t catchUp = 0;
    if (binding->map != nullptr && before == nullptr && continues) {
        const LaneHandover& h = laneEngine.handover;
        const std::int64_t factor = std::max(h.decimation, 1);
        // The reach back in input samples: the handover window is counted in decimated values,
        // hence the factor.
        catchUp = h.lookAhead + std::int64_t{kHandoverWindow} * factor;
        const std::int64_t p = capture.blockBase;
        const std::int64_t at = mapTakeover(*binding, p + n, p - catchUp, std::int64_t{kHandoverWindow} / 4 * factor);
        // Converts from capture position to engine position. With p = 10000, at = 10700 and
        // segmentStart = 512, the takeover lies at 1212.
        stack.liveUntil = segmentStart + (at - p);
    }
    // Once a segment starts at or after the takeover the limit is lifted. For a takeover at 1212,
    // the segment at 1024 still has it and the one at 1280 does not.
    const std::int64_t dueFrom = stack.liveUntil > segmentStart ? stack.liveUntil : std::numeric_limits<std::int64_t>::min();
    const MapReplayCounts counts = replayMapHits(laneEngine, inlineEngine, *binding, capture, segmentStart, n,
                                                 stack.settings.liveTiming != 0, catchUp, dueFrom);
    stack.counters.mapReplays += static_cast<std::uint64_t>(counts.replayed);
    stack.counters.relinkReplays += static_cast<std::uint64_t>(counts.relinked);
}

bool handsOverLoggedHits(const LaneStackSettings& settings) noexcept {
    return settings.automaticArticulation == 0 || settings.articulationMode == 0;
}

namespace {

// Returns the number of engines reached, so one hit taken by three slots adds three to the
// caller's counter.
std::uint64_t handToSlots(LaneHandover& slots, const detect::HitRecord& hit, const float* window, std::int32_t length,
                          std::int64_t notBefore, bool noWindow, bool fromWindow) noexcept {
    std::uint64_t handed = 0;
    for (HandoverSlot& slot : slots.slots) {
        LayerEngine* engine = slot.engine.load(std::memory_order_acquire);
        if (!stackEngineHasKit(engine) || !plainSlotTakes(slot, hit.levelClamped)) continue;
        scoreHitWindow(*engine, hit, window, length, notBefore, noWindow, fromWindow, -1);
        ++handed;
    }
    return handed;
}

// Counts the reason as it answers, so it must be called once per hit and handover path.
bool skippedByMap(LaneStackState& stack, const LaneMapBinding* map, const detect::HitRecord& hit) noexcept {
    switch (mapPlaysLiveHit(map, hit)) {
        case MapPlays::No: return false;
        case MapPlays::Covered: ++stack.counters.mapCovered; break;
        case MapPlays::Removed: ++stack.counters.mapRemoved; break;
        case MapPlays::Relinked: ++stack.counters.mapRelinked; break;
    }
    return true;
}

}  // namespace

void handOverLaneHits(LaneHandover& slots, LaneStackState& stack, const HitProduction& production,
                      const detect::HitEntry* produced, std::int32_t producedCount, std::int64_t segmentStart,
                      const LaneMapBinding* map) noexcept {
    if (stack.anyKit == 0 || !handsOverLoggedHits(stack.settings)) return;
    // The clamp keeps the index inside the fixed log whatever the count says.
    const std::int32_t logged = std::clamp(production.logCount, 0, kHitLogEntries);
    for (std::int32_t i = 0; i < logged; ++i) {
        const ProducedHit& entry = production.log[static_cast<std::size_t>(i)];
        if (skippedByMap(stack, map, entry.hit)) continue;
        const bool windowed = entry.window != nullptr && entry.windowLength > 0;
        // The length is capped before narrowing, so a very long window cannot wrap to a negative
        // value.
        const auto length = windowed ? static_cast<std::int32_t>(std::min<std::int64_t>(entry.windowLength, INT32_MAX)) : 0;
        const bool fromWindow = entry.hit.sourceKind == static_cast<std::uint8_t>(detect::HitSource::ScoredWindow);
        stack.counters.loggedHandovers +=
            handToSlots(slots, entry.hit, windowed ? entry.window : nullptr, length, segmentStart, false, fromWindow);
    }
    if (produced == nullptr) return;
    for (std::int32_t i = 0; i < producedCount; ++i) {
        const detect::HitEntry& entry = produced[i];
        if (entry.hit.sourceKind != static_cast<std::uint8_t>(detect::HitSource::DetectorB)) continue;
        if (skippedByMap(stack, map, entry.hit)) continue;
        // These hits carry no window, so their own position is the earliest start: segment 4096
        // with offset 37 gives 4133. Logged hits use the segment start.
        stack.counters.detectorBHandovers +=
            handToSlots(slots, entry.hit, nullptr, 0, segmentStart + entry.offset, true, false);
    }
}

// The ring holds the last `length` indices: with 5000 written and a length of 4096, these are 904
// to 4999. At factor 2 and base 0, position 1001 maps to index 500, already overwritten, so the
// result is false.
bool readHistoryWindow(const LanePassState& lane, std::int64_t position, float* out) noexcept {
    const auto length = static_cast<std::int64_t>(lane.history.size());
    const std::int64_t factor = std::max<std::int32_t>(lane.factor, 1);
    const std::int64_t end = floorDivide(position - lane.base, factor);
    const std::int64_t oldest = std::max<std::int64_t>(0, lane.written - length);
    const std::int64_t first = end - kHandoverWindow + 1;
    for (std::int32_t k = 0; k < kHandoverWindow; ++k) {
        const std::int64_t q = first + k;
        // The length test must come first, since an empty ring would divide by zero. As oldest is
        // at least 0, the remainder is never negative.
        out[k] = (length > 0 && q >= oldest && q < lane.written) ? lane.history[static_cast<std::size_t>(q % length)]
                                                                 : 0.0f;
    }
    // Judges the last index alone: a window whose beginning is already overwritten starts with
    // zeros and still returns true.
    return length > 0 && end >= oldest && end < lane.written;
}

namespace {

// Step 2 of the votes: the inline engine's onsets of this block. True when the
// work on this engine has ended (a link answer or a decision).
bool voteFromOnsets(LayerEngine& engine, LaneStackState& stack, const HitProduction& production) noexcept {
    const DetectorBHitState& log = production.detectorB;
    const std::int32_t onsets = std::clamp(log.onsetLogCount, 0, kOnsetLogPerBlock);
    const std::int64_t tolerance = voteTolerance(engine.sampleRate, stack.settings.decimate != 0);
    LayerHandover& h = engine.handover;
    for (std::int32_t i = 0; i < onsets && h.voteCount > 0; ++i) {
        // Asked again before each onset, so a linked engine's answer takes precedence over a local
        // vote.
        if (applyLinkedPolarity(engine)) {
            ++stack.counters.linkAnswers;
            return true;
        }
        const OnsetLogEntry& onset = log.onsetLog[static_cast<std::size_t>(i)];
        // decidePolarity receives no length, so only full-size windows may reach it.
        if (onset.windowLength != kHandoverWindow || onset.window == nullptr) continue;
        for (std::int32_t v = 0; v < h.voteCount; ++v) {
            const PolarityVote& vote = h.votes[static_cast<std::size_t>(v)];
            // Votes cast for another instrument are ignored. At tolerance 3, a vote at 1000
            // matches an onset at 1003 but not one at 1004.
            if (vote.kit != engine.instrument || std::llabs(vote.position - onset.onsetPosition) > tolerance) continue;
            ++stack.counters.onsetVotes;
            if (engine.decidePolarity(onset.window, vote.sample, onset.hitPosition).decided) return true;
            // An onset is tried with its first matching vote only; if that leaves the polarity
            // open, the next onset follows.
            break;
        }
    }
    return false;
}

}  // namespace

void runPolarityVotes(LaneHandover& slots, LaneStackState& stack, const HitProduction* inlineEngine,
                      const LanePassState& lane) noexcept {
    for (HandoverSlot& slot : slots.slots) {
        LayerEngine* engine = slot.engine.load(std::memory_order_acquire);
        if (!stackEngineHasKit(engine) || engine->handover.voteCount <= 0) continue;
        LayerHandover& h = engine->handover;
        if (applyLinkedPolarity(*engine)) {
            ++stack.counters.linkAnswers;
            continue;
        }
        if (searchOpen(*engine) && inlineEngine != nullptr && voteFromOnsets(*engine, stack, *inlineEngine)) continue;
        if (h.voteCount <= 0) continue;
        // The link is asked once more before the history is used, and also when the onset step was
        // skipped.
        if (applyLinkedPolarity(*engine)) {
            ++stack.counters.linkAnswers;
            continue;
        }
        // Tested afresh because the onset step works on the same state.
        if (!searchOpen(*engine)) continue;
        for (std::int32_t v = 0; v < h.voteCount; ++v) {
            const PolarityVote& vote = h.votes[static_cast<std::size_t>(v)];
            if (vote.position < 0 || vote.kit != engine->instrument) continue;
            // A failed read has still overwritten the scratch window, which all slots share, so
            // its contents count only right after a successful read.
            if (!readHistoryWindow(lane, vote.position, slots.scratch.data())) continue;
            ++stack.counters.historyVotes;
            engine->decidePolarity(slots.scratch.data(), vote.sample, vote.position);
            // At most one history window is tried per engine and call, decided or not, which
            // bounds the work on the audio thread.
            break;
        }
    }
}

}  // namespace kv6::render
