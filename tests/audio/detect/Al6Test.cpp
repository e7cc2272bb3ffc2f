// The detector configuration's preparation: decimation, analysis rate, hop,
// rate class, window and band filters per input rate; refused keys and the
// memory budget; copies that share plans but not buffers.
#include "audio/detect/Al6.h"
#include "audio/detect/HitMatching.h"
#include "KitSynth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

namespace kv6::detect {
namespace {

// One input rate and decimate switch, followed by the values init must derive from them.
struct RateCase {
    float rate;
    std::uint8_t decimate;
    std::int32_t decimation;
    std::uint32_t analysisRate;
    std::uint32_t hop;
    std::uint32_t rateClass;
};

TEST(Al6Init, DecimationRateHopAndRateClassFollowTheInputRate)
{
    // With the switch on, the factor brings 88.2 kHz and above down to 44.1 or 48 kHz, but it
    // stops at 8, so 768 kHz still ends at 96 kHz. Hop and rate class follow the analysis rate,
    // not the input rate: 96 kHz decimated by 2 gets the same 512 and 2 as plain 48 kHz.
    const RateCase cases[] = {
        {44100.0f, 1, 1, 44100, 512, 1},
        {48000.0f, 1, 1, 48000, 512, 2},
        {50000.0f, 1, 1, 50000, 1024, 1},  // 50 kHz is not decimated; an unlisted rate keeps rate class 1
        {88200.0f, 0, 1, 88200, 1024, 3},
        {88200.0f, 1, 2, 44100, 512, 1},
        {96000.0f, 1, 2, 48000, 512, 2},
        {96000.0f, 0, 1, 96000, 1024, 4},
        {192000.0f, 1, 4, 48000, 512, 2},
        {192000.0f, 0, 1, 192000, 2048, 1},
        {384000.0f, 1, 8, 48000, 512, 2},
        {768000.0f, 1, 8, 96000, 1024, 4},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, decimate " << int(c.decimate));
        Al6 a;
        ASSERT_TRUE(a.init(test::keyAt(c.rate, c.decimate), 3).ok());
        EXPECT_EQ(a.decimation, c.decimation);
        EXPECT_EQ(a.analysis.analysisRate, c.analysisRate);
        EXPECT_EQ(a.analysis.hopSize, c.hop);
        EXPECT_EQ(a.store.rateClass, c.rateClass);
        // A successful init also leaves the start state: one record per sample and no onset seen
        // yet.
        EXPECT_EQ(a.fresh, 1);
        EXPECT_EQ(a.ready, 1);
        EXPECT_EQ(a.records.size(), 3u);
        EXPECT_EQ(a.lastOnsetTime, kNoOnsetTime);
        EXPECT_EQ(a.resetPolarity, 1);
    }
}

TEST(Al6Init, HannWindowAndBandFiltersAreDesignedAtTheAnalysisRate)
{
    Al6 a;
    ASSERT_TRUE(a.init(test::keyAt(96000.0f), 0).ok());
    const auto& w = a.analysis.window;
    ASSERT_EQ(w.size(), 2048u);
    // The window divides by 2047, not 2048, so both its first and last points are zero.
    EXPECT_FLOAT_EQ(w[0], 0.0f);
    EXPECT_NEAR(w[2047], 0.0f, 1e-6f);
    for (int i : {1, 100, 1023, 1024, 2000})
        EXPECT_NEAR(w[i], 0.5 * (1.0 - std::cos(2.0 * 3.14159265358979 * i / 2047.0)), 2e-6) << i;
    EXPECT_NEAR(w[1023], w[1024], 1e-5f);  // symmetric about 1023.5

    // Gain of each stage at DC and near Nyquist: low-passes pass DC, high-passes block it.
    auto gain = [](const BiquadStage& s, double f, double rate) {
        // Here z stands for one sample of delay, so the polynomials use its positive powers. The
        // stages are normalised to a leading denominator coefficient of 1, and a1 and a2 are
        // added, not subtracted. At DC z is 1 and the gain is (b0 + b1 + b2) / (1 + a1 + a2).
        const std::complex<double> z = std::polar(1.0, -2.0 * 3.14159265358979 * f / rate);
        const double b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
        return std::abs((b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z));
    };
    const double rate = a.analysis.analysisRate;
    const auto& b = a.analysis.bands;
    for (int i : {kLow200A, kLow200B, kLow2kA, kLow2kB}) {
        EXPECT_NEAR(gain(b[i], 0.0, rate), 1.0, 1e-4) << i;
        // A second-order low-pass with a 2 kHz corner has fallen to about (2000 / 20000)^2 = 0.01
        // at 20 kHz, so 0.02 leaves some room.
        EXPECT_LT(gain(b[i], 20000.0, rate), 0.02) << i;
    }
    for (int i : {kHigh2kA, kHigh2kB, kHigh200A, kHigh200B}) {
        EXPECT_NEAR(gain(b[i], 0.0, rate), 0.0, 1e-4) << i;
        EXPECT_NEAR(gain(b[i], 20000.0, rate), 1.0, 0.02) << i;
    }
    EXPECT_NEAR(gain(b[kLow200A], 200.0, rate), std::sqrt(0.5), 1e-3);  // Q 0.7071: -3 dB at the corner
    EXPECT_NEAR(gain(b[kHigh2kA], 2000.0, rate), std::sqrt(0.5), 1e-3);
}

TEST(Al6Init, UnusableKeysAndKitsBeyondTheBudgetAreRefusedClearly)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 7999 and 768001 probe just outside the accepted range; 768000 itself is accepted in the rate
    // table test.
    for (float rate : {nan, inf, -inf, 0.0f, -44100.0f, 7999.0f, 768001.0f}) {
        SCOPED_TRACE(rate);
        Al6 a;
        const Al6Outcome o = a.init(test::keyAt(rate), 4);
        EXPECT_EQ(o.error, Al6Error::badKey);
        EXPECT_NE(o.message.find("input rate"), std::string::npos) << o.message;
        EXPECT_EQ(a.ready, 0);
        EXPECT_TRUE(a.records.empty());
    }
    // The rate is valid here, so the refusal can only come from the lag ratio.
    Al6Key nanRatio = test::keyAt(44100.0f);
    nanRatio.lagRatio = nan;
    Al6 a;
    EXPECT_EQ(a.init(nanRatio, 1).error, Al6Error::badKey);

    // The budget: a kit whose buffers would pass 512 MiB is refused before allocating.
    std::int32_t most = 1;
    // Finds the largest kit that fits: doubling gets within a factor of two, then single steps
    // reach the exact count. This relies on bytesFor growing with the count. A sample takes more
    // than 24012 bytes, so 512 MiB holds fewer than 22359 samples and the doubling cannot
    // overflow.
    while (Al6::bytesFor(most * 2) <= kAl6MemoryBudget)
        most *= 2;
    while (Al6::bytesFor(most + 1) <= kAl6MemoryBudget)
        ++most;
    Al6 big;
    // One sample past the largest fit must already fail, which pins the limit to the exact count.
    const Al6Outcome over = big.init(test::keyAt(44100.0f), most + 1);
    EXPECT_EQ(over.error, Al6Error::overBudget);
    EXPECT_NE(over.message.find("512 MiB"), std::string::npos) << over.message;
    EXPECT_EQ(big.ready, 0);
    EXPECT_GT(most, 10000);  // real kits fit with room to spare

    // A refused record answers hits with "no sample" and touches no buffer.
    std::vector<float> window(2304, 0.1f);
    const HitWindowResult r = analyseHitWindow(big, window.data(), window.size(), 0, 10000);
    EXPECT_EQ(r.rejected, 1u);
    EXPECT_EQ(r.offset, 0);
    const HitTailResult t = analyseHitTail(big, window.data(), window.size(), 0, 10000);
    EXPECT_EQ(t.unaligned, 1u);

    // A negative sample count counts as none.
    Al6 none;
    // An empty kit is a valid configuration, so init succeeds instead of reporting a bad key.
    ASSERT_TRUE(none.init(test::keyAt(44100.0f), -5).ok());
    EXPECT_TRUE(none.records.empty());
    EXPECT_EQ(none.store.sampleCount, 0u);
}

TEST(Al6Init, MemoryFollowsTheSampleCountAndCopiesShareOnlyThePlans)
{
    Al6 a;
    ASSERT_TRUE(a.init(test::keyAt(44100.0f), 10).ok());
    // The budget is checked against bytesFor before anything is allocated, so the prediction has
    // to equal what is really held.
    EXPECT_EQ(a.residentBytes(), Al6::bytesFor(10));
    // Each further sample costs 6000 floats (24000 bytes), 12 bytes in the store and its record.
    EXPECT_EQ(Al6::bytesFor(11) - Al6::bytesFor(10), 6000 * sizeof(float) + 3 * 4 + sizeof(Al6SampleRecord));

    a.store.body(3)[7] = 0.5f;
    Al6 b = a;
    // Sharing the plan is only sound while the scratch buffers stay separate, because each copy
    // writes to its own scratch.
    EXPECT_EQ(b.analysis.fftLarge.plan, a.analysis.fftLarge.plan);
    EXPECT_EQ(b.analysis.fftSmall.plan, a.analysis.fftSmall.plan);
    EXPECT_NE(b.analysis.fftLarge.scratch.data(), a.analysis.fftLarge.scratch.data());
    EXPECT_NE(b.analysis.scratch[9].data(), a.analysis.scratch[9].data());
    // The value written through store.body before the copy is read back through head, so the copy
    // brought the sample data along. The later write to b must then leave a at 0.5.
    EXPECT_EQ(b.head(3)[7], 0.5f);
    b.store.body(3)[7] = 0.25f;
    EXPECT_EQ(a.head(3)[7], 0.5f);

    // Assigning an object to itself must keep its data; an assignment that released its own
    // buffers before copying would lose the 0.25.
    Al6& self = b;
    b = self;
    EXPECT_EQ(b.head(3)[7], 0.25f);
    EXPECT_EQ(b.ready, 1);
}

}  // namespace
}  // namespace kv6::detect
