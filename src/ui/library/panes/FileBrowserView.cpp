/*
 * Lists one folder at a time and turns mouse and key input into selection, navigation and owner
 * callbacks. Navigation ends in setFolder, which resets the view state and has refreshList rebuild
 * the entries; row numbers are only good until the next rebuild, so the selection and a pending
 * click are kept as paths. Painting and hit testing share one geometry: a toolbar and trail in the
 * top 72 pixels, then rows offset by scrollOffset. Since the owner may change the search text
 * directly, painting, mouse presses and keys call ensureListed before they use rows.
 */
#include "ui/library/panes/FileBrowserView.h"

#include "library/core/Names.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/IconPaths.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kv6::ui::library {

namespace panes {

namespace {

const widgets::FontSpec kBrowserRowFont{13.0f, 400, 0.0f};
const widgets::FontSpec kBrowserSmallFont{10.5f, 700, 0.0f};

// The checks run in this order because juce::File expects an absolute path; empty or relative text
// is turned away before a File is built from it.
bool isBrowserFolder(const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath(path) && juce::File(path).isDirectory();
}

const char* kindWord(FileBrowserPane::EntryKind k)
{
    switch (k) {
        case FileBrowserPane::EntryKind::Folder: return "FOLDER";
        case FileBrowserPane::EntryKind::Zem: return "ZEM";
        default: return "AUDIO";
    }
}

}  // namespace

FileBrowserPane::FileBrowserPane()
{
    setTitle("File browser");
    setName("Library browser");
    // Without this the grabKeyboardFocus call in mouseDown has no effect and keyPressed gets no
    // arrow keys.
    setWantsKeyboardFocus(true);
}

FileBrowserPane::~FileBrowserPane() { stopTimer(); }

// The old position, cursor and selection belong to the old folder, so they are dropped before
// relisting. The search text is cleared before refreshList too, so that the new folder is listed
// unfiltered. onSearchCleared runs while entries still hold the old listing; onFolderChanged runs
// once they hold the new one.
void FileBrowserPane::setFolder(const juce::String& path, bool recordHistory)
{
    const bool searched = searchText.isNotEmpty();
    // Visiting A, then B, then going back and opening C leaves A in the back history and nothing
    // in the forward history, because a fresh move discards the forward branch. Setting the same
    // folder again, or the first folder ever, records nothing.
    if (recordHistory && folder.isNotEmpty() && folder != path) {
        backHistory.push_back(folder.toStdString());
        forwardHistory.clear();
    }
    folder = path;
    scrollOffset = 0;
    cursor = -1;
    selection.clear();
    if (searched) {
        searchText.clear();
        if (onSearchCleared)
            onSearchCleared();
    }
    refreshList();
    if (onFolderChanged)
        onFolderChanged(folder);
}

// Moves the current folder onto the other stack itself and passes false to setFolder, which would
// otherwise push it a second time and wipe the forward history.
void FileBrowserPane::goBack()
{
    if (backHistory.empty())
        return;
    forwardHistory.push_back(folder.toStdString());
    // The target is copied out first, since pop_back destroys the string it came from.
    const juce::String to = juce::String::fromUTF8(backHistory.back().c_str());
    backHistory.pop_back();
    setFolder(to, false);
}

void FileBrowserPane::goForward()
{
    if (forwardHistory.empty())
        return;
    backHistory.push_back(folder.toStdString());
    const juce::String to = juce::String::fromUTF8(forwardHistory.back().c_str());
    forwardHistory.pop_back();
    setFolder(to, false);
}

void FileBrowserPane::goUp()
{
    if (!isBrowserFolder(folder))
        return;
    const juce::File parent = juce::File(folder).getParentDirectory();
    // A root directory is its own parent in JUCE, so going up from it ends here without adding a
    // history entry.
    if (parent.getFullPathName() != folder)
        setFolder(parent.getFullPathName(), true);
}

// Builds the new listing aside, sorts it, swaps it in and then maps the path selection back to
// rows. A folder that is empty, missing or not absolute gives an empty list rather than an error.
void FileBrowserPane::refreshList()
{
    std::vector<BrowserEntry> out;
    const std::string text = searchText.toStdString();
    if (isBrowserFolder(folder)) {
        for (const auto& item : juce::RangedDirectoryIterator(juce::File(folder), false, "*",
                                                              juce::File::findFilesAndDirectories)) {
            const juce::File f = item.getFile();
            if (item.isHidden() || f.getFileName().startsWithChar('.'))
                continue;
            BrowserEntry e;
            e.name = f.getFileName().toStdString();
            e.path = f.getFullPathName().toStdString();
            if (item.isDirectory()) {
                e.kind = EntryKind::Folder;
            } else {
                // Files with other extensions are skipped here, before the name search; folders
                // take no extension test but must still match the search text.
                const std::string ext = lib::libraryLowerExtension(e.path);
                if (ext == "zem")
                    e.kind = EntryKind::Zem;
                else if (lib::isLibraryAudioExtension(ext))
                    e.kind = EntryKind::Audio;
                else
                    continue;
                e.sizeBytes = item.getFileSize();
            }
            if (!matchesSearch(e.name, text))
                continue;
            out.push_back(std::move(e));
        }
    }
    std::sort(out.begin(), out.end(), [](const BrowserEntry& a, const BrowserEntry& b) {
        // Folders come first, then names in natural order, so "Kit 2" precedes "Kit 10". Names
        // that differ only by case compare as equal, and the path then decides, which keeps their
        // order the same from one listing to the next.
        if ((a.kind == EntryKind::Folder) != (b.kind == EntryKind::Folder))
            return a.kind == EntryKind::Folder;
        const int c = juce::String::fromUTF8(a.name.c_str()).compareNatural(juce::String::fromUTF8(b.name.c_str()));
        return c != 0 ? c < 0 : a.path < b.path;
    });
    entries = std::move(out);
    // The selection is by path: it keeps what is still listed.
    std::set<std::string> kept;
    // Rows may have moved, so the old cursor index means nothing now. It becomes the first row
    // that is still selected, or -1 when none is.
    cursor = -1;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
        if (selection.count(entries[static_cast<std::size_t>(i)].path) != 0) {
            kept.insert(entries[static_cast<std::size_t>(i)].path);
            if (cursor < 0)
                cursor = i;
        }
    selection = std::move(kept);
    // Records what this listing was made for; ensureListed compares against the same folder,
    // newline, text form. The newline keeps folder "/a" with text "b" apart from folder "/ab" with
    // no text.
    listedFor = folder.toStdString() + '\n' + text;
    // A shorter listing can leave the old offset past its end.
    scrollOffset = std::clamp(scrollOffset, 0, maxScroll());
    repaint();
}

void FileBrowserPane::ensureListed()
{
    if (listedFor != folder.toStdString() + '\n' + searchText.toStdString())
        refreshList();
}

void FileBrowserPane::revealFile(const juce::String& path)
{
    const juce::File file(juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File());
    if (file == juce::File())
        return;
    const juce::String parent = file.getParentDirectory().getFullPathName();
    // With a search text or favouritesOnly set, the pane stays on its folder, and the file is
    // selected only if it is in that listing. When the folder is already the right one it is still
    // listed again, so a file just written there can be found.
    if (!favouritesOnly && searchText.isEmpty() && parent != folder)
        setFolder(parent, true);
    else
        refreshList();
    const std::string p = file.getFullPathName().toStdString();
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
        if (entries[static_cast<std::size_t>(i)].path == p) {
            selection = {p};
            cursor = i;
            scrollIntoView(i);
            break;
        }
    repaint();
}

// With the default sizes, 10 rows take 22 + 280 + 6 = 308 pixels, so a view 200 high can scroll by
// 108. Content that fits gives 0, which keeps the upper bound of the clamps from falling below
// their lower bound.
int FileBrowserPane::maxScroll() const
{
    const int content = listTopInset + rowHeight * static_cast<int>(entries.size()) + listBottomPad;
    return std::max(0, content - viewHeight());
}

juce::Rectangle<int> FileBrowserPane::rowBox(int row) const
{
    return {listX(), 72 + listTopInset + row * rowHeight - scrollOffset, listW(), rowHeight};
}

int FileBrowserPane::rowAt(juce::Point<int> p) const
{
    // The lower limit equals 72 + viewHeight(), so the part of a row that is clipped away in paint
    // can't be hit.
    if (p.x < listX() || p.x >= listX() + listW() || p.y < 72 || p.y >= std::max(66, getHeight() - 12) + 6)
        return -1;
    const int num = p.y - 72 + scrollOffset - listTopInset;
    // This must come before the division, which rounds towards zero: -5 / 28 is 0 and would turn a
    // click in the top inset into row 0.
    if (num < 0)
        return -1;
    const int r = num / rowHeight;
    return r < static_cast<int>(entries.size()) ? r : -1;
}

// Uses the same boxes as the toolbar in paint: 26 wide, one every 30 pixels from x = 8. The first
// covers 8 to 33 and the second starts at 38, so x = 35 hits neither. Change both places together.
int FileBrowserPane::buttonAt(juce::Point<int> p) const
{
    if (p.y < 4 || p.y >= 32)
        return -1;
    for (int i = 0; i < 3; ++i)
        if (p.x >= 8 + 30 * i && p.x < 8 + 30 * i + 26)
            return i;
    return -1;
}

// Moves the list by the least amount that shows the whole row. In a view 200 high at offset 0, row
// 9 spans 274 to 302, so the offset becomes 102.
void FileBrowserPane::scrollIntoView(int row)
{
    const int top = listTopInset + row * rowHeight;
    if (top < scrollOffset)
        scrollOffset = top;
    else if (top + rowHeight > scrollOffset + viewHeight())
        scrollOffset = top + rowHeight - viewHeight();
    scrollOffset = std::clamp(scrollOffset, 0, maxScroll());
}

// Gesture is 1 from a mouse click, 2 from a key step that moves, and 0 from a key step that stays
// on the same row. Folders are only highlighted and reach neither callback.
void FileBrowserPane::selectRow(int row, int gesture)
{
    if (row < 0 || row >= static_cast<int>(entries.size()))
        return;
    const BrowserEntry& e = entries[static_cast<std::size_t>(row)];
    cursor = row;
    selection = {e.path};
    scrollIntoView(row);
    repaint();
    if (e.kind == EntryKind::Folder)
        return;
    // The callbacks get this local file and not e, because e refers into entries and would dangle
    // if a callback relisted.
    const juce::File file(e.path);
    if (onFileSelected)
        onFileSelected(file);
    if (onPreview)
        onPreview(file, gesture);
}

void FileBrowserPane::openRow(int row)
{
    if (row < 0 || row >= static_cast<int>(entries.size()))
        return;
    // Copied, not referenced: setFolder replaces entries while the path is still in use. A file is
    // checked on disk again because it may have gone since the listing.
    const BrowserEntry e = entries[static_cast<std::size_t>(row)];
    if (e.kind == EntryKind::Folder)
        setFolder(juce::String::fromUTF8(e.path.c_str()), true);
    else if (onFileOpened && juce::File(e.path).existsAsFile())
        onFileOpened(juce::File(e.path));
}

void FileBrowserPane::stepSelection(int delta)
{
    const int n = static_cast<int>(entries.size());
    if (n == 0)
        return;
    // With no cursor, a step starts just outside the list: among 5 rows, down goes from -1 to 0
    // and up goes from 5 to 4. At either end the clamp keeps the row, which is selected again with
    // gesture 0.
    const int from = cursor < 0 ? (delta < 0 ? n : -1) : cursor;
    const int to = std::clamp(from + delta, 0, n - 1);
    selectRow(to, to == cursor ? 0 : 2);
}

// --- painting -------------------------------------------------------------------------------

void FileBrowserPane::paint(juce::Graphics& g)
{
    ensureListed();
    const Theme& theme = Theme::get();
    const int w = getWidth();
    if (!bare)
        widgets::paintRoundedBox(g, bgPanel, border, getLocalBounds().toFloat(), static_cast<float>(theme.radiusCard));
    // The toolbar: back, forward, up.
    static constexpr int kGlyphs[] = {static_cast<int>(widgets::IconKind::triangleLeft),
                                      static_cast<int>(widgets::IconKind::triangleRight),
                                      static_cast<int>(widgets::IconKind::triangleDown)};
    const bool enabled[] = {!backHistory.empty(), !forwardHistory.empty(), isBrowserFolder(folder)};
    for (int i = 0; i < 3; ++i) {
        const juce::Rectangle<float> box(8.0f + 30.0f * i, 4.0f, 26.0f, 28.0f);
        widgets::paintRoundedBox(g, bgRaised, border, box, static_cast<float>(theme.radiusSmall));
        g.setColour(theme.colour(enabled[i] ? ColourRole::text : textMuted));
        // The up arrow is the down triangle turned half a circle about the middle of its button.
        juce::Path p = widgets::makeIconPath(kGlyphs[i], box, 10.0f);
        if (i == 2)
            p.applyTransform(juce::AffineTransform::rotation(juce::MathConstants<float>::pi, box.getCentreX(),
                                                             box.getCentreY()));
        g.fillPath(p);
    }
    // The trail: the current folder's name after its parents.
    g.setFont(widgets::makeFont(kBrowserSmallFont));
    g.setColour(theme.colour(textMuted));
    const juce::String trail = favouritesOnly ? juce::String("Favorites")
                               : folder.isEmpty() ? juce::String("No folder")
                                                  : juce::File(folder).getFileName();
    g.drawText(trail, juce::Rectangle<int>(14, 36, std::max(0, w - 28), 30), juce::Justification::centredLeft, true);
    juce::Graphics::ScopedSaveState save(g);
    // Rows half scrolled out would otherwise be drawn over the trail and toolbar.
    g.reduceClipRegion(listX(), 72, listW(), viewHeight());
    const int n = static_cast<int>(entries.size());
    // Only rows that can show are drawn. At offset 100 the first is (100 - 22) / 28 = 2, and a
    // view 200 high ends before row 2 + 7 + 2 = 11; the extra 2 cover rows cut at the top and
    // bottom.
    const int first = std::clamp((scrollOffset - listTopInset) / rowHeight, 0, n);
    const int last = std::min(n, first + viewHeight() / rowHeight + 2);
    std::map<std::string, double> scoreOf(scores.begin(), scores.end());
    for (int i = first; i < last; ++i) {
        const BrowserEntry& e = entries[static_cast<std::size_t>(i)];
        const auto box = rowBox(i);
        if (selection.count(e.path) != 0)
            widgets::paintRoundedBox(g, bgRaised, border, box.reduced(2, 1).toFloat(),
                                     static_cast<float>(theme.radiusSmall));
        else if (i == hoverRow) {
            g.setColour(theme.colour(bgRaised));
            g.fillRoundedRectangle(box.reduced(2, 1).toFloat(), static_cast<float>(theme.radiusSmall));
        }
        // The name below ends 74 pixels from the row's right edge and this column starts at 64, so
        // long names are cut short before they reach it.
        const juce::Rectangle<int> column(box.getRight() - 64, box.getY(), 56, box.getHeight());
        g.setFont(widgets::makeFont(kBrowserSmallFont));
        g.setColour(theme.colour(textMuted));
        juce::String right = kindWord(e.kind);
        // A score of 0.876 shows as 88%; a file without a score shows a dash, and folders keep
        // their word.
        if (showMatchColumn && e.kind != EntryKind::Folder) {
            const auto it = scoreOf.find(e.path);
            right = it != scoreOf.end() ? juce::String(static_cast<int>(std::lround(it->second * 100.0))) + "%"
                                        : juce::String::fromUTF8("\xe2\x80\x94");
        }
        g.drawText(right, column, juce::Justification::centredRight, false);
        g.setFont(widgets::makeFont(kBrowserRowFont));
        g.setColour(theme.colour(e.kind == EntryKind::Folder ? ColourRole::text : textBright));
        g.drawText(juce::String::fromUTF8(e.name.c_str()),
                   juce::Rectangle<int>(box.getX() + 10, box.getY(), std::max(0, box.getWidth() - 84), box.getHeight()),
                   juce::Justification::centredLeft, true);
    }
}

// A taller pane lowers maxScroll, so an offset that was valid may now be too large.
void FileBrowserPane::resized() { scrollOffset = std::clamp(scrollOffset, 0, maxScroll()); }

void FileBrowserPane::timerCallback()
{
    stopTimer();
    repaint();
}

// --- input ----------------------------------------------------------------------------------

void FileBrowserPane::mouseMove(const juce::MouseEvent& e)
{
    const int r = rowAt(e.getPosition());
    if (r != hoverRow) {
        hoverRow = r;
        repaint();
    }
}

void FileBrowserPane::mouseExit(const juce::MouseEvent&)
{
    hoverRow = -1;
    repaint();
}

// A press on a file only highlights it; the owner callbacks wait for mouseUp. Clearing
// pendingClick first keeps a press on a button, a folder or empty space from finishing an earlier
// file click.
void FileBrowserPane::mouseDown(const juce::MouseEvent& e)
{
    grabKeyboardFocus();
    pendingClick.clear();
    switch (buttonAt(e.getPosition())) {
        case 0: goBack(); return;
        case 1: goForward(); return;
        case 2: goUp(); return;
        default: break;
    }
    ensureListed();
    const int r = rowAt(e.getPosition());
    if (r < 0)
        return;
    const BrowserEntry& entry = entries[static_cast<std::size_t>(r)];
    if (entry.kind == EntryKind::Folder) {
        cursor = r;
        selection = {entry.path};
        repaint();
        return;
    }
    // A file click settles at mouse-up unless the press becomes a drag.
    pendingClick = entry.path;
    cursor = r;
    selection = {entry.path};
    repaint();
    const logic::ZemDrag payload{entry.path, 0, 5, entry.name};
    // Once this callback has run, pendingClick is empty and mouseUp selects nothing, so a drag
    // does not also count as a click.
    dragOut.arm(payload, [this] { pendingClick.clear(); });
}

void FileBrowserPane::mouseDrag(const juce::MouseEvent& e) { dragOut.dragMoved(*this, e); }

void FileBrowserPane::mouseUp(const juce::MouseEvent&)
{
    dragOut.reset();
    if (pendingClick.empty())
        return;
    // Taken and cleared before selectRow calls out to the owner. The row is then found by path,
    // since a relisting between press and release may have moved it; a file no longer listed is
    // ignored.
    const std::string path = pendingClick;
    pendingClick.clear();
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
        if (entries[static_cast<std::size_t>(i)].path == path) {
            selectRow(i, 1);
            return;
        }
}

// Outside the rows rowAt gives -1, which openRow ignores, so a double click on the toolbar opens
// nothing.
void FileBrowserPane::mouseDoubleClick(const juce::MouseEvent& e) { openRow(rowAt(e.getPosition())); }

void FileBrowserPane::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    logic::wheelScroll(scrollOffset, wheelRemainder, wheel.deltaY, wheel.isSmooth, rowHeight, maxScroll());
    repaint();
}

// Returning true consumes the key even when nothing happens, as with Return and no cursor; false
// lets JUCE offer the key to the parent components.
bool FileBrowserPane::keyPressed(const juce::KeyPress& key)
{
    ensureListed();
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) {
        stepSelection(code == juce::KeyPress::upKey ? -1 : 1);
        return true;
    }
    if (code == juce::KeyPress::returnKey) {
        openRow(cursor);
        return true;
    }
    if (code == juce::KeyPress::backspaceKey) {
        goUp();
        return true;
    }
    return false;
}

std::unique_ptr<juce::AccessibilityHandler> FileBrowserPane::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

}  // namespace panes
}  // namespace kv6::ui::library
