#pragma once
// The audio side of the map session's analysis rings: after each block the
// records the live analysis feed published (frame summaries, gate decisions,
// replay levels, detection windows with their samples, live regions) are
// moved into the rings the session's ring drain reads, in their layouts:
//   frame summaries and replay levels -> block values (ring 3),
//   gate decisions -> block value updates (ring 3),
//   stored window samples -> detection windows (ring 4) and captured live
//     profiles (ring 5),
//   detection windows -> lane events (ring 6) and live hit candidates (ring 7),
//   live regions -> span marks (ring 11),
//   hit captures -> analysis requests for the hit classifier (ring 2).
// The audio thread is then the feed rings' only consumer. Nothing here
// allocates, locks or blocks: a full map ring drops the record and counts it,
// and the block's drops reach the diagnostic log through the audio event queue.
#include "analysis/map/session/AnalysisRings.h"
#include "audio/feed/AnalysisFeed.h"
#include "runtime/AudioEventQueue.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {

// Event of a block whose records a full map ring refused: the ring number
// (2, 3, 4, 5, 7 or 11) and the records dropped in the block.
inline constexpr std::uint16_t kMapRingDropEvent = 0x0346;

// Rings of the map session that refuse records when full, in drain order.
enum class MapRing : std::uint8_t { Requests = 0, BlockValues, Windows, Captures, Hits, SpanMarks, Count };

// What the hand-over keeps between blocks.
struct MapRingFeed {
    // Records each ring refused (any thread reads them).
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(MapRing::Count)> dropped{};
    // Per lane: the start of the current stretch of abutting live regions and
    // the end of the last one (-1: none), and a key that changes with each new
    // stretch, so the session's window cache starts over where the analysis
    // was interrupted.
    std::array<std::int64_t, kFeedLaneCount> runStart{-1, -1, -1, -1, -1, -1};
    std::array<std::int64_t, kFeedLaneCount> runEnd{-1, -1, -1, -1, -1, -1};
    std::array<std::int32_t, kFeedLaneCount> runKey{};
    std::uint64_t serial = 0;  // stamps the lane events
};

// What the hand-over needs besides the feed: the rings, each lane's source
// identity (compared by the session, never dereferenced; 0: none) and the
// queue its drop events go to (null: counted only).
struct MapRingTargets {
    map::AnalysisRings* rings = nullptr;
    std::array<std::uint64_t, kFeedLaneCount> sources{};
    rt::AudioEventQueue<256>* events = nullptr;
};

// Moves every record the feed's hit, span, region and window rings and its
// hit captures hold into the map rings, oldest first. Without rings the
// records are consumed and dropped uncounted (no session reads them). A hit
// capture becomes a request only while the rings' request geometry is
// hitRequestGeometryOf(feed); otherwise it is dropped and counted. Audio thread (the feed rings' only consumer),
// wait-free: no allocation, no lock.
void feedMapRings(AnalysisFeed& feed, MapRingFeed& state, const MapRingTargets& targets) noexcept;

// What the hit classifier's requests made from the feed's hit captures hold:
// the captures' rate and length, and the index of the onset, which lies one
// hop step (the rate factor) before the captures' reference: a detection
// window ends that step before its position. Any thread, wait-free.
struct HitRequestGeometry {
    std::int32_t rate = 0;
    std::int32_t onsetIndex = 0;
    std::int32_t count = 0;
};
HitRequestGeometry hitRequestGeometryOf(const AnalysisFeed& feed) noexcept;

// The frame summary's (or replay level's) block value record: A holds the
// onset value (low word) and the peak clamped to 1 (high word), B the rms, F
// the summary's code, G and H its sixteen unit values. Any thread, wait-free.
map::BlockValueRecord blockValueOf(const FeedHitRecord& r) noexcept;

// A live hit candidate of a detection window record whose 2304 samples end one
// hop step (`factor` frames) before `position`: its frame is the window's last
// frame, its window offset the onset's place when known (else -1), strength
// the clamped level; S is set when the samples were stored, U for a held
// (weak) window, V inside the re-arm hold-off. Any thread, wait-free.
map::AnalysisHitRecord candidateOf(const FeedSpanRecord& r, std::int32_t factor, std::uint64_t source) noexcept;

}  // namespace kv6::render
