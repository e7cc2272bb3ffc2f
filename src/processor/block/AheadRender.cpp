#include "processor/block/AheadRender.h"

#include "ara/AraDocument6.h"
#include "ara/RegionRender.h"
#include "processor/block/BlockEntry.h"
#include "processor/block/BlockRender.h"
#include "processor/block/FullKitSegments.h"
#include "audio/feed/FeedResets.h"
#include "audio/lane/LaneReset.h"
#include "audio/prepare/PassWiring.h"
#include "audio/fullkit/FullKitRoom.h"
#include "audio/voices/LayerRenderStates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kv6::render {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr int kMinAheadFrames = 512;

bool aaxOrNonRealtime(block::BlockEngine& e) noexcept
{
    return e.host.isNonRealtime() || e.host.wrapperType() == juce::AudioProcessor::wrapperType_AAX;
}

// The ARA document's ahead time in samples, rounded; 0 without a link or with
// a time that is not a finite number.
std::int64_t hostAheadSamples(const block::BlockState& s, double rate) noexcept
{
    if (s.araController == nullptr)
        return 0;
    const double samples = s.araController->aheadSeconds.load(relaxed) * rate;
    if (!std::isfinite(samples))
        return 0;
    constexpr double kLimit = 4.0e18;
    return static_cast<std::int64_t>(std::llround(std::clamp(samples, -kLimit, kLimit)));
}

// The position in analysis frames; -1 when the rate pair is unusable or the
// product would overflow.
std::int64_t analysisFrame(std::int64_t position, const map::LaneAnalysis& a) noexcept
{
    if (a.rateNumerator == a.rateDenominator)
        return position;
    if (a.rateDenominator <= 0 || a.rateNumerator <= 0)
        return -1;
    if (position > std::numeric_limits<std::int64_t>::max() / a.rateNumerator)
        return -1;
    return position * a.rateNumerator / a.rateDenominator;
}

// Whether the position lies inside a settled span of a lane that has a kit
// bound; lanes 0 to 5, the first hit decides.
bool insideSettledSpan(const RenderEngine& engine, const map::LaneAnalysis& a, std::int64_t position) noexcept
{
    const std::int64_t frame = analysisFrame(position, a);
    if (frame < 0)
        return false;
    for (std::size_t k = 0; k < a.settledSpans.size(); ++k) {
        if (engine.lanes[k].render.loaded == 0)
            continue;
        const auto& spans = a.settledSpans[k];
        // The last span whose start is not above the frame.
        const auto after = std::upper_bound(spans.begin(), spans.end(), frame,
            [](std::int64_t f, const map::FrameSpan& s) { return f < s.start; });
        if (after != spans.begin() && std::prev(after)->end > frame)
            return true;
    }
    return false;
}

// The model path: the full-kit path is in force and a model worker exists.
Rsc6* modelPathWorker(block::BlockEngine& e) noexcept
{
    FullKitRoom& kit = e.state.fullKit;
    return kit.pathActive.load(relaxed) != 0 ? kit.worker : nullptr;
}

// The model path's share of a plan: the worker restarts its stream (its rings
// cleared), the dry delay line, the transport history and the exchange's debt
// start over, and the transition warms up again; from full gain with the
// stems heard when the target lies inside the settled map, so no fade is heard.
void restartModelPath(block::BlockEngine& e, Rsc6& worker, bool inside) noexcept
{
    block::BlockState& s = e.state;
    FullKitRoom& kit = s.fullKit;
    worker.requestResync(true);
    clearDryDelay(kit.buffers);
    resetTransportHistory(s.fullKitSegments.history);
    FullKitExchange& x = kit.exchange;
    x.debt = 0;
    x.debtGeneration = -1;
    x.resyncGeneration = -1;
    x.latencyRemaining = 0;

    FullKitTransition& t = kit.transition;
    t.sub = kitsub::normal;
    t.leaveHold = 0;
    t.engineHold = 0;
    t.state = kitstate::warming;
    t.underrunNow = 0;
    t.pos = 0;
    t.warmPos = 0;
    t.preRenderHold = inside ? 1 : 0;
    t.modelLive = inside ? 1 : 0;
    ++t.counters.warmUpsStarted;
    block::OutputGainRamp& gain = s.output.fullKitGain;
    const float g = inside ? 1.0f : 0.0f;
    gain.gainFrom = g;
    gain.gainTo = g;
    gain.gainNow = g;
    gain.rampLen = 0;
    gain.rampPos = 0;
    releaseEngineFade(kit.engineFade);
}

// renderAhead's offline wait for the model worker's stream restart: while the
// restart is pending, 1 ms sleeps, at most the limit after entry.
void awaitModelRestart(block::BlockEngine& e) noexcept
{
    block::BlockState& s = e.state;
    Rsc6* worker = modelPathWorker(e);
    if (worker == nullptr || !worker->blocked.load(std::memory_order_acquire))
        return;
    AheadState& ahead = s.aheadRender;
    ahead.restartWaits.fetch_add(1, relaxed);
    const block::WaitClock clock = s.clock;
    const std::uint64_t start = clock.nowMs();
    while (worker->blocked.load(std::memory_order_acquire)) {
        if (clock.nowMs() - start >= ahead.restartWaitLimitMs) {
            ahead.restartWaitTimeouts.fetch_add(1, relaxed);  // render anyway
            return;
        }
        clock.sleepMs(1);
    }
}

// The transport a chunk of the ahead render plays: at the position, wrapped
// into the loop when the loop is longer than 0 and the position is not below
// its end.
TransportRecord aheadTransport(std::int64_t position, std::int64_t loopStart, std::int64_t loopEnd) noexcept
{
    TransportRecord t{};
    t.playing = 1;
    t.positionValid = 1;
    t.position = position;
    if (loopStart >= 0) {
        const std::int64_t length = loopEnd - loopStart;
        if (length > 0 && position >= loopEnd)
            t.position = loopStart + (position - loopStart) % length;
        t.loopValid = loopEnd > loopStart ? 1 : 0;
        if (t.loopValid != 0) {
            t.loopStart = loopStart;
            t.loopEnd = loopEnd;
        }
    }
    return t;
}

}  // namespace

void prepareAhead(AheadState& state, int channels, int frames)
{
    const int c = std::max(2, channels);
    const int n = std::max(kMinAheadFrames, frames);
    state.buffer.setSize(c, n, false, true, false);
    state.buffer.clear();
    state.bufferClean = 1;
    state.midi.clear();
    state.viewChannels.assign(static_cast<std::size_t>(c), nullptr);
    state.insideMap = 0;
    state.parkTimedOut = 0;
    state.preRollLeft = 0;
    state.settled.store(0, relaxed);
}

void rewindRenderGenerators(RenderEngine& engine) noexcept
{
    const auto rewind = [](LaneEngine::RenderState& r) {
        r.random.kind = r.randomSeed.kind;
        r.random.state = r.randomSeed.state;
        r.random.increment = r.randomSeed.increment;
        voices::advanceRandom(r.random, r.randomDraws);
    };
    for (LaneEngine& lane : engine.lanes) {
        rewind(lane.render);
        for (LaneEngine::RenderState* entry : lane.layerStates)
            if (entry != nullptr)
                rewind(*entry);
    }
}

std::int64_t planAheadRange(block::BlockEngine& e, std::int64_t lookAhead, bool restartModel,
                            std::int64_t position) noexcept
{
    block::BlockState& s = e.state;
    AheadState& ahead = s.aheadRender;
    RenderEngine& engine = e.engine.renderEngine;
    const double rate = e.engine.sessionRate;
    const bool offline = aaxOrNonRealtime(e);
    ahead.plans.fetch_add(1, relaxed);

    // 1-4: the model path and the map test.
    Rsc6* const worker = modelPathWorker(e);
    const bool modelPath = worker != nullptr;
    const std::int64_t hostAhead = hostAheadSamples(s, rate);
    bool inside = false;
    if (modelPath && position >= 0 && !restartModel)
        if (const map::LaneAnalysis* a = engine.stage.analysisSlot.read(); a != nullptr)
            inside = insideSettledSpan(engine, *a, position);
    ahead.insideMap = inside ? 1 : 0;
    if (inside)
        ahead.insideMapCount.fetch_add(1, relaxed);

    // 5: the pre-roll.
    const std::int64_t look = std::max<std::int64_t>(lookAhead, 0);
    const auto share = [hostAhead](std::int64_t cap) { return hostAhead < 0 ? 0 : std::min(cap, hostAhead); };
    const auto half = static_cast<std::int64_t>(rate * 0.5);
    std::int64_t preRoll = 0;
    if (inside) {
        preRoll = look + share(half);
    } else if (modelPath) {
        preRoll = restartModel ? s.fullKit.transition.warmLen + look + share(half) : 0;
    } else {
        const double f = offline ? 3.0 : 0.5;
        preRoll = look + (s.araController != nullptr ? share(static_cast<std::int64_t>(rate * f)) : 0);
    }

    // 6: the render worker follows the host's realtime state; a worker that
    // does not park in time leaves the plan realtime.
    ahead.parkTimedOut = block::switchRenderWorker(s, engine.worker, offline) ? 0 : 1;

    // 7: the lanes and the analysis feed. (This engine's stage driver keeps no
    // alignment record of its own, so there is none to reset.)
    resetAllLanes(engine);
    if (engine.passWiring != nullptr)
        map::resetAnalysisState(engine.passWiring->feed);

    // 9: every generator to where its draws since the seed took it.
    rewindRenderGenerators(engine);

    // 10: the model's stream and the full-kit transition.
    if (worker != nullptr)
        restartModelPath(e, *worker, inside);
    preRoll = std::max<std::int64_t>(preRoll, 0);
    ahead.preRollLeft = preRoll;
    ahead.settled.store(preRoll == 0 ? 1 : 0, relaxed);
    return preRoll;
}

void planTransportJump(block::BlockEngine& e, std::int64_t position, std::int64_t lookAhead, std::int64_t loopStart,
                       std::int64_t loopEnd, bool wrapConfirmed) noexcept
{
    if (lookAhead <= 0 || e.state.playbackRenderer == nullptr)
        return;
    const bool loopValid = loopStart >= 0 && loopEnd > loopStart;
    // A wrap the document's loop tracking confirmed is the loop playing on.
    if (wrapConfirmed && loopValid && position >= loopStart && position < loopEnd)
        return;
    std::int64_t target = position + lookAhead;
    if (loopValid && target >= loopEnd)
        target = loopStart + (target - loopStart) % (loopEnd - loopStart);
    planAheadRange(e, lookAhead, false, target);
}

void renderAhead(block::BlockEngine& e, std::int64_t position, int count, std::int64_t loopStart,
                 std::int64_t loopEnd, bool direct, bool warmReaders) noexcept
{
    block::BlockState& s = e.state;
    AheadState& ahead = s.aheadRender;
    ara::AraRenderer6* renderer = s.playbackRenderer;
    // 1
    if (renderer == nullptr || count < 1)
        return;
    // 2
    if (aaxOrNonRealtime(e))
        awaitModelRestart(e);

    juce::AudioBuffer<float>& buffer = ahead.buffer;
    const int size = buffer.getNumSamples();
    const int prepared = e.engine.preparedBlockSize > 0 ? e.engine.preparedBlockSize : size;
    const int most = std::min(size, prepared);
    if (most < 1 || buffer.getNumChannels() < 2)
        return;
    const std::uint64_t preparation = s.preparation.load(std::memory_order_acquire);
    s.warmUp.aheadHold.fetch_or(1, relaxed);
    for (int done = 0; done < count;) {
        const int n = std::min(most, count - done);
        const std::int64_t at = position + done;
        // 3
        if (ahead.bufferClean == 0) {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                juce::FloatVectorOperations::clear(buffer.getWritePointer(ch), n);
            ahead.bufferClean = size == n ? 1 : 0;
        }
        // 4
        if (direct) {
            if (ara::AraPlaybackRenderer6* playback = ara::asPlaybackRenderer(renderer))
                playback->renderRegions(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n, at, false, true,
                                        warmReaders);
        } else {
            fillFromAraRegions(e, *renderer, buffer, at, n, loopStart, loopEnd, warmReaders);
        }
        // 5
        s.transport.overrideRecord = aheadTransport(at, loopStart, loopEnd);
        s.transport.overridePending = 1;
        // 6
        ahead.bufferClean = 0;
        ahead.midi.clear();
        std::array<float*, 2> pair{buffer.getWritePointer(0), buffer.getWritePointer(1)};
        juce::AudioBuffer<float> view(pair.data(), 2, n);  // two channels: refers, never allocates
        RenderInput in;
        in.offlineHint = true;
        in.aheadPass = true;
        in.preparation = preparation;
        const int result = renderBlock(e, view, ahead.midi, in);
        // 7
        s.transport.overridePending = 0;
        ahead.chunks.fetch_add(1, relaxed);
        // A preparation while an offline wait let the lock go resized what the
        // chunks refer to; a failed render ends the stretch.
        if (result == kRenderAbandoned || result == kRenderFailed)
            return;
        done += n;
        ahead.preRollLeft = std::max<std::int64_t>(0, ahead.preRollLeft - n);
        if (ahead.preRollLeft == 0)
            ahead.settled.store(1, relaxed);
    }
}

void fillFromAraRegions(block::BlockEngine& e, ara::AraRenderer& renderer, juce::AudioBuffer<float>& buffer,
                        std::int64_t position, int count, std::int64_t loopStart, std::int64_t loopEnd,
                        bool warmReaders) noexcept
{
    AheadState& ahead = e.state.aheadRender;
    const int channels = buffer.getNumChannels();
    const int used = std::min(channels, static_cast<int>(ahead.viewChannels.size()));
    if (channels > used)
        ahead.channelsBeyondPrepared.fetch_add(static_cast<std::uint64_t>(channels - used), relaxed);
    count = std::min(count, buffer.getNumSamples());
    const bool realtime = !aaxOrNonRealtime(e);
    const bool loopValid = loopStart >= 0 && loopEnd > loopStart;
    for (int done = 0; done < count;) {
        std::int64_t at = position + done;
        std::int64_t n = count - done;
        if (loopValid) {
            if (at >= loopEnd)
                at = loopStart + (at - loopStart) % (loopEnd - loopStart);
            if (loopEnd - at > 0)
                n = std::min(n, loopEnd - at);
        }
        if (n < 1)
            break;
        buffer.setNotClear();
        for (int ch = 0; ch < used; ++ch)
            ahead.viewChannels[static_cast<std::size_t>(ch)] = buffer.getWritePointer(ch) + done;
        if (ara::AraPlaybackRenderer6* playback = ara::asPlaybackRenderer(&renderer); playback != nullptr && used > 0)
            playback->renderRegions(ahead.viewChannels.data(), used, static_cast<int>(n), at, realtime, true, warmReaders);
        done += static_cast<int>(n);
    }
}

bool araPlayPosition(block::BlockEngine& e, std::int64_t& position, bool& playing) noexcept
{
    const block::BlockState& s = e.state;
    if (!e.host.araBound || s.araHostPositions != 1)
        return false;
    if (const ara::AraDocumentController6* c = s.araController; c != nullptr) {
        const std::int64_t p = c->lastPosition.load(relaxed);
        if (p >= 0) {
            position = p;
            playing = c->lastPlaying.load(relaxed) != 0;
            return true;
        }
    }
    if (s.playbackRenderer != nullptr && s.editorRenderer != nullptr) {
        position = s.hostFeed.transportPosition;
        playing = s.hostFeed.transportPlaying;
        return true;
    }
    return false;
}

}  // namespace kv6::render
