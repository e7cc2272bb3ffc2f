#pragma once
// The road of a kit into a lane without blocking the message thread: the request
// gets a per-lane generation, the kit is decoded on the kit-load pool, a map
// snapshot and the detector configurations are prepared for it there too, and
// the lane takes it on the message thread in one transaction, publishing the
// instrument into the lane's cell. A newer request for the lane makes older ones
// stale; a stale load is dropped at the next check and never calls back.
#include "analysis/map/lane/LaneDetectionSettings.h"
#include "analysis/map/records/MapRecords.h"
#include "analysis/map/session/ProfileStore.h"
#include "analysis/map/session/Reanalysis.h"
#include "audio/detect/LaneAnalysis.h"
#include "analysis/map/signal/TomSplitFit.h"
#include "audio/ir/ReverbState.h"
#include "audio/sources/AudioFileCache.h"
#include "audio/voices/LaneInstruments.h"
#include "runtime/DiagLog.h"
#include "state/kitload/LaneKits.h"
#include "state/kitload/KitStoreSlots.h"
#include "state/kitload/ModeEntries.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv6::map {
class MapSession;
}

namespace kv6::state {

struct RetainedStackSlot;  // state/kitload/ClassSlotBuilds.h

enum class ZemLoadOrigin : std::int32_t { User = 0, Auto = 1, System = 2 };

struct ZemLoadOutcome {
    std::string message;  // empty on success
    bool noFile = false;  // failed, and the path is empty, missing or a folder
    std::int32_t failureSource = 0;
    std::int32_t failureCode = 0;
    // A user load ended by a switch between Kit and the single-lane modes before it
    // landed: nothing changed, and the caller stops waiting without a failure notice.
    bool cancelled = false;

    bool ok() const noexcept { return message.empty(); }
};

// The outcome a user load gets when a mode switch ends it. Any thread; allocates.
ZemLoadOutcome cancelledByModeSwitch();

// Ten seconds after the playhead (plus a profile window on each side) and, when
// the loop wraps inside them, the loop's first ten seconds.
struct HandoverWindows {
    map::FrameSpan a;
    map::FrameSpan b;  // empty when unused

    bool contains(std::int64_t frame) const noexcept
    {
        return (frame >= a.start && frame < a.end) || (frame >= b.start && frame < b.end);
    }
};

// Any thread, wait-free.
HandoverWindows handoverWindows(std::int64_t position, std::int32_t decimation, std::int32_t sampleRate,
                                std::int64_t loopStart, std::int64_t loopEnd) noexcept;

// The private copy of the map a hand-over works on.
struct Ga6 {
    map::MapStateRecord mapState;
    map::ProfileStore profileStore{map::ProfileStore::kSessionCapacity};
    bool windowed = true;
    HandoverWindows windows;
    const Instrument* instrument = nullptr;  // the target lane's new kit, not owned
    std::int32_t articulation = 0;
    // The detector build's inputs: only the target lane's kit, the windows, the
    // lane's detection key, trigger settings and polarity bytes. The job points
    // them at the snapshot's own profile store and configuration slot.
    map::LaneInputs inputs;
    struct BuildResult {
        std::int32_t count = 0;
        std::array<std::pair<std::uint8_t, std::uint8_t>, 6> polarity{};  // {decided, invert}
    } buildResult;
    std::unique_ptr<detect::Al6> detectorConfig;
    std::vector<std::uint8_t> mapChunk;
    map::LaneDetectionSettings targetSettings{};
    map::LaneDetectionSettings sourceSettings{};
    std::pair<std::int64_t, std::int64_t> loopRange{0, 0};
    std::int32_t sourceLane = 0;
    std::int32_t targetLane = 0;
};

struct ZemBuild {
    std::unique_ptr<Instrument> instrument;
    std::string reportText;
    std::vector<std::string> reportLines;
    std::int32_t reportValue = 0;
    core::SlotKitInfo kitInfo;
    std::string error;
    std::shared_ptr<Ga6> mapSnapshot;
    std::unique_ptr<detect::Al6> detectorConfig;
    std::unique_ptr<detect::Al6> detectorConfigAlt;
    std::int32_t articulation = 0;
    std::shared_ptr<const core::favorites::LaneSettings> favoriteSettings;
    double requestTime = 0.0;
    double loadMillis = 0.0;
    double handoverMillis = 0.0;
    std::int32_t handoverRetries = 0;
    std::int32_t failureSource = 0;
    std::int32_t failureCode = 0;
    bool noFile = false;
    std::int32_t rateRetries = 0;  // hand-overs repeated for a changed session rate
    double rateBuilt = 0.0;        // the rate the configurations were built for
};

// Rebuilds the build's instrument for the session rate when it was made for
// another, dropping detector configurations made for the old rate; false
// (with the build's error set) when that fails. Any thread; allocates.
bool rebuildForRate(ZemBuild& build, double rate);

struct LaneLoadState {
    std::atomic<std::uint32_t> loadGeneration{0};
    std::atomic<std::uint32_t> userLoadGeneration{0};
    std::uint32_t previewGeneration = 0;
    std::string pendingPreviewPath;
    double previewStartTime = 0.0;
};

// What the road asks of the processor. Every member may be left empty: the road
// then does without (no lock, no parameters, Kit mode, no map session).
struct KitLoadHooks {
    // Runs a job on the one-thread kit-load pool (in order posted).
    std::function<void(std::function<void()>)> post;
    // True in input mode "Kit"; used when inputModeValue is empty.
    std::function<bool()> kitMode;
    // "input.mode", null while the parameter is missing (Kit mode).
    std::function<const std::atomic<float>*()> inputModeValue;
    // The session rate the instruments and detector configurations are built for.
    std::function<double()> sessionRate;
    // Whether the lane engines are prepared (installs then bind the lanes); empty:
    // the site's own flag.
    std::function<bool()> enginePrepared;
    // Resets the map session's kit-dependent state (pending re-analysis) for a new kit.
    std::function<void()> resetMapKitState;
    // The callback lock, then the preparation lock (always in that order).
    std::function<void()> lockCallback, unlockCallback, lockPreparation, unlockPreparation;
    std::int32_t* inputLane = nullptr;
    bool* inputLaneChosen = nullptr;
    std::function<int()> lastPolledInputMode;
    juce::AudioProcessorValueTreeState* parameters = nullptr;
    reverb::ReverbSlots* reverb = nullptr;
    map::MapSession* session = nullptr;
    std::atomic<std::uint32_t>* resetRequests = nullptr;
    std::function<void(int)> refreshLayerGains;
    std::function<void(int)> syncLaneArticulation;
    std::function<void()> applyInputMode;
    // Carries out an "input.mode" change no poll has reached yet (the poll's own step),
    // never waiting for the audio side. Message thread; may lock the callback lock.
    std::function<void()> settleInputMode;
    // Carries the input lane's map data and stack to another lane (state::moveInputLane).
    std::function<void(int from, int to)> moveInputLane;
    // The map engine rebuild (force, keepMaps, third) and what follows an apply.
    std::function<void(std::uint8_t, std::uint8_t, std::uint8_t)> rebuildMapEngine;
    std::function<void()> drainReanalysis;
    std::function<std::int64_t()> playhead;
    std::function<std::pair<std::int64_t, std::int64_t>()> loopRange;
    // The map-state bytes a hand-over compares before and after its job.
    std::function<std::vector<std::uint8_t>()> mapChunk;
    std::function<map::LaneDetectionSettings(int)> laneSettings;
    // The lane's trigger front group (sample choice, articulation, phase flip).
    std::function<render::TriggerFrontEnd(int)> frontEnd;
    // The lane engine's polarity-locked bit and current polarity.
    std::function<std::pair<std::uint8_t, std::uint8_t>(int)> lanePolarity;
    // Hands a decided polarity to the lane engine: one more change, the polarity
    // byte, the polarity-set byte.
    std::function<void(int, std::uint8_t)> setLanePolarity;
    // The processor's block-activity flag (the re-analysis reads it).
    std::function<bool()> blockActive;
    // Reads "toms.split1".."toms.split3" into the tom range splits, and
    // re-reads a lane's settings and articulation mode.
    std::function<void()> applyTomSplits;
    // After a kit (not a preview) landed on a lane (reason 3), or after a tom split fit
    // moved the splits (lane 3, the fit's mode).
    std::function<void(int lane, int reason, bool landed)> classKitChanged;
    std::function<void(int)> syncLaneParameters;
    // The tom split refit; empty members use the lane engine's own.
    std::function<std::vector<float>(const map::MapStateRecord&)> collectTomPitches;
    std::function<detect::TomSplitFit(const std::vector<float>&)> fitTomSplits;
    // Writes a fit's splits (mode as the caller passes it); empty: the road's own.
    std::function<void(const detect::TomSplitFit&, int)> applyTomSplitFit;
    // The latency the processor adds to the map's look-ahead, its zero-latency
    // flag, and where the reported latency goes (samples, reason).
    std::function<std::int64_t()> extraLatency;
    std::function<bool()> zeroLatency;
    std::function<void(int, int)> setReportedLatency;
    // Diagnostic events; empty: the log.
    std::function<void(std::uint16_t, const diag::EventValues&, const std::string&)> log;
    // The kit store's seven slots; null: the road keeps its own.
    KitStoreSlots* kitStore = nullptr;
    // The detector key of a stack entry's render state, when the entry has one.
    std::function<std::optional<detect::Al6Key>(int lane, int entry)> entryDetectorKey;
};

inline constexpr std::int32_t kMaxHandoverRetries = 3;

// The apply's answer: the message (empty on success) and whether it refused
// the kit or found the request stale.
struct ApplyOutcome {
    std::string message;
    bool refused = false;
    bool stale = false;
};

class KitLoadRoad {
public:
    KitLoadRoad(voices::InstallSite& site, KitLoadHooks hooks);
    ~KitLoadRoad();

    using Done = std::function<void(ZemLoadOutcome)>;

    // Starts loading the kit file into the lane. A lane outside 0..5 calls done
    // at once with "load: lane out of range". done, when given, is called at most
    // once, on the message thread; a newer load of the lane ends this one silently,
    // while a user load ended by a Kit/single-lane switch gets cancelledByModeSwitch().
    // Message thread; allocates.
    void loadZemAsync(int lane, const std::string& path, ZemLoadOrigin origin, Done done, int articulation = 0,
                      std::shared_ptr<const core::favorites::LaneSettings> favorite = {});

    // Starts a System load of the lane marked as an editor preview.
    // Message thread; allocates.
    void requestEditorPreview(int lane, const std::string& path, Done done);

    // True while a preview load of the lane is in flight (a later preview is parked then).
    // Message thread.
    bool previewInFlight(int lane, double nowMillis) const;

    // The lane transaction: stale and refused builds change nothing; a failed
    // decode keeps the lane's kit and records the failure; otherwise the
    // instrument and its configurations go into the lane's cell and the lane's
    // parameters, articulation and bookkeeping follow. generation: the request's,
    // or none for direct loads. Message thread; locks, allocates.
    ApplyOutcome applyZemBuild(unsigned lane, const std::string& path, ZemLoadOrigin origin, ZemBuild& build,
                               std::optional<std::uint32_t> generation);

    // Empties every lane but the input lane outside Kit mode. Message thread; locks, allocates.
    void unloadOtherLanes();

    // The prepared copy of the map for a hand-over, or null when none is taken.
    // Message thread, under the preparation lock; allocates.
    std::shared_ptr<Ga6> snapshotMapForHandover(const Instrument* instrument, int sourceLane, int targetLane,
                                                std::int64_t position, int articulation,
                                                std::pair<std::int64_t, std::int64_t> loop);

    // Outside Kit mode, a lane other than the input lane takes over the input
    // lane's settings: its layers and selected articulation (not the articulation
    // settings), its saved record and text, the lane's current IR choice as the
    // remembered one, and every lane parameter but the articulation, kit and
    // split ones; then the articulation sync, and the lane's detection settings
    // are stored in the map session when they changed. Anything else does nothing.
    // Message thread, under the callback lock and the preparation lock; allocates.
    void inheritInputLaneSettings(int lane);

    // Exchanges the lane's kit (instrument, path, description, analysis) with
    // the parked slot; nothing is loaded or decoded. The lane's status byte and
    // load mark follow the slot, the slot takes the lane's captured load state.
    // A lane above 5 retires the slot's instrument and leaves the slot empty.
    // Message thread; locks (the engine mutex), allocates.
    void swapLaneWithStripSlot(StripExchange& exchange, int lane, StripSlot& slot);

    // Hands lane from's kit (instrument, path, description, analysis) to lane to,
    // nothing loaded or decoded: lane from is left without one, lane to's own kit is
    // retired. Lanes not both 0..5 or equal: nothing. Message thread; locks (the
    // engine mutex), allocates.
    void carryLaneKit(int from, int to);

    // Writes a made fit's splits to "toms.split1".."toms.split3" when one of them
    // differs by more than 0.5 Hz from the current value, then re-reads them,
    // syncs the lanes and logs the fit; otherwise writes nothing. Message thread; allocates.
    void applyTomSplitFit(const detect::TomSplitFit& fit, int mode);
    // Mode of the last tom split fit the apply asked for (-1: none).
    std::int32_t lastTomFitMode = -1;

    // Message thread.
    LaneLoadState& loadState(int lane) { return loads[static_cast<std::size_t>(lane)]; }
    const LaneKitRecord& laneKit(int lane) const { return kits[static_cast<std::size_t>(lane)]; }
    LaneKitRecord& laneKit(int lane) { return kits[static_cast<std::size_t>(lane)]; }
    kit::LaneLayerTable& layerTable(int lane) { return layerTables[static_cast<std::size_t>(lane)]; }
    std::array<kit::LaneLayerTable, 6>& layerTableArray() { return layerTables; }
    voices::InstallSite& installSite() { return site; }
    bool& inputLaneChosenFlag() { return *hooks.inputLaneChosen; }
    std::uint64_t previewRequests() const noexcept { return previewRequestCount; }

    // Processor-side bookkeeping the apply writes. Message thread.
    kit::QuietParameterScope quietScope;
    std::uint32_t loadStatusWord = 0;
    bool previewApplyForced = false;
    // Raised by the restore while it asks for an unsaved snapshot: the load is
    // a preview (the lane shows the snapshot, its record keeps naming its own
    // kit) and the lane's queued preview stays.
    bool restoreUnsavedLoad = false;
    std::int32_t restoreInputMode = -1;
    std::array<std::uint8_t, 6> laneClaimed{};
    bool reloadArmed = false;
    std::array<std::string, 6> kitStripPaths;
    std::string singlePendingPath;
    std::int32_t singlePendingLane = -1;
    bool tomsArticulationFit = false;
    UnsavedCopyRecord unsavedCopy;
    std::uint32_t unsavedCopyRevision = 0;
    std::array<std::array<double, 6>, 3> laneLoadTiming{};
    std::array<LaneSavedState, 6> laneSaved{};
    std::array<IrChoice, 6> rememberedIr{};
    std::array<LaneLoadMark, 6> loadMarks{};

    // ---- The kit store (KitStore.cpp) ----

    // Loads the kit file into a store slot in the background: mode 2 the lane's
    // slot, any other mode the single slot (for that lane). A lane outside 0..5
    // or an empty path changes nothing; a slot already loading the same path
    // starts no second job; a path whose load failed is not asked again until
    // its file changes. The result lands in the slot while the request is the
    // slot's latest, or in the lane through a matching deferred install.
    // Message thread; allocates.
    void loadZemIntoStore(int mode, int lane, const std::string& path);

    // Makes sure the instrument caches a detector configuration for the lane's
    // current detection key. Nothing for null or a lane outside 0..5.
    // Message thread; locks, allocates.
    void ensureLaneDetectorConfig(int lane, const Instrument* instrument);

    // True while a store load of the path failed and its file has not changed
    // since. Message thread; reads the file system.
    bool storeLoadFailed(const std::string& path) const;

    // Message thread.
    KitStoreSlots& kitStore() noexcept { return hooks.kitStore != nullptr ? *hooks.kitStore : ownKitStore; }

    std::uint64_t storeLoadGeneration = 0;
    // Moved on by every input-mode switch; a deferred install of an older epoch is dropped.
    std::array<std::atomic<std::int32_t>, 6> laneSwitchEpoch{};

    // ---- Class-slot builds (ClassSlotBuilds.cpp) ----

    // A built class slot and its instrument (state/kitload/ClassSlotBuilds.h).
    using ClassSlotDone = std::function<void(ZemLoadOutcome, RetainedStackSlot)>;

    // Loads a kit for class row `row` of the lane (rows 0..2 on the hi-hat lane,
    // 0..3 elsewhere) in the background. done runs once on the message thread:
    // before the call returns for a lane, row or path out of range, else with the
    // result; never when the road is gone first. Message thread; allocates.
    void buildClassSlotAsync(int lane, int row, const std::string& path, int articulation, ClassSlotDone done);

    // Disposes of a built slot nobody installs: its instrument goes to the lane's
    // retire list (lane 0..5) or is freed at once (other lanes, never in a cell);
    // the slot becomes the empty slot. Message thread; locks.
    void retireSlotBuild(unsigned lane, RetainedStackSlot& built);

    // Moves the instrument onto the lane's retire list and leaves the pointer
    // null. A lane outside 0..5 is refused and the caller keeps the instrument
    // (false). Message thread; locks.
    bool retireSlotInstrument(int lane, std::unique_ptr<Instrument>& instrument);

    // The host the map session's hit re-analysis runs with (the lanes'
    // detectors and polarity). Message thread.
    map::ReanalysisHost* reanalysis() noexcept { return reanalysisHost.get(); }

private:
    struct Request;
    static void decode(std::shared_ptr<Request> request);
    void prepareZemHandover(std::shared_ptr<Request> request, std::shared_ptr<ZemBuild> build);
    void completeHandover(std::shared_ptr<Request> request, std::shared_ptr<ZemBuild> build, double jobMillis);
    void applyAndAnswer(Request& request, ZemBuild& build);
    bool stale(const Request& request) const;
    void answerStale(Request& request) const;
    bool kitModeNow() const;
    // Carries out a mode switch the poll has not reached yet (message thread; takes the
    // callback lock through the hook when it is free).
    void settleInputModeSwitch();
    bool singleLaneMode() const;
    bool kitModeForApply() const;
    void refreshSite();
    void log(std::uint16_t code, const diag::EventValues& values, const std::string& text = {}) const;
    void setLaneParameter(int lane, const char* suffix, float value);
    void inheritInputLaneReverb(int lane);
    void storeLaneSettings(int lane);
    void refitTomSplits();
    void reportLatency();
    void drainReanalysis();
    void handOverSnapshot(Ga6& snapshot);

    voices::InstallSite& site;
    KitLoadHooks hooks;
    std::array<LaneLoadState, voices::kKitLanes> loads;
    std::array<LaneKitRecord, voices::kKitLanes> kits;
    std::array<kit::LaneLayerTable, 6> layerTables{};
    bool previewRequestActive = false;
    std::uint64_t previewRequestCount = 0;
    std::int32_t ownInputLane = 1;  // used when the processor gives none
    bool ownInputLaneChosen = false;
    std::unique_ptr<map::ReanalysisHost> reanalysisHost;
    KitStoreSlots ownKitStore;
    struct StoreRequest;
    struct FailedStorePath {
        std::string path;
        std::int64_t stamp = 0;  // the file's change time and size folded; -1: missing
    };
    std::vector<FailedStorePath> failedStorePaths;
    static void decodeForStore(std::shared_ptr<StoreRequest> request);
    void completeStoreLoad(const StoreRequest& request, ZemBuild& build);
    void installDeferred(const StoreRequest& request, LaneLoadMark mark, ZemBuild& build);
    void rememberStoreFailure(const std::string& path);
    struct ClassSlotRequest;
    static void decodeClassSlot(std::shared_ptr<ClassSlotRequest> request);
    void completeClassSlot(ClassSlotRequest& request, ZemBuild& build);

    JUCE_DECLARE_WEAK_REFERENCEABLE(KitLoadRoad)
};

// The outcome of a failed build: its error, failure numbers and noFile.
// Any thread, allocates.
ZemLoadOutcome failedOutcome(const ZemBuild& build);

}  // namespace kv6::state
