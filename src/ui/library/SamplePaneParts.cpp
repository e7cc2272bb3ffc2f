#include "ui/library/SamplePaneParts.h"

#include <algorithm>
#include <optional>
#include <set>

namespace kv6::ui::library {

namespace {

std::string selectedPathOf(const edit::IndexListModel& m)
{
    const int sel = m.selectedRow;
    return sel >= 0 && sel < static_cast<int>(m.rows.size()) ? m.rows[static_cast<std::size_t>(sel)].path : std::string();
}

}  // namespace

SamplePaneParts::SamplePaneParts(edit::SamplePane& pane)
    : rankedList(*pane.matchModel), matchMap(*pane.matchModel), browseMap(*pane.browseModel),
      favourites(makeFavoritesButton()), match(*pane.matchModel)
{
    favourites->isGlyph = true;
    favourites->iconKind = 4;  // the heart
    favourites->cornerStyle = 1;
    // A browse dot shows its file in the browser; it loads nothing.
    browseMap.loadsOnClick = false;
    rankedList.paged = true;
    rankedList.flat = true;
    rankedList.topPad = 0;
    rankedList.dragOut.startDrag = [this](const logic::ZemDrag& drag, juce::Component* source) {
        if (rankedList.onDragEntry && source != nullptr)
            rankedList.onDragEntry(drag, *source);
    };
    rankedList.onUserChange = [this] {
        tellMatchModel();
        if (rankedList.onChanged)
            rankedList.onChanged();
    };
    // A lasso on the match map narrows the list (and the map) to its dots; an empty one,
    // or the list's close glyph, shows every row again. The selected row stays selected
    // where it is still listed. Where it is not, the rows shrank under the selected index:
    // the row now there was picked by no one and is not revealed into the library's list.
    const auto narrow = [this, model = pane.matchModel.get()](std::vector<std::string> paths) {
        const std::string selected = selectedPathOf(*model);
        model->lassoPaths = std::move(paths);
        rankedList.lassoCount = static_cast<int>(model->lassoPaths.size());
        narrowing = true;
        model->refresh(false);
        narrowing = false;
        for (std::size_t i = 0; i < model->rows.size(); ++i)
            if (!selected.empty() && model->rows[i].path == selected)
                model->selectedRow = static_cast<int>(i);
        followedPath = selectedPathOf(*model);
        rankedList.refreshRows();
        matchMap.repaint();
    };
    matchMap.onLassoChanged = [narrow](const std::vector<std::string>& paths) { narrow(paths); };
    // Over the library's model a dot's menu is the menu of its file's row in the list, and
    // a dot picked there is the match model's selection too.
    matchMap.onDotMenu = [this](int visibleIndex, juce::Point<int> screen) { showDotMenu(visibleIndex, screen); };
    matchMap.onMapInteraction = [this] {
        if (rankedList.library == nullptr)
            return;
        tellMatchModel();
        rankedList.syncFromModel();
    };
    rankedList.onLassoCleared = [this, narrow] {
        matchMap.lassoPaths.clear();
        narrow({});
    };
    browseSearch.setPlaceholder("Search this folder");
    fileBrowser.compact = true;
    fileBrowser.bare = true;
    fileBrowser.listTopInset = 0;
    // The sample pane hears of files through its own browser hooks: a click or an arrow
    // step previews, Return loads into the lane.
    edit::SamplePane::BrowserView& hooks = fileBrowser;
    fileBrowser.onOpenFile = [&hooks](const juce::File& file, logic::ListPreviewGesture gesture) {
        if (gesture == logic::ListPreviewGesture::Enter) {
            if (hooks.onFileOpened)
                hooks.onFileOpened(file);
        } else if (hooks.onPreview) {
            hooks.onPreview(file, static_cast<int>(gesture));
        }
    };
    fileBrowser.onPreview = [&hooks](const juce::File& file) {
        if (hooks.onPreview)
            hooks.onPreview(file, static_cast<int>(logic::ListPreviewGesture::Click));
    };
    fileBrowser.dragOut.startDrag = [&hooks](const logic::ZemDrag& drag, juce::Component* source) {
        if (hooks.onDragEntry && source != nullptr)
            hooks.onDragEntry(drag, *source);
    };
}

SamplePaneParts::~SamplePaneParts()
{
    // The model, or the pane whose match model the list holds, may have gone first:
    // nothing is synced now, and a gone model is not touched.
    if (rankedList.library != nullptr && !libraryAlive.expired()) {
        rankedList.library->onRefreshed = nullptr;
        rankedList.library->onChanged = nullptr;
    }
    rankedList.library = nullptr;
    matchMap.library = nullptr;
    rankedList.beforeSync = nullptr;
    detachMapModel();
}

void SamplePaneParts::detachMapModel()
{
    if (browseMap.library != nullptr && !mapModelAlive.expired())
        browseMap.library->onChanged = nullptr;
    browseMap.library = nullptr;
    mapModelAlive.reset();
}

void SamplePaneParts::attachMapModel(LibraryViewModel* model)
{
    if (model == browseMap.library && model != nullptr)
        return;
    detachMapModel();
    browseMap.forgetHover();
    if (model == nullptr) {
        browseMap.syncCommunityControls();
        return;
    }
    browseMap.library = model;
    mapModelAlive = model->lifetime;
    // A feed's rows or a refresh draw the dots again; the map's controls follow only a
    // change of whether the map is placed at all.
    shownMapEnabled = model->mapEnabled;
    model->onChanged = [this] {
        followIntoMapModel();
        LibraryViewModel* lib = browseMap.library;
        if (lib != nullptr && lib->mapEnabled != shownMapEnabled) {
            shownMapEnabled = lib->mapEnabled;
            browseMap.syncCommunityControls();
        }
        browseMap.repaint();
    };
    followIntoMapModel();
    browseMap.syncCommunityControls();
}

void SamplePaneParts::followIntoMapModel()
{
    LibraryViewModel* lib = browseMap.library;
    if (lib == nullptr || mapModelAlive.expired())
        return;
    const auto drumClass = static_cast<std::uint32_t>(std::clamp(match.drumClass(), 0, 5));
    const std::optional<std::int32_t> family = std::clamp(match.shownClass(), 0, 3);
    if (lib->currentClass == drumClass && lib->familyOverride == family)
        return;
    lib->currentClass = drumClass;
    lib->familyOverride = family;
    lib->visibleDirty = true;
    lib->refresh(false, false);
}

void SamplePaneParts::attachLibrary(LibraryViewModel* model)
{
    if (rankedList.library != nullptr && rankedList.library != model && !libraryAlive.expired()) {
        rankedList.library->onRefreshed = nullptr;
        rankedList.library->onChanged = nullptr;
    }
    // The match map draws the list's model: its dots are the rows the list ranks.
    if (matchMap.library != model)
        matchMap.forgetHover();
    rankedList.library = model;
    matchMap.library = model;
    libraryAlive = model != nullptr ? std::weak_ptr<const bool>(model->lifetime) : std::weak_ptr<const bool>();
    rankedList.beforeSync = nullptr;
    followedPath.clear();
    if (model != nullptr) {
        model->onRefreshed = [this] {
            rankedList.syncFromModel();
            matchMap.repaint();
        };
        // The LIBRARY page's list mirrors its search and favourites switch into the model.
        model->onChanged = [this] { followLibraryModel(); };
        rankedList.beforeSync = [this] { followMatchModel(); };
        followMatchModel();
    }
    matchMap.syncCommunityControls();
    rankedList.syncFromModel();
}

int SamplePaneParts::listedRowOfDot(int visibleIndex) const
{
    LibraryViewModel* lib = rankedList.library;
    const ZemEntry* row = lib != nullptr && !libraryAlive.expired() ? lib->visibleRowAt(visibleIndex) : nullptr;
    if (row == nullptr || row->path.empty())
        return -1;
    // By the row's key, as the list's menu finds its row again.
    return rankedList.indexOfKey(rowAt(*lib, visibleIndex));
}

void SamplePaneParts::showDotMenu(int visibleIndex, juce::Point<int> screen)
{
    const int at = listedRowOfDot(visibleIndex);
    if (at < 0)
        return;
    rankedList.setSelectedIndex(at);
    tellMatchModel();
    rankedList.repaint();
    if (rankedList.onChanged)
        rankedList.onChanged();
    rankedList.showContextMenu(at, screen);
}

void SamplePaneParts::followMatchModel()
{
    followIntoMapModel();
    LibraryViewModel* lib = rankedList.library;
    if (lib == nullptr)
        return;
    // The pane's categories are the library's families in the same order.
    const auto drumClass = static_cast<std::uint32_t>(std::clamp(match.drumClass(), 0, 5));
    const std::optional<std::int32_t> family = std::clamp(match.shownClass(), 0, 3);
    bool changed = false;
    if (lib->currentClass != drumClass || lib->familyOverride != family) {
        lib->currentClass = drumClass;
        lib->familyOverride = family;
        lib->visibleDirty = true;
        changed = true;
    }
    if (lib->favouritesOnly != match.favouritesOnly) {
        lib->favouritesOnly = match.favouritesOnly;
        changed = true;
    }
    // Only the mode's name is read here (a reveal waits outside "browser").
    lib->viewMode = match.viewMode;
    // The map's lasso: the listed rows of its files.
    std::optional<std::set<std::int32_t>> lasso;
    if (!match.lassoPaths.empty()) {
        lib->ensureVisibleRows();
        lasso.emplace();
        for (std::size_t i = 0; i < lib->visibleRows.size(); ++i)
            if (std::binary_search(match.lassoPaths.begin(), match.lassoPaths.end(), lib->visibleRows[i].path))
                lasso->insert(static_cast<std::int32_t>(i));
    }
    const bool lassoChanged = lasso != lib->multiSelection;
    if (lassoChanged) {
        lib->multiSelection = std::move(lasso);
        lib->multiSelectionRefs.reset();
        changed = true;
    }
    // A row picked elsewhere (a map dot) is revealed in the list and scrolled to.
    const std::string picked = selectedPathOf(match);
    if (picked != followedPath && !narrowing) {
        followedPath = picked;
        // After a lane change the index is left from the other list and may reach the pick
        // by chance; the pick is held only when the remembered selection names it too.
        const ZemEntry* current = lib->visibleRowAt(lib->selectedIndex);
        const bool held = current != nullptr && current->path == picked &&
                          (!lib->selectionRef || lib->selectionRef->path == picked);
        if (!picked.empty() && !held) {
            RowRef ref;
            ref.drumClass = static_cast<std::int32_t>(drumClass);
            ref.path = picked;
            lib->selectionRef = ref;
            lib->followRef = false;
            lib->revealPending = true;
            lib->scrollPending = true;
            changed = true;
        }
    }
    if (changed)
        lib->refresh(false, lassoChanged);
}

void SamplePaneParts::followLibraryModel()
{
    LibraryViewModel* lib = rankedList.library;
    if (lib == nullptr || libraryAlive.expired())
        return;
    if (match.favouritesOnly != lib->favouritesOnly || match.searchText != lib->searchText) {
        match.favouritesOnly = lib->favouritesOnly;
        match.searchText = lib->searchText;
        favourites->setToggleState(match.favouritesOnly, juce::dontSendNotification);
        match.refresh(false);
        // The match model's selection moved with its rows, not by a pick to reveal.
        followedPath = selectedPathOf(match);
    }
    rankedList.syncFromModel();
    matchMap.repaint();
}

void SamplePaneParts::tellMatchModel()
{
    LibraryViewModel* lib = rankedList.library;
    if (lib == nullptr)
        return;
    const ZemEntry* row = lib->visibleRowAt(lib->selectedIndex);
    const std::string selected = row != nullptr ? row->path : std::string();
    // Known before the match model tells its views, so no reveal comes back.
    followedPath = selected;
    if (match.searchText != lib->searchText) {
        match.searchText = lib->searchText;
        match.refresh(false);
    }
    for (std::size_t i = 0; i < match.rows.size(); ++i)
        if (!selected.empty() && match.rows[i].path == selected)
            match.selectedRow = static_cast<int>(i);
    // A row the match model does not list leaves its selection; that one is not revealed
    // back into the list either.
    followedPath = selectedPathOf(match);
}

edit::SamplePane::Library SamplePaneParts::parts()
{
    edit::SamplePane::Library l;
    l.rankedList = &rankedList;
    l.matchMap = &matchMap;
    l.browseMap = &browseMap;
    l.searchBox = &browseSearch;
    l.fileBrowser = &fileBrowser;
    l.favourites = favourites.get();
    l.autoPreview = &autoPreview;
    l.heatmap = &heatmap;
    return l;
}

}  // namespace kv6::ui::library
