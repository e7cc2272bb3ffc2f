#pragma once
// The processor's 33 ms message-thread poll: one tick runs the upkeep outside
// the audio thread in a fixed order, and the room keeps what the tick owns
// (last-seen copies, debounce stamps, retire lists, the duration statistics).
//
// Threads: message thread only (the processor's timer). The tick never waits
// for the audio thread: the few calls that need the callback lock take it with
// a try-enter and, when it is busy, leave their step for the next tick.
#include "processor/poll/PollCalls.h"
#include "processor/poll/PollClock.h"
#include "processor/poll/PollPace.h"
#include "processor/poll/PollRoutines.h"
#include "processor/poll/PolarityMemory.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace kv6 {
struct EngineCore;
class ProcessorParameters;
struct SharedServices;
namespace host {
class HostAdapters;
}
namespace block {
struct BlockEngine;
}
namespace prepare {
class Preparation;
}
}  // namespace kv6

namespace kv6::poll {

// Duration statistics of the poll itself: every tick (the short ARA tick too).
struct PollStats {
    std::uint32_t ticks = 0;
    double totalMs = 0.0;
    double longestMs = 0.0;
};

// The processor's rooms the tick works on.
struct PollRooms {
    EngineCore& engine;
    ProcessorParameters& params;
    host::HostAdapters& host;
    SharedServices& services;
    block::BlockEngine& blocks;
    prepare::Preparation& preparation;
};

class PollRoom {
public:
    // Message thread; allocates. calls and clock must outlive the room.
    PollRoom(PollRooms rooms, PollCalls& calls, PollClock& clock);
    ~PollRoom();

    // One tick, in its fixed order. Nothing leaves it: a step whose callee
    // throws ends with a logged event and the later steps still run.
    // Message thread; try-locks the callback lock; allocates.
    void tick() noexcept;

    // Message thread; no lock.
    const PollStats& stats() const noexcept { return pollStats; }

    // After a tick of the processor's timer: the period it is to run at from now (see
    // PollPace). Message thread; no lock.
    int nextPeriodMs();
    // The tick's rate: host calls that start work wake it (PollPace::wake). Any thread.
    PollPace pace;

    // Carries the lanes' and layer slots' automatic polarity decisions over to
    // the same kit when it comes back (step 4; kit loading calls it too).
    // Message thread; takes the callback lock with a try-enter (busy: nothing
    // restored this time); allocates.
    void rememberPolarityDecisions();

    // Raised when the host should re-read the parameter list. Any thread, wait-free.
    std::atomic<bool> hostDisplayPending{false};
    // The lanes' and slots' polarity memory; the state format saves it. Message thread.
    PolarityMemory polarity;
    // Feed buffers the standalone workflow replaced; it appends, the poll
    // releases. Message thread.
    std::vector<RetiredFeedBuffer> retiredFeedBuffers;

private:
    // The ordinary tick's steps 4 to 33 (the ARA light tick is inline in tick()).
    void ordinaryTick(double now);
    // Runs one step; an exception ends it with a logged event. Message thread.
    template <typename F>
    void guarded(int step, F&& body) noexcept;

    // The host time map: its owner lands it in the MIDI area.

    // Runs body with the callback lock held when a try-enter gets it; false
    // when the audio thread holds it (the step waits for the next tick).
    template <typename F>
    bool withCallbackLock(F&& body);

    void irChangeEvent();
    void singleLaneOffTransition();
    void laneReverbParameters();
    void mapTuningValues();
    void mapSteps(double now);
    void araWindowOrStall();
    void tomSplitFit();
    void reportLatency();
    // For the pace: a digest of what the tick watches (what blocks carry: the meters,
    // hits, events, the transport; parameter values, kits, the map session), and whether
    // anything waits for a later tick.
    std::uint64_t watchedDigest() const;
    bool workWaits();

    // ---------------------------------------------------------------------------------------------
    // Worker steps (bodies in PollWorkerSteps.cpp).
public:
    // The kit classifier's progress as the editor reads it, copied by step 20.
    struct KitProgressMirror {
        bool progressing = false;  // blocks rendered with the worker moved in the last 8 ticks
        std::array<std::uint64_t, 4> counters{};
        std::array<std::int32_t, 3> record{};
    };
    // Message thread; no lock.
    const KitProgressMirror& mirroredKitProgress() const noexcept { return kitProgress; }
    // Whether step 19 last found extra routing latency. Message thread; no lock.
    bool routingLatencyApplies() const noexcept { return routingLatencyRecorded; }
    // The id of the model last taken from the worker (0: none, or the worker
    // moved on to a model it had no bytes for). Message thread; no lock.
    std::uint64_t lastTakenModel() const noexcept { return lastTakenModelId; }

private:
    // Step 14: the model worker's state and the hand-over of its in-memory model to the classifier.
    void workerStatusAndHandOver(double now);
    // Step 14's end: once the classifier's kit model is ready and carries model 2, the lanes'
    // onset networks built from it and offered to the six-lane pass (again after the pass
    // is prepared anew). A model without model 2 offers nothing, or, after one that had
    // streams, a set without a model that takes them away.
    void offerLaneStreamsOfKitModel();
    // Step 16: the 2000 ms keep-alive (takeOverruns), restart, activation flag.
    void workerKeepAlive(double now);
    // Step 17: the kit activity history and its debounce into kitActive.
    void kitActivity(double now);
    // Step 19: the worker flags for the render, kit routing, "kv6-t06" start and stop;
    // and, once per entry into Kit mode, event 0x0265 when the worker cannot run there.
    void workerFlagsAndRouting(double now);
    // After step 19: whether Kit mode's start has settled, for the offline blocks that
    // wait for it (Preparation::kitModeSettled).
    void publishKitModeSettled();
    // Step 20: the kit progress mirror.
    void kitProgressMirror(double now);
    // Runs a call that may start a classifier thread (5 the loader, 6 the
    // real-time thread). When the thread cannot be created, logs event 0x0534
    // and leaves the classifier alone until the next preparation. Nothing runs
    // while that latch is set. True when the call ran through.
    bool classifierCall(int thread, const std::function<void()>& call);

    double modelLookStamp = -1.0e9;  // when workerKeepAlive last looked for a copied-in stem model
    // State of the worker steps. kitActive, kitRoutingHold, kitRoutingLatency,
    // modelHandedOver, kitRoutingEngaged (inputMode.kitRoutingEngaged) and the
    // classifier-unavailable latch live in Preparation, which resets them at
    // preparation and which the render reads.
    std::int32_t rtStatus = 0;  // 0 idle, 1 starting, 2 running, 3 failed
    std::uint64_t handedModelId = 0;
    std::uint64_t lastTakenModelId = 0;
    bool modelReported = false;
    // What the lanes' streams were last built for: the classifier's load, the pass, its rate
    // and largest block.
    struct LaneStreamsFor {
        std::uint64_t generation = 0;
        const void* pass = nullptr;
        double rate = 0.0;
        std::int32_t maxBlock = 0;
        bool operator==(const LaneStreamsFor&) const = default;
    } laneStreamsFor;
    bool laneStreamsOffered = false;  // the last set offered carried a model
    double keepAliveStamp = 0.0;
    struct KitActivityEntry {
        double timeMs = 0.0;
        std::int64_t modelledFrames = 0;
        std::int64_t inputFrames = 0;
    };
    std::deque<KitActivityEntry> kitActivityHistory;  // at most 128 entries
    bool kitActivityPending = false;                   // a change of kitActive waits out its debounce
    double kitActivityPendingMs = 0.0;
    double kitTimeMs = 0.0;                            // accumulated kit time
    double kitTimeStampMs = 0.0;
    bool kitTimeStamped = false;
    std::uint64_t kitTimeBlocks = 0;
    bool kitRanLatch = false;
    bool routingLatencyRecorded = false;
    bool kitSilenceLogged = false;  // this stay in Kit mode has said why its lanes are silent
    std::uint64_t progressBlocks = 0;
    std::int32_t progressUnchanged = 0;
    KitProgressMirror kitProgress;
    // End of the worker steps' state.
    // ---------------------------------------------------------------------------------------------

    // State of the poll's own steps.
    std::int32_t irChangeSum = 0;
    AraWindows araWindows;
    std::pair<std::int64_t, std::int64_t> araLoop{-1, -1};
    std::int64_t araPosition = -1;
    bool stallReported = false;
    TomFitKey tomFitKey;
    std::array<int, 6> verbSizeRows{};
    std::array<int, 6> variationRows{};
    const std::atomic<float>* tomFitValue = nullptr;

    PollRooms rooms;
    PollCalls& calls;
    PollClock& clock;
    PollStats pollStats;
};

}  // namespace kv6::poll
