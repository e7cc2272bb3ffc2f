#pragma once
// The top of ui/editor, the composition root of the editor: this class and the files
// that give it its members (the poll, the drops and kit loads, hosting, the standalone
// chrome, and the pages' hooks that need the editor). Message thread. It may include
// both rooms below it (ui/editor/hooks, ui/editor/kits) and every area the layer table
// gives ui/editor; no room includes it.
//
// The editor window: it owns the shell and scales it into the window, keeps the
// window size the user chose, answers the host window's room and fit requests,
// measures its own painting, and runs the 250 ms poll that keeps the shell, its
// pages and the standalone progress box in line with the processor.
#include "ara/AraSupport.h"
#include "processor/EditorGeometry.h"
#include "services/update/UpdateChecker6.h"
#include "standalone/Workflow.h"
#include "ui/edit/model/Articulations.h"
#include "ui/edit/model/EditBackend.h"
#include "ui/community/CommunityHooks.h"
#include "ui/community/CommunityUpdates.h"
#include "ui/library/CommunityEntries.h"
#include "ui/editor/kits/EditorLibrary.h"
#include "ui/editor/kits/KitScout.h"
#include "ui/library/LibraryScoring.h"
#include "ui/shell/ChooserLauncher.h"
#include "ui/shell/HostRoomTarget.h"
#include "ui/shell/ProgressBox.h"
#include "ui/shell/Shell.h"
#include "ui/shell/UnsavedLoad.h"
#include "ui/store/IncludedBannerActions.h"
#include "ui/widgets/K6LookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kv6::ui::library {
struct LibraryLocations;
struct LocationCheck;
class IncludedLibraryBanner;
class LibraryPageView;
class SamplePaneParts;
}  // namespace kv6::ui::library
namespace kv6::ui::edit {
class IndexListModel;
}  // namespace kv6::ui::edit

namespace kv6 {

class Kolvaren6AudioProcessor;
namespace core {
struct InstalledCopies;
class InstalledFileList;
namespace store {
class StoreHost;
class IncludedLibraryController;
namespace community {
class CommunityHost;
}  // namespace community
}  // namespace store
}
namespace ui::community {
class CommunityPane;
class ShareService;
struct LiveNotes;
}  // namespace ui::community
namespace ui::mix {
class MixBackend;
class MixView;
class SessionMixBackend;
struct MixSession;
}
namespace ui::edit::tomzem {
struct Choice;
}
namespace ui::store {
class StoreAudition;
struct StoreSyncLinks;
}
namespace lib {
struct IndexRecord;
struct ImportResult;
}  // namespace lib
namespace state {
struct ZemLoadOutcome;
struct RetainedStackSlot;
struct ZemLaneRef;
}  // namespace state
namespace core::favorites {
struct LaneSettings;
}
namespace telem {
class TelemetryService6;
}
namespace editorhooks {
struct EditPageRoom;
struct PluginPickerRoom;
}
namespace ui::midiview {
class NoteMapUndo;
}
class KVPluginHost;
class PluginScanClient;
namespace ara {
class AraRenderer;
}

// What the poll's edit-page status reads of the processor's analysis.
struct AnalysisFacts {
    bool reading = false;           // ARA reads pending, or the processor reading
    bool instrumentLoaded = false;  // some lane engine has an instrument loaded
    bool spansSettled = true;       // every analysis span is settled
    bool positionSet = false;       // the ARA analysis position is set
};

// The processor's kit-edit state as the unsaved-load gate reads it, with the lane
// kit facts its drop-kit rule needs.
struct KitEditFacts {
    bool active = false;
    int lane = -1;               // the kit-edit lane
    std::string unsavedPath;     // the unsaved kit file (inside "Unsaved")
    std::string sourcePath;      // the kit it was opened from; may be empty
    int kind = 0;                // 0..4
    std::array<bool, 6> laneUnsaved{};
    bool dropKitPresent = false;             // an unsaved drop kit is recorded
    std::array<bool, 6> laneDropSources{};   // the lane has a drop kit's sources
    std::array<std::string, 6> laneKitPath;  // each lane's loaded kit
};

// What the standalone transport checks before it moves the play word.
struct StandaloneTransportFacts {
    std::int64_t loadedFrames = 0;
    bool audioLoaded = false;
    bool exportRunning = false;
};

// What the editor uses of the processor: its owned objects, never its fields.
// Every hook may stay empty; the step that needs it is then skipped.
struct EditorLinks {
    // The processor when it is ours (null: a bare frame, no service starts).
    Kolvaren6AudioProcessor* processor = nullptr;
    juce::AudioProcessorValueTreeState* parameters = nullptr;
    // The process-wide telemetry service; may be null.
    std::shared_ptr<telem::TelemetryService6> telemetry;
    // The processor's change flags; the undo note raises value 4. May be null.
    std::atomic<std::uint32_t>* changeFlags = nullptr;
    // The standalone application arms the title bar's file controls.
    bool standalone = false;
    // The UI settings store; null opens the app-wide settings file.
    std::unique_ptr<juce::PropertySet> settings;
    // The pages; empty gives the stand-in pages.
    ui::shell::PageFactory pages;
    // The processor's model worker status words.
    std::function<std::pair<std::uint64_t, std::uint64_t>()> workerStatus;

    // --- The standalone workflow room ---
    std::function<standalone::StandaloneWorkflowStatus()> workflowStatus;
    // The job cancel: the cancel-requested flag, the running jobs' tokens, and a
    // deferred lane re-analysis run at once.
    std::function<void()> cancelWorkflow;
    // The file load: "" when it started, else the sentence why nothing was loaded.
    std::function<juce::String(const juce::File&)> loadStandaloneFile;
    // The export to a destination: `done` gets the outcome (0 written, 1 cancelled,
    // 2 failed or refused) and the message; a refusal calls it before returning.
    std::function<void(const juce::File&, std::function<void(int, juce::String)> done)> exportStandalone;
    // The loaded file's play word, and what the transport checks (null: no transport).
    block::StandaloneFeed* standaloneFeed = nullptr;
    std::function<StandaloneTransportFacts()> transportFacts;
    // One step of the processor's standalone workflow poll, then of its input-mode poll.
    std::function<void()> pollStandalone;

    // --- The lanes ---
    std::function<std::uint64_t()> stateRestoreCount;
    std::function<std::uint64_t()> modeStripSwapCount;
    std::function<int()> focusLane;
    std::function<bool()> focusLocked;
    std::function<void(int, int)> handOverFocus;
    // The ARA event plays differently from its audio file.
    std::function<bool()> eventDiffers;

    // --- The transport, the latency and the ARA side ---
    std::function<int()> latencySamples;
    std::function<double()> sampleRate;
    std::function<bool()> hostPlaying;
    std::function<bool()> araDocument;
    std::function<ara::AraRenderer*()> araPlaybackRenderer;
    std::function<std::string()> araTrackName;
    std::function<AnalysisFacts()> analysis;
    std::function<ui::shell::logic::AlignmentState()> alignment;
    // Every span of the processor's span record settled.
    std::function<bool()> spansSettled;

    // --- The hit audition (empty or null: nothing plays) ---
    // The preview clip of a kit's sample by path and preview uid (1 or more), at the
    // preview player's rate; looked up under the player's lock, processed outside it.
    std::function<std::optional<editor::PreviewClip>(const std::string& path, int uid)> previewClip;
    std::function<int()> previewRate;
    lib::PreviewService* auditionPlayer = nullptr;

    // --- The editor's services (empty: absent) ---
    // The community host; null: the community is not available. It outlives the editor.
    core::store::community::CommunityHost* communityHost = nullptr;
    // The store previews: the status message shown while one plays, and whether one plays.
    std::function<std::string()> storeAuditionMessage;
    std::function<bool()> previewPlaying;
    // The destructor's hand-overs: the hosted plug-in's editor, pending favourites,
    // the editor-open flag and the library page's mode.
    std::function<void()> releaseHostedEditor;
    // The processor's plug-in host: its editor window follows this editor. May be null.
    KVPluginHost* pluginHost = nullptr;
    std::function<void()> saveFavourites;
    std::function<void()> clearEditorOpen;
    std::function<void(const juce::String&)> keepLibraryMode;

    // --- Kit loads, the kit-edit state and the drop import (message thread) ---
    std::function<KitEditFacts()> kitEditFacts;
    // Ends the lane's unsaved kit under its file name (removes the unsaved file,
    // clears the kit-edit fields of that lane; event 528).
    std::function<void(int lane, const std::string& fileName, const std::string& path)> nameUnsavedKit;
    // The kit-edit fields cleared directly (a path without a file name).
    std::function<void()> clearKitEdit;
    std::function<void()> bumpKitEditGeneration;
    std::function<void(int lane)> clearLaneUnsaved;
    // The processor's lane-state callback (empty: none).
    std::function<void(int lane)> laneStateChanged;
    std::function<std::string()> instanceId;
    // A class-row kit build (done runs on the message thread, at once for a bad
    // request) and the disposal of a built slot nobody installs.
    std::function<void(int lane, int row, const std::string& path, int option,
                       std::function<void(state::ZemLoadOutcome, state::RetainedStackSlot)> done)>
        buildClassSlotAsync;
    std::function<void(int lane, state::RetainedStackSlot& built)> retireSlotBuild;
    // A user load of a kit file into a lane through the kit road.
    std::function<void(int lane, const std::string& path)> loadLaneKit;
    // The same with the articulation asked for (0: the kit's own choice) and a
    // favourite's lane settings (may be null); done runs once on the message thread.
    std::function<void(int lane, const std::string& path, int articulation,
                       std::shared_ptr<const core::favorites::LaneSettings> settings,
                       std::function<void(state::ZemLoadOutcome)> done)>
        loadZemAsync;
    // The lane's load request count: a request whose number has moved on was
    // superseded and never completes.
    std::function<std::uint32_t(int lane)> laneLoadGeneration;
    // laneHasUserKit for the lane, and outside Kit mode for the input-mode lane too,
    // under the processor's state lock.
    std::function<void(int lane)> markLaneUserKit;
    // Records a drop kit built for the lane from these sources (the unsaved group
    // present, owned by this instance).
    std::function<void(int lane, const std::vector<std::string>& sources)> noteUnsavedDropKit;

    // --- What one editor leaves for the next, and the processor's hooks ---
    // The library page the previous editor left (empty: none).
    std::function<std::string()> rememberedLibraryPage;
    // The processor's lane-kit hook slot (null: none). The editor fills it and
    // clears it on close while it still holds this editor's callable.
    std::function<void(int lane)>* laneKitChanged = nullptr;
    // The installed-copies record the duplicate notice reads (empty: no check).
    std::function<const core::InstalledCopies&()> installedCopies;

    // What the edit page's hooks reach of the processor (null: the parameters alone).
    std::shared_ptr<editorhooks::EditPageRoom> editPageRoom;

    // --- Tests only (null and empty otherwise) ---
    // The monotonic clock in milliseconds (empty: the high-resolution counter).
    std::function<double()> clock;
    // Each build step appends its number; the late rows append 2900 + row.
    std::vector<int>* constructionTrace = nullptr;
    // Runs after each trace entry; may throw to fail the construction there.
    std::function<void(int entry)> constructionProbe;
    // Told each stage of the teardown, in order.
    std::function<void(const char* stage)> teardownTrace;
};

// The library page an editor opens on, from the name the processor remembered
// and the community page's availability (2: available): "browser" and "map" as
// they are, "community" only while available, anything else "map". `pending` is
// set for a remembered "community" that is not available. Any thread.
struct LibraryPageChoice {
    juce::String page;
    bool pendingCommunity = false;
};
LibraryPageChoice chooseLibraryPage(const std::string& remembered, int communityAvailability);

// The duplicate-installation notice for an installed-copies record: shown only for
// kinds 2 and 3 with both bundle paths known; a copy whose modification time is
// unknown gets no "last changed" line. Any thread; allocates.
struct DuplicateNotice {
    juce::String title, text;
};
std::optional<DuplicateNotice> duplicateInstallNotice(const core::InstalledCopies& copies);

// The mixer attach of the build order: the view takes the backend (null: its own
// empty one), its feed cleared once; then the hosted plug-in sync and the strip
// rebuild. Message thread.
void attachMixBackend(ui::mix::MixView& view, ui::mix::MixBackend* backend);
// What the mixer's session backend reaches of the processor: its parameters,
// render engine, IR slots, hosted plug-in and ARA binding. Message thread.
ui::mix::MixSession mixSessionOf(Kolvaren6AudioProcessor& processor);

// The standalone load chooser's pattern: "*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;
// *.mp3;*.ogg;*.m4a;*.aac;*.caf" (one string, no spaces). Any thread; allocates.
juce::String standaloneAudioPattern();
// The export chooser's proposed name: the loaded file's name without its folders
// (after the last '/' or '\\') and its extension, "Untitled" when nothing is left,
// then " (Kolvaren).wav". Any thread; allocates.
juce::String proposedExportName(const juce::String& loadedName);
// A chooser's start folder: the remembered path when it names an existing folder,
// else the user's music folder when it exists, else the home folder. Reads the file
// system; allocates.
juce::File chooserStartFolder(const juce::String& remembered);
// The processor's standalone commands and transport as the editor reaches them.
// Message thread.
void wireStandaloneLinks(Kolvaren6AudioProcessor& processor, EditorLinks& links);

// The one thread of the editor's drop-import pool (the OS shows its first 15 bytes).
inline constexpr const char* kDropImportThreadName = "Kolvaren6 Drop Import";

class Kolvaren6AudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public ara::EditorAraExtension,
                                      public juce::FileDragAndDropTarget,
                                      public juce::Timer,
                                      public ui::shell::HostRoomTarget {
public:
    // Message thread; allocates.
    Kolvaren6AudioProcessorEditor(juce::AudioProcessor& processor, EditorLinks links);
    ~Kolvaren6AudioProcessorEditor() override;

    // Shows a notice over the shell (replacing any), logs event 0x0760 with the
    // notice code and error number, and reports the error number once to telemetry.
    // Message thread.
    void showEditorNotice(const juce::String& title, const juce::String& text, const juce::StringPairArray& details);

    // --- Window (message thread) ---
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void setHostRoom(std::pair<int, int> size, bool on) override;
    void setSizeHint(std::pair<int, int> size, bool on) override;
    // Reads the window settings and sizes the editor for the main display (tests
    // pass the display's total and user areas). Message thread; logs 0x0740.
    void restoreWindowSize();
    void restoreWindowSizeFor(std::optional<std::pair<juce::Rectangle<int>, juce::Rectangle<int>>> display);
    // Gives the editor this width and the height that follows, not stored. Message thread.
    void applyWindowWidth(int width);
    // The room layout's scale for an editor of w x h: min(w / 1900, hs) within
    // 0.5..1.6, hs = h / 480 below 480 px, 1 up to 599 px, min(1.6, h / 600) above.
    // Any thread, wait-free.
    static float roomLayoutScale(int w, int h) noexcept;

    // --- The poll (message thread) ---
    // The tick: every step in order, each caught on its own.
    void timerCallback() override;
    // The Kit-mode notice's flags from the worker's status words and the workflow,
    // then the notice; logs 0x0760 (7, 0) when the "can't keep up" flag rises.
    void pollKitModeNotice();
    // Puts the edit page into or out of its Kit state.
    static void syncEditViewMode(ui::shell::ShellEditor& shell);
    // The store page's status line: a busy message is shown and remembered; when
    // not busy only the remembered message is cleared.
    static void syncStoreStatus(ui::shell::StorePage& page, const juce::String& message, bool busy);

    // --- The standalone progress box and file controls (message thread) ---
    void syncStandaloneProgressBox();
    ui::shell::logic::ProgressInputs readProgressInputs();
    void hideStandaloneProgressBox();
    // The box's cancel: the export-cancelled flag and the workflow's job cancel.
    void cancelStandaloneJob();
    ui::shell::StandaloneProgressBox* getProgressBox() const { return progressBox.getComponent(); }

    // --- The standalone title bar's files and transport (message thread) ---
    // Asks for an audio file ("Load an audio file"), remembers its folder in
    // "ui.standalone.loadDir" and loads it; a refusal shows "Cannot load that file".
    void chooseStandaloneAudioFile();
    // Asks where to write the finished WAV ("Export the finished file"), remembers
    // the folder in "ui.standalone.exportDir" and exports; refusals and failures show
    // "Export failed", a stop too late for the render "The export had already finished".
    void chooseStandaloneExportFile();
    // The transport over the play word: seek to a frame, play or stop, back to zero
    // (which also brings the edit page and the piano roll back to their start). Nothing
    // moves outside the standalone application or while an export runs.
    void standaloneSeek(std::int64_t position);
    void standalonePlayOrStop();
    void standaloneReturnToZero();
    // The launcher every file chooser of the editor goes through: the native one
    // unless a test gave another. Message thread.
    ui::shell::ChooserLauncher& chooserLauncher();
    void setChooserLauncher(std::unique_ptr<ui::shell::ChooserLauncher> launcher);

    // --- ARA seek and cycle (message thread; nothing without a host controller) ---
    std::function<void(long long)> araSeekRequest;
    std::function<void(long long, long long, bool)> araCycleRequest;
    // The ARA renderer's playing state while it knows the host position, else the host's.
    bool hostIsPlaying();

    // --- The library lane (message thread) ---
    // A lane's reference sample as the library ranks against it.
    struct LaneReference {
        std::string path;
        std::uint64_t position = 0;
        std::int32_t value = 0;
        std::array<std::uint8_t, 16> block{};
        std::uint8_t byte = 0;
    };
    // Moves both library models to the lane (clamped 0..5), hands the lane's reference
    // to the main model and lets the panes follow; nothing when nothing changed.
    void setLibraryLane(int lane);
    // The ranked pane and the file browser follow the reference file; the browser mode
    // ends unless the browser lists it.
    void followReferenceFile(const juce::String& path, std::int32_t value, std::uint8_t byte);
    // Brings the library panes in line with the editor.
    void syncLibraryPanes();
    // The TRIGGER page's sample pane: its two lists over the library index (favourites,
    // the library's lane ranking), their row loads and previews, the library page and
    // folders and the lane's kit; then the pane shows the selected lane again. Message
    // thread; allocates.
    void wireSamplePane();
    // A list model over the library index: the favourites, the library's lane ranking,
    // its row loads (through the unsaved-load gate) and previews. Message thread.
    // The index, favourites, ranking, load and preview hooks of a list model. With a
    // browser (a second, map model) a load notes its kit on the page's list model and
    // recalls settings as that browser's favourites view says. Message thread.
    void bindLibraryListModel(ui::edit::IndexListModel& model,
                              std::function<ui::library::FileBrowserPane*()> recallBrowser = {});
    // The LIBRARY page: its lists over the index, the followed lane, the browser's
    // folder, previews and loads, and its stored mode. Message thread; allocates.
    void wireLibraryPage();
    // The page's lists rank again (a new index or ranking). Message thread.
    void refreshLibraryPageLists();
    ui::library::LibraryPageView* libraryPageView() const;
    // The sample pane's library panes (its ranked list and browser); null without them.
    ui::library::SamplePaneParts* samplePaneParts() const;
    // The pane's lists rank again after the hub published a new index (or the hub
    // changed). Message thread; takes the hub's hand-off mutex; allocates when it ranks.
    void syncSamplePaneIndex();
    struct SamplePaneIndexKey {
        const void* hub = nullptr;
        const void* records = nullptr;
        std::uint64_t generation = 0;
        bool set = true;
        bool operator==(const SamplePaneIndexKey&) const = default;
    };
    SamplePaneIndexKey samplePaneIndexKey{nullptr, nullptr, 0, false};
    int libraryLane = -1;  // the lane last passed in, not clamped
    std::function<LaneReference(int)> laneReferenceHook;
    std::function<void(int)> libraryLaneChanged;
    bool libraryBrowserMode = false;
    std::function<std::vector<std::string>()> browserListing;
    // The library panes' operations (each may be empty): the ranked pane's query, the
    // browser's pending walk (started when its folder is set and no walk runs, then
    // its list refreshed) and its reveal of a file.
    std::function<void(const juce::String&, std::int32_t, std::uint8_t)> rankedSetQuery;
    std::function<void()> browserRunPendingWalk;
    std::function<void(const juce::String&)> browserRevealFile;

    // --- File drops (message thread) ---
    // What a drop does with its files.
    struct DropPlan {
        enum Kind : int { Nothing = 0, AddToKitEditor = 1, LoadZem = 2, LoadAudio = 3, ImportSamples = 4 };
        Kind kind = Nothing;
        std::vector<std::string> paths;
        int lane = 1;
        int skipped = 0;
    };
    // Expands dropped folders one level (hidden files left out, natural order) and
    // sorts the files into audio, kits and others; the plan follows from those and
    // the kit editor being open. Reads the file system; allocates.
    DropPlan planDrop(const juce::StringArray& paths);
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    // The hi-hat (lane 2) or tom (lane 3) ladder row of the lane card under a point in
    // the edit page's coordinates, or -1.
    int ladderRowAtPoint(ui::shell::EditPage& view, juce::Point<int> p);
    // The first path ending in ".zem" (any case, at least 5 characters), or empty.
    static std::string firstZemFile(const juce::StringArray& paths);
    // Whether the kit may be dropped on that ladder row: a kit whose class is the
    // lane's (one classification cached by path).
    bool acceptsZemOnLadderRow(int lane, int row, const std::string& path);
    // Puts a kit into one class row of a lane; the outcome arrives later. A negative
    // option asks for the articulation to be picked from the kit's audio.
    void pickRowZem(int lane, int row, const std::string& path, int option);
    // The build's completion: installed as one undo step when it still applies,
    // else retired (a failure that still applies shows its notice).
    void completeRowZem(int lane, int row, const std::string& path, int option, bool stale,
                        state::ZemLoadOutcome outcome, state::RetainedStackSlot built);
    // The class-slot chooser over the library's tom (hi-hat for lane 2) kits, as
    // overlay kind 11; without a shell or a library hub nothing opens.
    void openClassSlotChooser(int lane, int classIndex);
    // The class plays from the lane's main kit again, as one undo step.
    void clearClassSlot(int lane, int classIndex);
    // The chooser's rows of the library records for the lane, in the chooser's order.
    static std::vector<ui::edit::tomzem::Choice> classSlotChoices(const std::vector<lib::IndexRecord>& records,
                                                                  int lane);
    // The edit page after a class-slot change: lanes, lane card, stack rows, layout.
    void refreshAfterClassSlot();
    std::function<void(const juce::String&)> classSlotRefusal(int lane);
    std::function<void()> classSlotRefresh();
    // The session backend's class-slot hooks.
    void wireClassSlotHooks();
    // Builds a new kit for the lane from the audio files on the drop-import pool and
    // loads it like a library row; a failure shows a notice.
    void runDropImport(std::vector<std::string> paths, int lane);
    // The import runner's progress on the library page, and its outcome once it
    // has finished (taken by the first editor that sees it).
    void syncDropImport();
    // The progress display of one runner reading, and a finished import's log
    // lines, browser and notice. Message thread.
    void showImportProgress(const core::ImportRunner::ProgressView& progress);
    void finishImport(lib::ImportResult result);
    // Hands the chosen paths to the import runner with "User Zems" in the library
    // root as the destination; a missing root, an unwritable destination or a busy
    // runner shows its "Cannot import samples" notice instead. Message thread.
    void startLibraryImport(std::vector<std::string> paths);
    // Asks a running import to stop after its current kit. Message thread.
    void stopLibraryImport();
    // The settings page's library locations from the hub's location snapshot.
    // Message thread; takes the hub's hand-off mutex.
    ui::shell::SettingsPage::Hooks::LibraryLocationsView libraryLocationsView() const;
    // The library's folders, root first: the user's kit folder, where the starter kits
    // are written. Message thread; reads no lock.
    std::vector<std::string> libraryFolderList() const;
    // Hands the library's folders to the hub, which then publishes what lies under
    // them, and scans them when asked (after a user's change); the settings page shows
    // the new rows. Message thread; takes the hub's locks.
    void applyLibraryLocations(bool requestScans = false);
    // The settings page's add, remove and relink hooks: each accepted change is saved
    // and applied with scans, a refused one leaves the settings as they were and shows
    // its text in the page's note. Message thread; the add and relink ask for a folder
    // first (nothing happens on cancel).
    void addLibraryLocation();
    void removeLibraryLocation(const juce::String& path);
    void relinkLibraryLocation(const juce::String& oldPath);
    // The folder chooser of the locations: starts in the first existing library folder;
    // `onChosen` runs only with a folder, and only while the editor lives. Message thread.
    void chooseLibraryLocation(const juce::String& title, std::function<void(const juce::File&)> onChosen);
    // Writes the record into the settings, saves the settings file and logs 0x0716 with
    // the reason and text. Message thread; writes a file.
    void saveLibraryLocations(const ui::library::LibraryLocations& record, int reason, const std::string& text);
    // Logs 0x0716: reason, entry count, stand-in flag, default-folder flag, code, text.
    void logLibraryLocations(int reason, const ui::library::LibraryLocations& record, int code,
                             const std::string& text) const;
    // The refusal's text in the settings page's note. Message thread.
    void showLocationRefusal(const ui::library::LocationCheck& refusal);
    // Construction's check of the stored record (stand-in folded back, older single
    // folder moved into the list), then the first apply without scans. Message thread.
    void checkLibraryLocationsAtStart();
    // The notice details of a finished import: its first write fault with a step or
    // an OS error, and the number of such faults; empty without one. Any thread.
    static juce::StringPairArray importNoticeDetails(const lib::ImportResult& result);

    // The full-area overlay that says what a drop would do.
    class DropAffordance : public juce::Component {
    public:
        juce::String text;
        DropAffordance();
        ~DropAffordance() override;
        void paint(juce::Graphics&) override;
        // The pill the text sits in, for a w x h overlay. Message thread.
        juce::Rectangle<float> pillFor(int w, int h) const;
    };
    // Made by the editor's construction: the overlay (a child of the shell) and the
    // one-thread pool "Kolvaren6 Drop Import". Either may be null.
    std::unique_ptr<DropAffordance> dropAffordance;
    std::unique_ptr<juce::ThreadPool> dropImportPool;
    // Signalled once the pool's thread carries its name.
    std::shared_ptr<juce::WaitableEvent> dropThreadNamed;
    // Drop imports started per lane whose completion has not run yet.
    std::array<int, 6> dropImportsPending{};
    // The editor's client of the library index hub and its hold on the import
    // runner (null without them).
    std::unique_ptr<core::HubAttachment> hubAttachment;
    std::unique_ptr<core::ImportRunnerLink> importLink;
    // What the tick's library steps fill and the scoring workers answer: the session's
    // recorded hits per lane, the feed cache and the lane match board (null until
    // startScoringWorkers). Declared before `library`, which points at them.
    std::unique_ptr<ui::library::SessionCaptureSource> captureSource;
    std::unique_ptr<ui::library::FeedCache> feedCache;
    std::unique_ptr<ui::library::LaneMatchBoard> laneMatchBoard;
    std::unique_ptr<ui::library::LibraryScoring> scoring;
    // Builds the records and the workers and links them into the library side.
    void startScoringWorkers();
    // The tick's hand-over between those records and the workers, both ways.
    void serviceScoring();
    // Points the library's refreshes at both folder browsers, the locations and the
    // sample pane's panes. Message thread.
    void wireLibraryBrowsers();
    // Points this editor's hub client at indexPublished (weakly held).
    void wireIndexPublished();
    // A new index: the feeds, the lists, the browser and the settings rows follow it.
    void indexPublished(const lib::IndexSnapshot& snapshot);
    // Files a list moved to the Trash: both browsers list again and the index looks
    // at each path again.
    void filesRemoved(const std::vector<juce::File>& files);
    // A list's "Edit ZEM": the file into the list's lane through the unsaved-load gate,
    // then the kit editor on it.
    std::function<void(const juce::File&)> makeEditKitAction(ui::edit::IndexListModel& model);
    // A file browser's favourites, Edit ZEM and deleted-files hooks, over the list model
    // of the same page.
    void wireFileBrowserPane(ui::library::FileBrowserPane& pane, ui::edit::IndexListModel& model);
    // The store: its host (transport, queue, catalogue), the included library's
    // controller over the host's queue, and the list of what store packs installed.
    std::unique_ptr<core::store::StoreHost> storeHost;
    std::unique_ptr<core::store::IncludedLibraryController> includedLibrary;
    std::unique_ptr<core::InstalledFileList> installedPacks;
    // The community host the editor builds when the links bring none (links.communityHost
    // then points at it), and the list of what community downloads installed.
    std::unique_ptr<core::store::community::CommunityHost> ownCommunityHost;
    std::unique_ptr<core::InstalledFileList> installedCommunity;
    // The included-library banner's sync: the page's showing and folder at the last
    // tick, the last catalogue refresh it started (0 never), 1 once the controller said
    // installed, 2 while it says anything else, and the state its actions change.
    bool libraryWasShowing = false;
    juce::String lastLibraryFolder;
    std::uint32_t lastCatalogRefreshMs = 0;
    std::uint8_t bannerMode = 0;
    ui::store::IncludedBannerState includedBannerState;
    // The sample pane's banner: the LIBRARY page banner's content in the stacked layout,
    // with the same actions; it sits in the pane's banner place.
    std::unique_ptr<ui::library::IncludedLibraryBanner> sampleBanner;
    // The offer to download the included library, over the whole shell until answered.
    std::unique_ptr<ui::shell::EditorNotice6> invitationCard;
    // The share service behind the share sheets, built by wireCommunity when the links
    // hold a community host.
    std::unique_ptr<ui::community::ShareService> shareService;
    // Finished shares' notes for the library page's card and the Library tab's mark.
    std::unique_ptr<ui::community::LiveNotes> liveNotes;
    // The store page's hooks hold this token's weak side: reset when the store side stops.
    std::shared_ptr<int> storeAlive;
    // The store's previews into the processor's preview player (null without a store).
    std::unique_ptr<ui::store::StoreAudition> storeAudition;
    std::set<std::string> presentedStoreInstalls;
    // The plan of the drag under way.
    DropPlan dropPlan;
    bool hasDropPlan = false;
    std::string cachedZemPath;
    std::uint8_t cachedZemClass = 5;

    // --- The unsaved-load gate (message thread) ---
    ui::shell::unsavedload::LoadGate loadGate;
    // Installs the gate's hooks; the constructor's wiring calls it once.
    void wireUnsavedLoadGate();
    // The gate's hooks.
    bool laneHasUnsavedEdits(int lane);
    ui::shell::unsavedload::PromptFacts unsavedPromptFacts(int lane);
    bool saveUnsavedLane(int lane, const std::string& name);
    void discardUnsavedLane(int lane);
    void showUnsavedLoadPrompt(unsigned token, int lane, const ui::shell::unsavedload::PromptFacts& facts);
    // After a kit was saved from a lane's unsaved edits: queued for re-indexing and
    // loaded into the lane.
    void afterSave(int lane, const std::string& savedPath);

    // --- The user's kit loads into lanes (message thread) ---
    // Loads the kit into the lane through the kit road: an articulation of 17 or more
    // is refused with a notice; the lane is marked in flight until the completion (in
    // the single-lane input modes every other mark is cleared first). On success the
    // edit page focuses the lane and `done` runs; on failure the load-failure notice
    // shows, the lane keeps its kit and `done` is not called. Allocates.
    void performUserLoad(int lane, const std::string& path, std::optional<unsigned long long> articulation,
                         std::function<void()> done, std::shared_ptr<const core::favorites::LaneSettings> settings,
                         std::optional<std::array<std::uint8_t, 16>> favoriteId);
    // A library row into the lane through the unsaved-load gate; a refused row or one
    // without a path logs and does nothing. Allocates.
    void loadListRow(int lane, const ui::library::ZemEntry& entry, bool recallSaved);
    // The kit-load failure notice; targetKind 0 the lane's kit, 1 a tom class slot,
    // 2 a hi-hat class slot.
    void showLoadFailure(int targetKind, const std::string& path, bool missing, bool noSamples);
    // The "Choose a zem" chooser for the lane, starting in the user's kit folder (else
    // home); a pick loads into the lane, a cancel does nothing.
    void chooseZemForLane(int lane);

    // --- The kit editor's record (message thread; allocates) ---
    // The record for the lane's kit editor; liveLane for the lane the shell opens
    // it on. Never fails: a step that cannot be done leaves its field empty.
    ui::zemedit::ZemEditDeps zemEditDeps(int lane, bool liveLane);
    // Installs the factory in the shell and the edit page's kit-hooks provider.
    void installZemEditDeps();
    // The lane's resumable unsaved work taken into the record (resumed, its source and
    // tag; 0x0C01); the resumed snapshot's path, or empty when there is none.
    std::string resumeLaneWork(ui::zemedit::ZemEditDeps& d, int lane, const state::ZemLaneRef& own,
                               const std::string& audioPath);
    // The lane's unsaved-edits flag, which a later load of the lane asks about first.
    void setLaneUnsavedEdits(int lane, bool edits);
    // The remembered kit save folder ("ui.zemedit.saveDir"), and storing a new one
    // (the settings file is saved when it changed).
    std::string storedZemSaveDir() const;
    void storeZemSaveDir(const std::string& path);
    // The "Save zem" chooser, starting at the folder's child of the legal name when
    // the folder starts with "~" or "/"; onChosen gets the path, empty on cancel.
    void chooseZemSavePath(const std::string& folder, const std::string& name,
                           std::function<void(const std::string&)> onChosen);
    // The "Add hits from an audio file" chooser; onChosen gets a default file on cancel.
    void chooseZemAudioFile(std::function<void(const juce::File&)> onChosen);

    // --- After the kit editor saved a kit (message thread; allocates, decodes) ---
    // A kit file was written: the library re-indexes it, and the lane reloads it when it
    // plays that very path.
    void kitFileWritten(int lane, const std::string& path);
    // The lane's kit (opened from oldPath, or from the working copy of audioPath) was
    // saved to newPath and the lane keeps playing it; a save over the same file reloads
    // every lane and stacked sample that uses it, then logs 0x0C08.
    void kitSavedInPlace(int lane, const std::string& audioPath, const std::string& workingCopy,
                         const std::string& oldPath, const std::string& newPath);
    // The lane's kit was saved under a new name: the lane plays the new file (its dropped
    // audio sources are forgotten), 0x0C05 is logged; the file browsers refresh always.
    void kitSavedAs(int lane, const std::string& audioPath, const std::string& workingCopy,
                    const std::string& oldPath, const std::string& newPath);
    // The lane loads the kit now; the failure text, empty on success.
    std::string reloadLaneKit(int lane, const std::string& path);
    // The lane's kit path as the kit road holds it; empty for none or a lane outside 0..5.
    std::string laneKitPathNow(int lane) const;
    // The tom routes and hi-hat ladder after the lane's kit changed.
    void reapplyLaneRoutes(int lane);
    // After a kit landed on the toms lane (3) or the hi-hat lane (2): the edit model
    // proposes the tom routes or the hi-hat ladder from the processor's class kit tables
    // (for the reason given) and both outcomes are logged (0x0822, 0x0823). Other lanes,
    // no shell or no processor: nothing. Message thread; allocates.
    void applyLaneRoutes(int lane, ui::edit::AutoRouteReason reason);
    // The edit page redraws (and the undo host is told), the library follows the lane.
    void afterLaneKitReload(int lane, const std::string& path, bool tellUndoHost);

    // --- Unsaved-work snapshots of the kit editor ---
    // Names the snapshot in the instance's unsaved folder and writes it on the
    // drop-import pool; the completion (message thread) keeps it as the lane's unsaved
    // work (0x0C02) and plays it as the lane's editor preview, or deletes it when the
    // lane's kit or unsaved work changed meanwhile (0x0C03), or logs the failure
    // (0x0C04). done runs in those three cases, never after the editor closed.
    // Message thread; allocates.
    void runKitSnapshot(int lane, const std::string& audioPath, const std::string& workingCopy,
                        const std::string& resumedPath, ui::zemedit::logic::SnapshotJob job,
                        std::function<void(const std::string&)> done);
    // What a snapshot's completion compares with the submission: the unsaved-copy
    // revision and the lane's load generation. Message thread.
    std::pair<std::uint32_t, std::uint32_t> unsavedGeneration(int lane) const;
    // A finished snapshot becomes the lane's unsaved work; the previous snapshot (and,
    // after a resume, the older files of the series) go. Message thread; locks the
    // model mutex, touches files.
    void keepKitSnapshot(int lane, const ui::zemedit::logic::SnapshotJob& job, const std::string& path,
                         const std::string& audioPath, const std::string& workingCopy, const std::string& resumedPath,
                         const juce::File& folder);
    // Set while a user load of the lane is in flight; the automatic loading leaves it alone.
    std::array<std::uint8_t, 6> laneLoadInFlight{};
    // Whether the lane's user load is still under way. A load that a newer load of the
    // lane or a switch into or out of Kit mode superseded never completes: its mark is
    // cleared here instead.
    bool userLoadInFlight(int lane);

    ui::shell::ShellEditor* getShell() const { return shell.get(); }
    ui::mix::SessionMixBackend* getMixBackend() const { return mixBackend.get(); }
    ui::widgets::K6LookAndFeel* getK6LookAndFeel() const { return lookAndFeel.get(); }
    // Set by step 10 when a remembered "community" page is not available yet.
    bool pendingCommunityPage() const { return pendingCommunity != 0; }
    // The process-wide availability of the LIBRARY page's COMMUNITY view
    // (a CommunityAvailability: unchecked until syncCommunityAvailability
    // probes the community service, then what its answer said). Any thread.
    static std::atomic<int> communityAvailability;
    // The timer callback's runs (the constructor runs it once). Message thread.
    int pollsRun = 0;
    // The editor's scan client, for the instrument picker. Message thread.
    PluginScanClient* pluginScanClient() const { return scanClient.get(); }
    // The master strip's hosted plug-in hooks: choose the hosted instrument (the
    // picker over the shell), and open or raise the hosted plug-in's own editor
    // window. Message thread; allocate.
    void pickHostedInstrument();
    void openHostedEditor();
    // The plug-in host's change hook: the mixer reads the hosted plug-in's name,
    // channels and gains again. Message thread; allocates.
    void onHostedPluginChanged();
    // The mixer's "Load IR file" hook: the chooser for the lane's impulse response
    // (lane clamped to 0..5); a chosen file becomes the lane's IR as one undo step,
    // a refused one leaves the lane as it was and shows why in the lane's IR status.
    // Message thread; the answer reads the file.
    void chooseLaneIr(int lane);
    ui::shell::EditorNotice6* getNotice() const { return notice.get(); }
    // The edit page's hit audition: the hit's preview clip placed at the hit, the track
    // under it by the mix amount, the quiet tail trimmed, played as one stereo buffer
    // (a silent render stops the previews). No clip: nothing logged or played. Logs
    // 0x0731 per audition and, once per editor, 0x0730 for a mix below 1 that found
    // no track audio. Message thread; allocates, locks only the player's clip lookup.
    void auditionTrackHit(const ui::edit::EditBackend::HitAuditionFacts& facts);
    // The update checker (null before build step 7). Message thread.
    core::UpdateChecker6* getUpdateChecker() const { return updateChecker.get(); }

    // --- State the window rules and the poll keep (message thread) ---
    std::pair<int, int> hostRoomSize{0, 0};
    bool hostRoomActive = false;
    std::pair<int, int> fitSize{0, 0};
    bool fitActive = false;
    bool suppressSizeSave = false;
    int expectedWidth = 0;
    bool placedOnScreen = false;
    editor::WindowPrefs windowPrefs;
    struct Stats {
        int count = 0;
        double totalMs = 0.0;
        double maxMs = 0.0;
        void add(double ms) noexcept;
    };
    double paintStartMs = -1.0;
    Stats paintStats;
    double paintAreaSum = 0.0;
    float pixelScale = 1.0f;
    double timerMsTotal = 0.0;
    Stats timerStats;
    double statsWindowStartMs = -1.0;
    double vizTickMsAtWindowStart = 0.0;
    bool hadPaintsLastWindow = false;
    std::uint64_t seenStateRestoreCount = 0;
    std::uint64_t lastSwapCount = 0;
    int rememberedKitLane = -1;
    bool lastKitMode = false;
    bool overloadNoticeShown = false;
    bool araSeekInstalled = false;
    std::array<std::uint64_t, 3> editHitMapIds{};
    std::int64_t editPlayheadSeen = -1;  // the edit backend's playhead at the last tick
    bool favouritesDirty = false;
    int lastKitReasonSerial = 0;
    bool exportCancelRequested = false;
    bool auditionTrackMissingLogged = false;
    // The kit auto-load scout and its per-lane bookkeeping (a state restore clears
    // part of it), and what it reads (empty hooks: the scout does nothing).
    editor::KitScout scout;
    editor::ScoutHost scoutHost;
    // The completion of the scout's automatic load (error empty on success); the load
    // hook reaches it through a weak reference. Message thread.
    void autoLoadFinished(int lane, const std::string& path, const std::string& error);
    // The monotonic clock in milliseconds; tests replace it.
    std::function<double()> clock;

    // --- The edit page (message thread) ---
    // The strip set the page shows: -1 the active one, 0 or 1 that parked set.
    int viewedStripSet = -1;
    std::shared_ptr<editorhooks::EditPageRoom> editPageRoom;
    // The note-map undo keeper the edit page and the MIDI page share.
    std::shared_ptr<ui::midiview::NoteMapUndo> noteMapUndo;

    // --- The library's side of the editor (message thread) ---
    // Its links stay empty until the editor's construction wires the library views
    // and services; every step that needs one is skipped until then.
    editor::EditorLibrary library;
    editor::LaneKitDescription describeLane(int lane) { return library.describeLane(lane); }
    void refreshLaneAfterLoad(const std::string& path) { library.refreshLaneAfterLoad(path); }
    void syncLibraryFeed() { library.syncLibraryFeed(); }
    void rebuildLibraryFeeds() { library.rebuildLibraryFeeds(); }

    // --- The community's hooks and timer steps (CommunitySteps.cpp; message thread) ---
    // Fills the community pages' record over a weak reference to this editor.
    void wireCommunityHooks();
    // Builds the library view's Community page over the hooks and hosts it there.
    void wireCommunityPane();
    // The hosted Community page, or null.
    ui::community::CommunityPane* communityPane() const;
    // Shows the library's Community page, then runs `then` on it (nothing without one).
    void showCommunityPage(const std::function<void(ui::community::CommunityPane&)>& then);
    // What the hooks reach now; false without a shell.
    bool fillCommunityReach(ui::community::CommunityReach& reach);
    // Step 16: probes the service when the library view becomes shown.
    void syncCommunityAvailability();
    // A library page remembered as "community" while the community was not available opens
    // there once the page offers it (once). Message thread; no lock.
    void openPendingCommunityPage();
    // Step 17: finished community downloads into the installed list and the index.
    void syncCommunityInstalls();
    // Step 18: the stored terms value raised to the process's highest agreed one.
    void syncCommunityTerms();
    // Step 19: the map's community layer and the installed kits' update marks.
    void syncMapCommunity();
    void syncCommunityUpdates();
    // The installed-community list, loaded the first time it is asked for.
    core::InstalledFileList& installedCommunityList();
    ui::library::CommunityMapState mapCommunity;
    // Staggered against the update rescan, so one tick stats the installed kits once.
    int mapInstalledCountdown = 2;
    std::uint64_t mapPushedGeneration = ~0ULL, mapPushedCatalogueOnly = 0;
    std::shared_ptr<const lib::Bpsr6> mapPushedScoring;
    // Each lane's community rows as the last push left them in the page's model, with
    // their positions by kit id: a catalogue answer rewrites only the rows it names.
    struct PushedCommunityRows {
        const void* data = nullptr;
        std::size_t size = 0;
        std::unordered_map<std::string, std::size_t> rowOf;
    };
    std::array<PushedCommunityRows, 6> mapPushedRows;
    ui::community::InstalledCommunityKits communityKits;
    std::map<std::string, ui::community::KitBadge> communityBadges;
    std::uint64_t updateRequest = 0;
    bool updatesLibraryWasShowing = false;
    int updatesCountdown = 0;
    ui::community::CommunityHooks communityHooks;
    std::set<std::string> recordedCommunityInstalls;
    bool communityLibraryWasShowing = false;
    bool communityProbing = false;
    // The highest terms value agreed in this process. Message thread.
    static int agreedTermsVersion;
    // Keeps the highest terms version agreed in this process. Message thread.
    static void noteTermsVersion(int version) { agreedTermsVersion = std::max(agreedTermsVersion, version); }
    // Starts the update download of the installed community kit at the path, when one is.
    void updateCommunityZem(const std::string& path);
    // Plays a community map entry's preview when it is a community preview address.
    void auditionMapZem(const ui::library::ZemEntry& entry);
    // The account's sign-in card in the share layer, the shell's bars and workspace
    // disabled until it closes (either button or Escape).
    void showCommunitySignIn(std::function<void()> cancelled = {});
    bool communitySignedInHere = false;
    // The share service's view of the current lane (clamped to 0-5): its kit file, empty
    // without one, and its name in capitals. Message thread; allocates.
    std::pair<std::string, std::string> currentLaneZem();
    // The kit editor on a kit file with those of the ids that are its samples selected;
    // with `loadFirst`, after the kit loaded onto the current lane through the unsaved
    // gate (a dropped or failed load opens nothing). Message thread; allocates.
    void openZemEditorOn(const std::string& path, std::vector<std::uint64_t> sampleIds, bool loadFirst);
    // The share entry points of the community pages: behind the sign-in, a kit file or a
    // folder of samples chosen in an asynchronous chooser goes to the share service.
    void chooseZemToShare();
    void chooseFolderToShare();
    // A list's "Share to Community…": the kit file to the share service (terms, then the
    // share sheet); where the community has no host, the card saying it is not available.
    // Message thread.
    std::function<void(const juce::File&)> makeShareKitAction();
    // A community action asked for while a gate stood in its way (the community not
    // available, no account signed in, the terms not agreed): it runs once when the gate
    // opens, a gate that changed is asked again, and it is dropped when the user declines.
    // Message thread.
    struct PendingCommunityAction {
        std::uint8_t kind = 0;  // 0 none, 1 share a kit again by its id, 2 a kit file's share sheet
        std::string id, name, path;
        std::uint8_t asked = 0;  // the question on screen: 0 none, 1 sign-in, 2 the terms
    };
    PendingCommunityAction pendingCommunityAction;
    void requestCommunityAction(PendingCommunityAction action);
    // The library page's two community hooks: run the pending action (its gate passed),
    // and run its gate again.
    void actOnPendingCommunity();
    void recheckCommunityGate();
    // The library map's community controls (the toggle over the page's map), given to the
    // library wiring as its page map; null without a library page.
    std::unique_ptr<ui::library::MapPane> pageMapControls;
    // The map's community layer switched by the user: the setting, the terms first when
    // switched on without them, then the layer's sync.
    void mapCommunityToggled(bool on);
    // Teardown: the library page's community hooks cleared and the map's toggle removed.
    void stopMapCommunity();
    // The community terms agreed: in this process, or stored in the community's settings.
    bool communityTermsAgreed() const;

private:
    // The build steps, in the order the constructor calls them.
    void constructBases();               // 1
    void initHostRoomState();            // 2
    void storeProcessor();               // 3
    void buildViewState();               // 4
    void buildLookAndFeel();             // 5
    void nullServiceHandles();           // 6
    void buildUpdateChecker();           // 7
    void buildDropAffordance();          // 8
    void buildDropImportPool();          // 9
    void restoreLibraryPage();           // 10
    void setUpTheme();                   // 11
    void applyKnobMode();                // 12
    void readLibraryImportSettings();    // 13
    void attachLookAndFeel();            // 14
    void buildShell();                   // 15
    void layOutShell();                  // 16
    void wireEditPage();                 // 17
    void wireSettingsPage();             // 18
    void startUpdateChecker();           // 19
    void attachMixBackend();             // 20
    void startPluginScan();              // 21
    void wireHostedPluginControls();     // 22
    void startLibraryServices();         // 23
    // The store host, the community host over its transport and client, and the
    // installed-community list, loaded. Message thread; allocates, starts no request.
    void startStoreAndCommunityHosts();
    void buildLibraryFeeds();            // 24
    void wireStoreSide();                // 25
    // The library page's store rows and its store panel (after the page's list model is
    // attached); the sync reads the catalogue and downloads into them. Message thread.
    void wireLibraryStoreRows();
    void syncLibraryStoreRows();
    ui::store::StoreSyncLinks storeSyncLinks();
    void wireCommunity();                // 26
    // Moves the share service's new notes into the queue, keeps the library page's card
    // and the Library tab's mark. Each tick, after the community steps. Message thread.
    void syncLiveNotes();
    void wireMapCommunityHooks();        // 27
    void wireLibraryIndexHooks();        // 28
    void wireFileAndStandaloneHooks();   // 29 (late rows 1-10)
    void syncStandaloneProgressOnce();   // 30 (late row 11)
    void wireKitAndEngineHooks();        // 31 (late rows 12-16)
    void setUpWindow();                  // 32 (late row 17)
    void wireLateEditHooks();            // 33 (late rows 18-31)
    void showDuplicateInstallNotice();   // 34
    void recordForegroundState();        // 35
    void startPoll();                    // 36
    void runFirstPoll();                 // 37
    void returnFromConstruction();       // 38
    // Appends a step (or 2900 + a late row) to the test trace and runs the probe.
    void traced(int entry);
    // The update check's pieces: the checker over "update.host", and the settings
    // hooks updateText and openUpdatePage (UpdateCheckHooks.cpp).
    std::unique_ptr<core::UpdateChecker6> makeUpdateChecker();
    void installUpdateHooks();
    // The shell's synth editor hook over this processor, and the mixer's way to it
    // (SynthEditorHooks.cpp).
    void installSynthEditor();
    void tornDown(const char* stage);
    bool standaloneApp() const { return links.standalone; }
    // Late rows 9 and 10: the title bar's four file hooks and the edit page's seek hook.
    void installFileChromeHooks();
    void installStandaloneSeek();
    // The choosers' answers.
    void standaloneAudioChosen(const juce::File& chosen);
    void standaloneExportChosen(const juce::File& chosen);
    void standaloneExportEnded(const juce::File& destination, int outcome, const juce::String& message);
    // The transport's checks: the feed, and no export running.
    block::StandaloneFeed* movableFeed(StandaloneTransportFacts& facts);

    // Undo actions of the registrations made by the build steps, run last first by
    // the destructor, or by unwinding when a step throws.
    class Registrations {
    public:
        Registrations() = default;
        ~Registrations() { releaseAll(); }
        Registrations(const Registrations&) = delete;
        Registrations& operator=(const Registrations&) = delete;
        void add(std::function<void()> undo) { undos.push_back(std::move(undo)); }
        void releaseAll()
        {
            while (!undos.empty()) {
                auto undo = std::move(undos.back());
                undos.pop_back();
                if (undo)
                    undo();
            }
        }

    private:
        std::vector<std::function<void()>> undos;
    };

    struct Tick;
    using Step = void (Kolvaren6AudioProcessorEditor::*)(Tick&);
    void stepTrackTitle(Tick&);
    void stepStatistics(Tick&);
    void stepFavourites(Tick&);
    void stepStateRestore(Tick&);
    void stepDropImport(Tick&);
    void stepSessionFeed(Tick&);
    void stepDisplayFit(Tick&);
    void stepLatency(Tick&);
    void stepKitNotice(Tick&);
    void stepAraSeek(Tick&);
    void stepMixPage(Tick&);
    void stepEditViewMode(Tick&);
    void stepOpenPages(Tick&);
    void stepHitMap(Tick&);
    void stepLaneSettings(Tick&);
    void stepEditStatus(Tick&);
    void stepLaneFocus(Tick&);
    void stepKitScout(Tick&);
    // Fills empty lanes with the library kit that fits each best (the kit scout), once per
    // timer tick. Message thread; allocates.
    void scoutAutoLoad();
    void stepLibraryAfterLoad(Tick&);
    void stepLaneMatchRebuild(Tick&);
    void stepLibraryFeed(Tick&);
    void stepServices(Tick&);
    // Step 15: the included library's installed files recorded and queued for reindexing.
    // Message thread; takes the controller's mutex.
    void stepIncludedLibrary();
    // The controller joined, then the host's teardown. Idempotent. Message thread; blocks.
    void stopStoreSide();
    // Each tick: the controller hears the library folder, an opened LIBRARY page
    // refreshes the catalogue (at most every 10 minutes), and the page's banner shows
    // the included library's download. Message thread; takes the controller's and the
    // queue's mutex.
    void syncIncludedLibrary();
    // The invitation card, replacing an earlier one: DOWNLOAD goes to the LIBRARY page
    // and starts the included library's download, LATER only closes it. The answers run
    // later on the message thread. Message thread.
    void showIncludedLibraryInvitation();
    void stepUpdateText(Tick&);
    // Kit mode: the raw "input.mode" is 1.5 or more, or missing.
    bool kitMode() const;
    standalone::StandaloneWorkflowStatus workflowStatus() const;
    // Sets the bounds without storing them (the sizing guard raised).
    void setBoundsUnsaved(int w, int h);
    void seekHost(long long position);
    void setHostCycle(long long start, long long end, bool enable);
    void showKitReason(const standalone::StandaloneWorkflowStatus& status);
    // The drag's overlay text and highlights for a pointer at (x, y); hides the overlay
    // for an empty text.
    void showDropText(const juce::String& text);
    void clearDropHighlights();
    juce::Point<int> toEditView(int x, int y) const;
    // The save folder and the suggested name of an unsaved kit without a source.
    juce::File unsavedSaveFolder() const;

    // The user-load completion, and the hooks that lead to user loads.
    void finishUserLoad(int lane, const std::string& path, const state::ZemLoadOutcome& outcome,
                        const std::function<void()>& done,
                        const std::optional<std::array<std::uint8_t, 16>>& favoriteId);
    void wireUserKitLoads();
    std::unique_ptr<ui::shell::ChooserLauncher> chooser;
    // What each lane's user load was started under: the road's request number and Kit mode.
    struct UserLoadStart {
        std::uint32_t generation = 0;
        bool kitMode = false;
        bool known = false;
    };
    std::array<UserLoadStart, 6> userLoadStarts{};

    // Hosting: the host's callbacks and window tied to this editor, and the scan
    // client it alone owns (HostingHooks.cpp).
    void connectHosting();
    void disconnectHosting();
    void laneIrChosen(int lane, const juce::File& chosen);

    EditorLinks links;
    Kolvaren6AudioProcessor* kvProcessor = nullptr;
    juce::String locationsNotice;
    std::unique_ptr<PluginScanClient> scanClient;
    // What the picker's answers reach; posted answers hold it weakly.
    std::shared_ptr<editorhooks::PluginPickerRoom> pickerRoom;
    std::unique_ptr<juce::PropertySet> settingsStore;
    std::unique_ptr<juce::AudioProcessorValueTreeState> ownParameters;
    std::unique_ptr<ui::shell::ViewState> viewState;
    std::unique_ptr<ui::widgets::K6LookAndFeel> lookAndFeel;
    std::unique_ptr<ui::mix::SessionMixBackend> mixBackend;
    std::uint8_t pendingCommunity = 0;
    bool foregroundNow = false, foregroundBefore = false;
    double foregroundCheckedMs = 0.0;
    std::unique_ptr<ui::shell::ShellEditor> shell;
    // Goes before the shell: its destruction cancels a request in flight.
    std::unique_ptr<core::UpdateChecker6> updateChecker;
    std::unique_ptr<ui::shell::EditorNotice6> notice;
    juce::Component::SafePointer<ui::shell::StandaloneProgressBox> progressBox;
    juce::String libraryModeText{"map"};
    // Declared last, so a step that throws has its undos run first, while the shell, its
    // pages, the mixer's backend and the look-and-feel they reach all still live.
    Registrations registrations;

    JUCE_DECLARE_WEAK_REFERENCEABLE(Kolvaren6AudioProcessorEditor)
};

// The Kit-processing reasons the standalone workflow reports (1..8): the notice's
// title and text; empty for any other reason. Any thread, wait-free.
const char* kitReasonTitle(int reason) noexcept;
const char* kitReasonText(int reason) noexcept;
// What the notice adds after a reason's text from the workflow's own: the worker's
// word for a missing model becomes the sentence the Kit-mode banner shows; any other
// text stays as it is. Message thread; allocates.
juce::String kitReasonDetail(const juce::String& workerText);

}  // namespace kv6

namespace kv6 {

// The editor factory the application registers: the editor over a
// Kolvaren6AudioProcessor's rooms, or over a bare frame for any other processor.
// Message thread; allocates.
juce::AudioProcessorEditor* createKolvarenEditor(juce::AudioProcessor& processor);

}  // namespace kv6
