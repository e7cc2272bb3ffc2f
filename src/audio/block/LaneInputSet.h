#pragma once
// The inputs of one block or segment as the stage driver takes them.
#include <array>
#include <cstdint>

namespace kv6::render {

struct StereoInput {
    const float* left = nullptr;
    const float* right = nullptr;
    std::int32_t frames = 0;
};

struct LaneInputSet {
    StereoInput input{};
    std::array<StereoInput, 6> lanes{};
    StereoInput extra{};  // the seventh model stem on the model path
    std::int32_t frames = 0;
    std::array<std::uint8_t, 6> laneIsInput{};
    std::uint8_t modelPath = 0;
    std::uint8_t restart = 0;
    std::uint8_t steady = 1;
    StereoInput dry{};
    std::array<StereoInput, 6> stemCopies{};
};

}  // namespace kv6::render
