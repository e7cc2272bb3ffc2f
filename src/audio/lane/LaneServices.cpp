#include "audio/lane/LaneServices.h"

#include "audio/engine/RenderEngine.h"
#include "audio/lane/LaneDetector.h"
#include "audio/pass/KitClassifierLink.h"
#include "audio/stream/RenderWorker.h"
#include "analysis/kitsense/KitClassifier.h"

#include <algorithm>
#include <atomic>

namespace kv6::render {

namespace {

LaneServices defaults;
std::atomic<LaneServices*> installed{nullptr};

}  // namespace

void LaneServices::resetPlayback(LaneEngine::RenderState& state) noexcept
{
    // Playing voices: the pool slots go back, the correlation and bank records start over.
    for (std::int32_t& handle : state.voiceSlots) {
        if (handle != -1 && state.voicePool != nullptr)
            releaseVoice(*state.voicePool, handle);
        handle = -1;
    }
    for (auto& voice : state.voices)
        if (voice != nullptr)
            voice->record = voices::CorrelationRecord{};
    if (state.voiceBank != nullptr) {
        state.voiceBank->records.fill(voices::VoiceBankRecord{});
        state.voiceBank->runningWord = 0;
    }
    // The MIDI triggers queued before the jump.
    state.midiQueueCount = 0;
    // Detector history and running values; a detector without a kind has none.
    LaneDetector& d = state.detector;
    clearDetectorState(d, d.config.kind);
    for (HistoryRing& ring : d.history) {
        std::fill(ring.data.begin(), ring.data.end(), 0.0f);
        ring.read = 0;
    }
    d.historyMarker = kHistoryMarkerStart;
    for (auto& ring : state.rings.data)
        std::fill(ring.begin(), ring.end(), 0.0f);
    for (detect::Al6& analysis : state.hitAnalysis)
        analysis.clearRunningState();
    state.scratchPositions = {};
    state.counters = {};
}
void LaneServices::clearDetector(LaneEngine::RenderState& state, std::int32_t kind) noexcept
{
    clearDetectorState(state.detector, kind);
}
void LaneServices::resetClassifierFeed(RenderEngine& engine) noexcept
{
    KitClassifierLink* link = engine.kitClassifierLink;
    if (link == nullptr)
        return;
    if (link->classifier != nullptr)
        link->classifier->resetMarkers();
    // The pass's kit-mode rings held hits of the stream just dropped.
    link->resetGeneration.fetch_add(1, std::memory_order_release);
}

LaneServices& laneServices() noexcept
{
    LaneServices* s = installed.load(std::memory_order_acquire);
    return s != nullptr ? *s : defaults;
}

void installLaneServices(LaneServices* services) noexcept
{
    installed.store(services, std::memory_order_release);
}

}  // namespace kv6::render
