#pragma once
// The processor's side of an ARA document: what binding fixes (roles, host
// kind, the analysis runner), the answers of the instance link to the
// document controller and the track windows, keeping the edited track's state
// when the track or the instance goes, and the statistics report with the
// live-input alignment and the verdict classes.
//
// Threads: message thread, unless a member says otherwise. The controller's
// lists are changed there without a lock. The audio thread writes only the
// block state's ARA records (statistics, rings, counters) that this room reads.
#include "ara/AraDocument6.h"
#include "ara/AraJobRunner.h"
#include "ara/RegionRender.h"
#include "processor/ara/AraAlignment.h"
#include "processor/ara/AraDocumentPass.h"
#include "processor/ara/AraPlanOps.h"
#include "processor/ara/AraRoles.h"
#include "state/StateModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kv6 {
struct EngineCore;
class SharedServices;
namespace block {
struct BlockState;
struct TransportNote;
}  // namespace block
namespace host {
class HostAdapters;
}
namespace map {
class MapRunHost;
class MapSession;
}
namespace poll {
class PollClock;
}
}  // namespace kv6

namespace kv6::araside {

namespace event {
inline constexpr std::uint16_t bound = 0x0401;
inline constexpr std::uint16_t stateRefused = 0x0402;
inline constexpr std::uint16_t stateBlob = 0x0423;
inline constexpr std::uint16_t archiveRestored = 0x0425;
inline constexpr std::uint16_t transportNote = 0x0424;
inline constexpr std::uint16_t renderStatus = 0x0426;
inline constexpr std::uint16_t renderCounters = 0x0429;
inline constexpr std::uint16_t renderWaits = 0x042C;
inline constexpr std::uint16_t departedTrack = 0x0436;
inline constexpr std::uint16_t aheadCounters = 0x0438;
inline constexpr std::uint16_t verdictClass = 0x0439;
inline constexpr std::uint16_t alignment = 0x043A;
inline constexpr std::uint16_t sourceInstanceGone = 0x043B;
inline constexpr std::uint16_t warmUpCounters = 0x043C;
}  // namespace event

// What araKeepDepartedTrack ended with (event 0x0436).
enum class DepartedOutcome : std::int32_t {
    matched = 0,       // a stored entry already matches the track
    kept = 1,          // a new entry holds the state
    editorRemains = 2, // another instance still edits the track
    noNames = 3,       // the track identity has no name to match by
    emptyState = 4,    // the state came back empty
    offThread = 5,     // called off the message thread
    noEdits = 6,       // no audio source of the document has a modification
    failed = 7,        // an exception ended it
};

// The map state blob: empty when the session holds no committed hit in either
// map, else "KV6S", version 1 (u32), the payload length (u64), then the
// session's map snapshot (one HMAP chunk), all little-endian.
// Message thread; allocates.
std::vector<std::uint8_t> mapStateBlob(const map::MapSession& session);

// The transport-note ring drain: reports each record not yet reported, in
// order, up to the write counter; with more than 256 pending the read counter
// first jumps to write - 256. The read counter is stored after each record.
// Returns the number reported. Message thread; wait-free but for `report`.
std::uint32_t drainTransportNotes(const std::array<block::TransportNote, 256>& ring,
                                  const std::atomic<std::uint32_t>& write, std::uint32_t& read,
                                  const std::function<void(const block::TransportNote&)>& report);

// The poll's mode-3 warm-up range [first, second) for renderer position P:
// G = latency (negative counts as 0), lead = leadSeconds x rate rounded, in
// 0..trunc(0.5 x rate), T = G + lead. It starts at G + the last start's offset
// when G equals the last start's latency and that offset is not negative,
// else at max(0, P + G - max(T, 0)), and runs T + trunc(rate). Any thread;
// pure. Rates or leads that are not finite give an empty range.
std::pair<std::int64_t, std::int64_t> modeThreeWarmUpRange(std::int64_t position, std::int64_t latency,
                                                           double leadSeconds, double rate,
                                                           std::int64_t startLatency,
                                                           std::int64_t startOffset) noexcept;

class AraPlanner;

class AraInstanceRoom {
public:
    struct Rooms {
        juce::AudioProcessor& processor;
        ara::AraInstanceLink& link;  // the processor's link, as the controller lists it
        ara::ProcessorAraExtension& extension;
        host::HostAdapters& host;
        block::BlockState& blocks;
        EngineCore& engine;
        SharedServices& services;
        std::atomic<std::thread::id>& stateThread;  // the thread taking an archive state
        poll::PollClock* clock;
    };
    // Message thread; allocates nothing.
    explicit AraInstanceRoom(const Rooms& rooms);
    ~AraInstanceRoom();
    AraInstanceRoom(const AraInstanceRoom&) = delete;
    AraInstanceRoom& operator=(const AraInstanceRoom&) = delete;

    // The report's clock (the monotonic clock in ms); tests step their own.
    void useClock(poll::PollClock* clock) noexcept { r.clock = clock; }

    // The processor's getStateInformation bytes, its setStateInformation
    // (which restores asynchronously) and the setting of parameter values
    // (id, raw value) on it; set at construction.
    std::function<std::vector<std::uint8_t>()> stateBytes;
    std::function<void(const std::vector<std::uint8_t>&)> restoreStateBytes;
    std::function<void(const std::vector<state::ParamValue>&)> setParameterValues;

    // The binding notification: registers with the controller, fixes the
    // roles and host flags, makes the analysis runner, reports latency 0 when
    // rendering for ARA, and switches to whole-track operation. Without a
    // controller the instance stays unbound. Message thread; locks (the
    // callback lock briefly), allocates, starts the runner's thread.
    void didBindToARA();

    // The link operations (see ara::AraInstanceLink). Message thread.
    std::int64_t firstTrackOrder() const noexcept;
    bool isTrackEditor();
    bool isTrackEditorWithoutView();
    std::string boundTrackName() const;
    std::vector<std::string> renderedSourceNames() const;
    std::vector<std::uint8_t> stateBlob();
    // Any thread: marks the calling thread as the archive's while it saves.
    std::vector<std::uint8_t> stateBlobForAraArchive();
    bool hasTrackRole() const noexcept;
    std::pair<bool, bool> editorRoles() const noexcept;
    bool isTrackEditorOnly() const noexcept;
    void araPeerGoingAway(ara::AraInstanceLink* peer);

    // Keeps the state of the edited track in the controller's departed-track
    // store (reason 0 teardown, 1 the track left the instance). Never throws.
    // Any thread: off the message thread it only logs outcome 5 (or nothing
    // with an editor view). Message thread otherwise; allocates.
    void araKeepDepartedTrack(int reason) noexcept;
    // Event 0x042C when the render-wait count moved. Message thread.
    void araLogRenderWaits();
    // The render status line (event 0x0426, its first field the renderer's
    // pieces count, -1 before any is published), only when the status changed
    // since the line last written. Message thread; allocates (the line).
    void araLogStatus();
    // The statistics report: render status, the two timed counter groups, the
    // alignment estimate, the verdict class, the render counters and the
    // transport notes, each at most one line but the notes. Message thread; allocates.
    void araReport();

    // Teardown's ARA steps, called in this order; each returns false when its member
    // is absent and it did nothing. Keeping the track and the report need the binding
    // and the controller; the render waits are logged always. The runner's pending
    // items are cancelled and its thread joined (the running job stops at its next
    // check, never killed inside a host read). Unregistering tells
    // the controller's track windows, then every other instance (araPeerGoingAway
    // once each), and removes only this instance's entries.
    // Message thread; never throw; allocate (the lines, the copied lists).
    bool keepOnLeaving() noexcept;
    void logWaitsOnLeaving() noexcept;
    bool reportOnLeaving() noexcept;
    bool dropJobRunner() noexcept;
    bool unregisterFromDocument() noexcept;

    // The document pass over the session (its host is filled by the preparation).
    std::unique_ptr<AraDocumentPass> documentPass;
    // The change planner of the poll's ticks (its host is filled by the processor).
    std::unique_ptr<AraPlanner> planner;
    // The distinct playback regions the editor renderer knows (its own and
    // those of its region sequences); 0 without one. Message thread; allocates.
    std::int64_t editorRegionCount() const;
    // The processor's ARA extension has a document controller. Message thread.
    bool extensionHasController() const noexcept;

    // --- State (message thread, unless noted) ---
    ara::AraDocumentController6* araController = nullptr;
    bool oldReaperGate = false;
    BoundRoles roles{};
    std::unique_ptr<ara::AraJobRunner> araJobRunner;
    bool editorCreated = false;    // createEditor ran
    bool wholeTrackRender = false; // the render works on whole tracks (set by binding)

    // Written by the planner.
    using TrackEntry = ara::ScopeTrack;
    struct PeerRecord {
        bool seen = false;
        std::uint64_t stamp = 0;
        std::int64_t changedMs = 0;
    };
    const ara::AraRegionSequence6* boundTrack = nullptr;
    std::vector<TrackEntry> araTracks;
    bool regionFilterSet = false;  // the filter list, not araTracks, decides the regions
    std::vector<const ara::AraPlaybackRegion6*> araRegionFilter;
    // The planner's scope as the document walks read it. Message thread; allocates.
    ara::AraScope scope() const;
    // Whether the document gives this instance something to analyse: without a
    // focus or tracks (the whole document) any audio source; else a playback
    // region in scope. Message thread; allocates (the scope).
    bool araHasDocument() const;
    // The rate the processor was prepared at, that of the document's timeline
    // frames (0 before preparation). Message thread.
    double hostRate() const;
    // The map session's idle lane runs (MapSession::runIdleLaneMaps) through
    // the processor's run host, held while a render ahead of playback holds
    // the lanes; nothing without a host. Message thread; allocates.
    void runIdleLaneMaps();
    // The lane engines' aheadHold byte: bit 0 while a render ahead of playback
    // holds engine work back. Any thread; wait-free.
    std::uint8_t laneHold() const noexcept;
    std::function<map::MapRunHost*()> mapRunHost;  // set by the processor
    // Raised by an analysis result whose reading playback interrupted: the
    // lanes' map runs are wanted again once playback leaves the host's audio
    // alone. Any thread.
    std::atomic<bool> araLaneRunPending{false};

    // Role 2's own reader table (the block entry renders it) and the filling
    // of the playback renderer's missing readers; tables change inside the
    // model gate, readers are destroyed after it. Message thread; allocates.
    ara::AraReaderTable araReaders;
    void araRefreshSourceReaders();
    // The poll's step: the reader tables, then, with an idle, active playback
    // renderer at a known position, its readers primed over the two seconds
    // from that position (mode 1) or over modeThreeWarmUpRange (mode 3,
    // realtime only). Message thread; allocates (new readers).
    void pollRegionWarmUp();
    // The document's audio over [start, start + count) of the timeline: per
    // sample the channel mean (average) or peak, NaN where no region plays.
    // False, out empty, when unbound, analysing, or nothing was read.
    // Message thread; allocates; reads the host synchronously.
    bool readAraAudioRange(std::int64_t start, std::int64_t count, std::vector<float>& out, bool average) const;
    // The per-track state store. The track key names this instance's track:
    // the bound track, else, with an explicit region list, this instance's own
    // link; null without either. A follow key, when set, names the track whose
    // state this instance mirrors. Message thread.
    ara::TrackStateCursor araStateCursor;
    const void* araFollowKey = nullptr;
    const void* araTrackKey() const noexcept;
    // Publishes the session's per-track block (mapStateBlob) under the track
    // key; false without a controller or key, or when the bytes equal the last
    // published ones and force is not set. Message thread; allocates.
    bool araPublishTrackState(bool force = false);
    // First a newer archived full state of the followed (else the own) track:
    // parsed, then restored through its parameter values alone when it
    // differs from the last one handled only there, else through
    // setStateInformation; a block that does not parse is not applied but
    // counts as handled (event 0x0425 either way). Then a newer block of the
    // track that another instance published: header check, then the
    // map-state apply; the session's engine is rebuilt when prepared. A
    // refused block logs 0x0402 with its code and leaves the session as it
    // was. Message thread; allocates.
    void araRestoreTrackState();
    // A per-track block applied as this instance's maps (header check, then the
    // map-state apply, the input mode, the engine when prepared, the latency);
    // 0, or the refusal's code after event 0x0402 with the maps unchanged.
    // Message thread; allocates.
    std::uint8_t applyMapBlock(const std::vector<std::uint8_t>& block);
    std::int64_t araArchiveRevisionApplied = 0;
    std::vector<std::uint8_t> araArchiveBlockApplied;
    std::uint64_t araStateHash = 0;
    double araStateHashChangedMs = 0.0;
    // Of the followed track's archived state: bit k for lane k with a kit
    // record, bit k for lane k with a kit path, the single kit's lane (-1 none);
    // and the follow step's count of ticks without a kit-load job.
    std::uint8_t araRestoredLaneMask = 0;
    std::uint8_t araRestoredKitPathMask = 0;
    std::int32_t araRestoredSingleLane = -1;
    std::int32_t araFollowIdlePolls = 0;

    bool araJobPending = false;  // an analysis job's results are awaited
    const ara::AraRegionSequence6* rememberedTrack = nullptr;
    std::string rememberedName;
    std::vector<std::string> rememberedNames;
    bool keepWithoutMatch = false;
    bool pendingRecord = false;  // the planner's pending record for this instance
    std::map<ara::AraInstanceLink*, PeerRecord> araPeers;
    ara::AraInstanceLink* araSourceInstance = nullptr;  // whose track this instance shows

    // The playback render's status, as its owner keeps it: a change count and
    // twenty fields, the first the renderer's pieces count (-1 before its
    // first layout). Unset: the report writes no status line.
    struct RenderStatus {
        std::int64_t changes = 0;
        std::array<std::int64_t, 20> fields{};
    };
    std::function<RenderStatus()> renderStatus;
    std::int64_t loggedStatusChanges = 0;
    std::array<std::int64_t, 20> lastStatusFields{};
    std::int64_t statusChanges = 0;

    // The report's memory.
    struct TimedGroup {
        std::int64_t lastSum = 0;
        double lastMs = 0.0;
        bool fired = false;
    };
    std::int32_t lastLoggedWaits = 0;
    TimedGroup aheadGroup, warmUpGroup, renderGroup;
    AlignmentEstimate alignment;
    VerdictState verdicts;
    std::uint32_t transportRead = 0;

private:
    friend class AraPlanner;
    Rooms r;
    const void* instance() const noexcept { return &r.processor; }
    void restoreArchivedState(const void* key);
    double nowMs() const;
    bool bound() const noexcept;
    DepartedOutcome keepDeparted(int reason, std::int64_t& count, std::size_t& names, std::int32_t& peers,
                                 bool& fromMemory);
};

}  // namespace kv6::araside
