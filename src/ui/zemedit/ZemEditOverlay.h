#pragma once
// The kit editor overlay: one kit of one lane as band columns of sample chips on the
// velocity scale, with its header, filter strips, captions, room-pairing review and
// room channel level panel. Every edit path ends in the structure check: reindex the
// samples, then refresh the columns in place while the structure signature matches,
// else rebuild them. Message thread only.
#include "audio/preview/SourceSampleAudio.h"
#include "ui/roommatch/RoomMatch.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6HSlider.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/widgets/K6LookAndFeel.h"
#include "ui/zemedit/BandColumn.h"
#include "ui/zemedit/DetailStrip.h"
#include "ui/zemedit/RoomReview.h"
#include "ui/zemedit/commands/JuceZemHistorySink.h"
#include "ui/zemedit/hits/AddSamples.h"
#include "ui/zemedit/hits/HitFeatures.h"
#include "ui/zemedit/hits/HitSort.h"
#include "ui/zemedit/model/RoomSlots.h"
#include "ui/zemedit/sampleedit/SampleEditor.h"
#include "ui/zemedit/OverlayParts.h"
#include "ui/zemedit/ZemEditDeps.h"
#include "ui/zemedit/model/ZemEditSave.h"
#include "ui/zemedit/model/ZemEditViewModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace kv6::ui::zemedit {

namespace logic {

// Room slot codes per layer: 0 the direct channel, 1..3 room channels A to C, 6 a
// further channel, -1 none.
enum class DefList { layers, articulations };

// All positions of the list, stably ordered by id. Message thread; allocates.
std::vector<std::int32_t> displayOrder(const ZemEditModel& model, DefList list);
// The positions a filter strip lists: every row with the include-all flag, else rows
// with samples or kept listed. Message thread; allocates.
std::vector<std::int32_t> stripOrder(const ZemEditModel& model, DefList list, bool includeAll);
// "room..." (any case) reads "Room channel..."; other names unchanged. Any thread.
std::string channelLabel(const std::string& name);

// What "+" on the channel strip adds next.
struct NextRoomSlot {
    std::int32_t slot = 0;       // 1..3; 0 for none
    std::int32_t layer = -1;     // an existing empty layer with that slot, else -1
    bool canAdd = false;
};
NextRoomSlot nextRoomSlot(const ZemEditModel& model);

// "44.1k", "48k": the rate in kHz. Any thread.
std::string rateText(std::uint64_t rate);
// The tokens that name likeness compares: with a label, the name's tokens less the
// label's first run; without, the name without mic words; numbers without leading
// zeros. Any thread; allocates.
std::vector<std::string> matchTokens(const std::string& name, const std::vector<std::string>* label);
// 2L / (n + m) with L the longest common token subsequence; 0 when either is empty.
double nameLikeness(const std::vector<std::string>& room, const std::vector<std::string>& direct);

}  // namespace logic

// One row of the room channel level panel.
struct LevelRow {
    std::uint32_t layer = 0;
    std::uint64_t layerId = 0;
    std::string name;
    double level = 1.0;
    std::int32_t roomSlot = -1;  // live audition slot, -1 when it does not apply
};

class ZemEditOverlay : public juce::Component,
                       public viz::K6VizService::Client,
                       private juce::ScrollBar::Listener,
                       private juce::ChangeListener {
public:
    class ChannelLevelPanel;
    class RoomReviewPanel;

    // The DRUM TYPE selector's look: the widget kit's font at 10.5, weight 800, then
    // height 16.058825.
    class DrumTypeLookAndFeel : public widgets::K6LookAndFeel {
    public:
        juce::Font getComboBoxFont(juce::ComboBox&) override;
    };

    // The kit operations the overlay calls; other parts of the kit editor build them,
    // and tests replace them.
    struct Operations {
        std::function<logic::roommatch::Review(const logic::roommatch::MatchInput&)> match;
        std::function<std::vector<logic::GroupingResult>(const std::vector<logic::GroupingSample>&,
                                                    const std::vector<std::int32_t>&)>
            assignDynamicGroups;
        std::function<std::vector<logic::HitSegment>(logic::HitFeatureContext&, const float*, std::uint64_t, double)>
            analyzeHitFeatures;
        std::function<std::set<fmt::Hash16>(const logic::ZemEditViewModel&)> contentHashes;
        std::function<std::vector<float>(logic::ZemEditViewModel&, const float*, std::size_t, int, int, std::int64_t,
                                         std::int64_t, int&)>
            cutHitAudio;
        std::function<std::uint64_t(logic::ZemEditViewModel&, const std::string&, std::vector<float>, int, int,
                                    std::int32_t, double, std::int32_t, const logic::HitStrength&)>
            addSampleFromPcm;
        std::function<bool(logic::ZemEditViewModel&, const float*, std::size_t, int, int, const std::string&,
                           std::int32_t, std::int32_t, std::uint8_t, int*, std::int32_t, std::int32_t)>
            addAudio;

        // Bound to the system's own operations. Message thread.
        Operations();
    };

    // What the decode hook answers for an audio file.
    struct DecodeResult {
        std::int32_t bits = 16;
        std::int32_t channels = 0;
        std::int32_t rate = 0;
        std::vector<std::uint8_t> data;  // packed little-endian PCM, interleaved
        bool ok = false;
        juce::String error;
    };
    struct AutoTrim {
        std::int32_t startDb = 0;
        std::int32_t endDb = 0;
        bool on = false;
    };

    // What the caption panel shows about the selection.
    struct CaptionRecord {
        std::uint64_t shownSample = 0;
        std::string countText;
        std::string sampleLabel;
        std::string channelName;
        std::string articulationName;
        double levelDb = 0.0;
        double valueC = 0.0, valueD = 0.0;
        std::uint8_t muted = 0;
        std::uint8_t soloed = 0;
        std::string facts;
        std::uint8_t pairLinePresent = 0;
        std::uint8_t roomSample = 0;
        std::uint8_t pairingSatisfied = 0;
        std::string pairLine;
    };

    // The engine input of the last room-pairing run, with the accepted naming rules.
    struct PairingInput {
        logic::roommatch::MatchInput engine;
        std::set<std::uint64_t> acceptedRules;
        bool operator==(const PairingInput&) const = default;
    };

    // Shows the caption record through the detail strip that fills it.
    class CaptionPanel : public juce::Component {
    public:
        explicit CaptionPanel(const CaptionRecord& record);
        void resized() override { strip.setBounds(getLocalBounds()); }
        const CaptionRecord& record;
        DetailStrip strip;
    };

    // Closes the level panel on a click elsewhere while it is open.
    class LevelPanelDismisser : public juce::MouseListener {
    public:
        explicit LevelPanelDismisser(ZemEditOverlay& o) : overlay(o) {}
        void mouseDown(const juce::MouseEvent&) override;
        ZemEditOverlay& overlay;
    };

    // Message thread; reads the kit file when the record names one.
    explicit ZemEditOverlay(ZemEditDeps deps);
    ~ZemEditOverlay() override;

    ZemEditDeps deps;
    Operations ops;
    logic::ZemEditViewModel viewModel;
    juce::UndoManager history{JuceZemHistorySink::kUnits, JuceZemHistorySink::kMinTransactions};
    JuceZemHistorySink historySink{history};
    const bool makerMode;
    const bool liveLevels;
    std::function<DecodeResult(const juce::String&)> decode;
    std::function<AutoTrim()> autoTrim;
    // The overlay's own new-zem action; empty: doNew.
    std::function<void()> onNewZem;

    juce::Label titleLabel, subtitleLabel;
    juce::Label roomChannelsHeading, articulationHeading, drumTypeHeading;
    DrumTypeLookAndFeel drumTypeLook;
    widgets::K6DropChip drumTypeChip{"Drum type"};
    widgets::K6Button autoSortButton, newButton, resetButton, addAudioButton, saveButton, shareButton;
    widgets::K6IconButton addBandButton, closeButton, zoomOutButton, zoomInButton;
    juce::Label zoomLabel;
    ReorderStrip roomChannelStrip, articulationStrip;
    juce::TextEditor articulationNameEditor;
    std::uint64_t editedArticulationId = 0;
    widgets::K6IconButton levelsButton;
    std::unique_ptr<ChannelLevelPanel> levelPanel;
    LevelPanelDismisser levelPanelDismisser{*this};
    std::optional<logic::roommatch::Review> matchResult;
    PairingInput storedInput;
    std::array<std::uint64_t, 3> pairingMemo{logic::kNoRevision, logic::kNoRevision, logic::kNoRevision};
    std::vector<std::int32_t> roomSlots;
    std::unordered_set<std::uint64_t> partnerHighlights;
    std::uint64_t engineRuns = 0;
    std::unique_ptr<RoomReviewPanel> reviewPanel;
    bool reviewPanelOpen = false;
    juce::Component bandArea, bandContent;
    std::vector<std::unique_ptr<BandColumn>> bandColumns;
    std::vector<std::unique_ptr<BoundaryEditor>> boundaryEditors;
    SessionHitsAxis sessionHitsAxis;
    juce::ScrollBar hScrollBar{false}, vScrollBar{true};
    CaptionRecord caption;
    CaptionPanel captionPanel{caption};
    DragGhost dragGhost;
    std::uint64_t draggedId = 0;
    bool dragLabelShown = false;
    juce::Rectangle<int> contentArea;  // the band columns' viewport: the grid rectangle
    juce::Rectangle<int> panelRect, gridRect;
    double bandZoom = 1.0;
    bool reportedDirty = false;  // the unsaved state last passed to setUnsavedEdits
    std::array<std::uint64_t, 3> structureSignature{};
    std::int32_t accent;
    // The flashes of sample rows, room channels and articulations, sized for the
    // structure revision `flashSizedFor`.
    FlashTable triggers;
    FlashTable layerTriggers, articulationTriggers;
    std::uint64_t flashSizedFor = logic::kNoRevision;
    bool chipsLit = false;
    bool stripFlashRunning = false;  // a strip segment was lit after the last pass
    // A timer that runs one function; going, it drops the function before it stops.
    class CaptureTick : public juce::Timer {
    public:
        std::function<void()> run;
        ~CaptureTick() override
        {
            run = nullptr;
            stopTimer();
        }
        void timerCallback() override
        {
            if (run)
                run();
        }
    };
    // The AUTO-SORT poll, every 100 ms for the overlay's whole life.
    CaptureTick sortPollTick;
    // Runs snapshotTick: every 30 ms on a live lane, else every 500 ms; only while the
    // host takes snapshots or the unsaved state.
    CaptureTick snapshotTimer;
    // The live capture's drain every 200 ms; started and stopped by the capture action.
    CaptureTick captureTimer;
    // The box shown while live capture listens: the instruction, later the count, and Cancel.
    class ListeningBox : public juce::Component {
    public:
        ListeningBox();
        juce::String text;
        widgets::K6Button cancelButton{"Cancel"};
        std::function<void()> onCancel;
        void paint(juce::Graphics& g) override;
        void resized() override;
    };
    std::unique_ptr<ListeningBox> listeningBox;
    // Mono audio drained from the track (at most 65 s, cut back to the last 60 s) and the
    // frame before which hits were taken already.
    std::vector<float> captureBuffer;
    std::int64_t captureScanPos = 0;
    // The panel over the overlay while AUTO-SORT waits for measurements.
    class HitSortProgress : public juce::Component {
    public:
        HitSortProgress();
        double progress = 0.0;
        juce::ProgressBar bar{progress};
        widgets::K6Button cancelButton{"Cancel"};
        void paint(juce::Graphics& g) override;
        void resized() override;
    };
    // The attack-strength run, when one goes: the destructor cancels and joins it before
    // the model goes. The edit count and load generation the last run started at (-1:
    // start again).
    std::shared_ptr<logic::HitSortWork> hitSortWork;
    std::thread hitSortThread;
    std::unique_ptr<HitSortProgress> hitSortProgress;
    std::int64_t analysedEditCount = -1;
    std::uint64_t analysedGeneration = 0;
    // Measures the samples whose strength is not known, then sorts when asked (Option
    // held: one family only); a run going takes the sort request. Message thread; starts
    // the thread "kv6-t27".
    void startHitAnalysis(bool sortAfter, bool oneFamily);
    // Every 100 ms: starts a run after an edit, follows one, applies its results and sorts
    // or reports. Message thread.
    void pollHitAnalysis();
    // The progress panel, once. Message thread.
    void showHitSortProgress();
    // The snapshot's quiet-time clock in milliseconds (tests set their own), and where
    // the snapshots are: the edit count last seen and when, the count last snapshotted,
    // whether a job is being written.
    std::function<std::uint32_t()> snapshotClock = [] { return juce::Time::getMillisecondCounter(); };
    std::uint64_t lastSeenEditCount = 0, lastSnapshotCount = 0;
    std::uint32_t lastEditTime = 0;
    bool snapshotInFlight = false, snapshotSentFast = false;
    // The flashes' millisecond clock (tests set their own).
    std::function<std::uint32_t()> flashClock = [] { return juce::Time::getMillisecondCounter(); };
    std::vector<std::int32_t> channelOrder, articulationOrder;
    std::vector<std::string> duplicates;
    std::uint64_t addedAudioEnd = 0;
    // A read-only kit takes no added samples; nothing opens one yet.
    bool protectedKit = false;
    // An operation of the kit editor runs (saving, analysis); nothing sets it yet.
    bool busy = false;
    // The content flag last passed to the content hook.
    bool contentFlag = false;

    // The snapshot timer's tick: reports the unsaved state when it changed, then takes
    // a crash-safety snapshot of an edited kit. Message thread.
    void snapshotTick();
    // Reports the unsaved state to the host when it differs from the last report.
    // Message thread.
    void reportUnsaved();
    // A new kit's save target: the folder and the kit's name, made a legal file name
    // ("Untitled" when nothing of it is left), with ".zem". Any thread.
    static std::string newKitSaveTarget(const std::string& folder, const std::string& kitName);
    // Starts a new zem (asks first when the loaded one has unsaved changes). Message thread.
    void doNew();
    // AUTO-SORT and RESET (RESET asks first when there are unsaved changes). Message thread.
    void doAutoSort();
    void doReset();
    // SAVE: a kit without samples is refused; one without a save location goes to the
    // location chooser when there is one; else the save dialog asks whether to overwrite
    // or save under a name. afterSave runs only after a save that wrote the kit.
    void doSave(std::function<void()> afterSave = {});
    // The save dialog's body: overwrite, or "Save as:" with the name; 360 x 92.
    class SaveDialogContent : public juce::Component {
    public:
        SaveDialogContent(bool canOverwrite, const juce::String& defaultName);
        void resized() override;
        juce::ToggleButton overwriteToggle{"Overwrite existing zem"};
        juce::ToggleButton saveAsToggle{"Save as:"};
        juce::TextEditor nameEditor;
    };
    // The name typed into the save dialog as the new file's name: trimmed, made a legal
    // file name, without a ".zem" in any case; empty saves nothing. Any thread.
    static std::string savedNameOf(const juce::String& typed);
    // The open save dialog (null when none); its content is the window's custom component.
    juce::Component::SafePointer<juce::AlertWindow> saveDialog;
    // The dialog's answer: an empty name overwrites, another saves a new file.
    void saveInPlace(const std::string& name, std::function<void()> then);
    // The save step's request for this editor: the folder and name, the copy folder, the
    // refused unsaved-work folder and the measure hook. Message thread.
    SaveRequest saveRequest(const std::string& saveFolder, const std::string& name) const;
    // The "User Zems" folder the editor was given, else the library's own.
    std::string userZemsPath() const;
    // Asks the save chooser where a kit without a save location goes, then saves there.
    void chooseSaveLocation(std::function<void()> then);
    // Asks the save chooser where the named copy of a converted audio file's kit goes.
    void chooseSaveAsCopy(const std::string& name, std::function<void()> then);
    // The folder of named copies: the converted audio file's save folder while the kit is
    // that file's working copy, else empty.
    std::string saveAsCopyFolder() const;
    // The name the save dialog offers. Message thread; reads the file system.
    std::string saveDialogName() const;
    // The content class of the kit's target or source (0 unsigned, 3 legacy or chosen);
    // -1 without either.
    int contentClass() const;
    // What all save routes share after the write: the hooks in order, the reload of the
    // written kit, the unsaved report, the failure notice or the continuation.
    enum class SaveRoute { inPlace, copy, location };
    void finishSave(SaveRoute route, const std::string& oldPath, const std::string& sessionKey,
                    const SaveResult& result, std::function<void()> then);
    // The failed save's notice: the no-samples text or the general one, with its code.
    void showSaveFailure();
    // After a save: "Match room samples" naming the room samples it left unpaired, and
    // why; nothing when every one is paired. Message thread.
    void showRoomPairingNotice(const SaveResult& result);
    // A path the save chooser gave, checked and saved by the route's rules.
    void saveToChosen(SaveRoute route, const std::string& chosen, std::function<void()> then);
    // "Unsaved changes" with Save, Discard and Cancel: next runs after a save that wrote
    // the kit, or after Discard ended the session; Cancel does nothing.
    void askAboutUnsaved(const char* message, std::function<void()> next);
    // The save target's path, else the opened file's, else empty. Message thread.
    std::string currentZemPath() const;
    void resetToOpened();
    void startNewZem();
    void endSession();
    void doShare();
    // Closes at once without unsaved edits; else asks Save, Discard or Cancel.
    void doClose();
    // Every control's caption, tooltip, font and action; the controls are added. Once,
    // from the constructor. Message thread.
    void buildChrome();
    // A filter strip's picked segment: "ALL" clears the filter, a row sets it. Message thread.
    void stripFilterPicked(bool rooms, int segment);
    // A strip's drag: the listed row `from` goes before (or, dragged right, after) the
    // row at `to`; the list's ids become the new positions, one undoable step.
    // Message thread.
    void reorderDefs(bool rooms, int from, int to);
    // Reads the lane's kit again after the processor replaced it (or after a save):
    // the kit file or the held model, else a new empty kit; the velocity histogram,
    // the structure, and the content hook when the unsaved state changed. Message
    // thread; reads the kit file.
    void reloadKit();
    // Tells the content hook when the content flag changed. Message thread.
    void syncContentFlag();

    // Every function below: message thread only, no locks; those that touch components
    // or build texts allocate.

    // Throws the columns and boundary editors away, builds and wires them afresh for the
    // model, then refreshes (nothing is shown unless the kit is loaded).
    void rebuildStructure();
    // The AUTO-SORT prediction map and the pair-link map afresh; cheap when the samples
    // revision has not moved. Message thread; allocates.
    void reindexSamples(logic::ZemEditModel& model);
    // After samples were added: a filter that would hide them is cleared. Message thread.
    void clampSelection();
    // After an edit: reindex, then refresh in place or rebuild. Message thread.
    void checkStructure();
    // Whether the components still describe the model's structure. Message thread.
    bool structureMatches() const;

    // The main refresh: pairing, layout, chips, scroll range, header, strips, captions.
    void refreshFromModel();
    // The duplicate-audio message for the files refused since the list was emptied.
    void showDuplicateNotice();
    // Every question and notice of the overlay goes here: the record's showNotice when
    // set, else an asynchronous alert window; onResult (may be empty) gets the button's
    // result. Message thread.
    void ask(const juce::MessageBoxOptions& options, std::function<void(int)> onResult);
    // The message text for a duplicate list ("" when empty). Any thread.
    static juce::String duplicateNoticeText(const std::vector<std::string>& names);

    // Keeps the pairing review current (memoised). Message thread; allocates.
    void refreshRoomPairing();

    // ADD FROM AUDIO: the menu; a chosen file's hits as samples in one "Add samples" step;
    // live capture of the track with its listening box, its 200 ms tick and its stop.
    // Message thread; the tick and the file decode and analyse inside the call.
    void showAddFromAudioMenu();
    void addFromFile();
    void startLiveCapture();
    void captureTick();
    void stopLiveCapture();
    // One pass over the captured audio: every hit from scanPos on that ends by limit (-1:
    // any) becomes a sample named prefix and the next free number; scanPos moves past each
    // one added. The count added.
    int captureHits(const std::vector<float>& buffer, std::size_t frames, int rate, const std::string& prefix,
                    std::int64_t& scanPos, std::int64_t limit);

    // Adds an audio file as one sample, or one per hit when splitting is asked for and
    // the recording holds separate hits; returns the samples added. Message thread;
    // decodes the whole file inside the call.
    int addAudioFile(const juce::String& path, bool split);

    // Whether dropped audio files may be added: a kit loaded, not read-only, no
    // operation running. Message thread.
    bool acceptsAddedSamples() const;
    // Adds the audio files, each as one new sample, in one undo step ("Add sample" or
    // "Add samples"); files the kit already holds are named in the duplicate notice.
    // The number added. Message thread; decodes every file inside the call.
    int addDroppedFiles(const juce::StringArray& paths);
    // The content flag as the model gives it now: unsaved changes of a loaded,
    // writable kit. Message thread.
    bool evaluateContentFlag() const;

    // Columns and boundary editors on the velocity scale of the content width, with
    // their captions (the pending boundaries while one is dragged).
    void layoutBands();
    // The content size from the zoom and the tallest column; both scroll bars; then
    // layoutBands.
    void updateScrollRange();
    // The title and count texts, then layoutHeader.
    void updateHeader();
    // The header row: the right-hand buttons take their room first, right to left.
    void layoutHeader(int width, int height);
    // The sample's display label with its ordinal in its group; empty for an unknown id.
    juce::String sampleLabel(std::uint64_t sampleId) const;
    // The room slot of the sample's layer; -1 for an unknown id or layer.
    std::int32_t roomSlotOfSample(std::uint64_t sampleId) const;
    // The proposals the review lists for a room sample, in stored order. Any thread.
    static std::vector<const logic::roommatch::PairProposal*> reviewEntriesFor(const logic::roommatch::Review& review,
                                                                               std::uint64_t sampleId);

    // The strips' items, selection, "+" state and flash, then refreshLevelButton.
    void refreshFilterStrips();
    // Lights the strip's items from the record (items 1.. for the rows of `order`); true
    // while any item is lit. Message thread.
    static bool flashStrip(const TriggerRecord& record, const std::vector<std::int32_t>& order, std::uint32_t now,
                           ReorderStrip& strip);
    // The level panel's rows; none unless the kit is loaded.
    std::vector<LevelRow> levelRows() const;
    // The level button's state; an open panel is rebuilt and placed, or closed when no
    // row is left.
    void refreshLevelButton();
    // Closes an open panel (typed values applied first with commit); a drag in progress
    // ends without a change.
    void closeLevelPanel(bool commit);
    // The level button's action: opens the panel under the button, or closes it.
    void toggleLevelPanel();
    // Under the level button, 10 px inside the overlay.
    void placeLevelPanel();

    // The column and boundary hooks: selection, audition, the commands behind the chips
    // and groups, the drag label and the boundary drag.
    void selectByClick(std::uint64_t sampleId, juce::ModifierKeys mods);
    void auditionSample(std::uint64_t sampleId);
    // Whether the audition plays the sample from the kit file: its audio unedited, not
    // added here, its play range as stored.
    bool playsAsStored(const logic::Sample& sample) const;
    // A sample's complete audio, interleaved; the view stays valid until the next edit.
    struct EditableAudio {
        std::span<const float> samples;
        std::int32_t channels = 0;
        std::int32_t rate = 0;
    };
    // False when it cannot be had (a gone sample, or kit audio not decoded here).
    bool readEditableAudio(std::uint64_t sampleId, EditableAudio& out) const;
    void setSampleMuted(std::uint64_t sampleId, bool muted);
    void dragChip(std::uint64_t sampleId, juce::Point<int> screen);
    void endChipDrag(std::uint64_t sampleId, bool commit);
    void showChipMenu(std::uint64_t sampleId, juce::Point<int> screen);
    void clearSelection();
    void openSampleEditor(std::uint64_t sampleId);
    // The sample editor: a sample's complete audio (edited, added, else the kit file's)
    // as a copy or the error that stops the editor; the kit file's audio held for the
    // audition; the editor made, shown with the shell's undo routed to its history, its
    // result applied as one "Edit sample audio" step (false when refused) and its posted
    // close. At most one is open. Message thread; allocates, the file read blocks.
    fmt::Result<lib::SourceSampleAudio> readEditableAudio(std::uint64_t sampleId) const;
    bool readKitAudioInto(std::uint64_t sampleId, EditableAudio& out) const;
    std::unique_ptr<SampleEditor> createSampleEditor(SampleEditorDeps deps);
    void showSampleEditor(std::unique_ptr<SampleEditor> editor);
    bool applyEditedAudio(std::uint64_t sampleId, std::vector<float> pcm, int channels, int rate, long long start,
                          long long end);
    void closeSampleEditor();
    std::unique_ptr<SampleEditor> sampleEditor;
    mutable lib::SourceSampleAudio decodedKitAudio;
    mutable std::uint64_t decodedKitAudioId = 0;
    mutable std::uint64_t decodedKitAudioGeneration = 0;
    BandColumn::Pairing pairingOfSample(std::uint64_t sampleId) const;
    void confirmDeleteBand(std::int32_t groupIndex);
    void showBandMenu(std::int32_t groupIndex, juce::Point<int> screen);
    void renameGroup(std::int32_t groupIndex, const juce::String& name);
    // The DRUM TYPE selector's change: a "Set drum type" step when the item differs.
    void drumTypeChanged();
    // The room channel level panel's commit: one step when the level differs from the
    // channel's current level.
    void commitChannelLevel(std::uint32_t layer, std::uint64_t layerId, double level);
    std::int32_t velocityAtX(float x) const;
    void beginBoundaryDrag(std::int32_t index);
    void dragBoundary(std::int32_t index, std::int32_t velocity);
    void commitBoundaryDrag(std::int32_t index);

    // How many samples are selected (with select-all, those the view filter shows).
    std::int64_t visibleSelectionCount() const;
    // The single selected sample (the set's only member, or the anchor), or 0.
    std::uint64_t singleSelected() const;

    // The zoom snapped to quarters and limited to 1..4, keeping the content under
    // `anchor` (pixels from the grid's left edge; negative: its middle) in place.
    void setZoom(double zoom, float anchor);
    // "1.5×" and the zoom buttons' enabled states.
    void updateZoomReadout();
    // Asks before deleting the samples (the chip menu's confirmation, the Delete key);
    // the answer deletes those of them still live, in one step.
    void confirmDelete(const std::vector<std::uint64_t>& ids);
    // The delete boxes' texts and buttons.
    juce::MessageBoxOptions deleteSamplesBox(const std::vector<std::uint64_t>& ids) const;
    juce::MessageBoxOptions deleteBandBox(std::int32_t groupIndex) const;
    juce::MessageBoxOptions deleteDefBox(bool rooms, std::int32_t index) const;

    // The chip menu of the clicked sample for the target list fixed when it opened.
    juce::PopupMenu buildChipMenu(std::uint64_t sampleId, const std::vector<std::uint64_t>& targets) const;
    // The chip menu's answer: nothing when the first target is gone.
    void chipMenuChosen(std::uint64_t clicked, const std::vector<std::uint64_t>& targets, int result);
    // Every popup menu of the overlay goes here: `openMenu` when set (tests read the
    // menu and answer it), else asynchronously at the screen point.
    void popUp(juce::PopupMenu menu, juce::Point<int> screen, std::function<void(int)> onResult);
    std::function<void(const juce::PopupMenu&, juce::Point<int>, std::function<void(int)>)> openMenu;

    // The filter strips' definition menus: one entry (segment 1..n), or every entry for
    // "ALL" and "+". Rename ids are 0x100000 + entry, delete ids entry + 1.
    juce::PopupMenu buildDefMenu(bool rooms, int segment) const;
    void showDefMenu(bool rooms, int segment, juce::Point<int> screen);
    // Whether the entry may go: every list keeps one entry, and the Direct channel stays.
    bool defDeletable(bool rooms, std::int32_t index) const;
    // Asks before deleting the entry with its samples on every page.
    void confirmDeleteDef(bool rooms, std::int32_t index);
    // "+" on a strip: the next articulation, or the next free room slot's channel.
    void addDefinition(bool rooms);
    // "Articulation N" from the count + 1 up, free in any letter case. Any thread.
    static std::string nextArticulationName(const logic::ZemEditModel& model);

    // The articulation rename editor over a strip segment; Return, focus loss or a
    // press on a strip commit, Escape cancels.
    void startRenameArticulation(int segment);
    void commitRenameArticulation();
    void cancelRenameArticulation();
    // The message for a trimmed articulation name that breaks a name rule, else "".
    // Any thread.
    static std::string articulationNameProblem(const std::string& trimmed);
    std::string lastRenameError;
    // The reason the last save failed; empty after a save that wrote the kit.
    std::string lastSaveMessage;

    // The 33 ms visualisation tick: repaints the chips commands touched, takes up to 64
    // played samples of the lane, lights their chips (or the strip segment of a filter
    // that hides them) and moves every flash along its envelope. Message thread.
    void tick(double clockSeconds) override;
    bool isActive() override { return isShowing(); }

    void resized() override;
    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed(const juce::KeyPress&) override;

    // The detail strip and room pairing by hand. Message thread; allocate.
    // The caption record into the detail strip, repainted.
    void fillDetailStrip();
    // The strip's pill: the sample's room channel ('l') or articulation ('a') steps to the
    // next one, (index + 1) mod count, as one "Reassign sample" step.
    void cycleSampleField(std::uint64_t sampleId, char field);
    // The pair menu of a room sample: "Pair with", its candidates (12, then all in a
    // submenu), "Let the names decide" and "Match room samples…". Ids 3, 4, 100 + i.
    void showPairMenu(std::uint64_t sampleId, juce::Point<int> screen);
    // The candidates in menu order: the engine's, its pairs', then every direct sample of
    // the articulation by name likeness.
    std::vector<std::uint64_t> pairCandidates(std::uint64_t sampleId) const;
    juce::PopupMenu buildPairMenu(std::uint64_t sampleId, const std::vector<std::uint64_t>& candidates) const;
    // The menu's answer; nothing when the kit changed since it opened (editCount).
    void pairMenuChosen(std::uint64_t sampleId, const std::vector<std::uint64_t>& candidates, int result);
    // Manual partner requests as one "Pair room samples" step (none when nothing changes);
    // unknown rooms and partners that are neither 0 nor a live direct sample are dropped.
    struct PartnerEntry {
        std::uint64_t roomId = 0;
        std::optional<std::uint64_t> partner;  // absent: back to the names
    };
    bool setRoomPartners(const std::vector<PartnerEntry>& entries);
    // The release rule: every other room sample whose manual partner is one of the
    // (direct id, room channel) pairs, back to the names.
    std::vector<PartnerEntry> releasesFor(const std::set<std::pair<std::uint64_t, std::int32_t>>& taken) const;
    void setPartnersAndRefresh(const std::vector<PartnerEntry>& entries);
    // The match review: opened or refilled (the pair menu's last item); PAIR with the
    // rows' choices, a naming rule accepted, LATER.
    void showRoomReview();
    void pairFromReview();
    void acceptRuleFromReview(std::size_t line);
    void closeRoomReview();
    // An open panel refilled from the current result, or closed when nothing waits.
    void refreshReviewPanel();

private:
    void scrollBarMoved(juce::ScrollBar*, double) override;
    void wireColumn(BandColumn& column);
    // The undo manager stepped (the shell's Undo or Redo, or a new step): the after-edit
    // rule, then the content flag.
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
};

class ZemEditOverlay::ChannelLevelPanel : public juce::Component {
public:
    using Row = LevelRow;

    std::function<void(std::uint32_t layer, std::uint64_t layerId, double level)> onCommit;
    std::function<void(int slot)> onDragStart;
    std::function<void(int slot, double percent)> onLiveChange;
    std::function<void(int slot, bool changed)> onDragEnd;
    std::vector<Row> rows;
    std::vector<std::unique_ptr<widgets::K6HSlider>> sliders;
    std::int32_t labelWidth = 64;
    std::int32_t percentWidth = 40;
    std::int32_t draggedRow = -1;
    double dragStartValue = 0.0;

    // Message thread.
    ChannelLevelPanel();
    ~ChannelLevelPanel() override;

    // New rows: sliders rebuilt only when the rows' structure (positions, ids, names)
    // changed, which ends a drag in progress without a commit; values and tooltips
    // follow the levels except on the dragged row. Message thread; allocates.
    void rebuild(std::vector<Row> newRows, std::int32_t accent);
    // "12 %": the slider's value text. Any thread.
    static juce::String percentText(double value);

    void resized() override;
    void paint(juce::Graphics&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void dragStarted(std::size_t row);
    void valueChanged(std::size_t row);
    void dragEnded(std::size_t row);
};

class ZemEditOverlay::RoomReviewPanel : public juce::Component, public juce::ListBoxModel {
public:
    // One visible list row: the room sample's channel and name, its direct-sample chip.
    class RowView : public juce::Component {
    public:
        explicit RowView(RoomReviewPanel& panel);
        void showRow(int row);
        // The chip's items for its current width. Message thread; allocates.
        void fillChoices();
        void choiceChanged();
        void paint(juce::Graphics&) override;
        void resized() override;
        RoomReviewPanel& panel;
        widgets::K6DropChip choiceChip{"Direct sample"};
        juce::String name, channelLabel;
        int rowIndex = -1;
        int chipWidthFilled = -1;
    };

    std::function<juce::String(std::uint64_t)> labelOf;
    std::function<void()> onPair;
    std::function<void()> onLater;
    std::function<void(std::size_t)> onAcceptRule;
    logic::ReviewModel review;
    std::vector<std::unique_ptr<widgets::K6Button>> ruleButtons;
    juce::String explanationText;
    juce::ListBox list{"Room samples"};
    widgets::K6Button pairButton{"PAIR", widgets::K6Button::Primary};
    widgets::K6Button laterButton{"LATER"};

    // Message thread; allocate.
    RoomReviewPanel();
    ~RoomReviewPanel() override;
    // Takes the model, rebuilds the rule buttons, enables PAIR while a row has a choice
    // and sizes itself for the parent.
    void setReview(logic::ReviewModel model);
    // 360 up to a parent of 368, else parent - 8, at most 1100; the height of its texts
    // and up to nine rows.
    void layoutForWidth(int parentWidth);
    int ruleLineHeight(int panelWidth, std::size_t line) const;
    int lineTextWidth(int panelWidth) const;
    // The text wrapped at width in the panel's text font and the palette entry.
    static juce::TextLayout layoutText(const juce::String& text, int width, int colourRole);
    // The text, or its head and tail around "…" for the largest k that fits (head
    // ⌊0.4k⌋ characters). Message thread; allocates.
    static juce::String ellipsizeMiddle(const juce::String& text, const juce::Font& font, float maxWidth);
    // After a choice: the explanation re-worded (resized and centred when it changed),
    // the list and PAIR updated.
    void choicesChanged();
    void centreInParent();

    void paint(juce::Graphics&) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    int getNumRows() override;
    void paintListBoxItem(int, juce::Graphics&, int, int, bool) override {}
    juce::Component* refreshComponentForRow(int row, bool selected, juce::Component* existing) override;
};

namespace logic {
// The review model of the overlay's pairing result; the user's choices in previous
// (may be null) are carried over. Message thread; allocates.
ReviewModel buildReview(const ZemEditOverlay& overlay, const ReviewModel* previous);
// The live direct samples of the articulation id, in model order. Message thread.
std::vector<std::uint64_t> directSamplesOf(const ZemEditOverlay& overlay, std::uint64_t articulationKey);
}  // namespace logic

}  // namespace kv6::ui::zemedit
