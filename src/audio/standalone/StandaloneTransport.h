#pragma once
// The standalone application's transport: every move of the loaded file's play
// word, the audio side's advance after a block and the user's seek, play or stop
// and return to zero. Each is a compare-and-swap on the whole word. A user's move
// always adds 1 to the change counter, so the advance of a block that read the
// word before it fails and the user's move stands, even when the position itself
// did not change. The advance leaves the counter alone.
#include "audio/block/StandaloneFeed.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace kv6::block {

// A user's move: `next(position, playing)` gives the new position and playing bit
// from the word it replaces, recomputed on every retry, or nothing to leave the
// word as it is. The counter goes up by 1 with every write. Any thread; wait-free
// but for the retries, never locks or allocates.
template <class Next>
void moveStandaloneWord(StandaloneFeed& feed, Next next) noexcept
{
    std::uint64_t word = feed.word.load(std::memory_order_acquire);
    for (;;) {
        const auto position = static_cast<std::uint32_t>(word & StandaloneFeed::kPositionMask);
        const bool playing = (word & StandaloneFeed::kPlayingBit) != 0;
        const std::optional<std::pair<std::uint32_t, bool>> to = next(position, playing);
        if (!to)
            return;
        const auto changes = static_cast<std::uint32_t>(word >> 32) + 1;
        if (feed.word.compare_exchange_weak(word, StandaloneFeed::pack(to->first, to->second, changes),
                                            std::memory_order_acq_rel, std::memory_order_acquire))
            return;
    }
}

// The audio side's advance after a block that read `seen` and played up to frame
// `next` of a file `length` frames long: one compare-and-swap that keeps the
// counter, moves the position to `next` and clears the playing bit at the end.
// False when a user's move came in between (that move stands). Audio thread;
// wait-free.
bool advanceStandalonePlay(StandaloneFeed& feed, std::uint64_t seen, std::int64_t next, std::int64_t length) noexcept;

// Seek: the position limited to 0 .. max(length, 0), the playing bit kept.
// Message thread; wait-free but for the retries.
void seekStandalone(StandaloneFeed& feed, std::int64_t position, std::int64_t length) noexcept;

// Play or stop: a playing file stops where it is. Otherwise, with audio loaded,
// playback starts at the position, or at 0 from the end or past it; the playing
// bit is set only for a length above 0. Nothing loaded and stopped: no change.
// Message thread; wait-free but for the retries.
void playOrStopStandalone(StandaloneFeed& feed, std::int64_t length, bool loaded) noexcept;

// Return to zero: the position 0, the playing bit kept. Message thread; wait-free
// but for the retries.
void returnStandaloneToZero(StandaloneFeed& feed) noexcept;

}  // namespace kv6::block
