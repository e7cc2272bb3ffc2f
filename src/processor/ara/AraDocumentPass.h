#pragma once
// The document pass of an ARA-bound instance: every planned segment of the
// document becomes a job on the analysis runner, its spans claimed; each
// result is committed into the committed map (or its request given back),
// and the last one finishes the pass: gaps settled, hit edits replayed, the
// lane engines rebuilt, the latency reported and the track state published.
//
// Threads: message thread only. Jobs run on the runner's thread and reach the
// pass only through their completions, which the runner posts back here.
#include "analysis/map/passes/AnalysisRuns.h"
#include "analysis/map/passes/TimelinePlan.h"
#include "processor/ara/AraLayout.h"
#include "processor/ara/AraSegmentJob.h"
#include "processor/ara/AraSegments.h"
#include "processor/ara/AraSignatures.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv6::map {
class MapSession;
}

namespace kv6::araside {

class AraInstanceRoom;

namespace event {
inline constexpr std::uint16_t passPlanned = 0x0409;
inline constexpr std::uint16_t kitPass = 0x040C;
inline constexpr std::uint16_t passJobs = 0x040D;
inline constexpr std::uint16_t passReset = 0x040E;
inline constexpr std::uint16_t passFinished = 0x0415;
inline constexpr std::uint16_t passCommitted = 0x041C;
inline constexpr std::uint16_t passJobFailed = 0x041D;
inline constexpr std::uint16_t passAbandonedResult = 0x0431;
inline constexpr std::uint16_t eventsRemapped = 0x0430;
inline constexpr std::uint16_t signatureRangesChanged = 0x042F;
}  // namespace event

// Why a pass runs: 0 routine, 1 and 2 a new document key (with and without
// change tokens), 3 owed since a Kit-mode pass, 4 unsettled ranges, 5 the
// user asked, 6 and 7 restore and carry-over.
struct AraPassReason {
    std::int32_t code = 0;
    std::int64_t previousKey = 0;
    std::int64_t newKey = 0;
};

// Sources the jobs found unreadable; the planner starts a pass once they read.
struct AraAwaited {
    bool waiting = false;
    std::vector<std::string> names;
    std::uint64_t controllerStamp = 0;
};

// The pass mode of an "input.mode" value: below 0.5 live (1), below 1.5 drum
// (0), anything else, NaN included, kit (2). Any thread; pure.
int araPassMode(float inputMode) noexcept;

class AraDocumentPass {
public:
    // What the pass asks of the processor.
    struct Host {
        std::function<float()> inputMode;  // the raw "input.mode" value, 2.0 without one
        std::function<void(int lane, map::LaneScanSettings&)> snapshotLaneSettings;
        // The latency refresh's look-ahead request to the detectors; true
        // when the lane engines must be rebuilt for it.
        std::function<bool()> serviceLookAhead;
        // Reports the map's latency (0 while ARA rendering owns the timeline).
        std::function<void()> reportLatency;
        // Applies the input mode to the engine (lane routing), as after a restore.
        std::function<void()> applyInputMode;
        // The lane pass a job runs; the processor's runAnalysisPass when empty.
        AraSegmentJob::PassAnalysis analysis;
    };

    // Message thread; allocates.
    AraDocumentPass(AraInstanceRoom& room, map::MapSession& session);
    // Completions still posted find the pass gone. Message thread.
    ~AraDocumentPass();
    AraDocumentPass(const AraDocumentPass&) = delete;
    AraDocumentPass& operator=(const AraDocumentPass&) = delete;

    Host host;

    // Starts a pass (see the file comment); does nothing without a runner, a
    // prepared session and a controller. Message thread; allocates; takes the
    // runner's mutex and, through the engine rebuild, the callback lock.
    void araRunDocumentPass(bool full, const AraPassReason& reason, bool settling);
    // Carries both maps' hit edits over to the document's new region layout
    // (see remapHitEvents) and keeps the layout; not settling marks the
    // document settled. Nothing unless the session is prepared.
    // Message thread; allocates.
    void araRemapToLayout(const std::vector<ara::AraRegionRecord>& records,
                          const std::vector<const ara::AraPlaybackRegion6*>& regions, bool settling);
    // A planned segment's job with its readers open, the lane's settings and
    // the lane pass; null when its readers cannot be opened. Message thread; allocates.
    std::unique_ptr<AraSegmentJob> makeSegmentJob(const ara::AraPlanSegment& g,
                                                  const std::vector<const ara::AraAudioSource6*>& sources, int mode);
    // What segmentStillCurrent asks of this instance now. Message thread; allocates.
    ara::SegmentCheck segmentCheck() const;
    // The raw "input.mode" value, 2.0 without one. Message thread.
    float inputMode() const;

    // Compares the document's region signatures with those stored at the
    // last comparison and drops the analysis where the audio changed without
    // moving (another take, a swapped source, a stretch, a region on top);
    // the first comparison, or one at another rate, only stores them. While
    // settling only ranges already covered count; not settling marks the
    // document settled. Nothing unless the session is prepared.
    // Message thread; allocates.
    void araUpdateRegionSignatures(bool settling);

    // Keeps ranges whose analysis was dropped for the live analysis to do
    // again, but only while it holds back (the lane engines' aheadHold bit 0,
    // or liveHeld): appended to pendingRanges, sorted, overlapping and
    // touching ones merged. Message thread; allocates.
    void queueRangesForAnalysis(std::uint8_t aheadHold, const std::vector<ara::SampleRange>& ranges);

    // The pass's end; called by the last completion, or at once without jobs.
    // Message thread; allocates; the engine rebuild locks as above.
    void araFinishDocumentPass();

    // --- State (message thread) ---
    bool araCarryOver = false;
    std::int32_t araSettlePolls = 0;
    bool araRerunPending = false;
    bool araDeferredPass = false;
    std::int32_t araDeferredReason = 0;
    bool araInputModeRerun = false;
    bool kitModePass = false;
    std::int64_t araPassGeneration = 0;
    std::int32_t araQueuedPasses = 0;
    bool araPassAbandoned = false;
    std::int32_t araPassMapGeneration = 0;
    std::vector<map::LaneRangeRequest> araPendingRanges;
    std::vector<ara::SampleRange> araPassGaps;
    AraAwaited araAwaited;
    double araPassStartMs = 0.0;
    double araPassJobSeconds = 0.0;
    // The region layout of the last remapping, every range a layout ever
    // covered, whether the host finished delivering the document, and the
    // regions' ids (never reused).
    std::vector<ara::LayoutPiece> layout;
    std::vector<std::pair<std::int64_t, std::int64_t>> coveredRanges;
    bool documentSettled = false;
    ara::RegionIds araRegionIds;
    // The signature pieces of the last comparison, the rate they were taken
    // at, and every range a stored piece ever covered.
    std::vector<ara::SignaturePiece> signatures;
    bool signaturesValid = false;
    std::int32_t signaturesRate = 0;
    std::vector<ara::SampleRange> signatureRanges;
    ara::SegmentCache segmentCache;
    // The lane engines' aheadHold bit 0 at the latest preparation, and the
    // ranges the live analysis still has to do (timeline samples, merged).
    bool liveHeld = false;
    std::vector<ara::SampleRange> pendingRanges;
    // 1: the engines are rebuilt once replayed hit edits changed the map
    // (after a remap or a signature comparison); 0: they wait for a pass's end.
    std::uint8_t rebuildAfterEdit = 1;

private:
    struct Ticket {
        std::int64_t generation = 0;
        std::size_t index = 0;
        map::LaneRangeRequest request;
        ara::SegmentKey key;
    };
    void makeJob(const ara::AraPlanSegment& g, const std::vector<const ara::AraAudioSource6*>& sources, int mode);
    void complete(const Ticket& ticket, ara::AraAnalysisJob6::Result& r);
    void refreshLatency();

    AraInstanceRoom& room;
    map::MapSession& session;
    std::shared_ptr<AraDocumentPass*> anchor;
};

}  // namespace kv6::araside
