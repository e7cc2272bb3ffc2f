#pragma once
// The poll's calls into the rest of the processor and its neighbours, one
// function per callee in the order the tick makes them. The processor's
// implementation forwards to the real code; tests record the calls.
//
// Threads: message thread only. Calls marked "callback lock" expect the
// caller to hold it; the others take what they need themselves.
#include "processor/poll/PolarityMemory.h"
#include "processor/poll/PollRoutines.h"

#include <array>
#include <cstdint>
#include <utility>

namespace kv6::poll {

class PollCalls {
public:
    virtual ~PollCalls() = default;

    // Step 1: restores a parked state block if one waits. Locks, allocates.
    virtual void runPendingRestore(bool notify) = 0;
    // Step 2: the host re-reads the parameter list. No lock.
    virtual void updateHostDisplayParameterInfo() = 0;
    // Steps 3 and 7: a closed playback-start trace as events 0x0810 and 0x081D,
    // then the host probe. Steps 3 and 15: the ARA regions' warm-up and the ARA
    // playback report (0x0502, 0x0503). Steps 3 and 27: takes the change-flags
    // word and tells the host of the non-parameter changes, at most once a
    // second (0x0173 at most every 30 s). Lock the log; allocate.
    virtual void logBlockTiming() = 0;
    virtual void pollAraPlayback() = 0;
    virtual void flushHostDisplayUpdate() = 0;
    // Steps 3 and 27: the ARA planner's warm-up. Locks; allocates.
    virtual void araPlanWarmUp() = 0;

    // Step 4. The standalone kit pass; the input mode poll (callback lock).
    virtual void standaloneKitPassIfWanted() = 0;
    virtual void pollInputMode() = 0;
    // Step 4, polarity memory: the lanes' kits and decisions now (callback
    // lock), and a remembered decision written back (callback lock).
    virtual std::array<PolarityLaneView, 6> polarityViews() = 0;
    virtual void restorePolarity(const PolarityRestore& restore) = 0;
    // Step 5: event 0x0540 with the new sum. Locks the log.
    virtual void logIrChange(std::int32_t sum) = 0;
    // Step 7. Status lines; the lanes' articulation sync (callback lock);
    // the parameter change log and diagnostics.
    virtual void writeStatusLines() = 0;
    // Drains the host position ring into the tempo store and publishes the time map.
    virtual void refreshHostTimeMap() = 0;
    virtual void syncLaneArticulation(bool force) = 0;
    virtual void pollDiagnostics() = 0;
    // Step 8: the audio thread's events and load-meter records (event 0x0160). Locks the log.
    virtual void drainLoadMeter() = 0;
    // Steps 9 to 13: blend watch (0x0530), kit threshold and detail watch,
    // render counters (0x0150), lane filter-settings watch, standalone fill poll.
    virtual void blendWatch(double nowMs) = 0;
    virtual void kitThresholdWatch() = 0;
    virtual void logRenderCounters() = 0;
    virtual void laneFilterWatch() = 0;
    virtual void sfFillPoll() = 0;
    // Step 15, in order: input snapshot (0x0501), value changes, kit health
    // (0x0504-0x0508), decision ring (0x0510), lane timing (0x0203), trigger ring (0x0520).
    virtual void logInputSnapshot(double nowMs) = 0;
    virtual void logKitHealth(double nowMs) = 0;
    virtual void drainDecisionRing() = 0;
    virtual void logLaneTiming() = 0;
    virtual void drainTriggerRing() = 0;
    // Step 18: event 0x0533 when the kit-path counters changed.
    virtual void logKitPathCounters() = 0;
    // Step 21: event 0x0133 after a single-lane-off transition.
    virtual void logSingleLaneOff(bool off, std::int64_t request) = 0;
    // Step 22: the lane's IR at its length fraction; the lane's morph IR selection.
    // Lock the reverb's IR mutex; may allocate.
    virtual void prepareLaneIr(int lane, float lengthFraction) = 0;
    virtual void selectLaneIr(int lane, std::int32_t selection) = 0;
    // Step 24: frees the hosted chains no block can hold any more. Frees.
    virtual void collectRetired() = 0;
    // Step 25: the hosted plug-in's editor window follows the processor's editor
    // (re-attached, hidden, shown, opened again). Allocates when it opens one.
    virtual void followHostWindow() = 0;
    // Step 25: the hosted state snapshot, every 500 ms while the hosted editor
    // is shown and saves come from other threads. Allocates.
    virtual void pollSnapshot() = 0;
    // Step 26: the hosted plug-in's change flags since the last tick (then 0),
    // and the "pmix.ch<i>.gain" mirror into the hosted channel gains (a value that
    // moved since the last tick). No lock.
    virtual std::uint32_t takeHostedChangeFlags() = 0;
    virtual void mirrorHostedGains() = 0;
    // Steps 28 to 33 (map session prepared).
    virtual void collectLaneSettings(int lane) = 0;
    // The map session's pending-rebuild check of the lane's collected front
    // group at the last block position (at least 0) and the host loop.
    virtual void applyPendingRebuild(int lane, std::int64_t position, std::pair<std::int64_t, std::int64_t> loop) = 0;
    // Steps 21, 29 and 30: the map session's engine rebuild.
    virtual void rebuildEngine(int a, int b, int c) = 0;
    // Step 29: takes the map session's rebuild request, or the one an input-mode
    // switch left during a warm-up (true when either was set).
    virtual bool takeRebuildRequest() = 0;
    // Step 30, ARA: the session's view of the play position; moving the windows
    // raises the session's cancel byte, stores them with the loop pair and hands
    // them to the ARA job target.
    struct AraSession {
        bool followsPlay = false;
        bool busy = false;
        std::int64_t position = -1;
        std::int32_t factor = 1;
        std::int64_t lookAheadCount = 0;
    };
    virtual AraSession araSession() = 0;
    virtual void takeRepassRequest() = 0;
    virtual void moveAraWindows(const AraWindows& windows, std::pair<std::int64_t, std::int64_t> loop) = 0;
    // Step 30: ARA window or audio stall, then the counter events 0x0171 and 0x0172.
    // The stall check again under the render gate, at the poll's steady time;
    // true when it declared the transport stopped. Locks the callback lock.
    virtual bool resetAfterAudioStall(std::int64_t nowMicros) = 0;
    virtual void logAudioStall() = 0;
    virtual void logStreamCounters() = 0;
    // Step 31: the map session's apply pass.
    virtual void applyPass() = 0;
    // Step 32: whether the toms lane has analysis data, the fit's key now,
    // and the fit itself (collect the pitches, fit, apply with the reason).
    virtual bool tomsHaveAnalysis() = 0;
    virtual TomFitKey tomFitKey() = 0;
    virtual void fitTomSplits(bool fit, std::int32_t reason) = 0;
    // Step 33: the block history drain, then event 0x0301 on pass counter changes.
    virtual void drainBlockHistory(double steadySeconds) = 0;
    virtual void logPassCounters() = 0;
    // Steps 19, 21 and 33: the latency reported to the host. Locks the log.
    virtual void setReportedLatency(int samples, int reason) = 0;

    // After a tick: whether the calls have work due at a later tick that the room cannot
    // see (the opt-in log's lines). No lock.
    virtual bool waitsForLaterTick() { return false; }
};

}  // namespace kv6::poll
