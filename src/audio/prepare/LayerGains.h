#pragma once
// A lane's layer gain table: how many layers its kit plays and each layer's
// gain factor, from the lane's kit description and its layer settings.
#include <array>
#include <cstdint>
#include <string>

namespace kv6::prepare {

// What kit loading keeps of a lane's current kit.
struct LaneKitDescription {
    std::string name;
    std::int32_t count = 0;  // n
    float baseFactor = 1.0f;
    std::array<float, 12> factors{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::uint8_t kind = 0;
};

// One layer of a lane as the parameter sync keeps it.
struct LaneLayerEntry {
    float trim = 0.0f;
    std::uint8_t solo = 0;
    std::uint8_t mute = 0;
    float level = 100.0f;
    float velocityCurve = 1.0f;
    std::array<float, 3> envelope{-1.0f, -1.0f, -1.0f};  // attack, hold, release; set by kit loading and the editor

    bool operator==(const LaneLayerEntry&) const = default;
};

// A lane's layer settings (shared with kit loading, the state restore and the editor).
struct LaneLayerState {
    std::array<LaneLayerEntry, 6> layers{};
    std::uint8_t curveLink = 0;
    std::uint8_t levelMode = 0;  // 1: layer levels are continuous
    float curveCopy = 1.0f;
    std::uint8_t velocityLow = 0;
    std::uint8_t velocityHigh = 127;
    std::uint8_t inputLow = 0;
    std::uint8_t inputHigh = 127;
    float attack = -1.0f;
    float hold = -1.0f;
    float release = -1.0f;
    std::uint8_t articulationSelect = 1;

    bool operator==(const LaneLayerState&) const = default;
};

struct LayerGainEntry {
    std::uint8_t layerCount = 0;
    std::uint8_t continuousLevel = 0;
    std::array<float, 13> gains{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

// The table entry of a lane with kit (null: none) and layer settings:
// - layer count 0 without a kit or with an unnamed one, else min(n, 5) + 1 (0..6);
// - factor 0 the base factor when finite and at least 1, else 1;
// - factors 1..n (at most 12): the first five the kit's factor when finite and
//   at least 1, else 1; from the sixth on the kit's factor when finite and
//   positive, else 0; factors past n stay 1.
LayerGainEntry computeLayerGains(const LaneKitDescription* kit, const LaneLayerState& layers) noexcept;

}  // namespace kv6::prepare
