// The map session at preparation: its maps move to the new rate, its jobs and
// callbacks are installed again and the input routing is applied.
#include "audio/Kolvaren6AudioProcessor.h"

#include "analysis/map/MapPreparation.h"
#include "platform/Threads.h"
#include "runtime/Pending.h"

namespace kv6 {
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

juce::ThreadPool& Kolvaren6AudioProcessor::zemLoadPool()
{
    const std::lock_guard<std::mutex> lock(zemLoadPoolOptions.mutex);
    if (zemLoadPoolInstance == nullptr)
        zemLoadPoolInstance = std::make_unique<juce::ThreadPool>(zemLoadPoolOptions.threads);
    return *zemLoadPoolInstance;
}

juce::ThreadPool& Kolvaren6AudioProcessor::finishingPool()
{
    // Made on the first poster's thread; posters may run on any thread.
    const std::lock_guard<std::mutex> lock(poolMutex);
    if (finishPool == nullptr)
        finishPool = std::make_unique<juce::ThreadPool>(1, 0, juce::Thread::Priority::low);
    return *finishPool;
}

void Kolvaren6AudioProcessor::installMapHooks()
{
    const juce::WeakReference<Kolvaren6AudioProcessor> self(this);
    trackMap.messageHook = [self](std::function<void()> job) {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->hasStopMessageBeenSent())
            return;  // no message thread to run it: dropped
        juce::MessageManager::callAsync([self, job = std::move(job)] {
            if (self != nullptr && job)
                job();
        });
    };
    trackMap.finishHook = [this](std::function<void()> job) {
        finishingPool().addJob(namedJob("Kolvaren6 Finish", std::move(job)));
    };
    trackMap.loadHook = [this](std::function<void()> job) {
        zemLoadPool().addJob(namedJob("Kolvaren6 Zem Load", std::move(job)));
    };
    // The bodies of the lane kernel provider, the finishing-stage provider and
    // the predicate come with kit loading; until then they provide nothing.
    KV6_PENDING("state");
    trackMap.laneKernelProvider = [] { return map::MapSession::LaneKernel{}; };
    trackMap.finishingStageProvider = [](unsigned char) { return std::shared_ptr<const map::finish::Fsa6>{}; };
    trackMap.finishingStageInstalled = 1;
    trackMap.predicate = [] { return false; };
    trackMap.predicateInstalled = 1;
}

void Kolvaren6AudioProcessor::prepareTrackMap(bool modeByteChanged)
{
    const render::EngineConfig& active = renderEngine.activeConfig;
    const auto request = [this, &active] {
        const bool shortMode = renderEngine.engineMode == 1;
        const float v = shortMode ? renderEngine.lanes[0].header.config.sampleRate : active.sampleRate;
        return prepare::lookAheadRequest(static_cast<std::int64_t>(v), shortMode);
    };

    map::RatePreparation in;
    in.rate = static_cast<std::int32_t>(active.sampleRate);
    in.reduceAnalysisRate = active.reduceAnalysisRate;
    in.analysisFlag = active.offlineMode;
    in.baseSeed = active.baseSeed;
    in.mapLookAhead = prepare::totalLatency(renderEngine.latencyTable);
    in.lookAheadRequest = request();
    in.warmUp = warmUp;
    in.clearLaneIndexMaps = [] { KV6_PENDING("analysis"); };
    in.resetStoredHitTables = [](std::int32_t) { KV6_PENDING("state"); };
    map::prepareSessionRate(trackMap, in);

    if (modeByteChanged) {
        trackMap.lookAhead.length = request();
        trackMap.lookAhead.pending = 1;
        if (serviceLanePending(trackMap.lookAhead, renderEngine))
            trackMap.rebuildEngine(0, 1, 0);
    }

    const bool standalone = wrapperType == wrapperType_Standalone;
    trackMap.laneInputFlag = standalone ? (araBound ? 1 : 0) : 1;
    KV6_PENDING("audio");  // the lane engines' copy of the input flag

    installMapHooks();
    applyInputMode();

    bool pending = false;
    for (const auto& lane : trackMap.timelines[0].ranges)
        pending = pending || !lane.empty();
    for (const auto& lane : trackMap.timelines[0].spans)
        pending = pending || !lane.empty();
    if (pending)
        trackMap.rebuildEngine(0, 1, 0);
}

}  // namespace kv6
