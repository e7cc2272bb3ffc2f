// The live side of map state 1: captured detections and their attribution,
// parked captures, live range commits, batch binding of edit events and the
// hat rescoring job.
#include "MapRunFixture.h"
#include "analysis/map/session/MapSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kv6::map {
namespace {

// Drives a MapSession directly through its public fields and checks what each live operation
// leaves behind. Detections enter through captureDetection and are attributed to hits;
// commitLiveRange queues spans, removes unconfirmed hits and parks their captures, which
// rebindParkedCaptures later attaches again or drops. applyHitEvents ties edit events to hits by
// frame or onset, and startHatScoring runs chunks through hooks that the tests pump by hand. The
// last tests exercise the detection and capture rings on their own, one of them with a real writer
// thread.
constexpr std::int64_t kLength = 200000;
constexpr SourceId kSource = 0x51;
constexpr SourceId kOther = 0x77;
constexpr SourceId kEngine = 0xE1;

// Prepares map state 1 with a known rate, length and span set, since the live code works on that
// state. At 44100 the 10 ms onset tolerance is 441 frames, the number behind many of the cases
// below. Log lines are collected in `lines`.
class Live : public ::testing::Test {
protected:
    Live()
    {
        s.mapStates[1].rate = 44100;
        s.mapStates[1].decimation = 1;
        s.mapStates[1].length = kLength;
        resetSpanSet(s.spanSets[1], kLength);
        s.holdRuns = 1;
        s.analysisLogSink = [this](const std::string& line) { lines.push_back(line); };
    }

    // A hit whose onset index puts its onset at `onset` (onset index 2303 - (frame - onset)).
    MapHit& addHit(int lane, std::int64_t frame, std::int64_t onset = -1)
    {
        // The analysis window is 2304 samples long and ends at the hit frame, so index 2303 is the
        // frame itself. A hit at 10000 with its onset at 9950 gets index 2303 - 50 = 2253. Without
        // an onset the index stays -1, meaning unknown.
        MapHit h;
        h.frame = frame;
        h.lane = static_cast<std::uint8_t>(lane);
        h.onsetIndex = onset >= 0 ? static_cast<std::int32_t>(2303 - (frame - onset)) : -1;
        std::vector<MapHit>& hits = s.mapStates[1].lanes[static_cast<std::size_t>(lane)].hits;
        const auto at = hits.begin() + static_cast<std::ptrdiff_t>(lowerBoundHit(hits, frame));
        // Inserting at the lower bound keeps the lane sorted by frame. The returned reference
        // points into the vector, so the next addHit on that lane may invalidate it.
        return *hits.insert(at, h);
    }

    static render::DetectionEvent detection(std::int64_t detectFrame, std::int64_t onset = -1, SourceId source = kEngine,
                                            std::uint8_t kind = 0)
    {
        render::DetectionEvent e;
        // Deliberately differs from detectFrame, so a test that expects the detect frame would
        // notice code that used this field instead.
        e.frame = detectFrame + 7;
        e.code = 0x10;
        e.detectFrame = detectFrame;
        e.onsetFrame = onset;
        e.source = source;
        e.kind = kind;
        e.level = 0.5f;
        return e;
    }

    // Tag 3 is what spansWithTag reports as SpanTag::Settled, so this marks a range as already
    // confirmed without going through a commit.
    void settle(int lane, std::int64_t start, std::int64_t end) { tagLaneSpans(s.spanSets[1], lane, start, end, 3); }

    MapSession s;
    std::vector<std::string> lines;
};

TEST_F(Live, CapturesKeepFrameOrderAndReplaceTheSameDetection)
{
    std::uint8_t flag = 0;
    LiveLaneView engine;
    engine.stageValues[3] = 40;
    engine.stageValues[7] = 90;
    s.captureDetection(0, &engine, &flag, detection(500, -1, kEngine));
    s.captureDetection(0, &engine, &flag, detection(300, -1, kEngine));
    // Same frame but another source: this is a separate capture. Identity is the pair of hit frame
    // and source, so only the fourth call below finds an entry to replace.
    s.captureDetection(0, &engine, &flag, detection(500, -1, kOther));
    render::DetectionEvent again = detection(500, -1, kEngine);
    again.level = 0.8f;
    s.captureDetection(0, &engine, &flag, again);

    const std::vector<CapturedDetection>& c = s.captures[0];
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].hitFrame, 300);
    EXPECT_EQ(c[1].source, kEngine);
    EXPECT_EQ(c[1].sequence, 4u);  // the fourth capture replaced the first in place
    EXPECT_FLOAT_EQ(c[1].level, 0.8f);
    EXPECT_EQ(c[2].source, kOther);
    // The look-ahead comes out as the 90 of stage 7, not the 40 of stage 3.
    EXPECT_EQ(c[1].lookAhead, 90);
    EXPECT_EQ(c[1].rate, 44100);
    EXPECT_EQ(flag, 1);
    // The revision counts the replacement too: four accepted captures, although only three entries
    // remain.
    EXPECT_EQ(s.captureRevision, 4u);

    // Without held runs a detection only counts.
    s.holdRuns = 0;
    s.captureDetection(0, &engine, &flag, detection(900));
    EXPECT_EQ(s.captures[0].size(), 3u);
}

TEST_F(Live, CapturesAreAttributedToTheHitWhoseOnsetTheyMatch)
{
    addHit(1, 10000, 9950);
    addHit(1, 20000, 20000);
    addHit(1, 20200, 20200);
    addHit(1, 30000, 30000);
    addHit(1, 60000, 60000);
    settle(1, 0, 50000);
    struct Case {
        const char* what;
        std::int64_t detect;
        std::int64_t onset;
        std::uint8_t kind;
        std::int64_t expected;
    };
    // The cases follow the order of precedence. A hit at the detect frame wins even though the
    // onset 30010 points at another hit. Onset 20100 is 100 frames from both 20000 and 20200, so
    // it is ambiguous and the capture keeps its own frame. Onset 30010 is 10 frames from one hit
    // only and moves the capture to 30000. The hit at 60000 would match as well, but the lane is
    // settled only up to 50000.
    const Case cases[] = {
        {"a committed hit at the detect frame keeps it", 10000, 30010, 0, 10000},
        {"two onsets within 10 ms: own frame", 20500, 20100, 0, 20500},
        {"one onset match in a settled span", 30300, 30010, 0, 30000},
        {"the hat lane's own kind keeps its frame", 30300, 30010, 2, 30300},
        {"an unsettled span keeps the own frame", 60300, 60010, 0, 60300},
        {"no onset: the detect frame counts, no hit there", 30300, -1, 0, 30300},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.attributeCapture(1, detection(c.detect, c.onset, kEngine, c.kind)), c.expected) << c.what;
    }
    EXPECT_EQ(s.findHitByOnset(1, 30010), 30000);
    // Ambiguity gives -1 rather than the first match, and so does lane 6, which is past the last
    // lane.
    EXPECT_EQ(s.findHitByOnset(1, 20100), -1);
    EXPECT_EQ(s.findHitByOnset(6, 30010), -1);
}

TEST_F(Live, BadDetectionsAreCountedAndDropped)
{
    std::uint8_t flag = 0;
    render::DetectionEvent nanLevel = detection(1000);
    nanLevel.level = std::numeric_limits<float>::quiet_NaN();
    s.captureDetection(6, nullptr, &flag, detection(1000));
    s.captureDetection(0, nullptr, &flag, detection(-4));
    // Valid frames run from 0 to kLength - 1, so the length itself is already out of range.
    // Together with the -4 above it makes up the two badFrame counts.
    s.captureDetection(0, nullptr, &flag, detection(kLength));
    s.captureDetection(0, nullptr, &flag, nanLevel);
    s.captureDetection(0, nullptr, &flag, detection(5000, 5001));         // onset after the hit
    s.captureDetection(0, nullptr, &flag, detection(5000, 5000 - 2304));  // before its window
    EXPECT_TRUE(s.captures[0].empty());
    EXPECT_TRUE(s.hitLevels.empty());
    EXPECT_EQ(s.liveRejects.badLane, 1u);
    EXPECT_EQ(s.liveRejects.badFrame, 2u);
    EXPECT_EQ(s.liveRejects.badLevel, 1u);
    EXPECT_EQ(s.liveRejects.badOnset, 2u);
    // A rejected detection leaves the caller's flag alone; an accepted one sets it, as the capture
    // order test shows.
    EXPECT_EQ(flag, 0);
    // For a hit at 5000 the window covers 2697 to 5000. Onset 2697 is accepted here, while 2696
    // and 5001 were refused above.
    s.captureDetection(0, nullptr, &flag, detection(5000, 5000 - 2303));  // the window's first sample
    EXPECT_EQ(s.captures[0].size(), 1u);
}

TEST_F(Live, HitLevelsAndTheHatQueue)
{
    s.laneKernelProvider = [] { return MapSession::LaneKernel{}; };
    render::DetectionEvent hat = detection(4000, 3990, kEngine, 1);
    // A negative first level means there is none. The second level stands in for it only while
    // streamFlag is set, which is why the same detection records nothing at first and 0.25 the
    // second time.
    hat.level = -1.0f;
    hat.level2 = 0.25f;
    s.captureDetection(2, nullptr, nullptr, hat);  // no first level and no stream mode: nothing
    EXPECT_TRUE(s.hitLevels.empty());
    s.streamFlag = 1;
    s.captureDetection(2, nullptr, nullptr, hat);
    ASSERT_EQ(s.hitLevels.size(), 1u);
    EXPECT_EQ(s.hitLevels[0], (LevelRecord{2, 4000, 0.25f}));
    ASSERT_EQ(s.hatScoreQueue.size(), 1u);
    EXPECT_EQ(s.hatScoreQueue[0], (HatItem{4000, 3990}));
    s.captureDetection(2, nullptr, nullptr, detection(5000, 4990, kEngine, 2));  // kind 2 records no level
    EXPECT_EQ(s.hitLevels.size(), 1u);
    s.captureDetection(0, nullptr, nullptr, detection(6000, 5990));
    // The size of one also shows that the kind 2 capture at 5000 queued nothing, although it was
    // on the hat lane.
    EXPECT_EQ(s.hatScoreQueue.size(), 1u);  // only the hat lane queues
}

// One parked capture per case; the lane's current source committed up to `end`.
TEST_F(Live, ParkedCapturesAreReboundDroppedOrKept)
{
    struct Case {
        const char* what;
        std::vector<std::int64_t> newHits;  // onset = frame - 100, all from kSource
        int parkedWithSameOnset;
        SourceId captureSource;
        std::int64_t committedEnd;
        bool newerCapture;
        bool kept;
        std::int64_t attachedAt;  // -1: nothing attached
    };
    const std::int64_t b = 50000;  // onset of the removed hit at 50100
    // The removed hit had its onset at 50000. A new hit at 50230 has its onset at 50130, 130
    // frames off and inside the 441 frame tolerance; one at 50400 has 50300 and matches too, so
    // the pair is ambiguous. A committed end of 51000, 900 frames past the old hit, is not yet
    // enough to give the capture up, so it stays attached at its old frame; at 90000 it is
    // dropped.
    const Case cases[] = {
        {"one new hit matches", {50230}, 1, kEngine, 90000, false, true, 50230},
        {"two new hits match", {50230, 50400}, 1, kEngine, 90000, false, false, -1},
        {"two parked of one onset", {50230}, 2, kEngine, 90000, false, false, -1},
        {"not committed yet", {}, 1, kEngine, 51000, false, true, 50100},
        {"committed and gone", {}, 1, kEngine, 90000, false, false, -1},
        {"a newer live capture", {50230}, 1, kEngine, 90000, true, false, -1},
        {"another engine source", {50230}, 1, kOther, 90000, false, false, -1},
    };
    for (const Case& c : cases) {
        MapSession t;
        t.mapStates[1].rate = 44100;
        for (std::int64_t f : c.newHits) {
            MapHit h;
            h.frame = f;
            // Puts each new hit's onset 100 frames before its frame, the same distance as for the
            // removed hit.
            h.onsetIndex = 2303 - 100;
            t.mapStates[1].lanes[0].hits.push_back(h);
            t.hitSources[0][f] = kSource;
        }
        t.laneSource[0] = {kSource, c.committedEnd};
        CapturedDetection cap;
        cap.source = c.captureSource;
        cap.sequence = 5;
        cap.hitFrame = 50100;
        for (int k = 0; k < c.parkedWithSameOnset; ++k)
            t.parkedCaptures[0].push_back({50100, b, kSource, cap});
        if (c.newerCapture && !c.newHits.empty()) {
            CapturedDetection newer = cap;
            // Sequence 9 is later than the parked 5, so the hit already has a fresher capture and
            // the parked one must not override it.
            newer.sequence = 9;
            newer.hitFrame = c.newHits[0];
            t.captures[0].push_back(newer);
        }
        const std::uint64_t before = t.hitChangeCount;
        t.rebindParkedCaptures(0, kEngine);
        // A successful rebinding keeps the parked entry, so the next call can work out the
        // attachment again. Entries go away only when the match is ambiguous, superseded, from
        // another engine source, or when the range is committed without a matching hit.
        EXPECT_EQ(t.parkedCaptures[0].size(), c.kept ? 1u : 0u) << c.what;
        if (c.attachedAt >= 0) {
            ASSERT_EQ(t.attachedCaptures[0].size(), 1u) << c.what;
            EXPECT_EQ(t.attachedCaptures[0].begin()->first, c.attachedAt) << c.what;
            EXPECT_EQ(t.hitChangeCount, before + 1) << c.what;
            // The same outcome again changes nothing visible.
            t.rebindParkedCaptures(0, kEngine);
            // The change count moves only when the attachments differ from before, so calling
            // again with the same input does not signal a change.
            EXPECT_EQ(t.hitChangeCount, before + 1) << c.what;
        } else {
            EXPECT_TRUE(t.attachedCaptures[0].empty()) << c.what;
        }
    }
}

TEST_F(Live, ExcludedRangesSplitOrSwallowAReport)
{
    s.excludedRanges = {{2000, 3000}, {5000, 6000}};
    // The fields are start, lane, source, end and keepBefore. This range lies wholly inside 2000
    // to 3000, so nothing remains to be queued and the call returns false, yet it still counts as
    // a split.
    EXPECT_FALSE(s.commitLiveRange({2200, 0, kSource, 2800, 0}));
    EXPECT_EQ(s.splitCount, 1u);
    EXPECT_TRUE(s.spanSets[1].pending[0].empty());

    s.commitLiveRange({0, 0, kSource, 10000, 0});
    EXPECT_EQ(s.splitCount, 2u);
    EXPECT_EQ(s.spanSets[1].pending[0], (SpanList{{0, 2000}, {3000, 5000}, {6000, 10000}}));
    // Applying the exclusions does not use them up; later reports are cut by the same ranges.
    EXPECT_EQ(s.excludedRanges.size(), 2u);

    // Past the track's end only the track is queued; empty and inverted ranges commit nothing.
    s.commitLiveRange({kLength - 100, 3, kSource, kLength + 5000, 0});
    EXPECT_EQ(s.spanSets[1].pending[3], (SpanList{{kLength - 100, kLength}}));
    EXPECT_FALSE(s.commitLiveRange({700, 4, kSource, 700, 0}));
    EXPECT_FALSE(s.commitLiveRange({900, 4, kSource, 700, 0}));
    // Source 0 stands for no source and lane 6 is out of range; both are refused like the empty
    // and inverted ranges.
    EXPECT_FALSE(s.commitLiveRange({100, 4, 0, 700, 0}));
    EXPECT_FALSE(s.commitLiveRange({100, 6, kSource, 700, 0}));
    EXPECT_TRUE(s.spanSets[1].pending[4].empty());
}

TEST_F(Live, ACommitKeepsConfirmedHitsAndParksTheCapturesOfRemovedOnes)
{
    addHit(0, 11000, 10950);  // from the same source: kept
    s.hitSources[0][11000] = kSource;
    addHit(0, 21000, 20950);  // in a settled span: kept
    settle(0, 20000, 22000);
    addHit(0, 31000, 29000);  // onset before keepBefore: kept
    addHit(0, 41000, 40950);  // removed, known onset and a capture: parked
    s.hitSources[0][41000] = kOther;
    addHit(0, 51000);         // removed, unknown onset: not parked
    CapturedDetection old;
    old.hitFrame = 41000;
    old.sequence = 3;
    old.source = kEngine;
    CapturedDetection older = old;
    older.sequence = 2;
    CapturedDetection unknown = old;
    unknown.hitFrame = 51000;
    // Two captures share frame 41000, with sequences 2 and 3. Only the newer one may be parked,
    // which the sequence check below confirms.
    s.captures[0] = {older, old, unknown};

    // Hits in 10000 to 60000 survive if this source reported them, if their span is settled, or if
    // their onset lies before 30000. The hit at 31000 passes by the last rule alone: its frame is
    // past the limit but its onset, 29000, is not.
    EXPECT_TRUE(s.commitLiveRange({10000, 0, kSource, 60000, 30000}));
    std::vector<std::int64_t> frames;
    for (const MapHit& h : s.mapStates[1].lanes[0].hits)
        frames.push_back(h.frame);
    EXPECT_EQ(frames, (std::vector<std::int64_t>{11000, 21000, 31000}));
    ASSERT_EQ(s.parkedCaptures[0].size(), 1u);
    EXPECT_EQ(s.parkedCaptures[0][0].hitFrame, 41000);
    EXPECT_EQ(s.parkedCaptures[0][0].onsetFrame, 40950);
    EXPECT_EQ(s.parkedCaptures[0][0].capture.sequence, 3u);
    // The parked entry carries the source that made the commit, not kOther, which the removed hit
    // came from. Rebinding can then follow how far this source has committed.
    EXPECT_EQ(s.parkedCaptures[0][0].sourceId, kSource);
    EXPECT_TRUE(s.captures[0].empty());
    EXPECT_EQ(s.removedHitFrames[0], (std::set<std::int64_t>{41000, 51000}));
    EXPECT_EQ(s.hitSources[0].count(41000), 0u);
    EXPECT_EQ(s.laneSource[0].end, 60000);
    EXPECT_EQ(s.laneSourceObject[0], kSource);
    EXPECT_TRUE(lines.empty());  // no edit nearby

    // A second report of another source first settles what the first queued.
    s.commitLiveRange({60000, 0, kOther, 61000, 0});
    // The queued range becomes settled as soon as a different source reports. The part settled
    // earlier stays a span of its own, so the result is three adjoining spans and not one from
    // 10000 to 60000.
    EXPECT_EQ(spansWithTag(s.spanSets[1], 0, SpanTag::Settled), (SpanList{{10000, 20000}, {20000, 22000}, {22000, 60000}}));
    EXPECT_EQ(s.spanSets[1].pending[0], (SpanList{{60000, 61000}}));
}

TEST_F(Live, HitsNearAnEditAreLoggedWhenKeptOrRemoved)
{
    addHit(0, 31000, 29000);
    addHit(0, 41000, 40950);
    s.hitSources[0][41000] = kOther;
    HitEditEvent near;
    near.lane = 0;
    near.kind = 2;
    near.frame = 41100;
    HitEditEvent far;
    far.lane = 0;
    far.kind = 2;
    far.frame = 4000;
    // The event's own frame is 27000 frames from the hit at 31000, but its resolved frame is only
    // 1000 away. The kept hit is logged because the resolved frame counts as well.
    far.resolvedFrame = 30000;
    s.mapStates[1].events = {near, far};
    s.commitLiveRange({10000, 0, kSource, 60000, 30000});
    ASSERT_EQ(lines.size(), 2u);
    // Code 0x0341 marks a kept hit and 0x0342 a removed one. Lane, frame and onset follow, then
    // the hit's source, where 0 means none is known. The removed line adds the committing source:
    // 119 is kOther and 81 is kSource. The last three numbers are keepBefore, start and end.
    EXPECT_EQ(lines[0], "D 0x0341 0 31000 29000 0 30000 10000 60000");
    EXPECT_EQ(lines[1], "D 0x0342 0 41000 40950 119 81 30000 10000 60000");
}

TEST_F(Live, AFailingListenerLosesOnlyItsLine)
{
    addHit(0, 41000, 40950);
    HitEditEvent near;
    near.lane = 0;
    near.kind = 2;
    near.frame = 41100;
    s.mapStates[1].events = {near};
    // The listener is called in the middle of a commit, so an exception escaping from it could
    // leave the lane half updated. It must be swallowed without counting as a failed commit.
    s.analysisLogSink = [](const std::string&) { throw std::bad_alloc(); };
    EXPECT_TRUE(s.commitLiveRange({10000, 0, kSource, 60000, 0}));
    EXPECT_TRUE(s.mapStates[1].lanes[0].hits.empty());
    EXPECT_EQ(s.liveCommitFailures, 0u);
}

TEST_F(Live, SettlingShortensStreamedWindowsAndFillsFeatures)
{
    s.featureSets[1].features[0].resize(1000);
    s.spanSets[1].pending[0] = {{10000, 30000}};
    s.streamFlag = 1;
    s.laneSourceObject[0] = kSource;
    s.settleLivePending(0);
    // With streamFlag set the window loses 441 frames at the start and 4410 at the end, which is
    // 10 ms and 100 ms at 44100.
    EXPECT_EQ(spansWithTag(s.spanSets[1], 0, SpanTag::Settled), (SpanList{{10441, 25590}}));
    // Coverage follows the shortened window and is rounded outwards. In steps of 256 frames, 10441
    // / 256 = 40.8 goes down to 40 and 25590 / 256 = 99.96 goes up to 100.
    EXPECT_EQ(s.featureSets[1].covered[0], (SpanList{{40, 100}}));
    EXPECT_EQ(s.featureRefresh, 1);
    EXPECT_EQ(s.laneSourceObject[0], 0u);
    EXPECT_TRUE(s.spanSets[1].pending[0].empty());
}

// --- batch binding of edit events ---

class Events : public Live {
protected:
    // Events go on lane 0 of map state 1. The reference is valid only until the next event is
    // added, because the vector may move.
    HitEditEvent& addEvent(std::int32_t sequence, std::uint8_t kind, std::int64_t frame, std::uint8_t flags = 0)
    {
        HitEditEvent e;
        e.sequence = sequence;
        e.kind = kind;
        e.lane = 0;
        e.frame = frame;
        e.signature = 0x1234;
        e.flags = flags;
        s.mapStates[1].events.push_back(e);
        return s.mapStates[1].events.back();
    }
};

TEST_F(Events, AHitReDetectedThreeMillisecondsLaterIsBoundByItsOnset)
{
    // The onset of a hit that no longer exists is looked up under its old frame: 50000 - 2303 +
    // 2000 = 49697. The new hit's onset is 132 frames later, about 3 ms, and so inside the
    // tolerance of 441.
    s.mapStates[1].lanes[0].onsets[50000] = 2000;  // the removed hit's onset: 49697
    addHit(0, 50132, 49697 + 132);
    addHit(0, 60000, 59000);
    addEvent(7, 2, 50000);  // the signature no longer matches: unresolved by the ordinary rules
    s.applyHitEvents();
    const HitEditEvent& e = s.mapStates[1].events[0];
    EXPECT_EQ(e.resolvedFrame, 50132);
    EXPECT_EQ(e.unresolved, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "D 0x0343 0 7 2 50000 49697 0 -1 1 50132 0 1 0 132 441 2");

    // Nothing changed: nothing logged.
    s.applyHitEvents();
    // The last logged binding of each event is remembered, which keeps repeated passes silent. It
    // has to be forgotten with its event, or the map would keep entries for events that are gone.
    EXPECT_EQ(lines.size(), 1u);
    // The event goes away and with it its logged binding.
    s.mapStates[1].events.clear();
    s.applyHitEvents();
    EXPECT_TRUE(s.lastLoggedBinding.empty());
}

TEST_F(Events, OnsetMatchesChooseTheExactOneOrNone)
{
    struct Case {
        const char* what;
        std::vector<std::int64_t> onsetOffsets;  // of the new hits, from the event's onset
        std::int64_t expected;
    };
    // `expected` is an index into the offsets, or -1 for unresolved. An exact onset wins over a
    // near one, two near ones cancel each other out, and the tolerance includes 441 but not 442.
    const Case cases[] = {
        {"exact and near: the exact one", {200, 0}, 1},
        {"two near, none exact: unresolved", {200, -150}, -1},
        {"one 441 frames away: bound", {441}, 0},
        {"one 442 frames away: unresolved", {442}, -1},
    };
    for (const Case& c : cases) {
        MapSession t;
        t.mapStates[1].rate = 44100;
        t.mapStates[1].length = kLength;
        t.mapStates[1].lanes[0].onsets[50000] = 2303;  // onset 50000
        std::vector<std::int64_t> frames;
        for (std::int64_t off : c.onsetOffsets) {
            MapHit h;
            h.frame = 50000 + 1000 + off;  // never the event's own frame
            h.onsetIndex = 2303 - 1000;
            frames.push_back(h.frame);
            // The offsets are not given in ascending order, so each hit is inserted at its lower
            // bound to keep the lane sorted.
            t.mapStates[1].lanes[0].hits.insert(
                t.mapStates[1].lanes[0].hits.begin() +
                    static_cast<std::ptrdiff_t>(lowerBoundHit(t.mapStates[1].lanes[0].hits, h.frame)),
                h);
        }
        HitEditEvent e;
        e.sequence = 1;
        e.kind = 3;
        e.frame = 50000;
        e.signature = 77;
        t.mapStates[1].events.push_back(e);
        t.applyHitEvents();
        const HitEditEvent& r = t.mapStates[1].events[0];
        if (c.expected < 0) {
            EXPECT_EQ(r.unresolved, 1) << c.what;
        } else {
            EXPECT_EQ(r.resolvedFrame, frames[static_cast<std::size_t>(c.expected)]) << c.what;
        }
    }
}

TEST_F(Events, SkippedKindsAndBadEventsAreNeverLogged)
{
    addHit(0, 50000, 49000);
    addEvent(1, 1, 50000);
    addEvent(2, 6, 50000);
    addEvent(3, 2, 50000, 0x40);
    HitEditEvent bad;
    bad.sequence = 4;
    bad.kind = 9;
    bad.lane = 0;
    bad.frame = 50000;
    s.mapStates[1].events.push_back(bad);
    // Reuses the same event with a valid kind, so that this time the lane is the only thing wrong.
    // The two events give the two badEvents counts.
    bad.sequence = 5;
    bad.kind = 2;
    bad.lane = 8;
    s.mapStates[1].events.push_back(bad);
    s.applyHitEvents();
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(s.liveRejects.badEvents, 2u);
    EXPECT_EQ(s.mapStates[1].events[0].resolvedFrame, 50000);  // step 2 still resolves them
    EXPECT_EQ(s.mapStates[1].events[3].unresolved, 1);
}

// --- hat rescoring ---

class HatScoring : public Live {
protected:
    HatScoring()
    {
        s.finishHook = [this](std::function<void()> f) { executor.push(std::move(f)); };
        s.messageHook = [this](std::function<void()> f) { messages.push(std::move(f)); };
        s.laneKernelProvider = [this] {
            return MapSession::LaneKernel([this](const std::vector<long long>& onsets, std::vector<float>& out,
                                                 const std::atomic<bool>&) {
                starts.push_back(onsets.empty() ? -1 : onsets.front());
                // The current call is already in `starts`, so throwAt = 0 fails the first call and
                // throwAt = 1 would let one succeed.
                if (throwAt >= 0 && static_cast<int>(starts.size()) > throwAt) {
                    out.push_back(0.5f);
                    throw std::runtime_error("scorer failed");
                }
                const std::size_t n = shortReply > 0 ? std::min(onsets.size(), shortReply) : onsets.size();
                for (std::size_t i = 0; i < n; ++i)
                    out.push_back(static_cast<float>(onsets[i] % 1000) / 1000.0f);
            });
        };
    }

    void queue(int n)
    {
        for (int i = 0; i < n; ++i) {
            addHit(2, 1000 + 10 * i);
            s.hatScoreQueue.push_back({1000 + 10 * i, 1000 + 10 * i - 5});
        }
    }
    // Delivering a message may start further work, so both queues are pumped until a round finds
    // nothing.
    void pumpAll()
    {
        while (executor.pump() + messages.pump() > 0) {
        }
    }
    float measure(int i) const { return s.mapStates[1].lanes[2].hits[static_cast<std::size_t>(i)].measure; }

    test::CallQueue executor;
    test::CallQueue messages;
    std::vector<long long> starts;
    int throwAt = -1;
    std::size_t shortReply = 0;
};

TEST_F(HatScoring, ChunksRunInOrderAndTheLastEndsTheRun)
{
    queue(600);
    s.startHatScoring();
    EXPECT_EQ(s.scoreRunning, 1);
    EXPECT_TRUE(s.hatScoreQueue.empty());
    pumpAll();
    // 600 items make chunks of 256, 256 and 88. Items are 10 frames apart, so each chunk starts
    // 2560 after the one before.
    EXPECT_EQ(starts, (std::vector<long long>{995, 995 + 2560, 995 + 5120}));
    EXPECT_EQ(s.scoreRunning, 0);
    EXPECT_EQ(s.scoreChanges, 600u);
    EXPECT_FLOAT_EQ(measure(599), static_cast<float>((995 + 5990) % 1000) / 1000.0f);

    // The same values again change nothing.
    const std::uint64_t changes = s.scoreChanges;
    for (int i = 0; i < 600; ++i)
        s.hatScoreQueue.push_back({1000 + 10 * i, 1000 + 10 * i - 5});
    s.startHatScoring();
    pumpAll();
    EXPECT_EQ(s.scoreChanges, changes);
}

TEST_F(HatScoring, ShortRepliesStaleGenerationsAndFailuresStillEndTheRun)
{
    shortReply = 10;
    queue(300);
    s.startHatScoring();
    pumpAll();
    // 300 items make chunks of 256 and 44, and ten answers to each give 20. Items without an
    // answer keep their negative measure.
    EXPECT_EQ(s.scoreChanges, 20u);  // ten of each chunk
    EXPECT_LT(measure(11), 0.0f);
    EXPECT_EQ(s.scoreRunning, 0);

    // A job from before a track change: values ignored, the run still ends.
    shortReply = 0;
    for (int i = 0; i < 300; ++i)
        s.hatScoreQueue.push_back({1000 + 10 * i, 1000 + 10 * i - 5});
    s.startHatScoring();
    // Raising the generation after the start makes the run stale. A full reply would now fill the
    // items left over from the short one, so the unchanged count proves that the values were
    // ignored.
    ++s.scoreGeneration;
    pumpAll();
    EXPECT_EQ(s.scoreChanges, 20u);
    EXPECT_EQ(s.scoreRunning, 0);

    // A throwing scorer: what it gave counts, the run ends after that chunk.
    throwAt = 0;
    starts.clear();
    for (int i = 0; i < 300; ++i)
        s.hatScoreQueue.push_back({1000 + 10 * i, 1000 + 10 * i - 5});
    s.startHatScoring();
    pumpAll();
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_EQ(s.scoreRunning, 0);
    // The single value given before the exception is still stored, replacing the 0.995 from the
    // first run.
    EXPECT_FLOAT_EQ(measure(0), 0.5f);
}

TEST_F(HatScoring, BrokenExecutorsAndPostersNeverLeaveTheRunStuck)
{
    queue(10);
    s.finishHook = [](std::function<void()>) { throw std::runtime_error("executor refused"); };
    s.startHatScoring();
    EXPECT_EQ(s.scoreRunning, 0);

    // The poster fails on the worker: the run is counted lost and the next start goes ahead.
    s.finishHook = [this](std::function<void()> f) { executor.push(std::move(f)); };
    s.messageHook = [](std::function<void()>) { throw std::bad_alloc(); };
    for (int i = 0; i < 10; ++i)
        s.hatScoreQueue.push_back({1000 + 10 * i, 1000 + 10 * i - 5});
    s.startHatScoring();
    EXPECT_EQ(s.scoreRunning, 1);
    // Runs the job while the poster still throws, so its result never reaches the session and the
    // run cannot end by a message. The working poster is put back only afterwards.
    executor.pump();
    s.messageHook = [this](std::function<void()> f) { messages.push(std::move(f)); };
    s.startHatScoring();  // nothing queued: only ends the lost run
    EXPECT_EQ(s.scoreRunning, 0);

    // An empty scorer drops the items.
    s.laneKernelProvider = [] { return MapSession::LaneKernel{}; };
    s.hatScoreQueue.push_back({1000, 995});
    s.startHatScoring();
    EXPECT_TRUE(s.hatScoreQueue.empty());
    EXPECT_EQ(s.scoreRunning, 0);
}

TEST_F(HatScoring, WorkQueuedForADestroyedSessionDoesNothing)
{
    auto t = std::make_unique<MapSession>();
    t->finishHook = [this](std::function<void()> f) { executor.push(std::move(f)); };
    t->messageHook = [this](std::function<void()> f) { messages.push(std::move(f)); };
    // The copied scorer writes to the fixture's `starts`, not to the session, so it can still be
    // inspected after the session is gone.
    t->laneKernelProvider = s.laneKernelProvider;
    for (int i = 0; i < 600; ++i)
        t->hatScoreQueue.push_back({1000 + 10 * i, 995 + 10 * i});
    t->startHatScoring();
    t.reset();
    pumpAll();  // the session cancelled the run: nothing is scored, the last result finds nobody
    EXPECT_TRUE(starts.empty());
}

}  // namespace
}  // namespace kv6::map

namespace kv6::map {
namespace {

TEST(LiveRings, TheDetectionRingKeepsTheNewestAndCountsWhatItLost)
{
    auto ring = std::make_unique<DetectionRing>();
    std::vector<std::int64_t> seen;
    const auto take = [&seen](const render::DetectionEvent& e) { seen.push_back(e.frame); };
    for (int i = 0; i < 10; ++i) {
        render::DetectionEvent e;
        e.frame = i;
        ring->push(e);
    }
    EXPECT_EQ(ring->drain(take), 0u);
    EXPECT_EQ(seen.size(), 10u);
    seen.clear();
    for (int i = 0; i < 1500; ++i) {
        render::DetectionEvent e;
        e.frame = 100 + i;
        ring->push(e);
    }
    // The ring holds 1024 records. After 1500 pushes the oldest 476 are overwritten, so reading
    // begins at 576 and ends at 1599. drain returns the loss since the last drain, while `dropped`
    // keeps the total.
    EXPECT_EQ(ring->drain(take), 1500u - 1024u);
    ASSERT_EQ(seen.size(), 1024u);
    EXPECT_EQ(seen.front(), 100 + 1500 - 1024);
    EXPECT_EQ(seen.back(), 100 + 1499);
    EXPECT_EQ(ring->dropped, 476u);
}

TEST(LiveRings, ARecordReadWhileTheWriterLapsItIsDroppedNeverTorn)
{
    auto ring = std::make_unique<DetectionRing>();
    constexpr std::int64_t kPushed = 400000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::int64_t i = 0; i < kPushed; ++i) {
            render::DetectionEvent e;
            e.frame = i;
            e.detectFrame = i;
            e.stamp = static_cast<std::uint64_t>(i);
            e.altFrame = i;
            ring->push(e);
        }
        done.store(true);
    });
    std::int64_t delivered = 0;
    std::int64_t last = -1;
    std::uint64_t lost = 0;
    bool consistent = true;
    // All four fields were written with the same number, so a record mixed from two writes would
    // disagree with itself. Frames must also rise strictly, which rules out duplicates and
    // reordering. The callback runs on the reading thread, so its plain variables need no lock.
    const auto take = [&](const render::DetectionEvent& e) {
        consistent = consistent && e.detectFrame == e.frame && e.altFrame == e.frame &&
                     e.stamp == static_cast<std::uint64_t>(e.frame) && e.frame > last;
        last = e.frame;
        ++delivered;
    };
    while (!done.load())
        lost += ring->drain(take);
    writer.join();
    // Records can remain when the loop sees `done`, so one more drain follows the join. Every push
    // must then be either delivered or counted as lost, exactly once.
    lost += ring->drain(take);
    EXPECT_TRUE(consistent);
    EXPECT_EQ(delivered + static_cast<std::int64_t>(lost), kPushed);
    EXPECT_EQ(last, kPushed - 1);
}

TEST(LiveRings, TheCaptureRingNeverWritesPastASlotOrTheRing)
{
    auto ring = std::make_unique<CaptureRing>();
    std::vector<float> window(CaptureRing::kSamples + 100, 0.25f);
    // Only the first push is longer than a slot. It is cut to kSamples and still accepted, which
    // gives the one truncation counted below.
    for (std::size_t i = 0; i < CaptureRing::kSlots; ++i)
        EXPECT_TRUE(ring->push(1, static_cast<std::int64_t>(i), 0, window.data(), i == 0 ? window.size() : 2304));
    // A full capture ring refuses the new window and keeps the old ones, unlike the detection
    // ring, which overwrites its oldest records.
    EXPECT_FALSE(ring->push(1, 99, 0, window.data(), 2304));
    EXPECT_EQ(ring->overflow.load(), 1u);
    EXPECT_EQ(ring->truncated.load(), 1u);
    std::vector<std::uint32_t> counts;
    EXPECT_EQ(ring->drain([&counts](const CaptureRing::Slot& s) { counts.push_back(s.count); }),
              static_cast<int>(CaptureRing::kSlots));
    EXPECT_EQ(counts.front(), CaptureRing::kSamples);
    EXPECT_TRUE(ring->push(1, 100, 0, window.data(), 10));  // room again
}

}  // namespace
}  // namespace kv6::map
