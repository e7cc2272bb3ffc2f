// The planner's playback step: warm readers, the renderer's timeline pieces
// and the warm-up decision, and the warm side's wiring to the block engine.
#include "analysis/map/session/MapSession.h"
#include "platform/Clock.h"
#include "processor/ara/AraInstance.h"
#include "processor/ara/AraPlanner.h"
#include "processor/ara/AraTimeline.h"
#include "processor/block/AheadRender.h"
#include "processor/block/BlockEntry.h"
#include "processor/core/EngineCore.h"

#include <algorithm>
#include <thread>

namespace kv6::araside {

// Fills warmUp.host with pointers and callbacks into the room and the block engine, and sets
// warmBlocks, without which playbackWarmStep stops before its decision. The callbacks keep the
// room by reference and the engine by pointer, so both must live as long as warmUp can call them.
void AraPlanner::wireWarmUp(block::BlockEngine& blocks, std::function<bool()> classifierLatencyActive)
{
    warmBlocks = &blocks;
    warmClassifierLatency = std::move(classifierLatencyActive);
    AraWarmUp::Host& h = warmUp.host;
    AraInstanceRoom& rm = room;
    block::BlockEngine* e = &blocks;
    // JUCE hands the callback lock out as const, while the host keeps a plain pointer to it, hence
    // the cast.
    h.callbackLock = &const_cast<juce::CriticalSection&>(rm.r.processor.getCallbackLock());
    h.record = &blocks.state.warmUp;
    h.enabled = &rm.r.host.warmUpAllowed;
    h.pool = &rm.r.host.araWarmPool;
    // The controller and the renderer are looked up on every call rather than stored, so a later
    // binding or unbinding is seen without wiring again.
    h.controller = [&rm] { return rm.araController; };
    h.renderer = [&rm] { return ara::asPlaybackRenderer(rm.r.extension.getPlaybackRenderer()); };
    // The lead the block entry's ahead road renders for: what a warmed start must match.
    h.totalLatency = [e] { return block::aheadLeadOf(e->engine, e->state); };
    h.planAheadRange = [e](std::int64_t latency) { return render::planAheadRange(*e, latency, true, -1); };
    h.renderAhead = [e](std::int64_t p, int n, std::int64_t s, std::int64_t end, bool linear) {
        render::renderAhead(*e, p, n, s, end, linear, true);
    };
    // Assigning a fresh window drops the whole state of the previous ahead run at once.
    h.resetAheadRun = [e] { e->state.ahead = block::AheadWindow{}; };
    h.engineSettled = [e] { return e->state.aheadRender.settled.load(std::memory_order_relaxed) != 0; };
    h.maxBlock = [e] { return e->engine.preparedBlockSize; };
    h.scratchSamples = [e] { return e->state.aheadRender.buffer.getNumSamples(); };
    h.rate = [e] { return e->engine.sessionRate; };
    // Three answers: 1 playing, 0 stopped, -1 no usable hint. The controller's transport wins once
    // its position is 0 or more. The renderer's hostPlaying flag is asked only after that, and
    // only when the extension has an editor view.
    h.playingHintSource = [&rm]() -> int {
        if (!rm.r.host.araBound || !rm.r.host.trackBoundHost)
            return -1;
        if (rm.araController != nullptr && rm.araController->transportPosition.load() >= 0)
            return rm.araController->transportPlaying.load() != 0 ? 1 : 0;
        const ara::AraRenderer* playback = rm.r.extension.getPlaybackRenderer();
        if (playback != nullptr && rm.r.extension.hasEditorView())
            return playback->hostPlaying.load() ? 1 : 0;
        return -1;
    };
    // The clock the audio callback stamps lastBlockMs with.
    h.nowMs = [] { return static_cast<double>(platform::monotonicNanos()) * 1e-6; };
    h.sleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    h.yield = [] { std::this_thread::yield(); };
}

// The order matters: readers are refreshed first, then the pieces published, then the decision
// taken, so the decision sees the reader state this tick produced. Without a controller or a
// playback renderer the step does nothing.
void AraPlanner::playbackWarmStep()
{
    ara::AraDocumentController6* controller = room.araController;
    const ara::ProcessorAraExtension& x = room.r.extension;
    ara::AraRenderer* renderer = x.getPlaybackRenderer();
    if (controller == nullptr || renderer == nullptr)
        return;
    // 1. Readers.
    if (session.prepared != 0)
        room.araRefreshSourceReaders();
    ara::AraPlaybackRenderer6* playback = ara::asPlaybackRenderer(renderer);
    // The stale test keeps steady ticks from refreshing.
    if (playback != nullptr && playback->warmReadersStale())
        warmUp.refreshWarmReaders(*playback, controller->modelGate, ara::araNowMs());

    // 2. The timeline pieces.
    if (room.araTrackKey() != nullptr) {
        std::vector<ara::AraRegionRecord> records;
        std::vector<const ara::AraAudioSource6*> sources;
        std::vector<const ara::AraPlaybackRegion6*> regions;
        ara::araCollectSources(controller, room.scope(), room.hostRate(), records, sources, &regions);
        // One flag per record: true when the record's region is assigned to this renderer. records
        // and regions are matched by index, and a record beyond the end of regions stays false.
        // With three records and a renderer holding the first and third regions, marked is true,
        // false, true.
        std::vector<bool> marked(records.size(), false);
        for (std::size_t i = 0; i < records.size() && i < regions.size(); ++i)
            marked[i] = std::find(renderer->regions.begin(), renderer->regions.end(), regions[i]) != renderer->regions.end();
        warmUp.publishTimeline(records, marked);
    }

    // 3. The warm-up decision.
    if (warmBlocks == nullptr)
        return;
    WarmFacts f;
    // The model may be null; both model facts are then false.
    const block::ModelCatchUp* model = warmBlocks->state.model;
    f.aax = host.aax;
    f.offline = room.r.processor.isNonRealtime();
    // The callback is tested first because calling an empty std::function throws.
    f.classifierLatencyActive = warmClassifierLatency && warmClassifierLatency();
    f.modelWorkerRunning = model != nullptr && model->running();
    f.modelStatusReady = model != nullptr && model->engineEnabled();
    f.bound = room.r.host.araBound;
    f.stateHash = room.araStateHash;
    f.stateHashChangedMs = room.araStateHashChangedMs;
    f.rendererPrepared = renderer->prepared;
    // Asked again after the refresh above, so readers that are still stale now reach the decision
    // as such.
    f.readersStale = playback != nullptr && playback->warmReadersStale();
    f.analysing = controller->analysingSource.load() != nullptr;
    // The transport and render values are separate atomics, each loaded once: decide works on one
    // value of each for the tick, though they may stem from slightly different moments.
    f.transportPosition = controller->transportPosition.load();
    f.transportPlaying = controller->transportPlaying.load() != 0;
    f.renderPosition = controller->renderPosition.load();
    f.renderPlaying = controller->renderPlaying.load() != 0;
    f.loop = WarmLoop{controller->loopStart.load(), controller->loopEnd.load()};
    f.loopCounter = controller->loopCounter.load();
    f.rate = room.hostRate();
    warmUp.decide(f, *renderer);
}

}  // namespace kv6::araside
