#pragma once
// The live side of the map: what the lane engines report while a track plays
// (detections, analysed ranges) and the records map state 1 keeps of them
// (captured detections, captures parked while their hit is re-detected, hit
// levels, the hat hits waiting to be rescored), and the live detector's capture
// ring. The lane engines' detection rings are the lane event rings of
// analysis/map/session/AnalysisRings.h.
#include "analysis/map/records/MapRecords.h"
#include "analysis/map/records/SpanSets.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

namespace kv6::map {

// Identity of a detection or range source: compared, never dereferenced; 0 = none.
using SourceId = std::uint64_t;

}  // namespace kv6::map

namespace kv6::render {

// One record of a lane engine's detection ring, in the order the audio thread writes it.
struct DetectionEvent {
    std::int64_t frame = 0;
    std::uint32_t code = 0;  // 0: the record carries no detection
    std::uint64_t values = 0;
    std::uint32_t tag32 = 0;
    std::int64_t detectFrame = 0;
    std::uint64_t source = 0;
    float gain = 0.0f;
    std::uint8_t kind = 0;  // drum kind 0-5
    std::uint8_t code8 = 0;
    std::uint16_t code16 = 0;
    std::uint64_t extra = 0;
    float level = -1.0f;  // negative: not measured
    float level2 = -1.0f;
    std::int64_t onsetFrame = -1;  // negative: unknown
    std::uint64_t stamp = 0;
    std::int64_t altFrame = -1;
    float altValue = -1.0f;
};

}  // namespace kv6::render

namespace kv6::map {

// A lane engine's report of a range of track frames it analysed live.
struct LiveRange {
    std::int64_t start = 0;
    std::uint8_t lane = 0;
    SourceId source = 0;
    std::int64_t end = 0;
    std::int64_t keepBefore = 0;  // hits whose onset lies before it are never removed
};

struct CapturedDetection {
    std::int64_t eventFrame = 0;
    std::uint32_t eventCode = 0;
    std::uint64_t eventValues = 0;
    std::int64_t hitFrame = 0;  // the map hit the capture belongs to
    SourceId source = 0;
    float gain = 0.0f;
    std::uint64_t sequence = 0;  // capture counter after increment: 1, 2, ...
    std::uint8_t kind = 0;
    std::uint64_t extra = 0;
    float level = -1.0f;
    std::uint16_t code16 = 0;
    std::uint8_t code8 = 0;
    std::uint32_t tag32 = 0;
    std::int64_t onsetFrame = -1;
    std::int64_t lookAhead = 0;
    std::int32_t rate = 0;
    std::uint64_t stamp = 0;

    bool operator==(const CapturedDetection&) const = default;
};

// The latest capture of a hit a live commit removed, kept until the same audio
// is detected again.
struct ParkedCapture {
    std::int64_t hitFrame = 0;
    std::int64_t onsetFrame = 0;
    SourceId sourceId = 0;
    CapturedDetection capture;
};

// What a capture reads of the lane engine.
struct LiveLaneView {
    std::array<std::optional<std::int64_t>, 12> stageValues{};
    SourceId source = 0;
};

struct LevelRecord {
    std::uint8_t lane = 0;
    std::int64_t frame = 0;
    float value = 0.0f;

    bool operator==(const LevelRecord&) const = default;
};

// A hat hit to rescore.
struct HatItem {
    std::int64_t frame = 0;
    std::int64_t onsetFrame = 0;

    bool operator==(const HatItem&) const = default;
};

// The glue's per-lane scratch record; a commit that removes hits resets it.
struct LiveScratch {
    std::uint8_t flag = 0;
    std::int64_t first = -1;
    std::int64_t second = -1;
    std::int32_t count = 0;
    std::vector<std::int64_t> frames;
    float value = 0.0f;
};

// Records refused before they reached the map.
struct LiveRejects {
    std::uint64_t badLane = 0;
    std::uint64_t badFrame = 0;
    std::uint64_t badLevel = 0;
    std::uint64_t badOnset = 0;
    std::uint64_t badEvents = 0;  // edit events with a kind above 6 or a lane above 5
};

// The last committed range of a lane: its source and end frame.
struct LaneRangeSource {
    SourceId source = 0;
    std::int64_t end = -1;
};

inline constexpr std::size_t kHatQueueLimitBytes = 0xFFFFF;

// The live detector's capture ring: 32 slots of lane, key, variant and up to
// 12,288 samples. A longer window is cut to the slot and counted; a full ring
// refuses the capture and counts it.
class CaptureRing {
public:
    static constexpr std::size_t kSlots = 32;
    static constexpr std::size_t kSamples = 12288;

    struct Slot {
        std::uint8_t lane = 0;
        std::int64_t key = 0;
        std::uint8_t variant = 0;
        std::uint32_t count = 0;
        std::array<float, kSamples> samples{};
    };

    // Audio thread, wait-free.
    bool push(std::uint8_t lane, std::int64_t key, std::uint8_t variant, const float* samples, std::size_t n) noexcept
    {
        const std::uint64_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) >= kSlots) {
            overflow.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        Slot& s = slots_[w % kSlots];
        if (n > kSamples) {
            truncated.fetch_add(1, std::memory_order_relaxed);
            n = kSamples;
        }
        s.lane = lane;
        s.key = key;
        s.variant = variant;
        s.count = static_cast<std::uint32_t>(n);
        for (std::size_t i = 0; i < n; ++i)
            s.samples[i] = samples != nullptr ? samples[i] : 0.0f;
        write_.store(w + 1, std::memory_order_release);
        return true;
    }

    // Hands each filled slot to `f`, oldest first, and frees it. Message thread.
    template <typename F>
    int drain(F&& f)
    {
        const std::uint64_t w = write_.load(std::memory_order_acquire);
        std::uint64_t r = read_.load(std::memory_order_relaxed);
        int n = 0;
        for (; r < w; ++r, ++n) {
            f(static_cast<const Slot&>(slots_[r % kSlots]));
            read_.store(r + 1, std::memory_order_release);
        }
        return n;
    }

    std::atomic<std::uint64_t> overflow{0};
    std::atomic<std::uint64_t> truncated{0};

private:
    std::array<Slot, kSlots> slots_{};
    std::atomic<std::uint64_t> write_{0};
    std::atomic<std::uint64_t> read_{0};
};

// Queues [start, end) of a lane for settling: Stale spans inside turn back into
// Unanalysed, and the clamped range joins the lane's pending list. Nothing for a
// lane above 5 or an empty range. Message thread; allocates.
void requeueLaneRange(LaneSpanSet& set, int lane, std::int64_t start, std::int64_t end);

// The Stale spans wholly inside the clamped range become Unanalysed (stamp 0).
// Message thread; allocates.
void reviveStaleSpans(LaneSpanSet& set, int lane, std::int64_t start, std::int64_t end);

// The tagged span of a lane that holds frame p, or null. Message thread, wait-free.
const TaggedSpan* spanContaining(const LaneSpanSet& set, int lane, std::int64_t p) noexcept;

}  // namespace kv6::map
