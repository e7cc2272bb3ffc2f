// prepareToPlay and releaseResources: the deferred road while the standalone
// export holds the device, the light road of an ARA playback-only renderer,
// and the full road that brings every rate- and block-dependent part of the
// processor to the new rate r and block B.
#include "audio/Kolvaren6AudioProcessor.h"

#include "analysis/map/MapPreparation.h"
#include "analysis/rsc/WorkerHandOff.h"
#include "audio/Diag.h"
#include "audio/params/ParamTable.h"
#include "audio/prepare/EngineLock.h"
#include "runtime/Pending.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace kv6 {
namespace {

constexpr std::uint16_t kLightPrepared = 0x043D;

const char* whatOf(const std::exception_ptr& e) noexcept
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
    }
    return "unknown exception";
}

using EngineLock = prepare::EngineLock<Kolvaren6AudioProcessor::CallbackLockHooks>;

// The standalone kit-pass worker "kv6-t03" comes with kit loading.
void startKitPassWorker(Kolvaren6AudioProcessor::KitPassWorker&)
{
    KV6_PENDING("state");
}

int outputChannels(const juce::AudioProcessor& p)
{
    const auto* bus = p.getBus(false, 0);
    return bus != nullptr ? bus->getNumberOfChannels() : 0;
}

int inputChannels(const juce::AudioProcessor& p)
{
    const auto* bus = p.getBus(true, 0);
    return bus != nullptr ? bus->getNumberOfChannels() : 0;
}

float parameterValue(const params::RawValues& raw, const std::string& id)
{
    return params::readRow(raw, params::findRow(id));
}

// Rounded half away from zero and limited to 1..8 (NaN gives 1).
std::int32_t morphVariation(float v)
{
    if (!std::isfinite(v))
        return v > 0.0f ? 8 : 1;
    return static_cast<std::int32_t>(std::clamp(std::round(v), 1.0f, 8.0f));
}

}  // namespace

// ------------------------------------------------------------------------------------------------

void Kolvaren6AudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    const double r = sampleRate;
    const int B = samplesPerBlock;
    try {
        noteDeviceState(true, B, r);
        if (exportDeviceHold.deferPrepare(r, B)) {
            audio::logEvent(0x0A0A, {1, r, B});
            return;  // the export replays the last request when it completes
        }
    } catch (...) {
        logCallbackFailure(2, whatOf(std::current_exception()));
        return;
    }

    try {
        const juce::ScopedLock callback(getCallbackLock());
        const std::lock_guard<PiRecursiveMutex> state(stateLock);
        {
            const std::lock_guard<std::mutex> hostLock(pluginHost.prepareMutex);
            pluginHost.preparePending.store(1);
        }
        const bool light = araRole == 1 && !hasEditorRenderer() && !hasEditorView() && (araLightMode & 1) == 0
            && renderEngine.prepared.load() == 0;
        if (light)
            prepareLight(r, B);
        else
            prepareFull(r, B);
    } catch (...) {
        // No exception leaves the host's call: the engine stays unprepared and
        // blocks pass their input through until a later preparation succeeds.
        prepared.store(false);
        logCallbackFailure(2, whatOf(std::current_exception()));
    }

    try {
        pluginHost.prepare(r, prepare::preparedBlock(B));
    } catch (...) {
        logCallbackFailure(2, whatOf(std::current_exception()));
    }
}

void Kolvaren6AudioProcessor::releaseResources()
{
    try {
        noteDeviceState(false, 0, 0.0);
        if (exportDeviceHold.deferRelease()) {
            audio::logEvent(0x0A0A, {2, 0.0, 0});
            return;
        }
        warmUpAllowed.store(false);
        if (araWarmPool != nullptr)
            araWarmPool->removeAllJobs(true, 5000);
        if (isBoundToARA())
            releaseResourcesForARA();
    } catch (...) {
        logCallbackFailure(5, whatOf(std::current_exception()));
    }
}

// ------------------------------------------------------------------------------------------------

void Kolvaren6AudioProcessor::prepareLight(double r, int B)
{
    const std::int32_t b16 = prepare::preparedBlock(B);
    sessionRate = r;
    preparedBlockSize = b16;
    renderPreparedBlock = b16;
    updateDirectOutLayout();
    block::prepareBlockEntry(blockState, r, B, outputChannels(*this) == 1);
    if (isBoundToARA())
        prepareToPlayForARA(r, b16, outputChannels(*this), getProcessingPrecision());
    lightPrepared = true;
    lightBlock = B;
    araLightMode |= 1;
    audio::logEvent(kLightPrepared, {static_cast<const void*>(this), r, B, 0, 0});
}

bool Kolvaren6AudioProcessor::prepareFull(double r, int B)
{
    const std::int32_t b16 = prepare::preparedBlock(B);
    lightPrepared = false;
    araLightMode = static_cast<std::uint8_t>(araLightMode & ~1u);
    prepared.store(false);
    const bool mapActive = trackMap.prepared != 0;
    const bool rateChanged = mapActive && sessionRate != r;

    // Step 7: the standalone kit-pass worker, started once; its failure is not ours.
    if (!kitPassWorker.started.load()) {
        const std::lock_guard<std::mutex> lock(kitPassWorker.mutex);
        if (!kitPassWorker.started.load()) {
            try {
                startKitPassWorker(kitPassWorker);
            } catch (...) {
            }
        }
    }

    // Step 8: the map's live analysis state does not survive a rate change.
    if (mapActive) {
        if (rateChanged)
            trackMap.generation.fetch_add(1);
        // Resetting the front end's analysis state and draining it into the map come with the track map work.
        KV6_PENDING("analysis");
    } else {
        trackMap.generation.fetch_add(1);
    }
    const int latencyBefore = reportedLatency;

    sessionRate = r;
    preparedBlockSize = b16;
    renderPreparedBlock = b16;
    block::prepareBlockEntry(blockState, r, B, outputChannels(*this) == 1);
    timingStamps = 1;

    // Step 11: the bus shared between instances.
    if (trackBoundHost) {
        renderBus.bus = nullptr;
    } else {
        renderBus.bus = sharedBus.get();
        if (renderBus.bus != nullptr && renderBus.memberId == 0)
            renderBus.memberId = renderBus.bus->instanceCounter.fetch_add(1) + 1;
    }
    if (renderEngine.prepared.load() != 0) {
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
    const std::uint8_t warmUpBefore = warmUp;
    {
        const EngineLock lock(callbackLockHooks, engineMutex);
        const bool wasBuilt = renderEngine.prepared.load() != 0;
        const std::uint8_t mode = renderEngine.engineMode;
        const bool primed = laneDetectors[0].primed != 0;
        warmUp = 0;
        rebuildEngines(config);
        if (wasBuilt) {
            if (renderEngine.activeConfig.engineMode != mode) {
                renderEngine.activeConfig.engineMode = mode;
                renderEngine.engineMode = mode;
            }
            if (primed) {
                const std::int64_t length = static_cast<std::int64_t>(r) * 88 / 44100;
                for (auto& d : laneDetectors) {
                    d.prepare(length, true);
                    d.primed = 1;
                }
                engineNeighbours->prepareLaneDetectors(renderEngine);
            }
            warmUp = warmUpBefore;
        }
    }

    updateDirectOutLayout();
    int directCount = 0;
    for (const DirectOut& out : laneDirectOuts)
        directCount += out.enabled ? 1 : 0;
    anyDirectOut = directCount > 0 ? 1 : 0;
    {
        const juce::PluginHostType hostType;
        const char* description = hostType.getHostDescription();
        audio::logEvent(0x0103, {inputChannels(*this), outputChannels(*this), directCount, static_cast<int>(wrapperType), 1},
                        description != nullptr && *description != 0 ? description : "Unknown");
    }

    blockState.directOutsSuspended = false;
    prepareSamplesAtRate(r);

    // Step 17: default lane settings, so no reader sees a half-updated record.
    {
        auto defaults = std::make_unique<prepare::LaneSettingsSet>();
        for (auto& lane : defaults->lanes)
            resetLaneSettings(lane);
        laneSettingsSets.publish(*defaults);
    }

    // Step 18: single-lane-off selects the engine's short look-ahead.
    bool modeByteChanged = false;
    const bool off = prepare::isSingleLaneOff(inputModeValue);
    if (off != singleLaneOff || (off && !mapActive)) {
        singleLaneOff = off;
        const std::uint8_t mode = off ? 1 : 0;
        modeByteChanged = renderEngine.engineMode != mode;
        renderEngine.engineMode = mode;
    }

    // Step 19: the lanes' layer tables, map settings and parameters. The hat
    // and tom articulation inputs are live once the processor is prepared.
    hatEnable = 1;
    tomEnable = 1;
    KV6_PENDING("audio");  // the lane settings' two parameter-change flags
    for (int lane = 0; lane < 6; ++lane) {
        refreshLaneLayerGains(lane);
        if (mapActive) {
            render::TriggerFrontEnd front;
            collectLaneSettings(front, lane);
            KV6_PENDING("analysis");  // the map session takes the lane's settings
        }
        KV6_PENDING("state");  // the lane's slot layer records are reset by kit loading
        syncLaneParameters(lane);
    }

    // Step 20: the lanes' map tuning values.
    for (int lane = 0; lane < 6; ++lane)
        laneTuning[static_cast<std::size_t>(lane)] = map::laneTuningValues(trackMap.tuning, laneDetectors[static_cast<std::size_t>(lane)].primed != 0);

    // Step 21: the parameter pointer cache of the render.
    {
        params::ParamSlotCache cache;
        cacheParameterPointers(cache);
        paramSnapshot.slots = cache;
    }
    fillRawValues(paramSnapshot.rawValues);
    paramSnapshot.sampleRate = renderEngine.activeConfig.sampleRate;
    paramSnapshot.working = render::SnapshotWorking{};

    // Step 22: the lane reverb mirrors.
    for (int lane = 0; lane < 6; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        laneReverbSize[l] = parameterValue(paramSnapshot.rawValues, params::laneParamId(lane, "verb.size"));
        laneVariation[l] = morphVariation(parameterValue(paramSnapshot.rawValues, params::laneParamId(lane, "synth.morphvariation")));
    }
    // The lanes' IR length, selection, reverb set-up and morph banks come with the lane IR wiring.
    KV6_PENDING("audio/ir");

    // Step 27: the parameter block is active: take a snapshot and publish it.
    paramSnapshot.ready = 1;
    render::snapshotIfChanged(settingsSignature, paramSnapshot, snapshotExchange);
    {
        auto set = std::make_unique<prepare::LaneSettingsSet>();
        set->lanes = paramSnapshot.working.lanes;
        laneSettingsSets.publish(*set);
    }

    previewPlayer.setRate(r);

    trackMap.busyRender = 0;
    prepareTrackMap(modeByteChanged);

    midiScheduler.prepare(r);
    articulationExchange.publish(prepare::ArticulationSettings::factory());
    articulationExchange.publish(articulationSettings);

    articulationNotice = 0;
    {
        const float x = xfadeValue != nullptr ? xfadeValue->load() / 100.0f : 0.0f;
        renderEngine.crossfade.value = x;
        renderEngine.crossfade.target = x;
        renderEngine.crossfade.count = 0;
        renderEngine.crossfade.active = 0;
    }

    if (isBoundToARA()) {
        prepareToPlayForARA(r, b16, outputChannels(*this), getProcessingPrecision());
        araBuffers.prepare(r, B);
        warmUpAllowed.store(true);
    }

    const auto reportLatency = [this] {
        std::int64_t l = std::max<std::int64_t>(trackMap.mapLookAhead, 0) + kitRoutingLatency;
        if (l < 1 || (araLightMode & 1) != 0)
            l = 0;
        setReportedLatency(static_cast<int>(std::min<std::int64_t>(l, 2147483647)), 1);
    };
    reportLatency();

    const int mapState = mapActive ? 1 + (rateChanged ? 1 : 0) : 0;
    if (prepareRtWorker(r, B)) {
        logPreparation(r, B, warmUpBefore, latencyBefore, mapState);
        prepared.store(renderEngine.prepared.load() != 0);
        return true;
    }

    renderKitRoutingEngaged = inputMode.kitRoutingEngaged ? 1 : 0;
    kitClassifier.setRealtimeThreadRunning(inputMode.kitRoutingEngaged && prepare::isFullKit(inputModeValue));

    reportLatency();
    logPreparation(r, B, warmUpBefore, latencyBefore, mapState);
    prepared.store(renderEngine.prepared.load() != 0);
    return false;
}

void Kolvaren6AudioProcessor::logPreparation(double r, int B, int warmUpBefore, int latencyBefore, int mapState)
{
    const auto& d = laneDetectors[0];
    audio::logEvent(0x0101, {r, B, warmUpBefore, reportedLatency, latencyBefore, d.length, static_cast<int>(d.primed),
                             static_cast<int>(trackMap.lookAhead.pending), mapState});
}

}  // namespace kv6
