#pragma once
// The standalone file workflow's room: one loaded audio file, its analysis into
// the committed track map, the jobs that keep that map current (the profile
// fill and the re-pass after a pre-chain change), the kit threshold watch, the
// status the editor shows and the crash-scope status tags. The export works on
// the same members.
//
// Thread contract:
//   message thread  every member and every function below, unless a member says
//                   otherwise; continuations come back through the host's poster
//                   and hold only the room's handle, which dies with the room;
//   standalone pool the load, fill and re-pass jobs: they touch only their
//                   capture, their own buffers, the cancel tokens and the two
//                   atomics sfJobStage and sfJobProgress;
//   audio thread    reads the feed (sfPlayerAudio = feed.file, sfPlayerState =
//                   feed.word, sfBlockCounter = feed.blocks); the room changes
//                   the feed only under the callback lock, the word only by
//                   compare-and-swap.
// The room's destructor sets every cancel token and waits for every job it
// added (no kill), so nothing a job reaches goes before the job has ended.
#include "analysis/map/passes/AnalysisRuns.h"
#include "analysis/map/passes/TimelinePlan.h"
#include "audio/block/StandaloneFeed.h"
#include "audio/prepare/PreparedRecords.h"
#include "audio/snapshot/LaneSettings.h"
#include "runtime/CountedJobs.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv6::map {
class MapSession;
}

namespace kv6::standalone {

// The load refusals' texts and the limit they guard.
namespace text {
inline constexpr const char* notStandalone = "The file workflow belongs to the standalone app.";
inline constexpr const char* exportRunning = "An export is running. Wait for it to finish, then load.";
inline constexpr const char* fileGone = "That file is gone: ";  // + the full path
// "Kolvaren cannot read " + name + "."
juce::String cannotRead(const juce::String& name);
// name + " has no audio in it."
juce::String noAudio(const juce::String& name);
// name + " is too long for the standalone (over 1536 MB of audio)."
juce::String tooLong(const juce::String& name);
inline constexpr const char* rateTooFar = "That file's sample rate is too far from the session's to convert.";
}  // namespace text

// 1.5 GiB of float audio, and the 31 bits of the player position.
inline constexpr std::int64_t kLoadLimitBytes = 1610612736;
inline constexpr std::int64_t kLoadLimitFrames = std::int64_t{1} << 31;  // refused from here on
inline constexpr std::int64_t kDecodeBlockFrames = 65536;
inline constexpr double kRepassDebounceMs = 300.0;

// Whether channels x frames x 4 bytes stays within 1.5 GiB and the frames below
// 2^31. Any thread, wait-free.
bool withinLoadLimit(std::int64_t channels, std::int64_t frames) noexcept;

// Frames after converting `frames` from fileRate to loadRate:
// max(1, round(frames / (fileRate / loadRate))); frames when the rates agree
// within 1e-9 of their ratio. Any thread, wait-free.
std::int64_t convertedFrames(std::int64_t frames, double fileRate, double loadRate) noexcept;

// The editor's status record (the workflow's bookkeeping; see fillWorkflowStatus).
struct StandaloneWorkflowStatus {
    bool fileLoaded = false;
    bool ready = false;
    bool analysisRunning = false;
    bool exportRunning = false;
    bool playing = false;
    std::uint8_t phase = 0;
    double progress = 0.0;
    juce::String fileName;
    juce::String jobFileName;
    std::int32_t elapsedMs = 0;
    bool cancelRequested = false;
    bool rateMismatch = false;
    bool kitPassResultPresent = false;
    std::array<std::int32_t, 2> kitPassResult{-1, 0};
    std::uint8_t status = 0;
    juce::String statusText;
    std::int32_t statusSerial = 0;
    // The last load that failed after it started (a file that stopped decoding):
    // "Kolvaren cannot read <name>.", and a serial that moves with each one.
    juce::String loadFailure;
    std::int32_t loadFailureSerial = 0;
};

// The standalone kit pass as the status shows it.
struct KitPassView {
    bool running = false;
    bool cancelRequested = false;
    bool resultPresent = false;
    std::array<std::int32_t, 2> result{-1, 0};
    std::uint8_t status = 0;
    juce::String statusText;
    std::int32_t statusSerial = 0;
    std::int32_t phase = 0;
    double progress = 0.0;
    juce::String jobFileName;
    double startMs = 0.0;
};

// The input mode's index from the raw "input.mode" value: 0 live (below 0.5),
// 1 drum (below 1.5), 2 kit (1.5 and above, or no parameter).
// Any thread, wait-free.
int inputModeIndex(bool present, float value) noexcept;

// The status key "device_rate": the rate rounded to an integer, "0" when not
// above 0 or above 10,000,000. Any thread; allocates.
juce::String deviceRateText(double rate);

// A hit the standalone kit pass found, with what its detection was judged by.
struct KitPassCandidate {
    map::MapHit hit;
    float probability = 0.0f;
    float detectionThreshold = 0.0f;
};
// A lane's stored kit-pass candidates, sorted by frame.
struct LaneKitCandidates {
    std::uint8_t valid = 0;
    std::int64_t first = 0;
    std::int64_t second = 0;
    std::int32_t passNumber = 0;
    std::vector<KitPassCandidate> candidates;
};

// The quick re-filter's tests: the threshold gain 10^(min(t, 0) / 20) above
// -96 dB, else 0 (no level test); the detail factor 1 - d / 100 limited to
// 0..1 below 100 %, else 0 (no detail test); the detection threshold p limited
// to 0.001..0.999 moved by the factor towards 0.999 on the logit scale; a
// candidate is kept when it passes both tests. Any thread, wait-free.
float kitThresholdGain(float thresholdDb) noexcept;
float kitDetailFactor(float detailPercent) noexcept;
float adjustedDetectionThreshold(float threshold, float factor) noexcept;
bool keepKitCandidate(const KitPassCandidate& c, float gain, float factor) noexcept;

// Re-filters a lane's stored candidates into its committed hits (map state 0):
// kept candidates become hits, taking the committed hit's edit fields at the
// same frame; candidate frames no longer kept are dropped; hits no candidate
// made stay. True when the lane's hits changed. Message thread; allocates.
bool refilterKitLane(map::MapSession& session, int lane, const LaneKitCandidates& record, float gain, float factor);

// What the room needs of the processor. Message thread unless a member says otherwise.
class WorkflowHost {
public:
    virtual ~WorkflowHost() = default;

    // --- The processor ---
    virtual bool isStandalone() = 0;
    // The prepared flag, the rate and block of the last preparation (0 before one).
    virtual bool prepared() = 0;
    virtual double preparedSampleRate() = 0;
    virtual std::int32_t preparedBlockSize() = 0;
    virtual bool araBound() = 0;
    // The raw "input.mode" value; false when there is no such parameter.
    virtual bool inputModeValue(float& value) = 0;
    // A parameter's raw value by id; false when there is none.
    virtual bool parameterValue(const char* id, float& value) = 0;
    // A parameter's value cell by id, for a caller that reads it on every poll: it
    // stays valid as long as the host. Null when the host keeps no cells (the caller
    // then asks parameterValue). Any thread; no lock.
    virtual const std::atomic<float>* parameterCell(const char* /*id*/) { return nullptr; }
    // The input-mode lane selection and the Kit-mode lane byte.
    virtual int inputLane() = 0;
    virtual int kitModeLane() = 0;
    // Kit mode needs the real-time model worker running.
    virtual void ensureRtWorker() = 0;
    // When the worker is held: clears the hold under the callback lock, then
    // posts the worker a reset when it runs and has none pending.
    virtual void releaseRtWorkerHold() = 0;
    // The lane's analysis settings over the caller's defaults; takes the callback lock itself.
    virtual void snapshotLaneSettings(int lane, map::StandaloneSnapshot& out) = 0;
    // The lane's filter settings from the current parameter values (and the ARA lane-chain switch).
    virtual void buildLaneFilterSettings(int lane, render::LaneEffectsSettings& out) = 0;
    // The lane the pre-chain watch follows (repassLane); the kit loading and
    // the parameter mirror reset set it to -1 for a fresh baseline.
    virtual std::int32_t& repassLane() = 0;

    // --- The map ---
    virtual map::MapSession& mapSession() = 0;
    // The lane engines rebuilt with 1, 0, 1.
    virtual void rebuildEngine() = 0;
    // The session look-ahead for the engine's rate: 2 ms in the engine's short
    // mode (rate x 88 / 44,100), else 80 ms (rate x 3528 / 44,100).
    virtual std::int64_t lookAheadRequest() = 0;
    // Pending lane work; true when the engines must be rebuilt again.
    virtual bool serviceLanePending() = 0;
    // The latency finishing a map change reports: 0 with the zero-latency switch,
    // else the session's reported delay plus the added latency.
    virtual bool zeroLatency() = 0;
    virtual std::int64_t addedLatency() = 0;
    virtual void setReportedLatency(int samples, int reason) = 0;
    // The standalone workflow poll: starts the kit pass in Kit mode when it is wanted.
    virtual void pollStandaloneWorkflow() = 0;

    // --- The audio side ---
    // The file player the audio thread reads.
    virtual block::StandaloneFeed& feed() = 0;
    // The export's hold of the device (sfDeviceLock, sfDeferDeviceCalls, sfDeferredDeviceCall).
    virtual prepare::ExportDeviceHold& deviceHold() = 0;
    // Keeps a buffer taken out of play until the audio thread cannot hold it.
    virtual void retireBuffer(std::shared_ptr<const void> buffer, std::int64_t blockStamp) = 0;
    virtual void lockCallback() = 0;
    virtual void unlockCallback() = 0;
    // Under the callback lock: clears the hit table.
    virtual void resetHitTable() = 0;

    // --- Threads and time ---
    // Adds a job to the standalone pool "Kolvaren6 Standalone". Any thread.
    virtual void addPoolJob(std::function<void()> job) = 0;
    // Posts to the message thread; false when its loop is gone. Any thread.
    virtual bool postToMessageThread(std::function<void()> call) = 0;
    // The high-resolution millisecond counter. Any thread.
    virtual double nowMs() = 0;

    // The standalone kit pass's state; clearing it is part of a new track.
    virtual KitPassView kitPassView() = 0;
    // A lane's stored kit-pass candidates (null: none), and whether the pass
    // that made them still matches the track, rate, models, kit and filters.
    virtual LaneKitCandidates* kitCandidates(int lane) = 0;
    virtual bool kitPassMatches(int lane) = 0;
    virtual void clearKitPassForNewTrack() = 0;

    // --- Crash-scope tags ---
    // The hook table is installed and its is-active entry answers true. Any thread.
    virtual bool crashTagsActive() = 0;
    virtual void setCrashTag(const char* key, const juce::String& value) = 0;
    // The device starts, rate and block size (the device-state record).
    virtual std::int32_t deviceStarts() = 0;
    virtual double deviceRate() = 0;
    virtual std::int32_t deviceBlock() = 0;
};

// One analysis run of the workflow's jobs over a loaded buffer (first channel,
// second when there are two): a set cancel flag marks the result cancelled
// without running. Any worker; allocates.
bool runWorkflowPass(const juce::AudioBuffer<float>& audio, std::uint8_t lane, const map::StandaloneSnapshot& settings,
                     bool hitListOnly, std::int64_t byteBudget, const std::atomic<bool>& cancel,
                     ara::AnalysisRunResult& result, const std::function<void(double)>* progress);

// The fill's reference hits of a lane over [0, frames): its committed hits in
// settled spans that stand at least 0.15 s from both neighbours, each limited
// by the next hit's onset; none while the lane's representative slot is set.
// Message thread; allocates.
std::vector<map::TailReference> collectReferenceHits(const map::MapSession& session, int lane, std::int64_t frames,
                                                     double rate);

// Opens a reader for a file, null when no format reads it.
using ReaderFactory = std::function<std::unique_ptr<juce::AudioFormatReader>(const juce::File&)>;

class StandaloneWorkflow {
public:
    // Message thread.
    explicit StandaloneWorkflow(WorkflowHost& host);
    // Sets every cancel token and waits for the jobs (see shutDown).
    ~StandaloneWorkflow();
    StandaloneWorkflow(const StandaloneWorkflow&) = delete;
    StandaloneWorkflow& operator=(const StandaloneWorkflow&) = delete;

    // Checks the file and starts its load job: "" when started, else the
    // message to show (nothing changed). Message thread; allocates, opens the file.
    juce::String standaloneLoadFile(const juce::File& file);
    // Sets the current job's and the fill job's tokens and gives back the
    // claimed range. Message thread.
    void cancelStandaloneJobs();

    // The timer poll's full-pass steps: the re-pass request rule, then the fill.
    // Message thread; allocates.
    void repassRequestRule();
    void sfFillPoll();
    // Starts a waiting re-pass request now instead of after its debounce (the
    // kit pass hands it over when Kit mode ends); the request rule's other
    // conditions hold as they are. True when the re-pass started.
    // Message thread; allocates.
    bool runPendingRepass();
    // Re-analyses the whole lane on the loaded file. Message thread; allocates.
    void sfRunPreRepass(std::uint8_t lane);

    // The kit threshold and detail watch (quick re-filter or invalidation).
    // Message thread; allocates.
    void kitThresholdWatch();

    // The status record, each member read once, no lock. Message thread.
    void fillWorkflowStatus(StandaloneWorkflowStatus& out) const;
    // The seven status keys as crash-scope tags, each when it changed.
    // Message thread (and the device-state path); locks statusTagMutex.
    void writeStatusLines();

    // Sets every token and waits, without a time limit and without a kill, until
    // no job this room added runs or waits. Message thread; blocks.
    void shutDown();

    // Opens the reader of a load; tests replace it. Message thread.
    ReaderFactory openReader;

    // --- The loaded file (message thread; the feed is the audio thread's) ---
    std::shared_ptr<juce::AudioBuffer<float>> sfLoadedAudio;
    std::int64_t sfLoadedFrames = 0;
    double sfLoadedRate = 0.0;
    double sfFileRate = 0.0;
    std::int32_t sfFileChannels = 0;
    juce::String sfLoadedName;
    juce::String sfLoadedFile;
    juce::String sfPendingFile;
    juce::String sfPendingName;
    double sfPendingFileRate = 0.0;
    double sfPendingLoadRate = 0.0;
    std::int32_t sfPendingChannels = 0;
    juce::AudioFormatManager sfFormatManager;
    // Counts track-map replacements; the jobs compare it. Any thread.
    std::atomic<std::uint64_t> mapEpoch{0};

    // --- The current job ---
    std::uint64_t sfJobGeneration = 0;
    std::shared_ptr<std::atomic<bool>> sfJobCancel;
    // Written on the message thread; the device-state path reads them too.
    std::atomic<bool> sfAnalysisRunning{false};
    std::atomic<bool> sfExportRunning{false};
    // 0 idle, 1 reading, 3 analysing, 4 export rendering, 5 export writing. Any thread, relaxed.
    std::atomic<std::int32_t> sfJobStage{0};
    std::atomic<double> sfJobProgress{0.0};  // any thread, relaxed
    juce::String sfJobText;
    double sfJobStartMs = 0.0;
    bool sfCancelRequested = false;
    bool sfMapCommitted = false;
    map::LaneRangeRequest sfPendingRequest;

    // --- The standalone kit pass's state for the loaded file ---
    bool sfKitPassDone = false;
    std::uint8_t sfKitPassStage = 0;
    juce::String sfKitPassMessage;
    bool sfKitPassBlocked = false;
    std::array<std::uint8_t, 2> sfKitPassFlags{};

    // --- The fill ---
    bool sfFillRunning = false;
    std::shared_ptr<std::atomic<bool>> sfFillCancel;
    std::int32_t sfFillLastLane = -1;
    std::int64_t sfFillLastGeneration = -1;
    std::int32_t sfFillLastRevision = -1;  // the committed map's revision at the last check
    // Run once when the running fill's continuation has run (an export waits for the
    // profiles of hits a re-detection added). Message thread.
    std::function<void()> onFillEnded;

    // --- The re-pass request rule ---
    bool repassPending = false;
    bool repassImmediate = false;
    double repassRequestMs = 0.0;
    render::LaneEffectsSettings repassSettings{};

    // --- The kit threshold and detail watch ---
    struct KitSetting {
        float threshold = -96.0f;
        float detail = 100.0f;
    };
    std::array<KitSetting, 6> kitSettingsCache{};
    bool kitSettingsInitialized = false;
    // Each lane's threshold and detail cells, found once (null: asked by id each time).
    std::array<std::array<const std::atomic<float>*, 2>, 6> kitSettingCells{};
    bool kitSettingCellsFound = false;
    std::atomic<bool> kitSettingsSkipOnce{false};  // the state restore sets it; any thread

    // --- Status ---
    juce::String loadFailure;
    std::int32_t loadFailureSerial = 0;

    // The handle continuations hold; it dies with the room. Message thread.
    std::weak_ptr<StandaloneWorkflow*> handle() const noexcept { return anchor_; }

private:
    struct StatusTags {
        bool sent = false;
        int mode = -1;
        bool exporting = false;
        bool analysing = false;
        bool playing = false;
        std::int32_t starts = 0;
        juce::String rate;
        std::int32_t block = 0;
    };

    void addJob(std::function<void()> job);
    // Kit mode: "input.mode" missing or at 1.5 and above.
    bool kitMode();
    // inputModeIndex of the current "input.mode".
    int currentModeIndex() const;
    // The lane the workflow analyses: the input lane, or Kit mode's lane byte, within 0..5.
    int workflowLane();
    // The load job's continuation (message thread).
    // source: the file's identity, which tells a restored map's own recording.
    void finishLoad(std::uint64_t generation, std::shared_ptr<juce::AudioBuffer<float>> audio,
                    std::shared_ptr<ara::AnalysisRunResult> result, bool completed, bool cancelled, bool unreadable,
                    const map::TrackSource& source);
    // Event 0x0A0C for an installed recording (message thread).
    void logLoaded(const map::MapSession& session, const juce::String& name, bool kept);
    // After a commit: the hit events replayed, the engines rebuilt, the
    // look-ahead asked for and the latency reported (message thread).
    void finishMapChange();
    // A loaded buffer with at least one frame.
    bool fileReady() const;
    // The rate the jobs analyse at: the loaded rate, else the prepared one, else 44,100.
    double workflowRate();
    // The lane's settings for a pass over the loaded file, from frame 0. Outside
    // Kit mode the pass detects the hits itself: a kit on the lane must not
    // turn it into a classifier pass, which finds none (message thread; locks
    // the callback lock).
    void snapshotPassSettings(int lane, map::StandaloneSnapshot& out);
    // The fill's and the re-pass's continuations (message thread).
    void finishFill(std::uint64_t jobGeneration, int lane, std::int64_t generation, std::size_t asked,
                    const std::shared_ptr<ara::AnalysisRunResult>& result, bool completed, double seconds);
    void finishRepass(std::uint64_t jobGeneration, std::uint8_t lane, const std::shared_ptr<ara::AnalysisRunResult>& result,
                      bool completed, bool cancelled);
    // The rule's last step for a pending request of the lane: dropped where no
    // re-pass may run, kept while a job runs, started once due (at once with `now`).
    bool serviceRepassRequest(int lane, bool now);

    WorkflowHost& host_;
    std::shared_ptr<StandaloneWorkflow*> anchor_;
    // The jobs added and not finished: teardown waits for these.
    core::CountedJobs jobs_;
    std::mutex statusTagMutex;
    StatusTags lastTags;
};

}  // namespace kv6::standalone
