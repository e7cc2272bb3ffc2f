#pragma once
// Interleaved audio at another rate, one channel at a time through the one sinc resampler.
// The kit editor converts added audio to its kit's rate with it, the library preview and
// the editor too.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv6::dsp {

// ceil(frames x to / from) frames per channel; a plain copy for equal rates or a channel
// count or rate below 1; nothing for less than one frame. Taps: 64 up; down,
// ceil(64 from / to) made even, within 64..512. Any thread; allocates.
std::vector<float> resampleInterleaved(const float* samples, std::size_t count, int channels, int fromRate,
                                       int toRate);

}  // namespace kv6::dsp
