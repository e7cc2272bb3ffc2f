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

}  // namespace
}  // namespace kv6::ui::library::feed_files_tests
