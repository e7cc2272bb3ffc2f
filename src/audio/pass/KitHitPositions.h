#pragma once
// Kit mode: the positions of a lane's hits in kit-input time and the peaks
// around its recent hits, kept so the bleed check can tell a hit on one lane
// from the same hit heard on another; and the window peaks of the hop peak
// rings both read.
#include "audio/pass/LaneRoutines.h"

#include <array>
#include <cstdint>

namespace kv6::render {

inline constexpr std::int32_t kKitHitPositions = 16;
inline constexpr std::int32_t kKitPeakHistory = 8;

// The last 16 hit positions of a lane, kit time.
struct KitHitRing {
    std::array<std::int64_t, kKitHitPositions> positions{};
    std::int32_t writeIndex = 0;
    std::int32_t count = 0;

    // Audio thread, wait-free.
    void push(std::int64_t position) noexcept;
    // Whether some kept position lies within `distance` of p. Audio thread, wait-free.
    bool near(std::int64_t p, std::int64_t distance) const noexcept;
    void clear() noexcept { writeIndex = count = 0; }
};

// The peaks around a lane's last 8 kept hits.
struct KitPeakHistory {
    std::array<float, kKitPeakHistory> peaks{};
    std::int32_t writeIndex = 0;
    std::int32_t count = 0;

    // Audio thread, wait-free.
    void push(float peak) noexcept;
    // The middle of the sorted peaks (the mean of the two middle ones for an
    // even count); 0 when empty. Audio thread, wait-free.
    float median() const noexcept;
    void clear() noexcept { writeIndex = count = 0; }
};

// A hit's detection position in segment time: a scored window's onset, or the
// hit position moved by (block offset - 2304 x factor) when the block offset is
// positive. `factor` is the kick lane's decimation factor. Any thread, wait-free.
std::int64_t kitDetectionPosition(const detect::HitEntry& entry, std::int32_t factor) noexcept;

// The largest hop peak of a lane over the window [a, b] (kit time), over the
// hops the ring still holds; 0 for an empty range. Any thread, wait-free.
float hopWindowPeak(const HopPeakRings& rings, std::uint32_t lane, std::int64_t a, std::int64_t b) noexcept;

// Writes the detection position of each entry of the lane's hit list, moved
// from segment time to kit time (segment start -> kitStart), into the ring.
// Audio thread, wait-free.
void recordKitHitPositions(KitHitRing& ring, const LaneHitList& hits, std::int64_t segmentStart, std::int64_t kitStart,
                           std::int32_t factor) noexcept;

}  // namespace kv6::render
