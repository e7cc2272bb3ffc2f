#pragma once
// The kit classifier's output records: the hits it hands the six-lane pass through one FIFO
// per lane, the results its thread hands the audio thread, the events the audio thread hands
// its thread, and the network frame records its second stage verifies.
#include <array>
#include <cstdint>
#include <limits>

namespace kv6::kitsense {

// A feed's "no timeline of its own" (its position counts on the host timeline). A timeline
// may lie before 0: an offline render's priming silence stands before its first block.
inline constexpr std::int64_t kNoTimeline = std::numeric_limits<std::int64_t>::min();

inline constexpr int kKitLanes = 6;
// The consumer horizon before any block: -2^62.
inline constexpr std::int64_t kNoConsumerHorizon = -(std::int64_t{1} << 62);

// One hit as the lanes take it. An empty slot holds 0, 0, 0, -1, -1, 0.
struct KitHitRecord {
    std::int64_t position = 0;  // host sample
    float score = 0.0f;         // probability
    float velocity = 0.0f;      // 0.02 ... 1
    float hat = -1.0f;          // hat openness on lane 2, else -1
    float extra = -1.0f;        // -1: take the lane's threshold; else the second stage's value
    std::uint8_t flag = 0;      // 0 network hit; second-stage hits: 1 unless after a veto
};

// A lane's 32 hits, oldest at head. Only the audio thread (or a clone's owner) touches it.
struct LaneHitFifo {
    static constexpr std::int32_t kSlots = 32;
    std::array<KitHitRecord, kSlots> slots{};
    std::int32_t head = 0;
    std::int32_t count = 0;

    // Appends hit; a full FIFO loses its oldest hit first and reports it (true).
    // The FIFO's thread; no lock, no allocation.
    bool insert(const KitHitRecord& hit) noexcept
    {
        bool overwrote = false;
        if (count >= kSlots) {
            head = (head + 1) % kSlots;
            count = kSlots - 1;
            overwrote = true;
        }
        slots[static_cast<std::size_t>((head + count) % kSlots)] = hit;
        ++count;
        return overwrote;
    }
    // Entry i (0 <= i < count), oldest first. As insert.
    const KitHitRecord& at(std::int32_t i) const noexcept { return slots[static_cast<std::size_t>((head + i) % kSlots)]; }
    // Drops the oldest n entries. As insert.
    void pop(std::int32_t n) noexcept
    {
        if (n <= 0)
            return;
        if (n > count)
            n = count;
        for (std::int32_t i = 0; i < n; ++i)
            slots[static_cast<std::size_t>((head + i) % kSlots)] = KitHitRecord{};
        head = (head + n) % kSlots;
        count -= n;
    }
    void clear() noexcept
    {
        slots.fill(KitHitRecord{});
        head = count = 0;
    }
};

// A hit the classifier thread found, tagged with the epoch of the audio it came from.
struct KitResultRecord {
    std::int64_t position = 0;
    float score = 0.0f;
    float velocity = 0.0f;
    float hat = -1.0f;
    float extra = -1.0f;
    std::uint8_t flag = 0;
    std::int32_t lane = 0;
    std::int32_t tag = 0;
};

// One piece of audio (or a reset marker) handed to the classifier thread.
struct KitFeedEvent {
    std::int64_t ringPosition = 0;
    std::int64_t hostPosition = 0;
    std::int32_t count = 0;  // 0: a reset marker
    std::uint32_t epoch = 0;
    std::uint8_t reset = 0;
    std::uint8_t hasMono = 0;
    std::uint8_t monoOnly = 0;
    std::int64_t gridShift = 0;  // the host timeline less hostPosition
};

// One output frame of the live network, its number shifted back by the warm-up.
struct NetFrameRecord {
    std::int64_t frame = 0;
    std::array<float, kKitLanes> probability{};
    std::array<float, kKitLanes> velocity{};
    std::array<float, kKitLanes> offset{};
    float hatValue = 0.0f;
};
static_assert(sizeof(NetFrameRecord) == 88);

}  // namespace kv6::kitsense
