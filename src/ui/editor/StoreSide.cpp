// The editor's store side: the store host with its download queue and catalogue, the
// included library's controller, and the included library's files handed to the index.
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"

#include "library/hub/LibraryServices.h"
#include "runtime/AppDataFolder.h"
#include "runtime/DiagLog.h"
#include "services/InstalledFileList.h"
#include "services/community/CommunityHost.h"
#include "services/included/IncludedLibraryController.h"
#include "services/store/StoreHost.h"
#include "ui/library/LibraryLocations.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "ui/store/StoreArtCache.h"
#include "ui/store/StoreAudition.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/editor/kits/IncludedFavourites.h"
#include "ui/library/LibraryPageView.h"
#include "ui/store/IncludedBannerContent.h"
#include "ui/store/LibraryStoreRows.h"
#include "ui/store/StoreHooks.h"
#include "ui/store/StorePage.h"

#include <algorithm>

namespace kv6 {

namespace {

// The edit page's sample pane, where the stacked banner sits; null without one.
ui::edit::SamplePane* samplePaneOf(ui::shell::ShellEditor* shell)
{
    auto* page = shell != nullptr ? dynamic_cast<EditPageAdapter*>(shell->workspace.editView.get()) : nullptr;
    return page != nullptr ? page->view.samplePane.get() : nullptr;
}

}  // namespace

void Kolvaren6AudioProcessorEditor::startStoreAndCommunityHosts()
{
    using namespace core::store;
    storeHost = std::make_unique<StoreHost>(readStoreAddresses(), net::TransportOptions{},
                                            [](std::function<void()> done) {
                                                juce::MessageManager::callAsync(std::move(done));
                                            });
    // The community speaks through the store's transport and client: without a store
    // address it answers "not available" and sends nothing. A host the links bring (a
    // test's) stays.
    if (links.communityHost == nullptr) {
        ownCommunityHost = std::make_unique<community::CommunityHost>(storeHost->transport, storeHost->backend);
        links.communityHost = ownCommunityHost.get();
    }
    (void) installedCommunityList();
}

void Kolvaren6AudioProcessorEditor::wireStoreSide()
{
    traced(25);
    using namespace core::store;
    const StoreAddresses addresses = storeHost->backend.addresses();
    // Packs install into the default kit folder; the index learns of them through the
    // reindex requests of the installs' hand-overs. Attaching creates that folder, so
    // without a store nothing is attached: a Zem Files folder the user removed stays
    // missing, and the import says so.
    if (addresses.available())
        storeHost->attachDownloads(nullptr);
    installedPacks = std::make_unique<core::InstalledFileList>(
        appDataFolder().getChildFile("installed-packs.txt").getFullPathName().toStdString());
    installedPacks->load();
    library.links.storeCatalogueAvailable = [host = storeHost.get()] {
        const std::lock_guard<std::mutex> lock(host->catalogMutex);
        return host->catalogOk;
    };

    std::string firstLocation;
    for (const std::string& folder : libraryFolderList())
        if (juce::File(juce::String::fromUTF8(folder.c_str())).isDirectory()) {
            firstLocation = folder;
            break;
        }
    includedLibrary = std::make_unique<IncludedLibraryController>(
        storeHost->backend, storeHost->downloads, StoreHost::downloadsDir(), StoreHost::libraryRoot(),
        [](const juce::String& line) { diag::appendLine(line.toStdString()); }, firstLocation);
    includedLibrary->start();

    // The store page: the shell opens it with a deferred close over the hooks' provider.
    storeAlive = std::make_shared<int>(0);
    if (shell != nullptr) {
        ui::store::StoreWiring wiring;
        wiring.alive = storeAlive;
        wiring.host = storeHost.get();
        wiring.installedPacks = installedPacks.get();
        wiring.presentedInstalls = &presentedStoreInstalls;
        wiring.reindex = storeSyncLinks().reindex;
        // The previews play through the processor's preview player; the rendered-block
        // check notices when no audio reaches the host.
        if (kvProcessor != nullptr && addresses.available())
            storeAudition = std::make_unique<ui::store::StoreAudition>(
                kvProcessor->sharedServices().previewPlayer, std::make_shared<JuceStoreTransport>(addresses.apiBase),
                addresses);
        wiring.audition = storeAudition.get();
        wiring.armAuditionWatch = [this] { library.armStorePreviewCheck(); };
        auto* frame = shell.get();
        wiring.openPage = [frame] {
            auto* page = dynamic_cast<ui::store::StorePage*>(frame->storePage.getComponent());
            return page != nullptr ? page->handle() : ui::store::OpenStorePage{};
        };
        frame->makeStorePage = [provider = ui::store::makeStoreHooksProvider(std::move(wiring)), addresses](
                                   std::function<void()> close) -> std::unique_ptr<ui::shell::StorePage> {
            ui::store::StoreHooks hooks = provider();
            hooks.close = std::move(close);
            ui::store::StorePage::Setting setting;
            setting.storeConfigured = addresses.available();
            if (setting.storeConfigured)
                setting.makeArtCache = [addresses] {
                    return std::make_unique<ui::store::StoreArtCache>(
                        std::make_shared<JuceStoreTransport>(addresses.apiBase), addresses);
                };
            return std::make_unique<ui::store::StorePage>(std::move(hooks), std::move(setting));
        };
        library.links.storePage = [frame] {
            return dynamic_cast<ui::shell::StorePage*>(frame->storePage.getComponent());
        };
        library.links.setStoreNotice = [frame](const juce::String& text) {
            if (auto* page = dynamic_cast<ui::store::StorePage*>(frame->storePage.getComponent())) {
                page->notice = text;
                page->repaint();
            }
        };
    }

    // The LIBRARY page's included-library banner: the sync each tick, the clicks through
    // the banner's actions.
    library.links.syncIncludedLibraryBanner = [this] { syncIncludedLibrary(); };
    if (auto* page = libraryPageView()) {
        const auto links = [this] {
            ui::store::IncludedBannerLinks l;
            l.host = storeHost.get();
            l.controller = includedLibrary.get();
            l.presentedInstalls = &presentedStoreInstalls;
            l.settings = settingsStore.get();
            return l;
        };
        page->includedBanner.onPrimary = [this, links] { ui::store::includedDownloadAction(includedBannerState, links()); };
        page->includedBanner.onPause = [this, links] { ui::store::includedPauseAction(includedBannerState, links()); };
        page->includedBanner.onClose = [this, links] { ui::store::includedHideAction(includedBannerState, links()); };
        // The sample pane's banner shows the same content, so its clicks act alike.
        if (ui::edit::SamplePane* pane = samplePaneOf(shell.get())) {
            sampleBanner = std::make_unique<ui::library::IncludedLibraryBanner>();
            sampleBanner->compact = true;
            sampleBanner->onPrimary = page->includedBanner.onPrimary;
            sampleBanner->onPause = page->includedBanner.onPause;
            sampleBanner->onClose = page->includedBanner.onClose;
            pane->banner.addChildComponent(*sampleBanner);
            pane->bannerHeightFor = [banner = sampleBanner.get()](int width) {
                return banner->layoutForWidth(width).height;
            };
        }
    }

    // The first catalogue fetch; its completion runs on the message thread and finds the
    // editor gone when it closed meanwhile.
    juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
    storeHost->ensureCatalogFetch([self] {
        if (self != nullptr) {
            self->library.onStoreCatalogue();
            self->syncLibraryStoreRows();
        }
    });
}

void Kolvaren6AudioProcessorEditor::wireLibraryStoreRows()
{
    ui::library::LibraryViewModel* model = library.links.pageListModel;
    if (model == nullptr || storeHost == nullptr || shell == nullptr)
        return;
    ui::shell::LibraryPage* page = shell->workspace.libraryView.get();
    ui::store::LibraryStoreWiring w;
    w.alive = storeAlive;
    w.sync = storeSyncLinks();
    w.viz = &shell->viz;
    if (page != nullptr) {
        juce::Component::SafePointer<ui::shell::LibraryPage> view(page);
        w.modalHost.presentOverlay = [view](std::unique_ptr<juce::Component> modal) {
            if (view != nullptr && view->showOverlay)
                view->showOverlay(std::move(modal));
        };
        w.modalHost.closeOverlay = [view] {
            if (view != nullptr && view->closeOverlay)
                view->closeOverlay();
        };
        w.modalHost.refreshView = [view] {
            if (view != nullptr)
                view->refresh();
        };
    }
    ui::store::wireLibraryStore(*model, std::move(w));
}

ui::store::StoreSyncLinks Kolvaren6AudioProcessorEditor::storeSyncLinks()
{
    return ui::store::StoreSyncLinks{storeHost.get(), installedPacks.get(), &presentedStoreInstalls,
                                     [this](const std::string& path) {
                                         if (hubAttachment != nullptr && hubAttachment->hub != nullptr)
                                             hubAttachment->hub->core->requestReindex(path);
                                     }};
}

void Kolvaren6AudioProcessorEditor::syncLibraryStoreRows()
{
    if (library.links.pageListModel != nullptr && storeHost != nullptr)
        ui::store::syncLibraryStore(*library.links.pageListModel, storeSyncLinks());
}

void Kolvaren6AudioProcessorEditor::syncIncludedLibrary()
{
    if (shell == nullptr || includedLibrary == nullptr || storeHost == nullptr)
        return;
    ui::library::LibraryPageView* page = libraryPageView();
    const bool showing = page != nullptr && page->isShowing();
    // The sample pane's banner keeps up while the edit page is on screen.
    ui::edit::SamplePane* pane = sampleBanner != nullptr ? samplePaneOf(shell.get()) : nullptr;
    const bool paneShowing = pane != nullptr && pane->isShowing();
    if (showing) {
        const juce::String folder = ui::library::firstExistingLibraryFolder(settingsStore.get());
        if (!libraryWasShowing || folder != lastLibraryFolder) {
            lastLibraryFolder = folder;
            includedLibrary->libraryFolderChanged(folder.toStdString());
        }
        // Once per opening of the page, and at most every 10 minutes.
        const std::uint32_t now = juce::Time::getMillisecondCounter();
        if (!libraryWasShowing && (lastCatalogRefreshMs == 0 || now - lastCatalogRefreshMs > 599999)) {
            lastCatalogRefreshMs = now == 0 ? 1 : now;
            storeHost->refreshCatalog([] {});
        }
    }
    // The store rows follow installs made elsewhere (the store page) once per opening.
    if (showing && !libraryWasShowing)
        syncLibraryStoreRows();
    // Update packs the banner started: each finished install reaches the index once.
    const ui::store::StoreSyncLinks storeLinks = storeSyncLinks();
    std::vector<core::store::PackProgress> started;
    started.reserve(includedBannerState.startedUpdates.size());
    for (const ui::store::IncludedUpdateOffer& offer : includedBannerState.startedUpdates) {
        started.push_back(storeHost->downloads.snapshot(offer.packId));
        ui::store::presentFinishedInstall(started.back(), storeLinks);
    }
    libraryWasShowing = showing;
    const core::store::IncludedLibraryController::Status status = includedLibrary->status();
    // The invitation stays behind any other notice; it is offered once.
    const bool otherNotice = notice != nullptr && notice->isVisible();
    if (invitationCard != nullptr) {
        invitationCard->setVisible(!otherNotice);
        invitationCard->setBounds(0, 0, shell->getWidth(), shell->getHeight());
        if (!otherNotice)
            invitationCard->toFront(false);
    } else if (!otherNotice && includedLibrary->takeInvitation()) {
        showIncludedLibraryInvitation();
    }
    // Favourites carried over to the kits an update replaced; the controller hears of
    // them only once the favourites are saved, so a failed save tries again next time.
    if (library.links.hub != nullptr) {
        const std::vector<core::store::CompletedUpdate> transfers = includedLibrary->favoriteTransfersCopy();
        if (!transfers.empty()) {
            core::LibraryIndexHub& hub = *library.links.hub;
            (void) kv6::editor::carryFavourites(hub.favorites, transfers);
            for (const core::store::CompletedUpdate& t : transfers)
                hub.core->requestReindex(t.targetPath);
            const auto saved = hub.favorites.save(hub.favouritesFile.getFullPathName().toStdString());
            if (saved)
                includedLibrary->transfersApplied(transfers);
            else
                diag::appendLine("favourites: save failed: " + saved.error().message);
        }
    }
    if (status.statusKind == 3)
        bannerMode = 1;
    else if (status.statusKind == 1 || status.statusKind == 2)
        bannerMode = 2;
    if (!showing && !paneShowing)
        return;
    const core::store::PackProgress dl = storeHost->downloads.snapshot(core::store::kIncludedLibraryPackId);
    const ui::library::BannerState included = ui::store::includedLibraryContent(status, dl);

    // The offers of new library packs, from the catalogue once it is loaded.
    const std::set<std::string> installed =
        installedPacks != nullptr ? core::store::presentInstalls(*installedPacks) : std::set<std::string>{};
    {
        bool loaded = false;
        std::vector<core::store::CatalogLibrary> libraries;
        {
            const std::lock_guard<std::mutex> lock(storeHost->catalogMutex);
            loaded = storeHost->catalogOk;
            if (loaded)
                libraries = storeHost->libraries;
        }
        includedBannerState.includedUpdates =
            loaded ? ui::store::includedUpdateList(libraries, installed) : std::vector<ui::store::IncludedUpdateOffer>{};
    }
    const ui::store::UpdateProgress progress = ui::store::updateProgress(includedBannerState.startedUpdates, started);
    if (!progress.active && !progress.failed && !includedBannerState.updatesStopped)
        includedBannerState.startedUpdates.clear();
    // An installed pack leaves the hidden list.
    std::vector<std::string> hidden;
    if (settingsStore != nullptr) {
        hidden = ui::store::readHiddenIncludedKits(settingsStore->getValue(ui::store::kIncludedKitsHiddenKey));
        if (ui::store::pruneHiddenIncludedKits(hidden, installed)) {
            std::string joined;
            for (const std::string& id : hidden)
                joined += (joined.empty() ? "" : "\n") + id;
            settingsStore->setValue(ui::store::kIncludedKitsHiddenKey, juce::String::fromUTF8(joined.c_str()));
            if (auto* file = dynamic_cast<juce::PropertiesFile*>(settingsStore.get()))
                (void) file->saveIfNeeded();
        }
    }
    const ui::library::BannerState updates =
        ui::store::includedUpdatesContent(includedBannerState, progress, hidden);
    // While the included library itself downloads, its own content is shown.
    const bool includedActive = dl.state >= core::store::PackProgress::Queued
                                && dl.state <= core::store::PackProgress::Installing;
    includedBannerState.includedUpdateMode = !includedActive && bannerMode == 1 && updates.visible;
    const ui::library::BannerState& chosen = includedBannerState.includedUpdateMode ? updates : included;
    if (page != nullptr && page->includedBanner.setState(chosen))
        page->resized();
    if (pane != nullptr && sampleBanner->setState(chosen)) {
        pane->bannerWanted = chosen.visible;
        pane->banner.setVisible(pane->editLock && pane->bannerWanted);
        pane->resized();
    }
}

void Kolvaren6AudioProcessorEditor::showIncludedLibraryInvitation()
{
    if (shell == nullptr || includedLibrary == nullptr)
        return;
    auto card = std::make_unique<ui::shell::EditorNotice6>(
        "Your included ZEM library",
        "Your Kolvaren 6 includes a ZEM library. Download it now to start with real kits on every lane.", nullptr);
    juce::Component::SafePointer<Kolvaren6AudioProcessorEditor> self(this);
    // Answered later, never inside the card's own click: the answer deletes the card.
    const auto answer = [self](bool download) {
        juce::MessageManager::callAsync([self, download] {
            if (self == nullptr || self->invitationCard == nullptr)
                return;
            if (self->shell != nullptr)
                self->shell->removeChildComponent(self->invitationCard.get());
            self->invitationCard.reset();
            if (!download || self->shell == nullptr || self->includedLibrary == nullptr)
                return;
            ui::shell::ShellEditor& frame = *self->shell;
            frame.overlayHost.dismiss();
            if (frame.currentView != 3) {
                frame.viewBar.tabs.selected = 3;
                frame.viewBar.tabs.repaint();
                frame.switchTab(3);
            }
            self->includedLibrary->requestDownload();
        });
    };
    card->okButton.setButtonText("DOWNLOAD");
    card->okButton.setTitle("DOWNLOAD");
    card->okButton.setName("DOWNLOAD");
    card->okButton.onClick = [answer] { answer(true); };
    card->laterButton.setButtonText("LATER");
    card->laterButton.onClick = [answer] { answer(false); };
    card->laterButton.setVisible(true);
    if (invitationCard != nullptr)
        shell->removeChildComponent(invitationCard.get());
    invitationCard = std::move(card);
    shell->addChildComponent(*invitationCard);
    invitationCard->setBounds(0, 0, shell->getWidth(), shell->getHeight());
    invitationCard->setVisible(true);
    invitationCard->toFront(false);
}

void Kolvaren6AudioProcessorEditor::stepIncludedLibrary()
{
    if (includedLibrary == nullptr || hubAttachment == nullptr || hubAttachment->hub == nullptr)
        return;
    if (includedLibrary->status().statusKind != 3)
        return;
    core::store::IncludedLibraryController::HandOver handOver = includedLibrary->takeHandOver();
    if (handOver.includedPaths.empty())
        return;
    if (installedPacks != nullptr)
        (void) installedPacks->record(core::store::kIncludedLibraryPackId, handOver.includedPaths);
    if (handOver.addRootToLibrary) {
        const std::vector<std::string> folders = libraryFolderList();
        // A root outside every location becomes one with the stored extra locations.
        if (std::find(folders.begin(), folders.end(), handOver.handedOverRoot) == folders.end()) {
            auto record = ui::library::LibraryLocations::load(settingsStore.get());
            const auto check = record.add(ui::library::defaultLibraryFolder(settingsStore.get()),
                                          ui::library::candidateFor(handOver.handedOverRoot));
            if (check.code == ui::library::LocationCheck::Ok) {
                saveLibraryLocations(record, 1, handOver.handedOverRoot);
                applyLibraryLocations(true);
            }
        }
    }
    for (const std::string& path : handOver.includedPaths)
        hubAttachment->hub->core->requestReindex(path);
}

void Kolvaren6AudioProcessorEditor::stopStoreSide()
{
    // The open store page's hooks and completions find the host gone from here on.
    storeAlive.reset();
    library.links.syncIncludedLibraryBanner = nullptr;
    if (invitationCard != nullptr && shell != nullptr)
        shell->removeChildComponent(invitationCard.get());
    invitationCard.reset();
    if (auto* page = shell != nullptr ? libraryPageView() : nullptr) {
        page->includedBanner.onPrimary = nullptr;
        page->includedBanner.onPause = nullptr;
        page->includedBanner.onClose = nullptr;
    }
    if (ui::edit::SamplePane* pane = samplePaneOf(shell.get()))
        pane->bannerHeightFor = nullptr;
    sampleBanner.reset();
    if (shell != nullptr)
        shell->makeStorePage = nullptr;
    library.links.storePage = nullptr;
    library.links.setStoreNotice = nullptr;
    storeAudition.reset();
    // The controller first: it uses the host's backend and queue.
    if (includedLibrary != nullptr)
        includedLibrary->stop();
    includedLibrary.reset();
    // The community host speaks through the store host's transport: it goes first.
    if (ownCommunityHost != nullptr) {
        links.communityHost = nullptr;
        ownCommunityHost->shutdown();
        ownCommunityHost.reset();
    }
    installedCommunity.reset();
    if (storeHost != nullptr)
        storeHost->shutdown();
    storeHost.reset();
    library.links.storeCatalogueAvailable = nullptr;
}

}  // namespace kv6
