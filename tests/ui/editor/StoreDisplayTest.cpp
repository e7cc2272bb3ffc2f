// The store page in the real standalone editor on the virtual display. With no store
// address set: the library view's request opens it over the shell, the editor's poll
// keeps it, its list says "The store is not available." with the OFFLINE pill up, and
// Escape typed into the window closes it. Against the loopback HTTPS store (a store host
// of the test's own, over the same hooks provider the editor uses): the card and its
// cover arrive, a click opens the library's detail, its play button fetches the preview
// into the processor's preview player,
// and Download goes through the download states until the kit is installed, listed in
// "installed-packs.txt" and read back by the kit reader. Each state is photographed to
// build/screenshots.
#include "EditorWindow.h"
#include "RealEditorFixture.h"
#include "RecordingContext.h"
#include "support/DrumWav.h"
#include "support/MessagePump.h"
#include "support/RunningApp.h"
#include "support/WindowShots.h"

#include "StoreKits.h"
#include "StoreServer.h"
#include "format/Reader.h"
#include "runtime/AppDataFolder.h"
#include "services/InstalledFileList.h"
#include "services/store/InstallPaths.h"
#include "services/store/StoreHost.h"
#include "services/store/StoreJson.h"
#include "library/hub/LibraryServices.h"
#include "ui/editor/Kolvaren6AudioProcessorEditor.h"
#include "ui/library/LibraryPageView.h"
#include "ui/store/StoreArtCache.h"
#include "ui/store/LibraryStoreRows.h"
#include "ui/store/StoreAudition.h"
#include "ui/store/StoreModal.h"
#include "ui/store/StorePage.h"

#include <filesystem>
#include <fstream>
#include <set>

// Last: X11 defines macros (None, Status, ...) that other headers use as names.
#include "BareXServer.h"

namespace kv6::test {
namespace {

class StoreDisplay : public RealEditorFixture {
protected:
    void SetUp() override
    {
        RealEditorFixture::SetUp();
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no display: run this program under xvfb-run";
        XSetErrorHandler(xserver::reportXError);
        openEditor(48000.0, 512, false, juce::AudioProcessor::wrapperType_Standalone);
        showOnDesktop(*made);
        pumpFor(300);
    }
    ui::store::StorePage* openPage()
    {
        return dynamic_cast<ui::store::StorePage*>(editor->getShell()->storePage.getComponent());
    }
};

TEST_F(StoreDisplay, NoStoreAddressSaysNotAvailable)
{
    auto* shell = editor->getShell();
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(shell->workspace.libraryView != nullptr);
    shell->openStore();
    ui::store::StorePage* page = openPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->isShowing(); }));
    pumpFor(400);  // a few of the editor's polls
    ASSERT_EQ(openPage(), page);
    EXPECT_FALSE(page->model.catalogOk);
    EXPECT_TRUE(page->statePill.isVisible());
    EXPECT_FALSE(page->backPill.isVisible());
    EXPECT_EQ(page->canvas.emptyMessage(), "The store is not available.");
    shootShownWindow(*made, dumpFolder().getChildFile("store-page-not-available-xvfb.png"));
    // The community host is built over the idle store host, the share service over it,
    // and the installed-community list is there.
    EXPECT_NE(editor->ownCommunityHost, nullptr);
    EXPECT_NE(editor->shareService, nullptr);
    EXPECT_NE(editor->installedCommunity, nullptr);

    // Escape typed into the window: the list is showing, so the page closes.
    ASSERT_TRUE(pumpUntil([&] { return page->hasKeyboardFocus(true); }));
    runCommand({"xdotool", "key", "--window", windowIdOf(*made), "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return openPage() == nullptr; }));
}

// Whether the server saw a request of "<host> <path>", the query left out.
bool seenBy(StoreServer& server, const std::string& request)
{
    for (const LoggedRequest& r : server.log())
        if (r.host + " " + r.target.substr(0, r.target.find('?')) == request)
            return true;
    return false;
}

// A press and release at the centre of `area` of `target`, through the X server.
void clickIn(juce::Component& window, juce::Component& target, juce::Rectangle<int> area)
{
    const juce::Point<int> p = window.getLocalArea(&target, area).getCentre();
    runCommand({"xdotool", "mousemove", "--window", windowIdOf(window), juce::String(p.x), juce::String(p.y), "click",
                "1"});
}

// An X click on the LIBRARY tab; the page it shows.
ui::library::LibraryPageView* clickLibraryTab(juce::Component& window, ui::shell::ShellEditor& shell)
{
    auto& tabs = shell.viewBar.tabs;
    clickIn(window, tabs, {tabs.tabWidth() * 3 + 12, 0, tabs.tabWidth(), tabs.getHeight()});
    return dynamic_cast<ui::library::LibraryPageView*>(shell.workspace.libraryView.get());
}

// The loopback store serving one library, "rock": its card, cover, detail with one
// sound and one demo, and its pack of one kit dripped over about two seconds; and the
// shell's store page over a store host of the test's own, wired as the editor wires
// its own.
struct LoopbackRock {
    StoreServer server;
    std::filesystem::path served, listFile;
    std::string kick;
    std::unique_ptr<core::store::StoreHost> host;
    std::unique_ptr<core::InstalledFileList> packs;
    std::set<std::string> presented;
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    std::unique_ptr<ui::store::StoreAudition> audition;
    // Answers that replace the good manifest and preview (empty: the good ones).
    std::string manifestAnswer, previewAnswer;

    bool serve()
    {
        namespace fs = std::filesystem;
        using core::store::jsonQuote;
        if (!server.ok())
            return false;
        served = fs::path(juce::File::getSpecialLocation(juce::File::tempDirectory)
                                             .getChildFile("store-served").getFullPathName().toStdString());
        fs::create_directories(served);

        // The cover: a PNG the art cache fetches from the content host.
        {
            juce::Image art(juce::Image::ARGB, 120, 120, true);
            juce::Graphics g(art);
            g.fillAll(juce::Colour(0xff3060c0));
            juce::FileOutputStream out(juce::File(juce::String((served / "rock.png").string())));
            if (!(out.openedOk()))
            return false;
            if (!(juce::PNGImageFormat().writeImageToStream(art, out)))
            return false;
        }
        if (!(server.answer("GET", "/art/rock.png", "{\"file\":" + jsonQuote((served / "rock.png").string()) + "}")))
            return false;
        const std::string row = R"("libraryId":"rock","title":"Rock Room","publisher":"Northern Drums",)"
                                R"("tagline":"Dry kits for close rooms","artUrl":"https://storage.test/art/rock.png",)"
                                R"("downloadable":true,"categories":["vintage"],"zemCount":1)";
        if (!(server.answer("GET", "/api/k6/catalog?installTargets=morph",
                                  "{\"body\":" + jsonQuote("{\"packs\":[],\"libraries\":[{" + row + "}]}") + "}")))
            return false;
        const std::string detail = "{\"library\":{" + row
                                   + R"(,"description":"One kick, recorded close.","zems":[{"zemId":"k","name":"Kick",)"
                                     R"("drum":"kick","previewUrl":"https://storage.test/p/kick.wav"}],"demos":[)"
                                     R"({"id":"d","group":"Grooves","title":"Slow groove","url":"https://storage.test/p/d.ogg"}]}})";
        const juce::File preview = writeDrumWav(juce::File(juce::String((served / "kick.wav").string())), 24000, 2, 48000.0);
        if (!(server.answer("GET", "/p/kick.wav",
                            previewAnswer.empty() ? "{\"file\":" + jsonQuote(preview.getFullPathName().toStdString()) + "}"
                                                  : previewAnswer)))
            return false;
        if (!(server.answer("GET", "/api/k6/library?libraryId=rock&installTargets=morph",
                                  "{\"body\":" + jsonQuote(detail) + "}")))
            return false;
        // The pack: one kit, dripped over about two seconds so its progress shows.
        kick = storeKitBytes(0.4);
        std::ofstream(served / "Kick.zem", std::ios::binary) << kick;
        if (!(server.answer("GET", "/api/k6/download?packId=rock&file=Kick.zem&installTargets=morph",
                                  R"({"status":302,"headers":[["Location","https://storage.test/packs/rock/Kick.zem"]]})")))
            return false;
        if (!(server.answer("GET", "/packs/rock/Kick.zem",
                                  "{\"file\":" + jsonQuote((served / "Kick.zem").string()) + ",\"drip\":"
                                      + std::to_string(std::max<std::size_t>(kick.size() / 2, 1)) + "}")))
            return false;
        const std::string manifest = R"({"packId":"rock","folder":"rock","files":[{"name":"Kick.zem","bytes":)"
                                     + std::to_string(kick.size()) + R"(,"sha256":")" + core::store::sha256Hex(kick)
                                     + "\"}]}";
        if (!(server.answer("GET", "/api/k6/manifest?packId=rock&installTargets=morph",
                            manifestAnswer.empty() ? "{\"body\":" + jsonQuote(manifest) + "}" : manifestAnswer)))
            return false;

        return true;
    }
    void wire(ui::shell::ShellEditor* shell, lib::PreviewPlayer& player, std::function<void(const std::string&)> reindex)
    {
        namespace fs = std::filesystem;
        host = std::make_unique<core::store::StoreHost>(StoreServer::addresses(), server.options());
        listFile = fs::path(appDataFolder().getFullPathName().toStdString()) / "installed-packs.txt";
        packs = std::make_unique<core::InstalledFileList>(listFile.string());
        ui::store::StoreWiring wiring;
        wiring.alive = alive;
        wiring.host = host.get();
        wiring.installedPacks = packs.get();
        wiring.presentedInstalls = &presented;
        audition = std::make_unique<ui::store::StoreAudition>(player,
                                          std::make_shared<core::store::JuceStoreTransport>("https://store.test", server.options()),
                                          StoreServer::addresses());
        wiring.audition = audition.get();
        wiring.reindex = std::move(reindex);
        wiring.openPage = [shell] {
            auto* page = dynamic_cast<ui::store::StorePage*>(shell->storePage.getComponent());
            return page != nullptr ? page->handle() : ui::store::OpenStorePage{};
        };
        const net::TransportOptions options = server.options();
        shell->makeStorePage = [provider = ui::store::makeStoreHooksProvider(std::move(wiring)),
                                options](std::function<void()> close) -> std::unique_ptr<ui::shell::StorePage> {
            ui::store::StoreHooks hooks = provider();
            hooks.close = std::move(close);
            ui::store::StorePage::Setting setting;
            setting.makeArtCache = [options] {
                return std::make_unique<ui::store::StoreArtCache>(
                    std::make_shared<core::store::JuceStoreTransport>("https://store.test", options), StoreServer::addresses());
            };
            return std::make_unique<ui::store::StorePage>(std::move(hooks), std::move(setting));
        };
    }
    // A LIBRARY list model's store rows and panel over this host, as the editor wires its
    // own, and the rows synced once.
    void wirePanel(ui::library::LibraryViewModel& model, ui::shell::ShellEditor& shell,
                   ui::library::LibraryPageView& library)
    {
        ui::store::LibraryStoreWiring w;
        w.alive = alive;
        w.sync = ui::store::StoreSyncLinks{host.get(), packs.get(), &presented, nullptr};
        w.viz = &shell.viz;
        ui::library::LibraryPageView* page = &library;
        w.modalHost.presentOverlay = [page](std::unique_ptr<juce::Component> c) { page->showOverlay(std::move(c)); };
        w.modalHost.closeOverlay = [page] { page->closeOverlay(); };
        const ui::store::StoreSyncLinks links = w.sync;
        ui::store::wireLibraryStore(model, std::move(w));
        ui::store::syncLibraryStore(model, links);
    }
    // Served, with "rock" not installed (tests before may have installed it), wired to
    // the shell and its first catalogue fetched.
    bool serveUninstalled(ui::shell::ShellEditor* shell, lib::PreviewPlayer& player)
    {
        if (!serve())
            return false;
        (void) core::store::StoreHost::libraryRoot().getChildFile("rock").deleteRecursively();
        (void) appDataFolder().getChildFile("installed-packs.txt").deleteFile();
        wire(shell, player, nullptr);
        return fetchCatalog();
    }
    // The test host's first catalogue, waited for.
    bool fetchCatalog()
    {
        bool fetched = false;
        host->ensureCatalogFetch([&fetched] { fetched = true; });
        return pumpUntil([&] { return fetched; });
    }
    ~LoopbackRock()
    {
        alive.reset();
        if (host != nullptr)
            host->shutdown();
    }
};

TEST_F(StoreDisplay, LoopbackStoreCardDetailPreviewAndDownload)
{
    namespace fs = std::filesystem;
    using core::store::jsonQuote;
    using core::store::PackProgress;
    LoopbackRock rock;
    ASSERT_TRUE(rock.serve());
    auto* shell = editor->getShell();
    rock.wire(shell, processor->sharedServices().previewPlayer, nullptr);
    StoreServer& server = rock.server;
    auto& host = rock.host;
    const fs::path& listFile = rock.listFile;
    auto& alive = rock.alive;
    bool fetched = false;
    host->ensureCatalogFetch([&fetched] { fetched = true; });
    ASSERT_TRUE(pumpUntil([&] { return fetched; }));
    shell->openStore();
    ui::store::StorePage* page = openPage();
    ASSERT_NE(page, nullptr);

    // The card, then its cover.
    ASSERT_TRUE(pumpUntil([&] { return page->model.visible.size() == 1; }));
    EXPECT_FALSE(page->statePill.isVisible());
    EXPECT_TRUE(page->canvas.emptyMessage().isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return page->artCache->get("https://storage.test/art/rock.png").isValid(); }));
    EXPECT_TRUE(seenBy(server, "storage.test /art/rock.png"));
    pumpFor(200);
    shootShownWindow(*made, dumpFolder().getChildFile("store-page-list-xvfb.png"));

    // A click on the card (not its button) opens the library and fetches its detail.
    clickIn(*made, page->canvas, ui::store::cardPlace(0, page->contentWidth, page->wide).card.withHeight(150));
    ASSERT_TRUE(pumpUntil([&] { return page->model.detailLoaded; }));
    EXPECT_EQ(page->model.selectedId, "rock");
    EXPECT_TRUE(page->backPill.isVisible());
    EXPECT_TRUE(seenBy(server, "store.test /api/k6/library"));
    ASSERT_EQ(page->model.detailDemos.size(), 1u);
    pumpFor(200);
    EXPECT_TRUE(page->canvas.descriptionBox.isShowing());
    shootShownWindow(*made, dumpFolder().getChildFile("store-page-detail-xvfb.png"));

    // The kick group's header closes and opens it; then the sound's play button takes
    // the preview.
    ASSERT_FALSE(page->model.detailRows.empty());
    for (int i = 0; i < 2; ++i) {
        const std::size_t before = page->model.detailRows.size();
        clickIn(*made, page->canvas, page->canvas.soundPlayBounds(0).withWidth(300));
        ASSERT_TRUE(pumpUntil([&] { return page->model.detailRows.size() != before; }));
    }
    ASSERT_EQ(page->model.detailRows.size(), 2u);
    clickIn(*made, page->canvas, page->canvas.soundPlayBounds(1));
    ASSERT_TRUE(pumpUntil([&] { return page->auditionAddress == "https://storage.test/p/kick.wav"; }));
    // The clip is fetched, decoded and handed to the processor's preview player.
    const auto handedOver = [&] {
        lib::PreviewPlayer::ClipSnapshot snap;
        processor->sharedServices().previewPlayer.clipSnapshot(snap);
        return snap.clip != nullptr && snap.frames > 0;
    };
    ASSERT_TRUE(pumpUntil(handedOver));
    EXPECT_TRUE(seenBy(server, "storage.test /p/kick.wav"));

    // Download: the button follows the queue until the kit is installed.
    clickIn(*made, page->canvas, {24, 336, 300, 36});
    std::set<int> states;
    bool shotBusy = false;
    const auto installed = [&] {
        const auto& item = page->model.items.front();
        states.insert(item.progress.state);
        if (!shotBusy && item.progress.state == PackProgress::Downloading) {
            shotBusy = true;
            shootShownWindow(*made, dumpFolder().getChildFile("store-page-downloading-xvfb.png"));
        }
        return item.progress.state == PackProgress::Installed;
    };
    ASSERT_TRUE(pumpUntil(installed, 60000));
    EXPECT_TRUE(states.count(PackProgress::Downloading) == 1) << "seen states: " << states.size();
    pumpFor(200);
    shootShownWindow(*made, dumpFolder().getChildFile("store-page-installed-xvfb.png"));
    const std::string kit = core::store::StoreHost::libraryRoot().getChildFile("rock").getChildFile("Kick.zem")
                                .getFullPathName().toStdString();
    std::ifstream listed(listFile);
    const std::string list((std::istreambuf_iterator<char>(listed)), {});
    EXPECT_EQ(list, "rock\t" + kit + "\n");
    EXPECT_TRUE(fmt::Zem6File::open(kit).ok());

    // The page goes, then the host; nothing reaches either afterwards.
    alive.reset();
    shell->makeStorePage = nullptr;
    runCommand({"xdotool", "key", "--window", windowIdOf(*made), "Escape"});  // back to the list
    runCommand({"xdotool", "key", "--window", windowIdOf(*made), "Escape"});  // closed
    ASSERT_TRUE(pumpUntil([&] { return openPage() == nullptr; }));
    host->shutdown();
}

// The LIBRARY page's STORE chip, clicked through the X server, opens the store over the
// page; the card's Download installs the pack, and the kit reaches the library index the
// page lists from.
TEST_F(StoreDisplay, LibraryStoreChipOpensTheStoreAndTheInstalledKitReachesTheLibrary)
{
    using core::store::PackProgress;
    LoopbackRock rock;
    ASSERT_TRUE(rock.serve());
    auto* shell = editor->getShell();
    const std::shared_ptr<core::LibraryIndexHub> hub = processor->sharedServices().libraryHub;
    ASSERT_NE(hub, nullptr);
    rock.wire(shell, processor->sharedServices().previewPlayer,
              [hub](const std::string& path) { hub->core->requestReindex(path); });
    ASSERT_TRUE(rock.fetchCatalog());
    auto* library = clickLibraryTab(*made, *shell);
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return library->storeChip.isShowing(); }));
    EXPECT_EQ(library->storeChip.getBottom(), library->searchBox.getBottom());
    EXPECT_LT(library->storeChip.getRight(), library->viewRadio.getX());
    pumpFor(200);
    shootShownWindow(*made, dumpFolder().getChildFile("library-store-chip-xvfb.png"));
    clickIn(*made, library->storeChip, library->storeChip.getLocalBounds());
    ASSERT_TRUE(pumpUntil([&] { return openPage() != nullptr && openPage()->isShowing(); }));
    ui::store::StorePage* page = openPage();
    ASSERT_TRUE(pumpUntil([&] { return page->model.visible.size() == 1; }));

    // The card's own Download button queues the pack.
    clickIn(*made, page->canvas, ui::store::cardPlace(0, page->contentWidth, page->wide).actionButton());
    const auto installed = [&] { return page->model.items.front().progress.state == PackProgress::Installed; };
    ASSERT_TRUE(pumpUntil(installed, 60000));
    pumpFor(200);
    shootShownWindow(*made, dumpFolder().getChildFile("library-store-installed-xvfb.png"));
    const std::string kit = core::store::StoreHost::libraryRoot().getChildFile("rock").getChildFile("Kick.zem")
                                .getFullPathName().toStdString();
    std::ifstream listed(rock.listFile);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(listed)), {}), "rock\t" + kit + "\n");
    const auto indexed = [&] {
        const auto published = hub->core->handoff->published();
        if (published.rows == nullptr)
            return false;
        for (const lib::IndexRecord& r : *published.rows)
            if (r.path == kit)
                return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil(indexed, 30000)) << "the installed kit never reached the library index";

    // Closed, the LIBRARY page shows again and, on the kick lane, lists the kit.
    runCommand({"xdotool", "key", "--window", windowIdOf(*made), "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return openPage() == nullptr; }));
    EXPECT_TRUE(library->isShowing());
    // The page follows the edit page's lane (snare) at each refresh: pointed at the kick
    // lane at each look.
    const auto onPage = [&] {
        library->followLane(0);
        for (const auto& row : library->mainModel.rows)
            if (row.path == kit)
                return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil(onPage, 10000)) << "the LIBRARY page does not list the installed kit";
    pumpFor(300);
    shootShownWindow(*made, dumpFolder().getChildFile("library-after-store-xvfb.png"));
}

// The LIBRARY page lists the loopback store's library among its snare matches as a
// pinned row; selected as the ranked list selects it, it opens the store panel over the
// page. Its Download, clicked through the X server, runs through QUEUED and DOWNLOADING
// until the kit is installed, listed in "installed-packs.txt" and offered by LOAD ZEM;
// the close button then takes the panel down.
TEST_F(StoreDisplay, LibraryStorePanelOpensFromTheListAndDownloads)
{
    LoopbackRock rock;
    auto* shell = editor->getShell();
    ASSERT_TRUE(rock.serveUninstalled(shell, processor->sharedServices().previewPlayer));
    auto* library = clickLibraryTab(*made, *shell);
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return library->isShowing(); }));
    pumpFor(300);  // the editor's own (idle) store has synced its rows by now

    // The page's list model, wired to the test's store host as the editor wires its own.
    ui::library::LibraryViewModel* model = editor->library.links.pageListModel;
    ASSERT_NE(model, nullptr);
    rock.wirePanel(*model, *shell, *library);
    EXPECT_TRUE(model->storeOnline);
    ASSERT_EQ(model->storeRows[1].size(), 1u);  // "rock" names no drums: the snare's
    model->ensureVisibleRows();
    int at = -1;
    for (std::size_t i = 0; i < model->visibleRows.size(); ++i)
        if (model->visibleRows[i].storeItemId == "rock")
            at = static_cast<int>(i);
    ASSERT_GE(at, 0) << "the store row is not among the snare matches";
    model->selectRow(at, 1);
    auto* modal = dynamic_cast<ui::library::StoreModal*>(shell->overlayHost.modal.get());
    ASSERT_NE(modal, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return modal->isShowing(); }));
    EXPECT_EQ(modal->getWidth(), 816);
    EXPECT_EQ(modal->actionLabel(), "DOWNLOAD");
    EXPECT_FALSE(modal->statePill.isVisible());
    pumpFor(200);
    shootShownWindow(*made, dumpFolder().getChildFile("library-store-modal-xvfb.png"));

    clickIn(*made, *modal, modal->actionBounds());
    std::set<int> states;
    bool shotBusy = false;
    const auto installed = [&] {
        states.insert(model->storeDetailState);
        if (!shotBusy && model->storeDetailState == 2) {
            shotBusy = true;
            shootShownWindow(*made, dumpFolder().getChildFile("library-store-modal-downloading-xvfb.png"));
        }
        return model->storeDetailState == 3;
    };
    ASSERT_TRUE(pumpUntil(installed, 60000));
    EXPECT_EQ(states.count(1), 1u);
    EXPECT_EQ(states.count(2), 1u);
    const std::string kit = core::store::StoreHost::libraryRoot().getChildFile("rock").getChildFile("Kick.zem")
                                .getFullPathName().toStdString();
    std::ifstream listed(rock.listFile);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(listed)), {}), "rock\t" + kit + "\n");
    ASSERT_NE(model->storeDetailRow(), nullptr);
    EXPECT_TRUE(model->storeDetailRow()->available);
    EXPECT_EQ(model->storeDetailRow()->path, kit);
    pumpFor(200);
    shootShownWindow(*made, dumpFolder().getChildFile("library-store-modal-installed-xvfb.png"));

    clickIn(*made, modal->closeButton, modal->closeButton.getLocalBounds());
    ASSERT_TRUE(pumpUntil([&] { return !shell->overlayHost.showsModal(); }));
    EXPECT_FALSE(model->storeDetailOpen);
    rock.alive.reset();
    rock.host->shutdown();
}

// A store that fails, in the real window: the pack's manifest and its preview both
// answer 404. On the STORE page the preview's STOP turns back to PLAY and the notice says
// why; Download ends Failed, its RETRY with the reason under it. A manifest that answers
// 503 is retried: "RETRY IN 2S" with the countdown's words. On the LIBRARY page's store
// panel the waiting pack reads the same, and once the 404 is back its DOWNLOAD fails to
// RETRY with the reason beside it.
TEST_F(StoreDisplay, FailedDownloadsAndPreviewsEndInTheirStatesAndSayWhy)
{
    using core::store::PackProgress;
    LoopbackRock rock;
    rock.manifestAnswer = R"({"status":404})";
    rock.previewAnswer = R"({"status":404})";
    auto* shell = editor->getShell();
    ASSERT_TRUE(rock.serveUninstalled(shell, processor->sharedServices().previewPlayer));
    shell->openStore();
    ui::store::StorePage* page = openPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return page->model.visible.size() == 1; }));
    clickIn(*made, page->canvas, ui::store::cardPlace(0, page->contentWidth, page->wide).card.withHeight(150));
    ASSERT_TRUE(pumpUntil([&] { return page->model.detailLoaded; }));
    for (int i = 0; i < 2; ++i) {
        const std::size_t before = page->model.detailRows.size();
        clickIn(*made, page->canvas, page->canvas.soundPlayBounds(0).withWidth(300));
        ASSERT_TRUE(pumpUntil([&] { return page->model.detailRows.size() != before; }));
    }

    // The preview: asked for, then PLAY again and the reason in the notice line.
    clickIn(*made, page->canvas, page->canvas.soundPlayBounds(1));
    ASSERT_TRUE(pumpUntil([&] { return seenBy(rock.server, "storage.test /p/kick.wav"); }));
    ASSERT_TRUE(pumpUntil([&] { return page->auditionAddress.empty(); }, 10000)) << "the button still reads STOP";
    EXPECT_EQ(page->notice,
              juce::String::fromUTF8(ui::store::auditionFailureText(ui::store::StoreAudition::FailReason::FetchFailed)));
    EXPECT_TRUE(rock.audition->currentUrl().empty());

    // The download: Failed, with the store's answer as the reason.
    const auto item = [&]() -> const ui::store::logic::StoreItem& { return page->model.items.front(); };
    clickIn(*made, page->canvas, {24, 336, 300, 36});
    ASSERT_TRUE(pumpUntil([&] { return item().progress.state == PackProgress::Failed; }, 20000))
        << "state " << int(item().progress.state) << " " << item().progress.message;
    EXPECT_EQ(item().progress.message, "request failed (HTTP 404)");
    // (Its button reads RETRY, on the error face.)
    pumpFor(200);
    shootShownWindow(*made, dumpFolder().getChildFile("store-page-failed-xvfb.png"));

    // A 503 is retried after a countdown; RETRY queues the pack again.
    ASSERT_TRUE(rock.server.clear());
    ASSERT_TRUE(rock.server.answer("GET", "/api/k6/manifest?packId=rock&installTargets=morph", R"({"status":503})"));
    clickIn(*made, page->canvas, {24, 336, 300, 36});
    ASSERT_TRUE(pumpUntil([&] { return item().progress.state == PackProgress::Waiting; }, 20000))
        << "state " << int(item().progress.state) << " " << item().progress.message;
    EXPECT_EQ(item().progress.retryInSeconds, 2) << "its button reads RETRY IN 2S";
    EXPECT_EQ(item().progress.message, juce::String::fromUTF8("No connection \xE2\x80\x94 retrying in 2s").toStdString());

    // The LIBRARY page's store panel over the same store, while the pack waits.
    runCommand({"xdotool", "key", "--window", windowIdOf(*made), "Escape"});
    runCommand({"xdotool", "key", "--window", windowIdOf(*made), "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return openPage() == nullptr; }));
    auto* library = clickLibraryTab(*made, *shell);
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return library->isShowing(); }));
    // The panel over a model of its own, which only the test's store host feeds (the
    // editor's page model follows the editor's own store, which has no address here).
    ui::library::LibraryViewModel ownModel;
    ui::library::LibraryViewModel* model = &ownModel;
    struct PanelGoesFirst {
        ui::shell::ShellEditor* frame;
        ~PanelGoesFirst() { frame->overlayHost.dismiss(); }
    } panelGoesFirst{shell};
    rock.wirePanel(*model, *shell, *library);
    ASSERT_EQ(model->storeRows[1].size(), 1u);
    model->openStoreDetail(1, 0);
    auto* modal = dynamic_cast<ui::library::StoreModal*>(shell->overlayHost.modal.get());
    ASSERT_NE(modal, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return modal->isShowing() && modal->actionLabel().startsWith("RETRY IN "); }, 10000))
        << modal->actionLabel();
    EXPECT_TRUE(modal->noteText().startsWith(juce::String::fromUTF8("No connection \xE2\x80\x94 retrying in ")))
        << modal->noteText();

    // The pack stopped and the 404 back: DOWNLOAD from the panel fails to RETRY, and says why.
    rock.host->downloads.cancel("rock");
    ASSERT_TRUE(pumpUntil([&] { return modal->actionLabel() == "DOWNLOAD" && rock.host->downloads.currentPack().empty(); },
                          10000))
        << modal->actionLabel();
    ASSERT_TRUE(rock.server.clear());
    ASSERT_TRUE(rock.server.answer("GET", "/api/k6/manifest?packId=rock&installTargets=morph", R"({"status":404})"));
    clickIn(*made, *modal, modal->actionBounds());
    ASSERT_TRUE(pumpUntil([&] { return modal->actionLabel() == "RETRY"; }, 20000))
        << modal->actionLabel() << " queue " << int(rock.host->downloads.snapshot("rock").state) << " "
        << rock.host->downloads.snapshot("rock").message << " detail " << int(model->storeDetailState) << " step "
        << (model->storeDetailRow() != nullptr ? int(model->storeDetailRow()->storeStep) : -1) << " open "
        << model->storeDetailOpen << " index " << model->storeDetailIndex << " lane " << model->storeDetailLane
        << " rows " << model->storeRows[1].size() << " online " << model->storeOnline;
    EXPECT_EQ(modal->noteText(), "Download failed: request failed (HTTP 404)");
    EXPECT_EQ(model->storeDetailState, 0) << "a failed download is offered again";
    pumpFor(200);
    shootShownWindow(*made, dumpFolder().getChildFile("library-store-modal-failed-xvfb.png"));
    clickIn(*made, modal->closeButton, modal->closeButton.getLocalBounds());
    ASSERT_TRUE(pumpUntil([&] { return !shell->overlayHost.showsModal(); }));
    rock.alive.reset();
    rock.host->shutdown();
}

}  // namespace
}  // namespace kv6::test
