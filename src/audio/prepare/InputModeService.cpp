// The processor's input mode, look-ahead service and layer gains.
#include "audio/Kolvaren6AudioProcessor.h"

#include "runtime/Pending.h"

namespace kv6 {
namespace {

// What the input mode asks of kit loading (which comes with the kit loading
// work) and of the map session's engine.
class ProcessorInputModeActions final : public prepare::InputModeActions {
public:
    explicit ProcessorInputModeActions(map::MapSession& session) : session_(session) {}

    void reloadPendingKits(bool) override { KV6_PENDING("state"); }
    void rewarmStacks() override { KV6_PENDING("state"); }
    void swapModeStrips(int, int) override { KV6_PENDING("state"); }
    void rebuildMapEngine() override { session_.rebuildEngine(1, 0, 1); }

private:
    map::MapSession& session_;
};

}  // namespace

void Kolvaren6AudioProcessor::pollInputMode()
{
    ProcessorInputModeActions actions(trackMap);
    prepare::InputModeContext c{inputModeValue, inputMode, trackMap, warmUp, actions};
    prepare::pollInputMode(c);
}

void Kolvaren6AudioProcessor::applyInputMode()
{
    ProcessorInputModeActions actions(trackMap);
    prepare::InputModeContext c{inputModeValue, inputMode, trackMap, warmUp, actions};
    prepare::applyInputMode(c);
}

bool Kolvaren6AudioProcessor::serviceLanePending(map::PendingLookAhead& record, render::RenderEngine& engine)
{
    prepare::LookAheadEngine e{laneDetectors,
                               engine.latencyTable,
                               engine.enginesBuilt != 0,
                               engine.engineMode == 1,
                               warmUp,
                               [this] {
                                   if (callbackLockHooks.lock != nullptr)
                                       callbackLockHooks.lock(callbackLockHooks.context);
                               },
                               [this] {
                                   if (callbackLockHooks.unlock != nullptr)
                                       callbackLockHooks.unlock(callbackLockHooks.context);
                               },
                               engineMutex,
                               [this, &engine] { engineNeighbours->prepareLaneDetectors(engine); }};
    return prepare::serviceLanePending(record, e);
}

const prepare::LaneKitDescription* Kolvaren6AudioProcessor::laneKitDescription(int) const
{
    // Kit descriptions come with kit loading: no lane has one yet.
    KV6_PENDING("state");
    return nullptr;
}

void Kolvaren6AudioProcessor::refreshLaneLayerGains(int lane)
{
    if (lane < 0 || lane > 5)
        return;
    const auto l = static_cast<std::size_t>(lane);
    const prepare::LaneLayerState& layers = laneLayerState[l];
    const prepare::LayerGainEntry entry = prepare::computeLayerGains(laneKitDescription(lane), layers);
    paramSnapshot.layerCount[l] = entry.layerCount;
    paramSnapshot.layerMode[l] = entry.continuousLevel;
    paramSnapshot.layerGains[l] = entry.gains;
    for (std::size_t k = 0; k < 6; ++k) {
        paramSnapshot.layerAttack[l][k] = layers.layers[k].envelope[0];
        paramSnapshot.layerHold[l][k] = layers.layers[k].envelope[1];
        paramSnapshot.layerRelease[l][k] = layers.layers[k].envelope[2];
    }
}

}  // namespace kv6
