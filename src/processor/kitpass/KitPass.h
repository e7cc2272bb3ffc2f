#pragma once
// The standalone kit pass: in Kit mode a loaded track is streamed through the
// real-time model worker into six lane stems, the classifier clone's kit
// candidates are collected per lane, each stem is analysed over the whole
// track and archived, and the message thread commits the six lane results to
// the map session and adopts the archive.
//
// Threads: the poll, the clone and the continuation run on the message
// thread; the job (stream, sink, candidates, lane analyses) on the standalone
// pool. The job never takes the callback lock; it reads the worker's flags
// and the classifier's model-set identity without locks and re-checks them at
// every block. Without a trained stem model the worker does not run, and the pass
// ends with status 4 and the worker's text ("model not installed"). Without a kit
// model the classifier cannot be cloned: the lanes detect on their own and the
// pass says "kit model not installed".
#include "processor/kitpass/KitPassCommit.h"
#include "processor/kitpass/KitPassHost.h"
#include "standalone/Workflow.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv6::kitpass {

// Statuses of a failed pass.
namespace status {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t emptyTrack = 2;
inline constexpr std::uint8_t noWorker = 3;
inline constexpr std::uint8_t workerFailed = 4;
inline constexpr std::uint8_t workerNotRunning = 5;  // or the stream did not begin
inline constexpr std::uint8_t trackTooLong = 6;
inline constexpr std::uint8_t streamFailed = 7;
inline constexpr std::uint8_t outOfMemory = 8;
}  // namespace status

// Six stereo stems of 32-bit samples, 48 bytes a track sample, stay within 1536 MB.
inline constexpr std::int64_t kMaxTrackSamples = 33554432;
inline constexpr int kWorkerAttempts = 601;
inline constexpr int kCloneAttempts = 60;
inline constexpr int kStartPollMs = 5;
inline constexpr int kStartWindowMs = 200;
inline constexpr int kResetPolls = 2000;
inline constexpr int kMailboxPolls = 200;
inline constexpr int kCloneRetryMs = 50;
inline constexpr double kTailSeconds = 0.4;
inline constexpr std::int64_t kLaneFrameLimit = 67108864;

// The messages of statuses 6 and 7. Any thread; allocates.
juce::String trackTooLongMessage(std::int64_t n);
inline constexpr const char* kResetMessage = "the stream never finished its reset";
juce::String preRollMessage(std::int64_t dropped, std::int64_t latency);
inline constexpr const char* kLostCandidatesMessage = "Part of the track was not analyzed.";

// The worker's stated latency from its rate, block, model delay (the hop) and
// conversion delay (its filter order). Any thread, wait-free.
std::int32_t rtWorkerStatedLatency(const Rsc6& worker) noexcept;

// The worker's text for a status message. Any thread; locks the worker's state mutex.
juce::String rtWorkerErrorText(const Rsc6& worker);

// Each lane's snapshot with its threshold gain and detail from "<lane>.kit.threshold"
// (dB) and "<lane>.kit.detail" (percent). Message thread; locks (the snapshot).
void buildKitPassLaneSetups(std::array<LaneAnalysisSettings, 6>& out, KitPassHost& host);

// What the committed pass was based on.
struct CommittedKitPass {
    std::int32_t classifierKind = 0;
    std::int32_t classifierValue = 0;
    std::weak_ptr<const juce::AudioBuffer<float>> track;
    double rate = 0.0;
    std::uint64_t workerEpoch = 0;
    std::uint64_t modelSetIdentity = 0;
    std::uint64_t workerModelId = 0;  // the model the worker ran (its stream serial moves with each reset)
    std::array<LaneAnalysisSettings, 6> laneSetups;
    std::array<std::array<std::uint64_t, 2>, 6> laneRevisions{};
    // Each lane's detection list as the commit recorded it.
    std::array<std::vector<map::MapHit>, 6> detections;
};

// The standalone workflow's progress as the pass writes it. Any thread, relaxed.
struct KitPassProgress6 {
    std::atomic<double> standaloneProgress{0.0};
    std::atomic<std::int32_t> standalonePhase{0};  // 2 streaming, 3 analysing lanes, 0 idle

    void set(double progress, std::int32_t phase) noexcept
    {
        standaloneProgress.store(progress, std::memory_order_relaxed);
        standalonePhase.store(phase, std::memory_order_relaxed);
    }
};

// The processor's kit-pass fields. Message thread unless noted.
struct KitPassState {
    std::uint64_t generation = 0;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::uint8_t running = 0;
    std::uint8_t active = 0;
    std::uint8_t cancelRequested = 0;
    std::uint8_t started = 0;
    std::uint8_t cancelSeen = 0;
    std::uint8_t done = 0;  // the standalone workflow clears it for a new track
    std::uint8_t hold = 0;
    std::uint8_t status = 0;
    juce::String statusText;
    std::int32_t statusSerial = 0;
    juce::String sourceName;
    double startTime = 0.0;
    CommittedKitPass committed;
    // Each lane's candidates of the committed pass; the kit watch re-filters or
    // drops them. A new pass starts without them (they were an older track's:
    // a track gets one committed pass) and its commit writes them again.
    std::array<standalone::LaneKitCandidates, 6> candidates;
    // Map state 0 shows the committed pass's lanes in Kit mode and the lanes
    // Drum and Live mode had before it in those modes; `parked` holds the
    // others. Both go with the track (when `done` is cleared).
    std::uint8_t kitLanesShown = 0;
    ParkedLanes parked;
    // The pass set the map session's bank override to 0 for the editor's views.
    std::uint8_t editorBankSet = 0;
    // Shared with the job, which writes it; the status display reads it.
    std::shared_ptr<KitPassProgress6> progress = std::make_shared<KitPassProgress6>();
};

// The kit pass and the message-thread job that clones the classifier share one of these.
struct SfCloneMailbox6 {
    std::mutex mutex;                    // guards the other fields
    bool ready = false;                  // the job has run
    std::unique_ptr<KitPassClone> clone; // the result, may be null; the pass takes it out
    bool final = false;                  // asking again gives the same answer
};

// What the clone job captures besides the processor.
struct CloneRequest {
    std::shared_ptr<SfCloneMailbox6> mailbox;
    std::uint64_t generation = 0;  // the pass's request token
    double rate = 0.0;
    std::int32_t block = 0;
    std::uint64_t workerEpoch = 0;  // the worker's epoch the pass saw
};

class KitPassRoom;

// Everything the pool job works with.
struct KitPassJob {
    KitPassHost* host = nullptr;
    std::weak_ptr<KitPassRoom*> room;
    std::uint64_t generation = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<KitPassProgress6> progress;
    TrackPtr track;
    std::array<LaneAnalysisSettings, 6> laneSetups;
    std::int64_t latency = 0;  // O
    std::int32_t block = 16;   // P
    double rate = 44100.0;
    std::int32_t inputLane = -1;  // its stem also takes what no stem took (-1 none)
};

// The job: the whole pass, then the continuation posted. The pool thread; waits in short sleeps.
void runKitPassJob(KitPassJob& job);

// Analyses one lane's stem over the whole track. False when cancelled.
// The pool thread; allocates (through the analysis).
bool runKitPassLane(KitPassHost& host, const juce::AudioBuffer<float>& stem, int lane, const LaneAnalysisSettings& setup,
                    const std::atomic<bool>& cancel, KitPassLaneResult& result, const std::function<void(double)>& progress);

// False when the cancel flag is set, the worker no longer runs, its stream
// serial is not the result's, or the classifier's model set changed.
// Any thread, wait-free.
bool kitPassStillValid(const std::atomic<bool>& cancel, KitPassHost& host, const KitPassResult& result);

// The pass's fields and its message-thread steps over a host.
class KitPassRoom {
public:
    // Message thread.
    explicit KitPassRoom(KitPassHost& host);
    // Cancels a running pass; its late continuation finds the room gone. Message thread.
    ~KitPassRoom();
    KitPassRoom(const KitPassRoom&) = delete;
    KitPassRoom& operator=(const KitPassRoom&) = delete;

    // The timer poll's step: starts a pass when one is wanted (Kit mode, a
    // loaded track, no status, no hold, not done), cancels one when the mode
    // left Kit, keeps the status current. Standalone only. Message thread;
    // takes the callback lock briefly; allocates.
    void standaloneKitPassIfWanted();
    // The clone job: checks that the pass, the mode, the rates and the worker still fit,
    // clones the classifier when its model was installed for the pass's worker epoch,
    // and answers in the mailbox whether asking again could change the answer.
    // Message thread; allocates; takes the classifier's model locks.
    void cloneForKitPass(const CloneRequest& request);
    // Applies a job's result. Message thread; locks (the callback lock briefly); allocates.
    void continuation(std::uint64_t generation, const std::shared_ptr<KitPassResult>& result, const TrackPtr& track);

    // A lane's stored candidates (null for a lane outside 0..5). Message thread.
    standalone::LaneKitCandidates* kitCandidates(int lane) noexcept;
    // Whether the committed pass still fits the lane: the same loaded track at
    // the same session rate, the worker running the same model, the classifier
    // with the same model set, the lane engine's two kit identity values and
    // the lane's input filters unchanged. Message thread; takes the callback
    // lock briefly (the lane snapshot).
    bool kitPassMatches(int lane);
    // The user's Cancel while a pass runs: the pass stops and commits nothing, and none
    // starts again for the track (its hold) until the next load or a visit to another
    // mode. False when no pass runs or its cancel was asked already. Message thread.
    bool cancelRunningPass();
    // Gives the worker's stream back to the live input when the pass holds it:
    // clears kitPassActive under the callback lock, then asks a running worker
    // without a pending reset for one. Message thread; takes the callback lock.
    void releaseWorkerHold();
    // Puts the current mode's lanes into map state 0 after a committed pass:
    // the pass's in Kit mode, the ones it replaced in Drum and Live mode; drops
    // them all once the track's pass is no longer done. The poll runs it.
    // Message thread; allocates; rebuilds the engines on a change.
    void showModeLanes(int mode);

    // The handle the job and posted calls hold; it dies with the room.
    std::weak_ptr<KitPassRoom*> handle() const noexcept { return anchor_; }

    KitPassState state;

private:
    int currentMode();
    double sessionRate();
    void setStatus(std::uint8_t code, const juce::String& text);
    void beginKitPassWorkerReset();
    // While the pass's lanes are shown in Kit mode the editor's views read and edit them
    // (the map session's bank override 0); otherwise the override the pass set goes.
    void showKitLanesInEditor(bool shown);
    void ensureRtWorker();

    KitPassHost& host_;
    std::shared_ptr<KitPassRoom*> anchor_;
};

}  // namespace kv6::kitpass
