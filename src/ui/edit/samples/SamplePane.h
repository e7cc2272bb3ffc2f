#pragma once
// Room ui/edit/samples, the sample pane: this pane, its lists over the library and the
// kit drags it starts. Message thread. It includes no other room of ui/edit.
//
// The sample pane beside the detail lane: the library's ranked samples and browser for
// the selected lane, with its MATCH/BROWSE tabs, the similarity-map disclosure, the
// category selector and "EDIT ZEM". The library's own panes (maps, ranked list, file
// browser, search box, favourites chip, auto-preview and heatmap switches) and its two
// list models come from the library (attachLibrary); the pane binds their hooks, keeps
// them in step, lays them out for the page's three layout modes, keeps its switches in
// the app-wide settings and starts the kit drags out of its lists.
// Message thread only.
#include "ui/edit/samples/ZemDrag.h"
#include "ui/widgets/K6Button.h"
#include "ui/widgets/K6SegmentGroup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv6::ui::edit {

// A segment group's preferred width: each segment's caption in the group's font plus
// 24 px. Message thread.
int preferredSegmentsWidth(const widgets::K6SegmentGroup& group);

// Where the pane's children sit for a pane of w x h in layout mode 0, 1 or 2.
struct SamplePaneLayoutInput {
    int width = 0, height = 0, mode = 0;
    bool expanded = true;
    int editZemWidth = 0;      // the button's ideal width
    int tabsWidth = 0;         // the tabs' segments
    int disclosureText = 0;    // "SIMILARITY MAP" in its font, rounded up
    int categoryWidth = 0;     // the category selector's segments
};

struct SamplePaneGeometry {
    using R = juce::Rectangle<int>;
    R editZem, tabs, favourites, autoPreview, heatmap, disclosure;
    R matchMap, browseMap, searchBox, fileBrowser, categories, rankedList;
};

// The layout of the pane's children (no size below 0). Any thread.
SamplePaneGeometry layoutSamplePane(const SamplePaneLayoutInput& in);

// The drag image's width for an entry name: its width in {14, 400} plus 24, in 80..260.
// Message thread.
float zemDragImageWidth(const juce::String& name);
// The drag image of an entry: a rounded box with the name, drawn at scale 2.
// Message thread; allocates.
juce::ScaledImage zemDragImage(const juce::String& name);

class IndexListModel;

class SamplePane : public juce::Component {
public:
    // The kit a lane holds, as the library ranks against it.
    struct LoadedZem {
        std::string path;
        std::optional<int> articulationCount;
        std::optional<std::array<std::uint8_t, 16>> fileId;
    };

    // A library list model as the pane drives it (the MATCH lists rank the library for
    // the lane's drum; the BROWSE one ranks against the file chosen in the browser).
    // The fields are the model's state; the library's model implements the virtuals.
    class ListModel {
    public:
        virtual ~ListModel() = default;
        int lane = -1;  // the lane followed, set by the pane's lane switch
        std::string viewMode = "map";  // "map", "browser" or "community"
        bool favouritesOnly = false;
        bool classFilterSet = false;
        int classFilter = 0;  // 0..3: kick, snare, toms, cymbals
        int selectedRow = 0;
        std::string query;  // the file ranked against; empty none
        std::string searchText;
        std::vector<std::string> previewed;
        // Set by the pane.
        std::function<void()> onChanged;
        std::function<void(const std::string& mode)> onViewModeChanged;
        std::function<void(int drumType, unsigned mask)> onChipsChanged;
        // Set by the editor; empty: entries neither load nor preview.
        std::function<void(int drumClass, const std::string& path, int art)> loadEntry;
        std::function<void(int drumClass, const std::string& path)> previewEntry;

        // Stores the mode and tells the hook; nothing when unchanged.
        void setViewMode(const std::string& mode);
        // The category the list shows (0..3).
        virtual int shownClass() const = 0;
        // Recomputes the rows (ranking them again when asked) and tells onChanged.
        virtual void refresh(bool rerank) = 0;
        virtual void ensureVisibleRows() = 0;
        virtual bool isSelectableRow(int index) const = 0;
        virtual void clearCachedRows() = 0;
        // The drum type 0..4 of the class list holding the path, 5 when none or empty.
        virtual int classOfPath(const std::string& path) const = 0;
        // Follows a lane: its drum group, and the lane's kit as the reference.
        virtual void showLane(int lane, const LoadedZem& loaded) = 0;
        // The ranked rows' scores by path.
        virtual std::vector<std::pair<std::string, double>> rankedScores() const = 0;
        // Notes the preview of a path with the list preview gesture.
        virtual void notePreview(const std::string& path, int gesture) = 0;
        // The drum class (lane order 0..5) entries of this list load and preview as.
        virtual int drumClass() const = 0;
    };

    // The library panes the pane places and binds; each names its component.
    class LibraryPaneView {
    public:
        virtual ~LibraryPaneView() = default;
        virtual juce::Component& view() = 0;
    };
    class MapView : public LibraryPaneView {
    public:
        bool heatmap = true;
        std::function<void()> onChanged;
        std::function<void(int index, const std::string& path)> onEntryChosen;
        std::function<void(int index, juce::Point<int> at)> onContextRequest;
        // The map's own heatmap switch follows the flag.
        virtual void setHeatmap(bool on) { heatmap = on; }
        virtual void syncCommunityControls() {}
    };
    class RankedView : public LibraryPaneView {
    public:
        std::function<void()> onChanged;
        std::function<void(const library::logic::ZemDrag&, juce::Component& source)> onDragEntry;
        virtual void refreshRows() {}
        virtual void clampScrollToSelection() {}
        virtual void showContextMenu(int, juce::Point<int>) {}
    };
    class BrowserView : public LibraryPaneView {
    public:
        bool favouritesOnly = false;
        bool walking = false;
        juce::String searchText, folder;
        std::vector<std::pair<std::string, double>> scores;
        std::function<void(const juce::File&, int gesture)> onPreview;
        std::function<void(const juce::File&)> onFileOpened, onFileSelected;
        std::function<void(const juce::String& path)> onFolderChanged;
        std::function<void(bool)> onFavouritesFilterChanged;
        std::function<void()> onSearchCleared;
        std::function<void(const library::logic::ZemDrag&, juce::Component& source)> onDragEntry;
        virtual void startWalk() {}
        virtual void refreshList() {}
        virtual void setFolder(const juce::String& path) { folder = path; }
        virtual void revealFile(const juce::String&) {}
    };
    class SearchView : public LibraryPaneView {
    public:
        juce::String text;
        juce::String placeholder;  // shown in palette colour 9 while the text is empty
        std::function<void(const juce::String&)> onTextChanged;
        // Shows a text without telling the hook.
        virtual void setTextQuietly(const juce::String& t) { text = t; }
    };
    // What the library gives the pane; any member may be null.
    struct Library {
        ListModel *matchModel = nullptr, *browseModel = nullptr;
        MapView *matchMap = nullptr, *browseMap = nullptr;
        RankedView* rankedList = nullptr;
        BrowserView* fileBrowser = nullptr;
        SearchView* searchBox = nullptr;
        juce::Button *favourites = nullptr, *autoPreview = nullptr, *heatmap = nullptr;
        // The configured library folders, first first.
        std::function<std::vector<juce::String>()> libraryFolders;
    };

    // The similarity map's disclosure: a triangle and "SIMILARITY MAP"; toggled is
    // expanded.
    class MapDisclosure : public juce::Button {
    public:
        MapDisclosure();
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    };

    SamplePane();
    ~SamplePane() override;

    bool editLock = false;
    juce::Component content;
    widgets::K6SegmentGroup tabs{{"MATCH", "BROWSE"}, 0, "Sample tabs"};
    bool tabsEnabled = true;
    bool mapEnabled = true, browseEnabled = true;
    // The included-library banner's place: the editor puts the banner into it, which
    // fills it; its height for a width (empty: 60).
    juce::Component banner;
    bool bannerWanted = false;  // the included-library banner's own show flag
    std::function<int(int width)> bannerHeightFor;
    // The browser is being pointed at the stored folder (or its default): no change to store.
    bool pointingBrowser = false;
    // The similarity map is open, and the layout mode the page gives the pane (0
    // standard, 1 wide, 2 wide with the map beside the list) and the one last shown.
    bool mapOpen = true;
    int wideMode = 0, shownWideMode = 0;
    MapDisclosure disclosure;
    widgets::K6SegmentGroup categories{{"KICK", "SNARE", "TOMS", "CYMBALS"}, 0, "Sample category"};
    widgets::K6Button editZemButton{"EDIT ZEM", widgets::K6Button::Compact};
    // The pane's own two list models over the library index (the editor gives them the
    // index and their load and preview hooks); they serve where an attached library
    // brings none.
    std::unique_ptr<IndexListModel> matchModel, browseModel;
    Library library;
    // The app-wide settings the switches live in (may be null: defaults, nothing stored).
    juce::PropertySet* settings = nullptr;
    bool autoPreview = false, heatmapOn = true;
    // The library page name the view state keeps ("map", "browser", "community"): read
    // at attach, written when the match model's view mode changes.
    std::function<juce::String()> libraryPage;
    std::function<void(const juce::String&)> setLibraryPage;
    // The lane shown (-1 before the first lane switch).
    int laneShown = -1;

    // Each may be empty. What a lane holds (the editor answers), and after the pane took
    // a new lane holding a kit.
    std::function<LoadedZem(int lane)> loadedZemFor;
    std::function<void(int lane)> onLaneShown;
    std::function<void(int lane)> onLaneChanged;
    // The library's lane follows the hit editor's (the editor's library lane sync).
    std::function<void(int lane)> setLibraryLane;
    // The drum class (lane order 0..5) of an entry dragged out of the browser.
    std::function<int(const library::logic::ZemDrag&, juce::Component&)> onResolveDrumType;
    // Each may be empty: "EDIT ZEM"; after the disclosure, auto-preview or heatmap
    // switch changed.
    std::function<void()> onEditZem, onMapDisclosureChanged;
    std::function<void(bool)> onAutoPreviewChanged, onHeatmapChanged;
    // The drag a list started (tests and the page's probe; empty: none recorded).
    std::function<void(const juce::var& description, const juce::ScaledImage& image)> onDragStarted;

    // Takes the settings and reads the disclosure, auto-preview and heatmap switches
    // from them (a stored value that is not a boolean reads as the default).
    void setSettings(juce::PropertySet* store);
    // Takes the library's models and panes (letting go of the ones attached before; the
    // pane's own models stand in for missing ones),
    // binds their hooks, opens the browse folder, takes the stored library page and
    // syncs. The parts must outlive the pane or the next attach. Message thread; allocates.
    void attachLibrary(const Library& parts);
    // Brings the children in line with the two models: the tab, the MATCH or BROWSE
    // set, the ranked list, the browser's favourites and search text, the chip, the
    // category, the maps' community controls, layout and repaint. Message thread.
    void sync();
    // Points the pane at a lane: both models follow its drum, the loaded kit is asked
    // for and told about, then sync. Message thread; allocates.
    void showLane(int lane);
    // The page name the pane shows ("browser" on BROWSE); empty without a match model.
    juce::String pageName() const;
    // Starts the drag of an entry from a component inside a drag container; only zem
    // files drag. True when a drag started. Message thread; allocates.
    bool startZemDrag(const library::logic::ZemDrag& entry, juce::Component& source);
    // Takes the edit lock: the content hides, the tabs and the pane's controls turn
    // off and the banner may show while it is set. Message thread.
    void setEditLock(bool locked);
    // The disclosure's click: flips the map, stores and saves it, lays out, tells.
    void toggleMap();
    // The auto-preview and heatmap switches' clicks.
    void setAutoPreview(bool on);
    void setHeatmap(bool on);
    // The geometry for the pane's current size and mode.
    SamplePaneGeometry currentGeometry() const;

    // Shows the children of the selected tab for the disclosure and the edit lock (the
    // maps only where the last layout gave them room). Message thread.
    void applyTab();

    // Lays the children out, then applyTab.
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void store(const char* key, bool value);
    void bindLibrary();
    // Clears the hooks the pane set on the attached library and takes its panes out.
    void detachLibrary();
    void chooseTab(int index);
    void chooseCategory(int index);
    void browseEntryChosen(const std::string& path);
    void browserPreview(const juce::File& file, int gesture);
    void searchChanged(const juce::String& text);
    juce::String browseFolderFor(const juce::String& stored) const;
};

}  // namespace kv6::ui::edit
