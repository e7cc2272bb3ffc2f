/*
 * Rebuilds the whole RenderEngine for a new configuration and looks after the render states of a
 * lane's layer entries. rebuildEngines derives the lengths, then goes through the lanes, the
 * engine level, the worker, the kit bindings, the block buffers and the analysis front end, and
 * raises the prepared flag once the pass is wired. Later steps read what earlier ones stored, so
 * the order counts. Layer states are built from a snapshot of the lane, either in place by
 * ensureLayerState or ahead of time with makeLayerState and then handed over through
 * adoptLayerState. EngineNeighbours carries the calls into the surrounding areas.
 */
#include "audio/engine/EngineRebuild.h"

#include "analysis/dsp/Equalizer.h"
#include "analysis/kitsense/KitClassifier.h"
#include "audio/pass/KitClassifierLink.h"
#include "audio/ir/ReverbState.h"
#include "audio/lane/LanePreparation.h"
#include "audio/lane/LaneReset.h"
#include "audio/lane/LaneSettingsApply.h"
#include "audio/prepare/PassWiring.h"
#include "audio/stream/RenderWorker.h"
#include "audio/stage/StageDriver.h"
#include "audio/voices/LaneInstruments.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace kv6::render {

// ---- Entry render states ----

namespace {

// The place in the array is the entry number, and an entry without a state stays null. The
// pointers lead into the states themselves, so the result is for immediate use.
std::array<const voices::PeerState*, kLaneLayers> entryPeers(const LaneEngine& lane) noexcept
{
    std::array<const voices::PeerState*, kLaneLayers> peers{};
    for (std::size_t e = 0; e < peers.size(); ++e)
        peers[e] = lane.layerStates[e] != nullptr ? &lane.layerStates[e]->peer : nullptr;
    return peers;
}

bool lanePeerToggleBit(const void* context, const LaneEngine::RenderState& asking, std::uint8_t& bit)
{
    // The context is the lane pointer that makeLayerState stored, so the lane must stay at its
    // address for as long as the state can be asked.
    const auto& lane = *static_cast<const LaneEngine*>(context);
    const auto peers = entryPeers(lane);
    return voices::peerToggleBit(lane.render.peer, peers, asking.peer, bit);
}

bool lanePeerPick(const void* context, const LaneEngine::RenderState& asking, const voices::PeerHit& hit,
                  int articulation, int band, std::int32_t& pick, std::int32_t& position)
{
    const auto& lane = *static_cast<const LaneEngine*>(context);
    const auto peers = entryPeers(lane);
    return voices::peerPick(lane.render.peer, peers, asking.peer, hit, articulation, band, pick, position);
}

// Binds (or with null unbinds) a state to an instrument: its pool voices go back
// and its peer record starts over.
void bindLayerState(LaneEngine::RenderState& state, const Instrument* instrument) noexcept
{
    // A slot holds -1 when it has no voice. The others are given back before they are overwritten,
    // since the number is the only way to name the voice; without a pool the number is just
    // dropped.
    for (std::int32_t& ref : state.voiceSlots) {
        if (ref != -1 && state.voicePool != nullptr)
            releaseVoice(*state.voicePool, ref);
        ref = -1;
    }
    // The record is renewed before the instrument goes in, so nothing remembered about the
    // previous instrument carries over to the new one.
    state.peer = voices::PeerState{};
    state.peer.instrument = instrument;
    state.peer.kitIdentity = voices::kitIdentity(instrument);
    state.loaded = instrument != nullptr ? 1 : 0;
}

// Prepares an entry state from the lane's settings with the entry's own stream,
// and gives it the lane's template with that stream.
void prepareLayerState(LaneEngine::RenderState& state, const LayerStateSource& from, int entry)
{
    // Works on a copy, so the entry differs from the lane's settings in its random fields only.
    // The same stream goes into both the settings and the template; if one of them kept the lane's
    // stream, the prepared state and the reset state would disagree.
    voices::RenderSettings s = from.settings;
    const voices::RandomStream3 stream = voices::entryRandomStream(from.seed, entry);
    s.randomKind = stream.kind;
    s.randomState = stream.state;
    s.randomIncrement = stream.increment;
    state.prepare(s);
    RenderStateTemplate tmpl = from.laneTemplate;
    tmpl.random = RandomStream{stream.kind, stream.state, stream.increment};
    resetRenderState(state, tmpl);
}

void prepareLayerState(LaneEngine::RenderState& state, const LaneEngine& lane, int entry)
{
    // The rebuild's way in: it takes the snapshot from the lane at this moment, so the lane's
    // layer settings, seed and template must already be the new ones.
    prepareLayerState(state, layerStateSource(lane), entry);
}

// Puts a made state in place for the entry, bound to the instrument.
void placeLayerState(LaneEngine& lane, std::size_t e, std::unique_ptr<LaneEngine::RenderState> state,
                     const Instrument* instrument)
{
    // The reserve is the allocation that may throw, so it comes before the lane is changed. With
    // the room in place, push_back cannot fail after the raw pointer has been stored, and
    // layerStates never points at a state without an owner.
    lane.layerStateOwners.reserve(lane.layerStateOwners.size() + 1);
    bindLayerState(*state, instrument);
    lane.layerStates[e] = state.get();
    detect::touchLaneSettings(lane);
    lane.layerStateOwners.push_back(std::move(state));
}

}  // namespace

LayerStateSource layerStateSource(const LaneEngine& lane)
{
    // The values are copied, so a state can be built from the snapshot without reading the lane
    // again. The lane pointer serves as identity and callback context, and the serial records
    // which settings the copy belongs to.
    LayerStateSource from;
    from.lane = &lane;
    from.settings = lane.layerSettings;
    from.valid = lane.layerSettingsValid;
    from.seed = lane.layerSeed;
    from.serial = lane.layerSettingsSerial;
    from.laneTemplate = lane.laneTemplate;
    from.pool = lane.workerContext;
    return from;
}

std::unique_ptr<LaneEngine::RenderState> makeLayerState(const LayerStateSource& from, int entry)
{
    auto state = std::make_unique<LaneEngine::RenderState>();
    // Before the lane's first rebuild there are no valid settings, and the state is left
    // unprepared; rebuildLane prepares it later, as it does with each state the lane holds.
    if (from.valid != 0)
        prepareLayerState(*state, from, entry);
    state->voicePool = from.pool;
    state->isStackEntry = 1;
    state->peerToggleBit = &lanePeerToggleBit;
    state->peerToggleContext = from.lane;
    state->peerPick = &lanePeerPick;
    state->peerPickContext = from.lane;
    return state;
}

void ensureLayerState(LaneEngine& lane, int entry, const Instrument* instrument)
{
    // An entry out of range is ignored without a report.
    if (entry < 0 || entry >= kLaneLayers)
        return;
    const auto e = static_cast<std::size_t>(entry);
    // Which entries the apply reaches follows the bindings.
    detect::touchLaneSettings(lane);
    // An existing state is bound again, even to null, and is not replaced. Unloading an instrument
    // therefore returns the voices but keeps the state for the next one.
    if (lane.layerStates[e] != nullptr) {
        bindLayerState(*lane.layerStates[e], instrument);
        return;
    }
    if (instrument == nullptr)
        return;
    // Built completely before it is published: a failed allocation leaves the lane as it was.
    placeLayerState(lane, e, makeLayerState(layerStateSource(lane), entry), instrument);
}

bool adoptLayerState(LaneEngine& lane, int entry, std::unique_ptr<LaneEngine::RenderState>& made,
                     const LayerStateSource& from, const Instrument* instrument)
{
    // On false nothing has moved: the caller still owns the made state and the lane is unchanged.
    // On true the caller's pointer is empty.
    if (entry < 0 || entry >= kLaneLayers || made == nullptr || instrument == nullptr)
        return false;
    const auto e = static_cast<std::size_t>(entry);
    // The state must belong here and still be current. A rebuild between the snapshot and this
    // call raises the lane's serial, for example from 4 to 5, and a state made under 4 is refused
    // because its rate or block size may be out of date.
    if (lane.layerStates[e] != nullptr || from.lane != &lane || from.serial != lane.layerSettingsSerial)
        return false;
    placeLayerState(lane, e, std::move(made), instrument);
    return true;
}

// ---- What the areas around the rebuild provide; nothing until they are wired ----

void EngineNeighbours::selectLaneIr(RenderEngine& engine, int lane, bool force)
{
    if (lane >= 0 && lane < kLaneCount)
        reverb::selectLaneIr(engine.lanes[static_cast<std::size_t>(lane)].synthMorph, force);
}
void EngineNeighbours::applyLaneSettings(LaneEngine& lane) { detect::applyLaneSettings(lane); }
void EngineNeighbours::resetKitClassifier(RenderEngine& engine, std::int32_t maxBlock, float sampleRate)
{
    if (engine.kitClassifierLink != nullptr && engine.kitClassifierLink->classifier != nullptr)
        engine.kitClassifierLink->classifier->reset(maxBlock, sampleRate);
}
// Preparation's kind flag is 1: the preset-based detectors.
void EngineNeighbours::prepareLaneDetectors(RenderEngine& engine) { render::prepareLaneDetectors(engine, 1); }
void EngineNeighbours::resetLaneProcessing(RenderEngine& engine) { resetAllLanes(engine); }
void EngineNeighbours::rebindLaneKit(RenderEngine& engine, int lane)
{
    if (lane < 0 || lane >= kLaneCount)
        return;
    // kitCells is made in the engine's constructor, so it is used without a null test here and in
    // the functions below.
    voices::rebindLane(*engine.kitCells, engine.worker, lane);
}
void EngineNeighbours::ensureLayerEngine(RenderEngine& engine, int lane, int record)
{
    if (lane < 0 || lane >= kLaneCount || record < 0 || record >= kLaneLayers)
        return;
    const auto e = static_cast<std::size_t>(record);
    LaneEngine& l = engine.lanes[static_cast<std::size_t>(lane)];
    // An entry's state is made the first time the entry holds an instrument and
    // is kept from then on; the rebuild prepares every existing one.
    ensureLayerState(l, record, engine.kitCells->stacks[static_cast<std::size_t>(lane)][e].load());
    // The entry's playing engine follows its cell too; the rebuild's wiring
    // makes them all again once the lanes are prepared.
    if (engine.prepared.load() != 0)
        prepare::bindStackedVoices(engine, lane, record);
}
int EngineNeighbours::lanesWithInstrument(const RenderEngine& engine)
{
    return voices::lanesWithInstrument(*engine.kitCells);
}
void EngineNeighbours::publishPrefetchSet(RenderEngine& engine)
{
    voices::LaneInstruments& cells = *engine.kitCells;
    // The plan takes its prepared mark from the engine's flag, which is why rebuildEngines raises
    // that flag before it calls this function.
    cells.plan.prepared = engine.prepared.load() != 0 ? 1 : 0;
    const std::vector<const Instrument*> all = cells.published();
    core::updateStreamingPlan(cells.plan, all, &engine.worker.wake);
    PrefetchSet set;
    // The set holds the addresses of the instruments' tailSource members, not copies. Empty cells
    // are passed over.
    for (const Instrument* inst : all)
        if (inst != nullptr)
            set.sourcesInUse.push_back(&inst->tailSource);
    if (set.sourcesInUse.empty())
        return;  // nothing loaded: no warm-up to arm
    // Read after updateStreamingPlan has run on the same plan, so the budget goes with the
    // instruments collected above.
    set.budgetBytes = cells.plan.byteBudget;
    postPrefetchSet(engine.worker, std::move(set));
}

// ---- The engine ----

bool AnalysisFrontEnd::pushEvent(const FrontEndEvent& e) noexcept
{
    // For one writer at a time: it alone moves eventWrite, so its own index can be read relaxed.
    // Both indexes run on without being reduced, and the unsigned difference stays right across
    // the wrap: write 2 and read 4294967295 differ by 3. When the ring is full the event is
    // dropped and counted.
    const std::uint32_t w = eventWrite.load(std::memory_order_relaxed);
    if (w - eventRead.load(std::memory_order_acquire) >= kFrontEndEventRingSize) {
        eventDrops.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // The mask picks the right slot only if the ring size is a power of two. The slot is filled
    // before the release store, so a reader that acquires the new index finds the whole event.
    events[w & (kFrontEndEventRingSize - 1)] = e;
    eventWrite.store(w + 1, std::memory_order_release);
    return true;
}

RenderEngine::RenderEngine() : kitCells(std::make_unique<voices::LaneInstruments>())
{
    historyMarkers.fill(-1);
}

RenderEngine::~RenderEngine()
{
    // The worker works on a context that is a member of this engine, so it has to stop before the
    // members are destroyed.
    stopRenderWorker(worker);
}

WetDry explicitConvolverPair(float& mix) noexcept
{
    // NaN is tested on its own because std::clamp would let it through. The cleaned value is also
    // written back to the caller's variable.
    mix = std::clamp(std::isnan(mix) ? 0.0f : mix, 0.0f, 1.0f);
    return morphPair(mix);
}

namespace {

// The slots a lane's handles named are gone once the context is reset.
void forgetStreamHandles(LaneEngine& lane) noexcept
{
    // The handles are forgotten, not released: after the reset an old number would name a slot of
    // the renewed context. With -1 in place, attachWorkerContext later in the rebuild finds
    // nothing to release here.
    lane.streamHandles.fill(-1);
    for (auto* state : lane.layerStates) {
        if (state != nullptr)
            state->voiceSlots.fill(-1);
    }
}

// Needs engine.derived and engine.activeConfig of the new configuration. The lane's own choices,
// such as highRate, the applied settings and the morph tone's variant, are read as they stand and
// outlive the rebuild.
void rebuildLane(RenderEngine& engine, int k, EngineNeighbours& neighbours)
{
    const EngineDerived& d = engine.derived;
    const EngineConfig& config = engine.activeConfig;
    const float r = d.rate;
    const std::int32_t B = d.maxBlock;
    const std::int64_t la = d.lookAhead;
    LaneEngine& lane = engine.lanes[static_cast<std::size_t>(k)];
    detect::touchLaneSettings(lane);

    // 1. Header.
    lane.header.config = config;
    lane.header.laneIndex = static_cast<std::uint32_t>(k);
    lane.header.random = laneRandomStream(config, k);
    lane.header.seed = laneSeed(config.baseSeed, k);
    lane.header.staggerA = staggerA(k);
    lane.header.staggerB = staggerB(k);
    lane.header.lookAhead = la;
    // The header points into the engine's table, which all lanes share; this lane's slot in it is
    // filled in step 17.
    lane.header.latencyTable = engine.latencyTable.data();
    lane.streamFormat.laneIndex = static_cast<std::uint32_t>(k);
    lane.streamFormat.sampleRate = r;
    lane.streamFormat.maximumBlock = B;

    // The lane's configuration follows the session rate: its detector's times
    // and followers, and the lane strip, are derived from it.
    lane.config.sampleRate = r;

    // 2. Render states from one template; each layer keeps its own stream.
    RenderStateTemplate tmpl;
    // Copied after the new rate has gone into lane.config, so the template and the states reset
    // from it agree on the rate.
    tmpl.settings = lane.config;
    tmpl.sampleRate = r;
    tmpl.maxBlock = B;
    tmpl.lookAhead = la;
    tmpl.random = lane.header.random;
    tmpl.seed = lane.header.seed;
    resetRenderState(lane.render, tmpl);
    // Kept in the lane so that an entry state made after the rebuild starts from the same template
    // as those prepared below.
    lane.laneTemplate = tmpl;
    lane.laneTemplate.seed = lane.header.seed;
    // Settings, seed and valid mark must be complete before the loop below, because
    // prepareLayerState reads them back through layerStateSource.
    lane.layerSettings = voices::RenderSettings{};
    lane.layerSettings.rate = r;
    lane.layerSettings.blockSize = B;
    lane.layerSeed = lane.header.seed;
    lane.layerSettingsValid = 1;
    // The new serial makes adoptLayerState refuse states that were built from a snapshot of the
    // earlier settings.
    ++lane.layerSettingsSerial;
    for (int i = 0; i < kLaneLayers; ++i) {
        if (LaneEngine::RenderState* state = lane.layerStates[static_cast<std::size_t>(i)]; state != nullptr)
            prepareLayerState(*state, lane, i);
    }
    lane.laneFields = {};

    // 3. Gain ramps.
    for (auto& ramp : lane.layerRamps)
        ramp.resetIdle(d.fiveMs);
    lane.laneRamp.resetIdle(d.fiveMs);
    lane.laneRamp.active = 1;

    // 4. Decimated history.
    const std::uint32_t divisor = lane.highRate != 0 ? d.analysisDivisor : 1;
    // With a look-ahead of 7680 samples at 96 kHz and a block of 512, a divisor of 2 gives 3840 +
    // 256 + 4864 = 8960 floats; a lane without highRate uses divisor 1 and gets 13056.
    lane.decimatedHistory.assign(static_cast<std::size_t>(decimatedHistoryLength(la, B, divisor)), 0.0f);

    // 5. Synth: the lane's own seed; every voice idle.
    lane.synth.setRateAndSeed(lane.header.seed, r);

    // 6. Morph tone at the rate.
    lane.morphTone.variant &= 7;
    lane.morphTone.prepare(r);

    // 7. Synth morph, 1 second, switched by the lane's morph availability.
    const VoiceSettings& voice = lane.appliedSettings.voice;
    ConvolutionReverb& morph = lane.synthMorph;
    // The morph convolver takes staggerB and the lane reverb takes staggerA, so the two differ
    // within a lane too: lane 1 has 1024 here and 640 there.
    morph.prepareLaneConvolver(r, 1.0, lane.header.staggerB);
    morph.available = voice.morphOn != 0 ? 1 : 0;
    morph.updateActivation();
    morph.setExplicitAmount(lane.morphTone.amount);

    // 8. The selected IR into the new sizes.
    neighbours.selectLaneIr(engine, k, true);

    // 9. Lane reverb, 12 seconds.
    lane.laneReverb.prepareLaneConvolver(r, 12.0, lane.header.staggerA);

    // 10. Pre-chain state.
    PreChainState& pre = lane.preChain;
    pre.rate = r;
    pre.msScale = d.msScale;
    // Negative and NaN times become 0. This has to come before the conversion to samples, because
    // turning a NaN into an integer is undefined.
    for (auto& ms : pre.msSettings)
        ms = std::max(0.0f, std::isnan(ms) ? 0.0f : ms);
    // A time of 0 still gives one sample.
    pre.secondInSamples = msToSamplesAtLeastOne(pre.msSettings[1], r);
    pre.levelRamp = {1.0f, 1.0f};
    pre.state = {};
    // A rate the chain refuses leaves it passing audio untouched.
    lane.inputChain.prepare(r);
    // Marked invalid after the prepare, so nothing remembered from before the rebuild is taken for
    // current.
    lane.inputChainMemo.valid = 0;

    // 11. Block-rate decimators.
    for (auto& dec : lane.decimators) {
        dec.step = decimatorStep(d.oneMs, B);
        dec.rate = d.usableRate;
    }

    // 12. Per-block scratch.
    for (auto& s : lane.scratch)
        s.assign(static_cast<std::size_t>(std::max(0, B)), 0.0f);

    // 13. Delay rings: look-ahead deep.
    for (auto& ring : lane.delayRings)
        ring.prepare(static_cast<std::uint64_t>(std::max<std::int64_t>(0, la)) + 1, la);
    lane.rampLength = d.fiveMsB;
    lane.delayCounters = {};

    // 14. Voice tracking.
    for (auto& v : lane.voiceTracks)
        v.reset(d.fiveMs);

    // 15. Largest ring; the extra block only once.
    lane.largestRing = std::max({lane.delayRings[0].capacity(), lane.delayRings[2].capacity(), lane.render.ringCapacity});
    if (lane.extraBlock.empty())
        lane.extraBlock.assign(static_cast<std::size_t>(lane.largestRing), 0.0f);
    lane.laneFields = {};

    // 16. Pending settings.
    if (lane.settingsPending != 0) {
        // Cleared before the apply, so a request raised while the apply runs stays pending. The
        // step comes this late so that the settings land on states and buffers already built for
        // the new rate.
        lane.settingsPending = 0;
        neighbours.applyLaneSettings(lane);
    }

    // 17. Look-ahead.
    lane.currentLookAhead = la;
    // A look-ahead below zero, which a negative rate would give, is entered as 0.
    engine.latencyTable[static_cast<std::size_t>(k)] = {1, std::max<std::int64_t>(0, la)};

    // 18. Timing record.
    prepareTimingRecord(engine.timing[static_cast<std::size_t>(k)], d.usableRate, d.rateRatio);
}

// Runs after the lanes, since steps 9 and 10 go back to the lanes' detectors, block state and
// timing records.
void rebuildEngineLevel(RenderEngine& engine, EngineNeighbours& neighbours)
{
    const EngineDerived& d = engine.derived;
    const EngineConfig& config = engine.activeConfig;
    const float r = d.rate;
    const std::int32_t B = d.maxBlock;
    const auto blockFloats = static_cast<std::size_t>(std::max(0, B));
    const std::int64_t la = d.lookAhead;

    // 1. Engine timing record.
    prepareTimingRecord(engine.timing[kLaneCount], d.usableRate, d.rateRatio);

    // 2. Block history.
    engine.historyRate = d.usableRate;
    engine.historyRows = blockHistoryRows(d.usableRate);
    // Two rows more than the history length for each lane: 52 rows at 44100 make 6 * 54 = 324
    // floats.
    engine.blockHistory.assign(static_cast<std::size_t>(kLaneCount * (engine.historyRows + 2)), 0.0f);
    engine.historySums = {};
    engine.historyMarkers.fill(-1);

    // 3. Engine-level switches.
    for (int i = 0; i < 3; ++i)
        engine.switches[static_cast<std::size_t>(i)] = config.featureFlags[static_cast<std::size_t>(i + 1)];

    // 4. Kit classifier.
    neighbours.resetKitClassifier(engine, B, r);

    // 5. Analysis decimator and hit measure.
    engine.analysisDecimator = {decimatorStep(d.oneMs, B), d.usableRate};
    // Measured at the divided rate, so 96 kHz with divisor 2 gives the timing for 48 kHz. It must
    // be set before the setup below is prepared with its rate.
    engine.hitMeasure = hitMeasureTiming(r, d.analysisDivisor);
    engine.hitPairA = {8, 16};
    engine.hitPairB = {108, 4};
    if (!engine.hitMeasureSetup) {
        // Its absence only skips the step, as the measure is optional.
        engine.hitMeasureSetup.reset(new (std::nothrow) map::HitMeasureSetup());
    }
    // The setup object is kept from one rebuild to the next, but it is prepared each time because
    // the rate may have changed.
    if (engine.hitMeasureSetup)
        engine.hitMeasureSetup->prepare(engine.hitMeasure.rate);

    // 6. Analysis levels and buffers.
    engine.analysisLevels = {};
    for (auto& b : engine.analysisBuffers)
        b.assign(32768, 0.0f);

    // 7. Engine delay rings: look-ahead plus 64.
    for (auto& ring : engine.engineRings)
        ring.prepare(static_cast<std::uint64_t>(std::max<std::int64_t>(0, la)) + 65, la + 64);

    // 8. Per-lane block buffers and ramps.
    for (auto& pair : engine.laneBlockBuffers)
        for (auto& b : pair)
            b.assign(blockFloats, 0.0f);
    for (auto& b : engine.blockBuffers)
        b.assign(blockFloats, 0.0f);
    engine.statusBlock = {};
    for (auto& ramp : engine.laneGainRamps)
        ramp.resetIdle(d.fiveMs);
    for (auto& ramp : engine.singleRamps)
        ramp.resetIdle(d.fiveMs);
    engine.quadRamp.resetIdle(d.fiveMs);
    for (auto& ramp : engine.moreRamps)
        ramp.resetIdle(d.fiveMs);
    // The crossfade alone has a 10 ms ramp, 441 samples at 44100, where the ramps above use 220.
    engine.crossfade.resetIdle(tenMsRamp(r));
    engine.crossfadePair = {0.0f, 1.0f};
    engine.sentinel = -1;
    engine.sentinelCompanions = {};
    engine.counterPair = {0, 1};

    // 9. Lanes ready; detector timing, then the lanes' block state.
    engine.lanesReady.store(1, std::memory_order_release);
    // lanesReady is already up here while prepared is still 0. The two flags are separate, and a
    // failure further on takes both down.
    neighbours.prepareLaneDetectors(engine);
    neighbours.resetLaneProcessing(engine);

    // 10. Timing sums and the rest.
    for (auto& t : engine.timing) {
        // Cleared once more after the neighbours' calls, so the sums and indexes start fresh
        // whatever those calls did. The loop takes in the engine's own record as well as the
        // lanes'.
        t.runningSum = 0.0;
        t.index = -1;
    }
    engine.engineValue = 0;
    engine.pendingFlag = 0;
    engine.statusBlock = {};
    engine.positionMarker = -1;
}

// The worker shares the context with the engine, so it is stopped first and started only when the
// handles are forgotten and the context is reset. Moving the reset outside that span would change
// slots under a running worker.
void rebuildWorker(RenderEngine& engine)
{
    const EngineConfig& config = engine.activeConfig;
    RenderWorkerContext& ctx = engine.worker;

    // 1-2. No worker from here until the start.
    stopRenderWorker(ctx);
    ctx.running.store(0);

    // 3-9. Settings, slots, jobs, prefetch, counters, pause and parked.
    for (auto& lane : engine.lanes)
        forgetStreamHandles(lane);
    StreamPoolSettings settings;
    settings.synchronous = config.offlineMode;
    // A negative count becomes an empty pool.
    settings.poolSize = std::max(0, config.streamSlotCount);
    settings.ringCapacity = static_cast<std::int32_t>(kStreamRingFrames);
    settings.rate = config.sampleRate;
    settings.chunk = static_cast<std::int32_t>(kStreamChunkFrames);
    settings.enabled = 1;
    resetWorkerContext(ctx, settings);

    // 10. Start.
    startRenderWorker(ctx);

    // 11. Every lane gets the context.
    for (auto& lane : engine.lanes)
        attachWorkerContext(lane, ctx);
}

// Works out its own divisor, which may differ from the lanes': a reduce flag of 3 at 96 kHz gives
// them 2 through bit 0, but gives 1 here because the flag is not exactly 1.
void rebuildFrontEnd(RenderEngine& engine)
{
    const EngineConfig& config = engine.activeConfig;
    AnalysisFrontEnd& fe = engine.frontEnd;
    const float r = engine.derived.rate;
    const std::int32_t B = engine.derived.maxBlock;

    // 1. Divisor, with the flag exactly 1.
    const std::uint32_t divisor = analysisDivisor(r, config.reduceAnalysisRate, true);

    // 2. Pending map ranges become range events.
    for (int lane = 0; lane < kLaneCount; ++lane) {
        PendingMapRange& p = fe.pendingRanges[static_cast<std::size_t>(lane)];
        // Only a non-empty range with a start of 0 or later counts as pending. The ranges must be
        // turned into events here, as step 6 clears them all.
        if (p.start >= 0 && p.start < p.end) {
            FrontEndEvent e;
            e.kind = 1;
            e.lane = static_cast<std::uint8_t>(lane);
            e.start = p.start;
            e.end = p.end;
            e.bounds = p.bounds;
            e.flags = p.flags;
            e.level = -1.0f;
            fe.pushEvent(e);
            p.start = -1;
            p.end = -1;
        }
    }

    // 3. Rate, channels, block, divisor, flags.
    const auto wholeRate = static_cast<std::int64_t>(r);
    fe.rate = wholeRate;
    // The count as configured; step 6 replaces it with the one limited to 1..64 before the channel
    // records are sized.
    fe.channels = config.analysisChannels;
    fe.maxBlock = B;
    fe.divisor = divisor;
    fe.flagA = config.analysisFlagA;
    fe.flagB = config.analysisFlagB;
    // Whole-number division of the truncated rate: 96000 with divisor 2 gives 48000.
    fe.analysisRate = wholeRate / static_cast<std::int64_t>(divisor);

    // 4. Work areas and per-lane tables.
    for (auto& w : fe.workAreas)
        w.assign(4096, 0.0f);
    for (auto& t : fe.laneTables) {
        t.assign(4099, 0);
        t[4096] = -1;
    }
    for (auto& c : fe.counters)
        c.store(0);

    // 5. Sizes at the clamped rate.
    fe.sizes = frontEndSizes(wholeRate, B, divisor);
    // At 48 kHz with a block of 512 and divisor 1, the frame length is 512 + 2304 + 3936 = 6752,
    // so this buffer takes 40512 floats. The sizes use the clamped rate, which bounds the buffers
    // even when the configured rate is extreme.
    fe.samples.assign(static_cast<std::size_t>(fe.sizes.sampleFloats), 0.0f);
    fe.featuresA.assign(static_cast<std::size_t>(fe.sizes.featureAEntries), 0.0f);
    fe.featuresB.assign(static_cast<std::size_t>(fe.sizes.featureBEntries), 0.0f);
    fe.hitTable = {};
    fe.hitCounters = {};
    fe.frameCounters = {};
    fe.blockBuffer.assign(static_cast<std::size_t>(fe.sizes.blockFloats), 0.0f);

    // 6. Channels, analysis records, frames, ranges and markers.
    fe.channels = clampAnalysisChannels(config.analysisChannels);
    fe.channelRecords.assign(static_cast<std::size_t>(fe.channels), AnalysisFrontEnd::ChannelRecord{});
    fe.timers = {};
    for (auto& s : fe.scratch)
        s.clear();
    fe.laneSlots.fill(-1);
    fe.candidates.fill(-1);
    // Worked out once and copied into each record. The coefficients are fixed for 44100 and do not
    // follow the session rate.
    const BiquadCoeffs lowPass = analysisLowPass();
    for (auto& a : fe.analysis) {
        a.value = 0.5f;
        a.lowPass = lowPass;
        a.state = {};
        // Minus infinity lets the first finite value become the peak, however low it is.
        a.peak = -std::numeric_limits<double>::infinity();
        a.indexes = {-1, -1};
    }
    // The flag acts as a factor: 0 leaves the table empty and 1 gives 32 frames.
    fe.frames.assign(static_cast<std::size_t>(32) * config.analysisFlagB, AnalysisFrontEnd::FrameRecord{});
    for (auto& a : fe.analysis) {
        a.state = {};
        a.peak = -std::numeric_limits<double>::infinity();
        a.indexes = {-1, -1};
        // The count survives the rebuild and rises by one each time, while the fields beside it
        // return to their start values.
        ++a.resets;
    }
    for (auto& p : fe.pendingRanges)
        p = PendingMapRange{};
    // The lowest possible value, so no position can come before it.
    fe.lastPosition = std::numeric_limits<std::int64_t>::min();
    fe.levelFloors.fill(-1.0f);
    fe.lastHits.fill(-1);

    // 7. Rate key: unchanged keeps the generation.
    if (fe.keyDivisor != divisor || fe.keyRate != wholeRate) {
        // A change of block size alone does not change the key, so the running totals and the
        // generation carry on although the buffers above were cleared. Going from 44100 to 48000
        // clears the totals and raises the generation.
        fe.keyDivisor = divisor;
        fe.keyRate = wholeRate;
        fe.runningTotals = {};
        fe.generation.fetch_add(1, std::memory_order_acq_rel);
    }
}

}  // namespace

// Moves a lane and its entry states to a context. A handle has a meaning only in the context that
// gave it, so the old voices are released there before the pointer changes. During a rebuild the
// handles are already -1 and the loops release nothing.
void attachWorkerContext(LaneEngine& lane, RenderWorkerContext& context)
{
    if (lane.workerContext != nullptr) {
        for (auto& h : lane.streamHandles) {
            if (h >= 0)
                releaseVoice(*lane.workerContext, h);
        }
    }
    lane.workerContext = &context;
    for (auto* layer : lane.layerStates) {
        if (layer == nullptr || layer->voicePool == nullptr)
            continue;
        for (auto& h : layer->voiceSlots) {
            if (h >= 0)
                releaseVoice(*layer->voicePool, h);
        }
        layer->voicePool = &context;
    }
}

// The single way to a prepared engine. If a step throws, both flags are 0 and the exception goes
// on to the caller; the engine then holds a mixture of old and new parts and needs a complete
// rebuild before it can run.
void rebuildEngines(RenderEngine& engine, const EngineConfig& config, EngineNeighbours& neighbours)
{
    // Until the rebuild has finished, the audio side must not run on half of it.
    engine.prepared.store(0, std::memory_order_release);
    engine.lanesReady.store(0, std::memory_order_release);
    try {
        // Entry.
        engine.positionMarker = -1;
        engine.positionCompanion = 0;
        engine.entryFlags = {};
        engine.givenConfig = config;
        engine.activeConfig = config;
        engine.engineMode = config.engineMode;
        engine.engineStatus = 0;
        engine.latencyTable.fill(LatencySlot{});
        // Everything below takes its lengths from this record, so it has to be filled before the
        // first lane is rebuilt.
        engine.derived = deriveEngineValues(config.sampleRate, config.maxBlock, config.reduceAnalysisRate);

        for (int k = 0; k < kLaneCount; ++k)
            rebuildLane(engine, k, neighbours);
        rebuildEngineLevel(engine, neighbours);
        rebuildWorker(engine);

        // Rebind: each lane's kit and layer engines, then the stream slots once.
        for (int k = 0; k < kLaneCount; ++k) {
            // The rebinding uses the worker context, so it waits until rebuildWorker has reset it.
            // As prepared is still 0, ensureLayerEngine makes only the entry states and leaves the
            // playing engines to wirePass.
            neighbours.rebindLaneKit(engine, k);
            for (int i = 0; i < kLaneLayers; ++i)
                neighbours.ensureLayerEngine(engine, k, i);
        }
        // Done once after the loop, since the number of lanes with an instrument is a total over
        // all of them.
        sizeActiveStreamEntries(engine.worker, neighbours.lanesWithInstrument(engine));

        // Block steps.
        const auto blockFloats = static_cast<std::size_t>(std::max(0, engine.derived.maxBlock));
        for (auto& rec : engine.blockRecords) {
            rec.data.clear();
            rec.count = 1;
        }
        for (auto& b : engine.inputBuffers)
            b.assign(blockFloats, 0.0f);
        for (auto& pair : engine.lanePairs)
            for (auto& b : pair)
                b.assign(blockFloats, 0.0f);
        for (auto& b : engine.outputBuffers)
            b.assign(blockFloats, 0.0f);
        // A source bound before the rebuild is put back into the reader's slot, so it need not be
        // bound again.
        if (engine.boundSource.record != nullptr)
            engine.blockReaderSlot = engine.boundSource;

        rebuildFrontEnd(engine);

        // Finish.
        engine.rebuildPending = {};
        engine.enginesBuilt = 1;
        // The six-lane pass, its lane chains, output assembly and analysis feed.
        prepare::wirePass(engine);
        // Restarted only when the pass is wired, so the driver does not start on a half-built
        // engine.
        restartStageDriver(engine);
        // The release store comes after all the building, so a thread that reads 1 with acquire
        // also sees everything written before it.
        engine.prepared.store(1, std::memory_order_release);
        neighbours.publishPrefetchSet(engine);
    } catch (...) {
        // This also covers a failure in publishPrefetchSet, which runs when prepared is already 1.
        engine.lanesReady.store(0, std::memory_order_release);
        engine.prepared.store(0, std::memory_order_release);
        throw;
    }
}

}  // namespace kv6::render
