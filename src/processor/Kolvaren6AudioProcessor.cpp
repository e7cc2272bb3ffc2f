#include "audio/feed/FeedResets.h"
#include "audio/prepare/PassWiring.h"
#include "processor/ara/AraPlanner.h"
#include "processor/Kolvaren6AudioProcessor.h"

#include "analysis/rtworker/WorkerHandOff.h"
#include "audio/Diag.h"
#include "audio/detect/ExportHits.h"
#include "processor/EditorFactory.h"
#include "processor/EditorGeometry.h"
#include "processor/host/HostIdentity.h"
#include "processor/host/InstalledCopies.h"
#include "processor/poll/PollRoom.h"
#include "processor/poll/PollRoutines.h"
#include "processor/poll/ProcessorPollCalls.h"
#include "audio/prepare/LookAhead.h"
#include "audio/params/ParamLayout.h"
#include "audio/stream/RenderWorker.h"
#include "audio/settings/AppSettings.h"
#include "audio/settings/Identity.h"
#include "format/instruments/Legacy.h"
#include "library/hub/LibraryServices.h"
#include "midi/MidiExportFile.h"
#include "midi/VirtualMidiOutputPort.h"
#include "platform/Threads.h"
#include "services/telemetry/CrashHooks.h"
#include "services/telemetry/ProcessDescription.h"
#include "services/telemetry/TelemetryService6.h"
#include "processor/shared/Heartbeat.h"
#include "runtime/AppDataFolder.h"
#include "state/ParameterValues.h"
#include "processor/state/StateCapture.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <thread>

namespace kv6 {
namespace {

std::atomic<bool> installEventWritten{false};

}  // namespace

// ------------------------------------------------------------------------------------------------
// Construction

// "Input", "Main Mix" and one stereo output per lane, all active by default.
juce::AudioProcessor::BusesProperties Kolvaren6AudioProcessor::makeBusLayout()
{
    auto buses = BusesProperties()
                     .withInput("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput("Main Mix", juce::AudioChannelSet::stereo(), true);
    for (const char* lane : params::kLaneNames)
        buses = buses.withOutput(lane, juce::AudioChannelSet::stereo(), true);
    return buses;
}

Kolvaren6AudioProcessor::Kolvaren6AudioProcessor()
    : juce::AudioProcessor(makeBusLayout()),
      params(*this, engine, services.trackMap),
      host(*this, *this),
      blocks(engine, host, params),
      preparation(engine, host, params, services, blocks)
{
    try {
        construct();
    } catch (...) {
        // The processor stays usable: it passes audio through.
        engine.constructionFailed = true;
        engine.renderFailed.store(true);
        audio::logCallbackFailure(1, audio::describeException(std::current_exception()));
    }
}

void Kolvaren6AudioProcessor::construct()
{
    for (auto& r : engine.engineLaneSettings)
        render::resetLaneSettings(r);
    map::resetLaneRanges(services.trackMap.analysisRanges, 0);
    map::resetLaneRanges(services.trackMap.pendingRanges, 0);
    params::buildSlotCache(params.paramMirrors.slots);

    services.connect(wrapperType != wrapperType_Standalone);
    selfRef = masterReference.getSharedPointer(this);
    block::noteMessageThread(blocks.state);
    blocks.state.output.pluginHost = &services.pluginHost;
    // The hosted plug-in plays the block's hits as the MIDI output has them.
    blocks.state.output.midiOut = &blocks.state.midiOut;
    blocks.state.virtualMidiPort = services.midiPort.get();

    for (auto& out : host.laneDirectOuts)
        out = host::HostAdapters::DirectOut{};
    blocks.state.previewOutlet = &services.previewPlayer.outlet();

    const host::HostIdentity identity = host::currentHostIdentity();
    host.hostIsReaper = identity.isReaper;
    araRoom.stateBytes = [this] {
        juce::MemoryBlock block;
        getStateInformation(block);
        const auto* bytes = static_cast<const std::uint8_t*>(block.getData());
        return std::vector<std::uint8_t>(bytes, bytes + block.getSize());
    };
    araRoom.restoreStateBytes = [this](const std::vector<std::uint8_t>& bytes) {
        setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
    };
    araRoom.setParameterValues = [this](const std::vector<state::ParamValue>& values) {
        state::applyParameterValues(params.parameters, values.data(), values.data() + values.size());
    };
    {
        state::RestoreRooms rooms = restoreRooms();
        state::hostProbe(rooms, state::defaultReaperIniPath());
    }

    engine.callbackLockHooks.context = const_cast<juce::CriticalSection*>(&getCallbackLock());
    engine.callbackLockHooks.lock = [](void* c) { static_cast<juce::CriticalSection*>(c)->enter(); };
    engine.callbackLockHooks.unlock = [](void* c) { static_cast<juce::CriticalSection*>(c)->exit(); };

    audio::logEvent(audio::event::constructed, {static_cast<int>(wrapperType), 1}, identity.path.toRawUTF8());

    // Wire the parameters for the audio thread.
    params::ParamSlotCache cache;
    params.cacheParameterPointers(cache);
    engine.paramSnapshot.slots = cache;
    params.fillRawValues(engine.paramSnapshot.rawValues);
    render::noteSettingsChange(engine.paramSnapshot);

    setReportedLatency(kInitialLatency, 0);

    services.trackMap.analysisLogSink = [](const std::string& line) { diag::appendLine(line); };
    // The map session's pending-rebuild check aims at the last block's position and the host loop.
    restoreRoomOf.curveCache = &stateRoom.curveCache;
    params.rebuildAim = [this] {
        const render::LoopRange loop = blocks.state.transport.loopRangeExchange.readCopy();
        return ProcessorParameters::RebuildAim{std::max<std::int64_t>(0, blocks.state.hostFeed.transportRecord.read().first),
                                               loop.start, loop.end};
    };
    // The restore's lane settings go to the session with the same loop pair.
    services.trackMap.sourcePairReader = [this] {
        const ProcessorParameters::RebuildAim aim = params.rebuildAim();
        return std::pair<std::int64_t, std::int64_t>{aim.loopStart, aim.loopEnd};
    };

    describeToTelemetry();
    logInstallLocationOnce();
    fmt::installLegacyBlobDecoderIfEmpty(fmt::makeZem4FlacBlobDecoder());

    seedFromSettings();
    params.resetParameterMirrors();

    params.inputModeValue = params.parameters.getRawParameterValue("input.mode");
    params.pluginOnValue = params.parameters.getRawParameterValue("master.plugin.on");
    params.xfadeValue = params.parameters.getRawParameterValue("master.xfade");

    {
        state::RestoreRooms rooms = restoreRooms();
        state::seedModeStrips(rooms, false);
    }

    makeKitLoadRoad();
    {
        // The parked family's stacks and articulation records, from the lanes as they start.
        state::RestoreRooms rooms = restoreRooms();
        state::seedModeStacks(rooms);
    }

    // The restore body joins here; until then a block is refused unread.
    stateRoom.restoreBody = [this](const void* data, int size) { return restoreState(data, size); };

    // The timer starts last: a tick never sees a half-built processor.
    const poll::PollRooms rooms{engine, params, host, services, blocks, preparation};
    poll::ProcessorHooks hooks;
    hooks.runPendingRestore = [this](bool notify) { runPendingRestore(notify); };
    hooks.updateHostDisplayParameterInfo = [this] { updateHostDisplay(ChangeDetails{}.withParameterInfoChanged(true)); };
    hooks.updateHostDisplayState = [this] { updateHostDisplay(ChangeDetails{}.withNonParameterStateChanged(true)); };
    hooks.hostProbe = [this] {
        state::RestoreRooms probeRooms = restoreRooms();
        state::hostProbe(probeRooms, state::defaultReaperIniPath());
    };
    // The poll holds hostCallMutex: the host hears of a new latency once it is let go.
    hooks.setReportedLatency = [this](int samples, int reason) {
        host.setReportedLatency(samples, reason, engine.warmUp, host::HostAdapters::LatencyNotice::afterLocks);
    };
    hooks.drainBlockEvents = [this] {
        // What the audio thread counted and queued reaches the log here: events, the
        // block records with their engine snapshots and traces, the load reports.
        block::pollBlockEvents(blocks);
    };
    hooks.refreshHostTimeMap = [this] { refreshTimeMaps(); };
    hooks.restoreCount = [this] { return stateRoom.pending.serial(); };
    hooks.processorAddress = [this] { return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(this)); };
    // The file workflow's room, null before it is made and from its teardown on.
    const auto workflowRoom = [this]() -> standalone::StandaloneWorkflow* { return workflow != nullptr ? &workflow->room : nullptr; };
    hooks.workflow = workflowRoom;
    kitpass::ProcessorKitPassRooms kitPassRooms{engine, params, host, services, preparation,
                                                [this] { ++midiRoom.passCounter; }, {}};
    // The loaded track, the fill and the re-pass are the file workflow's, made below.
    kitPassRooms.workflow = workflowRoom;
    kitPass = std::make_unique<kitpass::StandaloneKitPass>(std::move(kitPassRooms));
    hooks.standaloneKitPass = [this] { kitPass->room.standaloneKitPassIfWanted(); };
    hooks.araRegionWarmUp = [this] { araRoom.pollRegionWarmUp(); };
    hooks.araPlanWarmUp = [this] { araRoom.planner->araPlanWarmUp(); };
    hooks.araSpanRerun = [this] { araRoom.planner->araSpanRerun = true; };
    hooks.araTransportPosition = [this]() -> std::int64_t {
        return araRoom.araController != nullptr ? araRoom.araController->transportPosition.load() : -1;
    };
    araRoom.planner->host.hitReset = [this] {
        if (engine.renderEngine.passWiring != nullptr)
            map::resetHitTable(engine.renderEngine.passWiring->feed.hitTable);
    };
    araRoom.planner->host.focusedLane = [this] { return static_cast<int>(preparation.focusedLane); };
    araRoom.planner->host.ownPreviewPlayer = &services.previewPlayer;
    araRoom.planner->host.aax = wrapperType == juce::AudioProcessor::wrapperType_AAX;
    araRoom.planner->host.blockCount = [this] { return changeStamp(); };
    araRoom.planner->wireWarmUp(blocks, [this] { return preparation.renderKitRoutingEngaged != 0; });
    araRoom.planner->host.previewPlayerOf = [](juce::AudioProcessor* peer) -> lib::PreviewPlayer* {
        auto* other = dynamic_cast<Kolvaren6AudioProcessor*>(peer);
        return other != nullptr ? &other->services.previewPlayer : nullptr;
    };
    pollCalls = std::make_unique<poll::ProcessorPollCalls>(std::move(hooks), rooms);
    pollRoom = std::make_unique<poll::PollRoom>(rooms, *pollCalls, pollClock);
    araRoom.mapRunHost = [this]() -> map::MapRunHost* { return pollCalls != nullptr ? &pollCalls->mapRunHost() : nullptr; };
    standalone::ProcessorWorkflowRooms workflowRooms{engine, params, host, services, blocks, preparation,
                                                     &pollRoom->retiredFeedBuffers, {}, {}, {}};
    // A committed load runs the workflow poll at once: in Kit mode it starts the kit pass.
    workflowRooms.pollStandaloneWorkflow = [this] {
        if (kitPass != nullptr)
            kitPass->room.standaloneKitPassIfWanted();
    };
    // The kit watch re-filters the kit pass's stored candidates; a load ends its hold of the model worker.
    workflowRooms.kitPassRoom = [this]() -> kitpass::KitPassRoom* { return kitPass != nullptr ? &kitPass->room : nullptr; };
    // The file workflow's status shows the kit pass; a new track clears the pass's result.
    workflowRooms.kitPassView = [this] {
        standalone::KitPassView v;
        if (kitPass == nullptr)
            return v;
        const kitpass::KitPassState& s = kitPass->room.state;
        v.running = s.running != 0;
        v.cancelRequested = s.cancelRequested != 0;
        v.resultPresent = s.done != 0;
        v.result = {s.committed.classifierKind, s.committed.classifierValue};
        v.status = s.status;
        v.statusText = s.statusText;
        v.statusSerial = s.statusSerial;
        v.phase = s.progress->standalonePhase.load(std::memory_order_relaxed);
        v.progress = s.progress->standaloneProgress.load(std::memory_order_relaxed);
        v.jobFileName = s.sourceName;
        v.startMs = s.startTime;
        return v;
    };
    workflowRooms.clearKitPass = [this] {
        if (kitPass == nullptr)
            return;
        kitpass::KitPassState& s = kitPass->room.state;
        s.done = 0;
        s.hold = 0;
        s.status = 0;
        s.statusText.clear();
    };
    workflow = std::make_unique<standalone::ProcessorWorkflow>(std::move(workflowRooms));
    // The map finishing of the standalone application analyses the loaded file.
    preparation.finishBinding.workflowRoom = workflowRoom;
    preparation.finishBinding.bindAraRoom(&araRoom);
    // The device-state event carries the workflow's export and analysis flags, then the status tags.
    host.workflowFlags = [this]() -> std::pair<bool, bool> {
        if (workflow == nullptr)
            return {};
        return {workflow->room.sfExportRunning.load(), workflow->room.sfAnalysisRunning.load()};
    };
    host.workflowStatusLines = [this] {
        if (workflow != nullptr)
            workflow->room.writeStatusLines();
    };
    exporter = std::make_unique<standalone::StandaloneExport>(static_cast<standalone::ExportProcessor&>(*this), *workflow);
    startTimer(kTimerMs);
}

void Kolvaren6AudioProcessor::makeKitLoadRoad()
{
    // The kit-load road installs into the lanes' cells, takes the callback lock
    // and then the preparation lock, and decodes on the one-thread kit-load pool.
    engine.kitSite = std::make_unique<voices::InstallSite>(
        voices::InstallSite{engine.engineMutex, engine.renderEngine.worker, *engine.renderEngine.kitCells, false});
    const auto postToKitPool = [this](std::function<void()> job) {
        services.zemLoadPool().addJob([job = std::move(job)] {
            platform::setCurrentThreadName("Kolvaren6 Zem Load");
            job();
        });
    };
    makeLaneStackRooms(postToKitPool);
    state::KitLoadHooks k;
    k.post = postToKitPool;
    k.inputModeValue = [this] { return params.inputModeValue; };
    k.sessionRate = [this] { return engine.publishedSessionRate.load(); };
    k.enginePrepared = [this] { return engine.renderEngine.prepared.load() != 0; };
    k.lockCallback = [this] { getCallbackLock().enter(); };
    k.unlockCallback = [this] { getCallbackLock().exit(); };
    k.lockPreparation = [this] { preparation.stateLock.lock(); };
    k.unlockPreparation = [this] { preparation.stateLock.unlock(); };
    k.inputLane = &preparation.inputMode.inputLane;
    k.lastPolledInputMode = [this] { return static_cast<int>(preparation.inputMode.appliedInputMode); };
    k.parameters = &params.parameters;
    k.reverb = &services.reverbSlots;
    k.session = &services.trackMap;
    // The road calls this after each install and unload, under the callback
    // lock: the pass's lanes play what the cells hold from the next block on.
    k.refreshLayerGains = [this](int lane) {
        preparation.bindLaneKits();
        preparation.refreshLaneLayerGains(lane);
    };
    k.applyInputMode = [this] { preparation.applyInputMode(); };
    k.settleInputMode = [this] {
        if (const juce::ScopedTryLock lock(getCallbackLock()); lock.isLocked())
            preparation.pollInputMode();
    };
    // The road passes 1 for a forced sync of every lane, 0 for the changed ones.
    k.syncLaneArticulation = [this](int all) { preparation.syncLaneArticulation(all != 0); };
    k.laneSettings = [this](int lane) { return preparation.laneDetectionSettings(lane); };
    k.rebuildMapEngine = [this](std::uint8_t a, std::uint8_t b, std::uint8_t c) { services.trackMap.rebuildEngine(a, b, c); };
    k.frontEnd = [this](int lane) {
        render::TriggerFrontEnd f{};
        params.collectLaneSettings(f, lane);
        return f;
    };
    k.lanePolarity = [this](int lane) {
        const LaneEngine& e = engine.renderEngine.lanes[static_cast<std::size_t>(lane) % 6];
        return std::pair<std::uint8_t, std::uint8_t>{e.polarityLocked, e.polarityInvert};
    };
    // The map's polarity decision for a lane: the counter first, so the audio
    // side that sees it changed reads the new bytes.
    k.setLanePolarity = [this](int lane, std::uint8_t invert) {
        LaneEngine& e = engine.renderEngine.lanes[static_cast<std::size_t>(lane) % 6];
        e.polarityChanges.fetch_add(1);
        e.polarityInvert = invert;
        e.polaritySet = 1;
    };
    // Building the toms lane's trigger settings reads the split parameters into the tom splits.
    k.applyTomSplits = [this] { static_cast<void>(params.buildTriggerSettings(3)); };
    // A kit on the hi-hat or toms lane, or a tom split fit, changes what the editor routes.
    k.classKitChanged = [this](int lane, int reason, bool landed) {
        const auto r = static_cast<std::uint8_t>(std::clamp(reason, 0, 255));
        if (!landed)
            classKits.tomSplitsFitted(r, readClassKitTables());
        else
            classKits.kitLanded(lane, r, readClassKitTables());
    };
    k.syncLaneParameters = [this](int lane) { params.syncLaneParameters(lane); };
    k.extraLatency = [this] { return static_cast<std::int64_t>(preparation.kitRoutingLatency); };
    k.zeroLatency = [this] { return (host.araLightMode & 1) != 0; };
    // The road's answers hold the callback lock: the host hears of it once they let go.
    k.setReportedLatency = [this](int samples, int reason) {
        host.setReportedLatency(samples, reason, engine.warmUp, host::HostAdapters::LatencyNotice::afterLocks);
    };
    k.kitStore = &services.laneSamples.kitStore;
    k.entryDetectorKey = [this](int lane, int entry) -> std::optional<detect::Al6Key> {
        if (static_cast<unsigned>(lane) > 5u || static_cast<unsigned>(entry) >= static_cast<unsigned>(render::kLaneLayers))
            return std::nullopt;
        const voices::RenderState* s =
            engine.renderEngine.lanes[static_cast<std::size_t>(lane)].layerStates[static_cast<std::size_t>(entry)];
        return s != nullptr ? std::optional<detect::Al6Key>(s->settings.detectorKey) : std::nullopt;
    };
    k.resetRequests = &engine.renderEngine.resetRequests;
    // A User load that picks another input lane takes the input's map data and
    // stack along; both lanes' entry render states follow their cells.
    k.moveInputLane = [this](int from, int to) {
        state::moveInputLane(preparation.inputMove, from, to);
        preparation.ensureStackRenders(from);
        preparation.ensureStackRenders(to);
    };
    engine.kitLoads = std::make_unique<state::KitLoadRoad>(*engine.kitSite, std::move(k));
}

void Kolvaren6AudioProcessor::makeLaneStackRooms(const std::function<void(std::function<void()>)>& post)
{
    // The stacks install on the road's site; parked instruments wait, decoded,
    // in the shared warm slots, which preparation rebuilds at a new rate.
    preparation.laneStacks = std::make_unique<state::kit::LaneStackRoom>(*engine.kitSite, services.laneSamples);
    state::kit::LaneStackRoom& stacks = *preparation.laneStacks;
    stacks.post = post;
    stacks.sessionRate = [this] { return engine.publishedSessionRate.load(); };
    stacks.setParameter = [this](const std::string& id, float value) {
        state::kit::setParameterIfChanged(params.parameters, id, value,
                                          engine.kitLoads != nullptr ? &engine.kitLoads->quietScope : nullptr);
    };
    stacks.stackLoaded = [this](int lane) { preparation.ensureStackRenders(lane); };
    stacks.syncToggleBits = [this] { preparation.syncStackToggleBits(); };

    state::InputMoveRoom& move = preparation.inputMove;
    move.inputMode = params.inputModeValue;
    move.session = &services.trackMap;
    move.resetRequests = &engine.renderEngine.resetRequests;
    move.stacks = &stacks;
    move.moveAraLanes = [this](int from, int to) { araRoom.planner->moveLane(from, to); };
}

void Kolvaren6AudioProcessor::seedFromSettings()
{
    // Virtual MIDI output first, under the shared port's own mutex.
    services.joinMidiPort(settings::readVirtualMidiOutput(*settings::openSettings()));

    const settings::SeededGlobals seeded = settings::deriveGlobals(settings::readProcessingSettings(*settings::openSettings()));

    const settings::AutoTrimSettings trim = settings::readAutoTrimSettings(*settings::openSettings());
    lib::autoTrimOnImport.store(trim.trimOnImport);
    lib::setAutoTrimThresholds(trim.startDb, trim.endDb);

    std::vector<state::ParameterValue> list;
    for (const auto& [id, value] : seeded.parameterList())
        list.emplace_back(id, value);
    state::applyParamTree(params.parameters, list);
    params.autoHiHatThreshold = seeded.autoHiHatThreshold;
    params.autoHiHatChoke = seeded.autoHiHatChoke;
}

void Kolvaren6AudioProcessor::describeToTelemetry()
{
    // The host as JUCE detects it; the standalone application names itself.
    const juce::PluginHostType hostType;
    const char* detected = hostType.getHostDescription();
    const juce::String hostPath = juce::PluginHostType::getHostPath();
    // In the standalone application the crash-reporting kit starts once per process,
    // through the table the application's main published (none: event 0x0A01, and the
    // kit counts as not running).
    juce::String sessionId;
    bool crashActive = false;
    if (wrapperType == wrapperType_Standalone) {
        sessionId = telem::makeSessionId();
        crashActive = telem::startCrashReportingOnce([&sessionId] {
            // The install id is read (and made) only for a layer that will run: with the
            // opt-in off nothing of telemetry's is written.
            const bool on = telem::deliveryIsOn(telem::readDeliverySettings());
            return telem::crashReportingConfig(
                sessionId, on ? telem::readOrCreateInstallId(telem::telemetryFolder()) : juce::String());
        });
    }
    const telem::TelemetryConfig description = telem::describeProcess(
        static_cast<int>(wrapperType), detected != nullptr ? juce::String(detected) : juce::String(), hostPath,
        crashActive, sessionId);
    host.hostName = description.hostName;
    if (services.telemetry != nullptr) {
        telem::installMainThreadProbe(*services.telemetry, [] { return telem::postMainThreadProbe(); });
        // Under one of the program's own tools the service is neither configured nor started.
        telem::configureOnce(*services.telemetry, description);
    }
    telem::removeOldUiLogOnce(appDataFolder());
}

void Kolvaren6AudioProcessor::logInstallLocationOnce()
{
    bool expected = false;
    if (!installEventWritten.compare_exchange_strong(expected, true))
        return;
    const core::InstalledCopies& c = core::installedCopies();
    if (c.kind == 0)
        return;
    std::string text = c.ownBundle;
    if (!c.otherBundle.empty())
        text += " ; " + c.otherBundle;
    if (c.otherBundle.empty())
        audio::logEvent(audio::event::installLocation, {c.kind, c.ownModifiedSeconds, c.ownSize}, text.c_str());
    else
        audio::logEvent(audio::event::installLocation,
            {c.kind, c.ownModifiedSeconds, c.ownSize, c.otherModifiedSeconds, c.otherSize}, text.c_str());
}

namespace {
std::function<void(int)>& teardownTraceSlot()
{
    static std::function<void(int)> slot;
    return slot;
}
void traceTeardown(int step)
{
    if (auto& trace = teardownTraceSlot())
        trace(step);
}
}  // namespace

void Kolvaren6AudioProcessor::setTeardownTrace(std::function<void(int step)> trace)
{
    teardownTraceSlot() = std::move(trace);
}

Kolvaren6AudioProcessor::TeardownMark::~TeardownMark()
{
    // After every other member: the last of this instance's teardown.
    if (teardownMarked) {
        traceTeardown(17);
        if (telemetry != nullptr)
            telemetry->endTeardown();
    }
    telemetry.reset();
}

Kolvaren6TeardownBase::~Kolvaren6TeardownBase()
{
    traceTeardown(18);
}

// Teardown runs on the message thread, one step after the other. The poll and every
// posted completion run on that thread too, so none runs meanwhile. Where a worker of
// ours reads a room that an earlier step takes away, that worker stops first (the kit
// pass before the model worker's hand-off, the render worker before the lanes' state).
// A step whose member is absent does nothing and is not traced.
Kolvaren6AudioProcessor::~Kolvaren6AudioProcessor()
{
    stopTimer();
    // 1: telemetry hears that this instance is leaving.
    traceTeardown(1);
    if (!teardownMark.teardownMarked) {
        teardownMark.teardownMarked = true;
        teardownMark.telemetry = services.telemetry;
        if (teardownMark.telemetry != nullptr)
            teardownMark.telemetry->beginTeardown();
    }
    // 2: the map session's runs and lane jobs.
    traceTeardown(2);
    services.trackMap.cancelForTeardown();
    // 3, 4: the kit loads and the finishing jobs.
    if (services.removeLoadJobs())
        traceTeardown(3);
    if (services.removeFinishingJobs())
        traceTeardown(4);
    // The kit pass's job reads the model worker and the rooms: it ends here, before the
    // model worker is handed off.
    kitPass.reset();
    // 5-7: a bound instance keeps its track's state and logs its statistics while the
    // rooms it reads are all there; the render waits are logged bound or not.
    if (araRoom.keepOnLeaving())
        traceTeardown(5);
    traceTeardown(6);
    araRoom.logWaitsOnLeaving();
    if (araRoom.reportOnLeaving())
        traceTeardown(7);
    // 8: the ARA warm-ups stop and their pool goes.
    host.warmUpAllowed.store(false);
    if (host.araWarmPool != nullptr) {
        traceTeardown(8);
        host.araWarmPool->removeAllJobs(true, 5000);
        host.araWarmPool.reset();
    }
    // 9: the standalone jobs. The export renders through this processor: its token is
    // set and it ends on its own (its outcome still reaches its callback); the workflow
    // sets every token and waits for its jobs.
    exporter.reset();
    preparation.finishBinding.workflowRoom = {};
    preparation.finishBinding.araRoom = nullptr;
    workflow.reset();
    if (services.removeStandaloneJobs())
        traceTeardown(9);
    // 10: the ARA job runner; 11: the controller lists this instance no more.
    if (araRoom.dropJobRunner())
        traceTeardown(10);
    if (araRoom.unregisterFromDocument())
        traceTeardown(11);
    // 12: the virtual MIDI output.
    if (services.leaveMidiPort())
        traceTeardown(12);
    // The render worker reads lane state and instruments: it stops before any of them
    // goes, and before the model worker whose stems it may wait for.
    render::stopRenderWorker(engine.renderEngine.worker);
    // 13: the model worker never holds teardown up for longer than its stop wait.
    traceTeardown(13);
    kitsense::stoplaw::handOff<Rsc6>(preparation);
    // 14: the standalone application closes crash reporting.
    if (wrapperType == wrapperType_Standalone) {
        traceTeardown(14);
        telem::shutDownCrashReporting();
    }
    // 15: every completion still queued for the message thread finds the processor gone.
    traceTeardown(15);
    masterReference.clear();
    selfRef = nullptr;
    // 16: the pools go, then the members in reverse order of declaration.
    traceTeardown(16);
    services.shutDownPools();
    // The audition writer: its readers ran on the pools, its feed is the block engine's.
    audition::stopAuditionWriter(preparation.auditionCache);
    // Store slots may hold kits a lane played: they retire into the engine, which goes first.
    services.laneSamples.kitStore.releaseAll();
}

// ------------------------------------------------------------------------------------------------
// Host-facing operations

bool Kolvaren6AudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return host.acceptsLayout(layouts);
}

void Kolvaren6AudioProcessor::setReportedLatency(int samples, int reason)
{
    host.setReportedLatency(samples, reason, engine.warmUp);
}

void Kolvaren6AudioProcessor::araReportLatency()
{
    const bool zero = host.araOwnsTimeline || (host.araLightMode & 1) != 0;
    setReportedLatency(poll::latencyToReport(services.trackMap.mapLookAhead, preparation.kitRoutingLatency, zero), 1);
}

std::int64_t Kolvaren6AudioProcessor::totalLatencySamples() const noexcept
{
    return prepare::totalLatencySamples(engine.renderEngine.latencyTable, preparation.renderKitRoutingEngaged != 0,
                                        preparation.renderKitModelLatency);
}

void Kolvaren6AudioProcessor::hostLoopChanged(bool enabled, std::int64_t start, std::int64_t end)
{
    host.hostLoopChanged(enabled, start, end);
}

std::pair<std::int64_t, std::int64_t> Kolvaren6AudioProcessor::hostLoop() const noexcept { return host.hostLoop(); }

bool Kolvaren6AudioProcessor::isRenderGateOpen() const { return host.isRenderGateOpen(); }

void Kolvaren6AudioProcessor::noteDeferredRestore() { host.noteDeferredRestore(); }

void Kolvaren6AudioProcessor::noteDeviceState(bool started, int block, double rate)
{
    host.noteDeviceState(started, block, rate);
}

void Kolvaren6AudioProcessor::standaloneExport(const juce::File& destination, ExportDone onDone)
{
    if (exporter != nullptr)
        exporter->standaloneExport(destination, std::move(onDone));
    else if (onDone)
        onDone(ExportOutcome::Failed, "The export could not start.");  // construction failed
}

void Kolvaren6AudioProcessor::runApplyPass() { pollCalls->applyPass(); }

juce::String Kolvaren6AudioProcessor::standaloneLoadFile(const juce::File& file)
{
    return workflow->room.standaloneLoadFile(file);
}

void Kolvaren6AudioProcessor::cancelStandaloneJobs()
{
    workflow->room.cancelStandaloneJobs();
    // The progress box's Cancel during Kit mode's pass stops the pass too.
    if (kitPass != nullptr)
        kitPass->room.cancelRunningPass();
}

void Kolvaren6AudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    const std::lock_guard<std::recursive_mutex> hostCall(hostCallMutex);
    wakePoll();
    preparation.prepareToPlay(sampleRate, samplesPerBlock);
}

void Kolvaren6AudioProcessor::releaseResources()
{
    const std::lock_guard<std::recursive_mutex> hostCall(hostCallMutex);
    preparation.releaseResources();
}

void Kolvaren6AudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    block::processBlock(blocks, buffer, midi);
}

void Kolvaren6AudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    block::processBlockBypassed(blocks, buffer, midi);
}

juce::AudioProcessorEditor* Kolvaren6AudioProcessor::createEditor()
{
    wakePoll();
    araRoom.editorCreated = true;
    try {
        // A bound instance with an editor view and no playback renderer shows
        // the selected track's own editor in a track window.
        if (host.araBound && documentController != nullptr && hasEditorView() && !hasPlaybackRenderer()
            && (!hasEditorRenderer() || host.trackBoundHost))
            if (const EditorFactory make = trackWindowFactory())
                return make(*this);
        double rate = 0.0;
        int block = 0;
        bool again = false;
        {
            const juce::ScopedLock lock(getCallbackLock());
            // Only a light preparation (a playback-only start) is redone in full: the
            // editor needs the engine that the light road skipped.
            again = preparation.lightPrepared;
            rate = engine.sessionRate;
            block = preparation.lightBlock;
        }
        if (again) {
            audio::logEvent(audio::event::editorReprepare, {static_cast<const void*>(this), rate, block, 1, 1});
            prepareToPlay(rate, block);
        }
        // The editor restores the size the user left, fitted to the main display.
        if (const EditorFactory make = editorFactory())
            return make(*this);
    } catch (...) {
        audio::logCallbackFailure(4, audio::describeException(std::current_exception()));
    }
    // A generic editor never fails to build and lets the user keep working.
    return new juce::GenericAudioProcessorEditor(*this);
}

void Kolvaren6AudioProcessor::getStateInformation(juce::MemoryBlock& dest)
{
    state::Bytes bytes;
    state::CaptureRooms rooms{params, services, engine, preparation, host, stateRoom, wrapperType,
                              reinterpret_cast<std::intptr_t>(static_cast<juce::AudioProcessor*>(this))};
    state::SaveOutcome outcome = state::SaveOutcome::nothing;
    try {
        outcome = state::saveState(bytes, rooms);
    } catch (...) {
        // An allocation failure saves nothing: the host keeps what it had.
        audio::logCallbackFailure(6, audio::describeException(std::current_exception()));
        return;
    }
    if (outcome == state::SaveOutcome::parked) {
        dest.replaceAll(bytes.data(), bytes.size());
        return;
    }
    if (outcome == state::SaveOutcome::written)
        dest.append(bytes.data(), bytes.size());
}

state::RestoreEntryHooks Kolvaren6AudioProcessor::restoreHooks()
{
    state::RestoreEntryHooks h;
    h.onMessageThread = [] {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    };
    h.messageManagerRuns = [] {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && !mm->hasStopMessageBeenSent();
    };
    // Only the AAX wrapper defers a restore called off the message thread.
    h.defersOffMessageThread = [this] { return wrapperType == wrapperType_AAX; };
    h.postRun = [this] {
        juce::WeakReference<Kolvaren6AudioProcessor> weak(this);
        return juce::MessageManager::callAsync([weak] {
            auto* p = weak.get();
            if (p == nullptr)
                return;
            // A host call (a preparation) holds the processor: the poll's next tick
            // runs the parked restore instead, so the message thread never waits here.
            const std::unique_lock<std::recursive_mutex> hostCall(p->hostCallMutex, std::try_to_lock);
            if (hostCall.owns_lock())
                p->runPendingRestore(true);
        });
    };
    h.restore = [this](const void* data, int size) { return stateRoom.restoreBody ? stateRoom.restoreBody(data, size) : 4; };
    h.resendParameters = [this] {
        for (juce::AudioProcessorParameter* p : getParameters())
            p->sendValueChangedMessageToListeners(p->getValue());
    };
    return h;
}

void Kolvaren6AudioProcessor::setStateInformation(const void* data, int size)
{
    wakePoll();
    state::enterRestore(stateRoom.pending, restoreHooks(), data, size);
}

void Kolvaren6AudioProcessor::runPendingRestore(bool notify)
{
    state::runPendingRestore(stateRoom.pending, restoreHooks(), notify);
}

state::RestoreRooms Kolvaren6AudioProcessor::restoreRooms()
{
    state::RestoreRooms rooms{*this, services, engine, params, host, preparation, restoreRoomOf, &blocks.state.midiNoteMap};
    rooms.mapRestoredNotice = [this] {
        araRoom.planner->araRestoreRequested.store(true);
        // Any thread: before binding there is no document to check.
        if (araRoom.araController == nullptr)
            araRoom.planner->araStateRestored.store(true);
    };
    rooms.messageThreadStep = [this](std::function<void()> step) {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->isThisTheMessageThread()) {
            step();
            return;
        }
        juce::WeakReference<Kolvaren6AudioProcessor> weak(this);
        juce::MessageManager::callAsync([weak, step = std::move(step)] {
            auto* p = weak.get();
            if (p == nullptr)
                return;
            const juce::ScopedLock callback(p->getCallbackLock());
            step();
        });
    };
    return rooms;
}

int Kolvaren6AudioProcessor::restoreState(const void* data, int size)
{
    // A restore is a host call like a preparation and takes the same locks in the same
    // order (hostCallMutex, the callback lock, stateLock): the two never interleave,
    // no block is processed meanwhile, and a poll tick on the message thread skips.
    const std::lock_guard<std::recursive_mutex> hostCall(hostCallMutex);
    const juce::ScopedLock callback(getCallbackLock());
    const std::lock_guard<PiRecursiveMutex> preparationLock(preparation.stateLock);
    state::RestoreRooms rooms = restoreRooms();
    const int code = state::restoreState(rooms, data, size);
    if (code == 0)
        restoresApplied.fetch_add(1, std::memory_order_relaxed);
    if (code == 0 && data != nullptr && size > 0) {
        // What the save writes back besides the model: the lock bits and the standalone tempo.
        const std::lock_guard<std::mutex> lock(stateRoom.modelMutex);
        stateRoom.lockBits = restoreRoomOf.lockBits;
        stateRoom.standaloneTempo = host.isStandalone() ? stateRoom.liveModel->tempoBpm : 120.0;
    }
    return code;
}

std::uint64_t Kolvaren6AudioProcessor::modeStripSwapCount() const noexcept
{
    // The editor's poll takes a new count for a change of the mode family, after which
    // the page shows the input lane again (or the lane last shown in the Kit view).
    return preparation.modeStrips.swapCount;
}

void Kolvaren6AudioProcessor::markLaneUserKit(int lane)
{
    state::KitLoadRoad* road = engine.kitLoads.get();
    if (road == nullptr)
        return;
    const std::lock_guard<PiRecursiveMutex> lock(preparation.stateLock);
    if (lane >= 0 && lane <= 5)
        road->laneClaimed[static_cast<std::size_t>(lane)] = 1;
    const auto* mode = params.inputModeValue;
    const int input = preparation.inputMode.inputLane;
    if (mode != nullptr && mode->load() < 1.5f && input != lane && input >= 0 && input <= 5)
        road->laneClaimed[static_cast<std::size_t>(input)] = 1;
}

int Kolvaren6AudioProcessor::focusLane() const noexcept
{
    return std::clamp(preparation.inputMode.inputLane, 0, 5);
}

void Kolvaren6AudioProcessor::handOverFocus(int oldLane, int newLane)
{
    state::KitLoadRoad* road = engine.kitLoads.get();
    const auto* mode = params.inputModeValue;
    // Kit mode (or no mode parameter) has no focus to hand over: every lane plays its own kit.
    if (road == nullptr || mode == nullptr || !(mode->load() < 1.5f) || oldLane < 0 || oldLane > 5 || newLane < 0 ||
        newLane > 5 || oldLane == newLane)
        return;
    const juce::ScopedLock callback(getCallbackLock());
    const std::lock_guard<PiRecursiveMutex> lock(preparation.stateLock);
    // The input's kit and settings go with its hits: the new focus lane plays
    // what the old one did (the kit is carried, not loaded again).
    if (oldLane == preparation.inputMode.inputLane) {
        road->inheritInputLaneSettings(newLane);
        road->carryLaneKit(oldLane, newLane);
    }
    state::moveInputLane(preparation.inputMove, oldLane, newLane);
    preparation.ensureStackRenders(oldLane);
    preparation.ensureStackRenders(newLane);
    preparation.inputMode.inputLane = newLane;
    road->inputLaneChosenFlag() = true;
    road->unloadOtherLanes();
    preparation.applyInputMode();
}

void Kolvaren6AudioProcessor::pollStandaloneWorkflow()
{
    if (workflow != nullptr)
        workflow->host.pollStandaloneWorkflow();
}

ClassKitTables Kolvaren6AudioProcessor::readClassKitTables()
{
    // The trigger settings are where the ladder flag and the tom splits are derived.
    const render::TriggerSettings hat = params.buildTriggerSettings(2);
    const render::TriggerSettings toms = params.buildTriggerSettings(3);
    ClassKitTables t;
    t.hatLadder = hat.enabled ? 1 : 0;
    t.tomRoutes = toms.enabled ? 1 : 0;
    t.tomSplits = {toms.threshold1, toms.threshold2, toms.threshold3};
    return t;
}

bool Kolvaren6AudioProcessor::duckingReceiving() const noexcept
{
    return engine.renderEngine.triggerLink.duckReceiving.load(std::memory_order_relaxed) != 0;
}

void Kolvaren6AudioProcessor::timerCallback()
{
    // Inside a plug-in JUCE may run its message loop on a thread of its own while the
    // host prepares from another: a tick that meets a preparation waits for the next one.
    const std::unique_lock<std::recursive_mutex> hostCall(hostCallMutex, std::try_to_lock);
    if (!hostCall.owns_lock() || pollRoom == nullptr)
        return;
    pollRoom->tick();
    // An instance at rest ticks slower; the first change a tick sees brings the full rate back.
    if (const int period = pollRoom->nextPeriodMs(); period != getTimerInterval())
        startTimer(period);
}

void Kolvaren6AudioProcessor::wakePoll()
{
    if (pollRoom != nullptr && pollRoom->pace.wake())
        startTimer(kTimerMs);
}

// ------------------------------------------------------------------------------------------------
// VST3 client extensions

int32_t Kolvaren6AudioProcessor::queryIEditController(const Steinberg::TUID iid, void** obj)
{
    return host.reaperExtensions != nullptr ? host.reaperExtensions->queryIEditController(iid, obj) : (*obj = nullptr, -1);
}

int32_t Kolvaren6AudioProcessor::queryIAudioProcessor(const Steinberg::TUID iid, void** obj)
{
    return host.reaperExtensions != nullptr ? host.reaperExtensions->queryIAudioProcessor(iid, obj) : (*obj = nullptr, -1);
}

void Kolvaren6AudioProcessor::setIComponentHandler(Steinberg::FUnknown* handler)
{
    if (host.reaperExtensions != nullptr)
        host.reaperExtensions->setIComponentHandler(handler);
}

void Kolvaren6AudioProcessor::setIHostApplication(Steinberg::FUnknown* hostApplication)
{
    if (host.reaperExtensions != nullptr)
        host.reaperExtensions->setIHostApplication(hostApplication);
}

// ---------------------------------------------------------------- MIDI export

namespace {

// The rooms the MIDI export snapshot reads. Message thread.
struct ExportRooms {
    const juce::AudioProcessor& processor;
    ProcessorParameters& params;
    map::MapSession& session;
    EngineCore& engine;
    const prepare::Preparation& preparation;
    const render::PublishedHostTempo& hostTempo;
    const Kolvaren6AudioProcessor::MidiExportRoom& room;
    std::int64_t mapRevision = 0;
};

// The processor's answers to the MIDI export snapshot. Message thread.
class ProcessorExportSource final : public midi::MidiExportSource {
public:
    ProcessorExportSource(const ExportRooms& rooms, midi::NoteMap noteMap) : r_(rooms), noteMap_(std::move(noteMap)) {}
    // The rate the engine was prepared at, which the hit positions count in: a
    // processor prepared without its wrapper's rate details reports 0 through
    // getSampleRate(), and the hits would land at no tick at all.
    double sampleRate() const override
    {
        return r_.engine.sessionRate > 0.0 ? r_.engine.sessionRate : r_.processor.getSampleRate();
    }
    bool isStandalone() const override
    {
        return r_.processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    }
    double standaloneBpm() const override { return r_.room.standaloneBpm.load(std::memory_order_acquire); }
    double hostBpm() const override { return r_.hostTempo.bpm.load(std::memory_order_relaxed); }
    int hostMeterNumerator() const override { return r_.hostTempo.numerator.load(std::memory_order_relaxed); }
    int hostMeterDenominator() const override { return r_.hostTempo.denominator.load(std::memory_order_relaxed); }
    std::shared_ptr<const midi::ExportTimeMap> hostTimeMap() const override { return r_.room.hostTimeMap; }
    std::optional<float> parameter(std::string_view id) const override
    {
        const auto* value = r_.params.parameters.getRawParameterValue(juce::String(std::string(id)));
        return value == nullptr ? std::nullopt : std::optional<float>(value->load(std::memory_order_relaxed));
    }
    const midi::NoteMap& noteMap() const override { return noteMap_; }
    std::int32_t oneTrackFlag() const override { return r_.room.oneTrack; }
    // Preparation replaces the worker on the message thread only, so it stands while this runs.
    bool modelWorkerExists() const override { return r_.preparation.rtWorker != nullptr; }
    bool modelWorkerFailed() const override
    {
        return r_.preparation.rtWorker != nullptr && r_.preparation.rtWorker->state.load() == Rsc6::Failed;
    }
    bool currentAnalysis(midi::AnalysedExportHits& out) const override
    {
        // This thread publishes the analysis, so what it reads here stays put.
        const map::LaneAnalysis* analysis = r_.engine.renderEngine.stage.analysisSlot.read();
        if (analysis == nullptr)
            return false;
        detect::readExportHits(*analysis, committed(), out);
        return true;
    }
    bool freshAnalysis(midi::AnalysedExportHits& out) const override
    {
        detect::ExportBuildInputs in;
        for (int lane = 0; lane < map::kLaneCount; ++lane)
            r_.params.collectLaneSettings(in.laneSettings[static_cast<std::size_t>(lane)], lane);
        in.sessionRate = r_.session.sampleRate;
        if (r_.engine.renderEngine.kitCells != nullptr) {
            const std::lock_guard<std::mutex> lock(r_.engine.engineMutex);
            in.detectorKey = r_.engine.renderEngine.kitCells->detectors[0].key;
        }
        return detect::freshExportAnalysis(committed(), in, out);
    }
    std::optional<std::int32_t> refinementWindow(int lane, std::int64_t key) const override
    {
        return detect::exportOnsetIndex(committed(), lane, key);
    }
    std::int64_t decimationFactor() const override { return committed().factor(); }
    // The map state keeps no span-list revision or header word of its own:
    // the map revision moves with every change of its spans.
    midi::MapStamps mapStamps() const override { return {r_.mapRevision, r_.session.sampleRate, 0, 0}; }

private:
    const map::MapStateRecord& committed() const { return r_.session.mapStates[0]; }

    const ExportRooms& r_;
    midi::NoteMap noteMap_;
};

}  // namespace

void Kolvaren6AudioProcessor::collectMidiExport(midi::MidiExportSnapshot& out, int lane, midi::MidiExportAnchor* anchor)
{
    midi::NoteMap noteMap;
    {
        const std::lock_guard<std::mutex> lock(stateRoom.modelMutex);
        if (stateRoom.liveModel != nullptr)
            noteMap = stateRoom.liveModel->noteMap;
    }
    const ExportRooms rooms{*this, params, services.trackMap, engine, preparation, blocks.state.transport.published,
                            midiRoom, midiMapRevision()};
    const ProcessorExportSource source(rooms, std::move(noteMap));
    midi::MidiExportSnapshot::collect(out, source, lane, anchor);
}

bool Kolvaren6AudioProcessor::midiDragPossible()
{
    // A preparation on the host's thread moves the map and the engine: ask again later.
    const std::unique_lock<std::recursive_mutex> hostCall(hostCallMutex, std::try_to_lock);
    midiDragTurnedAway = !hostCall.owns_lock();
    if (midiDragTurnedAway)
        return false;
    midi::MidiExportSnapshot snapshot;
    collectMidiExport(snapshot, 0, nullptr);
    return snapshot.hasHits();
}

void Kolvaren6AudioProcessor::refreshTimeMaps()
{
    const render::HostTimeRefreshInputs in{wrapperType == wrapperType_Standalone, engine.sessionRate, host.araBound,
                                           documentController, araRoom.scope()};
    render::refreshHostTimeMap(hostTime, blocks.state.hostFeed.ring, in);
    const std::shared_ptr<const midi::HostTimeMap> published = hostTime.published.load();
    if (published == nullptr)
        midiRoom.hostTimeMap.reset();
    else if (midiRoom.hostTimeMap == nullptr || midiRoom.hostTimeMap->fingerprint != published->fingerprint)
        midiRoom.hostTimeMap = midi::exportTimeMapOf(*published);
}

std::string Kolvaren6AudioProcessor::midiDragFile(int lane)
{
    const std::unique_lock<std::recursive_mutex> hostCall(hostCallMutex, std::try_to_lock);
    midiDragTurnedAway = !hostCall.owns_lock();
    if (midiDragTurnedAway)
        return {};
    refreshTimeMaps();  // the file's bars follow the host's latest tempo and meter
    midi::MidiExportAnchor anchor;
    midi::MidiExportSnapshot snapshot;
    collectMidiExport(snapshot, lane, &anchor);
    const std::string path =
        midi::writeExportFile(services.midiExportCache, snapshot, midiStateToken(), midi::exportFileName(snapshot));
    std::error_code ec;
    const bool written = !path.empty() && std::filesystem::is_regular_file(path, ec);
    if (!written)
        anchor.reset();
    midiRoom.anchor = anchor;
    return path;
}

std::string Kolvaren6AudioProcessor::midiReusableFile()
{
    const std::unique_lock<std::recursive_mutex> hostCall(hostCallMutex, std::try_to_lock);
    midiDragTurnedAway = !hostCall.owns_lock();
    if (midiDragTurnedAway)
        return {};
    const midi::MidiExportAnchor& a = midiRoom.anchor;
    const auto* mode = params.parameters.getRawParameterValue("input.mode");
    const bool kit = mode == nullptr || !(mode->load() < 1.5f);
    const bool workerFailed = preparation.rtWorker != nullptr && preparation.rtWorker->state.load() == Rsc6::Failed;
    if (!kit || workerFailed || a.lane < 0 || a.lane >= map::kLaneCount || services.midiExportCache.lastPath.empty())
        return {};
    const map::MapStateRecord& committed = services.trackMap.mapStates[0];
    const map::MapHit* anchored = findLaneEntry(committed, a.lane, a.position);
    const bool unchanged = a.mapRevision == midiMapRevision() && a.sessionRate == services.trackMap.sampleRate
                        && committed.lanePresent[static_cast<std::size_t>(a.lane)] == 1 && anchored != nullptr
                        && anchored->revision == a.tag && !services.trackMap.laneSetContains(a.lane, a.position);
    return unchanged ? services.midiExportCache.lastPath : std::string{};
}

std::uint32_t Kolvaren6AudioProcessor::midiStateToken() const noexcept
{
    return midi::exportStateToken(midiRoom.passCounter, midiMapRevision());
}

std::int64_t Kolvaren6AudioProcessor::midiMapRevision() const noexcept
{
    // Both counters only ever grow: their sum never comes back to an earlier value.
    const map::MapSession& s = services.trackMap;
    return static_cast<std::int64_t>(s.commitCounter + s.changeCounter);
}

void Kolvaren6AudioProcessor::setVirtualMidiOutput(bool on)
{
    if (services.midiPort != nullptr)
        services.midiPort->setEnabled(on);
    if (auto file = settings::openSettings(); file != nullptr) {
        file->setValue("virtualMidiOutput", on);
        file->saveIfNeeded();
    }
}

}  // namespace kv6
