// The processor's side of the real-time model worker at preparation: keep,
// create, reconfigure or hand off the worker, and size what the block render
// exchanges with it.
#include "audio/prepare/Preparation.h"

#include "analysis/rsc/WorkerHandOff.h"
#include "runtime/Pending.h"

#include <algorithm>

namespace kv6::prepare {

// The timeout counts only when wait is true; otherwise the worker gets 0 ms. sizeRtWorker uses the
// result to choose between new rings now and new rings later.
bool Preparation::stopRtWorker(Rsc6& worker, int timeoutMs, bool wait)
{
    return worker.stopWithin(wait ? timeoutMs : 0);
}

void Preparation::startRtWorker(Rsc6&)
{
    // Starting the worker (its queues, ring check and thread) comes with the
    // neural inference work; no model exists to run yet, so it stays idle.
    KV6_PENDING("analysis");
}

// Gathers the current flags for composeWorkerStatus, which does the encoding. Without a worker the
// state keeps its default, and the first word carries only the always bit.
std::pair<std::uint64_t, std::uint64_t> Preparation::workerStatusWord() const
{
    prepare::WorkerStatusInputs in;
    const bool standalone = host.isStandalone();
    in.worker = rtWorker != nullptr;
    if (rtWorker != nullptr) {
        in.state = rtWorker->state.load();
        in.restartRequested = rtWorker->restartRequested.load();
    }
    in.kitMode = prepare::isFullKit(params.inputModeValue);
    // A loaded file, a running analysis or live input seen once is each enough to end the idle
    // condition, and with it the block on kit routing in kitRoutingHolds.
    in.standaloneIdle = standalone && !standaloneFileLoaded && !analysisRunning && !inputSignalSeen.load();
    in.kitRoutingEngaged = inputMode.kitRoutingEngaged;
    in.araRole3 = host.araRole == 3;
    in.renderKitRoutingEngaged = renderKitRoutingEngaged != 0;
    in.maxLatency = prepare::totalLatency(engine.renderEngine.latencyTable);
    in.renderKitModelLatency = renderKitModelLatency;
    // The render's ready flag and the ARA window come with the block render and the ARA work.
    KV6_PENDING("audio");
    in.kitActive = kitActive;
    in.nonRealtime = host.isNonRealtime();
    in.standaloneExporting = standalone && exportRunning;
    return prepare::composeWorkerStatus(in);
}

void Preparation::decideKitRoutingLatency()
{
    const std::uint64_t word = workerStatusWord().first;
    // The previous hold is an input to the new one, so the result depends on earlier calls as well
    // as on the present state.
    kitRoutingHold = prepare::kitRoutingHolds(word, kitRoutingHold, host.araRole, engine.warmUp != 0, kitFeed.holdFlag != 0);
    // Uses the hold just updated above. The result is the whole model latency or nothing: with
    // 2048 samples it is 2048 when routing is engaged or held, otherwise 0.
    kitRoutingLatency = kitModelLatency > 0 && (inputMode.kitRoutingEngaged || kitRoutingHold) ? kitModelLatency : 0;
}

// Does its work only on the message thread and after preparation, and reports only when the
// decision changes the latency, so repeated calls with a steady state report nothing.
void Preparation::refreshReportedLatency()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || !mm->isThisTheMessageThread() || !engine.prepared.load())
        return;
    const std::int32_t before = kitRoutingLatency;
    decideKitRoutingLatency();
    if (kitRoutingLatency != before)
        reportLatency();
}

// Returns true when the worker was handed off and false when this instance keeps one. On the
// hand-off path the latencies, the routing flags and the feed are reset, so no delay from an
// earlier worker is still counted.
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
        kitsense::stoplaw::handOff<Rsc6>(*this);
        kitModelLatency = 0;
        renderKitModelLatency = 0;
        inputMode.kitRoutingEngaged = false;
        kitRoutingHold = false;
        kitRoutingLatency = 0;
        kitFeed.resetIdle();
        return true;
    }

    const prepare::WorkerSizing sizing =
        prepare::sizeRtWorker(rtWorker, r, B, [](Rsc6& w) { return stopRtWorker(w, kitsense::stoplaw::kStopWaitMs, true); });
    // Taken after sizeRtWorker, which fills an empty slot; before that the pointer may be null.
    Rsc6& worker = *rtWorker;
    prepare::WorkerBuffers& buffers = workerBuffers;
    prepare::sizeStereo(buffers.input, b16);

    classifierUnavailable = false;
    const bool kitMode = prepare::isFullKit(params.inputModeValue);
    // Kit mode or a kit pass activates the worker, but only kit mode leads to the start request
    // below.
    prepare::activateRtWorker(worker, kitMode || kitPassActive);
    modelHandedOver.store(false);

    const bool standalone = host.isStandalone();
    if (kitMode && (!standalone || analysisRunning || standaloneFileLoaded || inputSignalSeen.load()))
        startRtWorker(worker);

    // Clamped while still 64-bit, so a negative latency becomes 0 and a huge one can't wrap when
    // narrowed.
    kitModelLatency = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(worker.latencyFor(worker.rate.load(), worker.block.load()), 0, 2147483647));
    renderKitModelLatency = kitModelLatency;
    const std::int32_t hop = worker.geometry[2];
    renderHopSeconds = hop > 0 ? hop / Rsc6::kModelRate : 0.0;
    for (auto& b : buffers.exchange)
        prepare::sizeStereo(b, b16);
    // Room for one block, the full model delay and one more sample: a block of 512 with a latency
    // of 2048 gives 2561. The lines are zeroed, so the write index and position are reset with
    // them.
    for (auto& line : buffers.modelDelay)
        line.assign(static_cast<std::size_t>(b16) + static_cast<std::size_t>(kitModelLatency) + 1, 0.0f);
    buffers.modelDelayWrite = 0;
    buffers.modelDelayPosition = -1;

    // Needs the new kitModelLatency, and reads kitFeed.holdFlag before a restart below can clear
    // it.
    decideKitRoutingLatency();

    kitTimingWindows = prepare::KitTimingWindows::at(r);

    // With routing engaged, the feed restarts only if the worker was reconfigured in kit mode. If
    // the worker was reused, the feed keeps its counters and gains and carries on.
    if (!inputMode.kitRoutingEngaged)
        kitFeed.resetIdle();
    else if (sizing.changed() && kitMode)
        kitFeed.restart();

    for (auto& b : buffers.feed)
        prepare::sizeStereo(b, b16);
    kitFeed.switches = {1, 0, 1};
    prepare::ensureByteBlock(kitFeed.byteBlock);
    // Read once so that both flags describe the same moment; they are both 0 while the worker is
    // idle or starting.
    const std::int32_t state = worker.state.load();
    renderWorkerRunning = state == Rsc6::Running ? 1 : 0;
    renderWorkerFailed = state == Rsc6::Failed ? 1 : 0;
    buffers.gains.assign(static_cast<std::size_t>(b16), 1.0f);
    return false;
}

}  // namespace kv6::prepare
