#pragma once
// The poll's calls as the processor makes them: forwards to the processor,
// its rooms and the neighbours' code. Calls whose callee is not built yet do
// nothing and never report success.
//
// Threads: message thread only.
#include "processor/poll/MapPassHost.h"
#include "processor/poll/PollCalls.h"
#include "processor/poll/PollDiagnostics.h"
#include "processor/poll/PollEvents.h"
#include "processor/poll/PollRoom.h"
#include "audio/snapshot/LaneSettings.h"

#include <atomic>
#include <functional>

namespace kv6::standalone {
class StandaloneWorkflow;
}

namespace kv6::poll {

// What only the processor itself can do for the poll.
struct ProcessorHooks {
    std::function<void(bool)> runPendingRestore;
    std::function<void()> updateHostDisplayParameterInfo;
    std::function<void()> updateHostDisplayState;  // the host's notice that non-parameter state changed
    std::function<void()> hostProbe;               // identifies the host application again
    std::function<void(int, int)> setReportedLatency;  // samples, reason
    std::function<void()> drainBlockEvents;           // the audio thread's events and load reports
    std::function<void()> refreshHostTimeMap;
    std::function<standalone::StandaloneWorkflow*()> workflow;  // the file workflow's room, null until made
    std::function<void()> standaloneKitPass;          // the standalone kit pass's poll step
    std::function<std::uint64_t()> restoreCount;      // state restores handled so far
    std::function<std::int64_t()> processorAddress;   // the processor as the log names it
    std::function<void()> araRegionWarmUp;            // the reader tables and the regions' warm-up
    std::function<void()> araPlanWarmUp;              // the ARA change planner's tick
    std::function<void()> araSpanRerun;               // a re-run owed for ranges not settled
    std::function<std::int64_t()> araTransportPosition;  // the document's transport position, -1 unknown
};

class ProcessorPollCalls final : public PollCalls {
public:
    // Message thread; no lock.
    ProcessorPollCalls(ProcessorHooks hooks, PollRooms rooms);

    void runPendingRestore(bool notify) override;
    void updateHostDisplayParameterInfo() override;
    void logBlockTiming() override;
    void pollAraPlayback() override;
    void flushHostDisplayUpdate() override;
    void araPlanWarmUp() override;
    void standaloneKitPassIfWanted() override;
    void pollInputMode() override;
    std::array<PolarityLaneView, 6> polarityViews() override;
    void restorePolarity(const PolarityRestore& restore) override;
    void logIrChange(std::int32_t sum) override;
    void writeStatusLines() override;
    void refreshHostTimeMap() override;
    void syncLaneArticulation(bool force) override;
    void pollDiagnostics() override;
    void drainLoadMeter() override;
    void blendWatch(double nowMs) override;
    void kitThresholdWatch() override;
    void logRenderCounters() override;
    void laneFilterWatch() override;
    void sfFillPoll() override;
    void logInputSnapshot(double nowMs) override;
    void logKitHealth(double nowMs) override;
    void drainDecisionRing() override;
    void logLaneTiming() override;
    void drainTriggerRing() override;
    void logKitPathCounters() override;
    void logSingleLaneOff(bool off, std::int64_t request) override;
    void prepareLaneIr(int lane, float lengthFraction) override;
    void selectLaneIr(int lane, std::int32_t selection) override;
    void collectRetired() override;
    void followHostWindow() override;
    void pollSnapshot() override;
    std::uint32_t takeHostedChangeFlags() override;
    void mirrorHostedGains() override;
    void collectLaneSettings(int lane) override;
    void applyPendingRebuild(int lane, std::int64_t position, std::pair<std::int64_t, std::int64_t> loop) override;
    void rebuildEngine(int a, int b, int c) override;
    bool takeRebuildRequest() override;
    AraSession araSession() override;
    void takeRepassRequest() override;
    void moveAraWindows(const AraWindows& windows, std::pair<std::int64_t, std::int64_t> loop) override;
    bool resetAfterAudioStall(std::int64_t nowMicros) override;
    void logAudioStall() override;
    void logStreamCounters() override;
    void applyPass() override;
    bool tomsHaveAnalysis() override;
    TomFitKey tomFitKey() override;
    void fitTomSplits(bool fit, std::int32_t reason) override;
    void drainBlockHistory(double steadySeconds) override;
    void logPassCounters() override;
    void setReportedLatency(int samples, int reason) override;
    bool waitsForLaterTick() override;

    // The processor's map run host (the poll's). Message thread.
    map::MapRunHost& mapRunHost() noexcept { return passHost; }

private:
    ProcessorHooks hooks;
    PollRooms rooms;
    MapPassHost passHost{rooms};
    render::TriggerFrontEnd collected{};  // step 28: the lane's settings for its rebuild
    const std::atomic<float>* tomsDetailValue = nullptr;  // "toms.det.detail", found on first use
    // The "pmix.ch<i>.gain" values, found on first use, and the values last mirrored
    // (64, the parameters' default, before any).
    std::array<const std::atomic<float>*, 16> pluginMixValues{};
    std::array<float, 16> pluginMixSeen{64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};
    bool pluginMixFound = false;
    // The poll diagnostics' own state.
    AraReportState araReport;
    HostDisplayUpdate displayUpdate;
    DiagnosticPoll diagPoll;

    // This tick's reading of the opt-in log: pollDiagnostics takes it (step 7), every
    // later step and the block events' drain use it.
    bool loggingOn = false;
    // Where this tick's diagnostic events go: nowhere while the log is off, so the
    // "seen" state and the rings still move on and nothing old floods a later start.
    EventSink diagSink() const;
    // The lane's blend, or `missing` without the parameter. The six cells are found on
    // first use: the trigger drain reads one per record.
    float laneBlend(int lane, float missing);
    std::array<const std::atomic<float>*, 6> blendValues{};
    bool blendFound = false;
    bool laneHasKit(int lane) const;
    bool originalOn();

    // The events' "seen" state.
    BlendWatch blend;
    std::array<std::int64_t, 3> renderCountersSeen{};
    double snapshotAt = 0.0;
    std::int64_t snapshotCounterSeen = 0;
    double healthAt = 0.0;
    DecisionDrain decisions;
    std::uint32_t triggerRingRead = 0;
    std::uint32_t detailRingRead = 0;
    std::array<std::int32_t, 3> kitModelCountersSeen{};
    std::int64_t stallValueSeen = 0;
    std::array<std::int64_t, 2> spreadSeen{};
    std::array<std::int64_t, 2> passCountersSeen{};
    const std::atomic<float>* originalValue = nullptr;  // "original", found on first use
    bool originalFound = false;
};

}  // namespace kv6::poll
