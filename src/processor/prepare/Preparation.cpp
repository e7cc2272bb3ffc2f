// prepareToPlay and releaseResources: the deferred road while the standalone
// export holds the device, the light road of an ARA playback-only renderer,
// and the full road that brings every rate- and block-dependent part of the
// processor to the new rate r and block B.
#include "processor/prepare/Preparation.h"

#include "analysis/map/session/MapPreparation.h"
#include "analysis/rtworker/WorkerHandOff.h"
#include "audio/Diag.h"
#include "audio/feed/FeedResets.h"
#include "audio/params/ParamTable.h"
#include "audio/ir/ReverbState.h"
#include "processor/prepare/EngineLock.h"
#include "audio/prepare/MorphVariation.h"
#include "audio/prepare/PassWiring.h"
#include "audio/voices/LaneInstruments.h"
#include "audio/chain/ConvolutionReverb.h"
#include "audio/pass/LanePass.h"
#include "processor/shared/ProcessServices.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>

namespace kv6::prepare {
namespace {

using CallbackEngineLock = EngineLock<EngineCore::CallbackLockHooks>;
using audio::describeException;
using audio::logCallbackFailure;

// Writes the stored per-lane IR selections back into the lanes' IR slots; a
// lane whose choice changed loads its IR again once the slots are prepared.
void reapplyIrSelections(reverb::ReverbSlots& slots, const std::array<Preparation::StoredIrSelection, 6>& stored)
{
    for (int lane = 0; lane < reverb::kLaneCount; ++lane) {
        const Preparation::StoredIrSelection& want = stored[static_cast<std::size_t>(lane)];
        reverb::LaneReverbSlot& slot = slots.lanes[static_cast<std::size_t>(lane)];
        if (slot.irIndex == want.index && slot.irPath == want.path)
            continue;
        slot.irIndex = want.index;
        slot.irPath = want.path;
        if (slots.prepared != 0)
            static_cast<void>(reverb::setupLaneReverb(slots, lane));
    }
}

float parameterValue(const params::RawValues& raw, const std::string& id)
{
    return params::readRow(raw, params::findRow(id));
}

}  // namespace

// ------------------------------------------------------------------------------------------------

Preparation::Preparation(EngineCore& engineCore, host::HostAdapters& hostAdapters, ProcessorParameters& parameters,
                         SharedServices& sharedServices, block::BlockEngine& blockEngine)
    : auditionCache(blockEngine.state.archiveFeed),
      finishBinding(*this, engineCore, hostAdapters, parameters, sharedServices),
      engine(engineCore), host(hostAdapters), params(parameters), services(sharedServices), blocks(blockEngine)
{
    // The block entry's non-realtime wait holds an offline block until Kit mode's start has settled.
    blocks.state.model = &kitModeCatchUp;
}

void Preparation::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    const double r = sampleRate;
    const int B = samplesPerBlock;
    try {
        host.noteDeviceState(true, B, r);
        if (exportDeviceHold.deferPrepare(r, B)) {
            audio::logEvent(audio::event::deviceDeferred, {1, r, B});
            return;  // the export replays the last request when it completes
        }
    } catch (...) {
        logCallbackFailure(2, describeException(std::current_exception()));
        return;
    }

    try {
        const juce::ScopedLock callback(host.callbackLock());
        const std::lock_guard<PiRecursiveMutex> state(stateLock);
        {
            const std::lock_guard<std::mutex> hostLock(services.pluginHost.prepareMutex);
            services.pluginHost.preparePending.store(1);
        }
        const bool light = host.araRole == 1 && !host.ara().hasEditorRenderer() && !host.ara().hasEditorView() && (host.araLightMode & 1) == 0
            && engine.renderEngine.prepared.load() == 0;
        if (light)
            prepareLight(r, B);
        else
            prepareFull(r, B);
    } catch (...) {
        // No exception leaves the host's call: the engine stays unprepared and
        // blocks pass their input through until a later preparation succeeds.
        engine.prepared.store(false);
        logCallbackFailure(2, describeException(std::current_exception()));
    }

    try {
        services.pluginHost.prepare(r, prepare::preparedBlock(B));
    } catch (...) {
        logCallbackFailure(2, describeException(std::current_exception()));
    }
}

void Preparation::releaseResources()
{
    try {
        host.noteDeviceState(false, 0, 0.0);
        if (exportDeviceHold.deferRelease()) {
            audio::logEvent(audio::event::deviceDeferred, {2, 0.0, 0});
            return;
        }
        host.warmUpAllowed.store(false);
        if (host.araWarmPool != nullptr)
            host.araWarmPool->removeAllJobs(true, 5000);
        if (host.ara().isBoundToARA())
            host.ara().releaseResourcesForARA();
    } catch (...) {
        logCallbackFailure(5, describeException(std::current_exception()));
    }
}

// ------------------------------------------------------------------------------------------------

void Preparation::prepareLight(double r, int B)
{
    const std::int32_t b16 = prepare::preparedBlock(B);
    engine.sessionRate = r;
    engine.publishedSessionRate.store(r);
    engine.preparedBlockSize = b16;
    engine.renderPreparedBlock = b16;
    host.updateDirectOutLayout();
    block::prepareBlockEntry(blocks.state, r, B, host.outputChannels() == 1, host.outputChannels());
    if (host.ara().isBoundToARA())
        host.ara().prepareToPlayForARA(r, b16, host.outputChannels(), host.processor().getProcessingPrecision());
    lightPrepared = true;
    lightBlock = B;
    host.araLightMode |= 1;
    audio::logEvent(audio::event::lightPrepared, {static_cast<const void*>(&host.processor()), r, B, 0, 0});
}

bool Preparation::standaloneFileLoaded() const
{
    return host.isStandalone() && blocks.state.feed.file.load() != nullptr;
}

void Preparation::setKitPassActive(bool active) noexcept
{
    kitPassActive = active;
    blocks.state.fullKit.passHold = active ? 1 : 0;
}

bool Preparation::analysisRunning() const
{
    return kitPassActive || (host.workflowFlags && host.workflowFlags().second);
}

bool Preparation::exportRunning() const
{
    return host.workflowFlags && host.workflowFlags().first;
}

bool Preparation::prepareFull(double r, int B)
{
    const std::int32_t b16 = prepare::preparedBlock(B);
    lightPrepared = false;
    host.araLightMode = static_cast<std::uint8_t>(host.araLightMode & ~1u);
    engine.prepared.store(false);
    const bool mapActive = services.trackMap.prepared != 0;
    const bool rateChanged = mapActive && engine.sessionRate != r;

    // Step 7: the audition archive's writer "kv6-t03", started once; its
    // failure is not ours (nothing is recorded, reads report missing audio).
    // Audio recorded at another rate no longer lines up with the session.
    audition::ensureAuditionWriter(auditionCache);
    if (engine.sessionRate > 0.0 && engine.sessionRate != r)
        auditionCache.invalidate();

    // Step 8: the map's live analysis state does not survive a rate change:
    // what the feed half-collected is closed into the rings, and the map takes
    // everything the rings hold before the engine is rebuilt.
    engine.renderEngine.analysisRings->prepare();
    // The block history the hit editor's live view drains: fed from the
    // stage driver while the analysis source is the live input.
    engine.renderEngine.stage.blockRing = services.trackMap.historyRing.get();
    engine.renderEngine.stage.blockRingClock.enabled = 1;
    if (mapActive) {
        if (rateChanged)
            services.trackMap.generation.fetch_add(1);
        if (engine.renderEngine.passWiring != nullptr)
            map::resetAnalysisState(engine.renderEngine.passWiring->feed);
        map::GlueRenderState glue = render::analysisGlueState(engine.renderEngine);
        services.trackMap.runAnalysisGlue(glue);
    } else {
        services.trackMap.generation.fetch_add(1);
    }
    const int latencyBefore = host.reportedLatency;

    engine.sessionRate = r;
    engine.publishedSessionRate.store(r);
    engine.preparedBlockSize = b16;
    engine.renderPreparedBlock = b16;
    block::prepareBlockEntry(blocks.state, r, B, host.outputChannels() == 1, host.outputChannels());
    timingStamps = 1;

    // Step 11: the bus shared between instances.
    if (host.trackBoundHost) {
        renderBus.bus = nullptr;
    } else {
        renderBus.bus = services.sharedBus.get();
        if (renderBus.bus != nullptr && renderBus.memberId == 0)
            renderBus.memberId = renderBus.bus->instanceCounter.fetch_add(1) + 1;
    }
    if (engine.renderEngine.prepared.load() != 0) {
        engineBusView.bus = renderBus.bus;
        engineBusView.memberId = renderBus.memberId;
        engineBusView.firstWord = renderBus.bus != nullptr ? renderBus.bus->instanceCounter.load() : 0;
        engineBusView.words = {};
    }

    // Steps 12 and 13: the engine rebuild, keeping the mode byte and primed detectors.
    render::EngineConfig config;
    config.sampleRate = static_cast<float>(r);
    config.maxBlock = b16;
    config.installedMemoryMiB = render::installedMemoryMiB();
    const std::uint8_t warmUpBefore = engine.warmUp;
    {
        const CallbackEngineLock lock(engine.callbackLockHooks, engine.engineMutex);
        const bool wasBuilt = engine.renderEngine.prepared.load() != 0;
        const std::uint8_t mode = engine.renderEngine.engineMode;
        const bool primed = laneDetectors[0].primed != 0;
        engine.warmUp = 0;
        mapSpanOnly = 1;
        // The processor's classifier runs threaded, the poll starts and stops its thread,
        // and its second stage is on: set before the rebuild, whose kit-classifier step
        // resets it through the link. The reset at the host's block size follows.
        kitClassifier.threaded = true;
        kitClassifier.pollManaged = true;
        kitClassifier.secondStageEnabled = true;
        engine.renderEngine.kitClassifierLink = &kitClassifierLink;
        engine.rebuildEngines(config);
        kitClassifier.reset(B, r);
        mapSpanOnly = 0;
        mapResultsBlocked = 0;
        // The pass reaches the other instances' triggers through the shared bus.
        connectTriggerLink(engine.renderEngine.triggerLink, renderBus.bus, renderBus.memberId);
        engine.renderEngine.engineRecord->link = &engine.renderEngine.triggerLink;
        if (wasBuilt) {
            if (engine.renderEngine.activeConfig.engineMode != mode) {
                engine.renderEngine.activeConfig.engineMode = mode;
                engine.renderEngine.engineMode = mode;
            }
            if (primed) {
                const std::int64_t length = static_cast<std::int64_t>(r) * 88 / 44100;
                for (auto& d : laneDetectors) {
                    d.prepare(length, true);
                    d.primed = 1;
                }
                engine.engineNeighbours->prepareLaneDetectors(engine.renderEngine);
            }
            engine.warmUp = warmUpBefore;
        }
    }

    host.updateDirectOutLayout();
    int directCount = 0;
    for (const host::HostAdapters::DirectOut& out : host.laneDirectOuts)
        directCount += out.enabled ? 1 : 0;
    host.anyDirectOut = directCount > 0 ? 1 : 0;
    {
        const juce::PluginHostType hostType;
        const char* description = hostType.getHostDescription();
        audio::logEvent(audio::event::busLayout, {host.inputChannels(), host.outputChannels(), directCount, static_cast<int>(host.wrapperType()), 1},
                        description != nullptr && *description != 0 ? description : "Unknown");
    }

    blocks.state.directOutsDone = 0;
    prepareSamplesAtRate(r);

    // Step 17: default lane settings, so no reader sees a half-updated record.
    {
        auto defaults = std::make_unique<prepare::LaneSettingsSet>();
        for (auto& lane : defaults->lanes)
            render::resetLaneSettings(lane);
        laneSettingsSets.publish(*defaults);
    }

    // Step 18: single-lane-off selects the engine's short look-ahead.
    bool modeByteChanged = false;
    const bool off = prepare::isSingleLaneOff(params.inputModeValue);
    if (off != singleLaneOff || (off && !mapActive)) {
        singleLaneOff = off;
        const std::uint8_t mode = off ? 1 : 0;
        modeByteChanged = engine.renderEngine.engineMode != mode;
        engine.renderEngine.engineMode = mode;
    }
    followEngineMode();

    // Step 19: the lane settings' two flags, then the lanes' layer tables, map
    // settings and parameters. The flags are the hi-hat and tom lanes' own:
    // their trigger settings honour exclusions and fall back on a missing
    // pitch once the processor is prepared, and the sync below publishes the
    // changed settings.
    params.hatEnable = 1;
    params.tomEnable = 1;
    for (int lane = 0; lane < 6; ++lane) {
        refreshLaneLayerGains(lane);
        if (mapActive)
            params.checkPendingRebuild(lane);
        // The lane's layer records follow its stack entries' gate words.
        const voices::LaneStackViews& views = engine.renderEngine.kitCells->stackViews[static_cast<std::size_t>(lane)];
        auto& records = engine.renderEngine.lanes[static_cast<std::size_t>(lane)].layerRecords;
        for (std::size_t e = 0; e < records.size(); ++e) {
            const std::uint32_t gate = views.gates[e].load();
            records[e] = render::LaneLayerRecord{static_cast<std::uint8_t>(gate & 0xffu),
                                                 static_cast<std::uint8_t>((gate >> 8) & 0xffu),
                                                 static_cast<std::uint8_t>((gate >> 16) & 0xffu)};
        }
        params.syncLaneParameters(lane);
    }

    // Step 20: the lanes' map tuning values.
    for (int lane = 0; lane < 6; ++lane)
        laneTuning[static_cast<std::size_t>(lane)] = map::laneTuningValues(services.trackMap.tuning, laneDetectors[static_cast<std::size_t>(lane)].primed != 0);

    // Step 21: the parameter pointer cache of the render.
    {
        params::ParamSlotCache cache;
        params.cacheParameterPointers(cache);
        engine.paramSnapshot.slots = cache;
    }
    params.fillRawValues(engine.paramSnapshot.rawValues);
    engine.paramSnapshot.sampleRate = engine.renderEngine.activeConfig.sampleRate;
    for (int lane = 0; lane < 6; ++lane)
        engine.paramSnapshot.layerSlotWords[static_cast<std::size_t>(lane)] =
            &engine.renderEngine.kitCells->stackViews[static_cast<std::size_t>(lane)].gates;
    engine.paramSnapshot.working = render::SnapshotWorking{};
    // The signature would find the inputs of an earlier preparation unchanged
    // and leave the cleared record as it is: the snapshot below rebuilds it.
    engine.settingsSignature.complete = 0;
    render::noteSettingsChange(engine.paramSnapshot);

    // Step 22: the lane reverbs at their IR length, then the morph IR each lane selects.
    for (int lane = 0; lane < 6; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        laneReverbSize[l] = parameterValue(engine.paramSnapshot.rawValues, params::laneParamId(lane, "verb.size"));
        render::ConvolutionReverb& reverb = engine.renderEngine.lanes[l].laneReverb;
        {
            const std::lock_guard<std::mutex> lock(reverb.irMutex);
            reverb.irInputs.lengthFraction = laneReverbSize[l] / 100.0f;
        }
        reverb::prepareLaneIr(reverb);
    }
    for (int lane = 0; lane < 6; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        laneVariation[l] = morphVariation(parameterValue(engine.paramSnapshot.rawValues, params::laneParamId(lane, "synth.morphvariation")));
        render::ConvolutionReverb& morph = engine.renderEngine.lanes[l].synthMorph;
        {
            const std::lock_guard<std::mutex> lock(morph.irMutex);
            morph.irInputs.selection = (laneVariation[l] - 1) & 7;
        }
        reverb::selectLaneIr(morph, false);
    }
    // Step 23: the parameter block is active; every lane's IR again at this rate.
    engine.paramSnapshot.ready = 1;
    prepareReverbSlots(r, mapActive);

    // Step 27: take a snapshot and publish it.
    render::snapshotIfChanged(engine.settingsSignature, engine.paramSnapshot, engine.renderEngine.snapshotExchange);
    {
        auto set = std::make_unique<prepare::LaneSettingsSet>();
        set->lanes = engine.paramSnapshot.working.lanes;
        laneSettingsSets.publish(*set);
    }

    services.previewPlayer.setRate(r);

    services.trackMap.busyRender = 0;
    prepareTrackMap(modeByteChanged);

    midiScheduler.prepare(r);
    {
        // The exchange has one writer at a time: the parameter sync may run on a save's thread.
        const std::lock_guard<std::mutex> syncLock(paramSync.mutex);
        articulationExchange.publish(prepare::ArticulationSettings::factory());
        articulationExchange.publish(articulationSettings);
        articulationNotice = 0;
    }
    {
        const float x = params.xfadeValue != nullptr ? params.xfadeValue->load() / 100.0f : 0.0f;
        engine.renderEngine.crossfade.value = x;
        engine.renderEngine.crossfade.target = x;
        engine.renderEngine.crossfade.count = 0;
        engine.renderEngine.crossfade.active = 0;
    }

    if (host.ara().isBoundToARA()) {
        host.ara().prepareToPlayForARA(r, b16, host.outputChannels(), host.processor().getProcessingPrecision());
        araBuffers.prepare(r, B);
        host.warmUpAllowed.store(true);
    }

    reportLatency();

    const int mapState = mapActive ? 1 + (rateChanged ? 1 : 0) : 0;
    if (prepareRtWorker(r, B)) {
        logPreparation(r, B, warmUpBefore, latencyBefore, mapState);
        engine.prepared.store(engine.renderEngine.prepared.load() != 0);
        return true;
    }

    renderKitRoutingEngaged = inputMode.kitRoutingEngaged ? 1 : 0;
    try {
        kitClassifier.setThreadRunning(inputMode.kitRoutingEngaged && prepare::isFullKit(params.inputModeValue));
    } catch (const std::system_error& e) {
        // The preparation goes on without the real-time classifier, as the poll does.
        classifierUnavailable = true;
        audio::logEvent(kitsense::event::classifierThreadFailed, {6}, e.what());
    }

    reportLatency();
    logPreparation(r, B, warmUpBefore, latencyBefore, mapState);
    engine.prepared.store(engine.renderEngine.prepared.load() != 0);
    return false;
}

void Preparation::prepareReverbSlots(double r, bool mapActive)
{
    reverb::ReverbSlots& slots = services.reverbSlots;
    slots.irSampleRate = r > 0.0 && std::isfinite(r) ? static_cast<float>(r) : 44100.0f;
    for (int lane = 0; lane < reverb::kLaneCount; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        slots.laneReverbs[l] = &engine.renderEngine.lanes[l].laneReverb;
    }
    slots.prepared = 1;
    // A lane whose IR cannot be set up keeps the IR it had.
    for (int lane = 0; lane < reverb::kLaneCount; ++lane)
        reverb::setupLaneReverb(slots, lane);

    // Step 24: morph banks asked for before this preparation.
    const auto loadBank = [this, &slots](int lane, const std::string& path) {
        services.morphBankMessages[static_cast<std::size_t>(lane)] = reverb::replaceMorphBank(slots, lane, path);
    };
    for (int lane = 0; lane < reverb::kLaneCount; ++lane) {
        const std::string& requested = services.requestedMorphBankPaths[static_cast<std::size_t>(lane)];
        if (!requested.empty())
            loadBank(lane, requested);
    }

    // Step 25: without a prepared map the stored IR selections go back into the lanes' IR slots.
    if (!mapActive && irSelectionsStored)
        reapplyIrSelections(slots, storedIrSelections);
    // Only the restore's own: a choice made after this preparation stays.
    irSelectionsStored = false;

    // Step 26: the banks the saved state names; a lane without one forgets its request and bank name.
    for (int lane = 0; lane < reverb::kLaneCount; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        reverb::LaneReverbSlot& slot = slots.lanes[l];
        if (!slot.morphBankPath.empty()) {
            loadBank(lane, slot.morphBankPath);
        } else {
            services.requestedMorphBankPaths[l].clear();
            slot.morphTexts = {};
        }
    }
}

void Preparation::followEngineMode()
{
    // The pass follows the mode's look-ahead and the instruments at this rate: the lanes'
    // chains delay the dry path by the look-ahead they were wired for and report it.
    const std::lock_guard<std::mutex> lock(engine.engineMutex);
    const prepare::PassWiring* wiring = engine.renderEngine.passWiring.get();
    if (wiring != nullptr && wiring->wiredMode != engine.renderEngine.engineMode && engine.renderEngine.prepared.load() != 0)
        prepare::wirePass(engine.renderEngine);
    bindLaneKits();
}

void Preparation::reportLatency(host::HostAdapters::LatencyNotice notice)
{
    std::int64_t l = std::max<std::int64_t>(services.trackMap.mapLookAhead, 0) + kitRoutingLatency;
    if (l < 1 || (host.araLightMode & 1) != 0)
        l = 0;
    host.setReportedLatency(static_cast<int>(std::min<std::int64_t>(l, 2147483647)), 1, engine.warmUp, notice);
}

void Preparation::logPreparation(double r, int B, int warmUpBefore, int latencyBefore, int mapState)
{
    const auto& d = laneDetectors[0];
    audio::logEvent(audio::event::prepared, {r, B, warmUpBefore, host.reportedLatency, latencyBefore, d.length, static_cast<int>(d.primed),
                             static_cast<int>(services.trackMap.lookAhead.pending), mapState});
}

void Preparation::ensureStackRenders(int lane)
{
    if (lane < 0 || lane >= 6)
        return;
    render::RenderEngine& e = engine.renderEngine;
    LaneEngine& laneEngine = e.lanes[static_cast<std::size_t>(lane)];
    // States for entries that hold a kit and have none yet are made first,
    // outside the callback lock: under it they are only put in place.
    std::array<std::unique_ptr<LaneEngine::RenderState>, prepare::kLayerSlotCount> made;
    // The playing engines of entries that hold a kit and have none of this
    // wiring yet, made ahead the same way; what the bind leaves goes after the lock.
    std::array<prepare::LaneVoices, prepare::kLayerSlotCount> playing;
    render::LayerStateSource from;
    {
        std::vector<int> missing;
        std::vector<int> unplayed;
        std::optional<prepare::StackedSource> source;
        {
            const std::lock_guard<std::mutex> lock(engine.engineMutex);
            if (e.prepared.load() == 0)
                return;  // the preparation makes them for every entry that holds a kit
            from = render::layerStateSource(laneEngine);
            source = prepare::stackedSource(e);
            for (int entry = 0; entry < prepare::kLayerSlotCount; ++entry) {
                if (e.kitCells->stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(entry)].load() == nullptr)
                    continue;
                if (laneEngine.layerStates[static_cast<std::size_t>(entry)] == nullptr)
                    missing.push_back(entry);
                if (!source.has_value())
                    continue;
                const prepare::LaneVoices& v =
                    e.passWiring->stacked[static_cast<std::size_t>(lane)][static_cast<std::size_t>(entry)];
                if (v.engine == nullptr || v.wiredFor != source->wiring)
                    unplayed.push_back(entry);
            }
            laneEngine.layerStateOwners.reserve(laneEngine.layerStateOwners.size() + missing.size());
        }
        try {
            for (const int entry : missing)
                made[static_cast<std::size_t>(entry)] = render::makeLayerState(from, entry);
            for (const int entry : unplayed)
                playing[static_cast<std::size_t>(entry)] = prepare::makeStackedVoices(*source);
        } catch (const std::bad_alloc&) {
            // What is missing is made under the lock below, as before.
        }
    }
    {
        const prepare::EngineLock<EngineCore::CallbackLockHooks> lock(engine.callbackLockHooks, engine.engineMutex);
        if (e.prepared.load() == 0)
            return;
        const state::kit::LaneStack* entries =
            laneStacks != nullptr ? &laneStacks->stacks[static_cast<std::size_t>(lane)] : nullptr;
        for (int entry = 0; entry < prepare::kLayerSlotCount; ++entry) {
            auto& state = made[static_cast<std::size_t>(entry)];
            // Class rows play their class in the mode of their kind; every other entry is stacked.
            const state::kit::StackEntry* record = entries != nullptr ? &(*entries)[static_cast<std::size_t>(entry)] : nullptr;
            prepare::setStackedMode(e, lane, entry, record != nullptr && record->isClassEntry() ? record->data.classMode : 0);
            auto& ahead = playing[static_cast<std::size_t>(entry)];
            if (ahead.engine != nullptr)
                ahead = prepare::offerStackedVoices(e, lane, entry, std::move(ahead));
            const Instrument* held = e.kitCells->stacks[static_cast<std::size_t>(lane)][static_cast<std::size_t>(entry)].load();
            if (state == nullptr || !render::adoptLayerState(laneEngine, entry, state, from, held))
                engine.engineNeighbours->ensureLayerEngine(e, lane, entry);
            else
                prepare::bindStackedVoices(e, lane, entry);
        }
        engine.engineNeighbours->publishPrefetchSet(e);
        e.worker.wake.signal();
    }
    // States and engines made for entries that lost their kit meanwhile go here, after the lock.
}

void Preparation::syncStackToggleBits()
{
    if (laneStacks == nullptr)
        return;
    std::vector<state::kit::StackToggleBit>& bits = laneStacks->toggleBits;
    const prepare::EngineLock<EngineCore::CallbackLockHooks> lock(engine.callbackLockHooks, engine.engineMutex);
    for (int lane = 0; lane < 6; ++lane) {
        const LaneEngine& l = engine.renderEngine.lanes[static_cast<std::size_t>(lane)];
        for (int entry = 0; entry < prepare::kLayerSlotCount; ++entry) {
            voices::RenderState* s = l.layerStates[static_cast<std::size_t>(entry)];
            if (s == nullptr || s->peer.instrument == nullptr)
                continue;
            voices::PeerState& peer = s->peer;
            const auto item = std::find_if(bits.begin(), bits.end(), [&](const state::kit::StackToggleBit& b) {
                return b.lane == lane && b.entry == entry && b.identity == peer.kitIdentity;
            });
            if (peer.toggleValid != 0) {
                if (item == bits.end()) {
                    bits.push_back({static_cast<std::uint8_t>(lane), static_cast<std::uint8_t>(entry), peer.kitIdentity,
                                    peer.toggleBit});
                    laneStacks->toggleBitsChanged = 1;
                } else if (item->bit != peer.toggleBit) {
                    item->bit = peer.toggleBit;
                    laneStacks->toggleBitsChanged = 1;
                }
            } else if (item != bits.end()) {
                // A kit that comes back to its entry keeps the bit it had there.
                peer.toggleBit = item->bit;
                peer.toggleValid = 1;
            }
        }
    }
}

}  // namespace kv6::prepare
