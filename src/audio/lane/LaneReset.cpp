#include "audio/lane/LaneReset.h"

#include "audio/engine/RenderEngine.h"
#include "audio/lane/LaneServices.h"
#include "audio/lane/LaneSettingsApply.h"
#include "audio/pass/LanePass.h"
#include "audio/chain/LaneGate.h"
#include "audio/hits/HitProduction.h"
#include "audio/hits/OnsetDetectorB.h"
#include "audio/voices/LayerEngine.h"
#include "audio/voices/VoiceSilence.h"

#include <algorithm>

namespace kv6::render {

namespace {

void zero(std::vector<float>& v) noexcept
{
    std::fill(v.begin(), v.end(), 0.0f);
}

bool sameShape(const LaneModelTensors& a, const LaneModelTensors& b) noexcept
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size())
            return false;
    return true;
}

// The feature model's state, as at a play start.
void resetFeatures(LaneEngine& lane) noexcept
{
    if (lane.featureByte != 1)
        return;
    if (sameShape(lane.featuresA, lane.featuresB))
        for (std::size_t i = 0; i < lane.featuresA.size(); ++i)
            std::copy(lane.featuresB[i].begin(), lane.featuresB[i].end(), lane.featuresA[i].begin());
    lane.scaleCount = 0;
    lane.scalePair[1] = 24.0;
    zero(lane.workVectors[0]);
    lane.featureStatus = {};
    lane.featureWord = 0;
    lane.featureMarker = -1;
    lane.featureCounters = {};
}

void resetCandidates(LaneEngine& lane) noexcept
{
    for (auto& r : lane.candidateRecords)
        r.fill(-1);
    lane.candidateWord = 0;
    lane.candidateIndexes = {-1, -1};
    lane.candidateWordB = 0;
}

void resetStage(ConvolutionReverb& stage) noexcept
{
    LaneGate::clear(stage);
    LaneGate::settleRamps(stage);
}

void resetExtras(LaneEngine& lane) noexcept
{
    for (LaneEngine::RenderState* extra : lane.layerStates)
        if (extra != nullptr)
            extra->resetPlayback();
}

// The detector runs on through a stop, its levels with it: a playback starts
// them from rest, so it gives the hits the first playback gave. The gate's
// spacing counts in timeline positions, which start again with the playback.
void startDetectorPlayback(LayerEngine* engine) noexcept
{
    if (engine == nullptr || engine->production == nullptr)
        return;
    engine->production->scoring.reset();
    engine->production->detectorB.startTake();
    if (auto* b = std::get_if<detect::OnsetDetectorB>(&engine->production->algorithm))
        b->startPlayback();
}

void startLaneDetectors(LaneEngine& lane) noexcept
{
    startDetectorPlayback(lane.handover.inlineEngine);
    for (HandoverSlot& slot : lane.handover.slots)
        startDetectorPlayback(slot.engine.load(std::memory_order_acquire));
}

void clearHandOver(LaneEngine& lane) noexcept
{
    lane.settingsHold = 0;
    lane.handOverMask = 0;
    if (lane.applyOnPrepare == 1) {
        lane.applyOnPrepare = 0;
        detect::applyLaneSettings(lane);
    }
}

}  // namespace

// The voices the lane's own kit and its stack entries play: nothing from before
// the jump may sound after it.
void silenceLaneVoices(LaneEngine& lane, bool dropQueuedHits) noexcept
{
    const auto silence = [dropQueuedHits](LayerEngine& engine) {
        if (dropQueuedHits)
            silenceLayerVoices(engine);
        else
            stopLayerVoices(engine);
    };
    if (LayerEngine* engine = lane.handover.inlineEngine; engine != nullptr)
        silence(*engine);
    for (HandoverSlot& slot : lane.handover.slots)
        if (LayerEngine* engine = slot.engine.load(std::memory_order_acquire); engine != nullptr)
            silence(*engine);
}

void resetLane(LaneEngine& lane) noexcept
{
    // 1-2. Playback of the main render state; the feature model.
    lane.render.resetPlayback();
    resetFeatures(lane);

    // 3. Candidate records.
    resetCandidates(lane);

    // 4. Every entry render state, and the layer voices of the lane and its entries.
    resetExtras(lane);
    silenceLaneVoices(lane, false);
    startLaneDetectors(lane);

    // 5. The first two work vectors.
    zero(lane.vectors[0]);
    zero(lane.vectors[1]);
    lane.workPositions = {};

    // 6. Hand-over words; settings deferred to preparation applied now.
    lane.handOverWord = 0;
    clearHandOver(lane);

    // 7. The next two work vectors.
    zero(lane.vectors[2]);
    zero(lane.vectors[3]);

    // 8. Synth: every voice stops at once, no ramp-out.
    for (auto& slot : lane.synth.slots)
        slot.active = 0;
    lane.synth.eventCount = 0;
    lane.synthCounter = 0;
    lane.morphTone.prepare(lane.morphTone.rate);  // zeroes the stage's filter states

    // 9. Both stages: cleared, ramps at their targets.
    resetStage(lane.synthMorph);
    resetStage(lane.laneReverb);

    // 10. After the reverb stage.
    lane.gateStageB.unity = {1.0f, 1.0f};
    lane.stealth = StealthState{};

    // 11. Trigger bookkeeping.
    lane.triggerCounts = {};
    lane.candidateTriggers[7].pair = {0.0f, -1.0f};
    lane.queuedBefore = 0;
    lane.queuedAfter = 0;
}

void updateLaneAvailability(LaneEngine& lane, bool available) noexcept
{
    const std::uint8_t now = available ? 1 : 0;
    if (now == lane.laneAvailable)
        return;
    clearHandOver(lane);
    if (lane.laneAvailable == 1 && now == 0) {
        lane.trackingCount = 0;
        lane.hitTracking = 0;
        lane.render.restart = 1;
        lane.trackingMarker = static_cast<std::int64_t>(0xF000000000000000ull);
        resetCandidates(lane);
    }
    resetExtras(lane);
    lane.tail = {};
    lane.laneAvailable = now;
    detect::applyLaneSettings(lane);
}

namespace {

// Every lane restart also restarts the lanes' live front ends: their pending
// verdicts belong to the old positions and their onset streams go back to the
// warmed state.
void resetFrontEnds(RenderEngine& engine) noexcept
{
    if (engine.engineRecord == nullptr)
        return;
    for (LaneFrontEnd& front : engine.engineRecord->fronts)
        front.reset();
    startDetectorPlayback(engine.engineRecord->kitlessDetector);
}

}  // namespace

void resetAllLanes(RenderEngine& engine) noexcept
{
    for (LaneEngine& lane : engine.lanes)
        resetLane(lane);
    resetFrontEnds(engine);
    engine.laneFeedArmed = {};
    laneServices().resetClassifierFeed(engine);
    ++engine.laneResets;
}

void resetLanePlayback(RenderEngine& engine, std::int64_t clock) noexcept
{
    for (LaneEngine& lane : engine.lanes) {
        LaneEngine::RenderState& state = lane.render;
        if (state.detector.config.kind >= 0)
            laneServices().clearDetector(state, state.detector.config.kind);
        state.playbackClock = std::numeric_limits<std::int64_t>::min();
        state.restart = 1;
        state.resetTime = clock;
        resetFeatures(lane);
        lane.synthResetTime = clock;
    }
    resetFrontEnds(engine);
    ++engine.playbackResets;
}

}  // namespace kv6::render
