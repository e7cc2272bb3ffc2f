/*
 * Checks how a host's tempo and bar entries become a time map, and how that map answers lookups.
 * Tempo entries pair seconds with quarter positions; each neighbouring pair gives one segment's
 * tempo, and segments are stored in chunks of up to 256. Meter entries go through a separate table
 * that numbers bars relative to an origin. The last test converts a map for export and compares
 * segments, meters, fingerprint and beat positions on both sides.
 */
#include "midi/HostTimeMap.h"
#include "midi/ExportTimeMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace kv6::midi;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Copies the segments out of their chunks so tests can index them in one run. The copies have
// other addresses, so identity checks must go through the map itself.
std::vector<HostTempoSegment> allSegments(const HostTimeMap& m)
{
    std::vector<HostTempoSegment> out;
    for (const auto& c : m.chunks)
        out.insert(out.end(), c->segments.begin(), c->segments.end());
    return out;
}

// Takes the entries by value because build() sorts and compacts the vector it is handed; the case
// tables stay as they were.
std::shared_ptr<HostMeterTable> meterTable(std::vector<HostMeterEntry> entries, double origin = 0.0)
{
    return HostMeterTable::build(entries, origin);
}

}  // namespace

TEST(HostTimeMap, MusicalContextGivesSegmentsAtTheEntries)
{
    // 4 quarters in 2 s is 120 bpm, and 2 s at 48000 is sample 96000. The last entry has no
    // successor to measure against and takes the tempo before it.
    const auto m = HostTimeMap::fromMusicalContext({{0.0, 0.0}, {2.0, 4.0}}, {}, 48000.0);
    ASSERT_NE(m, nullptr);
    const auto s = allSegments(*m);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].start, 0.0);
    EXPECT_EQ(s[1].start, 96000.0);
    EXPECT_EQ(s[1].ppq, 4.0);
    for (const auto& g : s) {
        EXPECT_DOUBLE_EQ(g.bpm, 120.0);
        EXPECT_EQ(g.minBpm, g.bpm);
        EXPECT_EQ(g.maxBpm, g.bpm);
        EXPECT_EQ(g.kind, kMeasured);
        EXPECT_EQ(g.merged, 0);
    }
    EXPECT_EQ(m->sampleRate, 48000.0);
    ASSERT_NE(m->meters, nullptr);
    ASSERT_EQ(m->meters->entries.size(), 1u);  // no signatures: 4/4 at 0, bar 1
    EXPECT_EQ(m->meters->entries[0].ppq, 0.0);
    EXPECT_EQ(m->meters->entries[0].numerator, 4);
    EXPECT_EQ(m->meters->barNumbers[0], 1);
}

TEST(HostTimeMap, MusicalContextTempoIsClampedAndStepsApply)
{
    // 8 quarters in 0.25 s is 1920 bpm; 1 quarter in 120 s is 0.5 bpm.
    const auto m = HostTimeMap::fromMusicalContext({{0.0, 0.0}, {0.25, 8.0}, {1.0, 10.0}, {121.0, 11.0}}, {}, 1000.0);
    ASSERT_NE(m, nullptr);
    const auto s = allSegments(*m);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].bpm, 1000.0);
    // 2 quarters in 0.75 s is 160 bpm, inside the limits of 1 and 1000, so it stays as measured.
    EXPECT_DOUBLE_EQ(s[1].bpm, 160.0);
    EXPECT_EQ(s[2].bpm, 1.0);
    EXPECT_EQ(s[3].bpm, 1.0);  // the last entry keeps the tempo before it
    // Sample 500 is 0.5 s, a quarter second into the second segment. Counting starts from that
    // segment's own quarter 8; the clamped first segment reaches only about 4.17 by then, so the
    // position steps at the boundary.
    EXPECT_DOUBLE_EQ(m->ppqAtSample(500.0), 8.0 + 0.25 * 160.0 / 60.0 * 1.0);
}

TEST(HostTimeMap, UnusableMusicalContextsGiveNoMap)
{
    struct Case {
        const char* what;
        std::vector<ContextTempoEntry> tempo;
        double rate;
    };
    // A map needs two entries at different times with rising quarters, finite values and a
    // positive rate. Duplicate times fail because one usable entry remains after the second is
    // dropped.
    const Case cases[] = {
        {"no entries", {}, 48000.0},
        {"one entry", {{0.0, 0.0}}, 48000.0},
        {"duplicate times", {{1.0, 0.0}, {1.0, 4.0}}, 48000.0},
        {"falling quarters", {{0.0, 4.0}, {1.0, 2.0}}, 48000.0},
        {"equal quarters", {{0.0, 4.0}, {1.0, 4.0}}, 48000.0},
        {"NaN time", {{0.0, 0.0}, {kNaN, 4.0}}, 48000.0},
        {"infinite quarter", {{0.0, 0.0}, {1.0, kInf}}, 48000.0},
        {"rate 0", {{0.0, 0.0}, {1.0, 2.0}}, 0.0},
        {"rate NaN", {{0.0, 0.0}, {1.0, 2.0}}, kNaN},
        {"rate -48000", {{0.0, 0.0}, {1.0, 2.0}}, -48000.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostTimeMap::fromMusicalContext(c.tempo, {}, c.rate), nullptr) << c.what;

    // Unsorted entries are sorted by time; a duplicate time drops the later one.
    const auto m = HostTimeMap::fromMusicalContext({{2.0, 4.0}, {0.0, 0.0}, {2.0, 9.0}, {4.0, 6.0}}, {}, 100.0);
    ASSERT_NE(m, nullptr);
    const auto s = allSegments(*m);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].start, 200.0);
    EXPECT_EQ(s[1].ppq, 4.0);
    EXPECT_DOUBLE_EQ(s[1].bpm, 60.0);
}

TEST(HostTimeMap, ThreeHundredEntriesFillTwoChunks)
{
    std::vector<ContextTempoEntry> tempo;
    for (int i = 0; i < 300; ++i)
        tempo.push_back({i * 0.5, i * 2.0 + (i % 3) * 0.25});
    const auto m = HostTimeMap::fromMusicalContext(tempo, {}, 44100.0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->chunks.size(), 2u);
    EXPECT_EQ(m->chunks[0]->segments.size(), 256u);
    EXPECT_EQ(m->chunks[1]->segments.size(), 44u);
    EXPECT_EQ(m->segmentCount, 300u);
    EXPECT_EQ(m->chunkFirstIndex, (std::vector<std::uint64_t>{0, 256}));
    // Entry 256 opens the second chunk, at 256 * 0.5 = 128 seconds.
    EXPECT_EQ(m->chunkStartSample[1], 128 * 44100.0);
    EXPECT_EQ(m->chunkStartPpq[1], m->chunks[1]->segments[0].ppq);

    // Lookups cross the chunk boundary; positions before the map use its first segment.
    for (int i = 0; i < 300; ++i) {
        const double x = i * 0.5 * 44100.0;
        EXPECT_EQ(m->segmentAtSample(x + 1.0).start, x) << i;
        // Compares addresses: the lookup by index and the lookup by sample must reach the same
        // stored segment, not just equal ones.
        EXPECT_EQ(&m->segment(static_cast<std::uint64_t>(i)), &m->segmentAtSample(x)) << i;
        EXPECT_EQ(m->segmentAtPpq(m->segment(static_cast<std::uint64_t>(i)).ppq).start, x) << i;
        // 1000 samples lie well inside a segment of 22050, so the way to quarters and back stays
        // within one tempo.
        EXPECT_NEAR(m->sampleAtPpq(m->ppqAtSample(x + 1000.0)), x + 1000.0, 1e-6) << i;
    }
    EXPECT_EQ(m->segmentAtSample(-5.0).start, 0.0);
    EXPECT_EQ(m->segmentAtPpq(-5.0).start, 0.0);
    // NaN compares false with everything, so it needs a defined answer: the first segment, as for
    // positions before the map.
    EXPECT_EQ(m->segmentAtSample(kNaN).start, 0.0);
}

TEST(HostTimeMap, FingerprintFollowsContent)
{
    const std::vector<ContextTempoEntry> tempo{{0.0, 0.0}, {2.0, 4.0}, {3.0, 6.5}};
    const std::vector<ContextBarSignature> bars{{3, 4, 0.0}, {7, 8, 6.0}};
    const auto base = HostTimeMap::fromMusicalContext(tempo, bars, 48000.0);
    ASSERT_NE(base, nullptr);
    // A second map built from equal input has the same fingerprint, so it depends on content and
    // not on the object.
    EXPECT_EQ(HostTimeMap::fromMusicalContext(tempo, bars, 48000.0)->fingerprint, base->fingerprint);

    auto movedTempo = tempo;
    movedTempo[2].quarterPosition = 6.25;
    auto movedBar = bars;
    movedBar[1].numerator = 5;
    auto movedOrigin = bars;
    movedOrigin[0].quarterPosition = 1.0;
    // Each variant changes one thing: the rate, a tempo position, a meter, the first bar's
    // position, or the presence of signatures.
    const std::uint32_t others[] = {
        HostTimeMap::fromMusicalContext(tempo, bars, 44100.0)->fingerprint,
        HostTimeMap::fromMusicalContext(movedTempo, bars, 48000.0)->fingerprint,
        HostTimeMap::fromMusicalContext(tempo, movedBar, 48000.0)->fingerprint,
        HostTimeMap::fromMusicalContext(tempo, movedOrigin, 48000.0)->fingerprint,
        HostTimeMap::fromMusicalContext(tempo, {}, 48000.0)->fingerprint,
    };
    for (std::uint32_t f : others)
        EXPECT_NE(f, base->fingerprint);
}

TEST(HostMeterTable, BuildKeepsMeterChangesAndNumbersBars)
{
    struct Case {
        const char* what;
        std::vector<HostMeterEntry> in;
        double origin;
        std::vector<double> ppq;
        std::vector<std::int32_t> bars;
    };
    // Bar 1 lies at the origin, and a part bar before a change counts as a bar: 4/4 from 0 to 6
    // uses bars 1 and 2, so the change is bar 3. With origin 2 the entry at 0 is -0.5 bars away,
    // rounded to -1, giving bar 0. In the invalid list only 5/4 at 16 survives; 16 / 5 is 3.2
    // bars, rounded to 3, giving bar 4.
    const Case cases[] = {
        {"none: 4/4 at the origin", {}, 0.0, {0.0}, {1}},
        {"4/4 again on a bar line is redundant", {{0.0, 4, 4}, {8.0, 4, 4}}, 0.0, {0.0}, {1}},
        {"4/4 again off the bar line", {{0.0, 4, 4}, {6.0, 4, 4}}, 0.0, {0.0, 6.0}, {1, 3}},
        {"3/4 at 8", {{0.0, 4, 4}, {8.0, 3, 4}}, 0.0, {0.0, 8.0}, {1, 3}},
        {"origin 2 rounds half away from zero", {{0.0, 4, 4}}, 2.0, {0.0}, {0}},
        {"origin 8 numbers backwards", {{0.0, 4, 4}, {8.0, 3, 4}, {14.0, 6, 8}}, 8.0, {0.0, 8.0, 14.0}, {-1, 1, 3}},
        {"NaN origin is 0", {{0.0, 4, 4}}, kNaN, {0.0}, {1}},
        {"same position: the later wins", {{0.0, 4, 4}, {1e-10, 3, 4}}, 0.0, {1e-10}, {1}},
        {"invalid meters are dropped",
         {{0.0, 0, 4}, {4.0, 7, 3}, {8.0, 65, 4}, {kNaN, 3, 4}, {12.0, 4, 0}, {16.0, 5, 4}},
         0.0,
         {16.0},
         {4}},
        {"unsorted input", {{8.0, 3, 4}, {0.0, 4, 4}}, 0.0, {0.0, 8.0}, {1, 3}},
    };
    for (const Case& c : cases) {
        const auto t = meterTable(c.in, c.origin);
        ASSERT_EQ(t->entries.size(), c.ppq.size()) << c.what;
        for (std::size_t i = 0; i < c.ppq.size(); ++i)
            EXPECT_EQ(t->entries[i].ppq, c.ppq[i]) << c.what;
        EXPECT_EQ(t->barNumbers, c.bars) << c.what;
    }
    // The input is compacted in place.
    std::vector<HostMeterEntry> in{{8.0, 3, 4}, {4.0, 0, 4}, {0.0, 4, 4}};
    // Called for its effect on the argument: the 0/4 entry goes and the other two end up in order.
    HostMeterTable::build(in, 0.0);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].ppq, 0.0);
}

TEST(HostMeterTable, BarsAroundMeterChanges)
{
    // 4/4 from 0, 3/4 from 6 (half a bar early), 6/8 from 15.
    const auto t = meterTable({{0.0, 4, 4}, {6.0, 3, 4}, {15.0, 6, 8}});
    // 4/4 fills bar 1 and, cut to 2 quarters, bar 2. From 6 to 15 there are three bars of 3/4,
    // numbered 3 to 5, so 6/8 starts at bar 6.
    ASSERT_EQ(t->barNumbers, (std::vector<std::int32_t>{1, 3, 6}));
    struct Case {
        double p;
        std::int64_t number;
        double start;
        double length;
        int numerator;
    };
    // Position 14 is 8 quarters past the 3/4 entry, two whole bars of 3 and a remainder, so bar 3
    // + 2 = 5, starting at 12. Positions before the first entry count back in its meter, and the
    // huge one stops 10,000,000 bars after the last entry.
    const Case cases[] = {
        {0.0, 1, 0.0, 4.0, 4},
        {3.999999, 1, 0.0, 4.0, 4},
        {4.0 - 1e-10, 2, 4.0, 2.0, 4},  // within 1e-9 of the bar line; cut short by the 3/4 entry
        {5.5, 2, 4.0, 2.0, 4},
        {6.0, 3, 6.0, 3.0, 3},
        {14.0, 5, 12.0, 3.0, 3},
        {16.0, 6, 15.0, 3.0, 6},
        {-1.0, 0, -4.0, 4.0, 4},  // before the first entry: full bars, never cut
        {kNaN, 1, 0.0, 4.0, 4},
        {1e300, 6 + 10'000'000, 15.0 + 3e7, 3.0, 6},  // clamped
    };
    for (const Case& c : cases) {
        const HostBar b = t->barAt(c.p);
        EXPECT_EQ(b.number, c.number) << c.p;
        EXPECT_DOUBLE_EQ(b.start, c.start) << c.p;
        EXPECT_DOUBLE_EQ(b.length, c.length) << c.p;
        EXPECT_EQ(b.numerator, c.numerator) << c.p;
    }
    struct StartCase {
        std::int64_t bar;
        double start;
        double length;
    };
    const StartCase starts[] = {{1, 0.0, 4.0}, {2, 4.0, 2.0}, {3, 6.0, 3.0}, {5, 12.0, 3.0}, {6, 15.0, 3.0},
                                {0, -4.0, 4.0}, {-2, -12.0, 4.0}, {9, 24.0, 3.0}};
    for (const StartCase& c : starts) {
        const HostBar b = t->barStart(c.bar);
        EXPECT_DOUBLE_EQ(b.start, c.start) << c.bar;
        EXPECT_DOUBLE_EQ(b.length, c.length) << c.bar;
        // Converting a bar to its start and back has to give the same number, also for bars before
        // the first entry and for those cut short.
        EXPECT_EQ(t->barAt(b.start).number, c.bar) << c.bar;
    }
}

TEST(HostMeterTable, FarApartEntriesKeepBarNumbersInRange)
{
    // 1e15 quarters are 2.5e14 bars of 4/4, far beyond a 32-bit bar number. The numbers must stop
    // at a limit rather than wrap, which would make a later entry smaller than the one before it.
    const auto t = meterTable({{0.0, 4, 4}, {1e15, 3, 4}, {1e300, 4, 4}});
    ASSERT_EQ(t->entries.size(), 3u);
    for (std::size_t i = 1; i < t->barNumbers.size(); ++i)
        EXPECT_GE(t->barNumbers[i], t->barNumbers[i - 1]);
    EXPECT_EQ(t->barAt(0.0).number, 1);
}

TEST(HostTimeMap, TheExportSeesTheSameTempoMeterAndBars)
{
    const auto m = HostTimeMap::fromMusicalContext({{0.0, 0.0}, {2.0, 4.0}, {3.0, 7.0}}, {{4, 4, 0.0}, {3, 4, 8.0}}, 48000.0);
    ASSERT_NE(m, nullptr);
    const auto e = exportTimeMapOf(*m);
    const auto s = allSegments(*m);
    ASSERT_EQ(e->segments.size(), s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Export starts are whole samples, while the map keeps them as doubles.
        EXPECT_EQ(e->segments[i].start, static_cast<std::int64_t>(std::llround(s[i].start)));
        EXPECT_EQ(e->segments[i].ppq, s[i].ppq);
        EXPECT_EQ(e->segments[i].bpm, s[i].bpm);
    }
    ASSERT_EQ(e->meters.size(), m->meters->entries.size());
    EXPECT_EQ(e->meters.back().numerator, 3);
    EXPECT_EQ(e->meters.back().ppq, 8.0);
    EXPECT_EQ(e->origin, m->meters->origin);
    EXPECT_EQ(e->fingerprint, m->fingerprint);
    EXPECT_EQ(e->sampleRate, 48000.0);
    // The positions cover both measured segments, the boundary at 96000 and, with 500000, the
    // stretch after the last entry at sample 144000.
    for (const std::int64_t x : {0LL, 48000LL, 96000LL, 120000LL, 500000LL})
        EXPECT_NEAR(e->beatAtSample(x), m->ppqAtSample(static_cast<double>(x)), 1e-9) << x;
}
