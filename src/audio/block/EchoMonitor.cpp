/*
 * Keeps the mid signal of the current input block and a ring of past output, and correlates the
 * two to tell whether the input is the output coming back. prepareEchoMonitor must size the
 * buffers first; for each block captureInputMid and recordOutputMid then fill what
 * recordLoudnessPairs and compareInputToOutput read. validStart and previousEnd bound the stretch
 * of positions the ring really holds, and both readers give up when their span falls outside it.
 */
#include "audio/block/EchoMonitor.h"

#include <algorithm>
#include <cmath>

namespace kv6::block {
namespace {

std::size_t powerOfTwoAtLeast(std::size_t v)
{
    std::size_t p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

// A mono signal reads channel 0 twice, so its mid is the channel itself: (0.4 + 0.4) * 0.5 = 0.4.
float midOf(const juce::AudioBuffer<float>& buffer, int channels, int i) noexcept
{
    const float* a = buffer.getReadPointer(0);
    const float* b = buffer.getReadPointer(channels > 1 && buffer.getNumChannels() > 1 ? 1 : 0);
    return (a[i] + b[i]) * 0.5f;
}

}  // namespace

EchoCorrelation bestCorrelation(const float* x, const float* y, std::uint32_t n, std::uint32_t maxLag) noexcept
{
    EchoCorrelation best;
    // The silence limit is a mean square of 1e-6 per sample, an RMS of 0.001 or -60 dB relative to
    // 1.0. For 512 samples the energy must reach 0.000512.
    const double floor = static_cast<double>(n) * 1e-6;
    double X = 0.0;
    double Y = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) {
        X += static_cast<double>(x[i]) * x[i];
        Y += static_cast<double>(y[i]) * y[i];
    }
    if (floor > X || n == 0)
        return best;
    bool found = false;
    for (std::uint32_t m = 0; m <= 2 * maxLag; ++m) {
        // Slides the energy of y's window by one sample instead of summing it again: the newest
        // square enters and the oldest leaves. At the last lag this reads y[2 * maxLag + n - 1],
        // so y must hold n + 2 * maxLag samples.
        if (m > 0)
            Y += static_cast<double>(y[m + n - 1]) * y[m + n - 1] - static_cast<double>(y[m - 1]) * y[m - 1];
        // Rounding in the running sum can leave Y slightly below zero. Skipping quiet windows also
        // keeps the square root below away from zero.
        if (std::max(Y, 0.0) < floor)
            continue;
        double d = 0.0;
        for (std::uint32_t i = 0; i < n; ++i)
            d += static_cast<double>(x[i]) * y[m + i];
        // The absolute value makes a polarity-inverted copy score as high as a plain one.
        const double score = std::fabs(d) / std::sqrt(X * Y);
        if (score > best.score) {
            best.score = score;
            best.lag = static_cast<std::int32_t>(m);
            found = true;
        }
    }
    if (!found)
        return best;
    // A score of 0.93 gives 1, 0.7 gives 0 and 0.3 gives 2; exactly 0.5 is still unclear.
    best.verdict = best.score >= 0.9 ? 1 : (best.score < 0.5 ? 2 : 0);
    return best;
}

void prepareEchoMonitor(EchoMonitor& m, double rate, int maximumBlock)
{
    const std::size_t block = static_cast<std::size_t>(std::max(maximumBlock, 64));
    const std::size_t second = rate > 0.0 ? static_cast<std::size_t>(rate) : 48000;
    m.inputMid.assign(block, 0.0f);
    m.inputMidReady = 0;
    // The size must be a power of two because positions are wrapped with a mask. At 48000 Hz and
    // blocks of 512, the larger of 48000 and 2048 rounds up to 65536.
    m.history.assign(powerOfTwoAtLeast(std::max(second, 4 * block)), 0.0f);
    m.validStart = -1;
    m.previousEnd = -1;
    constexpr std::size_t pairs = 1024;
    m.loudnessPositions.assign(pairs, -1);
    m.inputRms.assign(pairs, 0.0f);
    m.outputRms.assign(pairs, 0.0f);
    m.loudnessCount = 0;
    m.rate = rate;
    // The margin g is 2 ms, 96 samples at 48000 Hz, on both sides of the block.
    // compareInputToOutput computes the same g and refuses a block that no longer fits.
    const auto g = rate > 0.0 ? static_cast<std::size_t>(rate * 0.002) : 0;
    m.search.assign(2 * g + block, 0.0f);
    m.toggle = 0;
}

void captureInputMid(EchoMonitor& m, int channels, const juce::AudioBuffer<float>& buffer, std::uint32_t n) noexcept
{
    m.inputMidReady = 0;
    if (m.inputMid.size() < n || channels < 1 || buffer.getNumChannels() < 1 || static_cast<std::uint32_t>(buffer.getNumSamples()) < n)
        return;
    for (std::uint32_t i = 0; i < n; ++i)
        m.inputMid[i] = midOf(buffer, channels, static_cast<int>(i));
    m.inputMidReady = 1;
}

std::int64_t recordOutputMid(EchoMonitor& m, int channels, const juce::AudioBuffer<float>& buffer, std::int64_t position,
                             std::uint32_t n) noexcept
{
    const auto length = static_cast<std::int64_t>(m.history.size());
    if (length == 0 || length < n || channels < 1 || buffer.getNumChannels() < 1 || static_cast<std::uint32_t>(buffer.getNumSamples()) < n)
        return m.validStart;
    if (position != m.previousEnd)
        m.validStart = position;  // a gap: the history restarts here
    const std::int64_t mask = length - 1;
    for (std::uint32_t i = 0; i < n; ++i)
        m.history[static_cast<std::size_t>((position + i) & mask)] = midOf(buffer, channels, static_cast<int>(i));
    m.previousEnd = position + n;
    // Writing n samples overwrites the oldest ones, so the valid start moves up to one ring length
    // before the new end.
    m.validStart = std::max(m.validStart, position + n - length);
    return m.validStart;
}

void recordLoudnessPairs(EchoMonitor& m, std::int64_t position, std::int32_t n) noexcept
{
    const auto length = static_cast<std::int64_t>(m.history.size());
    const auto ring = static_cast<std::int64_t>(m.loudnessPositions.size());
    if (n < 64 || n % 64 != 0 || m.loudnessOn == 0 || ring == 0 || length == 0 || m.inputMidReady == 0
        || static_cast<std::int64_t>(m.inputMid.size()) < n)
        return;
    // The whole block must lie in the ring, neither before its valid start, nor past its end, nor
    // already overwritten.
    if (position < m.validStart || m.previousEnd < position + n || length < m.previousEnd - position)
        return;
    const std::int64_t mask = length - 1;
    for (std::int32_t j = 0; j < n / 64; ++j) {
        double in = 0.0;
        double out = 0.0;
        for (int i = 0; i < 64; ++i) {
            const std::int64_t k = static_cast<std::int64_t>(j) * 64 + i;
            const double a = m.inputMid[static_cast<std::size_t>(k)];
            const double b = m.history[static_cast<std::size_t>((position + k) & mask)];
            in += a * a;
            out += b * b;
        }
        // The count keeps growing and the mask picks the slot, so pair 1024 replaces pair 0.
        const auto slot = static_cast<std::size_t>(m.loudnessCount & (ring - 1));
        m.loudnessPositions[slot] = position + 64 * j;
        m.inputRms[slot] = static_cast<float>(std::sqrt(in / 64.0));
        m.outputRms[slot] = static_cast<float>(std::sqrt(out / 64.0));
        ++m.loudnessCount;
    }
}

std::int32_t compareInputToOutput(EchoMonitor& m, std::int64_t position, std::uint32_t n) noexcept
{
    if (m.inputMidReady == 0 || m.compareOn == 0)
        return -1;
    if ((m.toggle++ & 1) != 0)
        return -1;  // every second call
    const auto length = static_cast<std::int64_t>(m.history.size());
    if (length == 0 || m.inputMid.size() < n)
        return -1;
    const std::int64_t g = m.rate > 0.0 ? static_cast<std::int64_t>(m.rate * 0.002) : 0;
    const std::int64_t h = 2 * g + n;
    if (static_cast<std::int64_t>(m.search.size()) < h)
        return -1;
    const std::int64_t a = position - m.latency;
    const std::int64_t l = a - g;
    // The window spans g samples on both sides of the block's place one latency ago. With position
    // 10000, latency 1000, g 96 and n 512 it is [8904, 9608), and the ring must hold all of it.
    if (l < m.validStart || m.previousEnd < a + n + g || length < m.previousEnd - l)
        return -1;
    const std::int64_t mask = length - 1;
    for (std::int64_t i = 0; i < h; ++i)
        m.search[static_cast<std::size_t>(i)] = m.history[static_cast<std::size_t>((l + i) & mask)];
    const std::int32_t verdict = bestCorrelation(m.inputMid.data(), m.search.data(), n, static_cast<std::uint32_t>(g)).verdict;
    // An unclear verdict adds to samplesCompared alone, so the echo and unrelated counts need not
    // sum to it.
    if (verdict >= 0)
        m.samplesCompared.fetch_add(n, std::memory_order_relaxed);
    if (verdict == 1)
        m.samplesEcho.fetch_add(n, std::memory_order_relaxed);
    else if (verdict == 2)
        m.samplesUnrelated.fetch_add(n, std::memory_order_relaxed);
    return verdict;
}

}  // namespace kv6::block
