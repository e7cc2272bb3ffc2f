// Sample choice: the three generators against references written from their
// formulas, hand alternation, round robin without repeats, band choice by level,
// window and zones, the input curve, and tables that offer nothing.
#include "audio/detect/SampleChoice.h"
#include "TableSynth.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace kv6::detect {
namespace {

using test::makeTable;

// pcg32_srandom_r(initstate, initseq) of the reference implementation.
RoundRobinState pcgSeeded(std::uint64_t initState, std::uint64_t initSeq)
{
    RoundRobinState s;
    s.generatorKind = 0;
    const std::uint64_t inc = (initSeq << 1u) | 1u;
    std::uint64_t state = 0;
    state = state * kPcgMultiplier + inc;
    state += initState;
    state = state * kPcgMultiplier + inc;
    s.generatorState = state;
    s.generatorIncrement = static_cast<std::int64_t>(inc);
    return s;
}

TEST(SampleChoice, GeneratorsFollowTheirReferences)
{
    // Minimal standard: std::minstd_rand0 is 16807 modulo 2^31 - 1.
    for (const std::uint64_t seed : {1ull, 42ull, 2147483646ull}) {
        std::minstd_rand0 ref(static_cast<std::uint_fast32_t>(seed));
        RoundRobinState once;
        once.generatorKind = 2;
        once.generatorState = seed;
        RoundRobinState twice = once;
        twice.generatorKind = 1;
        std::minstd_rand0 ref2(static_cast<std::uint_fast32_t>(seed));
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(nextRandom(once), ref()) << seed << " draw " << i;
            ref2();
            ASSERT_EQ(nextRandom(twice), ref2()) << seed << " draw " << i;
        }
    }
    // PCG32 (XSH-RR) of the reference demo, seeded (42, 54); the choice uses the top 31 bits.
    RoundRobinState pcg = pcgSeeded(42, 54);
    for (const std::uint32_t expected : {0xa15c02b7u, 0x7b47f409u, 0xba1d3330u, 0x83d2f293u, 0xbfa4784bu, 0xcbed606eu})
        EXPECT_EQ(nextRandom(pcg), expected >> 1);
}

LaneChoiceSettings defaults()
{
    LaneChoiceSettings s;
    s.handAlternate = 1;
    s.roundRobin = 1;
    s.alwaysOn = 1;
    s.handTimingMs = 670.0f;
    s.sampleRate = 44100;
    s.levelLo = -1.0f;
    s.levelHi = -1.0f;
    return s;
}

TEST(SampleChoice, QuickHitsAlternateHandsBetweenTheHalvesOfTheBand)
{
    const SelectionTable t = makeTable({1.0f}, {{{1, 1}, {11, 12, 13, 14}}});
    for (const std::uint64_t seed : {1ull, 7ull, 99ull, 12345ull}) {
        SCOPED_TRACE(seed);
        RoundRobinState s = pcgSeeded(seed, 3);
        s.elapsed = kMaxElapsed;  // after a pause
        SampleChoice c;
        chooseSample(c, t, defaults(), s, 1, 0.8f);
        EXPECT_EQ(c.hand, 1);
        EXPECT_EQ(c.quickHit, 0u);
        EXPECT_EQ(s.elapsed, 0);
        const std::set<std::int32_t> firstHalf {11, 12}, secondHalf {13, 14};
        for (const int expectedHand : {2, 1, 2, 1}) {
            s.elapsed += 4410;  // 100 ms later
            chooseSample(c, t, defaults(), s, 1, 0.8f);
            EXPECT_EQ(c.hand, expectedHand);
            EXPECT_EQ(c.quickHit, 1u);
            EXPECT_EQ((expectedHand == 1 ? firstHalf : secondHalf).count(c.sample), 1u) << c.sample;
            EXPECT_EQ(c.position, c.sample - 10);
            EXPECT_EQ(s.chosenSample, c.sample);
            EXPECT_EQ(s.chosenPosition, c.position);
        }
        // 670 ms is no longer quick.
        s.elapsed = 29547;
        chooseSample(c, t, defaults(), s, 1, 0.8f);
        EXPECT_EQ(c.hand, 1);
        EXPECT_EQ(c.quickHit, 0u);
    }
    // Without alternation (settings or instrument), every hit is hand 1 and uses the whole band.
    LaneChoiceSettings off = defaults();
    off.handAlternate = 0;
    RoundRobinState s = pcgSeeded(5, 5);
    SampleChoice c;
    chooseSample(c, t, off, s, 1, 0.8f);
    chooseSample(c, t, off, s, 1, 0.8f);
    EXPECT_EQ(c.hand, 1);
    EXPECT_EQ(c.quickHit, 0u);
}

TEST(SampleChoice, RoundRobinNeverRepeatsUnlessTenDrawsHitTheSameSample)
{
    const SelectionTable one = makeTable({1.0f}, {{{1, 1}, {7}}});
    RoundRobinState s = pcgSeeded(3, 9);
    SampleChoice c;
    const std::uint64_t before = s.generatorState;
    for (int i = 0; i < 5; ++i) {
        s.elapsed = 100;  // quick: still one sample, no halves, no draw
        chooseSample(c, one, defaults(), s, 1, 0.5f);
        EXPECT_EQ(c.sample, 7);
        EXPECT_EQ(c.position, 1);
    }
    EXPECT_EQ(s.generatorState, before);

    const SelectionTable two = makeTable({1.0f}, {{{1, 1}, {1, 2}}});
    for (const std::uint8_t kind : {0, 1, 2}) {
        RoundRobinState r = pcgSeeded(11, 4);
        r.generatorKind = kind;
        if (kind != 0)
            r.generatorState = 48271;
        std::int32_t previous = 0;
        int repeats = 0;
        for (int i = 0; i < 2000; ++i) {
            r.elapsed = kMaxElapsed;
            RoundRobinState probe = r;
            chooseSample(c, two, defaults(), r, 1, 0.5f);
            int draws = 0;
            while (probe.generatorState != r.generatorState && draws < 20) {
                nextRandom(probe);
                ++draws;
            }
            ASSERT_GE(draws, 1);
            if (c.sample == previous) {
                EXPECT_EQ(draws, kMaxDraws) << "a repeat only after ten draws";
                ++repeats;
            } else {
                EXPECT_LE(draws, kMaxDraws);
            }
            EXPECT_EQ(r.lastSample, c.sample);
            previous = c.sample;
        }
        EXPECT_LE(repeats, 10) << int(kind);  // about 2000 / 1024
    }
}

TEST(SampleChoice, BandsFollowTheCurvedLevelWindowAndZones)
{
    // Bands at 0.2, 0.5 and 0.9, every one with samples in column 1 (ids 100 x band).
    SelectionTable t = makeTable({0.2f, 0.5f, 0.9f}, {{{1, 1}, {100}}, {{2, 1}, {200}}, {{3, 1}, {300}}});
    auto band = [&](const LaneChoiceSettings& s, float level) {
        RoundRobinState r;
        SampleChoice c;
        chooseSample(c, t, s, r, 1, level);
        return c;
    };
    LaneChoiceSettings s = defaults();
    EXPECT_EQ(band(s, 0.1f).band, 1);
    EXPECT_EQ(band(s, 0.45f).band, 2);
    EXPECT_EQ(band(s, 0.8f).band, 3);
    EXPECT_EQ(band(s, 0.8f).sample, 300);
    s.curvePower = 2.0f;  // 0.8 squared is 0.64: band 2
    EXPECT_EQ(band(s, 0.8f).band, 2);
    s.curvePower = -1.0f;

    // The input range: inputHi below 4/127 counts as 4/127.
    s.inputLo = 0.0f;
    s.inputHi = 0.01f;
    EXPECT_EQ(band(s, 2.0f / 127.0f).band, 2);  // v = 0.5
    // inputLo above inputHi - 4/127 is pulled down to it: v = (0.912 - 0.8885) / 0.0315 = 0.75
    // (it would be 0.6, band 2, if it were not).
    s.inputLo = 0.9f;
    s.inputHi = 0.92f;
    EXPECT_EQ(band(s, 0.912f).band, 3);

    // Full window: only bands inside it count. A narrower window needs zones.
    s = defaults();
    s.levelLo = 0.0f;
    s.levelHi = 1.0f;
    EXPECT_EQ(band(s, 0.45f).band, 2);
    s.levelLo = 0.3f;
    const SampleChoice none = band(s, 0.45f);
    EXPECT_EQ(none.sample, 0);
    EXPECT_EQ(none.position, 0);
    EXPECT_EQ(none.band, 1);

    test::setZones(t, 1, {{1, 0.2f}, {2, 0.5f}, {3, 0.9f}});  // boundaries 0.35 and 0.7
    s.levelLo = 0.4f;
    s.levelHi = 1.0f;
    EXPECT_EQ(band(s, 0.1f).band, 2);  // zone 1 is below the window
    EXPECT_EQ(band(s, 0.95f).band, 3);
    s.levelHi = 0.5f;
    EXPECT_EQ(band(s, 0.95f).band, 2);  // zone 3 is above it
    EXPECT_EQ(band(s, 0.95f).sample, 200);
    // A column without zones gives no sample.
    SelectionTable noZones = t;
    test::setZones(noZones, 1, {});
    RoundRobinState r;
    SampleChoice c;
    chooseSample(c, noZones, s, r, 1, 0.5f);
    EXPECT_EQ(c.sample, 0);
}

TEST(SampleChoice, ABandExactlyOneAwayIsTakenOnlyThroughACurve)
{
    // Band 1 (level 0.5) has no samples for column 1; band 2 sits at level 1.
    const SelectionTable t = makeTable({0.5f, 1.0f}, {{{1, 2}, {10}}, {{2, 1}, {20}}});
    LaneChoiceSettings s = defaults();
    s.roundRobin = 0;
    s.inputLo = 0.2f;
    RoundRobinState r;
    SampleChoice c;
    chooseSample(c, t, s, r, 1, 0.0f);
    EXPECT_EQ(c.band, 2);
    EXPECT_EQ(c.sample, 20);
    s.inputLo = 0.0f;  // the identity: distance 1 does not count, band 1 has nothing
    chooseSample(c, t, s, r, 1, 0.0f);
    EXPECT_EQ(c.band, 1);
    EXPECT_EQ(c.sample, 0);
}

TEST(SampleChoice, TablesThatOfferNothingGiveNoSample)
{
    RoundRobinState r;
    SampleChoice c;
    SelectionTable empty;
    chooseSample(c, empty, defaults(), r, 1, 0.5f);
    EXPECT_EQ(c.sample, 0);
    SelectionTable broken = test::makeTable({0.5f, 1.0f}, {{{1, 1}, {1}}});
    broken.index.resize(5);  // shorter than the bands need
    broken.bandLevels.resize(1);
    for (std::uint32_t column : {0u, 1u, 16u, 17u, 1000u}) {
        chooseSample(c, broken, defaults(), r, column, 0.9f);
        EXPECT_GE(c.band, 1);
        EXPECT_LE(c.band, 2);
    }
    LaneChoiceSettings noRobin = defaults();
    noRobin.roundRobin = 0;
    chooseSample(c, broken, noRobin, r, 3, 0.9f);
    EXPECT_EQ(c.sample, 0);
}

}  // namespace
}  // namespace kv6::detect
