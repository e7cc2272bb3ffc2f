// What the editor asks the processor, answered by the real processor: the strip swaps,
// the focus hand-over (by itself and through the editor's poll), the tom routes and
// hi-hat ladder after a kit lands, the ladder cut order of a panel write, the keep mark
// of a kit written into the audio cache, and a favourite's saved lane settings.
#include "ClockHubEnv.h"
#include "RealEditorFixture.h"

#include "../../audio/LogLines.h"
#include "../../audio/sources/KitFixtures.h"
#include "analysis/map/signal/TomSplitFit.h"
#include "audio/sources/AudioFileCache.h"
#include "library/core/FileDigests.h"
#include "library/hub/LibraryServices.h"
#include "processor/Kolvaren6AudioProcessor.h"
#include "runtime/Paths.h"
#include "state/kitload/ZemLoads.h"
#include "ui/community/ShareService.h"
#include "ui/editor/kits/LaneSettingsPayload.h"
#include "ui/shell/ZemEntry.h"

#include <atomic>
#include <fstream>
#include <thread>
#include <iostream>

namespace kv6::test {
namespace {

class EditorAnswers : public RealEditorFixture {
protected:
    juce::File kits;

    void SetUp() override
    {
        WidgetTest::SetUp();
        openEditor(48000.0, 256);
        if (editor == nullptr)
            return;
        kits = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("answer-kits");
        kits.deleteRecursively();
        kits.createDirectory();
    }
    // A kit whose rows play the named articulations (one row each).
    std::string writeNamedKit(const juce::File& file, const std::vector<std::string>& names)
    {
        KitSpec spec;
        spec.articulations.clear();
        for (std::size_t i = 0; i < names.size(); ++i) {
            spec.articulations.emplace_back(i + 1, names[i]);
            spec.rows.push_back(KitRow{1, i + 1, 1, toneAudio(2000, 1, 0.5, 48000, static_cast<std::uint32_t>(i + 3))});
        }
        return writeKit(spec, file.getFullPathName().toStdString());
    }
    std::string plainKit(const char* name) { return writeNamedKit(kits.getChildFile(name), {"Center"}); }
    // The input mode applied the way the poll applies it.
    void switchMode(int index)
    {
        setInputMode(index);
        const juce::ScopedLock lock(processor->getCallbackLock());
        processor->preparationRoom().pollInputMode();
    }
    int appliedMode() { return processor->preparationRoom().inputMode.appliedInputMode; }
    bool hasKit(int lane) const { return road->laneKit(lane).hasPath; }
    std::array<bool, 6> kitLanes() const
    {
        std::array<bool, 6> out{};
        for (int l = 0; l < 6; ++l)
            out[static_cast<std::size_t>(l)] = hasKit(l);
        return out;
    }
    // A user load through the editor, waited for.
    void userLoad(int lane, const std::string& path)
    {
        editor->performUserLoad(lane, path, std::nullopt, {}, nullptr, std::nullopt);
        ASSERT_TRUE(pumpUntil([&] { return editor->laneLoadInFlight[static_cast<std::size_t>(lane)] == 0; }));
        ASSERT_EQ(lanePath(lane), path);
    }
    ui::edit::EditViewModel& model() { return editor->getShell()->workspace.editView->model(); }
};

TEST_F(EditorAnswers, StripSwapsCountModeFamilyChangesAndTheFocusIsNeverLocked)
{
    const std::uint64_t base = processor->modeStripSwapCount();
    EXPECT_FALSE(processor->focusLocked());
    struct Row {
        int mode;
        std::uint64_t swaps;
    };
    // Live and Drum share one strip: only a move into or out of Kit swaps.
    const Row rows[] = {{0, 0}, {2, 1}, {1, 2}, {0, 2}, {2, 3}};
    for (const Row& r : rows) {
        switchMode(r.mode);
        EXPECT_EQ(processor->modeStripSwapCount() - base, r.swaps) << r.mode;
        EXPECT_FALSE(processor->focusLocked());
    }
}

// The shell's two late queries read the processor: its pending flag's bit 0 (clear
// from construction) and the link's ducking flag.
TEST_F(EditorAnswers, ThePendingFlagAndTheReceivingLightReadTheProcessor)
{
    auto* shell = editor->getShell();
    ASSERT_TRUE(static_cast<bool>(shell->pendingFlagQuery));
    ASSERT_TRUE(static_cast<bool>(shell->duckingReceiving));
    EXPECT_EQ(processor->pendingFlag, 0);
    EXPECT_FALSE(shell->pendingFlagQuery());
    for (const std::uint8_t flag : {1, 2, 3}) {
        processor->pendingFlag = flag;
        EXPECT_EQ(shell->pendingFlagQuery(), (flag & 1) != 0) << int(flag);
    }
    auto& ducked = processor->engineRoom().renderEngine.triggerLink.duckReceiving;
    EXPECT_FALSE(shell->duckingReceiving());
    ducked.store(1);
    EXPECT_TRUE(shell->duckingReceiving());
    ducked.store(0);
    EXPECT_FALSE(shell->duckingReceiving());
}

TEST_F(EditorAnswers, HandOverFocusMovesTheInputLaneAndItsKitOnlyOutsideKitModeAndBetweenTwoRealLanes)
{
    const std::string kit = plainKit("Focus.zem");
    struct Row {
        int from, to;
        bool moves;
    };
    const Row rows[] = {{1, 4, true}, {-1, 4, false}, {1, 6, false}, {1, 1, false}, {6, 1, false}};
    for (const int mode : {0, 1, 2}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " " << r.from << " -> " << r.to);
            switchMode(mode);
            for (int l = 0; l < 6; ++l)
                if (hasKit(l))
                    road->unloadOtherLanes();
            loadInto(1, kit);
            if (mode == 2)
                loadInto(4, kit);
            const int focusBefore = processor->focusLane();
            const auto kitsBefore = kitLanes();
            const int modeBefore = appliedMode();
            if (mode != 2) {
                ASSERT_EQ(focusBefore, 1);  // a user load takes the input lane along
            }
            processor->handOverFocus(r.from, r.to);
            const bool moves = r.moves && mode != 2;
            EXPECT_EQ(processor->focusLane(), moves ? r.to : focusBefore);
            EXPECT_EQ(appliedMode(), modeBefore);
            if (moves) {
                // The new focus lane is the input's and plays its kit; the old one has none.
                std::array<bool, 6> only{};
                only[static_cast<std::size_t>(r.to)] = true;
                EXPECT_EQ(kitLanes(), only);
            } else {
                EXPECT_EQ(kitLanes(), kitsBefore);
            }
        }
    }
}

TEST_F(EditorAnswers, TheEditorsPollHandsTheFocusToTheShownLaneInAPerLaneModeOnly)
{
    const std::string kit = plainKit("Shown.zem");
    switchMode(0);
    loadInto(1, kit);
    editor->timerCallback();
    ASSERT_EQ(processor->focusLane(), 1);
    ASSERT_EQ(model().selectedLane, 1);  // the page follows the focus lane
    editor->scout.autoLoadedLane[1] = true;

    model().selectedLane = 3;
    editor->timerCallback();
    EXPECT_EQ(processor->focusLane(), 3);
    EXPECT_TRUE(hasKit(3)) << "the shown lane took the input and not its kit";
    EXPECT_FALSE(hasKit(1));
    EXPECT_FALSE(editor->scout.autoLoadedLane[1]);
    EXPECT_EQ(appliedMode(), 0);

    // Kit mode: every lane keeps its kit and nothing is handed over.
    switchMode(2);
    editor->timerCallback();
    loadInto(1, kit);
    loadInto(4, kit);
    const int focus = processor->focusLane();
    editor->scout.autoLoadedLane[1] = true;
    model().selectedLane = focus == 5 ? 4 : 5;
    editor->timerCallback();
    EXPECT_EQ(processor->focusLane(), focus);
    EXPECT_TRUE(hasKit(1));
    EXPECT_TRUE(hasKit(4));
    EXPECT_TRUE(editor->scout.autoLoadedLane[1]);
}

TEST_F(EditorAnswers, AKitOnTheTomsOrHiHatLaneIsRoutedOnceAndRaisesItsRequest)
{
    // The test reads the requests itself: the editor's own tick, firing while a load is
    // waited for, would take them first.
    editor->stopTimer();
    switchMode(2);
    editor->timerCallback();
    const std::string toms = writeNamedKit(kits.getChildFile("Toms.zem"), {"Rack 1", "Rack 2", "Floor 1"});
    const std::string hats = writeNamedKit(kits.getChildFile("Hats.zem"), {"Open", "Closed", "Half"});
    const std::string plain = plainKit("Kick.zem");
    // Whatever the construction left pending.
    processor->takeTomRouteRequest();
    processor->takeHatLadderRequest();

    struct Row {
        int lane;
        const std::string* path;
        std::size_t tomLines, hatLines;
    };
    const Row rows[] = {{3, &toms, 1, 0}, {2, &hats, 0, 1}, {0, &plain, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.lane);
        diag::testhooks::reset();
        userLoad(r.lane, *r.path);
        // The in-flight mark can drop before the load answers (a mode switch still settling):
        // wait for the load's own answer.
        ASSERT_TRUE(pumpUntil([&] { return !logLinesWith("D 0x0708 " + std::to_string(r.lane) + " 0").empty(); }));
        EXPECT_EQ(logLinesWith("D 0x0822").size(), r.tomLines);
        EXPECT_EQ(logLinesWith("D 0x0823").size(), r.hatLines);
        // The landing raised the lane's request; a read clears it.
        EXPECT_EQ(processor->takeTomRouteRequest(), r.lane == 3 ? 3 : 0);
        EXPECT_EQ(processor->takeHatLadderRequest(), r.lane == 2 ? 3 : 0);
        EXPECT_EQ(processor->takeTomRouteRequest(), 0);
        EXPECT_EQ(processor->takeHatLadderRequest(), 0);
    }
    EXPECT_EQ(processor->classKitTables().tomKitLandings, 1u);
    EXPECT_EQ(processor->classKitTables().hatKitLandings, 1u);
    model().refreshPanelState();
    const auto routes = model().panels.lanes[3].zoneArticulation;
    EXPECT_NE(routes, (std::array<std::uint8_t, 4>{}));

    // The kit editor rewrote the toms kit: the lane reloads it and the routes are
    // proposed again from a clean lane, once.
    for (int band = 0; band < 4; ++band)
        model().setPanelField(3, 17, band, 0.0f);  // field 17: a band's route
    model().refreshPanelState();
    ASSERT_EQ(model().panels.lanes[3].zoneArticulation, (std::array<std::uint8_t, 4>{}));
    diag::testhooks::reset();
    editor->kitFileWritten(3, toms);
    EXPECT_EQ(logLinesWith("D 0x0822").size(), 1u);
    EXPECT_EQ(processor->takeTomRouteRequest(), 3);

    // A toms kit without articulation names of its own: its routes stay, no line.
    const std::string single = plainKit("One Tom.zem");
    diag::testhooks::reset();
    model().refreshPanelState();
    const auto before = model().panels.lanes[3].zoneArticulation;
    userLoad(3, single);
    model().refreshPanelState();
    EXPECT_TRUE(logLinesWith("D 0x0822").empty());
    EXPECT_EQ(model().panels.lanes[3].zoneArticulation, before);
}

// A tom split fit that moves the splits changes the tom table and asks for the routes
// again with the fit's reason; a fit that moves nothing, or none made, asks nothing.
TEST_F(EditorAnswers, AMovedTomSplitFitRaisesTheTomRequest)
{
    processor->takeTomRouteRequest();
    processor->takeHatLadderRequest();
    detect::TomSplitFit fit;
    fit.ok = 1;
    fit.clusterCount = 4;
    fit.splitsHz = {100.0f, 150.0f, 240.0f};
    road->applyTomSplitFit(fit, 5);
    EXPECT_EQ(processor->takeTomRouteRequest(), 5);
    EXPECT_EQ(processor->takeHatLadderRequest(), 0);
    EXPECT_EQ(processor->classKitTables().tomSplits, (std::array<float, 3>{100.0f, 150.0f, 240.0f}));
    road->applyTomSplitFit(fit, 5);  // the same splits again
    EXPECT_EQ(processor->takeTomRouteRequest(), 0);
    fit.ok = 0;
    fit.splitsHz = {90.0f, 130.0f, 200.0f};
    road->applyTomSplitFit(fit, 5);
    EXPECT_EQ(processor->takeTomRouteRequest(), 0);
    EXPECT_EQ(processor->classKitTables().tomSplits, (std::array<float, 3>{100.0f, 150.0f, 240.0f}));
}

TEST_F(EditorAnswers, ALadderCutWrittenPastItsNeighbourIsPutBackInOrder)
{
    // Field 18 is a ladder cut (index 0..14), in percent.
    model().setPanelField(2, 18, 0, 20.0f);
    model().setPanelField(2, 18, 1, 40.0f);
    model().setPanelField(2, 18, 0, 80.0f);
    model().refreshPanelState();
    const auto& cuts = model().panels.lanes[2].ladderCuts;
    EXPECT_EQ(cuts[0], 40);
    EXPECT_EQ(cuts[1], 80);
    // Out of range is no cut at all, and the zero keeps its place.
    model().setPanelField(2, 18, 0, 150.0f);
    model().setPanelField(2, 18, 3, 10.0f);
    model().refreshPanelState();
    EXPECT_EQ(cuts[0], 0);
    EXPECT_EQ(cuts[1], 10);
    EXPECT_EQ(cuts[3], 80);
}

class StandalonePollLock : public RealEditorFixture {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        openEditor(48000.0, 256, false, juce::AudioProcessor::wrapperType_Standalone);
    }
};

// The shell's standalone poll while the audio side holds the callback lock: it returns
// at once and the input mode waits for a later poll.
TEST_F(StandalonePollLock, ThePollNeverWaitsForTheCallbackLock)
{
    auto& refresh = editor->getShell()->refreshStandalone;
    ASSERT_TRUE(static_cast<bool>(refresh));
    const int before = processor->preparationRoom().inputMode.appliedInputMode;
    ASSERT_NE(before, 2);
    setInputMode(2);
    std::atomic<bool> held{false};
    juce::WaitableEvent release;
    std::thread holder([&] {
        const juce::ScopedLock lock(processor->getCallbackLock());
        held = true;
        release.wait(5000);  // a poll that waited would stall until here
    });
    while (!held)
        std::this_thread::yield();
    const double start = juce::Time::getMillisecondCounterHiRes();
    refresh();
    const double took = juce::Time::getMillisecondCounterHiRes() - start;
    const int during = processor->preparationRoom().inputMode.appliedInputMode;
    release.signal();
    holder.join();
    EXPECT_LT(took, 2000.0);
    EXPECT_EQ(during, before);
    refresh();
    EXPECT_EQ(processor->preparationRoom().inputMode.appliedInputMode, 2);
}

class EditorAnswersWithHub : public EditorAnswers {
protected:
    std::shared_ptr<core::LibraryIndexHub> hub;

    void SetUp() override
    {
        EditorAnswers::SetUp();
        if (editor == nullptr)
            return;
        const std::string folder = kits.getFullPathName().toStdString();
        hub = std::make_shared<core::LibraryIndexHub>(core::pathJoin(folder, "library.kvidx"),
                                                      core::pathJoin(folder, "library.kvfav"), clockOnlyHubEnv());
        editor->library.links.hub = hub;
    }
    void TearDown() override
    {
        if (editor != nullptr)
            editor->library.links.hub = nullptr;
        EditorAnswers::TearDown();
        hub.reset();
    }
    std::vector<std::string> reindexQueue()
    {
        const std::lock_guard<std::mutex> lock(hub->core->mutex);
        return hub->core->reindexQueue;
    }
};

// The share service's index lookup: a file's record by its path as given or made
// absolute, none outside the index or before any publication.
TEST_F(EditorAnswersWithHub, TheShareServiceFindsAFilesIndexRecordByItsAbsolutePath)
{
    ASSERT_NE(editor->shareService, nullptr);
    const auto& find = editor->shareService->env.findIndexRecord;
    ASSERT_TRUE(find != nullptr);
    EXPECT_FALSE(find("/lib/Snare.zem").has_value());
    lib::IndexRecord snare, kick;
    snare.path = "/lib/Snare.zem";
    kick.path = core::pathAbsolute("rel/Kick.zem");
    publishIndex(*hub, {snare, kick}, 1, [](auto&) {});
    ASSERT_TRUE(find("/lib/Snare.zem").has_value());
    EXPECT_EQ(find("/lib/Snare.zem")->path, "/lib/Snare.zem");
    ASSERT_TRUE(find("rel/Kick.zem").has_value());
    EXPECT_EQ(find("rel/Kick.zem")->path, kick.path);
    EXPECT_FALSE(find("/lib/Other.zem").has_value());
    EXPECT_FALSE(find("").has_value());
}

TEST_F(EditorAnswersWithHub, AKitSavedIntoTheAudioCacheIsKeptAndReindexedOnce)
{
    const std::string cache = core::AudioFileCache::cacheFolder();
    ASSERT_TRUE(juce::File(cache).createDirectory());
    const std::string cached = writeNamedKit(juce::File(cache).getChildFile("Snare-4c2.zem"), {"Center"});
    const std::string elsewhere = plainKit("Snare.zem");
    loadInto(1, cached);
    editor->kitFileWritten(1, cached);
    EXPECT_TRUE(juce::File(cached + ".keep").existsAsFile());
    EXPECT_EQ(reindexQueue(), std::vector<std::string>{cached});

    editor->kitFileWritten(1, elsewhere);
    EXPECT_FALSE(juce::File(elsewhere + ".keep").exists());
    EXPECT_EQ(reindexQueue(), (std::vector<std::string>{cached, elsewhere}));

    // No path, a folder, a kit not in the cache: no marker, nothing breaks.
    editor->kitFileWritten(1, "");
    EXPECT_EQ(reindexQueue().size(), 2u);
    editor->kitFileWritten(1, cache);
    EXPECT_FALSE(juce::File(cache + ".keep").exists());
    EXPECT_EQ(lanePath(1), cached);
}

TEST_F(EditorAnswersWithHub, AFavouriteRowLoadsWithItsSavedLaneSettings)
{
    std::vector<std::string> names;
    for (int i = 1; i <= 16; ++i)
        names.push_back("Hit " + std::to_string(i));
    const std::string kit = writeNamedKit(kits.getChildFile("Favourite.zem"), names);
    const auto digest = lib::quickFileDigest(kit);
    ASSERT_TRUE(digest);
    const auto payloadWith = [](float art) {
        core::favorites::LaneSettings s;
        s.strip.present = true;
        s.strip.values.push_back({"art.sel", art});
        return core::favorites::encodeLaneSettings(s);
    };
    std::vector<std::uint8_t> damaged = payloadWith(3.0f);
    damaged.resize(damaged.size() - 2);
    std::vector<std::uint8_t> versionTwo = payloadWith(3.0f);
    versionTwo[0] = 2;
    struct Row {
        const char* what;
        bool loaded, favourite, recall;
        std::vector<std::uint8_t> payload;
        bool settings;
        unsigned long long articulation;  // with settings
        bool id;
    };
    const Row rows[] = {
        {"saved settings", true, true, true, payloadWith(5.7f), true, 5, true},
        {"capped at 16", true, true, true, payloadWith(40.0f), true, 16, true},
        {"below 2 is 1", true, true, true, payloadWith(1.5f), true, 1, true},
        {"favourites not loaded", false, true, true, payloadWith(5.0f), false, 0, false},
        {"recall off", true, true, false, payloadWith(5.0f), false, 0, false},
        {"not a favourite", true, false, true, payloadWith(5.0f), false, 0, false},
        {"empty payload", true, true, true, {}, false, 0, true},
        {"4,097 bytes", true, true, true, std::vector<std::uint8_t>(4097, 1), false, 0, true},
        {"version 2", true, true, true, versionTwo, false, 0, true},
        {"damaged", true, true, true, damaged, false, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        hub->favorites = {};
        lib::FavEntry entry;
        entry.favorite = r.favourite;
        entry.settings = r.payload;
        if (r.favourite)
            hub->favorites.set(digest.value(), entry);
        else
            hub->favorites.entries.push_back({digest.value(), entry});  // as a file may hold it
        ASSERT_EQ(hub->favorites.find(digest.value()).favorite, r.favourite);
        hub->favoritesLoaded = r.loaded;
        editor->library.favouriteTracks[0] = {};
        ui::library::ZemEntry row;
        row.path = kit;
        diag::testhooks::reset();
        editor->loadListRow(0, row, r.recall);
        ASSERT_TRUE(pumpUntil([&] { return editor->laneLoadInFlight[0] == 0; }));
        ASSERT_EQ(lanePath(0), kit);
        // The favourite id rides with the load whatever its payload held.
        EXPECT_EQ(editor->library.favouriteTracks[0].tracked, r.id);
        if (r.settings) {
            EXPECT_EQ(road->laneKit(0).articulation, static_cast<int>(r.articulation));
        }
    }
}

}  // namespace
}  // namespace kv6::test
