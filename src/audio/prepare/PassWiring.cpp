#include "audio/prepare/PassWiring.h"

#include "audio/prepare/MapPublish.h"
#include "audio/detect/SoundStart.h"

#include "audio/engine/RenderEngine.h"
#include "audio/hits/HitHandover.h"
#include "audio/hits/HitProduction.h"
#include "audio/hits/OnsetDetectorB.h"
#include "audio/lane/LaneDetector.h"
#include "audio/lane/LaneSettingsApply.h"
#include "audio/lane/LaneSwitches.h"
#include "audio/chain/LaneChain.h"
#include "audio/pass/LanePass.h"
#include "audio/voices/LaneInstruments.h"
#include "format/instruments/Instrument.h"

#include <algorithm>
#include <cmath>

namespace kv6::prepare {
namespace {

// Analysis history of the pass: the attack search reads up to a window back
// from the newest sample, past a whole block and the look-ahead.
std::int32_t historyLength(std::int64_t lookAhead, std::int32_t maxBlock, std::int32_t factor)
{
    std::int64_t need = (render::kAttackWindow * 2 + maxBlock + lookAhead) / std::max(1, factor) + 1;
    std::int64_t size = 1;
    while (size < need)
        size <<= 1;
    return static_cast<std::int32_t>(size);
}

// The lane's look-ahead: the short one in Live mode, else the long one. Live
// mode's is what a live hit needs to sound whole and on time: the lane
// detector holds each trigger for its time D before it emits it, and on top
// of that the short window (2 ms) lets the onset rise to the trigger and the
// voice start its sample's lead before the attack. Shorter, every voice would
// start late and every note-on come after the latency reported.
std::int64_t laneLookAhead(const render::RenderEngine& engine)
{
    const auto rate = static_cast<std::int64_t>(engine.derived.rate);
    if (engine.engineMode != static_cast<std::uint8_t>(render::EngineMode::Live))
        return std::max<std::int64_t>(0, engine.derived.lookAhead);
    std::int64_t hold = 0;
    const double detectorRate = render::usableDetectorRate(engine.derived.rate);
    for (const LaneEngine& lane : engine.lanes)
        hold = std::max<std::int64_t>(hold, render::triggerHoldLength(lane.render.templateSettings.settings, detectorRate));
    return std::max<std::int64_t>(0, rate) * 88 / 44100 + hold;
}

// The playing part of a layer engine: rate, stream pool, interpolation kernels
// and voice windows; stretched playback lends no stretcher until the lane's
// settings ask for time changes.
std::unique_ptr<render::LayerEngine> makePlayingEngine(float rate, std::int32_t block,
                                                       render::RenderWorkerContext* pool, std::int64_t lookAhead)
{
    auto layer = std::make_unique<render::LayerEngine>();
    layer->sampleRate = rate;
    layer->streamPool = pool;
    render::StretcherConfig stretch;
    stretch.sampleRate = rate;
    stretch.maxHostBlock = block;
    stretch.count = 0;
    layer->setUpRenderState(stretch);
    layer->hitQueue.lookAhead = lookAhead;
    layer->settings.lateFadeIn = render::lateStartFadeIn(rate);
    return layer;
}

// Hit production with lane k's onset detector, for a rate and largest block.
render::HitProduction& prepareDetection(render::RenderEngine& engine, int k, render::LayerEngine& layer,
                                        std::int64_t lookAhead, float rate, std::int32_t block)
{
    LaneEngine& lane = engine.lanes[static_cast<std::size_t>(k)];
    render::HitProductionConfig config;
    config.rate = rate;
    config.decimate = (engine.activeConfig.reduceAnalysisRate & 1) != 0;
    config.maxBlock = block;
    render::HitProduction& production = layer.prepareHitProduction(config);
    production.lookAhead = lookAhead;
    production.phaseLog = &lane.phaseLog;
    // The lane keeps the detector row it was prepared with; the drum class a kit is
    // installed with does not switch it. On rendered multitrack drums the per-drum rows
    // never arm on loud tom hits (their 1-6 kHz band stays under the arming floor) and
    // lose hat and ride strokes, so the general row serves every lane.
    detect::DetectorBConfig detector = detect::configureDetectorB(lane.render.detector.preset,
                                                                  lane.render.detector.config.preset, rate,
                                                                  lane.render.detector.config.threshold, block,
                                                                  config.decimate);
    detect::holdLaneRing(detector, k);
    if (detect::laneFloorTrackedByDefault(k))
        detect::trackLaneFloor(detector, k);
    detect::fitLookAhead(detector, static_cast<double>(lookAhead) / static_cast<double>(rate));
    production.useDetectorB(detector);
    return production;
}

void prepareLayerEngine(render::RenderEngine& engine, int k, LaneVoices& voices, std::int64_t lookAhead)
{
    const float rate = engine.derived.rate;
    const std::int32_t block = std::max(1, engine.derived.maxBlock);
    // A new engine each rebuild: voices and stream handles of the old rate go with it.
    std::unique_ptr<render::LayerEngine> layer = makePlayingEngine(rate, block, &engine.worker, lookAhead);
    render::HitProduction& production = prepareDetection(engine, k, *layer, lookAhead, rate, block);
    // The session's stop commit makes the lane's hits the map a replay plays
    // outside live timing.
    production.detectorB.duplicates = map::preparedCommitWindow(static_cast<std::int32_t>(rate), production.factor);
    // An open kit editor or hit editor armed the old engine's feeds: a rewire (a mode
    // change, a new rate) must not silence them.
    if (voices.engine != nullptr) {
        layer->sampleLog.enabled.store(voices.engine->sampleLog.enabled.load(std::memory_order_acquire),
                                       std::memory_order_release);
        layer->levelMonitor.enabled.store(voices.engine->levelMonitor.enabled.load(std::memory_order_acquire),
                                          std::memory_order_release);
    }
    voices.engine = std::move(layer);
    voices.boundTo = nullptr;
}

// Each sample leads by where its sound begins (detect::sampleSoundStart), at
// the rate the lane plays it.
void bindSampleLeads(LaneVoices& v)
{
    v.leads.clear();
    if (v.boundTo != nullptr) {
        const Instrument& inst = *v.boundTo;
        const auto n = std::min<std::size_t>(inst.samples.size(), static_cast<std::size_t>(std::max(0, inst.sampleCount)));
        v.leads.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            v.leads.push_back(detect::sampleSoundStart(inst.samples[i]));
    }
    render::LayerHandover& h = v.engine->handover;
    h.leads = v.leads.empty() ? nullptr : v.leads.data();
    h.leadCount = static_cast<std::int32_t>(v.leads.size());
    h.leadScale = 1.0f;
}

// Points the engine at a view of `inst` (none: nothing to play) unless it
// already plays it; the view before is kept until the next bind, so a block
// that began with it never reads a freed view. True when the binding changed.
bool bindView(LaneVoices& v, const Instrument* inst)
{
    if (inst == v.boundTo && (inst == nullptr || v.view != nullptr))
        return false;
    std::unique_ptr<VoiceView> view = inst != nullptr ? makeVoiceView(*inst) : nullptr;
    v.previousView = std::move(v.view);
    v.view = std::move(view);
    v.boundTo = inst;
    v.engine->setInstrument(v.view != nullptr ? &v.view->instrument : nullptr);
    bindSampleLeads(v);
    return true;
}

}  // namespace

std::unique_ptr<VoiceView> makeVoiceView(const Instrument& inst)
{
    auto holder = std::make_unique<VoiceView>();
    render::VoiceInstrument* view = &holder->instrument;
    view->sampleCount = std::max(0, inst.sampleCount);
    view->samples.resize(inst.samples.size());
    view->sampleTags.resize(inst.samples.size());
    view->sampleLayers.resize(inst.samples.size());
    for (std::size_t i = 0; i < inst.samples.size(); ++i) {
        const InstrumentSample& s = inst.samples[i];
        render::VoiceSampleData& d = view->samples[i];
        d.outputLength = static_cast<std::int64_t>(s.frames);
        d.channels = s.channels;
        const float* left = s.resident[0].empty() ? nullptr : s.resident[0].data();
        const float* right = s.channels > 1 && !s.resident[1].empty() ? s.resident[1].data() : left;
        // The head is what is resident on both sides.
        std::uint64_t head = std::min<std::uint64_t>(s.residentFrames, s.resident[0].size());
        if (right != left)
            head = std::min<std::uint64_t>(head, s.resident[1].size());
        d.headLength = left != nullptr ? static_cast<std::int64_t>(head) : 0;
        d.head[0] = left;
        d.head[1] = right;
        view->sampleTags[i] = s.info.tag;
        view->sampleLayers[i] = s.layerNumber();
    }
    view->tailSource = &inst.tailSource;
    const std::int64_t cells = static_cast<std::int64_t>(inst.slots.rows) * inst.slots.columns;
    if (inst.slots.rows > 0 && inst.slots.columns > 0 && cells <= static_cast<std::int64_t>(inst.slots.cells.size())) {
        view->slotRows = inst.slots.rows;
        view->slotColumns = inst.slots.columns;
        view->slotCells.assign(inst.slots.cells.begin(), inst.slots.cells.begin() + cells);
    }
    view->kitMainGain = inst.kitMainGain;
    view->kitSlotGains = inst.kitSlotGains;
    view->peakReference = inst.peakReference;
    view->measuredReference = inst.measuredReference;
    if (inst.selection.valid != 0) {
        holder->selection = inst.selection;
        view->selection = &holder->selection;
    }
    return holder;
}

bool bindLaneVoices(render::RenderEngine& engine, int lane)
{
    if (lane < 0 || lane >= kWiredLanes || engine.passWiring == nullptr)
        return false;
    const auto l = static_cast<std::size_t>(lane);
    PassWiring& w = *engine.passWiring;
    LaneVoices& v = w.lanes[l];
    if (v.engine == nullptr)
        return false;
    const Instrument* inst = engine.kitCells != nullptr ? engine.kitCells->lanes[l].load() : nullptr;
    if (inst != nullptr && inst->sampleCount <= 0)
        inst = nullptr;  // an empty kit plays nothing
    if (!bindView(v, inst))
        return false;

    LaneEngine& le = engine.lanes[l];
    le.render.loaded = inst != nullptr ? 1 : 0;
    // The lane's own state is the first peer its stack entries consult: an
    // entry playing the same kit follows the lane.
    le.render.peer = voices::PeerState{};
    le.render.peer.instrument = inst;
    le.render.peer.kitIdentity = voices::kitIdentity(inst);
    if (engine.engineRecord != nullptr) {
        render::EngineRecord& pass = *engine.engineRecord;
        pass.inlineEngines[l] = inst != nullptr ? v.engine.get() : nullptr;
        pass.lanes[l].kit = inst;
    }
    return true;
}

void bindKitlessDetector(render::RenderEngine& engine, int lane)
{
    if (lane < 0 || lane >= kWiredLanes || engine.passWiring == nullptr || engine.passWiring->wirings == 0 ||
        engine.engineRecord == nullptr)
        return;
    PassWiring& w = *engine.passWiring;
    render::EngineRecord& pass = *engine.engineRecord;
    if (w.kitlessDetector == nullptr || w.kitlessDetectorLane != lane || w.kitlessDetectorWiring != w.wirings) {
        // Nothing to play: no voices, windows nor stream pool, and no phase log.
        auto made = std::make_unique<render::LayerEngine>();
        made->sampleRate = static_cast<float>(w.rate);
        made->hitQueue.lookAhead = w.laneLatency;
        prepareDetection(engine, lane, *made, w.laneLatency, static_cast<float>(w.rate), w.maxBlock).phaseLog = nullptr;
        w.previousKitlessDetector = std::move(w.kitlessDetector);
        w.kitlessDetector = std::move(made);
        w.kitlessDetectorLane = lane;
        w.kitlessDetectorWiring = w.wirings;
    }
    pass.kitlessDetector = w.kitlessDetector.get();
    pass.kitlessDetectorLane = lane;
}

namespace {

bool stackedInRange(int lane, int entry) noexcept
{
    return lane >= 0 && lane < kWiredLanes && entry >= 0 && entry < kStackedEntries;
}

// The kit a stack entry's cell holds, none for an empty kit.
const Instrument* stackedKit(const render::RenderEngine& engine, std::size_t lane, std::size_t entry) noexcept
{
    const Instrument* inst = engine.kitCells != nullptr ? engine.kitCells->stacks[lane][entry].load() : nullptr;
    return inst != nullptr && inst->sampleCount > 0 ? inst : nullptr;
}

// The lane's stack switch: on while some entry engine has a kit.
void settleStackSwitch(render::RenderEngine& engine, const PassWiring& w, std::size_t lane) noexcept
{
    std::uint8_t on = 0;
    for (const LaneVoices& v : w.stacked[lane])
        if (v.engine != nullptr && v.engine->instrument != nullptr)
            on = 1;
    engine.lanes[lane].chain.stackOn = on;
}

}  // namespace

std::optional<StackedSource> stackedSource(render::RenderEngine& engine) noexcept
{
    if (engine.passWiring == nullptr || engine.passWiring->wirings == 0)
        return std::nullopt;
    const PassWiring& w = *engine.passWiring;
    StackedSource s;
    s.rate = static_cast<float>(w.rate);
    s.block = std::max(1, w.maxBlock);
    s.lookAhead = w.laneLatency;
    s.pool = &engine.worker;
    s.wiring = w.wirings;
    return s;
}

LaneVoices makeStackedVoices(const StackedSource& from)
{
    LaneVoices v;
    v.engine = makePlayingEngine(from.rate, from.block, from.pool, from.lookAhead);
    v.engine->isStackLayer = 1;
    v.wiredFor = from.wiring;
    return v;
}

void setStackedMode(render::RenderEngine& engine, int lane, int entry, std::uint8_t mode) noexcept
{
    if (engine.passWiring == nullptr || !stackedInRange(lane, entry))
        return;
    engine.passWiring->stackedModes[static_cast<std::size_t>(lane)][static_cast<std::size_t>(entry)] =
        mode == 1 || mode == 2 ? mode : std::uint8_t{0};
}

LaneVoices offerStackedVoices(render::RenderEngine& engine, int lane, int entry, LaneVoices made) noexcept
{
    if (engine.passWiring == nullptr || !stackedInRange(lane, entry))
        return made;
    LaneVoices& slot = engine.passWiring->stackedAhead[static_cast<std::size_t>(lane)][static_cast<std::size_t>(entry)];
    std::swap(slot, made);
    return made;
}

void bindStackedVoices(render::RenderEngine& engine, int lane, int entry)
{
    if (engine.passWiring == nullptr || engine.passWiring->wirings == 0 || !stackedInRange(lane, entry))
        return;
    const auto l = static_cast<std::size_t>(lane);
    const auto e = static_cast<std::size_t>(entry);
    PassWiring& w = *engine.passWiring;
    LaneVoices& v = w.stacked[l][e];
    render::HandoverSlot& slot = engine.lanes[l].handover.slots[e];
    const Instrument* inst = stackedKit(engine, l, e);
    LaneVoices ahead = std::move(w.stackedAhead[l][e]);

    if (v.engine == nullptr || v.wiredFor != w.wirings) {
        // An engine of an older wiring played at its rate and on its stream
        // slots: it goes, and an entry without a kit waits for one to get a new one.
        LaneVoices fresh;
        if (inst != nullptr) {
            const std::optional<StackedSource> from = stackedSource(engine);
            fresh = ahead.engine != nullptr && ahead.wiredFor == w.wirings ? std::move(ahead) : makeStackedVoices(*from);
        }
        slot.engine.store(fresh.engine.get(), std::memory_order_release);
        v = std::move(fresh);
    }
    // The lane's stack layers take a new mode at the lane's next apply.
    if (slot.mode != w.stackedModes[l][e]) {
        slot.mode = w.stackedModes[l][e];
        detect::touchLaneSettings(engine.lanes[l]);
    }
    if (v.engine != nullptr)
        bindView(v, inst);
    settleStackSwitch(engine, w, l);
}

void dropStaleStackedViews(const voices::LaneInstruments& cells, PassWiring& w) noexcept
{
    for (std::size_t l = 0; l < w.stacked.size(); ++l) {
        for (std::size_t e = 0; e < w.stacked[l].size(); ++e) {
            LaneVoices& v = w.stacked[l][e];
            if (v.boundTo == nullptr || v.engine == nullptr || cells.stacks[l][e].load() == v.boundTo)
                continue;
            v.engine->instrument = nullptr;
            v.boundTo = nullptr;
        }
    }
}

void routeLaneInput(render::RenderEngine& engine, std::int32_t inputLane, bool everyLane) noexcept
{
    if (engine.passWiring == nullptr)
        return;
    engine.passWiring->inputLane.store(inputLane, std::memory_order_relaxed);
    engine.passWiring->everyLane.store(everyLane ? 1 : 0, std::memory_order_relaxed);
}

void wirePass(render::RenderEngine& engine)
{
    if (engine.passWiring == nullptr)
        engine.passWiring = std::make_unique<PassWiring>();
    // The pass record starts over with the engine.
    engine.engineRecord = render::makeEngineRecord();
    PassWiring& w = *engine.passWiring;
    render::EngineRecord& pass = *engine.engineRecord;
    pass.link = &engine.triggerLink;  // the link state outlives the pass record
    pass.classifier = engine.kitClassifierLink;
    const std::int32_t block = std::max(1, engine.derived.maxBlock);
    const double rate = engine.derived.rate > 0.0f ? engine.derived.rate : 44100.0;
    const std::int64_t lookAhead = laneLookAhead(engine);
    w.maxBlock = block;
    w.rate = rate;
    w.laneLatency = lookAhead;
    w.wiredMode = engine.engineMode;
    ++w.wirings;

    // Input pairs the block render fills.
    for (auto& b : w.laneInput)
        b.assign(static_cast<std::size_t>(block), 0.0f);
    w.silence.assign(static_cast<std::size_t>(block), 0.0f);

    const std::int32_t factor = (engine.activeConfig.reduceAnalysisRate & 1) != 0
                                    ? static_cast<std::int32_t>(std::max<std::uint32_t>(1, engine.derived.analysisDivisor))
                                    : 1;
    const std::int32_t history = historyLength(lookAhead, block, 1);

    pass.mode = engine.engineMode <= 2 ? static_cast<render::EngineMode>(engine.engineMode) : render::EngineMode::Lookahead;
    // About a second of every lane's stem, for the bleed checks' windows.
    const std::int32_t stemSamples =
        std::max<std::int32_t>(64, static_cast<std::int32_t>(rate) / render::kHopLength + 1) * render::kHopLength;
    for (render::StemSampleRing& stem : pass.stems) stem.prepare(stemSamples);
    pass.sampleRate = rate;

    std::array<std::int64_t, render::kPassLanes> laneDelays{};
    engine.outputs.prepare(block, laneDelays, lookAhead);

    for (int k = 0; k < kWiredLanes; ++k) {
        const auto l = static_cast<std::size_t>(k);
        LaneEngine& lane = engine.lanes[l];
        LaneVoices& voices = w.lanes[l];

        prepareLayerEngine(engine, k, voices, lookAhead);
        voices.view.reset();
        voices.previousView.reset();

        // The chain delays the dry and history paths by the look-ahead too, so a
        // lane without a kit stays in time with one that plays.
        render::prepareLaneChain(lane.chain, block, lookAhead, lookAhead, lookAhead);
        lane.inputChain.scope = lane.chain.inputScope.get();  // the mixer's pre-EQ scope
        lane.chain.meteringOn = 1;  // the mixer's lane meters read the output peak
        // The lane reports the look-ahead its chain now delays by (Live mode's
        // short one), so the latency the host compensates is the one it hears.
        lane.currentLookAhead = lookAhead;
        engine.latencyTable[l] = {1, lookAhead};
        lane.chain.dormancy.silenceLimit = static_cast<std::int64_t>(rate);  // a second of silence

        render::LaneHandover& handover = lane.handover;
        handover.inlineEngine = voices.engine.get();
        handover.lookAhead = lookAhead;
        render::prepareCapture(handover, render::kHandoverWindow + block + lookAhead);

        pass.fronts[l].prepare(block);
        pass.lanes[l].lane = static_cast<std::uint32_t>(k);
        pass.lanes[l].prepareHistory(history, 1, 0);
        pass.slots[l] = &handover;
        pass.laneEngines[l] = &lane;
        pass.laneOutputs[l] = {engine.lanePairs[l][0].data(), engine.lanePairs[l][1].data()};
        if (l < engine.outputs.directLeft.size())
            pass.directOuts[l] = {engine.outputs.directLeft[l].data(), engine.outputs.directRight[l].data()};

        bindLaneVoices(engine, k);
        render::syncLaneSwitches(pass, k, lane, engine.engineMode == static_cast<std::uint8_t>(render::EngineMode::Live), rate);
    }
    // The stack entries' engines are made again for this wiring.
    for (int k = 0; k < kWiredLanes; ++k) {
        for (int e = 0; e < kStackedEntries; ++e) {
            engine.lanes[static_cast<std::size_t>(k)].handover.slots[static_cast<std::size_t>(e)].engine.store(
                nullptr, std::memory_order_release);
            w.stacked[static_cast<std::size_t>(k)][static_cast<std::size_t>(e)] = LaneVoices{};
            w.stackedAhead[static_cast<std::size_t>(k)][static_cast<std::size_t>(e)] = LaneVoices{};
            bindStackedVoices(engine, k, e);
        }
    }
    pass.outputs = &engine.outputs;
    pass.engineActive = engine.enginesBuilt;

    // Routes and received triggers go through the engine's link side, which
    // the preparation connects to the shared bus's ring.
    pass.link = &engine.triggerLink;
    pass.map = w.map != nullptr ? &w.map->map : nullptr;
    pass.transport = w.noTransport.data();
    pass.transportCount = 0;

    // Hat openness and tom pitch are measured on the pass's history, kept at
    // the full rate, with the threshold the articulation sync last gave.
    w.measure.configure(rate, w.hatThreshold, engine.hitMeasureSetup.get(), nullptr);
    w.measureHost.measure = &w.measure;
    pass.measureHost = &w.measureHost;

    // The input lane's kit-free detector, for this rate and block.
    bindKitlessDetector(engine, w.inputLane.load(std::memory_order_relaxed));

    // The live analysis feed and its hit captures, for this rate and block.
    const auto wholeRate = static_cast<std::int32_t>(rate);
    w.feed.prepare(wholeRate, factor, true, 256, block);
    // Its hit captures become the hit classifier's requests.
    const render::HitRequestGeometry requests = render::hitRequestGeometryOf(w.feed);
    engine.analysisRings->prepareRequests(requests.rate, requests.onsetIndex, requests.count);
    // The feed's resets hand their range invalidations to the map session.
    w.feed.invalidationRing = &engine.analysisRings->invalidationRing;
}

}  // namespace kv6::prepare
