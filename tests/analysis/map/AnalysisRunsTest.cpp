// Analysis runs and their commit, and the timeline plan over the span table:
// span marks, the run's store and cancel, request / commit / release round
// trips, profile attachment, and the plan's stale ranges and gaps.
#include "analysis/map/passes/AnalysisRuns.h"
#include "analysis/map/passes/TimelinePlan.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/signal/PcmSources.h"
#include "detect/DrumTrack.h"
#include "map/DrumScanSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace kv6::map {
namespace {

using Pieces = std::vector<std::pair<std::int64_t, std::int64_t>>;

constexpr auto kRunU = SpanTag::Unanalysed;
constexpr auto kRunQ = SpanTag::Queued;
constexpr auto kRunS = SpanTag::Settled;
constexpr auto kRunX = SpanTag::Stale;

// The lane's spans cover [0, length) whole, in order, with nothing empty.
void expectWholeCoverage(const LaneSpanSet& table, int lane)
{
    const TaggedSpans& spans = table.spans[static_cast<std::size_t>(lane)];
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans.front().start, 0);
    EXPECT_EQ(spans.back().end, table.length);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_LT(spans[i].start, spans[i].end);
        if (i > 0) {
            EXPECT_EQ(spans[i - 1].end, spans[i].start);
        }
    }
}

MapHit runHit(std::int64_t frame, float level, std::int32_t profileId = 0)
{
    MapHit h;
    h.frame = frame;
    h.level = level;
    h.profileId = profileId;
    return h;
}

ReferenceTail runTail(int lane, std::int64_t frame, float value)
{
    ReferenceTail r;
    r.lane = static_cast<std::uint8_t>(lane);
    r.frame = frame;
    r.rate = 44100;
    r.samples.assign(kProfileLength, value);
    return r;
}

HitEditEvent runEvent(int lane, std::int64_t frame, std::uint8_t unresolved)
{
    HitEditEvent e;
    e.lane = static_cast<std::uint8_t>(lane);
    e.frame = frame;
    e.unresolved = unresolved;
    return e;
}

std::vector<std::int64_t> laneFrames(const MapSession& s, int lane)
{
    std::vector<std::int64_t> out;
    for (const MapHit& h : s.mapStates[0].lanes[static_cast<std::size_t>(lane)].hits)
        out.push_back(h.frame);
    return out;
}

// ------------------------------------------------------------------------------------------------

TEST(SpanMarks, TransitionsKeepTheLaneCoveredAndChangeOnlyTheirMarks)
{
    enum Op { Claim, Settle, Cut, Clear };
    struct Step {
        Op op;
        int lane;
        std::int64_t start, end;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        TaggedSpans expected;  // lane 0 afterwards, length 1000
    };
    const std::vector<Case> cases = {
        {"claim takes unanalysed frames", {{Claim, 0, 200, 400}}, {{0, 200, kRunU, 0}, {200, 400, kRunQ, 0}, {400, 1000, kRunU, 0}}},
        {"settle turns only claimed frames",
         {{Claim, 0, 200, 400}, {Settle, 0, 0, 1000}},
         {{0, 200, kRunU, 0}, {200, 400, kRunS, 7}, {400, 1000, kRunU, 0}}},
        {"claim leaves settled frames and takes stale ones",
         {{Claim, 0, 0, 600}, {Settle, 0, 0, 600}, {Cut, 0, 100, 200}, {Claim, 0, 0, 1000}},
         {{0, 100, kRunS, 7}, {100, 200, kRunQ, 0}, {200, 600, kRunS, 7}, {600, 1000, kRunQ, 0}}},
        {"clear turns stale frames back", {{Claim, 0, 0, 1000}, {Settle, 0, 0, 1000}, {Cut, 0, 300, 500}, {Clear, 0, 0, 1000}},
         {{0, 300, kRunS, 7}, {300, 500, kRunU, 0}, {500, 1000, kRunS, 7}}},
        {"ranges are clamped to the track", {{Claim, 0, -50, 100}, {Claim, 0, 900, 5000}},
         {{0, 100, kRunQ, 0}, {100, 900, kRunU, 0}, {900, 1000, kRunQ, 0}}},
        {"empty ranges and lanes above 5 change nothing", {{Claim, 0, 500, 500}, {Claim, 0, 1000, 2000}, {Claim, 6, 0, 1000}},
         {{0, 1000, kRunU, 0}}},
        {"equal neighbours are joined", {{Claim, 0, 0, 300}, {Claim, 0, 300, 1000}}, {{0, 1000, kRunQ, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaneSpanSet table;
        resetLaneRanges(table, 1000);
        for (const Step& st : c.steps) {
            switch (st.op) {
            case Claim: claimLaneSpans(table, st.lane, st.start, st.end); break;
            case Settle: settleLaneSpans(table, st.lane, st.start, st.end, 7); break;
            case Cut: cutLaneSpans(table, st.lane, st.start, st.end); break;
            case Clear: clearStaleLaneSpans(table, st.lane, st.start, st.end); break;
            }
        }
        EXPECT_EQ(table.spans[0], c.expected);
        for (int lane = 0; lane < kLaneCount; ++lane)
            expectWholeCoverage(table, lane);
    }
}

TEST(SpanMarks, ResetAndAllSettled)
{
    LaneSpanSet table;
    table.laneEnabled[5] = 0;
    table.pending[2].push_back({1, 2});
    resetLaneRanges(table, 0);  // unbounded
    EXPECT_EQ(table.length, kUnknownLength);
    EXPECT_TRUE(table.pending[2].empty());
    EXPECT_EQ(table.laneEnabled[5], 0);  // the on flags stay
    for (int lane = 0; lane < 5; ++lane)
        settleLaneSpans(table, lane, 0, kUnknownLength, 1);
    EXPECT_FALSE(allSpansSettled(table));  // never with an unbounded length

    resetLaneRanges(table, 800);
    for (int lane = 0; lane < 5; ++lane) {
        claimLaneSpans(table, lane, 0, 800);
        settleLaneSpans(table, lane, 0, 800, 1);
    }
    EXPECT_TRUE(allSpansSettled(table));  // lane 5 is off
    cutLaneSpans(table, 4, 700, 800);  // stale again
    EXPECT_FALSE(allSpansSettled(table));
}

TEST(SpanMarks, CollectJoinsTouchingSpansOfTheMarkAndCutsThemToTheRange)
{
    LaneSpanSet table;
    resetLaneRanges(table, 1000);
    claimLaneSpans(table, 1, 0, 600);
    settleLaneSpans(table, 1, 0, 300, 1);
    settleLaneSpans(table, 1, 300, 600, 2);  // settled with two stamps: two spans that touch
    Pieces out{{-1, -1}};
    collectLaneSpanPieces(table, 1, kRunS, 100, 900, out);
    collectLaneSpanPieces(table, 1, kRunU, 100, 900, out);
    EXPECT_EQ(out, (Pieces{{-1, -1}, {100, 600}, {600, 900}}));
}

// ------------------------------------------------------------------------------------------------

TEST(AnalysisRun, StoreCapacityFollowsTheBudgetAndTheHitList)
{
    struct Case {
        bool hitList;
        std::size_t frames;
        std::int64_t budget;
        std::int64_t capacity;
    };
    for (const Case& c : std::vector<Case>{{false, 0, kStandaloneRunBudget, 7281},
                                           {false, 5, 9215, 1},
                                           {false, 0, 0, 1},
                                           {false, 0, 9216 * 3 + 9215, 3},
                                           {true, 0, kStandaloneRunBudget, 0},
                                           {true, 4, 9, 5}}) {
        SCOPED_TRACE(testing::Message() << c.hitList << " " << c.frames << " " << c.budget);
        EXPECT_EQ(runStoreCapacity(c.hitList, c.frames, c.budget), c.capacity);
    }
}

class AnalysisRunOnTrack : public ::testing::Test {
protected:
    static constexpr double kRate = 44100.0;
    // How far a measured onset may lie from the drum's first sample.
    static constexpr double kOnsetSlack = 4.0;
    AnalysisRunOnTrack()
        : track(test::makeDrumTrack(kRate, 3.0, {{0.3, test::Drum::Kick, 0.8f}, {1.3, test::Drum::Kick, 0.7f},
                                                  {2.3, test::Drum::Kick, 0.9f}})),
          source(track.samples.data(), nullptr, static_cast<std::int64_t>(track.samples.size()))
    {
        test::drumScanSettings(settings, kRate);
    }
    test::DrumTrack track;
    BufferPcmSource source;
    StandaloneSnapshot settings;
};

TEST_F(AnalysisRunOnTrack, AWholeRunFindsTheHitsWithItsOwnStoreAndReportsProgress)
{
    std::atomic<bool> cancel{false};
    std::vector<double> fractions;
    const std::function<void(double)> progress = [&](double f) { fractions.push_back(f); };
    ara::AnalysisRunResult result;
    EXPECT_TRUE(runAnalysisPass(source, 0, settings, false, kStandaloneRunBudget, &cancel, result, &progress));
    EXPECT_FALSE(result.cancelled);
    ASSERT_NE(result.profiles, nullptr);
    EXPECT_EQ(result.profiles->capacity, 7281u);
    EXPECT_EQ(result.output.hits.size(), 3u);
    EXPECT_FALSE(fractions.empty());
    EXPECT_FALSE(result.output.frames.empty());

    // A progress holder without a target is fine.
    const std::function<void(double)> none;
    ara::AnalysisRunResult second;
    EXPECT_TRUE(runAnalysisPass(source, 0, settings, false, 9000, nullptr, second, &none));
    ASSERT_NE(second.profiles, nullptr);
    EXPECT_EQ(second.profiles->capacity, 1u);
}

TEST_F(AnalysisRunOnTrack, CancelAndHitListRuns)
{
    // Cancelled before it starts: false, cancelled, no store, even one the result held.
    std::atomic<bool> cancel{true};
    ara::AnalysisRunResult cancelled;
    cancelled.profiles = std::make_unique<ProfileStore>(2);
    EXPECT_FALSE(runAnalysisPass(source, 0, settings, false, kStandaloneRunBudget, &cancel, cancelled, nullptr));
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.profiles, nullptr);

    // Cancelled while it runs, from the progress callback.
    std::atomic<bool> later{false};
    const std::function<void(double)> trip = [&](double) { later.store(true); };
    ara::AnalysisRunResult midway;
    EXPECT_FALSE(runAnalysisPass(source, 0, settings, false, kStandaloneRunBudget, &later, midway, &trip));
    EXPECT_TRUE(midway.cancelled);
    EXPECT_EQ(midway.profiles, nullptr);

    // A hit-list run with no frames: no store, no hits, still true.
    ara::AnalysisRunResult empty;
    EXPECT_TRUE(runAnalysisPass(source, 0, settings, true, kStandaloneRunBudget, nullptr, empty, nullptr));
    EXPECT_FALSE(empty.cancelled);
    EXPECT_EQ(empty.profiles, nullptr);
    EXPECT_TRUE(empty.output.hits.empty());

    // A hit-list run sized by its list keeps no hits either.
    StandaloneSnapshot listed = settings;
    listed.profilePositions = {13230, 57330};
    ara::AnalysisRunResult forList;
    EXPECT_TRUE(runAnalysisPass(source, 0, listed, true, kStandaloneRunBudget, nullptr, forList, nullptr));
    ASSERT_NE(forList.profiles, nullptr);
    EXPECT_EQ(forList.profiles->capacity, 3u);
    EXPECT_TRUE(forList.output.hits.empty());
}

// ------------------------------------------------------------------------------------------------

// A lane 0 of 1000 frames: [0, 300) settled with stamp 1 and hits at 100, 500
// and 900, the rest not analysed.
class RunCommit : public ::testing::Test {
protected:
    RunCommit()
    {
        resetLaneRanges(s.spanSets[0], 1000);
        claimLaneSpans(s.spanSets[0], 0, 0, 300);
        settleLaneSpans(s.spanSets[0], 0, 0, 300, 1);
        const MapHit old[] = {runHit(100, 0.5f), runHit(500, 0.5f), runHit(900, 0.5f)};
        spliceLaneHits(s.mapStates[0], 0, old, 3, 1, 0, 1000);
        s.mapStates[0].events = {runEvent(0, 600, 1), runEvent(0, 200, 1), runEvent(1, 600, 1)};
    }
    MapSession s;
};

TEST_F(RunCommit, HitsAreSplicedOnlyInsideTheRangesWithTheirProfilesMoved)
{
    LaneRangeRequest request = makeLaneRangeRequest(s, 0, 1000);
    EXPECT_TRUE(request.valid);
    EXPECT_EQ(request.ranges, (Pieces{{300, 1000}}));
    EXPECT_EQ(s.spanSets[0].spans[0], (TaggedSpans{{0, 300, kRunS, 1}, {300, 1000, kRunQ, 0}}));

    // The run's store of one profile: id 1 is overwritten by id 2.
    ProfileStore runStore(1);
    const std::vector<float> a(kProfileLength, 0.25f), b(kProfileLength, 0.5f);
    const std::int32_t gone = runStore.add(0, 950, a.data());
    const std::int32_t held = runStore.add(0, 450, b.data());
    LaneScanResult out;
    out.hits = {runHit(150, 0.9f, held), runHit(450, 0.6f, held), runHit(950, 0.7f, gone)};
    out.hits[1].lane = 4;  // the commit names the lane itself

    commitAnalysisResult(s, 0, out, request, 7, &runStore);

    EXPECT_EQ(laneFrames(s, 0), (std::vector<std::int64_t>{100, 450, 950}));
    const MapHit* moved = findHit(s.mapStates[0].lanes[0].hits, 450);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->lane, 0);
    EXPECT_EQ(moved->revision, 7);
    ASSERT_NE(moved->profileId, 0);
    ASSERT_TRUE(s.profileStore.isValid(moved->profileId, 0, 450));
    EXPECT_EQ(s.profileStore.samplesOf(moved->profileId, 0, 450)[10], 0.5f);
    const MapHit* overwritten = findHit(s.mapStates[0].lanes[0].hits, 950);
    ASSERT_NE(overwritten, nullptr);
    EXPECT_EQ(overwritten->profileId, 0);
    EXPECT_NE(overwritten->flags & kHitProfileStale, 0);

    // Events inside the ranges on this lane are bound again; others keep their mark.
    EXPECT_EQ(s.mapStates[0].events[0].unresolved, 0);
    EXPECT_EQ(s.mapStates[0].events[1].unresolved, 1);
    EXPECT_EQ(s.mapStates[0].events[2].unresolved, 1);
    EXPECT_EQ(s.spanSets[0].spans[0], (TaggedSpans{{0, 300, kRunS, 1}, {300, 1000, kRunS, 7}}));

    // Without a run store every id goes to 0.
    markLaneSpansStale(s, 0, 1000);
    LaneRangeRequest again = makeLaneRangeRequest(s, 0, 1000);
    EXPECT_EQ(again.ranges, (Pieces{{0, 1000}}));  // both settled spans, stale now, as one piece
    commitAnalysisResult(s, 0, out, again, 8, nullptr);
    for (const MapHit& h : s.mapStates[0].lanes[0].hits)
        EXPECT_EQ(h.profileId, 0);
    EXPECT_EQ(laneFrames(s, 0), (std::vector<std::int64_t>{150, 450, 950}));
}

// A load's run detects as a lane's plain front end does: no onset inside the
// hit's window. The commit measures it from the hit's profile, so every hit of
// the first and the last lane starts at its drum, and a later hit's search
// starts after the hit before it.
TEST_F(AnalysisRunOnTrack, ACommittedRunWithoutDetectorOnsetsPlacesEachHitAtItsDrum)
{
    StandaloneSnapshot plain;
    plain.detector.rate = static_cast<float>(kRate);
    const auto length = static_cast<std::int64_t>(track.samples.size());
    for (const int lane : {0, 5}) {
        SCOPED_TRACE(lane);
        ara::AnalysisRunResult result;
        ASSERT_TRUE(runAnalysisPass(source, static_cast<std::uint8_t>(lane), plain, false, kStandaloneRunBudget, nullptr,
                                    result, nullptr));
        ASSERT_EQ(result.output.hits.size(), track.onsets.size());
        for (const MapHit& h : result.output.hits)
            ASSERT_FALSE(knownOnset(h.onsetIndex)) << "the run itself reports no onset";

        MapSession session;
        session.sampleRate = static_cast<std::int32_t>(kRate);
        resetLaneRanges(session.spanSets[0], length);
        const LaneRangeRequest request = makeLaneRangeRequest(session, lane, length);
        commitAnalysisResult(session, lane, result.output, request, 3, result.profiles.get());

        const LaneHits& committed = session.mapStates[0].lanes[static_cast<std::size_t>(lane)];
        ASSERT_EQ(committed.hits.size(), track.onsets.size());
        for (std::size_t i = 0; i < track.onsets.size(); ++i) {
            const MapHit& h = committed.hits[i];
            ASSERT_TRUE(knownOnset(h.onsetIndex)) << "hit " << i;
            EXPECT_NEAR(static_cast<double>(onsetFrameOf(h.frame, h.onsetIndex, 1)), static_cast<double>(track.onsets[i]),
                        kOnsetSlack)
                << "hit " << i;
            EXPECT_EQ(committed.onsets.at(h.frame), h.onsetIndex) << "hit " << i;
        }
        EXPECT_EQ(session.onsetsMeasured, track.onsets.size());
    }
}

// A hit that already has its onset keeps it; one whose profile the run's store
// lost has nothing to measure from and stays where it is.
TEST(RunCommitOnsets, OnlyHitsWithAProfileAndNoOnsetAreMeasured)
{
    MapSession s;
    resetLaneRanges(s.spanSets[0], 40000);
    const LaneRangeRequest request = makeLaneRangeRequest(s, 5, 40000);
    std::vector<float> attack(kProfileLength, 0.0f);
    for (std::size_t k = 1500; k < attack.size(); ++k)
        attack[k] = 0.8f;
    ProfileStore runStore(2);
    const std::int32_t gone = runStore.add(5, 30000, attack.data());
    const std::int32_t measured = runStore.add(5, 10000, attack.data());
    const std::int32_t kept = runStore.add(5, 20000, attack.data());  // takes the slot of the first
    LaneScanResult out;
    out.hits = {runHit(10000, 0.6f, measured), runHit(20000, 0.6f, kept), runHit(30000, 0.7f, gone)};
    out.hits[1].onsetIndex = 2000;
    commitAnalysisResult(s, 5, out, request, 7, &runStore);

    const std::vector<MapHit>& hits = s.mapStates[0].lanes[5].hits;
    ASSERT_EQ(laneFrames(s, 5), (std::vector<std::int64_t>{10000, 20000, 30000}));
    EXPECT_EQ(hits[0].onsetIndex, 1500);
    EXPECT_EQ(hits[1].onsetIndex, 2000);
    EXPECT_NE(hits[1].profileId, 0);
    EXPECT_EQ(hits[2].onsetIndex, -1);
    EXPECT_NE(hits[2].flags & kHitProfileStale, 0);
    EXPECT_EQ(s.onsetsMeasured, 1u);
}

TEST_F(RunCommit, AResultWithoutHitsEmptiesTheRangesAndABadLaneOrRequestChangesNothing)
{
    LaneRangeRequest request = makeLaneRangeRequest(s, 0, 1000);
    const LaneScanResult none;
    commitAnalysisResult(s, 6, none, request, 7, nullptr);
    LaneRangeRequest invalid = request;
    invalid.valid = false;
    commitAnalysisResult(s, 0, none, invalid, 7, nullptr);
    EXPECT_EQ(laneFrames(s, 0), (std::vector<std::int64_t>{100, 500, 900}));
    EXPECT_EQ(s.spanSets[0].spans[0][1].tag, kRunQ);

    commitAnalysisResult(s, 0, none, request, 7, nullptr);
    EXPECT_EQ(laneFrames(s, 0), (std::vector<std::int64_t>{100}));
    EXPECT_EQ(s.spanSets[0].spans[0], (TaggedSpans{{0, 300, kRunS, 1}, {300, 1000, kRunS, 7}}));
}

// Two intended behaviours: the commit settles every claimed span of its
// [start, end), whichever request claimed it (a commit without ranges too), and
// a release gives back frames another commit settled meanwhile.
TEST_F(RunCommit, SettleTakesOtherClaimsAndReleaseTakesBackWhatWasSettledMeanwhile)
{
    claimLaneSpans(s.spanSets[0], 0, 600, 800);  // another run's frames
    LaneRangeRequest request = makeLaneRangeRequest(s, 0, 1000);
    EXPECT_EQ(request.ranges, (Pieces{{300, 600}, {800, 1000}}));
    LaneRangeRequest bare{0, 0, 1000, {}, true};
    LaneScanResult curveOnly;
    curveOnly.frames.resize(3);
    curveOnly.frames[2].peak = 0.5f;
    commitAnalysisResult(s, 0, curveOnly, bare, 9, nullptr);
    EXPECT_EQ(s.spanSets[0].spans[0], (TaggedSpans{{0, 300, kRunS, 1}, {300, 1000, kRunS, 9}}));
    EXPECT_EQ(s.featureSets[0].features[0].size(), 3u);
    EXPECT_EQ(s.featureSets[0].features[0][2].peak, 0.5f);
    EXPECT_EQ(laneFrames(s, 0), (std::vector<std::int64_t>{100, 500, 900}));  // no ranges: no splice

    // The first request is given back after the commit settled its frames.
    releaseLaneRanges(s, request);
    EXPECT_EQ(s.spanSets[0].spans[0],
              (TaggedSpans{{0, 300, kRunS, 1}, {300, 600, kRunU, 0}, {600, 800, kRunS, 9}, {800, 1000, kRunU, 0}}));
    EXPECT_EQ(laneFrames(s, 0), (std::vector<std::int64_t>{100, 500, 900}));
    expectWholeCoverage(s.spanSets[0], 0);

    // Stale and claimed pieces end unanalysed too; an invalid request does nothing.
    markLaneSpansStale(s, 0, 1000);
    LaneRangeRequest all = makeLaneRangeRequest(s, 0, 1000);
    releaseLaneRanges(s, LaneRangeRequest{});
    EXPECT_EQ(s.spanSets[0].spans[0], (TaggedSpans{{0, 1000, kRunQ, 0}}));
    releaseLaneRanges(s, all);
    EXPECT_EQ(s.spanSets[0].spans[0], (TaggedSpans{{0, 1000, kRunU, 0}}));
}

TEST_F(RunCommit, TheRepresentativeSlotComesFromTheFirstRecordInsideTheRanges)
{
    LaneRangeRequest request = makeLaneRangeRequest(s, 0, 1000);
    LaneScanResult out;
    out.hits = {runHit(150, 0.9f), runHit(450, 0.4f), runHit(950, 0.8f)};
    out.tails = {runTail(0, 150, 0.1f), runTail(0, 450, 0.2f), runTail(0, 950, 0.3f), runTail(3, 700, 0.4f)};
    s.laneProfiles.current[0][0] = LaneProfileList::Reference{1, 200, 1, 0.1f};  // outside the ranges: kept
    commitAnalysisResult(s, 0, out, request, 7, nullptr);

    // Records inside the ranges are stored whatever lane they name; 150 is outside.
    std::vector<std::pair<int, std::int64_t>> stored;
    for (const LaneProfile& p : s.laneProfiles.entries)
        stored.emplace_back(p.lane, p.key);
    EXPECT_EQ(stored, (std::vector<std::pair<int, std::int64_t>>{{0, 450}, {0, 950}, {3, 700}}));
    // 450 beats the slot's strength; 950 is stronger but not the first record.
    const LaneProfileList::Reference& slot = s.laneProfiles.current[0][0];
    EXPECT_EQ(slot.valid, 1);
    EXPECT_EQ(slot.key, 450);
    EXPECT_EQ(slot.value, 7);
    EXPECT_FLOAT_EQ(slot.score, 0.4f);

    // A second commit over 450: the slot there goes, the old record is dropped,
    // and a weaker first record still fills the empty slot.
    markLaneSpansStale(s, 0, 1000);
    LaneRangeRequest again = makeLaneRangeRequest(s, 0, 1000);
    LaneScanResult weaker;
    weaker.hits = {runHit(460, 0.05f)};
    weaker.tails = {runTail(0, 460, 0.5f)};
    commitAnalysisResult(s, 0, weaker, again, 8, nullptr);
    EXPECT_EQ(slot.key, 460);
    EXPECT_EQ(slot.value, 8);
    for (const LaneProfile& p : s.laneProfiles.entries)
        EXPECT_FALSE(p.lane == 0 && p.variant == 0 && p.key != 460);
}

TEST_F(RunCommit, AttachGivesCommittedHitsTheRunsProfilesOnce)
{
    LaneRangeRequest request = makeLaneRangeRequest(s, 0, 1000);
    LaneScanResult out;
    out.hits = {runHit(450, 0.4f), runHit(950, 0.8f)};
    commitAnalysisResult(s, 0, out, request, 7, nullptr);

    ProfileStore runStore(4);
    const std::vector<float> v(kProfileLength, 0.3f), silent(kProfileLength, 0.0f);
    LaneScanResult fill;
    fill.profiles = {{450, runStore.add(0, 450, v.data())}, {951, runStore.add(0, 951, v.data())},
                     {950, runStore.add(1, 950, v.data())}, {100, 0}};
    fill.tails = {runTail(0, 950, 0.0f), runTail(0, 450, 0.3f), runTail(0, 451, 0.6f)};

    EXPECT_EQ(attachRunProfiles(s, 6, fill, &runStore), 0);
    EXPECT_EQ(attachRunProfiles(s, 0, fill, nullptr), 0);
    const std::uint64_t before = s.commitCounter;
    // Only 450 matches: 951 is no hit, 950's id names lane 1, id 0 is skipped.
    EXPECT_EQ(attachRunProfiles(s, 0, fill, &runStore), 1);
    EXPECT_EQ(s.commitCounter, before + 1);
    const MapHit* h = findHit(s.mapStates[0].lanes[0].hits, 450);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(s.profileStore.isValid(h->profileId, 0, 450));
    // The slot: 950 is louder but silent, 451 is no committed hit.
    EXPECT_EQ(s.laneProfiles.current[0][0].key, 450);
    EXPECT_EQ(attachRunProfiles(s, 0, fill, &runStore), 0);  // already has one
}

TEST(RunCurve, CopiesFromTheFirstHopWithBandsWhenTheyReach)
{
    MapSession s;
    LaneScanResult out;
    out.frames.resize(4);
    for (std::size_t i = 0; i < 4; ++i)
        out.frames[i].peak = static_cast<float>(i + 1);
    out.frameLevels.assign(3 * 16, 5);  // three hops of bands only
    out.firstFrame = 1;
    s.featureSets[0].features[2].resize(1);
    s.featureSets[0].features[2][0].peak = 9.0f;
    copyRunCurve(s, 2, out);
    const auto& curve = s.featureSets[0].features[2];
    ASSERT_EQ(curve.size(), 4u);
    EXPECT_EQ(curve[0].peak, 9.0f);  // before the first hop: not the run's
    EXPECT_EQ(curve[3].peak, 4.0f);
    EXPECT_EQ(s.featureSets[0].levels[2].size(), 3u * 16);
    EXPECT_EQ(s.featureSets[0].levels[2][16], 5);
    EXPECT_EQ(s.featureSets[0].levels[2][0], 0);

    // A first hop past the curve copies nothing, and its empty coverage is ignored.
    out.firstFrame = 9;
    LaneRangeRequest bare{2, 0, 0, {}, true};
    commitAnalysisResult(s, 2, out, bare, 1, nullptr);
    EXPECT_EQ(curve.size(), 4u);
    EXPECT_TRUE(s.featureSets[0].covered[2].empty());
    copyRunCurve(s, 6, out);  // lane above 5: nothing
}

// ------------------------------------------------------------------------------------------------

constexpr std::int64_t kSec = 1000;  // frames per "second" in the plan tests

// A 10 s map with hits each second on lanes 0 and 1, both settled; only lane 0 is on.
class PlanApply : public ::testing::Test {
protected:
    PlanApply()
    {
        s.mapStates[0].length = 10 * kSec;
        resetLaneRanges(s.spanSets[0], 10 * kSec);
        s.spanSets[0].laneEnabled = {1, 0, 0, 0, 0, 0};
        for (int lane = 0; lane < 2; ++lane) {
            std::vector<MapHit> hits;
            for (int k = 0; k < 10; ++k)
                hits.push_back(runHit(k * kSec + 500, 0.5f));
            spliceLaneHits(s.mapStates[0], lane, hits.data(), hits.size(), 1, 0, 10 * kSec);
            claimLaneSpans(s.spanSets[0], lane, 0, 10 * kSec);
            settleLaneSpans(s.spanSets[0], lane, 0, 10 * kSec, 1);
        }
        s.featureSets[0].features[0].resize(40);  // blocks of 256 frames
        s.featureSets[0].levels[0].resize(40 * 16, 3);
        addLaneSpan(s.featureSets[0], 0, 0, 40);
        s.mapStates[0].events = {runEvent(0, 7 * kSec, 0), runEvent(0, 2 * kSec, 0), runEvent(1, 7 * kSec, 0)};
    }
    MapSession s;
};

TEST_F(PlanApply, AShorterPlanMakesTheTailStaleAndLeavesLanesThatAreOff)
{
    const auto lane1Before = s.mapStates[0].lanes[1].hits;
    const auto spans1Before = s.spanSets[0].spans[1];
    s.laneProfiles.current[0][0] = LaneProfileList::Reference{1, 8 * kSec + 500, 1, 0.5f};
    storeLaneProfile(s.laneProfiles, LaneProfile{0, 8 * kSec + 500, 0, 44100, 0, 0, std::vector<float>(4, 0.1f)});
    ara::AraTimelinePlan plan;
    plan.length = 6 * kSec;
    plan.segments = {{.lane = 0, .pieceStart = 0, .pieceEnd = 6 * kSec},
                     {.lane = 1, .pieceStart = 0, .pieceEnd = 6 * kSec}};
    ara::ClearReport report;
    report.hitsRemoved = 99;
    const std::uint64_t counter = s.commitCounter;
    ara::applyTimelinePlan(report, s, plan, 5);

    EXPECT_EQ(report.effectiveLength, 10 * kSec);
    EXPECT_EQ(report.staleRanges, 1);
    EXPECT_EQ(report.hitsRemoved, 4);
    EXPECT_EQ(report.eventsRebound, 1);
    EXPECT_EQ(report.gapsCleared, 0);
    EXPECT_EQ(s.commitCounter, counter + 1);
    EXPECT_EQ(laneFrames(s, 0).size(), 6u);
    EXPECT_EQ(s.mapStates[0].events[0].unresolved, 1);
    EXPECT_EQ(s.mapStates[0].events[1].unresolved, 0);
    EXPECT_EQ(s.mapStates[0].events[2].unresolved, 0);  // lane 1 is off
    EXPECT_EQ(s.laneProfiles.current[0][0].valid, 0);
    EXPECT_TRUE(s.laneProfiles.entries.empty());
    // Blocks from 6000 / 256 = 23 on are cut off.
    EXPECT_EQ(s.featureSets[0].features[0].size(), 23u);
    EXPECT_EQ(s.featureSets[0].levels[0].size(), 23u * 16);
    EXPECT_EQ(s.featureSets[0].covered[0], (SpanList{{0, 23}}));
    EXPECT_EQ(s.mapStates[0].lanes[1].hits, lane1Before);
    EXPECT_EQ(s.spanSets[0].spans[1], spans1Before);
}

TEST_F(PlanApply, GapsLoseTheirHitsAndAreSettledWhenThePassFinishes)
{
    // Two regions, a gap between them, and a stretched part [8 s, 10 s) that is neither.
    ara::AraTimelinePlan plan;
    plan.length = 10 * kSec;
    plan.segments = {{.lane = 0, .pieceStart = 0, .pieceEnd = 3 * kSec},
                     {.lane = 0, .pieceStart = 5 * kSec, .pieceEnd = 8 * kSec}};
    plan.gaps = {{5 * kSec, 5 * kSec}, {3 * kSec, 5 * kSec}};
    ara::ClearReport report;
    ara::applyTimelinePlan(report, s, plan, 5);
    EXPECT_EQ(s.gapRanges, (SpanList{{3 * kSec, 5 * kSec}}));
    EXPECT_EQ(report.staleRanges, 1);
    EXPECT_EQ(report.hitsRemoved, 2);  // 8.5 s and 9.5 s
    EXPECT_EQ(report.gapHitsRemoved, 2);
    EXPECT_EQ(report.gapsCleared, 1);
    EXPECT_EQ(laneFrames(s, 0), (std::vector<std::int64_t>{500, 1500, 2500, 5500, 6500, 7500}));
    // The block entries inside the gap are reset, its coverage removed, the rest kept.
    EXPECT_EQ(s.featureSets[0].levels[0][12 * 16], 0);
    EXPECT_EQ(s.featureSets[0].levels[0][10 * 16], 3);

    // The pass re-analyses everything but the gap; the gap is settled by the pass's end.
    markLaneSpansStale(s, 0, 10 * kSec);
    claimLaneSpans(s.spanSets[0], 0, 0, 3 * kSec);
    settleLaneSpans(s.spanSets[0], 0, 0, 3 * kSec, 6);
    claimLaneSpans(s.spanSets[0], 0, 5 * kSec, 10 * kSec);
    settleLaneSpans(s.spanSets[0], 0, 5 * kSec, 10 * kSec, 6);
    EXPECT_FALSE(allSpansSettled(s.spanSets[0]));
    const MapHit late = runHit(4 * kSec, 0.5f);
    spliceLaneHits(s.mapStates[0], 0, &late, 1, 6, 4 * kSec, 4 * kSec + 1);

    const ara::SampleRange gaps[] = {{3 * kSec, 5 * kSec}, {9 * kSec, 9 * kSec}};
    ara::settlePassGaps(s, gaps, 2, 6);
    EXPECT_TRUE(allSpansSettled(s.spanSets[0]));
    EXPECT_EQ(s.spanSets[0].spans[0], (TaggedSpans{{0, 10 * kSec, kRunS, 6}}));
    EXPECT_EQ(laneFrames(s, 0), (std::vector<std::int64_t>{500, 1500, 2500, 5500, 6500, 7500}));
}

TEST_F(PlanApply, AnUnboundEventBeyondTheContentExtendsTheEffectiveLength)
{
    s.mapStates[0].events.push_back(runEvent(0, 20 * kSec, 0));
    s.mapStates[0].events.push_back(runEvent(0, 30 * kSec, 1));  // unbound: does not count
    s.mapStates[0].events.push_back(runEvent(1, 40 * kSec, 0));  // lane off: does not count
    ara::AraTimelinePlan plan;
    plan.length = 10 * kSec;
    plan.segments = {{.lane = 0, .pieceStart = 0, .pieceEnd = 10 * kSec}};
    ara::ClearReport report;
    ara::applyTimelinePlan(report, s, plan, 5);
    EXPECT_EQ(report.effectiveLength, 20 * kSec + 1);
    EXPECT_EQ(report.staleRanges, 1);  // [10 s, 20 s]
    EXPECT_EQ(report.eventsRebound, 1);  // only the one at 20 s lies outside the segment
}

}  // namespace
}  // namespace kv6::map
