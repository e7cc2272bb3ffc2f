// The sample pane's library side: the hooks of its two list models and the library's
// panes, the sync that keeps them in step, the lane switch and the kit drags out of
// its lists.
#include "ui/edit/samples/SamplePane.h"

#include "library/core/Names.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>

namespace kv6::ui::edit {

namespace {

// Shared by the width measurement and the painting below; if the two used different fonts, the
// name would no longer fit the box sized for it.
const widgets::FontSpec kDragFont{14.0f, 400, 0.0f};

// These words end the settings keys of the chips masks, so changing one orphans the values already
// stored under it. Type 5 and out-of-range types share "unknown".
const char* drumWord(int type)
{
    static const char* const words[] = {"kick", "snare", "hh", "tom", "cymbal", "unknown"};
    return type >= 0 && type <= 5 ? words[type] : "unknown";
}

// The absolute-path test comes before a juce::File is built, because File expects a full path and
// asserts in debug builds on a relative one.
bool isExistingFolder(const juce::String& path)
{
    return path.isNotEmpty() && juce::File::isAbsolutePath(path) && juce::File(path).isDirectory();
}

}  // namespace

void SamplePane::ListModel::setViewMode(const std::string& mode)
{
    // An unchanged mode stops here, and the new mode is stored before the hook runs. The pane's
    // hook calls sync, which reads viewMode back and must find the new value.
    if (mode == viewMode)
        return;
    viewMode = mode;
    if (onViewModeChanged)
        onViewModeChanged(mode);
}

float zemDragImageWidth(const juce::String& name)
{
    const float text = widgets::textWidth(widgets::makeFont(kDragFont), name.toRawUTF8()).width;
    // A 100 px name gives 124, a 40 px name is raised from 64 to 80, and a 300 px name is held at
    // 260, leaving 236 px for text that is then cut with an ellipsis.
    return std::clamp(text + 24.0f, 80.0f, 260.0f);
}

juce::ScaledImage zemDragImage(const juce::String& name)
{
    const float d = zemDragImageWidth(name);
    // Pixels are twice the logical size: a width of 124 gives a 248 x 60 image shown as 124 x 30.
    // Rounding up keeps a fractional width from losing its right edge, as 80.3 needs 161 pixels
    // and not 160.
    juce::Image image(juce::Image::ARGB, static_cast<int>(std::ceil(2.0f * d)), 60, true);
    {
        // The inner scope ends the drawing context before the image is wrapped and handed on, so
        // no drawing is still pending on it.
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(2.0f));
        const Theme& theme = Theme::get();
        widgets::paintRoundedBox(g, bgRaised, accent, {0.0f, 0.0f, d, 30.0f},
                                 static_cast<float>(std::min(15, theme.radiusCard)));
        g.setColour(theme.colour(textBright));
        g.setFont(widgets::makeFont(kDragFont));
        g.drawText(name, juce::Rectangle<float>(12.0f, 0.0f, d - 24.0f, 30.0f), juce::Justification::centredLeft,
                   true);
    }
    return juce::ScaledImage(image, 2.0);
}

// --- attaching the library --------------------------------------------------------------------

juce::String SamplePane::browseFolderFor(const juce::String& stored) const
{
    // The stored folder wins while it exists; otherwise the first configured folder that exists is
    // used. With neither, the result is empty and the browser is given an empty path.
    if (isExistingFolder(stored))
        return stored;
    if (library.libraryFolders)
        for (const juce::String& folder : library.libraryFolders())
            if (isExistingFolder(folder))
                return folder;
    return {};
}

// The children of the library now attached, panes first.
static std::vector<juce::Component*> libraryChildren(const SamplePane::Library& l)
{
    // The order is also the stacking order, since children added later lie in front; the buttons
    // therefore end up above the panes.
    std::vector<juce::Component*> out;
    for (SamplePane::LibraryPaneView* v : std::initializer_list<SamplePane::LibraryPaneView*>{
             l.matchMap, l.browseMap, l.rankedList, l.fileBrowser, l.searchBox})
        if (v != nullptr)
            out.push_back(&v->view());
    for (juce::Button* b : {l.favourites, l.autoPreview, l.heatmap})
        if (b != nullptr)
            out.push_back(b);
    return out;
}

// The hooks capture this pane, so they must go before the parts are released. Only hooks set by
// bindLibrary are cleared: loadEntry and previewEntry belong to the editor and survive a new
// attach. The pane's own models are unhooked too when they were standing in.
void SamplePane::detachLibrary()
{
    Library& l = library;
    for (ListModel* m : {l.matchModel, l.browseModel})
        if (m != nullptr) {
            m->onChanged = nullptr;
            m->onViewModeChanged = nullptr;
            m->onChipsChanged = nullptr;
        }
    for (MapView* map : {l.matchMap, l.browseMap})
        if (map != nullptr) {
            map->onChanged = nullptr;
            map->onEntryChosen = nullptr;
            map->onContextRequest = nullptr;
        }
    if (l.rankedList != nullptr) {
        l.rankedList->onChanged = nullptr;
        l.rankedList->onDragEntry = nullptr;
    }
    if (BrowserView* b = l.fileBrowser) {
        b->onPreview = nullptr;
        b->onFileOpened = b->onFileSelected = nullptr;
        b->onFolderChanged = nullptr;
        b->onFavouritesFilterChanged = nullptr;
        b->onSearchCleared = nullptr;
        b->onDragEntry = nullptr;
    }
    if (l.searchBox != nullptr)
        l.searchBox->onTextChanged = nullptr;
    for (juce::Button* b : {l.favourites, l.autoPreview, l.heatmap})
        if (b != nullptr)
            b->onClick = nullptr;
    // Reverse order of the attach.
    std::vector<juce::Component*> children = libraryChildren(l);
    // A part that has meanwhile been given another parent is left where it is.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if ((*it)->getParentComponent() == this)
            removeChildComponent(*it);
    library = {};
}

void SamplePane::attachLibrary(const Library& parts)
{
    // Must run while library still holds the old pointers, or the old parts would keep hooks into
    // this pane. It also empties library, so parts must be a separate struct and not a reference
    // to that member.
    detachLibrary();
    library = parts;
    if (library.matchModel == nullptr)
        library.matchModel = matchModel.get();
    if (library.browseModel == nullptr)
        library.browseModel = browseModel.get();
    // The parts are added without being made visible; the sync at the end reaches resized, and its
    // applyTab decides which of them show.
    for (juce::Component* c : libraryChildren(library))
        addChildComponent(c);
    if (library.favourites != nullptr) {
        library.favourites->setName("Favorites filter");
        library.favourites->setTooltip("Show favorites only");
        library.favourites->getProperties().set("kv6NameTip", "Favorites");
    }
    if (library.autoPreview != nullptr) {
        library.autoPreview->setName("Auto preview");
        library.autoPreview->setTooltip("Play each sample you select while playback is stopped");
        // Set without notification, so that showing the stored value does not count as a click by
        // the user.
        library.autoPreview->setToggleState(autoPreview, juce::dontSendNotification);
    }
    if (library.heatmap != nullptr) {
        library.heatmap->setName("Sample heatmap");
        library.heatmap->setToggleState(heatmapOn, juce::dontSendNotification);
    }
    const auto name = [](LibraryPaneView* v, const char* text) {
        if (v != nullptr) {
            v->view().setName(text);
            v->view().setTitle(text);
        }
    };
    name(library.matchMap, "Sample map");
    name(library.browseMap, "Sample browse map");
    name(library.rankedList, "Sample ranked");
    name(library.fileBrowser, "Sample browser");
    if (library.searchBox != nullptr) {
        library.searchBox->view().setName("Sample browse search");
        library.searchBox->view().setTitle("Search this folder");
        library.searchBox->placeholder = "Search this folder";
    }
    if (library.matchMap != nullptr)
        library.matchMap->setHeatmap(heatmapOn);
    // At attach the heatmap switch's value goes to the match map only; the browse map starts with
    // its heatmap on even when heatmapOn is false.
    if (library.browseMap != nullptr)
        library.browseMap->setHeatmap(true);
    // The hooks must be in place before the folder and page are set: setFolder may report a change
    // that the guarded hook has to judge, and setViewMode reports through onViewModeChanged.
    bindLibrary();
    if (library.fileBrowser != nullptr) {
        const juce::String stored = settings != nullptr ? settings->getValue("ui.library.browsePath") : juce::String();
        // Covers reports made during setFolder. Without it, a fallback folder would replace the
        // stored path just because that folder cannot be found at the moment.
        pointingBrowser = true;
        library.fileBrowser->setFolder(browseFolderFor(stored));
        pointingBrowser = false;
    }
    const juce::String page = libraryPage ? libraryPage() : juce::String("map");
    // Any other page name, "map" included, leaves the model's mode alone, so a model already on
    // "browser" stays there.
    if (library.matchModel != nullptr && (page == "browser" || page == "community"))
        library.matchModel->setViewMode(page.toStdString());
    sync();
}

// The models hold the state and the views report into it. Hooks look the parts up in library when
// they run, testing those that may be null. Model changes end in sync, which itself never calls
// refresh on a model, so a change does not circle back from there.
void SamplePane::bindLibrary()
{
    Library& l = library;
    if (l.favourites != nullptr)
        l.favourites->onClick = [this] {
            ListModel* m = library.matchModel;
            if (m == nullptr)
                return;
            // The model's flag is flipped and the button then follows it; the button's own toggle
            // state is never read here, unlike for the two switches below.
            m->favouritesOnly = !m->favouritesOnly;
            m->refresh(false);
            library.favourites->setToggleState(m->favouritesOnly, juce::dontSendNotification);
            sync();
        };
    if (l.autoPreview != nullptr)
        l.autoPreview->onClick = [this] { setAutoPreview(library.autoPreview->getToggleState()); };
    if (l.heatmap != nullptr)
        l.heatmap->onClick = [this] { setHeatmap(library.heatmap->getToggleState()); };
    if (MapView* map = l.matchMap) {
        map->onChanged = [this] { sync(); };
        map->onEntryChosen = [this](int, const std::string&) {
            // The ranked rows are refreshed by sync first, so that the scroll is clamped against
            // the current list.
            sync();
            if (library.rankedList != nullptr)
                library.rankedList->clampScrollToSelection();
        };
        map->onContextRequest = [this](int index, juce::Point<int> at) {
            ListModel* m = library.matchModel;
            if (m == nullptr)
                return;
            // The rows must be up to date before the index is tested against them. An index that
            // cannot be selected leaves the selection as it was, yet the menu still opens for it.
            m->ensureVisibleRows();
            if (m->isSelectableRow(index)) {
                m->selectedRow = index;
                m->refresh(true);
            }
            if (library.rankedList != nullptr) {
                // This is the hook bound below, so it runs sync and refreshes the rows before the
                // menu opens over them.
                if (library.rankedList->onChanged)
                    library.rankedList->onChanged();
                library.rankedList->showContextMenu(index, at);
            }
        };
    }
    if (MapView* map = l.browseMap) {
        map->onChanged = [this] { sync(); };
        map->onEntryChosen = [this](int, const std::string& path) { browseEntryChosen(path); };
    }
    if (RankedView* ranked = l.rankedList) {
        ranked->onChanged = [this] { sync(); };
        ranked->onDragEntry = [this](const library::logic::ZemDrag& entry, juce::Component& source) {
            startZemDrag(entry, source);
        };
    }
    if (BrowserView* browser = l.fileBrowser) {
        browser->onDragEntry = [this](const library::logic::ZemDrag& entry, juce::Component& source) {
            // The entry is copied because its type is replaced before the drag. Without a resolver
            // the type comes from the match model's class lists: 0 to 4 when the path is listed, 5
            // when it is not, is empty or there is no model.
            library::logic::ZemDrag e = entry;
            if (onResolveDrumType)
                e.type = onResolveDrumType(entry, source);
            else
                e.type = library.matchModel != nullptr && !entry.path.empty()
                             ? library.matchModel->classOfPath(entry.path)
                             : 5;
            startZemDrag(e, source);
        };
        browser->onFavouritesFilterChanged = [this](bool on) {
            if (ListModel* m = library.matchModel; m != nullptr && m->favouritesOnly != on) {
                m->favouritesOnly = on;
                m->refresh(false);
            }
            sync();
        };
        browser->onSearchCleared = [this] {
            if (ListModel* m = library.browseModel; m != nullptr && !m->searchText.empty()) {
                m->searchText.clear();
                m->refresh(false);
            }
            // Set quietly, since the model's text is already cleared and telling the hook would
            // run searchChanged again.
            if (library.searchBox != nullptr && library.searchBox->text.isNotEmpty())
                library.searchBox->setTextQuietly({});
        };
        // Pointing the browser at the stored folder (or at its default when none is stored)
        // reports a change too: only the user's move to another folder is written.
        browser->onFolderChanged = [this](const juce::String& path) {
            if (!pointingBrowser && settings != nullptr && settings->getValue("ui.library.browsePath") != path)
                settings->setValue("ui.library.browsePath", path);
        };
        browser->onFileSelected = [this](const juce::File& file) {
            // An empty file means nothing is selected and clears the query. The model is not
            // refreshed here, so the rows are not ranked again by the selection alone.
            if (library.browseModel != nullptr)
                library.browseModel->query = file == juce::File() ? std::string() : file.getFullPathName().toStdString();
        };
        browser->onFileOpened = [this](const juce::File& file) {
            // Files opened in the browser load through the match model, which supplies both the
            // hook and the drum class.
            ListModel* m = library.matchModel;
            if (m != nullptr && m->loadEntry)
                m->loadEntry(m->drumClass(), file.getFullPathName().toStdString(), -1);
        };
        browser->onPreview = [this](const juce::File& file, int gesture) { browserPreview(file, gesture); };
    }
    if (SearchView* search = l.searchBox)
        search->onTextChanged = [this](const juce::String& text) { searchChanged(text); };
    if (ListModel* m = l.matchModel) {
        m->onChanged = [this] { sync(); };
        m->onViewModeChanged = [this](const std::string& mode) {
            if (setLibraryPage)
                setLibraryPage(juce::String::fromUTF8(mode.c_str()));
            sync();
        };
        m->onChipsChanged = [this](int drumType, unsigned mask) {
            if (settings == nullptr)
                return;
            // Drum type 2 with mask 5 stores 5 under "ui.library.chips.hh".
            settings->setValue(juce::String("ui.library.chips.") + drumWord(drumType), static_cast<int>(mask));
            // Only a PropertiesFile can be written to disk; with a plain PropertySet the value
            // stays in memory.
            if (auto* file = dynamic_cast<juce::PropertiesFile*>(settings))
                file->saveIfNeeded();
        };
    }
    if (ListModel* m = l.browseModel)
        m->onChanged = [this] {
            if (BrowserView* browser = library.fileBrowser) {
                // The scores are handed over before sync, so the browser already holds the new
                // ranking when the pane is laid out and repainted.
                browser->scores = library.browseModel->rankedScores();
                browser->view().repaint();
            }
            sync();
        };
}

void SamplePane::chooseTab(int index)
{
    ListModel* m = library.matchModel;
    if (m == nullptr)
        return;
    if (index == 1)
        m->setViewMode("browser");
    else
        m->setViewMode(m->viewMode == "community" ? "community" : "map");
    sync();
}

void SamplePane::chooseCategory(int index)
{
    ListModel* m = library.matchModel;
    if (m == nullptr)
        return;
    const int i = std::clamp(index, 0, 3);
    // Comparing with classFilter alone is not enough: it starts at 0 with no filter set, so a
    // first click on KICK must still pin the category. Choosing the pinned, shown category again
    // keeps the selected row.
    if (!m->classFilterSet || i != m->classFilter || i != m->shownClass()) {
        m->classFilter = i;
        m->classFilterSet = true;
        // Selection and cached rows are reset before the refresh, because its onChanged runs sync
        // on whatever state the model then has.
        m->selectedRow = 0;
        m->clearCachedRows();
        m->refresh(true);
    }
    sync();
}

void SamplePane::browseEntryChosen(const std::string& path)
{
    const juce::File file(juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File());
    if (!path.empty() && file.existsAsFile()) {
        // The favourites filter is lifted so that it cannot hide the file about to be revealed.
        if (library.matchModel != nullptr)
            library.matchModel->favouritesOnly = false;
        if (BrowserView* browser = library.fileBrowser) {
            // Clearing the flag here means sync will no longer see the filter being turned off, so
            // the walk it would start for a pending search has to be started here.
            browser->favouritesOnly = false;
            if (browser->searchText.isNotEmpty() && !browser->walking)
                browser->startWalk();
            browser->refreshList();
        }
        if (library.browseModel != nullptr)
            library.browseModel->query = path;
        if (library.fileBrowser != nullptr)
            library.fileBrowser->revealFile(juce::String::fromUTF8(path.c_str()));
    }
    sync();
}

void SamplePane::browserPreview(const juce::File& file, int gesture)
{
    ListModel* m = library.matchModel;
    if (m == nullptr)
        return;
    const std::string path = file.getFullPathName().toStdString();
    // Without a preview hook the query and the previewed list stay untouched, but the gesture is
    // still noted.
    if (m->previewEntry) {
        if (library.browseModel != nullptr)
            library.browseModel->query = path;
        m->previewed.push_back(path);
        m->previewEntry(m->drumClass(), path);
    }
    m->notePreview(path, gesture);
}

void SamplePane::searchChanged(const juce::String& text)
{
    const std::string t = text.toStdString();
    // The comparison ends the round trip: refresh leads to sync, which writes the same text back
    // into the search box quietly.
    if (ListModel* m = library.browseModel; m != nullptr && m->searchText != t) {
        m->searchText = t;
        m->refresh(false);
    }
    if (library.fileBrowser != nullptr)
        library.fileBrowser->searchText = text;
}

// --- keeping in step ----------------------------------------------------------------------------

void SamplePane::sync()
{
    // Without a match model the pane falls back to the MATCH tab with favourites off.
    ListModel* match = library.matchModel;
    const bool browse = match != nullptr && match->viewMode == "browser";
    tabs.selected = browse ? 1 : 0;
    tabs.repaint();
    if (library.rankedList != nullptr)
        library.rankedList->refreshRows();
    if (BrowserView* browser = library.fileBrowser) {
        const bool favourites = match != nullptr && match->favouritesOnly;
        // Taken before the flag is overwritten, so the walk starts once per change: browser true
        // and model false starts it, and the next sync finds both false. The walking flag keeps a
        // second walk from starting over a running one.
        const bool turnedOff = browser->favouritesOnly && !favourites;
        browser->favouritesOnly = favourites;
        if (turnedOff && browser->searchText.isNotEmpty() && !browser->walking)
            browser->startWalk();
    }
    if (library.browseModel != nullptr) {
        const juce::String text = juce::String::fromUTF8(library.browseModel->searchText.c_str());
        if (library.searchBox != nullptr)
            library.searchBox->setTextQuietly(text);
        if (library.fileBrowser != nullptr)
            library.fileBrowser->searchText = text;
    }
    if (match != nullptr) {
        if (library.favourites != nullptr)
            library.favourites->setToggleState(match->favouritesOnly, juce::dontSendNotification);
        categories.selected = std::clamp(match->shownClass(), 0, 3);
        categories.repaint();
    }
    for (MapView* map : {library.matchMap, library.browseMap})
        if (map != nullptr)
            map->syncCommunityControls();
    // Called directly because the bounds have not changed, so JUCE would not call it, while the
    // tab and what it shows may have.
    resized();
    repaint();
}

void SamplePane::showLane(int lane)
{
    // Out-of-range lanes are pulled in: -1 becomes 0 and 7 becomes 5.
    const int l = std::clamp(lane, 0, 5);
    const bool modelsFollow = [&] {
        for (ListModel* m : {library.matchModel, library.browseModel})
            if (m != nullptr && m->lane != l)
                return false;
        return true;
    }();
    // The lane alone does not decide: a model attached after the last switch still follows another
    // lane and has to be brought along.
    if (l == laneShown && modelsFollow)
        return;
    // Kept from before laneShown is overwritten, so catching up a new model on the same lane does
    // not call onLaneShown again.
    const bool changed = l != laneShown;
    laneShown = l;
    const LoadedZem loaded = loadedZemFor ? loadedZemFor(l) : LoadedZem{};
    for (ListModel* m : {library.matchModel, library.browseModel})
        if (m != nullptr) {
            // Set before the model's showLane so that its code can already read the lane; the
            // check above relies on it too.
            m->lane = l;
            m->showLane(l, loaded);
        }
    if (changed && !loaded.path.empty() && onLaneShown)
        onLaneShown(l);
    sync();
}

juce::String SamplePane::pageName() const
{
    return library.matchModel != nullptr ? juce::String::fromUTF8(library.matchModel->viewMode.c_str()) : juce::String();
}

bool SamplePane::startZemDrag(const library::logic::ZemDrag& entry, juce::Component& source)
{
    juce::DragAndDropContainer* container = juce::DragAndDropContainer::findParentDragContainerFor(&source);
    if (container == nullptr || lib::libraryLowerExtension(entry.path) != "zem")
        return false;
    const juce::var description = library::logic::describeZemDrag(entry);
    const juce::ScaledImage image = zemDragImage(juce::String::fromUTF8(entry.name.c_str()));
    // The hook hears of the drag before the container starts it.
    if (onDragStarted)
        onDragStarted(description, image);
    // The offset runs from the pointer to the image's top left corner: 15 is half the 30 px
    // height, so the pointer sits at mid-height, 14 px in from the left edge. The false below
    // keeps the drag inside the container's own window.
    const juce::Point<int> offset(-14, -15);
    container->startDragging(description, &source, image, false, &offset);
    return true;
}

}  // namespace kv6::ui::edit
