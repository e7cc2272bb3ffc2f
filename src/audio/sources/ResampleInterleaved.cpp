/*
 * Converts interleaved audio by copying each channel out, resampling it alone and weaving the
 * results back together.
 */
#include "audio/sources/ResampleInterleaved.h"

#include "audio/sources/SincResampler.h"

#include <algorithm>

namespace kv6::dsp {

std::vector<float> resampleInterleaved(const float* samples, std::size_t count, int channels, int fromRate,
                                       int toRate)
{
    if (fromRate == toRate || channels < 1 || fromRate < 1 || toRate < 1)
        return std::vector<float>(samples, samples + count);
    std::int32_t taps = 64;
    if (fromRate > toRate) {
        // Going down, the lower cut-off stretches the sinc over more input samples, so the taps
        // grow with the ratio to keep the filter's sharpness. For 192000 to 44100 the division
        // rounds up to 279, which becomes 280.
        const auto wanted = (64LL * fromRate + toRate - 1) / toRate;
        taps = static_cast<std::int32_t>(std::clamp<long long>(wanted + (wanted & 1), 64, 512));
    }
    const auto c = static_cast<std::size_t>(channels);
    // A trailing partial frame is dropped: 7 values in stereo make 3 frames.
    const std::size_t frames = count / c;
    if (frames == 0)
        return {};
    std::vector<float> channel(frames);
    std::vector<std::vector<float>> converted(c);
    for (std::size_t ch = 0; ch < c; ++ch) {
        for (std::size_t f = 0; f < frames; ++f)
            channel[f] = samples[f * c + ch];
        core::resampleSamples(converted[ch], channel.data(), frames, fromRate, toRate, taps);
    }
    const std::size_t length = converted[0].size();
    std::vector<float> out(length * c, 0.0f);
    for (std::size_t ch = 0; ch < c; ++ch) {
        const std::size_t n = std::min(length, converted[ch].size());
        for (std::size_t f = 0; f < n; ++f)
            out[f * c + ch] = converted[ch][f];
    }
    return out;
}

}  // namespace kv6::dsp
