/*
 * Keeps the kit-mode list of kick attack starts and defines the segment steps around it. Only
 * noteKick changes state here: it filters attack starts by time and appends them to the tracker's
 * fixed array.
 */
#include "audio/render/KitModeSteps.h"

#include "runtime/Pending.h"

namespace kv6::render {

void KickPitchTracker::noteKick(std::int64_t attackStart) noexcept {
    // Strictly later starts pass, so a repeated or out-of-order kick is dropped and the list stays
    // ascending. With lastKick at -1, position 0 is accepted.
    if (attackStart <= lastKick) return;
    lastKick = attackStart;
    // The bound is tested before the write, so the last index used is 15. Once 16 are stored, a
    // later kick still moves lastKick but is not appended.
    if (kickCount <= kKicks - 1) kicks[static_cast<std::size_t>(kickCount++)] = attackStart;
}

void KickPitchTracker::run(LanePass& pass, std::int32_t frames) noexcept {
    static_cast<void>(pass);
    static_cast<void>(frames);
    KV6_PENDING("audio/render");
}

void KitBleedCheck::run(LanePass& pass, std::int32_t frames) noexcept {
    static_cast<void>(pass);
    static_cast<void>(frames);
    KV6_PENDING("audio/render");
}

void acquireModelRows(LanePass& pass) noexcept {
    static_cast<void>(pass);
    KV6_PENDING("audio/render");
}

void releaseModelRows(LanePass& pass) noexcept {
    static_cast<void>(pass);
    KV6_PENDING("audio/render");
}

}  // namespace kv6::render
