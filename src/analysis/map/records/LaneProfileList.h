#pragma once
// A short list of whole profiles per lane (live captures and profiles analysis
// results bring along) from which the apply pass picks reference hits. Storing
// beyond the budget (128 entries, 16 MiB of samples) evicts the least recently
// stored entries that are neither a lane's current reference nor pinned.
// Message thread (or inside preparation); nothing locks.
#include "analysis/map/records/MapRecords.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv6::map {

struct LaneProfile {
    std::uint8_t lane = 0;
    std::int64_t key = 0;      // track frame of the hit
    std::uint8_t variant = 0;  // which map state: 0 or 1
    std::int32_t rate = 0;
    std::int32_t source = 0;   // 1: captured by the live detector
    std::uint64_t sequence = 0;
    std::vector<float> samples;
    std::int32_t generation = 0;  // the audio side's profile generation when it captured it
};

struct LaneProfileList {
    static constexpr std::size_t kMaxEntries = 128;
    static constexpr std::uint64_t kMaxBytes = 16777216;

    struct Reference {
        std::uint8_t valid = 0;
        std::int64_t key = 0;
        std::int32_t value = 0;
        float score = 0.0f;
    };
    struct Pinned {
        std::array<std::int64_t, 4> keys{};
        std::int32_t count = 0;
    };

    std::vector<LaneProfile> entries;  // oldest first
    std::uint64_t counter = 0;
    std::array<std::array<Reference, 2>, kLaneCount> current{};
    std::array<Pinned, kLaneCount> pinned{};

    // The key is among the lane's pinned keys. Message thread, wait-free.
    bool isPinned(std::size_t lane, std::int64_t key) const noexcept;
};

// Stores one profile. The lane's current reference is never replaced; an equal
// stored profile changes nothing; otherwise the old entries of the same lane,
// key and variant make way and the budget evicts. When memory runs out the list
// stays exactly as it was (the exception propagates).
// Message thread; allocates.
void storeLaneProfile(LaneProfileList& list, LaneProfile entry);

}  // namespace kv6::map
