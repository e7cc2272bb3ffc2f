/*
 * Pins the small value functions behind the MIDI page's readouts: the tempo shown, the detection
 * rate, the change token, the packed last-hit word and the song data for the tom ranges. The first
 * three are run through rows of inputs and expected results, with many rows sitting on or just
 * beside a limit. The song tests hand in a fit function, a counting or canned one or the real
 * fitter, so they can see whether it is asked and what it is given. The tests share no mutable
 * state and can run in any order.
 */
#include "ui/midiview/MidiWords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv6::ui::midiview {
namespace {

// NaN compares false with everything, so a plain clamp can let it through. It appears in the rows
// as an input and not as an expected value, where EXPECT_EQ could not match it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MidiWords, ShownTempoFollowsTheHostOrTheStandaloneTempoWithinTheLimits)
{
    // The test for a missing tempo has to come before the clamp to 20..300: a host tempo of 0 or
    // -5 gives 120, while 19.5 is a real tempo and is raised to 20.
    struct Case {
        bool standalone;
        double standaloneBpm, hostBpm, expected;
    } cases[] = {
        {false, 99.0, 0.0, 120.0},    // a host that reports no tempo
        {false, 99.0, -5.0, 120.0},
        {false, 99.0, 400.0, 300.0},
        {false, 99.0, 300.0, 300.0},  {false, 99.0, 300.5, 300.0}, {false, 99.0, 299.5, 299.5},
        {false, 99.0, 20.0, 20.0},    {false, 99.0, 19.5, 20.0},   {false, 99.0, 20.5, 20.5},
        {false, 99.0, kNaN, 120.0},
        {true, 10.0, 140.0, 20.0},    // the standalone tempo, whatever the host says
        {true, kNaN, 140.0, 120.0},   {true, 400.0, 0.0, 300.0},   {true, 121.0, 0.0, 121.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownTempo(c.standalone, c.standaloneBpm, c.hostBpm), c.expected)
            << c.standalone << " " << c.standaloneBpm << " " << c.hostBpm;
}

TEST(MidiWords, DetectionRateDividesTheDecimatedRates)
{
    // The decimated rows fit the smallest power-of-two divisor that brings the rate to 50000 or
    // less: 100000 / 2 = 50000 stays, but 100001 / 2 is still above, so it is divided by 4 to
    // 25000.25. Without decimation 96000 passes unchanged, and a rate of 0 or below falls back to
    // 48000.
    struct Case {
        double rate;
        bool decimating;
        double decimatorRate, expected;
    } cases[] = {
        {96000.0, true, 96000.0, 48000.0},   {192000.0, true, 192000.0, 48000.0},
        {44100.0, true, 44100.0, 44100.0},   {0.0, true, 0.0, 48000.0},
        {-1.0, false, 0.0, 48000.0},         {96000.0, false, 96000.0, 96000.0},
        {50000.0, true, 50000.0, 50000.0},   {50001.0, true, 50001.0, 25000.5},
        {100000.0, true, 100000.0, 50000.0}, {100001.0, true, 100001.0, 25000.25},
        {200000.0, true, 200000.0, 50000.0}, {384000.0, true, 384000.0, 48000.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(detectionRate(c.rate, c.decimating, c.decimatorRate), c.expected) << c.rate;
}

TEST(MidiWords, ChangeTokenMixesTheGenerationWithTheSourceKey)
{
    EXPECT_EQ(changeToken(0, 0), 0u);
    EXPECT_EQ(changeToken(1, 0), 0x9E3779B9u);
    EXPECT_EQ(changeToken(2, 0), 0x3C6EF372u);  // wraps at 32 bits
    // The key is mixed in by exclusive or: its low word 1 clears the last bit of 0x9E3779B9 and
    // gives ...B8, where an addition would give ...BA.
    EXPECT_EQ(changeToken(1, 0x1234567800000001LL), 0x9E3779B8u);  // the key's low 32 bits only
    EXPECT_EQ(changeToken(0, -1), 0xFFFFFFFFu);
}

TEST(MidiWords, LastHitWordDecodes)
{
    // Serial 5, articulation 3, from the splits, detected 2.
    const LastArticulationInfo a = decodeLastHit((5u << 8) | 0x80u | 0x40u | (2u << 3) | 3u, 140.0f);
    // The word is 0x5D3: bits 0 to 2 hold the articulation, 3 to 5 the detected one, bit 6 says
    // that one is valid, bit 7 marks the splits and the serial starts at bit 8. The measure
    // travels beside the word, not in it.
    EXPECT_EQ(a, (LastArticulationInfo{5, 3, true, 140.0f, 2}));
    const LastArticulationInfo b = decodeLastHit((0xFFFFFFu << 8) | (7u << 3) | 7u, 0.25f);
    EXPECT_EQ(b, (LastArticulationInfo{0xFFFFFF, 7, false, 0.25f, -1}));  // bit 6 clear: nothing detected
    const LastArticulationInfo none = noLastHit();
    EXPECT_EQ(none.measure, -1.0f);
    EXPECT_EQ(none.detected, -1);
    EXPECT_EQ(none.serial, 0);
}

// A successful fit with fixed numbers, so a test can recognise its splits in the song.
detect::TomSplitFit fitOf(int groups, float a, float b, float c)
{
    detect::TomSplitFit f;
    f.ok = 1;
    f.clusterCount = groups;
    f.splitsHz = {a, b, c};
    return f;
}

TEST(TomRangesSong, OffOrLiveGivesAnEmptySongWithTheDefaultSplits)
{
    // The records are not empty, so the empty lists below come from the switches. The fit's 1, 2,
    // 3 would show in the splits if it were used, and the counter proves it is not called at all.
    const std::vector<detect::TomPitch> records{{1000, 100.0f}, {2000, 200.0f}};
    int fits = 0;
    const auto fit = [&](const std::vector<float>&) { ++fits; return fitOf(2, 1, 2, 3); };
    for (const auto& [splits, live] : {std::pair{true, true}, std::pair{false, false}}) {
        const tomranges::Song s = tomRangesSong(splits, live, records, fit);
        EXPECT_TRUE(s.pitches.empty());
        EXPECT_TRUE(s.positions.empty());
        EXPECT_FALSE(s.fitValid);
        EXPECT_EQ(s.fitGroups, 0);
        EXPECT_EQ(s.liveMode, live);
        EXPECT_EQ(s.splitsEnabled, splits);
        EXPECT_EQ(s.splits[0], 115.0f);
        EXPECT_EQ(s.splits[1], 155.0f);
        EXPECT_EQ(s.splits[2], 210.0f);
    }
    EXPECT_EQ(fits, 0);
}

TEST(TomRangesSong, PositionsSpanTheSongAndTheFitPassesThrough)
{
    const auto fit = [](const std::vector<float>& p) {
        EXPECT_EQ(p, (std::vector<float>{90.0f, 150.0f, 250.0f}));
        return fitOf(3, 100.0f, 180.0f, 260.0f);
    };
    // A position is the record's share of the span between first and last: (2000 - 1000) / (3000 -
    // 1000) = 0.5.
    const tomranges::Song s = tomRangesSong(true, false, {{1000, 90.0f}, {2000, 150.0f}, {3000, 250.0f}}, fit);
    EXPECT_EQ(s.positions, (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(s.pitches, (std::vector<float>{90.0f, 150.0f, 250.0f}));
    EXPECT_TRUE(s.fitValid);
    EXPECT_EQ(s.fitGroups, 3);
    EXPECT_EQ(s.splits[2], 260.0f);

    // A single record has no span to divide by, so it sits in the middle, and a null fit is
    // accepted here.
    const tomranges::Song one = tomRangesSong(true, false, {{12345, 120.0f}}, nullptr);
    EXPECT_EQ(one.positions, (std::vector<float>{0.5f}));
}

TEST(TomRangesSong, AFitWithoutResultStillFillsTheLists)
{
    // The real fitter, given two pitches outside its range, finds no groups. The song then keeps
    // the default splits but still lists both pitches.
    const auto real = [](const std::vector<float>& p) {
        detect::TomSplitFit f;
        detect::fitTomSplits(f, p.data(), p.size());
        return f;
    };
    const tomranges::Song s = tomRangesSong(true, false, {{10, 5000.0f}, {20, 6000.0f}}, real);  // outside 68..320 Hz
    EXPECT_FALSE(s.fitValid);
    EXPECT_EQ(s.fitGroups, 0);
    EXPECT_EQ(s.splits[0], 115.0f);
    EXPECT_EQ(s.pitches.size(), 2u);
    EXPECT_EQ(s.positions, (std::vector<float>{0.0f, 1.0f}));
}

}  // namespace
}  // namespace kv6::ui::midiview
