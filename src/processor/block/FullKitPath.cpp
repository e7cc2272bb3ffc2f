/*
 * Takes one audio block through the full-kit path: exchanges input for stems with a model worker,
 * fades and routes the stems, and steers the change between this path and the lanes' own. The
 * decision is read first and handed to the later calls. With the path inactive, the common start
 * puts the transition back to off; with it active, the work splits into a part before the block's
 * segments render and a part after. Both parts meet in the FullKitRoom of the block state:
 * requests, flags and stem validity set before the segments are acted on, closed off, published
 * and traced later in the same block.
 */
#include "processor/block/FullKitPath.h"

#include "audio/feed/FeedResets.h"
#include "audio/lane/LaneReset.h"
#include "audio/prepare/LookAhead.h"
#include "audio/prepare/PassWiring.h"
#include "platform/Clock.h"

#include <algorithm>
#include <bit>

namespace kv6::render {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// The block's host sample position, -1 when the host gave none.
std::int64_t hostPosition(const TransportRecord& t) noexcept { return t.positionValid != 0 ? t.position : -1; }

// The block's place on the host timeline: the host's position while it plays, else the
// frames heard before it (as the segments place the kit classifier's); a pre-render piece
// lies before the block it primes.
std::int64_t blockTimeline(const BlockTransportState& transport, const StageState& stage) noexcept
{
    if (transport.subBlockRenderActive != 0)
        return transport.subBlockTimeline;
    return kitTimelineOf(transport.block, stage.heardBlockStart);
}

// Needs all three conditions: a ramp that sits at 0 but has a non-zero target or frames left is
// about to sound, so it does not count as silent.
bool engineSilent(const RenderEngine& engine) noexcept
{
    const GainRamp& r = engine.stage.masterRamp;
    return r.current == 0.0f && r.target == 0.0f && r.remaining == 0;
}

// The stems fade in over the first min(fadeLen, frames) frames.
void fadeStemsIn(const FullKitBuffers& b, std::int32_t fadeLen, std::int32_t frames) noexcept
{
    // The fade always ends inside this block, so nothing carries over to the next. With fadeLen
    // 480 and 128 frames the length is 128 and the gains run from 1/128 to 1; with fadeLen 64,
    // frames 64 onwards stay untouched. The lower bound of 1 keeps the divisor from being 0.
    const std::int32_t length = std::max<std::int32_t>(1, std::min(fadeLen, frames));
    for (auto* stem : b.stems) {
        // A cleared buffer is already silent, and asking JUCE for a write pointer would drop its
        // cleared mark, which later code tests.
        if (stem == nullptr || stem->hasBeenCleared())
            continue;
        for (int ch = 0; ch < 2; ++ch) {
            float* p = stem->getWritePointer(ch);
            for (std::int32_t i = 0; i < length && i < frames; ++i)
                p[i] *= static_cast<float>(i + 1) / static_cast<float>(length);
        }
    }
}

// The engine's input crossfade on the lanes' stems: they fall to silence
// while an underrun is ridden out and come back when it is released.
void applyEngineFade(const FullKitBuffers& b, EngineInputFade& fade, std::int32_t frames) noexcept
{
    if (fade.enabled == 0)
        return;
    for (auto* stem : b.stems) {
        if (stem == nullptr || stem->hasBeenCleared())
            continue;
        for (int ch = 0; ch < 2; ++ch) {
            float* p = stem->getWritePointer(ch);
            for (std::int32_t i = 0; i < frames; ++i)
                p[i] *= fade.gainAt(i);
        }
    }
    // The fade moves on once, after the loops: the gain is looked up by frame index, so both
    // channels of every stem get the same curve. Advancing inside the loops would give each stem a
    // different part of it.
    advanceEngineFade(fade, frames);
}

bool stateMeansModelPath(int state) noexcept
{
    return state == kitstate::warming || state == kitstate::active || state == kitstate::leaving;
}

}  // namespace

// Reads the mode and the worker's state once for the block, so the later steps agree even if the
// parameter moves meanwhile. A missing parameter counts as full mode; a value of 2 selects it, 1
// does not. A failed worker is reported only while full mode is wanted.
FullKitDecision decideFullKit(const block::BlockEngine& e, bool offline) noexcept
{
    FullKitDecision d;
    const std::atomic<float>* mode = e.params.inputModeValue;
    d.fullMode = mode == nullptr || mode->load(relaxed) >= 1.5f;
    d.offline = offline;
    d.nonRealtime = e.state.nonRealtimeMirror != 0;
    const FullKitRoom& room = e.state.fullKit;
    d.modelFailed = d.fullMode && room.worker != nullptr && room.worker->state.load(relaxed) == Rsc6::Failed;
    d.pathActive = room.pathActive.load(relaxed) != 0;
    return d;
}

// The two stage flags are set for every block, before the early return; the rest applies only
// while the path is inactive. An active path keeps its transition, because resetting it here would
// cut off a running fade or warm-up.
void fullKitCommonStart(block::BlockEngine& e, const FullKitDecision& d, const juce::AudioBuffer<float>& buffer) noexcept
{
    StageState& stage = e.engine.renderEngine.stage;
    stage.fullKitSelected = d.fullMode ? 1 : 0;
    stage.fullKitModelFailed = d.modelFailed ? 1 : 0;
    if (d.pathActive)
        return;

    FullKitRoom& room = e.state.fullKit;
    Rsc6* const w = room.worker;
    const std::int32_t state = w != nullptr ? w->state.load(relaxed) : Rsc6::Idle;
    FullKitResetInputs ri;
    ri.wanted = d.fullMode;
    ri.modelFailed = d.modelFailed;
    ri.offline = d.offline;
    ri.workerRunning = state == Rsc6::Running;
    // An idle worker with a resync pending counts as starting; without a worker there is nothing
    // to start, so the state reads as idle and this stays false.
    ri.workerStarting = state == Rsc6::Starting || (state == Rsc6::Idle && w != nullptr && w->resyncRequested.load(relaxed));
    block::OutputGainRamp& gain = e.state.output.fullKitGain;
    room.outputMute.store(resetFullKitTransition(room.transition, gain, room.engineFade, ri) ? 1 : 0, relaxed);
    room.published.state.store(kitstate::off, relaxed);
    room.published.modelLive.store(0, relaxed);
    // Offline counts as silent whatever the gain is; otherwise the gain must be exactly 0 with no
    // ramp set.
    room.published.outputSilent.store(d.offline || (gain.rampLen == 0 && gain.gainNow == 0.0f) ? 1 : 0, relaxed);

    // Offline outside the path the worker is still fed, so it is primed when the path comes.
    const std::int32_t n = buffer.getNumSamples();
    const bool running = state == Rsc6::Running;
    // The drain needs a scratch buffer at least as long as the block, an active worker and no pass
    // hold. If one of these fails in a non-realtime full-mode block, the branch below does not run
    // either and the remaining latency stays as it was.
    if (w != nullptr && d.nonRealtime && d.fullMode && running && w->active.load(relaxed) && room.passHold == 0
        && room.buffers.scratch != nullptr && room.buffers.scratch->getNumSamples() >= n) {
        FullKitExchangeCall call;
        call.worker = w;
        call.frames = n;
        call.position = stage.heardBlockStart;  // this block's transport is not read yet
        call.timing = room.timing;
        call.clock = room.clock;
        call.offlineLimitNanos = room.offlineLimitNanos;
        drainModelOffline(room.exchange, room.buffers, call, buffer);
    } else if (running && (!d.nonRealtime || !d.fullMode)) {
        // The worker is not fed here, so the whole model latency is due again when the path next
        // starts.
        room.exchange.latencyRemaining = room.timing.latency;
    }
}

// Expects this block's transport to be read already, since the jump check, the timeline and the
// transition use it. The order matters: the transition step decides whether the exchange is
// wanted, the exchange decides whether the stems are valid, and only then can the stem actions and
// lane requests be settled.
void fullKitBeforeSegments(block::BlockEngine& e, const FullKitDecision& d, juce::AudioBuffer<float>& buffer,
                           const RenderInput& in) noexcept
{
    block::BlockState& s = e.state;
    FullKitRoom& room = s.fullKit;
    RenderEngine& engine = e.engine.renderEngine;
    FullKitTransition& t = room.transition;
    block::OutputGainRamp& gain = s.output.fullKitGain;
    FullKitBuffers& b = room.buffers;
    Rsc6* const w = room.worker;
    const std::int32_t n = buffer.getNumSamples();
    const TransportRecord& transport = s.transport.block;
    const bool playing = transport.playing != 0;

    // 12: the input (its copy, non-finite samples as 0), its peak and the transport-jump check.
    const float peak = copyFullKitInput(b, room.exchange.stats, buffer, n);
    room.inputPeak = peak;
    // A silent block reports its length as the first sounding frame, meaning none: 256 for 256
    // silent frames. The search is skipped in that case.
    const std::int32_t firstSound = peak != 0.0f ? firstSoundingFrame(b, n) : n;
    if (checkTransportJump(room.exchange, playing, hostPosition(transport), n, peak, firstSound))
        resetLanePlayback(engine, engine.stage.engineClock);

    // 13: the transition step and its first requests.
    FullKitRequests& req = room.requests;
    // Starts empty each block, since the step, the sub-state and the underrun check all add to
    // this one record. A leftover request would be carried out again.
    req = {};
    FullKitStepInputs si;
    si.wanted = d.fullMode;
    si.offline = d.offline;
    si.preRender = d.nonRealtime && !in.offlineHint && room.preRenderReady;
    si.engineSilent = engineSilent(engine);
    si.blocked = w != nullptr && w->blocked.load(relaxed);
    si.backlog = w != nullptr ? w->feedCalls.load(relaxed) : 0;
    si.playing = playing;
    stepFullKitTransition(t, gain, room.engineFade, si, req);
    // Derived from the transition as the step just left it, so a state entered in this block
    // already shapes this block's exchange and stems.
    room.flags = fullKitBlockFlags(t, n);
    stepActiveSubState(t, room.engineFade.done(), si.engineSilent, n, req);
    room.outputMute.store(fullKitOutputMute(t, gain, d.fullMode, d.modelFailed) ? 1 : 0, relaxed);

    const bool workerUsable = w != nullptr && w->active.load(relaxed) && room.passHold == 0;
    if (workerUsable && (req.modelRestart != 0 || req.restartWhenIdle != 0)) {
        // A model restart takes precedence over an idle restart and also empties the dry delay, so
        // old dry audio does not meet new stems. The idle kind is not sent while the worker is
        // blocked.
        if (req.modelRestart != 0) {
            w->requestResync(true);
            room.published.modelRestarts.fetch_add(1, relaxed);
            clearDryDelay(b);
        } else if (!w->blocked.load(relaxed)) {
            w->requestResync(false);
        }
        room.published.restartRequests.fetch_add(1, relaxed);
    }
    const std::atomic<float>* mode = e.params.inputModeValue;
    // The transition's state decides first, not the parameter: while leaving, the parameter may
    // already be below 1.5 but the source stays 2. Off the model path a value of 0 gives 1, while
    // 1, or a missing parameter, gives 0.
    const std::uint8_t source = stateMeansModelPath(t.state) ? 2 : (mode != nullptr && mode->load(relaxed) < 0.5f ? 1 : 0);
    engine.stage.inputSource = source;
    engine.inputSourceHead.store(source, relaxed);
    room.engineFade.stemsWanted = room.flags.stemsWanted;

    // 14: the model exchange and the dry delay.
    FullKitExchangeCall call;
    call.worker = w;
    call.disabled = w != nullptr && (!w->active.load(relaxed) || room.passHold != 0);
    call.wanted = room.flags.exchange != 0;
    call.modelPath = room.flags.modelPath != 0;
    call.aheadHold = in.aheadPass && t.state == kitstate::warming && t.preRenderHold != 0;
    call.offline = d.offline;
    call.frames = n;
    call.position = blockTimeline(s.transport, engine.stage);
    // Clamped before the cast, because a negative time would turn into a huge unsigned one.
    call.previousEndNanos = static_cast<std::uint64_t>(std::max<std::int64_t>(0, s.lastReturnNanos.load(relaxed)));
    call.timing = room.timing;
    call.clock = room.clock;
    call.offlineLimitNanos = room.offlineLimitNanos;
    // Cleared ahead of the exchange, so that if it delivers nothing the stems hold silence instead
    // of the previous block's audio.
    if (b.ready() && b.holdsStems(n))
        clearStems(b);
    const bool valid = exchangeWithModel(room.exchange, b, call);
    // Runs whether or not the stems are valid, which keeps the delay line continuous through an
    // underrun.
    if (b.inputCopy != nullptr)
        delayDry(b, room.timing.latency, *b.inputCopy, n);
    if (valid) {
        const prepare::PassWiring* wiring = engine.passWiring.get();
        giveRemainderToLane(b, wiring != nullptr ? wiring->inputLane.load(relaxed) : -1, n);
    }

    // 15: the transition's actions on the stems.
    checkFullKitUnderrun(t, d.offline, valid, req);
    // The flags were computed before the exchange, so an underrun found only now has to correct
    // them.
    if (t.underrunStart != 0) {
        room.flags.steady = 0;
        room.flags.stemRestart = 1;
    }
    if (req.clearStems != 0 || room.flags.clearStems != 0)
        clearStems(b);
    if (req.engineFadeRelease != 0)
        releaseEngineFade(room.engineFade);
    if (req.engineFadeStart != 0)
        startEngineFade(room.engineFade, prepare::totalLatency(engine.latencyTable), t.fadeLen);
    // The copy is taken before both fades below, so it holds the stems at full level.
    if (room.flags.copyStems != 0)
        copyStemsAside(b, n);
    if (req.stemFadeIn != 0)
        fadeStemsIn(b, t.fadeLen, n);
    applyEngineFade(b, room.engineFade, n);
    // Judged after the fade has advanced: the stems are in place only in the active state, with
    // valid audio and no engine fade enabled.
    room.engineFade.stemsInPlace = t.state == kitstate::active && valid && room.engineFade.enabled == 0 ? 1 : 0;
    room.stemsValid = valid ? 1 : 0;

    // Before the segments: the lane requests.
    carryOutLaneRequests(e, room);
}

// Runs last before the segments, so the lanes render from the state these requests leave. Resets
// come first, then the fade-out, then the fade reset, which therefore wins if both are asked for
// in one block.
void carryOutLaneRequests(block::BlockEngine& e, FullKitRoom& room) noexcept
{
    RenderEngine& engine = e.engine.renderEngine;
    const FullKitRequests& req = room.requests;
    if (req.laneReset != 0) {
        resetAllLanes(engine);
        if (engine.passWiring != nullptr)
            map::resetAnalysisState(engine.passWiring->feed);
        room.alignment = StageAlignmentRecord{};
    }
    if (req.voiceReset != 0)
        resetLanePlayback(engine, engine.stage.engineClock);
    const prepare::PassWiring* wiring = engine.passWiring.get();
    const std::int32_t inputLane = wiring != nullptr ? wiring->inputLane.load(relaxed) : -1;
    auto& fades = engine.outputs.levelRamps;
    if (room.flags.laneFadeOut != 0) {
        const std::int32_t length = std::max<std::int32_t>(1, room.transition.laneFadeLen);
        // The input lane keeps its level. When there is none the index is -1, which matches no
        // lane, so all of them fade.
        for (std::size_t k = 0; k < fades.size(); ++k)
            if (static_cast<std::int32_t>(k) != inputLane)
                fades[k].rampTo(0.0f, length);
    }
    if (req.laneFadeReset != 0)
        for (GainRamp& fade : fades)
            if (fade.current != 1.0f || fade.target != 1.0f || fade.remaining != 0) {
                // Jumps to full level without a ramp; the step and the remaining count are cleared
                // too, or an unfinished fade-out would go on pulling the level down.
                fade.current = fade.target = 1.0f;
                fade.step = 0.0f;
                fade.remaining = 0;
            }
}

// Call once per block, after its last segment: it closes the transition with the block's frames,
// then publishes the state that results. The stores are relaxed, so a reader on another thread may
// see a new state beside an older counter.
void fullKitAfterSegments(block::BlockEngine& e, const FullKitDecision& d, std::int32_t frames, const RenderInput& in) noexcept
{
    FullKitRoom& room = e.state.fullKit;
    FullKitTransition& t = room.transition;
    Rsc6* const w = room.worker;
    FullKitBlockEnd end;
    end.frames = frames;
    end.stemsValid = room.stemsValid != 0;
    end.realtime = !d.offline;
    end.modelDisabled = w == nullptr || !w->active.load(relaxed);
    end.stemsInPlace = room.engineFade.stemsInPlace != 0;
    endFullKitBlock(t, e.state.output.fullKitGain, end);

    FullKitPublished& p = room.published;
    p.state.store(t.state, relaxed);
    noteKitPathState(e.state, t.state);
    p.leaving.store(t.state == kitstate::leaving ? 1 : 0, relaxed);
    p.playing.store(e.state.transport.block.playing, relaxed);
    // A render ahead of playback leaves the value of the last ordinary block standing.
    if (!in.aheadPass)
        p.modelLive.store(t.modelLive, relaxed);
    p.stemsInPlace.store(room.engineFade.stemsInPlace, relaxed);
    p.leaves.store(t.counters.leaves, relaxed);
    p.underrunEpisodes.store(t.counters.underrunEpisodes, relaxed);
    p.underrunFrames.store(t.counters.underrunFrames, relaxed);
    p.liveFrames.store(t.counters.liveFrames, relaxed);
    p.underrunNow.store(t.underrunNow, relaxed);
    p.sub.store(t.sub, relaxed);
    p.validBlocks.store(t.counters.validBlocks, relaxed);
    p.invalidBlocks.store(t.counters.invalidBlocks, relaxed);
}

// Gathers what the block left behind, so it belongs after the segments, once the buffer holds the
// output. Without any segment the delayed transport keeps its default.
void traceFullKitBlock(block::BlockEngine& e, const juce::AudioBuffer<float>& buffer) noexcept
{
    block::BlockState& s = e.state;
    const FullKitRoom& room = s.fullKit;
    const FullKitSegmentState& segs = s.fullKitSegments;
    const std::int32_t n = buffer.getNumSamples();
    DiscontinuityBlock block;
    block.live = s.transport.block;
    if (segs.segments.count > 0)
        block.delayed = segs.segments.segments[0].transport;
    block.frames = n;
    block.inputPeak = room.inputPeak;
    // Gives null for a stem that is missing, shorter than the block or marked clear, so the trace
    // never reads past a buffer's end.
    const auto leftOf = [n](const juce::AudioBuffer<float>* b) -> const float* {
        return b != nullptr && b->getNumSamples() >= n && !b->hasBeenCleared() ? b->getReadPointer(0) : nullptr;
    };
    block.stem1 = leftOf(room.buffers.stems[1]);
    block.stem6 = leftOf(room.buffers.stems[6]);
    block.output = buffer.getReadPointer(0);
    // The gain goes in as its bit pattern, which allows exact comparison: 1.0f becomes 0x3F800000.
    block.outputGainWord = std::bit_cast<std::uint32_t>(s.output.fullKitGain.gainNow);
    block.debt = room.exchange.debt;
    block.waitedMicrosTotal = room.exchange.stats.microsWaited.load(relaxed);
    block.nowMicros = platform::monotonicNanos() / 1000u;
    block.stemsValid = room.stemsValid;
    block.modelPath = room.flags.modelPath;
    block.jumpPending = segs.jumpPending;
    block.jumpBackward = segs.jumpBackward;
    traceDiscontinuity(s.diagnostics, block);
    countStemBlock(s.diagnostics, room.stemsValid != 0);
}

// Records changes only: a state that lasts 100 blocks gives one record, with the host position of
// the block that entered it, or -1 when the host gave none.
void noteKitPathState(block::BlockState& s, std::int32_t state) noexcept
{
    poll::PollFeeds& feeds = s.pollFeeds;
    if (state == feeds.lastDetailState)
        return;
    feeds.lastDetailState = state;
    const TransportRecord& t = s.transport.block;
    feeds.details.push(poll::DetailRecord{state, t.positionValid != 0 ? t.position : -1});
}

}  // namespace kv6::render
