#pragma once
// The standalone kit pass's records and what it needs of the processor. The
// pass itself (KitPass.h) sees the processor only through KitPassHost, so the
// processor's implementation stays a thin layer over its rooms and tests run
// the pass against doubles of the worker, the classifier clone and the
// whole-track analysis.
#include "analysis/map/lane/LaneDetectionSettings.h"
#include "analysis/map/records/LaneProfileList.h"
#include "analysis/map/records/MapRecords.h"
#include "analysis/map/session/LaneScan.h"
#include "analysis/map/signal/PcmSources.h"
#include "audio/archive/AuditionArchive.h"
#include "audio/finish/MapFinishing.h"
#include "processor/kitpass/KitPassStream.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::map {
class MapSession;
}

namespace kv6::kitpass {

using ArchivePtr = audition::ArchivePtr;
using TrackPtr = std::shared_ptr<const juce::AudioBuffer<float>>;

// A lane's settings for a whole-track analysis pass.
struct LaneAnalysisSettings {
    std::shared_ptr<const KitCandidates> candidates;  // empty until the pass attaches the lane's
    float thresholdGain = 0.0f;
    float detail = 0.0f;
    // Two words a whole-track kit pass sets to 0 and -1; the analysis that reads them owns their meaning.
    std::uint64_t word64 = 0;
    const kitsense::kitmodels::KitModelSet* secondModel = nullptr;  // model 2 of the clone, when it had one
    std::int32_t word32 = -1;
    map::LaneScanSettings scan;  // the lane's engine settings as snapshotLaneSettings copies them
};

// The fields a completed pass must still share with fresh setups to be
// committed: the detection values, the filter settings, the threshold gain and
// the detail. Any thread, wait-free.
bool sameLaneSetup(const LaneAnalysisSettings& a, const LaneAnalysisSettings& b) noexcept;

// Whether a lane's stored candidates may still be re-judged: the filter chain
// in front of its detection (gate, pre-EQ, pre-shaper; a NaN always differs)
// and its rate are those the pass ran with. Any thread, wait-free.
bool sameLaneFilters(const map::LaneScanSettings& a, const map::LaneScanSettings& b) noexcept;

// The lane's scan seeded with its candidates: each candidate a given hit (its
// value the score, its level the threshold the score is judged against), the
// threshold gain the peak floor and the detail the strictness. Without
// candidates the scan detects on its own. Any thread; allocates.
void seedKitPassScan(LaneAnalysisSettings& setup);

// The lane part of a whole-track analysis result: the pass's hits, its
// profile list (the profile ids of the hits and detections name its entries)
// and cancelled flag, with what the lane's commit stores besides.
struct KitPassLaneResult {
    finishing::AnalysisRunResult run;
    map::LaneDetectionSettings settings{};     // the settings the result was made with
    map::FrameSpan analysed;                   // the analysed span
    std::vector<map::MapHit> detections;
    std::uint8_t detectionsUsable = 0;         // hits at a detection's frame take its values
    std::vector<map::LaneProfile> hitProfiles; // whole profiles of hits for the session's profile list
    std::int32_t betterMarker = -1;            // a better-scoring reference of the lane (the reason), -1 none
    // The scan's given-hit measurements (its `measured` and `hitsGiven`): every
    // seeded candidate re-measured, kept or not, with the probability and the
    // threshold it was judged by. The kit watch re-judges them when the lane's
    // threshold or detail changes, so a lane needs no new analysis for that.
    std::vector<map::MeasuredHit> measured;
    std::uint8_t hitsGiven = 0;
    // The scan's frame curve (its frames, their band levels and first frame; nothing else
    // of the scan), which the commit stores as the lane's analysis frames: the lane rows
    // and the detail lane draw the lane's stem from them.
    map::LaneScanResult curve;
};

// What the job hands the continuation.
struct KitPassResult {
    std::uint8_t completed = 0;
    std::uint8_t cancelled = 0;
    std::uint8_t status = 0;
    juce::String message;
    std::uint64_t workerEpoch = 0;
    std::uint64_t modelSetIdentity = 0;
    std::int32_t classifierKind = 0;
    std::int32_t classifierValue = 0;
    std::array<LaneAnalysisSettings, 6> laneSetups;
    std::int64_t trackLength = 0;
    ArchivePtr archive;
    double rate = 0.0;
    std::array<KitPassLaneResult, 6> laneResults;
};

// The standalone workflow's loaded track as the pass sees it.
struct StandaloneTrack {
    TrackPtr buffer;        // null: no track loaded
    double fileRate = 0.0;  // 0: unknown
    juce::String name;
};

// What the kit pass needs of the processor. Unless a member says otherwise it
// is called on the message thread.
class KitPassHost {
public:
    virtual ~KitPassHost() = default;

    // --- The processor and its parameters ---
    virtual bool isStandalone() = 0;
    // The "input.mode" value, false when there is no such parameter.
    virtual bool inputModeValue(float& value) = 0;
    // The mode the processor applied last (negative: none yet) and whether a change waits.
    virtual int appliedInputMode() = 0;
    virtual bool modeChangePending() = 0;
    // The input lane the render routes (0..5; -1 none).
    virtual int inputLane() { return -1; }
    // A parameter's current value by id; false when there is none.
    virtual bool parameterValue(const std::string& id, float& value) = 0;
    // The lane's engine settings (snapshotLaneSettings); takes the callback lock itself.
    virtual void snapshotLaneSettings(int lane, map::LaneScanSettings& out) = 0;
    // The prepared block size and rate (0 until prepared) and the host's block size.
    virtual int preparedBlock() = 0;
    virtual double preparedRate() = 0;
    virtual int hostBlock() = 0;
    // The audio thread saw input signal in Kit mode.
    virtual bool kitInputSeen() = 0;
    // Writes `kitPassActive` under the callback lock, and with it the blocks' hold off the
    // worker's stream (the pass becomes its one producer and consumer).
    virtual void setKitPassActive(bool active) = 0;
    // The second-model flag. Any thread, wait-free.
    virtual bool secondModelWanted() = 0;
    // The time stamp in milliseconds (juce::Time::getMillisecondCounterHiRes). Any thread.
    virtual double nowMs() = 0;

    // --- The standalone workflow ---
    virtual StandaloneTrack loadedTrack() = 0;
    virtual bool fillJobRunning() = 0;
    virtual void cancelFillJob() = 0;
    // Runs the pending range re-analysis when one waits and clears it.
    virtual void runPendingRangeReanalysis() = 0;
    // Whole-track analysis of one lane's source with setup.scan as it is
    // (seedKitPassScan has seeded it); the result takes the run's hits, store,
    // analysed span and its given-hit measurements. The pass's thread; polls cancel.
    virtual bool runAnalysisPass(map::PcmSource& source, int lane, const LaneAnalysisSettings& setup, std::int64_t start,
                                 std::int64_t frameLimit, const std::atomic<bool>& cancel, KitPassLaneResult& result,
                                 const std::function<void(double)>& progress) = 0;

    // --- The real-time worker and the classifier ---
    // The worker, null when there is none. Any thread (its fields are atomics).
    virtual Rsc6* worker() = 0;
    virtual void startWorker(Rsc6& worker) = 0;
    // The processor's kit classifier. The worker epoch for which the poll installed its
    // kit model (0: none installed), whether the poll has asked for that worker's kit
    // model, the classifier's model state, and a clone of it (null when it has no ready
    // model or its model changed meanwhile; throws what the copy throws).
    virtual std::uint64_t classifierStreamSerial() = 0;
    virtual bool kitModelRequested() = 0;
    virtual std::int32_t classifierState() = 0;
    virtual std::unique_ptr<KitPassClone> cloneClassifier(std::int32_t block, double rate) = 0;
    // The classifier's model-set identity: the generation of its ready model (0: none).
    // Any thread, wait-free.
    virtual std::uint64_t classifierModelSetIdentity() = 0;
    // The clone's model 2, under its mutex. The pass's thread.
    virtual std::shared_ptr<const kitsense::kitmodels::KitModelSet> classifierModelSet(KitPassClone& clone) = 0;

    // --- Threads ---
    // Adds the job to the standalone pool "Kolvaren6 Standalone".
    virtual void addPoolJob(std::function<void()> job) = 0;
    // Posts to the message thread; false when no message manager runs. Any thread.
    virtual bool postToMessageThread(std::function<void()> call) = 0;
    // The pass's waits. Any thread.
    virtual const KitPassWaits& waits() = 0;

    // --- The archive and the map ---
    // A new audition archive (null when it cannot be made). The pass's thread.
    virtual ArchivePtr makeArchive() = 0;
    // Writes a lane's stem as stream `stream`. The pass's thread.
    virtual bool archiveLaneStem(audition::Archive& archive, int stream, const float* left,
                                 const float* right, std::int64_t frames, const std::atomic<bool>* cancel) = 0;
    // Makes the archive the audition cache's and starts its writer when it does not run.
    virtual void adoptArchive(ArchivePtr archive) = 0;
    virtual map::MapSession& mapSession() = 0;
    // The lane engines rebuilt (1, 0, 1).
    virtual void rebuildEngine() = 0;
    // Two revision values of each lane engine.
    virtual std::array<std::array<std::uint64_t, 2>, 6> laneEngineRevisions() = 0;
    // A standalone kit pass was committed.
    virtual void noteCommittedPass() = 0;
};

}  // namespace kv6::kitpass
