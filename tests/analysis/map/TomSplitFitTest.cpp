// The tom split fit: which tom hits count, the two fitting paths (few pitches
// by gaps, many by histogram peaks), octave ghosts, clusters without pitches,
// the limits at the top of the range, and applying a fit.
#include "analysis/map/signal/TomSplitFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace kv6::detect {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Pitch in semitones above 60 Hz, so equal frequency ratios become equal distances: 120 Hz gives
// 12, 240 Hz gives 24.
double semis(double hz) { return 12.0 * std::log2(hz / 60.0); }
// The inverse of semis. The expected splits below are worked out in semitones and turned back into
// Hz here.
double hzOf(double s) { return 60.0 * std::exp2(s / 12.0); }

TomSplitFit fit(const std::vector<float>& pitches)
{
    TomSplitFit out;
    out.ok = 7;  // the fit clears what the caller left
    // For an empty vector data() may be null, so the count of 0 has to keep the fit from reading
    // it.
    fitTomSplits(out, pitches.data(), pitches.size());
    return out;
}

std::vector<float> repeated(std::initializer_list<std::pair<float, int>> groups)
{
    // The groups are appended in the order given, so a test that lists them from low to high
    // passes ascending pitches.
    std::vector<float> out;
    for (const auto& [hz, times] : groups)
        for (int i = 0; i < times; ++i)
            out.push_back(hz);
    return out;
}

struct NoFit {
    const char* what;
    std::vector<float> pitches;
    // The number of usable pitches, which is reported even when there is no fit.
    std::int32_t pitchCount;
};

TEST(TomSplitFit, FewerThanTwoUsablePitchesMakeNoFit)
{
    // NaN, zero, negative and infinite values are not usable, and neither are 67 Hz and 320.5 Hz,
    // which lie outside the accepted range. The last case has three usable pitches, but 150 to 152
    // Hz spans only 0.23 semitone, so there is no gap to split.
    for (const NoFit& c : {NoFit{"none", {}, 0}, NoFit{"one", {150.0f}, 1},
                           NoFit{"one usable among unusable", {150.0f, kNaN, 0.0f, -120.0f, 320.5f, 67.0f, 1e9f}, 1},
                           NoFit{"only unusable", {kNaN, 0.0f, -1.0f, 400.0f, std::numeric_limits<float>::infinity()}, 0},
                           NoFit{"one close group", {150.0f, 151.0f, 152.0f}, 3}}) {
        SCOPED_TRACE(c.what);
        const TomSplitFit f = fit(c.pitches);
        EXPECT_EQ(f.ok, 0);
        EXPECT_EQ(f.pitchCount, c.pitchCount);
        EXPECT_EQ(f.splitsHz, (std::array<float, 3>{}));
    }
}

TEST(TomSplitFit, TwoPitchesAnOctaveApartSplitTheOctaveEvenly)
{
    // The higher pitch comes first on purpose: the clusters must come out ascending whatever the
    // input order.
    const TomSplitFit f = fit({200.0f, 100.0f});
    ASSERT_EQ(f.ok, 1);
    EXPECT_EQ(f.clusterCount, 2);
    EXPECT_EQ(f.pitchCount, 2);
    // Entry k is the number of splits below cluster k. All three splits lie in the only gap, so
    // the second cluster starts at 3; entries without a cluster stay 0.
    EXPECT_EQ(f.splitStart, (std::array<std::int32_t, 4>{0, 3, 0, 0}));
    EXPECT_EQ(f.clusterSizes, (std::array<std::int32_t, 4>{1, 1, 0, 0}));
    // The splits cut the octave into four equal ratios: 100 * 2^(1/4) = 118.92, 100 * 2^(2/4) =
    // 141.42 and 100 * 2^(3/4) = 168.18.
    EXPECT_NEAR(f.splitsHz[0], 118.92f, 0.01f);
    EXPECT_NEAR(f.splitsHz[1], 141.42f, 0.01f);
    EXPECT_NEAR(f.splitsHz[2], 168.18f, 0.01f);
    EXPECT_NEAR(f.clusterHz[0], 100.0f, 0.2f);
    EXPECT_NEAR(f.clusterHz[1], 200.0f, 0.4f);
    EXPECT_EQ(f.clusterHz[2], 0.0f);
}

TEST(TomSplitFit, ThreeGroupsOfAFewPitchesGiveTwoSplitsBelowAndOneAbove)
{
    const TomSplitFit f = fit({80.0f, 81.0f, 120.0f, 170.0f, 171.0f});
    ASSERT_EQ(f.ok, 1);
    EXPECT_EQ(f.clusterCount, 3);
    // Three splits over two gaps: the lower gap takes splits 0 and 1, the upper one takes split 2.
    EXPECT_EQ(f.splitStart, (std::array<std::int32_t, 4>{0, 2, 3, 0}));
    EXPECT_EQ(f.clusterSizes, (std::array<std::int32_t, 4>{2, 1, 2, 0}));
    // The gap runs from the highest pitch of the lower cluster, 81 Hz and not its centre, to the
    // lowest of the next. Its thirds lie at about 92.3 and 105.3 Hz.
    const double a = semis(81.0);
    const double b = semis(120.0);
    EXPECT_NEAR(f.splitsHz[0], hzOf(a + (b - a) / 3), 0.01);
    EXPECT_NEAR(f.splitsHz[1], hzOf(a + 2 * (b - a) / 3), 0.01);
    EXPECT_GT(f.splitsHz[2], 120.0f);
    EXPECT_LT(f.splitsHz[2], 170.0f);
}

TEST(TomSplitFit, FourTomsStruckTenTimesEachGetASplitInEachGap)
{
    // Each tom's hits spread a little around its pitch.
    std::vector<float> pitches;
    const float toms[4] = {85.0f, 115.0f, 155.0f, 215.0f};
    for (float hz : toms)
        for (int i = 0; i < 10; ++i)
            pitches.push_back(hz * (1.0f + 0.004f * static_cast<float>(i - 5)));
    // The factors run from 0.98 (i = 0) to 1.016 (i = 9), so the 85 Hz tom covers 83.3 to 86.36
    // Hz. The edges computed in the loop below use the same two factors and must change with them.
    const TomSplitFit f = fit(pitches);
    ASSERT_EQ(f.ok, 1);
    EXPECT_EQ(f.clusterCount, 4);
    EXPECT_EQ(f.pitchCount, 40);
    // With four clusters each gap holds exactly one split, so cluster k has k splits below it.
    EXPECT_EQ(f.splitStart, (std::array<std::int32_t, 4>{0, 1, 2, 3}));
    EXPECT_EQ(f.clusterSizes, (std::array<std::int32_t, 4>{10, 10, 10, 10}));
    for (std::size_t m = 0; m < 3; ++m) {
        SCOPED_TRACE(m);
        EXPECT_NEAR(f.clusterHz[m], toms[m], toms[m] * 0.02f);
        const double highest = semis(toms[m] * 1.016f);
        const double lowest = semis(toms[m + 1] * 0.98f);
        // A split must keep 0.05 semitone away from the pitches on both sides, or a quarter of the
        // gap where that is less. The gaps here are over 4 semitones wide, so 0.05 applies.
        const double inside = std::min(0.05, 0.25 * (lowest - highest));
        const double s = semis(f.splitsHz[m]);
        // The slack of 1e-5 covers the rounding of the split to a float.
        EXPECT_GE(s, highest + inside - 1e-5);
        EXPECT_LE(s, lowest - inside + 1e-5);
    }
}

struct Ghost {
    const char* what;
    int upperHits;       // hits an octave above the 100 Hz tom
    std::int32_t clusters;
};

TEST(TomSplitFit, AWeakClusterAnOctaveAboveAStrongOneIsMergedAway)
{
    for (const Ghost& g : {Ghost{"a quarter or less: ghost", 5, 2}, Ghost{"more than a quarter: a tom", 6, 3}}) {
        SCOPED_TRACE(g.what);
        // The ghost limit is measured against the 20 hits at 100 Hz: 5 / 20 is exactly a quarter
        // and is still merged, 6 / 20 is not. The 140 Hz cluster is no octave of either and has to
        // survive.
        const TomSplitFit f = fit(repeated({{100.0f, 20}, {140.0f, 20}, {200.0f, g.upperHits}}));
        ASSERT_EQ(f.ok, 1);
        EXPECT_EQ(f.clusterCount, g.clusters);
        if (g.clusters == 2) {
            // The ghost went to its only neighbour.
            EXPECT_EQ(f.clusterSizes, (std::array<std::int32_t, 4>{20, 20 + g.upperHits, 0, 0}));
            // The merged hits add to the size but do not drag the pitch: a mean over the 25 hits
            // would be 152 Hz.
            EXPECT_NEAR(f.clusterHz[1], 140.0f, 0.5f);
        }
    }
}

TEST(TomSplitFit, PeaksLessThanASemitoneApartAreOneTomAndSmallClustersGo)
{
    // 100 and 105 Hz are 0.84 semitone apart; two stray hits at 250 Hz are
    // fewer than max(3, 6 % of 42) and go to their neighbour.
    const TomSplitFit f = fit(repeated({{100.0f, 10}, {105.0f, 10}, {160.0f, 20}, {250.0f, 2}}));
    ASSERT_EQ(f.ok, 1);
    EXPECT_EQ(f.clusterCount, 2);
    // 20 is 10 + 10 from the joined peaks, 22 is 20 + 2 from the stray hits, so no pitch is lost.
    EXPECT_EQ(f.clusterSizes, (std::array<std::int32_t, 4>{20, 22, 0, 0}));
}

// Builds the fit's working state for sorted pitches (Hz) and ranges.
struct Working {
    // In semitones, not Hz. The constructor does not sort, so the pitches must be passed in
    // ascending order.
    std::vector<double> sorted;
    // Each range is half open, [start, end), and indexes the sorted list.
    std::vector<TomCluster> clusters;
    // Density bins of the valleys between neighbouring clusters, one fewer than there are
    // clusters.
    std::vector<std::int32_t> valleys;
    TomDensity density{};

    Working(std::vector<double> hz, std::vector<std::pair<std::int32_t, std::int32_t>> ranges, std::vector<double> valleyHz)
    {
        for (double f : hz)
            sorted.push_back(semis(f));
        // Bin 0 lies at -2 semitones and each bin is 0.05 wide: 100 Hz is 8.844 semitones, (8.844
        // + 2) / 0.05 = 216.9, so bin 217.
        const auto bin = [](double s) { return static_cast<std::int32_t>(std::lround((s + 2.0) / 0.05)); };
        for (const auto& [start, end] : ranges) {
            TomCluster c;
            c.start = start;
            c.end = end;
            // An empty range has no first pitch, and for {4, 4} the index would lie past the list
            // of four. Bin 300, 13 semitones or about 127 Hz, merely fills the field.
            c.peakBin = start < end ? bin(sorted[static_cast<std::size_t>(start)]) : 300;
            c.density = end - start;
            c.nearCount = end - start;
            clusters.push_back(c);
        }
        for (double v : valleyHz)
            valleys.push_back(bin(semis(v)));
        // A flat density favours no bin, so the expected splits follow from the pitches alone.
        for (std::size_t b = 0; b < density.size(); ++b)
            density[b] = 1.0;
    }
};

// A cluster whose range holds no pitch (its boundary would read past its
// neighbours, or past the list) is merged into a neighbour before the splits.
TEST(TomSplitFit, ClustersWithoutPitchesAreMergedBeforeTheSplits)
{
    struct Case {
        const char* what;
        Working w;
        std::int32_t ok;
        std::int32_t clusters;
    };
    // Two pairs an octave apart: once the empty cluster is merged, the splits must equal those of
    // the plain 100 and 200 Hz fit.
    const std::vector<double> four{100.0, 100.0, 200.0, 200.0};
    Case cases[] = {
        {"empty in the middle", Working(four, {{0, 2}, {2, 2}, {2, 4}}, {140.0, 160.0}), 1, 2},
        {"empty at the end", Working(four, {{0, 2}, {2, 4}, {4, 4}}, {140.0, 250.0}), 1, 2},
        {"empty at the start", Working(four, {{0, 0}, {0, 2}, {2, 4}}, {90.0, 140.0}), 1, 2},
        {"one left with pitches", Working(four, {{0, 0}, {0, 4}, {4, 4}}, {90.0, 250.0}), 0, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TomSplitFit out;
        placeTomSplits(out, c.w.clusters, c.w.valleys, c.w.sorted, c.w.density);
        EXPECT_EQ(out.ok, c.ok);
        EXPECT_EQ(out.clusterCount, c.clusters);
        // With a single cluster left there is no gap, so the last case has no sizes or splits to
        // compare.
        if (c.ok == 1) {
            // Wherever the empty range stood, the ranges left are [0, 2) and [2, 4).
            EXPECT_EQ(out.clusterSizes, (std::array<std::int32_t, 4>{2, 2, 0, 0}));
            EXPECT_NEAR(out.splitsHz[0], 118.92f, 0.01f);
            EXPECT_NEAR(out.splitsHz[2], 168.18f, 0.01f);
        }
    }
}

TEST(TomSplitFit, SplitsAtTheTopStepUpAndStopAt320Hz)
{
    // Two clusters that both sit at 320 Hz, with their valley above the range.
    Working w({320.0, 320.0, 320.0, 320.0}, {{0, 2}, {2, 4}}, {380.0});
    TomSplitFit out;
    placeTomSplits(out, w.clusters, w.valleys, w.sorted, w.density);
    ASSERT_EQ(out.ok, 1);
    EXPECT_EQ(out.splitsHz, (std::array<float, 3>{320.0f, 320.0f, 320.0f}));
    // Unclamped the second and third would be 0.001 and 0.002 semitone higher.
    EXPECT_GT(hzOf(semis(320.0) + 0.001), 320.0);
}

TEST(TomSplitFit, InconsistentWorkingStateMakesNoFit)
{
    // The second range ends at 3 while the list holds two pitches. Its start is still valid, which
    // the builder needs to read the peak.
    Working w({100.0, 200.0}, {{0, 1}, {1, 3}}, {140.0});  // a range past the list
    TomSplitFit out;
    placeTomSplits(out, w.clusters, w.valleys, w.sorted, w.density);
    EXPECT_EQ(out.ok, 0);
    Working v({100.0, 200.0}, {{0, 1}, {1, 2}}, {});  // no valley between
    placeTomSplits(out, v.clusters, v.valleys, v.sorted, v.density);
    EXPECT_EQ(out.ok, 0);
}

// --- Collecting ---

map::MapHit tomHit(std::int64_t frame, float pitch, float level = 0.5f, std::uint8_t flags = 0)
{
    // The defaults make a hit that counts: level 0.5 is above the 0.1 minimum used below and no
    // flag is set. The pitch travels in measure, where -1 or NaN means none.
    map::MapHit h;
    h.frame = frame;
    h.lane = 3;
    h.measure = pitch;
    h.level = level;
    h.flags = flags;
    return h;
}

map::HitEditEvent edit(std::uint8_t kind, std::int64_t frame, std::int64_t second = -1, float level = 0.0f,
                       float confidence = -1.0f, std::uint8_t lane = 3, std::uint8_t marked = 0)
{
    // The fields depend on the kind. An add (1) takes its pitch from confidence; a level event (3)
    // names its hit in resolvedFrame; a kind-6 event names it there or, with that at -1, in frame.
    map::HitEditEvent e;
    e.kind = kind;
    e.lane = lane;
    e.frame = frame;
    e.resolvedFrame = second;
    e.level = level;
    e.confidence = confidence;
    e.marked = marked;
    return e;
}

struct CollectFixture : ::testing::Test {
    map::MapStateRecord set;
    std::vector<TomPitch> out;

    void SetUp() override
    {
        // The window is 30 ms: 44100 * 0.03 = 1323. The hits at 1,300 and 1,324 frames from the
        // event at 41,300 sit on either side of it.
        set.rate = 44100;  // near window: 1,323 frames
        set.lanes[3].hits = {
            tomHit(10000, 100.0f),
            tomHit(20000, 120.0f, 0.5f, map::kHitRemovedByUser),
            tomHit(30000, 130.0f, 0.05f),     // two level events; the last decides
            tomHit(40000, 140.0f),            // 1,300 frames from a remove-near event
            tomHit(42624, 141.0f),            // 1,324 frames from it
            tomHit(50000, 150.0f),            // excluded
            tomHit(60000, -1.0f),             // no pitch
            tomHit(70000, 160.0f),            // removed by a kind-6 event
            tomHit(80000, kNaN),
            tomHit(90000, 170.0f, 0.5f),
        };
        set.lanes[2].hits = {tomHit(11000, 110.0f)};
        // Events act in list order, not frame order, so moving an entry changes the result: the
        // removal at 26,000 comes before its add and has no effect, while the one at 25,000 comes
        // after.
        set.events = {
            edit(3, 0, 30000, 0.6f),
            edit(3, 0, 30000, 0.02f),
            edit(0, 41300),
            edit(6, 0, 70000),
            edit(1, 15000, -1, 0.0f, 110.0f),                // added
            edit(1, 25000, -1, 0.0f, 115.0f),                // added, then removed below
            edit(6, 25000),
            edit(6, 26000),                                  // before the add: touches nothing
            edit(1, 26000, -1, 0.0f, 116.0f),
            edit(1, 35000, -1, 0.0f, 135.0f),                // added, then removed near
            edit(0, 35000),
            edit(1, 45000, -1, 0.0f, 145.0f, 3, 1),          // applied live: ignored
            edit(1, 55000, -1, 0.0f, 155.0f, 2),             // another lane
            edit(1, 65000, -1, 0.0f, -1.0f),                 // no pitch
            edit(3, 0, 90000, -4.0f),                        // a negative level counts as 0
        };
    }
};

TEST_F(CollectFixture, TheHitsThatCountInFrameOrder)
{
    // 5 and 99999 match no hit and must do no harm.
    const std::int64_t excluded[] = {5, 50000, 99999};
    collectTomPitches(out, set, excluded, 3, 0.1f, 0.0f);
    // The added hits are merged in by frame. Their events carry level 0, yet they pass the 0.1
    // minimum, which therefore does not apply to them. The hit at 30,000 drops out because its
    // last level event says 0.02.
    const std::vector<TomPitch> expected{{10000, 100.0f}, {15000, 110.0f}, {26000, 116.0f}, {42624, 141.0f}};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(tomPitchValues(out.data(), out.size()), (std::vector<float>{100.0f, 110.0f, 116.0f, 141.0f}));

    // Minimum level 0: the level events' hits come back, the excluded one too without exclusions.
    collectTomPitches(out, set, nullptr, 0, 0.0f, 0.0f);
    // The minimum is inclusive: the level of -4 at 90,000 counts as 0 and passes. Removed hits and
    // those without a pitch stay out at any minimum.
    const std::vector<TomPitch> all{{10000, 100.0f}, {15000, 110.0f}, {26000, 116.0f}, {30000, 130.0f},
                                    {42624, 141.0f}, {50000, 150.0f}, {90000, 170.0f}};
    EXPECT_EQ(out, all);
}

TEST_F(CollectFixture, AReferencePitchDropsPitchesWithinOneAndAHalfSemitones)
{
    // 110 Hz is 1.65 semitones above 100 Hz, 116 Hz 2.57: only the 100 Hz hit goes.
    collectTomPitches(out, set, nullptr, 0, 0.0f, 100.0f);
    ASSERT_FALSE(out.empty());
    // The calls above pass 0 as the reference, which turns this filter off. Here the hit at 10,000
    // goes and the added one at 15,000 moves to the front.
    EXPECT_EQ(out[0], (TomPitch{15000, 110.0f}));
    collectTomPitches(out, set, nullptr, 0, 0.0f, 140.0f);  // 130 Hz is 1.28 below, 150 Hz 1.19 above
    for (const TomPitch& p : out) {
        EXPECT_NE(p.pitchHz, 130.0f);
        EXPECT_NE(p.pitchHz, 150.0f);
    }
}

TEST_F(CollectFixture, ASetWithoutTheTomsLaneGivesNothing)
{
    // A leftover entry shows that the output is cleared even when there is nothing to collect.
    out.push_back({1, 1.0f});
    // The lane keeps its hits, so the presence flag alone decides.
    set.lanePresent[3] = 0;
    collectTomPitches(out, set, nullptr, 0, 0.0f, 0.0f);
    EXPECT_TRUE(out.empty());
}

// --- Applying ---

struct ApplyFixture : ::testing::Test {
    std::array<float, 3> mirror{115.0f, 155.0f, 210.0f};
    std::array<float, 3> parameters{115.0f, 155.0f, 210.0f};
    std::vector<std::pair<std::string, float>> writes;
    int publishes = 0;
    std::vector<int> synced;
    std::vector<std::string> events;
    TomSplitTarget target;

    void SetUp() override
    {
        target.mirror = &mirror;
        target.setIfChanged = [this](const char* id, float v) {
            writes.emplace_back(id, v);
            // In "toms.split2" the digit is character 10, so '2' - '1' gives index 1. Ids of
            // another length would break this.
            parameters[static_cast<std::size_t>(id[10] - '1')] = v;
        };
        target.applyTomSplits = [this] { return parameters; };
        target.publishTriggerInputs = [this] { ++publishes; };
        target.syncLaneParameters = [this](int lane) { synced.push_back(lane); };
        target.log = [this](std::uint16_t code, const diag::EventValues& v) {
            events.push_back(diag::formatEvent(code, v));
        };
    }
    static TomSplitFit made(std::array<float, 3> splits)
    {
        TomSplitFit f;
        f.ok = 1;
        f.clusterCount = 3;
        // 42 appears again as the last value of the logged event.
        f.pitchCount = 42;
        f.splitsHz = splits;
        return f;
    }
};

TEST_F(ApplyFixture, AMovedSplitIsWrittenPublishedSyncedAndLogged)
{
    // Only the second split moves, by 0.6 Hz, but one split beyond half a hertz is enough to write
    // all three.
    EXPECT_TRUE(applyTomSplitFit(made({115.0f, 155.6f, 210.0f}), 5, target));
    const std::vector<std::pair<std::string, float>> expected{
        {"toms.split1", 115.0f}, {"toms.split2", 155.6f}, {"toms.split3", 210.0f}};
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(mirror, (std::array<float, 3>{115.0f, 155.6f, 210.0f}));
    EXPECT_EQ(publishes, 1);
    EXPECT_EQ(synced, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(events, (std::vector<std::string>{"D 0x0824 3 5 115 155.6 210 42"}));
}

TEST_F(ApplyFixture, TheMirrorTakesWhatTheParametersHoldSortedAndLimited)
{
    // Replaces the callback from SetUp, so the values read back differ from those written: sorted
    // they are 50, 150 and 400, then limited to 70 and 320.
    target.applyTomSplits = [] { return std::array<float, 3>{400.0f, 50.0f, 150.0f}; };
    EXPECT_TRUE(applyTomSplitFit(made({90.0f, 150.0f, 250.0f}), 1, target));
    EXPECT_EQ(mirror, (std::array<float, 3>{70.0f, 150.0f, 320.0f}));
    // The event logs what the mirror ended up with, not the splits of the fit.
    EXPECT_EQ(events, (std::vector<std::string>{"D 0x0824 3 1 70 150 320 42"}));
}

TEST_F(ApplyFixture, NoFitOrSplitsWithinHalfAHertzChangeNothing)
{
    TomSplitFit none = made({90.0f, 150.0f, 250.0f});
    none.ok = 0;
    // The first has large moves but ok is 0. The others move by at most 0.5 Hz, and exactly 0.5
    // does not count as moved.
    for (const TomSplitFit& f : {none, made({115.5f, 154.5f, 210.0f}), made({114.6f, 155.0f, 210.5f})}) {
        EXPECT_FALSE(applyTomSplitFit(f, 1, target));
    }
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(publishes, 0);
    EXPECT_TRUE(synced.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(mirror, (std::array<float, 3>{115.0f, 155.0f, 210.0f}));
}

TEST_F(CollectFixture, CollectedPitchesFitEndToEnd)
{
    set.lanes[3].hits.clear();
    set.events.clear();
    for (int i = 0; i < 12; ++i) {
        // The pitches alternate, so in frame order they reach the fit unsorted, six of each.
        set.lanes[3].hits.push_back(tomHit(1000 * i, i % 2 == 0 ? 100.0f : 200.0f));
    }
    collectTomPitches(out, set, nullptr, 0, 0.0f, 0.0f);
    const std::vector<float> pitches = tomPitchValues(out.data(), out.size());
    const TomSplitFit f = fit(pitches);
    ASSERT_EQ(f.ok, 1);
    EXPECT_EQ(f.clusterCount, 2);
    EXPECT_EQ(f.clusterSizes, (std::array<std::int32_t, 4>{6, 6, 0, 0}));
}

}  // namespace
}  // namespace kv6::detect
