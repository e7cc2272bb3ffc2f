#pragma once
// Room ui/edit/model, the hit editor's model and its commands: the small records, the
// backend interface, this view model with its hit caches and articulation readers, and
// the undo commands over hits, hit maps and the selection. Message thread. It includes
// no other room of ui/edit (the panels room gives the view model its panel and
// lane-setting writes); outside them, the areas the layer table gives ui/edit.
//
// The hit editor's view model: the state every hit-editor view shares (selection,
// view mode, the kitMode edit lock, the lane hit caches, the six lanes' panel
// records and engine fields), the batches that merge change notifications, and the
// command runner through which every change is made. A plain object, a member of the
// edit view; the lane cards, panels and the MIDI page get it by reference.
//
// Message thread only; nothing here locks. Hooks may be empty and are then skipped.
#include "state/StateModel.h"
#include "ui/edit/model/Articulations.h"
#include "ui/edit/model/DetectionEdit.h"
#include "ui/edit/model/DrumChoice.h"
#include "ui/edit/model/EditBackend.h"
#include "ui/edit/model/EditCommands.h"
#include "ui/edit/model/EditTypes.h"
#include "ui/edit/model/HistoryDeferral.h"
#include "ui/edit/model/RouteModels.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kv6::ui::edit {

// A lane's engine settings that the lane card edits, one record per lane.
struct LaneEngineFields {
    std::int32_t zemSetting = 1;  // the lane's active sample (kit slot number)
    bool hand = true;
    bool roundRobin = true;
    bool stealth = false;
    bool detGauge = false;  // level match: false PEAK, true RMS
    bool alignMode = false;
    float kitThreshold = -96.0f;  // dB
    float kitDetail = 100.0f;
    bool operator==(const LaneEngineFields&) const = default;
};

// Which sample the selected hit played and whether the user pinned one to it.
struct HitSampleFacts {
    int sampleNumber = 0;  // 1-based, 0 when none is known
    bool pinned = false;
    std::string kitPath;  // the name the backend gives for the kit that played
};

// A velocity measured for a new hit from the lane's analysis frames.
struct NewHitVelocity {
    float velocity = 0.55f;
    bool measured = false;
};

// One lane's kit as the captions show it.
struct LaneZemInfo {
    std::string kitName = "No zem loaded";
    std::string sampleCountText = "\xE2\x80\x94";  // "<n> samples", or a dash
    std::string formatText = "\xE2\x80\x94";       // "ZEM 6" or "ZEM"
    bool missing = true;
    std::vector<std::string> sampleNames;
    int sampleCount = 0;
    int activeSample = 1;  // 1..max(1, sampleCount)
    std::string activeSampleName = "\xE2\x80\x94";
    // A line the card shows above its controls (empty: none).
    std::string notice;
};

// A stacked kit's pitch and speed as the lane card shows it: the slot's own values, or
// the lane's when the slot has none.
struct StackSlotPitch {
    bool ownValues = false;
    float pitch = 0.0f;
    float speed = 0.0f;
    bool locked = false;
    bool valid = false;
};

// The stamps a layer edit carries from its start: still current while they match.
struct LayerEditContext {
    std::int32_t lane = 0;
    std::int32_t slot = -1;
    std::uint8_t viewMode = 0;
    const void* identity = nullptr;  // the backend's layerHandle
    std::uint64_t serial = 0;        // the backend's layerSerial
    bool operator==(const LayerEditContext&) const = default;
};

using Trims = std::array<float, 6>;

// One layer touched by a panel drag: 32 values before and after, and which changed.
// Value index i: 0..23 channel i / 4, envelope value i % 4 (curve, attack, hold,
// release); 24..27 the lane's own curve and envelope (main kit only); 28..31 the
// velocity-range bytes low A, high A, low B, high B.
struct PanelGestureEntry {
    LayerRef ref;
    std::uint64_t key = 0;
    std::int32_t unused = 0;
    std::array<float, 32> before{};
    std::array<float, 32> after{};
    std::array<std::uint8_t, 32> changed{};
};

class EditViewModel {
public:
    enum class EngineField : std::uint8_t {
        ZemSetting = 0,
        Hand,
        RoundRobin,
        Stealth,
        DetGauge,
        AlignMode,
        KitThreshold,
        KitDetail
    };
    struct PendingEngineEdit {
        bool marked = false;
        EngineField field = EngineField::ZemSetting;
        std::int32_t lane = 0;
        float before = 0.0f;
        float current = 0.0f;
    };
    struct PendingStackEdit {
        bool marked = false;
        std::int32_t lane = 0;
        std::int32_t slot = 0;
        std::int32_t kind = 0;
        StackValue before, after;
        std::uint64_t key = 0;
    };
    struct ViewGeometry {
        double samplesPerPixel = 0.0;
        std::int64_t viewStart = 0;
        std::int32_t reserved = -1;
        std::int32_t revision = 0;
        std::int64_t timelineLength = 0;
    };
    struct LastEdit {
        std::uint8_t kind = 0;
        std::uint8_t viewMode = 0;
        std::int32_t lane = 0;
        float value = 0.0f;
        std::uint64_t generation = 0;
        bool valid = false;
    };
    struct PanelGesture {
        bool active = false;
        bool isEnvelope = false;
        std::uint64_t layerSerial = 0;
        std::int32_t anchorA = 0;
        std::int32_t anchorB = -1;
        std::int32_t extra = 0;
        std::vector<PanelGestureEntry> entries;
    };
    struct PendingAdd {
        std::int64_t frame = 0;
        std::int64_t extra = 0;
    };
    // The detector's normalisations of a lane's ladder bytes; the editor installs the
    // lane engine's own. Empty ones leave the bytes as the caller gave them.
    struct LaneRules {
        std::function<std::array<std::uint8_t, 16>(const std::array<std::uint8_t, 16>&)> validLayerSlots;
        std::function<std::array<std::uint8_t, 15>(const std::array<std::uint8_t, 4>& bandSample,
                                                   std::uint16_t allowedMask,
                                                   const std::array<std::uint8_t, 15>& ladderSplits,
                                                   const std::array<std::uint8_t, 16>& ladderOrder)>
            layerCurveOrder;
    };

    // One lane's articulations, read afresh: the names in articulation order (number
    // = index + 1), an in-use flag per name and the claimed mask (bit i: articulation
    // i + 1).
    struct LaneArticulation {
        std::vector<std::string> names;
        std::vector<bool> inUse;
        std::uint16_t claimedMask = 0;
    };
    // A lane's sample ranges that hold waveform data, [start, end), and what they were
    // made from.
    struct LaneWaveSpans {
        const EditBackend* backend = nullptr;
        std::int64_t serial = -1;
        bool serialIsFrames = false;  // `serial` is the frames' own revision
        std::int32_t viewMode = -1;
        std::int64_t recordSamples = 0;
        const AnalysisFrame* records = nullptr;
        std::size_t recordCount = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    };
    // The retrigger-suppressed hits beside the hits and what they were made from.
    struct PendingLiveHitsCache {
        bool valid = false;
        const EditBackend* backend = nullptr;
        std::int32_t lane = -1;
        std::uint64_t hitMapSerial = 0;
        std::vector<OverlayHit> list;
    };
    struct OverlayHitsCache {
        bool valid = false;
        const EditBackend* backend = nullptr;
        bool live = false;  // view mode 2: keyed by the live serial alone
        std::int32_t lane = -1;
        std::int64_t contentSerial = 0;
        std::uint64_t hitMapSerial = 0;
        std::int64_t analysisSerial = 0;
        std::int64_t liveSerial = 0;
        std::vector<OverlayHit> list;
    };

    // What a similar-hit scan found: candidate hits, hits with features (rows), hits
    // judged similar, the classifier's work, and the keys of both kinds of hit.
    struct SimilarInfo {
        std::size_t candidates = 0;
        std::size_t analysed = 0;
        std::size_t similar = 0;
        std::uint64_t workCount = 0;
        bool referenceAnalysed = false;
        std::vector<HitKey> analysedKeys;  // in row order
        std::vector<HitKey> failedKeys;
    };

    EditViewModel() = default;
    EditViewModel(const EditViewModel&) = delete;
    EditViewModel& operator=(const EditViewModel&) = delete;

    // --- hooks (each may be empty)
    std::function<state::EditPanelState()> readPanels;
    std::function<void(const state::EditPanelState& before, const state::EditPanelState& after)> writePanels;
    std::function<void()> onPanelsWritten;
    std::function<std::uint8_t()> readViewFlags;
    std::function<void(std::uint8_t)> writeViewFlags;
    std::uint8_t viewFlags = 0;  // the view-flags byte last read or written
    std::function<bool(EngineField, std::int32_t lane, float)> applyEngineField;
    std::function<std::optional<float>(EngineField, std::int32_t lane)> queryEngineField;
    PendingEngineEdit pendingEngineEdit;
    std::function<bool()> stackingEnabled;  // empty counts as true
    std::function<bool()> isEditLocked;     // true while hit-map edits are refused
    std::function<bool()> isBusy;           // true while the page may not start an edit
    PendingStackEdit pendingStackEdit;
    std::function<void(const std::string&)> appendLogLine;
    std::function<void()> onViewChanged;
    std::function<void()> onMidiChanged;
    ViewGeometry viewGeometry;
    std::vector<std::function<void(const std::int32_t&)>> viewListeners;
    LastEdit lastEdit;
    std::uint64_t editGeneration = 0;
    bool mergeNext = false;
    EmptyBackend emptyBackend;
    EditBackend* backend = &emptyBackend;
    // Counts attachBackend calls: a scan set up against one attachment never takes a
    // later backend for it, even one at the same address.
    std::uint64_t backendSerial = 0;
    // The last similar-hit refusal shown (a similarrefusal::Reason) and how many were.
    int lastSimilarRefusal = 0;
    std::uint64_t similarRefusals = 0;
    HistorySink* historySink = nullptr;
    std::uint8_t viewMode = 0;  // 0 "Kit", 1 "Drum", 2 "Live"
    std::uint64_t changeCounter = 0;  // raised by every change notification
    std::int32_t selectedLane = 1;
    std::int32_t selectedChannel = 0;
    bool showReplacementRows = false;
    std::uint64_t selectedSlotKey = 0;
    std::int32_t selectedSlot = -1;
    state::LayerBlock slotSettings;
    PanelGesture panelGesture;
    std::optional<HitKey> selection;
    std::vector<HitKey> rangeSelection;
    bool kitMode = false;
    std::uint32_t batchDepth = 0;
    bool changedInBatch = false;
    bool closingBatch = false;
    bool notifyPending = false;
    bool deferredSelectionPending = false;
    std::optional<HitKey> deferredSelection;
    std::uint64_t lastHitMapSerial = 0;
    std::vector<PendingAdd> pendingAdds;
    state::EditPanelState panels;
    std::array<LaneEngineFields, kEditLanes> laneEngine{};
    std::array<std::vector<LaneHit>, kEditLanes> laneHits;
    std::array<bool, kEditLanes> laneDirty{true, true, true, true, true, true};
    std::uint64_t cacheGeneration = 1;
    std::uint64_t liveEpoch = 0;
    std::uint64_t laneRebuilds = 0;
    std::uint64_t performCount = 0;
    LaneRules laneRules;

    // What the shell keeps on the model: the alignment flag, the re-detect status (1 done
    // without a command, 2 refused or failed, 3 detected, 4 a stored map swapped in) and
    // the count of detections, the zem caption and timeline-length hooks.
    bool showAlignment = false;
    std::uint8_t redetectStatus = 0;
    std::uint64_t detections = 0;
    std::function<std::int64_t()> timelineLengthHook;

    // The detail lane's detections and the lanes' wave spans, cached by their keys.
    PendingLiveHitsCache pendingLiveCache;
    std::vector<std::int64_t> committedTimesScratch;
    OverlayHitsCache overlayHitsCache;
    std::array<LaneWaveSpans, kEditLanes> waveSpans{};

    // Detection edits of the threshold lines and the retrigger slider.
    DetectionEditState detection;
    // Commits held back while the history replays an undo or redo.
    HistoryDeferral deferredCommits;
    // Runs the commit now, or after the history's replay when one is running (a step
    // recorded from inside it would be dropped).
    void commitOutsideReplay(std::function<void()> commit);

    // --- backend
    // Points the model at a backend (null: the empty one): settles a running panel
    // gesture, drops queued adds, tells the backend the view state, invalidates the lane
    // caches and notifies.
    void attachBackend(EditBackend* attached);

    // --- batches and change notification
    void beginBatch();
    // Closes one level; the outermost re-reads the hit-map serial, applies a deferred
    // selection and notifies once. Nothing without an open batch.
    void endBatch();
    // Fires onViewChanged then onMidiChanged, or only marks them pending while a batch is
    // open or closing.
    void notifyChanged();
    // Every lane cache dirty, the cache generation advanced (once per batch), notified.
    void hitMapChanged();
    // Runs hitMapChanged when the backend's hit-map serial moved.
    void syncHitMapSerial();

    // --- selection
    // Selects the exact hit of the key, else the nearest one of its lane (ties to the
    // earlier hit); an empty key clears the selection. Deferred inside a batch.
    void selectHit(const std::optional<HitKey>& key);
    // Follows the stack of the selected lane: keeps the selected slot by its key.
    void syncSelectedSlot();
    // Moves to a lane (clamped 0..5): flushes queued adds, drops the slot and channel
    // choice and the selection, invalidates the caches and notifies. Nothing when the
    // lane is already selected.
    void selectLane(int lane);
    // Follows the processor's input mode (0 kit, 1 drum, 2 live).
    void setViewMode(int mode);
    // Sets the hit-editing lock.
    void setKitMode(bool locked);
    // Re-reads the panel records and the selected slot's settings.
    void refreshPanelState();
    // The settings of the shown layer: the selected slot's cached record, or the main
    // kit's part of the selected lane's panel record.
    state::LayerBlock shownLayerBlock() const;

    // --- the runner
    // Refuses hit-map commands under the edit lock, kitMode and view mode 2; binds the
    // command to the current bank or mode family; stamps the selection; performs it
    // (no sink) or records it. The caller's pointer is empty when the history took the
    // command; it still holds a refused or directly performed one. name may be null.
    void run(std::unique_ptr<EditCmdBase>& command, bool newTransaction, const char* name);
    // Whether a hit-map edit would be refused now (edit lock, kitMode, view mode 2).
    bool hitEditsRefused() const;
    // The edit-lock hook's answer (false when it is empty).
    bool hitEditsLocked() const { return isEditLocked && isEditLocked(); }

    // --- lane hit caches
    void rebuildLaneHits(int lane);
    // The lead-in of a hit (0 or negative) from its onset offset.
    std::int64_t hitLeadIn(int lane, std::int64_t frame) const;
    // The cached hit of a key, or null; valid until the lane is rebuilt. May notify.
    const LaneHit* findHit(const HitKey& key);
    // The lane's cached hits, brought up to date first (empty for lanes outside 0..5).
    const std::vector<LaneHit>& hitsOf(int lane);
    HitSampleFacts selectedHitSample();

    // --- hits
    void flushPendingAdds();
    NewHitVelocity velocityForNewHit(int lane, std::int64_t frame);

    // --- panel records
    void setPanelField(std::int32_t lane, std::uint8_t field, std::int32_t index, float value);
    void applyHatLadderState(std::int32_t lane, std::uint16_t allowedMask, const std::array<std::uint8_t, 15>& splits,
                             const std::array<std::uint8_t, 16>& samples);
    // Writes the 15 pedal-ladder cut bytes of a lane (clamped 0..5) as one panel write:
    // the apply hook gets the old and new records, then the panel-changed hook runs and
    // the listeners are told (deferred while a batch is open).
    void applyHatLadderCuts(std::int32_t lane, const std::array<std::uint8_t, 15>& cuts);
    void applyPanelGesture(const std::vector<PanelGestureEntry>& entries, bool useAfter);
    // Records the running panel drag as one "Envelope" or "Velocity" step.
    void commitPanelGesture();

    // --- engine fields
    void writeEngineField(std::uint8_t field, std::int32_t lane, float value);
    // The current value of a field (bools as 1 or 0): the query hook, else the cache.
    float engineField(EngineField field, int lane) const;
    // An undoable change of the selected lane's field, or a live write of a running
    // engine drag on the same field.
    void setEngineField(EngineField field, float value);

    // --- stack values
    void applyStackValue(std::int32_t lane, std::int32_t slot, std::int32_t kind, StackValue value, std::uint64_t key);
    void beginStackEdit(std::int32_t slot, std::int32_t kind);
    void editStackValue(std::int32_t slot, std::int32_t kind, std::int64_t value, std::int64_t extra);
    void commitStackEdit();

    // --- layers
    // One panel field of a layer: layer fields go to the layer's settings record (a
    // stacked slot found again by its key), the rest to the lane's panel record.
    void setPanelValue(const LayerRef& ref, std::uint64_t key, std::uint8_t field, std::int32_t channel, float value);
    // The six channel levels in one batch.
    void applyLayerTrims(const LayerRef& ref, std::uint64_t key, const Trims& trims);
    // Whether an edit stamped at its start still applies to the layer it names.
    bool isEditCurrent(const LayerEditContext& stamp, const LayerRef& ref, std::uint64_t key);
    // The stamps of the selected lane and slot now.
    LayerEditContext captureContext();
    // The six channel levels of a layer (main kit: the panel record; stacked: the backend).
    Trims layerTrims(const LayerRef& ref);

    // --- detections beside the hits
    // The hits the retrigger window suppresses on the selected lane, in view mode 1
    // (not kitMode, not busy), less those within one analysis frame of a committed
    // hit, drawn at their lead-in; valid until the next call. May notify (re-syncs the
    // hit-map serial).
    std::span<const OverlayHit> pendingLiveHits();
    // The overlay detections: the live window's in view mode 2, the selected lane's in
    // view mode 1 (less duplicates of committed hits and of each other); empty in view
    // mode 0 and in kitMode. Valid until the next call. May notify.
    std::span<const OverlayHit> overlayHits();
    // The primary selection (when it still exists), then the range selection's keys
    // that still exist; empty without a primary selection. May notify.
    std::vector<HitKey> selectedHits();
    // The sample ranges of the lane (above 5: lane 0) that hold waveform data in the
    // view mode's peak source.
    const LaneWaveSpans& laneWaveSpans(std::uint8_t lane);
    // Samples of one analysis frame: 256 x the decimation.
    std::int64_t recordSamples() const;
    // The backend's revision of the analysis frames the view mode shows for the lane
    // (the kit bank's in view mode 0, the live window's in view mode 2); -1 when the
    // backend keeps none. Message thread.
    std::int64_t shownFramesRevision(std::uint8_t lane) const;
    // The analysis frames themselves, by the same rule.
    std::span<const AnalysisFrame> shownFrames(std::uint8_t lane) const;
    // The leading frames of those still as they were at revision `since` (0: unknown).
    std::size_t shownFramesUnchanged(std::uint8_t lane, std::int64_t since) const;

    // --- articulations, ladders and tom routes
    // Lanes 2 and 3 with stacking enabled (an empty hook counts) and a kit with names.
    bool laneHasArticulations(int lane);
    LaneArticulation laneArticulation(int lane);
    // The lane's (above 5: lane 0) band set-up from the backend.
    ArticulationMap articulationMap(int lane);
    // Proposes tom routes from names, measures or numbers while the tom lane has none,
    // and applies them as one "Tom sounds" command (or silently without asCommand).
    AutoRouteOutcome setTomRoutes(std::uint8_t reason, bool oldAuto, bool newAuto, const std::array<float, 3>& splits,
                                  bool newTransaction, bool asCommand);
    // Proposes the hi-hat ladder while the hi-hat has none, as one "Reorder ladder"
    // command (or silently without asCommand).
    AutoRouteOutcome applyHatLadder(std::uint8_t reason, bool oldAuto, bool newAuto, bool newTransaction,
                                    bool asCommand);

    // --- the drum-choice row of the selected hit
    DrumChoiceRow drumChoiceRow();
    // The band's own kit: "name · detail", empty when none or out of the lane's bands.
    std::string bandLabel(int lane, int band);
    // The n-th articulation name of the lane (1-based), empty outside the list.
    std::string laneSampleName(int lane, int n);
    // The sample a hit of that level plays on the lane.
    int resolveBandSample(int lane, float level);
    // The lane's default sample clamped to 1..max(1, name count).
    int defaultSample(int lane, std::size_t nameCount);

    // --- the lane card's routing models
    // The menu of route chip `chip` on the lane; laneKitName and activeSample are the
    // card's caption of the lane's kit, hatSplits the note map's hi-hat splits.
    RouteChipModel routeChipModel(int lane, int chip, RouteMode mode, const std::array<float, 2>& hatSplits,
                                  const std::string& laneKitName, int activeSample);
    RibbonModel ribbonModel(int lane);
    std::vector<int> rungCandidates(int lane);

    // --- shell readings
    // The hit map's end, else the longest peak record list of the six lanes in
    // samples, else one second.
    std::int64_t timelineLength() const;
    // The selected lane's kit: the backend's caption, sample names and active sample.
    LaneZemInfo laneZemInfo() const;
    // The pitch the lane card shows for a stacked slot of the selected lane.
    StackSlotPitch stackSlotPitch(int slot) const;

private:
    void panelWrite(const std::function<void()>& change);
    void invalidateLanes();
};

using EngineField = EditViewModel::EngineField;

// The settings record of the main kit as part of a lane's panel record, and back.
state::LayerBlock layerBlockOf(const state::EditPanelLane& lane);
void storeLayerBlock(state::EditPanelLane& lane, const state::LayerBlock& block);
// One field of a layer's settings, clamped; false when the value was refused (not a
// number where a number is needed) or the field is not a layer field.
bool writeLayerField(state::LayerBlock& settings, std::uint8_t field, std::int32_t index, float value);

// A stacked slot's value of one kind, read from the backend's stack list; none when
// the slot is not there.
std::optional<StackValue> readStackValue(EditBackend& backend, std::uint8_t lane, std::int32_t slot, std::int32_t kind);

// The lane word of a lane clamped to 0..5 ("kick" ... "crash"). Any thread.
const char* laneId(int lane);
// The parameter suffix of an engine field, or null for the zem setting and unknown
// fields. Any thread.
const char* engineSuffix(EngineField field);
// The undo name of an engine field. Any thread.
const char* engineUndoName(EngineField field);

}  // namespace kv6::ui::edit
