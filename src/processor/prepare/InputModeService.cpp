// The processor's input mode, look-ahead service and layer gains.
#include "processor/prepare/Preparation.h"
#include "audio/prepare/PassWiring.h"
#include "audio/lane/LaneSwitches.h"
#include "audio/prepare/MapPublish.h"
#include "audio/pass/LanePass.h"
#include "audio/engine/RenderEngine.h"
#include "audio/voices/LaneInstruments.h"
#include "state/kitload/ModeStrips.h"
#include "state/kitload/ZemLoads.h"


namespace kv6::prepare {
namespace {

// What the input mode asks of kit loading (the mode strips, the parked-slot
// reloads and the warm store) and of the map session's engine.
class ProcessorInputModeActions final : public prepare::InputModeActions {
public:
    ProcessorInputModeActions(map::MapSession& session, state::kit::ModeStripRoom* strips)
        : session_(session), strips_(strips)
    {
    }

    void reloadPendingKits(bool kitMode) override
    {
        if (strips_ != nullptr)
            state::kit::reloadPendingKits(*strips_, kitMode);
    }
    void rewarmStacks() override
    {
        if (strips_ != nullptr)
            state::kit::warmStackStore(strips_->stacks, strips_->hooks.warm);
    }
    void swapModeStrips(int oldMode, int newMode) override
    {
        if (strips_ != nullptr)
            state::kit::swapModeStrips(*strips_, oldMode, newMode);
    }
    void rebuildMapEngine() override { session_.rebuildEngine(1, 0, 1); }

private:
    map::MapSession& session_;
    state::kit::ModeStripRoom* strips_;
};

}  // namespace

state::kit::ModeStripRoom* Preparation::modeStripRoom()
{
    if (modeStripRoomHeld != nullptr)
        return modeStripRoomHeld.get();
    if (engine.kitLoads == nullptr || engine.kitSite == nullptr || laneStacks == nullptr)
        return nullptr;
    state::KitLoadRoad& road = *engine.kitLoads;
    state::kit::ModeStripHooks h;
    h.inputLane = &inputMode.inputLane;
    h.inputLaneChosen = &road.inputLaneChosenFlag();
    h.kitModeNow = [this] { return prepare::isFullKit(params.inputModeValue); };
    h.parameters = &params.parameters;
    h.reverb = &services.reverbSlots;
    h.loadMorphBank = [this](int lane, const std::string& path) {
        return reverb::replaceMorphBank(services.reverbSlots, lane, path);
    };
    // After an exchange the pass's lanes play what the cells hold from the next block on.
    h.refreshLayerGains = [this](int lane) {
        bindLaneKits();
        refreshLaneLayerGains(lane);
    };
    // The entries' render states follow the stack cells of both families.
    h.stacksExchanged = [this](int lane) { ensureStackRenders(lane); };
    h.syncLaneArticulation = [this](int all) { syncLaneArticulation(all != 0); };
    h.syncLaneParameters = [this](int lane) { params.syncLaneParameters(lane); };
    // Building the toms lane's trigger settings reads the split parameters into the tom splits.
    h.applyTomSplits = [this] { static_cast<void>(params.buildTriggerSettings(3)); };
    h.applyInputMode = [this] { applyInputMode(); };
    h.moveInputLane = [this](int from, int to) {
        state::moveInputLane(inputMove, from, to);
        ensureStackRenders(from);
        ensureStackRenders(to);
    };
    // The next poll takes a fresh snapshot of the parameters.
    h.resetParameterMirror = [this] { params.resetParameterMirrors(); };
    // The poll fits the tom splits afresh for the incoming strips.
    h.resetTomsFit = [this](int reason) { paramSync.refitToms(reason); };
    h.loadIntoStore = [&road](int mode, int lane, const std::string& path) { road.loadZemIntoStore(mode, lane, path); };
    h.sessionActive = [this] { return services.trackMap.active != 0; };
    h.lookAheadBasis = [this] {
        const bool shortWindow = engine.renderEngine.engineMode == 1;
        const double rate = shortWindow ? static_cast<double>(engine.renderEngine.activeConfig.sampleRate)
                                        : static_cast<double>(engine.renderEngine.lanes[0].header.config.sampleRate);
        return std::pair<double, bool>{rate, shortWindow};
    };
    h.applyLookAhead = [this](std::int64_t samples) {
        services.trackMap.lookAhead.length = samples;
        services.trackMap.lookAhead.pending = 1;
        if (serviceLanePending(services.trackMap.lookAhead, engine.renderEngine))
            services.trackMap.rebuildEngine(1, 0, 1);
        services.trackMap.rebuildEngine(1, 0, 1);
    };
    h.extraLatency = [this] { return static_cast<std::int64_t>(kitRoutingLatency); };
    h.zeroLatency = [this] { return (host.araLightMode & 1) != 0; };
    // Applied under the callback lock (the poll, a restore, a preparation).
    h.setReportedLatency = [this](int samples, int reason) {
        host.setReportedLatency(samples, reason, engine.warmUp, host::HostAdapters::LatencyNotice::afterLocks);
    };
    h.warm.kitMode = h.kitModeNow;
    h.warm.singleLane = [&road] { return road.singlePendingLane; };
    h.warm.lockCallback = [this] {
        if (engine.callbackLockHooks.lock != nullptr)
            engine.callbackLockHooks.lock(engine.callbackLockHooks.context);
    };
    h.warm.unlockCallback = [this] {
        if (engine.callbackLockHooks.unlock != nullptr)
            engine.callbackLockHooks.unlock(engine.callbackLockHooks.context);
    };
    state::KitStoreSlots& store = road.kitStore();
    modeStripRoomHeld.reset(new state::kit::ModeStripRoom{road, *engine.kitSite, *laneStacks, store.storeSlots,
                                                          store.singleStoreSlot, modeStrips, std::move(h)});
    return modeStripRoomHeld.get();
}

void Preparation::pollInputMode()
{
    map::MapSession& session = services.trackMap;
    const std::uint8_t wasFullKit = session.fullKit;
    ProcessorInputModeActions actions(session, modeStripRoom());
    prepare::InputModeContext c{params.inputModeValue, inputMode, session, engine.warmUp, actions};
    prepare::pollInputMode(c);
    // A switch between Kit and Drum mode changes the hit set the lanes play
    // (the committed map or the live hits) and the kits in their cells. The
    // switch above rebuilds only a session flagged active, which a prepared
    // session is not: without this, Drum mode after Kit mode kept the build
    // Kit mode left, with no triggers on the input lane.
    if (session.fullKit != wasFullKit && session.active == 0 && session.prepared != 0) {
        if (engine.warmUp != 0)
            inputMode.rebuildPending = 1;
        else
            session.rebuildEngine(1, 0, 1);
    }
}

void Preparation::applyInputMode()
{
    ProcessorInputModeActions actions(services.trackMap, modeStripRoom());
    prepare::InputModeContext c{params.inputModeValue, inputMode, services.trackMap, engine.warmUp, actions};
    prepare::applyInputMode(c);
    // A kit load that moved the input lane lands here too: the lanes play what their cells hold.
    bindLaneKits();
}

void Preparation::bindLaneKits()
{
    render::RenderEngine& e = engine.renderEngine;
    if (e.passWiring == nullptr)
        return;
    for (int lane = 0; lane < prepare::kWiredLanes; ++lane)
        prepare::bindLaneVoices(e, lane);
    // A map the session committed since plays from here on.
    prepare::publishCommittedMap(e, prepare::buildPublishedMap(e));
    // Settings applied since the rebuild reach the pass's lane switches here.
    if (e.engineRecord != nullptr)
        for (int lane = 0; lane < prepare::kWiredLanes; ++lane)
            render::syncLaneSwitches(*e.engineRecord, lane, e.lanes[static_cast<std::size_t>(lane)],
                                     e.engineMode == static_cast<std::uint8_t>(render::EngineMode::Live), e.derived.rate);
    // The input lane detects without a kit too; its detector follows the lane.
    prepare::bindKitlessDetector(e, inputMode.inputLane);
    prepare::routeLaneInput(e, inputMode.inputLane, inputMode.kitRoutingEngaged && prepare::isFullKit(params.inputModeValue));
}

bool Preparation::serviceLanePending(map::PendingLookAhead& record, render::RenderEngine& renderEngine)
{
    prepare::LookAheadEngine e{laneDetectors,
                               renderEngine.latencyTable,
                               renderEngine.enginesBuilt != 0,
                               renderEngine.engineMode == 1,
                               engine.warmUp,
                               [this] {
                                   if (engine.callbackLockHooks.lock != nullptr)
                                       engine.callbackLockHooks.lock(engine.callbackLockHooks.context);
                               },
                               [this] {
                                   if (engine.callbackLockHooks.unlock != nullptr)
                                       engine.callbackLockHooks.unlock(engine.callbackLockHooks.context);
                               },
                               engine.engineMutex,
                               [this, &renderEngine] { engine.engineNeighbours->prepareLaneDetectors(renderEngine); }};
    return prepare::serviceLanePending(record, e);
}

const prepare::LaneKitDescription* Preparation::laneKitDescription(int lane) const
{
    if (lane < 0 || lane > 5)
        return nullptr;
    // The description of the kit the lane's cell holds, as the apply left it.
    const Instrument* inst = engine.renderEngine.kitCells->lanes[static_cast<std::size_t>(lane)].load();
    if (inst == nullptr)
        return nullptr;
    prepare::LaneKitDescription& d = kitDescriptions[static_cast<std::size_t>(lane)];
    d.name = inst->name;
    d.count = inst->roomChannelCount;
    d.baseFactor = inst->kitMainGain;
    std::copy(inst->kitSlotGains.begin(), inst->kitSlotGains.end(), d.factors.begin());
    d.kind = inst->drumClass;
    return &d;
}

void Preparation::refreshLaneLayerGains(int lane)
{
    if (lane < 0 || lane > 5)
        return;
    const auto l = static_cast<std::size_t>(lane);
    const prepare::LaneLayerState& layers = laneLayerState[l];
    const prepare::LayerGainEntry entry = prepare::computeLayerGains(laneKitDescription(lane), layers);
    engine.paramSnapshot.layerCount[l] = entry.layerCount;
    engine.paramSnapshot.layerMode[l] = entry.continuousLevel;
    engine.paramSnapshot.layerGains[l] = entry.gains;
    for (std::size_t k = 0; k < 6; ++k) {
        engine.paramSnapshot.layerAttack[l][k] = layers.layers[k].envelope[0];
        engine.paramSnapshot.layerHold[l][k] = layers.layers[k].envelope[1];
        engine.paramSnapshot.layerRelease[l][k] = layers.layers[k].envelope[2];
    }
    render::noteSettingsChange(engine.paramSnapshot);
}

}  // namespace kv6::prepare
