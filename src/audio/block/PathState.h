#pragma once
// The main render's path-state record: which path the block's audio takes
// (states 0 to 5, their meanings the main render's own), how long it has been
// there, the ramps of a switch, and the switch counters. The two routines here
// move it into the direct path (3) or the hold state (2) and restart its ramps.
#include <array>
#include <cstdint>

namespace kv6::render {

// The flags of one block that a path switch raises.
struct PathBlockFlags {
    std::uint8_t changed = 0;
    std::uint8_t holdFlag = 0;
    std::uint8_t directFromNone = 0;
};

struct PathState {
    std::int32_t state = 0;
    std::int64_t elapsed = 0;  // frames spent in the state
    std::int64_t pending = 0;
    std::uint8_t directFlag = 0;
    std::uint16_t holdCount = 0;
    std::array<float, 2> gainPair{1.0f, 1.0f};
    float gain = 1.0f;
    std::array<float, 2> rampFloats{};  // the two floats after the gain
    std::uint64_t switches = 0;
    std::uint64_t holds = 0;
    std::uint64_t forced = 0;

    // Switches to the direct path (state 3, unity gains; directFromNone when a
    // source was there) or, without `direct`, to the hold state (2).
    // Audio thread, wait-free.
    void enterDirect(PathBlockFlags& flags, bool noSource, bool direct) noexcept;

    // Forces the direct path (state 3) at once, raising changed and holdFlag.
    // Audio thread, wait-free.
    void forceDirect(PathBlockFlags& flags) noexcept;
};

}  // namespace kv6::render
