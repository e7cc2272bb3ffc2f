// The map apply pass on a session with a fake processor: range invalidations
// (event 0x0304 and what they remove), the reference pitch, the map cache at a
// transport start and after 30 s idle, the stop events 0x0344, 0x0322 and
// 0x0305, the rebuild decisions and the order of the processor calls.
#include "analysis/map/session/ApplyPass.h"
#include "analysis/map/session/MapSession.h"
#include "analysis/map/passes/LaneRedetection.h"
#include "runtime/DiagLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kv6::map {
namespace {

// Both constants feed only the pitch cases below. Infinity is treated there like "nothing
// measured", while a NaN is ignored altogether, so the two need separate rows.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The plain fields are what a test sets for the pass to read; `accepted` and `calls` record what
// the pass did. Only service, publish and reclaim are logged, so assertions on the call order
// don't depend on how often the pass reads a getter.
class FakeProcessor final : public ApplyPassHost {
public:
    std::uint8_t playing = 0;
    float measured = 0.0f;
    // Starts at a value that no pitch case expects, so a pass that never hands over a pitch fails
    // the comparison instead of matching by chance.
    float accepted = -1.0f;
    bool shortWindow = false;
    std::int64_t windowLength = 3528;
    bool reprepares = false;
    std::array<LaneDetectionState, kLaneCount> states{};
    // Not owned. While it is null the pass gets no run host; only the last test sets one, and that
    // object has to outlive the processor's use of it.
    MapRunHost* runs = nullptr;
    std::vector<std::string> calls;

    std::uint8_t transportPlaying() const noexcept override { return playing; }
    GlueRenderState glueRenderState() noexcept override
    {
        GlueRenderState view;
        view.transportPlaying = playing;
        return view;
    }
    float measuredPitch() const noexcept override { return measured; }
    void setAcceptedPitch(float hz) noexcept override { accepted = hz; }
    bool shortDetectionWindow() const noexcept override { return shortWindow; }
    std::int64_t detectorWindowLength() const noexcept override { return windowLength; }
    bool servicePendingRebuild(PendingLookAhead& request) override
    {
        // Logged before the request is changed, so the entry shows the length exactly as the pass
        // armed it.
        calls.push_back("service " + std::to_string(request.length));
        if (reprepares)
            request.pending = 0;  // served
        // With `reprepares` false the request stays pending, and the same pass may ask a second
        // time. The step order test relies on this to see two service entries.
        return reprepares;
    }
    LaneDetectionState laneDetectionState(int lane) const noexcept override
    {
        // There is no range check: the cast turns a negative lane into a huge index, so the caller
        // must pass a lane from 0 to kLaneCount - 1.
        return states[static_cast<std::size_t>(lane)];
    }
    MapRunHost* mapRunHost() noexcept override { return runs; }
    void publishSuppressedFrames() override { calls.push_back("publish"); }
    void reclaimRetired() override { calls.push_back("reclaim"); }
};

// Bundles a session, its fake processor and the captured log lines. The session's sink captures
// `this`, so a Pass has to stay where it was built; a copied or moved sink would still write to
// the old object.
struct Pass {
    MapSession session;
    FakeProcessor processor;
    std::vector<std::string> lines;

    Pass()
    {
        session.analysisLogSink = [this](const std::string& line) { lines.push_back(line); };
        session.lastActivityMs = 0.0;
        // The clock counts in seconds and lastActivityMs in milliseconds. Here 1.0 s is 1,000 ms
        // after the last activity at 0, so the 30,000 ms idle drop can't interfere with tests that
        // aren't about it.
        session.clock = [] { return 1.0; };  // well inside the idle time
    }
    std::uint64_t rebuilds() const { return session.engineRebuildRequests; }
    // Runs one pass; returns how many rebuilds it asked for.
    std::uint64_t run()
    {
        // The session's counter only accumulates, so the difference is taken. That lets one test
        // run several passes and judge each by itself.
        const std::uint64_t before = rebuilds();
        session.applyPass(processor);
        return rebuilds() - before;
    }
    // Searching with rfind from position 0 can match only at the start of a line, which makes it a
    // prefix test. The lines come back in the order they were logged.
    std::vector<std::string> linesOf(const char* code) const
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(code, 0) == 0)
                out.push_back(l);
        return out;
    }
};

// An onset index of -1 stands for a hit that was never analysed; the last test passes 100 to get
// one that counts as analysed.
MapHit hitAt(std::int64_t frame, std::uint8_t lane = 0, std::int32_t onsetIndex = -1)
{
    MapHit h;
    h.frame = frame;
    h.lane = lane;
    h.onsetIndex = onsetIndex;
    return h;
}

// The defaults give an unmarked event of kind 1. The kit mode test passes kind 2 for its moved
// hit.
HitEditEvent eventAt(std::int64_t frame, std::uint8_t lane, std::uint8_t marked = 0, std::uint8_t kind = 1)
{
    HitEditEvent e;
    e.frame = frame;
    e.lane = lane;
    e.marked = marked;
    e.kind = kind;
    return e;
}

// Tag 1 is what reads back as SpanTag::Settled. The end is exclusive, so spans ending and starting
// at the same frame touch without overlapping.
void settle(LaneSpanSet& set, int lane, std::int64_t start, std::int64_t end)
{
    tagLaneSpans(set, lane, start, end, 1);
}

// The size is given in floats, while the cache tallies bytes: 8 floats show up as 32 bytes in the
// drop test.
std::shared_ptr<const finish::Fst6> resultOfBytes(std::size_t floats)
{
    auto r = std::make_shared<finish::Fst6>();
    r->profiles.resize(floats);
    r->complete = 1;
    return r;
}

TEST(MapApplyPass, RangeInvalidationLogsItsThirtyThreeValuesAndClearsTheSpans)
{
    Pass p;
    MapSession& s = p.session;
    resetSpanSet(s.mapSpanRecord, 2000);
    settle(s.mapSpanRecord, 0, 0, 1000);
    settle(s.mapSpanRecord, 1, 500, 1500);
    s.mapSpanRecord.laneEnabled[1] = 1;
    // Only the hit at 50 lies outside the invalidated range [100, 1300). The onset map is keyed by
    // the same frames, so its entries have to go together with the hits.
    s.liveSet.lanes[0].hits = {hitAt(50), hitAt(200), hitAt(1200)};
    s.liveSet.lanes[0].onsets = {{50, 3}, {200, 4}, {1200, 5}};
    s.liveSet.lanes[4].hits = {hitAt(700, 4)};
    s.laneEnabled[4] = 0;  // a lane outside the session keeps its hits
    // Coverage is held in blocks of 256 frames, not in frames. The start 100 rounds down to block
    // 0 and the end 1300 (5.08 blocks) rounds up to 6, which leaves [6, 10).
    s.featureSets[0].covered[0] = {{0, 10}};
    // Only the first event meets all the conditions. The one at 1500 lies past the range, lane 2's
    // is already marked and must not be counted again, and lanes 4 and 9 are not enabled.
    s.liveSet.events = {eventAt(150, 0), eventAt(1500, 0), eventAt(300, 2, 1), eventAt(400, 4), eventAt(600, 9)};
    const std::uint64_t generation = s.analysisQueue.generation;

    InvalidationRecord r;
    r.start = 100;
    r.end = 1300;
    r.word1 = 7;
    r.word2 = -3;
    // Three levels are filled in below but only two are declared, so the position 33 and its words
    // must not reach the log.
    r.levelCount = 2;
    r.levelPositions = {11, 22, 33};
    // Each byte is different, so a swap would show in the log. A word is written as its lowest
    // byte, then the third, the second and the fourth: 0x04030201 gives "1 3 2 4" and 0x14131211
    // gives "17 19 18 20".
    r.firstWords = {0x04030201u, 0x08070605u, 0x0C0B0A09u};
    r.secondWords = {0x14131211u, 0x18171615u, 0x1C1B1A19u};
    s.rangeInvalidations = {r};
    EXPECT_EQ(p.run(), 1u);

    // Level 3 lies beyond the count: position -1 and zero bytes. The settled
    // spans [100, 1000) and [500, 1300) join into 1,200 frames.
    const std::vector<std::string> events = p.linesOf("D 0x0304");
    ASSERT_EQ(events.size(), 1u);
    // The 33 values are five from the head of the record, nine for each of the three levels (a
    // position, four bytes of the first word, four of the second) and the number of settled frames
    // removed.
    EXPECT_EQ(events[0], "D 0x0304 100 1300 7 -3 2 11 1 3 2 4 17 19 18 20 22 5 7 6 8 21 23 22 24 -1 0 0 0 0 0 0 0 0 1200");
    EXPECT_EQ(s.invalidationCount, 1u);
    EXPECT_TRUE(s.rangeInvalidations.empty());
    EXPECT_EQ(s.analysisQueue.generation, generation + 1);

    // Lane 0 was settled only up to 1000, yet its hit at 1200 is gone: the spans of the lanes are
    // joined into [100, 1300) first, and that union is applied to each enabled lane.
    ASSERT_EQ(s.liveSet.lanes[0].hits.size(), 1u);
    EXPECT_EQ(s.liveSet.lanes[0].hits[0].frame, 50);
    EXPECT_EQ(s.liveSet.lanes[0].onsets, (std::map<std::int64_t, std::int32_t>{{50, 3}}));
    EXPECT_EQ(s.liveSet.lanes[4].hits.size(), 1u);
    // Frames [100, 1300) are blocks [0, 6) at decimation 1.
    EXPECT_EQ(s.featureSets[0].covered[0], (SpanList{{6, 10}}));
    // Only the unmarked event of an enabled lane inside the spans is marked.
    EXPECT_EQ(s.invalidatedEventCount, 1u);
    EXPECT_EQ(s.liveSet.events[0].marked, 1);
    EXPECT_EQ(s.liveSet.events[1].marked, 0);
    EXPECT_EQ(s.liveSet.events[3].marked, 0);
    EXPECT_EQ(s.liveSet.events[4].marked, 0);
    // The settled parts inside the range are due again.
    EXPECT_EQ(spansWithTag(s.mapSpanRecord, 0, SpanTag::Settled), (SpanList{{0, 100}}));

    // A range holding no span still counts, drops the queue and rebuilds.
    InvalidationRecord none;
    none.start = 5000;
    none.end = 6000;
    // Two records in one pass raise the invalidation count by two, from 1 to 3, but the queue
    // generation and the rebuild count by only one.
    s.rangeInvalidations = {none, none};
    EXPECT_EQ(p.run(), 1u);
    EXPECT_EQ(s.invalidationCount, 3u);
    EXPECT_EQ(s.analysisQueue.generation, generation + 2);
    EXPECT_EQ(p.linesOf("D 0x0304").back(), "D 0x0304 5000 6000 0 0 0 -1 0 0 0 0 0 0 0 0 -1 0 0 0 0 0 0 0 0 -1 0 0 0 0 0 0 0 0 0");
    // Without invalidations nothing is dropped.
    EXPECT_EQ(p.run(), 0u);
    EXPECT_EQ(s.analysisQueue.generation, generation + 2);
}

// A queued re-detection cuts only its lane's settled spans inside its range;
// the live hits there go and the engine is rebuilt. Bad requests never queue.
TEST(MapApplyPass, AQueuedRedetectionCutsItsLanesSettledSpans)
{
    Pass p;
    MapSession& s = p.session;
    resetSpanSet(s.mapSpanRecord, 4000);
    s.mapSpanRecord.laneEnabled[2] = 1;
    s.mapSpanRecord.laneEnabled[3] = 1;
    settle(s.mapSpanRecord, 2, 0, 3000);
    settle(s.mapSpanRecord, 3, 0, 3000);
    s.liveSet.lanes[2].hits = {hitAt(500, 2), hitAt(3500, 2)};
    // Sits at the same frame as the lane 2 hit that is removed. It has to survive, since a
    // re-detection stays within its lane, whereas a range invalidation works on the joined spans
    // of the lanes.
    s.liveSet.lanes[3].hits = {hitAt(500, 3)};

    requestLaneRedetection(s, 2, 0, 2000);
    requestLaneRedetection(s, 2, 0, 2000);  // once is enough
    requestLaneRedetection(s, 6, 0, 2000);
    requestLaneRedetection(s, -1, 0, 2000);
    requestLaneRedetection(s, 3, 2000, 2000);
    requestLaneRedetection(s, 3, 2500, 100);
    // Checked before the pass runs, which shows that the filtering happens at the request. The
    // repeated request, the lanes 6 and -1, the empty range [2000, 2000) and the reversed range
    // 2500 to 100 leave no entry.
    ASSERT_EQ(s.redetections, (std::vector<MapSession::RedetectionRange>{{2, 0, 2000}}));

    EXPECT_EQ(p.run(), 1u);
    EXPECT_TRUE(s.redetections.empty());
    EXPECT_EQ(spansWithTag(s.mapSpanRecord, 2, SpanTag::Settled), (SpanList{{2000, 3000}}));
    EXPECT_EQ(spansWithTag(s.mapSpanRecord, 3, SpanTag::Settled), (SpanList{{0, 3000}}));
    ASSERT_EQ(s.liveSet.lanes[2].hits.size(), 1u);
    EXPECT_EQ(s.liveSet.lanes[2].hits[0].frame, 3500);
    EXPECT_EQ(s.liveSet.lanes[3].hits.size(), 1u);
    EXPECT_EQ(p.run(), 0u) << "nothing queued: nothing more";
}

// Integer division truncates towards zero, so -257 / 256 would give -1 and miss the block holding
// frame -257. Rounding down gives -2, and the last bound rounds up, so 513 gives 3.
TEST(MapApplyPass, SpansBecomeBlocksRoundingOutwardsAlsoBelowZero)
{
    struct Case {
        std::int64_t start, end;
        std::int32_t decimation;
        FrameSpan blocks;
    };
    const Case cases[] = {
        {-1, 1, 1, {-1, 1}},      // the first bound rounds down, the last up
        {-257, 257, 1, {-2, 2}},
        {-257, 513, 1, {-2, 3}},
        {0, 256, 1, {0, 1}},
        {-1, 513, 2, {-1, 2}},    // blocks of 512 frames
        {256, 257, 1, {1, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(featureFrames(c.start, c.end, std::max(1, c.decimation)), c.blocks) << c.start << ".." << c.end;
}

// The reference changes only when a finite, positive pitch differs from the last one. In the
// second row the last pitch is already 220, so the reference of 110 stays. Zero, negative and
// infinite values reset the last pitch to 0, which makes the next valid pitch count as new.
TEST(MapApplyPass, ReferencePitchFollowsTheMeasuredPitch)
{
    struct Case {
        const char* what;
        float measured, lastBefore, referenceBefore;
        float lastAfter, referenceAfter, accepted;
    };
    const Case cases[] = {
        {"a new pitch", 220.0f, 0.0f, 0.0f, 220.0f, 220.0f, 220.0f},
        {"the same pitch again", 220.0f, 220.0f, 110.0f, 220.0f, 110.0f, 110.0f},
        {"infinity", kInf, 50.0f, 100.0f, 0.0f, 100.0f, 100.0f},
        {"none measured", 0.0f, 50.0f, 100.0f, 0.0f, 100.0f, 100.0f},
        {"negative", -3.0f, 50.0f, 100.0f, 0.0f, 100.0f, 100.0f},
        {"not a number changes nothing", kNaN, 50.0f, 100.0f, 50.0f, 100.0f, 100.0f},
        {"a reference that is not a number is not accepted", 0.0f, 0.0f, kNaN, 0.0f, kNaN, 0.0f},
        {"after a NaN the same pitch is new", 220.0f, kNaN, 0.0f, 220.0f, 220.0f, 220.0f},
    };
    for (const Case& c : cases) {
        Pass p;
        p.session.lastMeasuredPitch = c.lastBefore;
        p.session.referencePitch = c.referenceBefore;
        p.processor.measured = c.measured;
        p.run();
        // A NaN compares unequal even to itself, so the two fields that may hold one need this
        // helper. The accepted pitch is never expected to be NaN and can use a plain comparison.
        const auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
        EXPECT_TRUE(same(p.session.lastMeasuredPitch, c.lastAfter)) << c.what;
        EXPECT_TRUE(same(p.session.referencePitch, c.referenceAfter)) << c.what;
        EXPECT_EQ(p.processor.accepted, c.accepted) << c.what;
    }
}

TEST(MapApplyPass, DropOwnerCountsRemovesInOrderAndReleasesResults)
{
    StageCache cache;
    const std::uint64_t a = cache.registerOwner();
    const std::uint64_t b = cache.registerOwner();
    const SourceSegment seg{0, 100, 9};
    const auto kept1 = resultOfBytes(4);
    const auto dropped = resultOfBytes(8);
    const auto kept2 = resultOfBytes(16);
    // The owners are interleaved as b, a, b, so dropping a removes the middle entry and shows that
    // the others keep their order.
    ASSERT_TRUE(cache.insert(b, 0, 0, 5, 1, seg, kept1));
    ASSERT_TRUE(cache.insert(a, 0, 1, 5, 1, seg, dropped));
    ASSERT_TRUE(cache.insert(b, 0, 2, 5, 1, seg, kept2));
    EXPECT_EQ(cache.ownerBytes(a), 32u);
    // One reference is the local variable and the other the cache's. The count falls to 1 after
    // the drop, which proves that the cache really let go of the result.
    EXPECT_EQ(dropped.use_count(), 2);

    cache.dropOwner(a);
    EXPECT_EQ(cache.dropCounts.at(a), 1u);
    ASSERT_EQ(cache.entries.size(), 2u);
    EXPECT_EQ(cache.entries[0].result, kept1);
    EXPECT_EQ(cache.entries[1].result, kept2);
    // What remains is 4 + 16 floats, that is 16 + 64 bytes.
    EXPECT_EQ(cache.totalBytes, 80u);
    EXPECT_EQ(cache.ownerBytes(a), 0u);
    EXPECT_EQ(dropped.use_count(), 1);
    // An owner the cache never saw is counted from 0.
    cache.dropOwner(77);
    EXPECT_EQ(cache.dropCounts.at(77), 1u);
    EXPECT_EQ(cache.entries.size(), 2u);
}

TEST(MapApplyPass, MapCacheGoesAtTransportStartAndAfterThirtyIdleSeconds)
{
    Pass p;
    MapSession& s = p.session;
    auto cache = std::make_shared<StageCache>();
    const std::uint64_t owner = cache->registerOwner();
    const std::uint64_t other = cache->registerOwner();
    s.attachStageCache(cache, owner);
    const SourceSegment seg{0, 100, 9};
    const auto fill = [&] {
        // Reads the owner's current generation on each call, because the lambda is used again
        // after drops. A failing ASSERT returns from the lambda only, not from the test.
        ASSERT_TRUE(cache->insert(owner, cache->generationOf(owner), 0, 5, 1, seg, resultOfBytes(4)));
    };
    ASSERT_TRUE(cache->insert(other, 0, 0, 5, 1, seg, resultOfBytes(4)));
    fill();

    double now = 0.0;
    // Captures `now` by reference, so assigning to it moves the session's time between passes.
    s.clock = [&now] { return now; };
    s.lastActivityMs = 1000.0;
    struct Step {
        double seconds;
        std::uint8_t playing;
        std::size_t entries;
    };
    const Step steps[] = {
        {30.9, 0, 2},   // 29,900 ms after the last use: kept
        {31.0, 0, 2},   // exactly 30,000 ms: kept
        {31.001, 0, 1}, // past it: the session's entries go, the other owner's stay
    };
    for (const Step& st : steps) {
        now = st.seconds;
        p.processor.playing = st.playing;
        p.run();
        EXPECT_EQ(cache->entries.size(), st.entries) << st.seconds;
    }
    EXPECT_EQ(s.lastActivityMs, 1000.0);  // the pass never touches it
    EXPECT_EQ(cache->dropCounts.at(owner), 1u);
    // Nothing held: no further drop is counted.
    p.run();
    EXPECT_EQ(cache->dropCounts.at(owner), 1u);

    // A transport start drops the session's results at once and abandons the lanes' jobs.
    s.lastActivityMs = now * 1000.0;
    fill();
    s.currentJob[2] = std::make_shared<MapSession::Fjb6>();
    // Takes its own handle on the flag beforehand, since the pass empties the lane's slot. Whoever
    // still holds the job can learn only through this flag that it was abandoned.
    const auto cancel = s.currentJob[2]->cancel;
    p.processor.playing = 1;
    p.run();
    EXPECT_EQ(cache->entries.size(), 1u);
    EXPECT_EQ(cache->dropCounts.at(owner), 2u);
    EXPECT_EQ(s.currentJob[2], nullptr);
    EXPECT_TRUE(cancel->load());
    // Playing on, long after: nothing more is dropped.
    fill();
    // The last use is now 100 s back, far beyond the idle limit, yet both entries stay: the idle
    // drop doesn't apply while the transport is playing.
    now += 100.0;
    p.run();
    EXPECT_EQ(cache->entries.size(), 2u);
    EXPECT_EQ(s.playSeen, 1);
    EXPECT_EQ(s.wasPlaying, 1);
}

TEST(MapApplyPass, StopReportsSettledDropsAttachedProfilesAndDuplicates)
{
    Pass p;
    MapSession& s = p.session;
    s.kitInputMode = 0;
    s.commitDedupe = 1;
    // The fake transport stands still by default, so setting wasPlaying makes the next pass see
    // the change from playing to stopped.
    s.wasPlaying = 1;
    s.droppedHitCounts[1] = 3;
    // A lane is reported when either of its two counts is non-zero. Lane 1 has only hits and lane
    // 5 only blocks, so each covers one half of that condition.
    s.droppedBlockCounts[1] = 0;
    s.droppedBlockCounts[5] = 9;
    s.attachedProfileCounts[2] = 4;
    s.duplicateCounts[0] = 2;
    s.commitCounters[3] = {5, 6};
    s.blockedSpans = {{0, 10}};
    const std::uint64_t rebuilds = p.run();

    EXPECT_EQ(p.linesOf("D 0x0344"), (std::vector<std::string>{"D 0x0344 1 3 0", "D 0x0344 5 0 9"}));
    EXPECT_EQ(p.linesOf("D 0x0322"), (std::vector<std::string>{"D 0x0322 2 4"}));
    // The values are the lane, its duplicates and its two commit counters. Lane 3 has no
    // duplicates and is still listed because of its counters 5 and 6.
    EXPECT_EQ(p.linesOf("D 0x0305"), (std::vector<std::string>{"D 0x0305 0 2 0 0", "D 0x0305 3 0 5 6"}));
    EXPECT_EQ(s.droppedHitCounts, (std::array<std::int32_t, kLaneCount>{}));
    EXPECT_EQ(s.droppedBlockCounts, (std::array<std::int32_t, kLaneCount>{}));
    EXPECT_EQ(s.attachedProfileCounts, (std::array<std::int32_t, kLaneCount>{}));
    EXPECT_EQ(s.duplicateCounts, (std::array<std::int64_t, kLaneCount>{}));
    EXPECT_TRUE(s.blockedSpans.empty());
    // The attached profiles changed the live hits: one rebuild.
    EXPECT_EQ(rebuilds, 1u);
    EXPECT_EQ(s.wasPlaying, 0);

    // Nothing left to report at the next stop, and without commitDedupe no 0x0305.
    p.lines.clear();
    // The first pass cleared the flag, so it has to be set again to produce a second stop.
    s.wasPlaying = 1;
    s.commitDedupe = 0;
    s.duplicateCounts[4] = 1;
    p.run();
    EXPECT_TRUE(p.linesOf("D 0x0344").empty());
    EXPECT_TRUE(p.linesOf("D 0x0322").empty());
    EXPECT_TRUE(p.linesOf("D 0x0305").empty());
    // A count that wasn't reported is not cleared either, so nothing is lost while commitDedupe is
    // off.
    EXPECT_EQ(s.duplicateCounts[4], 1);
}

// Each row after the first gives the stop one possible reason to rebuild. A changed map counts
// only together with mapSuppression, which is why the row with the change alone expects none.
TEST(MapApplyPass, KitModeStopRebuildsOnlyWhenSomethingCalls)
{
    struct Case {
        const char* what;
        bool reprepares;
        std::uint8_t mapSuppression, mapChanged, measurementsChanged;
        bool moveEvent;
        std::uint64_t rebuilds;
    };
    const Case cases[] = {
        {"nothing to do", false, 0, 0, 0, false, 0},
        {"the detectors were re-prepared", true, 0, 0, 0, false, 1},
        {"the suppressing map changed", false, 1, 1, 0, false, 1},
        {"a change without suppression", false, 0, 1, 0, false, 0},
        {"measurements changed", false, 0, 0, 1, false, 1},
        {"a moved hit in the map", false, 0, 0, 0, true, 1},
    };
    for (const Case& c : cases) {
        Pass p;
        MapSession& s = p.session;
        s.prepared = 0;  // no later step rebuilds
        s.kitInputMode = 1;
        s.wasPlaying = 1;
        s.mapSuppression = c.mapSuppression;
        s.mapChanged = c.mapChanged;
        s.measurementsChanged = c.measurementsChanged;
        if (c.moveEvent)
            s.mapSet.events = {eventAt(100, 0, 0, 2)};
        p.processor.reprepares = c.reprepares;
        // Differs from the fake's default, so finding 88 in the request proves that the length was
        // read from the detector.
        p.processor.windowLength = 88;
        EXPECT_EQ(p.run(), c.rebuilds) << c.what;
        // The request is armed with lane 0's window and served at the stop;
        // one not served yet is asked again once the transport is known stopped.
        EXPECT_EQ(s.lookAhead.length, 88) << c.what;
        EXPECT_EQ(s.lookAhead.pending, c.reprepares ? 0 : 1) << c.what;
        // Only the first call is compared, because a request that wasn't served is asked again and
        // makes the list longer.
        EXPECT_EQ(p.processor.calls.front(), "service 88") << c.what;
    }
}

TEST(MapApplyPass, ProcessorCallsComeInStepOrder)
{
    Pass p;
    MapSession& s = p.session;
    s.kitInputMode = 0;
    s.wasPlaying = 1;
    p.processor.windowLength = 3528;
    p.run();
    // Stop: arm and serve (step 9), serve again stopped and armed (step 12),
    // then hand the frames over (15) and reclaim (16).
    EXPECT_EQ(p.processor.calls, (std::vector<std::string>{"service 3528", "service 3528", "publish", "reclaim"}));

    // Holding publication skips the reclamation and the profile rebuild.
    p.processor.calls.clear();
    // The fake left the request pending in the first pass. Without this reset the next pass would
    // ask for service again and the list would hold more than "publish".
    s.lookAhead.pending = 0;
    s.holdPublication = 1;
    s.profilesAttached = 1;
    EXPECT_EQ(p.run(), 0u);
    EXPECT_EQ(p.processor.calls, (std::vector<std::string>{"publish"}));
    s.holdPublication = 0;
    // profilesAttached was not set again: the held pass left it standing, so the postponed rebuild
    // comes as soon as the hold ends.
    EXPECT_EQ(p.run(), 1u);
    EXPECT_EQ(p.processor.calls.back(), "reclaim");
}

// The state {1, 1} corresponds to a seen value of 3, so a lane last seen at 1 has a new decision
// and one seen at 3 has not. The last four rows keep the first row's state and each change one
// other condition, which alone must prevent the rebuild.
TEST(MapApplyPass, LaneStateChangeRebuildsWhileLiveHitsWait)
{
    struct Case {
        const char* what;
        LaneDetectionState state;
        std::uint8_t seen;
        bool shortWindow;
        std::uint8_t hostedMode, kitInputMode;
        bool liveHits;
        std::uint64_t rebuilds;
    };
    const Case cases[] = {
        {"a new decision", {1, 1}, 1, false, 0, 0, true, 1},
        {"the decision seen", {1, 1}, 3, false, 0, 0, true, 0},
        {"no decision yet", {0, 1}, 0, false, 0, 0, true, 0},
        {"the short window", {1, 1}, 1, true, 0, 0, true, 0},
        {"hosted", {1, 1}, 1, false, 1, 0, true, 0},
        {"kit input", {1, 1}, 1, false, 0, 1, true, 0},
        {"no live hits", {1, 1}, 1, false, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        Pass p;
        MapSession& s = p.session;
        s.prepared = 1;
        s.laneResultsInstalled = 1;
        s.hostedMode = c.hostedMode;
        s.kitInputMode = c.kitInputMode;
        // Keeps a map change from adding a rebuild of its own, so the count depends on the lane
        // state alone.
        s.mapChanged = 0;
        s.laneStateSeen[2] = c.seen;
        p.processor.states[2] = c.state;
        p.processor.shortWindow = c.shortWindow;
        if (c.liveHits)
            s.liveSet.lanes[2].hits = {hitAt(1000, 2)};
        EXPECT_EQ(p.run(), c.rebuilds) << c.what;
    }
}

TEST(MapApplyPass, LaneMapRunsAskForSettledSpansWithUnanalysedLiveHits)
{
    // Permits lane map runs but has an empty engine view for each lane. The object is declared
    // before the Pass, so it is destroyed after the processor that points to it.
    struct NoRuns final : MapRunHost {
        std::uint8_t mapSpanOnly() const noexcept override { return 1; }
        std::uint8_t mapResultsBlocked() const noexcept override { return 0; }
        LaneEngineView laneEngine(int) const noexcept override { return {}; }
    } runs;
    Pass p;
    MapSession& s = p.session;
    s.kitInputMode = 0;
    s.laneResultsInstalled = 1;
    p.processor.runs = &runs;
    auto withHits = std::make_shared<finish::Fst6>();
    withHits->hits = {hitAt(10)};
    // Only lane 1 gets a result; the other lanes get null, which counts as having no analysed
    // hits. The lambda holds its own reference, so the result lives as long as the provider.
    s.laneResultProvider = [withHits](int lane) { return lane == 1 ? withHits : nullptr; };
    resetSpanSet(s.mapSpanRecord, 100000);
    for (int lane = 0; lane < 4; ++lane) {
        settle(s.mapSpanRecord, lane, 1000, 2000);
        // The hit at 1500 lies in the first piece only, but the run has to cover the joined span
        // up to 3000, not stop at 2000.
        settle(s.mapSpanRecord, lane, 2000, 3000);  // touching: one span
        settle(s.mapSpanRecord, lane, 5000, 6000);
        // The lanes get the same three hits, so their different outcomes come only from the
        // result, the pending span and the enabled flag set up around this loop.
        s.liveSet.lanes[static_cast<std::size_t>(lane)].hits = {hitAt(1500, 0), hitAt(5500, 0, 100), hitAt(8000)};
    }
    s.pendingSpans[2] = {{0, 10}};  // a lane with runs pending waits
    s.laneEnabled[3] = 0;
    s.wasPlaying = 1;
    p.run();
    // Lane 0: the hit at 1,500 lies in [1000, 3000) and was never analysed;
    // the one at 5,500 was, the one at 8,000 is in no settled span.
    EXPECT_EQ(s.pendingSpans[0], (SpanList{{1000, 3000}}));
    EXPECT_TRUE(s.pendingSpans[1].empty());  // its own result has hits
    EXPECT_EQ(s.pendingSpans[2], (SpanList{{0, 10}}));
    EXPECT_TRUE(s.pendingSpans[3].empty());  // not in the session
}

}  // namespace
}  // namespace kv6::map
