// The browser's mouse and keys, its menus and the delete to the Trash.
#include "ui/library/browser/FileBrowserPane.h"

#include "ui/widgets/Fonts.h"
#include "ui/widgets/K6ViewTabs.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::library {

namespace {



// A juce::File carries no EntryKind, so the menu tells kits by their extension, in either case.
bool isKitFile(const juce::File& f) { return f.getFileExtension().equalsIgnoreCase(".zem"); }

}  // namespace

// The lower edge is 6 px above the pane's bottom. At a height of 78 or less the max() brings that
// edge to 72, the same as the upper one, so no point is inside.
bool FileBrowserPane::inList(juce::Point<int> p) const
{
    return p.x >= listX() && p.x < listX() + listW() && p.y >= 72 && p.y < std::max(66, getHeight() - 12) + 6;
}

int FileBrowserPane::rowAt(juce::Point<int> p) const
{
    if (!inList(p))
        return -1;
    const int num = p.y - 72 + scrollOffset - listTopInset;
    // This must be tested before the division: integer division rounds toward zero, so a point
    // just above the first row would otherwise hit row 0.
    if (num < 0)
        return -1;
    const int r = num / rowHeight;
    return r < static_cast<int>(entries.size()) ? r : -1;
}

// A row fills 27 px of its 28 px step, leaving one pixel between rows. The result follows the
// scroll offset unclipped, so it can lie above or below the visible list.
juce::Rectangle<int> FileBrowserPane::rowBounds(int row) const
{
    return {listX() + 4, 72 + 28 * row + headerInset() - scrollOffset, listW() - 8, 27};
}

// Call this after each change of scrollOffset by the user. It stores the offset without the
// header's height, passes it to the partner pane and starts the scrollbar's time again: each
// scroll moves the deadline to 900 ms from now.
void FileBrowserPane::scrolled()
{
    storedScroll = std::max(0, scrollOffset - headerInset());
    syncPartner(false);
    scrollbarDeadline = juce::Time::currentTimeMillis() + 900;
    startTimer(120);
    repaint();
}

void FileBrowserPane::timerCallback()
{
    // The tick that stops the timer still repaints, so the pane is painted once after the deadline
    // has passed.
    if (juce::Time::currentTimeMillis() >= scrollbarDeadline)
        stopTimer();
    repaint();
}

void FileBrowserPane::resized()
{
    restoreScroll();
    applyReveal();
}

void FileBrowserPane::visibilityChanged() { applyReveal(); }

// Finds what lies under the pointer using the same areas as mouseDown, so a highlight and a click
// must be changed together. The three hover indices are worked out afresh each time, with -1 for
// nothing.
void FileBrowserPane::mouseMove(const juce::MouseEvent& ev)
{
    const juce::Point<int> p = ev.getPosition();
    const int w = getWidth(), h = getHeight();
    int crumb = -1, button = -1, row = -1;
    if (p.x >= 6 && p.x < w - 6 && p.y >= 36 && p.y <= 65)
        for (std::size_t i = 0; i < crumbs.size(); ++i)
            if (crumbs[i].bounds.contains(p)) {
                crumb = static_cast<int>(i);
                break;
            }
    if (p.y >= 4 && p.y <= 31)
        for (int i = 0; i < (compact ? 4 : 3); ++i)
            if (p.x >= 8 + 30 * i && p.x <= 33 + 30 * i)
                button = i;
    if (h > 78 && p.y < h - 6)
        row = rowAt(p);
    // Moves arrive far more often than the target changes, so only a change repaints.
    if (crumb != hoverCrumb || button != hoverButton || row != hoverRow) {
        hoverCrumb = crumb;
        hoverButton = button;
        hoverRow = row;
        repaint();
    }
    juce::String tip;
    if (crumb >= 0) {
        const Crumb& c = crumbs[static_cast<std::size_t>(crumb)];
        // A crumb without a path is the collapsed one, which stands for several folders and so
        // gets a general text.
        if (!c.path.empty())
            tip = browserText(c.path);
        else if (!c.hidden.empty())
            tip = "Folders between";
    } else if (button >= 0) {
        static const char* kTips[] = {"Back", "Forward", "Up one folder", "Places"};
        tip = kTips[button];
    } else if (row >= 0) {
        const BrowserEntry& e = entries[static_cast<std::size_t>(row)];
        // A search result shows the folder it was found in and a missing favourite its full path.
        // Other rows set an empty text, which also clears the tip of the previous target.
        tip = !e.subfolder.empty() ? browserText(e.subfolder) : e.missing ? browserText(e.path) : juce::String();
    }
    setTooltip(tip);
    updateHoverName();
}

void FileBrowserPane::mouseEnter(const juce::MouseEvent&)
{
    hovering = true;
    repaint();
}

void FileBrowserPane::mouseExit(const juce::MouseEvent&)
{
    hovering = false;
    // With all three at -1 the next move onto a target counts as a change and repaints.
    hoverCrumb = hoverRow = hoverButton = -1;
    repaint();
    widgets::K6HoverName::dismissFor(this);
}

// Handles a press from the top down: toolbar, crumbs, places column, then the list with its
// scrollbar, header and rows. Each area returns once it has taken the press, so the order of the
// tests decides who gets an overlapping point.
void FileBrowserPane::mouseDown(const juce::MouseEvent& ev)
{
    grabKeyboardFocus();
    const juce::Point<int> p = ev.getPosition();
    const int w = getWidth(), h = getHeight();
    if (p.x <= 5)
        return;
    if (p.x < w - 6 && p.y >= 4 && p.y <= 35) {
        if (p.y <= 31) {
            if (p.x >= 8 && p.x <= 33)
                return goBack();
            if (p.x >= 38 && p.x <= 63)
                return goForward();
            if (p.x >= 68 && p.x <= 93)
                return goUp();
            if (compact && p.x >= 98 && p.x <= 123)
                return showPlacesMenu();
        }
        if (importEnabled && onImport && p.y < 32 && importButtonBounds().contains(p))
            return onImport();
        if (p.y < 32 && sortButtonBounds().contains(p))
            return showSortMenu();
        // A press between the buttons ends here and does not reach the areas below.
        return;
    }
    if (p.x < w - 6 && p.y >= 36 && p.y <= 65)
        return crumbClick(p);
    if (!compact && p.x <= 173 && p.y >= 72 && p.y < h - 6) {
        // The four pixels above the first place need their own test, since a negative height
        // divided by 26 would round to 0 and open the first row.
        if (p.y < 76)
            return;
        // Headers take up an index too. A press at y 130 gives (130 - 76) / 26 = 2, the row after
        // "PLACES" and "Favorites".
        const int index = (p.y - 76) / 26;
        if (index < 0 || index >= static_cast<int>(places.size()))
            return;
        const Place& place = places[static_cast<std::size_t>(index)];
        if (place.isHeader)
            return;
        // The folder is checked at the press, so a place whose drive has since been unmounted does
        // nothing.
        if (place.isFavorites || isBrowsableFolder(place.path))
            openPlace(place);
        return;
    }
    if (!inList(p))
        return;
    // The rows and the content height are read from here on, so the listing has to be brought up
    // to date first.
    ensureListed();
    const int xl = p.x - listX(), yl = p.y - 72;
    // The scrollbar.
    const float vh = static_cast<float>(viewH());
    const int content = contentHeight();
    // The thumb's share of the track equals the view's share of the content, but it is at least 24
    // px. A view of 300 over content of 1200 gives 75.
    const float L = std::max(24.0f, vh * vh / static_cast<float>(std::max(1, content)));
    // The strip is tested before the header because its 12 px also cover the header's right end. L
    // < vh makes sure that the thumb has room to move.
    if (xl >= listW() - 12 && h - 12 > 66 && content > viewH() && L < vh) {
        const float T = scrollOffset * (vh - L) / static_cast<float>(std::max(1, maxScroll()));
        // A negative grab means that no thumb is held. A press on the track pages and leaves it
        // negative, so a following drag does not move the list.
        thumbGrab = -1.0f;
        if (yl >= T && yl < T + L)
            thumbGrab = yl - T;
        else {
            // Paging keeps one row of the old view in sight and moves at least one row in a very
            // low view.
            const int page = std::max(rowHeight, viewH() - rowHeight);
            scrollOffset = std::clamp(scrollOffset + (yl < T ? -page : page), 0, maxScroll());
        }
        scrolled();
        return;
    }
    // The header scrolls with the rows, so its hit area moves up with them: at an offset of 10 it
    // ends at 11 px below the list's top, and from 22 on it cannot be hit.
    if (!compact && yl + scrollOffset >= 0 && yl + scrollOffset <= 21) {
        const HeaderCells c = headerCells();
        const auto inCell = [xl](juce::Rectangle<int> r) { return xl >= r.getX() && xl < r.getRight(); };
        SortKey key = SortKey::Name;
        if (inCell(c.size))
            key = SortKey::Size;
        else if (inCell(c.modified))
            key = SortKey::DateModified;
        else if (inCell(c.third)) {
            // In this mode the third column shows matches, for which no sort key exists.
            if (showMatchColumn)
                return;
            key = SortKey::Type;
        }
        // The current key flips its direction. A new key starts ascending, except the modification
        // date, which starts with the newest.
        const bool ascending = key == sortKey ? !sortAscending : key != SortKey::DateModified;
        applySort(key, ascending);
        return;
    }
    // Taken before the press changes anything, revealPath included, so that beginZemDrag gets the
    // state from before the click.
    const SelectionSnapshot snapshot{cursor, anchor, selection, revealPath};
    revealPath.clear();
    const int row = rowAt(p);
    if (row < 0) {
        selection.clear();
        cursor = anchor = -1;
        syncPartner(false);
        repaint();
        return;
    }
    const auto& mods = ev.mods;
    // The right button (on macOS also a Ctrl-click) opens the menu; on Linux Ctrl is the
    // command key, so a Ctrl-click toggles the row as file managers there do.
    if (mods.isPopupMenu()) {
        // A right click inside a selection keeps it, so the menu acts on all its rows. On another
        // row it selects that row alone first.
        if (selection.count(entries[static_cast<std::size_t>(row)].path) == 0)
            selectRow(row, false, false);
        syncPartner(false);
        showContextMenu(ev.getScreenPosition());
        repaint();
        return;
    }
    const BrowserEntry& e = entries[static_cast<std::size_t>(row)];
    if (e.kind == EntryKind::Zem && onBadgeClick)
        if (const auto it = badges.find(e.path); it != badges.end()) {
            const juce::Rectangle<int> cell = nameCellBounds(row);
            const int b = static_cast<int>(std::ceil(
                widgets::makeFont({10.5f, 800, 1.5f}).getStringWidthFloat(browserText(it->second.label))));
            // The badge is its text plus 12 px at the cell's right end and takes clicks only if 42
            // px remain for the name. With text of 40 px a cell of 200 leaves 148 and the badge
            // reacts; a cell of 90 leaves 38 and the press selects the row.
            if (cell.getWidth() - (b + 12) >= 42 &&
                juce::Rectangle<int>(cell.getRight() - b - 12, cell.getY() + 4, b + 12, 18).contains(xl, yl)) {
                onBadgeClick(e.path);
                return;
            }
        }
    selectRow(row, mods.isShiftDown(), mods.isCommandDown());
    syncPartner(false);
    repaint();
    // Only a plain press that leaves one row selected may open it: a file on the first click, a
    // folder on the second. Testing for exactly one click keeps a double click from opening a file
    // twice.
    if (!mods.isShiftDown() && !mods.isCtrlDown() && !mods.isCommandDown() && selection.size() == 1 && !e.missing) {
        if (e.kind != EntryKind::Folder && ev.getNumberOfClicks() == 1) {
            // When beginZemDrag takes the press, opening is left to mouseUp, since only the
            // release tells a click from a drag.
            if (!beginZemDrag(row, snapshot))
                openRow(row, Gesture::Click);
        } else if (e.kind == EntryKind::Folder && ev.getNumberOfClicks() > 1) {
            openRow(row, Gesture::Click);
        }
    }
}

// A file drag has precedence over the scrollbar. The thumb branch reverses the mapping in
// mouseDown, so both must use the same thumb length.
void FileBrowserPane::mouseDrag(const juce::MouseEvent& ev)
{
    if (dragOut.dragMoved(*this, ev))
        return;
    const float vh = static_cast<float>(viewH());
    const float L = std::max(24.0f, vh * vh / static_cast<float>(std::max(1, contentHeight())));
    if (thumbGrab >= 0.0f && L < vh) {
        const float yl = static_cast<float>(ev.getPosition().y - 72);
        // Subtracting the grab point keeps the thumb under the pointer where it was taken. With a
        // track of 300, a thumb of 75 and a maximum scroll of 900, a thumb top of 112.5 is half of
        // the 225 px travel and scrolls to 450. The divisor is above zero because L < vh was
        // tested.
        scrollOffset = static_cast<int>(std::lround(maxScroll() * std::clamp(yl - thumbGrab, 0.0f, vh - L) / (vh - L)));
        scrolled();
    }
}

void FileBrowserPane::mouseUp(const juce::MouseEvent&)
{
    thumbGrab = -1.0f;
    // Read before the reset below, because the deferred click counts only if the drag was still
    // armed at the release.
    const bool wasArmed = dragOut.armed;
    dragOut.armed = dragOut.dragging = false;
    dragOut.onStart = nullptr;
    if (wasArmed && pendingClick) {
        // The path is copied and the pending click cleared before the callback runs, so a callback
        // that comes back into the pane finds no click left to open.
        const std::string path = pendingClick->second;
        pendingClick.reset();
        if (onOpenFile)
            onOpenFile(juce::File(browserText(path)), Gesture::Click);
    }
}

void FileBrowserPane::mouseWheelMove(const juce::MouseEvent& ev, const juce::MouseWheelDetails& wheel)
{
    if (!inList(ev.getPosition()))
        return;  // swallowed
    logic::wheelScroll(scrollOffset, wheelRemainder, wheel.deltaY, wheel.isSmooth, rowHeight, maxScroll());
    scrolled();
    // The rows have moved under a resting pointer without a mouseMove, so the hovered row is
    // looked up again.
    hoverRow = rowAt(ev.getPosition());
    updateHoverName();
}

// Returns true for each key it uses, even if there was nothing to do, and false for the rest so
// that they can be handled elsewhere. Home, End and the page keys only scroll; they leave the
// selection alone.
bool FileBrowserPane::keyPressed(const juce::KeyPress& key)
{
    ensureListed();
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();
    const int page = std::max(rowHeight, viewH() - rowHeight);
    auto scrollTo = [this](int offset) {
        scrollOffset = std::clamp(offset, 0, maxScroll());
        scrolled();
        return true;
    };
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) {
        stepSelection(code == juce::KeyPress::upKey ? -1 : 1, mods.isShiftDown());
        return true;
    }
    if (code == juce::KeyPress::backspaceKey) {
        goUp();
        return true;
    }
    if (code == juce::KeyPress::returnKey) {
        revealPath.clear();
        syncPartner(false);
        if (cursor >= 0)
            openRow(cursor, Gesture::Enter);
        return true;
    }
    if (mods.isCommandDown() && (code == 'a' || code == 'A')) {
        revealPath.clear();
        selection.clear();
        // Folders are left out because a single selected folder makes selectedFiles return
        // nothing, which would take the file items out of the menu.
        for (const BrowserEntry& e : entries)
            if (e.kind != EntryKind::Folder)
                selection.insert(e.path);
        syncPartner(false);
        repaint();
        return true;
    }
    if (mods.isCommandDown() && code == juce::KeyPress::leftKey) {
        goBack();
        return true;
    }
    if (mods.isCommandDown() && code == juce::KeyPress::rightKey) {
        goForward();
        return true;
    }
    if (code == juce::KeyPress::homeKey)
        return scrollTo(0);
    if (code == juce::KeyPress::endKey)
        return scrollTo(maxScroll());
    if (code == juce::KeyPress::pageUpKey)
        return scrollTo(scrollOffset - page);
    if (code == juce::KeyPress::pageDownKey)
        return scrollTo(scrollOffset + page);
    return false;
}

std::unique_ptr<juce::AccessibilityHandler> FileBrowserPane::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

// --- menus -------------------------------------------------------------------------------------

FileBrowserPane::Files FileBrowserPane::selectedFiles() const
{
    // Files come in row order, whatever the order of selection. An empty result means either that
    // nothing listed is selected or that a folder is among the selection; callers treat both as no
    // file action.
    Files files;
    for (const BrowserEntry& e : entries)
        if (selection.count(e.path) != 0) {
            if (e.kind == EntryKind::Folder)
                return {};
            files.emplace_back(browserText(e.path));
        }
    return files;
}

// An empty File stands for every case other than exactly one selected, listed folder.
juce::File FileBrowserPane::selectedFolder() const
{
    if (selection.size() != 1)
        return {};
    const int row = indexOfPath(*selection.begin());
    if (row < 0 || entries[static_cast<std::size_t>(row)].kind != EntryKind::Folder)
        return {};
    return juce::File(browserText(entries[static_cast<std::size_t>(row)].path));
}

// Builds the menu from the present selection and callbacks. It runs once to show the menu and
// again in contextMenuResult to check the choice, so it must stay free of side effects and keep
// its ids.
void FileBrowserPane::buildContextMenu(juce::PopupMenu& menu) const
{
    const Files files = selectedFiles();
    if (files.empty()) {
        if (selectedFolder() != juce::File() && onShareFolder)
            menu.addItem(6, juce::String::fromUTF8("Share folder to Community\xe2\x80\xa6"));
        return;
    }
    const bool allZem = std::all_of(files.begin(), files.end(), isKitFile);
    const bool single = files.size() == 1;
    // One missing favourite turns off preview, delete and edit for the whole selection. The
    // favourites item stays available, so a lost file can still be removed from the list.
    bool holdsMissing = false;
    for (const BrowserEntry& e : entries)
        if (e.missing && selection.count(e.path) != 0)
            holdsMissing = true;
    menu.addItem(1, "Preview", single && !holdsMissing && onPreview != nullptr);
    menu.addItem(2, "Delete...", !holdsMissing);
    if (allowEditZem)
        menu.addItem(3, "Edit ZEM", allZem && single && !holdsMissing && onEditZem != nullptr);
    const juce::String favourites = favoritesItemText(files);
    // The label decides which callback has to be set, so its text is part of the logic: a label
    // for adding must begin with "Add".
    menu.addItem(4, favourites, favourites.startsWith("Add") ? onAddFavorites != nullptr : onRemoveFavorites != nullptr);
    if (allZem && single && !holdsMissing && onShareZem)
        menu.addItem(5, juce::String::fromUTF8("Share to Community\xe2\x80\xa6"));
}

juce::String FileBrowserPane::favoritesItemText(const Files& files) const
{
    // In the favourites view every file counts as a favourite, and without a counter none does.
    // With two of three already favourites, 2 < 3 offers to add; only when all three are is
    // removal offered.
    const std::size_t count = favoritesView ? files.size() : countFavorites ? countFavorites(files) : 0;
    return count < files.size() ? "Add to favorites" : "Remove from favorites";
}

void FileBrowserPane::showContextMenu(juce::Point<int> screenPoint)
{
    juce::PopupMenu menu;
    buildContextMenu(menu);
    bool any = false;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        any = any || !it.getItem().isSeparator;
    // A selection of several folders, for instance, gives no items, and then no menu opens.
    if (!any)
        return;
    // The menu returns at once and answers later, when the pane may be gone; the safe pointer is
    // then null and the answer is dropped. The other menus here do the same.
    juce::Component::SafePointer<FileBrowserPane> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({screenPoint.x, screenPoint.y, 1, 1}),
                       [self](int id) {
                           if (self != nullptr)
                               self->contextMenuResult(id);
                       });
}

// The selection can change while the menu is open. The files are therefore read anew, and the
// choice is carried out only if a freshly built menu still offers its id as enabled. An id of 0
// means the menu was dismissed.
void FileBrowserPane::contextMenuResult(int id)
{
    if (id == 0)
        return;
    const Files files = selectedFiles();
    juce::PopupMenu again;
    buildContextMenu(again);
    bool enabledNow = false;
    for (juce::PopupMenu::MenuItemIterator it(again); it.next();)
        if (it.getItem().itemID == id)
            enabledNow = it.getItem().isEnabled;
    if (!enabledNow)
        return;
    if (id == 5) {
        if (!files.empty() && onShareZem)
            onShareZem(files.front());
        return;
    }
    // Has to come before the test for empty files, because with a folder selected the file list is
    // always empty.
    if (id == 6) {
        if (onShareFolder)
            onShareFolder(selectedFolder());
        return;
    }
    if (files.empty())
        return;
    switch (id) {
        case 1:
            if (onPreview)
                onPreview(files.front());
            break;
        case 2: confirmDelete(files); break;
        case 3:
            if (onEditZem)
                onEditZem(files.front());
            break;
        case 4:
            if (favoritesView) {
                if (onRemoveFavorites)
                    onRemoveFavorites(files);
            } else if ((countFavorites ? countFavorites(files) : 0) < files.size()) {
                if (onAddFavorites)
                    onAddFavorites(files);
            } else if (onRemoveFavorites) {
                onRemoveFavorites(files);
            }
            break;
        default: break;
    }
}

// One file is named, as in "Move kick.wav to the Trash?"; three give "Move 3 selected files to the
// Trash?".
juce::String FileBrowserPane::deleteQuestion(const Files& files)
{
    const juce::String name =
        files.size() == 1 ? files.front().getFileName() : juce::String(static_cast<int>(files.size())) + " selected files";
    return "Move " + name + " to the Trash?";
}

void FileBrowserPane::confirmDelete(const Files& files)
{
    juce::Component::SafePointer<FileBrowserPane> self(this);
    juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                     .withIconType(juce::MessageBoxIconType::WarningIcon)
                                     .withTitle("Delete samples?")
                                     .withMessage(deleteQuestion(files))
                                     .withButton("Delete")
                                     .withButton("Cancel")
                                     .withAssociatedComponent(this),
                                 [self, files](int result) {
                                     // Result 1 is the first button, "Delete"; every other result
                                     // leaves the files alone. The list was copied into the
                                     // callback, so a later change of selection does not alter
                                     // what was asked about.
                                     if (result != 1 || self == nullptr)
                                         return;
                                     const juce::StringArray failed = self->trashFiles(files);
                                     // Tested again because the callbacks run by trashFiles may
                                     // have closed the pane, and the message below needs it as its
                                     // owner.
                                     if (failed.isEmpty() || self == nullptr)
                                         return;
                                     juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                                                      .withIconType(juce::MessageBoxIconType::WarningIcon)
                                                                      .withTitle("Could not delete samples")
                                                                      .withMessage(failed.joinIntoString("\n"))
                                                                      .withButton("OK")
                                                                      .withAssociatedComponent(self.getComponent()),
                                                                  nullptr);
                                 });
}

// Moves what it can and returns the names of the files that stayed. One failure does not stop the
// rest.
juce::StringArray FileBrowserPane::trashFiles(const Files& files)
{
    juce::StringArray failed;
    Files moved;
    // JUCE's Linux trash wants the XDG trash folder (or ~/.Trash) to exist already.
    for (const juce::File& f : files) {
        // Files already gone and folders count neither as moved nor as failed.
        if (f.getFullPathName().isEmpty() || !f.exists() || f.isDirectory())
            continue;
        // Success needs both the call's result and the path being gone, so a file still on disk is
        // reported and keeps its row.
        if (f.moveToTrash() && !f.exists())
            moved.push_back(f);
        else
            failed.add(f.getFileName());
    }
    // A search lists from the walk's results: the moved files leave them too.
    if (walk != nullptr)
        walk->results.erase(std::remove_if(walk->results.begin(), walk->results.end(),
                                           [&moved](const BrowserEntry& e) {
                                               return std::any_of(moved.begin(), moved.end(), [&e](const juce::File& f) {
                                                   return f.getFullPathName().toStdString() == e.path;
                                               });
                                           }),
                            walk->results.end());
    // The selection and the cursor refer to the old rows, so they are reset before the list is
    // built again.
    selection.clear();
    cursor = -1;
    // The refresh may end the pane's life, so members are touched afterwards only through this
    // pointer. The two result lists are locals and stay valid either way.
    juce::Component::SafePointer<FileBrowserPane> self(this);
    refreshList();
    // Only the files the Trash took are gone from the library.
    if (self != nullptr && onFilesTrashed)
        onFilesTrashed(moved);
    return failed;
}

void FileBrowserPane::showSortMenu()
{
    juce::PopupMenu menu;
    // The names must follow the order of SortKey, since each id is the key's value plus one. The
    // shift also keeps 0 free for a dismissed menu.
    static const char* kNames[] = {"Name", "Date Modified", "Date Added", "Size", "Type"};
    for (int i = 0; i < 5; ++i)
        menu.addItem(i + 1, kNames[i], true, static_cast<int>(sortKey) == i);
    menu.addSeparator();
    menu.addItem(100, "Ascending", true, sortAscending);
    menu.addItem(101, "Descending", true, !sortAscending);
    juce::Component::SafePointer<FileBrowserPane> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea(localAreaToGlobal(sortButtonBounds())),
                       [self](int id) {
                           if (self != nullptr)
                               self->sortMenuResult(id);
                       });
}

void FileBrowserPane::sortMenuResult(int id)
{
    if (id == 100 || id == 101)
        return applySort(sortKey, id == 100);
    if (id < 1 || id > 5)
        return;
    const auto key = static_cast<SortKey>(id - 1);
    // Choosing the current key again flips it. Both dates start with the newest: id 3 is
    // DateAdded, descending at first and ascending when chosen again.
    const bool ascending =
        key == sortKey ? !sortAscending : !(key == SortKey::DateModified || key == SortKey::DateAdded);
    applySort(key, ascending);
}

void FileBrowserPane::showPlacesMenu()
{
    juce::PopupMenu menu;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const Place& p = places[i];
        // Headers use up an index but get no id, so an id minus one is still the right position in
        // places.
        const int id = static_cast<int>(i) + 1;
        if (p.isHeader)
            menu.addSectionHeader(p.label);
        else if (p.isFavorites)
            menu.addItem(id, p.label, true, favoritesView);
        else
            menu.addItem(id, p.label, isBrowsableFolder(p.path), false);
    }
    juce::Component::SafePointer<FileBrowserPane> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea(localAreaToGlobal(juce::Rectangle<int>(98, 4, 26, 28))),
                       [self](int id) {
                           if (self != nullptr)
                               self->placesMenuResult(id);
                       });
}

void FileBrowserPane::placesMenuResult(int id)
{
    // The range test drops 0 from a dismissed menu and ids beyond a list that has become shorter
    // meanwhile.
    if (id >= 1 && id <= static_cast<int>(places.size()))
        openPlace(places[static_cast<std::size_t>(id - 1)]);
}

void FileBrowserPane::crumbClick(juce::Point<int> p)
{
    int index = -1;
    for (std::size_t i = 0; i < crumbs.size(); ++i)
        if (crumbs[i].bounds.contains(p)) {
            index = static_cast<int>(i);
            break;
        }
    // The last crumb is the folder already shown, so a press on it does nothing.
    if (index < 0 || index == static_cast<int>(crumbs.size()) - 1)
        return;
    const Crumb& c = crumbs[static_cast<std::size_t>(index)];
    if (!c.path.empty()) {
        setFolder(browserText(c.path), true);
        return;
    }
    if (c.hidden.empty())
        return;
    juce::PopupMenu menu;
    // Counting down puts the deepest folder on top while each id keeps its place in the
    // shallowest-first list. For A, B and C the menu reads C, B, A, and choosing B returns 2,
    // which is segments[1].
    for (int n = static_cast<int>(c.hidden.size()); n >= 1; --n)
        menu.addItem(n, browserText(c.hidden[static_cast<std::size_t>(n - 1)].label));
    juce::Component::SafePointer<FileBrowserPane> self(this);
    // The callback needs its own copy, as c refers into crumbs, which may be rebuilt while the
    // menu is open.
    const std::vector<CrumbSegment> segments = c.hidden;
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea(localAreaToGlobal(c.bounds)),
                       [self, segments](int id) {
                           if (self != nullptr && id >= 1 && id <= static_cast<int>(segments.size()))
                               self->setFolder(browserText(segments[static_cast<std::size_t>(id - 1)].path), true);
                       });
}

}  // namespace kv6::ui::library
