#include "processor/poll/MapPassHost.h"

#include "audio/detect/SuppressedFrames.h"
#include "processor/prepare/Preparation.h"
#include "audio/prepare/PreparedRecords.h"
#include "processor/core/EngineCore.h"
#include "processor/shared/SharedServices.h"
#include "audio/voices/LaneInstruments.h"
#include "audio/engine/LaneRunHeader.h"

#include <mutex>

namespace kv6::poll {

std::uint8_t MapPassHost::transportPlaying() const noexcept
{
    return rooms.engine.renderEngine.stage.transportPlaying.load();
}

map::GlueRenderState MapPassHost::glueRenderState() noexcept
{
    return render::analysisGlueState(rooms.engine.renderEngine);
}

float MapPassHost::measuredPitch() const noexcept { return rooms.engine.renderEngine.stage.measuredPitch.load(); }

void MapPassHost::setAcceptedPitch(float hz) noexcept { rooms.engine.renderEngine.stage.acceptedPitch.store(hz); }

// The engine's Live mode runs the short detection window.
bool MapPassHost::shortDetectionWindow() const noexcept { return rooms.engine.renderEngine.engineMode == 1; }

std::int64_t MapPassHost::detectorWindowLength() const noexcept
{
    const render::RenderEngine& e = rooms.engine.renderEngine;
    const bool shortWindow = shortDetectionWindow();
    const float rate = shortWindow ? e.activeConfig.sampleRate : e.lanes[0].header.config.sampleRate;
    return prepare::lookAheadRequest(static_cast<std::int64_t>(rate), shortWindow);
}

bool MapPassHost::servicePendingRebuild(map::PendingLookAhead& request)
{
    return rooms.preparation.serviceLanePending(request, rooms.engine.renderEngine);
}

map::LaneDetectionState MapPassHost::laneDetectionState(int lane) const noexcept
{
    if (lane < 0 || lane >= map::kLaneCount)
        return {};
    const LaneEngine& e = rooms.engine.renderEngine.lanes[static_cast<std::size_t>(lane)];
    return {static_cast<std::uint8_t>(e.polaritySet != 0 ? 1 : 0), static_cast<std::uint8_t>(e.polarityInvert != 0 ? 1 : 0)};
}

map::MapRunHost* MapPassHost::mapRunHost() noexcept { return this; }

std::uint8_t MapPassHost::mapSpanOnly() const noexcept { return rooms.preparation.mapSpanOnly; }

std::uint8_t MapPassHost::mapResultsBlocked() const noexcept { return rooms.preparation.mapResultsBlocked; }

map::LaneEngineView MapPassHost::laneEngine(int lane) const noexcept
{
    map::LaneEngineView v;
    if (lane < 0 || lane >= map::kLaneCount)
        return v;
    const render::LaneRunHeader h = render::laneRunHeader(rooms.engine.renderEngine.lanes[static_cast<std::size_t>(lane)]);
    v.config = h.detector;
    v.quietCheck = h.quietOptionsAllowed;
    return v;
}

void MapPassHost::publishSuppressedFrames()
{
    const map::MapSession& s = rooms.services.trackMap;
    const map::SuppressionInputs in = map::sessionSuppressionInputs(s);
    // The map analysis thread's queue keys its jobs by lane and rate only: no
    // window is known to be queued yet, so every open window is handed over.
    // The lists last published are the ones the engine rebuild hands over too.
    render::RenderEngine& e = rooms.engine.renderEngine;
    map::publishSuppressedFrames(rooms.preparation.laneRebuild.suppression, in, e.stage.suppressionSlots, e.handOverMutex);
}

void MapPassHost::reclaimRetired()
{
    render::RenderEngine& e = rooms.engine.renderEngine;
    render::StageState& st = e.stage;
    // Kit loading retires instruments under the engine mutex, the rebuild and
    // this pass retire under the hand-over mutex: both are held, in that order.
    const std::lock_guard<std::mutex> engineLock(rooms.engine.engineMutex);
    const std::lock_guard<std::mutex> handOverLock(e.handOverMutex);
    sources.clear();
    if (e.kitCells != nullptr) {
        const std::uint64_t epoch = e.worker.epoch.load();
        for (voices::LaneInstrumentCell& cell : e.kitCells->lanes)
            sources.push_back({&cell.retired, epoch});
        for (auto& lane : e.kitCells->stacks)
            for (voices::LaneInstrumentCell& cell : lane)
                sources.push_back({&cell.retired, epoch});
    }
    sources.push_back({&st.analysisSlot.retired, st.analysisSlot.epoch.load()});
    sources.push_back({&st.rangeSlot.retired, st.rangeSlot.epoch.load()});
    for (map::SuppressionSlot& slot : st.suppressionSlots)
        sources.push_back({&slot.retired, slot.epoch.load()});

    ReclaimGate gate;
    gate.audioStopped = !rooms.engine.prepared.load();
    gate.offlineMode = e.activeConfig.offlineMode != 0;
    gate.workerEpoch = static_cast<std::int64_t>(e.worker.epoch.load());
    gate.retireEpoch = e.kitCells != nullptr ? static_cast<std::int64_t>(e.kitCells->installStamp) : 0;
    // The processor keeps no buffer pool of two-buffer records yet.
    reclaimed = kv6::reclaimRetired(sources.data(), sources.size(), nullptr, gate, &e.worker.wake);
}

}  // namespace kv6::poll
