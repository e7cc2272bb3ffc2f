// The processor's input mode, look-ahead service and layer gains.
#include "audio/prepare/Preparation.h"
#include "audio/prepare/PassWiring.h"
#include "audio/lane/LaneSwitches.h"
#include "audio/prepare/MapPublish.h"
#include "audio/render/LanePass.h"
#include "audio/engine/RenderEngine.h"
#include "audio/voices/LaneInstruments.h"

#include "runtime/Pending.h"

namespace kv6::prepare {
namespace {

// What the input mode asks of kit loading (which comes with the kit loading
// work) and of the map session's engine.
class ProcessorInputModeActions final : public prepare::InputModeActions {
public:
    explicit ProcessorInputModeActions(map::MapSession& session) : session_(session) {}

    void reloadPendingKits(bool) override { KV6_PENDING("state"); }
    void rewarmStacks() override { KV6_PENDING("state"); }
    void swapModeStrips(int, int) override { KV6_PENDING("state"); }
    // Passes the fixed arguments 1, 0, 1; prepareTrackMap rebuilds the same session with 0, 1, 0.
    void rebuildMapEngine() override { session_.rebuildEngine(1, 0, 1); }

private:
    // Borrowed from services; the actions object lives on the stack for one poll or apply call
    // only.
    map::MapSession& session_;
};

}  // namespace

// Unlike applyInputMode, this does not rebind the lane kits itself.
void Preparation::pollInputMode()
{
    ProcessorInputModeActions actions(services.trackMap);
    prepare::InputModeContext c{params.inputModeValue, inputMode, services.trackMap, engine.warmUp, actions};
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // arguments.
    prepare::pollInputMode(c);
}

void Preparation::applyInputMode()
{
    ProcessorInputModeActions actions(services.trackMap);
    prepare::InputModeContext c{params.inputModeValue, inputMode, services.trackMap, engine.warmUp, actions};
    prepare::applyInputMode(c);
    // A kit load that moved the input lane lands here too: the lanes play what their cells hold.
    bindLaneKits();
}

void Preparation::bindLaneKits()
{
    render::RenderEngine& e = engine.renderEngine;
    // Before wirePass has created the wiring there is nothing to bind to, and wirePass binds the
    // lanes' voices itself when it runs.
    if (e.passWiring == nullptr)
        return;
    // bindLaneVoices returns early for a lane whose kit has not changed, so repeated calls leave
    // its engine alone. If the map build below gives null, the map already bound stays.
    for (int lane = 0; lane < prepare::kWiredLanes; ++lane)
        prepare::bindLaneVoices(e, lane);
    // A map the session committed since plays from here on.
    if (std::shared_ptr<const prepare::PublishedMap> map = prepare::buildPublishedMap(services.trackMap))
        prepare::publishCommittedMap(e, std::move(map));
    // Settings applied since the rebuild reach the pass's lane switches here.
    if (e.lanePass != nullptr)
        for (int lane = 0; lane < prepare::kWiredLanes; ++lane)
            render::syncLaneSwitches(*e.lanePass, lane, e.lanes[static_cast<std::size_t>(lane)],
                                     e.engineMode == static_cast<std::uint8_t>(render::EngineMode::Live), e.derived.rate);
    // Every lane takes input only when kit routing is engaged and the mode value counts as a full
    // kit; the input lane is stored either way.
    prepare::routeLaneInput(e, inputMode.inputLane, inputMode.kitRoutingEngaged && prepare::isFullKit(params.inputModeValue));
}

// Lends the engine's parts to the free service function for one call. True means the total latency
// changed, on which prepareTrackMap rebuilds the map engine.
bool Preparation::serviceLanePending(map::PendingLookAhead& record, render::RenderEngine& renderEngine)
{
    // The built flag and the mode are copied as bools here, while the warm-up byte goes by
    // reference so the service can read it again once the callback is held.
    prepare::LookAheadEngine e{laneDetectors,
                               renderEngine.latencyTable,
                               renderEngine.enginesBuilt != 0,
                               renderEngine.engineMode == 1,
                               engine.warmUp,
                               [this] {
                                   // Without a hook the hold does nothing; the service still takes
                                   // the engine mutex.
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

// Null for a lane outside 0..5 or an empty cell. Otherwise the result points into kitDescriptions,
// which this const method refills, so the next call for the same lane overwrites it.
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
    // This is the n of computeLayerGains: for a named kit, 3 gives four layers, with gains 1 to 3
    // taken from factors 0 to 2.
    d.count = inst->roomChannelCount;
    d.baseFactor = inst->kitMainGain;
    // Copies the whole source range, so it must not hold more than the 12 factors.
    std::copy(inst->kitSlotGains.begin(), inst->kitSlotGains.end(), d.factors.begin());
    d.kind = 0;
    return &d;
}

void Preparation::refreshLaneLayerGains(int lane)
{
    if (lane < 0 || lane > 5)
        return;
    const auto l = static_cast<std::size_t>(lane);
    const prepare::LaneLayerState& layers = laneLayerState[l];
    // A null description is fine here: the entry then has layer count 0 and unit gains, which
    // replace what the last kit left in the snapshot.
    const prepare::LayerGainEntry entry = prepare::computeLayerGains(laneKitDescription(lane), layers);
    engine.paramSnapshot.layerCount[l] = entry.layerCount;
    engine.paramSnapshot.layerMode[l] = entry.continuousLevel;
    engine.paramSnapshot.layerGains[l] = entry.gains;
    // All six layers are copied whatever the layer count, with the default of -1 passed on as it
    // is.
    for (std::size_t k = 0; k < 6; ++k) {
        engine.paramSnapshot.layerAttack[l][k] = layers.layers[k].envelope[0];
        engine.paramSnapshot.layerHold[l][k] = layers.layers[k].envelope[1];
        engine.paramSnapshot.layerRelease[l][k] = layers.layers[k].envelope[2];
    }
}

}  // namespace kv6::prepare
