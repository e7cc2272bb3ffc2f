// The TRIGGER page's sample pane as the real editor feeds it over a real processor and
// a library index of the test's own kits: its lists hold the index's kits of the
// lane's category (ranked against the lane's kit, favourites marked, a new publication
// followed), a row loads into the lane through the editor's kit load and previews
// through the processor's preview player, and the pane's library page, folders, lane
// description and drum lookup are the editor's.
#include "ClockHubEnv.h"
#include "RealEditorFixture.h"
#include "support/MessagePump.h"
#include "support/ProcessorAccess.h"
#include "../../audio/sources/KitFixtures.h"

#include "audio/preview/PreviewPlayer.h"
#include "library/hub/LibraryServices.h"
#include "processor/block/BlockRender.h"
#include "processor/shared/SharedServices.h"
#include "runtime/DiagLog.h"
#include "ui/edit/samples/SamplePaneLists.h"
#include "ui/editor/SamplePaneHooks.h"
#include "ui/editor/hooks/EditPageAdapter.h"
#include "ui/library/SamplePaneParts.h"
#include "ui/shell/Shell.h"

#include <algorithm>
#include <cmath>

namespace kv6::test {
namespace {

constexpr double kPaneRate = 48000.0;

struct LibraryKit {
    const char* name;
    lib::DrumType type;
    double descriptorOffset;  // from the reference descriptor; < 0: no descriptor
    std::uint8_t provenance = 0;
};

// Kicks first: "Ref Kick" is what lane 0 gets, "Zulu Kick" sounds nearly like it,
// "Alpha Kick" not at all; one kit fails its publisher's check and one has no drum.
const LibraryKit kLibrary[] = {
    {"Alpha Kick", lib::DrumType::Kick, 2.0},
    {"Ref Kick", lib::DrumType::Kick, 0.0},
    {"Zulu Kick", lib::DrumType::Kick, 0.05},
    {"Forged Kick", lib::DrumType::Kick, -1.0, 4},
    {"Crack Snare", lib::DrumType::Snare, -1.0},
    {"Tight Hat", lib::DrumType::Hat, -1.0},
    {"Floor Tom", lib::DrumType::Tom, -1.0},
    {"Wide Crash", lib::DrumType::Cymbal, -1.0},
    {"Mystery Hit", lib::DrumType::None, -1.0},
};

class SamplePaneFeed : public RealEditorFixture {
protected:
    juce::File kits;
    std::shared_ptr<core::LibraryIndexHub> hub;
    std::map<std::string, std::string> pathOf;  // kit name to file
    ui::edit::SamplePane* pane = nullptr;
    ui::edit::EditView* view = nullptr;

    void SetUp() override
    {
        WidgetTest::SetUp();
        openEditor(kPaneRate, 256);
        if (editor == nullptr)
            return;
        kits = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("pane-kits");
        kits.deleteRecursively();
        kits.createDirectory();
        auto* page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
        ASSERT_NE(page, nullptr);
        view = &page->view;
        pane = view->samplePane.get();
        hub = std::make_shared<core::LibraryIndexHub>(kits.getChildFile("library.kvidx").getFullPathName().toStdString(),
                                                      kits.getChildFile("library.kvfav").getFullPathName().toStdString(),
                                                      clockOnlyHubEnv());
        std::vector<lib::IndexRecord> records;
        std::uint8_t id = 1;
        for (const LibraryKit& k : kLibrary)
            records.push_back(recordOf(k, id++));
        publish(std::move(records), 1);
        editor->library.links.hub = hub;
    }
    void TearDown() override
    {
        RealEditorFixture::TearDown();
        hub.reset();
    }
    lib::IndexRecord recordOf(const LibraryKit& k, std::uint8_t id)
    {
        KitSpec spec;
        spec.rows.push_back(KitRow{1, 1, 1, toneAudio(4800, 1, 0.5, 48000, id)});
        lib::IndexRecord r;
        r.path = writeKit(spec, kits.getChildFile(std::string(k.name) + ".zem").getFullPathName().toStdString());
        pathOf[k.name] = r.path;
        r.name = k.name;
        r.drumType = k.type;
        r.provenance = k.provenance;
        r.digest.fill(0);
        r.digest[0] = id;
        if (k.descriptorOffset >= 0.0) {
            r.hasDescriptor = true;
            for (std::size_t i = 0; i < r.descriptor.size(); ++i)
                r.descriptor[i] = 0.5 + k.descriptorOffset * (i % 2 == 0 ? 1.0 : 0.5);
        }
        return r;
    }
    void publish(std::vector<lib::IndexRecord> records, std::uint64_t generation)
    {
        publishIndex(*hub, std::move(records), generation, [&](auto& h) {
            h.locations = {kits.getFullPathName().toStdString()};
            h.locationStates = {1};
            h.locationCounts = {{0, 0}};
            h.rowsId = generation;
        });
    }
    ui::edit::IndexListModel& match() { return *pane->matchModel; }
    // The ranked list lists the library's model, which the sample list feed fills on its
    // worker: the list once it lists at least the match model's rows, else null.
    ui::library::panes::RankedPane* rankedOnceListed()
    {
        auto* parts = dynamic_cast<ui::library::SamplePaneParts*>(pane->getProperties()["kv6LibraryPanes"].getObject());
        if (parts == nullptr)
            return nullptr;
        const auto n = static_cast<int>(match().rows.size());
        auto& list = parts->rankedList;
        return pumpUntil([&] { return n > 0 && list.rowCount() >= n; }, 10000) ? &list : nullptr;
    }
    ui::edit::IndexListModel& browse() { return *pane->browseModel; }
    // The page selects a lane; the pane follows it and takes the editor's new index.
    void showLane(int lane)
    {
        view->model.selectLane(lane);
        view->refreshFromModel();
        editor->syncSamplePaneIndex();
    }
    static std::vector<std::string> names(const ui::edit::IndexListModel& m)
    {
        std::vector<std::string> out;
        for (const auto& row : m.rows)
            out.push_back(row.name);
        return out;
    }
};

TEST_F(SamplePaneFeed, EachLaneListsTheIndexsUsableKitsOfItsCategory)
{
    struct Case {
        int lane;
        std::vector<std::string> rows;  // by name: nothing ranks them yet
    };
    const Case cases[] = {
        {0, {"Alpha Kick", "Ref Kick", "Zulu Kick"}},
        {1, {"Crack Snare"}},
        {2, {"Tight Hat", "Wide Crash"}},  // the cymbals category holds the hi-hats
        {3, {"Floor Tom"}},
        {4, {"Tight Hat", "Wide Crash"}},
        {5, {"Tight Hat", "Wide Crash"}},
    };
    for (const Case& c : cases) {
        showLane(c.lane);
        EXPECT_EQ(pane->laneShown, c.lane);
        EXPECT_EQ(names(match()), c.rows) << "lane " << c.lane;
        EXPECT_EQ(names(browse()), c.rows) << "lane " << c.lane;
        EXPECT_EQ(match().drumClass(), c.lane);
    }
    // The category selector lists another drum, whose rows load as its first lane's.
    showLane(1);
    pane->categories.onChange(0);
    EXPECT_EQ(names(match()), (std::vector<std::string>{"Alpha Kick", "Ref Kick", "Zulu Kick"}));
    EXPECT_EQ(match().drumClass(), 0);
}

// The shell's Up and Down keys on the TRIGGER page reach the pane's ranked list through
// the page; the selection stays within the rows.
TEST_F(SamplePaneFeed, UpAndDownOnTheTriggerPageStepTheRankedList)
{
    showLane(0);
    ASSERT_EQ(match().rows.size(), 3u);
    auto* list = rankedOnceListed();
    ASSERT_NE(list, nullptr);
    const int n = list->rowCount();
    auto& shell = *editor->getShell();
    const auto key = [&](int code) { ASSERT_TRUE(shell.keyPressed(juce::KeyPress(code))); };
    // The map's model follows the list's selection wherever it lists the row.
    const auto matchFollows = [&] {
        const std::string path = list->rowAt(list->selectedIndex()).path;
        const auto& rows = match().rows;
        const auto at = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.path == path; });
        return at == rows.end() || match().selectedRow == static_cast<int>(at - rows.begin());
    };
    for (int i = 0; i <= n; ++i)
        key(juce::KeyPress::upKey);
    EXPECT_EQ(list->selectedIndex(), 0);
    EXPECT_TRUE(matchFollows());
    key(juce::KeyPress::downKey);
    EXPECT_EQ(list->selectedIndex(), 1);
    EXPECT_TRUE(matchFollows());
    for (int i = 0; i <= n; ++i)
        key(juce::KeyPress::downKey);
    EXPECT_EQ(list->selectedIndex(), n - 1);
    key(juce::KeyPress::upKey);
    EXPECT_EQ(list->selectedIndex(), n - 2);
    EXPECT_TRUE(matchFollows());
}

// A press on the page's ranked list reaches the log as the edit page's list (id 0).
TEST_F(SamplePaneFeed, APressOnTheRankedListIsLoggedAsTheEditPagesList)
{
    showLane(0);
    ASSERT_EQ(match().rows.size(), 3u);
    auto* listed = rankedOnceListed();
    ASSERT_NE(listed, nullptr);
    auto& list = *listed;
    list.setBounds(0, 0, 300, 400);
    const auto at = list.rowBox(1).getCentre().toFloat();
    list.mouseDown(mouseAt(list, at));
    list.mouseUp(mouseAt(list, at));
    const auto logged = [](const std::string& prefix) {
        auto& store = diag::logStore();
        const std::lock_guard<std::mutex> lock(store.mutex);
        for (auto it = store.recent.rbegin(); it != store.recent.rend(); ++it)
            if (it->text.find(prefix) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(logged("D 0x0778 0 0 1 1 ")) << "no press line of list 0 on row 1";
    ASSERT_TRUE(pumpUntil([&] { return logged("D 0x0779 0 "); }, 5000)) << "no follow-up line";
}

TEST_F(SamplePaneFeed, TheListsRankAgainstTheLanesKitAndFollowANewIndex)
{
    loadInto(0, pathOf["Ref Kick"]);
    showLane(1);
    showLane(0);
    // The pane asked the editor for the lane's kit: its path and its file's identity.
    EXPECT_EQ(match().reference.path, pathOf["Ref Kick"]);
    EXPECT_TRUE(match().reference.fileId.has_value());
    // No drum is recorded on the lane: the list ranks against the lane's kit.
    const std::vector<std::string> ranked{"Ref Kick", "Zulu Kick", "Alpha Kick"};
    ASSERT_TRUE(pumpUntil([&] { return names(match()) == ranked; }, 10000)) << testing::PrintToString(names(match()));
    EXPECT_GE(match().rows[0].score, match().rows[1].score);
    EXPECT_GE(match().rows[1].score, match().rows[2].score);
    EXPECT_GE(match().rows[2].score, 0.0);
    EXPECT_EQ(match().rankedScores().size(), 3u);
    // Another kit on the lane: the lists rank against it, and against the first again.
    loadInto(0, pathOf["Alpha Kick"]);
    showLane(1);
    showLane(0);
    const std::vector<std::string> againstAlpha{"Alpha Kick", "Zulu Kick", "Ref Kick"};
    ASSERT_TRUE(pumpUntil([&] { return names(match()) == againstAlpha; }, 10000)) << testing::PrintToString(names(match()));
    loadInto(0, pathOf["Ref Kick"]);
    showLane(1);
    showLane(0);
    ASSERT_TRUE(pumpUntil([&] { return names(match()) == ranked; }, 10000)) << testing::PrintToString(names(match()));

    // A new publication: a kick added and the near one gone; the list follows at the
    // editor's next poll, still ranked.
    std::vector<lib::IndexRecord> records;
    std::uint8_t id = 1;
    for (const LibraryKit& k : kLibrary) {
        lib::IndexRecord r = recordOf(k, id++);
        if (std::string(k.name) != "Zulu Kick")
            records.push_back(std::move(r));
    }
    records.push_back(recordOf({"Near Kick", lib::DrumType::Kick, 0.02}, 40));
    publish(std::move(records), 2);
    EXPECT_EQ(names(match()), (std::vector<std::string>{"Ref Kick", "Zulu Kick", "Alpha Kick"}));
    editor->timerCallback();
    const std::vector<std::string> followed{"Ref Kick", "Near Kick", "Alpha Kick"};
    EXPECT_TRUE(pumpUntil([&] { return names(match()) == followed; }, 10000)) << testing::PrintToString(names(match()));
}

// A row clicked on the ranked list is the one that loads, though the index publishes a
// new kit between the click and its load and the match model ranks its rows again (the
// row under its kept index is then another kit).
TEST_F(SamplePaneFeed, AClickedRowLoadsThoughTheListsRankAgainBeforeItsLoad)
{
    loadInto(0, pathOf["Ref Kick"]);
    showLane(1);
    showLane(0);
    const std::vector<std::string> ranked{"Ref Kick", "Zulu Kick", "Alpha Kick"};
    ASSERT_TRUE(pumpUntil([&] { return names(match()) == ranked; }, 10000)) << testing::PrintToString(names(match()));
    auto* listed = rankedOnceListed();
    ASSERT_NE(listed, nullptr);
    auto& list = *listed;
    list.setBounds(0, 0, 300, 400);
    int zulu = -1;
    for (int i = 0; i < list.rowCount(); ++i)
        if (list.rowAt(i).path == pathOf["Zulu Kick"])
            zulu = i;
    ASSERT_GE(zulu, 0);
    const auto at = list.rowBox(zulu).getCentre().toFloat();
    list.mouseDown(mouseAt(list, at));
    list.mouseUp(mouseAt(list, at));
    ASSERT_EQ(list.selectedIndex(), zulu);
    ASSERT_EQ(match().rows[static_cast<std::size_t>(match().selectedRow)].path, pathOf["Zulu Kick"]);

    // Before the load: a kick near the lane's kit is published and ranks second.
    std::vector<lib::IndexRecord> records;
    std::uint8_t id = 1;
    for (const LibraryKit& k : kLibrary)
        records.push_back(recordOf(k, id++));
    records.push_back(recordOf({"Near Kick", lib::DrumType::Kick, 0.02}, 40));
    publish(std::move(records), 2);
    editor->timerCallback();
    EXPECT_EQ(list.rowAt(list.selectedIndex()).path, pathOf["Zulu Kick"]) << "the list's selection moved before its load";
    ASSERT_TRUE(pumpUntil([&] { return match().rows.size() == 4u && editor->laneLoadInFlight[0] == 0 &&
                                       lanePath(0) != pathOf["Ref Kick"]; },
                          10000))
        << testing::PrintToString(names(match()));
    EXPECT_EQ(lanePath(0), pathOf["Zulu Kick"]);
    EXPECT_EQ(list.rowAt(list.selectedIndex()).path, pathOf["Zulu Kick"]);
    EXPECT_EQ(match().rows[static_cast<std::size_t>(match().selectedRow)].path, pathOf["Zulu Kick"])
        << testing::PrintToString(names(match()));
}

TEST_F(SamplePaneFeed, FavouritesComeFromTheHub)
{
    hub->favorites.set(fmt::Hash16{3}, lib::FavEntry{true, {}});  // "Zulu Kick"
    showLane(0);
    for (const auto& row : match().rows)
        EXPECT_EQ(row.favourite, row.name == "Zulu Kick") << row.name;
    match().favouritesOnly = true;
    match().refresh(false);
    EXPECT_EQ(names(match()), (std::vector<std::string>{"Zulu Kick"}));
}

TEST_F(SamplePaneFeed, ARowLoadsIntoItsLaneAsADroppedKitDoes)
{
    setInputMode(2);  // Kit: every lane keeps its own kit
    showLane(1);
    ASSERT_EQ(match().rows.size(), 1u);
    ASSERT_TRUE(match().loadEntry);
    match().loadEntry(match().drumClass(), match().rows[0].path, -1);
    EXPECT_EQ(editor->laneLoadInFlight[1], 1);  // through the editor's user load
    ASSERT_TRUE(pumpUntil([&] { return editor->laneLoadInFlight[1] == 0; }));
    EXPECT_EQ(lanePath(1), pathOf["Crack Snare"]);
    EXPECT_EQ(editor->getNotice(), nullptr);
    EXPECT_EQ(logLinesWith("D 0x0708 1 0 0 0 | Crack Snare.zem").size(), 1u);

    // Under the KICK category a row goes to the kick lane, beside the snare lane's kit.
    pane->categories.onChange(0);
    match().loadEntry(match().drumClass(), pathOf["Zulu Kick"], -1);
    ASSERT_TRUE(pumpUntil([&] { return editor->laneLoadInFlight[0] == 0 && !lanePath(0).empty(); }));
    EXPECT_EQ(lanePath(0), pathOf["Zulu Kick"]);
    EXPECT_EQ(lanePath(1), pathOf["Crack Snare"]);

    // A file that is no kit loads nothing and says so; the lane keeps what it had.
    const juce::File bogus = kits.getChildFile("Broken.zem");
    ASSERT_TRUE(bogus.replaceWithText("not a kit"));
    match().loadEntry(0, bogus.getFullPathName().toStdString(), -1);
    ASSERT_TRUE(pumpUntil([&] { return editor->laneLoadInFlight[0] == 0 && editor->getNotice() != nullptr; }));
    EXPECT_EQ(lanePath(0), pathOf["Zulu Kick"]);
}

TEST_F(SamplePaneFeed, APreviewPlaysThroughTheProcessorsPreviewPlayer)
{
    showLane(0);
    lib::PreviewPlayer& player = processor->sharedServices().previewPlayer;
    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    render::mixPreviewIntoOutput(ProcessorAccess::blocks(*processor), buffer);  // the audio side runs
    ASSERT_TRUE(match().previewEntry);
    match().previewEntry(match().drumClass(), pathOf["Alpha Kick"]);
    EXPECT_EQ(logLinesWith("D 0x0707 1 -1").size(), 1u) << player.lastError();
    lib::PreviewPlayer::ClipSnapshot clip;
    player.clipSnapshot(clip);
    ASSERT_NE(clip.clip, nullptr);
    EXPECT_EQ(clip.frames, 4800u);  // the kit's one sample, at the session's rate
    // The processor's block mixes it into its output.
    buffer.clear();
    render::mixPreviewIntoOutput(ProcessorAccess::blocks(*processor), buffer);
    EXPECT_GT(buffer.getMagnitude(0, 0, 256), 0.01f);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR(buffer.getSample(0, i), clip.samples[i] * clip.gain, 1e-6f) << i;

    // What cannot play tells the user in the editor's notice.
    match().previewEntry(0, kits.getChildFile("Gone.zem").getFullPathName().toStdString());
    ASSERT_NE(editor->getNotice(), nullptr);
    EXPECT_EQ(editor->getNotice()->title, "Preview unavailable");
}

TEST_F(SamplePaneFeed, ThePanesLibraryPageFoldersAndDrumLookupAreTheEditors)
{
    auto& state = editor->getShell()->viewState;
    pane->tabs.onChange(1);
    EXPECT_EQ(state.libraryPageName, "browser");
    EXPECT_EQ(pane->pageName(), "browser");
    pane->tabs.onChange(0);
    EXPECT_EQ(state.libraryPageName, "map");
    ASSERT_TRUE(pane->libraryPage);
    state.setLibraryPage("community");
    EXPECT_EQ(pane->libraryPage(), "community");

    ASSERT_TRUE(pane->library.libraryFolders);
    EXPECT_EQ(pane->library.libraryFolders(), std::vector<juce::String>{kits.getFullPathName()});

    showLane(0);
    ASSERT_TRUE(pane->onResolveDrumType);
    juce::Component source;
    EXPECT_EQ(pane->onResolveDrumType({pathOf["Tight Hat"], 0, 5, "Tight Hat"}, source), 2);
    EXPECT_EQ(pane->onResolveDrumType({pathOf["Floor Tom"], 0, 5, "Floor Tom"}, source), 3);
    EXPECT_EQ(pane->onResolveDrumType({"", 0, 5, ""}, source), 5);
}

// A first start with kits already in the user's kit folder (where the starter kits are
// written) and no library index yet: the editor gives the processor's library hub that
// folder and has it scanned, so the pane's MATCH list holds the folder's kits of the
// lane's drum and BROWSE opens the folder; without that both stayed empty.
class FirstStartSamplePane : public RealEditorFixture {};

TEST_F(FirstStartSamplePane, ListsTheKitsAlreadyInTheUsersKitFolderAndBrowsesIt)
{
    const juce::File starter = ui::library::userZemFolder().getChildFile("Starter kits");
    ASSERT_TRUE(starter.createDirectory());
    std::vector<std::string> written;
    for (const char* name : {"Pearl Snare", "Brass Snare"}) {
        KitSpec spec;
        spec.rows.push_back(KitRow{1, 1, 1, toneAudio(4410, 1, 0.5, 44100, static_cast<std::uint32_t>(written.size() + 1))});
        written.push_back(writeKit(spec, starter.getChildFile(juce::String(name) + ".zem").getFullPathName().toStdString()));
    }
    openEditor(kPaneRate, 256);
    ASSERT_NE(editor, nullptr);
    auto* page = dynamic_cast<EditPageAdapter*>(editor->getShell()->workspace.editView.get());
    ASSERT_NE(page, nullptr);
    ui::edit::EditView& view = page->view;
    ui::edit::SamplePane& pane = *view.samplePane;
    ASSERT_NE(pane.library.fileBrowser, nullptr);
    EXPECT_EQ(pane.library.fileBrowser->folder, ui::library::userZemFolder().getFullPathName());

    // The snare lane lists both snares once the hub's scan is published and the editor's
    // poll has taken it.
    view.model.selectLane(1);
    view.refreshFromModel();
    const auto listed = [&pane] {
        std::vector<std::string> out;
        for (const auto& row : pane.matchModel->rows)
            out.push_back(row.path);
        std::sort(out.begin(), out.end());
        return out;
    };
    std::sort(written.begin(), written.end());
    ASSERT_TRUE(pumpUntil([&] {
        editor->syncSamplePaneIndex();
        return listed() == written;
    }, 60000)) << pane.matchModel->rows.size() << " rows";
    EXPECT_EQ(pane.laneShown, 1);
}

}  // namespace
}  // namespace kv6::test
