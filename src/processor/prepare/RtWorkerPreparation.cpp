// The processor's side of the real-time model worker at preparation: keep,
// create, reconfigure or hand off the worker, and size what the block render
// exchanges with it.
#include "processor/prepare/Preparation.h"

#include "analysis/rtworker/WorkerHandOff.h"
#include "platform/Clock.h"

#include <algorithm>

namespace kv6::prepare {

bool Preparation::stopRtWorker(Rsc6& worker, int timeoutMs, bool logEvents)
{
    return worker.stopRtWorker(timeoutMs, logEvents);
}

bool Preparation::startRtWorker(Rsc6& worker)
{
    // Without an installed stem model the worker says "model not installed" and
    // stays Failed; Kit mode then plays the plain input.
    return worker.startRtWorker();
}

std::pair<std::uint64_t, std::uint64_t> Preparation::workerStatusWord() const
{
    prepare::WorkerStatusInputs in;
    const bool standalone = host.isStandalone();
    in.worker = rtWorker != nullptr;
    if (rtWorker != nullptr) {
        in.state = rtWorker->state.load();
        in.resyncRequested = rtWorker->resyncRequested.load();
    }
    in.kitMode = prepare::isFullKit(params.inputModeValue);
    in.standaloneIdle = standalone && !standaloneFileLoaded() && !analysisRunning() && !inputSignalSeen.load();
    // The lanes are fed by the model: routing engaged (ARA playback), or the hold that carries
    // the full-kit path everywhere else, where routing never engages; the Kit-mode notice reads
    // this bit, and without the hold it said "Preparing" while the stems were heard.
    in.kitRoutingEngaged = inputMode.kitRoutingEngaged || kitRoutingLatency > 0;
    in.araRole3 = host.araRole == 3;
    in.renderKitRoutingEngaged = renderKitRoutingEngaged != 0;
    in.maxLatency = prepare::totalLatency(engine.renderEngine.latencyTable);
    in.renderKitModelLatency = renderKitModelLatency;
    // The render's ready flag: the stems are heard. Under ARA the poll's first
    // analysis window (no ARA job target stamps it, so the stamps never agree).
    in.renderFlag = blocks.state.fullKit.published.modelLive.load(std::memory_order_relaxed) != 0;
    if (host.araBound) {
        in.araWindowStart = services.trackMap.window1.start;
        in.araWindowEnd = services.trackMap.window1.end;
    }
    in.kitActive = kitActive;
    in.nonRealtime = host.isNonRealtime();
    in.standaloneExporting = standalone && exportRunning();
    // Nothing warms Kit mode while no audio runs (no device, a host that stopped calling).
    const std::int64_t lastBlock = blocks.state.lastReturnNanos.load(std::memory_order_relaxed);
    in.blocksStalled = lastBlock <= 0 || static_cast<std::int64_t>(platform::monotonicNanos()) - lastBlock > 1000000000;
    return prepare::composeWorkerStatus(in);
}

void Preparation::decideKitRoutingLatency()
{
    const std::uint64_t word = workerStatusWord().first;
    kitRoutingHold = prepare::kitRoutingHolds(word, kitRoutingHold, host.araRole, engine.warmUp != 0, kitFeed.holdFlag != 0);
    kitRoutingLatency = kitModelLatency > 0 && (inputMode.kitRoutingEngaged || kitRoutingHold) ? kitModelLatency : 0;
}

void Preparation::refreshReportedLatency()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || !mm->isThisTheMessageThread() || !engine.prepared.load())
        return;
    const std::int32_t before = kitRoutingLatency;
    decideKitRoutingLatency();
    if (kitRoutingLatency != before) {
        publishFullKitPath();  // the render takes the full-kit path exactly while routing adds latency
        // The restore's message-thread step runs under the callback lock.
        reportLatency(host::HostAdapters::LatencyNotice::afterLocks);
    }
}

bool Preparation::prepareRtWorker(double r, int B)
{
    const std::int32_t b16 = prepare::preparedBlock(B);
    prepare::WorkerRoles roles;
    roles.bound = host.ara().isBoundToARA();
    roles.playbackRenderer = host.ara().hasPlaybackRenderer();
    roles.editorRenderer = host.ara().hasEditorRenderer();
    roles.editorView = host.ara().hasEditorView();
    roles.trackBoundHost = host.trackBoundHost;
    if (prepare::workerHandedOff(roles)) {
        linkFullKitRoom(nullptr, r);
        kitsense::stoplaw::handOff<Rsc6>(*this);
        kitModelLatency = 0;
        renderKitModelLatency = 0;
        inputMode.kitRoutingEngaged = false;
        kitRoutingHold = false;
        kitRoutingLatency = 0;
        publishFullKitPath();
        kitFeed.resetIdle();
        return true;
    }

    const prepare::WorkerSizing sizing =
        prepare::sizeRtWorker(rtWorker, r, B, [](Rsc6& w) { return stopRtWorker(w, kitsense::stoplaw::kStopWaitMs, true); });
    Rsc6& worker = *rtWorker;
    prepare::WorkerBuffers& buffers = workerBuffers;
    prepare::sizeStereo(buffers.input, b16);

    classifierUnavailable = false;
    kitModeSettled.store(false, std::memory_order_release);
    const bool kitMode = prepare::isFullKit(params.inputModeValue);
    prepare::activateRtWorker(worker, kitMode || kitPassActive);
    modelHandedOver.store(false);

    const bool standalone = host.isStandalone();
    if (kitMode && (!standalone || analysisRunning() || standaloneFileLoaded() || inputSignalSeen.load()))
        startRtWorker(worker);

    kitModelLatency = worker.latencySamples();
    renderKitModelLatency = kitModelLatency;
    const std::int32_t hop = worker.hopFrames;
    renderHopSeconds = hop > 0 ? hop / Rsc6::kModelRate : 0.0;
    for (auto& b : buffers.exchange)
        prepare::sizeStereo(b, b16);
    for (auto& line : buffers.modelDelay)
        line.assign(static_cast<std::size_t>(b16) + static_cast<std::size_t>(kitModelLatency) + 1, 0.0f);
    buffers.modelDelayWrite = 0;
    buffers.modelDelayPosition = -1;

    linkFullKitRoom(&worker, r);

    decideKitRoutingLatency();
    publishFullKitPath();

    kitTimingWindows = prepare::KitTimingWindows::at(r);

    if (!inputMode.kitRoutingEngaged)
        kitFeed.resetIdle();
    else if (sizing.changed() && kitMode)
        kitFeed.restart();

    for (auto& b : buffers.feed)
        prepare::sizeStereo(b, b16);
    kitFeed.switches = {1, 0, 1};
    prepare::ensureByteBlock(kitFeed.byteBlock);
    const std::int32_t state = worker.state.load();
    renderWorkerRunning = state == Rsc6::Running ? 1 : 0;
    renderWorkerFailed = state == Rsc6::Failed ? 1 : 0;
    buffers.gains.assign(static_cast<std::size_t>(b16), 1.0f);
    return false;
}

void Preparation::linkFullKitRoom(Rsc6* worker, double rate)
{
    render::FullKitRoom& room = blocks.state.fullKit;
    room.worker = worker;
    render::FullKitBuffers& b = room.buffers;
    WorkerBuffers& w = workerBuffers;
    b = {};
    if (worker != nullptr) {
        for (int k = 0; k < Rsc6::kStemRows; ++k)
            b.stems[static_cast<std::size_t>(k)] = &w.exchange[static_cast<std::size_t>(k)];
        b.scratch = &w.exchange[Rsc6::kStemRows];
        b.delayedDry = &w.exchange[Rsc6::kStemRows + 1];
        b.inputCopy = &w.input;
        for (int k = 0; k < render::kFullKitLanes; ++k)
            b.stemCopies[static_cast<std::size_t>(k)] = &w.feed[static_cast<std::size_t>(k)];
        for (int k = 0; k < Rsc6::kStemRows; ++k)
            b.crossfade[static_cast<std::size_t>(k)] = &w.feed[static_cast<std::size_t>(render::kFullKitLanes + k)];
        b.delayRings = {&w.modelDelay[0], &w.modelDelay[1]};
        b.delayWrite = &w.modelDelayWrite;
    }
    const double r = rate > 0.0 ? rate : Rsc6::kModelRate;
    room.timing.rate = r;
    room.timing.latency = worker != nullptr ? std::max<std::int64_t>(0, kitModelLatency) : 0;
    room.timing.latencySeconds = static_cast<double>(room.timing.latency) / r;
    render::setFullKitTimings(room.transition, r);
    room.exchange.latencyRemaining = room.timing.latency;
}

void Preparation::publishFullKitPath()
{
    blocks.state.fullKit.pathActive.store(kitRoutingLatency > 0 ? 1 : 0, std::memory_order_relaxed);
}

bool KitModeCatchUp::inputActive() const noexcept { return prepare::isFullKit(prep.params.inputModeValue); }

bool KitModeCatchUp::waitInhibited() const noexcept { return false; }

bool KitModeCatchUp::caughtUp() const noexcept { return prep.kitModeSettled.load(std::memory_order_acquire); }

bool KitModeCatchUp::running() const noexcept { return prep.renderWorkerRunning.load(std::memory_order_relaxed) != 0; }

bool KitModeCatchUp::engineEnabled() const noexcept
{
    return running() && prep.blocks.state.fullKit.pathActive.load(std::memory_order_relaxed) != 0;
}

std::int64_t KitModeCatchUp::latency() const noexcept { return prep.renderKitModelLatency; }

}  // namespace kv6::prepare
