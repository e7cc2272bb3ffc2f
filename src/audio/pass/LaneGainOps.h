#pragma once
// Three gain operations the six-lane pass applies around the lane chains: the
// scheduled duck envelope, the fade-out tail of a lane that stopped sounding,
// and one gain curve over all six direct outputs.
#include <array>
#include <cstdint>

namespace kv6::render {

inline constexpr int kPassLanes = 6;

// A duck: linear fall to the floor over fadeLength, hold, linear rise, in
// whole-percent steps.
struct DuckEnvelope {
    std::int32_t holdLength = 0;
    std::int32_t fadeLength = 1;
    std::int32_t floorPercent = 0;
    std::int32_t state = 0;  // 0 idle, 1 falling, 2 holding, 3 rising
    std::int32_t counter = 0;
    std::int32_t startOffset = -1;  // block offset of a scheduled start

    bool busy() const noexcept { return state != 0 || startOffset >= 0; }
    // Scales both channels in place (either may be null to only advance).
    // Audio thread, wait-free.
    void apply(float* left, float* right, std::int32_t frames) noexcept;
    // Moves the envelope exactly as apply would, changing no sample. Audio
    // thread, wait-free.
    void advance(std::int32_t frames) noexcept { apply(nullptr, nullptr, frames); }
};

struct LaneTail {
    float lastLeft = 0.0f;
    float lastRight = 0.0f;
    std::int32_t remaining = 0;
};

struct SamplePair {
    float left = 0.0f;
    float right = 0.0f;
};

struct DirectOutPair {
    float* left = nullptr;
    float* right = nullptr;
    bool complete() const noexcept { return left != nullptr && right != nullptr; }
};

// The pass's per-segment lane output state.
struct LaneBlockState {
    std::array<LaneTail, kPassLanes> tails{};
    std::array<SamplePair, kPassLanes> lastOutput{};
    std::array<DirectOutPair, kPassLanes> directOuts{};
    float* scratchLeft = nullptr;  // hold the largest segment
    float* scratchRight = nullptr;
    std::int32_t tailLength = 1;
};

struct LaneTailContext {
    LaneBlockState* state = nullptr;
    const std::int32_t* frames = nullptr;
    std::uint8_t* firstWrite = nullptr;
    float* mixLeft = nullptr;
    float* mixRight = nullptr;
    std::uint8_t* done = nullptr;
};

// Writes lane's linear fade-out tail into the scratch pair, its direct-out
// pair and the mix (copying on the first write). Audio thread, wait-free.
void fadeLaneTail(const LaneTailContext& context, int lane) noexcept;

// Multiplies each lane's complete direct-out pair by gains[i]. Audio thread,
// wait-free.
void applyGainToLanes(LaneBlockState& state, const float* gains, std::int32_t frames) noexcept;

}  // namespace kv6::render
