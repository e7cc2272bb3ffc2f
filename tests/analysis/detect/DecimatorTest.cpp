/*
 * Checks a two-channel decimating low-pass filter, from its design helpers to streamed use. The
 * tap count follows from the factor and the input rate and sizes the kernel. Prepare must succeed
 * before push yields output. Each push then returns the finished outputs of both channels, with a
 * start index counted in outputs, while seek and position count input samples.
 */
#include "analysis/detect/Decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace kv6::detect {
namespace {

TEST(Decimator, TapCounts)
{
    const struct {
        std::int32_t factor;
        float rate;
        // The count stays even (130 just above 100 kHz) and holds at 512 for a huge rate and 64
        // for a tiny one; factor 1 needs no taps.
        std::int32_t taps;
    } cases[] = {{2, 96000, 128}, {4, 192000, 256}, {8, 384000, 512}, {2, 100001, 130},
                 {2, 88200, 128}, {8, 1e9f, 512},   {1, 96000, 0},    {2, 1.5f, 64}};
    for (const auto& c : cases)
        EXPECT_EQ(decimatorTaps(c.factor, c.rate), c.taps) << c.factor << " " << c.rate;
}

TEST(Decimator, KernelHasUnitSumZeroLastTapAndItsCentreAtHalfMinusOne)
{
    for (std::int32_t n : {2, 4, 8}) {
        std::vector<double> k;
        // The input rate grows with the factor, so the output rate stays at 48 kHz and the taps
        // come to 128, 256 and 512.
        const std::int32_t taps = decimatorTaps(n, 48000.0f * static_cast<float>(n));
        designKaiserLowpass(n, taps, k);
        ASSERT_EQ(k.size(), static_cast<std::size_t>(taps));
        EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0), 1.0, 1e-12);
        EXPECT_EQ(k.back(), 0.0);  // n = T/2: the window is 0 there
        // With the last tap 0, the other T - 1 form an odd, symmetric kernel: for T = 128 the
        // centre is tap 63, and tap 0 mirrors tap 126.
        EXPECT_EQ(std::max_element(k.begin(), k.end()) - k.begin(), taps / 2 - 1);
        // Symmetric about the centre.
        for (std::int32_t j = 0; j < taps / 2 - 1; ++j)
            EXPECT_NEAR(k[static_cast<std::size_t>(j)], k[static_cast<std::size_t>(taps - 2 - j)], 1e-15);
    }
    std::vector<double> one;
    designKaiserLowpass(1, 0, one);
    EXPECT_EQ(one, std::vector<double>{1.0});
    // The general series gives the window, not a constant: I0(0) = 1.
    EXPECT_EQ(decimatorBesselI0(0.0), 1.0);
    EXPECT_NEAR(decimatorBesselI0(9.0), 1093.5883545113745, 1e-9);
}

TEST(Decimator, PassThroughAtFactorOne)
{
    Decimator d;
    ASSERT_TRUE(d.prepare(1, 512, 44100.0f));
    std::vector<float> a(300, 0.25f), b(300, -0.5f);
    const Decimator::Block out = d.push(a.data(), 300, b.data(), 300);
    // Factor 1 hands back the caller's own pointers, so the block lives only as long as the input
    // buffers.
    EXPECT_EQ(out.a, a.data());
    EXPECT_EQ(out.b, b.data());
    EXPECT_EQ(out.countA, 300u);
    EXPECT_EQ(out.start, 0);
    EXPECT_EQ(d.push(a.data(), 10, b.data(), 10).start, 300);
}

TEST(Decimator, FirstOutputAfterHalfPlusOneAndUnitDcGain)
{
    Decimator d;
    ASSERT_TRUE(d.prepare(2, 4096, 96000.0f));
    const std::int32_t half = d.channel(0).half;
    ASSERT_EQ(half, 64);
    std::vector<float> ones(4096, 1.0f);
    const auto h = static_cast<std::uint64_t>(half);
    // Output 0 needs input samples 0 to 64: 64 samples give nothing, the 65th completes it.
    EXPECT_EQ(d.push(ones.data(), h, ones.data(), h).countA, 0u);
    const Decimator::Block first = d.push(ones.data(), 1, ones.data(), 1);
    ASSERT_EQ(first.countA, 1u);
    EXPECT_EQ(first.start, 0);
    // Output 0 is the right half of the kernel on the first samples: below 1.
    EXPECT_LT(first.a[0], 0.99f);
    // Symmetric taps with unit sum make this half, centre included, (1 + centre tap) / 2, hence
    // above 0.4.
    EXPECT_GT(first.a[0], 0.4f);
    const Decimator::Block more = d.push(ones.data(), 4096, ones.data(), 4096);
    EXPECT_EQ(more.start, 1);
    EXPECT_NEAR(more.a[more.countA - 1], 1.0f, 1e-6f);
    EXPECT_EQ(d.position(), half + 1 + 4096);
}

TEST(Decimator, StopBandAndPassBand)
{
    auto level = [](double freq) {
        Decimator d;
        d.prepare(4, 1024, 192000.0f);
        std::vector<float> x(1024);
        float peak = 0.0f;
        for (int block = 0; block < 40; ++block) {
            for (int i = 0; i < 1024; ++i)
                x[static_cast<std::size_t>(i)] =
                    static_cast<float>(std::sin(2.0 * 3.141592653589793 * freq * (block * 1024 + i) / 192000.0));
            const Decimator::Block out = d.push(x.data(), 1024, x.data(), 1024);
            // Skips the first 5120 samples, well past the 256 taps, so the start-up transient
            // doesn't count towards the peak.
            if (block > 4)
                for (std::uint64_t i = 0; i < out.countA; ++i)
                    peak = std::max(peak, std::fabs(out.a[i]));
        }
        return peak;
    };
    EXPECT_NEAR(level(1000.0), 1.0f, 1e-3f);
    // Unfiltered, 40 kHz would fold to 8 kHz at the 48 kHz output rate.
    EXPECT_LT(level(40000.0), 1e-3f);  // above the new 24 kHz Nyquist
}

TEST(Decimator, SeekRules)
{
    Decimator d;
    ASSERT_TRUE(d.prepare(2, 512, 96000.0f));
    const std::int32_t T = d.taps();
    std::vector<float> x(512, 0.5f);
    d.push(x.data(), 512, x.data(), 512);
    const std::int64_t next = d.channel(0).next;

    d.seek(512 + T);  // forward by T: the gap reads as silence, the output index stays
    EXPECT_EQ(d.channel(0).written, 512 + T);
    EXPECT_EQ(d.channel(0).next, next);

    d.seek(512 + 2 * T + 1);  // forward by T + 1: history cleared
    // The next output is the first one centred at or after the new position: 769 gives 385, as 2 *
    // 385 = 770.
    EXPECT_EQ(d.channel(0).next, (512 + 2 * T + 1 + 1) / 2);
    d.seek(100);  // backward: history cleared
    EXPECT_EQ(d.channel(1).written, 100);
    EXPECT_EQ(d.channel(1).next, 50);
    d.seek(-7);  // negative positions: toward zero
    EXPECT_EQ(d.channel(0).next, -3);
    EXPECT_EQ(d.position(), -7);
}

TEST(Decimator, OversizedBlocksNeverWritePastTheRingAndBadInputIsRefused)
{
    Decimator d;
    ASSERT_TRUE(d.prepare(2, 64, 96000.0f));
    std::vector<float> x(1000, 0.5f);
    x[10] = std::numeric_limits<float>::quiet_NaN();
    const Decimator::Block out = d.push(x.data(), 1000, x.data(), 1000);
    // 1000 samples make far more outputs due than the 34 that fit; the surplus is counted as
    // skipped, yet the position still advances by the full 1000.
    EXPECT_EQ(out.countA, 64u / 2 + 2);  // what the output buffer holds
    EXPECT_EQ(d.position(), 1000);
    EXPECT_EQ(d.channel(0).written, 1000);
    EXPECT_GT(d.skippedOutputs(), 0u);
    // The one NaN is counted once per channel, and must not reach the outputs through the filter
    // history.
    EXPECT_EQ(d.nonFiniteSamples(), 2u);
    for (std::uint64_t i = 0; i < out.countA; ++i)
        EXPECT_TRUE(std::isfinite(out.a[i]));

    Decimator bad;
    EXPECT_FALSE(bad.prepare(2, 512, 0.0f));
    EXPECT_FALSE(bad.prepare(2, 512, -1.0f));
    // NaN fails every ordered comparison, so a plain "rate <= 0" test would let it through.
    EXPECT_FALSE(bad.prepare(2, 512, std::nanf("")));
    EXPECT_FALSE(bad.prepare(16, 512, 96000.0f));
    EXPECT_FALSE(bad.prepare(2, 0, 96000.0f));
    // After a refused prepare, push stays callable and returns no samples.
    EXPECT_EQ(bad.push(x.data(), 10, x.data(), 10).countA, 0u);
}

}  // namespace
}  // namespace kv6::detect
