#pragma once
// What the render worker streams a sample's tail from: the reader, the rates and
// per sample the lengths and the resident head at the source rate. Filled by the
// instrument builder; read by the render worker. Kept with the format, beside the
// tail reader it points at, because every instrument holds one.
#include <array>
#include <cstdint>
#include <vector>

namespace kv6::stream {
class TailReader;
}

namespace kv6::render {

struct TailSourceSample {
    std::uint64_t nativeLength = 0;  // source frames
    std::uint64_t outputLength = 0;  // output frames
    std::uint64_t headLength = 0;    // output frames of the resident head
    std::uint64_t tailStart = 0;     // source frame where the tail begins
    std::uint16_t channels = 0;
};

struct TailSource {
    stream::TailReader* reader = nullptr;
    std::uint32_t sourceRate = 0;
    std::uint32_t outputRate = 0;
    std::uint64_t sourceId = 0;
    std::int32_t taps = 0;
    std::uint64_t inFactor = 1;
    std::uint64_t outFactor = 1;
    std::vector<TailSourceSample> samples;
    // Per sample, the head's channels at the source rate (tailStart frames each).
    std::vector<std::array<std::vector<float>, 2>> heads;
};

}  // namespace kv6::render
