/*
 * Turns a folder, the favourites or a subtree search into the rows in `entries`, and keeps cursor,
 * selection, scroll and history in step with them. Rows are indices that go stale whenever the
 * list is rebuilt, so selection, reveal and restore work by path and look rows up again. Most
 * changes run rebuildEntries, then fix the scroll, then call syncPartner, which announces the
 * selected file and mirrors the state into the partner pane. Long reads run in slices from one
 * timer through walkTick, which serves either the plain listing or the search walk.
 */
#include "ui/library/browser/FileBrowserPane.h"

#include "ui/widgets/K6ViewTabs.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace kv6::ui::library {

namespace {



juce::String homeFolder() { return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName(); }


}  // namespace

FileBrowserPane::FileBrowserPane()
{
    // The clock and the mount source must be set before buildPlaces below, which reads the mounts
    // through them. No rows are listed yet and currentEntry stays empty, so the first recorded
    // setFolder adds nothing to the back history.
    nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    mounts = [] { return listMounts(); };
    folder = homeFolder();
    setTitle("File browser");
    setName("File browser");
    setWantsKeyboardFocus(true);
    buildPlaces();
}

FileBrowserPane::~FileBrowserPane()
{
    walkTimer.stopTimer();
    walkTimer.callback = nullptr;
    // syncPartner shares `walk` with the partner but not walkObserver, so the observer marks the
    // pane that started the walk. A pane that merely mirrors it must not close the folder the
    // other is still reading.
    if (walk != nullptr && walkObserver.lock() == walk)
        walk->closeFolder();
    stopTimer();
    widgets::K6HoverName::dismissFor(this);
}

std::vector<Mount> FileBrowserPane::currentMounts() const { return mounts ? mounts() : std::vector<Mount>{}; }

// --- navigation --------------------------------------------------------------------------------

void FileBrowserPane::setFolder(const juce::String& path, bool recordHistory)
{
    // Read before cancelSearch empties the query; onSearchCleared at the end depends on it.
    const bool searched = !query.empty();
    if (searched)
        cancelSearch();
    revealPath.clear();
    folder = isBrowsableFolder(path) ? path : homeFolder();
    if (recordHistory) {
        const std::string target = folder.toStdString();
        // Listing the same folder again leaves the history alone. Going from /a to /b gives back =
        // [/a], currentEntry = /b and an empty forward list; beyond 64 steps the oldest is
        // dropped.
        if (target != currentEntry) {
            if (!currentEntry.empty())
                backHistory.push_back(currentEntry);
            currentEntry = target;
            forwardHistory.clear();
            if (backHistory.size() > 64)
                backHistory.erase(backHistory.begin());
        }
    }
    rebuildEntries();
    // rebuildEntries carries the selection over by path, so it is cleared after that call: a
    // folder opened here starts at the top with nothing selected.
    cursor = anchor = -1;
    selection.clear();
    storedScroll = scrollOffset = 0;
    syncPartner(true);
    if (onFolderChanged)
        onFolderChanged(folder);
    repaint();
    if (searched && onSearchCleared)
        onSearchCleared();
}

void FileBrowserPane::goBack()
{
    if (favoritesView) {
        // With a hook the owner switches the view; without one the pane flips both flags itself.
        // Either way leaving the favourites takes no step in the history.
        if (onFavoritesView) {
            onFavoritesView(false);
            return;
        }
        favoritesView = false;
        favouritesOnly = false;
        // A query typed among the favourites filters only those rows and starts no walk, so the
        // folder search has to begin now.
        if (!query.empty() && walk == nullptr)
            startWalk();
        refreshList();
        return;
    }
    if (backHistory.empty())
        return;
    // The lists are moved by hand and setFolder is told not to record, since recording would clear
    // the forward list. With back = [/a] and currentEntry = /b, this leaves forward = [/b] and
    // currentEntry = /a.
    forwardHistory.push_back(currentEntry);
    currentEntry = backHistory.back();
    backHistory.pop_back();
    if (!currentEntry.empty())
        setFolder(browserText(currentEntry), false);
}

void FileBrowserPane::goForward()
{
    if (favoritesView || forwardHistory.empty())
        return;
    backHistory.push_back(currentEntry);
    currentEntry = forwardHistory.back();
    forwardHistory.pop_back();
    setFolder(browserText(currentEntry), false);
}

void FileBrowserPane::goUp()
{
    if (favoritesView)
        return;
    const std::string f = folder.toStdString();
    const std::string parent = parentFolder(f);
    if (parent != f)
        setFolder(browserText(parent), true);
}

// --- selection --------------------------------------------------------------------------------

void FileBrowserPane::selectRow(int row, bool extend, bool toggle)
{
    const int n = static_cast<int>(entries.size());
    if (row < 0 || row >= n)
        return;
    const std::string& path = entries[static_cast<std::size_t>(row)].path;
    // The anchor stays put, so a range can grow, shrink or turn round: anchor 2 with row 5 selects
    // 2 to 5, and row 0 next selects 0 to 2. Extend wins over toggle; with no valid anchor it
    // falls through to the cases below.
    if (extend && anchor >= 0 && anchor < n) {
        selection.clear();
        for (int i = std::min(anchor, row); i <= std::max(anchor, row); ++i)
            selection.insert(entries[static_cast<std::size_t>(i)].path);
    } else if (toggle) {
        // erase returns 0 when the path was not selected. The cursor moves to the row even when
        // this deselects it, which is why cursorFilePath also checks the selection.
        if (!selection.erase(path))
            selection.insert(path);
        anchor = row;
    } else {
        selection = {path};
        anchor = row;
    }
    cursor = row;
}

void FileBrowserPane::clampScroll() { scrollOffset = std::clamp(scrollOffset, 0, maxScroll()); }

void FileBrowserPane::scrollRowIntoView(int row)
{
    // Scrolls by the least amount that shows the whole row. With inset 22, row height 28 and a
    // view of 200, row 10 spans 302 to 330, so an offset of 0 becomes 130.
    const int top = listTopInset + row * rowHeight;
    if (top < scrollOffset)
        scrollOffset = top;
    else if (top + rowHeight > scrollOffset + viewH())
        scrollOffset = top + rowHeight - viewH();
    clampScroll();
    // Stored without the header inset, which is 22 in a full pane and 0 in a compact one, so both
    // panes can share the value. An offset of 130 in a full pane is stored as 108.
    storedScroll = std::max(0, scrollOffset - headerInset());
}

void FileBrowserPane::stepSelection(int delta, bool extend)
{
    const int n = static_cast<int>(entries.size());
    if (n == 0)
        return;
    // Drops the reveal target, so a reveal still waiting for the pane to be shown cannot pull the
    // cursor back.
    revealPath.clear();
    const int before = cursor;
    // Without a cursor, any step lands on row 0. At either end the clamp keeps the row, and the
    // file is then opened below as a Repeat instead of a Step.
    const int next = cursor < 0 ? 0 : std::clamp(cursor + delta, 0, n - 1);
    selectRow(next, extend, false);
    scrollRowIntoView(cursor);
    syncPartner(false);
    repaint();
    if (!extend && selection.size() == 1 && entries[static_cast<std::size_t>(cursor)].kind != EntryKind::Folder)
        openRow(cursor, cursor == before ? Gesture::Repeat : Gesture::Step);
}

void FileBrowserPane::openRow(int row, Gesture gesture)
{
    // The held click and the armed drag belong together, so opening a row drops both.
    if (pendingClick) {
        pendingClick.reset();
        dragOut.reset();
    }
    if (row < 0 || row >= static_cast<int>(entries.size()))
        return;
    // A copy, because setFolder rebuilds `entries` and a reference into it would dangle.
    const BrowserEntry e = entries[static_cast<std::size_t>(row)];
    if (e.kind == EntryKind::Folder) {
        setFolder(browserText(e.path), true);
        return;
    }
    // Only regular files are opened: a pipe or device named like a sample never is.
    if (!e.missing && e.regular && onOpenFile)
        onOpenFile(juce::File(browserText(e.path)), gesture);
}

void FileBrowserPane::applySort(SortKey key, bool ascending)
{
    // Sorting moves the rows, so the cursor and anchor are remembered by path and looked up
    // afterwards.
    const std::string c = pathOfRow(cursor), a = pathOfRow(anchor);
    sortKey = key;
    sortAscending = ascending;
    sortEntries(entries, sortKey, sortAscending);
    restoreSelection(c, a);
    restoreScroll();
    syncPartner(true);
    repaint();
}

bool FileBrowserPane::beginZemDrag(int row, const SelectionSnapshot& snapshot)
{
    if (row < 0 || row >= static_cast<int>(entries.size()))
        return false;
    const BrowserEntry& e = entries[static_cast<std::size_t>(row)];
    if (!e.regular)
        return false;
    const logic::ZemDrag payload{e.path, 0, 5, juce::File(browserText(e.path)).getFileName().toStdString()};
    // The callback may run after the pane is gone; the SafePointer is then null. Otherwise it puts
    // back the caller's snapshot of cursor, anchor, selection and reveal target.
    juce::Component::SafePointer<FileBrowserPane> self(this);
    const bool armed = dragOut.arm(payload, [self, snapshot] {
        if (self == nullptr)
            return;
        self->pendingClick.reset();
        self->cursor = snapshot.cursor;
        self->anchor = snapshot.anchor;
        self->selection = snapshot.selection;
        self->revealPath = snapshot.revealPath;
        self->syncPartner(false);
        self->repaint();
    });
    if (armed)
        pendingClick = std::make_pair(row, e.path);
    return armed;
}

// --- listing and search ------------------------------------------------------------------------

void FileBrowserPane::rebuildEntries()
{
    // Taken before the rows are cleared; restoreSelection at the end turns the paths into row
    // numbers again.
    const std::string c = pathOfRow(cursor), a = pathOfRow(anchor);
    widgets::K6HoverName::dismissFor(this);
    entries.clear();
    cursor = anchor = -1;
    if (!favoritesView && !query.empty()) {
        // Filters everything the walk has found so far. publishedCount records how much that was,
        // so walkTick can tell whether there is anything new to show.
        if (walk != nullptr) {
            entries = filterEntries(walk->results, query, sortKey, sortAscending);
            publishedCount = walk->entriesAdded;
        } else {
            publishedCount = 0;
        }
    } else if (!favoritesView) {
        // Listing a directory needs read permission, and reaching its entries needs search
        // permission (X_OK). Without both, the list and the selection end up empty.
        if (!isBrowsableFolder(folder) || ::access(folder.toRawUTF8(), R_OK | X_OK) != 0) {
            listing.reset();
            selection.clear();
            return;
        }
        const std::string f = folder.toStdString();
        // While walkTick publishes, the running listing of this folder is reused, since a new one
        // would start again from the first slice each time. Any other rebuild reads the folder
        // afresh.
        if (!listingPublish || listing == nullptr || listing->root != f) {
            listing = std::make_shared<SubtreeWalk>(f, std::vector<Mount>{});
            listing->descend = false;
            // The first slice runs here, so a folder read within about 6 ms appears complete at
            // once. The timer goes on with a larger one.
            listing->slice(nowMs, nowMs() + 6.0);
            if (listing->producing()) {
                lastPublishMs = nowMs();
                walkTimer.callback = [this] { walkTick(); };
                walkTimer.startTimer(15);
            }
        }
        // Works on a copy: clearing the subfolders and sorting must not disturb the results the
        // listing is still adding to.
        entries = listing->results;
        for (BrowserEntry& e : entries)
            e.subfolder.clear();
        sortEntries(entries, sortKey, sortAscending);
    } else {
        std::vector<std::string> paths;
        if (listFavorites)
            for (const juce::File& f : listFavorites())
                paths.push_back(f.getFullPathName().toStdString());
        entries = favouriteRows(paths);
        if (!query.empty())
            entries = filterEntries(entries, query, sortKey, sortAscending);
        else
            sortEntries(entries, sortKey, sortAscending);
    }
    restoreSelection(c, a);
}

void FileBrowserPane::startWalk()
{
    // A walk this pane started earlier is closed before its replacement takes over the observer
    // and the timer.
    if (auto previous = walkObserver.lock())
        previous->closeFolder();
    walk = std::make_shared<SubtreeWalk>(folder.toStdString(), currentMounts());
    walkObserver = walk;
    walking = true;
    publishedCount = 0;
    lastPublishMs = 0.0;
    walkTimer.callback = [this] { walkTick(); };
    walkTimer.startTimer(15);
    // When setQuery calls this, the query is still empty, so this tick publishes nothing from the
    // walk; setQuery's own rebuildEntries shows what it found.
    walkTick();
}

void FileBrowserPane::walkTick()
{
    if (query.empty() && !favoritesView && listing != nullptr && listing->producing()) {
        listing->slice(nowMs, nowMs() + 6.0);
        const bool done = !listing->producing();
        if (done)
            walkTimer.stopTimer();
        // Rebuilding and sorting on every tick would be costly, so rows are published at most
        // every 120 ms, about eight ticks of 15 ms, and once more at the end.
        if (done || nowMs() - lastPublishMs >= 120.0) {
            lastPublishMs = nowMs();
            // Raised only around this refresh, so that rebuildEntries takes the rows of this
            // listing instead of starting another.
            listingPublish = true;
            refreshList();
            listingPublish = false;
        }
        return;
    }
    const auto served = walkObserver.lock();
    // Only the pane that started the current walk drives it. If syncPartner has put another walk
    // in its place, the old one is closed. A timer left running by a listing that was replaced
    // also stops here.
    if (walk == nullptr || served != walk) {
        if (served != nullptr)
            served->closeFolder();
        walkObserver.reset();
        walkTimer.stopTimer();
        return;
    }
    walk->slice(nowMs, nowMs() + 6.0);
    const bool done = !walk->producing();
    if (done) {
        walkTimer.stopTimer();
        walking = false;
    }
    // The walk goes on while the favourites are shown, but its results are held back; goBack or
    // ensureListed refreshes the list on return.
    if (!query.empty() && !favoritesView &&
        (done || (walk->entriesAdded != publishedCount && nowMs() - lastPublishMs >= 120.0))) {
        lastPublishMs = nowMs();
        refreshList();
    }
}

void FileBrowserPane::setQuery(const juce::String& textIn)
{
    const std::string text = textIn.toStdString();
    // Stored before the early return so that searchText and query agree, which is what
    // ensureListed compares.
    searchText = textIn;
    if (text == query)
        return;
    if (!text.empty()) {
        // The state is saved and the tree walked only when a search begins. Typing "k" and then
        // "ki" keeps the snapshot from before "k" and filters the same walk again.
        if (query.empty()) {
            preSearch = {folder.toStdString(), storedScroll, selection, pathOfRow(cursor), pathOfRow(anchor)};
            if (!favoritesView)
                startWalk();
        }
        query = text;
        storedScroll = 0;
        rebuildEntries();
        scrollOffset = 0;
        clampScroll();
        syncPartner(true);
        repaint();
        return;
    }
    // Copied first, because cancelSearch resets preSearch.
    const PreSearch before = preSearch;
    cancelSearch();
    rebuildEntries();
    // The snapshot only fits the folder it was taken in. Paths no longer listed are left out, and
    // a lost cursor falls back to the first selected path in set order.
    if (before.folder == folder.toStdString()) {
        selection.clear();
        for (const std::string& p : before.selection)
            if (indexOfPath(p) >= 0)
                selection.insert(p);
        cursor = indexOfPath(before.cursorPath);
        anchor = indexOfPath(before.anchorPath);
        if (cursor < 0 && !selection.empty())
            cursor = indexOfPath(*selection.begin());
        if (anchor < 0)
            anchor = cursor;
        storedScroll = before.storedScroll;
    }
    restoreScroll();
    syncPartner(true);
    repaint();
}

void FileBrowserPane::cancelSearch()
{
    // This timer also drives an unfinished plain listing, and the old rows stay in `entries`, so a
    // caller has to rebuild afterwards, as setFolder and setQuery do.
    walkTimer.stopTimer();
    if (auto served = walkObserver.lock())
        served->closeFolder();
    walk.reset();
    walkObserver.reset();
    walking = false;
    query.clear();
    searchText = {};
    preSearch = {};
    publishedCount = 0;
}

// --- list state --------------------------------------------------------------------------------

void FileBrowserPane::refreshList()
{
    // The order matters: the scroll range depends on the new rows, a waiting reveal overrides the
    // restored scroll, and the partner must receive the final result.
    rebuildEntries();
    restoreScroll();
    applyReveal();
    syncPartner(true);
    repaint();
}

void FileBrowserPane::restoreSelection(const std::string& cursorPath, const std::string& anchorPath)
{
    // Paths that left the list are dropped from the selection. The cursor then falls back to the
    // first path kept, and the anchor to the cursor; with nothing kept and both paths gone, both
    // are -1.
    std::set<std::string> kept;
    for (const std::string& p : selection)
        if (indexOfPath(p) >= 0)
            kept.insert(p);
    selection = std::move(kept);
    cursor = indexOfPath(cursorPath);
    anchor = indexOfPath(anchorPath);
    if (cursor < 0 && !selection.empty())
        cursor = indexOfPath(*selection.begin());
    if (anchor < 0)
        anchor = cursor;
}

std::string FileBrowserPane::pathOfRow(int row) const
{
    return row >= 0 && row < static_cast<int>(entries.size()) ? entries[static_cast<std::size_t>(row)].path : std::string();
}

std::string FileBrowserPane::cursorFilePath() const
{
    if (cursor < 0 || cursor >= static_cast<int>(entries.size()))
        return {};
    const BrowserEntry& e = entries[static_cast<std::size_t>(cursor)];
    return e.kind != EntryKind::Folder && selection.count(e.path) != 0 ? e.path : std::string();
}

void FileBrowserPane::restoreScroll()
{
    // Zero means the very top, header included, so no inset is added. A stored 108 becomes 130 in
    // a full pane and stays 108 in a compact one, subject to the clamp.
    scrollOffset = storedScroll == 0 ? 0 : storedScroll + headerInset();
    clampScroll();
}

int FileBrowserPane::indexOfPath(const std::string& path) const
{
    // pathOfRow returns an empty path for a row outside the list, so "no cursor" survives the trip
    // through a path as -1.
    if (path.empty())
        return -1;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].path == path)
            return static_cast<int>(i);
    return -1;
}

void FileBrowserPane::revealFile(const juce::String& pathIn)
{
    if (!juce::File::isAbsolutePath(pathIn))
        return;
    // setFolder clears the selection, which would announce "no file" before the revealed one.
    // Notices are held until the end and sent once; the previous value is put back so nested use
    // works.
    const std::uint8_t was = suppressNotify;
    suppressNotify = 1;
    const juce::File file(pathIn);
    const juce::String parent = file.getParentDirectory().getFullPathName();
    // In the favourites or a search the view stays as it is, and the file is selected only if it
    // is among the rows.
    if (!favoritesView && query.empty() && parent != folder)
        setFolder(parent, true);
    const std::string path = file.getFullPathName().toStdString();
    if (const int row = indexOfPath(path); row >= 0) {
        selection = {path};
        cursor = anchor = row;
    }
    // Set after setFolder, which clears it. The new revision keeps the reveal waiting until
    // applyReveal finds the row in a pane that can show it.
    revealPath = path;
    ++revealRevision;
    applyReveal();
    syncPartner(false);
    suppressNotify = was;
    notifySelection();
    repaint();
}

void FileBrowserPane::applyReveal()
{
    if (revealRevision == revealHandled)
        return;
    // Returning here leaves the reveal waiting for a later call. At a height of 78 viewH is
    // max(66, 66) - 66 = 0, so there is no room for rows until the pane is taller.
    if (revealPath.empty() || !isVisible() || getWidth() <= 0 || getHeight() <= 78)
        return;
    const int row = indexOfPath(revealPath);
    if (row < 0)
        return;
    selection = {revealPath};
    cursor = anchor = row;
    scrollRowIntoView(row);
    revealHandled = revealRevision;
}

void FileBrowserPane::notifySelection()
{
    if (suppressNotify != 0)
        return;
    const std::string current = cursorFilePath();
    if (current == notifiedPath)
        return;
    // Recorded before the hook runs, so a hook that leads back here with the same file is not
    // called again.
    notifiedPath = current;
    if (onFileSelected)
        onFileSelected(current.empty() ? juce::File() : juce::File(browserText(current)));
}

void FileBrowserPane::syncPartner(bool withEntries)
{
    notifySelection();
    FileBrowserPane* p = partner.getComponent();
    if (p == nullptr)
        return;
    // The partner may be this very pane; copying its containers onto themselves is then skipped.
    const bool other = p != this;
    // Compared before the copies below make both sides equal.
    const bool placesChanged = p->libraryRoot != libraryRoot || p->locations != locations;
    p->folder = folder;
    p->libraryRoot = libraryRoot;
    if (other) {
        p->locations = locations;
        p->backHistory = backHistory;
        p->forwardHistory = forwardHistory;
        p->currentEntry = currentEntry;
        // Rows are copied only when the caller says they changed; cursor moves skip the cost.
        if (withEntries)
            p->entries = entries;
    }
    p->favoritesView = favoritesView;
    p->favouritesOnly = favoritesView;
    if (other)
        p->selection = selection;
    p->cursor = cursor;
    // Marks the file as already announced in the partner, so one selection is not reported by both
    // panes.
    p->notifiedPath = cursorFilePath();
    p->anchor = anchor;
    p->sortKey = sortKey;
    p->sortAscending = sortAscending;
    if (other)
        p->revealPath = revealPath;
    p->revealRevision = revealRevision;
    p->storedScroll = storedScroll;
    if (other) {
        p->query = query;
        // Kept equal to the query, so the partner's ensureListed sees no new search text to act
        // on.
        p->searchText = browserText(query);
    }
    p->walk = walk;
    p->walking = walk != nullptr && walk->producing();
    if (other)
        p->preSearch = preSearch;
    p->publishedCount = publishedCount;
    // Each pane works out its own offset from the shared storedScroll. revealHandled is not copied
    // either, so each scrolls to a revealed file when it is itself visible and large enough.
    p->restoreScroll();
    p->applyReveal();
    p->hoverCrumb = p->hoverRow = -1;
    if (placesChanged)
        p->buildPlaces();
    p->repaint();
}

// --- places ------------------------------------------------------------------------------------

void FileBrowserPane::buildPlaces()
{
    knownMounts = currentMounts();
    places = buildPlaceRows(locations, HomeFolders::ofUser(), knownMounts);
}

void FileBrowserPane::setLocations(std::vector<Location> list)
{
    locations = std::move(list);
    // The first location serves as the library root; an empty list clears it.
    libraryRoot = locations.empty() ? juce::String() : locations.front().path;
    buildPlaces();
    if (FileBrowserPane* p = partner.getComponent(); p != nullptr && p != this) {
        p->locations = locations;
        p->libraryRoot = libraryRoot;
        p->buildPlaces();
        p->repaint();
    }
    repaint();
}

void FileBrowserPane::setSingleLocation(const juce::String& folderPath)
{
    if (folderPath.isEmpty()) {
        setLocations({});
        return;
    }
    juce::String label = juce::File(folderPath).getFileName();
    // A root such as "/" has no file name, so its path serves as the label.
    if (label.isEmpty())
        label = folderPath;
    setLocations({Location{label, folderPath, true}});
}

void FileBrowserPane::openPlace(const Place& place)
{
    if (place.isHeader)
        return;
    if (place.isFavorites) {
        if (onFavoritesView)
            onFavoritesView(true);
        else if (!favoritesView) {
            // Both flags change together; if they differed, ensureListed would take it as a switch
            // made by the owner.
            favoritesView = favouritesOnly = true;
            refreshList();
        }
        return;
    }
    // The favourites must be left before setFolder, because rebuildEntries would otherwise list
    // them instead of the chosen folder.
    if (favoritesView) {
        if (onFavoritesView)
            onFavoritesView(false);
        else
            favoritesView = favouritesOnly = false;
    }
    setFolder(place.path, true);
}

// --- owner fields ------------------------------------------------------------------------------

void FileBrowserPane::ensureListed()
{
    // An owner may write favouritesOnly and searchText directly; this catches up with both. The
    // flag goes first, so that setQuery then works on the right view, and a second call finds
    // nothing to do.
    if (favouritesOnly != favoritesView) {
        favoritesView = favouritesOnly;
        if (!favoritesView && !query.empty() && walk == nullptr)
            startWalk();
        refreshList();
    }
    if (searchText.toStdString() != query)
        setQuery(searchText);
}

}  // namespace kv6::ui::library
