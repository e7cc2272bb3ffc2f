#pragma once
// What the shell needs of its four pages. The pages are built elsewhere; the shell
// only sees these small interfaces, so it can be built and tested before them. Every
// operation runs on the message thread.
#include "ui/edit/cards/DropSpot.h"
#include "ui/edit/model/EditViewModel.h"
#include "ui/shell/PageOverlays.h"
#include "ui/shell/TrimDrag.h"
#include "ui/shell/ZemEntry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv6::ui::edit {

// What the standalone application's capture looks like to the edit page: a file is
// loaded, its analysis runs, the workflow is ready.
struct StandaloneCaptureState {
    bool fileLoaded = false;
    bool analysisRunning = false;
    bool ready = false;
    bool operator==(const StandaloneCaptureState&) const = default;
};

}  // namespace kv6::ui::edit

namespace kv6::ui::library {

// The folder of the user's own zems: the data folder's "Zem Files". Never creates
// it. Any thread; allocates.
juce::File userZemFolder();

namespace logic {
// The transport facts a list's preview reads, each 0 or 1.
struct ListPreviewTransport {
    std::uint8_t valid = 1;
    std::uint8_t standalone = 0;
    std::uint8_t hostPlaying = 0;
    std::uint8_t transportPlaying = 0;
};
}  // namespace logic

}  // namespace kv6::ui::library

namespace kv6::ui::mix {
class MixView;
}

namespace kv6::ui::shell {

class ParamUndo;

// What the shell calls on a library list model; the library's own model
// (ui/library/LibraryViewModel.h) derives from it. Message thread.
class LibraryViewModel {
public:
    virtual ~LibraryViewModel() = default;
    bool kitMode = false;
    // Notifications held while above 0.
    std::int32_t batchDepth = 0;
    std::function<void()> onChanged;
    // Stores the flag and regroups the rows when that changes them. Message thread;
    // allocates.
    virtual void setKitMode(bool kit) = 0;
};

// What every page shares: the room layout a host's wide room turns on.
class ShellPage : public juce::Component {
public:
    bool roomLayout = false;
    // The page takes the flag, lays itself out again and repaints; pages with
    // room-only parts do more. Message thread.
    virtual void setRoomLayout(bool on)
    {
        roomLayout = on;
        resized();
        repaint();
    }
};

// The edit page (TRIGGER).
class EditPage : public ShellPage {
public:
    // Blocks changes of the hit selection while set and true. Message thread.
    std::function<bool()> selectionGuard;

    // --- the detail lane: the component that takes the lane keys; null when the page
    // has none. Its own keyPressed answers the key. Message thread.
    virtual juce::Component* detailLane() = 0;

    // --- the page's model. Message thread.
    virtual bool isBusy() const = 0;
    // The selected lane, 0..5. Message thread.
    virtual int selectedLane() const = 0;
    // Moves the hit selection to the next hit, or the previous one. Message thread.
    virtual void selectNextHit(bool previous) = 0;
    // No selected hit, no range, an empty multi-selection; then the two change
    // notifications run at once, or are only marked pending while the model holds
    // them. Message thread.
    virtual void clearSelection() = 0;

    // --- the sample pane. Message thread.
    // The pane's current page name ("browser", ...).
    virtual juce::String samplePanePageName() const = 0;
    // The pane's file browser answers a key.
    virtual bool sampleBrowserKeyPressed(const juce::KeyPress& key) = 0;
    // The pane's ranked list moves its selection by delta.
    virtual void sampleRankedStepSelection(int delta) = 0;
    // The lane the sample pane shows.
    virtual int samplePaneLane() const = 0;
    // The lane's kit path from the pane's lane-kit hook (empty: none).
    virtual juce::String laneKitPath(int lane) = 0;
    // Loads the lane kit's description into the pane.
    virtual void loadKitDescription(int lane) = 0;
    // Loads the kit file itself into the pane.
    virtual void loadKitFile(const juce::File& file) = 0;
    // Tells the pane's lane listener about the lane.
    virtual void notifyLaneListener(int lane) = 0;
    // Brings the pane's library panes in step.
    virtual void syncLibraryPanes() = 0;
    // Switches the pane to another lane.
    virtual void switchSamplePaneLane(int lane) = 0;

    // --- the lane area the Kit-mode notice is centred on; null when none.
    virtual juce::Component* laneArea() = 0;

    // --- the layers panel's four drag handles. Message thread.
    static constexpr int kDragHandles = 4;
    virtual bool dragHandleActive(int handle) const = 0;
    // Runs the handle's end-of-drag callback and marks the drag ended.
    virtual void endDragHandle(int handle) = 0;

    // Ends the layers panel's channel-trims drag: commits it as one undo step when the
    // selection is unchanged, else rolls the preview back. Message thread.
    void finishTrimDrag();

    // --- the model and what the shell reaches through it. Message thread.
    virtual edit::EditViewModel& model() = 0;
    // The page follows the model's view mode.
    virtual void syncViewMode() = 0;
    // The shell's drain while the page may get no frames: the page follows what changed
    // without frames and answers whether it wants frames again (a page without a resting
    // watch never does). Message thread; allocates as the page's watch does.
    virtual bool watchWhileResting() { return false; }
    // The layers panel: whether its edit still applies, and its refresh.
    virtual bool isEditCurrent() const = 0;
    virtual void refreshFromModel() = 0;
    virtual void repaintLayers() = 0;
    // The layers panel's channel-trims drag.
    TrimDrag trimDrag;
    // The RE-DETECT and "Show Alignment" buttons; null when the page has none.
    juce::Button* redetectButton = nullptr;
    juce::Button* alignmentButton = nullptr;
    juce::String redetectTooltip;
    // The sample pane's stack panel: its slots and the slot being edited (-1 none).
    std::vector<edit::EditBackend::StackSlotInfo> stackSlots;
    int stackEditedId = -1;
    // The sample pane's toggles, heat-map flag, map and extra child (each may be null),
    // and its two list models.
    juce::Button* paneAutoPreview = nullptr;
    juce::Button* paneHeatmapToggles[2] = {nullptr, nullptr};
    bool paneMapHeatmap = true;
    juce::Component* paneMap = nullptr;
    juce::Component* paneExtra = nullptr;
    LibraryViewModel* paneModels[2] = {nullptr, nullptr};
    // Hooks the shell fills.
    std::function<void()> onRedetect, onToggleAlignment, onOpenZemEditor, onEditChange, onSyncMidi;
    std::function<zemedit::ZemEditDeps(int)> depsForLane;
    std::function<void(int)> onOpenTriggerRanges, onSelectLane;
    std::function<void(bool)> onPaneAutoPreviewChanged, onPaneHeatmapChanged;

    // The pedal-position ribbon drops its drag state (and tells its change callback
    // when a drag was running), then repaints. Message thread.
    virtual void resetRibbonDrag() = 0;

    // --- What the editor's poll and mode sync keep in step. Message thread. ---
    // The Kit state and its selection: the start, the anchor, the drag flag and
    // the hover (-1 at rest).
    bool kitState = false;
    std::int64_t selectionStart = 0, selectionAnchor = 0;
    bool selectionDragging = false;
    int selectionHover = -1;
    // Releases the two objects of a decode still pending.
    virtual void releasePendingDecode() = 0;
    // The four scroll and zoom values; at rest scroll 0 and zoom 1.
    double scrollX = 0.0, scrollY = 0.0, zoomX = 1.0, zoomY = 1.0;
    // Transport follow: the flag, the hook that forces it off (true: off), the
    // follow animation, the playhead and hover marks and the waveform area.
    bool followTransport = true;
    std::function<bool()> transportFollowHook;
    virtual void stopFollowAnimation() = 0;
    virtual void clearPlayheadMarks() = 0;
    virtual void repaintWaveform() = 0;
    // The full-refresh mark (the hit map's identity is the backend's): the lane
    // caches go dirty and, outside a batch, the page refreshes at once.
    virtual void markFullRefresh() = 0;
    // A refresh sent because only session data or the playhead moved: while the
    // transport runs it may take the light path. Message thread; may allocate.
    virtual void refreshForProgress() = 0;
    // The lane settings: the hook that fills the six records and the edit
    // window (empty: none), the view's copies, each lane's articulation count
    // (1..16), and what follows new copies (the lane card's pitch and ladder
    // controls, the stack rows, layout and repaint).
    std::function<void(state::EditPanelState&)> laneSettingsHook;
    state::EditPanelState laneSettings;
    std::array<int, 6> laneCounts{1, 1, 1, 1, 1, 1};
    virtual void laneSettingsChanged() = 0;
    // The processing status text, and the page's update after it changed.
    juce::String processingMessage;
    virtual void updateStatusText() = 0;
    // A lane chosen by the poll: the hover and drag state reset, and the lane
    // card pointed at the lane.
    virtual void resetLaneHoverAndDrag() = 0;
    virtual void pointLaneCard(int lane) = 0;
    // The host seek: the hook (samples), whether seeking is on, and the seek
    // position cleared.
    std::function<void(long long)> seekHook;
    bool seekEnabled = false;
    virtual void clearSeekPosition() = 0;
    // The seek hook's setter: a hook turns seeking on unless the view mode is 2, none
    // turns it off and ends the seek hold; the waveform repaints when that changed.
    // Message thread.
    void setSeekHook(std::function<void(long long)> hook);
    // Return to zero: the view at position 0 following the playhead again, no hovered
    // hit, the focus window and the selected lane's wave cache refreshed. Message thread.
    virtual void returnToStart() = 0;
    // Tells the zoom listeners the detail area's zoom again. Message thread.
    virtual void announceZoom() = 0;
    // The alignment display is hidden (the progress box reads it).
    bool alignmentHidden = false;

    // --- File drops (message thread) ---
    // The drop spot under a point in the page's coordinates.
    virtual edit::DropSpot laneAt(juce::Point<int> p) = 0;
    // The lane card: its component (null: none), its row under a point in its own
    // coordinates (-1: none), its content width (0: use its own width), whether it
    // shows its header text, and its vertical scroll offset.
    virtual juce::Component* laneCard() = 0;
    virtual int laneAtPoint(juce::Point<int> cardPoint) = 0;
    virtual int laneCardContentWidth() const = 0;
    virtual bool laneCardShowsHeader() const = 0;
    virtual int laneCardScrollOffset() const = 0;
    // The detail-lane panel's lane highlight and the lane card's row highlight (-1
    // clears); each repaints only when it changes.
    virtual void setLaneHighlight(int lane) = 0;
    virtual void setCardRowHighlight(int row) = 0;
    // The lane each of the detail-lane panel's six rows shows (-1: none), and whether
    // the panel takes drops.
    virtual int detailLaneRowLane(int row) const = 0;
    virtual bool detailLaneEnabled() const = 0;

    // --- The processor's status as the page's status lines read it; the editor fills
    // them, each may stay empty (message thread) ---
    // Every analysis span settled (false outside an ARA document).
    std::function<bool()> analysisSettled;
    // The model worker's state as one code, 0 for none (see editor::workerStatusCode).
    std::function<int()> workerStatusCode;
    std::function<bool()> araBound;
    // The standalone application only; empty inside a host.
    std::function<edit::StandaloneCaptureState()> standaloneCaptureState;
    std::function<void(const juce::String&)> logLine;
    // The sample pane's drum type of a kit or audio path (0 kick .. 4 cymbal, 5 none).
    std::function<int(const std::string&)> drumTypeOf;

protected:
    // The page takes seekHook after the setter changed it. Message thread.
    virtual void seekHookChanged() {}
};

// The mixer page (MIX).
class MixPage : public ShellPage {
public:
    // Run when the page changes its stage setting. Message thread.
    std::function<void(bool)> onStageSettingChanged;

    // The page's parameter recorder; the workspace gives it the shell's undo host.
    // Message thread.
    virtual ParamUndo& paramUndo() = 0;
    // The stage setting from "ui.mix.stagePre". Message thread.
    virtual void setStageSetting(bool pre) = 0;
    // The mixer's view (its backend, feed and strips) when the page has one; null for
    // a page without. Message thread.
    virtual mix::MixView* mixView() { return nullptr; }

    // The input mode the strips follow (0..2), the stage setting, the focused lane and
    // the section focus (strip -1, section 0: none).
    std::uint8_t stageMode = 0;
    bool stagePre = true;
    int focusLane = 0;
    std::pair<std::int32_t, std::int32_t> sectionFocus{-1, 0};
    // The backend's section focus, the focus-changed hook and the output-mix opener.
    std::function<void(int, int)> setSectionFocus;
    std::function<void()> onFocusChanged, onOpenPmix;
    // Set while a docked page covers the mixer.
    bool pageShown = false;
    // The processor flag the mixer's backend reports (empty: off), and the page's copy.
    std::function<bool()> backendFlag;
    bool backendFlagCopy = false;
    // Runs after the page's copy of the backend flag changed.
    std::function<void()> onChange;
};

// The MIDI page.
class MidiPage : public ShellPage {
public:
    // Message thread.
    virtual void setLane(int lane) = 0;
    virtual int lane() const = 0;
    virtual void syncFromModel() = 0;
    // Opens the trigger ranges of a lane. Message thread.
    virtual void openTriggerRanges(int lane) = 0;
    // The piano roll back at its start: following the playhead, scrolled to 0,
    // repainted; its scroll hook told too when `notifyScroll`. Message thread.
    virtual void returnToStart(bool notifyScroll);

    // Set while a docked page covers the page; the roll child's copy and its hover field.
    bool pageOverlay = false;
    bool rollPageOverlay = false;
    int rollHover = 0;
    // The host seek and cycle requests of the roll, in samples (empty: none).
    std::function<void(long long)> onSeek;
    std::function<void(long long, long long, bool)> onCycle;
    // The quantize dialog: the current grid and the completion.
    std::function<void(midiview::logic::QuantizeDiv, std::function<void(std::optional<midiview::logic::QuantizeDiv>)>)>
        onQuantizeDialog;
    // The page's quantize dialog opened on a value, answering once through `onResult`;
    // null when the page has none. Message thread.
    virtual std::unique_ptr<juce::Component> makeQuantizeDialog(
        midiview::logic::QuantizeDiv /*initial*/, std::function<void(std::optional<midiview::logic::QuantizeDiv>)> /*onResult*/)
    {
        return nullptr;
    }
    // The hit editor's model the page's piano roll reads and edits. Message thread.
    virtual void attachModel(edit::EditViewModel& /*model*/) {}
};

// The sample library page (LIBRARY).
class LibraryPage : public ShellPage {
public:
    // Message thread.
    virtual void refresh() = 0;
    // The page's current page name ("browser", "community", ...).
    virtual juce::String pageName() const = 0;
    // The page's file browser answers a key.
    virtual bool browserKeyPressed(const juce::KeyPress& key) = 0;
    // The map's ranked list moves its selection by delta.
    virtual void mapRankedStepSelection(int delta) = 0;
    // True when the component is one of the page's ranked lists.
    virtual bool isRankedPane(const juce::Component* component) const = 0;

    bool kitMode = false;
    juce::Component* kitModeChild = nullptr;
    LibraryViewModel* models[2] = {nullptr, nullptr};
    // The caption of the selected lane's zem and the component showing it.
    std::string captionFirst, captionSecond, captionLine;
    bool captionIsStack = false;
    juce::Component* captionComponent = nullptr;
    juce::Button* editZemButton = nullptr;
    juce::Button* autoPreviewToggle = nullptr;
    juce::Button* heatmapToggle = nullptr;
    bool mapHeatmap = true;
    juce::Component* map = nullptr;
    juce::Component* extra = nullptr;
    // Hooks the shell fills.
    std::function<void(std::unique_ptr<juce::Component>)> showOverlay;
    std::function<void()> closeOverlay, openStore, editZem, newZem;
    std::function<void(std::function<void()>)> askCommunityTerms;
    std::function<void(bool)> onAutoPreviewChanged, onHeatmapChanged;
    // A lane the page's stem chips switched to: the workspace selects that lane in the
    // hit editor (empty: nothing follows).
    std::function<void(int drumClass)> laneSync;

    // The import-progress display: hidden, or a title, a detail line, an optional
    // button and a bar (progress -1: indeterminate).
    struct ImportProgress {
        bool visible = false;
        bool buttonShown = false;
        juce::String title, detail, buttonCaption;
        float progress = -1.0f;
        std::vector<juce::String> items;
        bool operator==(const ImportProgress&) const = default;
    };
    // Takes the display state; true when it changed (the page is then laid out
    // again). Message thread.
    virtual bool setImportProgress(const ImportProgress& state) = 0;
    // Points the library browser at a folder (remembered when asked). Message thread.
    virtual void browseFolder(const juce::File& folder, bool remember) = 0;
};

// The store page as the editor's poll sees it; the store builds it.
class StorePage : public juce::Component {
public:
    // The status line and the message the poll last put there.
    juce::String statusText, lastStatusMessage;
    // Brings the page in line with its model (its listener, its controls, its
    // canvas) and repaints. Message thread.
    virtual void refreshFromModel() = 0;
    virtual void repaintBanner() = 0;
};

// The four pages, made in page order by the workspace.
struct PageFactory {
    std::function<std::unique_ptr<EditPage>()> makeEdit;
    std::function<std::unique_ptr<MixPage>()> makeMix;
    std::function<std::unique_ptr<MidiPage>()> makeMidi;
    std::function<std::unique_ptr<LibraryPage>()> makeLibrary;
};

// Empty pages that paint nothing and answer neutrally: not busy, lane 0, no panes.
// Message thread; allocates.
PageFactory standInPages();

}  // namespace kv6::ui::shell
