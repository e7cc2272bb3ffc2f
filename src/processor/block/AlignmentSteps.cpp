/*
 * Pairs each block's live input with the audio rendered for the same timeline position. The input
 * is captured as mono before the render; afterwards the rendered mono goes into a ring history,
 * look-ahead samples past the play position, and levels and a window are read back from it at the
 * position itself. The push must therefore come before both reads, and the reads are refused
 * outside the span the history holds. The captured flag links the two halves and is spent once per
 * block.
 */
#include "processor/block/AlignmentSteps.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kv6::render {
namespace {

constexpr std::int64_t kNoHistory = std::numeric_limits<std::int64_t>::min();

float monoAt(const juce::AudioBuffer<float>& buffer, int channelCount, int i) noexcept
{
    if (channelCount == 1)
        return buffer.getSample(0, i);
    return 0.5f * (buffer.getSample(0, i) + buffer.getSample(1, i));
}

bool usableBlock(const juce::AudioBuffer<float>& buffer, int channelCount, int numSamples) noexcept
{
    return channelCount > 0 && channelCount <= buffer.getNumChannels() && numSamples > 0
        && numSamples <= buffer.getNumSamples();
}

// Whether the history holds [from, from + count).
bool holds(const AlignmentCapture& c, std::int64_t from, std::int64_t count) noexcept
{
    // The end is exclusive: with historyEnd 1536 and 512 held, a request for 512 samples from 1024
    // passes, while one from 1000 fails because its start has not been written.
    return c.historyEnd != kNoHistory && from >= c.historyEnd - c.historyHeld && from + count <= c.historyEnd;
}

float historyAt(const AlignmentCapture& c, std::int64_t position) noexcept
{
    // The mask replaces a modulo and needs the power-of-two size. It also maps negative positions
    // correctly: -1 lands in the last slot, just before position 0.
    const auto mask = static_cast<std::uint64_t>(c.history.size() - 1);
    return c.history[static_cast<std::size_t>(static_cast<std::uint64_t>(position) & mask)];
}

}  // namespace

void prepareAlignment(AlignmentCapture& c, double rate, int maximumBlock)
{
    const int b16 = std::max(16, maximumBlock);
    c.input.assign(static_cast<std::size_t>(b16), 0.0f);
    c.inputSamples = 0;
    c.captured = false;
    // Room for the look-ahead and for lags of a tenth of a second either way.
    c.history.assign(std::bit_ceil(static_cast<std::size_t>(std::max(b16, 8192)) * 8), 0.0f);
    c.historyEnd = kNoHistory;
    c.historyHeld = 0;
    // Truncated to whole samples: 44,100 Hz gives 88, so a 512-sample block needs a window of 512
    // + 2 x 88 = 688 samples.
    c.margin = rate > 0.0 ? static_cast<int>(rate * 0.002) : 0;
    c.window.assign(static_cast<std::size_t>(b16 + 2 * c.margin + 1), 0.0f);
    c.windowSamples = 0;
    c.windowStart = -1;
    c.windowCalls = 0;
    c.windowCopies = 0;
}

bool captureInputMono(AlignmentCapture& c, const juce::AudioBuffer<float>& buffer, int channelCount,
                      int numSamples) noexcept
{
    // Cleared before the checks, so a refused block cannot leave the previous block's input
    // looking current.
    c.captured = false;
    if (!usableBlock(buffer, channelCount, numSamples) || static_cast<std::size_t>(numSamples) > c.input.size())
        return false;
    for (int i = 0; i < numSamples; ++i)
        c.input[static_cast<std::size_t>(i)] = monoAt(buffer, channelCount, i);
    c.inputSamples = numSamples;
    c.captured = true;
    return true;
}

std::int64_t pushRenderHistory(AlignmentCapture& c, const juce::AudioBuffer<float>& buffer, int channelCount,
                               std::int64_t position, int numSamples) noexcept
{
    if (c.history.empty() || !usableBlock(buffer, channelCount, numSamples))
        return c.historyEnd == kNoHistory ? kNoHistory : c.historyEnd - c.historyHeld;
    const auto size = static_cast<std::int64_t>(c.history.size());
    // A jump: what was held belongs to another part of the timeline.
    if (c.historyEnd == kNoHistory || position != c.historyEnd)
        c.historyHeld = 0;
    const auto mask = static_cast<std::uint64_t>(size - 1);
    for (int i = 0; i < numSamples; ++i)
        c.history[static_cast<std::size_t>(static_cast<std::uint64_t>(position + i) & mask)] = monoAt(buffer, channelCount, i);
    c.historyEnd = position + numSamples;
    // After a restart only this block counts as held. Contiguous 512-sample blocks fill a history
    // of 65,536 in 128 pushes; later blocks overwrite the oldest samples.
    c.historyHeld = std::min(size, c.historyHeld + numSamples);
    return c.historyEnd - c.historyHeld;
}

bool frameLevels(AlignmentCapture& c, araside::AlignmentRings& rings, std::int64_t position, int numSamples) noexcept
{
    constexpr int frame = araside::kAlignBlock;
    // After a jump the history starts look-ahead samples past the position, so the first blocks
    // store nothing. With a look-ahead of 1024 and 512-sample blocks from 0, the first push covers
    // 1024 to 1535, and the third block is the first whose range is held.
    if (!c.captured || numSamples <= 0 || numSamples % frame != 0 || numSamples > c.inputSamples
        || !holds(c, position, numSamples))
        return false;
    for (int f = 0; f < numSamples; f += frame) {
        double live = 0.0, rendered = 0.0;
        for (int i = f; i < f + frame; ++i) {
            const double x = c.input[static_cast<std::size_t>(i)];
            const double y = historyAt(c, position + i);
            live += x * x;
            rendered += y * y;
        }
        rings.push(position + f, static_cast<float>(std::sqrt(live / frame)), static_cast<float>(std::sqrt(rendered / frame)));
    }
    return true;
}

bool alignmentWindow(AlignmentCapture& c, const araside::AlignmentRings& rings, std::int64_t position,
                     int numSamples) noexcept
{
    if (!c.captured)
        return false;
    // The count moves even when the copy is refused further down, so a refused turn is not retried
    // on the next call.
    if ((c.windowCalls++ & 1u) != 0)
        return false;
    const int length = numSamples + 2 * c.margin;
    const std::int64_t offset = rings.publishedSettled() ? rings.publishedOffset() : 0;
    // At position 10,000 with a settled offset of 100 and a margin of 96, the copy starts at 9804;
    // a 512-sample block then ends it at 10,508.
    const std::int64_t from = position - offset - c.margin;
    // A refusal keeps the previous window, with windowStart still naming its position. Straight
    // after a push, the window's far end is held only if look-ahead plus offset is at least the
    // margin.
    if (numSamples <= 0 || static_cast<std::size_t>(length) > c.window.size() || !holds(c, from, length))
        return false;
    for (int i = 0; i < length; ++i)
        c.window[static_cast<std::size_t>(i)] = historyAt(c, from + i);
    c.windowSamples = length;
    c.windowStart = from;
    ++c.windowCopies;
    return true;
}

void runAlignmentSteps(AlignmentCapture& c, araside::AlignmentRings& rings, const juce::AudioBuffer<float>& buffer,
                       std::int64_t position, std::int64_t lookAhead) noexcept
{
    if (!c.captured)
        return;
    // The mono mix reads no more than the first two channels, so wider buffers are narrowed here.
    const int channels = std::min(buffer.getNumChannels(), 2);
    (void)pushRenderHistory(c, buffer, channels, position + lookAhead, c.inputSamples);
    (void)frameLevels(c, rings, position, c.inputSamples);
    (void)alignmentWindow(c, rings, position, c.inputSamples);
    c.captured = false;
}

}  // namespace kv6::render
