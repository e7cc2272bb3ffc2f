// The map's list operations: span lists, hit splicing and clearance, tagged
// span sets, feature-frame spans, the lane profile list and the equality of
// lane detection settings.
#include "analysis/map/lane/LaneDetectionSettings.h"
#include "analysis/map/records/LaneProfileList.h"
#include "analysis/map/records/MapRecords.h"
#include "analysis/map/records/SpanSets.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

// Allocations above this size fail on the calling thread (off by default).
thread_local std::size_t failAllocationsAbove = std::numeric_limits<std::size_t>::max();

// The array and nothrow forms too: a sanitizer runtime supplies its own, and
// those would never see the limit.
void* operator new(std::size_t size)
{
    if (size > failAllocationsAbove)
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (size > failAllocationsAbove)
        return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
// The matching deletes, so a sanitizer sees malloc paired with free. gcc takes
// free inside a replaced delete for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace kv6::map {
namespace {

constexpr SpanTag U = SpanTag::Unanalysed, S = SpanTag::Settled, X = SpanTag::Stale;

MapHit hit(std::int64_t frame, std::int32_t onset = -1, std::int32_t class1 = 0)
{
    MapHit h;
    h.frame = frame;
    h.onsetIndex = onset;
    h.class1 = class1;
    return h;
}

std::vector<std::int64_t> framesOf(const std::vector<MapHit>& hits)
{
    std::vector<std::int64_t> out;
    for (const MapHit& h : hits)
        out.push_back(h.frame);
    return out;
}

TEST(MapSpanLists, AppendClipIntersectAndCut)
{
    struct Case {
        const char* name;
        SpanList spans;
        std::int64_t start, end;
        SpanList want;
    } cases[] = {
        {"fills the gap", {{0, 3}, {8, 10}}, 3, 8, {{0, 10}}},
        {"an empty range only normalises", {{8, 10}, {0, 3}}, 5, 5, {{0, 3}, {8, 10}}},
        {"touching spans join", {{0, 5}}, 5, 9, {{0, 9}}},
        {"apart stays apart", {{0, 5}}, 6, 9, {{0, 5}, {6, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpanList out;
        appendSpan(out, c.spans, c.start, c.end);
        EXPECT_EQ(out, c.want);
    }

    SpanList n = {{5, 9}, {0, 5}, {7, 7}};
    normalizeSpans(n);
    EXPECT_EQ(n, (SpanList{{0, 9}}));

    EXPECT_EQ(clipSpans({{0, 10}, {20, 30}, {40, 50}}, 5, 25), (SpanList{{5, 10}, {20, 25}}));
    EXPECT_EQ(intersectSpans({{0, 10}, {20, 30}}, {{25, 40}, {5, 22}}), (SpanList{{5, 10}, {20, 22}, {25, 30}}));

    SpanList pending = {{0, 100}, {200, 300}, {400, 500}};
    cutSpans(pending, 50, 450);
    EXPECT_EQ(pending, (SpanList{{0, 50}, {450, 500}}));
    cutSpans(pending, 60, 60);  // from >= to: nothing
    EXPECT_EQ(pending, (SpanList{{0, 50}, {450, 500}}));
}

TEST(MapHitLists, SpliceReplacesTheRangeAndSkipsTakenFrames)
{
    MapStateRecord map;
    map.lanes[1].hits = {hit(100, 10, 1), hit(200, 20, 2), hit(300, 30, 3), hit(400, 40, 4)};
    map.lanes[1].onsets = {{200, 20}, {300, 30}};

    // [150, 350) is replaced; 400 lies outside and keeps its hit and onset entry.
    const MapHit incoming[] = {hit(250, 5), hit(400, 7, 9), hit(150, -1), hit(250, 6)};
    spliceLaneHits(map, 1, incoming, 4, 17, 150, 350);
    const auto& lane = map.lanes[1];
    EXPECT_EQ(framesOf(lane.hits), (std::vector<std::int64_t>{100, 150, 250, 400}));
    EXPECT_EQ(lane.hits[3].class1, 4);       // the old hit at 400 stays
    EXPECT_EQ(lane.hits[2].onsetIndex, 5);   // the first of two equal frames wins
    EXPECT_EQ(lane.hits[2].revision, 17);
    EXPECT_EQ(lane.hits[2].lane, 1);
    EXPECT_EQ(lane.onsets.at(250), 5);
    EXPECT_EQ(lane.onsets.count(150), 0u);   // unknown onset: the map is left alone
    EXPECT_EQ(lane.onsets.at(200), 20);      // removed hits keep their onset entry
    EXPECT_EQ(lane.onsets.count(400), 0u);

    // An empty list removes the range; a lane above 5 does nothing.
    spliceLaneHits(map, 1, nullptr, 0, 18, 0, 200);
    EXPECT_EQ(framesOf(lane.hits), (std::vector<std::int64_t>{250, 400}));
    EXPECT_EQ(spliceLaneHits(map, 6, incoming, 4, 19, 0, 1000), 0);
}

TEST(MapHitLists, LaneEntryIsFoundOnlyOnItsExactFrame)
{
    kv6::map::MapStateRecord map;
    kv6::map::MapHit a, b;
    a.frame = 1000;
    b.frame = 3000;
    b.class1 = 7;
    map.lanes[2].hits = {a, b};
    ASSERT_NE(kv6::findLaneEntry(map, 2, 3000), nullptr);
    EXPECT_EQ(kv6::findLaneEntry(map, 2, 3000)->class1, 7);
    EXPECT_EQ(kv6::findLaneEntry(map, 2, 2000), nullptr);  // between two committed frames
    EXPECT_EQ(kv6::findLaneEntry(map, 2, 3001), nullptr);  // past the last
    EXPECT_EQ(kv6::findLaneEntry(map, 1, 3000), nullptr);
    EXPECT_EQ(kv6::findLaneEntry(map, 6, 3000), nullptr);
    EXPECT_EQ(kv6::findLaneEntry(map, -1, 3000), nullptr);
}

TEST(MapHitLists, ClearanceFollowsTheWorkedExamples)
{
    const std::vector<MapHit> two = {hit(100), hit(150)};
    const std::vector<MapHit> one = {hit(100)};
    struct Case {
        const char* name;
        const std::vector<MapHit>* hits;
        std::int64_t frame, gap, snap;
        bool want;
    } cases[] = {
        {"both hits inside the gap", &two, 125, 30, 1000, false},
        {"the one hit snaps at 25", &one, 125, 30, 25, true},
        {"the one hit is 25 away, snap 24", &one, 125, 30, 24, false},
        {"exact frame, next far enough", &two, 100, 50, 0, true},
        {"exact frame, next too close", &two, 100, 51, 0, false},
        {"exact frame, previous too close", &two, 150, 51, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hitHasClearance(c.hits->data(), c.hits->data() + c.hits->size(), c.frame, c.gap, c.snap), c.want);
    }
    EXPECT_TRUE(hitHasClearance(nullptr, nullptr, 10, 30, 0));
    // Frames at the 64-bit limits do not wrap the window around.
    const std::vector<MapHit> edge = {hit(std::numeric_limits<std::int64_t>::min() + 1),
                                      hit(std::numeric_limits<std::int64_t>::max() - 1)};
    EXPECT_TRUE(hitHasClearance(edge.data(), edge.data() + 2, 0, 1000, 0));
    EXPECT_FALSE(hitHasClearance(edge.data(), edge.data() + 2, std::numeric_limits<std::int64_t>::max(), 1000, 0));
}

TEST(MapHitLists, RestoredListsAreSortedAndMergedBeforeAnySearch)
{
    LaneHits lane;
    lane.hits = {hit(300, 1, 1), hit(100, 2), hit(300, 3, 2), hit(200, 9999)};
    lane.onsets = {{100, 2}, {150, -4}, {160, 2304}};
    EXPECT_EQ(repairLaneHits(lane), 1u);
    EXPECT_EQ(framesOf(lane.hits), (std::vector<std::int64_t>{100, 200, 300}));
    EXPECT_EQ(lane.hits[2].class1, 1);      // the first of the duplicates stays
    EXPECT_EQ(lane.hits[1].onsetIndex, -1);  // outside the window: unknown
    EXPECT_EQ(lane.onsets.size(), 1u);
    EXPECT_NE(findHit(lane.hits, 200), nullptr);
}

TEST(MapSpanSets, TagCutAndCoalesceSequence)
{
    LaneSpanSet set;
    resetSpanSet(set, 1000);

    SpanList changed;
    tagLaneSpans(set, 0, 200, 500, 7, &changed);
    EXPECT_EQ(set.spans[0], (TaggedSpans{{0, 200, U, 0}, {200, 500, S, 7}, {500, 1000, U, 0}}));
    EXPECT_EQ(changed, (SpanList{{200, 500}}));

    changed.clear();
    tagLaneSpans(set, 0, 0, 1000, 8, &changed);
    EXPECT_EQ(changed, (SpanList{{0, 200}, {500, 1000}}));
    // Equal tags with different stamps stay separate.
    EXPECT_EQ(set.spans[0], (TaggedSpans{{0, 200, S, 8}, {200, 500, S, 7}, {500, 1000, S, 8}}));

    SpanList cut;
    cutLaneSpans(set, 0, 100, 300, &cut);
    EXPECT_EQ(cut, (SpanList{{100, 200}, {200, 300}}));
    EXPECT_EQ(set.spans[0], (TaggedSpans{{0, 100, S, 8}, {100, 300, X, 0}, {300, 500, S, 7}, {500, 1000, S, 8}}));

    // Ranges are clipped to [0, length); an empty one changes nothing.
    LaneSpanSet clip;
    resetSpanSet(clip, 100);
    tagLaneSpans(clip, 1, -50, 500, 3);
    EXPECT_EQ(clip.spans[1], (TaggedSpans{{0, 100, S, 3}}));
    tagLaneSpans(clip, 2, 200, 300, 3);
    tagLaneSpans(clip, 6, 0, 100, 3);
    EXPECT_EQ(clip.spans[2], (TaggedSpans{{0, 100, U, 0}}));

    // cutSettledSpans returns the union over the enabled lanes.
    LaneSpanSet two;
    resetSpanSet(two, 100);
    tagLaneSpans(two, 0, 0, 10, 1);
    tagLaneSpans(two, 3, 10, 20, 1);
    tagLaneSpans(two, 4, 50, 60, 1);
    two.laneEnabled[4] = 0;
    EXPECT_EQ(cutSettledSpans(two, 0, 100), (SpanList{{0, 20}}));
    EXPECT_EQ(spansWithTag(two, 4, S), (SpanList{{50, 60}}));
    EXPECT_TRUE(spansWithTag(two, 7, S).empty());
}

TEST(MapSpanSets, FeatureFrameSpansAddAndRemove)
{
    LaneFeatureSet f;
    f.covered[0] = {{0, 5}, {20, 30}};
    addLaneSpan(f, 0, 5, 10);
    EXPECT_EQ(f.covered[0], (SpanList{{20, 30}, {0, 10}}));
    addLaneSpan(f, 0, 10, 20);
    EXPECT_EQ(f.covered[0], (SpanList{{0, 30}}));

    f.covered[1] = {{0, 10}};
    removeLaneSpan(f, 1, 5, 8);
    EXPECT_EQ(f.covered[1], (SpanList{{0, 5}, {8, 10}}));
    f.covered[2] = {{0, 10}};
    removeLaneSpan(f, 2, 10, 12);
    EXPECT_EQ(f.covered[2], (SpanList{{0, 10}}));

    EXPECT_EQ(featureFrames(0, 512, 1), (FrameSpan{0, 2}));
    EXPECT_EQ(featureFrames(-1, 1, 2), (FrameSpan{-1, 1}));
    EXPECT_EQ(featureFrames(512, 1025, 2), (FrameSpan{1, 3}));
}

LaneProfile profile(std::uint8_t lane, std::int64_t key, std::uint8_t variant, std::size_t floats = 4, float value = 1.0f)
{
    LaneProfile p;
    p.lane = lane;
    p.key = key;
    p.variant = variant;
    p.rate = 44100;
    p.source = 1;
    p.samples.assign(floats, value);
    return p;
}

TEST(MapProfileList, StoreKeepsReferencesAndEvictsOldestFirst)
{
    LaneProfileList list;
    storeLaneProfile(list, profile(6, 1, 0));
    EXPECT_TRUE(list.entries.empty());
    EXPECT_EQ(list.counter, 0u);

    storeLaneProfile(list, profile(0, 10, 0));
    storeLaneProfile(list, profile(0, 20, 0));
    storeLaneProfile(list, profile(0, 10, 0));  // equal: nothing changes
    EXPECT_EQ(list.counter, 2u);
    storeLaneProfile(list, profile(0, 10, 0, 4, 2.0f));  // changed: replaced and moved to the end
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries.back().key, 10);
    EXPECT_EQ(list.entries.back().sequence, 3u);

    // The lane's current reference is never replaced.
    list.current[2][0] = {1, 48000, 0, 0.0f};
    storeLaneProfile(list, profile(2, 48000, 0));
    EXPECT_EQ(list.entries.size(), 2u);
    storeLaneProfile(list, profile(2, 48000, 1));
    EXPECT_EQ(list.entries.size(), 3u);

    // The 129th counted entry evicts the oldest.
    LaneProfileList full;
    for (int i = 0; i < 129; ++i)
        storeLaneProfile(full, profile(1, i, 0));
    EXPECT_EQ(full.entries.size(), 128u);
    EXPECT_EQ(full.entries.front().key, 1);

    // Pinned variant-1 entries are outside the budget; an unpinned one is evicted like any other.
    LaneProfileList pinned;
    pinned.pinned[3] = {{7, 8, 0, 0}, 2};
    storeLaneProfile(pinned, profile(3, 7, 1));
    storeLaneProfile(pinned, profile(3, 8, 1));
    storeLaneProfile(pinned, profile(3, 9, 1));
    for (int i = 0; i < 127; ++i)
        storeLaneProfile(pinned, profile(4, i, 0));
    EXPECT_EQ(pinned.entries.size(), 130u);  // 128 counted + 2 pinned
    storeLaneProfile(pinned, profile(4, 500, 0));
    EXPECT_EQ(pinned.entries.size(), 130u);
    EXPECT_EQ(pinned.entries[0].key, 7);
    EXPECT_EQ(pinned.entries[1].key, 8);
    EXPECT_EQ(pinned.entries[2].lane, 4);  // the unpinned variant-1 entry went first

    // A 5,000,000-float current reference cannot be evicted: everything else goes.
    LaneProfileList big;
    big.current[5][0] = {1, 99, 0, 0.0f};
    storeLaneProfile(big, profile(5, 1, 0));
    storeLaneProfile(big, profile(5, 2, 0));
    big.entries.push_back(profile(5, 99, 0, 5000000));  // stored before it became the reference
    storeLaneProfile(big, profile(5, 3, 0));
    ASSERT_EQ(big.entries.size(), 1u);
    EXPECT_EQ(big.entries[0].key, 99);
}

TEST(MapProfileList, AFailedStoreLeavesTheListAsItWas)
{
    LaneProfileList list;
    storeLaneProfile(list, profile(0, 10, 0));
    storeLaneProfile(list, profile(0, 20, 0));
    const std::uint64_t counter = list.counter;
    // Replacing key 10 while the list's new storage cannot be had: the old
    // profile stays and nothing is stored.
    LaneProfile replacement = profile(0, 10, 0, 4, 3.0f);
    failAllocationsAbove = 2 * sizeof(LaneProfile);
    EXPECT_THROW(storeLaneProfile(list, std::move(replacement)), std::bad_alloc);
    failAllocationsAbove = std::numeric_limits<std::size_t>::max();
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].key, 10);
    EXPECT_EQ(list.entries[0].samples, std::vector<float>(4, 1.0f));
    EXPECT_EQ(list.counter, counter);
}

// Every float at +0 and every integer at 0, so -0 and bit patterns show.
LaneDetectionSettings zeroedSettings()
{
    LaneDetectionSettings s;
    s.handAlternate = s.alwaysOn = s.roundRobin = 0;
    s.handTimingMs = s.curvePower = s.levelLo = s.levelHi = s.inputLo = s.inputHi = 0.0f;
    s.articulation = s.sampleRate = 0;
    return s;
}

TEST(MapDetectionSettings, FieldByFieldWithFloatsByValue)
{
    const std::int32_t negativeZeroBits = std::bit_cast<std::int32_t>(-0.0f);
    struct Case {
        const char* name;
        void (*change)(LaneDetectionSettings&);
        bool equal;
    } cases[] = {
        {"hand switching", [](LaneDetectionSettings& s) { s.handAlternate = 1; }, false},
        {"always-on byte", [](LaneDetectionSettings& s) { s.alwaysOn = 1; }, false},
        {"round robin", [](LaneDetectionSettings& s) { s.roundRobin = 1; }, false},
        {"hand timing -0", [](LaneDetectionSettings& s) { s.handTimingMs = -0.0f; }, true},
        {"hand timing", [](LaneDetectionSettings& s) { s.handTimingMs = 670.0f; }, false},
        {"articulation", [](LaneDetectionSettings& s) { s.articulation = 2; }, false},
        {"polarity byte", [](LaneDetectionSettings& s) { s.detectPhaseFlip = 1; }, false},
        {"sample rate", [](LaneDetectionSettings& s) { s.sampleRate = 48000; }, false},
        {"curve power -0", [](LaneDetectionSettings& s) { s.curvePower = -0.0f; }, true},
        {"input high", [](LaneDetectionSettings& s) { s.inputHi = 1.0f; }, false},
        {"level low, a denormal", [](LaneDetectionSettings& s) { s.levelLo = 1.0e-40f; }, false},
        {"trigger mode byte", [](LaneDetectionSettings& s) { s.triggerSettings.honourExclusions = 1; }, false},
        {"threshold -0", [](LaneDetectionSettings& s) { s.triggerSettings.threshold3 = -0.0f; }, true},
        {"threshold", [](LaneDetectionSettings& s) { s.triggerSettings.threshold2 = 0.5f; }, false},
        {"position columns", [](LaneDetectionSettings& s) { s.triggerSettings.positionColumns[3] = 1; }, false},
        {"column mask", [](LaneDetectionSettings& s) { s.triggerSettings.columnMask = 0x8000; }, false},
        {"first split percent", [](LaneDetectionSettings& s) { s.triggerSettings.splitPercents[0] = 1; }, false},
        {"last column order byte", [](LaneDetectionSettings& s) { s.triggerSettings.columnOrder[15] = 1; }, false},
        {"trigger tail", [](LaneDetectionSettings& s) { s.triggerSettings.tail[2] = 1; }, true},
        {"level match", [](LaneDetectionSettings& s) { s.levelMatch = 1; }, false},
        {"simple align", [](LaneDetectionSettings& s) { s.simpleAlign = 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LaneDetectionSettings a = zeroedSettings();
        LaneDetectionSettings b = a;
        c.change(b);
        EXPECT_EQ(sameLaneDetectionSettings(a, b), c.equal);
        EXPECT_EQ(sameLaneDetectionSettings(b, a), c.equal);
    }

    // The 32-bit integers compare by their bits: -0's pattern is not 0.
    LaneDetectionSettings a = zeroedSettings();
    LaneDetectionSettings b = a;
    b.articulation = negativeZeroBits;
    EXPECT_FALSE(sameLaneDetectionSettings(a, b));
    b = a;
    b.sampleRate = negativeZeroBits;
    EXPECT_FALSE(sameLaneDetectionSettings(a, b));
}

TEST(MapDetectionSettings, BytesOutsideTheNamedFieldsDoNotCount)
{
    LaneDetectionSettings a, b;
    std::memset(static_cast<void*>(&a), 0, sizeof a);
    std::memset(static_cast<void*>(&b), 0xA5, sizeof b);
    b.handAlternate = b.alwaysOn = b.roundRobin = 0;
    b.handTimingMs = b.curvePower = b.levelLo = b.levelHi = b.inputLo = b.inputHi = 0.0f;
    b.articulation = b.sampleRate = 0;
    b.detectPhaseFlip = 0;
    DetectorSettingsBlock& t = b.triggerSettings;
    t.positionMode = t.enabled = t.missingPitchFallback = t.honourExclusions = 0;
    t.threshold1 = t.threshold2 = t.threshold3 = 0.0f;
    t.positionColumns = {};
    t.columnMask = 0;
    t.splitPercents = {};
    t.columnOrder = {};
    b.levelMatch = b.simpleAlign = 0;
    EXPECT_TRUE(sameLaneDetectionSettings(a, b));
    EXPECT_TRUE(sameDetectorBlock(a.triggerSettings, b.triggerSettings));
}

TEST(MapDetectionSettings, ANaNInAnyFloatIsNeverEqualNotEvenToItself)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    using Front = LaneDetectionSettings;
    for (float Front::*field : {&Front::handTimingMs, &Front::curvePower, &Front::levelLo, &Front::levelHi,
                                &Front::inputLo, &Front::inputHi}) {
        Front n;
        n.*field = nan;
        EXPECT_FALSE(sameLaneDetectionSettings(n, n));
    }
    using Block = DetectorSettingsBlock;
    for (float Block::*field : {&Block::threshold1, &Block::threshold2, &Block::threshold3}) {
        Front n;
        n.triggerSettings.*field = nan;
        EXPECT_FALSE(sameDetectorBlock(n.triggerSettings, n.triggerSettings));
        EXPECT_FALSE(sameLaneDetectionSettings(n, n));
    }
}

}  // namespace
}  // namespace kv6::map
