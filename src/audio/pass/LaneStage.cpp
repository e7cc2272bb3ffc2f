#include "audio/pass/LaneStage.h"

#include "audio/hits/HitHandover.h"
#include "audio/hits/HitProduction.h"
#include "audio/hits/PretriggerEvents.h"
#include "audio/pass/KitHitPositions.h"
#include "audio/voices/LayerEngine.h"
#include "audio/engine/LaneEngine.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

bool HoldQueue::push(const detect::HitRecord& hit) noexcept {
    if (count >= kHoldSlots) return false;
    queue[static_cast<std::size_t>((head + count) % kHoldSlots)] = hit;
    ++count;
    return true;
}

bool HoldQueue::pop(detect::HitRecord& out) noexcept {
    if (count <= 0) return false;
    out = queue[static_cast<std::size_t>(head)];
    head = (head + 1) % kHoldSlots;
    --count;
    return true;
}

float opennessInEffect(const OpennessPair& current, const OpennessPair& pending) noexcept {
    if (current.position < 0) return pending.position >= 0 ? pending.value : -1.0f;
    if (pending.position < 0 || pending.position < current.position) return current.value;
    return pending.value;
}

void advanceCapture(CaptureContinuity& capture, std::int64_t blockBase, std::int64_t segmentStart,
                    std::int32_t n) noexcept {
    capture.blockBase = blockBase;
    if (capture.firstValid < 0) capture.firstValid = segmentStart;
    if (capture.expectedBase >= 0 && capture.expectedBase != blockBase) capture.firstValid = segmentStart;
    capture.expectedBase = blockBase < 0 ? -1 : blockBase + n;
}

void writeAnalysisBlock(LanePassState& lane, CaptureContinuity& capture, const float* values, std::int32_t k,
                        std::int64_t a, std::int64_t segmentStart) noexcept {
    const auto length = static_cast<std::int64_t>(lane.history.size());
    if (length == 0) return;
    if (lane.written != a) {
        capture.firstValid = segmentStart;
        if (a > lane.written && a - lane.written < length) {
            for (std::int64_t q = lane.written; q < a; ++q) lane.history[static_cast<std::size_t>(q % length)] = 0.0f;
        } else {
            std::fill(lane.history.begin(), lane.history.end(), 0.0f);
        }
        lane.written = a;
    }
    if (values != nullptr && k > 0) lane.writeHistory(values, k);
}

namespace {

void appendHit(LaneHitList& list, std::int32_t offset, const detect::HitRecord& hit) noexcept {
    if (list.count >= kLaneHits) return;
    detect::HitEntry& entry = list.entries[static_cast<std::size_t>(list.count++)];
    entry.offset = offset;
    entry.hit = hit;
}

}  // namespace

void fillLaneHits(LanePassState& lane, HoldQueue& hold, const detect::HitEntry* produced, std::int32_t count,
                  std::int32_t n) noexcept {
    LaneHitList& list = lane.hits;
    const std::int32_t taken = std::clamp(count, 0, kLaneHits);
    if (hold.holdMode == 0) {
        for (std::int32_t i = 0; i < taken; ++i) appendHit(list, produced[i].offset, produced[i].hit);
        return;
    }
    if (hold.spacing == 0) {
        for (std::int32_t i = 0; i < taken; ++i) hold.push(produced[i].hit);
        detect::HitRecord next{};
        for (std::int32_t i = 0; i < taken && hold.pop(next); ++i) appendHit(list, produced[i].offset, next);
        return;
    }
    const std::int64_t h = std::max(1, hold.holdLength);
    // Drop ring entries that fell due before this segment (the oldest may
    // stay). Judged by the due position, not the detection position: a hit
    // detected near the end of a segment must survive into the next one.
    {
        std::array<std::int64_t, kHoldSlots> positions{};
        std::array<std::uint8_t, kHoldSlots> flags{};
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < hold.ringCount; ++i) {
            const auto slot = static_cast<std::size_t>((hold.ringStart + i) % kHoldSlots);
            const bool keep = hold.ring[slot] + h >= hold.holdPosition || (i == 0 && hold.keepOldest != 0);
            if (!keep) continue;
            positions[static_cast<std::size_t>(kept)] = hold.ring[slot];
            flags[static_cast<std::size_t>(kept)] = hold.played[slot];
            ++kept;
        }
        hold.ring = positions;
        hold.played = flags;
        hold.ringStart = 0;
        hold.ringCount = kept;
    }
    for (std::int32_t i = 0; i < taken; ++i) {
        const std::int64_t x = hold.holdPosition + produced[i].offset;
        if ((hold.lastAccepted >= 0 && x <= hold.lastAccepted + h) || hold.ringCount > kHoldSlots - 1) continue;
        const auto slot = static_cast<std::size_t>((hold.ringStart + hold.ringCount) % kHoldSlots);
        hold.ring[slot] = x;
        hold.played[slot] = 0;
        ++hold.ringCount;
        hold.lastAccepted = x;
        hold.push(produced[i].hit);
    }
    std::int32_t due = 0;
    for (std::int32_t i = 0; i < hold.ringCount && due < kLaneHits; ++i) {
        const auto slot = static_cast<std::size_t>((hold.ringStart + i) % kHoldSlots);
        const std::int64_t at = hold.ring[slot] + h;
        if (hold.played[slot] != 0 || at < hold.holdPosition || at >= hold.holdPosition + n) continue;
        ++due;
        detect::HitRecord next{};
        if (!hold.pop(next)) break;
        // Played: the ring keeps the position for the spacing of later hits.
        hold.played[slot] = 1;
        appendHit(list, static_cast<std::int32_t>(at - hold.holdPosition), next);
    }
}

bool plainSlotTakes(const HandoverSlot& slot, float levelClamped) noexcept {
    if (slot.groupMask != 0) return false;
    const std::int32_t v = handoverVelocity(levelClamped);
    const bool open = slot.velocityLow == 0 && slot.velocityHigh > 126;
    return open || (slot.velocityLow <= v && v <= slot.velocityHigh);
}

ScopeFocus decodeScopeFocus(std::uint16_t word) noexcept {
    const std::uint8_t kind = static_cast<std::uint8_t>(word & 0xffu);
    const std::int32_t laneByte = word >> 8;
    if (kind < 1 || kind > 3 || laneByte < 1 || laneByte > kPassLanes) return {};
    return ScopeFocus{laneByte - 1, kind};
}

void runLaneStage(LanePassState& lane, HoldQueue& hold, CaptureContinuity& capture, LayerEngine* engine,
                  const LaneStageInput& in) noexcept {
    HitProduction* production = engine != nullptr ? engine->production.get() : nullptr;
    // Positions.
    if (production != nullptr) {
        production->hostTimeOffset = in.timeline;
        production->startReference = in.laneTimeline;
        production->pretriggerLead = in.front.front != nullptr ? in.front.front->pretriggerLead : 0;
        production->liveTiming = in.stack != nullptr && in.stack->settings.liveTiming != 0;
    }
    // The live classifier front end, then the scoring switches that it and
    // the kit verdicts decide.
    LaneFrontEnd* front = in.front.front;
    if (front != nullptr) {
        runLiveFrontEnd(*front, in.front.lookahead, in.front.inputPresent, in.hasKit, in.input.left, in.input.right,
                        in.input.frames, in.segmentStart);
    }
    if (front != nullptr && production != nullptr)
        setScoringSwitches(*production, *front, in.front.passKitVerdicts, static_cast<std::int32_t>(lane.lane));
    // Candidate intake: parked candidates are offered again, or discarded
    // while the engine does not score.
    const std::int32_t parked = lane.parkedCount;
    lane.parkedCount = 0;
    if (production != nullptr) production->windowCount = 0;
    if (production != nullptr && production->scoringEnabled) {
        std::array<CandidateHeader, kParkedCandidates> offered = lane.parked;
        for (std::int32_t i = 0; i < parked; ++i) queueScoringWindow(lane, *production, offered[static_cast<std::size_t>(i)]);
    } else {
        lane.discardedCandidates += parked;
    }
    if (front != nullptr && production != nullptr) offerLiveVerdicts(lane, *production, *front);
    // Kit mode: the kit classifier's verdicts for the lane.
    if (in.front.passKitVerdicts && in.front.classifier != nullptr && in.front.kitCounters != nullptr &&
        production != nullptr)
        takeKitVerdicts(*in.front.classifier, lane, *production, in.segmentStart, in.n, *in.front.kitCounters);
    // Lane start.
    lane.hits.count = 0;
    lane.blockStart = in.segmentStart;
    if (in.stack != nullptr) in.stack->plainSlot = in.stack->anyKit = 0;
    if (in.slots != nullptr) in.slots->groupMask = 0;
    if (front != nullptr) startFrontEnd(*front);
    if (in.front.pretriggers.count != nullptr) *in.front.pretriggers.count = 0;
    if (!in.hasKit || engine == nullptr) return;
    // With the input chain on, the engine detects on the chain's filtered copies.
    detect::BlockInput blockInput = in.input;
    if (front != nullptr && front->inputChainOn != 0 && in.front.chain != nullptr) {
        blockInput = runInputChain(*front, *in.front.chain, in.input.left, in.input.right, in.input.frames,
                                   in.front.focusKind);
    }
    // The lane's detection settings (floor and retrigger overrides) reach the
    // inline engine's preset-based detector before it runs.
    if (in.laneEngine != nullptr && production != nullptr && in.laneEngine->render.detector.config.kind == 1) {
        if (auto* b = std::get_if<detect::OnsetDetectorB>(&production->algorithm)) {
            const LaneDetector& d = in.laneEngine->render.detector;
            b->retune(d.workingThreshold, d.preset.retriggerLength, d.floorGiven == 0);
        }
    }
    LayerEngine::HitList produced = engine->processBlock(in.segmentStart, blockInput);
    // Committed-map hits replayed earlier sound in this segment with the detected ones.
    if (in.laneEngine != nullptr) {
        const LayerEngineHits withEvents = takeDueLaneEvents(in.laneEngine->handover, *engine, in.segmentStart, in.n);
        if (withEvents.entries != nullptr)
            produced = {withEvents.entries, withEvents.count};
    }
    advanceCapture(capture, in.timeline, in.segmentStart, in.n);
    // The analysis history: the onset algorithm's own signal, which the hat
    // and tom measures, the stacked engines' windows and the polarity votes read.
    if (production != nullptr) {
        lane.factor = std::max(1, production->factor);
        lane.base = production->analysisBase;
        writeAnalysisBlock(lane, capture, production->analysis, production->analysisCount, production->analysisFirst,
                           in.segmentStart);
    }
    // The committed map's hits replay into the inline engine.
    if (in.laneEngine != nullptr && in.stack != nullptr)
        replayLaneMap(*in.laneEngine, *engine, *in.stack, lane.kit, in.map, capture, in.segmentStart, in.n);
    // Stacked engines: resync and clearing, polarity by link, then the hand-over.
    const bool stacked = in.slots != nullptr && in.stack != nullptr &&
                         prepareStackedEngines(*in.slots, *in.stack, in.segmentStart);
    if (stacked && production != nullptr)
        handOverLaneHits(*in.slots, *in.stack, *production, produced.entries, produced.count, in.segmentStart, in.map);
    fillLaneHits(lane, hold, produced.entries, produced.count, in.n);
    // Detector B's peaks re-gain the stacked engines' voices of their hits.
    if (front != nullptr && in.front.slots != nullptr && production != nullptr)
        sendLevelUpdates(*front, *in.front.slots, *production, in.segmentStart);
    // Polarity votes of the stacked engines, after their hits and level updates.
    if (stacked) runPolarityVotes(*in.slots, *in.stack, production, lane);
    // Synth pre-triggers of a lane that plays early.
    if (front != nullptr && production != nullptr)
        queuePretriggers(pretriggerEvents(*production), front->pretriggerLead, in.front.pretriggers);
    if (in.front.kitMode && in.front.kitPositions != nullptr)
        recordKitHitPositions(*in.front.kitPositions, lane.hits, in.segmentStart, in.front.kitStart, in.front.kitFactor);
}

}  // namespace kv6::render
