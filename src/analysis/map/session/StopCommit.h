#pragma once
// What the session keeps of a live recording until the transport stops, and
// the arithmetic of the commit that turns it into hits: the candidate hits the
// audio side reported (hit ring records not yet committed) and the duplicate
// window the commit uses. The commit itself is MapSession::commitLiveHits.
#include "analysis/map/records/MapRecords.h"

#include <cstdint>

namespace kv6::map {

// One candidate hit of a lane, as the hit ring reported it. P, Q and R are the
// producer's words, moved into the committed hit unchanged.
struct LiveCandidate {
    std::int64_t frame = 0;
    float p = 0.0f;
    float q = 0.0f;  // the committed hit's strength
    std::int32_t r = 0;
    std::int32_t windowOffset = -1;  // 0..2303: the onset's place in the hit's window
    std::uint8_t hasProfile = 0;     // S: a profile was captured for the frame
    float pitch = -1.0f;             // Hz, -1 = none
    std::uint8_t weak = 0;           // U
    std::uint8_t skip = 0;           // V
    std::uint8_t carried = 0;        // W

    bool operator==(const LiveCandidate&) const = default;
};

// Committed hit flags the commit adds.
inline constexpr std::uint8_t kHitFixedWindow = 8;
inline constexpr std::uint8_t kHitCarried = 0x10;

// The duplicate test's frame counts: factor K, window M (a whole multiple of
// K, 0 = no duplicate test), guard G, analysis window A and search reach
// R = G + M + A.
struct CommitWindow {
    std::int64_t factor = 1;
    std::int64_t window = 0;
    std::int64_t guard = 0;
    std::int64_t analysis = kProfileLength;
    std::int64_t reach = kProfileLength;
    bool fixed = false;

    bool operator==(const CommitWindow&) const = default;
};

// The window for the commit switches, the duplicate window in ms and the live
// set's rate and decimation. Worked in 32-bit floats as the stored settings
// always were, so existing sessions keep their windows to the frame: 5 ms (at
// least 20 ms count) at 44,100 Hz is 882 frames. Any thread, wait-free.
CommitWindow commitWindow(std::uint8_t dedupe, std::uint8_t fixedWindow, float windowMs, std::int32_t rate,
                          std::int32_t decimation) noexcept;

// A prepared session's commit runs its duplicate test (MapSessionPreparation
// switches it on) with no fixed window and the 20 ms duplicate window; the
// lanes' live hits ask the same test, so both keep the same hits.
inline constexpr std::uint8_t kPreparedCommitDedupe = 1;
// That commit's window at `rate` and `decimation`. Any thread, wait-free.
inline CommitWindow preparedCommitWindow(std::int32_t rate, std::int32_t decimation) noexcept
{
    return commitWindow(kPreparedCommitDedupe, 0, 0.0f, rate, decimation);
}

// Whether a lane's live hit whose window ends at `frame` with its onset at
// `windowOffset` (0..2303) is, by the commit's duplicate test, a duplicate of
// the hit committed before it at `keptFrame` (its onset at `keptOffset`): the
// commit keeps only the first of such two. The live side asks the same, so a
// playback sounds the hits its commit keeps. Any thread, wait-free.
bool commitDuplicate(const CommitWindow& w, std::int64_t frame, std::int32_t windowOffset, std::int64_t keptFrame,
                     std::int32_t keptOffset) noexcept;

// The key of a lane's captured profile in the live profile index:
// lane x 2^56 XOR frame. Any thread, wait-free.
constexpr std::uint64_t liveProfileKey(int lane, std::int64_t frame) noexcept
{
    return (static_cast<std::uint64_t>(lane) << 56) ^ static_cast<std::uint64_t>(frame);
}

}  // namespace kv6::map
