#pragma once
// Room ui/edit/view, the hit editor page itself: this edit view and its parts (layout,
// refresh, tick, toolbar, bindings, intents, drops, navigation), its state and texts,
// and the similar-hit scan with its progress box. Message thread. It may include every
// room of ui/edit; none includes it.
//
// The hit editor page (TRIGGER): the lane overview, the detail lane with its status
// band, threshold lines and legend, the hit bar, the velocity map and envelope panel,
// the lane card column and the sample pane, with the toolbar strip of the selected
// hit above them. The page owns the view model; every model change, the editor's
// poll and the page's own intents end in refreshFromModel, which re-reads every panel
// and touches a component only where what it shows changed.
//
// Message thread only. A refresh that throws leaves the page able to refresh again;
// the model's change hook and the editor's entries catch and log it.
#include "ui/edit/lanes/DetailLane.h"
#include "ui/edit/cards/DropSpot.h"
#include "ui/edit/model/EditViewModel.h"
#include "ui/edit/view/EditViewState.h"
#include "ui/edit/lanes/HitBar.h"
#include "ui/edit/panels/Panels.h"
#include "ui/edit/panels/PanelGestures.h"
#include "ui/edit/samples/SamplePane.h"
#include "ui/edit/view/SimilarProgressBox.h"
#include "ui/edit/view/SimilarScan.h"
#include "ui/edit/cards/StackPanel.h"
#include "ui/edit/lanes/ThresholdOverlay.h"
#include "ui/edit/view/ViewTexts.h"
#include "ui/edit/lanes/WaveLegend.h"
#include "ui/edit/cards/ZemCard.h"
#include "ui/edit/cards/ZemDrop.h"
#include "ui/viz/K6VizService.h"
#include "runtime/DiagLog.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6IconButton.h"
#include "ui/widgets/K6Pills.h"
#include "ui/widgets/K6ViewTabs.h"
#include "ui/widgets/Theme.h"
#include "ui/zemedit/SampleChooser.h"
#include "ui/zemedit/ZemEditDeps.h"
#include "ui/zemedit/model/ZemEditViewModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv6::ui::edit {

class EditView : public juce::Component,
                 public viz::K6VizService::Client,
                 public juce::TooltipClient,
                 public juce::DragAndDropContainer,
                 public juce::DragAndDropTarget,
                 public Theme::Listener {
public:
    // The strip between the lane overview and the detail lane: it paints nothing and
    // hands its mouse gestures to the detail lane, so a gesture that starts on it acts
    // as on the lane.
    class WaveStatusBand : public juce::Component {
    public:
        // Named "Wave status band"; takes clicks on itself but not its children, wants
        // no keyboard focus and is hidden from accessibility clients. `lane` may be
        // null (nothing is forwarded). Message thread.
        explicit WaveStatusBand(DetailLane* lane);
        // The lane the gestures go to; not owned.
        DetailLane* lane = nullptr;
        // Each builds the event again for the lane (the lane as its component, the
        // position and the press position in the lane's coordinates, every other field
        // kept) and calls the lane's own handler. Message thread; allocates only as
        // the lane's handlers do.
        void mouseDown(const juce::MouseEvent&) override;
        void mouseDrag(const juce::MouseEvent&) override;
        void mouseUp(const juce::MouseEvent&) override;
        void mouseDoubleClick(const juce::MouseEvent&) override;
        void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    };
    // The sample chip's mouse listener: over a chip too narrow for its text, the view's
    // hover name shows the whole text.
    class SampleChipHover : public juce::MouseListener {
    public:
        // Message thread.
        explicit SampleChipHover(EditView& owner) : view(&owner) {}
        // Move and enter: a visible chip whose text (in the chip's font) is wider than
        // the chip less its two side insets by more than half a pixel shows the text in
        // the view's hover name, over the chip and as high as the hit-velocity row, in
        // the bright text colour; otherwise the chip's hover name goes. Message thread;
        // allocates (text layout).
        void mouseMove(const juce::MouseEvent&) override;
        void mouseEnter(const juce::MouseEvent&) override;
        // Exit and press: the hover name shown for the chip goes. Message thread.
        void mouseExit(const juce::MouseEvent&) override;
        void mouseDown(const juce::MouseEvent&) override;
        // The view whose chip this listens to; not owned.
        EditView* view = nullptr;

    private:
        void update();
    };

    // What the light-path decision compares between refreshes.
    struct RenderSnapshot {
        std::int32_t lane = 0, slot = -1, channel = 0, viewMode = 0, activeSample = 0;
        const void* identity = nullptr;
        std::uint8_t link = 0;
        std::optional<HitKey> selection;
        state::EditPanelState panels;
        const void* kitHandle = nullptr;
        bool stacking = true;
        bool locked = false;
    };
    // The replacement rows last fetched and what they were fetched for.
    struct ReplacementRowCache {
        struct Key {
            bool wanted = false;
            std::int32_t lane = 0;
            std::uint64_t hitMapSerial = 0;
            std::int64_t detectionSerial = 0;
            std::uint64_t engineSerial = 0;
            const void* mainLayer = nullptr;
            const void* kitHandle = nullptr;
            double rate = 0.0;
            bool operator==(const Key&) const = default;
        };
        std::vector<TriggerMark> marks;
        Key key;
        std::uint64_t generation = 0;
        double fetchMs = 0.0;
        std::uint64_t handedGeneration = 0;
        double handedMs = 0.0;
    };
    // The inputs of resetLaneInteraction.
    struct LaneKey {
        const EditBackend* backend = nullptr;
        const void* source = nullptr;
        std::uint64_t liveEpoch = 0;
        std::int32_t lane = 0;
        std::uint8_t viewMode = 0;
        double rate = 0.0;
        bool operator==(const LaneKey&) const = default;
    };
    // The hit the velocity field edits.
    struct VelocityTarget {
        HitKey key;
        bool valid = false;
        int pending = 0;
    };
    // What the toolbar strip showed at its last repaint.
    struct StripSnapshot {
        bool valid = false;
        bool showVelocity = false, showChip = false, showDrum = false;
        juce::String velocityText, chipText, drumText;
        bool pinned = false;
        bool operator==(const StripSnapshot&) const = default;
    };

    explicit EditView(juce::AudioProcessorValueTreeState& parameters);
    ~EditView() override;

    // --- the model and the parameters
    EditViewModel model;
    juce::AudioProcessorValueTreeState& apvts;

    // --- children
    LaneOverview laneOverview;
    DetailLane detailLane;
    WaveStatusBand waveStatusBand{&detailLane};
    ThresholdOverlay thresholdOverlay;
    WaveLegend waveLegend;
    HitBar hitBar;
    VelocityMap velocityMap;
    EnvelopePanel envelopePanel;
    std::unique_ptr<SamplePane> samplePane;
    // The similar-hit scan while it runs, and its progress box or notice (at most one).
    std::unique_ptr<SimilarScanJob> similarScan;
    std::unique_ptr<SimilarProgressBox> similarScanProgress;
    std::unique_ptr<ZemCard> zemCard;
    std::unique_ptr<StackPanel> stackPanel;
    std::unique_ptr<LayersPanel> layersPanel;
    std::unique_ptr<widgets::K6StatePill> processingChip, emptyDetailChip;
    // The toolbar strip.
    std::unique_ptr<widgets::K6IconButton> zoomOutButton, zoomInButton, redetectButton, showAlignmentButton;
    widgets::K6IconButton muteStemButton{"Mute selected stem", widgets::K6IconButton::framed,
                                         widgets::K6IconButton::letter};
    widgets::K6IconButton soloStemButton{"Solo selected stem", widgets::K6IconButton::framed,
                                         widgets::K6IconButton::letter};
    juce::TextEditor velocityField{"Hit velocity"};
    std::unique_ptr<widgets::K6Button> velocityDownButton, velocityUpButton, sampleChip, drumChip;
    widgets::K6HoverName hoverName;
    // Added to the sample chip by the constructor, removed by the destructor.
    SampleChipHover sampleChipHover{*this};
    // The rail's viewport around the card, the layers and the stack.
    class RailScroll : public juce::Viewport {
    public:
        RailScroll();
    };
    RailScroll railScroll;
    juce::Component railContent;
    widgets::K6SegmentGroup panelTabs{{"ENVELOPE", "VELOCITY"}, 0, "Velocity / Envelope tab"};

    // The page's own data engine over the detail lane and the overview.
    EditViewState viewState{model, detailLane.state, laneOverview.state};

    // --- hooks (each may be empty)
    std::function<void(long long)> seekHook;
    std::function<bool()> playheadJumpHook;
    std::function<std::int64_t(std::int64_t)> playheadAgeHook;  // microseconds
    std::function<void()> onRefreshed;
    std::function<void(const juce::String&)> layoutReportHook;
    std::function<zemedit::ZemEditDeps(int lane)> zemEditDepsHook;
    // The editor lets the user choose a kit for the lane (the zem card's choose action).
    std::function<void(int lane)> onChooseZemRequested;
    // Every component the refresh repaints is also handed here (tests count them).
    std::function<void(juce::Component&)> repaintProbe;

    // --- the selected hit and the page's flags
    HitKey selectedKey;
    bool hasSelectedKey = false;
    bool hitEditingLock = false;
    bool wideLayout = false;

    // --- refresh state
    bool refreshing = false;
    bool editLockCache = false;
    GestureContext gestureContext;
    RenderSnapshot snapshot;
    bool snapshotValid = false;
    std::uint64_t lightRefreshes = 0, fullRefreshes = 0;
    bool dataProgress = false;
    std::vector<float> velocityCache;
    ReplacementRowCache replacementRows;
    std::int64_t seekHeldSample = -1;
    double seekHoldDeadline = 0.0;  // ms of clockMs, 0 none
    std::uint64_t playheadReports = 0;
    LaneKey laneKey;
    bool laneKeyValid = false;
    std::string lastFailure;

    // --- stems and parameters
    std::array<std::atomic<float>*, 6> muteParams{}, soloParams{};
    // Each lane's ".tracking" value, looked up once (null where there is none).
    std::array<std::atomic<float>*, 6> trackingParams{};
    bool trackingParamsLooked = false;
    std::atomic<float>* inputModeParam = nullptr;
    bool stemParamsLooked = false;
    bool muteShown = false, soloShown = false;
    std::string stemLaneName;

    // --- toolbar strip
    juce::Rectangle<int> toolbarArea;
    juce::Rectangle<int> stemBackdrop;
    juce::Rectangle<int> hitVelocityLabel;
    SampleCaption caption;
    juce::Rectangle<int> sampleLabel, captionRect;
    int primaryWidth = 0, captionEnd = 0;
    juce::String lastToolbarReport;
    VelocityTarget velocityTarget;
    StripSnapshot strip;
    // The kit editor's model that names the samples, and the kit it was built for.
    std::unique_ptr<zemedit::logic::ZemEditViewModel> sampleLabelModel;
    std::string sampleLabelKey;

    // --- status
    juce::String processingMessage;
    bool recalculatingHitPoints = false;
    juce::Rectangle<int> waveArea;
    int overviewBottom = 0;
    juce::Rectangle<int> legendRect, legendAnchor;

    // --- the lane choice
    // A row of the lane overview was clicked: the lane (clamped 0..5) becomes the shown
    // one, with its queued adds flushed and its selection reset when it changes; the lane
    // card follows it and the page is refreshed. Message thread; allocates.
    void chooseLane(int lane);

    // --- the transport
    // A click-to-seek of the detail lane: the lane shows the sample for up to
    // 1200 ms until the transport reports it, and the seek hook gets it.
    void seekFromLane(std::int64_t sample);
    // Back to the start: view position 0, following the playhead again, no hovered
    // hit, the focus window and the selected lane's wave cache refreshed.
    void returnToStart();
    // Tells each zoom listener (with 0) when the detail area's samples per pixel or its
    // window start changed since the last announcement. Message thread.
    void announceZoom();
    std::vector<std::function<void(int)>> zoomListeners;
    struct ZoomAnnounced {
        bool any = false;
        double ratio = 0.0;
        std::int64_t start = 0;
        bool pending = false;
        std::uint64_t count = 0;
    } zoomAnnounced;
    // --- the data source
    // The backend the page owns; null while the model reads its empty one.
    std::unique_ptr<EditBackend> ownedBackend;
    // Gives the page its data source: open gestures end, the old backend stops
    // previewing and goes, the model points at the new one (null: its empty one) and
    // every lane is read again.
    void attachBackend(std::unique_ptr<EditBackend> backend);

    // --- the refresh
    // Brings every part of the page in line with the model and the backend.
    void refreshFromModel();
    // The same, for callers that must not see a failure: it is logged once.
    void refreshSafely();
    // Ends the detail lane's highlight and selection when the lane's source moved.
    void resetLaneInteraction();

    // --- toolbar strip
    void updateSampleChip();
    void layoutToolbar();
    void updateCaptionHover(juce::Point<int> mouse);
    // The point lies on the part of the caption that carries text, and there is a full
    // caption to show. Message thread.
    bool overCaptionText(juce::Point<int> mouse) const;
    // The full caption over the caption's text, else empty. Message thread; allocates.
    juce::String getTooltip() override;
    // Recolours the velocity field (and the text already in it) and repaints. Message thread.
    void themeChanged() override;
    void publishToolbarState();
    // The label the kit editor gives sample n (1-based) of the selected lane's kit.
    juce::String sampleLabelFor(int n);

    // --- status texts
    void updateWaveStatus();
    void layoutStatusPills();
    void updateStatusText();

    // --- panel refreshers
    void updateStemButtons();
    void updateTrackingAmount();
    // A lane's on/off parameter ("<lane>.<suffix>") is 0.5 or more.
    bool laneSwitchOn(int lane, const char* suffix) const;

    // --- layout and painting
    // The legend's place: `width` wide, 13 px in from the wave area's right edge and
    // 10 px below the wave area's top or the overview's bottom. Any thread.
    static juce::Rectangle<int> legendBounds(juce::Rectangle<int> wave, int overviewBottom, int width);
    // The standard, wide or edit-locked layout, then the detail lane's focus window.
    void resized() override;
    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;
    // What resized stores for paint: the boxes (the bottom one empty while hidden).
    juce::Rectangle<int> paneBox, railBox, bottomBox;
    bool hitBarInline = false;  // wide layout only
    // The card's derived rows for the reserved layers and stack gaps: the articulation
    // block's top e and height, the lower block's top o, and the card heights.
    struct CardRows {
        int e = 0, block = 0, o = 0, single = 0, wide = 0;
    };
    CardRows cardRows(int layersGap, int stackGap) const;
    int layersHeight() const;
    bool stackShown() const;
    int stackHeight() const;
    // ceil of the retrigger labels, the three text buttons and 380 px.
    int hitBarIdealWidth() const;
    struct RailKey {
        int stacked = -1, lane = -1;
        juce::Rectangle<int> stackBounds;
        bool operator==(const RailKey&) const = default;
    };
    RailKey railKey;
    void mouseMove(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;

    // Panel, detection and hit-bar intents
    // The page's millisecond clock (throttles, flash timings); tests set their own.
    std::function<double()> clockMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    // Binds the panels', the threshold lines' and the hit bar's hooks to the handlers
    // below. The constructor calls it. Message thread.
    void wireIntents();
    // A velocity-map or envelope drag: its start snapshots the six lane records (and
    // the selected layer), each live value is written into the model without undo,
    // the end records one step, a cancel puts the start values back.
    void beginPanelGesture();
    void cancelPanelGesture();
    // One value of the open gesture, by panel field number (6..16), on the gesture's
    // record or on every lane; clamped as the field's write clamps it.
    void setGestureValue(int type, bool allLanes, float value);
    void liveCurve(double curve, bool allLanes);
    void liveRange(bool upper, int value, bool allLanes);
    void liveSpread(bool upper, int value, bool allLanes);
    void liveEnvelope(float attack, float hold, float release, bool allLanes);
    // Threshold and detail: engine fields of the lane in the kit view, the map's
    // detection params (previewed live, one undo step per drag) in the others.
    float currentDetectionValue(int which);  // 0 detail, 1 threshold gain
    void commitThreshold(float gain);
    void commitDetail(float detail);
    void thresholdGestureEnd(float gain, float startGain);
    void detailGestureEnd(float detail, float startDetail);
    void liveThreshold(float gain);
    void liveDetail(float detail);
    void beginEngineGesture(EngineField field);
    void commitEngineEdit(EngineField field, float value);
    void beginDetectionPreview();
    void previewDetectionParams(const DetectionParams& params);
    void cancelDetectionPreview();
    // The span a live preview re-detects: the view with a margin, the playing region
    // and the loop (track map view only; otherwise invalid).
    void computePreviewWindow();
    void setDetectionLock(bool locked);
    // A wheel over the threshold lines goes to the lane overview when over it, else to
    // the detail lane.
    void forwardWheel(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel);
    // The hit bar: the retrigger slider's preview flash and commit, the alignment
    // choice (engine field 5) and the restore of the lane's removed hits.
    void checkRetriggerContext();
    void previewRetrigger(std::optional<float> ms);
    void commitRetrigger(float ms);
    void chooseAlignMode(bool on);
    // Stops the velocity map's trigger feed whenever the map is shown or hidden.
    class VelocityVisibilityWatcher;
    std::unique_ptr<VelocityVisibilityWatcher> velocityWatcher;
    double velocityUpdateMs = -1.0;  // the last periodic update of the map's watch
    struct RetriggerContext {
        const EditBackend* backend = nullptr;
        std::int64_t featureRevision = 0;
        std::int32_t lane = 0;
        std::uint8_t viewMode = 0;
        std::uint32_t rate = 0;
        bool operator==(const RetriggerContext&) const = default;
    };
    RetriggerContext retriggerContext;

    // --- the frame tick
    // What the velocity map's flash was last watching; any change restarts the watch.
    struct FlashWatchKey {
        std::int32_t lane = -1, layer = -1, slot = -1;
        std::uint64_t kitGeneration = 0;
        const void* layerRecord = nullptr;
        std::uint8_t viewMode = 0;
        bool operator==(const FlashWatchKey&) const = default;
    };
    struct FrameTickState {
        std::uint32_t ticks = 0;       // counted before the every-eighth-tick check
        std::uint64_t cursorTicks = 0;  // counted where the cursor is placed
        double previousClock = -1.0;
        FlashWatchKey flashKey;
        double flashKeyClock = -1.0;
        bool flashShown = false;      // the last tick painted a flash level above 0
        bool lastBusy = false;
        std::uint8_t lastWaveStatus = 0xff;
        bool started = false;         // the lane's frame driver was started
        bool playing = false;
        std::uint64_t playbackGeneration = 0;
        std::int64_t restingCursor = -1;
        bool following = false, wasPlaying = false, firstFollow = false;
        std::int64_t lastPosition = -1;
        double lastPositionClock = 0.0;
        std::int64_t lastStoppedInside = -1;
        double lastAppliedStart = -1.0;
        bool zoomedIn = false;        // the lane was zoomed since the last follow placement
        double lastTransportEvent = -1e300;
        int startEvents = 0;
        double playbackStartMs = 0.0;
        std::uint64_t startEventTicks = 0;
        bool statsEnabled = false;
        double statsStartMs = -1.0;
        std::uint64_t statsPaints = 0;
        double statsPaintMs = 0.0;
        std::uint64_t lastTickFailures = 0;
        // What the last tick left moving (wantsFrames asks for the next frame).
        bool moving = false;
        // The backend's playhead (the live one in view mode 2) at the last tick: another
        // one is a seek to show.
        std::int64_t lastSeenPosition = -1;
        // A trigger tap read by watchWhileResting, for the next tick's flash, and when.
        MonitorReading heldHit;
        double heldHitMs = 0.0;
    };
    FrameTickState frame;
    // The follower starts the view at the playhead instead of centring it.
    bool leftAnchoredFollow = false;
    // Flash level x seconds after its start from `start`: a 20 ms rise, a 500 ms fall.
    static float flashLevel(double x, float start);
    // The lane card's slot glow d ms after a trigger: 70 ms up, held to 350, out by 830.
    static float glowLevel(double d);
    // Each may be empty: the lane's kit generation (flash watch key), whether the cursor is
    // placed without smoothing, the position's time (ms), the clock for playback events
    // (microseconds), the note map, extra statistics figures and the slot glow's source.
    std::function<std::uint64_t(int lane)> kitGenerationHook;
    std::function<bool()> directCursorHook;
    std::function<double(std::int64_t position)> positionTimeHook;
    std::function<std::int64_t()> clockMicrosHook;
    std::function<midi::NoteMapState()> noteMapHook;
    std::function<std::array<double, 12>()> statisticsHook;
    // --- the editor's hooks of the small bindings (each may be empty)
    std::function<void(const midi::NoteMapState&)> noteMapSetter;
    std::function<void()> onNoteMapChanged;
    std::function<ZemCard::LastTrigger(int lane)> lastTriggerQuery;
    std::function<void(const juce::String&)> logLineHook;
    std::function<void(int lane)> openTriggerRangesHook;
    std::function<void()> redetectHook, showAlignmentHook;
    // Opens the kit editor on the selected lane ("EDIT ZEM"; may be empty).
    std::function<void()> openKitEditorHook;
    // A parameter step: the ids it changes, then its undo name (the editor records it).
    std::function<void(const juce::StringArray&)> beginParameterStep;
    std::function<void(const juce::String&)> commitParameterStep;
    // The all-lanes side of a card drag (each may be empty: the step covers its lane):
    // a value moved, the gesture turned all-lanes or back, an all-lanes commit.
    std::function<void()> followParameterStep;
    std::function<void(bool allLanes)> linkParameterLanes;
    std::function<void(const juce::String&, bool allLanes)> commitLinkedParameterStep;
    // The card's parameter steps over the hooks above.
    class HookParamSteps final : public ParamSteps {
    public:
        explicit HookParamSteps(EditView& v) : view(v) {}
        void setParameters(const juce::StringArray& ids) override;
        void commit(const juce::String& name, bool allLanes) override;
        void followValueChange() override;
        void linkLanes(bool allLanes) override;

    private:
        EditView& view;
    };
    HookParamSteps hookParamSteps{*this};
    // The app-wide settings the page reads and stores its switches in (may be null).
    juce::PropertySet* settings = nullptr;
    // Takes the settings and shows what they hold (the card's speed row). Message thread.
    void setSettings(juce::PropertySet* store);
    // Binds the lane card's hooks, the buttons and the velocity field's Escape. The
    // constructor calls it. Message thread.
    void wireBindings();
    // The note-map setter: the editor's record with `map` at its start (a fresh record
    // without a getter), stored, announced, and the page refreshed. Message thread.
    void setNoteMap(const midi::NoteMap& map);
    // Turns the selected lane's stem mute or solo over as one parameter step ("Mute
    // stem", "Solo stem"); view mode 0 only, nothing without the parameter. Message thread.
    void toggleStem(bool solo);
    // The editor's window switches between the standard and the wide layout; a change
    // lays the page out again. Message thread.
    void setWideLayout(bool wide);
    // Playback stopped elsewhere: the view stops following the playhead. Message thread.
    void stopFollowAnimation();
    // No playhead any more: the lane's cursor and the overview's marker go. Message thread.
    void clearPlayheadMarks();
    // The frame service the view is a client of; null when not registered.
    viz::K6VizService* frameService = nullptr;
    // Registers with the frame service (null: leaves the current one). Message thread.
    void setFrameService(viz::K6VizService* service);
    // One frame: the steps below, each in its own guard; a throw ends only its step, is
    // logged with the step number and the next tick runs as usual. Message thread;
    // allocates.
    void tick(double clockSeconds) override;
    // The view and every parent up to the top are visible, and something it shows can
    // move: its first frame since it showed, the transport playing or stopping, a seek
    // or a live capture, a flash or slot glow that runs or a trigger tap read for it, a
    // held seek, a similar-hit scan, hits waiting to be added, the statistics window,
    // a threshold drag. Nothing else asks for frames: a shown view with nothing that
    // moves lets the frame feed rest, and watchWhileResting keeps its texts and
    // buttons in step. Message thread; never allocates, asks the backend only
    // lock-free questions.
    bool wantsFrames() const;
    bool isActive() override { return wantsFrames(); }
    // For the shell's drain while the view shows but wants no frames (else nothing):
    // the tick's steps that follow state rather than motion (the stem buttons, the
    // tracking amount, the analysis-busy text, the threshold locks, the note-map check
    // on every eighth call, the wave status), and a trigger tap read kept for the next
    // frame. Returns wantsFrames() afterwards: true when the feed should run again.
    // Message thread; allocates as those steps do.
    bool watchWhileResting();
    void visibilityChanged() override;
    // The newly captured waveform and the panels, while the backend captures (29.205).
    void pollLiveCapture();
    std::uint64_t liveTokenHandled = 0;
    std::uint8_t captureStatusSeen = 0xff;
    // The panels' time scale for the lane's view length and the hooks told of a change.
    void panelTimeScale();
    float lastPanelTimeScale = -1.0f;
    std::function<state::EditPanelState(int lane, float scale)> panelStateHook;
    std::function<void(const state::EditPanelState&, float before, float after)> velocityScaleHook, envelopeScaleHook;
    state::EditPanelState scaledPanelState;

private:
    // Runs one tick step; a throw is logged with its number.
    template <typename F>
    void tickStep(int step, F&& body);
    void tickVelocityFlash(double clock);
    // The tick's steps 7, 8 and 12 (the analysis-busy text, the threshold locks, the
    // wave status), shared with watchWhileResting.
    void watchBusy();
    void watchLocks();
    void watchWaveStatus();
    // What the last tick left moving (frame.moving).
    bool stillMoving() const;
    void tickSlotGlow();
    void tickNoteMap();
    void tickPlayhead(double clock);
    void tickFollow(double clock, std::int64_t position, bool playing, double rate);
    void tickStatistics();
    void logTick(std::uint16_t code, const diag::EventValues& values);
    // Moves the view start for the follower (timeline grows when `grow`).
    void applyFollowStart(double start, bool grow);
    std::int64_t clampIntoHitSpan(std::int64_t position);
    // The position to show: a pending click-to-seek's target until its 1200 ms pass or
    // the transport reports within a quarter second of it.
    std::int64_t heldPlayhead(std::int64_t position);

    void repaintPart(juce::Component& c);
    void repaintLane();
    void repaintOverview();
    void applyEditLock();
    void refreshDetailLane(bool& peaksChanged);
    void refreshPeakRows();
    void refreshReplacementRows();
    void refreshPlayhead();
    void refreshOverviewRows();
    void refreshThresholds();
    void refreshHitBar();
    void refreshVelocityDots(bool compare);
    void refreshVelocityValues();
    void refreshEnvelopeValues();
    std::vector<float> laneVelocities();
    int selectedLaneClamped() const;
    void refreshBody();
    void placeLegend();
    void layoutStandard(int W, int H);
    void layoutWide(int W, int H);
    void layoutWaveArea(juce::Rectangle<int> area);
    void layoutRailContent(int width, int viewportHeight, bool wide);
    void layoutBottomPanel(juce::Rectangle<int> box, int tabsTop, int panelTop, int bandWidth);
    void setHitBarInline(bool inlineBar);

public:
    // --- a hit's sample and drum
    // Records pin number p (0 automatic) as the primary hit's sample choice, one
    // "Choose sample" or "Automatic sample" step; nothing for an added hit or an
    // unchanged choice. Message thread; allocates.
    void recordSampleChoice(int pin);
    // The drum menu of a drum-choice row: item 1 automatic, band + 2 for each band.
    static juce::PopupMenu drumMenu(const DrumChoiceRow& row);
    // Shows the drum menu at the drum button; false when the selected hit has none.
    bool showDrumMenu();
    // The menu's result for the selected hits of the primary hit's lane: one
    // "Choose hi-hat" or "Choose tom" step of the hits whose drum changes. itemId below
    // 1 (dismissed) does nothing. Message thread; allocates.
    void chooseDrum(int itemId, int kind);
    // Opens the sample chooser over the whole view for the primary hit; nothing while
    // one is open, without the kit-hooks provider, while busy or without a hit.
    // Message thread; allocates, may read the lane's kit file.
    void openSampleChooser();
    // Posts the chooser's removal to the next message-loop turn, so it is never deleted
    // inside its own handler; the sample chip is refreshed then. Message thread.
    void closeSampleChooser();
    // The open chooser; null when none is open.
    std::unique_ptr<zemedit::SampleChooser> sampleChooser;

    // --- kits dragged inside the editor
    // The drop target under a point in view coordinates: a slot row of the lane card,
    // the card, or (in view mode 0 only) a lane row of the overview. Message thread.
    DropSpot laneAt(juce::Point<int> p);
    // A lane load (lane, the drag with its accepted articulation, 0 for none) and a slot
    // load (lane, slot row, path, articulation 1..16 or -1). Either may be empty.
    std::function<void(int lane, const library::logic::ZemDrag&)> onZemDroppedOnLane;
    std::function<void(int lane, int slot, const std::string& path, int art)> onZemDroppedOnSlot;
    // juce::DragAndDropTarget, message thread; they allocate.
    bool isInterestedInDragSource(const SourceDetails&) override;
    void itemDragEnter(const SourceDetails&) override;
    void itemDragMove(const SourceDetails&) override;
    void itemDragExit(const SourceDetails&) override;
    void itemDropped(const SourceDetails&) override;
    // Moves the card's and the overview's drop highlights, repainting each that changed.
    void setDropHighlight(int cardRow, bool onCard, int overviewLane);

    // --- "Keep similar" and "Remove similar"
    // Starts a scan of the selected hit's lane behind a progress box, or shows why not
    // (nothing while a scan runs or the model is busy). Message thread; allocates.
    void beginSimilarScan(bool keep);
    // Shows the notice of a refusal reason (1..4) in place of any box, records it on the
    // model and logs it. Message thread; allocates.
    void showSimilarNotice(bool keep, int reason, const EditViewModel::SimilarInfo* info);
    // One frame-tick slice: the scan's slice on clockMs (SimilarScanJob::runSlice), the
    // box's progress, and at the end the notice or the command.
    // Message thread; allocates.
    void advanceSimilarScan();
    // Destroys the scan and its box; nothing changes.
    void stopSimilarScan();
    bool similarKeep = false;
    HitKey similarReference;
    double similarShownProgress = 0.0;
    std::uint64_t similarBoxUpdates = 0;
    // The installed hit classifier's 7 x 96 class prototypes (the editor sets them; null
    // when none are installed, so a scan that gets features refuses rather than guesses).
    const float* similarPrototypes = nullptr;
    // Drives advanceSimilarScan at the frame rate while a scan runs.
    std::unique_ptr<juce::Timer> similarTicker;

    // Hit selection, adding, removing, moving; navigation. The lanes', hit bar's and
    // toolbar's requests end here; each makes its change through the model's runner.
    // Message thread only; they allocate.
    std::function<void(const std::string&)> uiLogHook;
    std::function<void(std::int64_t)> cursorHook;
    std::function<void(const EditBackend::HitAuditionFacts&)> auditionHook;
    std::function<bool()> auditionGate;
    std::int64_t clickedPosition = 0;
    double clickExpiryMs = 0.0;  // 0: no recent click
    double lastAuditionMs = 0.0;
    std::uint32_t nudgeCounter = 0, lastRepeatId = 0, velocityCounter = 0;
    std::uint32_t lastGesture = 0;  // of the last nudge or velocity change run
    int lastVelocityDirection = 0;
    double lastVelocityPressMs = 0.0;
    double lastZoomRatio = 0.0;
    double carriedPaintMs = 0.0;

    bool hitIntentsBusy() const { return model.isBusy && model.isBusy(); }
    // Binds the detail lane's, hit bar's, zoom buttons' and velocity controls' requests.
    void wireHitIntents();
    // --- selection
    void selectOneHit(const HitKey& key);
    void toggleHit(const HitKey& key);
    void addToSelection(const std::vector<HitKey>& keys);
    void clearHitSelection();
    // Previous (below 0) or next hit of the selected lane, wrapping; centres the view.
    void stepHit(int direction);
    void cursorClick(std::int64_t position);
    void auditionSelectedHit();
    // --- adding and removing
    void addHitAt(std::int64_t position);
    void addAtPlayhead();
    void requestAdd(double nowMs, std::int64_t position);
    // Adds the queued requests whose analysis has arrived or whose deadline passed.
    void flushReadyAdds(double nowMs);
    void removeSelection();
    void restoreRemoved();
    // --- moving and velocities
    void dragHit(const HitKey& key, std::int64_t delta, std::optional<float> velocity);
    void keyboardNudge(const HitKey& key, std::int64_t delta, float velocityDelta, std::uint32_t repeatId);
    void nudgeHit(const HitKey& key, std::int64_t delta, std::uint32_t gesture, float velocityDelta);
    void setOneHitVelocity(const HitKey& key, std::uint32_t gesture, float value);
    void setSelectionVelocity(bool absolute, std::uint32_t gesture, float value);
    void commitTypedVelocity();
    void velocityStep(int direction);
    // The first time at or after t on the lane that no hit but `key` has as key time.
    std::int64_t firstFreeTime(int lane, std::int64_t t, const HitKey& key);
    // --- navigation
    void zoomBy(double factor);
    void overviewWheel(std::int64_t anchor, double fraction, double dx, double dy);
    void viewChanged(double ratio, std::int64_t start, bool scrollOnly);
    // Re-applies the remembered view (the model's view geometry) for a non-zero value.
    void reapplyView(int value);
    void paintLog(const DetailLane::OverlayPaintStats& stats);
};

}  // namespace kv6::ui::edit
