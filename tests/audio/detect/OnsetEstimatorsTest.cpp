// The four onset estimators and the sample store: the documented defaults for
// silence and short input, and onsets near the truth on synthetic hits (the
// tolerances are ours; they catch sign and index errors, not fine accuracy).
#include "audio/detect/OnsetEstimators.h"
#include "KitSynth.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kv6::detect {
namespace {

class Estimators : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(al6.init(test::keyAt(44100.0f), 2).ok()); }
    Al6 al6;
};

TEST_F(Estimators, SilenceAndShortInputGiveTheDocumentedDefaults)
{
    std::vector<float> silence(8192, 0.0f);
    float c = -1.0f;
    EXPECT_EQ(envelopeOnset(al6.analysis, silence.data(), 8192, &c), 0u);
    EXPECT_EQ(c, 1.0f);
    EXPECT_EQ(al6.analysis.scratch[3][0], 0.0f);  // the contrast curve: one value, 0 (not 0/0)
    EXPECT_EQ(envelopeOnset(al6.analysis, silence.data(), 0, &c), 0u);
    EXPECT_EQ(c, 1.0f);

    // Silent after its first 30 %: the late peak is at 0, so is the onset.
    std::vector<float> early = test::noiseBurst(8192, 100, 0.8f, 30.0);
    std::fill(early.begin() + 2400, early.end(), 0.0f);
    EXPECT_EQ(envelopeOnset(al6.analysis, early.data(), 8192, &c), 0u);
    EXPECT_EQ(c, 1.0f);

    ThreeBandOnset tb;
    threeBandOnset(tb, al6.analysis, silence.data(), 8192);
    EXPECT_EQ(tb.combined, 0u);
    EXPECT_EQ(tb.confidence, 1.0f);

    const std::uint32_t hop = al6.analysis.hopSize;
    std::vector<float> hit = test::noiseBurst(hop + 2047, 1000);
    c = -1.0f;
    EXPECT_EQ(spectralFluxOnset(al6.analysis, hit.data(), hop + 2047, &c), 0u);
    EXPECT_EQ(c, 0.0f);

    // Non-finite input never yields a non-finite confidence.
    std::vector<float> bad(4096, std::numeric_limits<float>::quiet_NaN());
    envelopeOnset(al6.analysis, bad.data(), 4096, &c);
    EXPECT_TRUE(std::isfinite(c));
}

// The envelope's curves: the magnitudes and slopes are |x| and |x[i] - x[i - 1]|
// bit for bit (NaN and -0 included); the late peak is the first of equal
// peaks after 30 % of the input, and the contrast curve ends there.
TEST_F(Estimators, EnvelopeCurvesAndTheFirstOfEqualLatePeaks)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::uint32_t n;
        std::uint32_t first, second;  // two peaks of 0.99 (the second one negative)
        std::uint32_t nanAt;          // 0: none
        float early;                  // a value before 30 % that is larger
    };
    const Case cases[] = {
        {4096, 2000, 3000, 0, 0.0f}, {4096, 2001, 2002, 3500, 0.0f}, {4099, 3003, 4098, 3001, 1.0f},
        {1001, 301, 302, 303, 1.0f}, {1003, 1001, 1002, 0, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " samples, peaks at " << c.first << " and " << c.second);
        std::vector<float> x = test::noiseBurst(c.n, 10, 0.5f, 300.0);
        x[c.first] = 0.99f;
        x[c.second] = -0.99f;
        if (c.nanAt != 0)
            x[c.nanAt] = nan;
        x[5] = -0.0f;
        x[100] = c.early;
        envelopeOnset(al6.analysis, x.data(), c.n, nullptr);
        const float* mag = al6.analysis.scratch[0].data();
        const float* slope = al6.analysis.scratch[1].data();
        const float* contrast = al6.analysis.scratch[3].data();
        const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
        EXPECT_EQ(bits(slope[0]), bits(0.0f));
        for (std::uint32_t i = 0; i < c.n; ++i) {
            ASSERT_EQ(bits(mag[i]), bits(std::fabs(x[i]))) << i;
            if (i > 0) {
                ASSERT_EQ(bits(slope[i]), bits(std::fabs(x[i] - x[i - 1]))) << i;
            }
        }
        for (std::uint32_t k = c.first + 1; k < c.n; ++k)
            ASSERT_EQ(bits(contrast[k]), bits(0.0f)) << k;
    }
}

struct HitCase {
    const char* name;
    std::vector<float> signal;
    std::uint32_t onset;
};

TEST_F(Estimators, FindOnsetsOfSyntheticHits)
{
    std::vector<HitCase> cases;
    for (std::uint32_t onset : {600u, 2500u, 5000u}) {
        cases.push_back({"noise burst", test::noiseBurst(10000, onset, 0.8f, 500.0, onset), onset});
        cases.push_back({"damped sine", test::dampedSine(10000, onset, 0.01, 0.8f, 800.0, 4.0), onset});
        // A quiet noise floor before the hit.
        std::vector<float> floor = test::noiseBurst(10000, 0, 0.002f, 1e9, 99);
        test::place(floor, test::noiseBurst(10000, onset, 0.7f, 300.0, onset + 7).data(), 10000, 0);
        cases.push_back({"burst over a noise floor", floor, onset});
    }
    const std::uint32_t hop = al6.analysis.hopSize;
    for (const HitCase& h : cases) {
        SCOPED_TRACE(testing::Message() << h.name << " at " << h.onset);
        const auto n = static_cast<std::uint32_t>(h.signal.size());
        float c = 0.0f;
        const std::uint32_t ev = envelopeOnset(al6.analysis, h.signal.data(), n, &c);
        EXPECT_NEAR(ev, h.onset, 6.0);
        EXPECT_GT(c, 0.0f);
        const std::uint32_t sf = spectralFluxOnset(al6.analysis, h.signal.data(), n, &c);
        EXPECT_NEAR(sf, h.onset, hop);
        EXPECT_GE(c, 0.0f);
        ThreeBandOnset tb;
        threeBandOnset(tb, al6.analysis, h.signal.data(), n);
        EXPECT_NEAR(tb.combined, h.onset, 64.0);
        std::uint32_t peak = 0, count = 0;
        const std::uint32_t at = attackOnset(al6.store, h.signal.data(), n, peak, count);
        EXPECT_NEAR(at, h.onset, 6.0);
        EXPECT_GE(peak, at);
        EXPECT_GT(count, 0u);
    }
}

TEST_F(Estimators, AttackCandidatesAreRisingCrossingsAndPeaksAtTheStride)
{
    // A sine of period 20: per period one rising zero crossing and two peaks of
    // the magnitude, all in the candidate list.
    std::vector<float> x(2000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2.0 * 3.14159265358979 * (static_cast<double>(i) - 0.25) / 20.0));
    std::uint32_t peak = 0, count = 0;
    attackOnset(al6.store, x.data(), 2000, peak, count);
    ASSERT_GT(count, 150u);
    std::uint32_t crossings = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t t = al6.store.candidates[i];
        ASSERT_GE(t, 1u);
        const bool crossing = x[t - 1] < 0.0f && x[t + 1] > 0.0f;
        const bool peakHere = std::fabs(x[t]) > std::fabs(x[t - 1]) && std::fabs(x[t]) > std::fabs(x[t + 1]);
        // Before the attack the levels are faded in, which may move a peak; after it they are not.
        if (t > 1000) {
            EXPECT_TRUE(crossing || peakHere) << t;
        }
        crossings += crossing ? 1 : 0;
    }
    // Each rising crossing between samples k and k + 1 is seen from both sides (at k and k + 1).
    EXPECT_NEAR(crossings, 200.0, 4.0);
    // Stride 2 (48 kHz rate class) looks two samples to each side.
    al6.store.rateClass = 2;
    attackOnset(al6.store, x.data(), 2000, peak, count);
    for (std::uint32_t i = 0; i < count; ++i)
        EXPECT_EQ(al6.store.candidates[i] % 2, 0u);
}

TEST_F(Estimators, StoreSampleKeepsOnsetPeakLengthAndBody)
{
    // Exactly the leading zeros: length 0, no body.
    std::vector<float> zeros(4000, 0.0f);
    al6.store.body(0)[0] = 7.0f;
    storeSample(al6.store, 0, zeros.data(), 4000);
    EXPECT_EQ(al6.store.lengths[0], 0);
    EXPECT_EQ(al6.store.body(0)[0], 0.0f);

    std::vector<float> buffer(4000, 0.0f);
    const std::vector<float> hit = test::rampHit(3000, 200, 30);
    buffer.insert(buffer.end(), hit.begin(), hit.end());
    storeSample(al6.store, 1, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    EXPECT_EQ(al6.store.lengths[1], 3000);
    EXPECT_EQ(al6.store.peakPositions[1], 229);  // the top of the ramp
    EXPECT_NEAR(al6.store.onsets[1], 200, 6);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(al6.store.body(1)[i], hit[static_cast<std::size_t>(i)]) << i;

    // A row past the store is left alone.
    storeSample(al6.store, 2, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    // Longer than the store: only 10000 samples are kept.
    std::vector<float> longer(14000, 0.0f);
    test::place(longer, hit.data(), hit.size(), 5000);
    storeSample(al6.store, 0, longer.data(), 14000);
    EXPECT_EQ(al6.store.lengths[0], 6000);
}

}  // namespace
}  // namespace kv6::detect
