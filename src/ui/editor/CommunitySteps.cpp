// The editor's community side: the pages' hooks over a weak reference to the editor, and
// the timer's community steps (availability, finished downloads, terms).
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "library/hub/LibraryServices.h"
#include "runtime/AppDataFolder.h"
#include "services/InstalledFileList.h"
#include "services/community/CommunityHost.h"
#include "ui/community/CommunityAvailability.h"
#include "ui/community/CommunityMapToggle.h"
#include "ui/community/CommunitySignInCard.h"
#include "ui/community/CommunityTermsCard.h"
#include "ui/community/ShareService.h"
#include "ui/community/pane/CommunityPane.h"
#include "ui/library/LibraryPageView.h"
#include "ui/shell/Pages.h"
#include "ui/editor/kits/MapCommunity.h"
#include "ui/library/LibraryViewModel.h"
#include "ui/store/StoreAudition.h"
#include "ui/edit/view/ViewTexts.h"
#include "ui/zemedit/ZemEditOverlay.h"
#include "state/kitload/ZemLoads.h"
#include "processor/Kolvaren6AudioProcessor.h"

#include <algorithm>
#include <utility>

namespace kv6 {

namespace cs = core::store::community;
using ui::community::CommunityAvailability;

// Process-wide, so terms agreed in one editor count in the others: communityTermsAgreed takes a
// value above 0 as agreement, and syncCommunityTerms copies it into an editor's own settings.
int Kolvaren6AudioProcessorEditor::agreedTermsVersion = 0;

namespace {
// The map pane's community setting: the map shows community kits among the user's own.
constexpr const char* kMapCommunityKey = "ui.library.mapCommunity";
}  // namespace

// Built on first use and kept for the editor's life, so the file is loaded once and later callers
// share the same list. The reference and the pointer put into the reach record are borrowed; the
// editor owns the list.
core::InstalledFileList& Kolvaren6AudioProcessorEditor::installedCommunityList()
{
    if (installedCommunity == nullptr) {
        const juce::File file = appDataFolder().getChildFile("installed-community.txt");
        installedCommunity = std::make_unique<core::InstalledFileList>(file.getFullPathName().toStdString());
        installedCommunity->load();
    }
    return *installedCommunity;
}

// Fills the record the community hooks work through. False means there is no shell and the record
// was left untouched. Functions whose service is absent here stay unset, so a user of the record
// has to test them before calling.
bool Kolvaren6AudioProcessorEditor::fillCommunityReach(ui::community::CommunityReach& r)
{
    if (shell == nullptr)
        return false;
    // Captured by the functions below in place of `this`. They can be kept and called after the
    // editor has closed, when the pointer reads null and they do nothing or return a default.
    juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
    r.host = links.communityHost;
    r.installed = &installedCommunityList();
    // The recorded drum's descriptor comes with the library's recorded-drum match.
    r.previewPlaying = links.previewPlaying;
    // Read when called, not when the record is filled, so it follows the user's lane changes.
    // Without an edit view the answer is lane 1.
    r.selectedLane = [self] {
        return self != nullptr && self->shell != nullptr && self->shell->workspace.editView != nullptr
                   ? self->shell->workspace.editView->selectedLane()
                   : 1;
    };
    // The audition object is tested here to decide whether the functions exist, and again inside
    // them, because it may be gone by the time one is called.
    if (storeAudition != nullptr) {
        r.auditionAddress = [self] { return self != nullptr && self->storeAudition ? self->storeAudition->currentUrl() : std::string(); };
        r.playPreview = [self](const std::string& address) {
            if (self != nullptr && self->storeAudition != nullptr)
                self->storeAudition->audition(address);
        };
        r.stopPreviews = [self] {
            if (self != nullptr && self->storeAudition != nullptr)
                self->storeAudition->stop();
        };
    }
    r.showSignIn = [self] {
        if (self != nullptr)
            self->showCommunitySignIn();
    };
    // Loads a file on disk through loadListRow, the road a library list row takes, by building a
    // row entry for it by hand. The name shown is the file name without its extension.
    r.loadFile = [self](int lane, const std::string& path) {
        if (self == nullptr)
            return;
        ui::library::ZemEntry entry;
        // The path is UTF-8 bytes; fromUTF8 keeps file names with non-ASCII characters intact.
        const juce::File file(juce::String::fromUTF8(path.c_str()));
        entry.name = file.getFileNameWithoutExtension().toStdString();
        entry.path = file.getFullPathName().toStdString();
        entry.score = -1.0;
        entry.indexRow = -1;
        entry.isZem6 = true;
        self->loadListRow(lane, entry, false);
    };
    if (shareService != nullptr)
        r.shareStatusPill = [self] {
            return self != nullptr && self->shareService != nullptr ? self->shareService->shareStatusPill()
                                                                    : ui::community::logic::ShareStatusPill{};
        };
    if (shareService != nullptr) {
        r.chooseZemToShare = [self] {
            if (self != nullptr)
                self->chooseZemToShare();
        };
        r.chooseFolderToShare = [self] {
            if (self != nullptr)
                self->chooseFolderToShare();
        };
        r.showShareProgress = [self] {
            if (self != nullptr && self->shareService != nullptr)
                self->shareService->showShareProgress();
        };
    }
    if (shareService != nullptr) {
        // Goes through the pending action and its gates (kind 1), so it may wait for sign-in and
        // terms before the share service is reached. fixShare and showShareDetails below call the
        // service directly.
        r.shareNewVersion = [self](std::string id, std::string name) {
            if (self != nullptr)
                self->requestCommunityAction({1, std::move(id), std::move(name), {}, 0});
        };
        r.fixShare = [self](std::string id, std::string name, std::optional<cs::Refusal> refusal) {
            if (self != nullptr && self->shareService != nullptr)
                self->shareService->fixShare(id, name, std::move(refusal));
        };
        r.showShareDetails = [self](std::string id, std::string name, cs::ShareState state,
                                    std::optional<cs::Refusal> refusal) {
            if (self != nullptr && self->shareService != nullptr)
                self->shareService->showShareDetails(id, name, state, std::move(refusal));
        };
    }
    return true;
}

// The path and caption of the selected lane. The path is empty when there is no processor, no load
// road or no file in the lane; the caption is given regardless. The clamp keeps the lane within 0
// to 5, the range laneKit is asked for.
std::pair<std::string, std::string> Kolvaren6AudioProcessorEditor::currentLaneZem()
{
    const int lane = std::clamp(shell != nullptr && shell->workspace.editView != nullptr
                                    ? shell->workspace.editView->selectedLane()
                                    : 0,
                                0, 5);
    std::string path;
    if (state::KitLoadRoad* road = kvProcessor != nullptr ? kvProcessor->kitLoadRoad() : nullptr)
        if (const auto& kit = road->laneKit(lane); kit.hasPath)
            path = kit.path;
    return {path, ui::edit::laneCaption(lane)};
}

// Opens the kit editor with the given samples selected. With loadFirst the kit at path is loaded
// into the selected lane first and the selection waits for that load; otherwise path is not used
// and the selection is made at once on the kit that is open.
void Kolvaren6AudioProcessorEditor::openZemEditorOn(const std::string& path, std::vector<std::uint64_t> sampleIds,
                                                    bool loadFirst)
{
    if (shell == nullptr)
        return;
    juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
    // Owns its copy of the ids, because with loadFirst it runs from a load callback, after the
    // caller's arguments are gone. Editor and shell are checked again for the same reason.
    const auto select = [self, ids = std::move(sampleIds)] {
        if (self == nullptr || self->shell == nullptr)
            return;
        auto& overlays = self->shell->overlayHost;
        // A kit editor already in front is reused; another overlay page, or none, leads to opening
        // one. Either way the selection lands in the model of the editor on screen.
        auto* editor = dynamic_cast<ui::zemedit::ZemEditOverlay*>(overlays.page.get());
        if (editor == nullptr)
            editor = self->shell->openZemEditor();
        if (editor == nullptr)
            return;
        // The old selection is dropped before the new ids go in. With ids 7, 9, 12 and a kit
        // holding 9 and 12, the anchor becomes 9 and the selection {9, 12}. If no id matches, the
        // selection ends empty and the anchor keeps its former value.
        auto& model = editor->viewModel.model;
        model.selection.clear();
        model.selectAll = 0;
        // Only ids of the open kit's samples; the first becomes the anchor.
        for (const std::uint64_t id : ids)
            if (std::any_of(model.samples.begin(), model.samples.end(), [id](const auto& s) { return s.uid == id; })) {
                if (model.selection.empty())
                    model.anchorId = id;
                model.selection.insert(id);
            }
        // The model was changed directly, so the view has to be told to take it over before it is
        // painted.
        editor->refreshFromModel();
        editor->repaint();
    };
    if (!loadFirst) {
        select();
        return;
    }
    // The lane is fixed now: choosing another lane while the gate or the load is still busy does
    // not move the target.
    const int lane = shell->workspace.editView != nullptr ? shell->workspace.editView->selectedLane() : 0;
    loadGate.request(lane, [self, lane, path, select] {
        if (self == nullptr)
            return;
        // The open kit editor is dismissed before select runs, because select reuses an editor it
        // finds in front and would look for the ids in the samples of the kit that was there
        // before the load.
        self->performUserLoad(lane, path, std::nullopt, [self, select] {
            // The kit editor reopens on the new kit.
            if (self != nullptr && self->shell != nullptr
                && dynamic_cast<ui::zemedit::ZemEditOverlay*>(self->shell->overlayHost.page.get()) != nullptr)
                self->shell->overlayHost.dismiss();
            select();
        }, nullptr, std::nullopt);
    });
}

// Has to run before wireCommunityPane, which copies communityHooks into the pane. The hooks get a
// way to fill the reach record instead of a filled one, so they see the services as they are when
// used.
void Kolvaren6AudioProcessorEditor::wireCommunityHooks()
{
    juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
    communityHooks = ui::community::makeCommunityHooks(
        [self](ui::community::CommunityReach& r) { return self != nullptr && self->fillCommunityReach(r); });
    // Captures no editor, since noteTermsVersion is called without one.
    if (shell != nullptr)
        shell->onTermsAgreed = [](int version) { noteTermsVersion(version); };
    // The library keeps this pointer, so mapCommunity is reset in place by wireMapCommunityHooks
    // and stays at the same address.
    library.links.community = &mapCommunity;
}

// Builds the community pane, connects it with the page's search box in both directions and hands
// it to the page. The pane's callbacks reach the page through a weak pointer; without a library
// page nothing is built.
void Kolvaren6AudioProcessorEditor::wireCommunityPane()
{
    auto* view = libraryPageView();
    if (view == nullptr)
        return;
    auto pane = std::make_unique<ui::community::CommunityPane>();
    pane->hooks = communityHooks;
    ui::library::LibraryPageView* page = view;
    juce::Component::SafePointer<ui::library::LibraryPageView> safe(view);
    pane->onSubPageChanged = [safe] {
        if (safe != nullptr) {
            safe->resized();
            safe->repaint();
        }
    };
    // Set quietly: the text comes from the pane itself, so it should not travel back to it as a
    // new search.
    pane->onSearchTextSet = [safe](const juce::String& text) {
        if (safe != nullptr)
            safe->searchBox.setTextQuietly(text);
    };
    // The search box is shared with the page's other views, so the hint is applied while the
    // community is in front and left alone otherwise.
    pane->onSearchHintChanged = [safe](const juce::String& hint) {
        if (safe != nullptr && safe->communityInFront())
            safe->searchBox.setPlaceholder(hint);
    };
    // Taken before the pane is moved into the page at the end. The page's callbacks below use it,
    // and the page owns the pane from then on.
    auto* raw = pane.get();
    juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
    // The page asks nothing of the service before the terms are agreed.
    page->onCommunityPaneShown = [raw, safe, self](bool shown) {
        if (!shown)
            return raw->hidePane();
        // May run much later, when the terms card is answered. By then the page can be gone or
        // another view in front, and in both cases the pane is left alone. The page is tested
        // before raw is touched, because the pane belongs to it.
        const auto start = [raw, safe] {
            if (safe == nullptr || !safe->communityInFront())
                return;
            raw->showPane();
            safe->searchBox.setPlaceholder(raw->searchHint);
            // Text typed before the pane appeared is handed over now, so the first view matches
            // what the box shows.
            raw->setSearchInput(safe->searchBox.editor.getText());
        };
        if (self != nullptr && !self->communityTermsAgreed() && self->shell != nullptr)
            self->shell->askCommunityTerms(start);
        else
            start();
    };
    page->onCommunitySearch = [raw](const juce::String& text) { raw->setSearchInput(text); };
    page->setCommunityPane(std::move(pane));
}

// Null without a library page, and also while the page has no community pane or holds a different
// kind of component in its place.
ui::community::CommunityPane* Kolvaren6AudioProcessorEditor::communityPane() const
{
    auto* view = libraryPageView();
    return view != nullptr ? dynamic_cast<ui::community::CommunityPane*>(view->communityPane.get()) : nullptr;
}

// Brings the community view to the front and then lets the caller act on its pane. It does nothing
// while the page does not offer the community, so `then` is not certain to run; when it does, it
// runs last, after the tab and view mode are set.
void Kolvaren6AudioProcessorEditor::showCommunityPage(const std::function<void(ui::community::CommunityPane&)>& then)
{
    auto* view = libraryPageView();
    auto* pane = communityPane();
    if (view == nullptr || pane == nullptr || shell == nullptr || !view->communityShown)
        return;
    shell->switchTab(3);
    view->mainModel.setViewMode("community");
    if (then)
        then(*pane);
}

// A timer step: decides whether to ask if the community answers, and brings this editor's map
// buttons and library page in line with the last known answer. That answer may come from a request
// another editor made.
void Kolvaren6AudioProcessorEditor::syncCommunityAvailability()
{
    if (shell == nullptr || links.communityHost == nullptr)
        return;
    auto* view = libraryPageView();
    const bool showing = view != nullptr && view->isShowing();
    if (ui::community::startAvailabilityProbe(communityAvailability, showing, communityLibraryWasShowing)) {
        communityProbing = true;
        // The smallest catalogue request, one entry on one page. The entry is ignored; the status
        // of the answer is what counts.
        cs::CatalogQuery probe;
        probe.page = 1;
        probe.perPage = 1;
        juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
        links.communityHost->fetchCatalog(std::move(probe), [self](cs::CommunityStatus status, cs::CatalogPage) {
            // The value is process-wide: set even when the editor that asked is gone.
            communityAvailability.store(int(ui::community::availabilityOf(status)));
            if (self == nullptr)
                return;
            // Buttons are updated straight from the answer, without waiting for the next tick.
            self->communityProbing = false;
            for (auto* map : {self->library.links.pageMap, self->library.links.sampleMap})
                if (map != nullptr)
                    map->setCommunityButtonShown(status.ok());
        });
    }
    // Repeated on each pass for both maps, so a pane that was attached late, or an answer obtained
    // by another editor, is picked up here.
    const bool offered = communityAvailability.load() == int(CommunityAvailability::available);
    for (auto* map : {library.links.pageMap, library.links.sampleMap})
        if (map != nullptr)
            map->setCommunityButtonShown(offered);
    // The flag is set before openPendingCommunityPage, which returns at once while communityShown
    // is false. The page is refreshed on a change alone, not on every tick.
    if (view != nullptr && view->communityShown != offered) {
        view->communityShown = offered;
        openPendingCommunityPage();
        view->refresh();
    }
}

// A request to open the community page can come before the community is known to answer. It stays
// pending until the page can show it, and is cleared before the switch so that it opens the page
// once.
void Kolvaren6AudioProcessorEditor::openPendingCommunityPage()
{
    auto* view = libraryPageView();
    if (pendingCommunity == 0 || view == nullptr || !view->communityShown || view->communityPane == nullptr)
        return;
    pendingCommunity = 0;
    view->mainModel.setViewMode("community");
}

// Handles downloads the host reports as completed, once per id: records their files, marks the id
// as asked in the update check and has the library index the files.
void Kolvaren6AudioProcessorEditor::syncCommunityInstalls()
{
    cs::CommunityHost* host = links.communityHost;
    if (host == nullptr)
        return;
    for (const std::string& id : host->completedIds()) {
        if (recordedCommunityInstalls.count(id) != 0)
            continue;
        const core::store::PackProgress p = host->coordinator.snapshot(cs::kCommunityPackPrefix + id);
        // An id that is not yet installed, or has no paths, is not put into the recorded set, so
        // the next pass looks at it again.
        if (p.state != core::store::PackProgress::Installed || p.installedPaths.empty())
            continue;
        recordedCommunityInstalls.insert(id);
        (void) installedCommunityList().record(id, p.installedPaths);
        ui::community::UpdateCheck::shared().markAsked(id);
        // Zero makes the next map and update steps rescan: they decrement first and test for below
        // zero, so 0 becomes -1 and the new kit shows without waiting out the countdown.
        mapInstalledCountdown = updatesCountdown = 0;
        // Without the hub the files are recorded but no reindex is asked for here, and the id
        // counts as handled.
        if (hubAttachment != nullptr && hubAttachment->hub != nullptr)
            for (const std::string& file : p.installedPaths)
                hubAttachment->hub->core->requestReindex(file);
    }
}

namespace {

// The settings the community's values live in (the shell decides); null without a shell.
juce::PropertySet* communitySettingsOf(ui::shell::ShellEditor* shell)
{
    return shell != nullptr ? shell->communitySettings() : nullptr;
}

// Writes to disk when the settings are backed by a file. A plain PropertySet lives in memory and
// has nothing to save.
void saveSettings(juce::PropertySet& settings)
{
    if (auto* file = dynamic_cast<juce::PropertiesFile*>(&settings))
        (void) file->saveIfNeeded();
}

}  // namespace

// Either source is enough: the process-wide version covers an agreement just given in another
// editor, before this editor's settings have been brought up to date.
bool Kolvaren6AudioProcessorEditor::communityTermsAgreed() const
{
    return agreedTermsVersion > 0 || (shell != nullptr && shell->communityTermsAgreed());
}

void Kolvaren6AudioProcessorEditor::syncCommunityTerms()
{
    juce::PropertySet* user = communitySettingsOf(shell.get());
    if (user == nullptr)
        return;
    // The stored version is only ever raised. Stored 1 with 2 agreed writes 2; stored 2 with 0
    // agreed in this process leaves 2. A missing key reads as 0.
    if (user->getIntValue(ui::community::kTermsAgreedKey) < agreedTermsVersion) {
        user->setValue(ui::community::kTermsAgreedKey, agreedTermsVersion);
        saveSettings(*user);
    }
    // The page's map community switch follows the settings; the page lays out again.
    if (library.links.pageMap != nullptr)
        library.links.pageMap->syncCommunityControls();
    library.refreshLibraryViews();
}

// Moves the map's community layer one step: gathers the facts, sends at most one request, then
// pushes changed rows into the library's list model. It runs from the timer, after a toggle, and
// again from its own answers, so a follow-up request need not wait for a tick.
void Kolvaren6AudioProcessorEditor::syncMapCommunity()
{
    cs::CommunityHost* host = links.communityHost;
    auto* view = libraryPageView();
    if (host == nullptr || view == nullptr)
        return;
    const auto* settings = communitySettingsOf(shell.get());
    editor::MapCommunityFacts facts;
    // Non-null settings imply a shell, as communitySettingsOf returns null without one, so the
    // shell can be used here. The same test guards the settings read on the next line, which is
    // reached with the terms agreed.
    facts.termsAgreed = settings != nullptr && shell->communityTermsAgreed();
    facts.mapFlag = facts.termsAgreed && settings->getBoolValue(kMapCommunityKey, false);
    facts.available = communityAvailability.load() == int(CommunityAvailability::available);
    facts.offered = facts.available;
    facts.mapShowing = view->isShowing() && view->pageName() == "map";
    if (auto* model = library.links.pageListModel)
        facts.family = model->effectiveFamily();
    // Declared outside the block because facts.installed points at it and has to stay valid
    // through stepMapCommunity.
    std::set<std::string> installedIds;
    // Scans the installed ids on one call in four: after a scan the counter goes 3, 2, 1, 0, and
    // the step to -1 triggers the next. On the calls between, facts.installed is not set.
    if (--mapInstalledCountdown < 0) {
        mapInstalledCountdown = 3;
        installedIds = communityHooks.installedIds ? communityHooks.installedIds() : std::set<std::string>{};
        facts.installed = &installedIds;
    }
    if (const auto request = editor::stepMapCommunity(mapCommunity, facts)) {
        juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
        // Travels with the request and comes back with its answer, so the answer can be matched to
        // the request it belongs to.
        const std::uint64_t number = request->number;
        if (request->kind == 0) {
            host->fetchMatchSet(request->word, 2, [self, number](cs::CommunityStatus s, cs::MatchSet set) {
                if (self == nullptr)
                    return;
                editor::applyMapMatchSet(self->mapCommunity, number, s, set);
                self->syncMapCommunity();
            });
        } else {
            cs::CatalogQuery query;
            query.ids = request->ids;
            query.page = 1;
            host->fetchCatalog(std::move(query), [self, number](cs::CommunityStatus s, cs::CatalogPage page) {
                if (self == nullptr)
                    return;
                editor::applyMapCatalog(self->mapCommunity, number, s, page);
                self->syncMapCommunity();
            });
        }
    }
    // The rows depend on the layer's state and on the scoring in use. If neither has changed since
    // the last push, the step ends here and nothing is repainted.
    auto scoring = library.links.currentScoring ? library.links.currentScoring() : nullptr;
    if (mapCommunity.generation == mapPushedGeneration && scoring == mapPushedScoring)
        return;
    // Only catalogue answers since the last push: they rewrite the texts of the rows they
    // name, found by id, while every row stays where it was.
    const bool onlyAnswers = mapPushedGeneration <= mapCommunity.generation && scoring == mapPushedScoring
                             && mapCommunity.generation - mapPushedGeneration
                                    == mapCommunity.catalogueOnlyRaises - mapPushedCatalogueOnly;
    // Noted before the rows are built, so the comparison above starts from this push next time.
    // The scoring is moved into the member, and the rows below are built from there.
    mapPushedGeneration = mapCommunity.generation;
    mapPushedCatalogueOnly = mapCommunity.catalogueOnlyRaises;
    mapPushedScoring = std::move(scoring);
    if (auto* model = library.links.pageListModel)
        for (std::size_t lane = 0; lane < 6; ++lane) {
            auto& rows = model->communityRows[lane];
            auto& pushed = mapPushedRows[lane];
            bool changed = false;
            // The remembered row numbers hold only for the vector they were taken from. A
            // different address or size means the rows were replaced in the meantime, and the lane
            // takes the full update.
            if (onlyAnswers && pushed.data == rows.data() && pushed.size == rows.size()) {
                changed = ui::library::patchCommunityCatalogueRows(mapCommunity, mapCommunity.answeredIds, pushed.rowOf,
                                                                   rows);
            } else {
                // Otherwise brought up to date where they stand: rows that are the same
                // are compared, not built again.
                const bool same = pushed.data == rows.data() && pushed.size == rows.size();
                changed = ui::library::updateCommunityEntriesForLane(&mapCommunity, mapPushedScoring.get(),
                                                                     static_cast<int>(lane), rows);
                if (changed || !same) {
                    // The index from community id to row is rebuilt when the rows changed or were
                    // not the ones last seen. For an id that occurs twice, emplace keeps the first
                    // row.
                    pushed.rowOf.clear();
                    for (std::size_t i = 0; i < rows.size(); ++i)
                        pushed.rowOf.emplace(rows[i].communityId, i);
                }
            }
            // Taken after the update, which may have moved the rows to new memory or changed their
            // number.
            pushed.data = rows.data();
            pushed.size = rows.size();
            if (changed)
                model->notify();
        }
    // Cleared after the loop, because the six lanes read the same ids; clearing inside it would
    // leave later lanes unpatched.
    mapCommunity.answeredIds.clear();
    if (library.links.pageMap != nullptr)
        library.links.pageMap->syncCommunityControls();
    view->repaint();
}

// Keeps the badges of installed community kits current: rescans the kits now and then, asks the
// catalogue about those the shared check plans, and hands changed badges to the ranked list and
// the file browser.
void Kolvaren6AudioProcessorEditor::syncCommunityUpdates()
{
    cs::CommunityHost* host = links.communityHost;
    auto* view = libraryPageView();
    if (host == nullptr || view == nullptr)
        return;
    auto& check = ui::community::UpdateCheck::shared();
    // The same countdown as for the map: one scan in four calls, or on the next call once an
    // install has set the counter to 0. The previous result goes in with the list.
    if (--updatesCountdown < 0) {
        updatesCountdown = 3;
        communityKits = ui::community::rescanInstalledCommunity(installedCommunityList(), communityKits);
    }
    const bool showing = view->isShowing();
    // A failed check is forgotten at the moment the library comes into view, not while it stays in
    // view, so reopening the library permits a new attempt without one on each tick.
    if (showing && !updatesLibraryWasShowing)
        check.failed = false;
    updatesLibraryWasShowing = showing;
    std::uint64_t number = 0;
    // An empty list means there is nothing to ask now. Otherwise number identifies the request,
    // for both the check and this editor.
    const std::vector<std::string> ids = check.plan(communityKits, showing, communityAvailability, number);
    if (!ids.empty()) {
        updateRequest = number;
        cs::CatalogQuery query;
        query.ids = ids;
        query.page = 1;
        juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
        host->fetchCatalog(std::move(query), [self, number](cs::CommunityStatus s, cs::CatalogPage page) {
            // The check is shared by the editors, so it gets the answer even when the one that
            // asked has closed.
            ui::community::UpdateCheck::shared().answer(number, s, page, communityAvailability);
            if (self == nullptr)
                return;
            // A newer request may have been sent since; its number must not be cleared by an older
            // answer.
            if (self->updateRequest == number)
                self->updateRequest = 0;
            self->syncCommunityUpdates();
        });
    }
    // The downloadView hook's answer straight from the host: the hook would fill the whole
    // reach record once for every installed kit on every tick.
    const auto progress = [host](const std::string& id) {
        return id.empty() ? ui::community::logic::DownloadView{}
                          : ui::community::downloadViewOf(host->coordinator.snapshot(cs::kCommunityPackPrefix + id));
    };
    auto badges = ui::community::communityBadges(communityKits, check, progress);
    // Most ticks change nothing; stopping here spares building the two maps and repainting.
    if (badges == communityBadges)
        return;
    communityBadges = std::move(badges);
    // The two panes take the same text and downloading flag in types of their own, hence two maps
    // keyed by the same path.
    std::map<std::string, ui::library::KitBadge> ranked;
    std::map<std::string, ui::library::FileBrowserPane::RowBadge> browsed;
    for (const auto& [path, badge] : communityBadges) {
        ranked[path] = {badge.text, badge.downloading};
        browsed[path] = {badge.text, badge.downloading};
    }
    if (ui::library::LibraryViewModel* model = view->attachedLibrary(); model != nullptr && model->badges != ranked) {
        model->badges = std::move(ranked);
        view->rankedPane.repaint();
    }
    if (view->fileBrowser.badges != browsed) {
        view->fileBrowser.badges = std::move(browsed);
        view->fileBrowser.repaint();
    }
}

// Fetches the community kit installed at this path again. A path that belongs to no known
// community kit is ignored.
void Kolvaren6AudioProcessorEditor::updateCommunityZem(const std::string& path)
{
    if (links.communityHost == nullptr || path.empty())
        return;
    // Makes both sides of the comparison full paths. With /work as the working directory,
    // kits/a.zem and /work/kits/a.zem are equal; a path that is already absolute stays as it is.
    const auto absolute = [](const std::string& p) {
        return juce::File::getCurrentWorkingDirectory().getChildFile(p).getFullPathName();
    };
    const juce::String wanted = absolute(path);
    // Kits without a path are skipped, since an empty path would resolve to the working directory
    // itself. The first match ends the search.
    for (const auto& [id, kit] : communityKits)
        if (!kit.path.empty() && absolute(kit.path) == wanted) {
            (void) links.communityHost->getZem(id);
            // Run at once so the badge can show the download without waiting for the next tick.
            syncCommunityUpdates();
            return;
        }
}

void Kolvaren6AudioProcessorEditor::auditionMapZem(const ui::library::ZemEntry& entry)
{
    if (communityHooks.audition && !entry.previewAddress.empty())
        communityHooks.audition(entry.previewAddress);
}

// Shows the sign-in card over the editor. `cancelled` is called when the card closes without a
// sign-in, which lets a waiting action be dropped.
void Kolvaren6AudioProcessorEditor::showCommunitySignIn(std::function<void()> cancelled)
{
    if (shell == nullptr)
        return;
    // The rest of the shell takes no input while the card is up. The card's onClose enables the
    // same three parts again, so the two lists have to match.
    std::array<juce::Component*, 3> parts{&shell->titleBar, &shell->viewBar, &shell->workspace};
    for (auto* part : parts)
        part->setEnabled(false);
    const bool available = links.communityHost != nullptr && links.communityHost->backend.hosts().available();
    auto card = std::make_unique<ui::community::CommunitySignInCard>(available);
    juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
    // Shared by the two callbacks below: onSignIn sets it, and onClose reads it to tell a finished
    // sign-in from a cancelled one.
    auto signedIn = std::make_shared<bool>(false);
    card->onSignIn = [self, signedIn](std::string systemId, std::string email, std::string signature) {
        if (self == nullptr || self->links.communityHost == nullptr)
            return;
        self->links.communityHost->backend.setIdentity({std::move(systemId), std::move(email), std::move(signature)});
        self->communitySignedInHere = true;
        *signedIn = true;
        // An action that waited for the sign-in goes on once the card is gone.
        juce::MessageManager::callAsync([self] {
            if (self != nullptr)
                self->recheckCommunityGate();
        });
    };
    card->onClose = [self, signedIn, cancelled = std::move(cancelled)] {
        if (self == nullptr || self->shell == nullptr)
            return;
        if (!*signedIn && cancelled)
            cancelled();
        for (auto* part : std::array<juce::Component*, 3>{&self->shell->titleBar, &self->shell->viewBar,
                                                          &self->shell->workspace})
            part->setEnabled(true);
        self->shell->shareLayer.closeSoon();
    };
    shell->shareLayer.show(std::move(card));
}

namespace {

// The library page map's community controls: the editor's toggle in the corner of the
// page's map, shown while the community answers and on while the map's community setting
// is. The map may go first (the shell's pages): every use checks it.
class PageMapControls final : public ui::library::MapPane, private juce::ComponentListener {
public:
    // The toggle is a member of this object but a child of the page's map, so both lifetimes
    // matter: the map is held weakly, and the destructor takes the toggle out if the map is still
    // there.
    PageMapControls(ui::library::LibraryPageView& page, std::function<bool()> layerSetting)
        : page(&page), map(&page.mainMap), layerOn(std::move(layerSetting))
    {
        toggle.setVisible(false);
        // `this->page` is needed because the constructor's parameter has the same name and hides
        // the weak member. The click reports the toggle's new state; storing it is left to the
        // page's handler.
        toggle.onClick = [this] {
            if (this->page != nullptr && this->page->onMapCommunityToggled)
                this->page->onMapCommunityToggled(toggle.getToggleState());
        };
        // addChildComponent leaves the toggle hidden until setCommunityButtonShown shows it.
        map->addChildComponent(toggle);
        map->addComponentListener(this);
        place();
    }
    ~PageMapControls() override
    {
        // A listener left registered would have the map call into a destroyed object on its next
        // resize.
        if (map != nullptr) {
            map->removeComponentListener(this);
            map->removeChildComponent(&toggle);
        }
    }
    void forgetHover() override
    {
        if (map != nullptr)
            map->forgetHover();
    }
    void syncCommunityControls() override
    {
        // The state is read from the setting, not remembered, so a click that was not accepted is
        // undone here. No notification is sent, as that would count as another click.
        toggle.setToggleState(layerOn(), juce::dontSendNotification);
        if (map != nullptr)
            map->syncCommunityControls();
    }
    void setCommunityButtonShown(bool shown) override
    {
        // The availability step calls this on each pass; an unchanged state ends here. Before a
        // change, the toggle takes the current setting so it does not appear with an outdated one.
        if (shown == toggle.isVisible())
            return;
        toggle.setToggleState(layerOn(), juce::dontSendNotification);
        toggle.setVisible(shown);
    }
    ui::community::CommunityMapToggle toggle;

private:
    void componentMovedOrResized(juce::Component&, bool, bool resized) override
    {
        // The toggle's bounds are relative to the map, so a move without a resize needs no new
        // layout.
        if (resized)
            place();
    }
    // The top right corner, clear of the map's legend at the left.
    void place()
    {
        // A 28 pixel square, 8 from the top and right edges: on a map 400 wide it starts at 364
        // and ends at 392.
        if (map != nullptr)
            toggle.setBounds(map->getWidth() - 8 - 28, 8, 28, 28);
    }
    juce::Component::SafePointer<ui::library::LibraryPageView> page;
    juce::Component::SafePointer<ui::library::panes::MapPane> map;
    std::function<bool()> layerOn;
};

}  // namespace

// Connects the library page's map with this editor and starts the layer from an empty state.
// stopMapCommunity is the counterpart and clears what is set here.
void Kolvaren6AudioProcessorEditor::wireMapCommunityHooks()
{
    traced(27);
    auto* page = libraryPageView();
    if (page == nullptr)
        return;
    juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
    const auto layerOn = [self] {
        const auto* settings = self != nullptr ? communitySettingsOf(self->shell.get()) : nullptr;
        return settings != nullptr && settings->getBoolValue(kMapCommunityKey, false);
    };
    mapCommunity = {};
    // The largest value stands for nothing pushed yet. It differs from the fresh generation, so
    // the next syncMapCommunity that gets as far as the rows takes the full update.
    mapPushedGeneration = ~0ULL;
    pageMapControls = std::make_unique<PageMapControls>(*page, layerOn);
    library.links.pageMap = pageMapControls.get();
    page->auditionMapZem = [self](int, const ui::library::ZemEntry& entry) {
        if (self != nullptr)
            self->auditionMapZem(entry);
    };
    // Opens the kit's detail on the community page. Entries without a community id are the user's
    // own and have no such page; with the layer switched off the call is ignored.
    page->openMapZem = [self, layerOn](int, const ui::library::ZemEntry& entry) {
        if (self == nullptr || entry.communityId.empty() || !layerOn())
            return;
        const std::string id = entry.communityId;
        self->showCommunityPage([id](ui::community::CommunityPane& pane) {
            pane.model.openDetail(id);
            pane.afterBrowseClick();
        });
    };
    page->onMapCommunityToggled = [self](bool on) {
        if (self != nullptr)
            self->mapCommunityToggled(on);
    };
    page->updateCommunityZem = [self](const std::string& path) {
        if (self != nullptr)
            self->updateCommunityZem(path);
    };
    page->actOnPendingCommunity = [self] {
        if (self != nullptr)
            self->actOnPendingCommunity();
    };
    page->recheckCommunityGate = [self] {
        if (self != nullptr)
            self->recheckCommunityGate();
    };
    page->noteTermsVersion = [](int version) { noteTermsVersion(version); };
}

// Handles a click on the map's toggle. Switching off is stored directly; switching on needs agreed
// terms first.
void Kolvaren6AudioProcessorEditor::mapCommunityToggled(bool on)
{
    juce::PropertySet* settings = communitySettingsOf(shell.get());
    if (settings == nullptr)
        return;
    juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
    if (on && !communityTermsAgreed()) {
        // Until the terms are agreed the layer stays off and nothing is stored: a user who
        // says "not now" must not find it on later. Agreeing switches it on.
        if (library.links.pageMap != nullptr)
            library.links.pageMap->syncCommunityControls();
        // Runs if the user agrees, possibly after the editor has closed. The settings are fetched
        // again instead of kept from above. syncCommunityTerms goes before syncMapCommunity,
        // because the map step asks the shell whether the terms are agreed and the version should
        // be stored by then.
        shell->askCommunityTerms([self] {
            if (self == nullptr)
                return;
            if (juce::PropertySet* agreed = communitySettingsOf(self->shell.get())) {
                agreed->setValue(kMapCommunityKey, true);
                saveSettings(*agreed);
            }
            self->syncCommunityTerms();
            self->syncMapCommunity();
        });
        return;
    }
    // Stored before the controls are synced, since the toggle reads its state back from this
    // setting.
    settings->setValue(kMapCommunityKey, on);
    saveSettings(*settings);
    if (library.links.pageMap != nullptr)
        library.links.pageMap->syncCommunityControls();
    syncMapCommunity();
}

// Undoes wireMapCommunityHooks. The page may outlive the wiring, so its callbacks are emptied
// first.
void Kolvaren6AudioProcessorEditor::stopMapCommunity()
{
    if (auto* page = shell != nullptr ? libraryPageView() : nullptr) {
        page->auditionMapZem = page->openMapZem = nullptr;
        page->onMapCommunityToggled = nullptr;
        page->updateCommunityZem = nullptr;
        page->actOnPendingCommunity = page->recheckCommunityGate = nullptr;
        page->noteTermsVersion = nullptr;
    }
    // The link is a plain pointer to the controls, so it is cleared before they are destroyed.
    library.links.pageMap = nullptr;
    pageMapControls.reset();
}

namespace {

// Both share choosers: behind the sign-in gate (a host, and an account signed in, else the
// sign-in card, posted), an asynchronous chooser whose choice reaches `chosen` while the
// editor and its share service live. The chooser lives until its dialog closes.
void launchShareChooser(juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self, cs::CommunityHost* host,
                        const juce::String& title, const juce::File& start, const juce::String& pattern, int flags,
                        std::function<void(ui::community::ShareService&, const juce::File&)> chosen)
{
    if (host == nullptr)
        return;
    if (!host->signedIn()) {
        juce::MessageManager::callAsync([self] {
            if (self != nullptr)
                self->showCommunitySignIn();
        });
        return;
    }
    // Held by its own callback: launchAsync returns at once, and without that copy the chooser
    // would be destroyed here with its dialog open.
    auto chooser = std::make_shared<juce::FileChooser>(title, start, pattern, true);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | flags,
                         [self, chooser, chosen = std::move(chosen)](const juce::FileChooser& done) {
                             // A cancelled dialog gives an empty File, which is filtered out
                             // together with the case that the editor or its service has gone.
                             const juce::File file = done.getResult();
                             if (self != nullptr && self->shareService != nullptr && file != juce::File())
                                 chosen(*self->shareService, file);
                         });
}

}  // namespace

void Kolvaren6AudioProcessorEditor::chooseZemToShare()
{
    launchShareChooser(this, links.communityHost, "Share a ZEM to the Community", ui::library::userZemFolder(), "*.zem",
                       juce::FileBrowserComponent::canSelectFiles,
                       [](ui::community::ShareService& service, const juce::File& file) {
                           // A name typed into the dialog need not exist, so the file is checked
                           // before it goes to the service.
                           if (file.existsAsFile())
                               service.shareZem(file.getFullPathName().toStdString());
                       });
}

// Returns an action that can outlive the editor. It files a request of kind 2, which carries a
// path and no id, and ignores a file that no longer exists when it is called.
std::function<void(const juce::File&)> Kolvaren6AudioProcessorEditor::makeShareKitAction()
{
    return [self = juce::Component::SafePointer<Kolvaren6AudioProcessorEditor>(this)](const juce::File& file) {
        if (self != nullptr && file.existsAsFile())
            self->requestCommunityAction({2, {}, {}, file.getFullPathName().toStdString(), 0});
    };
}

void Kolvaren6AudioProcessorEditor::requestCommunityAction(PendingCommunityAction action)
{
    // A newer request replaces one still waiting at its gate.
    action.asked = 0;
    // Stored before the gate is checked, because recheckCommunityGate works on the stored action.
    // Clearing asked above makes sure the new action's question is put to the user.
    pendingCommunityAction = std::move(action);
    recheckCommunityGate();
}

// Takes the waiting action as far as it can go: run it, ask the next question, or drop it. It is
// called again after each answer and works out the open question from the current state, so extra
// calls do no harm.
void Kolvaren6AudioProcessorEditor::recheckCommunityGate()
{
    // A reference, so that setting asked or clearing the action below changes the stored one.
    PendingCommunityAction& pending = pendingCommunityAction;
    if (pending.kind == 0 || shell == nullptr)
        return;
    cs::CommunityHost* host = links.communityHost;
    if (host == nullptr || shareService == nullptr || !host->backend.hosts().available()) {
        pending = {};
        showCommunitySignIn();  // says the community is not available, and why
        return;
    }
    // The question the action waits on now; one already on screen is not asked again.
    const std::uint8_t gate = pending.kind == 1 && !host->signedIn() ? 1 : !communityTermsAgreed() ? 2 : 0;
    // A new version (kind 1) requested while signed out and before the terms goes through gate 1,
    // then 2, then 0, with one recheck after each answer. Kind 2 is not held for sign-in here and
    // waits for the terms alone.
    if (gate == 0) {
        actOnPendingCommunity();
        return;
    }
    if (gate == pending.asked)
        return;
    pending.asked = gate;
    juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
    // Drops the action only while it still waits at the gate this card was shown for. A late
    // refusal from the sign-in card does nothing once the action has moved on to the terms.
    const auto declined = [self, gate] {
        if (self != nullptr && self->pendingCommunityAction.asked == gate)
            self->pendingCommunityAction = {};
    };
    // No success callback is passed: the card's own onSignIn posts the recheck.
    if (gate == 1) {
        // Signed in, the next check finds the gate open; cancelled, the action goes.
        showCommunitySignIn(declined);
        return;
    }
    shell->askCommunityTerms(
        [self] {
            if (self != nullptr)
                self->recheckCommunityGate();
        },
        declined);
}

void Kolvaren6AudioProcessorEditor::actOnPendingCommunity()
{
    // Taken out before it is run, so a second call, or one made while the service is working,
    // finds nothing pending and the action is carried out once at most.
    const PendingCommunityAction action = std::exchange(pendingCommunityAction, {});
    if (shareService == nullptr)
        return;
    // An id that is not plain, or an empty path, ends the action without a message; it has already
    // been removed from the pending slot.
    if (action.kind == 1 && cs::isPlainId(action.id))
        shareService->shareNewVersion(action.id, action.name);
    else if (action.kind == 2 && !action.path.empty())
        shareService->shareZem(action.path);
}

// The folder counterpart of chooseZemToShare, behind the same sign-in check. It starts in the
// user's music folder and has no file pattern, as directories are chosen.
void Kolvaren6AudioProcessorEditor::chooseFolderToShare()
{
    launchShareChooser(this, links.communityHost, "Share a folder of samples to the Community",
                       juce::File::getSpecialLocation(juce::File::userMusicDirectory), juce::String(),
                       juce::FileBrowserComponent::canSelectDirectories,
                       [](ui::community::ShareService& service, const juce::File& folder) {
                           if (folder.isDirectory())
                               service.shareFolder(folder.getFullPathName().toStdString());
                       });
}

}  // namespace kv6
