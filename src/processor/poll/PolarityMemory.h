#pragma once
// The memory of automatic polarity decisions per lane and per layer slot,
// keyed by the kit's identity, so a kit that comes back (reload, restore)
// gets its decision without a new analysis.
//
// Threads: message thread; allocates (the slot list).
#include <array>
#include <cstdint>
#include <vector>

namespace kv6::poll {

struct PolarityMemory {
    struct LaneEntry {
        std::uint32_t kitId = 0;
        std::uint8_t valid = 0;
        std::uint8_t inverted = 0;
    };
    struct SlotEntry {
        std::uint8_t lane = 0;
        std::uint8_t slot = 0;
        std::uint32_t kitId = 0;
        std::uint8_t inverted = 0;
    };
    std::array<LaneEntry, 6> lanes{};
    std::uint8_t laneDirty = 0;
    std::vector<SlotEntry> slots;  // at most one per (lane, slot)
    std::uint8_t slotDirty = 0;
};

// What the lanes hold now: identity 0 means no kit.
struct PolaritySlotView {
    std::uint8_t slot = 0;
    std::uint32_t kitId = 0;  // only slots whose layer holds a kit are listed
    bool decided = false;
    bool inverted = false;
};
struct PolarityLaneView {
    std::uint32_t kitId = 0;
    bool decided = false;
    bool inverted = false;
    std::vector<PolaritySlotView> slots;
};

// A decision to copy back: slot -1 is the lane itself.
struct PolarityRestore {
    std::int32_t lane = 0;
    std::int32_t slot = -1;
    bool inverted = false;
    bool operator==(const PolarityRestore&) const = default;
};

// Records the decisions made and returns those to restore. A lane without a
// kit whose decision is made keeps its entry and skips its slots.
std::vector<PolarityRestore> rememberPolarity(PolarityMemory& memory, const std::array<PolarityLaneView, 6>& lanes);

}  // namespace kv6::poll
