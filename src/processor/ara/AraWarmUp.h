#pragma once
// The playback renderer's warm side: the warm readers refreshed under the
// model gate, the timeline pieces it plays, and the warm-ups that render the
// engine's pre-roll ahead of time on the warm pool's one thread (the loop
// bridge while the host plays a loop, the stopped-start warm-up, the AAX
// warm-up). Every job renders in chunks of at most 512 samples, each under a
// try-lock of the callback lock and inside the model gate as reader, and
// yields between chunks: the audio thread never waits for more than a chunk
// and never on the gate. What a job publishes goes into the block state's
// warm-up record, which the role-3 road adopts.
//
// Threads: the planner's steps run on the message thread; the jobs on the warm
// pool's thread. Counters are atomics.
#include "ara/RegionRender.h"
#include "audio/sources/SlotContracts.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kv6::block {
struct AraWarmUpRecord;
}
namespace kv6::ara {
struct AraRegionRecord;
}

namespace kv6::araside {

// A host loop in samples; a start below 0 or an end at or before it is no loop.
struct WarmLoop {
    std::int64_t start = -1;
    std::int64_t end = -1;
    bool valid() const noexcept { return start >= 0 && start < end; }
};

// p folded into the valid loop (positions at or past its end wrap); p itself
// otherwise. Any thread; pure, never overflows.
std::int64_t foldIntoLoop(std::int64_t p, WarmLoop loop) noexcept;
// The loop distance from p to q, both inside the valid loop, made
// non-negative. Any thread; pure.
std::int64_t loopDistance(std::int64_t p, std::int64_t q, WarmLoop loop) noexcept;

// The nearest-target search of the warm-up decision.
struct BridgeCandidates {
    bool looping = false;
    std::int64_t from = -1;  // the reference position
    WarmLoop loop;
    std::int64_t target = -1;  // -1: none yet
    std::int64_t distance = -1;
};
// Offers q: its distance from `from` (modulo the loop while looping and both
// lie in it, else plain and a negative one rejects q); q wins when there is no
// target yet or it is strictly nearer. Any thread; pure.
void considerBridgeTarget(BridgeCandidates& c, std::int64_t q) noexcept;

// A region's timeline bounds at the rate: start floor(t x rate + 0.5), end the
// same of max(t + d, t), raised to the start. Any thread; pure.
std::pair<std::int64_t, std::int64_t> regionSamples(const ara::AraPlaybackRegion6& region, double rate) noexcept;

// The timeline ranges the renderer plays.
struct PieceRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const PieceRange&) const = default;
};

// What the warm-up decision reads beyond the renderer (the planner fills it).
struct WarmFacts {
    bool aax = false;
    bool offline = false;                 // non-realtime processing
    bool classifierLatencyActive = false;
    bool modelWorkerRunning = false;      // the real-time model worker reports state 2
    bool modelStatusReady = false;        // the processor's model status is 2 or 3
    bool bound = false;                   // the document controller is bound
    std::uint64_t stateHash = 0;
    double stateHashChangedMs = 0.0;
    bool rendererPrepared = false;
    bool readersStale = false;
    bool analysing = false;               // an analysis job reads a source
    std::int64_t transportPosition = -1;
    bool transportPlaying = false;
    std::int64_t renderPosition = -1;
    bool renderPlaying = false;
    WarmLoop loop;
    std::int32_t loopCounter = 0;
    double rate = 0.0;
};

class AraWarmUp {
public:
    // What the warm side reaches of the processor. Every hook is called on the
    // message thread or a warm job's thread, never on the audio thread.
    struct Host {
        juce::CriticalSection* callbackLock = nullptr;
        block::AraWarmUpRecord* record = nullptr;  // the block state's warm-up record
        std::atomic<bool>* enabled = nullptr;      // warm jobs may run (set while prepared)
        std::unique_ptr<juce::ThreadPool>* pool = nullptr;  // the warm pool's slot
        std::function<ara::AraDocumentController6*()> controller;
        std::function<ara::AraPlaybackRenderer6*()> renderer;
        std::function<std::int64_t()> totalLatency;
        // planAheadRange(latency, from start, no position): the pre-roll.
        std::function<std::int64_t(std::int64_t latency)> planAheadRange;
        // renderAhead(position, count, loop start, loop end, linear).
        std::function<void(std::int64_t, int, std::int64_t, std::int64_t, bool)> renderAhead;
        std::function<void()> resetAheadRun;  // the block render's ahead run, back to none
        // Whether the engine has rendered the whole pre-roll of its last plan;
        // read under the callback lock.
        std::function<bool()> engineSettled;
        std::function<int()> maxBlock;
        std::function<int()> scratchSamples;
        std::function<double()> rate;
        // The transport-playing flag the render hint takes (-1: keep the hint).
        std::function<int()> playingHintSource;
        // The clock (ms, the block clock's base), the sleep and the yield between
        // chunks; tests step them.
        std::function<double()> nowMs;
        std::function<void(int ms)> sleepMs;
        std::function<void()> yield;
        // Queues a job; null posts it to the warm pool, made on first use.
        std::function<void(std::function<void()>)> post;
    };
    Host host;

    // --- Planner steps (message thread) ---

    // Replaces the warm reader of every entry that has none, or whose reader is
    // missing, invalid or has failed and was made more than 500 ms before now,
    // inside the gate as writer. Returns how many were made. Allocates; waits
    // for the gate's readers to leave.
    int refreshWarmReaders(ara::AraPlaybackRenderer6& renderer, ara::ModelGate& gate, double now);

    // Folds the layout into the fingerprint and, when it changed or nothing was
    // published yet, publishes the marked records' pieces (true). Allocates.
    bool publishTimeline(const std::vector<ara::AraRegionRecord>& records, const std::vector<bool>& marked);
    // The published pieces' count, -1 before the first. Message thread.
    std::int64_t rendererPiecesCount();
    std::vector<PieceRange> rendererPieces();
    std::size_t retiredPieceLists() const { return pieces.retired.entries.size(); }

    // The warm side's part of the render status that the report logs.
    struct Status {
        std::int64_t pieces = -1;  // -1 before the first publication
        std::int32_t bridgeStatus = -1;
        std::int64_t bridgePlayhead = -1;
        std::int64_t started = 0, completed = 0, abandoned = 0, bridgesDone = 0;
        std::int32_t jobsDone = 0;
        std::int64_t reportPosition = -1, reportLatency = -1;
        bool pending = false;
        bool operator==(const Status&) const = default;
    };
    // Message thread; no allocation.
    Status status();

    // The warm-up decision: true when a job was queued. Allocates (the job).
    bool decide(const WarmFacts& facts, const ara::AraRenderer& renderer);
    // The loop-bridge planning: true when a bridge job was queued; a busy
    // callback lock answers false and changes nothing. Never waits.
    bool araPlanBridge(const ara::AraRenderer& renderer, WarmLoop loop);

    // --- The jobs (the warm pool's thread; tests call them directly) ---
    struct BridgeJob {
        std::int64_t target, latency;
        WarmLoop loop;
        std::int64_t continuation;
        std::uint64_t token;
    };
    struct StoppedStartJob {
        std::int64_t start, latency;
        std::uint64_t token;
        std::int64_t transportPosition;
    };
    struct AaxJob {
        std::int64_t target, latency;
        std::uint64_t token;
        WarmLoop loop;
        bool wrap;
    };
    void runBridge(const BridgeJob& job);
    void runStoppedStart(const StoppedStartJob& job);
    void runAax(const AaxJob& job);

    // The last job the decision or the bridge planning queued (tests, report).
    enum class Kind { none, bridge, stoppedStart, aax };
    struct Scheduled {
        Kind kind = Kind::none;
        BridgeJob bridge{};
        StoppedStartJob stopped{};
        AaxJob aax{};
    };
    Scheduled lastScheduled;  // message thread

    // --- State ---
    std::atomic<bool> araWarmPending{false};
    std::atomic<std::int64_t> araWarmResultPosition{-1}, araWarmResultLatency{-1};
    std::atomic<std::int64_t> araWarmReportPosition{-1}, araWarmReportLatency{-1};
    std::atomic<std::uint64_t> araWarmedStateHash{0};
    std::atomic<std::int32_t> araWarmJobsDone{0};
    std::atomic<float> araWarmLongestMs{0.0f};
    std::atomic<std::int64_t> araWarmStarted{0}, araWarmCompleted{0}, araWarmAbandoned{0};
    std::atomic<std::int64_t> araWarmLastStart{-1};
    std::atomic<float> araWarmLastMs{0.0f};
    std::atomic<std::int64_t> araBridgesDone{0};
    std::atomic<float> araBridgeLongestMs{0.0f};
    std::atomic<std::int32_t> araBridgeStatus{-1};
    std::atomic<std::int64_t> araBridgePlayhead{-1};
    std::atomic<bool> renderPlayingHint{false};
    std::uint64_t araTimelineFingerprint = 0;
    std::atomic<std::uint64_t> currentStateHash{0};  // the state token a bridge records

private:
    bool enabled() const noexcept;
    double now() const;
    void pause(int ms) const;
    void yieldChunk() const;
    void schedule(std::function<void()> job);
    bool tryLock() const noexcept;
    void unlock() const noexcept;
    // Enters the gate as reader (never waits); false when a writer holds or waits.
    bool enterGate() const noexcept;
    void leaveGate() const noexcept;
    int chunkLimit() const;
    void refreshPlayingHint();
    // With the state published: the engine's settled flag into the record's
    // copy. Callback lock held.
    void reportSettled(block::AraWarmUpRecord& record) const;

    // Published piece lists: exchanged under the swap mutex, replaced lists
    // retired and freed once every tick that could hold them has passed.
    PublishSlot<std::vector<PieceRange>> pieces;
    std::mutex piecesSwap;
    bool piecesPublished = false;
};

}  // namespace kv6::araside
