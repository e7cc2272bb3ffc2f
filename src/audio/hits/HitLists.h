#pragma once
// The block's output list and the two due-ordered queues of hit production:
// the scheduled queue (16, scored windows and moved hits) and the delayed
// queue (256, external triggers). Every bound drops and counts.
#include "audio/hits/HitRecord.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kv6::render {

inline constexpr std::int32_t kOutputHits = 128;

struct OutputList {
    std::array<detect::HitEntry, kOutputHits> entries{};
    std::int32_t count = 0;
    std::uint64_t dropped = 0;

    // Appends while fewer than 128 are held. Audio thread, wait-free.
    bool append(const detect::HitEntry& entry) noexcept;
};

// Inserts after the entries whose offset is at most `entry.offset`; false (the
// entry lost) when the list is full. Audio thread, wait-free.
template <class HitList>
bool insertByOffset(HitList& list, const detect::HitEntry& entry) noexcept {
    if (list.count >= static_cast<std::int32_t>(list.entries.size())) return false;
    std::int32_t at = list.count;
    while (at > 0 && list.entries[static_cast<std::size_t>(at - 1)].offset > entry.offset) {
        list.entries[static_cast<std::size_t>(at)] = list.entries[static_cast<std::size_t>(at - 1)];
        --at;
    }
    list.entries[static_cast<std::size_t>(at)] = entry;
    ++list.count;
    return true;
}

template <std::int32_t Capacity>
struct DueQueue {
    std::array<detect::QueuedHit, Capacity> entries{};
    std::int32_t count = 0;
    std::uint64_t dropped = 0;
    const void* kit = nullptr;  // the kit the queue was filled for

    // Inserts in due order, an equal due behind the existing ones; a full
    // queue drops and counts. Audio thread, wait-free.
    bool insert(const detect::QueuedHit& hit) noexcept
    {
        if (count >= Capacity) {
            ++dropped;
            return false;
        }
        std::int32_t at = count;
        while (at > 0 && entries[static_cast<std::size_t>(at - 1)].due > hit.due) {
            entries[static_cast<std::size_t>(at)] = entries[static_cast<std::size_t>(at - 1)];
            --at;
        }
        entries[static_cast<std::size_t>(at)] = hit;
        ++count;
        return true;
    }

    // Empties the queue, counting every entry. Audio thread, wait-free.
    void dropAll() noexcept
    {
        dropped += static_cast<std::uint64_t>(count);
        count = 0;
    }
};

// Merges the queue's hits due before blockStart + frames into `list` by
// offset (max(0, due - blockStart)), existing entries with an offset <= a
// queued hit's first; at most 128 entries, the rest lost and counted. The
// merged hits leave the queue. `scratch` receives the merged list.
// Audio thread, wait-free.
template <std::int32_t Capacity>
void mergeDue(DueQueue<Capacity>& queue, OutputList& list, OutputList& scratch, std::int64_t blockStart,
              std::int32_t frames) noexcept
{
    scratch.count = 0;
    const std::int64_t end = blockStart + frames;
    // Most blocks have nothing due: the list stays as it is, uncopied.
    if (queue.count == 0 || queue.entries[0].due >= end)
        return;
    std::int32_t next = 0;
    std::int32_t merged = 0;
    while (merged < queue.count && queue.entries[static_cast<std::size_t>(merged)].due < end) {
        const detect::QueuedHit& q = queue.entries[static_cast<std::size_t>(merged)];
        const auto offset = static_cast<std::int32_t>(q.due > blockStart ? q.due - blockStart : 0);
        while (next < list.count && list.entries[static_cast<std::size_t>(next)].offset <= offset)
            scratch.append(list.entries[static_cast<std::size_t>(next++)]);
        scratch.append(detect::HitEntry{offset, q.hit});
        ++merged;
    }
    while (next < list.count)
        scratch.append(list.entries[static_cast<std::size_t>(next++)]);
    for (std::int32_t i = merged; i < queue.count; ++i)
        queue.entries[static_cast<std::size_t>(i - merged)] = queue.entries[static_cast<std::size_t>(i)];
    queue.count -= merged;
    std::copy_n(scratch.entries.begin(), scratch.count, list.entries.begin());
    list.count = scratch.count;
    list.dropped += scratch.dropped;
    scratch.dropped = 0;
}

}  // namespace kv6::render
