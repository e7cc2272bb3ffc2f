#pragma once
// One sample's measurement audio, as a kit's sample loader hands it to the
// fingerprint extraction: mono samples (at most five seconds) and their rate.
#include <cstdint>
#include <vector>

namespace kv6::fmt {

struct BrowseSampleAudio {
    std::vector<float> samples;
    std::uint32_t rate = 44100;  // nothing read: no samples at 44,100 Hz
};

}  // namespace kv6::fmt

namespace kv6::lib {

using Pa6 = fmt::BrowseSampleAudio;

}  // namespace kv6::lib
