// The input echo monitor: the correlation verdicts, the history's valid range
// and the loudness pairs.
#include "audio/block/EchoMonitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace kv6::block;

namespace {

constexpr double kEchoRate = 48000.0;
constexpr int kEchoBlock = 512;

// A deterministic noise-like output signal.
float outputAt(std::int64_t position)
{
    // A pure function of the position, so a test can regenerate any stretch of the output at any
    // delay. The amplitudes add up to 1.0, which keeps the signal within full scale.
    const auto p = static_cast<double>(position);
    return static_cast<float>(0.5 * std::sin(p * 0.0123) + 0.3 * std::sin(p * 0.371 + 1.0) + 0.2 * std::sin(p * 1.913));
}

// Both channels get the same value, so averaging them gives that value back. A null sample
// function gives silence, and sign -1 inverts the signal.
juce::AudioBuffer<float> blockOf(float (*sample)(std::int64_t), std::int64_t position, float sign = 1.0f)
{
    juce::AudioBuffer<float> b(2, kEchoBlock);
    for (int i = 0; i < kEchoBlock; ++i) {
        const float v = sample == nullptr ? 0.0f : sign * sample(position + i);
        b.setSample(0, i, v);
        b.setSample(1, i, v);
    }
    return b;
}

float unrelatedAt(std::int64_t position)
{
    // An integer hash of the position: unsigned arithmetic wraps by definition, so the values
    // repeat exactly from run to run. The low 16 bits map to [-1, 1).
    std::uint32_t x = static_cast<std::uint32_t>(position) * 2654435761u + 12345u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<float>(x & 0xffff) / 32768.0f - 1.0f;
}

// Records the output for blocks 0..`blocks`-1, then offers one input block at
// `position` and compares it.
struct Outcome {
    // 1 is an echo, 2 is unrelated input and -1 means that no comparison was made.
    std::int32_t verdict;
    std::int64_t compared;
    std::int64_t echo;
    std::int64_t unrelated;
};

Outcome compareOnce(float (*input)(std::int64_t), float sign, std::int64_t latency, std::int64_t historyFrom)
{
    EchoMonitor m;
    prepareEchoMonitor(m, kEchoRate, kEchoBlock);
    m.compareOn = 1;
    m.latency = latency;
    // Starting later than 0 leaves the history without its early part: from 2,048 it holds [2,048,
    // 4,096).
    for (std::int64_t p = historyFrom; p < 8 * kEchoBlock; p += kEchoBlock)
        recordOutputMid(m, 2, blockOf(&outputAt, p), p, kEchoBlock);
    // The last recorded block, starting at 3,584. With latency 300 the matching output is [3,284,
    // 3,796), all of it in the history; with latency 3,000 it would start at 584, before a history
    // that begins at 2,048.
    const std::int64_t position = 7 * kEchoBlock;
    // The input is what went out `latency` samples before this block.
    captureInputMid(m, 2, blockOf(input, position - latency, sign), kEchoBlock);
    const std::int32_t verdict = compareInputToOutput(m, position, kEchoBlock);
    return {verdict, m.samplesCompared.load(), m.samplesEcho.load(), m.samplesUnrelated.load()};
}

}  // namespace

TEST(EchoMonitor, VerdictsAndCounters)
{
    struct Case {
        const char* name;
        float (*input)(std::int64_t);
        float sign;
        std::int64_t latency;
        std::int64_t historyFrom;
        Outcome expected;
    };
    // A verdict books the whole block of 512 samples as compared and as either echo or unrelated.
    // Verdict -1 leaves all three counters at 0, so silence or missing history does not dilute the
    // statistics. The inverted case shows that the sign of the correlation does not matter.
    const Case cases[] = {
        {"an echo of the output 300 samples earlier", &outputAt, 1.0f, 300, 0, {1, kEchoBlock, kEchoBlock, 0}},
        {"an inverted echo", &outputAt, -1.0f, 300, 0, {1, kEchoBlock, kEchoBlock, 0}},
        {"unrelated input", &unrelatedAt, 1.0f, 300, 0, {2, kEchoBlock, 0, kEchoBlock}},
        {"silent input", nullptr, 1.0f, 300, 0, {-1, 0, 0, 0}},
        {"the latency reaches before the history", &outputAt, 1.0f, 3000, 2048, {-1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Outcome got = compareOnce(c.input, c.sign, c.latency, c.historyFrom);
        EXPECT_EQ(got.verdict, c.expected.verdict) << c.name;
        EXPECT_EQ(got.compared, c.expected.compared) << c.name;
        EXPECT_EQ(got.echo, c.expected.echo) << c.name;
        EXPECT_EQ(got.unrelated, c.expected.unrelated) << c.name;
    }
}

TEST(EchoMonitor, BestCorrelationFindsTheLagAndSkipsSilentStretches)
{
    const std::uint32_t n = 256;
    const std::uint32_t g = 96;  // 2 ms at 48 kHz
    // Room for the 256-sample window at lags from 0 to 2 * g: 192 + 256 = 448 samples.
    std::vector<float> y(2 * g + n, 0.0f);
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] = outputAt(static_cast<std::int64_t>(i));
    // An exact copy taken 40 samples into y, so the expected lag is 40, counted from the start of
    // y, and the score is 1.
    std::vector<float> x(y.begin() + 40, y.begin() + 40 + n);
    const EchoCorrelation at40 = bestCorrelation(x.data(), y.data(), n, g);
    EXPECT_EQ(at40.verdict, 1);
    EXPECT_EQ(at40.lag, 40);
    EXPECT_NEAR(at40.score, 1.0, 1e-6);

    // Lags over a silent reference stretch do not qualify: with all of y
    // silent, no lag does.
    std::vector<float> silent(y.size(), 0.0f);
    EXPECT_EQ(bestCorrelation(x.data(), silent.data(), n, g).verdict, -1);
}

TEST(EchoMonitor, ComparesEverySecondCallAndRestartsTheHistoryAtAGap)
{
    EchoMonitor m;
    prepareEchoMonitor(m, kEchoRate, kEchoBlock);
    m.compareOn = 1;
    m.latency = 0;
    for (std::int64_t p = 0; p < 4 * kEchoBlock; p += kEchoBlock)
        recordOutputMid(m, 2, blockOf(&outputAt, p), p, kEchoBlock);
    EXPECT_EQ(m.validStart, 0);
    // With latency 0 the input block equals the output recorded at the same position, 1,024, which
    // lies well inside the history.
    const std::int64_t position = 2 * kEchoBlock;
    captureInputMid(m, 2, blockOf(&outputAt, position), kEchoBlock);
    EXPECT_EQ(compareInputToOutput(m, position, kEchoBlock), 1);
    EXPECT_EQ(compareInputToOutput(m, position, kEchoBlock), -1);  // the off call
    EXPECT_EQ(compareInputToOutput(m, position, kEchoBlock), 1);

    // A jump: the history holds only what came after it.
    EXPECT_EQ(recordOutputMid(m, 2, blockOf(&outputAt, 100'000), 100'000, kEchoBlock), 100'000);
    // The previous call compared, so the next would be the off call and return -1 whatever the
    // history holds. Resetting the toggle makes the lost history the reason for the -1.
    m.toggle = 0;
    EXPECT_EQ(compareInputToOutput(m, position, kEchoBlock), -1);
    // Two comparisons of 512 samples; the calls that returned -1 added nothing.
    EXPECT_EQ(m.samplesCompared.load(), 2 * kEchoBlock);
}

TEST(EchoMonitor, LoudnessPairsPerSixtyFourSamples)
{
    EchoMonitor m;
    prepareEchoMonitor(m, kEchoRate, kEchoBlock);
    m.loudnessOn = 1;
    juce::AudioBuffer<float> out(1, 128);
    juce::AudioBuffer<float> in(1, 128);
    // Two windows of constant magnitude, so each RMS is simply that magnitude: 0.5 for the first
    // 64 output samples, 0.25 for the second despite the negative sign, and 0.1 for the input.
    for (int i = 0; i < 128; ++i) {
        out.setSample(0, i, i < 64 ? 0.5f : -0.25f);
        in.setSample(0, i, 0.1f);
    }
    // Both sides must be stored before the pairs are made, because recordLoudnessPairs gets just a
    // position and a length and reads the samples from the monitor.
    captureInputMid(m, 1, in, 128);
    recordOutputMid(m, 1, out, 1000, 128);
    recordLoudnessPairs(m, 1000, 100);  // not a multiple of 64: nothing
    EXPECT_EQ(m.loudnessCount, 0);
    recordLoudnessPairs(m, 1000, 128);
    ASSERT_EQ(m.loudnessCount, 2);
    EXPECT_EQ(m.loudnessPositions[0], 1000);
    EXPECT_EQ(m.loudnessPositions[1], 1064);
    EXPECT_NEAR(m.outputRms[0], 0.5f, 1e-6f);
    EXPECT_NEAR(m.outputRms[1], 0.25f, 1e-6f);
    EXPECT_NEAR(m.inputRms[0], 0.1f, 1e-6f);
    recordLoudnessPairs(m, 900, 128);  // before the history's valid start
    EXPECT_EQ(m.loudnessCount, 2);
}
