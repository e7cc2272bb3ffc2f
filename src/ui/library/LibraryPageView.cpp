/*
 * Builds the library page and keeps its map, ranked list, file browser, filters and banners in
 * step. User input changes a model or a setting first, and refresh() then brings the widgets in
 * line with it, ending in a new layout. mainModel holds the state of the match page, secondModel
 * feeds the file browser's scores, and an attached LibraryViewModel is shared by the main map and
 * the ranked list. Search text and favourites travel both ways between mainModel and that shared
 * model. Host hooks are optional and tested before use. Visibility has to be settled before
 * layout, because the geometry depends on it.
 */
#include "ui/library/LibraryPageView.h"

#include "ui/library/BrowsePath.h"
#include "ui/library/LibraryViewModel.h"
#include "ui/library/panes/MapColours.h"
#include "ui/widgets/Painting.h"
#include "ui/widgets/Theme.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kv6::ui::library {

namespace {

// Takes h from the top of r (at most what is left).
juce::Rectangle<int> takeTop(juce::Rectangle<int>& r, int h) { return r.removeFromTop(std::min(h, r.getHeight())); }
// A gap larger than the space left takes just the rest, so a short window ends in empty strips
// rather than negative heights.
void gapTop(juce::Rectangle<int>& r, int g) { r.removeFromTop(std::min(g, r.getHeight())); }

// The detail card at the ranked column's foot, inset from its sides and bottom; it shows
// only while the list keeps its header and two rows above it.
constexpr int kCardHeight = 112, kCardInset = 18;
// The header's 28 plus two rows of 34 make 96. With the card's 112 and its inset of 18, the ranked
// pane must be at least 226 high before layoutFor() gives the card a place.
constexpr int kListBelowCard = 28 + 2 * 34;
// The list's plain bottom padding; resized() adds the card's height and inset to it, 6 + 112 + 18
// = 136, while the card lies over the list.
constexpr int kBottomPad = 6;

}  // namespace

LibraryPageView::LibraryPageView()
{
    setName("Library view");
    setTitle("Library");
    // No lane is followed yet. Since refresh() clamps the lane to follow to 0-5, -1 differs from
    // every possible answer, so the first refresh with laneToFollow set runs followLane().
    mainModel.lane = secondModel.lane = -1;
    // A browse dot shows its file in the browser; it loads nothing.
    browseMap.loadsOnClick = false;
    browseMap.setName("Library browse map");
    browseMap.setTitle("Library browse map");
    mainMap.setName("Library map");
    rankedPane.setName("Library ranked");
    fileBrowser.setName("Library browser");
    fileBrowser.importEnabled = true;
    searchBox.setName("Library search");
    searchBox.setTitle("Library search");
    autoPreview.setTitle("Auto preview");
    autoPreview.setTooltip("Play each sample you select while playback is stopped");
    editZem.setName("Library edit ZEM");
    editZem.setTitle("EDIT ZEM");
    newZem.setName("Library new ZEM");
    newZem.setTitle("NEW ZEM");

    categoryGroup.sizing = 1;
    categoryGroup.setSelected(1);
    categoryGroup.onChange = [this](int index) { chooseCategory(index); };
    favoritesChip = makeFavoritesButton();
    favoritesChip->setTitle("Favorites");
    favoritesChip->onClick = [this] { toggleFavouritesOnly(); };
    // Starting labels only: syncTagChips() swaps in the set that belongs to the shown class.
    const auto& labels = tagSet(1);
    for (std::size_t i = 0; i < tagChips.size(); ++i) {
        auto chip = std::make_unique<widgets::K6Chip>(labels[i]);
        chip->setName(juce::String("Library tag ") + juce::String(static_cast<int>(i + 1)));
        chip->setTitle(labels[i]);
        chip->setClickingTogglesState(true);
        // Chip i stands for bit i of the filter bits, so the third chip (i = 2) toggles mask 4.
        // syncTagChips() tests the same bit, and the two must stay in agreement.
        chip->onClick = [this, i] { toggleTag(1u << i); };
        addChildComponent(*chip);
        tagChips[i] = std::move(chip);
    }
    // The group colours show the families while the map does not.
    categoryGroup.onColors = [this](int index) -> std::optional<widgets::K6SegmentGroup::OnColors> {
        const auto lit = lightInGroupColors(index, !mainMap.heatmap);
        if (!lit)
            return std::nullopt;
        return widgets::K6SegmentGroup::OnColors{lit->fill.getARGB(), lit->text.getARGB()};
    };
    mainMap.setHeatmapButtonShown(true);
    mainMap.onHeatmapToggled = [this](bool on) {
        categoryGroup.repaint();
        if (storeHeatmap)
            storeHeatmap(on);
        if (onHeatmapChanged)
            onHeatmapChanged(on);
    };
    // The shell keeps the switch in step with the sample pane's: the map and the group
    // follow the switch's state.
    heatmapToggle = mainMap.heatmapToggle.get();
    map = &mainMap;
    extra = &categoryGroup;

    // The stem chips report the lane to chooseStem(); their lit state is set again from
    // mainModel.lane in refresh().
    stemChips.onToggle = [this](int lane) { chooseStem(lane); };
    addChildComponent(stemChips);
    kitModeChild = &stemChips;
    addAndMakeVisible(searchBox);
    addAndMakeVisible(*favoritesChip);
    addAndMakeVisible(viewRadio);
    addAndMakeVisible(mainMap);
    addChildComponent(browseMap);
    addChildComponent(fileBrowser);
    addAndMakeVisible(rankedPane);
    addAndMakeVisible(categoryGroup);
    addAndMakeVisible(autoPreview);
    addAndMakeVisible(editZem);
    storeChip.setName("Library store");
    storeChip.setTitle("Store");
    // The chip acts as a plain button: it must not stay lit after a click.
    storeChip.setClickingTogglesState(false);
    storeChip.onClick = [this] {
        if (LibraryPage::openStore)
            LibraryPage::openStore();
    };
    addAndMakeVisible(storeChip);
    addChildComponent(includedBanner);
    importBanner.setName("Import progress");
    importBanner.setTitle("Import progress");
    importBanner.onPrimary = [this] {
        if (onStopImport)
            onStopImport();
    };
    addChildComponent(importBanner);
    addAndMakeVisible(newZem);
    autoPreviewToggle = &autoPreview;

    mainModel.onChanged = [this] {
        rankedPane.syncFromModel();
        mainMap.repaint();
    };
    // The scores are derived from secondModel's rows, so they are rebuilt before the browser
    // repaints; otherwise it would paint the percentages of the previous rows.
    secondModel.onChanged = [this] {
        rebuildBrowserScores();
        browseMap.repaint();
        fileBrowser.repaint();
    };
    // Keeps browsePath equal to the folder on show. The folder is stored only when it comes from
    // browsing: while placeBrowser() sets the browser up, placingBrowser holds the store back, so
    // a fallback folder does not overwrite the remembered one.
    fileBrowser.onFolderChanged = [this](const juce::String& folder) {
        if (folder == browsePath)
            return;
        browsePath = folder;
        if (storeBrowsePath && !placingBrowser)
            storeBrowsePath(folder);
    };
    // A default-constructed file means nothing is selected and empties selectedFile. The scores
    // are rebuilt because a selected file without a score needs its own entry there.
    fileBrowser.onFileSelected = [this](const juce::File& file) {
        selectedFile = file == juce::File() ? std::string() : file.getFullPathName().toStdString();
        rebuildBrowserScores();
        fileBrowser.repaint();
    };
    rankedPane.autoPreviewEnabled = [this] { return autoPreview.getToggleState(); };
    rankedPane.onUserChange = [this] { mainMap.repaint(); };
    // Over the library's model the map and the list share one model: a dot clicked there
    // is the list's selection, which the list (and its partner) scrolls to; a dot's menu
    // is its row's menu in the list; a lasso narrows the list, whose close glyph ends it.
    mainMap.onMapInteraction = [this] { refresh(); };
    // The refresh comes first, so the list has taken over the model's new selection before it is
    // asked to scroll to it.
    mainMap.onEntryChosen = [this](int, const std::string&) {
        refresh();
        if (rankedPane.library != nullptr)
            rankedPane.clampScrollToSelection(true, false);
    };
    mainMap.onDotMenu = [this](int visibleIndex, juce::Point<int> screen) { showDotMenu(visibleIndex, screen); };
    rankedPane.onLassoCleared = [this] { clearLasso(); };
    mainMap.onCommunityEntryChosen = [this](const ZemEntry& entry) {
        if (openMapZem)
            openMapZem(followedLane(), entry);
    };
    searchBox.onTextChanged = [this](const juce::String& t) { searchEdited(t); };
    viewRadio.onViewMode = [this](const juce::String& mode) {
        // The community segment shows only while the page is offered.
        const bool community = mode == "community" && communityPane != nullptr && communityShown;
        mainModel.setViewMode(mode == "browser" ? "browser" : community ? "community" : "map");
    };
    // Runs on a change of the model's page, whether it came from the tabs or from refresh()
    // withdrawing the community page; the new page is stored before the widgets follow.
    mainModel.onViewModeChanged = [this](const std::string& mode) {
        if (storePage)
            storePage(juce::String(mode));
        applyViewMode();
        refresh();
    };
    autoPreview.onClick = [this] {
        const bool on = autoPreview.getToggleState();
        if (storeAutoPreview)
            storeAutoPreview(on);
        if (onAutoPreviewChanged)
            onAutoPreviewChanged(on);
    };
    // The page's own hook takes precedence and the LibraryPage one is the fallback; both are
    // looked up at the click, so they may be set later. The qualified name is needed because plain
    // editZem is the button here.
    editZem.onClick = [this] {
        if (onEditZemPressed)
            onEditZemPressed();
        else if (LibraryPage::editZem)
            LibraryPage::editZem();
    };
    newZem.onClick = [this] {
        if (onNewZemPressed)
            onNewZemPressed();
        else if (LibraryPage::newZem)
            LibraryPage::newZem();
    };
    // A click or an arrow step previews, Return loads into the followed lane.
    fileBrowser.onOpenFile = [this](const juce::File& file, logic::ListPreviewGesture gesture) {
        if (gesture == logic::ListPreviewGesture::Enter) {
            if (onLoadFile)
                onLoadFile(file);
        } else if (onPreviewFile) {
            onPreviewFile(file);
        }
    };
    fileBrowser.onPreview = [this](const juce::File& file) {
        if (onPreviewFile)
            onPreviewFile(file);
    };
    // Both lists hand their drags to the same hook, and a drag without a source component is
    // dropped because the hook takes the source by reference.
    for (logic::DragOutArm* arm : {&rankedPane.dragOut, &fileBrowser.dragOut})
        arm->startDrag = [this](const logic::ZemDrag& drag, juce::Component* source) {
            if (onDragEntry && source != nullptr)
                onDragEntry(drag, *source);
        };
    fileBrowser.onImport = [this] {
        if (onImportRequested)
            onImportRequested();
    };
    // A press on a kit's badge in either list asks for its community update.
    rankedPane.onPathAction = fileBrowser.onBadgeClick = [this](const std::string& path) {
        if (updateCommunityZem)
            updateCommunityZem(path);
    };
    LibraryPage::editZemButton = &editZem;
}

// The attached models are not owned here and may outlive the page, while their callbacks capture
// this, so both are detached first. That happens while the panes still exist, because
// attachLibrary(nullptr) syncs the list and lays the page out again. The page's own models then
// lose their callbacks, so none can run into members already destroyed.
LibraryPageView::~LibraryPageView()
{
    attachLibrary(nullptr);
    attachMapModel(nullptr);
    mainModel.onChanged = nullptr;
    secondModel.onChanged = nullptr;
    mainModel.onViewModeChanged = nullptr;
}

// Switches the list, the main map and the detail card to another model; null detaches. A model
// being replaced must still exist at this point, because its three callbacks are cleared through
// the stored pointer. Passing the same model again sets its callbacks anew and pushes the page's
// filters into it once more.
void LibraryPageView::attachLibrary(LibraryViewModel* model)
{
    if (rankedPane.library != nullptr && rankedPane.library != model) {
        rankedPane.library->onRefreshed = nullptr;
        rankedPane.library->onChanged = nullptr;
        rankedPane.library->onChipsChanged = nullptr;
    }
    // A card belongs to the one model it was built with, so a change of model discards it and a
    // new one is made below. It leaves the component tree before it is destroyed.
    if (detailCard != nullptr && &detailCard->model != model) {
        removeChildComponent(detailCard.get());
        detailCard.reset();
    }
    // The main map draws the list's model: its dots are the rows the list ranks.
    if (mainMap.library != model)
        mainMap.forgetHover();
    rankedPane.library = model;
    mainMap.library = model;
    models[0] = model;
    if (model != nullptr) {
        if (detailCard == nullptr) {
            detailCard = std::make_unique<DetailCard>(*model);
            // Above the ranked list it lies on, below everything added after the list.
            addChildComponent(*detailCard, getIndexOfChildComponent(&rankedPane) + 1);
        }
        model->onRefreshed = [this] {
            rankedPane.syncFromModel();
            mainMap.repaint();
            if (detailCard != nullptr)
                detailCard->repaint();
        };
        // The sample pane's list mirrors its search and favourites switch into the model.
        model->onChanged = [this] {
            // The search field is shared by the pages, so the model's text goes into it only on
            // the match page; on the others it would replace what was typed for the browser or the
            // community search.
            if (followLibraryFilters() && !isBrowser() && !isCommunity()) {
                searchBox.setTextQuietly(juce::String::fromUTF8(mainModel.searchText.c_str()));
                favoritesChip->setToggleState(mainModel.favouritesOnly, juce::dontSendNotification);
            }
            mainMap.repaint();
        };
        // A load outside the tags clears them: the chips and the setting follow.
        model->onChipsChanged = [this](std::uint8_t type, std::uint32_t bits) {
            syncTagChips();
            if (onChipsChanged)
                onChipsChanged(type, bits);
        };
        // On attaching, the page's filters win over the model's. Both are copied before reapply(),
        // so a change reported from there finds the two sides equal and followLibraryFilters() has
        // nothing to copy back.
        model->favouritesOnly = mainModel.favouritesOnly;
        model->searchText = mainModel.searchText;
        model->reapply();
    }
    mainMap.syncCommunityControls();
    rankedPane.syncFromModel();
    rankedPane.repaint();
    resized();
}

// Opens the list's context menu for a dot on the main map. The visible rows are brought up to date
// first, because the index counts them; an index without a row ends the call with nothing changed.
void LibraryPageView::showDotMenu(int visibleIndex, juce::Point<int> screen)
{
    LibraryViewModel* library = rankedPane.library;
    if (library == nullptr)
        return;
    library->ensureVisibleRows();
    const ZemEntry* row = library->visibleRowAt(visibleIndex);
    if (row == nullptr)
        return;
    // A store row keeps its place as a pin: it is not selected, only its menu opens.
    if (!row->pinned || row->direct) {
        // The dot becomes the list's selection before its menu opens. The row pointer is not used
        // past this refresh; the row is looked up afresh by its index below.
        library->selectedIndex = visibleIndex;
        library->refresh(true, true);
    }
    if (rankedPane.onUserChange)
        rankedPane.onUserChange();
    // The list's own row of the dot, by key: the list's positions are not visible indices.
    const int at = rankedPane.indexOfKey(rowAt(*library, visibleIndex));
    // A negative position means the list has no row with that key, and then no menu opens.
    if (at >= 0)
        rankedPane.showContextMenu(at, screen);
}

// The lasso lives in several places: the map's paths, mainModel's paths and the shared model's
// multi-selection with its refs. All are emptied before anything refreshes, since a leftover would
// keep narrowing the list. Without a shared model, mainModel is refreshed in its stead.
void LibraryPageView::clearLasso()
{
    mainMap.lassoPaths.clear();
    mainModel.lassoPaths.clear();
    if (LibraryViewModel* library = rankedPane.library; library != nullptr) {
        library->multiSelection.reset();
        library->multiSelectionRefs.reset();
        library->refresh(false, true);
    } else {
        mainModel.refresh(false);
    }
    refresh();
    mainMap.repaint();
}

void LibraryPageView::attachMapModel(LibraryViewModel* model)
{
    // Attaching the same model twice changes nothing, but null passes through even when no model
    // is set, so detaching can be repeated.
    if (model == browseMap.library && model != nullptr)
        return;
    // A model gone first is not touched.
    if (browseMap.library != nullptr && !mapModelAlive.expired())
        browseMap.library->onChanged = nullptr;
    browseMap.forgetHover();
    browseMap.library = model;
    models[1] = model;
    // The weak pointer watches the model's lifetime token without prolonging it. Once the token
    // has expired, the stored raw pointer is no longer followed, which allows the model to be
    // destroyed before it is detached.
    mapModelAlive = model != nullptr ? std::weak_ptr<const bool>(model->lifetime) : std::weak_ptr<const bool>();
    if (model != nullptr)
        model->onChanged = [this] { browseMap.repaint(); };
    browseMap.syncCommunityControls();
}

// Points both models at the same lane and the kit loaded on it, so the match page and the browser
// compare with the same reference. Lanes outside 0-5 are clamped, 7 to 5 for example, and without
// loadedZemFor the kit is an empty one.
void LibraryPageView::followLane(int lane)
{
    lane = std::clamp(lane, 0, 5);
    const edit::SamplePane::LoadedZem loaded = loadedZemFor ? loadedZemFor(lane) : edit::SamplePane::LoadedZem{};
    for (edit::IndexListModel* m : {&mainModel, &secondModel}) {
        m->showLane(lane, loaded);
    }
}

void LibraryPageView::chooseCategory(int index)
{
    const int i = std::clamp(index, 0, 3);
    edit::IndexListModel& m = mainModel;
    // A click on the group already shown must not reset the selection or the lasso. The test
    // includes shownClass(), because the filter can hold the wanted group while the model shows
    // another; only when all three agree is the work skipped.
    if (!m.classFilterSet || m.classFilter != i || m.shownClass() != i) {
        m.classFilter = i;
        m.classFilterSet = true;
        m.selectedRow = 0;
        m.lassoPaths.clear();
        m.clearCachedRows();
        m.refresh(true);
    }
    // The ranked list's model shows the same group: its family override, the lane's own
    // class kept.
    if (LibraryViewModel* library = rankedPane.library;
        library != nullptr && (!library->familyOverride || *library->familyOverride != i || library->effectiveFamily() != i)) {
        // The selection returns to the first row and the multi-selection is dropped, as both were
        // made among the rows of the group being left.
        library->familyOverride = i;
        library->selectedIndex = 0;
        library->multiSelection.reset();
        library->multiSelectionRefs.reset();
        library->visibleDirty = true;
        library->refresh(true, true);
    }
    // Only what the page lists changes: no lane is selected, so in Drum mode the lane that
    // plays (and the kits of the others) stays as it was.
    refresh();
}

// Both models move to the chosen lane if either is elsewhere; laneSync is told even when neither
// moved. It has to run before refresh(), which asks laneToFollow and would put the page back on
// the old lane if the host had not switched yet.
void LibraryPageView::chooseStem(int lane)
{
    const int l = std::clamp(lane, 0, 5);
    if (l != mainModel.lane || l != secondModel.lane)
        followLane(l);
    if (laneSync)
        laneSync(l);
    refresh();
}

// mainModel's switch is the one that flips, and the shared model receives its value instead of
// flipping its own, so two switches that had drifted apart agree again after one click.
void LibraryPageView::toggleFavouritesOnly()
{
    mainModel.favouritesOnly = !mainModel.favouritesOnly;
    mainModel.refresh(false);
    if (LibraryViewModel* library = rankedPane.library; library != nullptr) {
        library->favouritesOnly = mainModel.favouritesOnly;
        library->refresh(false, false);
    }
    refresh();
}

// Copies search text and favourites from the shared model into mainModel, the opposite direction
// to searchEdited() and toggleFavouritesOnly(). True means something differed and was taken over;
// false comes back without a model or when both already agree, which also ends the echo of a
// change the page itself made.
bool LibraryPageView::followLibraryFilters()
{
    const LibraryViewModel* library = rankedPane.library;
    if (library == nullptr || (mainModel.searchText == library->searchText && mainModel.favouritesOnly == library->favouritesOnly))
        return false;
    mainModel.searchText = library->searchText;
    mainModel.favouritesOnly = library->favouritesOnly;
    mainModel.refresh(false);
    return true;
}

// The index of the filter bits for the shown class. Without a shared model the lane stands in for
// the class, with -1 read as 0. A result above 5 has no bits of its own, and callers must test for
// it before indexing filterBits.
int LibraryPageView::tagSlot() const
{
    const LibraryViewModel* library = rankedPane.library;
    const int drumClass = library != nullptr ? static_cast<int>(library->currentClass) : std::max(mainModel.lane, 0);
    return filterSlotOfClass(drumClass);
}

void LibraryPageView::toggleTag(unsigned mask)
{
    LibraryViewModel* library = rankedPane.library;
    const int slot = tagSlot();
    if (library == nullptr || slot > 5)
        return;
    auto& bits = library->filterBits[static_cast<std::size_t>(slot)];
    // Exclusive or flips just this tag: bits 5 with mask 4 become 1, and the same mask again gives
    // 5.
    bits ^= mask;
    if (onChipsChanged)
        onChipsChanged(slot, bits);
    // A refresh, so the partner filters the same: its next reveal mirrors its filters back.
    library->refresh(false, false);
    refresh();
}

// Says whether the tags belong on the current page; resized() may still hide them when the row is
// too narrow.
bool LibraryPageView::tagChipsShown() const { return rankedPane.library != nullptr && !isBrowser() && !isCommunity(); }

// Brings labels and lit states in line with the shown class's filter bits. Without a model, or for
// a slot above 5, the bits count as 0 and every chip goes dark.
void LibraryPageView::syncTagChips()
{
    const LibraryViewModel* library = rankedPane.library;
    const int slot = tagSlot();
    const std::uint32_t bits = library != nullptr && slot <= 5 ? library->filterBits[static_cast<std::size_t>(slot)] : 0u;
    const auto& labels = tagSet(tagSetOfClass(slot));
    for (std::size_t i = 0; i < tagChips.size(); ++i) {
        widgets::K6Chip& chip = *tagChips[i];
        if (chip.getButtonText() != labels[i]) {
            chip.setButtonText(labels[i]);
            chip.setTitle(labels[i]);
        }
        // Set without a notification: a notified change would count as a click and reach
        // toggleTag(), which would flip the very bit being shown.
        chip.setToggleState((bits & (1u << i)) != 0, juce::dontSendNotification);
    }
}

// The group is repainted too, because its segment colours depend on the map's heatmap state.
void LibraryPageView::setHeatmap(bool on)
{
    mainMap.setHeatmap(on);
    categoryGroup.repaint();
}

// Fills the browser's percentages by file path from secondModel's rows. Rows without a path or
// with a score below 0 or above 1 are left out; 0.874 becomes 87.
void LibraryPageView::rebuildBrowserScores()
{
    auto& scores = fileBrowser.matchScores;
    scores.clear();
    for (const edit::SampleRow& row : secondModel.rows) {
        if (row.path.empty() || row.score < 0.0 || row.score > 1.0)
            continue;
        const int percent = static_cast<int>(std::lround(row.score * 100.0));
        const auto [it, added] = scores.emplace(row.path, percent);
        // A path can occur in several rows, and emplace keeps the first entry, so the higher
        // percentage is put in by hand: 87 followed by 91 gives 91.
        if (!added)
            it->second = std::max(it->second, percent);
    }
    // A selected file without a score gets -1, which cannot be mistaken for a percentage because
    // those run from 0 to 100.
    if (!selectedFile.empty() && scores.count(selectedFile) == 0)
        scores[selectedFile] = -1;
}

// Opens the browser at the remembered folder if that is still usable, else at the first library
// folder that exists as a directory. With neither, the browser is given an empty path.
void LibraryPageView::placeBrowser()
{
    juce::String first;
    if (libraryFolders)
        for (const juce::String& f : libraryFolders())
            if (juce::File(f).isDirectory()) {
                first = f;
                break;
            }
    // A copy, because setting the location can report a folder change, and that handler overwrites
    // browsePath before the remembered folder is used below.
    const juce::String stored = browsePath;
    const juce::ScopedValueSetter<bool> placing(placingBrowser, true);
    if (first.isNotEmpty())
        fileBrowser.setSingleLocation(first);
    const juce::File kept(stored);
    const bool keep = stored.isNotEmpty() && kept.isDirectory() && !isPseudoFileSystem(kept);
    fileBrowser.setFolder(keep ? stored : first, true);
}

// Shows the parts of one page and hides those of the others; the match page is the case where
// neither browser nor community applies. refresh() calls this often, so the steps that cost
// something or notify the host act on a change only.
void LibraryPageView::applyViewMode()
{
    const bool browser = isBrowser();
    const bool community = isCommunity();
    mainMap.setVisible(!browser && !community);
    rankedPane.setVisible(!browser && !community);
    categoryGroup.setVisible(!browser && !community);
    favoritesChip->setVisible(!browser && !community);
    for (auto& chip : tagChips)
        chip->setVisible(tagChipsShown());
    browseMap.setVisible(browser);
    if (communityPane != nullptr) {
        communityPane->setVisible(community);
        if (community != communityPaneShown) {
            // The flag is updated before the hook runs, so a hook that leads back here does not
            // get the same change announced twice.
            communityPaneShown = community;
            if (onCommunityPaneShown)
                onCommunityPaneShown(community);
        }
    }
    if (fileBrowser.showMatchColumn != browser) {
        fileBrowser.showMatchColumn = browser;
        fileBrowser.repaint();
    }
    const bool wasHidden = !fileBrowser.isVisible();
    fileBrowser.setVisible(browser);
    // The file list is read again when the browser comes into view, not on each refresh while it
    // stays open.
    if (browser && wasHidden)
        fileBrowser.refreshList();
}

// Sends typed text to the search of the current page. Community text goes straight to its hook and
// leaves the models alone. Otherwise the page's model takes it, and then either the browser's
// query or the shared model follows. Text the model already holds is ignored.
void LibraryPageView::searchEdited(const juce::String& text)
{
    if (isCommunity()) {
        if (onCommunitySearch)
            onCommunitySearch(text);
        return;
    }
    edit::IndexListModel& m = searchModel();
    if (m.searchText == text.toStdString())
        return;
    m.searchText = text.toStdString();
    m.refresh(false);
    if (isBrowser())
        fileBrowser.setQuery(text);
    else if (LibraryViewModel* library = rankedPane.library; library != nullptr && library->searchText != m.searchText) {
        // A refresh, so the sample pane's list (the model's partner) searches the same.
        library->searchText = m.searchText;
        library->refresh(false, false);
    }
    refresh();
}

// Brings the widgets in line with the models, in an order that matters: filters and lane first,
// since they decide the rows, then the page's visibility, then labels and lit states, and the
// layout last, because it depends on all of these.
void LibraryPageView::refresh()
{
    followLibraryFilters();
    if (laneToFollow) {
        // Another lane, or another kit on the lane (loaded while the page was away).
        const int lane = std::clamp(laneToFollow(), 0, 5);
        // Comparing the kit's path as well catches a different kit on an unchanged lane. Without
        // loadedZemFor only the lane number is compared.
        if (lane != mainModel.lane || (loadedZemFor && loadedZemFor(lane).path != mainModel.reference.path))
            followLane(lane);
    }
    applyViewMode();
    const juce::String source = juce::String::fromUTF8(searchModel().searchText.c_str());
    // The field tells its edits a message later: text typed and not told yet is kept.
    const bool untold = searchBox.editor.getText() != searchBox.text;
    if (searchBox.editor.getText() != source && !untold)
        searchBox.setTextQuietly(source);
    rankedPane.syncFromModel();
    // "Search N zems…" counts what a search looks through: the kits of the shown drum
    // group, not the whole index.
    const std::size_t count = mainModel.shownCategorySize();
    if (!isCommunity())
        searchBox.setPlaceholder("Search " + juce::String(static_cast<juce::int64>(count)) +
                                 juce::String::fromUTF8(" zems\xe2\x80\xa6"));
    const bool offerCommunity = communityPane != nullptr && communityShown;
    // Three segments mean the community tab is on offer, so the tabs are rebuilt only when that
    // changes. If the tab goes while its page is open, the page falls back to the map, as no tab
    // would be left to match it.
    if ((viewRadio.segmentCount == 3) != offerCommunity) {
        viewRadio.setItems(offerCommunity ? juce::StringArray{"MATCH", "BROWSER", "COMMUNITY"}
                                          : juce::StringArray{"MATCH", "BROWSER"});
        if (!offerCommunity && mainModel.viewMode == "community")
            mainModel.setViewMode("map");
    }
    // Follows the rebuild of the tabs, because index 2 exists only while there are three.
    viewRadio.setSelected(isBrowser() ? 1 : isCommunity() ? 2 : 0);
    categoryGroup.setSelected(mainModel.shownClass());
    for (int i = 0; i < 6; ++i)
        stemChips.chips[static_cast<std::size_t>(i)]->setToggleState(i == mainModel.lane, juce::dontSendNotification);
    favoritesChip->setToggleState(mainModel.favouritesOnly, juce::dontSendNotification);
    syncTagChips();
    resized();
    repaint();
    if (detailCard != nullptr)
        detailCard->repaint();
}

juce::String LibraryPageView::pageName() const { return juce::String(mainModel.viewMode); }

// A hidden browser leaves the key unhandled, so false lets the caller offer it elsewhere.
bool LibraryPageView::browserKeyPressed(const juce::KeyPress& key)
{
    return fileBrowser.isShowing() && fileBrowser.keyPressed(key);
}

void LibraryPageView::mapRankedStepSelection(int delta)
{
    if (rankedPane.isShowing())
        rankedPane.stepSelection(delta);
}

bool LibraryPageView::isRankedPane(const juce::Component* component) const { return component == &rankedPane; }

// Translates the import's progress into the banner's state. Without a button its caption is empty
// and the primary action is off, so an old caption cannot linger. The result is whatever the
// banner's setState() returns.
bool LibraryPageView::setImportProgress(const ImportProgress& state)
{
    BannerState next;
    next.visible = state.visible;
    next.title = state.title;
    next.detail = state.detail;
    next.progress = state.progress;
    next.buttonLabel = state.buttonShown ? state.buttonCaption : juce::String();
    next.primaryEnabled = state.buttonShown;
    for (const juce::String& item : state.items)
        next.lines.emplace_back(item, juce::String());
    return importBanner.setState(next);
}

void LibraryPageView::browseFolder(const juce::File& folder, bool remember)
{
    fileBrowser.setFolder(folder.getFullPathName(), remember);
}

// Works out the rectangles without moving anything, cutting strips from the top and sharing the
// rest between the columns. For 1000 x 700, not compact, with no banners, the content is 964 x 670
// at (18, 16). Header, search row and gaps take 80, leaving 590 from y = 96. The browser gets 386
// and its map 566; the ranked list gets 336 at x = 646 and the main map 616.
LibraryPageView::Geometry LibraryPageView::layoutFor(int width, int height) const
{
    Geometry g;
    juce::Rectangle<int> c = compactLayout ? juce::Rectangle<int>(16, 16, std::max(width - 32, 0), std::max(height - 32, 0))
                                           : juce::Rectangle<int>(18, 16, std::max(width - 36, 0), std::max(height - 30, 0));
    if (liveNote != nullptr && liveNoteHasContent && liveNoteHasContent()) {
        g.liveNote = takeTop(c, 58);
        gapTop(c, 12);
    }
    if (includedBanner.isVisible()) {
        g.banner = takeTop(c, includedBanner.preferredHeight());
        gapTop(c, 12);
    }
    if (importBanner.isVisible()) {
        g.importBanner = takeTop(c, 64);
        gapTop(c, 12);
    }
    g.header = takeTop(c, 28);
    if (stemChips.isVisible()) {
        int w = 0;
        for (const auto& chip : stemChips.chips)
            w += widgets::K6Chip::idealWidth(*chip) + 6;
        // Each chip was counted with a gap of 6 after it, so the last gap is taken off again. The
        // stems lie inside the header strip; resized() starts the header's other items after them.
        g.stems = g.header.withWidth(std::min(std::max(w - 6, 0), g.header.getWidth()));
    }
    gapTop(c, 12);
    if (!compactLayout) {
        g.searchRow = takeTop(c, 28);
        gapTop(c, 12);
    } else {
        // Wide and low: the search row shares the header row.
        g.searchRow = g.header;
    }
    const int x = c.getX(), y = c.getY(), w = c.getWidth(), h = c.getHeight();
    g.community = {x, y, w, h};
    // The browser takes two fifths of the width but at least 336, and never more than half. At a
    // width of 600, 240 is raised to 336 and then cut to 300, so its map keeps the other half.
    int b = std::max(static_cast<int>(std::lround(0.4 * w)), 336);
    b = std::min(b, w / 2);
    b = std::min(b, w);
    g.fileBrowser = {x + w - b, y, b, h};
    g.browseMap = {x, y, (w - b) - std::min(w - b, 12), h};
    const int col = std::min(w, 336);
    g.mainMap = {x, y, (w - col) - std::min(w - col, 12), h};
    // The group row and its gap shrink before the list's height can go negative: with h = 30 the
    // row takes 28, the gap 2 and the list 0.
    const int t = std::min(h, 28), m = std::min(h - t, 8);
    g.rankedPane = {x + w - col, y + t + m, col, h - t - m};
    g.category = {x + w - col, y, col, t};
    if (detailCard != nullptr && g.rankedPane.getHeight() >= kListBelowCard + kCardHeight + kCardInset &&
        g.rankedPane.getWidth() > 2 * kCardInset)
        g.detailCard = {g.rankedPane.getX() + kCardInset, g.rankedPane.getBottom() - kCardInset - kCardHeight,
                        g.rankedPane.getWidth() - 2 * kCardInset, kCardHeight};
    return g;
}

// Only shadows: the panes draw themselves.
void LibraryPageView::paint(juce::Graphics& g)
{
    const auto radius = static_cast<float>(Theme::get().radiusCard);
    // A parent paints before its children, so the shadows end up beneath the panes. The live note
    // may be absent, hence the null test.
    for (juce::Component* c : std::initializer_list<juce::Component*>{&importBanner, &mainMap, &browseMap, &fileBrowser, &rankedPane, liveNote.get()})
        if (c != nullptr && c->isVisible())
            widgets::paintSoftShadow(g, c->getBounds().toFloat(), radius);
}

// Places the children by cutting pieces off the rows, so the order of the cuts is the order on
// screen. What is left of the search row at the end goes to the search field.
void LibraryPageView::resized()
{
    const Geometry g = layoutFor(getWidth(), getHeight());
    juce::Rectangle<int> header = g.header;
    stemChips.setBounds(g.stems);
    header.removeFromLeft(std::min(g.stems.getWidth() + (g.stems.isEmpty() ? 0 : 12), header.getWidth()));
    autoPreview.setBounds(header.removeFromRight(std::min(28, header.getWidth())));
    header.removeFromRight(std::min(7, header.getWidth()));
    const int n = newZem.idealWidth(), e = editZem.idealWidth();
    // Both buttons show or neither does. With widths of 80 each, the header must still have 80 +
    // 80 + 12 + 7 + 76 = 255 left.
    const bool room = n > 0 && e > 0 && header.getWidth() - n - e - 12 - 7 >= 76;
    newZem.setVisible(room);
    editZem.setVisible(room);
    if (room) {
        newZem.setBounds(header.removeFromRight(std::min(n, header.getWidth())));
        header.removeFromRight(std::min(7, header.getWidth()));
        editZem.setBounds(header.removeFromRight(std::min(e, header.getWidth())));
    }
    // In the compact layout the search row is what the header has left after the cuts above, not
    // g.searchRow, which would lie under the stems and buttons.
    juce::Rectangle<int> row = compactLayout ? header : g.searchRow;
    // Each tab as wide as its label wants: three of them do not fit a fixed share.
    int tabs = 0;
    for (int i = 0; i < viewRadio.segmentCount; ++i)
        tabs += viewRadio.segmentWidth(i);
    viewRadio.setBounds(row.removeFromRight(std::min(tabs, row.getWidth())));
    row.removeFromRight(std::min(12, row.getWidth()));
    // The store chip only while the search field keeps 160 px beside it.
    const int store = storeChip.idealWidth();
    storeChip.setVisible(row.getWidth() - store - 12 >= 160);
    if (storeChip.isVisible()) {
        storeChip.setBounds(row.removeFromRight(store));
        row.removeFromRight(12);
    }
    if (favoritesChip->isVisible()) {
        favoritesChip->setBounds(row.removeFromRight(std::min(widgets::K6Chip::idealWidth(*favoritesChip), row.getWidth())));
        row.removeFromRight(std::min(8, row.getWidth()));
    }
    // The tag chips while the search field keeps 160 px beside them.
    int tags = 0;
    for (const auto& chip : tagChips)
        tags += widgets::K6Chip::idealWidth(*chip) + 6;
    // All tags show or none: with 300 for the chips and their gaps, the row needs 466. This
    // overrides the visibility set in applyViewMode(), so the layout must run after it.
    const bool tagRoom = tagChipsShown() && row.getWidth() - tags - 6 >= 160;
    // Placed from the last to the first, because the cuts come from the right; the first tag ends
    // up leftmost.
    for (auto it = tagChips.rbegin(); it != tagChips.rend(); ++it) {
        (*it)->setVisible(tagRoom);
        if (tagRoom) {
            (*it)->setBounds(row.removeFromRight(widgets::K6Chip::idealWidth(**it)));
            row.removeFromRight(6);
        }
    }
    searchBox.setBounds(row);
    // The group at its segments' own widths, right-aligned over the list.
    int groupWidth = 0;
    for (int i = 0; i < categoryGroup.segmentCount; ++i)
        groupWidth += categoryGroup.segmentWidth(i);
    // Only the left edge moves, which keeps the group flush with the column's right edge; a group
    // wider than the column is cut to it instead of reaching over the map.
    categoryGroup.setBounds(g.category.withLeft(std::max(g.category.getX(), g.category.getRight() - groupWidth)));
    mainMap.setBounds(g.mainMap);
    rankedPane.setBounds(g.rankedPane);
    const bool cardShown = detailCard != nullptr && rankedPane.isVisible() && !g.detailCard.isEmpty();
    if (detailCard != nullptr) {
        detailCard->setVisible(cardShown);
        detailCard->setBounds(g.detailCard);
    }
    // Every row can scroll above the card.
    const int pad = cardShown ? kBottomPad + kCardHeight + kCardInset : kBottomPad;
    rankedPane.cardCover = cardShown ? kCardHeight + kCardInset : 0;
    // refresh() ends in a layout each time, so the list is synced again only when its padding
    // really changed, between 6 and 136.
    if (rankedPane.bottomPad != pad) {
        rankedPane.bottomPad = pad;
        rankedPane.syncFromModel();
    }
    browseMap.setBounds(g.browseMap);
    fileBrowser.setBounds(g.fileBrowser);
    if (liveNote != nullptr) {
        liveNote->setVisible(liveNoteHasContent && liveNoteHasContent());
        liveNote->setBounds(g.liveNote);
    }
    includedBanner.setBounds(g.banner);
    importBanner.setBounds(g.importBanner);
    if (communityPane != nullptr)
        communityPane->setBounds(g.community);
}

// Takes ownership of the pane; null removes the present one. The old pane leaves the component
// tree before the assignment destroys it. Clearing communityPaneShown makes applyViewMode()
// announce the new pane even if the community page is already open.
void LibraryPageView::setCommunityPane(std::unique_ptr<juce::Component> pane)
{
    if (communityPane != nullptr)
        removeChildComponent(communityPane.get());
    communityPane = std::move(pane);
    communityPaneShown = false;
    if (communityPane != nullptr)
        addChildComponent(*communityPane);
    refresh();
}

// Takes over the card and the test that decides whether it shows. Both are in place before the
// layout runs, since layoutFor() reserves the strip by that test and resized() sets the visibility
// by it; without a test the card stays hidden.
void LibraryPageView::setLiveNote(std::unique_ptr<juce::Component> card, std::function<bool()> hasContent)
{
    if (liveNote != nullptr)
        removeChildComponent(liveNote.get());
    liveNote = std::move(card);
    liveNoteHasContent = std::move(hasContent);
    if (liveNote != nullptr)
        addChildComponent(*liveNote);
    resized();
}

}  // namespace kv6::ui::library
