// The detector build on synthetic hit lists and a kit made of synthetic samples:
// the working lists' edit events, threshold and duplicate rules; the lane pass's
// kit key, polarity vote, caches and counters; the trigger alignment end to end;
// the edit marks and the onset count.
#include "audio/detect/DetectorBuild.h"
#include "audio/detect/SoundStart.h"
#include "audio/detect/HitMatching.h"
#include "audio/detect/KitAnalysis.h"
#include "runtime/Fnv1a.h"
#include "KitSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace kv6::detect {
namespace {

using map::MapHit;
using map::MapStateRecord;

constexpr std::int64_t kRate = 44100;
constexpr std::int64_t kNear = kRate * 30 / 1000;  // 1323

MapHit hitAt(std::int64_t frame, float level = 0.8f, std::int32_t onsetIndex = 2303)
{
    MapHit h;
    h.frame = frame;
    h.level = level;
    h.onsetIndex = onsetIndex;
    return h;
}

// A hit set of lane 0 only.
struct Fixture {
    MapStateRecord map;
    HitSet set;
    map::LaneInputs in;
    BuildCounters counters;
    LaneValues<WorkingList> lists;
    std::vector<WorkingHit> buffer;

    explicit Fixture(std::vector<MapHit> hits)
    {
        map.rate = static_cast<std::int32_t>(kRate);
        map.lanePresent = {1, 0, 0, 0, 0, 0};
        map.lanes[0].hits = std::move(hits);
        set.hits = &map;
    }
    BuildEvent& event(std::uint8_t kind, std::int64_t frame, std::int64_t second = -1)
    {
        BuildEvent e;
        e.id = static_cast<std::int32_t>(set.events.size()) + 1;
        e.kind = kind;
        e.frame = frame;
        e.secondFrame = second;
        set.events.push_back(e);
        return set.events.back();
    }
    const std::vector<WorkingHit>& build()
    {
        counters = {};
        buildWorkingLists(lists, set, in, counters, buffer);
        return lists[0].hits;
    }
    std::vector<std::int64_t> frames()
    {
        std::vector<std::int64_t> out;
        for (const WorkingHit& h : build())
            out.push_back(h.frame);
        return out;
    }
};

using Frames = std::vector<std::int64_t>;

TEST(WorkingLists, EditEventsRemoveAddMoveAndRelevel)
{
    const std::int64_t e = 100000;
    {
        // Remove-near takes map hits within exactly 30 ms both sides, an added hit
        // only at its exact frame.
        Fixture f({hitAt(e - kNear - 1), hitAt(e - kNear), hitAt(e + kNear), hitAt(e + kNear + 1)});
        f.event(1, e).level = 0.5f;
        f.event(1, e + 1).level = 0.5f;
        f.event(0, e);
        EXPECT_EQ(f.frames(), (Frames {e - kNear - 1, e + 1, e + kNear + 1}));
        EXPECT_EQ(f.counters.removedCount[0], 3);
        EXPECT_EQ(f.counters.addedCount[0], 2);
    }
    {
        // Move, level, sample and kind-5 events find their hit by its record frame and mark it edited.
        Fixture f({hitAt(1000), hitAt(2000), hitAt(3000), hitAt(4000)});
        f.map.lanes[0].hits[1].rms = 0.4f;
        f.event(2, 5000, 1000).value = -4500;  // moves the hit at 1000 to 500
        f.event(3, 0, 2000).level = 0.3f;
        f.event(4, 0, 3000).value = 7;
        f.event(5, 0, 4000).value = 5'000'000'000LL;
        f.event(2, 0, 1234).value = 1;  // no hit there: nothing
        const auto& hits = f.build();
        ASSERT_EQ(hits.size(), 4u);
        EXPECT_EQ(hits[0].frame, 500);
        EXPECT_EQ(hits[0].recordFrame, 1000);
        EXPECT_EQ(hits[1].level, 0.3f);
        EXPECT_EQ(hits[1].gaugeLevel, 0.0f);  // a gauge level no longer overrides the edited level
        EXPECT_EQ(hits[2].forcedSample, 7);
        EXPECT_EQ(hits[3].eventValue, 2147483647.0f);
        for (const WorkingHit& h : hits)
            EXPECT_EQ(h.edited, 1);
    }
    {
        // Remove-one: an added hit at its frame (second frame -1) or the map hit named.
        Fixture f({hitAt(1000), hitAt(2000)});
        f.event(1, 3000).level = 0.5f;
        f.event(6, 3000, -1);
        f.event(6, 0, 2000);
        f.event(6, 0, 2000);  // already removed: counted once
        EXPECT_EQ(f.frames(), (Frames {1000}));
        EXPECT_EQ(f.counters.removedCount[0], 2);
    }
}

TEST(WorkingLists, BadEventsAndUncleanHitListsAreHandled)
{
    Fixture f({hitAt(3000), hitAt(1000), hitAt(2000), hitAt(1000, 0.2f), hitAt(4000, std::nanf(""))});
    f.map.length = 10000;
    f.event(1, -5).level = 0.5f;                                       // negative frame
    f.event(1, 10000).level = 0.5f;                                    // past the track
    f.event(1, 5000).level = std::numeric_limits<float>::infinity();  // level not finite
    f.event(9, 2000, 2000);                                            // unknown kind
    f.event(2, 3000, 3000).value = 9000;                               // moved past the track
    f.event(1, 6000).lane = 7;                                         // lane above 5: ignored, not counted
    f.in.dedupeOn = 0;
    f.set.levelThreshold = 0.1f;
    // Sorted, the second hit at 1000 merged away, the NaN level below every threshold.
    EXPECT_EQ(f.frames(), (Frames {1000, 2000, 3000}));
    EXPECT_EQ(f.lists[0].hits[0].level, 0.8f);
    EXPECT_EQ(f.counters.badEventCount, 5);
    EXPECT_EQ(f.counters.mergedCount[0], 1);
    EXPECT_EQ(f.counters.belowThresholdCount[0], 1);
}

TEST(WorkingLists, TheThresholdKeepsAddedHitsAndCountsEachDroppedMapHitOnce)
{
    Fixture f({hitAt(1000, 0.1f), hitAt(2000, 0.1f), hitAt(3000, 0.9f)});
    f.set.levelThreshold = 0.5f;
    f.event(1, 4000).level = 0.05f;
    f.event(6, 0, 2000);  // removed by the user and below: not counted as below
    EXPECT_EQ(f.frames(), (Frames {3000, 4000}));
    EXPECT_EQ(f.counters.belowThresholdCount[0], 1);
}

TEST(WorkingLists, DuplicateRuleWindows)
{
    Fixture f({});
    f.in.dedupeOn = 1;
    auto windowFor = [&](float ms, std::uint8_t spanMode) {
        f.set.duplicateWindowMs = ms;
        f.in.spanMode = spanMode;
        return duplicateRuleFor(f.set, f.in);
    };
    const DuplicateRule twenty = windowFor(20.0f, 0);
    EXPECT_NEAR(static_cast<double>(twenty.window), 882.0, 1.0);
    EXPECT_EQ(twenty.guard, 512);
    for (float ms : {5.0f, 10.0f, 19.9f, std::nanf("")})
        EXPECT_EQ(windowFor(ms, 0).window, twenty.window) << ms;
    EXPECT_NEAR(static_cast<double>(windowFor(50.0f, 0).window), 2205.0, 1.0);
    const DuplicateRule span = windowFor(50.0f, 1);
    EXPECT_EQ(span.window, twenty.window);
    EXPECT_EQ(span.spanReach, windowFor(50.0f, 0).window);
    f.in.tenMsRule = 1;
    EXPECT_EQ(duplicateRuleFor(f.set, f.in).tolerance, 441);
    EXPECT_EQ(duplicateRuleFor(f.set, f.in).window, 0);
}

TEST(WorkingLists, DuplicateMerge)
{
    // Onsets at the record frames (offset 2303): with span mode 0 two hits are
    // duplicates when the later lies within guard + window (512 + 882) of the first.
    struct Case {
        const char* name;
        std::vector<MapHit> hits;
        std::vector<int> editIndex;  // hits given a level event
        std::uint8_t spanMode;
        std::vector<int> removeIndex;  // hits removed by a remove-one event
        Frames expected;
        std::int32_t merged;
    };
    const std::vector<Case> cases {
        {"later duplicate merged", {hitAt(10000), hitAt(11000)}, {}, 0, {}, {10000}, 1},
        {"outside the window", {hitAt(10000), hitAt(11500)}, {}, 0, {}, {10000, 11500}, 0},
        {"an edited hit is never merged away", {hitAt(10000), hitAt(10500)}, {0}, 0, {}, {10000}, 1},
        {"an unedited hit gives way to a later edited one", {hitAt(10000), hitAt(10500)}, {1}, 0, {}, {10500}, 1},
        {"two edited hits both stay", {hitAt(10000), hitAt(10500)}, {0, 1}, 0, {}, {10000, 10500}, 0},
        {"one map hit skips the merge", {hitAt(10000)}, {}, 0, {}, {10000}, 0},
        // Span mode 1: a removed hit suppresses its duplicate until the merge and goes after it.
        {"span mode 1: removed hit still suppresses", {hitAt(10000), hitAt(10300)}, {}, 1, {0}, {}, 1},
        {"span mode 0: removed hit is gone first", {hitAt(10000), hitAt(10300)}, {}, 0, {0}, {10300}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.hits);
        f.in.dedupeOn = 1;
        f.in.spanMode = c.spanMode;
        f.set.duplicateWindowMs = 20.0f;
        for (int i : c.editIndex)
            f.event(3, 0, c.hits[static_cast<std::size_t>(i)].frame).level = 0.8f;
        for (int i : c.removeIndex)
            f.event(6, 0, c.hits[static_cast<std::size_t>(i)].frame);
        // An added hit is never part of the merge.
        f.event(1, 10001).level = 0.5f;
        Frames expected = c.expected;
        expected.push_back(10001);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(f.frames(), expected);
        EXPECT_EQ(f.counters.mergedCount[0], c.merged);
    }
}

TEST(WorkingLists, SpanModeOneDropsHitsInsideTheLastKeptHitsSpan)
{
    // Reach S = 50 ms (2205): a hit whose frame - guard lies within S after the
    // previous kept hit's onset is dropped into the dropped list.
    Fixture f({hitAt(10000), hitAt(10000 + 512 + 1000), hitAt(10000 + 512 + 2300)});
    f.in.dedupeOn = 1;
    f.in.spanMode = 1;
    f.set.duplicateWindowMs = 50.0f;
    EXPECT_EQ(f.frames(), (Frames {10000, 12812}));
    EXPECT_EQ(f.lists[0].droppedFrames, (Frames {11512}));
    EXPECT_EQ(f.counters.droppedCount[0], 1);
    EXPECT_EQ(f.counters.mergedCount[0], 0);
}

TEST(WorkingLists, StableSortKeepsEqualKeysInOrder)
{
    std::mt19937 rng(7);
    for (std::size_t n : {0u, 1u, 100u, 128u, 129u, 1000u, 5000u}) {
        std::vector<std::pair<int, std::size_t>> items(n);
        for (std::size_t i = 0; i < n; ++i)
            items[i] = {static_cast<int>(rng() % 50), i};
        std::vector<std::pair<int, std::size_t>> buffer;
        auto expected = items;
        std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.first < b.first; });
        stableSortItems(items.data(), items.size(), [](auto& a, auto& b) { return a.first < b.first; }, buffer);
        EXPECT_EQ(items, expected) << n;
    }
}

// ---------------------------------------------------------------------------
// The lane pass, with a kit of synthetic samples and hits cut from a track.

constexpr std::int64_t kW = 2304;

std::unique_ptr<Instrument> kit(std::size_t samples, const char* name = "kit")
{
    std::vector<std::vector<float>> s;
    for (std::size_t i = 0; i < samples; ++i)
        s.push_back(test::rampHit(6000, 100, 20, static_cast<std::uint32_t>(11 + i)));
    auto inst = test::makeInstrument(s);
    for (std::size_t i = 0; i < samples; ++i)
        inst->selection.sampleIds[i] = static_cast<std::int32_t>(i + 1);  // ids are 1-based
    inst->name = name;
    return inst;
}

// One lane holding the kit's sample 1 at known places in a track (inverted where
// asked), with one map hit per place; a hit's profile is the 2304 frames ending
// at (and including) the hit's frame, as the map keeps them.
struct LaneRig {
    std::unique_ptr<Instrument> inst;
    map::ProfileStore store;
    MapStateRecord map;
    HitSet set;
    map::LaneInputs in;
    std::vector<float> audio;
    std::vector<std::int64_t> starts;   // where each placed sample starts in the track
    std::vector<float> signs;
    std::vector<map::AnalysisJob> jobs;

    LaneRig(std::size_t samples = 1) : inst(kit(samples))
    {
        map.rate = static_cast<std::int32_t>(kRate);
        map.lanePresent = {1, 0, 0, 0, 0, 0};
        set.hits = &map;
        in.instruments[0] = inst.get();
        in.profileStore = &store;
        in.sessionRate = static_cast<std::int32_t>(kRate);
        in.analysisJobs = &jobs;
        audio.assign(static_cast<std::size_t>(kRate) * 4, 0.0f);
    }

    // Places the sample at `start` and makes its hit `lead` frames after the start.
    void place(std::int64_t start, float sign = 1.0f, std::int64_t lead = 1200, std::int32_t onsetIndex = -1)
    {
        const auto& s = inst->samples[0].resident[0];
        test::place(audio, s.data(), s.size(), static_cast<std::size_t>(start), sign);
        starts.push_back(start);
        signs.push_back(sign);
        MapHit h = hitAt(start + lead, 0.8f, onsetIndex);
        h.revision = 3;
        map.lanes[0].hits.push_back(h);
    }
    // Fills the profiles (after every placement, so overlaps are in them).
    void profiles()
    {
        for (MapHit& h : map.lanes[0].hits) {
            std::vector<float> p(kW);
            for (std::int64_t k = 0; k < kW; ++k)
                p[static_cast<std::size_t>(k)] = audio[static_cast<std::size_t>(h.frame - (kW - 1) + k)];
            h.profileId = store.add(0, h.frame, p.data());
        }
    }
    std::unique_ptr<map::LaneAnalysis> build(BuildCounterSink* sink)
    {
        std::unique_ptr<map::LaneAnalysis> out;
        buildDetectors(out, set, in, sink);
        return out;
    }
};

TEST(LanePass, KitKeyIsFnv1aOverNameAndSampleCount)
{
    auto reference = [](const std::string& name, std::uint32_t count) {
        std::uint32_t h = rt::fnv1a32Bytes(rt::kFnv1a32Basis, name.data(), name.size());
        for (int i = 0; i < 4; ++i)
            h = rt::fnv1a32Mix(h, (count >> (8 * i)) & 0xFFu);
        return h == 0 ? 1u : h;
    };
    for (const auto& [name, count] : std::vector<std::pair<std::string, int>> {{"kit", 3}, {"", 0}, {"Snare Ü", 300}}) {
        Instrument inst;
        inst.name = name;
        inst.sampleCount = count;
        EXPECT_EQ(kitKey(inst), reference(name, static_cast<std::uint32_t>(count))) << name;
    }
    // A known value: FNV-1a of "a" then 01 00 00 00.
    Instrument a;
    a.name = "a";
    a.sampleCount = 1;
    EXPECT_EQ(kitKey(a), reference("a", 1));
    EXPECT_NE(kitKey(a), 0u);
}

TEST(LanePass, PolarityVote)
{
    struct Case {
        std::vector<float> signs;
        std::uint8_t tooFew;
        std::uint8_t flipped;
    };
    for (const Case& c : {Case {{-1, -1, -1}, 1, 0}, Case {{-1, -1, -1, 1}, 0, 1}, Case {{1, 1, 1, 1}, 0, 0},
                          Case {{-1, -1, 1, 1}, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.signs.size() << " hits, " << c.signs[0]);
        LaneRig rig;
        for (std::size_t i = 0; i < c.signs.size(); ++i)
            rig.place(20000 + static_cast<std::int64_t>(i) * 20000, c.signs[i]);
        rig.profiles();
        rig.in.polarityVote = 1;
        BuildCounterSink sink;
        auto a = rig.build(&sink);
        EXPECT_EQ(sink.counters.voteChecked[0], 1);
        EXPECT_EQ(sink.counters.voteHits[0], static_cast<std::int32_t>(c.signs.size()));
        EXPECT_EQ(sink.counters.voteTooFew[0], c.tooFew);
        EXPECT_EQ(sink.counters.voteFlipped[0], c.flipped);
        EXPECT_EQ(a->polarityFlipped[0], c.flipped);
    }
}

TEST(LanePass, VoteCountingAndDecision)
{
    auto r = [](float sim, std::uint32_t rejected = 0) { return HitWindowResult {0, 0.0f, sim, rejected}; };
    struct Case {
        HitWindowResult a, b;
        VoteTally expected;
    };
    for (const Case& c : {Case {r(0.5f), r(0.6f), {1, 0, 1}},         // by exactly 0.1
                          Case {r(0.5f), r(0.59f), {1, 0, 0}},        // within 0.1: neither
                          Case {r(0.8f), r(0.8f), {1, 0, 0}},         // equal: neither
                          Case {r(0.9f), r(0.2f), {1, 1, 0}},
                          Case {r(0.9f, 1), r(0.1f), {1, 0, 1}},      // only B accepted
                          Case {r(0.1f), r(0.9f, 1), {1, 1, 0}},      // only A accepted
                          Case {r(0.9f, 1), r(0.9f, 1), {0, 0, 0}}}) { // neither accepted: not counted
        VoteTally t;
        countVote(t, c.a, c.b);
        EXPECT_EQ(t.hits, c.expected.hits);
        EXPECT_EQ(t.setWins, c.expected.setWins);
        EXPECT_EQ(t.otherWins, c.expected.otherWins);
    }
    EXPECT_EQ(voteDecision({3, 0, 3}), 0);  // three hits never decide
    EXPECT_EQ(voteDecision({4, 1, 3}), 1);
    EXPECT_EQ(voteDecision({4, 2, 2}), 0);
    EXPECT_EQ(voteDecision({5, 0, 2}), 0);  // fewer than half
    EXPECT_EQ(voteDecision({6, 0, 3}), 1);
}

// The start key of each trigger puts the placed sample back where it was, to the
// frame, with the common latency and latency adjustment added as they say.
void expectAligned(const map::LaneAnalysis& a, const LaneRig& rig, std::int64_t latency = 0, std::int32_t adjust = 0)
{
    ASSERT_EQ(a.triggers[0].size(), rig.starts.size());
    for (std::size_t i = 0; i < rig.starts.size(); ++i) {
        const map::TriggerRecord& t = a.triggers[0][i];
        EXPECT_EQ(t.sample, 1);
        EXPECT_EQ(t.startKey() - latency + adjust, rig.starts[i]) << "hit " << i;
        EXPECT_NEAR(t.fraction, 0.0f, 0.05f);
    }
}

TEST(LanePass, TriggersStartTheSampleWhereTheTrackHasIt)
{
    // Normal placements, then inverted ones whose vote flips the lane.
    for (const float sign : {1.0f, -1.0f}) {
        SCOPED_TRACE(sign);
        LaneRig rig;
        for (int i = 0; i < 6; ++i)
            rig.place(20000 + i * 25000 + i * 37, sign, 900 + i * 150);
        rig.profiles();
        rig.in.polarityVote = 1;
        rig.in.commonLatency = 256;
        rig.in.latencyAdjust = -17;
        BuildCounterSink sink;
        auto a = rig.build(&sink);
        EXPECT_EQ(a->polarityFlipped[0], sign < 0 ? 1 : 0);
        EXPECT_EQ(sink.counters.analysedCount, 6);
        EXPECT_EQ(sink.counters.analysedAccepted, 6);
        expectAligned(*a, rig, 256, -17);
        EXPECT_EQ(a->lookAhead, 256 + 12304 + 17);
    }
}

TEST(LanePass, DeferredJobsOnceRunGiveTheSameOffsets)
{
    LaneRig rig;
    for (int i = 0; i < 5; ++i)
        rig.place(30000 + i * 30000, 1.0f, 1000 + i * 100);
    rig.profiles();
    rig.in.deferAnalysis = 1;
    BuildCounterSink sink;
    auto a = rig.build(&sink);
    EXPECT_TRUE(a->triggers[0].empty());
    ASSERT_EQ(rig.jobs.size(), 5u);
    EXPECT_EQ(a->deferredFrames[0].size(), 5u);
    // Run the jobs as their runner would: the profile, the lane's kit analysis, the same window time.
    Al6 al6;
    ASSERT_TRUE(al6.init(rig.in.al6Key, rig.inst->sampleCount).ok());
    ASSERT_TRUE(buildAl6(*rig.inst, al6).ok());
    for (std::size_t i = 0; i < rig.jobs.size(); ++i) {
        const map::AnalysisJob& j = rig.jobs[i];
        EXPECT_EQ(j.lane, 0);
        EXPECT_EQ(j.kitKey, kitKey(*rig.inst));
        const float* p = rig.store.samplesOf(j.profileId, j.lane, j.recordFrame);
        ASSERT_NE(p, nullptr);
        const HitWindowResult r = analyseHitWindow(al6, p, kW, j.sample - 1, j.recordFrame + 1);
        const std::int64_t u = r.offset + 1;
        EXPECT_EQ(j.frame - (kW - u), rig.starts[i]);
    }
    // The same hits analysed by the build give the same starts.
    rig.in.deferAnalysis = 0;
    expectAligned(*rig.build(nullptr), rig);
}

TEST(LanePass, WindowOffsetsAndAddedHitsAlignWithoutProfiles)
{
    LaneRig rig;
    const std::int64_t lead = 1500;
    const std::int64_t sampleOnset = 100;  // the ramp's onset in the kit sample
    // No profile: the onset index in the window tells where the sample's onset is.
    for (int i = 0; i < 3; ++i)
        rig.place(40000 + i * 30000, 1.0f, lead, static_cast<std::int32_t>(kW - 1 - lead + sampleOnset));
    BuildEvent add;
    add.kind = 1;
    add.frame = 150000;
    add.level = 0.7f;
    rig.set.events.push_back(add);
    BuildCounterSink sink;
    auto a = rig.build(&sink);
    ASSERT_EQ(a->triggers[0].size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(a->triggers[0][static_cast<std::size_t>(i)].startKey(), rig.starts[static_cast<std::size_t>(i)]);
    // An added hit's frame is where the sample's sound begins (the ramp's first frame).
    EXPECT_EQ(a->triggers[0][3].startKey() + sampleOnset, 150000);
    EXPECT_EQ(sink.counters.windowOffsetCount, 3);
    EXPECT_EQ(sink.counters.defaultOffsetCount, 1);
}

// A hit the live detector committed carries its window and the onset the
// detector found in it (its index counted from the window's last frame, one
// step after the hit's frame). The build aligns the kit's sample over that
// window like any hit with a window: the sample lands where the track has it,
// whatever onset the detector reported (early, late, on a soft or a loud
// hit), and the window's placement is what the export plays. Moved, the hit
// keeps that placement from its cache.
TEST(LanePass, ACommittedHitWithItsWindowIsAlignedOverIt)
{
    const std::int64_t sampleOnset = 100;  // the ramp's first frame, 0.05 of its peak
    const std::int64_t shift = 2400;
    struct Row {
        std::int64_t lead;   // the hit's frame after the sample's start
        std::int64_t later;  // the detector's onset after the sample's own
        float gain;          // the hit's level in the track
    };
    const Row rows[] = {{1300, 0, 1.0f}, {1300, 7, 0.6f}, {900, -5, 0.3f}, {1700, 20, 0.85f}, {1100, 3, 0.15f}};
    const auto liveIndex = [&](std::int64_t start, const Row& r) {
        const std::int64_t frame = start + r.lead;
        return static_cast<std::int32_t>(kW - 1 - (frame + 1 - (start + sampleOnset + r.later)));
    };
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved after a build" : "as committed");
        LaneRig rig;
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const std::int64_t start = 30000 + static_cast<std::int64_t>(i) * 30000;
            rig.place(start, rows[i].gain, rows[i].lead, liveIndex(start, rows[i]));
            rig.map.lanes[0].hits.back().level = rows[i].gain;
        }
        rig.profiles();
        BuildCounterSink sink;
        auto a = rig.build(&sink);
        ASSERT_EQ(a->triggers[0].size(), std::size(rows));
        EXPECT_EQ(sink.counters.analysedCount, static_cast<std::int32_t>(std::size(rows)));
        EXPECT_EQ(sink.counters.windowOffsetCount, 0);
        std::int64_t by = 0;
        if (moved) {
            BuildEvent m;
            m.id = 1;
            m.kind = 2;
            m.frame = rig.map.lanes[0].hits[1].frame;  // it goes to frame + value
            m.value = shift;
            m.secondFrame = rig.map.lanes[0].hits[1].frame;
            rig.set.events.push_back(m);
            BuildCounterSink again;
            a = rig.build(&again);
            ASSERT_EQ(a->triggers[0].size(), std::size(rows));
            EXPECT_EQ(again.counters.analysedCount, 0) << "the placements come from the caches";
            by = shift;
        }
        for (std::size_t i = 0; i < std::size(rows); ++i)
            EXPECT_EQ(a->triggers[0][i].startKey(), rig.starts[i] + (i == 1 ? by : 0))
                << "hit " << i << ": lead " << rows[i].lead << ", onset " << rows[i].later << " late, gain " << rows[i].gain;
    }
}

// A quiet hit with a loud one in its window, after it or before it: the match
// finds the loud attack and would start the sample there, after the attack the
// detector heard or far before it. The sample's sound begins at that attack
// instead.
TEST(LanePass, AMatchOnAnotherHitInTheWindowFallsBackToTheDetectedAttack)
{
    const std::int64_t sampleOnset = 100;  // the ramp's first frame, 0.05 of its peak
    const std::int64_t start = 30000, lead = 1300;
    for (const std::int64_t other : {300, -600}) {
        SCOPED_TRACE(testing::Message() << "the loud hit " << other << " frames from the quiet one");
        LaneRig rig;
        rig.place(start, 0.15f, lead, static_cast<std::int32_t>(kW - 1 - (start + lead + 1 - (start + sampleOnset))));
        rig.map.lanes[0].hits.back().level = 0.15f;
        const auto& s = rig.inst->samples[0].resident[0];
        test::place(rig.audio, s.data(), s.size(), static_cast<std::size_t>(start + other), 1.0f);
        rig.profiles();
        BuildCounterSink sink;
        auto a = rig.build(&sink);
        ASSERT_EQ(a->triggers[0].size(), 1u);
        EXPECT_EQ(sink.counters.strayMatchCount, 1);
        const std::int64_t soundStart = detect::sampleSoundStart(rig.inst->samples[0]);
        EXPECT_EQ(a->triggers[0][0].startKey(), start + sampleOnset - soundStart)
            << "the sample's sound begins at the detected attack, not at the loud hit";
        EXPECT_EQ(a->triggers[0][0].onset, start + sampleOnset);
    }
}

TEST(LanePass, CachedOffsetsAreReusedUntilTheLaneKeyChanges)
{
    LaneRig rig;
    for (int i = 0; i < 5; ++i)
        rig.place(30000 + i * 30000, 1.0f, 1100);
    rig.profiles();
    BuildCounterSink first, second, third;
    auto a1 = rig.build(&first);
    EXPECT_EQ(first.counters.analysedCount, 5);
    EXPECT_EQ(first.counters.cachedCount, 0);
    auto a2 = rig.build(&second);
    EXPECT_EQ(second.counters.analysedCount, 0);
    EXPECT_EQ(second.counters.cachedCount, 5);
    expectAligned(*a2, rig);
    // Simple alignment changes the lane key: every cached offset is stale.
    rig.in.choiceSettings[0].simpleAlign = 1;
    auto a3 = rig.build(&third);
    EXPECT_EQ(third.counters.analysedCount, 5);
    EXPECT_EQ(third.counters.cachedCount, 0);
}

TEST(LanePass, UserRemovedHitsCountBySettledSpans)
{
    LaneRig rig;
    for (int i = 0; i < 4; ++i)
        rig.place(30000 + i * 30000, 1.0f, 1100);
    rig.profiles();
    for (auto& h : rig.map.lanes[0].hits)
        h.flags |= kHitUserRemoved;
    map::LaneSpanSet spans;
    map::resetSpanSet(spans, 400000);
    map::tagLaneSpans(spans, 0, 0, 65000, 1);  // the first two hits lie in settled spans
    rig.in.spanRecord = &spans;
    rig.in.markWindows = 1;
    BuildCounterSink sink;
    auto a = rig.build(&sink);
    EXPECT_TRUE(a->triggers[0].empty());
    EXPECT_EQ(sink.userRemovedCount[0], 2);
    EXPECT_EQ(sink.counters.unsettledCount[0], 2);
    ASSERT_EQ(a->windowMarks[0].size(), 4u);
    EXPECT_EQ(a->windowMarks[0][0].inside, 1);
    EXPECT_EQ(a->windowMarks[0][3].inside, 0);
    // Without window marks every user-removed hit counts as user-removed.
    rig.in.markWindows = 0;
    BuildCounterSink plain;
    rig.build(&plain);
    EXPECT_EQ(plain.userRemovedCount[0], 4);
    EXPECT_EQ(plain.counters.unsettledCount[0], 0);
}

TEST(LanePass, UnusableKitsGiveSampleZeroAndACountedReason)
{
    struct Case {
        const char* name;
        int samples;
        float keyRate;
    };
    for (const Case c : {Case {"no samples", 0, 44100.0f}, Case {"refused key", 1, 1000.0f}}) {
        SCOPED_TRACE(c.name);
        LaneRig rig(static_cast<std::size_t>(std::max(c.samples, 1)));
        rig.in.al6Key.inputRate = c.keyRate;
        // The track is made from the kit's own sample; only then is the kit emptied.
        rig.place(30000, 1.0f, 1100);
        rig.place(60000, 1.0f, 1100);
        rig.profiles();
        if (c.samples == 0) {
            rig.inst->sampleCount = 0;
            rig.inst->samples.clear();
        }
        BuildEvent add;
        add.kind = 1;
        add.frame = 90000;
        add.level = 0.5f;
        rig.set.events.push_back(add);
        BuildCounterSink sink;
        auto a = rig.build(&sink);
        ASSERT_EQ(a->triggers[0].size(), 3u);
        for (const auto& t : a->triggers[0]) {
            EXPECT_EQ(t.sample, 0);
            // Added hits take u = W, map hits u = 0.
            EXPECT_EQ(t.alignOffset, t.added != 0 ? 0 : kW);
        }
        EXPECT_GE(sink.counters.noKitCount[0], 3);
        EXPECT_EQ(sink.counters.analysedCount, 0);
    }
}

TEST(LanePass, EmptyHitSetAndFinalFields)
{
    LaneRig rig;
    rig.in.sessionRate = 48000;
    rig.in.markWindows = 1;
    map::SessionTable table {{1, 2, 3}, 99, 7};
    rig.in.sessionTableSource = &table;
    rig.set.word = 42;
    auto a = rig.build(nullptr);
    for (const auto& t : a->triggers)
        EXPECT_TRUE(t.empty());
    EXPECT_EQ(a->rateNumerator, 44100);
    EXPECT_EQ(a->rateDenominator, 48000);
    EXPECT_EQ(a->sessionTable.values, (std::vector<std::int32_t> {1, 2, 3}));
    EXPECT_EQ(a->hitSetWord, 42u);
    EXPECT_EQ(a->duplicateRuleOn, 1);
    EXPECT_EQ(a->instruments[0], rig.inst.get());
}

// ---------------------------------------------------------------------------
// Edit marks and onset counts.

TEST(EditMarks, MarksRemovalFramesAndSwitch)
{
    MapStateRecord m;
    m.rate = 44100;
    m.lanes[0].hits = {hitAt(5000, 0.5f, 2000), hitAt(9000, 0.5f, 2304)};
    m.lanes[0].onsets[9000] = 5000;  // an ordered-map value has no upper bound
    HitSet set;
    set.hits = &m;
    auto ev = [&](std::uint8_t kind, std::int64_t frame, std::uint8_t marked, std::uint8_t flags) {
        BuildEvent e;
        e.kind = kind;
        e.frame = frame;
        e.marked = marked;
        e.flags = flags;
        e.id = static_cast<std::int32_t>(set.events.size()) + 1;
        set.events.push_back(e);
    };
    ev(3, 7000, 1, kEventMakesMark | 1);  // no hit, no map entry: anchored at its own frame
    ev(3, 5000, 1, kEventMakesMark);      // onset 5000 - 303
    ev(4, 9000, 1, kEventMakesMark);      // offset 2304 is no onset; the ordered map's 5000 is
    ev(3, 5000, 0, kEventMakesMark);      // not marked: skipped
    ev(3, 5000, 1, 0);                    // no mark flag: skipped
    ev(0, 20000, 0, kEventMakesMark);     // inside a span tagged 2: no removal frame
    ev(0, -50, 0, kEventMakesMark);       // negative frame: appended
    ev(0, 60000, 0, kEventMakesMark);     // past the record's length: appended
    map::LaneSpanSet spans;
    map::resetSpanSet(spans, 50000);
    map::tagLaneSpans(spans, 0, 10000, 30000, 1);

    map::LaneAnalysis off;
    map::markEdits(0, set, &spans, off);
    EXPECT_TRUE(off.editMarks[0].empty());
    EXPECT_TRUE(off.removalFrames[0].empty());
    EXPECT_EQ(off.tenMs, 0);

    map::LaneAnalysis a;
    map::markEdits(1, set, &spans, a);
    EXPECT_EQ(a.tenMs, 441);
    EXPECT_EQ(a.thirtyMs, 1323);
    EXPECT_EQ(a.windowLength, 2304);
    EXPECT_EQ(a.removalFrames[0], (std::vector<std::int64_t> {-50, 60000}));
    ASSERT_EQ(a.editMarks[0].size(), 3u);
    // Sorted by anchor: 4697 (5000 - 303), 7000, 11697 (9000 + 2697).
    EXPECT_EQ(a.editMarks[0][0].anchor, 4697);
    EXPECT_EQ(a.editMarks[0][0].hasOnset, 1);
    EXPECT_EQ(a.editMarks[0][1].anchor, 7000);
    EXPECT_EQ(a.editMarks[0][1].hasOnset, 0);
    EXPECT_EQ(a.editMarks[0][1].flagWithoutOnset, 1);
    EXPECT_EQ(a.editMarks[0][2].anchor, 9000 + 2697);
    EXPECT_EQ(a.editMarks[0][2].kind, 4);
}

TEST(LaneInputs, CollectedFromTheSessionAndRenderState)
{
    map::LaneInputSources src;
    src.sessionRate = 48000;
    src.detectorKey.inputRate = 44100.0f;
    src.pathLatencies = {-5, 300, 700, 0, 0, 0, 0, 0, 0, 0, 0, 900};
    src.pathSwitches = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    src.polarityHoldBytes = {0, 1, 2, 3, 0, 0};
    src.polarityBytes = {1, 0, 3, 0, 0, 0};
    src.duplicateSwitch = 1;
    src.markSwitch = 1;
    src.unmovedSwitch = 1;
    map::LaneInputs in;
    in.deferAnalysis = 1;  // zeroed first
    map::collectLaneInputs(in, src);
    EXPECT_EQ(in.deferAnalysis, 0);
    EXPECT_EQ(in.al6Key.inputRate, 48000.0f);
    EXPECT_EQ(in.commonLatency, 300);  // a negative first path counts 0; paths without their switch are left out
    EXPECT_EQ(in.liveMode, 1);
    EXPECT_EQ(in.keepUnmoved, 1);
    EXPECT_EQ(in.dedupeOn, 1);
    EXPECT_EQ(in.markWindows, 1);
    EXPECT_EQ(in.spanMode, 0);
    EXPECT_EQ(in.polarityHeld, (std::array<std::uint8_t, 6> {0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(in.enginePolarity, (std::array<std::uint8_t, 6> {1, 0, 1, 0, 0, 0}));
    // A whole-track session turns the duplicate rules off; the vote turns live mode off.
    src.wholeTrack = 1;
    src.polarityVote = 1;
    map::collectLaneInputs(in, src);
    EXPECT_EQ(in.dedupeOn, 0);
    EXPECT_EQ(in.markWindows, 0);
    EXPECT_EQ(in.liveMode, 0);
    EXPECT_EQ(in.keepUnmoved, 0);
}

TEST(EditMarks, CountOnsetsNear)
{
    MapStateRecord m;
    m.rate = 44100;
    m.decimation = 2;
    m.lanes[1].hits = {hitAt(10000, 0.5f, 2303), hitAt(20000, 0.5f, 2203), hitAt(30000, 0.5f, -1)};
    const std::int64_t frames[] = {10000, 20000, 30000, 40000};
    // Onsets 10000 and 19800; the hit at 30000 has no onset.
    auto count = [&](int lane, std::int64_t centre, std::int64_t tol, std::size_t n = 4) {
        return countOnsetsNear(frames, n, OnsetQuery {&m, lane, centre, tol});
    };
    EXPECT_EQ(count(1, 10000, 0), 1);
    EXPECT_EQ(count(1, 15000, 5000), 2);
    EXPECT_EQ(count(1, 15000, 4999), 1);  // 19800 only
    EXPECT_EQ(count(6, 10000, 100000), 0);
    EXPECT_EQ(count(1, 10000, 100000, 0), 0);
}

}  // namespace
}  // namespace kv6::detect
