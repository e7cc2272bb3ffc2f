#pragma once
// Room ui/editor/kits, the kit-load, drop and library glue: this library side of the
// editor, the kit scout, the drop targets, a kit's representative samples and the
// lane settings' favourite payload. Message thread, unless a function says otherwise.
// It includes no other part of ui/editor.
//
// The editor's side of the sample library: the description of a lane's kit, the
// library view's reference kit, the session feed and the lane match requests of the
// editor's tick, the feeds' sources, and the hooks behind the library's previews,
// rows, favourites and index and store refreshes. It reads the processor, the library
// services and the library views only through LibraryLinks; every link may stay
// empty (the views and services are then absent and each step that needs one is
// skipped). Everything here runs on the message thread.
#include "audio/preview/PreviewService.h"
#include "audio/sources/MemorySampleSource.h"
#include "format/Result.h"
#include "format/Bytes.h"
#include "library/hub/LibraryServices.h"
#include "ui/library/CommunityEntries.h"
#include "ui/library/LibraryViewModel.h"
#include "ui/library/LibraryViews.h"
#include "ui/library/browser/FileBrowserPane.h"
#include "ui/library/SessionFeed.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv6::editor {

struct LaneKitDescription {
    std::string kitPath;
    std::optional<std::uint8_t> articulationCount;
    std::optional<fmt::Hash16> digest;
};

// Interleaved float samples of a preview clip.
struct PreviewClip {
    std::vector<float> samples;
    unsigned channels = 0;
    unsigned rate = 0;
};

// A kit source as the preview decode reads it: the kit model's sample rows and the
// decoded samples.
struct PreviewSource {
    struct Row {
        std::uint32_t sample = 0;
        bool flagA = false, flagB = false;  // the row's trailing flag pair
        std::optional<std::uint64_t> start, end;
    };
    std::vector<Row> rows;
    std::shared_ptr<fmt::MemorySampleSource> samples;
};

// The preview decode: the first row without both flags (else row 0), its region
// capped at 12 MiB of stored audio, interleaved. An error text on failure. Any thread.
struct PreviewDecode {
    std::optional<PreviewClip> clip;
    std::string error;
};
PreviewDecode decodePreviewClip(const PreviewSource& source);

// Loads an audio file into a one-row preview source (the file's stored bit depth);
// "audio file not found: <path>" when the cache path cannot be formed. Any thread.
fmt::Result<PreviewSource> loadAudioPreviewSource(const std::string& path, const std::string& cacheKey);

struct LibraryLinks {
    // --- The processor and the edit page (empty: no kit, lane 0, not Kit mode) ---
    std::function<bool()> hasShell;
    std::function<std::optional<std::string>(int lane)> laneKitPath;
    std::function<int(int lane)> laneArticulations;
    std::function<int(int lane)> laneArticulationSelect;  // the lane's "art.sel" (1..16)
    std::function<std::uint64_t(int lane)> laneKitToken;  // the edit backend's kit token
    std::function<std::uint8_t(int lane)> laneSettingsByte;
    std::function<std::optional<float>()> inputModeRaw;  // empty optional: no parameter
    std::function<int()> focusLane;
    std::function<int()> inputModeLane;
    std::function<int()> selectedLane;  // the hit editor's selected lane
    std::function<int()> laneCardLane;
    std::function<bool()> detectionGestureOpen;
    // encodeLaneSettings of captureLaneSettings of the lane.
    std::function<std::vector<std::uint8_t>(int lane)> laneSettingsPayload;
    std::function<bool()> standalone;
    std::function<bool()> hostPlaying;
    std::function<bool()> transportPlaying;  // bit 31 of the playback word

    // --- The library services (null: absent) ---
    std::shared_ptr<core::LibraryIndexHub> hub;  // the library context: favourites and core
    ui::library::SessionCaptureSource* captureSource = nullptr;
    ui::library::FeedCache* feedCache = nullptr;
    ui::library::LaneMatchBoard* board = nullptr;
    ui::library::LibrarySessionFeed* sessionFeed = nullptr;
    lib::PreviewService* preview = nullptr;
    juce::PropertySet* settings = nullptr;  // the app-wide settings
    std::function<std::uint64_t()> steadyMs;
    std::function<std::uint32_t()> millisecondCounter;

    // --- The library views (null: absent) ---
    // The reference-kit state of a library view; the LIBRARY page keeps its own, and a
    // lane's new kit, the favourites and the community terms reach it by its refresh.
    ui::library::LibraryView* libraryView = nullptr;
    // The LIBRARY page shown in the shell: the library's refreshes reach it here.
    ui::shell::LibraryPage* libraryPage = nullptr;
    ui::library::FileBrowserPane* pageBrowser = nullptr;
    ui::library::FileBrowserPane* sampleBrowser = nullptr;
    ui::library::MapPane* pageMap = nullptr;
    ui::library::MapPane* sampleMap = nullptr;
    ui::library::LibraryViewModel* pageListModel = nullptr;
    ui::library::LibraryViewModel* sampleListModel = nullptr;
    ui::library::LibraryViewModel* pageMapModel = nullptr;
    ui::library::LibraryViewModel* sampleMapModel = nullptr;
    std::function<void()> syncLibraryPanes;            // the sample pane's library panes
    std::function<void()> syncIncludedLibraryBanner;  // the library page's banner
    std::function<void(const std::string& path)> restoreBrowsePath;
    std::function<std::vector<std::string>()> libraryFolders;  // the library locations, normalised
    std::function<std::vector<juce::String>(const std::vector<std::string>&)> locationLabels;
    // The row load through the unsaved-load gate.
    std::function<void(int lane, const ui::library::ZemEntry& row, bool favouritesOnly)> loadListRow;
    // The audio cache's current auto-trim setting and thresholds.
    std::function<std::string(const std::string& path)> previewCacheKey;
    std::function<fmt::Result<PreviewSource>(const std::string& path, const std::string& key)> loadPreviewSource;
    std::function<void(const juce::String& title, const juce::String& text)> showWarning;

    // --- The store and the community (null: absent) ---
    std::function<bool()> storeCatalogueAvailable;
    std::function<std::uint64_t()> previewProcessedBlocks;
    std::function<ui::shell::StorePage*()> storePage;
    std::function<void(const juce::String&)> setStoreNotice;
    std::function<void()> syncStoreAudition;
    const ui::library::CommunityMapState* community = nullptr;
    std::function<std::shared_ptr<const lib::Bpsr6>()> currentScoring;
    std::function<std::shared_ptr<const lib::Bpsr6>()> mapScoring;
    std::function<bool()> scoringFlag, mapScoringFlag;
    std::function<std::shared_ptr<const lib::Psr6>(int lane)> laneScores;
};

class EditorLibrary {
public:
    LibraryLinks links;

    // --- Lanes and the reference kit ---
    LaneKitDescription describeLane(int lane);
    void refreshLaneAfterLoad(const std::string& path);

    // --- The feeds ---
    void syncLibraryFeed();
    void rebuildLibraryFeeds();
    // The sources of each of the four feeds (list feeds: true).
    ui::library::FeedSources feedSources(bool listFeed, bool pageList);
    // The page list feed's row-count report (events 0x0701, 0x0703).
    void logFeedRows(ui::library::LibraryViewModel& model);
    // The sample pane's hooks.
    LaneKitDescription describeLoaded(int lane) { return describeLane(lane); }
    void onLaneChanged(int lane);
    std::vector<ui::library::ZemEntry> communityEntriesForLane(int lane);

    // --- The tick's library steps ---
    void stepFavourites(double nowMs);                  // step 3
    void stepIncludedLibraryBanner();                   // step 5, before the drop import
    void stepSessionFeed(double nowMs);                 // step 6
    // What the scout knows of a lane, for step 14.7.
    struct LaneScoutFacts {
        bool autoLoaded = false, hadKitApplied = false, settledByScout = false, offersCandidate = false;
    };
    void stepLaneMatchRebuild(bool araIdle, bool standaloneIdle,
                              const std::function<LaneScoutFacts(int lane)>& scoutFacts);  // step 14.7

    // --- Preview and row hooks ---
    ui::library::logic::ListPreviewTransport transport();
    bool autoPreview();
    static bool sameContent(const std::string& a, const std::string& b);
    void onPreviewRow(const ui::library::ZemEntry& row, int mode);
    bool previewAudioFile(const std::string& path);
    void onLoadRow(ui::library::LibraryViewModel* model, int lane, const ui::library::ZemEntry& row);
    void onMapLoadRow(ui::library::FileBrowserPane* browser, int lane, const ui::library::ZemEntry& row);
    void onFolderChanged(const juce::String& path);
    // Fills the preview, transport, clock, auto-preview and content hooks of a model.
    void installModelHooks(ui::library::LibraryViewModel& model);

    // --- Favourites ---
    int countFavourites(const std::vector<juce::File>& files);
    std::vector<juce::File> listFavourites();
    void applyFavourites(const std::vector<juce::File>& files, bool on);
    void setFavourite(const fmt::Hash16& id, const std::string& path, bool on);
    void onFavouriteToggled(ui::library::LibraryViewModel& model, int lane, int row);

    // --- Index and store refreshes ---
    void onIndexChanged(const lib::IndexSnapshot&);
    // The kit editor wrote a kit file: a converted kit of the audio cache gets its
    // keep marker (so the cache's upkeep never retires the user's edit), and a held
    // index hub is asked to index the path again. Message thread; may create the
    // marker file; takes the hub core's mutex briefly.
    void kitFileWritten(const std::string& path);
    std::vector<ui::library::Location> locationRows(const std::vector<std::string>& folders);
    void onStoreCatalogue();

    // --- State ---
    struct DigestCacheEntry {
        std::string path;
        std::uint64_t token = 0;
        std::optional<fmt::Hash16> digest;
        bool valid = false;
    };
    std::array<DigestCacheEntry, 6> laneDigestCache{};
    int lastReferenceLane = -1;
    std::string lastReferencePath;
    int lastReferenceArticulations = -1;
    bool hasLastReference = false;
    struct SnapshotKey {
        std::uint64_t generation = 0;
        std::string id;
        bool set = false;
    };
    SnapshotKey feedSnapshotKey;
    // syncLibraryFeed's feed-cache request and its result, apart from the tick's
    // session-feed request (their keys differ; shared they would flip every tick).
    std::uint64_t feedCacheKey = 0;
    bool hasFeedCacheKey = false;
    std::shared_ptr<const std::vector<lib::IndexRecord>> feedRows;
    std::shared_ptr<const void> feedCacheResult;
    bool feedShown = false;
    std::uint64_t sessionFeedKey = 0;
    bool hasSessionFeedKey = false;
    std::uint64_t sessionFeedResultGeneration = 0;
    std::shared_ptr<const void> sessionFeedResult;
    std::uint64_t captureKey = 0;
    int captureLane = 0;
    bool hasCaptureKey = false;
    std::uint64_t acceptedIndexGeneration = 0;
    std::uint64_t acceptedIndexAtMs = 0;
    bool hasAcceptedIndex = false;
    lib::IndexSnapshot acceptedSnapshot;
    std::array<std::pair<std::uint64_t, bool>, 6> laneMatchKeys{};
    std::uint64_t boardResultGeneration = 0;
    std::array<std::uint64_t, 6> laneResultGenerations{};
    bool laneMatchRebuildDone = false;
    // A favourite kit whose lane settings are followed, per lane.
    struct FavouriteTrack {
        fmt::Hash16 id{};
        std::string kitPath;
        std::vector<std::uint8_t> payload;
        bool tracked = false;
    };
    std::array<FavouriteTrack, 6> favouriteTracks{};
    bool favouritesDirty = false;
    double favouritesDueMs = 0.0;
    struct SampleLane {
        int lane = 0;
        std::string kitPath;
        int articulations = 1;
    };
    SampleLane sampleLane;
    int reportedFeedRows = -1;
    bool feedRowsReported = false;
    struct StorePreviewCheck {
        std::uint64_t blocks = 0;
        std::uint64_t deadline = 0;  // steady ms (64-bit: never wraps); 0: no check pending
    };
    StorePreviewCheck storePreviewCheck;
    // Right after a store audition starts: the rendered-block count now, and a check
    // 600 ms on whether any block was rendered since. Message thread.
    void armStorePreviewCheck();
    std::uint64_t storeSteadyMs() const;
    bool storeAvailableCopy = false;
    // The sample pane's list model and the feed worker ("kv6-t39") its feed ranks on,
    // when the editor made them (wireSamplePane); declared before the feeds, which go
    // first and take their pending work off the worker.
    std::unique_ptr<ui::library::LibraryViewModel> ownedSampleListModel;
    // The library page's map model, behind its browse map (fed by pageMapFeed).
    std::unique_ptr<ui::library::LibraryViewModel> ownedPageMapModel;
    // The sample pane's map model, behind its browse map (fed by sampleMapFeed).
    std::unique_ptr<ui::library::LibraryViewModel> ownedSampleMapModel;
    // The library page's main model while the page brings none of its own.
    std::unique_ptr<ui::library::LibraryViewModel> ownedPageListModel;
    std::shared_ptr<ui::library::LibraryFeedBuilder> feedBuilder;
    // The feeds the editor keeps (null: absent).
    std::unique_ptr<ui::library::LibrarySessionFeed> pageListFeed, sampleListFeed, pageMapFeed, sampleMapFeed;

    // Rebuilds the two list feeds into their models. Message thread; allocates.
    void rebuildListFeeds();

    // The bring-up's host note (event 1056) for a host of the listed ones: its name, then
    // a space and the version text when that starts with a version of at least 1, and
    // that version (-1 without). Nothing for any other host. Any thread; allocates.
    struct HostNote {
        juce::String text;
        int version = -1;
    };
    static std::optional<HostNote> hostNote(const juce::String& hostName, const char* versionText);
    // Re-syncs the library view and the LIBRARY page, each when linked. Message thread;
    // allocates.
    void refreshLibraryViews();

private:
    bool shellPresent() const { return links.hasShell && links.hasShell(); }
    // The LIBRARY page's part of refreshLaneAfterLoad, where no library view is linked.
    void followOnLibraryPage(const std::string& kitPath, const std::string& path);
    bool kitMode() const;
    int laneKitArticulations(int lane) const;
    std::string laneKit(int lane) const;
    void saveFavourites();
    // The lane whose loaded kit is this path, for a favourite's payload; -1 none.
    int favouriteLaneOf(const std::string& absolutePath);
};

}  // namespace kv6::editor
