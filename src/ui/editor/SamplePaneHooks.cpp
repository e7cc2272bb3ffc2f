// The TRIGGER page's sample pane fed by the editor: its two lists over the library
// index with the favourites and the library model's ranking (the sample list feed's), rows that load into the
// lane as a dropped kit does and preview through the preview player, the library
// page and folders, and the lane's kit as the pane ranks against it.
#include "ui/editor/SamplePaneHooks.h"

#include "runtime/DiagLog.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/editor/LateEditHooks.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/editor/kits/DropTargets.h"
#include "ui/library/LaneZems.h"
#include "ui/library/LibraryPageView.h"
#include "ui/library/SamplePaneParts.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace kv6 {

namespace editor {

namespace {

// The drum classes a pane category lists: the cymbals category holds the hi-hats too.
std::vector<int> classesOfCategory(int category)
{
    switch (category) {
        case 0: return {0};
        case 1: return {1};
        case 2: return {3};
        default: return {2, 4};
    }
}

const lib::IndexRecord* recordOf(const lib::IndexSnapshot& s, const std::string& path)
{
    if (s.records == nullptr || path.empty())
        return nullptr;
    const auto it = std::lower_bound(s.records->begin(), s.records->end(), path,
                                     [](const lib::IndexRecord& r, const std::string& p) { return r.path < p; });
    return it != s.records->end() && it->path == path ? &*it : nullptr;
}

// The reference kit's descriptor: the record's own, else its first measured articulation's.
const lib::IndexDescriptor* referenceDescriptor(const lib::IndexRecord* r)
{
    if (r == nullptr)
        return nullptr;
    if (r->hasDescriptor)
        return &r->descriptor;
    for (const lib::IndexArticulation& a : r->articulations)
        if (a.status == 0)
            return &a.descriptor;
    return nullptr;
}

struct LikenessPlace {
    std::size_t order = 0;
    double score = -1.0;
};

// The last likeness ranking (the lists of one lane ask for the same one in a row): its
// inputs are the index, the category, the lane and the reference kit; the favourites
// mark rows but do not order them. Message thread only.
struct LikenessCache {
    std::weak_ptr<std::vector<lib::IndexRecord>> records;
    std::uint64_t generation = 0;
    std::size_t size = 0;
    int category = -1, lane = -1;
    std::string reference;
    std::unordered_map<std::string, LikenessPlace> places;

    bool holds(const lib::IndexSnapshot& s, int c, int l, const std::string& ref) const
    {
        return s.records != nullptr && !records.expired() && records.lock() == s.records && generation == s.generation &&
               size == s.records->size() && category == c && lane == l && reference == ref;
    }
};
LikenessCache& likenessCache()
{
    static LikenessCache cache;
    return cache;
}

}  // namespace

void rankSampleRows(std::vector<ui::edit::SampleRow>& rows, const ui::edit::SamplePane::LoadedZem& reference,
                    int category, const SampleRanking& ranking)
{
    using Place = LikenessPlace;
    std::unordered_map<std::string, Place> places;
    // The library model's answers: the match to the lane's recorded drum, else the
    // likeness to the lane's kit.
    bool scored = false;
    if (ranking.model != nullptr)
        for (const int drumClass : classesOfCategory(category))
            for (const ui::library::ZemEntry& e : ranking.model->rows[static_cast<std::size_t>(drumClass)]) {
                if (e.unclassified || e.path.empty() || places.count(e.path) != 0)
                    continue;
                const double score = e.score >= 0.0          ? e.score
                                     : e.matchPercent >= 0   ? e.matchPercent / 100.0
                                     : e.referenceValue >= 0 ? e.referenceValue / 100.0
                                                             : -1.0;
                scored = scored || score >= 0.0;
                places.emplace(e.path, Place{places.size(), score});
            }
    // The model scores nothing here before a drum is recorded on the lane (the feed
    // ranks kits without articulations by the recorded drum only): the rows rank by
    // likeness to the lane's kit, as the library lists them for it.
    const int lane = std::clamp(ranking.lane, 0, 5);
    LikenessCache& cache = likenessCache();
    const std::unordered_map<std::string, Place>* placed = &places;
    if (!scored && cache.holds(ranking.snapshot, category, lane, reference.path)) {
        placed = &cache.places;
    } else if (!scored) {
        places.clear();
        const lib::IndexDescriptor* descriptor = referenceDescriptor(recordOf(ranking.snapshot, reference.path));
        for (const int drumClass : classesOfCategory(category)) {
            ui::library::LaneZemQuery query;
            query.snapshot = ranking.snapshot;
            query.drumClass = drumClass;
            query.favourites = ranking.favourites;
            query.currentPath = reference.path;
            if (descriptor != nullptr) {
                query.descriptor = *descriptor;
                query.descriptorValid = true;
            }
            for (const ui::library::ZemEntry& e : ui::library::logic::collectLaneZems(query, lane)) {
                if (e.unclassified || e.path.empty() || places.count(e.path) != 0)
                    continue;
                const double score = e.score >= 0.0 ? e.score : e.matchPercent >= 0 ? e.matchPercent / 100.0 : -1.0;
                places.emplace(e.path, Place{places.size(), score});
            }
        }
        if (ranking.snapshot.records != nullptr) {
            cache.records = ranking.snapshot.records;
            cache.generation = ranking.snapshot.generation;
            cache.size = ranking.snapshot.records->size();
            cache.category = category;
            cache.lane = lane;
            cache.reference = reference.path;
            cache.places = std::move(places);
            placed = &cache.places;
        }
    }
    // Each row's place looked up once, not at every comparison of the sort.
    std::vector<std::pair<Place, std::size_t>> keyed;
    keyed.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto it = placed->find(rows[i].path);
        const Place p = it != placed->end() ? it->second : Place{placed->size(), -1.0};
        rows[i].score = p.score;
        keyed.emplace_back(p, i);
    }
    // Ranked rows first, best first (two classes interleave by score), then the library's order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const Place& pa = a.first;
        const Place& pb = b.first;
        if ((pa.score >= 0.0) != (pb.score >= 0.0))
            return pa.score >= 0.0;
        if (pa.score >= 0.0 && pa.score != pb.score)
            return pa.score > pb.score;
        return pa.order < pb.order;
    });
    std::vector<ui::edit::SampleRow> sorted;
    sorted.reserve(rows.size());
    for (const auto& k : keyed)
        sorted.push_back(std::move(rows[k.second]));
    rows = std::move(sorted);
}

}  // namespace editor

void Kolvaren6AudioProcessorEditor::bindLibraryListModel(ui::edit::IndexListModel& model,
                                                         std::function<ui::library::FileBrowserPane*()> recallBrowser)
{
    // The hub is read at each call: it may be replaced while the editor lives.
    const auto snapshot = [this] {
        const auto hub = library.links.hub;
        return hub != nullptr ? hub->latestSnapshot() : lib::IndexSnapshot{};
    };
    const auto favourites = [this](const fmt::Hash16& id) {
        const auto hub = library.links.hub;
        return hub != nullptr ? hub->favorites.find(id) : lib::FavEntry{};
    };
    const ui::library::LibraryViewModel* listModel = library.ownedSampleListModel.get();
    ui::edit::IndexListModel* m = &model;
    m->snapshot = snapshot;
    // The hub's list is built once per change of the favourites: the rows' marks last
    // while it stays.
    m->favouriteIds = [this]() -> std::shared_ptr<const std::vector<fmt::Hash16>> {
        const auto hub = library.links.hub;
        return hub != nullptr ? hub->favorites.ids() : nullptr;
    };
    m->rank = [m, listModel, snapshot, favourites](std::vector<ui::edit::SampleRow>& rows,
                                                   const ui::edit::SamplePane::LoadedZem& reference, int category) {
        editor::SampleRanking ranking;
        ranking.model = listModel;
        ranking.snapshot = snapshot();
        ranking.lane = std::clamp(m->lane, 0, 5);
        ranking.favourites = favourites;
        editor::rankSampleRows(rows, reference, category, ranking);
    };
    // A row loads into its lane as a kit dropped on the lane card does (through the
    // unsaved-load gate); under the favourites filter it recalls the saved settings.
    m->loadEntry = [this, m, recallBrowser](int drumClass, const std::string& path, int art) {
        ui::library::logic::ZemDrag drag{path, art, drumClass, {}};
        const auto row = std::find_if(m->rows.begin(), m->rows.end(),
                                      [&](const ui::edit::SampleRow& r) { return r.path == path; });
        if (row != m->rows.end())
            drag.name = row->name;
        const int lane = std::clamp(drumClass, 0, 5);
        if (recallBrowser)
            library.onMapLoadRow(recallBrowser(), lane, editor::kitDragEntry(drag));
        else
            loadListRow(lane, editor::kitDragEntry(drag), m->favouritesOnly);
    };
    m->previewEntry = [this](int, const std::string& path) {
        ui::library::ZemEntry row;
        row.path = path;
        library.onPreviewRow(row, -1);
    };
}

void Kolvaren6AudioProcessorEditor::wireSamplePane()
{
    auto* page = shell != nullptr ? dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()) : nullptr;
    if (page == nullptr)
        return;
    ui::edit::SamplePane* pane = page->view.samplePane.get();
    // What the lane holds is the processor's kit road's record; rows preview through
    // the processor's preview player, and what cannot play is told in the editor's notice.
    if (!library.links.laneKitPath)
        library.links.laneKitPath = [this](int lane) -> std::optional<std::string> { return laneKitPathNow(lane); };
    if (library.links.preview == nullptr)
        library.links.preview = links.auditionPlayer;
    if (!library.links.showWarning)
        library.links.showWarning = [this](const juce::String& title, const juce::String& text) {
            showEditorNotice(title, text, {});
        };
    // The lists rank as the library's model does: the sample list feed fills it on the
    // feed worker from the session (the lanes' kits and recorded matches) and the index.
    if (!library.links.laneArticulationSelect)
        library.links.laneArticulationSelect = [this](int lane) {
            auto* p = shell != nullptr ? dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()) : nullptr;
            return p != nullptr ? static_cast<int>(p->view.model.backend->currentArticulation(
                                      static_cast<std::uint8_t>(std::clamp(lane, 0, 5))))
                                : 1;
        };
    if (library.ownedSampleListModel == nullptr) {
        library.ownedSampleListModel = std::make_unique<ui::library::LibraryViewModel>();
        library.links.sampleListModel = library.ownedSampleListModel.get();
        library.installModelHooks(*library.ownedSampleListModel);
        if (library.feedBuilder == nullptr)
            library.feedBuilder = std::make_shared<ui::library::LibraryFeedBuilder>(
                [](std::function<void()> f) { juce::MessageManager::callAsync(std::move(f)); });
        library.sampleListFeed = std::make_unique<ui::library::LibrarySessionFeed>(library.feedSources(true, false));
        library.sampleListFeed->builder = library.feedBuilder;
        // The lane's recorded matches rank its own class (read at each capture).
        library.sampleListFeed->hooks.laneScores = [this](int lane) -> std::shared_ptr<const lib::Psr6> {
            return library.links.laneScores ? library.links.laneScores(lane) : nullptr;
        };
    }
    // The browse map's model: the library as the browse scoring places it, no lanes.
    if (library.ownedSampleMapModel == nullptr) {
        library.ownedSampleMapModel = std::make_unique<ui::library::LibraryViewModel>();
        library.links.sampleMapModel = library.ownedSampleMapModel.get();
        library.installModelHooks(*library.ownedSampleMapModel);
        library.ownedSampleMapModel->previewRow = [this](std::int32_t, const ui::library::ZemEntry& row, std::int32_t mode) {
            library.onPreviewRow(row, mode);
        };
    }
    page->paneModels[0] = library.links.sampleListModel;
    // A new ranking lists the pane's rows again (the pane is looked up: a later wiring
    // may have replaced it).
    library.sampleListFeed->onApplied = [this](ui::library::LibraryViewModel&) {
        auto* p = shell != nullptr ? dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()) : nullptr;
        if (p == nullptr)
            return;
        // The user's pick stays picked (its row may have moved under the kept index).
        for (ui::edit::IndexListModel* m : {p->view.samplePane->matchModel.get(), p->view.samplePane->browseModel.get()})
            if (m->lane >= 0)
                m->refreshKeepingSelection(true);
        refreshLibraryPageLists();
    };
    bindLibraryListModel(*pane->matchModel);
    bindLibraryListModel(*pane->browseModel, [this]() -> ui::library::FileBrowserPane* {
        auto* parts = samplePaneParts();
        return parts != nullptr ? &parts->fileBrowser : nullptr;
    });
    pane->libraryPage = [this] { return viewState->libraryPageName; };
    pane->setLibraryPage = [this](const juce::String& name) {
        viewState->setLibraryPage(name);
        libraryModeText = viewState->libraryPageName;
    };
    pane->library.libraryFolders = [this] {
        std::vector<juce::String> out;
        if (library.links.libraryFolders) {
            for (const std::string& folder : library.links.libraryFolders())
                out.push_back(juce::String::fromUTF8(folder.c_str()));
        } else if (const auto hub = library.links.hub; hub != nullptr) {
            for (const auto& status : hub->core->handoff->folderStatus())
                out.push_back(juce::String::fromUTF8(status.path.c_str()));
        }
        return out;
    };
    pane->loadedZemFor = [this](int lane) {
        const editor::LaneKitDescription d = library.describeLoaded(lane);
        ui::edit::SamplePane::LoadedZem loaded;
        loaded.path = d.kitPath;
        if (d.articulationCount)
            loaded.articulationCount = *d.articulationCount;
        if (d.digest)
            loaded.fileId = *d.digest;
        return loaded;
    };
    pane->onLaneShown = [this](int lane) { library.onLaneChanged(lane); };
    pane->onResolveDrumType = [pane](const ui::library::logic::ZemDrag& entry, juce::Component&) {
        const int listed = pane->library.matchModel != nullptr ? pane->library.matchModel->classOfPath(entry.path) : 5;
        return listed != 5 ? listed : core::itemDrumType(nullptr, entry.path);
    };
    // The library's panes over the pane's own two models. The pane's properties hold
    // them, so they live exactly as long as the pane (its destructor lets go of them
    // first); a second wiring replaces them after the new ones are attached.
    const ui::library::SamplePaneParts::Ptr parts = new ui::library::SamplePaneParts(*pane);
    // A clicked or stepped row previews while the pane's switch is on and nothing plays.
    parts->rankedList.autoPreviewEnabled = [pane] { return pane->autoPreview; };
    parts->rankedList.previewTransport = [this] { return library.transport(); };
    parts->rankedList.nowMs = [] { return static_cast<unsigned>(juce::Time::getMillisecondCounter()); };
    // The edit page's list traces its presses and settled selections as list 0.
    parts->rankedList.traceId = 0;
    parts->rankedList.onTrace = [](const juce::String& line) { diag::appendLine(line.toStdString()); };
    parts->rankedList.onFilesTrashed = [this](const std::vector<juce::File>& files) { filesRemoved(files); };
    parts->rankedList.onEditZem = makeEditKitAction(*pane->matchModel);
    parts->rankedList.onShareZem = makeShareKitAction();
    wireFileBrowserPane(parts->fileBrowser, *pane->browseModel);
    // A row's favourite is set as the browser's menu sets it (saved at once), then listed again.
    parts->rankedList.onFavouriteChanged = [this, pane](const std::string& path, bool on) {
        library.applyFavourites({juce::File(juce::String::fromUTF8(path.c_str()))}, on);
        pane->matchModel->refresh(false);
    };
    ui::edit::SamplePane::Library attached = parts->parts();
    attached.libraryFolders = pane->library.libraryFolders;
    pane->attachLibrary(attached);
    pane->getProperties().set("kv6LibraryPanes", juce::var(parts.get()));
    // The ranked list lists the sample list model: a row loads into the pane's lane as the
    // match model's rows do, and previews through the preview player while the pane's
    // switch is on.
    if (ui::library::LibraryViewModel* listed = library.links.sampleListModel; listed != nullptr) {
        juce::Component::SafePointer<ui::edit::SamplePane> shown(pane);
        listed->loadRow = [shown](std::int32_t, const ui::library::ZemEntry& row) {
            if (shown != nullptr && shown->matchModel->loadEntry)
                shown->matchModel->loadEntry(shown->matchModel->drumClass(), row.path, -1);
        };
        listed->previewRow = [this](std::int32_t, const ui::library::ZemEntry& row, std::int32_t mode) {
            library.onPreviewRow(row, mode);
        };
        listed->autoPreviewEnabled = [shown] { return shown != nullptr && shown->autoPreview; };
        // A heart is saved at once; the map's rows show it too.
        listed->onFavouriteToggled = [this, listed, shown](std::int32_t lane, std::int32_t row) {
            library.onFavouriteToggled(*listed, lane, row);
            if (shown != nullptr)
                shown->matchModel->refresh(false);
        };
        parts->attachLibrary(listed);
    }
    parts->attachMapModel(library.links.sampleMapModel);
    if (library.sampleMapFeed != nullptr && library.links.sampleMapModel != nullptr)
        library.sampleMapFeed->rebuild(*library.links.sampleMapModel);
    // The edit view pointed the pane at its lane before these hooks were set.
    pane->laneShown = -1;
    pane->showLane(page->view.model.selectedLane);
    syncSamplePaneIndex();
}

void Kolvaren6AudioProcessorEditor::syncSamplePaneIndex()
{
    auto* page = shell != nullptr ? dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()) : nullptr;
    if (page == nullptr)
        return;
    const auto hub = library.links.hub;
    const lib::IndexSnapshot s = hub != nullptr ? hub->latestSnapshot() : lib::IndexSnapshot{};
    const SamplePaneIndexKey key{hub.get(), s.records.get(), s.generation};
    if (key == samplePaneIndexKey)
        return;
    samplePaneIndexKey = key;
    ui::edit::SamplePane& pane = *page->view.samplePane;
    for (ui::edit::IndexListModel* m : {pane.matchModel.get(), pane.browseModel.get()})
        if (m->lane >= 0)
            m->refreshKeepingSelection(true);
    refreshLibraryPageLists();
    // A new index ranks again.
    library.rebuildListFeeds();
}

ui::library::SamplePaneParts* Kolvaren6AudioProcessorEditor::samplePaneParts() const
{
    auto* edit = shell != nullptr ? dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()) : nullptr;
    return edit != nullptr ? dynamic_cast<ui::library::SamplePaneParts*>(
                                 edit->view.samplePane->getProperties()["kv6LibraryPanes"].getObject())
                           : nullptr;
}

ui::library::LibraryPageView* Kolvaren6AudioProcessorEditor::libraryPageView() const
{
    return shell != nullptr ? dynamic_cast<ui::library::LibraryPageView*>(shell->workspace.libraryView.get()) : nullptr;
}

void Kolvaren6AudioProcessorEditor::refreshLibraryPageLists()
{
    if (auto* page = libraryPageView())
        for (ui::edit::IndexListModel* m : {&page->mainModel, &page->secondModel})
            if (m->lane >= 0)
                m->refresh(true);
}

void Kolvaren6AudioProcessorEditor::wireLibraryPage()
{
    ui::library::LibraryPageView* page = libraryPageView();
    if (page == nullptr)
        return;
    bindLibraryListModel(page->mainModel);
    bindLibraryListModel(page->secondModel, [page]() -> ui::library::FileBrowserPane* { return &page->fileBrowser; });
    // The page ranks for the edit page's selected lane, against the kit it holds.
    page->laneToFollow = [this] {
        auto* edit = shell != nullptr ? dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()) : nullptr;
        return edit != nullptr ? edit->view.model.selectedLane : 0;
    };
    // The lane's kit and the library folders as the sample pane has them (wired first).
    auto* edit = shell != nullptr ? dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()) : nullptr;
    if (edit != nullptr) {
        page->loadedZemFor = edit->view.samplePane->loadedZemFor;
        page->libraryFolders = edit->view.samplePane->library.libraryFolders;
    }
    page->rankedPane.previewTransport = [this] { return library.transport(); };
    page->rankedPane.nowMs = [] { return static_cast<unsigned>(juce::Time::getMillisecondCounter()); };
    page->rankedPane.onFavouriteChanged = [this, page](const std::string& path, bool on) {
        library.applyFavourites({juce::File(juce::String::fromUTF8(path.c_str()))}, on);
        page->mainModel.refresh(false);
    };
    // A browser file previews through the preview player; Return loads it into the lane
    // the page follows, through the unsaved-load gate.
    page->onPreviewFile = [this](const juce::File& file) {
        ui::library::ZemEntry row;
        row.path = file.getFullPathName().toStdString();
        library.onPreviewRow(row, -1);
    };
    page->onLoadFile = [this, page](const juce::File& file) {
        const int lane = std::clamp(page->followedLane(), 0, 5);
        ui::library::logic::ZemDrag drag{file.getFullPathName().toStdString(), -1, lane, {}};
        drag.name = file.getFileNameWithoutExtension().toStdString();
        loadListRow(lane, editor::kitDragEntry(drag), false);
    };
    page->onDragEntry = [this](const ui::library::logic::ZemDrag& drag, juce::Component& source) {
        auto* editPage = shell != nullptr ? dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()) : nullptr;
        if (editPage != nullptr)
            editPage->view.samplePane->startZemDrag(drag, source);
    };
    // The browser's import button: audio files, folders or kits into "User Zems" below
    // the library root, through the import runner (the callback holds the editor weakly).
    // It opens in the user's home folder (not wherever the program was started), and
    // takes one file or folder: a chooser that lets several be picked keeps its file
    // box read-only, so a path could not be typed.
    page->onImportRequested = [this] {
        juce::WeakReference<Kolvaren6AudioProcessorEditor> weak(this);
        chooserLauncher().launch(
            "Import samples (audio files, folders or .zem files)",
            juce::File::getSpecialLocation(juce::File::userHomeDirectory),
            "*.zem;*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;*.mp3;*.ogg;*.m4a;*.aac;*.caf",
            juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                juce::FileBrowserComponent::canSelectDirectories,
            [weak](const juce::File& chosen) {
                if (weak.get() != nullptr && chosen.getFullPathName().isNotEmpty())
                    weak->startLibraryImport({chosen.getFullPathName().toStdString()});
            });
    };
    page->storedPage = [this] { return viewState->libraryPageName; };
    page->storePage = [this](const juce::String& name) {
        viewState->setLibraryPage(name);
        libraryModeText = viewState->libraryPageName;
    };
    // The switch is the app's setting, shared with the sample pane's (the shell keeps
    // the two in step when told).
    page->autoPreview.setToggleState(viewState->getBool("ui.library.autoPreview", false), juce::dontSendNotification);
    page->storeAutoPreview = [this](bool on) {
        viewState->setValue("ui.library.autoPreview", on);
        auto* editPage = shell != nullptr ? dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()) : nullptr;
        if (editPage == nullptr)
            return;
        ui::edit::SamplePane& pane = *editPage->view.samplePane;
        if (pane.autoPreview == on)
            return;
        pane.setAutoPreview(on);
        if (pane.library.autoPreview != nullptr)
            pane.library.autoPreview->setToggleState(on, juce::dontSendNotification);
    };
    // The heatmap switch and the tag chips are the app's settings as well (the shell
    // keeps the heatmap in step with the sample pane's).
    page->setHeatmap(viewState->getBool("ui.library.mapHeatmap", true));
    page->storeHeatmap = [this](bool on) {
        viewState->setValue("ui.library.mapHeatmap", on);
        if (auto* file = dynamic_cast<juce::PropertiesFile*>(viewState->settings))
            (void) file->saveIfNeeded();
        auto* editPage = shell != nullptr ? dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()) : nullptr;
        if (editPage != nullptr && editPage->view.samplePane->heatmapOn != on)
            editPage->view.samplePane->setHeatmap(on);
    };
    // The sample pane's switch: the page's map follows.
    if (edit != nullptr)
        edit->view.samplePane->onHeatmapChanged = [page](bool on) {
            if (page->mainMap.heatmap != on)
                page->setHeatmap(on);
        };
    static constexpr const char* kChipWords[6] = {"kick", "snare", "hh", "tom", "cymbal", "unknown"};
    if (ui::library::LibraryViewModel* model = page->attachedLibrary(); model != nullptr && viewState->settings != nullptr) {
        for (std::size_t slot = 0; slot < 6; ++slot)
            model->filterBits[slot] = static_cast<std::uint32_t>(viewState->settings->getIntValue(
                                          juce::String("ui.library.chips.") + kChipWords[slot], 0)) &
                                      model->allFilterBits;
        model->reapply();
    }
    page->onChipsChanged = [this](int type, std::uint32_t bits) {
        viewState->setValue(juce::String("ui.library.chips.") + kChipWords[std::clamp(type, 0, 5)], static_cast<int>(bits));
        if (auto* file = dynamic_cast<juce::PropertiesFile*>(viewState->settings))
            (void) file->saveIfNeeded();
    };
    // The page and the sample pane show the library alike: the maps share their view,
    // the ranked lists scroll along with each other.
    if (auto* parts = samplePaneParts()) {
            page->mainMap.pairWith(parts->matchMap);
            page->browseMap.pairWith(parts->browseMap);
            page->rankedPane.partner = &parts->rankedList;
            parts->rankedList.partner = &page->rankedPane;
            page->rankedPane.syncPartnerScroll();
        }
    // The page's two library models mirror the sample pane's: the list models, then the
    // map models. The page's list model takes the pane's class first.
    const auto pair = [](ui::library::LibraryViewModel* a, ui::library::LibraryViewModel* b, bool takeClass) {
        if (a == nullptr || b == nullptr || a == b || (a->partner == b && b->partner == a))
            return;
        if (takeClass) {
            const auto c = static_cast<std::uint32_t>(std::clamp<std::int64_t>(b->currentClass, 0, 5));
            if (a->currentClass != c) {
                const int family = a->effectiveFamily();
                a->currentClass = c;
                if (!a->familyOverride && a->effectiveFamily() != family) {
                    ++a->generation;
                    if (a->followRef) {
                        a->familyOverride = family;
                    } else {
                        a->selectedIndex = 0;
                        a->multiSelection.reset();
                        a->multiSelectionRefs.reset();
                    }
                }
                a->visibleDirty = true;
                a->refresh(!a->followRef, !a->followRef);
            }
        }
        for (ui::library::LibraryViewModel* m : {a, b}) {
            if (m->partner != nullptr && m->partner->partner == m)
                m->partner->partner = nullptr;
            m->partner = nullptr;
        }
        a->partner = b;
        b->partner = a;
        a->refresh(true, true);
    };
    pair(library.links.pageListModel, library.links.sampleListModel, true);
    pair(library.links.pageMapModel, library.links.sampleMapModel, false);
    // The browser's folder is remembered (written at once, saved with the next save).
    page->browsePath = viewState->getText("ui.library.browsePath");
    page->storeBrowsePath = [this](const juce::String& folder) { viewState->setValue("ui.library.browsePath", folder); };
    page->placeBrowser();
    // Only "browser" is restored; any other stored page opens on MATCH.
    if (viewState->libraryPageName == "browser")
        page->mainModel.setViewMode("browser");
    page->refresh();
}

}  // namespace kv6
