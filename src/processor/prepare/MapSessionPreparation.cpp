// The map session at preparation: its maps move to the new rate, its jobs and
// callbacks are installed again and the input routing is applied.
#include "processor/prepare/Preparation.h"
#include "ara/AraHostType.h"

#include "analysis/map/passes/AnalysisRuns.h"
#include "analysis/map/session/MapPreparation.h"
#include "analysis/map/session/StopCommit.h"
#include "processor/prepare/MapFinishBinding.h"
#include "processor/ara/AraInstance.h"
#include "processor/ara/AraLayout.h"
#include "audio/prepare/LookAhead.h"
#include "audio/prepare/PreparedRecords.h"
#include "processor/core/EngineCore.h"
#include "standalone/SourcePass.h"
#include "standalone/Workflow.h"
#include "platform/Threads.h"
#include "state/restore/MapChunkApply.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <bit>
#include <cstring>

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
    // The session starts out in Kit mode. Until the poll first carries "input.mode" out,
    // edits and rebuilds would go to the kit bank whatever the parameter says, so a
    // session prepared before that poll takes the parameter's mode here.
    if (inputMode.appliedInputMode < 0)
        services.trackMap.fullKit = prepare::isFullKit(params.inputModeValue) ? 1 : 0;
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
    s.mapSuppression = s.liveStopPicks = 1;
    s.commitDedupe = map::kPreparedCommitDedupe;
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
    // Whether the live analysis starts held back: a render ahead of playback holds the lanes.
    if (finishBinding.araRoom != nullptr && finishBinding.araRoom->documentPass != nullptr)
        finishBinding.araRoom->documentPass->liveHeld = (finishBinding.araRoom->laneHold() & 1) != 0;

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

// --- ARA: the document's spans are the room's planned segments ---

namespace {

// The descriptive bytes of a span entry: only their equality matters (they
// enter the span key), so the segment's remaining fields fill them in a fixed
// order: afterEnd = gapBefore (8 bytes) and firstInTimeline, middle =
// prevSrcStart, closing = prevSrcEnd and prevRatio as a float.
template <std::size_t N, class T>
void putBytes(std::array<std::uint8_t, N>& to, std::size_t at, const T& value)
{
    static_assert(sizeof(T) <= N);
    std::memcpy(to.data() + at, &value, sizeof(T));
}

// The finishing jobs' descriptor holds the segment key without its lane, in
// this order: identifier = name, placement = {srcStart, srcEnd}, start =
// pieceStart, changeStamp = sourceStamp, sourceField = sampleCount, end =
// pieceEnd, identity = the source object, sourceValue = the source rate's
// bits, rate = the host rate.
finishing::AraSpanDescriptor descriptorOf(const ara::SegmentKey& k)
{
    finishing::AraSpanDescriptor d;
    d.identifier = k.name;
    d.placement = {k.srcStart, k.srcEnd};
    d.start = k.pieceStart;
    d.changeStamp = k.sourceStamp;
    d.sourceField = k.sampleCount;
    d.end = k.pieceEnd;
    d.identity = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(k.source));
    d.sourceValue = std::bit_cast<std::int64_t>(k.sourceRate);
    d.rate = k.hostRate;
    return d;
}

ara::SegmentKey keyOf(const finishing::AraSpanDescriptor& d, std::uint8_t lane)
{
    ara::SegmentKey k;
    k.name = d.identifier;
    k.srcStart = d.placement[0];
    k.srcEnd = d.placement[1];
    k.pieceStart = d.start;
    k.lane = lane;
    k.sourceStamp = d.changeStamp;
    k.sampleCount = d.sourceField;
    k.pieceEnd = d.end;
    k.source = reinterpret_cast<const ara::AraAudioSource6*>(static_cast<std::uintptr_t>(d.identity));
    k.sourceRate = std::bit_cast<double>(d.sourceValue);
    k.hostRate = d.rate;
    return k;
}

bool sameSpan(const finishing::AraSpanEntry& e, const ara::AraPlanSegment& g) noexcept
{
    return e.lane == g.lane && e.placement[0] == g.srcStart && e.placement[1] == g.srcEnd && e.start == g.pieceStart
           && e.end == g.pieceEnd;
}

}  // namespace

ara::SegmentCheck MapFinishBinding::segmentCheck() const
{
    ara::SegmentCheck c;
    c.bound = boundToAra();
    c.controller = araRoom != nullptr ? araRoom->araController : nullptr;
    c.prepared = prepared();
    c.inputMode = inputModeValue();
    c.hostRate = araRoom != nullptr ? araRoom->hostRate() : 0.0;
    if (araRoom != nullptr)
        c.scope = araRoom->scope();
    c.laneOn = laneActiveFlags();
    return c;
}

const ara::AraAudioSource6* MapFinishBinding::documentSource(const void* handle) const
{
    if (handle == nullptr || araRoom == nullptr || araRoom->araController == nullptr)
        return nullptr;
    // A handle is only trusted while the document still lists its source.
    for (const ara::AraAudioSource6* s : araRoom->araController->audioSources)
        if (s == handle)
            return s;
    return nullptr;
}

bool MapFinishBinding::araReady() const
{
    return araRoom != nullptr && araRoom->araController != nullptr && araRoom->araJobRunner != nullptr;
}

bool MapFinishBinding::araHasDocument() const { return araRoom != nullptr && araRoom->araHasDocument(); }

std::vector<finishing::AraSource> MapFinishBinding::araCollectSources()
{
    std::vector<finishing::AraSource> out;
    if (araRoom == nullptr || araRoom->araController == nullptr)
        return out;
    const ara::DocumentCut cut =
        ara::cutDocument(araRoom->araController, araRoom->scope(), araRoom->hostRate(), laneActiveFlags());
    for (const ara::AraAudioSource6* s : cut.sources)
        out.push_back({s, s->persistentId, ara::sourceIdentityHash(s->persistentId, s->sampleRate)});
    return out;
}

std::vector<finishing::AraSpanEntry> MapFinishBinding::araDocumentSpans(
    const std::vector<finishing::AraSource>& sources, const std::array<std::uint8_t, map::kLaneCount>& laneActive)
{
    std::vector<finishing::AraSpanEntry> out;
    if (araRoom == nullptr || araRoom->araController == nullptr)
        return out;
    const ara::DocumentCut cut =
        ara::cutDocument(araRoom->araController, araRoom->scope(), araRoom->hostRate(), laneActive);
    // The plan's source indices name the cut's sources; the entries name the caller's.
    const auto indexOf = [&](std::int32_t planned) -> std::int32_t {
        if (planned < 0 || static_cast<std::size_t>(planned) >= cut.sources.size())
            return -1;
        for (std::size_t i = 0; i < sources.size(); ++i)
            if (sources[i].handle == cut.sources[static_cast<std::size_t>(planned)])
                return static_cast<std::int32_t>(i);
        return -1;
    };
    for (const ara::AraPlanSegment& g : cut.plan.segments) {
        if (g.lane >= map::kLaneCount || laneActive[g.lane] == 0)
            continue;
        finishing::AraSpanEntry e;
        e.lane = g.lane;
        e.sourceIndex = indexOf(g.sourceIndex);
        if (e.sourceIndex < 0)
            continue;
        e.placement = {g.srcStart, g.srcEnd};
        e.start = g.pieceStart;
        e.end = g.pieceEnd;
        e.companionIndex = indexOf(g.prevSourceIndex);
        putBytes(e.afterEnd, 0, g.gapBefore);
        e.afterEnd[8] = g.firstInTimeline ? 1 : 0;
        putBytes(e.middle, 0, g.prevSrcStart);
        putBytes(e.closing, 0, g.prevSrcEnd);
        putBytes(e.closing, 8, static_cast<float>(g.prevRatio));
        out.push_back(e);
    }
    return out;
}

finishing::AraSpanDescriptor MapFinishBinding::araSpanDescriptor(const finishing::AraSpanEntry& entry,
                                                                  const finishing::AraSource& source) const
{
    ara::AraPlanSegment g;
    g.lane = entry.lane;
    g.srcStart = entry.placement[0];
    g.srcEnd = entry.placement[1];
    g.pieceStart = entry.start;
    g.pieceEnd = entry.end;
    ara::SegmentKey key;
    ara::describeSegment(key, araRoom != nullptr ? araRoom->araController : nullptr,
                         araRoom != nullptr ? araRoom->hostRate() : 0.0, g, documentSource(source.handle));
    return descriptorOf(key);
}

std::optional<std::uint64_t> MapFinishBinding::araChangeCounter(const finishing::AraSource& source) const
{
    const ara::AraAudioSource6* s = documentSource(source.handle);
    if (s == nullptr)
        return std::nullopt;
    return static_cast<std::uint64_t>(araRoom->araController->readerStamp(s));
}

bool MapFinishBinding::araSpanStillCurrent(const finishing::AraSpanDescriptor& descriptor)
{
    // The descriptor carries no lane (nor does the key's hash): any lane's
    // segment with the same key is the span.
    const ara::SegmentCheck check = segmentCheck();
    for (std::uint8_t lane = 0; lane < map::kLaneCount; ++lane)
        if (check.laneOn[lane] != 0 && ara::segmentStillCurrent(check, keyOf(descriptor, lane)))
            return true;
    return false;
}

bool MapFinishBinding::araPrepareRead(finishing::AraReadJob& read, const finishing::AraSource& source,
                                      const finishing::AraSource* companion)
{
    preparedRead.reset();
    if (!araReady())
        return false;
    const ara::AraAudioSource6* s = documentSource(source.handle);
    if (s == nullptr)
        return false;
    // The entry's segment, as the document plans it now.
    const ara::DocumentCut cut =
        ara::cutDocument(araRoom->araController, araRoom->scope(), araRoom->hostRate(), laneActiveFlags());
    const ara::AraPlanSegment* segment = nullptr;
    for (const ara::AraPlanSegment& g : cut.plan.segments)
        if (sameSpan(read.entry, g) && g.sourceIndex >= 0 && static_cast<std::size_t>(g.sourceIndex) < cut.sources.size()
            && cut.sources[static_cast<std::size_t>(g.sourceIndex)] == s)
            segment = &g;
    if (segment == nullptr)
        return false;
    auto job = std::make_unique<araside::AraSegmentJob>();
    araside::fillSegmentJob(*job, *segment);
    job->sessionRate = read.sessionRate;
    const float mode = inputModeValue();
    job->mode = mode < 0.5f ? 1 : mode < 1.5f ? 0 : 2;
    job->cancelFlag = std::make_shared<std::atomic<bool>>(false);
    job->readingCallback = read.publishSource;
    job->settings = read.settings;
    // The job reads the segment's audio from its first frame, and its hits
    // land at settings.startFrame, the piece's timeline start: the standalone
    // pass would put its read start (0) there instead.
    job->analysis = [](map::PcmSource& pcm, int lane, const map::LaneScanSettings& settings, std::int64_t,
                       std::int64_t, const std::atomic<bool>* stop, finishing::AnalysisRunResult& out,
                       const std::function<void(double)>& progress) {
        if (lane < 0 || lane >= map::kLaneCount)
            return false;
        ara::AnalysisRunResult run;
        const bool passed = map::runAnalysisPass(pcm, static_cast<std::uint8_t>(lane), settings, false,
                                                 map::kStandaloneRunBudget, stop, run, progress ? &progress : nullptr);
        out = standalone::finishingResultOf(std::move(run));
        return passed;
    };
    const ara::AraAudioSource6* previous = companion != nullptr ? documentSource(companion->handle) : nullptr;
    if (!ara::prepareJobReaders(*job, s, previous))
        return false;
    read.readerRate = s->sampleRate;
    preparedRead = std::move(job);
    preparedEntry = read.entry;
    return true;
}

void MapFinishBinding::araEnqueue(finishing::AraReadJob read,
                                  std::function<void(finishing::AraAnalysisResult)> completion, bool toFront)
{
    std::unique_ptr<araside::AraSegmentJob> job = std::move(preparedRead);
    // Only the read the last araPrepareRead opened can go; anything else fails as unread.
    const bool matches = job != nullptr && preparedEntry.lane == read.entry.lane
                         && preparedEntry.placement == read.entry.placement && preparedEntry.start == read.entry.start
                         && preparedEntry.end == read.entry.end;
    if (!matches || !araReady()) {
        if (completion)
            postToMessageThread([completion] { completion(finishing::AraAnalysisResult{}); });
        return;
    }
    job->settings = read.settings;
    job->readingCallback = read.publishSource;
    const bool publish = static_cast<bool>(read.publishSource);
    araRoom->araJobRunner->submit(
        std::move(job),
        [completion = std::move(completion)](ara::AraAnalysisJob6::Result r) {
            finishing::AraAnalysisResult out;
            out.ok = r.ok != 0;
            if (auto* body = dynamic_cast<araside::AraSegmentJob::Output*>(r.output.get()))
                out.body = std::move(body->body);
            else
                out.ok = false;
            // The re-run byte: playback interrupted the read, so the lanes' runs are wanted again.
            out.rerun = r.playbackInterrupted ? 1 : 0;
            if (completion)
                completion(std::move(out));
        },
        toFront, publish);
}

void MapFinishBinding::bindAraRoom(araside::AraInstanceRoom* room)
{
    araRoom = room;
    if (room == nullptr || room->documentPass == nullptr)
        return;
    araside::AraDocumentPass::Host& h = room->documentPass->host;
    h.inputMode = [this] { return inputModeValue(); };
    h.snapshotLaneSettings = [this](int lane, map::LaneScanSettings& out) { snapshotLaneSettings(lane, out); };
    // The detectors' window as the look-ahead (the short one in the engine's Live mode).
    h.serviceLookAhead = [this] {
        render::RenderEngine& e = engine.renderEngine;
        const bool shortWindow = e.engineMode == 1;
        const float rate = shortWindow ? e.activeConfig.sampleRate : e.lanes[0].header.config.sampleRate;
        map::PendingLookAhead& pending = services.trackMap.lookAhead;
        pending.length = prepare::lookAheadRequest(static_cast<std::int64_t>(rate), shortWindow);
        pending.pending = 1;
        const bool rebuild = preparation.serviceLanePending(pending, e);
        services.trackMap.mapLookAhead = std::max<std::int64_t>(prepare::totalLatency(e.latencyTable), 0);
        return rebuild;
    };
    h.reportLatency = [this] {
        std::int64_t l = std::max<std::int64_t>(services.trackMap.mapLookAhead, 0) + preparation.kitRoutingLatency;
        if (l < 1 || host.araOwnsTimeline || (host.araLightMode & 1) != 0)
            l = 0;
        host.setReportedLatency(static_cast<int>(std::min<std::int64_t>(l, 2147483647)), 1, engine.warmUp);
    };
    h.applyInputMode = [this] {
        // The routing it recomputes is read by the audio thread.
        const EngineCore::CallbackLockHooks& locks = engine.callbackLockHooks;
        struct Held {
            const EngineCore::CallbackLockHooks& h;
            explicit Held(const EngineCore::CallbackLockHooks& hooks) : h(hooks)
            {
                if (h.lock != nullptr)
                    h.lock(h.context);
            }
            ~Held()
            {
                if (h.unlock != nullptr)
                    h.unlock(h.context);
            }
        } held(locks);
        preparation.applyInputMode();
    };
}

bool MapFinishBinding::hostIsCubaseOrNuendo() const
{
    return ara::hostIsCubaseOrNuendo();
}

std::atomic<const void*>* MapFinishBinding::araReadSourceSlot()
{
    return araRoom != nullptr && araRoom->araController != nullptr ? &araRoom->araController->analysingSource
                                                                    : nullptr;
}

void MapFinishBinding::raiseAraRerun()
{
    if (araRoom != nullptr)
        araRoom->araLaneRunPending.store(true);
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
