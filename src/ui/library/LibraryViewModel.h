#pragma once
// The plain model behind the library's lists and maps: six class row lists, which of
// them are listed and in which order, the selection held by reference so it survives
// re-ranking and moved files, the filters, the view mode, the partner copy and the
// callbacks through which the panes reach the editor. It never paints. Every member
// is used on the message thread only; nothing here locks, most operations allocate.
#include "format/Bytes.h"
#include "ui/edit/samples/ZemDrag.h"
#include "ui/shell/Pages.h"
#include "ui/shell/ZemEntry.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kv6::ui {

// A count in decimal with "," between groups of three digits (1234567 gives
// "1,234,567"). Any thread; allocates.
std::string formatThousands(std::uint64_t n);

}  // namespace kv6::ui

namespace kv6::ui::library {

// The library's name search: empty matches everything, else the text (ASCII
// lower-cased on both sides) occurs in the name. Any thread.
bool matchesSearch(const std::string& name, const std::string& text);

namespace logic {
// Why a list row was opened.
enum class ListPreviewGesture : std::uint8_t { Repeat = 0, Click = 1, Step = 2, Enter = 4 };

// Playback runs: the host's transport, or the standalone application's own.
bool transportPlaying(const ListPreviewTransport& t) noexcept;

// The auto-preview repeat rule of every library list: with an earlier preview made,
// an arrow step (source 2) within 140 ms and the same index within 400 ms refuse;
// otherwise the preview is recorded (time and index) and allowed. now is nowMs().
bool passAutoPreviewRepeat(bool& armed, std::int32_t& lastMs, std::int64_t& lastKey, std::uint8_t source,
                           std::int64_t index, std::uint32_t now) noexcept;
}  // namespace logic

// A persistent reference to one row.
struct RowRef {
    std::int32_t drumClass = 0;
    std::string path;
    std::optional<std::uint64_t> id;
    std::string name;
    std::string secondary;
    std::optional<fmt::Hash16> contentHash;
    bool operator==(const RowRef&) const = default;
};

// The family of a class: kick 0, snare 1, toms 2, cymbals 3 (hi-hat, ride, crash and
// anything else). Any thread.
int familyOfClass(int c) noexcept;
// The class a family lists its unclassified rows under: 0, 1, 3, 2.
int representativeClass(int family) noexcept;
// The stem filter slot of a class: its own for 0..4, 4 for the crash, 5 beyond.
int filterSlotOfClass(int c) noexcept;

// Rows of one file merged for kit mode: one row per (path, unclassified), the union of
// their stem bits, scored groups first in input order, unscored ones by name and path,
// then the rows without a path. Any thread; allocates.
std::vector<ZemEntry> mergeRowsByFile(const std::vector<ZemEntry>& rows);
ZemEntry makeMergedRow(const ZemEntry& representative, std::uint32_t mask);

// The visible-rows hash's FNV-1a start (not the usual basis) and prime.
inline constexpr std::uint64_t kRowsHashStart = 0x14650fb0739d0383ull;
inline constexpr std::uint64_t kRowsHashPrime = 0x100000001b3ull;

// A kit row's community mark: "UPDATE", or the percent and "%" while it downloads.
struct KitBadge {
    std::string text;
    bool downloading = false;
    bool operator==(const KitBadge&) const = default;
};

// The shell's base holds the kit-mode flag, the batch depth and callback 17,
// `onChanged`.
class LibraryViewModel : public shell::LibraryViewModel {
public:
    LibraryViewModel() = default;
    // Unpairs the partner first.
    ~LibraryViewModel() override;
    LibraryViewModel(const LibraryViewModel&) = delete;
    LibraryViewModel& operator=(const LibraryViewModel&) = delete;

    // --- callbacks, each may be empty (an empty callback is skipped) -------------------
    std::function<void()> onRefreshed;                                   // 0
    std::function<void(std::uint8_t drumType, std::uint32_t bits)> onChipsChanged;  // 1
    std::function<void()> selectFollowUp;                                // 2
    std::function<double()> nextRandom;                                  // 3
    std::function<void(std::int32_t, const ZemEntry&)> auditionCommunityRow;  // 4
    std::function<void(std::int32_t, const ZemEntry&)> openCommunityRow;      // 5
    std::function<void(const std::string& path)> onPathAction;                 // 6
    std::function<void(std::int32_t lane, const ZemEntry&)> loadRow;            // 7
    std::function<bool(const std::string& a, const std::string& b)> sameContent;  // 8
    std::function<void(std::int32_t drumClass, const ZemEntry&, std::int32_t sampleIndex)> previewRow;  // 9
    std::function<void()> stopPreviews;                                  // 10
    std::function<logic::ListPreviewTransport()> previewTransport;        // 11
    std::function<std::uint32_t()> nowMs;                                 // 12
    std::function<bool()> autoPreviewEnabled;                             // 13
    // 14-16: the store's row actions.
    std::function<bool(std::int32_t lane, std::int32_t index, const ZemEntry&)> onStoreRequest;
    std::function<void()> onStoreTick;
    std::function<void(std::int32_t lane, std::int32_t index)> onStoreCancel;
    std::function<void()> onDetailRowChanged;                            // 18
    std::function<void(const std::string& mode)> onViewModeChanged;      // 19
    std::function<void(std::int32_t drumClass, std::int32_t row)> onFavouriteToggled;  // 20

    // --- preview gesture --------------------------------------------------------------
    std::uint8_t previewFlag = 0;
    bool previewArmed = false;
    std::int32_t previewLastMs = 0;
    std::int64_t previewLastKey = -1;

    LibraryViewModel* partner = nullptr;
    bool mapEnabled = true;

    // --- selection ----------------------------------------------------------------------
    std::optional<RowRef> selectionRef;
    bool followRef = false;
    std::optional<RowRef> auxRef;
    std::optional<std::vector<RowRef>> multiSelectionRefs;
    std::string auxText;
    bool revealPending = false;
    std::uint64_t revealSerial = 0;
    bool scrollPending = false;
    std::uint64_t scrollSerial = 0;
    std::optional<RowRef> loadedRef;
    // The ranked list's cache; every reapply marks it stale.
    struct RankedCache {
        bool flag = false;
        bool valid = false;
    } rankedCache;

    // --- rows ---------------------------------------------------------------------------
    std::array<std::vector<ZemEntry>, 6> rows;
    std::array<std::vector<ZemEntry>, 6> communityRows;
    // The feed's per-file records: the index row of each path.
    std::map<std::string, int> fileRecords;
    // The ranked list's community marks by absolute kit path; the editor's update step
    // replaces the map when it changes and repaints the list.
    std::map<std::string, KitBadge> badges;
    std::uint32_t currentClass = 1;
    bool sourceCaptured = false;
    bool appliedMerge = false;
    std::array<std::vector<ZemEntry>, 6> sourceRows;
    std::optional<std::int32_t> familyOverride;
    std::vector<ZemEntry> visibleRows;
    bool notifyPending = false;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> visibleSource;
    bool visibleDirty = true;
    std::int32_t cachedFamily = -1, cachedClass = -1;
    std::uint64_t generation = 0;
    std::int32_t selectedIndex = 0;
    std::optional<std::set<std::int32_t>> multiSelection;
    std::string viewMode = "map";
    std::string searchText;
    std::array<std::uint32_t, 6> filterBits{};
    std::uint32_t allFilterBits = 63;
    bool favouritesOnly = false;

    // --- map ----------------------------------------------------------------------------
    std::array<bool, 6> anchorShown{true, true, true, true, true, true};
    std::optional<std::int32_t> recordedClass;
    std::optional<std::int32_t> batchClass;
    std::array<MapPoint, 6> anchor{};

    // --- store detail -------------------------------------------------------------------
    struct DetailRow {
        std::int32_t drumClass = 1;
        std::int32_t index = -1;
        std::int32_t state = 0;
        std::int32_t count = 0;
    };
    std::optional<DetailRow> detailRow;
    bool detailFlag = true;
    // The store rows the ranked matches list, one list per lane, and the one the store
    // detail shows. State: 0 idle, 1 requested, 2 downloading, 3 installed.
    std::array<std::vector<ZemEntry>, 6> storeRows;
    bool storeDetailOpen = false;
    std::int32_t storeDetailLane = 1;
    std::int32_t storeDetailIndex = -1;
    std::uint8_t storeDetailState = 0;
    std::int32_t storeDetailPercent = 0;
    bool storeOnline = false;
    // A loaded store row goes to the lane the view shows rather than its own.
    bool loadIntoCurrentLane = false;
    std::function<void()> onStoreDetailOpened;
    // The row the store detail shows, or null. Message thread.
    ZemEntry* storeDetailRow();
    // Opens the detail on a store row (nothing for an invalid one or a row without a
    // store id), at the state its row is in. Message thread.
    void openStoreDetail(std::int32_t lane, std::int32_t index);
    // Closes the detail; a request not yet started is cancelled, a download goes on.
    void closeStoreDetail();
    // Loads the shown row into a lane (only an available one), then closes the detail.
    void loadStoreDetailRow();
    // Where store row `index` of a lane is among the visible rows of the shown drum
    // family; -1 when it is not there.
    std::int32_t rowScore(std::int32_t lane, std::int32_t index);
    // Previews a visible row (not a store row that is not in the library yet).
    void previewRankedRow(std::int32_t index, std::int32_t variant);
    // Lists again and notifies (or marks the notification pending while batched).
    void refreshRanked();

    // --- reading rows ---------------------------------------------------------------------
    int effectiveFamily() const noexcept;
    int primaryClass() const noexcept;
    void ensureVisibleRows();
    std::vector<std::int32_t> visibleOrder();
    // Cached until the visible rows or the generation change.
    std::uint64_t visibleRowsHash();
    bool passesFilters(const ZemEntry& row, std::int32_t rowClass) const;
    std::int32_t visibleIndexOf(std::uint32_t drumClass, std::int32_t rowIndex) const;
    std::optional<RowRef> refAt(std::int32_t visibleIndex);
    // A row index into classRows, or -1.
    std::int32_t findRow(const std::vector<ZemEntry>& classRows, const RowRef& ref, bool unambiguous,
                         bool loose) const;
    // The listed row at a visible index, or null (no fallback past the visible rows).
    const ZemEntry* visibleRowAt(std::int32_t visibleIndex);
    // Where visible row i lives in rows, worked out without building the visible rows;
    // absent outside them.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> sourceOfVisible(std::int32_t visibleIndex) const;
    // The class of a visible row (the current class past the end).
    std::int32_t classOfVisible(std::int32_t visibleIndex) const;

    // --- changing state -------------------------------------------------------------------
    void refresh(bool reselectFromIndex, bool rebuildMultiRefs);
    void reapply();
    void setViewMode(const std::string& mode);
    void mirrorInto(LibraryViewModel& target);
    void resolveSelection();
    bool revealSelection();
    // Replaces a class's community rows (each marked a community row); an equal list
    // changes nothing, a change notifies.
    void setCommunityRows(int drumClass, std::vector<ZemEntry> entries);
    // Runs the notification now, or marks it pending while batched.
    void notify();
    // Lowers the batch depth; at 0 a pending notification runs once.
    void endBatch();

    // --- kit-mode file merge --------------------------------------------------------------
    bool applyFileMerge();
    // Stores the flag; when the lists regroup, reapplies.
    void setKitMode(bool kit) override;
    void captureSourceRows();

    // --- row actions ----------------------------------------------------------------------
    void selectRow(std::int32_t visibleIndex, std::uint8_t source);
    void runSelectFollowUp();
    void loadSelectedRow();
    bool autoPreviewAllowed(const ZemEntry& row, std::uint8_t source, std::int32_t visibleIndex);
    void previewAt(std::int32_t visibleIndex, std::int32_t idOverride);
    void toggleFavourite(std::int32_t visibleIndex);
    void applyFavourite(const std::string& path, bool favourite);
    void selectPath(const std::string& path, std::uint64_t id, bool hasId, bool keepIdForSamePath);
    struct Lookup {
        bool found = false;
        std::int32_t drumClass = 0;
    };
    Lookup lookupRow(std::int32_t drumClass, const RowRef& ref) const;
    void showFamilyOf(std::int32_t drumClass);
    void pinDetailRow(std::int32_t drumClass, std::int32_t index);

    // Expires with the model: work finished elsewhere checks it before writing here.
    const std::shared_ptr<const bool> lifetime = std::make_shared<const bool>(true);

    // sameContent calls made so far (each lookup makes at most 4).
    std::uint64_t sameContentCalls = 0;

private:
    // The tail shared by reapply, applyFavourite and selectPath: merge, mark stale,
    // resolve, reveal, notify.
    void applyTail();
    std::int32_t findWithFallback(const std::vector<ZemEntry>& classRows, const RowRef& ref, bool unambiguous) const;
    void rebuildLassoFrom(const std::vector<RowRef>& refs);
    std::uint64_t hashCache = 0;
    bool hashValid = false;
    std::uint64_t hashGeneration = 0;
};

// --- ranked list keys and scroll clamp ---------------------------------------------------

// A listed row's identity, independent of its position.
struct RankedRowKey {
    std::int32_t drumClass = -1;
    std::string path;
    std::string name, secondary;  // only for rows without a path
    std::optional<std::uint64_t> id;
};

RankedRowKey rowAt(LibraryViewModel& model, std::int32_t visibleIndex);

// What dragging a listed row out carries: its file, articulation (1..16, else 0),
// drum type (5 for an unclassified row) and name; empty for a row without a file or
// one that pins on select, or an index outside the visible rows.
logic::ZemDrag zemDragAt(LibraryViewModel& model, std::int32_t visibleIndex);
bool sameRankedRow(const RankedRowKey& a, const RankedRowKey& b);

// What the clamp needs of a ranked list; the list keeps it.
struct RankedScroll {
    int width = 0, height = 0;
    bool header = false;
    int rowExtent = 34, rowPitch = 34;
    int topPadding = 0, bottomPadding = 0;
    // The height at the list's foot a card lies over: a row brought into view stays above it.
    int footCover = 0;
    int scroll = 0;
    std::uint64_t lastHash = 0;
    std::optional<RankedRowKey> selectedKey;
};

// Keeps the scroll inside the content and brings the selection into view (at the
// top with selectMode); true when the selected row is listed. The caller repaints
// and clamps its partner.
bool clampScrollToSelection(LibraryViewModel& model, RankedScroll& list, bool selectMode);

}  // namespace kv6::ui::library
