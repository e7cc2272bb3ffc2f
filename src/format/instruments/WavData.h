#pragma once
// A decoded plain audio recording, as the audio file reader returns it and the
// kit builders take it.
#include <cstdint>
#include <vector>

namespace kv6::lib {

struct WavData {
    std::uint32_t bitsPerSample = 32;  // 16 or 24 integer, 32 float
    std::uint32_t channels = 0;        // 1 or 2
    std::uint32_t sampleRate = 0;      // Hz
    std::uint64_t frames = 0;
    std::vector<std::uint8_t> bytes;   // interleaved, little-endian

    std::uint32_t bytesPerFrame() const noexcept { return bitsPerSample / 8u * channels; }
};

}  // namespace kv6::lib
