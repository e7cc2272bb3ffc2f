// The poll's supervision of the real-time model worker and the kit
// classifier: the worker's status and model hand-over (step 14), keep-alive
// and activation (16), kit activity (17), kit routing with the start and stop
// of "kv6-t06" (19) and the kit progress mirror (20).
#include "processor/poll/PollRoom.h"

#include "analysis/kitsense/KitClassifier.h"
#include "analysis/rtworker/Rsc6.h"
#include "audio/Diag.h"
#include "processor/host/HostAdapters.h"
#include "audio/prepare/InputMode.h"
#include "processor/prepare/Preparation.h"
#include "audio/prepare/RtWorkerSetup.h"
#include "processor/core/EngineCore.h"
#include "processor/core/ProcessorParameters.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kv6::poll {

namespace {

constexpr std::uint16_t kModelLoadedEvent = 0x0532;
constexpr double kKeepAliveMs = 2000.0;
constexpr double kModelLookMs = 1000.0;
constexpr std::size_t kActivityEntries = 128;
constexpr double kActivityWindowMs = 2000.0;
constexpr double kKitTimeActiveMs = 8000.0;
constexpr std::int32_t kHighLoad = 1000;  // rtfAveragePermille of a model at full load
constexpr double kTurnOnMs = 1000.0;
constexpr double kTurnOffMs = 2000.0;

bool kitModeOf(const PollRooms& r) { return prepare::isFullKit(r.params.inputModeValue); }

// An instance bound to ARA as playback renderer whose renderer has no regions
// to play: its worker has nothing to do.
bool araPlaybackIdle(PollRooms& r)
{
    auto& ara = r.host.ara();
    return ara.isBoundToARA() && ara.hasPlaybackRenderer() && ara.getPlaybackRenderer()->regions.empty();
}

}  // namespace

bool PollRoom::classifierCall(int thread, const std::function<void()>& call)
{
    prepare::Preparation& prep = rooms.preparation;
    if (prep.classifierUnavailable)
        return false;
    try {
        call();
        return true;
    } catch (const std::system_error& e) {
        // A thread the system would not create: the classifier stays off
        // until the next preparation instead of failing every tick.
        prep.classifierUnavailable = true;
        audio::logEvent(kitsense::event::classifierThreadFailed, {thread}, e.what());
        return false;
    }
}

void PollRoom::workerStatusAndHandOver(double)
{
    prepare::Preparation& prep = rooms.preparation;
    Rsc6* worker = prep.rtWorker.get();
    if (worker == nullptr)
        return;
    kitsense::KitClassifier& classifier = prep.kitClassifier;

    const std::int32_t s = worker->state.load();
    if (s != Rsc6::Running) {
        rtStatus = s;
        prep.modelHandedOver.store(false);
    } else {
        rtStatus = Rsc6::Running;
        const std::uint64_t id = worker->modelGeneration.load();
        if (!prep.classifierUnavailable && classifier.modelState.load() != kitsense::KitClassifier::Loading
            && (id != handedModelId || !prep.modelHandedOver.load())) {
            prep.modelHandedOver.store(true);
            handedModelId = id;
            modelReported = false;
            std::vector<std::uint8_t> bytes;
            const bool taken = worker->takeModelBytes(bytes);
            if (taken)
                lastTakenModelId = id;
            else if (lastTakenModelId != id)
                lastTakenModelId = 0;
            // Which worker run the classifier's kit model now serves (the kit pass clones
            // only for that run): this one when its bytes went to the classifier now or
            // before, none when this worker's model brought no kit model.
            if (taken) {
                if (classifierCall(5, [&] { classifier.startLoad(std::move(bytes), "mem-" + std::to_string(id)); }))
                    prep.kitModelEpoch.store(worker->epoch.load());
            } else if (lastTakenModelId == id && id != 0) {
                prep.kitModelEpoch.store(worker->epoch.load());
            } else {
                prep.kitModelEpoch.store(0);
                if (classifier.modelState.load() == kitsense::KitClassifier::NoModel)
                    kitsense::logKitModelMissingOnce();
            }
        }
    }

    const std::int32_t load = classifier.modelState.load();
    if (prep.modelHandedOver.load() && !modelReported
        && (load == kitsense::KitClassifier::Ready || load == kitsense::KitClassifier::Failed)) {
        modelReported = true;
        const auto result = classifier.secondStageInfo;
        audio::logEvent(kModelLoadedEvent, {result[0], result[1]});
    }
    offerLaneStreamsOfKitModel();
}

void PollRoom::workerKeepAlive(double now)
{
    prepare::Preparation& prep = rooms.preparation;
    Rsc6* worker = prep.rtWorker.get();
    if (worker == nullptr)
        return;

    if (now - keepAliveStamp > kKeepAliveMs) {
        keepAliveStamp = now;
        worker->takeOverruns();
    }

    const bool kitMode = kitModeOf(rooms);
    const bool araIdle = araPlaybackIdle(rooms);
    // A failed worker (3) stays failed; one starting or running needs nothing.
    if (!rooms.host.isStandalone() && kitMode && worker->state.load() == Rsc6::Idle && !araIdle)
        prep.startRtWorker(*worker);
    // Except one that failed for want of its stem model, once a user has copied the file in
    // (looked for once a second): Kit mode finds it without a restart. The standalone app
    // starts it as it starts any, once a track or an input is there.
    if (kitMode && !araIdle && worker->state.load() == Rsc6::Failed && now - modelLookStamp >= kModelLookMs) {
        modelLookStamp = now;
        const bool startable = !rooms.host.isStandalone() || prep.standaloneFileLoaded() || prep.inputSignalSeen.load();
        if (startable && worker->stemModelArrived())
            prep.startRtWorker(*worker);
    }

    const bool activate = !araIdle && (kitMode || prep.kitFeed.state == 4 || prep.kitPassActive);
    const bool was = worker->active.exchange(activate);
    if (activate && !was)
        worker->notify();
}

void PollRoom::kitActivity(double now)
{
    prepare::Preparation& prep = rooms.preparation;
    const render::KitRenderProgress& progress = prep.kitProgress;
    const bool eligible = kitModeOf(rooms) && !rooms.host.isNonRealtime() && !(rooms.host.isStandalone() && prep.exportRunning());

    // Recent frame totals: how much kit input arrived and how much of it the model covered.
    if (eligible) {
        const KitActivityEntry current{now, progress.modelledFrames.load(), progress.kitInputFrames.load()};
        if (!kitActivityHistory.empty()) {
            const KitActivityEntry& newest = kitActivityHistory.back();
            if (newest.modelledFrames > current.modelledFrames || newest.inputFrames > current.inputFrames || newest.timeMs > now)
                kitActivityHistory.clear();  // the totals or the clock started again
        }
        if (kitActivityHistory.size() >= kActivityEntries)
            kitActivityHistory.pop_front();
        kitActivityHistory.push_back(current);
        while (kitActivityHistory.size() >= 2 && !(kitActivityHistory[1].timeMs > now - kActivityWindowMs))
            kitActivityHistory.pop_front();
    } else {
        kitActivityHistory.clear();
    }

    // Time the kit path has spent rendering with the worker.
    const std::uint64_t blocks = progress.workerBlocks.load();
    if (prep.kitFeed.state == 2 && !prep.kitPassActive) {
        if (kitTimeStamped && blocks != kitTimeBlocks)
            kitTimeMs += now - kitTimeStampMs;
    } else {
        kitTimeMs = 0.0;
    }
    kitTimeStampMs = now;
    kitTimeBlocks = blocks;
    kitTimeStamped = true;

    bool wanted = false;
    if (eligible && prep.rtWorker != nullptr) {
        const double rate = rooms.engine.sessionRate > 0.0 ? std::max(rooms.engine.sessionRate, 1.0) : 44100.0;
        bool flowing = false;
        if (kitActivityHistory.size() >= 2) {
            const KitActivityEntry& oldest = kitActivityHistory.front();
            const KitActivityEntry& newest = kitActivityHistory.back();
            const double input = static_cast<double>(newest.inputFrames - oldest.inputFrames);
            const double modelled = static_cast<double>(newest.modelledFrames - oldest.modelledFrames);
            flowing = input >= 1.5 * rate && modelled >= 0.5 * input;
        }
        wanted = kitTimeMs >= kKitTimeActiveMs || (!prep.kitPassActive && prep.rtWorker->rtfAveragePermille.load() >= kHighLoad) || flowing;
    }

    const bool current = prep.kitActive.load();
    if (!eligible) {
        prep.kitActive.store(false);
        kitActivityPending = false;
    } else if (wanted == current) {
        kitActivityPending = false;
    } else {
        if (!kitActivityPending || kitActivityPendingMs > now) {
            kitActivityPending = true;
            kitActivityPendingMs = now;
        }
        if (now - kitActivityPendingMs >= (wanted ? kTurnOnMs : kTurnOffMs)) {
            prep.kitActive.store(wanted);
            kitActivityPending = false;
        }
    }
}

void PollRoom::workerFlagsAndRouting(double)
{
    prepare::Preparation& prep = rooms.preparation;
    kitsense::KitClassifier& classifier = prep.kitClassifier;
    Rsc6* worker = prep.rtWorker.get();
    const std::int32_t state = worker != nullptr ? worker->state.load() : Rsc6::Idle;
    const bool running = worker != nullptr && state == Rsc6::Running;
    const bool failedOrAbsent = worker == nullptr || state == Rsc6::Failed;
    const bool kitMode = kitModeOf(rooms);
    const bool ahead = rooms.host.araRole == 3;

    if (ahead && kitMode && running)
        kitRanLatch = true;
    // Why Kit mode's lanes are silent, said once each time Kit mode is entered
    // (or first found so after the entry, when the worker fails later).
    if (!kitMode) {
        kitSilenceLogged = false;
    } else if (worker != nullptr && state == Rsc6::Failed && !kitSilenceLogged) {
        kitSilenceLogged = true;
        audio::logEvent(kitsense::event::kitModeSilent, {state}, worker->copyStatusText().toRawUTF8());
    }
    prep.renderWorkerRunning.store(running ? 1 : 0);
    prep.renderWorkerFailed.store(failedOrAbsent ? 1 : 0);

    const std::uint64_t word = prep.workerStatusWord().first;
    prep.kitRoutingHold = prepare::kitRoutingHolds(word, prep.kitRoutingHold, rooms.host.araRole, rooms.engine.warmUp != 0,
                                                   prep.kitFeed.holdFlag != 0);
    const std::int32_t modeLatency = prep.kitModelLatency;
    bool& engaged = prep.inputMode.kitRoutingEngaged;
    prep.kitRoutingLatency = modeLatency > 0 && (engaged || prep.kitRoutingHold) ? modeLatency : 0;

    bool wanted = engaged;
    if (running) {
        const bool requested = prep.kitProgress.kitRequests[0].load() != 0 || prep.kitProgress.kitRequests[1].load() != 0;
        wanted = engaged ? (kitMode || requested) : (kitMode && kitRanLatch);
    } else if (engaged) {
        wanted = false;
    }

    if (wanted != engaged) {
        // Switching the routing re-applies the input mode, which needs the
        // callback lock: when the audio thread holds it, try again next tick.
        const juce::ScopedTryLock callback(rooms.host.callbackLock());
        if (callback.isLocked()) {
            if (wanted) {
                if (kitMode)
                    classifierCall(6, [&] { classifier.setThreadRunning(true); });
                engaged = true;
                prep.kitRoutingLatency = modeLatency > 0 ? modeLatency : 0;
            } else {
                kitRanLatch = false;
                engaged = false;
                prep.kitRoutingLatency = modeLatency > 0 && prep.kitRoutingHold ? modeLatency : 0;
            }
            prep.renderKitRoutingEngaged = engaged ? 1 : 0;
            prep.applyInputMode();
            if (engaged && prep.kitFeed.holdFlag != 0) {
                prep.kitFeed.counterA = 0;
                prep.kitFeed.counterB = 0;
            }
            routingLatencyRecorded = prep.kitRoutingLatency > 0;
            prep.reportLatency();
        }
    }

    prep.publishFullKitPath();

    // "kv6-t06" follows kit mode while routing is engaged, and stops otherwise.
    if (engaged && classifier.running.load() != kitMode)
        classifierCall(6, [&] { classifier.setThreadRunning(kitMode); });
    else if (!engaged && classifier.running.load())
        classifierCall(6, [&] { classifier.setThreadRunning(false); });
}

void PollRoom::publishKitModeSettled()
{
    prepare::Preparation& prep = rooms.preparation;
    const Rsc6* worker = prep.rtWorker.get();
    bool settled = true;
    if (kitModeOf(rooms) && worker != nullptr && !prep.kitPassActive) {
        const prepare::InputModeState& mode = prep.inputMode;
        const std::int32_t state = worker->state.load();
        // A worker the poll does not start (the standalone app starts it with a track, an
        // ARA renderer without regions never) leaves nothing to wait for.
        const bool startComing = state == Rsc6::Starting
            || (state == Rsc6::Idle && !rooms.host.isStandalone() && !araPlaybackIdle(rooms));
        const kitsense::KitClassifier& classifier = prep.kitClassifier;
        const bool modelSettled = prep.classifierUnavailable
            || (prep.modelHandedOver.load() && classifier.modelState.load() != kitsense::KitClassifier::Loading);
        settled = mode.appliedInputMode == 2 && mode.inputModeReapply == 0 && !startComing
            && (state != Rsc6::Running || (modelSettled && prep.kitRoutingLatency > 0));
    }
    prep.kitModeSettled.store(settled, std::memory_order_release);
}

void PollRoom::kitProgressMirror(double)
{
    prepare::Preparation& prep = rooms.preparation;
    if (prep.rtWorker == nullptr)
        return;
    const std::uint64_t blocks = prep.kitProgress.workerBlocks.load();
    if (blocks == progressBlocks) {
        if (kitProgress.progressing) {
            if (progressUnchanged > 7)
                kitProgress.progressing = false;  // the ninth unchanged tick
            ++progressUnchanged;
        }
    } else {
        progressBlocks = blocks;
        progressUnchanged = 0;
        kitProgress.progressing = true;
    }

    const kitsense::KitClassifier& classifier = prep.kitClassifier;
    for (std::size_t i = 0; i < kitProgress.counters.size(); ++i) {
        const std::uint64_t v = classifier.progressCounters[i].load();
        if (kitProgress.counters[i] != v)
            kitProgress.counters[i] = v;
    }
    for (std::size_t i = 0; i < kitProgress.record.size(); ++i) {
        const std::int32_t v = classifier.progressRecord[i].load();
        if (kitProgress.record[i] != v)
            kitProgress.record[i] = v;
    }
}

}  // namespace kv6::poll
