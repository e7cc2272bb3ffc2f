// The ring drain: records the tests write into the analysis rings, as the
// audio side would, drained into a map session.
#include "analysis/map/session/AnalysisRings.h"
#include "analysis/map/session/MapSession.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kv6::map {
namespace {

// Checks one drain pass at a time: a test pushes records into the rings, `drain()` hands them to
// the session through `runAnalysisGlue`, and the test then reads the session's map, counters and
// log lines. Everything runs on the test's own thread, because the queue's worker start is
// replaced by a function that does nothing. The case tables number the rings from 1, while
// `ringLost` and `ringRejects` are indexed from 0, so ring 7 is counted at index 6. Expectations
// must come after the drain, and values such as the map generation are saved before it.
class AnalysisGlue : public ::testing::Test {
protected:
    void SetUp() override
    {
        rings->prepare();
        // The rate 48000 and the 64 samples per request slot come back in the job that the request
        // test inspects.
        rings->prepareRequests(48000, 0, 64);
        render.rings = rings.get();
        session->kitInputMode = 0;  // live input unless a case says Kit
        session->analysisLogSink = [this](const std::string& line) { lines.push_back(line); };
        // With no worker running, a submitted job stays in the queue, where a test can look at it.
        session->analysisQueue.startWorker = [](AnalysisQueue&) {};
    }

    void drain() { session->runAnalysisGlue(render); }
    // The lines of one event code (the session writes others, such as the edit bindings).
    std::vector<std::string> linesOf(const char* code) const
    {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: a code further along in a line does not count.
        for (const std::string& l : lines)
            if (l.rfind(std::string("D ") + code, 0) == 0)
                out.push_back(l);
        return out;
    }

    static MapHit hitAt(std::int64_t frame, std::uint8_t lane)
    {
        MapHit h;
        h.frame = frame;
        h.lane = lane;
        return h;
    }
    // Appends without sorting, so the frames must rise from call to call to keep the lane in frame
    // order. A first frame of 100 with count 3 and step 100 gives 100, 200 and 300.
    void addMapHits(std::uint8_t lane, std::int64_t first, std::int64_t count, std::int64_t step = 1)
    {
        auto& hits = session->mapSet.lanes[lane].hits;
        for (std::int64_t i = 0; i < count; ++i)
            hits.push_back(hitAt(first + i * step, lane));
    }

    // The fixed values are there to be recognised after the drain: `q` turns up as the hit's level
    // 0.5, and `t` as the 99 in `hitSources` and in the log line.
    static AnalysisHitRecord committed(std::uint8_t lane, std::int64_t frame, std::int32_t offset = -1)
    {
        AnalysisHitRecord r;
        r.lane = lane;
        r.frame = frame;
        r.committed = 1;
        r.windowOffset = offset;
        r.q = 0.5f;
        r.p = 0.25f;
        r.t = 99;
        return r;
    }

    std::unique_ptr<MapSession> session = std::make_unique<MapSession>();
    std::unique_ptr<AnalysisRings> rings = std::make_unique<AnalysisRings>();
    // Holds a plain pointer to the rings, so a test may replace the session between drains but
    // must keep the rings alive.
    GlueRenderState render;
    std::vector<std::string> lines;
};

// ---------------------------------------------------------------- rings

TEST(AnalysisRingTypes, VectorRingsKeepEveryRecordAcrossTheIndexWrap)
{
    // A capacity that does not divide 2^32 would put two unread records into
    // one slot where the indices wrap; the ring rounds it up instead.
    auto ring = std::make_unique<VectorRing<SpanMarkRecord>>();
    ring->prepare(3);
    EXPECT_EQ(ring->capacity(), 4u);
    // The four records get indices 0xFFFFFFFE, 0xFFFFFFFF, 0 and 1. Modulo 4 these are slots 2, 3,
    // 0 and 1, all different; modulo 3 they would be 2, 0, 0 and 1, with two records in one slot.
    ring->resetIndices(0xFFFFFFFEu, 0xFFFFFFFEu);
    for (std::int64_t i = 0; i < 4; ++i) {
        SpanMarkRecord* slot = ring->claim();
        ASSERT_NE(slot, nullptr);
        slot->start = i;
        ring->publish();
    }
    EXPECT_EQ(ring->claim(), nullptr);  // full
    // The span gives a first index and a count. Adding `k` to that index wraps in unsigned
    // arithmetic just as the write index did, so the records read back in the order they were
    // written.
    const RingSpan span = ring->open(ring->capacity());
    ASSERT_EQ(span.count, 4u);
    for (std::uint32_t k = 0; k < span.count; ++k)
        EXPECT_EQ(ring->slot(span.first + k).start, static_cast<std::int64_t>(k));
}

// The skipping rings jump their read index to write - capacity and lose the
// oldest records; the rest drain in order.
TEST_F(AnalysisGlue, SkippingRingsKeepTheNewestCapacityAndCountTheRest)
{
    session->holdRuns = 1;  // detections are captured
    // 1500 events go into a ring of 1024 without a drain between them, so the first 476 are
    // overwritten and frame 476 is the oldest left.
    for (std::int64_t i = 0; i < 1500; ++i) {
        render::DetectionEvent e;
        e.frame = i;
        e.detectFrame = i;
        e.code = 1;
        rings->laneEventRings[1].push(e);
    }
    session->kitInputMode = 1;
    session->mapSuppression = 1;
    addMapHits(0, 0, 300);
    for (std::int64_t i = 0; i < 300; ++i)
        rings->removalRing.push({i, 0});
    session->confidenceFill = 1;
    // Each confidence record names its event by sequence, lane and frame. With 64 slots, the
    // records for events 0 to 35 are lost and those for 36 to 99 arrive.
    for (std::int32_t i = 0; i < 100; ++i) {
        HitEditEvent e;
        e.sequence = i;
        e.kind = 1;
        e.lane = 3;
        e.frame = 1000 + i;
        session->mapSet.events.push_back(e);
        rings->confidenceRing.push({i, 3, 1000 + i, 0.5f});
    }

    drain();

    struct Case {
        int ring;
        std::uint64_t lost;
        std::uint32_t backlog;
    };
    // The backlog sizes are copied when this array is built, so it has to stand after the drain to
    // show what the drain left unread.
    const Case cases[] = {{6, 1500 - 1024, rings->laneEventRings[1].size()},
                          {8, 100 - 64, rings->confidenceRing.size()},
                          {9, 300 - 256, rings->removalRing.size()}};
    for (const Case& c : cases) {
        EXPECT_EQ(session->ringLost[static_cast<std::size_t>(c.ring - 1)], c.lost) << "ring " << c.ring;
        EXPECT_EQ(c.backlog, 0u) << "ring " << c.ring;
    }
    const auto& captured = session->captures[1];
    ASSERT_EQ(captured.size(), 1024u);
    EXPECT_EQ(captured.front().eventFrame, 476);
    EXPECT_EQ(captured.back().eventFrame, 1499);
    const auto& hits = session->mapSet.lanes[0].hits;
    // 300 removals in 256 slots lose the first 44, for frames 0 to 43. Hit 43 is therefore the
    // last one left unmarked and hit 44 the first one marked.
    EXPECT_EQ(hits[43].flags & kHitRemovedByUser, 0);
    EXPECT_NE(hits[44].flags & kHitRemovedByUser, 0);
    EXPECT_EQ(session->removalCounts[0], 256u);
    // A confidence of -1 means that none has been filled in; event 35 belongs to the last lost
    // record.
    EXPECT_EQ(session->mapSet.events[35].confidence, -1.0f);
    EXPECT_EQ(session->mapSet.events[36].confidence, 0.5f);
    EXPECT_EQ(session->confidenceFillCounts[3], 64u);
}

// A ring whose producer ought to check for room is still never read more
// than its capacity behind the write index.
TEST_F(AnalysisGlue, AnOverrunCheckedRingIsReadFromWriteMinusCapacity)
{
    struct Case {
        int ring;
        RingIndices* indices;
        std::uint32_t capacity;
    };
    // Rings 6, 8 and 9 are absent because they are the skipping rings tested above. The base
    // pointer lets one loop move the indices of rings with different record types.
    const Case cases[] = {{1, rings->profileRing.get(), kProfileRingSlots},
                          {2, &rings->analysisRequestRing, kRequestRingSlots},
                          {3, &rings->blockValueRing, kBlockValueSlots},
                          {4, &rings->windowRing, rings->windowRing.capacity()},
                          {5, &rings->profileCaptureRing, rings->profileCaptureRing.capacity()},
                          {7, &rings->hitRing, kHitRingSlots},
                          {10, &rings->overviewRing, kOverviewSlots},
                          {11, &rings->spanMarkRing, kSpanMarkSlots},
                          {12, &rings->invalidationRing, kInvalidationSlots}};
    // The indices also straddle the 32-bit wrap.
    for (const Case& c : cases)
        c.indices->resetIndices(c.capacity + 476 - 100, 0u - 100u);
    // Only the indices were moved and no record was pushed. The write index stands capacity + 476
    // ahead of the read index, so the drain must jump 476 forward and then read exactly one
    // capacity of slots.
    drain();
    for (const Case& c : cases) {
        EXPECT_EQ(session->ringLost[static_cast<std::size_t>(c.ring - 1)], 476u) << "ring " << c.ring;
        EXPECT_EQ(c.indices->size(), 0u) << "ring " << c.ring;
    }
}

// ---------------------------------------------------------------- records

TEST_F(AnalysisGlue, PendingMapProfilesKeepTheNewest4096Frames)
{
    // Captured map profiles whose hit is not in the map wait in pendingProfiles.
    constexpr std::int64_t kRecords = 4160;
    std::int64_t frame = 0;
    while (frame < kRecords) {
        // A batch stops at the ring's capacity so that `claim` finds a free slot each time. The
        // frame counts on across batches, and the drain after each one empties the ring for the
        // next.
        for (std::uint32_t k = 0; k < rings->profileCaptureRing.capacity() && frame < kRecords; ++k, ++frame) {
            ProfileCaptureRecord* r = rings->profileCaptureRing.claim();
            ASSERT_NE(r, nullptr);
            r->lane = 4;
            r->mapFlag = 1;
            r->frame = frame;
            rings->profileCaptureRing.publish();
        }
        drain();
    }
    const auto& pending = session->pendingProfiles[4];
    ASSERT_EQ(pending.size(), MapSession::kPendingProfileCap);
    // 4160 records less the 4096 kept leaves frame 64 as the oldest; frames 0 to 63 were dropped.
    EXPECT_EQ(pending.begin()->first, kRecords - 4096);
    EXPECT_EQ(pending.rbegin()->first, kRecords - 1);
    // The pending entry's value is a profile id. Asking the store about it with lane and frame
    // shows that the id still leads to this record's own profile and not to a slot reused since.
    EXPECT_TRUE(session->profileStore.isValid(pending.rbegin()->second, 4, kRecords - 1));
}

// All three captures go through a single drain, so the one pending entry at 400 also shows that
// the dropped record and the attached one left nothing waiting.
TEST_F(AnalysisGlue, CapturedMapProfilesUnderMapSuppression)
{
    session->mapSuppression = 1;
    addMapHits(2, 100, 3, 100);  // 100, 200, 300 without profiles
    const auto capture = [this](std::int64_t frame, std::uint8_t keep) {
        ProfileCaptureRecord* r = rings->profileCaptureRing.claim();
        r->lane = 2;
        r->mapFlag = 1;
        r->keepFlag = keep;
        r->frame = frame;
        rings->profileCaptureRing.publish();
    };
    capture(100, 1);  // kept flag: dropped, nothing pending
    capture(200, 0);  // attached, the map changed
    capture(400, 0);  // no such hit: pending
    drain();
    const auto& hits = session->mapSet.lanes[2].hits;
    EXPECT_EQ(hits[0].profileId, 0);
    // Profile id 0 stands for no profile, so any other value shows that the capture was attached
    // to the hit at 200.
    EXPECT_NE(hits[1].profileId, 0);
    EXPECT_EQ(session->mapChanged, 1);
    ASSERT_EQ(session->pendingProfiles[2].size(), 1u);
    EXPECT_EQ(session->pendingProfiles[2].begin()->first, 400);
}

TEST_F(AnalysisGlue, CommittedHitNearAMapEditSendsEvent0x0340)
{
    session->mapSet.rate = 48000;  // tolerance 1,440 + 2,304 = 3,744 frames
    struct Case {
        const char* name;
        std::uint8_t kind;
        std::int64_t eventFrame;
        std::int64_t secondFrame;
        std::int32_t offset;
        const char* line;  // nullptr: no event
    };
    // The fourth number in an expected line is the onset, frame - (2303 - offset): 12000 - 303 =
    // 11697 for offset 2000. A negative offset gives -1 instead. The first case lies exactly on
    // the tolerance and counts, while 3745 frames away does not.
    const Case cases[] = {
        {"a level edit within the tolerance", 3, 12000 - 3744, -1, 2000, "D 0x0340 2 12000 11697 2000 0.5 99 1"},
        {"its second frame counts when set", 2, 0, 15000, -5, "D 0x0340 2 12000 -1 -5 0.5 99 1"},
        {"one frame beyond the tolerance", 3, 12000 + 3745, -1, 2000, nullptr},
        {"an add event never counts", 1, 12000, -1, 2000, nullptr},
        {"nor a remove of one hit", 6, 12000, -1, 2000, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh session keeps the map, edits and counters of one case out of the next. The log
        // sink belongs to the session, so it has to be set again; the rings are shared and were
        // emptied by the drain before.
        session = std::make_unique<MapSession>();
        session->kitInputMode = 0;
        session->mapSet.rate = 48000;
        session->analysisLogSink = [this](const std::string& line) { lines.push_back(line); };
        lines.clear();
        // The old hit sits on the very frame that is committed, so the commit has to replace it.
        // Its profile id 7 must survive the replacement.
        MapHit old = hitAt(12000, 2);
        old.profileId = 7;
        session->mapSet.lanes[2].hits.push_back(old);
        HitEditEvent e;
        e.kind = c.kind;
        e.lane = 2;
        e.frame = c.eventFrame;
        e.resolvedFrame = c.secondFrame;
        session->mapSet.events.push_back(e);
        // Read before the drain, because the commit raises the generation by one and stamps the
        // hit with the new value.
        const std::int32_t generation = session->mapGeneration;

        ASSERT_TRUE(rings->hitRing.push(committed(2, 12000, c.offset)));
        drain();

        const std::vector<std::string> near = linesOf("0x0340");
        if (c.line != nullptr) {
            ASSERT_EQ(near.size(), 1u) << c.name;
            EXPECT_EQ(near[0], c.line) << c.name;
        } else {
            EXPECT_TRUE(near.empty()) << c.name;
        }
        const auto& hits = session->mapSet.lanes[2].hits;
        ASSERT_EQ(hits.size(), 1u) << c.name;
        EXPECT_EQ(hits[0].profileId, 7) << c.name;  // taken over from the hit it replaced
        EXPECT_EQ(hits[0].level, 0.5f) << c.name;
        EXPECT_EQ(hits[0].revision, generation + 1) << c.name;
        EXPECT_EQ(session->mapGeneration, generation + 1) << c.name;
        EXPECT_EQ(session->hitSources[2].at(12000), 99u) << c.name;
    }
}

TEST_F(AnalysisGlue, CommittedHitsInBlockedOrSettledSpansNeverReachTheMap)
{
    // Blocked spans are tested against the hit at 1500 on lane 1, and a hit dropped this way is
    // counted in one total, while settled drops are counted per lane.
    session->blockedSpans = {{1000, 2000}};
    session->liveSpanRecord.length = 100000;
    // Frames 60000 and 50100 both lie in the settled span. Offset 2303 puts the first onset at
    // 60000, so that hit is dropped; offset 100 puts the second at 50100 - 2203 = 47897, before
    // the span, so that hit is kept.
    session->liveSpanRecord.spans[1] = {{0, 50000, SpanTag::Unanalysed, 0}, {50000, 100000, SpanTag::Settled, 1}};
    // A dropped hit takes the profile waiting for its frame with it. No record names 70000, so
    // that entry has to stay.
    session->pendingProfiles[1] = {{1500, 3}, {60000, 4}, {70000, 5}};
    ASSERT_TRUE(rings->hitRing.push(committed(1, 1500)));
    // The onset (frame - (2303 - offset)) decides the settled test.
    ASSERT_TRUE(rings->hitRing.push(committed(1, 60000, 2303)));
    ASSERT_TRUE(rings->hitRing.push(committed(1, 50100, 100)));  // onset 47,897: not settled
    drain();
    EXPECT_EQ(session->blockedHitCount, 1);
    EXPECT_EQ(session->droppedHitCounts[1], 1);
    ASSERT_EQ(session->mapSet.lanes[1].hits.size(), 1u);
    EXPECT_EQ(session->mapSet.lanes[1].hits[0].frame, 50100);
    ASSERT_EQ(session->pendingProfiles[1].size(), 1u);  // 1500 and 60000 erased
    EXPECT_EQ(session->pendingProfiles[1].count(70000), 1u);
}

TEST_F(AnalysisGlue, BlockValuesFillTheirTableUnlessTheBlockIsSettled)
{
    // Covered spans are counted in blocks, per table and lane: block 15 is settled in table 1 and
    // block 35 in table 0.
    session->featureSets[1].covered[0] = {{10, 20}};
    session->featureSets[0].covered[0] = {{30, 40}};
    BlockValueRecord normal;
    normal.lane = 0;
    // Two floats share one 64-bit word: the upper half arrives as the peak 0.75 and the lower half
    // as the onset value 0.125.
    normal.a = (std::uint64_t{std::bit_cast<std::uint32_t>(0.75f)} << 32) | std::bit_cast<std::uint32_t>(0.125f);
    normal.b = 0.5f;
    normal.f = 0x20;
    normal.g[3] = 65535;
    normal.h[0] = 7;
    struct Case {
        std::int64_t block;
        std::uint8_t table;
        std::uint8_t updateOnly;
    };
    // Of the five records, blocks 15 and 35 are refused, 35 both as a full record and as an
    // update. Block 5 is written whole into table 1, and block 8 only updates the candidate fields
    // in table 0.
    for (const Case c : {Case{15, 1, 0}, Case{35, 0, 0}, Case{5, 1, 0}, Case{35, 0, 1}, Case{8, 0, 1}}) {
        BlockValueRecord r = normal;
        r.block = c.block;
        r.tableSelect = c.table;
        r.updateOnly = c.updateOnly;
        // The integer field carries the bits of a float, which the full record for block 5 must
        // give back as a candidate peak of 0.25.
        r.c = std::bit_cast<std::int32_t>(0.25f);
        r.d = 300;
        r.e = 9;
        ASSERT_TRUE(rings->blockValueRing.push(r));
    }
    const std::uint64_t revision = session->analysisRevision;
    drain();
    EXPECT_EQ(session->droppedBlockCounts[0], 1);  // only the second table counts its drops
    // The revision rises by one in this drain, although two of its records land.
    EXPECT_EQ(session->analysisRevision, revision + 1);
    const auto& second = session->featureSets[1];
    ASSERT_EQ(second.features[0].size(), 6u);
    const FrameFeature& f = second.features[0][5];
    EXPECT_EQ(f.onsetValue, 0.125f);
    EXPECT_EQ(f.peak, 0.75f);
    EXPECT_EQ(f.rms, 0.5f);
    EXPECT_EQ(f.flags, 0x20);
    EXPECT_EQ(f.candidatePeak, 0.25f);
    // Each block has 16 levels: those from `g` start at 0 and those from `h` at 8, so `h[0]` of
    // block 5 lands at 5 * 16 + 8 = 88. The table ends with the highest block written, hence 6
    // rows.
    ASSERT_EQ(second.levels[0].size(), 6u * 16u);
    EXPECT_EQ(static_cast<std::uint16_t>(second.levels[0][5 * 16 + 3]), 65535);
    EXPECT_EQ(second.levels[0][5 * 16 + 8], 7);
    const auto& first = session->featureSets[0];
    ASSERT_EQ(first.features[0].size(), 9u);  // the update of block 8 grew it; 35 lay in a span
    // The pushed flags were 0x20, but an update leaves a 1 here, so it does not copy the record's
    // flags.
    EXPECT_EQ(first.features[0][8].flags, 1);
    EXPECT_EQ(first.features[0][8].candidateProbability, 300);
    EXPECT_EQ(first.features[0][8].candidateFrame, 9);
}

// Bad records are skipped and counted, and nothing is indexed with them.
TEST_F(AnalysisGlue, BadRecordsAreSkippedAndCounted)
{
    session->liveSpanRecord.length = 100000;
    session->mapSpanRecord.length = 100000;
    session->liveCapture = 1;
    session->confidenceFill = 1;
    // The two events share lane and frame and differ only in sequence, so a confidence that was
    // matched by frame alone would reach the wrong one.
    HitEditEvent add;
    add.sequence = 5;
    add.kind = 1;
    add.lane = 1;
    add.frame = 400;
    session->liveSet.events.push_back(add);
    session->liveSet.events.push_back(add);
    session->liveSet.events[1].sequence = 6;

    ProfileRecord* profile = rings->profileRing->claim();
    profile->lane = 1;
    profile->frame = 10;
    profile->count = kProfileLength + 1;
    rings->profileRing->publish();
    BlockValueRecord block;
    // Lanes run from 0 to 5, so 6 is the first value that would index past the per-lane tables.
    block.lane = 6;
    ASSERT_TRUE(rings->blockValueRing.push(block));
    block.lane = 0;
    block.block = std::int64_t{1} << 40;  // beyond the track: never a table of that size
    ASSERT_TRUE(rings->blockValueRing.push(block));
    ASSERT_TRUE(rings->hitRing.push(committed(6, 100)));
    ASSERT_TRUE(rings->hitRing.push(committed(1, 200000)));
    AnalysisHitRecord range = committed(1, 500);
    range.rangeEnd = 400;  // reversed
    ASSERT_TRUE(rings->hitRing.push(range));
    // The first two values, one too large and one not a number, aim at event 5, which must keep
    // its -1. The third aims at event 6 and is valid.
    rings->confidenceRing.push({5, 1, 400, 1000001.0f});
    rings->confidenceRing.push({5, 1, 400, std::numeric_limits<float>::quiet_NaN()});
    rings->confidenceRing.push({6, 1, 400, 0.0f});  // exactly 0 counts
    ASSERT_TRUE(rings->overviewRing.push({std::int64_t{1} << 50, 3}));
    ASSERT_TRUE(rings->overviewRing.push({-1, 3}));
    // Three marks are refused: one reversed, one wholly before the track and one with an unknown
    // mark value. The fourth crosses frame 0 and is cut to [0, 20).
    ASSERT_TRUE(rings->spanMarkRing.push({300, 200, 1}));
    ASSERT_TRUE(rings->spanMarkRing.push({-20, -10, 1}));
    ASSERT_TRUE(rings->spanMarkRing.push({10, 20, 7}));
    ASSERT_TRUE(rings->spanMarkRing.push({-5, 20, 2}));  // reaches into the track: marked from 0
    InvalidationRecord bad;
    bad.start = 50;
    bad.end = 10;
    ASSERT_TRUE(rings->invalidationRing.push(bad));
    InvalidationRecord edge;
    edge.start = -1;
    edge.end = 1;
    ASSERT_TRUE(rings->invalidationRing.push(edge));

    drain();

    // Position is ring number less one: one profile, two block values, three hits, two
    // confidences, two overview entries, three span marks and one invalidation.
    const std::array<std::uint64_t, 12> rejected{1, 0, 2, 0, 0, 0, 3, 2, 0, 2, 3, 1};
    EXPECT_EQ(session->ringRejects, rejected);
    EXPECT_TRUE(session->laneProfiles.entries.empty());
    EXPECT_TRUE(session->featureSets[0].features[0].empty());
    EXPECT_TRUE(session->mapSet.lanes[1].hits.empty());
    EXPECT_TRUE(session->overviewTable.empty());
    EXPECT_EQ(session->liveSet.events[0].confidence, -1.0f);
    EXPECT_EQ(session->liveSet.events[1].confidence, 0.0f);
    ASSERT_EQ(session->mapSpanRecord.pending[2].size(), 1u);
    EXPECT_EQ(session->mapSpanRecord.pending[2][0], (FrameSpan{0, 20}));
    ASSERT_EQ(session->rangeInvalidations.size(), 1u);
    // An accepted invalidation keeps its start of -1; unlike a span mark it is not cut at the
    // track's start.
    EXPECT_EQ(session->rangeInvalidations[0].start, -1);
}

// Out of memory in the middle of a pass: the pass ends with an event, the
// record in hand is lost, nothing leaves the call, and the next pass goes on
// with what the rings still hold.
TEST_F(AnalysisGlue, AnAllocationFailureEndsThePassAndCountsTheRecordInHand)
{
    // This edit lies close to both hits, so committing either one writes a log line, and that line
    // is where the failure is planted.
    HitEditEvent e;
    e.kind = 3;
    e.lane = 0;
    e.frame = 1000;
    session->mapSet.events.push_back(e);
    int calls = 0;
    session->analysisLogSink = [this, &calls](const std::string& line) {
        // Only the first line throws. The event that reports the failure goes through the same
        // sink and has to get out.
        if (calls++ == 0)
            throw std::bad_alloc();
        lines.push_back(line);
    };
    ASSERT_TRUE(rings->hitRing.push(committed(0, 1000)));
    ASSERT_TRUE(rings->hitRing.push(committed(0, 1100)));
    ASSERT_TRUE(rings->spanMarkRing.push({10, 20, 1}));

    EXPECT_NO_THROW(drain());
    EXPECT_EQ(session->gluePassesFailed, 1u);
    // Index 6 is ring 7, the hit ring, which the event's first number names as well.
    EXPECT_EQ(session->ringLost[6], 1u);
    ASSERT_EQ(lines.size(), 1u);  // the pass ended before it re-applied the edits
    EXPECT_EQ(lines[0], "D 0x0345 7 1");
    EXPECT_EQ(rings->hitRing.size(), 1u);      // the failing record's slot is free
    EXPECT_EQ(rings->spanMarkRing.size(), 1u);  // later rings wait for the next pass

    lines.clear();
    drain();
    EXPECT_EQ(rings->hitRing.size(), 0u);
    EXPECT_EQ(rings->spanMarkRing.size(), 0u);
    // Only 1100 is in the map: the hit at 1000 was in hand when the pass failed, and the next pass
    // does not try it again.
    ASSERT_EQ(session->mapSet.lanes[0].hits.size(), 1u);
    EXPECT_EQ(session->mapSet.lanes[0].hits[0].frame, 1100);
    EXPECT_EQ(linesOf("0x0340").size(), 1u);  // the second hit lies near the edit too
}

TEST_F(AnalysisGlue, RequestsReachTheAnalysisQueueWithTheirSlotsSamples)
{
    AnalysisRequestRecord r;
    r.lane = 3;
    const std::int64_t frame = 4800;
    // The hit frame travels as raw bytes at the start of the record's data and must come out as
    // the job's `hitFrame`.
    std::memcpy(r.data.data(), &frame, sizeof frame);
    ASSERT_TRUE(rings->analysisRequestRing.push(r));
    r.skip = 1;  // skipped requests are only read
    ASSERT_TRUE(rings->analysisRequestRing.push(r));
    // Samples lie outside the record, in a buffer chosen by ring slot. The first push into a new
    // ring takes slot 0, so this buffer belongs to the request that is not skipped, and it must be
    // filled before the drain.
    float* samples = rings->requestSamplesOf(0);
    ASSERT_NE(samples, nullptr);
    samples[0] = 0.5f;
    drain();
    const std::lock_guard<std::mutex> lock(session->analysisQueue.mutex);
    ASSERT_EQ(session->analysisQueue.jobs.size(), 1u);
    const HitAnalysisJob& job = session->analysisQueue.jobs.front();
    EXPECT_EQ(job.lane, 3);
    EXPECT_EQ(job.laneKeyed, 0);
    EXPECT_EQ(job.rate, 48000);
    ASSERT_EQ(job.samples.size(), 64u);
    EXPECT_EQ(job.samples[0], 0.5f);
    EXPECT_EQ(job.hitFrame, 4800);
    // Both requests have left the ring, though only one became a job.
    EXPECT_EQ(rings->analysisRequestRing.size(), 0u);
}

}  // namespace
}  // namespace kv6::map
