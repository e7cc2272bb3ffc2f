// The feed on real files: a folder of generated snare recordings and two snare kits,
// scanned by the library index hub, scored by the lane scoring worker against a
// generated snare hit, and ranked into the model's snare rows by the feed's worker.
// Before the fixtures: its "physical" is the library's, not the fixtures' namespace.
#include "../../library/ResamplerInstalled.h"
#include "SnareFolder.h"

#include "audio/sources/AudioFiles.h"
#include "library/hub/LibraryServices.h"
#include "runtime/DiagLog.h"
#include "library/similarity/ScoringWorkers.h"
#include "ui/library/LibraryScoring.h"
#include "ui/library/LibraryViewModel.h"
#include "ui/library/SessionFeed.h"

#include "../../library/SnareKit.h"
#include "support/DrumWav.h"
#include "support/MessagePump.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kv6::ui::library::feed_files_tests {
namespace {

TEST(LibraryFeedFiles, AScannedAndScoredFolderFillsTheSnareLaneInScoreOrderWithMapPoints)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const test::library::ResamplerInstalled resampler;  // the kits' measurement resamples
    const std::string dir = test::makeTempDir("feedfiles");
    const std::string folder = dir + "/Samples";
    // Six snares of six different drums; the query is another take of drum 2.
    ASSERT_TRUE(test::library::writeSnareFolder(folder));
    test::library::writeKit(folder + "/Snare Kit A.zem", test::library::snareKit(2));
    test::library::writeKit(folder + "/Snare Kit B.zem", test::library::snareKit(3, 4800, true));

    auto hub = test::library::audioReadingHub(dir);
    auto client = hub->attach();
    lib::IndexSnapshot snapshot;
    {
        const std::lock_guard<std::mutex> lock(client->mutex);
        client->callback = [&snapshot](const lib::IndexSnapshot& s) { snapshot = s; };
    }
    hub->core->setLibraryLocations({folder}, client);
    hub->core->requestScan(folder, false);
    const auto snares = [&snapshot] {
        int n = 0;
        if (snapshot.records != nullptr)
            for (const auto& r : *snapshot.records)
                n += r.drumType == lib::DrumType::Snare && r.hasDescriptor ? 1 : 0;
        return n;
    };
    const auto describe = [&snapshot] {
        std::string out;
        if (snapshot.records != nullptr)
            for (const auto& r : *snapshot.records)
                out += r.name + " type " + std::to_string(static_cast<int>(r.drumType)) + " descriptor " +
                       std::to_string(r.hasDescriptor) + " kind " + std::to_string(r.sourceKind) + "; ";
        return out;
    };
    ASSERT_TRUE(test::pumpUntil([&] { return snares() >= 8; }, 30000))
        << describe() << [] {
               std::string lines;
               auto& store = diag::logStore();
               const std::lock_guard<std::mutex> lock(store.mutex);
               for (const auto& e : store.recent)
                   lines += e.text;
               return lines;
           }();

    lib::LaneScoringWorker scoring;
    physical::QueryAudio query;
    query.samples = test::physical::synthHit(1, 2, 7);
    scoring.post(1, 1, 0, snapshot, query, "", 0);
    ASSERT_TRUE(scoring.waitIdle(std::chrono::seconds(120)));
    const auto matches = scoring.resultFor(1);
    ASSERT_NE(matches, nullptr);
    ASSERT_FALSE(matches->entries.empty());

    LibraryViewModel model;
    int changed = 0;
    model.onChanged = [&changed] { ++changed; };
    LibrarySessionFeed feed;
    feed.builder = std::make_shared<LibraryFeedBuilder>(
        [](std::function<void()> f) { juce::MessageManager::callAsync(std::move(f)); });
    feed.hooks.indexSnapshot = [&snapshot] { return snapshot; };
    feed.hooks.laneScores = [&matches](int lane) { return lane == 1 ? matches : nullptr; };
    bool applied = false;
    feed.onApplied = [&applied](LibraryViewModel&) { applied = true; };
    feed.rebuild(model);
    ASSERT_TRUE(test::pumpUntil([&] { return applied; }, 60000));
    EXPECT_EQ(changed, 1);

    const auto& rows = model.rows[1];
    ASSERT_GE(rows.size(), 6u);
    std::vector<std::string> ranked;
    int last = 101;
    for (const ZemEntry& e : rows) {
        if (e.matchPercent < 0)
            continue;
        EXPECT_LE(e.matchPercent, last) << e.name;  // best first
        last = e.matchPercent;
        EXPECT_TRUE(e.hasMapPos) << e.name;
        EXPECT_TRUE(std::isfinite(e.mapPos.x) && std::isfinite(e.mapPos.y)) << e.name;
        ranked.push_back(e.name);
    }
    ASSERT_GE(ranked.size(), 6u);
    EXPECT_EQ(ranked.front(), "snare 2");  // the query's own drum
    // Every recording is listed once and the kits too.
    for (int family = 0; family < 6; ++family)
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                                [&](const ZemEntry& e) { return e.name == "snare " + std::to_string(family); }),
                  1)
            << family;
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const ZemEntry& e) { return e.path.find("Kit A") != std::string::npos; }));
    model.currentClass = 1;
    model.visibleDirty = true;
    EXPECT_EQ(model.visibleRowAt(0)->name, "snare 2");
    hub->detach(client);
}

// The editor's tick and the scoring workers over the same scanned folder: a lane job on
// the board (the lane's kit is a recording of the index) reaches the lane worker and its
// answer comes back onto the board, ranked by that recording; the feed cache's request
// reaches the first browse worker and its answer, the whole library on the map, comes
// back for that key and those rows; a reset forgets both.
TEST(LibraryFeedFiles, TheTicksHandOverBringsTheWorkersAnswersBackForTheirRequests)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const test::library::ResamplerInstalled resampler;
    test::library::SnareScan scan;
    ASSERT_TRUE(test::library::startSnareScan(test::makeTempDir("feedscoring"), scan));
    auto& hub = scan.hub;
    auto& client = scan.client;
    const auto measured = [&hub] { return test::library::measuredSnares(*hub); };
    ASSERT_TRUE(test::pumpUntil([&] { return measured() >= 6; }, 60000)) << measured();
    const lib::IndexSnapshot snapshot = hub->latestSnapshot();
    std::string kit;
    for (const auto& r : *snapshot.records)
        if (r.name == "snare 2")
            kit = r.path;
    ASSERT_FALSE(kit.empty());

    LibraryScoring scoring;
    LaneMatchBoard board;
    {
        const std::lock_guard<std::mutex> lock(board.mutex);
        auto& request = board.requests[1];
        request.hasKey = true;
        request.key = 77;
        request.baseKey = 70;
        request.job = LaneMatchBoard::Job{1, 77, snapshot, std::nullopt, kit, 0};
    }
    // Handed over at once; the answer comes with this or a later hand-over.
    const bool answeredAtOnce = scoring.serviceBoard(board);
    EXPECT_FALSE(board.requests[1].job.has_value());
    ASSERT_TRUE(scoring.lane->waitIdle(std::chrono::seconds(120)));
    EXPECT_TRUE(answeredAtOnce || scoring.serviceBoard(board));
    EXPECT_FALSE(scoring.serviceBoard(board));  // the same answer is taken once
    EXPECT_EQ(board.requests[1].resultKey, 77u);
    EXPECT_EQ(board.resultGeneration, 1u);
    EXPECT_TRUE(laneMatchesReady(board, 1, 70));
    const auto matches = board.matchesOf(1);
    ASSERT_NE(matches, nullptr);
    ASSERT_FALSE(matches->entries.empty());
    // Without recorded audio only the loaded sample is compared: its own file best.
    const auto best = std::max_element(matches->entries.begin(), matches->entries.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(best->path, kit) << best->second;
    EXPECT_EQ(board.matchesOf(0), nullptr);         // no lane asked

    FeedCache cache;
    const auto rows = std::shared_ptr<const std::vector<lib::IndexRecord>>(snapshot.records);
    requestFeedRebuild(cache, 91, rows, std::nullopt, 1, 5);
    const bool mappedAtOnce = scoring.serviceFeedCache(cache);
    EXPECT_TRUE(scoring.browseStarted());
    ASSERT_TRUE(scoring.browse->waitIdle(std::chrono::seconds(120)));
    ASSERT_TRUE(mappedAtOnce || scoring.serviceFeedCache(cache));
    {
        const std::lock_guard<std::mutex> lock(cache.mutex);
        ASSERT_TRUE(cache.hasResultKey);
        EXPECT_EQ(cache.resultKey, 91u);
        EXPECT_EQ(cache.resultRowsId, 5u);
    }
    const auto map = scoring.browseResult();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->requestKey, 91u);
    EXPECT_GE(map->points.size(), 6u);  // every measured recording placed
    // The editor drops the cache's answer on a new index; the same key again gets it back.
    resetSharedCache(cache);
    requestFeedRebuild(cache, 91, rows, std::nullopt, 1, 5);
    EXPECT_TRUE(scoring.serviceFeedCache(cache));
    // A request for other rows is not answered with the old result.
    requestFeedRebuild(cache, 92, rows, std::nullopt, 1, 6);
    const bool tookNew = scoring.serviceFeedCache(cache);
    {
        const std::lock_guard<std::mutex> lock(cache.mutex);
        EXPECT_EQ(cache.resultKey, tookNew ? 92u : 91u);
    }
    scoring.reset();
    EXPECT_EQ(scoring.laneMatches(1), nullptr);
    EXPECT_EQ(scoring.browseResult(), nullptr);
    EXPECT_FALSE(scoring.browseStarted());
    hub->detach(client);
}

}  // namespace
}  // namespace kv6::ui::library::feed_files_tests
