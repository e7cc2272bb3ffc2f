#pragma once
// Room analysis/map/session: the map session and what it holds by value (the live
// map and its rings, the map runs with their stages, the lane scan and its sources'
// filtered copies, the profile store, re-analysis jobs, window refinement, reference
// picks, the stop commit, the edit state, the apply pass and the rate preparation);
// their includes tie them into one room. Owner: the message thread; jobs run on
// workers over copies and reach the session through its weak handle; the audio
// thread only produces into the rings. Includes map/records, map/signal, map/lane,
// map/queue, the analysis' detect and dsp folders, runtime and platform.
//
// The processor's track map session: the two map states (whole-track runs and
// live analysis), their span and feature sets, the per-lane pending spans, the
// profile store and profile list, and the map runs that fill map state 0. The
// session is touched only on the message thread; background jobs reach it
// again only through a weak handle that dies with it.
#include "analysis/map/lane/LaneDetectionSettings.h"
#include "analysis/map/queue/AnalysisQueue.h"
#include "analysis/map/records/BlockHistory.h"
#include "analysis/map/records/LaneProfileList.h"
#include "analysis/map/records/MapRecords.h"
#include "analysis/map/records/SpanSets.h"
#include "analysis/map/session/AnalysisRings.h"
#include "analysis/map/session/ApplyPass.h"
#include "analysis/map/session/EditState.h"
#include "analysis/map/session/LiveMap.h"
#include "analysis/map/session/MapRuns.h"
#include "analysis/map/session/ProfileStore.h"
#include "analysis/map/session/Reanalysis.h"
#include "analysis/map/session/ReferencePicks.h"
#include "analysis/map/session/StopCommit.h"
#include "analysis/map/session/WindowRefine.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kv6::map {

// Per lane, ranges in samples the processor keeps for its analysis.
using LaneRange = FrameSpan;
using LaneRanges = std::array<std::vector<LaneRange>, kLaneCount>;

// Each lane's list becomes one range over the whole length; a length of zero
// or less means unbounded. Message thread; allocates.
void resetLaneRanges(LaneRanges& ranges, std::int64_t length);

// The request a look-ahead change leaves for the detectors (see
// the processor's serviceLanePending).
struct PendingLookAhead {
    std::int64_t length = 0;
    std::uint8_t pending = 0;
    std::int64_t lastTotal = 0;
};

// Per-lane counters of the map runs.
struct LaneRunStats {
    std::uint64_t runsStarted = 0;
    std::uint64_t computed = 0;   // results committed from computation
    std::uint64_t fromCache = 0;  // results committed from the stage cache
    std::uint64_t commits = 0;
    std::uint64_t hitsCommitted = 0;
    std::uint64_t dropped = 0;
    std::uint64_t incomplete = 0;
    std::uint64_t refused = 0;  // runs that could not start: unusable detector settings, or a pass without hits
    std::uint32_t commitsSinceSummary = 0;
    std::uint32_t hitsSinceSummary = 0;
    std::uint64_t onsetsAtSummary = 0;
};

class MapSession {
public:
    using Fkp6 = StageCache;
    using Fjb6 = MapJob;
    using JobPoster = std::function<void(std::function<void()>)>;
    using LaneKernel = std::function<void(const std::vector<long long>&, std::vector<float>&, const std::atomic<bool>&)>;

    // Message thread; allocates.
    MapSession();
    // Cancels every running job and kills the handle posted work holds, so work
    // still queued finds the session gone. Message thread.
    ~MapSession();
    MapSession(const MapSession&) = delete;
    MapSession& operator=(const MapSession&) = delete;

    // The handle background work holds; it expires with the session.
    // Message thread, wait-free.
    std::weak_ptr<MapSession*> handle() const noexcept { return anchor_; }

    // For lanes 0 to 5: sets the current job's cancel flag and lets go of it.
    // Message thread, wait-free.
    void cancelLaneJobs(bool clear);
    // The processor's teardown: raises the run token, cancels the lane jobs, then raises
    // the token of the work derived from the committed map. Message thread, wait-free.
    void cancelForTeardown();
    // Empties the lane feed's state (the six per-lane index maps, their value
    // lists and counters); counts one more reset and analysis revision when
    // any map held entries. Message thread.
    void resetLaneIndexes();
    // Empties the twelve lane index maps. Message thread.
    void clearLaneIndexMaps();
    // Makes the lanes' new triggers from the session's hits and the lanes'
    // kits and settings and publishes them (postJobs: hand the analyses the
    // build leaves to the background; playing: the caller saw the transport
    // playing; useProfiles: the Kit path may use stored hit results). Inside an
    // edit batch it only folds its arguments. Without the processor's rebuild
    // hook nothing is built. Message thread, or the thread that owns the
    // session at that moment (an ARA pass, a session worker), never the audio
    // thread; takes the processor's callback lock and engine mutex through the
    // lock hooks; allocates.
    void rebuildEngine(std::uint8_t postJobs, std::uint8_t playing, std::uint8_t useProfiles);
    // A lane's front group after a parameter change (lane 0..5), with the last
    // block position (at least 0) and the host loop range: when it differs from
    // the stored one, the lane's stored hit results go, the group is stored,
    // the running re-analysis is told to restart or abort, the windows follow
    // the position while live input plays, and the engine is rebuilt. A front
    // group equal to the stored one does nothing. Same threads and locks as
    // rebuildEngine.
    void applyPendingRebuild(int lane, const LaneDetectionSettings& settings, std::int64_t position,
                             std::int64_t loopStart, std::int64_t loopEnd);
    std::uint64_t engineRebuildRequests = 0;  // every call of rebuildEngine, deferred ones too

    // Stores a lane's detection settings (lane 0..5) when they differ from the
    // stored copy in any field: the lane's live captures and their lookups go
    // (the capture revision moves on when there were captures), the
    // re-analysis flag is raised when the phase-flip or alignment switch
    // changed and the refresh flag otherwise, and the change is left pending
    // with the caller's count and pair. True when the settings were stored.
    // Message thread; allocates nothing.
    bool setLaneSettings(int lane, const LaneDetectionSettings& settings, std::int64_t count, std::int64_t first,
                         std::int64_t second);
    // The source pair the session analyses now (the host's loop start and end),
    // read through the reader the processor installs, which announces the slot it
    // reads and withdraws it after. No reader: (0, 0), no loop.
    // Message thread, wait-free.
    std::pair<std::int64_t, std::int64_t> currentSourcePair() const noexcept;
    std::function<std::pair<std::int64_t, std::int64_t>()> sourcePairReader;
    // What setLaneSettings leaves for the session's analysis to take up.
    struct LaneSettingsChange {
        std::uint8_t pending = 0;
        std::uint8_t reanalyse = 0;
        std::uint8_t refresh = 0;
        std::int64_t count = 0;
        std::int64_t first = 0;
        std::int64_t second = 0;
    } laneSettingsChange;

    // The stage cache's key of a source whose audio changed moves on.
    // Any thread; locks.
    static void registerJobId(Fkp6& cache, std::uint64_t key) { cache.registerJobId(key); }

    // Appends the frames of the lane's hits of map state 0 in [from, to) whose
    // profile reference is not valid. Message thread; allocates.
    void lowerBoundHit(int lane, std::int64_t from, std::int64_t to, std::vector<std::int64_t>& out) const;

    // Uses a shared stage cache under an owner id (the processor's). Without
    // one the session registers with the process-wide cache on first use.
    // Message thread; locks.
    void attachStageCache(std::shared_ptr<Fkp6> cache, std::uint64_t owner);
    const std::shared_ptr<Fkp6>& stageCache();
    std::uint64_t cacheOwner() const noexcept { return cacheOwner_; }

    // Brings map state 0 of a lane up to date for [start, end): records the
    // range as pending, makes a job, cancels the lane's previous one and runs the
    // new one through the source's stage runner, on the executor (results come
    // back through the poster) or inline. Message thread; allocates.
    void runLaneMap(MapRunHost& host, int lane, std::int64_t start, std::int64_t end, bool rebuildAfter,
                    float minLevel, float holdMs, float sensitivity);

    // Starts the map run of every lane that has pending spans and no run in
    // flight (its first pending span, with the stored tuning), unless runs are
    // held, a render ahead of playback holds the lanes (aheadHold) or the lane
    // is off or has no finishing source. Message thread; allocates.
    void runIdleLaneMaps(MapRunHost& host, bool aheadHold);

    // The segments of the source that overlap the job's pending spans, sorted,
    // touching ones joined. Any thread, allocates.
    static std::vector<SourceSegment> listRunSegments(const Fjb6& job);

    // Commits one stage result of a job into map state 0. Message thread; allocates.
    void commitStageResult(const std::shared_ptr<Fjb6>& job, const finish::Fst6& result, bool rebuildAfter);

    // Event 803 for a lane and event 806 for a job, handed to the listener.
    // Message thread; allocates.
    void logLaneSummary(int lane);
    void logJobSummary(const Fjb6& job);

    // The session clock in seconds (the clock callable, else the monotonic clock).
    // Message thread.
    double clockSeconds() const;

    // --- The map (message thread only) ---
    std::array<MapStateRecord, 2> mapStates;
    // The name the processor's preparation test still reads for map state 0's rate.
    std::int32_t& committedRate = mapStates[0].rate;
    std::array<LaneSpanSet, 2> spanSets;        // set k goes with map state k
    std::array<LaneFeatureSet, 2> featureSets;  // set k goes with map state k
    std::array<SpanList, kLaneCount> pendingSpans;  // asked for and not yet committed
    // Set by the ARA side while every lane of the track counts as analysed: a
    // save then writes each lane as one span over the whole track.
    std::uint8_t fullyAnalysed = 0;
    // The map chunk's auxiliary value and list: the session does not read them,
    // it keeps what a restore brought so the next save writes it back.
    std::uint64_t auxValue = 0;
    std::vector<std::uint32_t> auxValues;
    ProfileStore profileStore;
    LaneProfileList laneProfiles;
    // The hit curves a saved state brings, per mode (0 the live map's, 1 the
    // committed map's) and lane: each point's record and, with levels, 16
    // levels a point. The rate they were taken at and a generation that every
    // replacement raises; a save writes them back.
    struct CurvePoint {
        std::uint32_t a = 0, b = 0, c = 0, d = 0;
        std::uint16_t e = 0;
        std::uint8_t f = 0, g = 0;
        bool operator==(const CurvePoint&) const = default;
    };
    struct CurveSlot {
        std::vector<CurvePoint> points;
        std::vector<std::uint16_t> levels;
    };
    std::array<std::array<CurveSlot, kLaneCount>, 2> curveSlots{};
    std::int32_t curveRate = 0;
    std::uint64_t curveGeneration = 0;
    std::array<std::map<std::int64_t, std::int64_t>, 2 * kLaneCount> laneIndexMaps;
    std::array<LaneDetectionSettings, kLaneCount> laneSettings{};

    // Profile sources of the ARA pass and the attachment bookkeeping.
    std::vector<ProfileSource> profileSources;      // sorted by (lane, start)
    std::array<std::uint64_t, 2> profileSourceChanges{};
    std::uint64_t attachBudget = 0;
    std::array<std::uint64_t, 3> attachBudgetKeys{};  // changes[0], revision, changes[1] at the last reset
    std::uint64_t attachSeenChange = 0;
    std::vector<std::int64_t> attachScratch;
    std::uint64_t attachPasses = 0;
    std::uint64_t onsetsMeasured = 0;

    // The recording the committed map was made from, as the standalone load read it;
    // a save keeps it beside the map, so that a later load can tell the same take.
    TrackSource trackSource;
    // Set by a restore that brought the map with its source and no recording; the next
    // load that installs a recording clears it.
    std::uint8_t sourceRestored = 0;

    // Analysis runs and timeline plans (AnalysisRuns.h, TimelinePlan.h).
    std::uint64_t profileRevision = 0;       // moves when profile records or slots change
    std::uint64_t profileRecordChanges = 0;  // moves when a plan clears profile records
    std::uint64_t editCounter = 0;           // moves when a new track empties the edits
    SpanList gapRanges;                      // the latest plan's gaps, sorted
    std::uint8_t repassNeeded = 0;           // a lane's settled spans were cut for another pass
    // Empties everything the session holds for the loaded track: the lanes'
    // hits, curves, edits, the profile records of other variants and the
    // second representative slots, the index maps and the second span set.
    // The first span set, the first representative slots and the profile store
    // stay; the track's source is forgotten. Message thread; allocates.
    void resetForNewTrack();

    // Runs.
    std::array<std::shared_ptr<Fjb6>, kLaneCount> currentJob;
    std::array<LaneRunStats, kLaneCount> laneStats;
    std::uint8_t enabled = 1;
    std::array<std::uint8_t, kLaneCount> laneActive{1, 1, 1, 1, 1, 1};
    std::uint8_t holdRuns = 0;
    std::uint8_t stageRunnerBlocked = 0;
    std::uint8_t useProfileRate = 0;
    std::array<std::uint8_t, 2> keepLatePair{};  // the second byte counts when the first is 1
    std::uint64_t commitCounter = 0;
    double lastActivityMs = 0.0;
    std::function<double()> clock;  // seconds; empty: the monotonic clock
    MapRunHost* runHost = nullptr;  // the processor, remembered by runLaneMap
    std::string lastRefusal;        // why the last refused run did not start

    // Rates: the session's own (sampleRate, with analysisFactor as decimation).
    std::int32_t sampleRate = 44100;
    std::uint8_t prepared = 0;
    // The listener of the session's diagnostic lines (nothing is written without one).
    std::function<void(const std::string&)> analysisLogSink;
    LaneRanges analysisRanges;
    LaneRanges pendingRanges;

    std::int32_t analysisRate = 44100;
    std::int32_t analysisFactor = 1;
    std::uint64_t seedCopy = 1;
    std::int32_t previousRate = 0;
    std::uint64_t timelineSeed = 1;
    std::array<std::vector<std::int64_t>, 2> positionVectors;
    std::uint8_t reduceRate = 1;
    std::uint8_t analysisFlag = 0;
    std::array<std::int32_t, kLaneCount> laneRates{44100, 44100, 44100, 44100, 44100, 44100};
    std::array<std::uint8_t, kLaneCount> laneReady{};

    // Four tuning values in their stored order.
    std::array<float, 4> tuning{0.187928f, 0.0f, 42.0f, 0.187928f};

    // The look-ahead the map adds to the latency, and the detectors' request.
    std::int64_t mapLookAhead = 0;
    PendingLookAhead lookAhead;
    std::uint8_t warmUp = 0;
    std::atomic<std::uint64_t> generation{0};
    std::uint8_t busyRender = 0;
    std::uint8_t active = 0;  // the session has its engine
    // The hit set the tom split fit reads: the committed map (map state 1) while
    // the session holds its runs, else the live hits (map state 0).
    // Message thread, wait-free.
    const MapStateRecord& tomFitHits() const noexcept { return mapStates[holdRuns != 0 ? 1 : 0]; }
    // Whether the session holds analysis data of the toms lane, which the tom
    // split fit needs: the set it reads has the lane with a hit, or with a hit
    // the user added. Message thread, wait-free.
    bool tomsLaneAnalysis() const noexcept;

    // Input routing: full kit, the two state bytes a mode switch clears, and
    // two copies of which lanes take the input.
    std::uint8_t fullKit = 1;
    std::array<std::uint8_t, 2> modeStateBytes{};
    std::array<std::array<std::uint8_t, kLaneCount>, 2> inputRouting{{{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}}};
    std::uint8_t laneInputFlag = 1;

    std::vector<std::uint64_t> finishingQueue;
    std::uint64_t cancelGeneration = 0;
    AnalysisQueue analysisQueue;

    // Caches and indexes that only hold for the rate they were made at.
    std::map<std::uint64_t, std::uint64_t> analysisCache;
    std::vector<std::uint64_t> cacheVector;
    std::array<std::map<std::int64_t, std::int64_t>, 12> laneCaches;
    std::map<std::int64_t, std::int64_t> extraCache;
    std::uint64_t changeCounter = 0;
    std::array<std::map<std::int64_t, std::int64_t>, kLaneCount> laneIndexes;
    std::array<std::uint64_t, kLaneCount> laneIndexCounters{};
    std::uint64_t laneIndexResets = 0;
    std::array<std::map<std::int64_t, std::int64_t>, kLaneCount> laneMaps;
    std::vector<std::uint64_t> finishedStages;
    std::array<std::uint8_t, 12> stageFlags{};
    std::array<std::uint64_t, 12> stageSlots{};
    std::uint64_t stageCounter = 0;
    std::uint64_t stageGeneration = 0;
    std::array<std::vector<std::int64_t>, kLaneCount> workingVectors;
    std::array<std::vector<std::int64_t>, 12> positionLists;
    std::array<std::vector<std::uint8_t>, kLaneCount> statusLists;
    struct BlockRecord {
        std::int64_t position = -1;
        std::int64_t length = 0;
    } blockRecord;
    std::array<std::uint8_t, 2> laneListDirty{};
    std::uint8_t sharedChangeFlag = 0;
    std::array<std::uint8_t, 2> stageListDirty{};
    std::uint8_t renderDirty = 0;
    std::uint8_t finishDirty = 0;
    double pendingStageTime = 0.0;

    // Hooks the processor installs at every preparation: the message-thread
    // poster, the run executor (map runs without a stage runner use it), the
    // kit-load pool, the hat scorer factory and the lane analyser (the map source
    // of a lane).
    JobPoster messageHook;
    JobPoster finishHook;
    JobPoster loadHook;
    std::function<LaneKernel()> laneKernelProvider;
    std::function<std::shared_ptr<const finish::Fsa6>(unsigned char)> finishingStageProvider;
    std::uint8_t finishingStageInstalled = 0;
    std::function<bool()> predicate;
    std::uint8_t predicateInstalled = 0;

    // --- The live side: map state 1 (message thread only) ---
    using Hlj6 = HatScoreJob;
    using Arf6 = StoredProfileRef;
    using Aw6 = ReanalysisItem;
    using Ajp6 = ReanalysisProgress;
    using Apr6 = PolarityDecision;
    using Ajr6 = ReanalysisResult;

    // Brings every edit event of map state 1 up to date with its hits, binding
    // re-detected hits by onset, and logs each changed binding (event 835).
    // Message thread; allocates.
    void applyHitEvents();

    // Takes one record of a lane's detection ring. `engine` is the lane engine
    // (null: no stage values, no source); `glueFlag` is set for a detection whose
    // kind is not 2. Records with a lane above 5, a frame outside the track, a
    // level that is not a number or an onset outside the hit window are counted
    // in liveRejects and dropped. Message thread; allocates.
    void captureDetection(int lane, const LiveLaneView* engine, std::uint8_t* glueFlag, const render::DetectionEvent& e);
    // The committed hit a detection belongs to, else its own detect frame.
    // Message thread, wait-free.
    std::int64_t attributeCapture(int lane, const render::DetectionEvent& e) const noexcept;
    // Appends the detection's level to hitLevels (and the hat hit to
    // hatScoreQueue while a scorer exists). Message thread; allocates.
    void recordHitLevel(int lane, const render::DetectionEvent& e, std::int64_t hitFrame);
    // The one hit of map state 1 whose onset lies within 10 ms of b, else -1.
    // Message thread, wait-free.
    std::int64_t findHitByOnset(int lane, std::int64_t b) const noexcept;
    // Rebuilds the lane's attached captures from its parked ones.
    // Message thread; allocates.
    void rebindParkedCaptures(int lane, SourceId engineSource);

    // Makes map state 1 agree with one live range report; true when a hit was
    // removed. An allocation failure ends the report (counted in
    // liveCommitFailures) with the hit list unchanged. Message thread; allocates.
    bool commitLiveRange(const LiveRange& range);
    // Settles span set 1's pending windows of a lane (retagStopSpans).
    // Message thread; allocates.
    void settleLivePending(int lane);

    // Starts the hat rescoring job when none runs. Message thread; allocates.
    void startHatScoring();

    // Turns hit references into work items and posts a re-analysis job; a
    // request that cannot start is dropped, and so are references of a lane
    // the inputs give no usable configuration for. Message thread; allocates.
    void startHitReanalysis(ReanalysisHost& host, const RebuildInputs& inputs, std::vector<ProfiledHitRef> refs,
                            int variant);
    // Starts a request for the parked references. Message thread; allocates.
    void drainReanalysisQueue(ReanalysisHost& host);
    // The common step of applying re-analysis results. Message thread; allocates.
    void applyReanalysisResults(ReanalysisHost& host, const ReanalysisPost& post, bool aborted, bool final);
    void applyPartialReanalysis(ReanalysisHost& host, const ReanalysisPost& post);
    void finishHitReanalysis(ReanalysisHost& host, ReanalysisPost& post);
    // Computes window1 and window2 from the request. Message thread, wait-free.
    void computeLiveWindows() noexcept;
    // Whether a profile reference still names the same hit and stored profile.
    // Message thread, wait-free.
    bool profileRefValid(const StoredProfileRef& ref) const noexcept;

    std::map<std::int32_t, std::pair<std::uint8_t, std::int64_t>> lastLoggedBinding;

    std::array<std::vector<CapturedDetection>, kLaneCount> captures;
    std::array<std::map<std::int64_t, CapturedDetection>, kLaneCount> attachedCaptures;
    std::array<std::vector<ParkedCapture>, kLaneCount> parkedCaptures;
    std::array<LaneRangeSource, kLaneCount> laneSource{};
    std::array<std::map<std::int64_t, SourceId>, kLaneCount> hitSources;
    std::array<std::vector<LevelRecord>, 2> levelStats;
    std::uint8_t collectLevelStats = 0;
    std::vector<LevelRecord> hitLevels;
    std::vector<HatItem> hatScoreQueue;
    std::uint8_t streamFlag = 0;
    std::array<std::uint64_t, kLaneCount> quietCount{};
    std::array<std::uint64_t, kLaneCount> statCount{};
    std::uint64_t captureCounter = 0;
    std::uint64_t captureRevision = 0;
    std::uint64_t hitChangeCount = 0;
    LiveRejects liveRejects;

    SpanList excludedRanges;
    std::array<SourceId, kLaneCount> laneSourceObject{};
    std::array<std::set<std::int64_t>, kLaneCount> removedHitFrames;
    // True when the lane's removed-frame set holds exactly this frame key
    // (false for a lane outside 0..5). Message thread, wait-free.
    bool laneSetContains(int lane, std::int64_t frameKey) const noexcept
    {
        return lane >= 0 && lane < kLaneCount && removedHitFrames[static_cast<std::size_t>(lane)].count(frameKey) != 0;
    }
    std::uint64_t splitCount = 0;
    std::array<LiveScratch, kLaneCount> liveScratch;
    std::uint8_t featureRefresh = 0;

    // Hat rescoring. The scorer factory is laneKernelProvider; the executor and
    // poster are finishHook and messageHook.
    std::shared_ptr<std::atomic<bool>> scoreCancel;
    std::uint64_t scoreGeneration = 0;
    std::uint64_t scoreChunkSize = 256;
    std::uint8_t scoreRunning = 0;
    std::uint64_t scoreChanges = 0;
    std::uint8_t scoreChanged = 0;
    std::uint8_t blockActivity = 0;  // the apply pass's copy of the block-activity flag
    std::shared_ptr<HatScoreJob> scoreJob;

    // Hit re-analysis.
    struct ProfileCacheEntry {
        StoredProfileRef ref;
        std::shared_ptr<const std::vector<float>> profile;
    };
    struct LanePolarity {
        std::uint8_t decided = 0;
        std::uint8_t undecided = 0;
        std::uint8_t invert = 0;
        std::int32_t voters = 0;
        std::int32_t flipVotes = 0;
        std::int32_t keepVotes = 0;
    };
    std::uint8_t reanalysisRunning = 0;
    std::uint64_t reanalysisGeneration = 0;
    std::shared_ptr<std::atomic<bool>> abortFlag;
    std::shared_ptr<std::atomic<bool>> restartFlag;
    LaneStates laneStates;
    LaneConfigs laneConfigs;  // the configurations the states were made with
    LaneInstruments laneInstruments{};
    AnalysisConfig analysisConfig;
    std::array<std::int64_t, kLaneCount> laneLastFrame{-1, -1, -1, -1, -1, -1};
    std::array<StoredProfileRef, kLaneCount> laneStateRef{};
    std::array<std::uint8_t, kLaneCount> requestPhaseInvert{};
    std::array<std::uint8_t, kLaneCount> requestStateOption{};
    std::int32_t requestVariant = 0;
    std::unordered_map<std::uint64_t, ProfileCacheEntry> profileCache;
    std::uint64_t profileBytesCopied = 0;
    std::shared_ptr<ReanalysisProgress> reanalysisProgress;
    std::vector<ProfiledHitRef> pendingRefs;
    std::int32_t reanalysisVariant = 0;
    std::shared_ptr<HitAnalysisState> handoverState;
    const Instrument* handoverInstrument = nullptr;
    std::int32_t handoverLane = -1;
    std::uint8_t kitChangePending = 0;
    // The pass-control byte the engine rebuild reads (a kit hand-over clears it)
    // and the tom-fit byte (1: a new toms kit refits the tom splits from the map).
    std::uint8_t passControl = 0;
    std::uint8_t tomFit = 0;
    std::uint8_t voteEnabled = 0;
    std::array<LanePolarity, kLaneCount> polarity{};
    std::uint64_t reanalysisFailures = 0;  // requests or applies ended by an exception

    // The live-window request.
    std::uint8_t windowRequest = 0;
    std::uint8_t secondRequest = 0;
    std::int64_t requestPosition = 0;
    std::int64_t rangeStart = 0;
    std::int64_t rangeEnd = 0;
    std::uint8_t windowsActive = 0;
    std::uint8_t focusOff = 0;
    std::int64_t position = 0;
    FrameSpan window1;
    FrameSpan window2;
    std::int64_t lastRangeStart = 0;
    std::int64_t lastRangeEnd = 0;
    std::uint8_t pendingWindowRequest = 0;
    FrameSpan pendingWindow1;
    FrameSpan pendingWindow2;
    std::int64_t sortPivot = 0;
    std::uint8_t sessionReady = 0;

    std::uint64_t liveCommitFailures = 0;  // live range reports ended by an allocation failure

    // The rolling block picture the hit editor draws, and the ring the audio
    // side's block producer fills for it (made once, never replaced).
    const std::unique_ptr<BlockHistoryRing> historyRing = std::make_unique<BlockHistoryRing>();
    BlockHistory blockHistory;

    // --- Analysis ring drain ---
    // Drains every analysis ring of the render state once, in ring order, into
    // the session. Bad records (a lane above 5, a negative or reversed span, a
    // frame beyond the track, a value out of range) are skipped and counted in
    // ringRejects; records a writer ran past are counted in ringLost. When memory
    // runs out the pass ends with event 0x0341, the records in hand counted as
    // lost; no exception leaves it. Message thread or inside preparation, never
    // twice at once; allocates; takes no lock of its own.
    void runAnalysisGlue(GlueRenderState& render) noexcept;
    // The map hit of the lane that a live onset frame belongs to (searched from
    // 10 ms before it to 10 ms and one analysis window after it), else -1.
    // Message thread, wait-free.
    std::int64_t mapFrameForOnset(int lane, std::int64_t onset) const noexcept;

    struct ProfileAttachEntry {
        std::uint8_t lane = 0;
        std::int64_t frame = 0;
        std::int32_t id = 0;
        std::uint8_t mapFlag = 0;
        std::uint8_t keepFlag = 0;
    };
    struct PitchFill {
        std::uint8_t lane = 0;
        std::int64_t frame = 0;
        float value = 0.0f;
    };
    static constexpr std::size_t kPendingProfileCap = 4096;

    // The first and second block tables are featureSets[0] and [1];
    // referenceProfiles is laneProfiles; hitSourceIds is hitSources; eventSink
    // is analysisLogSink (the live and map sets and span records: see the
    // stop commit's names).
    std::vector<ProfileAttachEntry> profileAttachList;
    std::array<std::map<std::int64_t, std::int32_t>, kLaneCount> pendingProfiles;  // at most 4,096 frames each
    std::array<std::int32_t, kLaneCount> attachedProfileCounts{};
    SpanList blockedSpans;
    std::int64_t blockedHitCount = 0;
    std::array<std::int32_t, kLaneCount> droppedHitCounts{};
    std::array<std::int32_t, kLaneCount> droppedBlockCounts{};
    std::array<std::optional<MapHit>, kLaneCount> lastHitRecords{};
    std::array<std::map<std::int64_t, std::int64_t>, kLaneCount> hitSourceScratch;
    std::array<std::uint64_t, kLaneCount> pitchFillCounts{};
    std::array<std::uint64_t, kLaneCount> confidenceFillCounts{};
    std::array<std::uint64_t, kLaneCount> removalCounts{};
    std::uint64_t pendingInvalidationCount = 0;
    std::vector<PitchFill> candidatePitchFills;
    std::vector<PitchFill> pitchFills;
    std::vector<PitchFill> mapPitchFills;
    std::vector<std::uint32_t> overviewTable;
    std::int64_t overviewOrigin = 0;
    std::uint8_t confidenceFill = 0;
    // Per ring (index 0 = ring 1): records lost to a writer that ran more than
    // the ring's capacity ahead, or to a pass that ran out of memory; and bad
    // records skipped.
    std::array<std::uint64_t, 12> ringLost{};
    std::array<std::uint64_t, 12> ringRejects{};
    std::uint64_t gluePassesFailed = 0;
    // Switches and results shared with the apply pass.
    std::uint8_t& kitInputMode = fullKit;  // 1 while "input.mode" is Kit
    std::uint8_t liveCapture = 0;           // Live or Drum input outside an ARA host; the poll sets it
    std::uint8_t profilesAttached = 0;
    std::uint8_t measurementsChanged = 0;
    std::vector<InvalidationRecord> rangeInvalidations;
    // The automatic re-detection after a whole-track lane commit: off until
    // something turns it on; the ranges it queued wait for the next apply pass.
    struct RedetectionRange {
        std::uint8_t lane = 0;
        std::int64_t start = 0;
        std::int64_t end = 0;
        bool operator==(const RedetectionRange&) const = default;
    };
    std::uint8_t autoRedetection = 0;
    std::vector<RedetectionRange> redetections;

    // --- Detection windows and reference picks (message thread only) ---
    // Takes one detection window record: refines the window against the lane's
    // recent windows and may publish a window result, whose hash reads the
    // first block table (featureSets[0]). Called for each record of the audio
    // side's window ring, in ring order; the record's samples are read in
    // place. Message thread; allocates.
    void takeWindowRecord(const WindowRecordView& record);

    std::array<WindowCache, kLaneCount> windowCaches;
    std::array<std::vector<WindowResult>, kLaneCount> windowResults;  // sorted by block
    std::uint64_t windowResultCap = kDefaultWindowResultCap;          // over the six lists
    WindowResultKey windowResultKey;  // the settings the results were made with
    std::uint8_t windowTracking = 1;  // records are handled only while 1
    // Preparation installs it; answering no passes records over and drops results.
    std::function<bool()> windowResultsWanted;
    std::uint8_t fullRateRefine = 1;  // 0: the onset search runs at 44,100 Hz

    // Picks a reference hit for a lane from the live hits (variant 0, map
    // state 0) or the committed map (variant 1, map state 1), stamped with
    // `generation`; true when it stored a new pick. The picks are
    // laneProfiles.current[lane][variant]. Message thread; allocates.
    bool pickReferenceHit(int lane, int variant, std::int32_t generation);
    // Event 0x0350 (lane, variant, the pick's frame and generation or -1 when
    // not valid, reason) to analysisLogSink. Message thread; allocates.
    void logLaneEvent(int lane, int variant, int reason);
    // At transport stop: the variant-1 picks of every lane (fromMap) or, while
    // skipRemovedHits is 1, of the lanes whose stop marker is set; then empties
    // the lane index maps and every lane's map candidates.
    // Message thread; allocates.
    void refreshStopPicks(const std::array<std::uint8_t, kLaneCount>& stopMarkers, bool fromMap);
    // While the transport plays in Kit mode: up to four reference candidates per
    // lane that would beat its variant-1 pick, into laneProfiles.pinned.
    // Message thread; allocates.
    void refreshMapCandidates();

    // The lane index maps by their roles: laneIndexMaps[lane] links map frames
    // to live frames, laneIndexMaps[6 + lane] live frames to map frames.
    // Message thread, wait-free.
    std::map<std::int64_t, std::int64_t>& liveFrameByMapFrame(int lane) { return laneIndexMaps[static_cast<std::size_t>(lane)]; }
    std::map<std::int64_t, std::int64_t>& mapFrameByLiveFrame(int lane)
    {
        return laneIndexMaps[static_cast<std::size_t>(kLaneCount + lane)];
    }
    const std::map<std::int64_t, std::int64_t>& liveFrameByMapFrame(int lane) const
    {
        return laneIndexMaps[static_cast<std::size_t>(lane)];
    }
    const std::map<std::int64_t, std::int64_t>& mapFrameByLiveFrame(int lane) const
    {
        return laneIndexMaps[static_cast<std::size_t>(kLaneCount + lane)];
    }

    // Live frames that may not become a live pick, sorted (the rebuild refreshes them).
    std::array<std::vector<std::int64_t>, kLaneCount> pickExcludedFrames;
    float referencePitch = 0.0f;  // Hz; 0: none
    // Switches of the picks, all on after preparation.
    std::uint8_t pitchCheck = 1;
    std::uint8_t isolationRanking = 1;
    std::uint8_t skipRemovedHits = 1;

    // --- Stop commit ---
    // When the transport stops, the recording closes: the live spans the range
    // reports marked are retagged, the candidates inside the marked spans
    // become map state 0's hits, and the pending hit-list job starts.
    //
    // The names the stop commit (and the apply pass around it) use for state
    // declared above. Map state 0 is the live set (reference picks of variant
    // 0 come from it) and goes with span set 0 and feature set 0, the first
    // block table; map state 1 is the map set, with span set 1 and feature
    // set 1, the second block table. The range reports retag span set 1 with
    // map state 1's revision.
    MapStateRecord& liveSet = mapStates[0];
    MapStateRecord& mapSet = mapStates[1];
    LaneSpanSet& mapSpanRecord = spanSets[0];
    LaneSpanSet& liveSpanRecord = spanSets[1];
    std::int32_t& mapGeneration = mapStates[1].revision;
    std::int32_t& decimation = analysisFactor;
    std::array<std::uint8_t, kLaneCount>& laneEnabled = laneActive;
    std::array<SourceId, kLaneCount>& stopMarkers = laneSourceObject;
    // The trim switch the range reports' retag has always read, and the byte
    // it raises.
    std::uint8_t& mapSuppression = streamFlag;
    std::uint8_t& mapChanged = featureRefresh;

    // Retags the lane's pending spans of the live span record with the map
    // generation (under map suppression cut by 10 ms at the head and 100 ms at
    // the tail), adds what changed to the second block table's spans and
    // clears the lane's stop marker. A lane outside 0..5 does nothing.
    // Message thread; allocates.
    void retagStopSpans(int lane);
    // Commits every enabled lane's candidates inside its pending map spans
    // into the live set, duplicates removed; empties all candidates and
    // pending map spans. True when a lane committed. Message thread; allocates.
    bool commitLiveHits();
    // Starts the pending hit-list job (the hat rescoring run) when a runner,
    // requests and both posters are there and none runs. Message thread; allocates.
    void launchPendingJob() { startHatScoring(); }
    // The lane's spans with the tag, in order; a span starting where the last
    // collected one ends extends it. Empty for a lane outside 0..5.
    // Message thread; allocates.
    static SpanList collectTaggedSpans(const LaneSpanSet& record, int lane, SpanTag tag);

    std::array<std::vector<LiveCandidate>, kLaneCount> liveCandidates;
    // liveProfileKey(lane, frame) -> profile id of the live captures.
    std::unordered_map<std::uint64_t, std::int32_t> liveProfileIndex;
    std::array<std::vector<std::int64_t>, kLaneCount> laneFeedValues;  // with laneIndexes and laneIndexCounters
    std::uint8_t commitDedupe = 0;
    std::uint8_t commitFixedWindow = 0;
    float dedupeWindowMs = 0.0f;  // below 20 ms counts as 20
    std::array<std::int64_t, kLaneCount> duplicateCounts{};  // since the last report
    std::array<std::int64_t, kLaneCount> duplicateTotals{};
    std::uint64_t analysisRevision = 0;
    std::uint64_t liveRevision = 0;

    // --- Map apply pass (message thread only) ---
    // One tick's pass over what the audio side did since the last one (see
    // ApplyPass.h), in its fixed step order; `processor` is the audio side.
    // The only lock it takes itself is the processor's hand-over mutex, in
    // its last steps. Message thread (the timer poll, the editor); allocates.
    void applyPass(ApplyPassHost& processor);

    std::uint8_t wasPlaying = 0;  // the transport as the last pass saw it
    std::uint8_t playSeen = 0;    // a pass saw the transport playing
    float lastMeasuredPitch = 0.0f;
    // Raised by other session operations.
    std::uint8_t rebuildRequested = 0;
    // Written by the rebuild: asked for while playing outside Kit mode.
    std::uint8_t lastRebuildPlaying = 0;
    std::uint8_t hostedMode = 0;       // 1 unless the standalone application runs
    std::uint8_t holdPublication = 0;  // while set no profile rebuild, no reclamation
    std::uint64_t invalidationCount = 0;
    std::uint64_t invalidatedEventCount = 0;
    // The lane's own analysis result (a lane with hits there gets no map run).
    std::function<std::shared_ptr<const finish::Fst6>(int lane)> laneResultProvider;
    std::uint8_t laneResultsInstalled = 0;
    // The pass's switches, all on after preparation.
    std::uint8_t referencePicks = 1;
    std::uint8_t liveStopPicks = 1;
    // Two per-lane counters of the stop commit that event 0x0305 reports.
    std::array<std::array<std::uint32_t, 2>, kLaneCount> commitCounters{};
    // --- Lane engine rebuild ---
    // The hit editor's edit batches. Opening one from none resets the fold to
    // (postJobs 0, playing 1). Message thread, wait-free.
    void openEditBatch() noexcept;
    // Closing the last open batch runs the one folded rebuild when any was
    // asked for; closing with none open does nothing. Message thread; as
    // rebuildEngine.
    void closeEditBatch();
    std::int32_t batchDepth = 0;
    std::uint8_t rebuildPending = 0;
    std::uint8_t pendingPostJobs = 0;  // OR of the deferred calls' postJobs
    std::uint8_t pendingPlaying = 1;   // AND of the deferred calls' playing

    // --- The hit editor's state (message thread only) ---
    MapEditState editState;
    // The bank edits and the editor's reads go to: the bound bank when there is one,
    // else the active one (1 while "input.mode" is Kit). Message thread, wait-free.
    int currentBank() const noexcept
    {
        return editState.bankOverride == 0 || editState.bankOverride == 1 ? editState.bankOverride : (fullKit == 1 ? 1 : 0);
    }
    // Starts the lane analysis of the kit bank (map state 1) again: its hits, onset
    // entries, frames and spans go, and its trigger records; the analysis and change
    // counters move on. The edits stay. Message thread; allocates.
    void resetLaneAnalysis();

    // What the processor installs at preparation: its half of the rebuild
    // (inputs, detector build, publication, polarity and jobs), the playing
    // bit of the last block, and the lock hooks its half takes around what it
    // reads and writes of the lanes (the callback lock, then the engine mutex;
    // unlocked in reverse).
    std::function<void(std::uint8_t postJobs, std::uint8_t playing, std::uint8_t useProfiles)> engineRebuildHook;
    std::function<bool()> transportPlayingHook;
    std::function<void()> lockEngineHook;
    std::function<void()> unlockEngineHook;

    // Switches and requests the rebuild reads or takes down.
    std::uint8_t inlineAnalysisRequest = 0;  // one-shot: the next live build analyses inline
    std::uint32_t editSwitchWord = 1;        // bit 0: the builds add edit marks
    std::uint8_t wholeTrack = 0;
    // The build's duplicate switch and its window-mark, span-mode and unmoved switches.
    std::array<std::uint8_t, 4> buildSwitches{};
    std::array<float, 4> tuningWorking{};  // the rebuild's copy of `tuning`, first value 0

    // What the last rebuild left.
    std::array<TaggedSpans, kLaneCount> analysedSpans;  // the spans the live build worked on
    std::array<std::uint8_t, kLaneCount> laneStateSeen{};  // 0 undecided, 1 + 2 x polarity
    std::uint64_t rebuildCount = 0;  // publications
    std::uint64_t pendingJobCount = 0;
    std::vector<std::int64_t> pendingJobFrames;  // in job order
    std::array<std::int32_t, 2> loggedWindowCounts{};  // window-offset and unprofiled counts last logged
    std::uint64_t profilesDropped = 0;  // front-group changes that dropped stored reference results

    // A hit's analysis result kept for the Kit path's moved hits: keys it was
    // made under, its sample and onset, its place in the sample and the values
    // its trigger takes.
    struct StoredHitResult {
        std::int64_t frame = 0;
        std::uint32_t laneKey = 0;
        std::int32_t sessionRate = 0;
        std::uint32_t instrumentKey = 0;
        std::int32_t sample = 0;  // 1-based
        std::int64_t onset = -1;  // -1: from the window offset
        std::int32_t windowOffset = -1;
        std::array<std::int32_t, 2> positions{};  // first and last position word
        double timeStamp = 0.0;
        std::uint8_t state = 0;  // stored reference results: 2 = not to be used
        float velocity = 0.0f;
        float gain = 0.0f;
        float fraction = 0.0f;
        std::int16_t column = 1;
        float pitch = -1.0f;
        float level = 0.0f;
    };
    struct LaneStoredResults {
        std::map<std::int64_t, StoredHitResult> entries;  // by the move event's frame
        std::vector<StoredHitResult> references;           // stored reference results, in order
        std::map<std::int64_t, StoredHitResult> pending;   // by frame
    };
    std::array<LaneStoredResults, kLaneCount> storedResults;
    // Empties the lane's stored results and its whole profiles (lane 0..5);
    // counts a drop in profilesDropped when reference results went.
    // Message thread.
    void dropStoredResults(int lane);
    // Rewrites the 32-bit ids (the edit events' segment links) of both map-state
    // records by (old, new) pairs: the first pair naming an id with a new id
    // that is neither 0 nor the old one wins; id 0 stays. Returns the number
    // of ids changed. Message thread; allocates nothing.
    std::size_t remapEntryIds(const std::pair<std::int32_t, std::int32_t>* begin,
                              const std::pair<std::int32_t, std::int32_t>* end) noexcept;

    // The live input a binding to a document drops: the lanes' captures,
    // attached and parked captures, candidates and pending profiles; the live
    // window request's flags, the one-shot inline analysis and the played
    // mark; the live range (0, 1) with its active flag; and, once the lanes'
    // feed values are empty, the twelve lane index maps. livePendingCount()
    // counts what is held. A reset moves liveInputResets and sends event
    // 0x0313 (1) to analysisLogSink; with nothing held it does nothing and
    // returns false. Message thread; frees.
    std::size_t livePendingCount() const noexcept;
    bool resetLiveInput();
    std::uint64_t liveInputResets = 0;

    // Empties the lane's live captures and their lookups, which were made with
    // settings the lane no longer has (lane 0..5); the capture revision moves
    // on when there were captures. Message thread; allocates nothing.
    void dropLaneCaptures(int lane) noexcept;

private:
    bool commitLiveRangeUnguarded(const LiveRange& range);

    std::shared_ptr<MapSession*> anchor_;
    std::shared_ptr<Fkp6> stageCache_;
    std::uint64_t cacheOwner_ = 0;
};

}  // namespace kv6::map
