/*
 * Shows samples as a scrolling list ranked by similarity, and turns mouse, wheel and keys into
 * selecting, loading, previewing, dragging out and deleting. The rows come from `library` when it
 * is set, otherwise from the plain `model`, and most accessors branch on that; visibleOf
 * translates a list position into a library row. Selecting a row does not load it at once: it arms
 * a fence, the paint that shows the selection lets the fence fire, and its callback runs the load
 * and the preview. Positions may shift under a re-rank, so whatever outlives one event is
 * remembered by row key. The pixel offset `scroll` is shared by painting, paging and hit testing,
 * and clampScroll brings it back into range.
 */
#include "ui/library/panes/RankedMatchPane.h"

#include "ui/library/panes/MapDotScene.h"

#include "library/core/Names.h"
#include "runtime/DiagLog.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/K6ViewTabs.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kv6::ui::library {

namespace logic {

// A press only arms the drag; dragMoved starts it later. Any earlier arming is dropped first, so a
// refused press cannot start a drag with an old payload. Refused are an empty path, an extension
// that is neither zem nor audio, and a missing startDrag handler.
bool DragOutArm::arm(const ZemDrag& what, std::function<void()> start)
{
    armed = false;
    const std::string ext = lib::libraryLowerExtension(what.path);
    if (!startDrag || what.path.empty() || (ext != "zem" && !lib::isLibraryAudioExtension(ext)))
        return false;
    payload = what;
    onStart = std::move(start);
    armed = true;
    return true;
}

// Returns true once a drag runs, which tells the caller to leave the movement alone. The drag
// begins when the pointer leaves the component, so small movements within the list remain a click.
bool DragOutArm::dragMoved(juce::Component& component, const juce::MouseEvent& e)
{
    if (dragging)
        return true;
    if (!armed || component.getLocalBounds().contains(e.getPosition()))
        return false;
    armed = false;
    dragging = true;
    // The callback is moved out before it runs, so it fires once per press. It runs ahead of
    // startDrag, which lets the pane restore its earlier selection before the drag takes over.
    if (auto start = std::move(onStart)) {
        onStart = nullptr;
        start();
    }
    startDrag(payload, &component);
    return true;
}

// Turns a wheel event into whole pixels and carries the fraction to the next one. With rows of 34
// and a smooth delta of 0.01 the step is -4.76: the list moves 4 up and -0.76 stays, so the next
// equal event gives -5.52 and moves 5.
void wheelScroll(int& scroll, float& remainder, float deltaY, bool smooth, int rowHeight, int maxScroll)
{
    // A delta that is not finite counts as no movement, because converting it to int below would
    // be undefined.
    const float dy = std::isfinite(deltaY) ? deltaY : 0.0f;
    float s = -14.0f * rowHeight * dy + remainder;
    // A notched wheel moves at least one row: with rows of 34 a delta of -0.05 gives 23.8 and is
    // raised to 34. A zero delta is left out, so it cannot cause a jump.
    if (dy != 0.0f && !smooth && std::abs(s) < rowHeight)
        s = dy < 0.0f ? static_cast<float>(rowHeight) : static_cast<float>(-rowHeight);
    const float whole = std::trunc(s);
    remainder = s - whole;
    const int target = scroll + static_cast<int>(whole);
    scroll = std::clamp(target, 0, std::max(0, maxScroll));
    // At either end the fraction is thrown away, so pushing against the edge does not build up
    // movement.
    if (scroll != target)
        remainder = 0.0f;
}

void DragOutArm::reset()
{
    armed = dragging = false;
    onStart = nullptr;
}

}  // namespace logic

namespace panes {

namespace {

const widgets::FontSpec kRowFont{14.0f, 400, 0.0f};
const widgets::FontSpec kPercentFont{13.0f, 700, 0.0f};
const widgets::FontSpec kHeaderFont{11.0f, 800, 0.0f};
const widgets::FontSpec kPagerFont{12.0f, 700, 0.0f};
// How long the scrollbar stays visible after the last scroll when the pointer is not over the
// pane.
constexpr double kScrollbarHoldMs = 900.0;

double clockMs() { return juce::Time::getMillisecondCounterHiRes(); }

int textWidthOf(const widgets::FontSpec& spec, const juce::String& text)
{
    return static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(spec), text.toRawUTF8()).width));
}

// The lane order's drum type of a row's class: the hi-hat and both cymbal lanes share 4.
int dragTypeOf(int drumType) { return drumType >= 0 && drumType <= 4 ? drumType : 5; }

}  // namespace

RankedPane::RankedPane(edit::IndexListModel& listModel) : model(listModel)
{
    setTitle("Ranked samples");
    setName("Library ranked");
    setWantsKeyboardFocus(true);
    fence.owner = this;
    // The weak pointer tells whether the pane still exists when the fence fires; `this` may be
    // used only after that check.
    fence.callback = [weak = std::weak_ptr<bool>(alive), this] {
        if (!weak.lock())
            return;
        // Must come before runSelectFollowUp, which loads whatever is selected at that moment. The
        // trace between them therefore records the row that will be loaded.
        reselectFencedRow();
        if (onTrace)
            onTrace(diag::formatEvent(0x0779, diag::EventValues{}
                                                  .add(traceId)
                                                  .add(fence.reason)
                                                  .addReal(fence.elapsedMs)
                                                  .add(selectedIndex())));
        runSelectFollowUp();
    };
    searchBox.setPlaceholder("Search samples");
    searchBox.onTextChanged = [this](const juce::String& t) { searchEdited(t); };
    // Added hidden; resized shows the search field in the paged layout.
    addChildComponent(searchBox);
}

RankedPane::~RankedPane()
{
    *alive = false;
    // Timers and callbacks are cut here, so none of them reaches the pane while its members are
    // being destroyed.
    fence.stopTimer();
    fence.callback = nullptr;
    searchBox.onTextChanged = nullptr;
    stopTimer();
}

// The paged layout gives up 98: 62 above the rows for header and search field, and 36 below for
// the pager. Unpaged, the full height counts, while listHeight leaves out the 28 high header.
int RankedPane::viewHeight() const { return paged ? std::max(0, getHeight() - 98) : getHeight(); }

int RankedPane::maxScroll() const
{
    return std::max(0, rowCount() * rowHeight + topPad + bottomPad - viewHeight());
}

// Counts whole rows at a pitch of 34: a view of 340 holds 10. At least 1, because pageCount and
// currentPage divide by it.
int RankedPane::rowsPerPage() const { return std::max(1, viewHeight() / 34); }

int RankedPane::pageCount() const
{
    const int r = rowsPerPage();
    // Rounds up: 25 rows at 10 a page make (25 + 9) / 10 = 3 pages. An empty list still has one
    // page.
    return std::max(1, (rowCount() + r - 1) / r);
}

int RankedPane::currentPage() const
{
    if (!paged)
        return 0;
    const int last = pageCount() - 1;
    // The bottom of the list counts as the last page, since the scroll limit can come before that
    // page's first row. With 25 rows of 34, a view of 340 and no padding, scroll stops at 510,
    // which is row 15, and dividing alone would report the second page.
    if (maxScroll() > 0 && scroll >= maxScroll())
        return last;
    // Adding half a row rounds to the nearest row, so a list scrolled a few pixels short of a page
    // start already counts as on that page.
    return std::min(last, ((scroll + 17) / 34) / rowsPerPage());
}

// Takes zero-based pages and returns the labels counted from 1: arrows outside, the first and last
// page, and d neighbours on both sides of c. For c 5, last 9 and d 1 the pages are 0, 4, 5, 6, 9,
// shown as 1 … 5 6 7 … 10.
std::vector<juce::String> RankedPane::pagerItems(int c, int last, int d)
{
    std::vector<int> pages{0, last};
    for (int p = c - d; p <= c + d; ++p)
        if (p >= 0 && p <= last)
            pages.push_back(p);
    std::sort(pages.begin(), pages.end());
    // The first, last and neighbouring pages overlap near the ends, and with a single page they
    // are the same one.
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    std::vector<juce::String> items{juce::String::fromUTF8("\xe2\x80\xb9")};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0 && pages[i] != pages[i - 1] + 1)
            items.push_back(juce::String::fromUTF8("\xe2\x80\xa6"));
        items.push_back(juce::String(pages[i] + 1));
    }
    items.push_back(juce::String::fromUTF8("\xe2\x80\xba"));
    return items;
}

int RankedPane::listHeight() const { return paged ? std::max(0, getHeight() - 98) : std::max(0, getHeight() - 28); }

// Gives -1 outside the rows' area, but may return a position past the last row, so callers compare
// it with rowCount. mouseDown uses that to recognise a press on empty space. The 4 pixel gap under
// a row belongs to that row: 40 below the top at scroll 30 is 70 / 34, row 2.
int RankedPane::positionAt(int y) const
{
    const int top = listTop();
    const int h = listHeight();
    if (y < top || y >= top + h)
        return -1;
    return (y - top + scroll) / 34;
}

// Boxes are 30 high at a pitch of 34. The result may lie partly or fully outside the visible area;
// paint clips it and updateHoverName checks for it.
juce::Rectangle<int> RankedPane::rowBox(int i) const
{
    return {8, listTop() + 34 * i - scroll, std::max(0, getWidth() - 16), 30};
}

namespace {

// A row's columns from the right: the heart, a gap, the percentage, a gap, the name.
struct RowColumns {
    juce::Rectangle<int> glyph, percent, name;
};

// Cuts the columns off from the right edge. At width 300 the heart takes 268 to 288, the
// percentage 218 to 262, and the name is left with 18 to 210. In a narrow pane later columns
// shrink to nothing instead of getting a negative width.
RowColumns rowColumns(juce::Rectangle<int> box, int width)
{
    const int inner0 = std::min(width - 12, 18);
    int right = width - 12;
    const auto cut = [&](int w) {
        const int take = std::clamp(w, 0, std::max(0, right - inner0));
        right -= take;
        return juce::Rectangle<int>(right, box.getY(), take, 30);
    };
    RowColumns c;
    c.glyph = cut(20);
    cut(6);
    c.percent = cut(44);
    cut(6);
    c.name = {std::min(right, 20) - 2, box.getY(), std::max(0, right - 20), 30};
    return c;
}

}  // namespace

namespace {

const widgets::FontSpec kBadgeFont{10.5f, 800, 0.0f};

// The badge of a label in a name area, and the name area left of it.
std::optional<RankedPane::Badge> layoutBadge(const juce::String& label, juce::Rectangle<int>& name)
{
    if (label.isEmpty())
        return std::nullopt;
    const int t = static_cast<int>(std::ceil(widgets::textWidth(widgets::makeFont(kBadgeFont), label.toRawUTF8()).width));
    const int w = name.getWidth(), h = name.getHeight();
    // The badge is dropped when it would leave less than 42 for the name, and the name area then
    // stays untouched. A label of 40 in a name area of 192 gives a badge 52 wide and a name of
    // 134, with 6 between them.
    if (t <= 0 || w - (t + 12) < 42)
        return std::nullopt;
    RankedPane::Badge b;
    b.box = {name.getX() + w - t - 12, name.getY() + (h - std::min(h, 18)) / 2, t + 12, std::min(h, 18)};
    b.label = label;
    name.setWidth(w - t - 18);
    return b;
}

}  // namespace

int RankedPane::rowCount() const
{
    if (library == nullptr)
        return static_cast<int>(model.rows.size());
    // The cap keeps the conversion to int in range.
    return static_cast<int>(std::min<std::size_t>(listedOrder().size(), 1u << 30));
}

// A position off the list gives an empty row of type 5 instead of failing. A negative score means
// that no match is known, and paint shows a dash for it; a library percentage of 73 becomes 0.73.
RankedPane::RowData RankedPane::rowData(int i) const
{
    static const std::string none;
    if (library != nullptr) {
        const int v = visibleOf(i);
        const ZemEntry* row = library->visibleRowAt(v);
        if (row == nullptr)
            return {none, none, 5, false, -1.0};
        return {row->path, row->name, static_cast<int>(library->classOfVisible(v)), row->isFavourite,
                row->matchPercent >= 0 ? row->matchPercent / 100.0 : -1.0};
    }
    if (i < 0 || i >= static_cast<int>(model.rows.size()))
        return {none, none, 5, false, -1.0};
    const auto& row = model.rows[static_cast<std::size_t>(i)];
    return {row.path, row.name, row.drumType, row.favourite, row.score};
}

// The library stores its selection as a visible row, so it is translated into a list position
// here. The binary search needs the order ascending. With {0, 2, 5}, row 5 is at position 2, while
// row 3 finds 5, which differs, and gives -1: selected but not listed.
int RankedPane::selectedIndex() const
{
    if (library == nullptr)
        return model.selectedRow;
    const std::vector<std::int32_t>& order = listedOrder();
    const auto it = std::lower_bound(order.begin(), order.end(), library->selectedIndex);
    return it != order.end() && *it == library->selectedIndex ? static_cast<int>(it - order.begin()) : -1;
}

const std::vector<std::int32_t>& RankedPane::listedOrder() const
{
    // Taken again after every reapply of the model (it clears the ranked list's cache,
    // which this pane owns and marks valid), a rebuild of its visible rows, and any change
    // of the rows' generation or of the filters' inputs made without a reapply: the
    // search, the favourites switch, the stem filters and the lasso.
    const bool rebuilt = library->visibleDirty;
    // visibleDirty is read before this call, so a rebuild that happens here still counts as one.
    library->ensureVisibleRows();
    MapKey k;
    k.add(library->generation);
    k.add(static_cast<std::uint64_t>(library->visibleRows.size()));
    k.add(library->searchText);
    k.add(library->favouritesOnly);
    k.add(static_cast<std::uint64_t>(library->currentClass));
    k.add(static_cast<std::uint64_t>(library->allFilterBits));
    for (const std::uint32_t bits : library->filterBits)
        k.add(static_cast<std::uint64_t>(bits));
    // The presence of a lasso is hashed separately, so an empty lasso and no lasso give different
    // keys.
    k.add(library->multiSelection.has_value());
    if (library->multiSelection)
        for (const std::int32_t v : *library->multiSelection)
            k.add(static_cast<int>(v));
    if (rebuilt || !library->rankedCache.valid || !listedValid || k.value() != listedFor) {
        // The list is refilled in place, so a reference returned earlier shows the new order from
        // here on. Positions taken from it before must not be reused.
        listed = library->visibleOrder();
        listedFor = k.value();
        listedValid = true;
        library->rankedCache.valid = true;
    }
    return listed;
}

// Without a library, positions and rows are the same and the value passes through unchecked. With
// one, a position off the list becomes -1.
int RankedPane::visibleOf(int position) const
{
    if (library == nullptr)
        return position;
    const std::vector<std::int32_t>& order = listedOrder();
    return position >= 0 && position < static_cast<int>(order.size()) ? order[static_cast<std::size_t>(position)] : -1;
}

// With a library, an index off the list clears the selection, because visibleOf turns it into -1.
// The plain model stores the index as given, so callers check the range first.
void RankedPane::setSelectedIndex(int index)
{
    if (library == nullptr) {
        model.selectedRow = index;
        return;
    }
    // The model holds the selection by reference, so it survives a re-rank.
    library->selectedIndex = visibleOf(index);
    library->refresh(true, true);
}

std::optional<RankedPane::Badge> RankedPane::badgeAt(int i) const
{
    if (i < 0 || i >= rowCount())
        return std::nullopt;
    const std::string& path = rowData(i).path;
    if (library != nullptr) {  // the row carries the record's label
        const ZemEntry* row = library->visibleRowAt(visibleOf(i));
        if (path.empty() || row == nullptr)
            return std::nullopt;
        juce::Rectangle<int> name = rowColumns(rowBox(i), getWidth()).name;
        // A community mark (an update, a download under way) wins over the label.
        if (const auto mark = library->badges.find(path); mark != library->badges.end()) {
            auto badge = layoutBadge(juce::String::fromUTF8(mark->second.text.c_str()), name);
            if (badge)
                badge->busy = mark->second.downloading;
            // Returned even when the mark did not fit, so a narrow row shows no badge rather than
            // falling back to the label.
            return badge;
        }
        return layoutBadge(juce::String::fromUTF8(row->label.c_str()), name);
    }
    if (path.empty() || !model.snapshot)
        return std::nullopt;
    const lib::IndexSnapshot s = model.snapshot();
    if (s.records == nullptr)
        return std::nullopt;
    // The binary search relies on the snapshot's records being sorted by path. A path that is not
    // among them simply gets no badge.
    const auto it = std::lower_bound(s.records->begin(), s.records->end(), path,
                                     [](const lib::IndexRecord& r, const std::string& p) { return r.path < p; });
    if (it == s.records->end() || it->path != path)
        return std::nullopt;
    juce::Rectangle<int> name = rowColumns(rowBox(i), getWidth()).name;
    return layoutBadge(juce::String::fromUTF8(it->label.c_str()), name);
}

// Shortens the name by the same rule as paint, so updateHoverName measures against the width the
// text was really drawn in.
juce::Rectangle<int> RankedPane::nameArea(int i) const
{
    juce::Rectangle<int> name = rowColumns(rowBox(i), getWidth()).name;
    if (const auto b = badgeAt(i))
        name.setWidth(b->box.getX() - 6 - name.getX());
    return name;
}

// Offers the full name only for a hovered row whose name is cut off and whose name area lies
// wholly in view. In every other case a name still showing is dismissed, so callers can run this
// after any movement.
void RankedPane::updateHoverName()
{
    if (mouseInside && hoverIndex >= 0 && hoverIndex < rowCount()) {
        const juce::String text = juce::String::fromUTF8(rowData(hoverIndex).name.c_str());
        const juce::Rectangle<int> area = nameArea(hoverIndex);
        const juce::Font font = widgets::makeFont(kRowFont);
        const bool cut = widgets::textWidth(font, text.toRawUTF8()).width > static_cast<float>(area.getWidth()) + 0.5f;
        const bool inView = area.getX() >= 0 && area.getY() >= listTop() && area.getRight() <= getWidth() &&
                            area.getBottom() <= listTop() + listHeight();
        if (cut && inView) {
            widgets::findHoverNameHost(this, area, area, text, font,
                                       Theme::get().colour(textBright).getARGB());
            return;
        }
    }
    widgets::K6HoverName::dismissFor(this);
}

// Has to run before scroll is used once rows or sizes may have changed. Painting, resizing,
// presses, the wheel and the page keys call it for that reason.
void RankedPane::clampScroll()
{
    if (library != nullptr) {
        // Over the library's model the visible rows' hash tells a new list: it starts at its top.
        const std::uint64_t hash = library->visibleRowsHash();
        if (hash != scrollHash) {
            scrollHash = hash;
            scroll = 0;
        }
        scroll = std::clamp(scroll, 0, maxScroll());
        return;
    }
    // A new list starts at its top: one rebuilt, or one of another length.
    const std::pair<std::uint64_t, std::size_t> list{library != nullptr ? library->generation : model.rowsGeneration,
                                                     static_cast<std::size_t>(rowCount())};
    if (list != scrollFor) {
        scrollFor = list;
        scroll = 0;
    }
    scroll = std::clamp(scroll, 0, maxScroll());
}

RankedPane::Item RankedPane::rowAt(int i) const
{
    if (i < 0 || i >= rowCount())
        return {};
    const RowData row = rowData(i);
    return {row.drumType, row.path, row.name};
}

// Brings the other list to the same place: the partner scrolls to the first row in view here that
// it also lists. It tries downward from that row, then upward: from row 10 it goes 10, 11 and on
// to the end, then 9, 8 and so on. scrollToItem does not sync back, so the two lists cannot drive
// each other in a loop.
void RankedPane::syncPartnerScroll()
{
    RankedPane* other = partner.getComponent();
    if (other == nullptr || other == this)
        return;
    const int n = rowCount();
    if (n == 0)
        return;
    clampScroll();
    const int first = std::min(n - 1, scroll / 34);
    for (int i = first; i < n; ++i)
        if (other->scrollToItem(rowAt(i)))
            return;
    for (int i = first - 1; i >= 0; --i)
        if (other->scrollToItem(rowAt(i)))
            return;
}

bool RankedPane::scrollToItem(const Item& item)
{
    if (item.path.empty())
        return false;
    for (int i = 0; i < rowCount(); ++i) {
        if (rowAt(i) != item)
            continue;
        clampScroll();
        // Puts the row at the top of the view, or as near to it as the end of the list allows.
        scroll = std::min(maxScroll(), i * 34);
        repaint();
        return true;
    }
    return false;
}

// Prolongs the time the scrollbar is shown. The timer repaints until the deadline, as otherwise
// nothing would redraw the pane to make the bar disappear.
void RankedPane::touchScrollbar()
{
    scrollbarDeadline = clockMs() + kScrollbarHoldMs;
    startTimer(120);
}

void RankedPane::timerCallback()
{
    // The tick that stops the timer still repaints below, and this last paint is the one that
    // leaves the bar out.
    if (clockMs() >= scrollbarDeadline)
        stopTimer();
    repaint();
}

// Copies the pane's geometry and scroll state into a RankedScroll, lets the shared function
// decide, and takes the result back. Works only over the library; the overload without arguments
// also covers the plain model.
bool RankedPane::clampScrollToSelection(bool alsoPartner, bool selectMode)
{
    if (library == nullptr)
        return false;
    RankedScroll list;
    list.width = getWidth();
    list.height = getHeight();
    list.header = paged;
    list.rowExtent = rowHeight;
    list.rowPitch = 34;
    list.topPadding = topPad;
    list.bottomPadding = bottomPad;
    list.footCover = cardCover;
    list.scroll = scroll;
    list.lastHash = scrollHash;
    if (rememberedKeyValid)
        list.selectedKey = rememberedKey;
    const bool listed = kv6::ui::library::clampScrollToSelection(*library, list, selectMode);
    // No room: nothing was looked at, so nothing is taken over.
    if (list.width > 0 && (paged ? list.height - 98 : list.height - 28) > 0) {
        scroll = list.scroll;
        scrollHash = list.lastHash;
        rememberedKeyValid = list.selectedKey.has_value();
        if (list.selectedKey)
            rememberedKey = *list.selectedKey;
        repaint();
    }
    if (alsoPartner)
        if (RankedPane* other = partner.getComponent(); other != nullptr && other != this)
            other->clampScrollToSelection(false, false);
    return listed;
}

// With a last shown serial of 4 and a current one of 5, a scroll serial of 5 asks for the top of
// the list; a scroll serial of 3 leaves it to `changed` and revealScroll.
void RankedPane::bringSelectionIntoView(bool changed)
{
    // A hidden pane leaves scrollPending set, and visibilityChanged tries again once the pane is
    // shown.
    if (library == nullptr || library->viewMode == "browser" || !isVisible())
        return;
    // A reveal the model completed since the last one shown scrolls to the top when it asked
    // for a scroll; otherwise only a row the list scrolled to the top before and that came
    // back under a new list goes to the top again.
    const bool selectMode = library->revealSerial == lastRevealSerial
                                ? changed && revealScroll
                                : library->revealSerial == library->scrollSerial || (changed && revealScroll);
    // The request counts as done only when the shared function reports success. Otherwise the
    // flags stay, and the next paint, resize or sync repeats the attempt.
    if (clampScrollToSelection(false, selectMode)) {
        scrollPending = false;
        revealScroll = false;
        lastRevealSerial = library->revealSerial;
    }
}

void RankedPane::bringIntoViewIfPending()
{
    if (library != nullptr && (scrollPending || library->revealSerial != lastRevealSerial))
        bringSelectionIntoView(scrollPending);
}

void RankedPane::refreshRows()
{
    if (beforeSync)
        beforeSync();
    syncFromModel();
}

void RankedPane::visibilityChanged() { bringIntoViewIfPending(); }

// For the plain model this moves the list no further than needed. With a view of 340 and scroll 0,
// row 12 ends at 442, so scroll becomes 102 and the row sits at the lower edge; a row already in
// full view changes nothing.
void RankedPane::clampScrollToSelection()
{
    if (library != nullptr) {
        clampScrollToSelection(false, false);
        return;
    }
    clampScroll();
    const int i = selectedIndex();
    if (i < 0 || i >= rowCount())
        return;
    const int view = (paged ? std::max(0, getHeight() - 98) : std::max(0, getHeight() - 28));
    if (34 * i < scroll)
        scroll = 34 * i;
    else if (34 * i + 34 > scroll + view)
        scroll = 34 * i + 34 - view;
    scroll = std::clamp(scroll, 0, maxScroll());
}

// Takes over what changed in the model: search text, lasso count and selection. The selection is
// compared with the last one seen, so a sync that changes nothing repaints without pulling the
// list back to the selected row while the user is scrolling.
void RankedPane::syncFromModel()
{
    const juce::String text = juce::String::fromUTF8((library != nullptr ? library->searchText : model.searchText).c_str());
    // Written only when it differs, so a sync that was caused by typing leaves the field alone.
    if (searchBox.text != text)
        searchBox.setTextQuietly(text);
    // Where the owner narrows through the model, the model's lasso is the count.
    if (onLassoCleared)
        lassoCount = library != nullptr ? (library->multiSelection ? static_cast<int>(library->multiSelection->size()) : 0)
                                        : static_cast<int>(model.lassoPaths.size());
    if (library != nullptr) {
        const RankedRowKey key = kv6::ui::library::rowAt(*library, library->selectedIndex);
        const std::uint64_t hash = library->visibleRowsHash();
        bool changed = false;
        if (sameRankedRow(key, lastKey) && hash == lastHash) {
            // Same row and same list, but an earlier attempt to show it failed, so it is tried
            // again. A new reveal serial also gets past the early return.
            if (scrollPending) {
                changed = true;
            } else if (library->revealSerial == lastRevealSerial) {
                repaint();
                return;
            }
        } else {
            // True when the row remembered from an earlier scroll is selected again under a
            // different list. This must be worked out before lastHash is overwritten just below.
            revealScroll = rememberedKeyValid && !key.path.empty() && sameRankedRow(key, rememberedKey) && hash != lastHash;
            lastKey = key;
            lastHash = hash;
            scrollPending = true;
            changed = true;
        }
        bringSelectionIntoView(changed);
        repaint();
        return;
    }
    const int i = selectedIndex();
    const std::string selected = i >= 0 && i < rowCount() ? rowData(i).path : std::string();
    if (selected != lastSelectedPath) {
        lastSelectedPath = selected;
        scrollPending = true;
    }
    clampScroll();
    // While the pane is not on screen the flag stays set, and a later sync does the scrolling.
    if (scrollPending && isShowing()) {
        clampScrollToSelection();
        scrollPending = false;
    }
    repaint();
}

void RankedPane::resized()
{
    searchBox.setBounds(8, 31, std::max(0, getWidth() - 16), 28);
    searchBox.setVisible(paged);
    clampScroll();
    bringIntoViewIfPending();
}

// --- painting -------------------------------------------------------------------------------

void RankedPane::paint(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    const int W = getWidth();
    // A reveal still waiting is handled before the rows are drawn, and the clamp after it
    // guarantees a valid offset for this paint.
    bringIntoViewIfPending();
    clampScroll();
    if (!flat)
        widgets::paintRoundedBox(g, bgPanel, border, getLocalBounds().toFloat(), static_cast<float>(theme.radiusCard));
    const juce::String stem = lassoCount > 0 ? juce::String() : outsideLibraryStem();
    if (const juce::String hint = activeKitModeHint(); hint.isNotEmpty()) {
        g.setColour(theme.colour(textMuted));
        g.setFont(widgets::makeFont({13.0f, 400, 0.0f}));
        g.drawText(hint, juce::Rectangle<int>(18, 0, std::max(0, W - 36), 28), juce::Justification::centredLeft, true);
    } else if (stem.isNotEmpty() && W >= 37) {
        // "<kit> is outside your library.": the stem shortened first, the suffix after it.
        const juce::Font font = widgets::makeFont({13.0f, 400, 0.0f});
        const juce::String suffix = " is outside your library.";
        const int A = W - 36;
        const int stemW = textWidthOf({13.0f, 400, 0.0f}, stem), suffixW = textWidthOf({13.0f, 400, 0.0f}, suffix);
        // The suffix keeps its full width while the stem still has 40 left. With A 200, stem 150
        // and suffix 130 the stem gets 70; with A 150 it gets 40 and the suffix is cut to 110.
        const int shown = std::min({stemW, A, std::max(A - suffixW, std::min(stemW, 40))});
        g.setFont(font);
        g.setColour(theme.colour(textBright));
        g.drawText(stem, juce::Rectangle<int>(18, 0, shown, 28), juce::Justification::centredLeft, true);
        g.setColour(theme.colour(textMuted));
        g.drawText(suffix, juce::Rectangle<int>(18 + shown, 0, std::min(A - shown, suffixW), 28),
                   juce::Justification::centredLeft, true);
    } else {
        g.setColour(theme.colour(textMuted));
        g.setFont(widgets::makeFont(kHeaderFont));
        g.drawText(headerLabel(), juce::Rectangle<int>(18, 0, std::max(0, W - 60), 28),
                   juce::Justification::centredLeft, false);
    }
    if (lassoCount > 0) {
        // The lasso's close glyph.
        g.setColour(theme.colour(accent));
        // The box W - 40, 4, 20 x 20 is the one mouseDown tests, so the two must change together.
        g.fillPath(widgets::makeIconPath(static_cast<int>(widgets::IconKind::cross),
                                         juce::Rectangle<float>(static_cast<float>(W - 40), 4.0f, 20.0f, 20.0f), 20.0f));
    }
    {
        juce::Graphics::ScopedSaveState save(g);
        // Rows cut by the scroll offset would otherwise paint over the header and the pager.
        g.reduceClipRegion(0, listTop(), W, listHeight());
        const int n = rowCount();
        const int first = std::clamp((scroll - topPad) / 34, 0, n);
        // The two extra rows cover those that are partly visible at the upper and lower edge.
        const int end = std::min(n, first + viewHeight() / 34 + 2);
        const float radius = static_cast<float>(std::min(15, theme.radiusControl));
        for (int i = first; i < end; ++i) {
            const RowData row = rowData(i);
            const auto box = rowBox(i);
            // The selection's look wins over the hover look when a row has both.
            if (i == selectedIndex()) {
                widgets::paintRoundedBox(g, bgRaised, border, box.toFloat(), radius);
            } else if (mouseInside && i == hoverIndex) {
                g.setColour(theme.colour(bgRaised));
                g.fillRoundedRectangle(box.toFloat(), radius);
            }
            const auto [glyph, percent, name] = rowColumns(box, W);
            g.setColour(theme.colour(row.favourite ? bad : textMuted));
            g.fillPath(widgets::makeIconPath(static_cast<int>(widgets::IconKind::heart), glyph.toFloat(), 12.0f));
            // A score of 0.734 shows as 73%, and a negative one as a dash.
            const juce::String pct = row.score >= 0.0
                                         ? juce::String(static_cast<int>(std::lround(row.score * 100.0))) + "%"
                                         : juce::String::fromUTF8("\xe2\x80\x94");
            g.setColour(theme.colour(textBright));
            g.setFont(widgets::makeFont(kPercentFont));
            g.drawText(pct, percent, juce::Justification::centredRight, false);
            juce::Rectangle<int> nameBox = name;
            if (const auto badge = badgeAt(i)) {
                nameBox.setWidth(badge->box.getX() - 6 - nameBox.getX());
                const juce::Rectangle<float> pill = badge->box.toFloat().reduced(0.5f);
                g.setColour(theme.colour(badge->busy ? border : accent));
                g.drawRoundedRectangle(pill, std::min(pill.getHeight() / 2.0f, static_cast<float>(theme.radiusPill)), 1.0f);
                g.setColour(theme.colour(badge->busy ? text : textBright));
                g.setFont(widgets::makeFont(kBadgeFont));
                g.drawText(badge->label, badge->box, juce::Justification::centred, false);
            }
            g.setColour(theme.colour(textBright));
            g.setFont(widgets::makeFont(kRowFont));
            g.drawText(juce::String::fromUTF8(row.name.c_str()), nameBox, juce::Justification::centredLeft, true);
        }
    }
    if (paged)
        paintPager(g);
    const int viewH = viewHeight();
    // Drawn only when the rows overflow, and then while the pointer is inside, the thumb is held
    // or the time set by touchScrollbar has not run out.
    if (const float T = thumbLength(); T > 0.0f && (mouseInside || thumbGrab >= 0.0f || clockMs() < scrollbarDeadline)) {
        {
            const float oy = paged ? 62.0f : 0.0f;
            g.setColour(theme.colour(border).withAlpha(static_cast<juce::uint8>(0x40)));
            g.fillRoundedRectangle(W - 6.5f, oy + 3.0f, 3.0f, viewH - 6.0f, 1.5f);
            const int ms = std::max(1, maxScroll());
            g.setColour(theme.colour(borderSoft).withAlpha(static_cast<juce::uint8>(0x99)));
            // The thumb's place is the scrolled share of the free track. mouseDown repeats this
            // formula to find the thumb, and mouseDrag inverts it.
            g.fillRoundedRectangle(W - 8.0f, oy + (viewH - T) * scroll / ms, 6.0f, T, 3.0f);
        }
    }
    // The load waits for the paint that shows the new selection.
    if (fence.held)
        fence.ready = fence.armed;
    else if (fence.armed)
        fence.fire(0);
}

juce::String RankedPane::kitModeHint(int drumClass)
{
    static const char* const words[] = {"the kick", "the snare", "the hi-hat", "the toms", "the ride", "the crash"};
    if (drumClass < 0 || drumClass > 5)
        return {};
    return juce::String("Play ") + words[drumClass] + " and stop to rank these.";
}

// Shows the hint only when the class reported as unranked is the one on display; a lasso hides it.
// A value outside 0 to 5 means there is nothing to hint at.
juce::String RankedPane::activeKitModeHint() const
{
    if (lassoCount > 0 || !unrankedClass)
        return {};
    const int c = unrankedClass();
    const int shown = library != nullptr ? static_cast<int>(library->currentClass) : model.drumClass();
    return c >= 0 && c <= 5 && c == shown ? kitModeHint(c) : juce::String();
}

juce::String RankedPane::headerLabel() const
{
    return lassoCount > 0 ? juce::String::fromUTF8("LASSO \xc2\xb7 ") + juce::String(lassoCount)
                          : juce::String("RANKED BY SIMILARITY");
}

// Returns the reference's file name without folder and extension, or an empty string when the
// notice does not apply. "kits/My Kit.v2.zem" gives "My Kit.v2".
juce::String RankedPane::outsideLibraryStem() const
{
    const std::string& path = model.reference.path;
    // Only while the list shows the lane's own category, of which the lane's kit is one.
    if (path.empty() || model.classFilterSet || model.classOfPath(path) != 5)
        return {};
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    // A dot in first place does not start an extension, so a name such as ".zem" is kept instead
    // of becoming empty.
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return juce::String::fromUTF8(name.c_str());
}

// Returns 0 when no scrollbar is needed, and callers test for that. A view of 340 over a content
// of 1360 gives 85; long lists stop at 24 so that the thumb can still be grabbed.
float RankedPane::thumbLength() const
{
    const int viewH = viewHeight();
    const int content = rowCount() * rowHeight + topPad + bottomPad;
    if (viewH <= 0 || content <= viewH)
        return 0.0f;
    const float T = std::max(static_cast<float>(viewH) * viewH / content, 24.0f);
    // The thumb is kept shorter than the view, because mouseDrag divides by the difference.
    return T < viewH ? T : 0.0f;
}

void RankedPane::paintPager(juce::Graphics& g)
{
    const Theme& theme = Theme::get();
    const int W = getWidth(), H = getHeight();
    const int last = pageCount() - 1, c = std::clamp(currentPage(), 0, last);
    std::vector<juce::String> items;
    std::vector<int> widths;
    int barW = 0;
    // Tries two neighbours on both sides of the current page, then one, then none, until the bar
    // fits. The last attempt is used even if it is still too wide.
    for (int d = 2; d >= 0; --d) {
        items = pagerItems(c, last, d);
        widths.clear();
        barW = 0;
        for (const auto& t : items) {
            widths.push_back(std::max(textWidthOf(kPagerFont, t), 4) + 24);
            barW += widths.back() + 6;
        }
        if (barW <= W - 10)
            break;
    }
    // The hit boxes are rebuilt with each paint of the pager, so a press is matched against the
    // bar as last drawn.
    pagerHits.clear();
    // barW includes a gap after the last item, which the 6 takes out again. With W 300 and barW
    // 206 the bar runs from 50 to 250, centred.
    int x = std::max(8, (W - barW + 6) / 2);
    g.setFont(widgets::makeFont(kPagerFont));
    const juce::String ellipsis = juce::String::fromUTF8("\xe2\x80\xa6");
    for (std::size_t i = 0; i < items.size(); ++i) {
        const juce::Rectangle<int> box(x, H - 31, widths[i], 26);
        const bool back = i == 0, forward = i + 1 == items.size();
        // The ellipsis gets no hit box. The arrows use the targets -2 and -3, which cannot clash
        // with page numbers counted from 0.
        const bool isPage = !back && !forward && items[i] != ellipsis;
        const bool current = isPage && items[i].getIntValue() - 1 == c;
        if (current)
            widgets::paintRoundedBox(g, accentSoft, accent, box.toFloat(),
                                     static_cast<float>(std::min(13, theme.radiusSmall)));
        g.setColour(theme.colour(current ? accent : items[i] == ellipsis ? textMuted : ColourRole::text));
        g.drawText(items[i], box, juce::Justification::centred, false);
        if (back)
            pagerHits.push_back({box, -2});
        else if (forward)
            pagerHits.push_back({box, -3});
        else if (isPage)
            pagerHits.push_back({box, items[i].getIntValue() - 1});
        x += widths[i] + 6;
    }
}

// --- input ----------------------------------------------------------------------------------

void RankedPane::mouseMove(const juce::MouseEvent& e)
{
    // Kept for the page keys, which move rows under a resting pointer and need its height to find
    // the new hovered row.
    lastMouseY = e.y;
    const int p = positionAt(e.y);
    if (p != hoverIndex) {
        hoverIndex = p;
        repaint();
    }
    updateHoverName();
}

void RankedPane::mouseEnter(const juce::MouseEvent& e)
{
    mouseInside = true;
    lastMouseY = e.y;
    hoverIndex = positionAt(e.y);
    repaint();
    updateHoverName();
}

void RankedPane::mouseExit(const juce::MouseEvent&)
{
    mouseInside = false;
    hoverIndex = -1;
    repaint();
    widgets::K6HoverName::dismissFor(this);
}

// Source is 1 for a click and 2 for the arrow keys. It waits in previewFlag until the fence fires,
// where it decides whether a preview may follow the load.
void RankedPane::selectRow(int index, std::uint8_t source)
{
    model.ensureVisibleRows();
    if (index < 0 || index >= rowCount())
        return;
    if (library != nullptr) {
        // A store pin opens its detail instead of being selected: the model does that.
        if (const ZemEntry* row = library->visibleRowAt(visibleOf(index)); row != nullptr && pinsOnSelect(*row)) {
            library->selectRow(visibleOf(index), source);
            repaint();
            return;
        }
    }
    // The selection has to be set before armFence, which stores the key of the selected row.
    setSelectedIndex(index);
    previewFlag = source;
    lastSelectedPath = rowData(index).path;
    repaint();
    armFence();
}

// The library toggles the row itself. The plain model leaves the change to the owner, who is given
// the path and the new state.
void RankedPane::toggleFavourite(int index)
{
    if (library != nullptr && index >= 0 && index < rowCount()) {
        library->toggleFavourite(visibleOf(index));
        repaint();
        return;
    }
    if (index < 0 || index >= rowCount() || !onFavouriteChanged)
        return;
    const RowData row = rowData(index);
    if (!row.path.empty())
        onFavouriteChanged(row.path, !row.favourite);
}

// Remembers which row the pending load is for. If the model drops the selection before the fence
// fires, reselectFencedRow can find the row by this key.
void RankedPane::armFence()
{
    const int i = selectedIndex();
    fencedKey = i >= 0 ? std::optional<RankedRowKey>(keyAt(i)) : std::nullopt;
    fence.arm();
}

void RankedPane::reselectFencedRow()
{
    // The key is used up here, so it serves one load. If something is selected by now, that
    // selection stands, even when it is another row.
    const std::optional<RankedRowKey> key = std::exchange(fencedKey, std::nullopt);
    if (!key || selectedIndex() >= 0)
        return;
    // An update of the list's model between the click and its load (a mirror from the
    // partner list, a re-rank) emptied the selection; the row the user clicked loads
    // while it is still listed.
    const int at = indexOfKey(*key);
    if (onTrace) {
        // What the model held instead: its index and the file its selection names.
        const juce::String held = library != nullptr && library->selectionRef
                                      ? juce::File(juce::String::fromUTF8(library->selectionRef->path.c_str())).getFileName()
                                      : juce::String();
        onTrace(diag::formatEvent(0x077A,
                                  diag::EventValues{}
                                      .add(traceId)
                                      .add(at)
                                      .add(library != nullptr ? library->selectedIndex : model.selectedRow),
                                  held.toStdString()));
    }
    // The row is no longer listed, so nothing is selected, and runSelectFollowUp then returns
    // without loading.
    if (at < 0)
        return;
    setSelectedIndex(at);
    lastSelectedPath = rowData(at).path;
    repaint();
}

// Runs when the fence fires and acts on the row selected then, not on the one clicked earlier. The
// preview flag is taken out by exchange, so one selection leads to one preview at most.
void RankedPane::runSelectFollowUp()
{
    const int i = selectedIndex();
    if (i < 0 || i >= rowCount())
        return;
    if (library != nullptr) {  // the model loads, then previews by its own rule
        library->previewFlag = std::exchange(previewFlag, std::uint8_t{0});
        library->runSelectFollowUp();
        return;
    }
    const std::string path = rowData(i).path;
    // The load comes first and does not depend on the preview, which autoPreviewAllowed may still
    // refuse.
    if (model.loadEntry)
        model.loadEntry(model.drumClass(), path, -1);
    const std::uint8_t source = std::exchange(previewFlag, std::uint8_t{0});
    if (source != 0 && autoPreviewAllowed(source, i) && model.previewEntry) {
        model.previewed.push_back(path);
        model.previewEntry(model.drumClass(), path);
    }
}

// A preview follows a selection only when the setting is on, the transport is valid and not
// playing, and the source is a click or an arrow key.
bool RankedPane::autoPreviewAllowed(std::uint8_t source, int index)
{
    if (!autoPreviewEnabled || !autoPreviewEnabled() || !previewTransport || !model.previewEntry)
        return false;
    const logic::ListPreviewTransport t = previewTransport();
    if (t.valid == 0 || logic::transportPlaying(t) || (source != 1 && source != 2))
        return false;
    // Without a clock the repeat rule below cannot be applied, so the preview goes ahead.
    if (!nowMs)
        return true;
    // The library model's rule, one copy for every list.
    return logic::passAutoPreviewRepeat(previewArmed, previewLastMs, previewLastKey, source, index, nowMs());
}

// Called by mouseDown before selectRow: the fence must already be held when selectRow arms it, or
// the load could start while the button is down. previousSelected and fenceWasArmed describe the
// state before the press, which is restored if the press turns into a drag.
void RankedPane::beginZemDrag(int index, int previousSelected, bool fenceWasArmed)
{
    if (index < 0 || index >= rowCount())
        return;
    const RowData row = rowData(index);
    // Over the library's model the payload carries the row's articulation too.
    const logic::ZemDrag payload = library != nullptr ? zemDragAt(*library, visibleOf(index))
                                                      : logic::ZemDrag{row.path, 0, dragTypeOf(row.drumType), row.name};
    const bool armed = dragOut.arm(payload, [this, previousSelected, fenceWasArmed] {
        // The press became a drag: its pending load goes and the earlier selection returns.
        fence.cancel();
        pressedKey.reset();
        if (library != nullptr) {
            // The restored row is no new selection: the list stays where it is.
            lastKey = kv6::ui::library::rowAt(*library, visibleOf(previousSelected));
            lastHash = library->visibleRowsHash();
            scrollPending = false;
            if (previousSelected < 0)
                setSelectedIndex(-1);
        }
        if (previousSelected >= 0 && previousSelected < rowCount())
            setSelectedIndex(previousSelected);
        // Set to the restored row, so the next sync does not take it for a new selection.
        lastSelectedPath = selectedIndex() >= 0 && selectedIndex() < rowCount()
                               ? rowData(selectedIndex()).path
                               : std::string();
        scrollPending = false;
        // A load that was waiting before the press was cancelled along with the press's own; it is
        // armed again for the restored row.
        if (fenceWasArmed)
            armFence();
        repaint();
        if (onUserChange)
            onUserChange();
    });
    if (armed) {
        // Holding makes paint mark the fence as ready instead of firing it; mouseUp settles it.
        fence.held = true;
        fence.ready = false;
        fence.stopTimer();
        pressedKey = keyAt(index);
    }
}

// Tests the targets from the top down: lasso cross, pager, scrollbar, then the row with its menu,
// badge, heart and name. The outcome number is for the trace: 0 select, 1 pager, 2 nothing, 3
// below the last row, 4 heart, 5 menu, 6 badge, 7 lasso, 8 scrollbar, 10 repeated click.
void RankedPane::mouseDown(const juce::MouseEvent& e)
{
    // A press ends the memory of the row last scrolled to, so a later change of the list does not
    // pull the view back to it.
    rememberedKeyValid = false;
    // Both values are read before anything changes, because a press that becomes a drag has to
    // restore them.
    const int previousSelected = selectedIndex();
    const bool fenceWasArmed = fence.armed;
    int outcome = 2, position = -1, index = -1;
    if (lassoCount > 0 && e.x >= getWidth() - 40 && e.x < getWidth() - 20 && e.y >= 4 && e.y < 24) {
        lassoCount = 0;
        if (onLassoCleared)
            onLassoCleared();
        repaint();
        if (onUserChange)
            onUserChange();
        lastClickPlain = false;
        tracePress(7, -1, -1, previousSelected, fenceWasArmed);
        return;
    }
    grabKeyboardFocus();
    clampScroll();
    const int W = getWidth();
    bool done = false;
    if (paged)
        for (const auto& hit : pagerHits)
            if (hit.area.contains(e.getPosition())) {
                const int last = pageCount() - 1, c = std::clamp(currentPage(), 0, last);
                const int t = hit.target == -2 ? c - 1 : hit.target == -3 ? c + 1 : hit.target;
                // Back on the first page gives -1 and goes to the top; forward on the last page
                // stays there. With 10 rows a page, target 2 is offset 680, cut to the scroll
                // limit if the list ends earlier.
                scroll = t < 0 ? 0 : std::clamp(std::min(last, t) * rowsPerPage() * 34, 0, maxScroll());
                touchScrollbar();
                repaint();
                outcome = 1;
                done = true;
                break;
            }
    // The scrollbar: the thumb is grabbed, a press beside it pages.
    const bool inList = !paged || (e.y >= listTop() && e.y < listTop() + viewHeight());
    if (const float T = thumbLength(); !done && inList && T > 0.0f && e.x >= W - 12) {
        thumbGrab = -1.0f;
        const float y = static_cast<float>(e.y - (paged ? 62 : 0));
        const float top = static_cast<float>(scroll) * (viewHeight() - T) / std::max(1, maxScroll());
        // Paging leaves one row of the old view visible: a view of 340 with rows of 34 moves by
        // 306. A very low view still moves by a row.
        const int step = std::max(viewHeight() - rowHeight, rowHeight);
        // Stores where in the thumb the press landed, so the thumb does not jump to the pointer
        // when the drag begins. A negative thumbGrab means the thumb is not held.
        if (y >= top && y < top + T)
            thumbGrab = y - top;
        else
            scroll = std::clamp(scroll + (y < top ? -step : step), 0, maxScroll());
        touchScrollbar();
        syncPartnerScroll();
        repaint();
        outcome = 8;
        done = true;
    }
    // A press already used by the pager or the scrollbar gets -1, so it cannot also select the row
    // beneath.
    const int p = done ? -1 : positionAt(e.y);
    position = p;
    if (p >= 0 && p < rowCount()) {
        index = p;
        if (e.mods.isPopupMenu()) {
            outcome = 5;
            // A right click selects the row without arming the fence, so opening the menu does not
            // queue a load.
            setSelectedIndex(p);
            lastSelectedPath = rowData(p).path;
            repaint();
            showContextMenu(p, e.getScreenPosition());
        } else if (const auto badge = badgeAt(p); badge && badge->box.contains(e.getPosition())) {
            outcome = 6;
            if (onPathAction)
                onPathAction(rowData(p).path);
        } else if (e.x >= W - 32) {
            outcome = 4;
            toggleFavourite(p);
        } else if (e.getNumberOfClicks() > 1 && lastClickPlain) {
            // The second click of a double click does nothing more, as the first has already
            // selected the row.
            outcome = 10;
        } else {
            outcome = 0;
            beginZemDrag(p, previousSelected, fenceWasArmed);
            selectRow(p, 1);
        }
        if (onUserChange)
            onUserChange();
    } else if (p >= rowCount()) {
        outcome = 3;
    }
    // A repeated click counts as one only after a plain click on a row. A click on a heart
    // followed quickly by one on a name therefore still selects.
    lastClickPlain = outcome == 0 || outcome == 10;
    tracePress(outcome, position, index, previousSelected, fenceWasArmed);
}

void RankedPane::tracePress(int outcome, int position, int index, int previousSelected, bool fenceWasArmed)
{
    if (!onTrace)
        return;
    // Reports the focus gains since the last traced press, not the total.
    const int focusGains = focusCount - focusCountSeen;
    focusCountSeen = focusCount;
    onTrace(diag::formatEvent(0x0778, diag::EventValues{}
                                          .add(traceId)
                                          .add(outcome)
                                          .add(position)
                                          .add(index)
                                          .add(paged ? currentPage() : scroll)
                                          .add(previousSelected)
                                          .add(selectedIndex())
                                          .add(hasKeyboardFocus(false) ? 1 : 0)
                                          .add(focusGains)
                                          .add(fenceWasArmed ? 1 : 0)));
}

void RankedPane::focusGained(FocusChangeType) { ++focusCount; }

void RankedPane::mouseDrag(const juce::MouseEvent& e)
{
    // The drag-out is asked first, since it also has to notice the pointer leaving the pane.
    // Without a held thumb there is nothing else to do.
    if (dragOut.dragMoved(*this, e) || thumbGrab < 0.0f)
        return;
    const float T = thumbLength();
    if (T <= 0.0f)
        return;
    const float span = viewHeight() - T;
    const float y = static_cast<float>(e.y - (paged ? 62 : 0)) - thumbGrab;
    // Inverts the thumb position used by paint. With a scroll limit of 1020, a view of 340 and a
    // thumb of 85 the span is 255, so a thumb at 51 gives scroll 204.
    scroll = static_cast<int>(std::lround(maxScroll() * std::clamp(y, 0.0f, span) / span));
    touchScrollbar();
    syncPartnerScroll();
    repaint();
}

void RankedPane::mouseUp(const juce::MouseEvent&)
{
    thumbGrab = -1.0f;
    // Read before reset clears it. A press that became a drag is no longer armed, so the release
    // returns below and leaves the restored selection alone.
    const bool wasArmed = dragOut.armed;
    dragOut.reset();
    if (!wasArmed)
        return;
    // The list may have been re-ranked during the press: the pressed row by its key (a
    // file's articulations share its path).
    const int at = pressedKey ? indexOfKey(*pressedKey) : -1;
    pressedKey.reset();
    if (at >= 0) {
        // A store pin opened its detail at the press; the release never selects it.
        const ZemEntry* pressedRow = library != nullptr ? library->visibleRowAt(visibleOf(at)) : nullptr;
        if (at != selectedIndex() && (pressedRow == nullptr || !pinsOnSelect(*pressedRow))) {
            setSelectedIndex(at);
            repaint();
            if (onUserChange)
                onUserChange();
        }
    }
    // Settled last, so that the load follows the selection as corrected above.
    if (fence.held)
        fence.settle();
}

void RankedPane::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    clampScroll();
    logic::wheelScroll(scroll, wheelRemainder, wheel.deltaY, wheel.isSmooth, rowHeight, maxScroll());
    // The rows moved under a resting pointer, so the hovered row is looked up again.
    hoverIndex = positionAt(e.y);
    updateHoverName();
    touchScrollbar();
    syncPartnerScroll();
    repaint();
}

void RankedPane::stepSelection(int delta)
{
    const int n = rowCount();
    if (n == 0 || delta == 0)
        return;
    const int at = selectedIndex();
    // With nothing selected, down starts at the first row and up at the last: for 5 rows, up gives
    // 4. The clamp below stops at the ends without wrapping round, and there the same row is
    // selected and armed again.
    int p = at >= 0 && at < n ? at + delta : (delta < 1 ? n - 1 : 0);
    p = std::clamp(p, 0, n - 1);
    lastClickPlain = false;
    // A key pressed while the mouse button is down ends that press, so its release cannot bring
    // the pressed row back.
    if (dragOut.armed) {
        dragOut.reset();
        fence.cancel();
        pressedKey.reset();
    }
    setSelectedIndex(p);
    previewFlag = 2;
    clampScrollToSelection();
    lastSelectedPath = rowData(p).path;
    armFence();
    touchScrollbar();
    repaint();
    if (onUserChange)
        onUserChange();
}

// Arrow keys move the selection, while page, home and end keys only scroll. Other keys return
// false and are left to the caller.
bool RankedPane::keyPressed(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) {
        stepSelection(code == juce::KeyPress::upKey ? -1 : 1);
        return true;
    }
    const bool pageUp = code == juce::KeyPress::pageUpKey, pageDown = code == juce::KeyPress::pageDownKey;
    const bool home = code == juce::KeyPress::homeKey, end = code == juce::KeyPress::endKey;
    if (!pageUp && !pageDown && !home && !end)
        return false;
    clampScroll();
    if (paged && (pageUp || pageDown)) {
        const int r = rowsPerPage(), last = pageCount() - 1, c = std::clamp(currentPage(), 0, last);
        // Moves to page starts rather than by a view's height. With 10 rows a page, page down from
        // the first page and page up from the third both go to 340.
        scroll = pageDown ? std::min(maxScroll(), std::min(last, c + 1) * r * 34) : c < 1 ? 0 : (c - 1) * r * 34;
    } else if (home) {
        scroll = 0;
    } else if (end) {
        scroll = maxScroll();
    } else {
        const int step = std::max(viewHeight() - rowHeight, rowHeight);
        scroll = std::clamp(scroll + (pageDown ? step : -step), 0, maxScroll());
    }
    if (mouseInside) {
        hoverIndex = positionAt(lastMouseY);
        updateHoverName();
    }
    touchScrollbar();
    syncPartnerScroll();
    repaint();
    return true;
}

void RankedPane::searchEdited(const juce::String& text)
{
    // Compared with the model first, so text that the model already holds causes no refresh.
    const std::string t = text.toStdString();
    if (library != nullptr && library->searchText != t) {
        // A refresh, so the partner (the other page's list) searches the same: a reveal
        // on the partner mirrors its search back, and a stale one undid these keys.
        library->searchText = t;
        library->refresh(false, false);
    } else if (library == nullptr && model.searchText != t) {
        model.searchText = t;
        model.refresh(false);
    }
    // A new search starts at the top, also when the hash or length of the list happens to stay the
    // same.
    scroll = 0;
    repaint();
    if (onUserChange)
        onUserChange();
}

// --- the row menu ---------------------------------------------------------------------------

std::vector<RankedPane::MenuEntry> RankedPane::menuEntries(int index) const
{
    // Built twice for one menu: to show it, and again in menuChosen to check the choice. The ids
    // are the numbers menuChosen switches on.
    std::vector<MenuEntry> out;
    if (index < 0 || index >= rowCount())
        return out;
    const RowData row = rowData(index);
    // Over the library's model a store pin only shows its detail, and a set of samples
    // is not a kit to share.
    const ZemEntry* entry = library != nullptr ? library->visibleRowAt(visibleOf(index)) : nullptr;
    const bool pins = entry != nullptr && pinsOnSelect(*entry);
    const bool samples = entry != nullptr && entry->sampleSet;
    const bool actionable = !row.path.empty() && !pins;
    const bool zem = actionable && lib::libraryLowerExtension(row.path) == "zem";
    // A missing handler disables the entry here, and menuChosen relies on that when it calls
    // previewEntry without a further check.
    const bool canPreview = library != nullptr ? entry != nullptr && previewable(*entry) && static_cast<bool>(library->previewRow)
                                               : !row.path.empty() && static_cast<bool>(model.previewEntry);
    out.push_back({1, "Preview", canPreview});
    out.push_back({2, "Delete...", actionable});
    // Switched off, the entry is absent; switched on but without a handler or a zem file, it is
    // shown disabled.
    if (editZemEnabled)
        out.push_back({3, "Edit ZEM", zem && static_cast<bool>(onEditZem)});
    out.push_back({4, row.favourite ? "Remove from favorites" : "Add to favorites",
                   actionable && (library != nullptr || static_cast<bool>(onFavouriteChanged))});
    if (zem && !samples && onShareZem)
        out.push_back({5, juce::String::fromUTF8("Share to Community\xe2\x80\xa6"), true});
    return out;
}

void RankedPane::showContextMenu(int index, juce::Point<int> screenPoint)
{
    const std::vector<MenuEntry> entries = menuEntries(index);
    if (entries.empty())
        return;
    juce::PopupMenu menu;
    for (const MenuEntry& e : entries)
        menu.addItem(e.id, e.text, e.enabled, false);
    // The menu answers later, when the pane may be gone; the pointer is then null and the choice
    // is dropped.
    juce::Component::SafePointer<RankedPane> safe(this);
    // The row is remembered by its key: the list may re-rank while the menu is open,
    // and the index may then hold another kit.
    const RankedRowKey key = keyAt(index);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this).withTargetScreenArea(
                           juce::Rectangle<int>(screenPoint.x, screenPoint.y, 1, 1)),
                       [safe, key](int result) {
                           if (safe != nullptr)
                               safe->menuChosen(key, result);
                       });
}

// The key identifies a row across re-ranks. In the plain model the name joins in only when there
// is no path, so rows without a file can still be told apart.
RankedRowKey RankedPane::keyAt(int i) const
{
    if (i < 0 || i >= rowCount())
        return {};
    if (library != nullptr)
        return kv6::ui::library::rowAt(*library, visibleOf(i));
    const RowData row = rowData(i);
    RankedRowKey key;
    key.drumClass = model.drumClass();
    key.path = row.path;
    if (row.path.empty())
        key.name = row.name;
    return key;
}

// Builds and compares a key for each row from the top, so the cost grows with the list. Returns
// the first match, or -1 when the row is no longer listed.
int RankedPane::indexOfKey(const RankedRowKey& key) const
{
    for (int i = 0; i < rowCount(); ++i)
        if (sameRankedRow(keyAt(i), key))
            return i;
    return -1;
}

void RankedPane::menuChosen(const RankedRowKey& key, int result)
{
    // 0 is what a menu closed without a choice reports.
    if (result == 0)
        return;
    // The row the user right-clicked, wherever it is now (nothing when it is gone),
    // and only an entry still enabled for it.
    const int index = indexOfKey(key);
    if (index < 0)
        return;
    // The entries are built afresh for the row as it is now. An enabled entry also proves that the
    // handler called below is set.
    const std::vector<MenuEntry> entries = menuEntries(index);
    const auto it = std::find_if(entries.begin(), entries.end(), [result](const MenuEntry& e) { return e.id == result; });
    if (it == entries.end() || !it->enabled)
        return;
    const RowData row = rowData(index);
    const std::string path = row.path;
    // juce::File expects an absolute path, so anything else becomes an empty file here.
    const juce::File file(juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File());
    switch (result) {
        case 1:
            if (library != nullptr) {
                library->previewAt(visibleOf(index), -1);
                break;
            }
            model.previewed.push_back(path);
            model.previewEntry(model.drumClass(), path);
            break;
        // Returns at once, with the question still open, so onUserChange below runs before the
        // user has answered.
        case 2: confirmDelete(file); break;
        case 3: onEditZem(file); break;
        case 4: toggleFavourite(index); break;
        case 5: onShareZem(file); break;
        default: break;
    }
    if (onUserChange)
        onUserChange();
}

// Asks first and acts in the callback. If the pane was closed in the meantime, nothing is moved,
// even when the user confirmed.
void RankedPane::confirmDelete(const juce::File& file)
{
    juce::Component::SafePointer<RankedPane> safe(this);
    juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::WarningIcon, "Delete samples?", "Move " + file.getFileName() + " to the Trash?",
        "Delete", "Cancel", this, juce::ModalCallbackFunction::create([safe, file](int result) {
            if (result != 1 || safe == nullptr)
                return;
            // Only a file really moved to the Trash is reported; a folder, a file that is
            // gone and a failed move are named in the failure box only.
            if (!file.existsAsFile() || !file.moveToTrash()) {
                juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Could not delete samples",
                                                       file.getFileName(), "OK", safe.getComponent());
                return;
            }
            // The pane does not remove the row itself. It reports the file, and the owner has to
            // update the list.
            if (safe->onFilesTrashed)
                safe->onFilesTrashed({file});
        }));
}

std::unique_ptr<juce::AccessibilityHandler> RankedPane::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::list);
}

}  // namespace panes
}  // namespace kv6::ui::library
