#include "audio/block/BlockRender.h"

#include "audio/hits/HitProduction.h"
#include "audio/prepare/PassWiring.h"
#include "audio/preview/PreviewMix.h"
#include "audio/render/LanePass.h"
#include "audio/voices/LaneInstruments.h"
#include "format/instruments/Instrument.h"
#include "platform/Clock.h"
#include "runtime/Pending.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {
namespace {

constexpr int kMaxViewChannels = 32;  // JUCE refers to up to 31 channels without allocating

// A lane whose cell no longer holds the instrument its voice view was made
// from stops reading the view at once: the old instrument may be freed as soon
// as the render worker moves on. The message thread binds the new one.
void dropStaleVoiceViews(render::RenderEngine& engine, prepare::PassWiring& w, render::LanePass& pass) noexcept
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

// The lanes' inputs of a Drum or Live block: the main pair, with non-finite
// samples as 0, goes to the input lane (every lane while a full kit is
// routed); the other lanes read silence.
void fillLaneInputs(render::RenderEngine& engine, prepare::PassWiring& w, render::BlockIoRecord& io, std::int32_t n) noexcept
{
    float* left = w.laneInput[0].data();
    float* right = w.laneInput[1].data();
    std::uint64_t bad = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const float l = io.mainLeft[i];
        const float r = io.mainRight[i];
        const bool lf = std::isfinite(l), rf = std::isfinite(r);
        left[i] = lf ? l : 0.0f;
        right[i] = rf ? r : 0.0f;
        bad += (lf ? 0u : 1u) + (rf ? 0u : 1u);
    }
    if (bad != 0)
        w.nonFiniteInput.fetch_add(bad, std::memory_order_relaxed);
    const std::int32_t inputLane = w.inputLane.load(std::memory_order_relaxed);
    const bool everyLane = w.everyLane.load(std::memory_order_relaxed) != 0;
    for (std::size_t k = 0; k < render::kPassLanes; ++k) {
        const bool takes = everyLane || static_cast<std::int32_t>(k) == inputLane;
        io.lanes[k] = takes ? render::LaneInputPair{left, right, n} : render::LaneInputPair{w.silence.data(), w.silence.data(), n};
        io.inputPresent[k] = takes ? 1 : 0;
        engine.lanes[k].chain.inputActive = takes ? 1 : 0;
    }
}

// What the assembly takes from the lanes beside what the pass fills: each
// lane's blend, for the dry share of the output.
void fillAssemblyLanes(render::RenderEngine& engine, render::LanePass& pass) noexcept
{
    for (std::size_t k = 0; k < render::kPassLanes; ++k)
        pass.assembly.blend[k] = std::clamp(engine.lanes[k].render.blendGain, 0.0f, 1.0f);
}

// What the analysis feed reads of a lane: its inline engine's block results.
render::FeedLaneView feedLaneView(const render::LayerEngine* engine) noexcept
{
    render::FeedLaneView v;
    const render::HitProduction* h = engine != nullptr ? engine->production.get() : nullptr;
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
void runAnalysisFeed(prepare::PassWiring& w, const render::LanePass& pass, const render::BlockIoRecord& io,
                     std::int64_t timeline, std::int64_t laneStart) noexcept
{
    std::array<render::FeedLaneView, render::kFeedLaneCount> lanes{};
    render::FeedBlock block;
    block.inputLeft = io.mainLeft;
    block.inputRight = io.mainRight;
    block.n = io.length;
    for (std::size_t k = 0; k < render::kPassLanes; ++k) {
        lanes[k] = feedLaneView(pass.inlineEngines[k]);
        block.laneLeft[k] = io.lanes[k].left;
        block.laneRight[k] = io.lanes[k].right;
        block.laneActive[k] = io.inputPresent[k] != 0;
    }
    render::analysisFeed(w.feed, lanes, block, timeline, laneStart, nullptr);
}

}  // namespace

int renderBlock(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const RenderInput& in)
{
    juce::ignoreUnused(midi);
    block::BlockState& s = e.state;
    s.stage.mark(2, platform::monotonicNanos());
    const bool failed = e.engine.renderFailed.load(std::memory_order_relaxed);
    if (!failed && e.engine.prepared.load(std::memory_order_relaxed))
        snapshotIfChanged(e.engine.settingsSignature, e.engine.paramSnapshot, e.engine.snapshotExchange);

    const juce::Optional<juce::AudioPlayHead::PositionInfo> none{};
    runTransportStep(s.transport, in.position != nullptr ? *in.position : none, e.engine.sessionRate,
        FileTransport{in.fileInstalled, in.fed, in.feedPosition});
    s.transport.block.live = s.offlineMirror == 0 && !in.fileInstalled ? 1 : 0;

    if (!failed && s.renderProbe.call != nullptr && !s.renderProbe.call(s.renderProbe.context, buffer))
        return kRenderFailed;

    // The stage driver cuts the block into segments, feeds the lanes and runs
    // the analysis feed after each; until it lands the whole block is one
    // segment of the main pair, with the lane inputs of Drum and Live mode.
    KV6_PENDING("audio/render");
    if (!failed && buffer.getNumChannels() >= 2 && e.engine.renderEngine.lanePass != nullptr) {
        render::RenderEngine& engine = e.engine.renderEngine;
        render::LanePass& pass = *engine.lanePass;
        pass.engineActive = engine.enginesBuilt;
        pass.mode = engine.engineMode <= 2 ? static_cast<render::EngineMode>(engine.engineMode) : render::EngineMode::Lookahead;
        render::BlockIoRecord io{};
        io.mainLeft = buffer.getReadPointer(0);
        io.mainRight = buffer.getReadPointer(1);
        io.mainLength = io.length = buffer.getNumSamples();
        const render::TransportRecord& t = s.transport.block;
        const std::int64_t timeline = t.positionValid != 0 && t.playing != 0 ? t.position : -1;
        io.noTimeline = timeline < 0 ? 1 : 0;
        prepare::PassWiring* w = engine.passWiring.get();
        if (w != nullptr && io.length <= w->maxBlock && pass.engineActive != 0) {
            dropStaleVoiceViews(engine, *w, pass);
            // With no kit in any lane there is nothing to replace: the input passes through.
            bool anyKit = false;
            for (const render::LayerEngine* inlineEngine : pass.inlineEngines)
                anyKit = anyKit || inlineEngine != nullptr;
            pass.engineActive = anyKit ? 1 : 0;
        }
        if (w != nullptr && io.length <= w->maxBlock && pass.engineActive != 0) {
            fillLaneInputs(engine, *w, io, io.length);
            fillAssemblyLanes(engine, pass);
            // The assembly writes the buffer it would read the dry input from: it reads the copy.
            io.mainLeft = w->laneInput[0].data();
            io.mainRight = w->laneInput[1].data();
        }
        // The full lane input set (kit split, model stems, the seventh pair) comes with the stage driver.
        KV6_PENDING("audio/render");
        const render::OutputPair out{buffer.getWritePointer(0), buffer.getWritePointer(1), io.length, timeline};
        const std::int64_t laneStart = pass.segmentStart + pass.lastLength;
        render::processLanes(pass, io, laneStart, nullptr, nullptr, 0, out);
        pass.lastLength = io.length;
        if (timeline >= 0 && w != nullptr && pass.engineActive != 0 && io.length <= w->maxBlock)
            runAnalysisFeed(*w, pass, io, timeline, laneStart);
    }
    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        buffer.clear(ch, 0, buffer.getNumSamples());
    return 0;
}

bool renderAraBlock(block::BlockEngine& e, ara::AraRenderer6& renderer, juce::AudioBuffer<float>& buffer,
                    juce::MidiBuffer& midi, std::int64_t start, int numSamples, std::int64_t loopStart, std::int64_t loopEnd)
{
    const bool loopValid = loopStart >= 0 && loopStart < loopEnd;
    const int channels = std::min(buffer.getNumChannels(), kMaxViewChannels - 1);
    std::array<float*, kMaxViewChannels> pointers{};
    RenderInput in;
    in.editorPair = true;
    std::int64_t position = start;
    int offset = 0;
    while (offset < numSamples) {
        if (loopValid && position >= loopEnd)
            position = loopStart + (position - loopStart) % (loopEnd - loopStart);
        int length = numSamples - offset;
        if (loopValid && position >= loopStart && position < loopEnd)
            length = static_cast<int>(std::min<std::int64_t>(length, loopEnd - position));
        for (int ch = 0; ch < channels; ++ch)
            pointers[static_cast<std::size_t>(ch)] = buffer.getWritePointer(ch) + offset;
        juce::AudioBuffer<float> part(pointers.data(), channels, length);
        ara::renderPlaybackRegions(e.engine.sessionRate, renderer.regions, part, position, length, !e.host.isNonRealtime());
        if (renderBlock(e, part, midi, in) == kRenderFailed)
            return false;
        position += length;
        offset += length;
    }
    return true;
}

void planTransportJump(block::BlockEngine& e, std::int64_t position, std::int64_t lookAhead, std::int64_t loopStart,
                       std::int64_t loopEnd, bool wrapConfirmed) noexcept
{
    // Nothing to plan without look-ahead or a playback renderer.
    if (lookAhead <= 0 || e.state.playbackRenderer == nullptr)
        return;
    juce::ignoreUnused(position, loopStart, loopEnd, wrapConfirmed);
    KV6_PENDING("audio/render");
}

std::int64_t planAheadRange(block::BlockEngine& e, std::int64_t lead) noexcept
{
    juce::ignoreUnused(e, lead);
    KV6_PENDING("audio/render");
    return 0;
}

void renderAhead(block::BlockEngine& e, std::int64_t from, std::int64_t count) noexcept
{
    juce::ignoreUnused(e, from, count);
    KV6_PENDING("audio/render");
}

void captureInputMono(block::BlockEngine& e, const juce::AudioBuffer<float>& buffer) noexcept
{
    juce::ignoreUnused(e, buffer);
    KV6_PENDING("audio/render");
}

void runAlignmentSteps(block::BlockEngine& e, const juce::AudioBuffer<float>& buffer, std::int64_t position,
                       std::int64_t lookAhead) noexcept
{
    juce::ignoreUnused(e, buffer, position, lookAhead);
    KV6_PENDING("audio/render");
}

void mixPreviewIntoOutput(block::BlockEngine& e, juce::AudioBuffer<float>& buffer) noexcept
{
    if (e.state.previewOutlet != nullptr)
        mixPreviewClips(*e.state.previewOutlet, buffer, e.host.isNonRealtime(), e.engine.sessionRate);
}

}  // namespace kv6::render

namespace kv6::block {

void finishBlock(block::BlockEngine& e, juce::AudioBuffer<float>& buffer, int mode) noexcept
{
    CaptureBlockInfo info;
    info.callerFlag = mode;
    info.playing = e.state.hostFeed.transportPlaying;
    info.bypassStyle = mode == 3;  // the bypassed entry
    info.inputMode = e.params.inputModeValue != nullptr ? e.params.inputModeValue->load(std::memory_order_relaxed) : -1.0f;
    info.rate = e.engine.sessionRate;
    // The layer engines' snapshots and trigger traces join the block records.
    finishCapture(e.state.capture, buffer, info, captureLanesOf(e.engine.renderEngine));
}

}  // namespace kv6::block
