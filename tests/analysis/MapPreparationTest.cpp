/*
 * Checks what happens to a map session when the sample rate changes, from the integer rescaling of
 * single positions up to prepareSessionRate on a whole session. The lower tests feed rescale,
 * rescaleSpanSet and rescaleMapHits directly with numbers that fall on rounding edges. The
 * SessionRate fixture then prepares a session, fills in jobs, hits and spans, prepares it again
 * and compares what was kept, moved or cancelled. Callbacks and the log sink write into fixture
 * members, so a test can also see which side effects ran.
 */
#include "analysis/map/session/MapPreparation.h"
#include "runtime/DiagLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace kv6::map;

// Positions are scaled by a reduced integer ratio with halves rounded up. From 96000 to 44100,
// frame 10 gives 4.59 and frame 11 gives 5.05, so both land on 5: neighbouring frames can collapse
// into one.
TEST(MapRescale, RoundsHalfUpInIntegers)
{
    struct Case {
        std::int64_t from, to, v, want;
    } cases[] = {
        {44100, 88200, 1, 2},
        {88200, 44100, 1, 1},  // 0.5 rounds up
        {88200, 44100, 3, 2},  // 1.5 rounds up
        {96000, 44100, 10, 5},
        {96000, 44100, 11, 5},
        {44100, 48000, 44100, 48000},
        {48000, 44100, 48000 * 3600LL, 44100 * 3600LL},
        {44100, 44100, 12345, 12345},
        {48000, 44100, -3, -3},    // -2.75625 rounds to -3
        {44100, 96000, -1, -2},    // -2.1768 rounds to -2
        {44100, 96000, kUnknownLength, kUnknownLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + ": " + std::to_string(c.v));
        EXPECT_EQ(rescale(c.v, rescaleRatio(c.from, c.to)), c.want);
    }
    const RescaleRatio r = rescaleRatio(96000, 44100);
    // The greatest common divisor of 96000 and 44100 is 300, which leaves 147 over 320. Smaller
    // factors leave more headroom in the 64-bit product.
    EXPECT_EQ(r.to, 147);
    EXPECT_EQ(r.from, 320);
    // A known position never turns into the unknown marker.
    EXPECT_EQ(rescale(kUnknownLength - 1, rescaleRatio(44100, 88200)), kUnknownLength - 1);
}

// The factor is the power of two that brings the rate down to 50000 or less: 192000 needs 4 to
// reach 48000. It stops at 8, so 768000 also gets 8 although 96000 is left. With the switch off
// the factor is 1.
TEST(MapRescale, RateFactorHalvesInSinglePrecision)
{
    EXPECT_EQ(rateFactor(44100, true), 1);
    EXPECT_EQ(rateFactor(50000, true), 1);
    EXPECT_EQ(rateFactor(50001, true), 2);
    EXPECT_EQ(rateFactor(96000, true), 2);
    EXPECT_EQ(rateFactor(100000, true), 2);
    EXPECT_EQ(rateFactor(100002, true), 4);
    EXPECT_EQ(rateFactor(192000, true), 4);
    EXPECT_EQ(rateFactor(384000, true), 8);
    EXPECT_EQ(rateFactor(768000, true), 8);
    EXPECT_EQ(rateFactor(192000, false), 1);
}

// With the ratio 147/320, 192000 becomes 88200 and 200000 becomes 91875. Spans that shrink to
// nothing have to go, and neighbours that agree in tag and stamp become one.
TEST(MapRescale, SpanSetDropsEmptySpansAndNormalisesPending)
{
    constexpr SpanTag U = SpanTag::Unanalysed, Q = SpanTag::Queued, S = SpanTag::Settled, X = SpanTag::Stale;
    LaneSpanSet t;
    t.length = 960000;
    t.spans[0] = {{10, 11, X, 7}};                        // becomes [5, 5): dropped, lane gets [0, length)
    t.spans[1] = {{0, 96000, Q, 9}, {96000, 192000, Q, 9}, {192000, 200000, S, 4}};
    // Out of order on purpose: the two touching ranges join only if the list is sorted first.
    // 300000 gives 137812.5 and 300001 gives 137812.96, so both round to 137813 and the range is
    // empty.
    t.pending[2] = {{500, 400}, {96000, 192000}, {0, 96000}, {300000, 300001}};
    rescaleSpanSet(t, rescaleRatio(96000, 44100));

    EXPECT_EQ(t.length, 441000);
    ASSERT_EQ(t.spans[0].size(), 1u);
    EXPECT_EQ(t.spans[0][0], (TaggedSpan{0, 441000, U, 0}));
    ASSERT_EQ(t.spans[1].size(), 2u);  // the two touching spans with tag and stamp equal join
    EXPECT_EQ(t.spans[1][0], (TaggedSpan{0, 88200, Q, 9}));
    EXPECT_EQ(t.spans[1][1], (TaggedSpan{88200, 91875, S, 4}));
    ASSERT_EQ(t.pending[2].size(), 1u);  // reversed and collapsed ranges go, touching ones merge
    EXPECT_EQ(t.pending[2][0], (FrameSpan{0, 88200}));
    EXPECT_TRUE(t.pending[0].empty());
    // These lanes had no spans, and each gets the one default span over the whole length.
    for (int lane = 2; lane < 6; ++lane)
        EXPECT_EQ(t.spans[static_cast<std::size_t>(lane)].size(), 1u);

    LaneSpanSet unknown;
    rescaleSpanSet(unknown, rescaleRatio(44100, 48000));
    EXPECT_EQ(unknown.length, kUnknownLength);
}

// Sets the fields that rescaling looks at and leaves the others at their defaults.
MapHit hitAt(std::int64_t frame, std::int32_t onsetIndex, std::int32_t class1 = 0)
{
    MapHit h;
    h.frame = frame;
    h.onsetIndex = onsetIndex;
    h.class1 = class1;
    return h;
}

// A hit sits at index 2303 of its analysis window, and window steps are factor frames wide. The
// onset is therefore at frame - factor * (2303 - onsetIndex). That onset is rescaled, and the
// distance is added back with the new factor.
TEST(MapRescale, HitsKeepTheirWindowAfterTheOnsetInNewFrames)
{
    MapStateRecord map;
    // Unknown onsets (and an onset at the window's end) move by their frame.
    map.lanes[0].hits = {hitAt(100000, 2303), hitAt(100010, 5000), hitAt(100020, 0), hitAt(100030, 2000)};
    // Keyed by the frame of the third hit, so the entry has to be moved to a new key when that hit
    // moves.
    map.lanes[0].onsets = {{100020, 0}};
    rescaleMapHits(map, rescaleRatio(96000, 48000), 2, 1);
    ASSERT_EQ(map.lanes[0].hits.size(), 4u);
    EXPECT_EQ(map.lanes[0].hits[0].frame, 50000);
    EXPECT_EQ(map.lanes[0].hits[1].frame, 50005);
    EXPECT_EQ(map.lanes[0].hits[1].onsetIndex, -1);  // an index outside the window reads as unknown
    // In numbers: 100020 less 2 * 2303 is 95414, half of that is 47707, and 2303 steps of one
    // frame lead to 50010.
    EXPECT_EQ(map.lanes[0].hits[2].frame, (100020 - 2 * 2303) / 2 + 2303);
    EXPECT_EQ(map.lanes[0].hits[3].frame, (100030 - 2 * 303) / 2 + 303);
    // The onset entry moves with its hit, and a moved hit's profile is stale.
    EXPECT_EQ(map.lanes[0].onsets.count(map.lanes[0].hits[2].frame), 1u);
    EXPECT_NE(map.lanes[0].hits[2].flags & kHitProfileStale, 0);

    // 1:1 with a new factor: only the factor correction.
    map.lanes[1].hits = {hitAt(100000, 0)};
    rescaleMapHits(map, rescaleRatio(96000, 96000), 2, 4);
    // The onset stays at 100000 - 2 * 2303 = 95394. At four frames a step the hit lies 9212 frames
    // after it, at 104606.
    EXPECT_EQ(map.lanes[1].hits[0].frame, 100000 + (2 - 4) * (0 - 2303));
}

// With the switch on, the first result comes from the first stored value, and with it off from the
// fourth. A value out of range falls back to 0.187928.
TEST(MapRescale, LaneTuningValuesClampTheStoredValues)
{
    const auto defaults = laneTuningValues({0.187928f, 0.0f, 42.0f, 0.187928f}, true);
    EXPECT_FLOAT_EQ(defaults[0], 0.187928f);
    EXPECT_FLOAT_EQ(defaults[1], 42.0f);
    EXPECT_FLOAT_EQ(defaults[2], 0.5f);
    // 1.5 is too large and NAN is no number, so both give way to defaults. The second value, 0.5,
    // is in range and gives 1.43.
    const auto odd = laneTuningValues({1.5f, 0.5f, NAN, 0.3f}, true);
    EXPECT_FLOAT_EQ(odd[0], 0.187928f);
    EXPECT_FLOAT_EQ(odd[1], 42.0f);
    EXPECT_FLOAT_EQ(odd[2], 0.5f * 1.86f + 0.5f);
    EXPECT_FLOAT_EQ(laneTuningValues({0.4f, 2.0f, 500.0f, 7.0f}, false)[0], 0.187928f);
    EXPECT_FLOAT_EQ(laneTuningValues({0.4f, 2.0f, 500.0f, 0.7f}, false)[0], 0.7f);
    // A number above the limit is cut to 400, unlike NAN, which is replaced by 42.
    EXPECT_FLOAT_EQ(laneTuningValues({0.4f, 2.0f, 500.0f, 0.7f}, false)[1], 400.0f);
    // A second value of 2.0 gives the same 0.5 as a stored 0.
    EXPECT_FLOAT_EQ(laneTuningValues({0.4f, 2.0f, 500.0f, 0.7f}, false)[2], 0.5f);
}

// Holds one session and records its side effects. The callbacks capture this, so a RatePreparation
// made by at() must not be used after the fixture is gone.
class SessionRate : public ::testing::Test {
protected:
    void SetUp() override
    {
        kv6::diag::testhooks::reset();
        session.analysisLogSink = [this](const std::string& line) { logged.push_back(line); };
        resetLaneRanges(session.analysisRanges, 0);
        resetLaneRanges(session.pendingRanges, 0);
    }
    // Builds the request for a rate, with both look-aheads scaled from their 44100 values in
    // 64-bit integers and cut off: 88 becomes 191 at 96000. The callbacks count calls and note
    // rates instead of touching real tables.
    RatePreparation at(std::int32_t rate)
    {
        RatePreparation in;
        in.rate = rate;
        in.baseSeed = 1;
        in.mapLookAhead = rate * 3528LL / 44100;
        in.lookAheadRequest = rate * 88LL / 44100;
        in.clearLaneIndexMaps = [this] { ++indexMapClears; };
        in.resetStoredHitTables = [this](std::int32_t r) { storedTableRates.push_back(r); };
        return in;
    }
    // The session and the caller share the job, so a test can still ask it whether it was
    // cancelled after the session has let go of it.
    std::shared_ptr<MapJob> addJob(int lane)
    {
        auto job = std::make_shared<MapJob>();
        job->lane = static_cast<std::uint8_t>(lane);
        session.currentJob[static_cast<std::size_t>(lane)] = job;
        return job;
    }

    MapSession session;
    std::vector<std::string> logged;
    int indexMapClears = 0;
    // The rates handed to the callback, in order of the calls. Empty means that it did not run.
    std::vector<std::int32_t> storedTableRates;
};

TEST_F(SessionRate, FirstPreparationResetsWithoutRescaling)
{
    // Gives the index reset something to clear, so that laneIndexResets has a reason to move.
    session.laneIndexes[2][5] = 1;
    const auto r = prepareSessionRate(session, at(44100));
    EXPECT_FALSE(r.wasPrepared);
    EXPECT_FALSE(r.rescaled);
    EXPECT_TRUE(r.cancelled);  // the analysis did not match yet
    EXPECT_EQ(session.prepared, 1);
    EXPECT_EQ(session.analysisRate, 44100);
    EXPECT_EQ(session.mapStates[1].rate, 44100);
    EXPECT_EQ(session.mapLookAhead, 3528);
    EXPECT_EQ(session.laneRates[5], 44100);
    EXPECT_EQ(session.laneIndexResets, 1u);
    EXPECT_EQ(session.stageGeneration, 1u);
    EXPECT_EQ(indexMapClears, 1);
    // Stored tables are reset for a rescale, and a first preparation has no earlier rate to
    // rescale from.
    EXPECT_TRUE(storedTableRates.empty());
    EXPECT_EQ(session.sharedChangeFlag, 1);
    EXPECT_TRUE(logged.empty());
}

// A live session's span sets keep an unknown length, yet each lane starts as
// one unanalysed span over it at any rate, so what the stop commit settles
// has a span to settle in; a lane that holds spans keeps them.
TEST_F(SessionRate, EveryLaneHasASpanOverItsTrackAfterPreparation)
{
    for (const std::int32_t rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        // A new session for each rate, because a second preparation of the same one would take the
        // rescaling path.
        MapSession fresh;
        fresh.spanSets[1].length = 200;
        fresh.spanSets[1].spans[2] = {{0, 100, SpanTag::Settled, 7}, {100, 200, SpanTag::Unanalysed, 0}};
        prepareSessionRate(fresh, at(rate));
        for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
            SCOPED_TRACE(lane);
            const TaggedSpans& spans = fresh.spanSets[0].spans[lane];
            ASSERT_EQ(spans.size(), 1u);
            EXPECT_EQ(spans[0].start, 0);
            EXPECT_EQ(spans[0].end, kUnknownLength);
            EXPECT_EQ(spans[0].tag, SpanTag::Unanalysed);
        }
        // Read back after the preparation, so the next check compares the default span with the
        // length the set holds now.
        const std::int64_t length = fresh.spanSets[1].length;
        ASSERT_EQ(fresh.spanSets[1].spans[0].size(), 1u);
        EXPECT_EQ(fresh.spanSets[1].spans[0][0].end, length);
        ASSERT_EQ(fresh.spanSets[1].spans[2].size(), 2u) << "a lane's own spans stay";
        EXPECT_EQ(fresh.spanSets[1].spans[2][0].tag, SpanTag::Settled);
        // What the stop commit does with a live stretch: it settles.
        SpanList changed;
        // Settling changes spans that already exist. With the one default span in place, frames
        // 1000 to 5000 are reported as changed, even though the track's length is unknown.
        tagLaneSpans(fresh.spanSets[0], 0, 1000, 5000, 3, &changed);
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0], (FrameSpan{1000, 5000}));
    }
}

TEST_F(SessionRate, SameRateAgainKeepsJobsAndMaps)
{
    prepareSessionRate(session, at(48000));
    // Added after the first preparation, since that one cancels whatever it finds.
    auto job = addJob(3);
    session.mapStates[0].lanes[0].hits = {hitAt(4800, 3000)};
    session.laneIndexes[1][7] = 1;
    const std::uint64_t stages = session.stageGeneration;

    const auto r = prepareSessionRate(session, at(48000));
    EXPECT_TRUE(r.wasPrepared);
    EXPECT_TRUE(r.analysisMatch);
    EXPECT_FALSE(r.cancelled);
    EXPECT_FALSE(job->cancelled());
    EXPECT_EQ(session.currentJob[3], job);
    EXPECT_EQ(session.mapStates[0].lanes[0].hits[0].frame, 4800);
    EXPECT_EQ(session.laneIndexes[1].size(), 1u);
    EXPECT_EQ(session.stageGeneration, stages);
}

// Everything measured in frames moves by 147/320, while work computed at the old rate is cancelled
// or emptied.
TEST_F(SessionRate, ARateChangeMovesTheMapsAndCancelsTheJobs)
{
    prepareSessionRate(session, at(96000));
    storedTableRates.clear();
    session.spanSets[0].length = 960000;
    session.spanSets[0].spans[0] = {{0, 96000, SpanTag::Queued, 0}};
    // Onset index 5000 lies outside the window, so this hit moves by its frame alone, from 96000
    // to 44100.
    session.mapStates[0].lanes[4].hits = {hitAt(96000, 5000, 2)};
    session.featureSets[0].features[4].resize(3);
    // Generation and owner are saved before the change. The last check then asks about the owner
    // under which the old jobs were started.
    const std::uint64_t generation = session.stageCache()->generationOf(session.cacheOwner());
    const std::uint64_t owner = session.cacheOwner();
    session.analysisQueue.jobs.push_back({.lane = 4, .rate = 96000});
    // The test keeps its own reference, because the session drops the job during the preparation.
    auto job = addJob(1);
    const std::uint64_t cancels = session.cancelGeneration;

    const auto r = prepareSessionRate(session, at(44100));
    EXPECT_TRUE(r.rescaled);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(session.spanSets[0].length, 441000);
    EXPECT_EQ(session.spanSets[0].spans[0][0], (TaggedSpan{0, 44100, SpanTag::Queued, 0}));
    EXPECT_EQ(session.mapStates[0].lanes[4].hits[0].frame, 44100);
    EXPECT_EQ(session.mapStates[0].lanes[4].hits[0].class1, 2);
    EXPECT_TRUE(job->cancelled());  // the job sees it at its next check
    EXPECT_EQ(session.currentJob[1], nullptr);
    EXPECT_TRUE(session.featureSets[0].features[4].empty());
    EXPECT_EQ(session.cancelGeneration, cancels + 1);
    EXPECT_EQ(storedTableRates, std::vector<std::int32_t>{44100});
    EXPECT_EQ(session.analysisQueue.jobs.size(), 1u);  // rescaled: the queue is left to the cancel
    EXPECT_EQ(session.mapStates[0].rate, 44100);
    EXPECT_EQ(session.analysisFactor, 1);
    // Results of jobs that started at the old rate can no longer enter the cache.
    EXPECT_EQ(session.stageCache()->generationOf(owner), generation + 1);
}

TEST_F(SessionRate, AnInactiveSessionLogsItsPreviousRate)
{
    // A previous rate on a session that is not prepared marks it as inactive. The log line gives
    // the old rate and then the new one.
    session.previousRate = 48000;
    session.analysisQueue.jobs.push_back({.lane = 0, .rate = 48000});
    prepareSessionRate(session, at(44100));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "D 0x0311 48000 44100");
    EXPECT_EQ(session.previousRate, 0);
    EXPECT_TRUE(session.analysisQueue.jobs.empty());  // a job of another rate is dropped
    EXPECT_EQ(session.analysisQueue.generation, 1u);

    // The fixture's session is prepared by now, so the case of an unchanged rate needs one that is
    // still inactive.
    MapSession same;
    same.previousRate = 44100;
    same.analysisQueue.jobs.push_back({.lane = 0, .rate = 44100});
    same.laneIndexes[0][1] = 1;
    RatePreparation in = at(44100);
    // The inactive path with an unchanged rate has to get by without this callback.
    in.clearLaneIndexMaps = nullptr;
    const auto r = prepareSessionRate(same, in);
    EXPECT_TRUE(r.sameInactive);
    EXPECT_EQ(same.previousRate, 44100);  // kept: nothing was reset
    EXPECT_EQ(same.laneIndexes[0].size(), 1u);
    EXPECT_EQ(same.analysisQueue.jobs.size(), 1u);
}

TEST_F(SessionRate, APendingLookAheadTakesTheNewRequest)
{
    session.lookAhead.pending = 1;
    prepareSessionRate(session, at(96000));
    // Integer division as in at(): 8448000 / 44100 is cut to 191.
    EXPECT_EQ(session.lookAhead.length, 96000 * 88 / 44100);
    EXPECT_EQ(session.lookAhead.pending, 1);
}

}  // namespace
