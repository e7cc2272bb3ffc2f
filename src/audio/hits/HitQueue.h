#pragma once
// The pending hit queue of a layer engine. Hits are produced ahead of playback
// (the output runs behind the input by a look-ahead) and released into the
// block's list once playback reaches their due positions, first in, first out.
// One hit in hand and eight waiting; every bound is a counted drop.
#include "audio/hits/HitRecord.h"

#include <array>
#include <cstdint>

namespace kv6::render {

inline constexpr std::int32_t kQueueWaiting = 8;
inline constexpr std::int32_t kQueueEmitted = 64;
inline constexpr std::int32_t kQueueMarks = 16;
inline constexpr std::int32_t kQueueBlockMarks = 64;

// A span ending at a hit's due position, reported in the block it begins in.
struct HitMark {
    std::int64_t start = 0;
    float level = 0.0f;
    std::int64_t hitPosition = 0;
    std::int64_t hostPosition = 0;
    std::int64_t onsetPosition = 0;
    std::int64_t end = 0;
    std::uint8_t flag = 0;
};

struct BlockMark {
    std::int32_t offset = 0;
    float level = 0.0f;
    std::int64_t hitPosition = 0;
    std::int64_t hostPosition = 0;
    std::int64_t onsetPosition = 0;
    std::int64_t end = 0;
    std::uint8_t flag = 0;
};

struct HitQueue {
    std::int64_t lookAhead = 3528;
    std::int32_t offset = 0;
    std::int64_t windowLength = 2304;
    detect::HitRecord incoming{};
    detect::HitRecord current{};
    std::uint8_t incomingPending = 0;
    std::uint8_t currentPending = 0;
    std::array<detect::HitRecord, kQueueWaiting> waiting{};
    std::int32_t waitingHead = 0;
    std::int32_t waitingCount = 0;
    std::int64_t blockStart = 0;
    std::array<detect::HitEntry, kQueueEmitted> emitted{};
    std::int32_t emittedCount = 0;
    std::int32_t markLength = 0;
    std::array<HitMark, kQueueMarks> marks{};
    std::int32_t markCount = 0;
    std::array<BlockMark, kQueueBlockMarks> blockMarks{};
    std::int32_t blockMarkCount = 0;
    std::uint64_t droppedHits = 0;
    std::uint64_t queuedHits = 0;
    std::uint64_t emittedHits = 0;
    std::uint64_t dequeuedHits = 0;
    std::uint64_t lateHits = 0;
    std::uint64_t maxLateness = 0;
    std::uint64_t clippedMarks = 0;
    std::uint64_t droppedMarks = 0;

    // Posts a hit for the next advance; a hit posted while one is still posted
    // replaces it. Audio thread, wait-free.
    void post(const detect::HitRecord& hit) noexcept;

    // Releases every hit due before limit and takes in the posted hit when its
    // position lies before limit. Returns 1 when the posted hit was taken in.
    // Audio thread, wait-free.
    std::int32_t advance(std::int64_t limit) noexcept;

    struct Collected {
        const detect::HitEntry* entries;
        std::int32_t count;
    };

    // Advances to blockStart + frames and moves the marks beginning in the
    // block into blockMarks. Audio thread, wait-free.
    Collected collectBlock(std::int32_t frames) noexcept;

    // Empties the per-block lists and sets the block start. Audio thread, wait-free.
    void beginBlock(std::int64_t start) noexcept;

    // Drops every held, waiting and posted hit and mark (counters kept).
    // Audio thread, wait-free.
    void clear() noexcept;
};

// Byte comparison of two trivially copyable records, field group by field
// group, so padding never takes part: `groups` lists (offset, size) pairs.
// Any thread, wait-free.
struct FieldGroup {
    std::uint32_t offset;
    std::uint32_t size;
};
bool sameFieldGroups(const void* a, const void* b, const FieldGroup* groups, std::int32_t count) noexcept;

}  // namespace kv6::render
