#pragma once
// Kit mode: the positions of a lane's hits in kit-input time, the peaks
// around its recent hits and its stem sample by sample, kept so the bleed
// check can tell a hit on one lane from the same hit heard on another.
#include "audio/pass/LaneRoutines.h"

#include <array>
#include <cstdint>
#include <vector>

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

// One lane's stem as |(left + right) / 2| sample by sample in kit time, the
// newest `samples.size()` of them. Its window peaks do not depend on where a
// hop boundary falls, and kit time counts from where Kit mode began, which a
// real-time run and an offline render of the same audio place differently.
struct StemSampleRing {
    std::vector<float> samples;  // sized off the audio thread
    std::int64_t end = 0;        // kit time after the newest sample
    std::int64_t held = 0;       // how many of the newest samples the ring holds

    // Sizes the ring to `length` samples, empty. Message thread; allocates.
    void prepare(std::int32_t length);
    // Appends a block of `blockLength` samples at kit time `start`, silence
    // past `length` or without a channel; a block that does not follow the
    // last starts the ring afresh. Audio thread, wait-free.
    void write(std::int64_t start, const float* left, const float* right, std::int32_t length,
               std::int32_t blockLength) noexcept;
    // Whether every sample of [a, b] is held. Any thread, wait-free.
    bool holds(std::int64_t a, std::int64_t b) const noexcept;
    // The largest sample over [a, b] among those held; 0 for none. Any thread, wait-free.
    float peak(std::int64_t a, std::int64_t b) const noexcept;
};

// A hit's detection position in segment time: a scored window's onset, or the
// hit position moved by (block offset - 2304 x factor) when the block offset is
// positive. `factor` is the kick lane's decimation factor. Any thread, wait-free.
std::int64_t kitDetectionPosition(const detect::HitEntry& entry, std::int32_t factor) noexcept;

// Writes the detection position of each entry of the lane's hit list, moved
// from segment time to kit time (segment start -> kitStart), into the ring.
// Audio thread, wait-free.
void recordKitHitPositions(KitHitRing& ring, const LaneHitList& hits, std::int64_t segmentStart, std::int64_t kitStart,
                           std::int32_t factor) noexcept;

}  // namespace kv6::render
