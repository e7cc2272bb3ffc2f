#pragma once
// The ranked match list: a list's rows in their ranked order, one 34 px row each with
// its name, its match percentage and a favourite glyph, under a 28 px header strip.
// It scrolls by wheel, keys and an overlay scrollbar; the paged variant (the edit
// page's sample pane) shows its search field at the top and a page bar at the bottom.
// A click selects a row at once and loads it once the highlight has been painted; a
// row dragged out of the list hands its kit to the owner's drag start.
// Message thread only.
#include "ui/edit/samples/SamplePane.h"
#include "ui/edit/samples/SamplePaneLists.h"
#include "ui/library/panes/ClickLoadFence.h"
#include "ui/library/panes/LibSearchBox.h"
#include "ui/library/LibraryViewModel.h"
#include "ui/shell/Pages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv6::ui::library {

namespace logic {

// The drag-out gesture of a list: armed by a press on a row, started when the mouse
// leaves the list with the button held.
struct DragOutArm {
    std::function<void(const ZemDrag&, juce::Component* source)> startDrag;
    ZemDrag payload;
    std::function<void()> onStart;
    bool armed = false, dragging = false;
    // Refuses (false) without startDrag or for a path that is neither a kit nor an
    // audio file; otherwise stores the payload and the start action and arms.
    bool arm(const ZemDrag& what, std::function<void()> start);
    // True when the event is consumed: while dragging, or when it starts the drag.
    bool dragMoved(juce::Component& component, const juce::MouseEvent& e);
    void reset();
};

// A list's wheel scroll: scroll moves by 14 rows per unit of the wheel's vertical
// delta (a non-finite delta is none) plus the carried fraction; a notch of a non-smooth
// wheel moves at least one row. The fraction is carried unless the scroll hit a limit.
// Any thread.
void wheelScroll(int& scroll, float& remainder, float deltaY, bool smooth, int rowHeight, int maxScroll);

}  // namespace logic

namespace panes {

class RankedPane : public juce::Component, private juce::Timer, public edit::SamplePane::RankedView {
public:
    // A listed row as an item two lists can share: its drum type, file and name. Two
    // rows are the same item when all three are equal; an empty path names none.
    struct Item {
        int drumType = 5;
        std::string path, name;
        bool operator==(const Item&) const = default;
    };

    // The list model the pane shows, never null while the pane lives.
    explicit RankedPane(edit::IndexListModel& listModel);
    ~RankedPane() override;

    // Raised after the user changed the selection or the search text here.
    std::function<void()> onUserChange;
    // The row menu's "Edit ZEM" and "Share to Community…", and files the menu moved to
    // the Trash (each may be empty: the entry is off, nothing is told).
    std::function<void(const juce::File&)> onEditZem, onShareZem;
    std::function<void(const std::vector<juce::File>&)> onFilesTrashed;
    // Flips a row's favourite (empty: the menu's favourites entry is off).
    std::function<void(const std::string& path, bool favourite)> onFavouriteChanged;
    bool editZemEnabled = true;
    // Receives the pane's diagnostic lines: 0x0778 after every press, 0x0779 when a
    // settled selection's follow-up runs, 0x077A when the fence found the selection
    // emptied and took the clicked row again (empty: none are made). Message thread.
    std::function<void(const juce::String&)> onTrace;
    int traceId = 0;  // the lines' first value: 0 the edit page's list, 1 the library page's
    int focusCount = 0, focusCountSeen = 0;  // focus gains, and the count at the last traced press
    logic::DragOutArm dragOut;
    edit::IndexListModel& model;
    // The library's model (null: the list model's rows are listed). With it the pane
    // lists its visible rows and selects, loads, previews, searches and flips favourites
    // through it. Not owned.
    LibraryViewModel* library = nullptr;
    // The listed rows and the selection, the library model's when one is attached
    // (a selection there is held by reference). Message thread.
    int rowCount() const;
    struct RowData {
        const std::string& path;
        const std::string& name;
        int drumType;
        bool favourite;
        double score;  // 0..1, -1 none
    };
    RowData rowData(int i) const;
    int selectedIndex() const;
    void setSelectedIndex(int index);
    bool paged = false, flat = false;
    int rowHeight = 34, topPad = 28, bottomPad = 6;
    // The height at the pane's foot the LIBRARY page's detail card covers while it shows
    // (0: none); a row stepped to or revealed stays above it.
    int cardCover = 0;
    int scroll = 0;
    float thumbGrab = -1.0f;  // the grab point inside the scrollbar thumb while dragged
    LibSearchBox searchBox;
    ClickLoadFence fence;
    bool mouseInside = false;
    int hoverIndex = -1;
    int lastMouseY = -1;  // the pointer's y at the last move, for hover after key scrolls
    bool lastClickPlain = false;
    // The row pressed by the last press that armed a drag (none when released or dragged).
    std::optional<RankedRowKey> pressedKey;
    // The row selected when the fence was last armed: it loads even when an update of the
    // model emptied the selection before the fence fired.
    std::optional<RankedRowKey> fencedKey;
    struct PagerHit {
        juce::Rectangle<int> area;
        int target = 0;  // a page, -2 back, -3 forward
    };
    std::vector<PagerHit> pagerHits;
    // The automatic preview of a clicked or stepped row (each may be empty: no preview;
    // without nowMs no throttle). The switch, the transport and a millisecond clock.
    std::function<bool()> autoPreviewEnabled;
    std::function<logic::ListPreviewTransport()> previewTransport;
    std::function<unsigned()> nowMs;
    std::uint8_t previewFlag = 0;  // how the last selection was made: 1 click, 2 key; 0 done
    bool previewArmed = false;
    std::int32_t previewLastMs = 0;
    std::int64_t previewLastKey = -1;

    // Flips a listed row's favourite through onFavouriteChanged (nothing without it).
    void toggleFavourite(int index);
    // The settled selection's follow-up: the row loads, then previews when allowed.
    void runSelectFollowUp();
    // Whether a row selected by the source (1 click, 2 key) previews now; notes the
    // preview's time and row when it does.
    bool autoPreviewAllowed(std::uint8_t source, int index);
    // Brings the search text, the scroll and the repaint in line with the model.
    void syncFromModel();
    // Moves the selection by delta listed rows, scrolls it into view and arms the load.
    void stepSelection(int delta);
    // The list position under a y in the pane, -1 outside the list (not checked against n).
    int positionAt(int y) const;
    // The row box of list position i.
    juce::Rectangle<int> rowBox(int i) const;
    // The area of list position i's name, left of its percentage and heart (and its
    // badge, when it has one).
    juce::Rectangle<int> nameArea(int i) const;
    // A row's badge: the index record's label ("USER", a publisher) in a pill at the
    // right of the name area, or over the library's model its community mark for the
    // path (busy while it downloads) before the label; none without a record or label,
    // or when the name would keep under 42 px. A press on it hands the row's path to
    // onPathAction.
    struct Badge {
        juce::Rectangle<int> box;
        juce::String label;
        bool busy = false;
    };
    std::optional<Badge> badgeAt(int i) const;
    std::function<void(const std::string& path)> onPathAction;
    // Shows the hovered row's whole name over it when the row cuts it and lies wholly in
    // the list's view, through the nearest hover-name host; dismisses it otherwise.
    // Message thread; allocates.
    void updateHoverName();
    int listTop() const { return paged ? 62 : 28; }
    // The list viewport's height below listTop.
    int listHeight() const;
    int viewHeight() const;
    int maxScroll() const;
    int rowsPerPage() const;
    int pageCount() const;
    int currentPage() const;
    // The page bar's items for page c of L+1 with spread d ("‹", pages, "…", "›").
    static std::vector<juce::String> pagerItems(int current, int last, int spread);

    // The sample pane's view of the list.
    juce::Component& view() override { return *this; }
    void refreshRows() override;
    void clampScrollToSelection() override;
    // Run by refreshRows before the list syncs (empty: none): the owner brings the
    // library's model in line with its own state first.
    std::function<void()> beforeSync;
    // Over the library's model: keeps the scroll inside the list and brings the selected
    // row into view, at the top and remembered with selectMode; the partner clamps too
    // when asked. False when the selection is not listed or the list has no room.
    // Message thread.
    bool clampScrollToSelection(bool alsoPartner, bool selectMode);
    // Over the library's model, what the last sync saw: the selected row's key, the
    // visible rows' hash, the reveal serial whose selection was last brought into view;
    // the row last scrolled to the top (cleared by any press) and whether the next
    // bring-into-view scrolls to the top. scrollHash is the hash the scroll is valid for.
    RankedRowKey lastKey;
    std::uint64_t lastHash = 0, lastRevealSerial = 0, scrollHash = 0;
    bool rememberedKeyValid = false, revealScroll = false;
    RankedRowKey rememberedKey;
    // The row menu of a listed row at a screen point ("Preview", "Delete...", "Edit ZEM",
    // the favourites entry, "Share to Community…"); answered later, for the row it was
    // opened on (found again by its key), acting only on entries still enabled. Message
    // thread; allocates.
    void showContextMenu(int index, juce::Point<int> screenPoint) override;
    struct MenuEntry {
        int id;
        juce::String text;
        bool enabled;
    };
    // In kit mode, the drum class (0-5) whose latest ranking had no recorded drum (empty
    // or -1: the list is ranked). The header then asks for the drum while the list shows
    // that class.
    std::function<int()> unrankedClass;
    // The rows the map's lasso holds (0: no lasso); the header counts them and its close
    // glyph at (W - 40, 4, 20, 20) raises onLassoCleared (empty: the press does nothing).
    int lassoCount = 0;
    std::function<void()> onLassoCleared;
    // "Play the kick and stop to rank these." and its siblings for classes 0-5. Allocates.
    static juce::String kitModeHint(int drumClass);
    // The header's plain label when no hint applies: "LASSO · n" or "RANKED BY SIMILARITY".
    juce::String headerLabel() const;
    // The kit-mode hint when it applies now, else empty. Allocates.
    juce::String activeKitModeHint() const;

    // The stem of the lane's kit when the library does not list it (the header then says
    // so), else empty. Allocates.
    juce::String outsideLibraryStem() const;
    // The shown entries of a row's menu, in order. Allocates.
    std::vector<MenuEntry> menuEntries(int index) const;
    // Asks before moving a file to the Trash; tells onFilesTrashed. Allocates.
    void confirmDelete(const juce::File& file);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType) override;
    void visibilityChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The same list elsewhere, scrolled along with this one (weak: either may go first).
    juce::Component::SafePointer<RankedPane> partner;
    // The item of listed row i (none outside the list).
    Item rowAt(int i) const;
    // Scrolls the partner so that it shows at its top the first item of this pane's view
    // it also lists, looking down from the top row first and then up. Message thread.
    void syncPartnerScroll();
    // Scrolls the item's row to the top (as far as the list allows); false when the
    // pane does not list it or it names no item. Message thread.
    bool scrollToItem(const Item& item);

    // Listed row i's identity, which survives a re-rank: over the library's model its
    // class, file and articulation (its name and second line when it has no file); over
    // the list model the list's class and the row's file (its name without one). Empty
    // outside the list. Message thread; allocates.
    RankedRowKey keyAt(int i) const;
    // The listed row of the key, or -1. Message thread.
    int indexOfKey(const RankedRowKey& key) const;
    // The row menu's answer for the row it was opened on: acts on that row wherever
    // the list put it meanwhile, and only with an entry still enabled for it; nothing
    // when the row is gone. Message thread.
    void menuChosen(const RankedRowKey& key, int result);

private:
    void timerCallback() override;
    void touchScrollbar();
    void clampScroll();
    void selectRow(int index, std::uint8_t source);
    void beginZemDrag(int index, int previousSelected, bool fenceWasArmed);
    // Arms the fence for the selected row; at firing, selects that row again when the
    // selection was emptied meanwhile and the row is still listed. Message thread.
    void armFence();
    void reselectFencedRow();
    void searchEdited(const juce::String& text);
    // One press's diagnostic line (nothing without onTrace).
    void tracePress(int outcome, int position, int index, int previousSelected, bool fenceWasArmed);
    void paintPager(juce::Graphics& g);
    // Brings the model's selection into view when a sync or a reveal asks for it (only
    // over the library's model, outside "browser", while visible).
    void bringSelectionIntoView(bool changed);
    void bringIntoViewIfPending();

    // The scrollbar thumb's length, 0 when the list needs none.
    float thumbLength() const;
    double scrollbarDeadline = 0.0;
    float wheelRemainder = 0.0f;
    // The row list (its rebuild count and length) the scroll was last valid for.
    std::pair<std::uint64_t, std::size_t> scrollFor{~0ull, 0};
    std::string lastSelectedPath;
    bool scrollPending = false;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // With the library model: the visible rows that pass its filters, in order (list
    // position to visible index), and the signature of the inputs they were taken for.
    const std::vector<std::int32_t>& listedOrder() const;
    int visibleOf(int position) const;
    mutable std::vector<std::int32_t> listed;
    mutable std::uint64_t listedFor = 0;
    mutable bool listedValid = false;
};

}  // namespace panes
}  // namespace kv6::ui::library
