// The poll's diagnostic events on the processor: each step gathers what the
// audio side counted and hands the event to this tick's sink. The "seen" state
// moves on whether or not the log is on; only the lines wait for it.
#include "processor/poll/ProcessorPollCalls.h"

#include "analysis/kitsense/KitClassifier.h"
#include "analysis/map/session/MapSession.h"
#include "audio/prepare/InputMode.h"
#include "audio/prepare/RtWorkerSetup.h"
#include "audio/params/ParamSlots.h"
#include "audio/voices/LaneInstruments.h"
#include "format/instruments/Instrument.h"
#include "platform/Clock.h"
#include "processor/block/BlockEntry.h"
#include "processor/core/EngineCore.h"
#include "processor/core/ProcessorParameters.h"
#include "processor/prepare/Preparation.h"
#include "processor/shared/SharedServices.h"
#include "state/ParameterValues.h"
#include "state/kitload/ZemLoads.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv6::poll {

namespace {

// Relaxed loads suffice for single statistics, but they give no order between two counters. Values
// reported together may come from slightly different moments.
constexpr auto relaxed = std::memory_order_relaxed;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// A NaN compares false and so reads as off.
bool atLeastHalf(float v) noexcept { return v >= 0.5f; }

// Stores `now` in `seen` when they differ; true then (the event is due).
template <typename Values>
bool takeChange(Values& seen, const Values& now) noexcept
{
    // The seen members start at zero, so counters that have not moved yet produce no event on the
    // first call. Any difference counts, including a counter that went back.
    if (now == seen)
        return false;
    seen = now;
    return true;
}

float inputModeRaw(const ProcessorParameters& params) noexcept
{
    // A missing parameter reads as 2, which puts it on the upper side of the 1.5 limit that the
    // input snapshot and the kit health report test from opposite sides.
    return params.inputModeValue != nullptr ? params.inputModeValue->load() : 2.0f;
}

}  // namespace

EventSink ProcessorPollCalls::diagSink() const
{
    // With the log off, both functions stay empty. Callers must test sink.event or sink.line
    // before calling them, and must update their seen state and take their counters regardless of
    // the result.
    EventSink sink;
    if (!loggingOn)
        return sink;
    sink.event = [](std::uint16_t code, const diag::EventValues& v) { diag::dlog(code, v); };
    sink.line = [](const std::string& line) { diag::appendLine(line); };
    return sink;
}

float ProcessorPollCalls::laneBlend(int lane, float missing)
{
    // The flag, not a null cell, records that the search was done, so a parameter that does not
    // exist is not looked up again for every record. The lane is clamped to 0 to 5, and the caller
    // chooses what a missing parameter yields.
    if (!blendFound) {
        for (int l = 0; l < 6; ++l)
            blendValues[static_cast<std::size_t>(l)] =
                rooms.params.parameters.getRawParameterValue(juce::String(params::laneParamId(l, "blend")));
        blendFound = true;
    }
    const std::atomic<float>* v = blendValues[static_cast<std::size_t>(std::clamp(lane, 0, 5))];
    return v != nullptr ? v->load() : missing;
}

bool ProcessorPollCalls::laneHasKit(int lane) const
{
    // The lane is used as an index without clamping, so it must already be 0 to 5. Missing cells
    // count as no kit.
    const auto* cells = rooms.engine.renderEngine.kitCells.get();
    return cells != nullptr && cells->lanes[static_cast<std::size_t>(lane)].load() != nullptr;
}

bool ProcessorPollCalls::originalOn()
{
    // Looked up once, like the blend cells: a missing parameter is remembered as missing and reads
    // as off.
    if (!originalFound) {
        originalValue = rooms.params.parameters.getRawParameterValue("original");
        originalFound = true;
    }
    return originalValue != nullptr && atLeastHalf(originalValue->load());
}

// The log's status line comes every second while it is on. (A settling blend and a
// held-back host notice are due within the pace's quiet time after their change.)
bool ProcessorPollCalls::waitsForLaterTick() { return loggingOn; }

// Step 9: a lane's blend reported once it has settled for 250 ms.
void ProcessorPollCalls::blendWatch(double nowMs)
{
    std::array<float, 6> blends{};
    for (int lane = 0; lane < 6; ++lane)
        blends[static_cast<std::size_t>(lane)] = laneBlend(lane, kNan);
    // Runs before the sink is tested, so the settling times advance while the log is off. The
    // result has one bit per lane: 5 means that lanes 0 and 2 have settled.
    const std::uint32_t report = blend.step(blends, nowMs);
    if (report == 0)
        return;
    const EventSink sink = diagSink();
    if (!sink.event)
        return;

    juce::AudioProcessorValueTreeState* tree = &rooms.params.parameters;
    const prepare::Preparation& prep = rooms.preparation;
    const block::BlockState& b = rooms.blocks.state;
    const int mode = inputModeIndex(inputModeRaw(rooms.params));
    const bool original = originalOn();
    std::array<bool, 6> soloed{};
    bool anySoloed = false;
    // Stops at the first soloed lane, so soloed is not filled in beyond it and serves only to find
    // anySoloed. The report loop below reads each lane's solo again for that reason.
    for (int lane = 0; lane < 6 && !anySoloed; ++lane) {
        soloed[static_cast<std::size_t>(lane)] = atLeastHalf(state::laneParamValue(tree, lane, "solo", 0.0f));
        anySoloed = soloed[static_cast<std::size_t>(lane)];
    }
    const std::int32_t pathState = b.fullKit.published.state.load(relaxed);
    // Kit output: the full-kit path put the model's stems out, or kit mode is active.
    const bool kitOutput = (b.fullKit.published.modelLive.load(relaxed) != 0 && b.fullKit.published.outputSilent.load(relaxed) == 0)
                           || prep.kitActive.load();
    // Worker not ready, from the worker's status words.
    bool notReady = false;
    // Without a worker, or in any mode other than 2, there is nothing to wait for and notReady
    // stays false.
    if (prep.rtWorker != nullptr && mode == 2) {
        namespace bit = prepare::statusbit;
        const auto [word, second] = prep.workerStatusWord();
        const bool running = (word & bit::running) != 0;
        const bool caughtUp = (second & bit::renderReady) != 0;
        const bool active = (second & bit::kitActive) != 0;
        // An idle or failed worker does not count as not ready. Otherwise it must be running and
        // either active or caught up: running with both of those bits clear gives true, and
        // running with kitActive set gives false.
        notReady = (word & bit::standaloneIdle) == 0 && (word & bit::failed) == 0 && (!running || (!active && !caughtUp));
    }
    for (int lane = 0; lane < 6; ++lane) {
        if ((report & (1u << lane)) == 0)
            continue;
        const auto l = static_cast<std::size_t>(lane);
        BlendReasonInputs in;
        in.lane = lane;
        in.inputMode = mode;
        in.inputLane = prep.inputMode.inputLane;
        in.hasKit = laneHasKit(lane);
        in.muted = atLeastHalf(state::laneParamValue(tree, lane, "mute", 0.0f));
        in.soloed = atLeastHalf(state::laneParamValue(tree, lane, "solo", 0.0f));
        in.anySoloed = anySoloed;
        in.original = original;
        in.synthSolo = atLeastHalf(state::laneParamValue(tree, lane, "synth.on", 0.0f))
                       && atLeastHalf(state::laneParamValue(tree, lane, "synth.solo", 0.0f));
        in.kitOutput = kitOutput;
        in.workerNotReady = notReady;
        diag::EventValues v;
        // The values carry no names, so a reader of the event can tell them apart only by
        // position. Keep the order when adding one.
        v.add(lane).addReal(blend.blendLast[l]).add(blendReason(in)).add(mode).add(in.inputLane);
        v.add(in.hasKit ? 1 : 0).add(in.muted ? 1 : 0).add(in.soloed ? 1 : 0).add(anySoloed ? 1 : 0);
        v.add(pathState).add(original ? 1 : 0).add(in.synthSolo ? 1 : 0);
        sink.event(event::blendSettled, v);
    }
}

// Step 11: the block render's counters: renders, split host blocks, refused blocks.
void ProcessorPollCalls::logRenderCounters()
{
    const block::BlockCounters& c = rooms.blocks.state.counters;
    const std::array<std::int64_t, 3> now{static_cast<std::int64_t>(c.renders.load(relaxed)),
                                          static_cast<std::int64_t>(c.splitBlocks.load(relaxed)),
                                          static_cast<std::int64_t>(c.refused.load(relaxed))};
    // Comes before the sink is built, so counts made while the log is off are marked as seen and
    // are not reported when it is switched on.
    if (!takeChange(renderCountersSeen, now))
        return;
    if (const EventSink sink = diagSink(); sink.event)
        sink.event(event::renderCounters, diag::EventValues().add(now[0]).add(now[1]).add(now[2]));
}

// Step 15: the single-lane input's first seconds, at most once a second.
void ProcessorPollCalls::logInputSnapshot(double nowMs)
{
    const float modeValue = inputModeRaw(rooms.params);
    // Written as a negated comparison so that a NaN mode also returns. A missing mode parameter
    // reads as 2 and ends here too.
    if (!(modeValue < 1.5f))
        return;
    const render::FirstSoundProbe& probe = rooms.blocks.state.diagnostics.probe;
    const auto blocks = static_cast<std::int64_t>(probe.blocks.load(relaxed));
    // Needs blocks counted since the last snapshot and a finished warm-up. Returning here leaves
    // the seen state alone, so the snapshot is only postponed.
    if (blocks == snapshotCounterSeen || rooms.engine.warmUp == 0)
        return;
    const double rate = rooms.engine.sessionRate;
    const std::int64_t frames = probe.samplesSinceStart.load(relaxed);
    // The probe must have run for less than four seconds of samples, which at 48000 Hz means fewer
    // than 192000 frames, and more than 1000 ms must have passed since the last snapshot. The
    // lower bound of 1 on the rate keeps the limit above zero before a rate is known.
    if (!(static_cast<double>(frames) < 4.0 * std::max(rate, 1.0)) || !(nowMs - snapshotAt > 1000.0))
        return;
    snapshotAt = nowMs;
    snapshotCounterSeen = blocks;
    const EventSink sink = diagSink();
    if (!sink.event)
        return;

    const prepare::Preparation& prep = rooms.preparation;
    const map::MapSession& m = rooms.services.trackMap;
    const std::int32_t inputLane = prep.inputMode.inputLane;
    // The clamped lane is used for indexing only, while the event carries the raw inputLane. An
    // inputLane of -1 is therefore logged as -1, with the details of lane 0 beside it.
    const int lane = std::clamp(inputLane, 0, 5);
    const auto l = static_cast<std::size_t>(lane);
    const std::int64_t firstInput = probe.firstInput.load(relaxed);
    // The fallback rate only prevents a division by zero in the seconds value below; the rates
    // logged as such are the session's own.
    const double secondsRate = rate > 0.0 ? rate : 48000.0;
    const auto* worker = prep.rtWorker.get();
    diag::EventValues v;
    // modeValue is below 1.5 here, so this flag divides that range at 0.5: 1 for the lowest mode,
    // 0 for the next.
    v.add(rooms.params.inputModeValue != nullptr && modeValue < 0.5f ? 1 : 0);
    v.add(rooms.host.reportedLatency).add(inputLane).add(laneHasKit(lane) ? 1 : 0).addReal(laneBlend(lane, -1.0f));
    v.addReal(probe.inputPeak.load(relaxed)).addReal(probe.outputPeak.load(relaxed));
    v.add(frames).add(firstInput);
    // The lane's list in the span table the ARA timeline plan keeps, and its
    // spans not analysed yet.
    const map::TaggedSpans& spans = m.spanSets[0].spans[l];
    v.add(static_cast<std::int64_t>(spans.size()));
    v.add(static_cast<std::int64_t>(std::count_if(spans.begin(), spans.end(), [](const map::TaggedSpan& span) {
        return span.tag == map::SpanTag::Unanalysed;
    })));
    v.add(m.laneRates[l]).add(m.laneReady[l]).add(m.laneActive[l]).add(m.inputRouting[m.fullKit != 0 ? 1 : 0][l]);
    v.add(static_cast<std::int64_t>(m.analysisRevision)).add(m.prepared);
    v.add(rooms.engine.renderEngine.lanes[l].polaritySet);
    v.add(static_cast<std::int64_t>(m.mapStates[1].lanes[l].hits.size()));
    v.add(static_cast<std::int64_t>(m.finishingQueue.size()));
    v.add(m.sampleRate).add(m.analysisRate).add(m.analysisFactor).add(m.previousRate);
    // A negative firstInput means no input yet and is logged as -1 instead of a time. Otherwise
    // frames become seconds: 24000 at 48000 Hz gives 0.5.
    v.addReal(firstInput < 0 ? -1.0 : static_cast<double>(firstInput) / secondsRate);
    v.add(prep.kitRoutingLatency > 0 ? 1 : 0).add(prep.inputMode.kitRoutingEngaged ? 1 : 0).add(prep.kitRoutingLatency);
    v.add(probe.firstOutput.load(relaxed)).add(probe.playStart.load(relaxed));
    v.add(rooms.host.araBound ? 1 : 0);  // the planner works only once the ARA binding finished
    v.add(rooms.host.isNonRealtime() ? 1 : 0);
    // Both branches add three values, so the event has the same length with and without a worker.
    // The load average is kept in thousandths: 250 is logged as 0.25.
    if (worker != nullptr)
        v.add(worker->latencySamples()).add(worker->phase.load()).addReal(worker->rtfAveragePermille.load() / 1000.0);
    else
        v.add(-1).add(-1).addReal(-1.0);
    sink.event(event::inputSnapshot, v);
}

// Step 15: the kit-mode health report, at most every 2 s while the full-kit
// path's blocks are counted.
void ProcessorPollCalls::logKitHealth(double nowMs)
{
    block::BlockState& b = rooms.blocks.state;
    render::BlockDiagnostics& d = b.diagnostics;
    if (!(nowMs - healthAt > 2000.0) || inputModeRaw(rooms.params) < 1.5f || rooms.engine.warmUp == 0)
        return;
    // Returns before healthAt is set, so an idle stretch does not use up the two-second pace and
    // the first counted block can be reported at the next call.
    if (d.blocksWithStems.load(relaxed) == 0 && d.blocksWithoutStems.load(relaxed) == 0)
        return;
    healthAt = nowMs;
    prepare::Preparation& prep = rooms.preparation;
    auto* worker = prep.rtWorker.get();
    const render::RenderEngine& engine = rooms.engine.renderEngine;
    const render::FullKitPublished& pub = b.fullKit.published;

    // The counters are taken whether or not the log is on, so a later report
    // counts from here.
    diag::EventValues v;
    // exchange reads and clears in one step. A separate load and store could lose a hit counted
    // between them.
    for (auto& hits : d.laneHits)
        v.add(hits.exchange(0));
    for (const LaneEngine& e : engine.lanes)
        v.add(e.layerStates[0] != nullptr ? 1 : 0);
    // These two counts cover the time since the last report, and clearing them also re-arms the
    // early return above, which waits for new blocks.
    v.add(d.blocksWithStems.exchange(0)).add(d.blocksWithoutStems.exchange(0));
    v.add(rooms.host.reportedLatency);
    v.add(worker != nullptr ? worker->takeOverruns() : -1);
    v.add(d.blocksOwed.exchange(0));
    // The lanes' detection settings changes, a count for the life of the lanes.
    std::int64_t settingsChanges = 0;
    for (const LaneEngine& e : engine.lanes)
        settingsChanges += static_cast<std::int64_t>(e.render.settingsChanges.load(relaxed));
    v.add(settingsChanges);
    v.add(prep.kitClassifier.hitsEmitted.load());
    // These counters are only loaded, never cleared here, so the event mixes running totals with
    // the per-report counts taken by exchange. Two reports have to be subtracted to get an
    // interval from these.
    for (const auto* c : {&pub.leaves, &pub.underrunEpisodes, &pub.underrunFrames, &pub.liveFrames, &pub.validBlocks,
                          &pub.invalidBlocks, &pub.modelRestarts})
        v.add(static_cast<std::int64_t>(c->load(relaxed)));
    v.add(d.blocksAfterJump.exchange(0));
    // Frames the render worker delivered to the voices since the rebuild.
    v.add(static_cast<std::int64_t>(engine.worker.framesDelivered.load(relaxed)));
    v.add(prep.kitClassifier.secondStageInfo[0]).add(prep.kitClassifier.secondStageInfo[1]);
    // Each branch adds three values, so the fields that follow keep their positions when there is
    // no worker.
    if (worker != nullptr) {
        v.addReal(worker->rtfAveragePermille.load() / 1000.0).addReal(worker->rtfPeakPermille.load() / 1000.0);
        v.add(static_cast<std::int64_t>(worker->escalationCounter.load()));
    } else {
        v.addReal(-1.0).addReal(-1.0).add(-1);
    }
    v.add(pub.state.load(relaxed)).add(prep.kitProgress.modelledFrames.load()).add(prep.kitActive.load() ? 1 : 0);
    if (worker != nullptr) {
        v.add(worker->currentThreads.load()).add(worker->maxThreads.load()).add(worker->engineKernelLevel.load());
        v.add(worker->deepSilence.load() ? 1 : 0).add(static_cast<std::int64_t>(worker->modelXruns.load()))
            .add(worker->xrunTotal.load());
    } else {
        // Six placeholders stand for the six worker values of the other branch. Adding a value
        // there means raising this count as well.
        for (int k = 0; k < 6; ++k)
            v.add(-1);
    }
    PollFeeds& feeds = b.pollFeeds;
    const std::string laneLine = laneHealthLine(feeds.laneHealth);
    const EventSink sink = diagSink();
    if (sink.event)
        sink.event(event::kitHealth, v);
    if (sink.line)
        sink.line(laneLine);
    // Called even with an empty sink, so the read position moves on and old details do not fill
    // the log once it is switched on.
    drainDetails(feeds.details, detailRingRead, sink);
    std::array<render::PhaseLog*, 6> phaseLogs{};
    for (std::size_t l = 0; l < 6; ++l)
        phaseLogs[l] = &rooms.engine.renderEngine.lanes[l].phaseLog;
    drainLaneValues(phaseLogs, sink);
    if (sink.line) {
        // Entries 0 to 5 are the lanes' own kits, 6 to 11 the kit strip's paths and 12 the single
        // pending path; strip path 2, for example, lands in entry 8. Without a kit load object the
        // entries stay empty, but the line is still written.
        std::array<std::string, 13> slots{};
        if (const state::KitLoadRoad* road = rooms.engine.kitLoads.get()) {
            for (int lane = 0; lane < 6; ++lane) {
                const auto& kit = road->laneKit(lane);
                slots[static_cast<std::size_t>(lane)] = kit.hasPath ? kit.path : std::string();
            }
            for (std::size_t k = 0; k < 6; ++k)
                slots[6 + k] = road->kitStripPaths[k];
            slots[12] = road->singlePendingPath;
        }
        std::string names;
        const int strip = prepare::isFullKit(rooms.params.inputModeValue) ? 1 : 0;
        const std::string line = describeKitSlots(event::kitSlots, strip, prep.inputMode.inputLane, slots, names);
        sink.line(joinTextAndDetail(line, names));
    }
}

// The decisions member holds what must last between drains, and the call is made with the log off
// too, so the ring does not build up a backlog.
void ProcessorPollCalls::drainDecisionRing() { drainDecisions(rooms.blocks.state.pollFeeds.decisions, decisions, diagSink()); }

void ProcessorPollCalls::logLaneTiming() { claimLaneTimings(rooms.blocks.state.pollFeeds.laneTiming, diagSink()); }

void ProcessorPollCalls::drainTriggerRing()
{
    PollFeeds& feeds = rooms.blocks.state.pollFeeds;
    // The blend is read through a callback for the lane of each record. The lane is clamped before
    // it is used, and because the parameter cells are cached, a read costs one atomic load instead
    // of a lookup by name.
    drainTriggers(feeds.triggers, feeds.triggerDrops, triggerRingRead, inputModeIndex(inputModeRaw(rooms.params)),
                  [this](int lane) { return static_cast<double>(laneBlend(std::clamp(lane, 0, 5), -1.0f)); }, diagSink());
}

// Step 18: the model waits of the non-realtime catch-up: waits, time-outs,
// park time-outs, with the longest wait as the fourth of the group.
void ProcessorPollCalls::logKitPathCounters()
{
    const block::BlockCounters& c = rooms.blocks.state.counters;
    const std::array<std::int32_t, 3> now{static_cast<std::int32_t>(c.modelWaits.load(relaxed)),
                                          static_cast<std::int32_t>(c.modelWaitTimeouts.load(relaxed)),
                                          static_cast<std::int32_t>(c.parkTimeouts.load(relaxed))};
    // Only the three counts decide whether an event is due. The longest wait travels with them, so
    // a change in it alone is not reported. In the event it stands second, between the waits and
    // the time-outs.
    if (!takeChange(kitModelCountersSeen, now))
        return;
    if (const EventSink sink = diagSink(); sink.event)
        sink.event(event::kitPathCounters, diag::EventValues()
                                               .add(now[0])
                                               .add(static_cast<std::int32_t>(c.longestModelWaitMs.load(relaxed)))
                                               .add(now[1])
                                               .add(now[2]));
}

// Step 30, after a stall reset: how long the audio side has been quiet, the
// host blocks seen and the blocks abandoned mid-wait.
void ProcessorPollCalls::logAudioStall()
{
    const block::BlockState& b = rooms.blocks.state;
    const std::int64_t alive = b.audioAliveMicros.load(relaxed);
    std::int64_t sinceMs = 0;
    // Time is measured only between blocks and once a block has left a time stamp; otherwise 0 is
    // logged. The stamp must be on the monotonic clock in microseconds: now 5250000 and alive
    // 5000000 give 250 ms, and anything under a millisecond becomes 0.
    if (b.inBlock.load() == 0 && alive != 0)
        sinceMs = (static_cast<std::int64_t>(platform::monotonicNanos() / 1000u) - alive) / 1000;
    if (const EventSink sink = diagSink(); sink.event)
        sink.event(event::audioStall, diag::EventValues()
                                          .add(sinceMs)
                                          .add(static_cast<std::int64_t>(b.counters.calls.load(relaxed)))
                                          .add(static_cast<std::int64_t>(b.counters.abandoned.load(relaxed))));
}

// Step 30: the abandoned-block count, and the longest block time (µs) with the
// block's nominal length and the host block count.
void ProcessorPollCalls::logStreamCounters()
{
    const block::BlockState& b = rooms.blocks.state;
    const EventSink sink = diagSink();
    const auto abandoned = static_cast<std::int64_t>(b.counters.abandoned.load(relaxed));
    // The comparison stays outside the sink test, so the seen count also advances while the log is
    // off.
    if (takeChange(stallValueSeen, abandoned)) {
        if (sink.event)
            sink.event(event::stallValue, diag::EventValues().add(abandoned));
    }
    // Milliseconds are rounded to whole microseconds, 2.5 to 2500, so the change test below
    // compares integers instead of floats.
    const std::int64_t x = std::llround(static_cast<double>(b.peakBlockMs.load(relaxed)) * 1000.0);
    const std::int64_t a = b.blockDurationMicros.load(relaxed);
    // A change in either the nominal length or the peak sends both. The host block count is logged
    // but not compared, since it grows with each block and would make the event due on nearly
    // every call.
    if (!takeChange(spreadSeen, {a, x}))
        return;
    if (sink.event)
        sink.event(event::blockSpread, diag::EventValues().add(x).add(a).add(static_cast<std::int64_t>(b.counters.calls.load(relaxed))));
}

// Step 33: the map session's passes: attach passes, failed glue passes and
// commits, with the re-pass flag.
void ProcessorPollCalls::logPassCounters()
{
    const map::MapSession& m = rooms.services.trackMap;
    const auto first = static_cast<std::int64_t>(m.attachPasses);
    const auto third = static_cast<std::int64_t>(m.commitCounter);
    // Only attach passes and commits are compared. A failed glue pass or a raised re-pass flag on
    // its own sends nothing and shows up with the next change of those two.
    if (!takeChange(passCountersSeen, {first, third}))
        return;
    if (const EventSink sink = diagSink(); sink.event)
        sink.event(event::mapPasses, diag::EventValues()
                                         .add(first)
                                         .add(static_cast<std::int64_t>(m.gluePassesFailed))
                                         .add(third)
                                         .add(m.repassNeeded));
}

}  // namespace kv6::poll
