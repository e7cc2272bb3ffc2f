#pragma once
// A lane's detection settings as the map session stores them per lane, and the
// comparison that decides when new settings force a re-detection. The field
// meanings belong to the lane engine's settings code, which names the fields
// it owns; the layout and the comparison rule are fixed here: the polarity
// byte sits at offset 12 and the state option at offset 97.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kv6::map {

// The nested detector block: 53 bytes of data, 56 with padding.
struct DetectorSettingsBlock {
    std::array<std::uint8_t, 4> flags{};   // exact
    std::array<float, 3> values{};         // by value
    std::uint32_t bits = 0;                // exact
    std::uint16_t half = 0;                // exact
    std::array<std::uint8_t, 31> rest{};   // byte for byte
};
static_assert(sizeof(DetectorSettingsBlock) == 56);

struct LaneDetectionSettings {
    std::uint8_t byte0 = 0;   // exact
    std::uint8_t byte1 = 0;   // exact
    std::uint8_t byte2 = 0;   // exact
    float value4 = 0.0f;      // by value
    float bits8 = 0.0f;       // exact bit pattern
    std::uint8_t phaseInvert = 0;  // 1 = invert the lane's input
    float bits16 = 0.0f;      // exact bit pattern
    std::array<float, 5> values20{};  // by value
    DetectorSettingsBlock detector{};
    std::uint8_t byte96 = 0;       // exact
    std::uint8_t stateOption = 0;  // handed to the lane's analysis state
};
static_assert(offsetof(LaneDetectionSettings, phaseInvert) == 12);
static_assert(offsetof(LaneDetectionSettings, detector) == 40);
static_assert(offsetof(LaneDetectionSettings, stateOption) == 97);

// Field by field in declaration order; floats by value (NaN never equal, +0
// equals -0), the exact fields by their bits. Any thread, wait-free.
bool sameLaneDetectionSettings(const LaneDetectionSettings& a, const LaneDetectionSettings& b) noexcept;
bool sameDetectorBlock(const DetectorSettingsBlock& a, const DetectorSettingsBlock& b) noexcept;

}  // namespace kv6::map
