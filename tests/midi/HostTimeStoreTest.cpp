/*
 * Checks the store that collects tempo segments as a host reports them. Segments lie in chunks,
 * addressed by a chunk index and an index inside it, and a change may split, join or clone chunks.
 * Merging adds what the store does not already say and raises the revision when it stores
 * something. The tests call both the whole merge and its building steps (insert, erase, coalesce,
 * drop redundant), and compare chunk sizes, positions and tempi afterwards.
 */
#include "midi/HostTimeStore.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kv6::midi;

namespace {

constexpr double kRate = 48000.0;

// Builds a segment as a single report gives it: the tempo range is just its own tempo. Its kind
// keeps the default, which the tests below find to be kMeasured.
HostTempoSegment seg(double start, double ppq, double bpm)
{
    HostTempoSegment s;
    s.start = start;
    s.ppq = ppq;
    s.bpm = bpm;
    s.minBpm = s.maxBpm = bpm;
    return s;
}

// Beats at tempo `bpm` over n samples.
double beats(double n, double bpm) { return n * bpm / (kRate * 60.0); }

struct Store : HostTimeStore {
    // Has to equal the rate beats() uses, or the positions the tests compute would miss the
    // store's grid.
    Store() { sampleRate = kRate; }

    std::vector<std::size_t> chunkSizes() const
    {
        std::vector<std::size_t> out;
        for (const auto& c : chunks)
            out.push_back(c->segments.size());
        return out;
    }
    std::vector<HostTempoSegment> all() const
    {
        std::vector<HostTempoSegment> out;
        for (const auto& c : chunks)
            out.insert(out.end(), c->segments.begin(), c->segments.end());
        return out;
    }
    // n segments at the end, alternating tempi so none continues its predecessor.
    void append(std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const double start = static_cast<double>(segmentCount) * 1000.0;
            // A position one past the last chunk means the end of the store. The segment still
            // goes into the last chunk until that holds 256; then a new chunk is opened.
            insertSegment({chunks.size(), 0}, seg(start, start / 1000.0, segmentCount % 2 == 0 ? 100.0 : 110.0));
        }
    }
    // The invariants that hold after any change: no empty chunk, none above kChunkSplit, starts
    // strictly rising also across chunk borders, and segmentCount equal to the sum of the chunks.
    void expectConsistent() const
    {
        std::uint64_t total = 0;
        double lastStart = -1e300;
        for (const auto& c : chunks) {
            EXPECT_FALSE(c->segments.empty());
            EXPECT_LE(c->segments.size(), kChunkSplit);
            total += c->segments.size();
            for (const auto& s : c->segments) {
                EXPECT_GT(s.start, lastStart);
                lastStart = s.start;
            }
        }
        EXPECT_EQ(total, segmentCount);
    }
};

}  // namespace

TEST(HostTimeStore, MergingTheSameSegmentTwiceChangesNothing)
{
    Store st;
    ASSERT_TRUE(st.mergeSegments({seg(0.0, 0.0, 120.0)}, 4800.0));
    EXPECT_EQ(st.chunkSizes(), (std::vector<std::size_t>{1}));
    EXPECT_EQ(st.revision, 1u);

    // Again, and again later on the same grid: the store already says it.
    EXPECT_TRUE(st.mergeSegments({seg(0.0, 0.0, 120.0)}, 4800.0));
    // 0.9 samples off the running 120 bpm grid still counts as the same grid, so nothing is stored
    // and the revision stays. The 3 samples used below are too many.
    EXPECT_TRUE(st.mergeSegments({seg(9600.0, beats(9600.0, 120.0) + beats(0.9, 120.0), 120.0)}, 20000.0));
    EXPECT_EQ(st.revision, 1u);
    EXPECT_EQ(st.segmentCount, 1u);

    // Off the grid by more than a sample: stored, revision raised.
    EXPECT_TRUE(st.mergeSegments({seg(9600.0, beats(9600.0, 120.0) + beats(3.0, 120.0), 120.0)}, 20000.0));
    EXPECT_EQ(st.revision, 2u);
    EXPECT_EQ(st.segmentCount, 2u);
}

TEST(HostTimeStore, ChunksFillSplitAndJoin)
{
    Store st;
    st.append(256);
    EXPECT_EQ(st.chunkSizes(), (std::vector<std::size_t>{256}));
    st.append(1);
    EXPECT_EQ(st.chunkSizes(), (std::vector<std::size_t>{256, 1}));

    // Inserts inside a chunk let it grow to 512; the 513th splits it 256 + 257.
    Store big;
    big.append(1);
    // Inserting at the end of chunk 0 names that chunk, so it may grow past 256, whereas a
    // position past the last chunk would open a second one.
    for (int i = 1; i < 512; ++i)
        big.insertSegment({0, big.chunks[0]->segments.size()}, seg(i * 10.0, i, i % 2 == 0 ? 100.0 : 110.0));
    EXPECT_EQ(big.chunkSizes(), (std::vector<std::size_t>{512}));
    // Index 100 lies between starts 990 and 1000, so 995 keeps the order.
    big.insertSegment({0, 100}, seg(995.0, 99.5, 120.0));
    EXPECT_EQ(big.chunkSizes(), (std::vector<std::size_t>{256, 257}));
    big.expectConsistent();

    // Erasing all but a few segments of a chunk joins it with a neighbour.
    struct Case {
        const char* what;
        StorePosition from;
        StorePosition to;
        std::vector<std::size_t> after;
    };
    // The range excludes its end. From {0, 5} to {0, 250}, 5 + 6 = 11 segments stay and join the
    // 256 of the neighbour to make 267. From {0, 200} to {1, 250}, 200 + 6 = 206 stay in one
    // chunk. A range that is empty or reversed changes nothing.
    const Case cases[] = {
        {"across chunks, 10 left", {0, 10}, {1, 0}, {266}},
        {"inside a chunk, 11 left", {0, 5}, {0, 250}, {267}},
        {"the tail of the second chunk", {1, 10}, {2, 0}, {266}},
        {"a whole first chunk", {0, 0}, {1, 0}, {256}},
        {"into the second chunk", {0, 200}, {1, 250}, {206}},
        {"nothing: from after to", {1, 3}, {0, 3}, {256, 256}},
        {"nothing: from at the end", {2, 0}, {2, 0}, {256, 256}},
    };
    for (const Case& c : cases) {
        Store s;
        s.append(512);
        ASSERT_EQ(s.chunkSizes(), (std::vector<std::size_t>{256, 256}));
        s.eraseSegments(c.from, c.to);
        EXPECT_EQ(s.chunkSizes(), c.after) << c.what;
        s.expectConsistent();
    }
}

TEST(HostTimeStore, ChunksHeldElsewhereAreClonedBeforeWriting)
{
    Store st;
    st.append(300);
    // This second reference makes the chunk shared, so the insert must work on a clone. The erase
    // that follows must not reach the held chunk either.
    const HostTempoChunkPtr held = st.chunks[0];  // as a published map holds it
    const auto before = held->segments;
    st.insertSegment({0, 5}, seg(4500.0, 4.5, 90.0));
    st.eraseSegments({0, 20}, {0, 30});
    EXPECT_NE(st.chunks[0], held);
    ASSERT_EQ(held->segments.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(held->segments[i].start, before[i].start);

    // An unshared chunk is written in place.
    const HostTempoChunk* own = st.chunks[0].get();
    st.insertSegment({0, 2}, seg(1500.0, 1.5, 90.0));
    EXPECT_EQ(st.chunks[0].get(), own);
}

TEST(HostTimeStore, SteadyRunsJoinOnlyWithinATenthOfABeatPerMinute)
{
    // A, B, T each 64 samples apart on one 120 bpm grid; B reports another tempo.
    struct Case {
        double bBpm;
        std::uint8_t aKind;
        std::size_t left;
    };
    // 120.05 is 0.05 bpm from A and may join; 120.2 and 119.8 are 0.2 away and may not, although
    // their start lies exactly on the grid.
    const Case cases[] = {
        {120.05, kMeasured, 1},  // joined, then T continues the joined segment
        {120.2, kMeasured, 3},   // the grid fits, the tempo range does not
        {119.8, kMeasured, 3},
        {120.05, kCarried, 3},   // a carried segment never absorbs another
    };
    for (const Case& c : cases) {
        Store st;
        HostTempoSegment a = seg(0.0, 0.0, 120.0);
        a.kind = c.aKind;
        st.insertSegment({st.chunks.size(), 0}, a);
        st.insertSegment({st.chunks.size(), 0}, seg(64.0, beats(64.0, 120.0), c.bBpm));
        st.insertSegment({st.chunks.size(), 0}, seg(128.0, beats(128.0, 120.0), 120.0));
        st.coalesce(0.0, 200.0);
        ASSERT_EQ(st.segmentCount, c.left) << c.bBpm;
        if (c.left == 1) {
            const HostTempoSegment& j = st.at({0, 0});
            // The joined tempo stays on the common 120 bpm grid instead of moving towards B's
            // 120.05; that report survives in maxBpm.
            EXPECT_NEAR(j.bpm, 120.0, 1e-9);
            EXPECT_EQ(j.minBpm, 120.0);
            EXPECT_EQ(j.maxBpm, c.bBpm);
            EXPECT_EQ(j.merged, 1);
            EXPECT_EQ(j.kind, kCarried);  // T was dropped as a continuation of a merged segment
            EXPECT_GT(j.rateHi, j.rateLo);
        }
    }
}

TEST(HostTimeStore, DropRedundantRemovesContinuationsAndBackwardSteps)
{
    Store st;
    st.insertSegment({0, 0}, seg(0.0, 10.0, 120.0));
    // Half a sample off the first segment's grid, so it says nothing new and goes.
    st.insertSegment({st.chunks.size(), 0}, seg(4800.0, 10.0 + beats(4800.0, 120.0) + beats(0.5, 120.0), 120.0));
    st.insertSegment({st.chunks.size(), 0}, seg(9600.0, 5.0, 100.0));   // runs backwards
    // At 120 bpm the first segment reaches 10.6 beats here. 12 is neither on that grid nor behind
    // it, so the segment stays.
    st.insertSegment({st.chunks.size(), 0}, seg(14400.0, 12.0, 100.0)); // a real change
    st.dropRedundant(0.0, 20000.0);
    const auto s = st.all();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].start, 0.0);
    EXPECT_EQ(s[0].kind, kMeasured);  // neither was merged: kept as it was
    EXPECT_EQ(s[1].start, 14400.0);
}

TEST(HostTimeStore, AFullStoreRefusesNewSegments)
{
    Store st;
    st.append(kMaxStoredSegments);
    ASSERT_EQ(st.segmentCount, kMaxStoredSegments);
    const std::uint64_t revision = st.revision;
    const double end = st.last().start + 1000.0;
    // The segment lies past the end and off the grid, so it would need a new place. The refusal
    // must leave count and revision untouched, so a caller sees either the whole merge or none of
    // it.
    EXPECT_FALSE(st.mergeSegments({seg(end, 1e6, 150.0)}, end + 500.0));
    EXPECT_EQ(st.segmentCount, kMaxStoredSegments);
    EXPECT_EQ(st.revision, revision);
    // What the store already says is still accepted.
    const HostTempoSegment& last = st.last();
    // Repeating the last segment needs no room, so a full store returns true here.
    EXPECT_TRUE(st.mergeSegments({seg(last.start, last.ppq, last.bpm)}, last.start + 10.0));
}

TEST(HostTimeStore, OverwritingInsideCoveredTimelineCarriesTheOldTail)
{
    struct Case {
        const char* what;
        bool covered;
        std::size_t segments;
    };
    const Case cases[] = {{"covered past the end", true, 3}, {"nothing beyond", false, 2}};
    for (const Case& c : cases) {
        Store st;
        ASSERT_TRUE(st.mergeSegments({seg(0.0, 0.0, 120.0)}, 480000.0));
        if (c.covered)
            st.covered.push_back({0, 480000});
        // The new segment begins at beat 4, where the old grid stands at sample 96000, and is
        // known up to 144000. If the timeline beyond is covered, the old tempo must resume there
        // at beat 6. Without the carried segment the 100 bpm grid would run on and give about
        // 5.67.
        ASSERT_TRUE(st.mergeSegments({seg(96000.0, 4.0, 100.0)}, 144000.0));
        const auto s = st.all();
        ASSERT_EQ(s.size(), c.segments) << c.what;
        EXPECT_EQ(s[1].start, 96000.0);
        EXPECT_EQ(s[1].bpm, 100.0);
        if (c.covered) {
            EXPECT_EQ(s[2].start, 144000.0);
            EXPECT_EQ(s[2].kind, kCarried);
            EXPECT_EQ(s[2].bpm, 120.0);
            EXPECT_DOUBLE_EQ(s[2].ppq, 6.0);  // the old grid: 144000 samples at 120 bpm
        }
    }
}

TEST(HostTimeStore, FindSegmentAndLowerBound)
{
    Store st;
    // An empty store answers {0, 0} to both lookups, a position that holds no segment, so it must
    // not be read without checking.
    EXPECT_EQ(st.findSegment(5.0), (StorePosition{0, 0}));
    EXPECT_EQ(st.lowerBound(5.0), (StorePosition{0, 0}));
    st.append(300);  // starts 0, 1000, ... in chunks of 256 + 44
    struct Case {
        double x;
        StorePosition at;
        StorePosition lower;
    };
    // findSegment gives the last segment starting at or before x, or the first one if x lies
    // before them all. lowerBound gives the first starting at or after x. For 255500 they fall on
    // either side of the chunk border, {0, 255} and {1, 0}; past the end lowerBound gives {2, 0},
    // one beyond the last chunk.
    const Case cases[] = {
        {-1.0, {0, 0}, {0, 0}},       {0.0, {0, 0}, {0, 0}},         {999.0, {0, 0}, {0, 1}},
        {255000.0, {0, 255}, {0, 255}}, {255500.0, {0, 255}, {1, 0}}, {256000.0, {1, 0}, {1, 0}},
        {299000.0, {1, 43}, {1, 43}},   {1e9, {1, 43}, {2, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(st.findSegment(c.x), c.at) << c.x;
        EXPECT_EQ(st.lowerBound(c.x), c.lower) << c.x;
    }
}
