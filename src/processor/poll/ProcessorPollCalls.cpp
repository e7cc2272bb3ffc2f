/*
 * Forwards the poll's steps to whatever owns the work: the processor's hooks, the rooms, or free
 * functions of the neighbouring modules. Flags, counters and settings travel from the engine,
 * block and map rooms into small value structs, and results go back as flags, gains or calls on
 * those rooms. State that must last from one tick to the next, such as looked-up parameter cells
 * and report state, stays in the object. Some calls depend on order: a lane's settings are
 * collected before its pending rebuild is applied, and the log switch is read before the
 * diagnostic steps that use it.
 */
#include "processor/poll/ProcessorPollCalls.h"

#include "audio/Diag.h"
#include "processor/block/TransportStall.h"
#include "processor/prepare/Preparation.h"
#include "processor/core/EngineCore.h"
#include "processor/core/ProcessorParameters.h"
#include "processor/host/HostIdentity.h"
#include "processor/shared/SharedServices.h"
#include "standalone/Workflow.h"
#include "analysis/map/signal/TomSplitFit.h"
#include "audio/ir/ReverbState.h"
#include "audio/chain/ConvolutionReverb.h"
#include "audio/voices/LaneInstruments.h"
#include "format/instruments/Instrument.h"
#include "hosting/KVPluginHost.h"
#include "platform/Clock.h"
#include "runtime/ProductVersion.h"

#include <bit>
#include <mutex>

namespace kv6::poll {

namespace event {
inline constexpr std::uint16_t singleLaneOff = 0x0133;
inline constexpr std::uint16_t irChange = 0x0540;
}  // namespace event

ProcessorPollCalls::ProcessorPollCalls(ProcessorHooks h, PollRooms r) : hooks(std::move(h)), rooms(r) {}

// Called without a test, as are the host display, time map, event drain and latency hooks, so
// these must be set at construction: calling an empty std::function throws std::bad_function_call.
// Hooks that may be absent are tested at their call.
void ProcessorPollCalls::runPendingRestore(bool notify) { hooks.runPendingRestore(notify); }

void ProcessorPollCalls::updateHostDisplayParameterInfo() { hooks.updateHostDisplayParameterInfo(); }

void ProcessorPollCalls::logBlockTiming()
{
    block::BlockState& b = rooms.blocks.state;
    render::StartWindowInput in;
    in.sampleRate = rooms.engine.sessionRate;
    in.latency = rooms.host.audioLatency.load();
    in.standalone = rooms.host.isStandalone();
    in.reaper = rooms.host.hostIsReaper;
    in.anticipativeThread = b.anticipativeThread;  // diagnostic only: read without a lock
    in.reaperTiming = b.reaperTiming;
    // The callee gets a pointer to this string, so it has to be a local that outlives the call. An
    // unknown host name is passed as a null pointer rather than as empty text.
    const std::string hostText = rooms.host.hostName.toStdString();
    if (poll::logBlockTiming(b.hostFeed, b.traceSeen, in, rooms.host.hostName.isNotEmpty() ? &hostText : nullptr,
                             juce::Time::currentTimeMillis(),
                             static_cast<std::int64_t>(platform::monotonicNanos() / 1000u))
        && hooks.hostProbe)
        hooks.hostProbe();
}

void ProcessorPollCalls::pollAraPlayback()
{
    // The warm-up hook runs before the statistics are read, so the report below already reflects
    // anything it changed.
    if (hooks.araRegionWarmUp)
        hooks.araRegionWarmUp();
    const block::AraPlaybackStats& st = rooms.blocks.state.araStats;
    AraReport r;
    // Each value is loaded on its own while blocks may still be counted, so the set can mix two
    // neighbouring blocks. That is enough for a report but not for a decision.
    r.rendered = st.playedSamples.load();
    r.firstAudible = st.firstAudible.load();
    r.counters = {st.noRendererBlocks.load(), -1, st.silentBlocks.load(), st.stoppedBlocks.load(),
                  st.nonRealtimeBlocks.load()};
    r.peaks = {st.stoppedPeak.load(), st.playingPeak.load()};
    // Diagnostic only: the stage's copy of the host's playing flag (the feed's own is
    // the audio thread's).
    const bool playing = (rooms.engine.renderEngine.stage.transportPlaying.load(std::memory_order_relaxed) & 1u) != 0;
    poll::reportAraPlayback(araReport, rooms.host.araRole, playing, r, rooms.engine.sessionRate,
                            juce::Time::getMillisecondCounterHiRes());
}

void ProcessorPollCalls::flushHostDisplayUpdate()
{
    poll::flushHostDisplayUpdate(displayUpdate, rooms.host.changeFlags, juce::Time::getMillisecondCounterHiRes(),
                                 hooks.updateHostDisplayState);
}
void ProcessorPollCalls::araPlanWarmUp()
{
    if (hooks.araPlanWarmUp)
        hooks.araPlanWarmUp();
}
void ProcessorPollCalls::standaloneKitPassIfWanted()
{
    if (hooks.standaloneKitPass)
        hooks.standaloneKitPass();
}

void ProcessorPollCalls::pollInputMode() { rooms.preparation.pollInputMode(); }

// Builds a fresh copy of each lane's polarity decision, together with the identity of the kit it
// belongs to. restorePolarity is the way back: it writes the same two kinds of decision, the
// lane's own and a layer slot's.
std::array<PolarityLaneView, 6> ProcessorPollCalls::polarityViews()
{
    std::array<PolarityLaneView, 6> views;
    const render::RenderEngine& engine = rooms.engine.renderEngine;
    for (int lane = 0; lane < 6; ++lane) {
        const auto l = static_cast<std::size_t>(lane);
        const LaneEngine& e = engine.lanes[l];
        PolarityLaneView& v = views[l];
        // The kit pointer is loaded once into a local, so the name and the sample count come from
        // the same kit even if the cell is changed meanwhile. A lane without a kit gets identity
        // 0.
        const Instrument* kit = engine.kitCells->lanes[l].load();
        v.kitId = kit != nullptr ? kitIdentity(kit->name, static_cast<std::uint32_t>(kit->sampleCount)) : 0u;
        v.decided = e.polaritySet != 0;
        v.inverted = e.polarityInvert != 0;
        // The layer slots are the lane's stack entries: each entry's render state
        // carries its kit's identity and its own decision.
        for (std::size_t slot = 0; slot < e.layerStates.size(); ++slot) {
            const LaneEngine::RenderState* s = e.layerStates[slot];
            // Empty slots are left out, so a position in v.slots is not a slot number. With slots
            // 0 and 2 filled, the list has two entries, and the second one carries the number 2.
            if (s == nullptr || s->peer.instrument == nullptr)
                continue;
            v.slots.push_back({static_cast<std::uint8_t>(slot), s->peer.kitIdentity, s->peer.toggleValid != 0,
                               s->peer.toggleBit != 0});
        }
    }
    return views;
}

void ProcessorPollCalls::restorePolarity(const PolarityRestore& r)
{
    // The lane must be 0 to 5 and the slot below kLaneLayers, or nothing is written. A negative
    // slot passes on purpose: it selects the lane's own decision further down instead of a
    // layer's.
    if (r.lane < 0 || r.lane > 5 || r.slot >= render::kLaneLayers)
        return;
    LaneEngine& e = rooms.engine.renderEngine.lanes[static_cast<std::size_t>(r.lane)];
    if (r.slot >= 0) {
        LaneEngine::RenderState* s = e.layerStates[static_cast<std::size_t>(r.slot)];
        if (s == nullptr)
            return;
        s->peer.toggleBit = r.inverted ? 1 : 0;
        s->peer.toggleValid = 1;
        // The count is raised after the bit and its valid flag are written. A reader that acquires
        // the new count therefore finds the decision already in place; raising it first would
        // announce the old one.
        e.entryPolarityChanges[static_cast<std::size_t>(r.slot)].fetch_add(1);
        return;
    }
    // Same order as for a slot: the value, then the flag that marks it as decided, then the change
    // count.
    e.polarityInvert = r.inverted ? 1 : 0;
    e.polaritySet = 1;
    e.polarityChanges.fetch_add(1);
}

void ProcessorPollCalls::logIrChange(std::int32_t sum)
{
    // One bit per lane for each of the two noUsableIr flags. With the first flag set on lanes 0
    // and 3, first becomes 1 + 8 = 9.
    std::int64_t first = 0;
    std::int64_t second = 0;
    for (int lane = 0; lane < 6; ++lane) {
        const LaneEngine& e = rooms.engine.renderEngine.lanes[static_cast<std::size_t>(lane)];
        first |= (e.noUsableIr[0] != 0 ? 1 : 0) << lane;
        second |= (e.noUsableIr[1] != 0 ? 1 : 0) << lane;
    }
    audio::logEvent(event::irChange, {sum, first, second});
}

void ProcessorPollCalls::writeStatusLines()
{
    // Two cases end quietly here: no workflow hook at all, and a hook that returns null because
    // the workflow has not been made yet.
    if (standalone::StandaloneWorkflow* w = hooks.workflow ? hooks.workflow() : nullptr)
        w->writeStatusLines();
}

void ProcessorPollCalls::refreshHostTimeMap() { hooks.refreshHostTimeMap(); }
void ProcessorPollCalls::syncLaneArticulation(bool force) { rooms.preparation.syncLaneArticulation(force); }

void ProcessorPollCalls::pollDiagnostics()
{
    // The one reading of the opt-in log this tick: the later steps and the block
    // events' drain use this copy.
    loggingOn = diag::loggingEnabled();
    // Stored before the early return, so that switching the log off reaches the block side as well
    // as switching it on.
    rooms.blocks.state.diagLoggingOn.store(loggingOn ? 1 : 0, std::memory_order_relaxed);
    if (!loggingOn)
        return;
    const block::BlockState& b = rooms.blocks.state;
    DiagStatusValues status;
    status.processor = hooks.processorAddress ? hooks.processorAddress() : 0;
    status.wrapperType = static_cast<int>(rooms.host.wrapperType());
    status.blocks = b.counters.calls.load(std::memory_order_relaxed);
    status.renders = b.counters.renders.load(std::memory_order_relaxed);
    status.droppedRecords = b.capture.droppedRecords.load(std::memory_order_relaxed);
    status.lostEvents = b.events.overflowCount();
    const map::MapSession& m = rooms.services.trackMap;
    status.map = {m.mapLookAhead, static_cast<std::int64_t>(m.analysisRevision), static_cast<std::int64_t>(m.laneIndexResets)};
    status.restores = hooks.restoreCount ? hooks.restoreCount() : 0;
    // The host is described once, for the start line.
    juce::String hostText;
    // The host identity is looked up only until the start line has been logged; afterwards run()
    // gets an empty text.
    if (!diagPoll.diagStartLogged)
        hostText = juce::String(kProductVersion) + " " + host::currentHostIdentity().description;
    juce::AudioProcessorValueTreeState& tree = rooms.params.parameters;
    diagPoll.run(juce::Time::getMillisecondCounterHiRes(), status,
                 [&tree](const juce::String& id) { return tree.getRawParameterValue(id); }, hostText,
                 [](const std::string& line) { diag::appendLine(line); });
}

void ProcessorPollCalls::drainLoadMeter() { hooks.drainBlockEvents(); }

// The standalone re-analysis triggers (the diagnostic events are in ProcessorPollEvents.cpp).
void ProcessorPollCalls::kitThresholdWatch()
{
    if (standalone::StandaloneWorkflow* w = hooks.workflow ? hooks.workflow() : nullptr)
        w->kitThresholdWatch();
}
// The pre-chain watch is the standalone re-pass request rule.
void ProcessorPollCalls::laneFilterWatch()
{
    if (standalone::StandaloneWorkflow* w = hooks.workflow ? hooks.workflow() : nullptr)
        w->repassRequestRule();
}
void ProcessorPollCalls::sfFillPoll()
{
    if (standalone::StandaloneWorkflow* w = hooks.workflow ? hooks.workflow() : nullptr)
        w->sfFillPoll();
}

void ProcessorPollCalls::logSingleLaneOff(bool off, std::int64_t)
{
    // The request number is accepted but not logged. The event goes straight to audio::logEvent,
    // so loggingOn, which gates the events sent through diagSink, is not consulted here.
    audio::logEvent(event::singleLaneOff, {off ? 1 : 0, rooms.engine.warmUp == 0 ? 1 : 0, rooms.host.reportedLatency});
}

void ProcessorPollCalls::prepareLaneIr(int lane, float fraction)
{
    render::ConvolutionReverb& reverb = rooms.engine.renderEngine.lanes[static_cast<std::size_t>(lane)].laneReverb;
    {
        // The inner braces release irMutex before the preparation starts, so the lock covers just
        // the one input write. The order matters too: the fraction must be stored before the
        // preparation that is meant to use it.
        const std::lock_guard<std::mutex> lock(reverb.irMutex);
        reverb.irInputs.lengthFraction = fraction;
    }
    reverb::prepareLaneIr(reverb);
}

void ProcessorPollCalls::selectLaneIr(int lane, std::int32_t selection)
{
    // Works on the lane's synthMorph convolution, not on the laneReverb that prepareLaneIr
    // changes. The locking pattern is the same: store the input under the mutex, release it, then
    // act.
    render::ConvolutionReverb& morph = rooms.engine.renderEngine.lanes[static_cast<std::size_t>(lane)].synthMorph;
    {
        const std::lock_guard<std::mutex> lock(morph.irMutex);
        morph.irInputs.selection = selection;
    }
    reverb::selectLaneIr(morph, false);
}

void ProcessorPollCalls::collectRetired() { rooms.services.pluginHost.collectRetired(); }

void ProcessorPollCalls::followHostWindow() { rooms.services.pluginHost.followHostWindow(); }
void ProcessorPollCalls::pollSnapshot() { rooms.services.pluginHost.pollSnapshot(); }
std::uint32_t ProcessorPollCalls::takeHostedChangeFlags() { return rooms.services.pluginHost.takeChangeFlags(); }

void ProcessorPollCalls::mirrorHostedGains()
{
    KVPluginHost& h = rooms.services.pluginHost;
    // Returns before pluginMixSeen is touched, so a gain moved while no plug-in is loaded still
    // counts as changed and is written on a later tick with a plug-in present.
    if (h.current == nullptr)
        return;
    if (!pluginMixFound) {
        for (int i = 0; i < 16; ++i)
            pluginMixValues[static_cast<std::size_t>(i)] =
                rooms.params.parameters.getRawParameterValue("pmix.ch" + juce::String(i + 1) + ".gain");
        pluginMixFound = true;
    }
    // Only a value that moved is written: the mixer and a restore set the gains too.
    const int channels = std::min(16, h.outputNames.size());
    // Only channels the plug-in has outputs for are compared. The rest keep their old seen value,
    // so their pending changes are written once a plug-in with more outputs is loaded.
    for (int i = 0; i < channels; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const std::atomic<float>* v = pluginMixValues[k];
        const float raw = v != nullptr ? v->load() : 64.0f;
        // Compares bit patterns instead of floats. A NaN is unequal to itself as a float and would
        // be written again on every tick, overriding gains set elsewhere; as bits it matches after
        // the first time.
        if (std::bit_cast<std::uint32_t>(raw) == std::bit_cast<std::uint32_t>(pluginMixSeen[k]))
            continue;
        pluginMixSeen[k] = raw;
        // The parameter's centre of 64 maps to a gain of 0, with an eighth of a unit per step: 72
        // gives 1.0 and 0 gives -8.0. A missing parameter reads as 64, the initial seen value, so
        // it is never written.
        h.pmixGainDb[k].store((raw - 64.0f) * 0.125f, std::memory_order_relaxed);
    }
}

void ProcessorPollCalls::collectLaneSettings(int lane) { rooms.params.collectLaneSettings(collected, lane); }
void ProcessorPollCalls::applyPendingRebuild(int lane, std::int64_t position, std::pair<std::int64_t, std::int64_t> loop)
{
    // Uses the settings left in collected by the last collectLaneSettings call. That buffer is
    // shared by the lanes, so the collection for this lane has to come directly before, or another
    // lane's settings are applied.
    rooms.services.trackMap.applyPendingRebuild(lane, collected, position, loop.first, loop.second);
}

void ProcessorPollCalls::rebuildEngine(int a, int b, int c)
{
    // The casts keep just the low eight bits, so callers must stay within 0 to 255: 256 would
    // arrive as 0.
    rooms.services.trackMap.rebuildEngine(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c));
}

bool ProcessorPollCalls::takeRebuildRequest()
{
    std::uint8_t& requested = rooms.services.trackMap.rebuildRequested;
    // An input-mode switch during a warm-up leaves its rebuild to this poll.
    std::uint8_t& waited = rooms.preparation.inputMode.rebuildPending;
    // Either source is enough, and both flags are cleared together, so requests from both before
    // one poll lead to a single rebuild rather than two.
    if (requested == 0 && waited == 0)
        return false;
    requested = 0;
    waited = 0;
    return true;
}

PollCalls::AraSession ProcessorPollCalls::araSession()
{
    const map::MapSession& s = rooms.services.trackMap;
    AraSession out;
    // A prepared, enabled session follows the play position with its windows.
    out.followsPlay = s.prepared != 0 && s.enabled != 0;
    out.busy = s.busyRender != 0;
    // The lower bounds keep the caller's arithmetic valid whatever the session holds: the factor
    // is at least 1, and a negative look-ahead becomes 0. The position is -1 when no hook can
    // supply it.
    out.factor = std::max<std::int32_t>(s.analysisFactor, 1);
    out.lookAheadCount = std::max<std::int64_t>(s.mapLookAhead, 0);
    out.position = hooks.araTransportPosition ? hooks.araTransportPosition() : -1;
    return out;
}

// The kit threshold watch raises the session's re-pass flag when it cuts a
// lane's settled spans; under ARA the planner's re-run for unsettled ranges takes it up.
void ProcessorPollCalls::takeRepassRequest()
{
    std::uint8_t& needed = rooms.services.trackMap.repassNeeded;
    if (needed == 0)
        return;
    // Cleared before the hook runs, so a request raised during the re-run is kept for the next
    // poll. Without the hook the flag is still cleared and the request ends here.
    needed = 0;
    if (hooks.araSpanRerun)
        hooks.araSpanRerun();
}

// Only the session keeps the windows: no ARA job target reads them.
void ProcessorPollCalls::moveAraWindows(const AraWindows& windows, std::pair<std::int64_t, std::int64_t> loop)
{
    map::MapSession& s = rooms.services.trackMap;
    s.window1 = {windows.first.start, windows.first.end};
    s.window2 = {windows.second.start, windows.second.end};
    s.rangeStart = loop.first;
    s.rangeEnd = loop.second;
}

bool ProcessorPollCalls::resetAfterAudioStall(std::int64_t nowMicros)
{
    block::StallCheck check;
    // The check is enabled only once warmUp is non-zero. The callback lock is not taken here: its
    // functions and context are handed over for checkTransportStall to use.
    check.enabled = rooms.engine.warmUp != 0 ? 1 : 0;
    check.nonRealtime = rooms.host.isNonRealtime();
    check.nowMicros = nowMicros;
    check.lock = rooms.engine.callbackLockHooks.lock;
    check.unlock = rooms.engine.callbackLockHooks.unlock;
    check.context = rooms.engine.callbackLockHooks.context;
    return block::checkTransportStall(rooms.engine.renderEngine, rooms.blocks.state, check);
}

void ProcessorPollCalls::applyPass()
{
    // The capture flag is worked out again before each pass, because both the input mode and the
    // ARA binding can change between passes.
    map::MapSession& s = rooms.services.trackMap;
    // Live capture: Live or Drum input outside an ARA host.
    s.liveCapture = s.fullKit == 0 && !rooms.host.ara().isBoundToARA() ? 1 : 0;
    s.applyPass(passHost);
}

bool ProcessorPollCalls::tomsHaveAnalysis() { return rooms.services.trackMap.tomsLaneAnalysis(); }

TomFitKey ProcessorPollCalls::tomFitKey()
{
    const map::MapSession& s = rooms.services.trackMap;
    TomFitKey key;
    key.generations = {s.generation.load(), s.cancelGeneration, s.changeCounter};
    // The toms lane's detection detail override ("-1" keeps the detector's own):
    // another detail finds other tom hits.
    if (tomsDetailValue == nullptr)
        tomsDetailValue = rooms.params.parameters.getRawParameterValue("toms.det.detail");
    const float detail = tomsDetailValue != nullptr ? tomsDetailValue->load() : -1.0f;
    // Zero is a real override; only a negative value, or a missing parameter read as -1, leaves
    // the key without one. A changed detail therefore changes the key even when the generations
    // stay the same.
    if (detail >= 0.0f) {
        key.overrideOn = 1;
        key.overrideValue = detail;
    }
    return key;
}

void ProcessorPollCalls::fitTomSplits(bool fit, std::int32_t reason)
{
    if (rooms.engine.kitLoads == nullptr)
        return;
    const map::MapSession& s = rooms.services.trackMap;
    detect::TomSplitFit result;
    // Without a requested fit or a ready session, result stays default-constructed and is still
    // applied with the reason, so this call also serves to replace an earlier fit.
    if (fit && s.sessionReady == 1)
        result = detect::fitMapTomSplits(s.tomFitHits());
    rooms.engine.kitLoads->applyTomSplitFit(result, reason);
}

void ProcessorPollCalls::drainBlockHistory(double steadySeconds)
{
    map::MapSession& s = rooms.services.trackMap;
    // The caller counts in seconds and the history in milliseconds: 2.5 s is passed as 2500.0.
    s.blockHistory.drain(*s.historyRing, s.sampleRate, false, 0, steadySeconds * 1000.0);
}

void ProcessorPollCalls::setReportedLatency(int samples, int reason) { hooks.setReportedLatency(samples, reason); }

}  // namespace kv6::poll
