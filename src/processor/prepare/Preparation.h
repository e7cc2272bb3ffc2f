#pragma once
// The processor's preparation and release, and everything they keep: the
// records sized for the rate and block, the input mode and look-ahead
// service, the real-time model worker's share, the layer gains and the lane
// records the render reads.
//
// Threads: message thread. prepareToPlay takes the callback lock and
// stateLock itself; every other member function expects the caller to hold
// the callback lock (the poll and preparation do), and replaces what the
// render reads only under EngineCore::engineMutex as well.
#include "analysis/kitsense/KitClassifier.h"
#include "analysis/rtworker/Rsc6.h"
#include "audio/archive/AuditionArchive.h"
#include "audio/pass/KitClassifierLink.h"
#include "processor/block/BlockEntry.h"
#include "processor/host/HostAdapters.h"
#include "audio/prepare/InputMode.h"
#include "processor/prepare/LaneEngineRebuild.h"
#include "state/kitload/LaneSampleHolders.h"
#include "audio/prepare/LayerGains.h"
#include "audio/prepare/LookAhead.h"
#include "processor/prepare/MapFinishBinding.h"
#include "processor/prepare/ParamSync.h"
#include "audio/prepare/PreparedRecords.h"
#include "audio/prepare/RtWorkerSetup.h"
#include "audio/fullkit/KitRenderProgress.h"
#include "runtime/ThreeSlotExchange.h"
#include "platform/PiRecursiveMutex.h"
#include "processor/shared/SharedServices.h"
#include "state/kitload/DropKit.h"
#include "state/kitload/InputLaneMove.h"
#include "state/kitload/LaneStackPark.h"
#include "state/kitload/ModeStrips.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace kv6::map {
struct LaneScanSettings;
}

namespace kv6::prepare {

class Preparation;

// What the block entry's non-realtime wait sees of Kit mode: the wait holds an offline
// block while Kit mode's start has not settled. Reads atomics only, so the wait may ask
// without the callback lock. The render's thread; wait-free.
class KitModeCatchUp final : public block::ModelCatchUp {
public:
    explicit KitModeCatchUp(Preparation& p) noexcept : prep(p) {}
    bool inputActive() const noexcept override;    // Kit mode is selected
    bool waitInhibited() const noexcept override;  // never: the poll counts the kit pass's hold as settled
    bool caughtUp() const noexcept override;       // kitModeSettled
    bool engineEnabled() const noexcept override;  // the full-kit path is in force with the worker running
    bool running() const noexcept override;        // the worker runs (as the poll last saw it)
    std::int64_t latency() const noexcept override;
    void setWaiting(bool) noexcept override {}

private:
    Preparation& prep;
};

class Preparation {
public:
    // Message thread; no lock.
    Preparation(EngineCore& engine, host::HostAdapters& host, ProcessorParameters& params, SharedServices& services,
                block::BlockEngine& blocks);

    // The host's preparation: the deferred road while the standalone export
    // holds the device, the light road of an ARA playback-only renderer, else
    // the full road. No exception leaves it. Message thread; takes the
    // callback lock and stateLock; allocates.
    void prepareToPlay(double sampleRate, int samplesPerBlock);
    // Message thread; locks (the ARA warm-up pool's wait).
    void releaseResources();

    // Input mode and look-ahead. Message thread, under the callback lock; locks the log.
    void pollInputMode();
    void applyInputMode();
    // Binds every lane's inline layer engine to the instrument its cell holds
    // and routes the input to the lanes. The preparation and applyInputMode
    // call it; a kit install should call it too. Message thread, under the
    // callback lock; allocates.
    void bindLaneKits();
    // Carries out a pending look-ahead change on the engine; true when the
    // map session's engine must be rebuilt. Message thread; takes the callback
    // lock and engineMutex when it changes the detectors.
    bool serviceLanePending(map::PendingLookAhead& record, render::RenderEngine& engine);

    // The render's layer table of a lane from its kit and layer settings
    // (lanes 0..5). Message thread, under the callback lock; no allocation.
    void refreshLaneLayerGains(int lane);
    // Brings the lanes' layer and stack records, the articulation and auto
    // hi-hat records and the hosted plug-in's channel mix in step with the
    // parameters that changed since the last sync; force rebuilds every lane's
    // layer record. The pass's hat measure follows the auto-hat threshold.
    // Message thread, or a save on the host's thread, under the callback lock;
    // takes paramSync.mutex; may notify the host ("toms.art.fit"); allocates
    // only through the host's listeners.
    void syncLaneArticulation(bool force);
    // The lane's detection settings as the map session compares and stores
    // them: the front group collected from the lane's parameters (a lane
    // outside 0..5 has none: every field takes its missing value). Message
    // thread, under the callback lock; allocates (the parameter look-ups).
    map::LaneDetectionSettings laneDetectionSettings(int lane);
    // The lane's current kit description, null when it has none. Message thread.
    const LaneKitDescription* laneKitDescription(int lane) const;
    // Fills a map run's settings for the lane over the caller's defaults: the
    // lane engine's detector header at the session's rate and tuning, the
    // session's late-candidate option, the auto hi-hat threshold, the lane's
    // filter settings from the current parameter values, its kit's class, its
    // mode byte and its analysis rate. A lane outside 0..5 leaves it as it is.
    // Message thread, under the callback lock; no allocation.
    void snapshotLaneSettings(int lane, map::LaneScanSettings& out) const;

    // The model worker's status word pair. Message thread; no lock.
    std::pair<std::uint64_t, std::uint64_t> workerStatusWord() const;
    // The pass follows the engine's mode byte: rewired for the mode's look-ahead when it
    // was wired for another (the lanes' chains then delay the dry path by it and the
    // latency table reports it), and the lanes' kits bound again. Message thread, under
    // the callback lock; takes engineMutex; allocates when it rewires.
    void followEngineMode();
    // Reports max(map look-ahead, 0) + kitRoutingLatency (0 below 1 or on the
    // light road) with reason 1. Message thread or the host's preparing thread;
    // locks (the log).
    void reportLatency(host::HostAdapters::LatencyNotice notice = host::HostAdapters::LatencyNotice::now);
    // The preparation's latency decision again, from the fields as they are
    // now (after a restore): the kit routing hold and latency follow the
    // worker's status word, and the latency is reported again when the kit
    // routing latency changed. Nothing unless prepared and on the message
    // thread. Locks (the log).
    void refreshReportedLatency();
    // Rsc6::stopRtWorker. Message thread (or teardown); locks the worker's
    // lifecycle and model locks; waits up to timeoutMs.
    static bool stopRtWorker(Rsc6& worker, int timeoutMs, bool logEvents);
    // Rsc6::startRtWorker: without an installed stem model the worker stays
    // Failed with "model not installed" (logged once per process). Message
    // thread; locks the worker's locks and the log; may wait 250 ms for an old
    // thread.
    bool startRtWorker(Rsc6& worker);
    // Tells the block render whether the full-kit path is in force: while the
    // processor aligns to the model's latency (kitRoutingLatency above 0).
    // Message thread; wait-free.
    void publishFullKitPath();

    // Instruments at the session rate. Message thread, under the callback
    // lock; take engineMutex to swap; allocate.
    SlotInstrument rebuildInstrumentAtRate(const int& rate, const Instrument* instrument);
    void refreshKitStoreAtRate(int rate, int lane, std::unique_ptr<Instrument>& record);
    void refreshLaneStackAtRate(int rate, int lane, WarmStackSlots& entries);
    // Retires a replaced instrument off the audio thread (null does nothing).
    // Message thread; takes engineMutex.
    void retireInstrument(int lane, std::unique_ptr<Instrument> instrument);
    // Gives every stack entry of the lane that holds an instrument its render
    // state and publishes the streaming set again; nothing before the engines
    // are prepared or for a lane outside 0..5. Stack installs outside the
    // preparation call it. Message thread; takes the callback lock and
    // engineMutex; allocates.
    void ensureStackRenders(int lane);
    // Brings laneStacks' toggle-bit list in step with the entries' render
    // states: a bound state whose bit is valid is recorded per lane, entry and
    // kit; a bound state without a valid bit takes the bit recorded for its
    // lane, entry and kit. Message thread; takes the callback lock and
    // engineMutex; allocates.
    void syncStackToggleBits();

    // --- State ------------------------------------------------------------------------------
    // The input as it arrived, recorded by "kv6-t03" from the block's archive
    // feed; started by the first full preparation, stopped by the processor's
    // destructor (or, at the latest, here).
    OriginalAuditionCache auditionCache;
    // What the map session's finishing hooks see of the processor.
    MapFinishBinding finishBinding;
    // Held by preparation, the restore and the kit road's installs, always after the
    // callback lock and before ParamSyncState::mutex, EngineCore::engineMutex and the
    // model mutex (the processor's lock order, at its hostCallMutex).
    PiRecursiveMutex stateLock;
    ExportDeviceHold exportDeviceHold;
    bool lightPrepared = false;  // prepared on the light road: createEditor prepares in full
    std::int32_t lightBlock = 0;
    rt::ThreeSlotExchange<LaneSettingsSet> laneSettingsSets;
    bool singleLaneOff = false;
    std::array<float, 6> laneReverbSize{};
    std::array<std::int32_t, 6> laneVariation{};
    std::array<std::array<float, 3>, 6> laneTuning{};
    MidiOutScheduler midiScheduler;
    ArticulationSettings articulationSettings;
    rt::ThreeSlotExchange<ArticulationSettings> articulationExchange;
    std::uint8_t articulationNotice = 0;
    ParamSyncState paramSync;
    std::array<LaneLayerState, 6> laneLayerState{};
    mutable std::array<LaneKitDescription, 6> kitDescriptions{};  // filled from the lanes' cells
    InputModeState inputMode;
    LaneDetectors laneDetectors{};
    std::int32_t focusedLane = 1;
    std::uint8_t timingStamps = 0;

    // The real-time model worker and what the render exchanges with it.
    std::unique_ptr<Rsc6> rtWorker;
    kitsense::KitClassifier kitClassifier;
    // What the six-lane pass feeds and reads of the classifier in kit mode.
    render::ClassifierFeedOf kitClassifierFeed{kitClassifier};
    render::KitClassifierLink kitClassifierLink{&kitClassifierFeed, &kitClassifier};
    std::int32_t kitModelLatency = 0;
    bool kitRoutingHold = false;
    std::int32_t kitRoutingLatency = 0;
    std::int64_t renderKitModelLatency = 0;
    double renderHopSeconds = 0.0;
    std::uint8_t renderKitRoutingEngaged = 0;
    std::atomic<std::uint8_t> renderWorkerRunning{0};  // the poll publishes these each tick
    std::atomic<std::uint8_t> renderWorkerFailed{0};
    WorkerBuffers workerBuffers;
    KitTimingWindows kitTimingWindows;
    KitFeedState kitFeed;
    render::KitRenderProgress kitProgress;
    // A classifier thread could not be created: the poll leaves the classifier
    // alone until a full preparation clears this.
    bool classifierUnavailable = false;
    // The poll has asked the running worker for its kit model (the kit pass's request flag).
    std::atomic<bool> modelHandedOver{false};
    // The worker epoch for which the poll installed the kit model; 0: none installed.
    std::atomic<std::uint64_t> kitModelEpoch{0};
    // The poll's word, each tick, that Kit mode's start has settled: the mode applied,
    // the worker running (or failed, or not to be started), its kit model handed over and
    // loaded, the full-kit path in force. A preparation clears it. An offline render
    // waits for it (kitModeCatchUp), so that its bytes never depend on how soon the poll
    // came. Written on the message thread, read by the render.
    std::atomic<bool> kitModeSettled{false};
    KitModeCatchUp kitModeCatchUp{*this};
    // Kept by the poll, the block entry and the standalone workflow.
    std::atomic<bool> kitActive{false};
    bool kitPassActive = false;
    // Sets kitPassActive and with it the blocks' hold off the worker's stream, so that the
    // pass is the stream's one producer and consumer. The caller holds the callback lock.
    void setKitPassActive(bool active) noexcept;
    std::atomic<bool> inputSignalSeen{false};
    // The standalone workflow's own flags, through the host adapters' view of
    // its room (all false without one, as in a plug-in). The message thread or
    // a preparing thread; reads atomics, no lock, no allocation.
    bool standaloneFileLoaded() const;
    bool analysisRunning() const;
    bool exportRunning() const;

    AraBuffers araBuffers;

    // This instance's view of the bus shared between instances.
    struct BusView {
        KvSharedBus* bus = nullptr;
        std::uint32_t memberId = 0;
        std::uint64_t firstWord = 0;
        std::array<std::uint64_t, 2> words{};
    } renderBus, engineBusView;

    // The live lane stacks and their parked families, built with the kit-load
    // road on its install site and the warm slots of SharedServices::laneSamples;
    // null until the road is made. Message thread.
    std::unique_ptr<state::kit::LaneStackRoom> laneStacks;
    // The per-lane IR selections (index, path) the last restore stored, until the
    // next full preparation: one without a prepared map puts them back into the
    // lanes' IR slots. Message thread, under stateLock.
    struct StoredIrSelection {
        int index = -1;
        std::string path;
    };
    std::array<StoredIrSelection, 6> storedIrSelections{};
    bool irSelectionsStored = false;
    // The input lane's move over the map session and laneStacks. Message thread.
    state::InputMoveRoom inputMove;
    // The parked lane settings of the input-mode family not in use, and the room
    // a family switch works on (made on first use, once the kit-load road and
    // laneStacks exist; null before). Message thread.
    state::kit::ModeStripRecords modeStrips;
    state::kit::ModeStripRoom* modeStripRoom();
    std::unique_ptr<state::kit::ModeStripRoom> modeStripRoomHeld;
    // This instance's id: its unsaved folder and the tag of its unsaved kits. Message thread.
    core::InstanceId instanceId;
    // What the map session's engine rebuild keeps on the processor's side (its
    // counter sinks, the Kit analysis, held jobs, the suppressed frames last
    // published). Message thread, inside the rebuild.
    LaneRebuildState laneRebuild;
    // What map runs ask of the processor: while mapSpanOnly is set (the lane
    // engines being rebuilt for a new rate) a run only notes its range; while
    // bit 0 of mapResultsBlocked is set runs cancel and commits drop their
    // results (the engine rebuild clears it). Message thread.
    std::uint8_t mapSpanOnly = 0;
    std::uint8_t mapResultsBlocked = 0;

private:
    friend class KitModeCatchUp;
    void prepareLight(double rate, int block);
    bool prepareFull(double rate, int block);
    void prepareSamplesAtRate(double rate);
    bool prepareRtWorker(double rate, int block);
    // The kit routing hold and latency from the worker's status word.
    void decideKitRoutingLatency();
    void prepareTrackMap(bool modeByteChanged);
    // Points the block render's full-kit record at the worker and its buffers
    // (null: no worker) with the model latency and the transition timings of
    // the rate. Message thread, under the callback lock; no allocation.
    void linkFullKitRoom(Rsc6* worker, double rate);
    // Preparation steps 23 to 26: the reverb slots at the session rate, every
    // lane's IR set up again, the requested and saved morph banks loaded.
    // Message thread, under the callback lock; allocates, reads files.
    void prepareReverbSlots(double rate, bool mapActive);
    void installMapHooks();
    void installRebuildHooks();
    void logPreparation(double rate, int block, int warmUpBefore, int latencyBefore, int mapState);

    EngineCore& engine;
    host::HostAdapters& host;
    ProcessorParameters& params;
    SharedServices& services;
    block::BlockEngine& blocks;

    JUCE_DECLARE_WEAK_REFERENCEABLE(Preparation)
};

}  // namespace kv6::prepare
