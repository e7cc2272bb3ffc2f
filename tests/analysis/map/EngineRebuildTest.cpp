// The session's half of the lane engine rebuild: the edit-batch fold, and the
// pending-rebuild check of a lane's front group (what counts as a change, the
// NaN that stays a NaN, the re-analysis flags, the dropped results and the
// windows aimed at the play position).
#include "analysis/map/session/MapSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace kv6::map {
namespace {

using Call = std::tuple<int, int, int>;  // postJobs, playing, useProfiles

struct Session {
    MapSession s;
    std::vector<Call> calls;
    bool playing = false;

    Session()
    {
        s.engineRebuildHook = [this](std::uint8_t a, std::uint8_t b, std::uint8_t c) { calls.emplace_back(a, b, c); };
        s.transportPlayingHook = [this] { return playing; };
    }
};

TEST(EditBatch, DeferredRebuildsFoldIntoOneWhenTheLastBatchCloses)
{
    Session t;
    t.s.openEditBatch();
    t.s.openEditBatch();
    t.s.rebuildEngine(1, 1, 0);
    t.s.rebuildEngine(0, 0, 0);
    EXPECT_TRUE(t.calls.empty());
    EXPECT_EQ(t.s.rebuildPending, 1);
    t.s.closeEditBatch();  // still one open
    EXPECT_TRUE(t.calls.empty());
    t.s.closeEditBatch();
    // postJobs ORed, playing ANDed, profiles always used.
    EXPECT_EQ(t.calls, (std::vector<Call>{{1, 0, 1}}));
    EXPECT_EQ(t.s.rebuildPending, 0);
    EXPECT_EQ(t.s.batchDepth, 0);

    // Closing what was never opened does nothing; a batch with no rebuild runs none.
    t.s.closeEditBatch();
    EXPECT_EQ(t.s.batchDepth, 0);
    t.s.openEditBatch();
    t.s.closeEditBatch();
    EXPECT_EQ(t.calls.size(), 1u);

    // A new batch starts the fold again at (0, 1).
    t.s.openEditBatch();
    t.s.rebuildEngine(0, 1, 0);
    t.s.closeEditBatch();
    EXPECT_EQ(t.calls.back(), (Call{0, 1, 1}));

    // Outside a batch the rebuild goes straight through, arguments as given.
    t.s.rebuildEngine(1, 0, 0);
    EXPECT_EQ(t.calls.back(), (Call{1, 0, 0}));
    EXPECT_EQ(t.s.engineRebuildRequests, 6u);  // deferred calls count too
}

LaneDetectionSettings frontGroup()
{
    LaneDetectionSettings g;
    g.handTimingMs = 500.0f;
    g.articulation = 3;
    return g;
}

TEST(PendingRebuild, AnUnchangedFrontGroupDoesNothing)
{
    Session t;
    t.s.laneSettings[1] = frontGroup();
    t.s.laneSettings[1].curvePower = 0.0f;
    LaneDetectionSettings same = frontGroup();
    same.curvePower = -0.0f;  // equal as a number
    t.s.storedResults[1].references.push_back({});
    t.s.applyPendingRebuild(1, same, 1000, 0, 0);
    EXPECT_TRUE(t.calls.empty());
    EXPECT_EQ(t.s.storedResults[1].references.size(), 1u);
    // Lanes outside 0..5 are ignored.
    t.s.applyPendingRebuild(6, LaneDetectionSettings{}, 0, 0, 0);
    t.s.applyPendingRebuild(-1, LaneDetectionSettings{}, 0, 0, 0);
    EXPECT_TRUE(t.calls.empty());
}

TEST(PendingRebuild, ANaNThatStaysANaNIsNoChange)
{
    Session t;
    LaneDetectionSettings g = frontGroup();
    g.levelLo = std::numeric_limits<float>::quiet_NaN();
    g.triggerSettings.threshold2 = std::numeric_limits<float>::quiet_NaN();
    t.s.applyPendingRebuild(2, g, 0, 0, 0);
    ASSERT_EQ(t.calls.size(), 1u);
    // Every later poll tick hands the same settings again: no drop, no rebuild.
    for (int tick = 0; tick < 3; ++tick)
        t.s.applyPendingRebuild(2, g, 0, 0, 0);
    EXPECT_EQ(t.calls.size(), 1u);
    // A NaN turning into a number is a change.
    g.levelLo = 0.25f;
    t.s.applyPendingRebuild(2, g, 0, 0, 0);
    EXPECT_EQ(t.calls.size(), 2u);
}

TEST(PendingRebuild, AChangeDropsTheLanesResultsAndTellsTheRunningReanalysis)
{
    struct Case {
        const char* what;
        void (*change)(LaneDetectionSettings&);
        bool abort;  // a full re-detection; else a partial one
    };
    const Case cases[] = {
        {"phase", [](LaneDetectionSettings& g) { g.detectPhaseFlip = 1; }, true},
        {"align.mode", [](LaneDetectionSettings& g) { g.simpleAlign = 1; }, true},
        {"hand", [](LaneDetectionSettings& g) { g.handAlternate = 0; }, false},
        {"hat split", [](LaneDetectionSettings& g) { g.triggerSettings.threshold1 = 0.3f; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session t;
        t.s.abortFlag = std::make_shared<std::atomic<bool>>(false);
        t.s.restartFlag = std::make_shared<std::atomic<bool>>(false);
        for (int lane : {3, 4}) {
            MapSession::LaneStoredResults& r = t.s.storedResults[static_cast<std::size_t>(lane)];
            r.entries[100] = {};
            r.references.push_back({});
            r.pending[200] = {};
            LaneProfile p;
            p.lane = static_cast<std::uint8_t>(lane);
            p.key = 300;
            p.samples.assign(8, 0.5f);
            storeLaneProfile(t.s.laneProfiles, p);
            t.s.captures[static_cast<std::size_t>(lane)].resize(1);
        }
        const std::uint64_t captureRevision = t.s.captureRevision;
        LaneDetectionSettings g;
        c.change(g);
        t.s.applyPendingRebuild(3, g, 0, 0, 0);
        // The captures made with the old settings go too; lane 4 keeps its own.
        EXPECT_TRUE(t.s.captures[3].empty());
        EXPECT_EQ(t.s.captures[4].size(), 1u);
        EXPECT_EQ(t.s.captureRevision, captureRevision + 1);
        EXPECT_EQ(t.s.abortFlag->load(), c.abort);
        EXPECT_EQ(t.s.restartFlag->load(), !c.abort);
        EXPECT_TRUE(sameLaneDetectionSettings(t.s.laneSettings[3], g));
        EXPECT_TRUE(t.s.storedResults[3].entries.empty());
        EXPECT_TRUE(t.s.storedResults[3].references.empty());
        EXPECT_TRUE(t.s.storedResults[3].pending.empty());
        EXPECT_EQ(t.s.profilesDropped, 1u);
        ASSERT_EQ(t.s.laneProfiles.entries.size(), 1u);  // lane 4's profile stays
        EXPECT_EQ(t.s.laneProfiles.entries[0].lane, 4);
        EXPECT_EQ(t.s.storedResults[4].references.size(), 1u);
        EXPECT_EQ(t.calls, (std::vector<Call>{{1, 0, 1}}));
    }
}

TEST(PendingRebuild, WindowsFollowThePositionWhileLiveInputPlays)
{
    struct Case {
        const char* what;
        std::int32_t rate, decimation;
        std::int64_t position, loopStart, loopEnd;
        FrameSpan lookAhead, loop;
    };
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        // span 443,304; the look-ahead reaches past the loop end.
        {"loop ahead", 44100, 1, 100000, 50000, 300000, {95392, 543304}, {45392, 302304}},
        {"loop beyond the span", 44100, 1, 100000, 600000, 900000, {95392, 543304}, {0, 0}},
        {"past the loop end", 44100, 1, 400000, 50000, 300000, {395392, 843304}, {0, 0}},
        {"no loop", 48000, 2, 3000, 0, 0, {0, 3000 + 480000 + 4608}, {0, 0}},
        {"at the end of time", 44100, 1, kMax, 0, 0, {kMax - 443304 - 4608, kMax}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session t;
        t.playing = true;
        t.s.fullKit = 0;
        t.s.finishHook = [](std::function<void()>) {};
        for (MapStateRecord& m : t.s.mapStates) {
            m.rate = c.rate;
            m.decimation = c.decimation;
        }
        t.s.sampleRate = c.rate;
        t.s.analysisFactor = c.decimation;
        t.s.focusOff = t.s.secondRequest = 1;
        t.s.applyPendingRebuild(0, frontGroup(), c.position, c.loopStart, c.loopEnd);
        EXPECT_EQ(t.s.window1, c.lookAhead);
        EXPECT_EQ(t.s.window2, c.loop);
        EXPECT_EQ(t.s.lastRangeStart, c.loopStart);
        EXPECT_EQ(t.s.lastRangeEnd, c.loopEnd);
        EXPECT_EQ(t.s.position, std::min(c.position, kMax - (c.rate * 10 + c.decimation * 2304)));
        EXPECT_EQ(t.s.focusOff, 0);  // not stale
        EXPECT_EQ(t.s.secondRequest, 0);  // not following the play head until the poll moves them
        // With a background executor the windows are posted too.
        EXPECT_EQ(t.s.pendingWindowRequest, 1);
        EXPECT_EQ(t.s.pendingWindow1, c.lookAhead);
        EXPECT_EQ(t.calls, (std::vector<Call>{{1, 1, 1}}));
    }
}

TEST(PendingRebuild, WindowsStayWhenStoppedOrInKitMode)
{
    for (const bool kit : {false, true}) {
        Session t;
        t.playing = kit;  // Kit input plays, live input stopped
        t.s.fullKit = kit ? 1 : 0;
        t.s.window1 = {1, 2};
        t.s.applyPendingRebuild(0, frontGroup(), 100000, 0, 0);
        EXPECT_EQ(t.s.window1, (FrameSpan{1, 2}));
        EXPECT_EQ(t.s.pendingWindowRequest, 0);
        EXPECT_EQ(t.calls, (std::vector<Call>{{1, kit ? 1 : 0, 1}}));
    }
}

}  // namespace
}  // namespace kv6::map
