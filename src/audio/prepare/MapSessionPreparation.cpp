// The map session at preparation: its maps move to the new rate, its jobs and
// callbacks are installed again and the input routing is applied.
#include "audio/prepare/Preparation.h"

#include "analysis/map/MapPreparation.h"
#include "platform/Threads.h"
#include "runtime/Pending.h"
#include "state/restore/MapChunkApply.h"

namespace kv6::prepare {
namespace {

// JUCE 7.0.5 names every pool thread "Pool": each job names its thread first.
std::function<void()> namedJob(const char* name, std::function<void()> job)
{
    return [name, job = std::move(job)] {
        platform::setCurrentThreadName(name);
        if (job)
            job();
    };
}

}  // namespace

void Preparation::installMapHooks()
{
    const juce::WeakReference<Preparation> self(this);
    services.trackMap.messageHook = [self](std::function<void()> job) {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->hasStopMessageBeenSent())
            return;  // no message thread to run it: dropped
        juce::MessageManager::callAsync([self, job = std::move(job)] {
            if (self != nullptr && job)
                job();
        });
    };
    services.trackMap.finishHook = [this](std::function<void()> job) {
        services.finishingPool().addJob(namedJob("Kolvaren6 Finish", std::move(job)));
    };
    services.trackMap.loadHook = [this](std::function<void()> job) {
        services.zemLoadPool().addJob(namedJob("Kolvaren6 Zem Load", std::move(job)));
    };
    installRebuildHooks();
    // The apply pass's lane state check runs for the standalone application
    // only (which switch of it would turn the check off is not fixed).
    services.trackMap.hostedMode = host.isStandalone() ? 0 : 1;
    // The bodies of the lane kernel provider, the finishing-stage provider and
    // the predicate come with kit loading; until then they provide nothing.
    KV6_PENDING("state");
    services.trackMap.laneKernelProvider = [] { return map::MapSession::LaneKernel{}; };
    services.trackMap.finishingStageProvider = [](unsigned char) { return std::shared_ptr<const map::finish::Fsa6>{}; };
    services.trackMap.finishingStageInstalled = 1;
    services.trackMap.predicate = [] { return false; };
    services.trackMap.predicateInstalled = 1;
    // The lane map runs of the apply pass re-run settled spans for a lane
    // without a whole-track result of its own; outside ARA and the standalone
    // workflow (which keep theirs) no lane has one.
    services.trackMap.laneResultProvider = [](int) { return std::shared_ptr<const map::finish::Fst6>{}; };
    services.trackMap.laneResultsInstalled = 1;
}

// The session's engine rebuild reaches the lanes, the detector build and the
// background analysis here; it takes the callback lock, then the engine mutex.
void Preparation::installRebuildHooks()
{
    map::MapSession& s = services.trackMap;
    s.engineRebuildHook = [this](std::uint8_t postJobs, std::uint8_t playing, std::uint8_t useProfiles) {
        RebuildJobs jobs;
        if (engine.kitLoads != nullptr)
            jobs.host = engine.kitLoads->reanalysis();
        rebuildLaneEngine(services.trackMap, engine.renderEngine, laneRebuild, jobs, postJobs, playing, useProfiles);
    };
    s.transportPlayingHook = [this] { return (engine.renderEngine.stage.transportPlaying & 1) != 0; };
    s.lockEngineHook = [this] {
        const EngineCore::CallbackLockHooks& h = engine.callbackLockHooks;
        if (h.lock != nullptr)
            h.lock(h.context);
        try {
            engine.engineMutex.lock();
        } catch (...) {
            if (h.unlock != nullptr)
                h.unlock(h.context);
            throw;
        }
    };
    s.unlockEngineHook = [this] {
        engine.engineMutex.unlock();
        const EngineCore::CallbackLockHooks& h = engine.callbackLockHooks;
        if (h.unlock != nullptr)
            h.unlock(h.context);
    };
}

void Preparation::prepareTrackMap(bool modeByteChanged)
{
    const render::EngineConfig& active = engine.renderEngine.activeConfig;
    const auto request = [this, &active] {
        const bool shortMode = engine.renderEngine.engineMode == 1;
        const float v = shortMode ? engine.renderEngine.lanes[0].header.config.sampleRate : active.sampleRate;
        return prepare::lookAheadRequest(static_cast<std::int64_t>(v), shortMode);
    };

    map::RatePreparation in;
    in.rate = static_cast<std::int32_t>(active.sampleRate);
    in.reduceAnalysisRate = active.reduceAnalysisRate;
    in.analysisFlag = active.offlineMode;
    in.baseSeed = active.baseSeed;
    in.mapLookAhead = prepare::totalLatency(engine.renderEngine.latencyTable);
    in.lookAheadRequest = request();
    in.warmUp = engine.warmUp;
    in.clearLaneIndexMaps = [this] { services.trackMap.clearLaneIndexMaps(); };
    // The hits already moved with the session; what the analysis queue held for
    // the old rate goes.
    in.resetStoredHitTables = [this](std::int32_t rate) { state::retimeAnalysisQueue(services.trackMap.analysisQueue, rate); };
    map::prepareSessionRate(services.trackMap, in);
    // The map's feature switches are all on once prepared.
    map::MapSession& s = services.trackMap;
    s.referencePicks = s.pitchCheck = s.isolationRanking = s.skipRemovedHits = 1;
    s.mapSuppression = s.liveStopPicks = s.commitDedupe = 1;
    // Ready: re-analysis results and the tom fit may reach the lanes now.
    s.sessionReady = 1;

    if (modeByteChanged) {
        services.trackMap.lookAhead.length = request();
        services.trackMap.lookAhead.pending = 1;
        if (serviceLanePending(services.trackMap.lookAhead, engine.renderEngine))
            services.trackMap.rebuildEngine(0, 1, 0);
    }

    const bool standalone = host.isStandalone();
    services.trackMap.laneInputFlag = standalone ? (host.araBound ? 1 : 0) : 1;
    // Detection window results serve a plug-in outside an ARA host only; the
    // binding is read when a window comes, as it may change between preparations.
    services.trackMap.windowResultsWanted = [this] { return !host.isStandalone() && !host.araBound; };
    for (LaneEngine& lane : engine.renderEngine.lanes)
        lane.laneInputFlag = services.trackMap.laneInputFlag;

    installMapHooks();
    applyInputMode();

    // Windows waiting for the lane commit, or spans some pass has reached: a
    // lane that only holds its unanalysed span gives the rebuild nothing new.
    bool pending = false;
    for (const auto& lane : services.trackMap.spanSets[0].pending)
        pending = pending || !lane.empty();
    for (const auto& lane : services.trackMap.spanSets[0].spans)
        for (const map::TaggedSpan& span : lane)
            pending = pending || span.tag != map::SpanTag::Unanalysed;
    if (pending)
        services.trackMap.rebuildEngine(0, 1, 0);
}

}  // namespace kv6::prepare
