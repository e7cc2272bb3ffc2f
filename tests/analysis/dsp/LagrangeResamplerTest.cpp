#include "analysis/dsp/LagrangeResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kv6::core {
namespace {

struct RateCase {
    std::int32_t from;
    std::int32_t to;
    std::int64_t step;
    std::int64_t phases;
    bool tabulated;
};

// Tabulated (up to 8192 phases) and computed weights, up and down.
const RateCase kRateCases[] = {
    {44100, 48000, 147, 160, true},
    {48000, 44100, 160, 147, true},
    {192000, 44100, 640, 147, true},
    {44100, 44101, 44100, 44101, false},
    {1, 3, 1, 3, true},
};

double polynomial(int degree, double x)
{
    // Coefficients kept small so float input samples hold the values exactly enough.
    const double c[5] = {0.25, -0.013, 0.0004, -0.000003, 0.00000002};
    double y = 0.0;
    double power = 1.0;
    for (int d = 0; d <= degree; ++d) {
        y += c[d] * power;
        power *= x;
    }
    return y;
}

TEST(LagrangeResampler, ResetReducesTheRatioAndEveryWeightRowSumsToOne)
{
    for (const RateCase& rc : kRateCases) {
        SCOPED_TRACE(testing::Message() << rc.from << " -> " << rc.to);
        LagrangeResampler r;
        r.reset(rc.from, rc.to);
        EXPECT_EQ(r.step, rc.step);
        EXPECT_EQ(r.phases, rc.phases);
        EXPECT_EQ(r.weights.size(), rc.tabulated ? static_cast<std::size_t>(rc.phases) * 5 : 0u);
        for (std::int64_t p = 0; p < rc.phases; p += rc.tabulated ? 1 : 997) {
            double w[5];
            LagrangeResampler::weightsAt(static_cast<double>(p) / static_cast<double>(rc.phases), w);
            double sum = 0.0;
            for (int j = 0; j < 5; ++j) {
                sum += w[j];
                if (rc.tabulated) {
                    EXPECT_EQ(r.weights[static_cast<std::size_t>(p * 5 + j)], w[j]) << "phase " << p;
                }
            }
            EXPECT_NEAR(sum, 1.0, 1e-12) << "phase " << p;
        }
    }
    // Phase 0 is the centre sample alone.
    double w[5];
    LagrangeResampler::weightsAt(0.0, w);
    EXPECT_EQ(w[2], 1.0);
    EXPECT_EQ(w[0] + w[1] + w[3] + w[4], 0.0);

    // Rates below 1 count as 1.
    LagrangeResampler r;
    r.reset(0, -5);
    EXPECT_EQ(r.step, 1);
    EXPECT_EQ(r.phases, 1);
}

TEST(LagrangeResampler, ReproducesPolynomialsUpToDegreeFourWhereAllNeighboursExist)
{
    constexpr int kFrames = 400;
    for (const RateCase& rc : kRateCases) {
        for (int degree = 0; degree <= 4; ++degree) {
            SCOPED_TRACE(testing::Message() << rc.from << " -> " << rc.to << ", degree " << degree);
            std::vector<float> in(kFrames);
            double largest = 1.0;
            for (int i = 0; i < kFrames; ++i) {
                in[static_cast<std::size_t>(i)] = static_cast<float>(polynomial(degree, i));
                largest = std::max(largest, std::fabs(polynomial(degree, i)));
            }
            // Float inputs carry about 6e-8 of relative rounding; a wrong weight or
            // node order is off by a good part of the signal.
            const double tolerance = 2e-6 * largest;
            LagrangeResampler r;
            r.reset(rc.from, rc.to);
            const auto outputs = static_cast<std::int32_t>(kFrames * rc.phases / rc.step);
            std::vector<float> out(static_cast<std::size_t>(outputs));
            r.process(in.data(), out.data(), outputs, kFrames);
            int checked = 0;
            for (std::int32_t k = 0; k < outputs; ++k) {
                const double position = static_cast<double>(k) * static_cast<double>(rc.step) / static_cast<double>(rc.phases);
                const auto centre = static_cast<std::int64_t>(k * rc.step / rc.phases);
                if (centre < 2 || centre + 2 >= kFrames)
                    continue;
                const double want = polynomial(degree, position);
                EXPECT_NEAR(out[static_cast<std::size_t>(k)], want, tolerance) << "output " << k;
                ++checked;
            }
            EXPECT_GT(checked, 0);
        }
    }

    // A degree-five polynomial is not reproduced: the check above has teeth.
    std::vector<float> in(40);
    for (int i = 0; i < 40; ++i)
        in[static_cast<std::size_t>(i)] = static_cast<float>(std::pow(i - 20.0, 5.0) * 1e-6);
    LagrangeResampler r;
    r.reset(1, 2);
    std::vector<float> out(80);
    r.process(in.data(), out.data(), 80, 40);
    EXPECT_GT(std::fabs(out[41] - std::pow(0.5, 5.0) * 1e-6), 1e-8);
}

TEST(LagrangeResampler, NeighboursOutsideTheInputReadAsZero)
{
    // A constant 1 doubled in rate: output 1 sits at position 0.5, whose frames -2
    // and -1 do not exist; the last outputs lack frames past the end.
    const std::vector<float> ones(8, 1.0f);
    LagrangeResampler r;
    r.reset(1, 2);
    std::vector<float> out(16);
    r.process(ones.data(), out.data(), 16, 8);
    double w[5];
    LagrangeResampler::weightsAt(0.5, w);
    EXPECT_FLOAT_EQ(out[1], static_cast<float>(w[2] + w[3] + w[4]));
    EXPECT_FLOAT_EQ(out[7], 1.0f);  // position 3.5: all five present
    EXPECT_FLOAT_EQ(out[13], static_cast<float>(w[0] + w[1] + w[2] + w[3]));  // position 6.5: frame 8 missing
    EXPECT_FLOAT_EQ(out[15], static_cast<float>(w[0] + w[1] + w[2]));         // position 7.5
    EXPECT_EQ(out[0], 1.0f);  // phase 0 needs the centre only

    // Nothing to do: no output, no advance.
    EXPECT_EQ(r.process(ones.data(), out.data(), 0, 8), 0);
    LagrangeResampler unset;
    EXPECT_EQ(unset.process(ones.data(), out.data(), 4, 8), 0);
}

TEST(LagrangeResampler, BlockwiseCallsMatchOneCallOverTheWholeInput)
{
    std::vector<float> in(5000);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)) * std::cos(0.0031 * static_cast<double>(i)));
    for (const RateCase& rc : kRateCases) {
        SCOPED_TRACE(testing::Message() << rc.from << " -> " << rc.to);
        const auto outputs = static_cast<std::int32_t>(static_cast<std::int64_t>(in.size()) * rc.phases / rc.step);
        LagrangeResampler whole;
        whole.reset(rc.from, rc.to);
        std::vector<float> want(static_cast<std::size_t>(outputs));
        whole.process(in.data(), want.data(), outputs, static_cast<std::int64_t>(in.size()));

        // The caller advances its pointer by what each call returns, and offers only
        // what lies after it.
        LagrangeResampler blocks;
        blocks.reset(rc.from, rc.to);
        std::vector<float> got(static_cast<std::size_t>(outputs));
        const std::int32_t sizes[] = {1, 7, 64, 333, 1000};
        std::int64_t consumed = 0;
        std::int32_t done = 0;
        for (int b = 0; done < outputs; ++b) {
            const std::int32_t n = std::min(sizes[b % 5], outputs - done);
            const std::int64_t at = std::min<std::int64_t>(consumed, static_cast<std::int64_t>(in.size()));
            const std::int64_t advance = blocks.process(in.data() + at, got.data() + done, n,
                                                        static_cast<std::int64_t>(in.size()) - consumed);
            EXPECT_GE(advance, 0);
            consumed += advance;
            EXPECT_EQ(blocks.inputBase, consumed);
            done += n;
        }
        EXPECT_EQ(got, want);
    }
}

juce::AudioBuffer<float> sineBuffer(int channels, int frames)
{
    juce::AudioBuffer<float> b(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample(c, i, static_cast<float>(std::sin(0.01 * i + c)));
    return b;
}

TEST(LagrangeResampler, ResampleBufferShapesItsOutput)
{
    struct Case {
        int channels, frames;
        double from, to;
        int wantChannels, wantFrames;
    };
    const Case cases[] = {
        {1, 44100, 44100.0, 48000.0, 1, 48000},
        {2, 1000, 48000.0, 44100.0, 2, 919},  // round(918.75)
        {6, 100, 44100.0, 88200.0, 2, 200},   // only the first two channels
        {2, 0, 44100.0, 48000.0, 2, 1},       // nothing in, one zero frame out
        {1, 10, 0.0, 44100.0, 1, 441000},     // a rate of 0 counts as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.frames << ", " << c.from << " -> " << c.to);
        const auto source = sineBuffer(c.channels, c.frames);
        juce::AudioBuffer<float> out;
        ASSERT_TRUE(resampleBuffer(source, out, nullptr, c.from, c.to));
        EXPECT_EQ(out.getNumChannels(), c.wantChannels);
        EXPECT_EQ(out.getNumSamples(), c.wantFrames);
        EXPECT_FALSE(out.hasBeenCleared());
        if (c.frames == 0) {
            EXPECT_EQ(out.getSample(0, 0), 0.0f);
        }
    }
    // The second channel of a six-channel source is its own second channel.
    const auto six = sineBuffer(6, 100);
    juce::AudioBuffer<float> out;
    resampleBuffer(six, out, nullptr, 44100.0, 88200.0);
    EXPECT_FLOAT_EQ(out.getSample(1, 50), six.getSample(1, 25));
}

TEST(LagrangeResampler, ResampleBufferLeavesNearlyEqualRatesAloneAndStopsOnCancel)
{
    const auto source = sineBuffer(2, 200000);
    juce::AudioBuffer<float> out(1, 3);
    out.clear();
    out.setSample(0, 1, 7.0f);
    EXPECT_FALSE(resampleBuffer(source, out, nullptr, 44100.0, 44100.00001));
    EXPECT_EQ(out.getNumSamples(), 3);
    EXPECT_EQ(out.getSample(0, 1), 7.0f);

    // Across the 65,536-frame blocks it equals the kernel in one call.
    ASSERT_TRUE(resampleBuffer(source, out, nullptr, 48000.0, 44100.0));
    LagrangeResampler direct;
    direct.reset(48000, 44100);
    std::vector<float> want(static_cast<std::size_t>(out.getNumSamples()));
    direct.process(source.getReadPointer(1), want.data(), out.getNumSamples(), source.getNumSamples());
    for (const int k : {0, 65535, 65536, 65537, 131072, out.getNumSamples() - 1})
        EXPECT_EQ(out.getSample(1, k), want[static_cast<std::size_t>(k)]) << "frame " << k;

    // A flag set before the call stops it before the first block: the output has its
    // new shape, and the frames keep what they held.
    juce::AudioBuffer<float> kept(2, 183750);
    kept.clear();
    kept.setSample(0, 70000, 3.0f);
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(resampleBuffer(source, kept, &cancel, 48000.0, 44100.0));
    EXPECT_EQ(kept.getNumSamples(), 183750);
    EXPECT_EQ(kept.getSample(0, 70000), 3.0f);
    EXPECT_EQ(kept.getSample(0, 10), 0.0f);
}

}  // namespace
}  // namespace kv6::core
