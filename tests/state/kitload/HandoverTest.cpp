// The hand-over between decode and apply: map snapshots, retries after map and
// rate changes, and the refusal that reaches its caller. Kits written by the kit
// writer, the real one-thread pool and a pumped message loop.
#include <gtest/gtest.h>

#include "KitApplySupport.h"

#include <optional>

namespace kv6::state {
namespace {

using test::ApplyRig;
using test::pumpFor;
using test::pumpUntil;
using test::writeFixtureKit;

// Hits on lane 1 of map state 0, with profiles in the session's store.
void seedLaneHits(map::MapSession& s, int lane)
{
    std::vector<float> profile(map::kProfileLength, 0.25f);
    for (std::int64_t frame : {1000, 2000, 900000}) {
        map::MapHit h;
        h.frame = frame;
        h.lane = static_cast<std::uint8_t>(lane);
        h.class3 = 9;
        h.profileId = s.profileStore.add(lane, frame, profile.data());
        s.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits.push_back(h);
    }
}

TEST(KitHandover, SnapshotKeepsProfilesInsideTheWindows)
{
    const std::string kit = writeFixtureKit(kv6::test::makeTempDir("snap"), "k.zem", 2);
    ApplyRig r;
    seedLaneHits(r.session, 0);
    core::SourceBuild source = core::AudioFileCache::acquireSource(44100.0, kit);
    ASSERT_NE(source.instrument, nullptr) << source.error;
    source.instrument->selection.valid = 1;
    // Input lane 0's map goes to lane 3 in the copy; the session's map stays.
    const std::shared_ptr<Ga6> snap =
        r.road->snapshotMapForHandover(source.instrument.get(), 0, 3, 0, 20, {0, 0});
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->articulation, 16);
    EXPECT_EQ(snap->mapState.lanePresent, (std::array<std::uint8_t, 6>{0, 0, 0, 1, 0, 0}));
    const auto& hits = snap->mapState.lanes[3].hits;
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_NE(hits[0].profileId, 0);
    EXPECT_NE(hits[1].profileId, 0);
    EXPECT_EQ(hits[2].profileId, 0);  // frame 900,000 lies past window A
    EXPECT_EQ(hits[0].class3, 0u);
    EXPECT_NE(snap->profileStore.samplesOf(hits[0].profileId, 3, 1000), nullptr);
    EXPECT_EQ(r.session.mapStates[0].lanes[0].hits.size(), 3u);
    EXPECT_EQ(r.session.mapStates[0].lanes[0].hits[0].class3, 9u);

    // No snapshot without hits on the source lane, or while the session holds its runs.
    EXPECT_EQ(r.road->snapshotMapForHandover(source.instrument.get(), 2, 3, 0, 0, {0, 0}), nullptr);
    r.session.holdRuns = 1;
    EXPECT_EQ(r.road->snapshotMapForHandover(source.instrument.get(), 0, 3, 0, 0, {0, 0}), nullptr);
}

TEST(KitHandover, MapChangesRetryThreeTimesThenApplyWithoutTheSnapshot)
{
    const std::string kit = writeFixtureKit(kv6::test::makeTempDir("mapchg"), "k.zem", 2);
    for (const bool mapMoves : {false, true}) {
        ApplyRig r;
        r.inputMode = 1.0f;  // Drum mode: the hand-over takes a snapshot
        r.inputLane = 1;
        seedLaneHits(r.session, 1);
        std::uint8_t revision = 0;
        r.mapChunk = [&] { return std::vector<std::uint8_t>{mapMoves ? ++revision : revision}; };
        std::optional<ZemLoadOutcome> done;
        r.road->loadZemAsync(1, kit, ZemLoadOrigin::User, [&](ZemLoadOutcome o) { done = std::move(o); });
        ASSERT_TRUE(pumpUntil([&] { return done.has_value(); }));
        EXPECT_TRUE(done->ok()) << done->message;
        EXPECT_NE(r.cells->lanes[1].load(), nullptr);
        const std::size_t retries = r.eventsOf(0x0204).size();
        const std::size_t giveUps = r.eventsOf(0x0205).size();
        if (mapMoves) {
            EXPECT_EQ(retries, 3u);
            EXPECT_EQ(giveUps, 1u);
            EXPECT_EQ(r.eventsOf(0x0205)[0].values, (std::vector<double>{1, 3}));
            EXPECT_EQ(r.session.pendingWindowRequest, 0);  // applied without the snapshot
        } else {
            EXPECT_EQ(retries, 0u);
            EXPECT_EQ(giveUps, 0u);
        }
        ASSERT_EQ(r.eventsOf(0x0201).size(), 1u);
    }
}

TEST(KitHandover, RateChangesRetryAndAreCapped)
{
    const std::string kit = writeFixtureKit(kv6::test::makeTempDir("ratechg"), "k.zem", 2);
    struct Case {
        const char* name;
        int changes;  // rate moves left, one after each pool job
        bool applied;
        std::size_t retries;
    };
    // The rate moves as each pool job starts while moves are left: the first move
    // lands before the hand-over is prepared, each later one while its job runs.
    // (Moved after a job, the move raced the job's continuation on the message thread.)
    const Case cases[] = {{"once", 2, true, 1}, {"never still", 100, false, 3}};
    for (const Case& c : cases) {
        ApplyRig r;
        r.inputMode = 1.0f;  // Drum mode: the request holds re-analysis back until the kit lands
        r.inputLane = 2;
        std::atomic<int> movesLeft{c.changes};
        std::atomic<double> rate{44100.0};
        r.rate = [&] { return rate.load(); };
        r.beforeJob = [&] {
            if (movesLeft.fetch_sub(1) > 0)
                rate.store(rate.load() == 44100.0 ? 48000.0 : 44100.0);
        };
        std::optional<ZemLoadOutcome> done;
        r.road->loadZemAsync(2, kit, ZemLoadOrigin::System, [&](ZemLoadOutcome o) { done = std::move(o); }, 1);
        EXPECT_EQ(r.session.kitChangePending, 1);
        ASSERT_TRUE(pumpUntil([&] { return done.has_value(); })) << c.name;
        EXPECT_EQ(done->ok(), c.applied) << c.name << " " << done->message;
        EXPECT_EQ(r.cells->lanes[2].load() != nullptr, c.applied) << c.name;
        std::size_t rateRetries = 0;
        for (const test::LoggedEvent& e : r.eventsOf(0x0204))
            rateRetries += e.values.size() == 3 && e.values[2] == 1.0 ? 1 : 0;
        EXPECT_EQ(rateRetries, c.retries) << c.name;
        EXPECT_EQ(r.session.kitChangePending, 0) << c.name;
    }
}

TEST(KitHandover, RefusedKitAnswersItsCallerAndUnblocksReanalysis)
{
    const std::string kit = writeFixtureKit(kv6::test::makeTempDir("refuse"), "k.zem", 2);
    ApplyRig r;
    r.inputMode = 1.0f;
    r.inputLane = 0;
    std::optional<ZemLoadOutcome> done;
    r.road->loadZemAsync(2, kit, ZemLoadOrigin::System, [&](ZemLoadOutcome o) { done = std::move(o); });
    EXPECT_EQ(r.session.kitChangePending, 1);
    const std::uint32_t g = r.road->loadState(2).loadGeneration.load();
    ASSERT_TRUE(pumpUntil([&] { return done.has_value(); }));
    EXPECT_FALSE(done->ok());
    EXPECT_NE(done->message.find("refused"), std::string::npos) << done->message;
    EXPECT_FALSE(done->noFile);
    EXPECT_EQ(r.road->loadState(2).loadGeneration.load(), g + 1);
    EXPECT_EQ(r.session.kitChangePending, 0);
    EXPECT_EQ(r.cells->lanes[2].load(), nullptr);
    EXPECT_EQ(r.eventsOf(0x0114).size(), 1u);
}

}  // namespace
}  // namespace kv6::state
