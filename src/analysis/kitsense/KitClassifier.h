#pragma once
// The kit classifier: finds the hits of the six lanes (0 kick, 1 snare, 2 hat, 3 toms,
// 4 ride, 5 crash) in a whole-kit input and its seven stems while audio plays. It holds
// model 1 (a ModelBank and two NetRuntimes: the live one the step feeds and a warm twin
// whose state is the reset snapshot), model 2 (a shared KitModelSet, its secondary engine
// and the verifier), the rate adaptation to 44.1 kHz, the hand-over to its thread "kv6-t06"
// (input rings, a 1,024-slot event ring, a 512-slot result ring) and its outputs, one
// 32-slot hit FIFO per lane that the six-lane pass reads after each feed.
//
// "kv6-t05" loads a kit model container while audio runs; with none handed over the
// classifier stays at model state 0 and does nothing. The processor owns one; the
// standalone kit pass clones it (cloneForOffline).
//
// Lock order: modelMutex before secondStageMutex; the loader never holds both. The audio
// thread takes no lock.
#include "analysis/kitsense/KitHits.h"
#include "analysis/kitsense/KitModelSet.h"
#include "analysis/kitsense/ModelBank.h"
#include "analysis/kitsense/NetRuntime.h"
#include "analysis/kitsense/SecondaryEngine.h"
#include "analysis/kitsense/StreamResampler.h"
#include "analysis/kitsense/Verifier.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kv6::kitsense {

namespace event {
// A classifier thread could not be created: values thread (5 loader, 6 real-time); text the error.
inline constexpr std::uint16_t classifierThreadFailed = 0x0534;
}  // namespace event

inline constexpr int kSincRows = 65;
inline constexpr int kSincTaps = 49;
inline constexpr int kEventSlots = 1024;
inline constexpr int kResultSlots = 512;
inline constexpr int kFrameQueue = 64;
// What the product says while no kit model is installed.
inline constexpr const char* kNoKitModel = "kit model not installed";
inline constexpr std::int64_t kHistoryBudget = 1985;  // llround(0.045 x 44,100)

// The 65 x 49 windowed-sinc table (row p: phase p / 64) for cutoff c, each row of unit gain.
// Any thread; allocates the table.
std::vector<float> buildSincTable(double cutoff);

class KitClassifier {
public:
    enum ModelState : std::int32_t { NoModel = 0, Loading = 1, Ready = 2, Failed = 3 };

    // setup: start values, the runtimes' feature tables. Throws E7370 when an FFT set-up
    // fails. Any thread; allocates.
    KitClassifier();
    // Stops "kv6-t06" without draining, joins "kv6-t05", frees everything. The owner's
    // thread; blocks on the joins.
    ~KitClassifier();
    KitClassifier(const KitClassifier&) = delete;
    KitClassifier& operator=(const KitClassifier&) = delete;

    // Prepares for a host rate and a largest block (see the field notes). Pauses an
    // existing "kv6-t06" while it resizes; never concurrent with the feed. The preparing
    // thread; allocates; blocks while the thread finishes a round.
    void reset(std::int32_t blockSize, double rate);
    // The six thresholds the runtimes and the consumers use: base - 0.1 on the snare, + 0.25
    // on toms, + the global and the lane offset, clamped to 0.05 ... 0.999. Any thread; no lock.
    std::array<double, kKitLanes> effectiveThresholds() const noexcept;

    // The poll's start (wanted, with threaded set, no thread and hop >= 1) and stop
    // (with pollManaged set and a thread: drains the queued events first) of "kv6-t06".
    // Message thread; allocates and may throw std::system_error when starting; blocks on
    // the join when stopping.
    void setThreadRunning(bool wanted);
    // Starts "kv6-t05" on bytes (moved in) under identity, unless a load runs or the model
    // of that identity is installed (the bytes are then dropped). Before it starts the
    // loader it pauses the step on either thread and waits for a step in progress to end.
    // Message thread; takes modelMutex; allocates; blocks while a step ends. Throws what
    // starting the thread throws (modelState 3 then).
    void startLoad(std::vector<std::uint8_t> bytes, const std::string& identity);
    // A private copy for the standalone kit pass with the same models and settings,
    // prepared for blockSize and rate, threadless and offline; null when no model is ready
    // or the model changed meanwhile. Message thread; takes modelMutex, then
    // secondStageMutex briefly; may join a loader; allocates; throws what setup and the
    // runtime builds throw.
    std::unique_ptr<KitClassifier> cloneForOffline(std::int32_t blockSize, double rate);

    // The step: one piece of channels 0 ... 7 (n samples at the host rate) and optionally
    // the mono side channel. False only when the pre-buffers cannot take it. The thread that
    // owns the stream (see Concurrency in the .cpp); no lock; no allocation.
    bool step(const float* const* channels, std::int32_t n, std::int64_t hostPosition, bool fromThread,
              std::int32_t tag, const float* mono) noexcept;
    // The step's state back to not started. As step.
    void resetState() noexcept;
    // The second stage's per-frame verification of the queued frames. As step.
    void verifyQueuedFrames(bool fromThread, std::int32_t tag) noexcept;
    // One accepted second-stage hit into the result ring or the lane FIFO. As step.
    void emitHit(const EmitCandidate& candidate, bool toResultRing, std::int32_t tag) noexcept;
    // The live runtime's output observer: queues frame records while primed. As step.
    static void onNetworkFrame(void* context, std::int64_t frame, const float* onsetLogits, const float* velocity,
                               const float* offset, float hatValue);
    // Builds model 2's engine for modelSet, prepares the verifier and sets bit 0 of
    // secondStageReady. The loader or preparing thread under secondStageMutex, or a clone
    // nobody else sees; allocates.
    void buildSecondaryEngine();
    // With secondStageMutex held: second stage off, its engines and model set released.
    void resetSecondStage();

    // ---- Feed (audio thread, or a clone's owner) ----
    void resetMarkers() noexcept;
    bool postEvents(std::int32_t n, std::int64_t hostPosition, bool hasMono, bool monoOnly,
                    std::int64_t gridShift = 0) noexcept;
    void drainResults() noexcept;
    void waitForDrain() noexcept;
    void writeHistory(const float* samples, std::int32_t n) noexcept;
    // Moves the thread's finished results into the FIFOs (drainResults without ending the
    // pending state).
    void moveResults() noexcept;

    // The loader body ("kv6-t05"). Public for the thread start only.
    void loaderBody() noexcept;
    // The classifier thread's body ("kv6-t06"). Public for the thread start only.
    void classifierThread() noexcept;

    // ---- Model 1 ----
    ModelBank modelBank;
    NetRuntime liveRuntime;
    NetRuntime warmRuntime;
    std::int64_t warmupSamples = 0;

    // ---- Model loading ----
    std::thread loaderThread;
    std::atomic<std::int32_t> modelState{NoModel};
    std::atomic<std::uint64_t> generation{1};
    std::mutex modelMutex;
    bool domainCheck = true;
    // Whether the model's "domain" equals modelName: published by the loader so the render
    // compares no string the loader writes.
    std::atomic<bool> domainMatches{false};
    std::atomic<double> thresholdOffset{0.0};
    std::array<std::atomic<double>, kKitLanes> laneThresholdOffsets{};
    std::array<std::atomic<double>, kKitLanes> laneThresholds{};
    std::string requestedModel;
    std::string loadedModel;
    std::string domain;
    std::string loadError;
    std::vector<std::uint8_t> modelFile;
    std::array<char, 32> modelName{};

    // ---- Block buffers ----
    bool rateValid = false;
    std::int32_t maxBlock = 1;
    std::array<std::vector<float>, 9> blockBuffers;

    // ---- Second stage ----
    bool secondStageEnabled = false;
    std::mutex secondStageMutex;
    std::shared_ptr<kitmodels::KitModelSet> modelSet;
    std::atomic<std::uint8_t> secondStageReady{0};
    std::array<std::int32_t, 2> secondStageInfo{};
    std::int64_t primeLength = 0;
    bool primed = false;
    SecondaryEngine secondaryEngine;
    SecondaryEngine secondaryEngineSnapshot;
    StreamResampler monoResampler;
    VerifierState verifier;
    LevelRatioMonitor levelMonitor;
    float vetoLevel = 0.02f;
    std::int64_t vetoedSeen = 0;
    std::vector<float> history;
    std::int64_t historyTotal = 0;
    std::vector<float> chunk;
    std::array<NetFrameRecord, kFrameQueue> frameQueue{};
    std::int32_t queueHead = 0;
    std::int32_t queuePending = 0;
    std::array<NetFrameRecord, 8> frameRecords{};
    std::array<std::uint8_t, 8> frameRecordValid{};
    std::array<std::array<float, 6>, 2> preRollRows{};
    std::uint32_t preRollMask = 0;
    std::array<SecondaryRecord, kSecondaryRecords> secondaryOutputs{};
    std::int64_t newestSecondaryFrame = -1;
    std::atomic<std::int64_t> primingsDone{0};
    std::atomic<std::int64_t> primingsSkipped{0};
    std::atomic<std::int64_t> frameRecordOverflow{0};
    std::atomic<std::int64_t> vetoedHits{0};
    std::atomic<std::int64_t> hitsEmitted{0};

    // ---- Rate adaptation of the eight network channels ----
    double rate = 0.0;
    bool resample = false;
    double ratio = 1.0;
    // The host samples of the smallest whole number of network frames: a stream starts on a
    // multiple of it, so a hit sits where it sits in any other stream of the same audio.
    std::int32_t frameGrid = 441;
    // The host timeline less the step's hostPosition (the feed counts its own samples, which
    // an offline warm-up before the render's first block also advances); set by step's caller.
    std::int64_t gridShift = 0;
    std::int64_t maxHitAge = 13230;
    std::vector<float> sincTable;
    std::array<std::vector<float>, 8> preBuffers;
    std::int32_t preFill = 0;
    std::int64_t inputTrimmed = 0;
    // The 44.1 kHz samples made since the reset.
    std::int64_t samplesMade = 0;
    // Where the next 44.1 kHz sample (`ahead` after those made) is read in the input
    // buffers: from whole counts, so its bits do not hang on the block sizes.
    // Any thread, wait-free.
    double readPosition(std::int64_t ahead = 0) const noexcept
    {
        return 24.0 + static_cast<double>(samplesMade + ahead) * ratio - static_cast<double>(inputTrimmed);
    }
    std::array<std::vector<float>, 8> outBuffers;

    // ---- Outputs (the audio thread's) ----
    std::array<LaneHitFifo, kKitLanes> laneFifos{};
    bool started = false;
    std::int64_t firstHostPosition = 0;
    std::int64_t lastFedBlock = -1;
    std::int64_t expectedNextBlock = -1;
    std::int64_t consumerHorizon = -(std::int64_t{1} << 62);
    std::int64_t grace = 882;
    std::uint64_t hitsInserted = 0;
    std::uint64_t hitsExpired = 0;
    std::uint64_t hitsTooEarly = 0;
    std::uint64_t hitsClamped = 0;
    std::uint64_t blocksConsumed = 0;
    std::uint64_t hitsOverwritten = 0;
    std::uint64_t netHitOverflows = 0;
    std::uint64_t blocksAccepted = 0;
    std::uint64_t eventRingFull = 0;
    std::uint64_t resultsDropped = 0;
    std::uint64_t discontinuities = 0;
    std::atomic<std::uint64_t> stepMicros{0};

    // ---- Hand-over between the audio thread and "kv6-t06" ----
    bool threaded = false;
    std::atomic<bool> offline{false};
    std::atomic<bool> pending{false};
    bool resyncPending = false;
    std::int32_t hop = 0;
    std::int32_t ringSize = 0;
    std::uint32_t epoch = 0;
    std::int64_t writePosition = 0;
    std::array<std::vector<float>, 9> inputRings;
    std::array<std::vector<float>, 9> hopBuffers;
    std::vector<KitFeedEvent> events;
    std::atomic<std::uint64_t> eventWrite{0};
    std::atomic<std::uint64_t> eventRead{0};
    std::atomic<std::int64_t> consumedPosition{0};
    std::vector<KitResultRecord> results;
    std::atomic<std::uint64_t> resultWrite{0};
    std::atomic<std::uint64_t> resultRead{0};
    std::atomic<std::uint64_t> inlineSteps{0};
    std::atomic<std::uint64_t> threadSteps{0};
    std::atomic<std::uint64_t> threadNetHitOverflows{0};
    std::atomic<std::uint64_t> resultsDroppedByThread{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> pause{true};
    // Steps in progress: "kv6-t06"'s round and the audio thread's feed each hold one.
    // Sequentially consistent against pause (a Dekker pair).
    std::atomic<std::int32_t> busy{0};
    std::thread thread;
    bool pollManaged = false;
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> drainTarget{0};
    std::atomic<bool> drain{false};
    std::atomic<std::uint64_t> threadsStarted{0};
    std::atomic<std::uint64_t> threadsJoined{0};
    // Progress the editor shows through the poll's mirror: four counters and a record of
    // three values.
    std::array<std::atomic<std::uint64_t>, 4> progressCounters{};
    std::array<std::atomic<std::int32_t>, 3> progressRecord{};
    // The last idle sleep of "kv6-t06" in microseconds (diagnostics and tests).
    std::atomic<std::int32_t> lastIdleSleepMicros{0};

private:
    void startThread();
    void joinThread();
    void pauseAndWait() noexcept;
    void feedRuntime(const float* const* channels, std::int32_t n) noexcept;
    void frameMono(const float* samples, std::int32_t n) noexcept;
    void insertHit(std::int32_t lane, const KitHitRecord& hit) noexcept;
};

// The host samples of the smallest whole number of the network's 10 ms frames at `rate`
// (441 at 44.1 kHz, 480 at 48 kHz, 882 at 22.05 kHz); the nearest whole number of samples
// to one frame at a rate no small count of frames fits. Any thread; pure.
std::int32_t networkFrameGrid(double rate) noexcept;

// The audio thread's feed of one block: the main pair, seven stem pairs, n, the host
// position and the mono side pair (right sides and the mono pair may be null), and where
// the block lies on the host timeline when the position counts otherwise (kNoTimeline: the same). Audio
// thread (or a clone's owner); no lock, no allocation; offline it may sleep until
// "kv6-t06" has taken its events.
void feedClassifier(KitClassifier& classifier, const float* mainL, const float* mainR, const float* const* stemsL,
                    const float* const* stemsR, std::int32_t n, std::int64_t hostPosition, const float* monoL,
                    const float* monoR, std::int64_t timeline = kNoTimeline) noexcept;
// A block carrying only the mono side channel: keeps model 2's history current. As above.
void mixToMono(KitClassifier& classifier, const float* monoL, const float* monoR, std::int32_t n) noexcept;

// The message "kit model not installed" in the diagnostics log, at most once per process.
// Any thread; locks the log.
void logKitModelMissingOnce();

// The consumer's side of the lane FIFOs, shared by the six-lane pass and the kit pass. The
// FIFOs' thread (the audio thread, or a clone's owner); no lock, no allocation.
//
// After a feed of [start, start + n): when the classifier accepted exactly that block its
// consumerHorizon moves to the block's end. True when it did.
inline bool advanceConsumerHorizon(KitClassifier& k, std::int64_t start, std::int32_t n) noexcept
{
    if (k.lastFedBlock != start || k.expectedNextBlock != start + n)
        return false;
    k.consumerHorizon = k.expectedNextBlock;
    k.lastFedBlock = -1;
    ++k.blocksConsumed;
    return true;
}

// What the consumer did with one hit of a lane FIFO.
enum class LaneHitFate : std::uint8_t { Kept, MovedUp, TooEarly, Expired };

// How far before consumerHorizon a consumer still takes a hit, and whether it moves such a
// hit up to the horizon. Neither consumer moves them: a live lane reaches back over its
// analysis history, since it plays them through its look-ahead and places a late one at its
// block itself; the kit pass reaches back maxHitAge, since it has the whole track.
struct LaneHitReach {
    std::int64_t tolerance = 0;
    bool moveUp = true;
};

// Takes the hits of a lane FIFO (at most 32) for a block ending at end: hits before
// consumerHorizon - reach.tolerance are dropped (hitsTooEarly), hits more than maxHitAge
// before end are dropped (hitsExpired), hits before consumerHorizon are moved up to it when
// reach.moveUp is set (hitsClamped). Every hit goes to take(hit, fate) with its position as
// kept; the FIFO is emptied of them.
template <class Take>
void takeLaneHits(KitClassifier& k, std::size_t lane, std::int64_t end, LaneHitReach reach, Take&& take) noexcept
{
    LaneHitFifo& fifo = k.laneFifos[lane];
    const std::int32_t count = std::clamp(fifo.count, 0, LaneHitFifo::kSlots);
    const std::int64_t horizon = k.consumerHorizon;
    for (std::int32_t i = 0; i < count; ++i) {
        KitHitRecord hit = fifo.at(i);
        LaneHitFate fate = LaneHitFate::Kept;
        if (hit.position < horizon - reach.tolerance) {
            ++k.hitsTooEarly;
            fate = LaneHitFate::TooEarly;
        } else if (end - hit.position > k.maxHitAge) {
            ++k.hitsExpired;
            fate = LaneHitFate::Expired;
        } else if (hit.position < horizon && reach.moveUp) {
            hit.position = horizon;
            ++k.hitsClamped;
            fate = LaneHitFate::MovedUp;
        }
        take(static_cast<const KitHitRecord&>(hit), fate);
    }
    fifo.pop(count);
}

// As above with the grace: hits before consumerHorizon - grace are dropped, those before the
// horizon moved up to it.
template <class Take>
void takeLaneHits(KitClassifier& k, std::size_t lane, std::int64_t end, Take&& take) noexcept
{
    takeLaneHits(k, lane, end, LaneHitReach{k.grace, true}, std::forward<Take>(take));
}

}  // namespace kv6::kitsense
