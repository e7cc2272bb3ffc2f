#include "audio/render/StageDriver.h"

#include "audio/hits/HitProduction.h"
#include "audio/prepare/PassWiring.h"
#include "audio/render/LanePass.h"
#include "audio/voices/LaneInstruments.h"
#include "format/instruments/Instrument.h"
#include "runtime/Pending.h"

#include <algorithm>

namespace kv6::render {
namespace {

// A lane whose cell no longer holds the instrument its voice view was made
// from stops reading the view at once: the old instrument may be freed as soon
// as the render worker moves on. The message thread binds the new one.
void dropStaleVoiceViews(RenderEngine& engine, prepare::PassWiring& w, LanePass& pass) noexcept
{
    for (std::size_t k = 0; k < w.lanes.size(); ++k) {
        prepare::LaneVoices& v = w.lanes[k];
        if (v.boundTo == nullptr || v.engine == nullptr)
            continue;
        const Instrument* now = engine.kitCells != nullptr ? engine.kitCells->lanes[k].load() : nullptr;
        if (now == v.boundTo)
            continue;
        v.engine->instrument = nullptr;
        v.boundTo = nullptr;
        pass.inlineEngines[k] = nullptr;
        pass.lanes[k].kit = nullptr;
        engine.lanes[k].render.loaded = 0;
        engine.lanes[k].render.peer.instrument = nullptr;  // no entry follows a kit the lane let go
        engine.lanes[k].render.peer.kitIdentity = 0;
    }
}

// What the assembly takes from the lanes beside what the pass fills: each
// lane's blend, for the dry share of the output.
void fillAssemblyLanes(RenderEngine& engine, LanePass& pass) noexcept
{
    for (std::size_t k = 0; k < kPassLanes; ++k)
        pass.assembly.blend[k] = std::clamp(engine.lanes[k].render.blendGain, 0.0f, 1.0f);
}

// What the analysis feed reads of a lane: its inline engine's block results.
FeedLaneView feedLaneView(const LayerEngine* engine) noexcept
{
    FeedLaneView v;
    const HitProduction* h = engine != nullptr ? engine->production.get() : nullptr;
    if (h == nullptr || engine->instrument == nullptr)
        return v;
    v.enabled = true;
    v.hasKit = true;
    v.frameSummaries = h->frameSummaries;
    v.frameSummaryCount = h->frameSummaryCount;
    v.events = h->eventView;
    v.eventCount = h->eventCount;
    v.gateEnabled = h->gateEnabled;
    v.scoringEnabled = h->scoringEnabled;
    v.hitOrigin = h->hitOrigin;
    v.gateLevelSetting = h->settings.gateLevel;
    v.variant = static_cast<std::int32_t>(h->algorithm.index());
    return v;
}

// After the segment, the live analysis feed publishes what it produced on the
// timeline. Detector A's analysis block joins the view with the stage driver.
void runAnalysisFeed(prepare::PassWiring& w, const LanePass& pass, const BlockIoRecord& io,
                     std::int64_t timeline, std::int64_t laneStart) noexcept
{
    std::array<FeedLaneView, kFeedLaneCount> lanes{};
    FeedBlock block;
    block.inputLeft = io.mainLeft;
    block.inputRight = io.mainRight;
    block.n = io.length;
    for (std::size_t k = 0; k < kPassLanes; ++k) {
        lanes[k] = feedLaneView(pass.inlineEngines[k]);
        block.laneLeft[k] = io.lanes[k].left;
        block.laneRight[k] = io.lanes[k].right;
        block.laneActive[k] = io.inputPresent[k] != 0;
    }
    analysisFeed(w.feed, lanes, block, timeline, laneStart, nullptr);
}

}  // namespace

void processSegments(RenderEngine& engine, const LaneInputSet& inputs, const TransportRecord& transport, StageOutput output) noexcept
{
    // The segment loop (map lists, rate-reduced feeds, hit events, epochs) joins
    // here; until then the whole call is one segment of the six-lane pass.
    KV6_PENDING("audio/render");
    if (engine.lanePass == nullptr)
        return;
    LanePass& pass = *engine.lanePass;
    pass.engineActive = engine.enginesBuilt;
    pass.mode = engine.engineMode <= 2 ? static_cast<EngineMode>(engine.engineMode) : EngineMode::Lookahead;
    BlockIoRecord io{};
    io.mainLeft = inputs.input.left;
    io.mainRight = inputs.input.right;
    io.mainLength = io.length = inputs.frames;
    const std::int64_t timeline = transport.positionValid != 0 && transport.playing != 0 ? transport.position : -1;
    io.noTimeline = timeline < 0 ? 1 : 0;
    prepare::PassWiring* w = engine.passWiring.get();
    const bool fits = w != nullptr && io.length <= w->maxBlock;
    if (fits && pass.engineActive != 0) {
        dropStaleVoiceViews(engine, *w, pass);
        // With no kit in any lane there is nothing to replace: the input passes through.
        bool anyKit = false;
        for (const LayerEngine* inlineEngine : pass.inlineEngines)
            anyKit = anyKit || inlineEngine != nullptr;
        pass.engineActive = anyKit ? 1 : 0;
    }
    if (fits && pass.engineActive != 0) {
        for (std::size_t k = 0; k < kPassLanes; ++k) {
            const StereoInput& in = inputs.lanes[k];
            const bool takes = inputs.laneIsInput[k] != 0 && in.left != nullptr;
            io.lanes[k] = takes ? LaneInputPair{in.left, in.right, io.length} : LaneInputPair{w->silence.data(), w->silence.data(), io.length};
            io.inputPresent[k] = takes ? 1 : 0;
            engine.lanes[k].chain.inputActive = takes ? 1 : 0;
        }
        fillAssemblyLanes(engine, pass);
    }
    const OutputPair out{output.left, output.right, io.length, timeline};
    const std::int64_t laneStart = pass.segmentStart + pass.lastLength;
    processLanes(pass, io, laneStart, nullptr, nullptr, 0, out);
    pass.lastLength = io.length;
    if (timeline >= 0 && fits && pass.engineActive != 0)
        runAnalysisFeed(*w, pass, io, timeline, laneStart);
}

}  // namespace kv6::render
