/*
 * Pins the numbers that engine setup derives from the sample rate, block size and seeds: lengths,
 * ring capacities, random streams and filter coefficients. Expected values are mostly literals
 * worked out from the formulas, so a change in rounding, clamping or fallback shows up as a wrong
 * number. The sample rate table runs through a parameterised fixture, once per row. The other
 * tests call the functions directly and share no state.
 */
#include "audio/engine/EngineDerived.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

namespace kv6::render {
namespace {

// One row of expected values for a sample rate. At 44100 the look-ahead is 80 ms, 3528 samples,
// and 5 ms is 220.5 samples, cut to 220.
struct RateCase {
    float rate;
    std::int64_t lookAhead;
    std::int32_t fiveMs;
    std::int32_t oneMs;
    std::uint64_t laneRing;    // power of two >= lookAhead + 1
    std::uint64_t engineRing;  // power of two >= lookAhead + 65
    std::int32_t historyRows;
    std::uint32_t divisor;
    std::int64_t msScale;
};

class DerivedAtRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(DerivedAtRate, MatchesTheTable)
{
    const RateCase& c = GetParam();
    const EngineDerived d = deriveEngineValues(c.rate, 512, 1);
    EXPECT_EQ(d.lookAhead, c.lookAhead);
    EXPECT_EQ(d.fiveMs, c.fiveMs);
    EXPECT_EQ(d.fiveMsB, c.fiveMs);
    EXPECT_EQ(d.oneMs, c.oneMs);
    // Capacity is asked for the delay plus one, so that a full look-ahead and the current sample
    // both fit: 3529 rounds up to 4096. The engine rings delay by 64 more, hence 65 below.
    EXPECT_EQ(powerOfTwoCapacity(static_cast<std::uint64_t>(d.lookAhead) + 1), c.laneRing);
    EXPECT_EQ(powerOfTwoCapacity(static_cast<std::uint64_t>(d.lookAhead) + 65), c.engineRing);
    EXPECT_EQ(blockHistoryRows(d.usableRate), c.historyRows);
    EXPECT_EQ(d.analysisDivisor, c.divisor);
    EXPECT_EQ(d.msScale, c.msScale);
    EXPECT_DOUBLE_EQ(d.rateRatio, c.rate / 44100.0);
    EXPECT_FLOAT_EQ(d.piOverRate, std::numbers::pi_v<float> / c.rate);
}

// The name generator casts the rate to an integer because a test name may hold only letters,
// digits and underscores, and the text of a float would bring in a decimal point.
INSTANTIATE_TEST_SUITE_P(Rates, DerivedAtRate,
                         ::testing::Values(RateCase{44100.0f, 3528, 220, 44, 4096, 4096, 52, 1, 1001},
                                           RateCase{48000.0f, 3840, 240, 48, 4096, 4096, 57, 1, 1089},
                                           RateCase{96000.0f, 7680, 480, 96, 8192, 8192, 113, 2, 2177},
                                           RateCase{192000.0f, 15360, 960, 192, 16384, 16384, 225, 4, 4354},
                                           RateCase{384000.0f, 30720, 1920, 384, 32768, 32768, 450, 8, 8708}),
                         [](const auto& p) { return "Hz" + std::to_string(static_cast<int>(p.param.rate)); });

// The look-ahead and the 5 ms length use the rate as given, so zero yields 0 and the floor of 1.
// The 1 ms length and the ratio use the replacement rate, so they match the 44100 row.
TEST(EngineDerived, UnusableRateFallsBackWhereTheFormulasSaySo)
{
    const EngineDerived d = deriveEngineValues(0.0f, 512, 1);
    EXPECT_EQ(d.lookAhead, 0);
    EXPECT_EQ(d.fiveMs, 1);  // at least one sample
    EXPECT_DOUBLE_EQ(d.usableRate, 44100.0);
    EXPECT_EQ(d.oneMs, 44);
    EXPECT_DOUBLE_EQ(d.rateRatio, 1.0);
}

// The divisor doubles until the reduced rate is no more than 50 kHz: 100001 / 2 is 50000.5, still
// too high, so it becomes 4. The last argument picks how the flag is read: 3 has bit 0 set but is
// not equal to 1, so the two readings part there.
TEST(EngineDerived, AnalysisDivisorFollowsItsFlag)
{
    EXPECT_EQ(analysisDivisor(96000.0f, 0, false), 1u);
    EXPECT_EQ(analysisDivisor(96000.0f, 3, false), 2u);  // bit 0 is what the rebuild tests
    EXPECT_EQ(analysisDivisor(96000.0f, 3, true), 1u);   // the front end wants exactly 1
    EXPECT_EQ(analysisDivisor(96000.0f, 1, true), 2u);
    EXPECT_EQ(analysisDivisor(50000.0f, 1, false), 1u);  // not above 50 kHz
    EXPECT_EQ(analysisDivisor(100000.0f, 1, false), 2u);  // halved is exactly 50 kHz
    EXPECT_EQ(analysisDivisor(100001.0f, 1, false), 4u);
}

// The step doubles while the block would need more than 1022 steps. 65536 / 44 is about 1489, so
// 44 becomes 88; exactly 1022 steps still pass, 1023 do not. For 1 << 20 a step of 1024 leaves
// 1024 steps, two too many, so it ends at 2048.
TEST(EngineDerived, DecimatorStepKeepsABlockWithin1022Steps)
{
    EXPECT_EQ(decimatorStep(44, 4096), 44);
    EXPECT_EQ(decimatorStep(44, 65536), 88);
    EXPECT_EQ(decimatorStep(44, 44 * 1022), 44);
    EXPECT_EQ(decimatorStep(44, 44 * 1023), 88);
    EXPECT_EQ(decimatorStep(1, 1 << 20), 2048);
}

// The two staggers interleave as twelve points 4096 / 12 apart, each cut to a multiple of 64. Lane
// 1 holds points 2 and 3: 682.7 becomes 640, and 1024 stays.
TEST(EngineDerived, StaggersSpreadTheSixLanes)
{
    const std::int32_t a[6] = {0, 640, 1344, 2048, 2688, 3392};
    const std::int32_t b[6] = {320, 1024, 1664, 2368, 3072, 3712};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(staggerA(k), a[k]) << k;
        EXPECT_EQ(staggerB(k), b[k]) << k;
        EXPECT_EQ(staggerA(k) % 64, 0);
        EXPECT_LT(staggerB(k), 4096);
    }
}

// Sequence 0 gives increment 1, and the state is (1 + 1) times the multiplier plus 1. If the
// seeding changed, the defaults of RandomStream would have to change with it.
TEST(EngineDerived, SeedOneGivesTheExplicitDefaultStream)
{
    const RandomStream s = seedRandomStream(1, 0);
    EXPECT_EQ(s.state, 0xb0a3e85a992afe5bull);
    EXPECT_EQ(s.increment, 1u);
    EXPECT_EQ(s, RandomStream{});  // the config's explicit values are this very stream
}

TEST(EngineDerived, LaneAndLayerStreams)
{
    // Expected states from the PCG32 reference seeding, pcg32_srandom_r(seed,
    // sequence), worked out apart from this code: lane k is (7, k), and layer 5
    // of lane 2 with base seed 1 is (laneSeed 34, sequence 101 + 5).
    struct LaneRow {
        int lane;
        std::uint64_t state;
        std::uint64_t increment;
        std::uint64_t seed;
    };
    static constexpr LaneRow lanes[] = {
        {0, 0xc28fa16a64abf969ull, 1, 218}, {1, 0x733389c4fdd6f7c5ull, 3, 219}, {2, 0x23d7721f9701f621ull, 5, 220},
        {3, 0xd47b5a7a302cf47dull, 7, 221}, {4, 0x851f42d4c957f2d9ull, 9, 222}, {5, 0x35c32b2f6282f135ull, 11, 223},
    };
    EngineConfig config;
    config.baseSeed = 7;
    // The state is (seed + increment) x multiplier + increment, modulo 2^64; lane 0 has increment
    // 1, so (7 + 1) x multiplier + 1. The lane seed is a separate value, 31 x base + lane + 1,
    // which gives 7 x 31 + 0 + 1 = 218.
    for (const LaneRow& r : lanes) {
        const RandomStream lane = laneRandomStream(config, r.lane);
        EXPECT_EQ(lane.state, r.state) << r.lane;
        EXPECT_EQ(lane.increment, r.increment) << r.lane;
        EXPECT_EQ(laneSeed(7, r.lane), r.seed) << r.lane;
    }
    const RandomStream layer = layerRandomStream(1, 2, 5);
    EXPECT_EQ(layer.state, 0x371297b4e43db540ull);
    EXPECT_EQ(layer.increment, 213u);

    // With explicit state switched on, the config's words come back unchanged and neither the base
    // seed nor the lane number counts: lane 3 would otherwise have increment 7.
    config.explicitRandomState = 1;
    config.rngState = 42;
    config.rngIncrement = 9;
    config.spareNormalFlag = 1;
    const RandomStream explicitStream = laneRandomStream(config, 3);
    EXPECT_EQ(explicitStream.state, 42u);
    EXPECT_EQ(explicitStream.increment, 9u);
    EXPECT_EQ(explicitStream.spareNormal, 1);
    EXPECT_EQ(pcgStep(1, 1), kPcgMultiplier + 1);
}

TEST(EngineDerived, PowerOfTwoCapacityIsAtLeastTwo)
{
    EXPECT_EQ(powerOfTwoCapacity(0), 2u);
    EXPECT_EQ(powerOfTwoCapacity(1), 2u);
    EXPECT_EQ(powerOfTwoCapacity(2), 2u);
    EXPECT_EQ(powerOfTwoCapacity(3), 4u);
    EXPECT_EQ(powerOfTwoCapacity(4096), 4096u);
    EXPECT_EQ(powerOfTwoCapacity(4097), 8192u);
}

// Preparing again starts from the base length, not from the last result: 6000 x 96000 / 44100 is
// 13061.2, cut to 13061, and a quarter of that is cut to 3265. It also clears the running sum and
// sets the index back to -1.
TEST(EngineDerived, TimingRecordScalesItsBaseLength)
{
    TimingRecord r;
    r.runningSum = 5.0;
    r.index = 3;
    prepareTimingRecord(r, 44100.0, 1.0);
    EXPECT_EQ(r.length, 6000);
    EXPECT_EQ(r.quarter, 1500);
    EXPECT_EQ(r.runningSum, 0.0);
    EXPECT_EQ(r.index, -1);
    prepareTimingRecord(r, 96000.0, 96000.0 / 44100.0);
    EXPECT_EQ(r.length, 13061);
    EXPECT_EQ(r.quarter, 3265);
    // One sample scaled to 8000 Hz is about 0.18, so both the length and its quarter meet their
    // floor of 1.
    r.duration = 0;  // treated as 1
    r.fraction = 0.256f;
    prepareTimingRecord(r, 8000.0, 8000.0 / 44100.0);
    EXPECT_EQ(r.length, 1);
    EXPECT_EQ(r.quarter, 1);
    EXPECT_EQ(r.percent, 26);
}

TEST(EngineDerived, HistoryAndRampLengths)
{
    // Look-ahead and block are divided by the divisor, but the 4864 extra entries are not.
    EXPECT_EQ(decimatedHistoryLength(3528, 512, 1), 3528u + 512u + 4864u);
    EXPECT_EQ(decimatedHistoryLength(7680, 1000, 2), 3840u + 500u + 4864u);
    EXPECT_EQ(tenMsRamp(44100.0f), 441);
    // A zero rate meets the floor of one sample here; it is not replaced by 44100, which would
    // give 441.
    EXPECT_EQ(tenMsRamp(0.0f), 1);
    EXPECT_EQ(msToSamplesAtLeastOne(5.0f, 44100.0f), 221);  // 220.5 rounds away from zero
    EXPECT_EQ(msToSamplesAtLeastOne(0.0f, 44100.0f), 1);
}

// Both lengths come from the rate after division: 2.5 ms and 20 ms. At 96000 with divisor 2 that
// is 48000, so 120 and 960.
TEST(EngineDerived, HitMeasureTiming)
{
    const HitMeasureTiming a = hitMeasureTiming(44100.0f, 1);
    EXPECT_EQ(a.frame, 110);
    EXPECT_EQ(a.window, 882);
    const HitMeasureTiming b = hitMeasureTiming(96000.0f, 2);
    EXPECT_DOUBLE_EQ(b.rate, 48000.0);
    EXPECT_EQ(b.frame, 120);
    EXPECT_EQ(b.window, 960);
    EXPECT_DOUBLE_EQ(hitMeasureTiming(0.0f, 1).rate, 44100.0);
}

TEST(EngineDerived, FrontEndSizes)
{
    const FrontEndSizes s = frontEndSizes(44100, 512, 1);
    EXPECT_EQ(s.preRoll, 3617);   // ceil(3616.2)
    // Each part is rounded up by itself; rounding up the sum, 12744.9, would give 12745.
    EXPECT_EQ(s.window, 12746);   // 3617 + ceil(9128.7)
    EXPECT_EQ(s.frameLength, 512 + 2304 + 3617);
    EXPECT_EQ(s.sampleFloats, 6u * s.frameLength);
    EXPECT_EQ(s.featureAEntries, 96u * 12746);
    EXPECT_EQ(s.featureBEntries, 32u * 12746);

    // The rate is held between 8000 and 768000, and a block or divisor of 0 counts as 1. The
    // pre-roll uses the clamped rate: 82 ms at 8000 Hz is 656.
    EXPECT_EQ(frontEndSizes(1000, 0, 0).clampedRate, 8000);
    EXPECT_EQ(frontEndSizes(1000, 0, 0).frameLength, 1 + 2304 + 656);
    EXPECT_EQ(frontEndSizes(2000000, 64, 8).clampedRate, 768000);
    EXPECT_EQ(frontEndSizes(192000, 64, 4).frameLength, 64 + 4 * 2304 + 15744);
}

TEST(EngineDerived, AnalysisChannelsClamp)
{
    EXPECT_EQ(clampAnalysisChannels(0), 1);
    EXPECT_EQ(clampAnalysisChannels(-3), 1);
    EXPECT_EQ(clampAnalysisChannels(100), 64);
    EXPECT_EQ(clampAnalysisChannels(17), 17);
}

// Evaluates the section's transfer function on the unit circle at w radians per sample. The
// leading denominator coefficient is taken as 1, so c must already be normalised.
std::complex<double> response(const BiquadCoeffs& c, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

TEST(EngineDerived, AnalysisLowPassIsTheCookbookSection)
{
    const BiquadCoeffs c = analysisLowPass();
    EXPECT_NEAR(std::abs(response(c, 0.0)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(response(c, std::numbers::pi)), 0.0, 1e-12);
    // These two ratios put a double zero at half the sample rate, which is why the gain there
    // vanishes.
    EXPECT_DOUBLE_EQ(c.b0, c.b2);
    EXPECT_DOUBLE_EQ(c.b1, 2.0 * c.b0);
    // At the corner a cookbook low-pass has gain Q = sin(w0) / (2 alpha), with
    // alpha from the 1.5-octave bandwidth form.
    const double w0 = 2.0 * std::numbers::pi * 7500.0 / 44100.0;
    const double alpha = std::sin(w0) * std::sinh(std::numbers::ln2 / 2.0 * 1.5 * w0 / std::sin(w0));
    EXPECT_NEAR(std::abs(response(c, w0)), std::sin(w0) / (2.0 * alpha), 1e-9);
    // Poles inside the unit circle.
    EXPECT_LT(std::abs(c.a2), 1.0);
}

}  // namespace
}  // namespace kv6::render
