#include "processor/state/StateCapture.h"

#include "analysis/map/session/MapSession.h"
#include "analysis/map/passes/TimelinePlan.h"
#include "audio/prepare/InputMode.h"
#include "processor/prepare/Preparation.h"
#include "processor/core/EngineCore.h"
#include "processor/core/ProcessorParameters.h"
#include "processor/host/HostAdapters.h"
#include "processor/shared/SharedServices.h"
#include "state/MapBlob.h"
#include "state/ParameterValues.h"
#include "state/StateBlock.h"
#include "state/kitload/LaneStackPark.h"
#include "state/kitload/ModeGroups.h"
#include "state/kitload/SavedStacks.h"
#include "state/kitload/ZemLoads.h"
#include "state/restore/RestoreRules.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>

namespace kv6::state {
namespace {

// How long a save off the message thread waits for the message thread to
// capture; past it the save returns the last block saved.
constexpr auto kCaptureWait = std::chrono::milliseconds(2000);

bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

bool messageThreadRuns()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && !mm->hasStopMessageBeenSent();
}

struct CallbackLock {
    const EngineCore::CallbackLockHooks& hooks;
    explicit CallbackLock(const EngineCore::CallbackLockHooks& h) : hooks(h)
    {
        if (hooks.lock != nullptr)
            hooks.lock(hooks.context);
    }
    ~CallbackLock()
    {
        if (hooks.unlock != nullptr)
            hooks.unlock(hooks.context);
    }
    CallbackLock(const CallbackLock&) = delete;
    CallbackLock& operator=(const CallbackLock&) = delete;
};

bool standalone(const CaptureRooms& r) { return r.wrapper == juce::AudioProcessor::wrapperType_Standalone; }

// What a save takes from the map session. The hit lists with their levels are
// the session's curve slots; the anchors have no owner in the session, so a
// save carries none.
struct SessionSaveInputs {
    float referencePitch = std::nanf("");
    SimilaritySource similarity;
    HitListFamily family0, family1;
    std::uint64_t generation = 0;
    std::int32_t rateValue = 0;
    AnchorInput anchors;
    bool anchorsReady = false;
    std::vector<HitFeatureRecord> features;
};

void gatherSessionInputs(SessionSaveInputs& in, const map::MapSession& session)
{
    in.rateValue = session.mapStates[0].rate;
    // The curve slots as families of hit lists: mode 0 and mode 1, each lane's
    // points with their levels, under the session's curve generation and rate.
    if (session.curveGeneration != 0) {
        in.generation = session.curveGeneration;
        in.rateValue = session.curveRate;
        for (std::size_t mode = 0; mode < 2; ++mode) {
            HitListFamily& family = mode == 0 ? in.family0 : in.family1;
            for (std::size_t lane = 0; lane < kLanes; ++lane) {
                const map::MapSession::CurveSlot& slot = session.curveSlots[mode][lane];
                family.hits[lane].reserve(slot.points.size());
                for (const map::MapSession::CurvePoint& p : slot.points)
                    family.hits[lane].push_back(CurveHit{p.a, p.b, p.c, p.d, p.e, p.f, p.g});
                family.envelopes[lane] = slot.levels;
            }
        }
    }
    // The classified hit records of the analysis cache, in key order; a key the
    // reader would refuse stays out, so that it cannot take the others with it.
    {
        auto& queue = const_cast<map::AnalysisQueue&>(session.analysisQueue);
        const std::lock_guard<std::mutex> lock(queue.mutex);
        in.features.reserve(queue.results.size());
        for (const auto& [key, body] : queue.results) {
            if (body.classified == 0 || !hitFeatureKeyReadable(key.lane, key.laneKeyed, key.rate, key.hitFrame, key.onsetFrame))
                continue;
            HitFeatureRecord& r = in.features.emplace_back();
            r.lane = key.lane;
            r.kind = key.laneKeyed;
            r.value = static_cast<std::uint32_t>(key.rate);
            r.first = static_cast<std::uint64_t>(key.hitFrame);
            r.second = static_cast<std::uint64_t>(key.onsetFrame);
            r.features = body.payload;
        }
    }
    // The session's reference pitch: the one the restore sets and the apply pass follows.
    in.referencePitch = session.referencePitch;
    // The similarity selections are the lanes' current references of each kind; the
    // stored profiles are the session's profile list.
    const map::LaneProfileList& profiles = session.laneProfiles;
    for (std::size_t lane = 0; lane < kLanes; ++lane)
        for (std::size_t kind = 0; kind < 2; ++kind) {
            const map::LaneProfileList::Reference& r = profiles.current[lane][kind];
            in.similarity.selections[lane][kind] = SimilaritySelection{r.valid, r.key, r.value, r.score};
        }
    in.similarity.stored.reserve(profiles.entries.size());
    for (const map::LaneProfile& e : profiles.entries)
        in.similarity.stored.push_back(StoredSimilarityProfile{e.lane, e.key, e.variant, e.rate, e.source, e.samples});
}

}  // namespace

void snapshotMapState(Bytes& out, const map::MapSession& session)
{
    MapSpanLists second;
    for (std::size_t lane = 0; lane < second.size(); ++lane)
        second[lane] = session.spanSets[1].spans[lane];
    MapSpanLists first;
    if (session.fullyAnalysed != 0) {
        // One span over the whole track for each lane; an unbounded track gives
        // an unbounded span (length 0 means unbounded to the range reset).
        map::LaneSpanSet whole;
        const std::int64_t length = session.mapStates[0].length;
        map::resetLaneRanges(whole, length == map::kUnknownLength ? 0 : length);
        for (std::size_t lane = 0; lane < first.size(); ++lane)
            first[lane] = whole.spans[lane];
    } else {
        for (std::size_t lane = 0; lane < first.size(); ++lane)
            first[lane] = session.spanSets[0].spans[lane];
    }
    MapBlobRecord main;
    main.map = session.mapStates[0];
    main.tuning = session.tuning;
    main.editPayloads = editPayloadsOf(main.map);
    MapBlobRecord live;
    live.map = session.mapStates[1];
    live.tuning = session.tuning;
    live.editPayloads = editPayloadsOf(live.map);
    MapAuxRecord aux;
    aux.wide = session.auxValue;
    aux.values = session.auxValues;
    writeMapChunk(out, main, first, aux, &live, &second);
}

void syncBeforeCapture(CaptureRooms& r)
{
    // The sync of what changed runs under the callback lock (and its own mutex).
    const CallbackLock lock(r.engine.callbackLockHooks);
    // An input-mode switch the poll has not carried out yet is carried out first, as
    // the poll would: the switch swaps the lanes' values for the new mode's, and a
    // save taken before it would hold the old mode's values under the new mode,
    // unlike every save after it. Only on the message thread, where the poll runs.
    const prepare::InputModeState& mode = r.preparation.inputMode;
    if (onMessageThread() && mode.appliedInputMode >= 0
        && prepare::inputModeOf(r.params.inputModeValue) != mode.appliedInputMode)
        r.preparation.pollInputMode();
    r.preparation.syncLaneArticulation(false);
}

void captureModel(PluginStateModel& c, CaptureRooms& r)
{
    PluginStateModel& live = *r.room.liveModel;
    juce::AudioProcessorValueTreeState& tree = r.params.parameters;
    for (int lane = 0; lane < kLanes; ++lane)
        readLaneSynthState(live.synth.synthLanes[static_cast<std::size_t>(lane)], &tree, lane);

    // Kits and stacks as the lanes hold them now; a lane that plays something
    // else or nothing in place of its kit (an unsaved snapshot, a kit that could
    // not be loaded) still names its kit.
    if (r.engine.kitLoads != nullptr)
        for (int lane = 0; lane < kLanes; ++lane) {
            const std::string& named = namedKitPath(r.engine.kitLoads->laneKit(lane));
            ZemLaneRef& ref = live.zemLanes[static_cast<std::size_t>(lane)];
            ref.loaded = named.empty() ? 0 : 1;
            ref.path = named;
        }
    if (r.preparation.laneStacks != nullptr)
        for (std::size_t lane = 0; lane < kLanes; ++lane)
            for (std::size_t i = 0; i < kStackSlots; ++i)
                live.stacks.stackLanes[lane][i] = savedStackSlot(r.preparation.laneStacks->stacks[lane][i]);

    // Both input-mode families as the kit road holds them.
    if (r.engine.kitLoads != nullptr && r.preparation.laneStacks != nullptr) {
        ModeGroupRooms modes{*r.engine.kitLoads,
                             *r.preparation.laneStacks,
                             r.preparation.inputMode.inputLane,
                             kitModeActive(r.preparation.inputMode.appliedInputMode,
                                           r.params.parameters.getRawParameterValue("input.mode")),
                             &r.preparation.modeStrips,
                             &r.services.reverbSlots};
        captureModeGroups(live, modes);
    }

    copyStateRecord(c, live);

    c.hasTempo = standalone(r) ? 1 : 0;
    c.tempoBpm = standalone(r) ? r.room.standaloneTempo : 120.0;

    snapshotParameters(c.params, tree);

    std::array<IrSlot, kLanes> ir;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        ir[lane].index = r.services.reverbSlots.lanes[lane].irIndex;
        ir[lane].path = r.services.reverbSlots.lanes[lane].irPath;
    }
    c.irSlots = ir;
    live.irSlots = c.irSlots;

    // The hosted plug-in: its snapshot or a fresh capture, with the hosting switch as it is now.
    const std::atomic<float>* pluginOn = tree.getRawParameterValue("master.plugin.on");
    r.services.pluginHost.captureOffMessageThread(c.hostedPlugin, pluginOn != nullptr && pluginOn->load() >= 0.5f);
    live.hostedPlugin = c.hostedPlugin;

    c.ilan.present = 1;
    // Whether the input lane was confirmed by a kit load (the road's chosen flag).
    c.ilan.bound = r.engine.kitLoads != nullptr && r.engine.kitLoads->inputLaneChosenFlag() ? 1 : 0;
    c.ilan.lane = static_cast<std::uint8_t>(std::clamp(r.preparation.inputMode.inputLane, 0, 5));
    live.ilan = c.ilan;

    if (live.unsaved.present != 0) {
        live.unsaved.instanceTag = r.preparation.instanceId.get();
        c.unsaved = live.unsaved;
    }

    const map::MapSession& session = r.services.trackMap;
    SessionSaveInputs in;
    gatherSessionInputs(in, session);
    snapshotMapState(c.mapChunk, session);
    c.take = TakeIdentity{};
    if (const map::TrackSource& source = session.trackSource; source.known == 1) {
        c.take.present = 1;
        c.take.channels = static_cast<std::uint16_t>(source.channels);
        c.take.fileRate = source.fileRate;
        c.take.frames = static_cast<std::uint64_t>(source.frames);
        c.take.digest = source.digest;
    }
    c.kitPitch = kitPitchFor(in.referencePitch);

    std::vector<SimilarityProfile> profiles;
    collectSelectedProfiles(profiles, in.similarity, 1);
    buildSimilarityEntries(c.ksim, profiles.data(), profiles.size(), 1);
    c.lock = ThresholdLock{};
    c.lock.present = r.room.lockBits != 0 ? 1 : 0;
    c.lock.lockBits = r.room.lockBits;
    c.dsim = SimilarRefSet{};
    if (!r.host.araBound && !standalone(r)) {
        collectSelectedProfiles(profiles, in.similarity, 0);
        buildSimilarityEntries(c.dsim, profiles.data(), profiles.size(), 0);
    }

    // The hit lists: none for the ARA archive's save, always empty standalone.
    if (r.room.araStateThread.load() == std::this_thread::get_id()) {
        c.curves = CurveSet{};
    } else if (standalone(r)) {
        r.room.curveCache.reset();
        c.curves = r.room.curveCache.part;
    } else {
        HitListInput input;
        input.families = {r.host.araBound ? nullptr : &in.family0, &in.family1};
        input.generation = in.generation;
        input.rateValue = in.rateValue;
        buildCurveSet(r.room.curveCache, input);
        c.curves = r.room.curveCache.part;
    }

    c.hidnBytes.clear();
    if (!r.host.araBound && !standalone(r))
        encodeHitFeatures(c.hidnBytes, in.features);
    c.stptBytes.clear();
    if (!r.host.araBound && !standalone(r) && in.anchorsReady) {
        in.anchors.hits = &in.family0;
        encodeAnchorLists(c.stptBytes, in.anchors);
    }
}

namespace {

void captureAndWrite(Bytes& out, CaptureRooms& r, bool logValues)
{
    auto c = makeStateRecord();
    syncBeforeCapture(r);
    {
        const std::lock_guard<std::mutex> lock(r.room.modelMutex);
        captureModel(*c, r);
    }
    writeStateBlock(out, *c);
    if (logValues)
        writeValueLog(r.identity, 0, *c);
    const std::lock_guard<std::mutex> lock(r.room.modelMutex);
    r.room.lastSaved = out;
}

struct CaptureMeet {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool abandoned = false;
    Bytes bytes;
};

}  // namespace

SaveOutcome saveState(Bytes& out, CaptureRooms& r)
{
    const auto written = [&out] { return out.empty() ? SaveOutcome::nothing : SaveOutcome::written; };
    if (r.room.pending.parkedBytes(out))
        return SaveOutcome::parked;
    // The ARA side's state snapshot marks the thread it asks from; its saves stay out of the value log.
    const bool logValues = r.room.araStateThread.load() != std::this_thread::get_id();
    if (onMessageThread() || !messageThreadRuns()) {
        captureAndWrite(out, r, logValues);
        return written();
    }

    // Off the message thread the live state is read there, never beside it.
    // The job holds its own copy of the room references: the caller may have
    // given up and returned by the time it runs.
    auto meet = std::make_shared<CaptureMeet>();
    const bool posted = juce::MessageManager::callAsync([meet, rooms = r, logValues]() mutable {
        {
            const std::lock_guard<std::mutex> lock(meet->mutex);
            if (meet->abandoned)
                return;
        }
        Bytes bytes;
        captureAndWrite(bytes, rooms, logValues);
        const std::lock_guard<std::mutex> lock(meet->mutex);
        meet->bytes = std::move(bytes);
        meet->done = true;
        meet->wake.notify_all();
    });
    if (posted) {
        std::unique_lock<std::mutex> lock(meet->mutex);
        if (meet->wake.wait_for(lock, kCaptureWait, [&] { return meet->done; })) {
            out = std::move(meet->bytes);
            return written();
        }
        meet->abandoned = true;
    }
    const std::lock_guard<std::mutex> lock(r.room.modelMutex);
    out = r.room.lastSaved;
    return written();
}

}  // namespace kv6::state
