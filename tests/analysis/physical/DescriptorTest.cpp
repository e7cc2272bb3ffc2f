/*
 * Checks the descriptor computed from a sample, from synthetic sines, decaying noise and
 * hand-written envelopes whose results can be worked out. Some tests describe a sample in one
 * call, while others pass the window and its block peaks to computeDescriptor separately, so that
 * one can be varied without the other. Inputs with nothing to measure must give exact zeros, which
 * is why many checks compare with 0.0 and pair it with a value that must not be zero. The block
 * envelope and the segment spectrum that feed the descriptor are tested alone at the end.
 */
#include "analysis/physical/AnalysisInput.h"
#include "analysis/physical/Descriptor.h"
#include "analysis/physical/WindowDescriptor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace kv6::physical;

std::vector<float> sine(double hz, std::size_t n, float level = 0.9f)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = level * static_cast<float>(std::sin(2.0 * M_PI * hz * double(i) / 44100.0));
    return x;
}

// The noise falls by a factor of e every given number of seconds. The seed makes it repeatable,
// but the standard leaves the algorithm of normal_distribution open, so samples can differ between
// libraries; the tests compare results within one run and pin no sample values.
std::vector<float> decayingNoise(std::size_t n, double seconds, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.3f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = d(rng) * static_cast<float>(std::exp(-double(i) / 44100.0 / seconds));
    return x;
}

PhysicalDescriptor describe(const std::vector<float>& x, std::uint8_t type)
{
    PhysicalDescriptor d{};
    describeSample(d, x.data(), x.size(), type);
    return d;
}

bool allZero(const PhysicalDescriptor& d, std::size_t from = 0, std::size_t to = kDescriptorValues)
{
    for (std::size_t i = from; i < to; ++i)
        if (d[i] != 0.0)
            return false;
    return true;
}

TEST(PhysicalDescriptor, ASteady100HzSinePeaksNear95Hz)
{
    for (std::uint8_t type : {0, 1, 3}) {
        const PhysicalDescriptor d = describe(sine(100.0, 44100), type);
        // Pitches are stored as log2(f + 1), so 6.585 stands for 95 Hz. The 100 Hz tone lies
        // between bins 2 (86.1 Hz) and 3 (129.2 Hz) of a 1024-point spectrum, and the test pins
        // the estimate this yields, not the true frequency.
        const double f0 = std::exp2(d[kLowPeakPitch]) - 1.0;
        EXPECT_NEAR(f0, 95.0, 0.5) << int(type);
        EXPECT_NEAR(d[kLowPeakPitch], 6.59, 0.01) << int(type);
        EXPECT_EQ(d[kHarmonicShare], 1.0) << int(type);
        EXPECT_GT(d[kLowPeakProminence], 20.0) << int(type);
    }
}

TEST(PhysicalDescriptor, TheLowPeakOnTheLastLowBinLeavesItsValuesAtZero)
{
    // Bin 23 is 990.5 Hz: a peak there is not refined (no upper neighbour in the range).
    const PhysicalDescriptor d = describe(sine(23.0 * 44100.0 / 1024.0, 22050), 1);
    EXPECT_TRUE(allZero(d, kLowPeakPitch, kHarmonicShare + 1));
    // Shows that the sample was measured, so the zeros above come from the peak's position and not
    // from silence.
    EXPECT_NE(d[kFrameMean], 0.0);
    // One bin lower is refined.
    const PhysicalDescriptor below = describe(sine(22.0 * 44100.0 / 1024.0, 22050), 1);
    EXPECT_NEAR(std::exp2(below[kLowPeakPitch]) - 1.0, 22.0 * 44100.0 / 1024.0, 20.0);
}

TEST(PhysicalDescriptor, NothingToMeasureGivesZeros)
{
    PhysicalDescriptor d{};
    // Filled with a value that must not survive: the call has to write each entry even when it has
    // nothing to measure.
    d.fill(7.0);
    computeDescriptor(d, nullptr, 0, nullptr, 0, kDescriptorParams[0]);
    EXPECT_TRUE(allZero(d));
    EXPECT_TRUE(allZero(describe(std::vector<float>(5000, 0.0f), 0)));
    EXPECT_TRUE(allZero(describe({}, 2)));
    EXPECT_TRUE(allZero(kv6::lib::windowDescriptor(nullptr, 0, 44100, kDescriptorParams[1])));
}

TEST(PhysicalDescriptor, AWindowShorterThanTheBodySegmentsStillHasItsLastFourValues)
{
    // 600 samples is short of both the segment start at 661 and a full 1024-sample frame.
    const std::vector<float> x = decayingNoise(600, 0.005, 3);
    const PhysicalDescriptor d = describe(x, 0);
    // The segments start at sample 661: they read zeros, so no body energy.
    EXPECT_EQ(d[kBodyPitch], 0.0);
    EXPECT_EQ(d[kBodyProminence], 0.0);
    EXPECT_EQ(d[kBodyDecay], 0.0);
    EXPECT_EQ(d[kSnapToBody], 0.0);
    EXPECT_NE(d[kEarlyCrest], 0.0);
    // Under 1024 samples: one zero-padded frame, so the frame spread is 0.
    EXPECT_TRUE(allZero(d, kFrameStd, kFrameStd + 8));
    EXPECT_NE(d[kFrameMean], 0.0);
}

TEST(PhysicalDescriptor, FewerThanTenFramesRepeatTheEarlyValues)
{
    // 3072 samples: (3072 - 1024) / 256 + 1 = 9 frames; 3328 gives 10.
    for (std::size_t n : {1000u, 3072u, 3328u}) {
        const PhysicalDescriptor d = describe(decayingNoise(n, 0.05, 5), 2);
        if (n < 3328) {
            EXPECT_EQ(d[kLateCentroid], d[kEarlyCentroid]) << n;
            EXPECT_EQ(d[kLateFlatness], d[kEarlyFlatness]) << n;
        } else {
            // From ten frames on, the late value is measured separately and differs for decaying
            // noise.
            EXPECT_NE(d[kLateCentroid], d[kEarlyCentroid]) << n;
        }
    }
}

TEST(PhysicalDescriptor, UnknownDrumTypesUseTheSnareParameters)
{
    const std::vector<float> x = decayingNoise(30000, 0.2, 9);
    const PhysicalDescriptor snare = describe(x, 1);
    for (std::uint8_t type : {5, 6, 255}) {
        const PhysicalDescriptor d = describe(x, type);
        EXPECT_EQ(std::memcmp(d.data(), snare.data(), sizeof(double) * kDescriptorValues), 0) << int(type);
    }
    // A kick gives another decay time for the same samples, so the equality above does depend on
    // the parameters chosen.
    EXPECT_NE(describe(x, 0)[kDecayTime], snare[kDecayTime]);
    EXPECT_EQ(descriptorParamsFor(5).windowMs, 400);
    EXPECT_EQ(descriptorParamsFor(5).bodyLowHz, 100.0);
    EXPECT_EQ(descriptorParamsFor(5).bodyHighHz, 600.0);
}

TEST(PhysicalDescriptor, ASilentEnvelopeLeavesOnlyTheEnvelopeValuesAtZero)
{
    const std::vector<float> x = decayingNoise(20000, 0.1, 11);
    // One value per block of 256 samples, rounded up: 20000 samples need 79.
    const std::vector<float> silent((x.size() + 255) / 256, 0.0f);
    PhysicalDescriptor d{};
    computeDescriptor(d, x.data(), x.size(), silent.data(), silent.size(), kDescriptorParams[1]);
    EXPECT_TRUE(allZero(d, kEnvelopeCentroid, kHalfEnergyRatio + 1));
    EXPECT_NE(d[kAttackLog], 0.0);
    EXPECT_NE(d[kFrameMean], 0.0);
    EXPECT_NE(d[kMfcc], 0.0);
}

TEST(PhysicalDescriptor, DecayFitNeedsThreeBlocksAboveTenPercent)
{
    // Envelope peaks at block 2 and falls below 10 % two blocks later: no fit.
    std::vector<float> x(44100, 0.0f);
    // The fit starts at the peak, so 0.3 and 0.6 before it do not count. That leaves 1.0 and 0.5,
    // one block too few.
    const std::vector<float> quick = {0.3f, 0.6f, 1.0f, 0.5f, 0.05f, 0.02f, 0.0f};
    PhysicalDescriptor d{};
    computeDescriptor(d, x.data(), x.size(), quick.data(), quick.size(), kDescriptorParams[0]);
    EXPECT_EQ(d[kDecaySlope], 0.0);
    EXPECT_EQ(d[kDecayResidual], 0.0);
    // Three blocks at or above 10 % are fitted: halving per block is -6.02 dB a block.
    const std::vector<float> slow = {1.0f, 0.5f, 0.25f, 0.05f, 0.0f};
    computeDescriptor(d, x.data(), x.size(), slow.data(), slow.size(), kDescriptorParams[0]);
    // A block lasts 256 / 44100 s, or 5.8 ms, so losing 6.02 dB in each gives about -1037 dB per
    // second. The points lie on a straight line in dB, hence the zero residual.
    EXPECT_NEAR(d[kDecaySlope], -20.0 * std::log10(2.0) / (256.0 / 44100.0), 1e-6);
    EXPECT_NEAR(d[kDecayResidual], 0.0, 1e-9);
    // The first run of three blocks under 1 % starts the decay time.
    const std::vector<float> runs = {1.0f, 0.5f, 0.005f, 0.005f, 0.5f, 0.005f, 0.005f, 0.005f, 0.2f};
    computeDescriptor(d, x.data(), x.size(), runs.data(), runs.size(), kDescriptorParams[0]);
    // Blocks 2 and 3 are under 1 % but block 4 breaks the run. Blocks 5 to 7 are the first three
    // in a row, so the time is that of block 5, about 29 ms.
    EXPECT_DOUBLE_EQ(d[kDecayTime], 5.0 * 256.0 / 44100.0);
}

TEST(PhysicalDescriptor, AKickBodyOnTheBandEdgeFallsBackToTheCentroid)
{
    // Kick body bins 4..23 of the 4096-point spectrum: a tone on bin 4 is no refined peak.
    const std::vector<float> edge = sine(4.0 * 44100.0 / 4096.0, 20000);
    const PhysicalDescriptor d = describe(edge, 0);
    EXPECT_EQ(d[kBodyProminence], 0.0);
    // A prominence of 0 marks the fallback. The centroid takes in energy from bins above the tone,
    // so it lies higher than the 43.07 Hz of bin 4, the lowest in the band.
    EXPECT_GT(d[kBodyPitch], std::log2(4.0 * 44100.0 / 4096.0 + 1.0));
    const PhysicalDescriptor inside = describe(sine(10.0 * 44100.0 / 4096.0, 20000), 0);
    EXPECT_GT(inside[kBodyProminence], 10.0);
    EXPECT_NEAR(std::exp2(inside[kBodyPitch]) - 1.0, 10.0 * 44100.0 / 4096.0, 2.0);
}

TEST(PhysicalDescriptor, WindowDescriptorCapsTheWindowAtTheClassWindowPlus100Ms)
{
    // A hit and a louder second hit 1 s later: the capped window never sees it, so it is
    // scaled by the first hit's peak.
    std::vector<float> x = decayingNoise(88200, 0.02, 13);
    for (float& v : x)
        v *= 0.1f;
    // Sets the first hit's peak and puts the attack at sample 0, so the window starts there and
    // the cut falls at the same sample on both paths.
    x[0] = 0.5f;
    for (std::size_t i = 44100; i < 44100 + 2000; ++i)
        x[i] = 1.0f;
    const PhysicalDescriptor capped = kv6::lib::windowDescriptor(x.data(), x.size(), 44100, kDescriptorParams[1]);
    // The class window of 400 ms plus 100 ms is 22050 samples at 44.1 kHz.
    std::vector<float> first(x.begin(), x.begin() + 22050);  // 500 ms: the cap
    PhysicalDescriptor expected{};
    // Repeats the steps by hand on the shortened input: window, then block peaks, then descriptor.
    // The results must agree to the last bit.
    const std::vector<float> w = prepareAnalysisWindow(first.data(), first.size(), 44100, 0);
    const std::vector<float> peaks = blockPeakEnvelope(w.data(), w.size());
    computeDescriptor(expected, w.data(), w.size(), peaks.data(), peaks.size(), kDescriptorParams[1]);
    EXPECT_EQ(std::memcmp(capped.data(), expected.data(), sizeof(double) * kDescriptorValues), 0);
    EXPECT_NE(describe(x, 1)[kMfcc], capped[kMfcc]);
}

TEST(PhysicalDescriptor, BlockPeaksCoverAPartialLastBlock)
{
    std::vector<float> x(600, 0.1f);
    x[10] = -0.5f;
    x[300] = 0.25f;
    x[599] = -0.75f;
    // The blocks are samples 0 to 255, 256 to 511 and the remaining 88. Peaks are magnitudes, so
    // -0.5 is reported as 0.5.
    EXPECT_EQ(blockPeakEnvelope(x.data(), x.size()), (std::vector<float>{0.5f, 0.25f, 0.75f}));
    EXPECT_TRUE(blockPeakEnvelope(x.data(), 0).empty());
}

TEST(PhysicalDescriptor, SegmentPowerSpectrumReadsZerosPastTheEnd)
{
    kv6::dsp::RealFft fft;
    // The argument is the base-2 logarithm of the size: 2^11 = 2048, the segment length passed
    // below.
    fft.init(11);
    std::vector<float> x(3000, 0.0f);
    // The segment would run to sample 4756 but the input ends at 2999, so just 291 of its samples
    // exist.
    const std::vector<double> none = segmentPowerSpectrum(x.data(), x.size(), fft, 2709, 2048);
    ASSERT_EQ(none.size(), 1025u);
    for (double v : none)
        EXPECT_EQ(v, 0.0);
    // A full-scale DC segment: bin 0 holds (sum of the Hann window)^2 = 1024^2.
    std::vector<float> dc(4000, 1.0f);
    const std::vector<double> p = segmentPowerSpectrum(dc.data(), dc.size(), fft, 661, 2048);
    EXPECT_NEAR(p[0], 1024.0 * 1024.0, 1.0);
    // The transform of a Hann window has a quarter of the length in the bins next to the centre,
    // 2048 / 4 = 512, and nothing further out, which is why bin 5 is near 0.
    EXPECT_NEAR(p[1], 512.0 * 512.0, 1.0);
    EXPECT_NEAR(p[5], 0.0, 1e-3);
}

}  // namespace
