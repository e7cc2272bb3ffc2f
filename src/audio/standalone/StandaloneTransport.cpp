/*
 * These functions change the play word that the audio side and the user's controls share. Those
 * for the user build a small lambda for moveStandaloneWord, which retries it until the swap
 * succeeds or the lambda declines. The audio advance tries its swap once, against the word its
 * block began with.
 */
#include "audio/standalone/StandaloneTransport.h"

#include <algorithm>

namespace kv6::block {

namespace {

// A frame count as the word's 31-bit position field holds it.
std::uint32_t positionField(std::int64_t frames) noexcept
{
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(frames, 0, static_cast<std::int64_t>(StandaloneFeed::kPositionMask)));
}

}  // namespace

bool advanceStandalonePlay(StandaloneFeed& feed, std::uint64_t seen, std::int64_t next, std::int64_t length) noexcept
{
    // The upper 32 bits come over unchanged from `seen`. With length 1000, next 900 stays playing
    // at 900, while next 1000 stores position 1000 with the playing bit clear.
    const std::uint64_t desired = (seen & ~0xffffffffull) | (next < length ? StandaloneFeed::kPlayingBit : 0)
                                  | positionField(next);
    return feed.word.compare_exchange_strong(seen, desired, std::memory_order_acq_rel, std::memory_order_acquire);
}

void seekStandalone(StandaloneFeed& feed, std::int64_t position, std::int64_t length) noexcept
{
    const std::uint32_t to = positionField(std::clamp<std::int64_t>(position, 0, std::max<std::int64_t>(length, 0)));
    moveStandaloneWord(feed, [to](std::uint32_t, bool playing) {
        return std::optional<std::pair<std::uint32_t, bool>>{{to, playing}};
    });
}

void playOrStopStandalone(StandaloneFeed& feed, std::int64_t length, bool loaded) noexcept
{
    moveStandaloneWord(feed, [length, loaded](std::uint32_t position,
                                              bool playing) -> std::optional<std::pair<std::uint32_t, bool>> {
        if (playing)
            return std::pair<std::uint32_t, bool>{position, false};
        if (!loaded)
            return std::nullopt;
        // A stop at the end leaves the position at length, so 1000 of 1000 restarts from 0, while
        // 999 resumes there.
        const std::uint32_t from = static_cast<std::int64_t>(position) < length ? position : 0;
        return std::pair<std::uint32_t, bool>{from, length > 0};
    });
}

void returnStandaloneToZero(StandaloneFeed& feed) noexcept
{
    moveStandaloneWord(feed, [](std::uint32_t, bool playing) {
        return std::optional<std::pair<std::uint32_t, bool>>{{0u, playing}};
    });
}

}  // namespace kv6::block
