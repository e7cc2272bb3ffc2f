// Closing a live recording at transport stop: the duplicate window, the commit
// of candidates into the live set (map state 0) with duplicates removed, the
// retag of the range reports' spans, the lane feed reset, the tagged-span
// collection and the start of the pending hit-list job.
#include "MapRunFixture.h"
#include "analysis/map/session/MapSession.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace kv6::map {
namespace {

constexpr std::int64_t kStopLength = 400000;

// --- the duplicate window ---

TEST(CommitWindowTest, FollowsTheSwitchesInThirtyTwoBitFloats)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::uint8_t dedupe, fixed;
        float ms;
        std::int32_t rate, decimation;
        std::int64_t factor, window, guard;
        bool isFixed;
    };
    const Case cases[] = {
        {1, 0, 5.0f, 44100, 1, 1, 882, 512, false},      // below 20 ms counts as 20
        {1, 1, 500.0f, 44100, 1, 1, 882, 512, true},     // the fixed window ignores the setting
        {1, 0, 129.0f, 48000, 1, 1, 6191, 512, false},   // 6,192 in exact arithmetic
        {1, 0, 129.0f, 48000, 2, 2, 6190, 1024, false},  // a whole multiple of the factor
        {1, 0, 20.0f, 32000, 1, 1, 639, 512, false},
        {1, 0, 20.0f, 0, 0, 1, 882, 512, false},         // no rate: 44,100; no decimation: 1
        {1, 0, nan, 44100, 1, 1, 882, 512, false},
        {0, 1, 50.0f, 48000, 4, 1, 0, 0, false},         // no dedupe: no window, no factor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ms " << c.ms << " rate " << c.rate << " d " << c.decimation);
        const CommitWindow w = commitWindow(c.dedupe, c.fixed, c.ms, c.rate, c.decimation);
        EXPECT_EQ(w.factor, c.factor);
        EXPECT_EQ(w.window, c.window);
        EXPECT_EQ(w.guard, c.guard);
        EXPECT_EQ(w.analysis, 2304 * c.factor);
        EXPECT_EQ(w.reach, c.guard + c.window + 2304 * c.factor);
        EXPECT_EQ(w.fixed, c.isFixed);
    }
    // An infinite setting saturates instead of converting out of range.
    const CommitWindow huge = commitWindow(1, 0, inf, 44100, 1);
    EXPECT_EQ(huge.window, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(huge.reach, std::numeric_limits<std::int64_t>::max());
}

// --- the commit ---

class StopCommit : public ::testing::Test {
protected:
    StopCommit()
    {
        s.mapStates[0].rate = 44100;
        s.mapStates[0].decimation = 1;
        s.mapStates[0].length = kStopLength;
        s.mapStates[0].revision = 6;
        resetSpanSet(s.spanSets[0], kStopLength);
        resetSpanSet(s.spanSets[1], kStopLength);
        s.commitDedupe = 1;
    }

    // A candidate whose onset lies at `onset` (window offset 2303 - (frame - onset)),
    // or with an unknown onset when none is given.
    LiveCandidate& candidate(int lane, std::int64_t frame, std::int64_t onset = -1, std::uint8_t weak = 0)
    {
        LiveCandidate c;
        c.frame = frame;
        c.q = weak != 0 ? 0.2f : 0.8f;
        c.windowOffset = onset >= 0 ? static_cast<std::int32_t>(2303 - (frame - onset)) : -1;
        c.weak = weak;
        return s.liveCandidates[static_cast<std::size_t>(lane)].emplace_back(c);
    }
    void existingHit(int lane, std::int64_t frame, std::int64_t onset = -1)
    {
        MapHit h;
        h.frame = frame;
        h.lane = static_cast<std::uint8_t>(lane);
        h.onsetIndex = onset >= 0 ? static_cast<std::int32_t>(2303 - (frame - onset)) : -1;
        auto& hits = s.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits;
        hits.insert(hits.begin() + static_cast<std::ptrdiff_t>(lowerBoundHit(hits, frame)), h);
    }
    std::vector<std::int64_t> frames(int lane) const
    {
        std::vector<std::int64_t> out;
        for (const MapHit& h : s.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits)
            out.push_back(h.frame);
        return out;
    }

    MapSession s;
};

TEST_F(StopCommit, PairsOfCandidatesAgainstBothWindows)
{
    // The first candidate lies at 100,000 with its onset at 98,697; the second
    // follows at `later` frames with its onset `onsetGap` after the first's
    // (-1: the second's onset is unknown, a whole window back).
    struct Case {
        const char* what;
        std::uint8_t fixed;
        std::int64_t later, onsetGap;
        bool duplicate;
    };
    const Case cases[] = {
        {"fixed: 10 ms apart, onsets 10 ms apart", 1, 441, 441, true},
        {"fixed: onsets a window apart", 1, 441, 882, false},
        {"fixed: onsets just inside the window", 1, 441, 881, true},
        {"fixed: frames beyond 768", 1, 769, 100, false},
        {"fixed: frames at 768", 1, 768, 100, true},
        {"fixed: an unknown onset is always near", 1, 700, -1, true},
        // Without the fixed window the guard of 512 frames and the 882-frame
        // window of 5 ms (20 ms counted) decide: the second is a duplicate unless
        // the first's onset + 882 <= its frame - 512, that is from 100,091 on.
        {"window: just close enough", 0, 90, 0, true},
        {"window: just far enough", 0, 91, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.commitFixedWindow = c.fixed;
        s.dedupeWindowMs = 5.0f;
        s.mapStates[0].lanes[0].hits.clear();
        s.duplicateCounts[0] = 0;
        resetSpanSet(s.spanSets[0], kStopLength);
        s.spanSets[0].pending[0] = {{90000, 110000}};
        candidate(0, 100000, 98697);
        const std::int64_t second = 100000 + c.later;
        candidate(0, second, c.onsetGap >= 0 ? 98697 + c.onsetGap : -1);

        EXPECT_TRUE(s.commitLiveHits());
        if (c.duplicate)
            EXPECT_EQ(frames(0), (std::vector<std::int64_t>{100000}));
        else
            EXPECT_EQ(frames(0), (std::vector<std::int64_t>{100000, second}));
        EXPECT_EQ(s.duplicateCounts[0], c.duplicate ? 1 : 0);
        for (const MapHit& h : s.mapStates[0].lanes[0].hits)
            EXPECT_EQ(h.flags, c.fixed == 1 ? kHitFixedWindow : 0);
    }
    EXPECT_EQ(s.duplicateTotals[0], 5);
}

TEST_F(StopCommit, AStrongDuplicateReplacesAWeakHitAndWeakOnesNeedTheFixedWindow)
{
    struct Case {
        std::uint8_t firstWeak, secondWeak;
        std::int64_t kept;
        std::int64_t duplicates;
    };
    // Two candidates 10 ms apart with onsets 10 ms apart, under the fixed window.
    const Case cases[] = {
        {1, 0, 100441, 0},  // the strong one takes the weak one's place
        {1, 1, 100000, 1},
        {0, 1, 100000, 1},
        {0, 0, 100000, 1},
    };
    s.commitFixedWindow = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.firstWeak} << int{c.secondWeak});
        s.mapStates[0].lanes[0].hits.clear();
        s.duplicateCounts[0] = 0;
        resetSpanSet(s.spanSets[0], kStopLength);
        s.spanSets[0].pending[0] = {{90000, 110000}};
        candidate(0, 100000, 98697, c.firstWeak);
        candidate(0, 100441, 99138, c.secondWeak);
        s.commitLiveHits();
        EXPECT_EQ(frames(0), (std::vector<std::int64_t>{c.kept}));
        EXPECT_EQ(s.duplicateCounts[0], c.duplicates);
        EXPECT_FLOAT_EQ(s.mapStates[0].lanes[0].hits[0].level, c.kept == 100441 ? (c.secondWeak ? 0.2f : 0.8f)
                                                                               : (c.firstWeak ? 0.2f : 0.8f));
    }

    // A weak hit stays when the strong one that would replace it is itself a
    // duplicate of an existing hit outside the recorded span.
    s.mapStates[0].lanes[0].hits.clear();
    s.duplicateCounts[0] = 0;
    resetSpanSet(s.spanSets[0], kStopLength);
    existingHit(0, 101100, 99900);
    s.spanSets[0].pending[0] = {{90000, 101000}};
    candidate(0, 100000, 98697, 1);
    candidate(0, 100441, 99138);
    s.commitLiveHits();
    EXPECT_EQ(frames(0), (std::vector<std::int64_t>{100000, 101100}));
    EXPECT_EQ(s.duplicateCounts[0], 1);

    // Without the fixed window weak candidates are passed over.
    s.commitFixedWindow = 0;
    s.mapStates[0].lanes[0].hits.clear();
    resetSpanSet(s.spanSets[0], kStopLength);
    s.spanSets[0].pending[0] = {{90000, 110000}};
    candidate(0, 100000, 98697, 1);
    s.commitLiveHits();
    EXPECT_TRUE(frames(0).empty());
}

TEST_F(StopCommit, TheRecordedSpansDecideWhatIsReplacedAndWhatCounts)
{
    s.dedupeWindowMs = 5.0f;
    s.featureSets[0].features[0].resize(2000);
    existingHit(0, 5000);    // before the span: kept, and a duplicate of what follows it closely
    existingHit(0, 20000);   // inside: replaced
    existingHit(0, 60000);   // after: kept
    s.spanSets[0].pending[0] = {{10000, 30000}, {29000, 40000}, {50, 50}};
    candidate(0, 5100);                 // outside the spans: dropped
    candidate(0, 11000);                // near the old hit at 5,000 is not near enough
    candidate(0, 21000).skip = 1;       // passed over
    candidate(0, 25000).carried = 1;
    candidate(0, 20500);                // the old hit at 20,000 is being replaced, never a duplicate
    s.spanSets[0].pending[1] = {{0, 1000}};
    candidate(1, 500);
    s.laneEnabled[1] = 0;               // a disabled lane loses its candidates and pending spans
    candidate(2, 700);                  // no pending spans: nothing for the lane

    EXPECT_TRUE(s.commitLiveHits());
    EXPECT_EQ(frames(0), (std::vector<std::int64_t>{5000, 11000, 20500, 25000, 60000}));
    EXPECT_EQ(s.duplicateCounts[0], 0);
    EXPECT_EQ(s.mapStates[0].lanes[0].hits[3].flags, kHitCarried);
    EXPECT_EQ(s.mapStates[0].revision, 7);
    EXPECT_EQ(s.mapStates[0].lanes[0].hits[1].revision, 7);
    EXPECT_EQ(s.mapStates[0].lanes[0].hits[0].revision, 0);
    EXPECT_EQ(spansWithTag(s.spanSets[0], 0, SpanTag::Settled), (SpanList{{10000, 40000}}));
    EXPECT_EQ(s.spanSets[0].spans[0][1].stamp, 7);
    EXPECT_EQ(s.featureSets[0].covered[0], (SpanList{{39, 157}}));  // [10,000, 40,000) in blocks of 256
    for (const auto& c : s.liveCandidates)
        EXPECT_TRUE(c.empty());
    for (const auto& p : s.spanSets[0].pending)
        EXPECT_TRUE(p.empty());
    EXPECT_TRUE(frames(1).empty());
    EXPECT_TRUE(frames(2).empty());
    EXPECT_EQ(s.liveRevision, 1u);
}

TEST_F(StopCommit, CommittedHitsCarryTheCandidateWordsAndTheirProfile)
{
    std::vector<float> samples(2304, 0.25f);
    s.profileStore = ProfileStore(1);  // one slot: a later profile makes the earlier id stale
    const std::int32_t first = s.profileStore.add(0, 3000, samples.data());
    const std::int32_t second = s.profileStore.add(0, 4000, samples.data());
    ASSERT_NE(first, second);

    s.commitDedupe = 0;  // no duplicate test: every candidate commits
    s.spanSets[0].pending[0] = {{0, 10000}};
    LiveCandidate& a = candidate(0, 2000, 1500);
    a.p = 0.125f;
    a.q = 0.75f;
    a.r = std::bit_cast<std::int32_t>(0.5f);
    a.pitch = 180.0f;
    candidate(0, 3000).hasProfile = 1;  // its id was overwritten
    candidate(0, 4000).hasProfile = 1;
    candidate(0, 5000).hasProfile = 1;  // none in the index
    s.liveProfileIndex[liveProfileKey(0, 3000)] = first;
    s.liveProfileIndex[liveProfileKey(0, 4000)] = second;

    EXPECT_TRUE(s.commitLiveHits());
    const auto& hits = s.mapStates[0].lanes[0].hits;
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_FLOAT_EQ(hits[0].level, 0.75f);
    EXPECT_FLOAT_EQ(hits[0].peak, 0.125f);
    EXPECT_FLOAT_EQ(hits[0].rms, 0.5f);
    EXPECT_FLOAT_EQ(hits[0].measure, 180.0f);
    EXPECT_EQ(hits[0].onsetIndex, 2303 - 500);
    EXPECT_EQ(hits[0].lane, 0);
    EXPECT_EQ(s.mapStates[0].lanes[0].onsets.at(2000), 1803);
    EXPECT_EQ(std::make_pair(hits[0].profileId, hits[0].flags), std::make_pair(0, std::uint8_t{0}));
    EXPECT_EQ(std::make_pair(hits[1].profileId, hits[1].flags), std::make_pair(0, kHitProfileStale));
    EXPECT_EQ(std::make_pair(hits[2].profileId, hits[2].flags), std::make_pair(second, std::uint8_t{0}));
    EXPECT_EQ(std::make_pair(hits[3].profileId, hits[3].flags), std::make_pair(0, kHitProfileStale));
    EXPECT_TRUE(s.liveProfileIndex.empty());
}

TEST_F(StopCommit, AStopWithoutSpansCommitsNothingButStillClears)
{
    candidate(0, 1000);
    s.liveProfileIndex[liveProfileKey(0, 1000)] = 3;
    HitEditEvent e;
    e.lane = 0;
    e.frame = 1000;
    s.mapStates[0].events = {e};
    retagRange(s.spanSets[0], 0, 0, 2000, SpanTag::Unanalysed, SpanTag::Stale, 0);

    EXPECT_FALSE(s.commitLiveHits());
    EXPECT_TRUE(s.liveCandidates[0].empty());
    EXPECT_TRUE(s.liveProfileIndex.empty());
    EXPECT_EQ(s.liveRevision, 1u);
    EXPECT_EQ(s.mapStates[0].revision, 6);
    EXPECT_EQ(s.mapStates[0].events[0].marked, 0);
}

TEST_F(StopCommit, EventsInStaleSpansOfEnabledLanesAreMarked)
{
    // Stale spans of lanes 0 and 1 hold an event each; lane 1 is disabled.
    for (int lane : {0, 1})
        retagRange(s.spanSets[0], lane, 50000, 60000, SpanTag::Unanalysed, SpanTag::Stale, 0);
    const struct {
        std::uint8_t lane;
        std::int64_t frame;
        std::uint8_t marked;
    } events[] = {{0, 55000, 1}, {0, 70000, 0}, {1, 55000, 0}, {0, -5, 0}, {7, 55000, 0}};
    for (const auto& x : events) {
        HitEditEvent e;
        e.kind = 5;
        e.lane = x.lane;
        e.frame = x.frame;
        s.mapStates[0].events.push_back(e);
    }
    s.laneEnabled[1] = 0;
    s.spanSets[0].pending[0] = {{0, 1000}};
    candidate(0, 500);

    EXPECT_TRUE(s.commitLiveHits());
    for (std::size_t i = 0; i < std::size(events); ++i)
        EXPECT_EQ(s.mapStates[0].events[i].marked, events[i].marked) << i;
}

// --- the range reports' spans ---

TEST_F(StopCommit, RetaggingTheStopSpansTrimsOnlyUnderMapSuppression)
{
    struct Case {
        std::uint8_t suppression;
        SpanList pending;
        SpanList settled;
        std::uint8_t changed;
    };
    const Case cases[] = {
        {0, {{10000, 30000}}, {{10000, 30000}}, 1},
        {1, {{10000, 30000}}, {{10441, 25590}}, 1},  // 10 ms off the head, 100 ms off the tail
        {1, {{10000, 14851}}, {}, 0},                // nothing left after the trims
        {0, {{-100, 5}, {5, 20}}, {{0, 20}}, 1},
    };
    s.mapStates[1].revision = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.suppression} << " " << c.pending[0].start);
        resetSpanSet(s.spanSets[1], kStopLength);
        s.featureSets[1].features[3].resize(100);
        s.featureSets[1].covered[3].clear();
        s.mapChanged = 0;
        s.mapSuppression = c.suppression;
        s.spanSets[1].pending[3] = c.pending;
        s.stopMarkers[3] = 0x51;
        s.retagStopSpans(3);
        EXPECT_EQ(spansWithTag(s.spanSets[1], 3, SpanTag::Settled), c.settled);
        for (const TaggedSpan& t : s.spanSets[1].spans[3]) {
            if (t.tag == SpanTag::Settled) {
                EXPECT_EQ(t.stamp, 12);
            }
        }
        EXPECT_EQ(s.mapChanged, c.changed);
        EXPECT_EQ(s.featureSets[1].covered[3].size(), c.settled.size());
        EXPECT_TRUE(s.spanSets[1].pending[3].empty());
        EXPECT_EQ(s.stopMarkers[3], 0u);
    }
    s.retagStopSpans(6);  // no such lane: nothing
}

TEST(TaggedSpans, CollectingJoinsTouchingSpansOfTheTag)
{
    LaneSpanSet set;
    set.length = 100;
    set.spans[2] = {{0, 10, SpanTag::Settled, 1}, {10, 20, SpanTag::Settled, 2}, {20, 30, SpanTag::Stale, 0},
                    {30, 40, SpanTag::Settled, 2}, {40, 100, SpanTag::Unanalysed, 0}};
    EXPECT_EQ(MapSession::collectTaggedSpans(set, 2, SpanTag::Settled), (SpanList{{0, 20}, {30, 40}}));
    EXPECT_EQ(MapSession::collectTaggedSpans(set, 2, SpanTag::Stale), (SpanList{{20, 30}}));
    EXPECT_TRUE(MapSession::collectTaggedSpans(set, 1, SpanTag::Settled).empty());
    EXPECT_TRUE(MapSession::collectTaggedSpans(set, 6, SpanTag::Settled).empty());
    EXPECT_TRUE(MapSession::collectTaggedSpans(set, -1, SpanTag::Settled).empty());
}

// --- lane feed reset and the pending job ---

TEST_F(StopCommit, ResettingTheLaneFeedCountsARevisionOnlyWhenAMapHeldEntries)
{
    s.laneFeedValues[4] = {1, 2, 3};
    s.laneIndexCounters[4] = 9;
    s.resetLaneIndexes();
    EXPECT_EQ(s.analysisRevision, 0u);
    EXPECT_TRUE(s.laneFeedValues[4].empty());
    EXPECT_EQ(s.laneIndexCounters[4], 0u);
    s.laneIndexes[5][100] = 1;
    s.resetLaneIndexes();
    EXPECT_EQ(s.analysisRevision, 1u);
    EXPECT_TRUE(s.laneIndexes[5].empty());
}

TEST_F(StopCommit, ThePendingJobWaitsForItsPostersThenStartsOnce)
{
    test::CallQueue pool;
    int runs = 0;
    s.laneKernelProvider = [&runs] {
        return MapSession::LaneKernel(
            [&runs](const std::vector<long long>&, std::vector<float>&, const std::atomic<bool>&) { ++runs; });
    };
    s.hatScoreQueue = {{1000, 990}, {2000, 1990}};
    s.scoreChunkSize = 0;
    s.launchPendingJob();  // no posters yet: the requests stay
    EXPECT_EQ(s.hatScoreQueue.size(), 2u);
    EXPECT_EQ(s.scoreRunning, 0);

    s.finishHook = [&pool](std::function<void()> f) { pool.push(std::move(f)); };
    s.messageHook = [&pool](std::function<void()> f) { pool.push(std::move(f)); };
    s.launchPendingJob();
    EXPECT_TRUE(s.hatScoreQueue.empty());
    EXPECT_EQ(s.scoreRunning, 1);
    ASSERT_NE(s.scoreJob, nullptr);
    EXPECT_EQ(s.scoreJob->chunkSize, 1u);
    EXPECT_EQ(s.scoreCancel, s.scoreJob->cancel);
    s.hatScoreQueue = {{3000, 2990}};
    s.launchPendingJob();  // one at a time: the new request waits for the run's end
    EXPECT_EQ(s.hatScoreQueue.size(), 1u);
    pool.pump();
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(s.hatScoreQueue.empty());
    EXPECT_EQ(s.scoreRunning, 0);
}

}  // namespace
}  // namespace kv6::map
