#pragma once
// The engine rebuild for a sample rate and maximum block size, and what it
// calls of the areas around it.
#include "audio/engine/RenderEngine.h"

#include <array>
#include <cstdint>

namespace kv6::render {

// The rebuild's calls into other areas (IR loading, detection, the kit
// classifier, the track map, kit loading). The processor passes its own
// implementation; the defaults here do nothing and claim nothing.
class EngineNeighbours {
public:
    virtual ~EngineNeighbours() = default;

    // Copies the lane's selected IR into its convolvers' committed buffers (force: even when unchanged).
    virtual void selectLaneIr(RenderEngine& engine, int lane, bool force);
    // Applies the lane's pending settings on the audio side.
    virtual void applyLaneSettings(LaneEngine& lane);
    // Resets the kit classifier the engine's link carries to the block size and rate
    // (none linked: nothing). Message thread; may allocate.
    virtual void resetKitClassifier(RenderEngine& engine, std::int32_t maxBlock, float sampleRate);
    // Prepares the six lanes' detectors for the maximum block (kind flag 1)
    // and aligns the paths' delays to the largest reported latency.
    virtual void prepareLaneDetectors(RenderEngine& engine);
    // Resets every lane (resetAllLanes).
    virtual void resetLaneProcessing(RenderEngine& engine);
    // Re-binds the lane's kit; the replaced detector configurations are destroyed here, off the audio thread.
    virtual void rebindLaneKit(RenderEngine& engine, int lane);
    // Makes or binds stack entry `record`'s render state and, while the lanes
    // are prepared, its playing engine in the lane's hand-over slot, to the
    // instrument the entry's cell holds. Message thread, under the callback lock
    // and the engine mutex; allocates.
    virtual void ensureLayerEngine(RenderEngine& engine, int lane, int record);
    virtual int lanesWithInstrument(const RenderEngine& engine);
    // Posts the instruments of the six lanes and their layers as the worker's warm-up set.
    virtual void publishPrefetchSet(RenderEngine& engine);
};

// Brings the engine to config.sampleRate and config.maxBlock: every lane, the
// engine-level state, the render worker (stopped and started again), the kit
// re-binding, the stream slots and the live analysis front end; sets the
// prepared flag last. Never on the audio thread; the caller holds the engine
// mutex and the host's callback lock. Throws std::system_error when the worker
// thread cannot be made and std::bad_alloc when memory runs out; the engine is
// then left not prepared and not ready, to be rebuilt by the next call.
void rebuildEngines(RenderEngine& engine, const EngineConfig& config, EngineNeighbours& neighbours);

// Gives one lane the worker context: handles held on an old context are
// released there first, and each entry render state's slot references are
// returned to the pool it held.
void attachWorkerContext(LaneEngine& lane, RenderWorkerContext& context);

// Creates, binds or (with null) unbinds stack entry `entry`'s render state. A
// state is made the first time the entry holds an instrument, prepared from the
// lane's last rebuild settings with a random stream of its own, and kept after.
// Entries outside 0..63 are ignored. Throws std::bad_alloc with the lane
// unchanged. Message thread; allocates.
void ensureLayerState(LaneEngine& lane, int entry, const Instrument* instrument);

// What an entry render state is made from: a copy of the lane's last rebuild
// settings, so that a state can be made without holding the lane.
struct LayerStateSource {
    const LaneEngine* lane = nullptr;
    voices::RenderSettings settings{};
    std::uint8_t valid = 0;
    std::uint64_t seed = 0;
    std::uint64_t serial = 0;  // the lane's layerSettingsSerial when copied
    RenderStateTemplate laneTemplate{};
    RenderWorkerContext* pool = nullptr;
};

// The lane's source for entry states. Message thread, under the engine mutex; allocates nothing.
LayerStateSource layerStateSource(const LaneEngine& lane);

// Makes and prepares an entry state from the source, bound to nothing. Any
// thread, takes no lock; allocates, throws std::bad_alloc.
std::unique_ptr<LaneEngine::RenderState> makeLayerState(const LayerStateSource& from, int entry);

// Puts a state made ahead into an entry that has none and binds it, when the
// lane's settings are still those it was made from; otherwise `made` stays with
// the caller (false) and ensureLayerState makes one the usual way.
// Message thread, under the engine mutex and the callback lock; allocates.
bool adoptLayerState(LaneEngine& lane, int entry, std::unique_ptr<LaneEngine::RenderState>& made,
                     const LayerStateSource& from, const Instrument* instrument);

// The gain ramps and the wet/dry pair of a lane convolver stage from its mix
// control x (clamped to 0..1 and stored back): wet x (1 - 0.4x), dry 1 - 0.4x.
WetDry explicitConvolverPair(float& mix) noexcept;

}  // namespace kv6::render
