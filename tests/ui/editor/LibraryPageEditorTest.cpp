// The library side of the real editor over the real processor: each editor follows a
// new index through its own client of the processor's index hub (with two editors open
// both rebuild their lists, and once one is closed the other still does while the
// closed one hears nothing), and a drum group chosen on the LIBRARY page lists that
// group's kits without selecting a lane in the hit editor.
#include "RealEditorFixture.h"
#include "audio/LogLines.h"
#include "support/MessagePump.h"

#include "library/hub/LibraryServices.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "processor/host/HostIdentity.h"
#include "processor/shared/SharedServices.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/library/LibraryPageView.h"
#include "ui/library/SamplePaneParts.h"
#include "ui/library/LibraryViewModel.h"
#include "ui/library/SessionFeed.h"

namespace kv6::test {
namespace {

// A list feed that counts the rebuilds its editor asks for.
struct SharedCountingFeed : ui::library::LibrarySessionFeed {
    std::shared_ptr<int> rebuilds = std::make_shared<int>(0);
    void rebuild(ui::library::LibraryViewModel&) override { ++*rebuilds; }
};

class EditorLibrarySide : public RealEditorFixture {
protected:
    ui::library::LibraryViewModel firstModel, secondModel;

    // The editor's main list feed replaced by a counting one; its count.
    static std::shared_ptr<int> countRebuilds(Kolvaren6AudioProcessorEditor& e, ui::library::LibraryViewModel& model)
    {
        auto feed = std::make_unique<SharedCountingFeed>();
        auto count = feed->rebuilds;
        e.library.pageListFeed = std::move(feed);
        e.library.links.pageListModel = &model;
        return count;
    }
    ui::library::LibraryPageView* page = nullptr;
    EditPageAdapter* edit = nullptr;
    // The editor with its LIBRARY page and its edit page.
    void openPages()
    {
        openEditor(48000.0, 256);
        ASSERT_NE(editor, nullptr);
        page = editor->libraryPageView();
        edit = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
        ASSERT_NE(page, nullptr);
        ASSERT_NE(edit, nullptr);
    }
    // New library locations: the hub publishes them and tells every client.
    static void moveLocations(core::LibraryIndexHub& hub, const std::string& name)
    {
        const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name);
        folder.createDirectory();
        hub.core->setLibraryLocations({folder.getFullPathName().toStdString()}, nullptr);
    }
};

TEST_F(EditorLibrarySide, TwoEditorsBothFollowAndAClosedOneHearsNothing)
{
    openEditor(48000.0, 256);
    ASSERT_NE(editor, nullptr);
    const auto hub = processor->sharedServices().libraryHub;
    ASSERT_NE(hub, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return hub->core->indexLoaded.load(); }, 20000));
    std::unique_ptr<juce::AudioProcessorEditor> secondMade(createKolvarenEditor(*processor));
    auto* second = dynamic_cast<Kolvaren6AudioProcessorEditor*>(secondMade.get());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(editor->hubAttachment, nullptr);
    ASSERT_NE(second->hubAttachment, nullptr);
    EXPECT_NE(editor->hubAttachment->client, second->hubAttachment->client);
    // Without their ticks (which rebuild on a new index too) only the hub's word counts.
    editor->stopTimer();
    second->stopTimer();
    const auto first = countRebuilds(*editor, firstModel);
    const auto other = countRebuilds(*second, secondModel);
    pumpFor(200);
    *first = *other = 0;

    moveLocations(*hub, "published-a");
    ASSERT_TRUE(pumpUntil([&] { return *first > 0 && *other > 0; }, 10000)) << *first << " " << *other;

    // The second editor closes (its feed, and with it the count, lives on here).
    const auto closedCount = other;
    second->library.links.pageListModel = nullptr;
    secondMade.reset();
    *first = 0;
    *closedCount = 0;
    moveLocations(*hub, "published-b");
    ASSERT_TRUE(pumpUntil([&] { return *first > 0; }, 10000));
    pumpFor(200);
    EXPECT_EQ(*closedCount, 0);
    editor->library.links.pageListModel = nullptr;
}

TEST_F(EditorLibrarySide, ADrumGroupChosenOnThePageListsItsKitsAndSelectsNoLane)
{
    ASSERT_NO_FATAL_FAILURE(openPages());
    edit->view.model.selectLane(1);
    page->refresh();
    // TOMS, CYMBALS, KICK, and SNARE: the page lists the group; the hit editor keeps
    // the snare lane, and the page the lane it follows.
    for (const int group : {2, 3, 0, 1}) {
        page->categoryGroup.onChange(group);
        EXPECT_EQ(page->categoryGroup.selected, group);
        EXPECT_EQ(page->mainModel.shownClass(), group);
        EXPECT_EQ(edit->view.model.selectedLane, 1) << group;
        EXPECT_EQ(page->followedLane(), 1) << group;
    }
}

// The page's ranked list runs on the editor's page list model: it loads through the
// editor's hooks, and the page's favourites-only chip and search text reach it.
TEST_F(EditorLibrarySide, ThePageRankedListRunsOnTheLibraryModel)
{
    ASSERT_NO_FATAL_FAILURE(openPages());
    ui::library::LibraryViewModel* model = page->attachedLibrary();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(static_cast<ui::shell::LibraryViewModel*>(model), page->models[0]);
    EXPECT_TRUE(model->loadRow) << "its rows load through the editor";
    for (const bool on : {true, false}) {
        page->toggleFavouritesOnly();
        EXPECT_EQ(model->favouritesOnly, on);
    }
    page->searchBox.onTextChanged("snare");
    EXPECT_EQ(model->searchText, "snare");
}

// The page's browse map draws the editor's own map model: fed by the page's map feed,
// following the library lane, loading and previewing through the editor, and let go of
// by the page (its callback too).
TEST_F(EditorLibrarySide, ThePageBrowseMapDrawsTheEditorsOwnMapModel)
{
    ASSERT_NO_FATAL_FAILURE(openPages());
    ui::library::LibraryViewModel* model = editor->library.links.pageMapModel;
    ASSERT_NE(model, nullptr) << "the editor makes the page's map model";
    EXPECT_EQ(model, editor->library.ownedPageMapModel.get());
    EXPECT_EQ(static_cast<ui::shell::LibraryViewModel*>(model), page->models[1]);
    EXPECT_EQ(page->browseMap.library, model);
    EXPECT_NE(model, page->attachedLibrary());
    EXPECT_NE(model, editor->library.links.sampleMapModel);
    EXPECT_TRUE(model->loadRow && model->previewRow) << "its dots load and preview through the editor";
    // Its feed fills it when the library's feeds are rebuilt.
    auto feed = std::make_unique<SharedCountingFeed>();
    const auto rebuilds = feed->rebuilds;
    editor->library.pageMapFeed = std::move(feed);
    editor->library.rebuildLibraryFeeds();
    EXPECT_GE(*rebuilds, 1);
    // It follows the library lane, and its changes repaint the map.
    editor->setLibraryLane(1);
    EXPECT_EQ(model->currentClass, 1u);
    ASSERT_TRUE(static_cast<bool>(model->onChanged));
    // Let go of: no callback of the page is left on it, and the map draws its list again.
    page->attachMapModel(nullptr);
    EXPECT_FALSE(static_cast<bool>(model->onChanged));
    EXPECT_EQ(page->browseMap.library, nullptr);
    EXPECT_EQ(page->models[1], nullptr);
    page->attachMapModel(model);
    EXPECT_EQ(page->browseMap.library, model);
}

// The page's two library models mirror the sample pane's, each with its counterpart: a
// refresh of either copies its class, filters and search into the other.
TEST_F(EditorLibrarySide, ThePagesLibraryModelsMirrorTheSamplePanes)
{
    ASSERT_NO_FATAL_FAILURE(openPages());
    auto& links = editor->library.links;
    ASSERT_NE(links.pageListModel, nullptr);
    ASSERT_NE(links.sampleListModel, nullptr);
    ASSERT_NE(links.pageMapModel, nullptr);
    ASSERT_NE(links.sampleMapModel, nullptr);
    EXPECT_EQ(links.pageListModel->partner, links.sampleListModel);
    EXPECT_EQ(links.sampleListModel->partner, links.pageListModel);
    EXPECT_EQ(links.pageMapModel->partner, links.sampleMapModel);
    EXPECT_EQ(links.sampleMapModel->partner, links.pageMapModel);
    EXPECT_EQ(links.pageListModel->currentClass, links.sampleListModel->currentClass);
    ui::library::LibraryViewModel& page = *links.pageListModel;
    ui::library::LibraryViewModel& pane = *links.sampleListModel;
    page.searchText = "snare";
    page.refresh(false, false);
    EXPECT_EQ(pane.searchText, "snare");
    pane.searchText.clear();
    pane.currentClass = 1;
    pane.refresh(false, false);
    EXPECT_EQ(page.searchText, "");
    EXPECT_EQ(page.currentClass, 1u);
    links.pageMapModel->searchText = "tom";
    links.pageMapModel->refresh(false, false);
    EXPECT_EQ(links.sampleMapModel->searchText, "tom");
}

// The tag chips and the heatmap switch are the app's settings: the crash lane's chip
// narrows the ranked list by the cymbal tags and is stored under "cymbal", the switch
// colours the category group while the map does not, follows the sample pane's switch,
// and the next editor starts with what was stored.
TEST_F(EditorLibrarySide, TagChipsAndTheHeatmapSwitchAreStoredAndRestored)
{
    ASSERT_NO_FATAL_FAILURE(openPages());
    juce::PropertySet* settings = editor->getShell()->viewState.settings;
    ASSERT_NE(settings, nullptr);
    ui::library::LibraryViewModel* model = page->attachedLibrary();
    ASSERT_NE(model, nullptr);
    const auto click = [](juce::Button& b) {
        b.setToggleState(!b.getToggleState(), juce::dontSendNotification);
        b.onClick();
    };
    edit->view.model.selectLane(5);
    page->refresh();
    ASSERT_EQ(model->currentClass, 5u);
    EXPECT_EQ(page->tagSlot(), 4) << "the crash takes the cymbals' slot";
    EXPECT_EQ(page->tagChips[0]->getButtonText(), "PINGY");
    EXPECT_TRUE(page->tagChips[0]->isVisible());
    click(*page->tagChips[1]);
    EXPECT_EQ(model->filterBits[4], 2u);
    EXPECT_EQ(settings->getIntValue("ui.library.chips.cymbal"), 2);
    EXPECT_TRUE(page->tagChips[1]->getToggleState());
    // Only the type's own kits with the tag pass.
    ui::library::ZemEntry tagged, plain;
    tagged.stemBits = 2;
    plain.stemBits = 1;
    EXPECT_TRUE(model->passesFilters(tagged, 5));
    EXPECT_FALSE(model->passesFilters(plain, 5));
    page->mainModel.setViewMode("browser");
    EXPECT_FALSE(page->tagChips[1]->isVisible()) << "MATCH only";
    page->mainModel.setViewMode("map");

    ASSERT_NE(page->mainMap.heatmapToggle, nullptr);
    juce::Button& heat = *page->mainMap.heatmapToggle;
    EXPECT_EQ(heat.getParentComponent(), &page->mainMap);
    EXPECT_EQ(heat.getBounds(), juce::Rectangle<int>(page->mainMap.getWidth() - 126, 12, 34, 34));
    EXPECT_TRUE(page->mainMap.heatmap);
    EXPECT_FALSE(page->categoryGroup.onColors(1).has_value()) << "plain while the heatmap is on";
    click(heat);
    EXPECT_FALSE(page->mainMap.heatmap);
    EXPECT_FALSE(settings->getBoolValue("ui.library.mapHeatmap", true));
    EXPECT_TRUE(page->categoryGroup.onColors(1).has_value());
    EXPECT_FALSE(edit->view.samplePane->heatmapOn) << "the sample pane's switch followed";
    // The sample pane's switch back on: the page's map and switch follow.
    edit->view.samplePane->setHeatmap(true);
    EXPECT_TRUE(heat.getToggleState());
    EXPECT_TRUE(page->mainMap.heatmap);
    edit->view.samplePane->setHeatmap(false);

    // The next editor reads both back.
    std::unique_ptr<juce::AudioProcessorEditor> secondMade(createKolvarenEditor(*processor));
    auto* second = dynamic_cast<Kolvaren6AudioProcessorEditor*>(secondMade.get());
    ASSERT_NE(second, nullptr);
    ui::library::LibraryPageView* next = second->libraryPageView();
    ASSERT_NE(next, nullptr);
    ASSERT_NE(next->attachedLibrary(), nullptr);
    EXPECT_EQ(next->attachedLibrary()->filterBits[4], 2u);
    // The TRIGGER page's list too: its next reveal mirrors its filters into the page's.
    ASSERT_NE(second->library.links.sampleListModel, nullptr);
    EXPECT_EQ(second->library.links.sampleListModel->filterBits[4], 2u);
    EXPECT_FALSE(next->mainMap.heatmap);
    ASSERT_NE(next->mainMap.heatmapToggle, nullptr);
    EXPECT_FALSE(next->mainMap.heatmapToggle->getToggleState());
}

// Both browsers can bring the page's browser to a folder; the folder is remembered and
// the next editor's page opens there. A path that is no folder moves nothing.
TEST_F(EditorLibrarySide, TheBrowsedFolderIsRememberedAndTheNextEditorOpensThere)
{
    ASSERT_NO_FATAL_FAILURE(openPages());
    auto* parts = editor->samplePaneParts();
    ASSERT_NE(parts, nullptr);
    ASSERT_TRUE(page->fileBrowser.openFolder);
    ASSERT_TRUE(parts->fileBrowser.openFolder);
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("kept place");
    ASSERT_TRUE(folder.createDirectory());
    parts->fileBrowser.openFolder(folder.getFullPathName());
    EXPECT_EQ(page->fileBrowser.folder, folder.getFullPathName());
    EXPECT_EQ(page->browsePath, folder.getFullPathName());
    EXPECT_EQ(editor->getShell()->viewState.getText("ui.library.browsePath"), folder.getFullPathName());
    for (const juce::File& bad : {folder.getChildFile("gone"), juce::File()}) {
        page->fileBrowser.openFolder(bad.getFullPathName());
        EXPECT_EQ(page->fileBrowser.folder, folder.getFullPathName()) << bad.getFullPathName();
    }
    // The write waits for the next save of the settings.
    auto* file = dynamic_cast<juce::PropertiesFile*>(editor->getShell()->viewState.settings);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->save());
    std::unique_ptr<juce::AudioProcessorEditor> secondMade(createKolvarenEditor(*processor));
    auto* second = dynamic_cast<Kolvaren6AudioProcessorEditor*>(secondMade.get());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->libraryPageView(), nullptr);
    EXPECT_EQ(second->libraryPageView()->fileBrowser.folder, folder.getFullPathName());
}

// The browse models (the maps beside the browsers) note what they load on the page's
// list model, so the list marks it as loaded; the match models load without a note.
TEST_F(EditorLibrarySide, TheBrowseModelsNoteTheirLoadsOnThePagesList)
{
    ASSERT_NO_FATAL_FAILURE(openPages());
    ui::library::LibraryViewModel* model = page->attachedLibrary();
    ASSERT_NE(model, nullptr);
    const std::string missing =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("none.zem").getFullPathName().toStdString();
    struct Case {
        ui::edit::IndexListModel* list;
        int lane;
        bool noted;
    };
    model->loadedRef.reset();
    for (const Case& c : {Case{&page->mainModel, 1, false}, Case{edit->view.samplePane->matchModel.get(), 2, false},
                          Case{&page->secondModel, 9, true}, Case{edit->view.samplePane->browseModel.get(), 3, true}}) {
        ASSERT_TRUE(c.list->loadEntry);
        c.list->loadEntry(c.lane, missing, -1);
        pumpFor(50);
        EXPECT_EQ(model->loadedRef.has_value(), c.noted) << c.lane;
        if (c.noted && model->loadedRef) {
            EXPECT_EQ(model->loadedRef->path, missing);
            EXPECT_EQ(model->loadedRef->drumClass, std::clamp(c.lane, 0, 5));
        }
        model->loadedRef.reset();
    }
    EXPECT_TRUE(lanePath(5).empty()) << "a kit that is not there loads nowhere";
}

// A listed host (a REAPER named through the host seam, none runs on Linux) is noted
// once per processor, with its version text when it gives one; an ARA instance is not.
TEST_F(EditorLibrarySide, AListedHostIsNotedOncePerProcessorWithItsVersion)
{
    host::setHostIdentityOverride(host::HostIdentity{"Reaper", "/opt/REAPER/reaper", true});
    struct Restore {
        ~Restore() { host::setHostIdentityOverride(std::nullopt); }
    } restore;
    ASSERT_NO_FATAL_FAILURE(openPages());
    std::unique_ptr<juce::AudioProcessorEditor> secondMade(createKolvarenEditor(*processor));
    ASSERT_NE(secondMade, nullptr);
    auto lines = logLinesWith(" 0x0420 ");
    ASSERT_EQ(lines.size(), 1u) << "once per processor";
    EXPECT_NE(lines[0].find(" -1 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Reaper"), std::string::npos) << lines[0];
    secondMade.reset();
    struct Other {
        bool ara;
        const char* (*version)();
        size_t lines;
    };
    const char* (*const v7)() = [] { return "7.12/linux-x86_64"; };
    for (const Other& o : {Other{true, v7, 1u}, Other{false, v7, 2u}}) {
        Kolvaren6AudioProcessor other;
        other.prepareToPlay(48000.0, 256);
        other.hostAdapters().araBound = o.ara;
        other.hostAdapters().reaperFunctions.getAppVersion.store(o.version);
        std::unique_ptr<juce::AudioProcessorEditor> made(createKolvarenEditor(other));
        made.reset();
        other.hostAdapters().araBound = false;  // no ARA document to release
        other.releaseResources();
        lines = logLinesWith(" 0x0420 ");
        EXPECT_EQ(lines.size(), o.lines) << o.ara;
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("Reaper 7.12/linux-x86_64"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" 7 "), std::string::npos) << lines[1];
}

// Both file browsers get the six favourites, Edit ZEM and deleted-files hooks; a file
// the index does not list counts as no favourite, and so does an empty selection.
TEST_F(EditorLibrarySide, BothFileBrowsersGetTheirFavouriteEditAndDeleteHooks)
{
    ASSERT_NO_FATAL_FAILURE(openPages());
    auto* parts = dynamic_cast<ui::library::SamplePaneParts*>(
        edit->view.samplePane->getProperties()["kv6LibraryPanes"].getObject());
    ASSERT_NE(parts, nullptr);
    const juce::File loose = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("loose.wav");
    loose.replaceWithText("x");
    for (ui::library::FileBrowserPane* browser : {&page->fileBrowser, &parts->fileBrowser}) {
        EXPECT_TRUE(browser->listFavorites && browser->countFavorites && browser->onEditZem &&
                    browser->onAddFavorites && browser->onRemoveFavorites && browser->onFilesTrashed);
        EXPECT_EQ(browser->countFavorites({}), 0u);
        EXPECT_EQ(browser->countFavorites({loose}), 0u);
    }
    EXPECT_TRUE(page->rankedPane.onEditZem && page->rankedPane.onShareZem && page->rankedPane.onFilesTrashed &&
                page->rankedPane.onTrace);
    EXPECT_EQ(page->rankedPane.traceId, 1);
    EXPECT_TRUE(parts->rankedList.onEditZem && parts->rankedList.onShareZem && parts->rankedList.onFilesTrashed &&
                parts->rankedList.onTrace);
    EXPECT_EQ(parts->rankedList.traceId, 0);
    // The bring-up logged where the library is: no old single-folder setting here.
    const auto logged = [](const std::string& prefix) {
        auto& store = diag::logStore();
        const std::lock_guard<std::mutex> lock(store.mutex);
        return std::any_of(store.recent.begin(), store.recent.end(),
                           [&](const auto& e) { return e.text.find(prefix) != std::string::npos; });
    };
    EXPECT_TRUE(logged("D 0x0702 0 "));
}

// A new index reaches both folder browsers: the LIBRARY page's and the sample pane's
// offer the same library locations, the hub's new folder among them.
TEST_F(EditorLibrarySide, ANewIndexGivesBothFileBrowsersTheLibraryLocations)
{
    const juce::File kits = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("browsed-a");
    ASSERT_NO_FATAL_FAILURE(openPages());
    auto* parts = dynamic_cast<ui::library::SamplePaneParts*>(
        edit->view.samplePane->getProperties()["kv6LibraryPanes"].getObject());
    ASSERT_NE(parts, nullptr);
    const auto hub = processor->sharedServices().libraryHub;
    ASSERT_NE(hub, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return hub->core->indexLoaded.load(); }, 20000));
    const auto offers = [&](const ui::library::FileBrowserPane& browser) {
        return std::any_of(browser.locations.begin(), browser.locations.end(), [&](const auto& l) {
            return juce::File(l.path) == kits && l.name == "browsed-a";
        });
    };
    moveLocations(*hub, "browsed-a");
    ASSERT_TRUE(pumpUntil([&] { return offers(page->fileBrowser) && offers(parts->fileBrowser); }, 10000))
        << page->fileBrowser.locations.size() << " " << parts->fileBrowser.locations.size();
    EXPECT_EQ(page->fileBrowser.locations, parts->fileBrowser.locations);
}

// The import runner's progress shows in the page's import banner, laid out 64 px high
// below the page's top; its STOP reaches the editor's stop hook, and an import that
// ended takes the banner away again. The shell's own trace lines reach the log.
TEST_F(EditorLibrarySide, TheImportBannerShowsTheRunnersProgressAndStops)
{
    ASSERT_NO_FATAL_FAILURE(openPages());
    page->setSize(1480, 920);
    ASSERT_TRUE(page->onStopImport) << "the banner's STOP has the editor's stop hook";
    EXPECT_FALSE(page->importBanner.isVisible());

    core::ImportRunner::ProgressView running;
    running.running = true;
    running.total = 4;
    running.done = 1;
    running.imported = 1;
    editor->showImportProgress(running);
    ASSERT_TRUE(page->importBanner.isVisible());
    EXPECT_EQ(page->importBanner.state.title, "Importing zems");
    EXPECT_EQ(page->importBanner.state.detail, "Imported 1 of 4 zems so far.");
    EXPECT_FLOAT_EQ(page->importBanner.state.progress, 0.25f);
    EXPECT_TRUE(page->importBanner.primaryButton.isVisible());
    EXPECT_EQ(page->importBanner.primaryButton.getButtonText(), "STOP");
    EXPECT_EQ(page->importBanner.getBounds(), page->layoutFor(1480, 920).importBanner);
    EXPECT_EQ(page->importBanner.getHeight(), 64);
    EXPECT_GE(page->layoutFor(1480, 920).header.getY(), page->importBanner.getBottom() + 12);

    int stops = 0;
    page->onStopImport = [&] { ++stops; };
    page->importBanner.primaryButton.triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return stops == 1; }));

    // Stopping: the text says so and the button goes.
    running.stopRequested = true;
    editor->showImportProgress(running);
    EXPECT_EQ(page->importBanner.state.detail, "Stopping after the current zem.");
    EXPECT_FALSE(page->importBanner.primaryButton.isVisible());

    editor->showImportProgress({});
    EXPECT_FALSE(page->importBanner.isVisible());
    EXPECT_TRUE(page->layoutFor(1480, 920).importBanner.isEmpty());

    ASSERT_TRUE(editor->getShell()->logLine);
    editor->getShell()->logLine("D 0x0830 9 shell trace");
    auto& store = diag::logStore();
    const std::lock_guard<std::mutex> lock(store.mutex);
    EXPECT_TRUE(std::any_of(store.recent.begin(), store.recent.end(),
                            [](const auto& e) { return e.text.find("D 0x0830 9 shell trace") != std::string::npos; }));
}

}  // namespace
}  // namespace kv6::test
