#include "processor/poll/PollRoom.h"

#include "audio/Diag.h"
#include "processor/block/BlockEntry.h"
#include "processor/host/HostAdapters.h"
#include "audio/params/ParamSlots.h"
#include "audio/params/ParamTable.h"
#include "audio/prepare/InputMode.h"
#include "audio/prepare/LookAhead.h"
#include "processor/prepare/Preparation.h"
#include "audio/prepare/MorphVariation.h"
#include "audio/prepare/PreparedRecords.h"
#include "processor/core/EngineCore.h"
#include "processor/core/ProcessorParameters.h"
#include "processor/shared/SharedServices.h"
#include "analysis/kitsense/KitClassifier.h"
#include "analysis/map/session/MapPreparation.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/rtworker/Rsc6.h"
#include "audio/voices/LaneInstruments.h"
#include "runtime/Fnv1a.h"

#include <juce_core/juce_core.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <exception>

namespace kv6::poll {

double SystemPollClock::nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

std::int64_t SystemPollClock::steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

PollRoom::PollRoom(PollRooms r, PollCalls& c, PollClock& k) : rooms(r), calls(c), clock(k)
{
    // Rows are found once: the tick never looks a parameter up by its id.
    for (int lane = 0; lane < 6; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        verbSizeRows[l] = params::findRow(params::laneParamId(lane, "verb.size"));
        variationRows[l] = params::findRow(params::laneParamId(lane, "synth.morphvariation"));
    }
    tomFitValue = rooms.params.parameters.getRawParameterValue("toms.art.fit");
}

PollRoom::~PollRoom() = default;

template <typename F>
void PollRoom::guarded(int step, F&& body) noexcept
{
    try {
        body();
    } catch (...) {
        // Callback 7: the timer poll, with the step that failed.
        try {
            audio::logEvent(audio::event::callbackFailed, {7, step}, audio::describeException(std::current_exception()));
        } catch (...) {
        }
    }
}

template <typename F>
bool PollRoom::withCallbackLock(F&& body)
{
    const juce::CriticalSection& lock = rooms.host.callbackLock();
    if (!lock.tryEnter())
        return false;
    struct Exit {
        const juce::CriticalSection& lock;
        ~Exit() { lock.exit(); }
    } exitOnReturn{lock};
    body();
    return true;
}

void PollRoom::tick() noexcept
{
    // A tick's lines reach the log file in one append.
    const diag::LogBatch logBatch;
    const double start = clock.nowMs();
    guarded(1, [&] { calls.runPendingRestore(true); });
    guarded(2, [&] {
        if (hostDisplayPending.exchange(false) && rooms.host.wrapperType() == juce::AudioProcessor::wrapperType_VST3)
            calls.updateHostDisplayParameterInfo();
    });

    if ((rooms.host.araLightMode & 1) != 0) {
        guarded(3, [&] { calls.logBlockTiming(); });
        guarded(3, [&] { calls.pollAraPlayback(); });
        guarded(3, [&] { calls.flushHostDisplayUpdate(); });
        guarded(3, [&] { calls.araPlanWarmUp(); });
    } else {
        ordinaryTick(start);
    }

    const double elapsed = clock.nowMs() - start;
    pollStats.ticks += 1;
    pollStats.totalMs += elapsed;
    if (elapsed > pollStats.longestMs)
        pollStats.longestMs = elapsed;
}

void PollRoom::ordinaryTick(double now)
{
    guarded(4, [&] { calls.standaloneKitPassIfWanted(); });
    guarded(4, [&] { withCallbackLock([&] { calls.pollInputMode(); }); });
    guarded(4, [&] { rememberPolarityDecisions(); });
    guarded(5, [&] { irChangeEvent(); });
    guarded(6, [&] { releaseRetiredFeedBuffers(retiredFeedBuffers, static_cast<std::int64_t>(rooms.blocks.state.feed.blocks.load())); });

    guarded(7, [&] { calls.writeStatusLines(); });
    guarded(7, [&] { calls.refreshHostTimeMap(); });
    guarded(7, [&] { calls.logBlockTiming(); });
    guarded(7, [&] { withCallbackLock([&] { calls.syncLaneArticulation(false); }); });
    guarded(7, [&] { calls.pollDiagnostics(); });

    guarded(8, [&] { calls.drainLoadMeter(); });
    guarded(9, [&] { calls.blendWatch(now); });
    guarded(10, [&] { calls.kitThresholdWatch(); });
    guarded(11, [&] { calls.logRenderCounters(); });
    guarded(12, [&] {
        if (rooms.services.reverbSlots.prepared != 0 && !rooms.host.araBound)
            calls.laneFilterWatch();
    });
    guarded(13, [&] { calls.sfFillPoll(); });

    guarded(14, [&] { workerStatusAndHandOver(now); });

    guarded(15, [&] { calls.logInputSnapshot(now); });
    guarded(15, [&] { calls.pollAraPlayback(); });
    guarded(15, [&] { calls.logKitHealth(now); });
    guarded(15, [&] { calls.drainDecisionRing(); });
    guarded(15, [&] { calls.logLaneTiming(); });
    guarded(15, [&] { calls.drainTriggerRing(); });

    guarded(16, [&] { workerKeepAlive(now); });
    guarded(17, [&] { kitActivity(now); });
    guarded(18, [&] { calls.logKitPathCounters(); });
    guarded(19, [&] { workerFlagsAndRouting(now); });
    guarded(19, [&] { publishKitModeSettled(); });
    guarded(20, [&] { kitProgressMirror(now); });

    guarded(21, [&] { singleLaneOffTransition(); });
    guarded(22, [&] {
        if (rooms.services.reverbSlots.prepared != 0)
            laneReverbParameters();
    });
    guarded(23, [&] { mapTuningValues(); });
    // Hosting, in its order: retired chains, the editor window, the snapshot,
    // the change flags (into the processor's own), then the gain mirror.
    guarded(24, [&] { calls.collectRetired(); });
    guarded(25, [&] { calls.followHostWindow(); });
    guarded(25, [&] { calls.pollSnapshot(); });
    guarded(26, [&] {
        if (const std::uint32_t flags = calls.takeHostedChangeFlags(); flags != 0)
            rooms.host.changeFlags.fetch_or(flags);
    });
    guarded(26, [&] { calls.mirrorHostedGains(); });
    guarded(27, [&] { calls.flushHostDisplayUpdate(); });
    guarded(27, [&] { calls.araPlanWarmUp(); });

    if (rooms.services.trackMap.prepared != 0)
        mapSteps(now);
}

void PollRoom::mapSteps(double)
{
    guarded(28, [&] {
        // The windows aim at the last block's position (a count of blocks is no place on the track).
        const std::int64_t position = rooms.blocks.state.hostFeed.transportRecord.read().first;
        const auto loop = rooms.host.hostLoop();
        for (int lane = 0; lane < 6; ++lane) {
            calls.collectLaneSettings(lane);
            calls.applyPendingRebuild(lane, std::max<std::int64_t>(position, 0), loop);
        }
    });
    guarded(29, [&] {
        if (rooms.engine.warmUp == 0 && calls.takeRebuildRequest())
            calls.rebuildEngine(1, 0, 1);
    });
    guarded(30, [&] { araWindowOrStall(); });
    guarded(30, [&] { calls.logStreamCounters(); });
    guarded(31, [&] { calls.applyPass(); });
    guarded(32, [&] { tomSplitFit(); });
    guarded(33, [&] { calls.drainBlockHistory(static_cast<double>(clock.steadyMicros()) / 1.0e6); });
    guarded(33, [&] { calls.logPassCounters(); });
    guarded(33, [&] { reportLatency(); });
}

// ------------------------------------------------------------------------------------------------
// The pace

int PollRoom::nextPeriodMs() { return pace.afterTick(watchedDigest(), workWaits(), clock.nowMs()); }

std::uint64_t PollRoom::watchedDigest() const
{
    std::uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](std::uint64_t v) { h = rt::fnv1a64Mix(h, v); };
    const block::BlockState& b = rooms.blocks.state;
    // What blocks carry, never how many came: a block of silence with no hit, the meters
    // at their floor and the transport where it was leaves all of these as they were, so
    // silent blocks let the poll rest; a hit, a level, a moving transport or an event
    // changes one of them and brings the full rate back at the next tick. Each is a
    // value the block already publishes for another reader.
    const render::RenderEngine& engine = rooms.engine.renderEngine;
    // A meter below -100 dB counts as its floor: a decaying peak settles there within
    // about a second and a half instead of creeping through the denormals.
    const auto bits = [](float v) {
        return v > 1.0e-5f ? static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v)) : std::uint64_t{0};
    };
    mix(bits(engine.outputs.peakLeft.load(std::memory_order_relaxed)));
    mix(bits(engine.outputs.peakRight.load(std::memory_order_relaxed)));
    mix(engine.outputs.triggerActivity.load(std::memory_order_relaxed));
    for (const auto& lane : engine.lanes)
        mix(bits(lane.chain.meterLevel.load(std::memory_order_relaxed)));
    mix(engine.stage.transportPlaying.load(std::memory_order_relaxed));
    mix(static_cast<std::uint64_t>(b.hostFeed.transportRecord.read().first));
    mix(b.hostFeed.ring.write.load(std::memory_order_relaxed));
    mix(b.pollFeeds.decisions.written());
    mix(b.pollFeeds.triggers.written());
    mix(b.pollFeeds.details.written());
    mix(b.events.pushedCount());
    mix(b.inputSignalSeen.load(std::memory_order_relaxed));
    // The standalone file's position and playing bit (its block count moves with silence too).
    mix(b.feed.word.load(std::memory_order_relaxed));
    // Every parameter: a host that moves one without audio is answered at the full rate.
    const params::RawValues& raw = rooms.engine.paramSnapshot.rawValues;
    for (int row = 0; row < params::kParamCount; ++row)
        mix(std::bit_cast<std::uint32_t>(params::readRow(raw, row)));
    if (const auto* cells = rooms.engine.renderEngine.kitCells.get())
        for (const auto& lane : cells->lanes)
            mix(reinterpret_cast<std::uintptr_t>(lane.load()));
    const map::MapSession& m = rooms.services.trackMap;
    mix(m.prepared);
    mix(m.generation.load());
    mix(m.analysisRevision);
    mix(m.attachPasses);
    mix(m.commitCounter);
    mix(m.rebuildRequested);
    mix(m.busyRender);
    mix(static_cast<std::uint64_t>(rooms.engine.warmUp));
    return h;
}

bool PollRoom::workWaits()
{
    const prepare::Preparation& prep = rooms.preparation;
    if (rooms.host.processor().getActiveEditor() != nullptr || rooms.host.araBound || (rooms.host.araLightMode & 1) != 0)
        return true;
    // A block in flight on the audio thread is no work of the poll's: what it
    // publishes reaches the digest at the next tick, and a host feeds silent
    // blocks all the while it is stopped, so counting it would keep the poll
    // from ever resting in a real host.
    if (hostDisplayPending.load() || rooms.host.changeFlags.load() != 0 || !retiredFeedBuffers.empty())
        return true;
    if (prep.kitActive.load() || kitActivityPending || prep.inputMode.kitRoutingEngaged || prep.kitPassActive
        || prep.exportRunning() || prep.analysisRunning())
        return true;
    if (const Rsc6* worker = prep.rtWorker.get()) {
        const std::int32_t s = worker->state.load();
        if (s == Rsc6::Starting || s == Rsc6::Running)
            return true;
    }
    if (prep.kitClassifier.modelState.load() == kitsense::KitClassifier::Loading)
        return true;
    // A hosted chain retired waits for blocks to pass before it is freed (step 24).
    if (rooms.services.pluginHost.current != nullptr || !rooms.services.pluginHost.live.retired.empty())
        return true;
    return calls.waitsForLaterTick();
}

// ------------------------------------------------------------------------------------------------
// Step 4: polarity memory

void PollRoom::rememberPolarityDecisions()
{
    if (rooms.preparation.exportRunning())
        return;
    withCallbackLock([&] {
        for (const PolarityRestore& r : rememberPolarity(polarity, calls.polarityViews()))
            calls.restorePolarity(r);
    });
}

// ------------------------------------------------------------------------------------------------
// Step 5: IR change event

void PollRoom::irChangeEvent()
{
    std::uint32_t sum = 0;
    for (const auto& lane : rooms.engine.renderEngine.lanes)
        for (const auto& counter : lane.irChangeCounters)
            sum += counter.load();
    if (static_cast<std::int32_t>(sum) == irChangeSum)
        return;
    irChangeSum = static_cast<std::int32_t>(sum);
    calls.logIrChange(irChangeSum);
}

// ------------------------------------------------------------------------------------------------
// Step 21: single-lane-off

void PollRoom::singleLaneOffTransition()
{
    prepare::Preparation& prep = rooms.preparation;
    const bool off = prepare::isSingleLaneOff(rooms.params.inputModeValue);
    if (off == prep.singleLaneOff)
        return;
    // The engine's mode byte and look-ahead are the render's: only with the
    // callback lock; busy, the change is seen again next tick.
    std::int64_t request = 0;
    bool rebuild = false;
    const bool done = withCallbackLock([&] {
        render::RenderEngine& e = rooms.engine.renderEngine;
        prep.singleLaneOff = off;
        e.engineMode = off ? 1 : 0;
        // The dry path follows the mode's look-ahead now, not at the next preparation:
        // the latency reported below is the delay the host hears.
        prep.followEngineMode();
        const float v = off ? e.lanes[0].header.config.sampleRate : e.activeConfig.sampleRate;
        request = prepare::lookAheadRequest(static_cast<std::int64_t>(v), off);
        map::PendingLookAhead& pending = rooms.services.trackMap.lookAhead;
        pending.length = request;
        pending.pending = 1;
        rebuild = prep.serviceLanePending(pending, e);
        // The map's look-ahead is the largest the lanes report.
        rooms.services.trackMap.mapLookAhead = std::max<std::int64_t>(prepare::totalLatency(e.latencyTable), 0);
    });
    if (!done)
        return;
    if (rebuild)
        calls.rebuildEngine(1, 0, 1);
    if (rooms.services.trackMap.prepared != 0)
        reportLatency();
    calls.logSingleLaneOff(off, request);
}

// ------------------------------------------------------------------------------------------------
// Step 22: lane reverb parameters

void PollRoom::laneReverbParameters()
{
    const params::RawValues& raw = rooms.engine.paramSnapshot.rawValues;
    prepare::Preparation& prep = rooms.preparation;
    for (int lane = 0; lane < 6; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        const float v = params::readRow(raw, verbSizeRows[l]);
        const float old = prep.laneReverbSize[l];
        if (v != old || std::isnan(v) || std::isnan(old)) {
            prep.laneReverbSize[l] = v;
            calls.prepareLaneIr(lane, v / 100.0f);
        }
        const std::int32_t n = prepare::morphVariation(params::readRow(raw, variationRows[l]));
        if (n != prep.laneVariation[l]) {
            prep.laneVariation[l] = n;
            calls.selectLaneIr(lane, (n - 1) & 7);
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Step 23: map tuning values

void PollRoom::mapTuningValues()
{
    prepare::Preparation& prep = rooms.preparation;
    std::array<std::array<float, 3>, 6> next{};
    for (int lane = 0; lane < 6; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        next[l] = map::laneTuningValues(rooms.services.trackMap.tuning, prep.laneDetectors[l].primed != 0);
    }
    if (next == prep.laneTuning)
        return;
    // The block render reads them: written only while it is held off.
    withCallbackLock([&] { prep.laneTuning = next; });
}

// ------------------------------------------------------------------------------------------------
// Step 30: ARA window or audio stall

void PollRoom::araWindowOrStall()
{
    if (rooms.host.araBound) {
        calls.takeRepassRequest();
        const PollCalls::AraSession s = calls.araSession();
        if (!s.followsPlay || rooms.engine.warmUp == 0 || s.position < 0 || s.busy)
            return;
        const auto loop = rooms.host.hostLoop();
        if (insideWindows(araWindows, s.position) && loop == araLoop)
            return;
        araWindows = araAnalysisWindows(s.position, loop.first, loop.second, s.factor, s.lookAheadCount);
        araLoop = loop;
        araPosition = s.position;
        calls.moveAraWindows(araWindows, loop);
        calls.rebuildEngine(1, 1, 1);
        return;
    }
    if (rooms.host.isStandalone() || routingLatencyRecorded || rooms.engine.warmUp == 0)
        return;
    const block::BlockState& b = rooms.blocks.state;
    if (!audioStalled(rooms.host.isNonRealtime(), b.inBlock.load(), b.audioAliveMicros.load(), clock.steadyMicros(),
                      b.blockDurationMicros.load()))
        return;
    if (calls.resetAfterAudioStall(clock.steadyMicros())) {
        stallReported = true;
        calls.logAudioStall();
    }
}

// ------------------------------------------------------------------------------------------------
// Step 32: tom split fit

void PollRoom::tomSplitFit()
{
    // A missing switch counts as on. The last seen switch and the request are
    // shared with the sync and the mode-strip swap.
    prepare::ParamSyncState& t = rooms.preparation.paramSync;
    const bool fit = tomFitValue == nullptr || tomFitValue->load() >= 0.5f;
    if (t.tomFitWasOn.exchange(fit ? 1 : 0) == 0 && fit)
        t.refitToms(4);
    const bool singleLaneOn = rooms.params.inputModeValue == nullptr || rooms.params.inputModeValue->load() >= 0.5f;
    if (!fit || rooms.engine.warmUp != 0 || !singleLaneOn || !calls.tomsHaveAnalysis())
        return;
    const TomFitKey key = calls.tomFitKey();
    if (t.tomFitValid && key == tomFitKey)
        return;
    tomFitKey = key;
    t.tomFitValid = true;
    const std::int32_t reason = t.tomFitReason;
    t.tomFitReason = 1;
    calls.fitTomSplits(fit, reason);
}

// ------------------------------------------------------------------------------------------------
// Step 33: reported latency

void PollRoom::reportLatency()
{
    calls.setReportedLatency(latencyToReport(rooms.services.trackMap.mapLookAhead, rooms.preparation.kitRoutingLatency,
                                             (rooms.host.araLightMode & 1) != 0),
                             1);
}


}  // namespace kv6::poll
