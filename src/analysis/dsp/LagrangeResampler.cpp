/*
 * Converts audio between sample rates by fitting a fourth-degree polynomial through five
 * neighbouring frames. reset reduces the two rates to a whole-number ratio, and process derives
 * each output's position from the count of outputs so far, so positions do not drift and blocks
 * join without a seam. process returns how far the input may move on, and the caller must add that
 * to its read position before the next call. The buffer function does this for up to two channels,
 * each with its own state.
 */
#include "analysis/dsp/LagrangeResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace kv6::core {
namespace {

// Output positions of long tracks at high ratios do not fit 64 bits.
__extension__ typedef __int128 Wide;

constexpr std::int64_t kBlockFrames = 65536;
constexpr double kLargestRate = 2147483647.0;

// A rate as the converters take it: 1 .. 2^31 - 1, NaN as 1.
double limitedRate(double rate) noexcept { return std::isnan(rate) ? 1.0 : std::clamp(rate, 1.0, kLargestRate); }

}  // namespace

// Weights for the frames at -2 to 2 around the centre, with t the distance past it. At t = 0 they
// are 0, 0, 1, 0, 0, so a position on a frame returns that frame; at any t they sum to 1.
void LagrangeResampler::weightsAt(double t, double out[5]) noexcept
{
    const double a = t + 2.0, b = t + 1.0, c = t - 1.0, d = t - 2.0;
    out[0] = b * t * c * d / 24.0;
    out[1] = -a * t * c * d / 6.0;
    out[2] = a * b * c * d / 4.0;
    out[3] = -a * b * t * d / 6.0;
    out[4] = a * b * t * c / 24.0;
}

void LagrangeResampler::reset(std::int32_t sourceRate, std::int32_t targetRate)
{
    // Raising both rates to at least 1 keeps the divisor from being zero. 48,000 to 44,100 has the
    // divisor 300, so step is 160 and phases 147: output n lies at input position n x 160/147.
    const std::int64_t source = std::max<std::int32_t>(sourceRate, 1);
    const std::int64_t target = std::max<std::int32_t>(targetRate, 1);
    const std::int64_t g = std::gcd(source, target);
    step = source / g;
    phases = target / g;
    weights.clear();
    // With more phases than the limit the table stays empty, and process then computes the weights
    // for each output.
    if (phases >= 1 && phases <= kMaxTabulatedPhases) {
        weights.resize(static_cast<std::size_t>(phases) * 5);
        for (std::int64_t p = 0; p < phases; ++p)
            weightsAt(static_cast<double>(p) / static_cast<double>(phases), weights.data() + p * 5);
    }
    produced = 0;
    inputBase = 0;
}

std::int64_t LagrangeResampler::process(const float* input, float* output, std::int32_t count,
                                        std::int64_t available) noexcept
{
    if (count <= 0 || step <= 0 || phases <= 0 || output == nullptr)
        return 0;
    // The size tells whether reset filled a table.
    const bool tabulated = weights.size() == static_cast<std::size_t>(phases) * 5;
    const Wide first = static_cast<Wide>(produced) * step;
    // The centre frame x and phase p of each output, stepped instead of divided.
    auto x = static_cast<std::int64_t>(first / phases);
    auto p = static_cast<std::int64_t>(first % phases);
    // For 160/147 each output moves on 1 frame and 13 phases. The fraction is below phases, so one
    // subtraction is enough to bring p back into range.
    const std::int64_t whole = step / phases;
    const std::int64_t fraction = step % phases;
    const std::int64_t usable = input != nullptr ? available : 0;

    for (std::int32_t k = 0; k < count; ++k) {
        double computed[5];
        const double* w = computed;
        if (tabulated)
            w = weights.data() + p * 5;
        else
            weightsAt(static_cast<double>(p) / static_cast<double>(phases), computed);

        // input[0] holds frame inputBase, so positions in the whole stream become indexes into the
        // given piece.
        const std::int64_t offset = x - inputBase - 2;  // of the first neighbour
        double sum = 0.0;
        if (x >= 2 && offset >= 0 && offset + 5 <= usable) {
            const float* s = input + offset;
            sum = w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3] + w[4] * s[4];
        } else {
            // Near the edges, neighbours before the start or beyond the available frames count as
            // zero, and the other weights are not rescaled. With a null input the output is
            // silence, but the position still advances.
            for (int j = 0; j < 5; ++j) {
                const std::int64_t at = offset + j;
                if (x - 2 + j >= 0 && at >= 0 && at < usable)
                    sum += w[j] * static_cast<double>(input[at]);
            }
        }
        output[k] = static_cast<float>(sum);

        x += whole;
        p += fraction;
        if (p >= phases) {
            p -= phases;
            ++x;
        }
    }

    produced += count;
    // The centre of the next output. The base stays two frames before it, as the next call needs
    // those neighbours, and never moves back. For 160/147 and 65,536 outputs from the start, the
    // centre is 71,331 and 71,329 frames are released.
    const auto centre = static_cast<std::int64_t>(static_cast<Wide>(step) * produced / phases);
    const std::int64_t base = std::max(centre < 3 ? 0 : centre - 2, inputBase);
    const std::int64_t advance = base - inputBase;
    inputBase = base;
    return advance;
}

bool resampleBuffer(const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& output,
                    const std::atomic<bool>* cancel, double fromRate, double toRate)
{
    // Rates outside 1 .. 2^31 - 1 (or NaN) are limited first, so no ratio is 0 or infinite.
    const double from = limitedRate(fromRate);
    const double to = limitedRate(toRate);
    // Practically equal rates need no conversion: false is returned and the output buffer stays
    // untouched.
    if (std::fabs(from / to - 1.0) < 1e-9)
        return false;

    const std::int64_t frames = std::max(source.getNumSamples(), 0);
    const double wanted = std::round(static_cast<double>(frames) / (from / to));
    // Checked while still a double, because casting a value too large for int is undefined.
    if (wanted >= static_cast<double>(std::numeric_limits<int>::max()))
        throw std::length_error("resampled audio does not fit one buffer");
    // Even an empty source yields one frame.
    const int length = std::max(1, static_cast<int>(wanted));
    const int channels = std::min(2, std::max(source.getNumChannels(), 0));
    output.setSize(channels, length, false, false, true);
    output.setNotClear();

    LagrangeResampler states[2];
    std::int64_t consumed[2] = {0, 0};
    for (int c = 0; c < channels; ++c)
        states[c].reset(static_cast<std::int32_t>(std::round(from)), static_cast<std::int32_t>(std::round(to)));

    for (std::int64_t done = 0; done < length; done += kBlockFrames) {
        // A cancelled run also returns true, and the frames from done on are not written, so the
        // caller has to look at the flag before using the output.
        if (cancel != nullptr && cancel->load())
            break;
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kBlockFrames, length - done));
        for (int c = 0; c < channels; ++c) {
            // The converter can ask to advance past the end of the source, so the pointer is held
            // at the end. The available count then falls to zero or below, and the missing frames
            // read as silence.
            const float* in = source.getReadPointer(c) + std::min(consumed[c], frames);
            float* out = output.getWritePointer(c) + done;
            consumed[c] += states[c].process(in, out, n, frames - consumed[c]);
        }
    }
    return true;
}

}  // namespace kv6::core
