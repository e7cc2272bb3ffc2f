#pragma once
// The pass's kit-mode steps: the classifier's hit intake with the bleed check,
// the model's output rows for the lane chains, and the kick pitch tracker,
// whose list of kick attack starts map playback also feeds.
#include <array>
#include <cstdint>

namespace kv6::render {

struct LanePass;

// Kick attack starts in kit mode, newest last; the tracker reads them.
struct KickPitchTracker {
    static constexpr int kKicks = 16;
    std::int64_t lastKick = -1;
    std::array<std::int64_t, kKicks> kicks{};
    std::int32_t kickCount = 0;

    // Takes an attack start later than the last one; the list keeps at most
    // 16. Audio thread, wait-free.
    void noteKick(std::int64_t attackStart) noexcept;
    // The tracker's segment step. Audio thread, wait-free.
    void run(LanePass& pass, std::int32_t frames) noexcept;
};

// The kit classifier's verdicts of the segment into the lane hit lists, then
// the bleed check. Audio thread, wait-free.
struct KitBleedCheck {
    void run(LanePass& pass, std::int32_t frames) noexcept;
};

// Takes and publishes the real-time model's current output rows to the lane
// chains (step 13), released at the pass's end. Audio thread, wait-free.
void acquireModelRows(LanePass& pass) noexcept;
void releaseModelRows(LanePass& pass) noexcept;

}  // namespace kv6::render
