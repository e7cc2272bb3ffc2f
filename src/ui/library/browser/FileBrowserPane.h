#pragma once
// The library's folder browser: back, forward and up, the crumb trail, the places
// (a sidebar, or a menu behind a toolbar button when compact), the column header with
// its sort, and the rows of one folder, of the favourites or of a subtree search. The
// search reads the tree in 6 ms slices of a 15 ms timer, so a big or slow tree never
// holds the message thread. Everything the user decides about a file leaves through a
// hook. Message thread only.
#include "ui/edit/samples/SamplePane.h"
#include "ui/library/LibraryViewModel.h"
#include "ui/library/browser/BrowserPlaces.h"
#include "ui/library/panes/RankedMatchPane.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv6::ui::library {

class FileBrowserPane : public juce::Component,
                        public juce::SettableTooltipClient,
                        public juce::Timer,
                        public edit::SamplePane::BrowserView {
public:
    using Files = std::vector<juce::File>;
    using Gesture = logic::ListPreviewGesture;

    class WalkTimer : public juce::Timer {
    public:
        std::function<void()> callback;
        void timerCallback() override
        {
            if (callback)
                callback();
        }
    };
    struct Crumb {
        juce::Rectangle<int> bounds;
        std::string path;
        juce::String label;
        int glyph = -1;
        std::vector<CrumbSegment> hidden;
    };
    struct SelectionSnapshot {
        int cursor = -1, anchor = -1;
        std::set<std::string> selection;
        std::string revealPath;
    };
    struct RowBadge {
        std::string label;
        bool busy = false;
        bool operator==(const RowBadge&) const = default;
    };
    struct PreSearch {
        std::string folder;
        int storedScroll = 0;
        std::set<std::string> selection;
        std::string cursorPath, anchorPath;
    };

    // Hooks (an empty one is skipped).
    std::function<void(const juce::File&, Gesture)> onOpenFile;
    // The context menu's "Preview" (hides the sample pane's gesture preview hook).
    std::function<void(const juce::File&)> onPreview;
    std::function<void()> onImport;
    std::function<void(const juce::File&)> onEditZem;
    std::function<void(const Files&)> onAddFavorites, onRemoveFavorites;
    std::function<std::size_t(const Files&)> countFavorites;
    // The files the Trash took.
    std::function<void(const Files&)> onFilesTrashed;
    std::function<void(const juce::File&)> onShareZem, onShareFolder;
    std::function<Files()> listFavorites;
    std::function<void(bool)> onFavoritesView;
    std::function<void(const std::string&)> onBadgeClick;
    // Brings the library page's browser to a folder (the editor's restore of the
    // remembered place; a path that is no folder changes nothing).
    std::function<void(const juce::String& folder)> openFolder;

    std::vector<Crumb> crumbs;
    std::vector<Place> places;
    std::optional<std::pair<int, std::string>> pendingClick;
    logic::DragOutArm dragOut;
    juce::Component::SafePointer<FileBrowserPane> partner;
    std::string notifiedPath;
    std::uint8_t suppressNotify = 0;
    int storedScroll = 0;
    std::string revealPath;
    std::uint64_t revealRevision = 0, revealHandled = 0;
    juce::String libraryRoot;
    std::vector<Location> locations;
    std::vector<BrowserEntry> entries;
    std::vector<std::string> backHistory, forwardHistory;
    std::string currentEntry;
    int rowHeight = 28, listTopInset = 22, listBottomPad = 6;
    int scrollOffset = 0;
    float thumbGrab = -1.0f, wheelRemainder = 0.0f;
    bool favoritesView = false;
    int cursor = -1, anchor = -1;
    std::set<std::string> selection;
    SortKey sortKey = SortKey::Name;
    bool sortAscending = true;
    int hoverCrumb = -1, hoverRow = -1, hoverButton = -1;
    bool compact = false, showMatchColumn = false;
    std::unordered_map<std::string, int> matchScores;
    std::map<std::string, RowBadge> badges;
    bool bare = false, importEnabled = false, hovering = false;
    std::int64_t scrollbarDeadline = 0;
    // Search state.
    std::string query;
    std::shared_ptr<SubtreeWalk> walk;
    std::weak_ptr<SubtreeWalk> walkObserver;
    PreSearch preSearch;
    std::uint64_t publishedCount = 0;
    double lastPublishMs = 0.0;
    WalkTimer walkTimer;
    // The plain listing of the folder, read in the same slices as a search so that a
    // folder of many thousand files never holds the message thread; the walk timer
    // finishes what the first slice left.
    std::shared_ptr<SubtreeWalk> listing;
    bool listingPublish = false;
    bool allowEditZem = true;
    // The walk's clock (milliseconds) and the system's mounts; tests replace them.
    std::function<double()> nowMs;
    std::function<std::vector<Mount>()> mounts;
    // The mounts as buildPlaces last read them (the crumb trail's volume names).
    std::vector<Mount> knownMounts;

    FileBrowserPane();
    ~FileBrowserPane() override;

    // Navigation.
    void setFolder(const juce::String& path, bool recordHistory);
    void setFolder(const juce::String& path) override { setFolder(path, true); }
    void goBack();
    void goForward();
    void goUp();
    // Selection and opening.
    void stepSelection(int delta, bool extend);
    void selectRow(int row, bool extend, bool toggle);
    void openRow(int row, Gesture gesture);
    void applySort(SortKey key, bool ascending);
    bool beginZemDrag(int row, const SelectionSnapshot& snapshot);
    // Listing and search.
    void startWalk() override;
    void walkTick();
    void setQuery(const juce::String& text);
    void cancelSearch();
    void rebuildEntries();
    // List state.
    void refreshList() override;
    void restoreSelection(const std::string& cursorPath, const std::string& anchorPath);
    int indexOfPath(const std::string& path) const;
    void revealFile(const juce::String& path) override;
    void applyReveal();
    void notifySelection();
    void syncPartner(bool withEntries);
    // Places.
    void setLocations(std::vector<Location> list);
    void setSingleLocation(const juce::String& folderPath);
    virtual void buildPlaces();
    void openPlace(const Place& place);
    // Menus and actions.
    Files selectedFiles() const;
    juce::File selectedFolder() const;
    void buildContextMenu(juce::PopupMenu& menu) const;
    // The context menu's favourites item for these files: "Add to favorites" while fewer
    // than all of them are favourites, else "Remove from favorites".
    juce::String favoritesItemText(const Files& files) const;
    void showContextMenu(juce::Point<int> screenPoint);
    void contextMenuResult(int id);
    void showSortMenu();
    void sortMenuResult(int id);
    void showPlacesMenu();
    void placesMenuResult(int id);
    void crumbClick(juce::Point<int> p);
    void confirmDelete(const Files& files);
    // "Move kick.wav to the Trash?", or "Move 3 selected files to the Trash?".
    static juce::String deleteQuestion(const Files& files);
    // Moves the files to the Trash, lists again and tells onFilesTrashed; the names the
    // Trash refused. (The confirmation's "Delete" runs it.)
    juce::StringArray trashFiles(const Files& files);

    // Geometry (component coordinates).
    int headerInset() const { return compact ? 0 : 22; }
    int sidebarWidth() const { return compact ? 0 : std::min(174, std::max(0, getWidth() - 12)); }
    int listX() const { return 6 + sidebarWidth(); }
    int listW() const { return std::max(0, std::max(0, getWidth() - 12) - sidebarWidth()); }
    int viewH() const { return std::max(66, getHeight() - 12) - 66; }
    int contentHeight() const { return listTopInset + rowHeight * static_cast<int>(entries.size()) + listBottomPad; }
    int maxScroll() const { return std::max(0, contentHeight() - viewH()); }
    bool inList(juce::Point<int> p) const;
    int rowAt(juce::Point<int> p) const;
    juce::Rectangle<int> rowBounds(int row) const;  // component coordinates
    juce::Rectangle<int> importButtonBounds() const;
    juce::Rectangle<int> sortButtonBounds() const;
    juce::String sortLabel() const;
    static int dateColumnWidth();
    static int missingLabelWidth();
    // The header cells (list coordinates): SIZE, MODIFIED, the third column, NAME.
    struct HeaderCells {
        juce::Rectangle<int> size, modified, third, name;
    };
    HeaderCells headerCells() const;
    // The name cell of a row in list coordinates (after the columns).
    juce::Rectangle<int> nameCellBounds(int row) const;
    std::string emptyMessage() const;
    void rebuildCrumbs();
    // Follows the search text and the favourites flag where the owner wrote them
    // directly (the sample pane does); paint, clicks and keys call it.
    void ensureListed();

    juce::Component& view() override { return *this; }
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void timerCallback() override;

private:
    void clampScroll();
    // The header inset put back on storedScroll, clamped.
    void restoreScroll();
    std::string pathOfRow(int row) const;  // empty outside the list
    // The cursor row's path when it is a selected file, else empty.
    std::string cursorFilePath() const;
    void scrollRowIntoView(int row);
    void scrolled();
    void paintRow(juce::Graphics& g, int i);
    void paintCrumbs(juce::Graphics& g);
    void updateHoverName();
    std::vector<Mount> currentMounts() const;
};

// The glyphs of the toolbar and crumbs: 0 back, 1 forward, 2 up, 3 house, else drive.
void paintGlyph(juce::Graphics& g, int id, juce::Rectangle<float> r);
// A toolbar text button: a rounded box and its centred label.
void paintPillButton(juce::Graphics& g, juce::Rectangle<int> r, const juce::String& label);

}  // namespace kv6::ui::library
