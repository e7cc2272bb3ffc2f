// The map session at preparation: its maps move to the new rate, its jobs and
// callbacks are installed again and the input routing is applied.
#include "processor/prepare/Preparation.h"
#include "ara/AraHostType.h"

#include "analysis/map/session/MapPreparation.h"
#include "processor/prepare/MapFinishBinding.h"
#include "standalone/SourcePass.h"
#include "standalone/Workflow.h"
#include "platform/Threads.h"
#include "runtime/Pending.h"
#include "state/restore/MapChunkApply.h"

#include <juce_audio_processors/juce_audio_processors.h>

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
    // The hi-hat measure, the lanes' finish sources and the live capture predicate.
    finishing::installMapFinishHooks(services.trackMap, finishBinding);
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

// ------------------------------------------------------------------------------------------------
// The processor as the finishing jobs see it.

MapFinishBinding::MapFinishBinding(Preparation& prep, EngineCore& engineCore, host::HostAdapters& hostAdapters,
                                   ProcessorParameters& parameters, SharedServices& sharedServices) noexcept
    : preparation(prep), engine(engineCore), host(hostAdapters), params(parameters), services(sharedServices)
{
}

bool MapFinishBinding::boundToAra() const { return host.ara().isBoundToARA(); }

bool MapFinishBinding::standaloneWrapper() const { return host.isStandalone(); }

bool MapFinishBinding::prepared() const { return engine.prepared.load(); }

float MapFinishBinding::inputModeValue() const
{
    return params.inputModeValue != nullptr ? params.inputModeValue->load() : 2.0f;
}

void MapFinishBinding::snapshotLaneSettings(int lane, map::LaneScanSettings& out) const
{
    preparation.snapshotLaneSettings(lane, out);
}

std::int32_t MapFinishBinding::sessionRate() const { return services.trackMap.sampleRate; }

std::int32_t MapFinishBinding::decimationFactor() const { return services.trackMap.analysisFactor; }

std::array<std::uint8_t, map::kLaneCount> MapFinishBinding::laneActiveFlags() const
{
    return services.trackMap.laneActive;
}

OriginalAuditionCache& MapFinishBinding::auditionCache() { return preparation.auditionCache; }

void MapFinishBinding::postToMessageThread(std::function<void()> job)
{
    if (services.trackMap.messageHook)
        services.trackMap.messageHook(std::move(job));
}

// The loaded file with the rate its buffer holds (the load converted it to the
// session's) and the room's count of loaded files as the load generation.
finishing::StandaloneTrack MapFinishBinding::standaloneTrack() const
{
    const standalone::StandaloneWorkflow* room = workflowRoom ? workflowRoom() : nullptr;
    if (room == nullptr || room->sfLoadedAudio == nullptr)
        return {};
    finishing::StandaloneTrack track;
    track.buffer = room->sfLoadedAudio;
    track.fileReady = room->sfLoadedAudio->getNumSamples() > 0;
    track.loadGeneration = room->mapEpoch.load();
    track.fileRate = room->sfLoadedRate;
    return track;
}

void MapFinishBinding::addStandaloneJob(std::function<void()> job)
{
    services.standalonePool().addJob(namedJob("Kolvaren6 Standalone", std::move(job)));
}

bool MapFinishBinding::runAnalysisPass(map::PcmSource& source, int lane, const map::LaneScanSettings& settings,
                                       std::int64_t start, std::int64_t frameLimit, const std::atomic<bool>* cancel,
                                       finishing::AnalysisRunResult& out, const std::function<void(double)>& progress)
{
    ara::AnalysisRunResult run;
    const bool completed = standalone::runSourcePass(source, lane, settings, start, frameLimit, cancel, run, progress);
    out = standalone::finishingResultOf(std::move(run));
    return completed;
}

// The ARA analysis runner, the document's spans and its record come with the
// ARA integration: until then there is no runner and no document to read.
bool MapFinishBinding::araReady() const
{
    KV6_PENDING("ara");
    return false;
}

bool MapFinishBinding::araHasDocument() const
{
    return araDocumentWork && araDocumentWork();
}

std::vector<finishing::AraSource> MapFinishBinding::araCollectSources()
{
    KV6_PENDING("ara");
    return {};
}

std::vector<finishing::AraSpanEntry> MapFinishBinding::araDocumentSpans(const std::vector<finishing::AraSource>&,
                                                                        const std::array<std::uint8_t, map::kLaneCount>&)
{
    KV6_PENDING("ara");
    return {};
}

finishing::AraSpanDescriptor MapFinishBinding::araSpanDescriptor(const finishing::AraSpanEntry&,
                                                                  const finishing::AraSource&) const
{
    KV6_PENDING("ara");
    return {};
}

std::optional<std::uint64_t> MapFinishBinding::araChangeCounter(const finishing::AraSource&) const
{
    KV6_PENDING("ara");
    return std::nullopt;
}

bool MapFinishBinding::araSpanStillCurrent(const finishing::AraSpanDescriptor&)
{
    KV6_PENDING("ara");
    return false;
}

bool MapFinishBinding::araPrepareRead(finishing::AraReadJob&, const finishing::AraSource&, const finishing::AraSource*)
{
    KV6_PENDING("ara");
    return false;
}

void MapFinishBinding::araEnqueue(finishing::AraReadJob, std::function<void(finishing::AraAnalysisResult)>, bool)
{
    KV6_PENDING("ara");
}

bool MapFinishBinding::hostIsCubaseOrNuendo() const
{
    return ara::hostIsCubaseOrNuendo();
}

std::atomic<const void*>* MapFinishBinding::araReadSourceSlot()
{
    KV6_PENDING("ara");
    return nullptr;
}

void MapFinishBinding::raiseAraRerun()
{
    KV6_PENDING("ara");
}

std::shared_ptr<finishing::HatModelRecord> MapFinishBinding::hatModel() const
{
    // A hi-hat model is in use only while the kit classifier holds a loaded model set. Its
    // record then carries the set's two openness models, or null trees without the extended
    // section (the decay measure); the record keeps the set alive for the measure's job.
    kitsense::KitClassifier& classifier = preparation.kitClassifier;
    if (classifier.modelState.load() != kitsense::KitClassifier::Ready)
        return nullptr;
    std::shared_ptr<const kitsense::kitmodels::KitModelSet> set;
    {
        const std::lock_guard<std::mutex> lock(classifier.secondStageMutex);
        set = classifier.modelSet;
    }
    if (set == nullptr)
        return nullptr;
    struct Held {
        std::shared_ptr<const kitsense::kitmodels::KitModelSet> set;
        finishing::HatModelRecord record;
    };
    auto held = std::make_shared<Held>();
    held->set = std::move(set);
    held->record.hatTrees = held->set->hatTrees();
    held->record.ready = 1;
    return std::shared_ptr<finishing::HatModelRecord>(held, &held->record);
}

float MapFinishBinding::autoHatThreshold() const
{
    map::LaneScanSettings settings;
    preparation.snapshotLaneSettings(2, settings);
    return settings.measureThreshold;
}

}  // namespace kv6::prepare
