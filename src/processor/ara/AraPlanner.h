#pragma once
// The ARA change planner: on every poll tick a bound instance settles its
// scope, key and role, takes the document's change tokens and decides what
// the edits ask for (a first result, a carry-over, a deferred or a full pass,
// a reset when the document empties, a pass for sources readable again), and
// drops and re-queues the ranges of sources whose audio changed.
//
// Threads: message thread, unless a member says otherwise.
#include "processor/ara/AraPlanOps.h"
#include "processor/ara/AraRoles.h"
#include "processor/ara/AraSegments.h"
#include "processor/ara/AraWarmUp.h"
#include "processor/ara/AraTrackExchange.h"
#include "ara/AraJobRunner.h"

#include <memory>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace kv6::map {
class MapSession;
}
namespace kv6::lib {
class PreviewPlayer;
}
namespace juce {
class AudioProcessor;
}
namespace kv6::block {
struct BlockEngine;
}

namespace kv6::araside {

class AraInstanceRoom;
class AraDocumentPass;

namespace event {
inline constexpr std::uint16_t stampsChanged = 0x0405;
inline constexpr std::uint16_t changeTokens = 0x0406;
inline constexpr std::uint16_t firstResultAdopted = 0x0407;
inline constexpr std::uint16_t firstResultRefused = 0x0408;
inline constexpr std::uint16_t noDocument = 0x040A;
inline constexpr std::uint16_t documentEmptied = 0x041B;
inline constexpr std::uint16_t rangesInvalidated = 0x042F;
inline constexpr std::uint16_t carriedOver = 0x0432;
inline constexpr std::uint16_t adoptedDeferred = 0x0433;
inline constexpr std::uint16_t awaitedReadable = 0x043E;
inline constexpr std::uint16_t reanalyseNoDocument = 1040;
inline constexpr std::uint16_t reanalyseNoWork = 1041;
inline constexpr std::uint16_t reanalyseDocument = 1042;
inline constexpr std::uint16_t followDecision = 0x042B;
// The follow state (araLogFollow): the idle kit-load polls, the lanes checked
// for kits and the seconds since the follow began. 0x042C is the render waits'.
inline constexpr std::uint16_t followState = 0x043F;
inline constexpr std::uint16_t diagPair = 0x042D;
inline constexpr std::uint16_t diagSlot = 0x0434;
inline constexpr std::uint16_t diagRecord = 0x0437;
inline constexpr std::uint16_t segmentProfiles = 0x0418;
inline constexpr std::uint16_t segmentApplied = 0x041A;
inline constexpr std::uint16_t segmentEdited = 0x041E;
inline constexpr std::uint16_t segmentRetry = 0x041F;
}  // namespace event

class AraPlanner {
public:
    // Message thread; allocates nothing.
    AraPlanner(AraInstanceRoom& room, AraDocumentPass& pass, map::MapSession& session);

    // What the planner asks of the processor beyond the room.
    struct Host {
        // The live hit table's reset, the hit generation and the analysis
        // queue's clearing; the planner holds the callback lock around it.
        std::function<void()> hitReset;
        std::function<int()> focusedLane;  // 0 without one
        // The preview player of a peer's processor when it is a Kolvaren 6
        // processor, else null.
        std::function<lib::PreviewPlayer*(juce::AudioProcessor*)> previewPlayerOf;
        lib::PreviewPlayer* ownPreviewPlayer = nullptr;
        bool aax = false;  // the plug-in runs as an AAX plug-in
        std::function<std::uint64_t()> blockCount;  // the processor's processed blocks
        std::function<double()> nowMs;              // the monotonic ms clock; tests step it
    };
    Host host;

    // One tick (see the file comment). Message thread; allocates; takes the
    // callback lock for hit resets and role changes.
    void araPlanWarmUp();

    // The playback renderer's warm side (readers, pieces, warm-ups) and its
    // wiring to the processor's block engine; classifierLatencyActive says
    // whether the real-time classifier's latency counts. Message thread.
    AraWarmUp warmUp;
    void wireWarmUp(block::BlockEngine& blocks, std::function<bool()> classifierLatencyActive);

    // Records the key as analysed with the current maps and defers a full
    // pass with the reason (kept when one is already deferred). Message
    // thread; allocates; locks the callback lock for the hit reset.
    void araAdoptWithDeferredPass(std::uint64_t key, std::int32_t reason);
    // Re-applies the restored maps to the current document and marks the
    // result as carried over. Message thread; allocates.
    void araApplyRestoredState();
    // The roles binding fixed: the ticks rewrite them only when what they
    // come from changes. Message thread.
    void rolesBound(const BoundRoles& roles) noexcept
    {
        computedRoles = roles;
        rolesComputed = true;
    }
    // The hit reset under the callback lock. Message thread.
    void resetHits();

    // The hit editor's questions and request (message thread): whether it
    // shows live capture (not while a bound document has work; else outside
    // the standalone application), whether this is an ARA instance, and a
    // fresh pass over the document (reason 5) with the hits and queued
    // analyses dropped first; false, with its event, when there is no
    // document or nothing to work on. The request allocates and takes the
    // callback lock.
    bool showsLiveCapture(bool standalone) const;
    bool isAraInstance(bool standalone) const;
    bool reanalyseDocument();
    bool passRequested = false;

    // The segment job's completion: the curve and profiles of a segment that
    // is still current go into its lane, else the status says when to try
    // again. v: the status's generation when the job asked for profiles, else
    // negative. Message thread; allocates.
    void araCurvePoll(const ara::SegmentKey& key, std::int64_t v, ara::AraAnalysisJob6::Result& result);

    // An input-lane move: the status keys and pending requests of lane from
    // become lane to's (to's own go), and the next tick sees a change.
    // Message thread; allocates.
    void moveLane(int from, int to);

    // --- State (message thread, unless noted) ---
    std::uint64_t araAnalysedKey = 0;
    bool araFirstTried = false;
    std::atomic<bool> araStateRestored{false};  // any thread
    bool araMapsFromStore = false;
    std::atomic<bool> araRestoreRequested{false};  // any thread
    std::int32_t araDeferredPolls = 0;
    bool araEmptyLogged = false;
    bool araSpanRerun = false;
    std::uint64_t araAwaitedPasses = 0;
    bool changed = false;  // an input-lane move since the last tick
    std::map<const ara::AraAudioSource6*, std::int64_t> araSourceStamps;
    ara::SegmentStatusMap araSegmentStatus;
    std::uint64_t araSegmentGeneration = 0;
    std::uint64_t araSegmentJobsSubmitted = 0;
    std::int64_t ticks = 0;
    // The peers' and this instance's activity, and the follow decision.
    struct Activity {
        bool seen = false;
        std::uint64_t count = 0;
        double changedMs = -1.0;
    };
    std::map<ara::AraInstanceLink*, Activity> peerActivity;
    Activity ownActivity;
    const void* araFollowLoggedKey = nullptr;
    bool araFollowChecked = false;
    bool araFollowing = false;
    // Ready: the followed state is applied, the map prepared with its lane
    // analysis, no kit load nor ARA job in flight, every checked lane's kit
    // loaded and the playback readers warm.
    bool araFollowReady = false;
    std::uint8_t araFollowLaneMask = 0;  // the lanes the readiness checked for kits
    double araFollowStartMs = 0.0;
    std::int32_t araFollowLoggedPolls = -1;
    // The track state exchange's own (see AraTrackExchange.h).
    TrackDescriptorState araTrackDescriptor;
    bool araDepartedRestored = false;
    bool araDepartedKeep = false;
    bool araClaimNoteLogged = false;
    std::uint64_t araMapFingerprint = 0;
    std::uint32_t araArchivePolls = 0;
    std::vector<std::uint8_t> araOwnBlockArchived;

    // The exchange step of the tick; false when a departed state was restored
    // and the tick stops there. Message thread; allocates; may restore state.
    bool trackExchange();

private:
    void updateTrackDescriptor(bool analysing);
    bool restoreDeparted(bool analysing);
    void playbackExchange();
    void archiveState();
    void storedMaps();
    void scopeAndKey();
    void peers();
    void drainDiagnostics();
    void followDecision();
    // The follow step's readiness, then its log line (when the idle count moved).
    void followReadiness();
    void araLogFollow();
    void updateRole();
    bool tokens();
    void decide(bool tokensArrived);
    void emptied();
    void awaited();
    void sourceStamps();
    void segmentStep();
    bool mapsFit();
    bool ready();
    std::vector<ara::LayoutPiece> currentLayout(std::vector<ara::AraRegionRecord>* recordsOut = nullptr,
                                                std::vector<const ara::AraPlaybackRegion6*>* regionsOut = nullptr);
    void adoptLayout(bool settling);
    bool liveOrDrum() const;
    bool aheadHold() const;
    // The playback readers, the timeline pieces and the warm-up decision.
    void playbackWarmStep();
    std::function<bool()> warmClassifierLatency;
    block::BlockEngine* warmBlocks = nullptr;

    // The segment step's last plan and statuses in plan order, with what they were made of.
    std::unique_ptr<ara::DocumentCut> segmentCut;
    std::vector<std::pair<ara::SegmentStatus*, std::size_t>> segmentOrder;
    std::array<std::uint64_t, 10> segmentPrint{};
    std::uint64_t segmentLanes = 0;
    std::size_t segmentStatusSize = 0;
    bool rolesComputed = false;
    BoundRoles computedRoles{};
    AraInstanceRoom& room;
    AraDocumentPass& pass;
    map::MapSession& session;
    std::shared_ptr<AraPlanner*> anchor;  // completions find the planner gone
};

}  // namespace kv6::araside
