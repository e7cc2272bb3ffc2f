/*
 * Hits pass through three stages: one posted slot, a current hit with a ring waiting behind it,
 * and a per-block list of released hits. A hit taken in may also leave a mark, a span ending at
 * its scheduled position that is handed out in the block where it starts. A block runs as
 * beginBlock, then post and advance as needed, then collectBlock, because offsets are measured
 * from blockStart and both block lists grow until beginBlock empties them.
 */
#include "audio/hits/HitQueue.h"

#include <algorithm>
#include <cstring>

namespace kv6::render {

void HitQueue::post(const detect::HitRecord& hit) noexcept
{
    incoming = hit;
    incomingPending = 1;
}

std::int32_t HitQueue::advance(std::int64_t limit) noexcept
{
    std::int32_t taken = 0;
    // Every pass that goes on releases current or uses up incoming, so the loop ends. Events run
    // in time order; on a tie the posted hit is taken in before current is released.
    for (;;) {
        const bool a = incomingPending != 0 && incoming.soundPosition < limit;
        const bool b = currentPending != 0 && current.scheduledPosition < limit;
        if (b && (!a || incoming.soundPosition > current.scheduledPosition)) {
            ++emittedHits;
            // With the default 2304 window, 3528 look-ahead and zero offset, a hit counts as late
            // once extraDelay exceeds 1224.
            const std::int64_t lateness =
                windowLength + offset + static_cast<std::int64_t>(current.extraDelay) - lookAhead;
            if (lateness > 0) {
                ++lateHits;
                maxLateness = std::max(maxLateness, static_cast<std::uint64_t>(lateness));
            }
            const std::int64_t due = current.scheduledPosition;
            if (due >= blockStart && emittedCount < kQueueEmitted) {
                detect::HitEntry& entry = emitted[static_cast<std::size_t>(emittedCount++)];
                entry.offset = static_cast<std::int32_t>(due - blockStart);
                entry.hit = current;
            }
            currentPending = 0;
            if (waitingCount > 0) {
                current = waiting[static_cast<std::size_t>(waitingHead)];
                // Keeps released positions strictly rising: after a release at 1000, a waiting hit
                // scheduled at 990 moves to 1001.
                current.scheduledPosition = std::max(current.scheduledPosition, due + 1);
                waitingHead = (waitingHead + 1) % kQueueWaiting;
                --waitingCount;
                currentPending = 1;
                ++dequeuedHits;
            }
            continue;
        }
        if (!a)
            break;
        if (currentPending != 0) {
            // A full ring refuses the newcomer before any mark is made, and taken stays 0 for it.
            if (waitingCount >= kQueueWaiting) {
                ++droppedHits;
                incomingPending = 0;
                continue;
            }
            // The tail wraps: head 6 with 3 waiting writes slot 1.
            waiting[static_cast<std::size_t>((waitingHead + waitingCount) % kQueueWaiting)] = incoming;
            ++waitingCount;
            ++queuedHits;
        } else {
            current = incoming;
            currentPending = 1;
        }
        if (markLength > 0) {
            HitMark mark;
            // A span may not begin before its hit's soundPosition: scheduled 5000 and length 400
            // give 4600, moved up to 4700 if the sound lies there.
            mark.start = incoming.scheduledPosition - markLength;
            if (mark.start < incoming.soundPosition) {
                mark.start = incoming.soundPosition;
                ++clippedMarks;
            }
            mark.level = incoming.level;
            mark.hitPosition = incoming.hitPosition;
            mark.hostPosition = incoming.hostPosition;
            mark.onsetPosition = incoming.onsetPosition;
            mark.end = incoming.scheduledPosition;
            mark.flag = incoming.sourceKind;
            if (markCount >= kQueueMarks)
                ++droppedMarks;
            else
                marks[static_cast<std::size_t>(markCount++)] = mark;
        }
        incomingPending = 0;
        taken = 1;
    }
    return taken;
}

HitQueue::Collected HitQueue::collectBlock(std::int32_t frames) noexcept
{
    const std::int64_t end = blockStart + frames;
    advance(end);
    std::int32_t kept = 0;
    // Later marks are compacted in place; kept never passes i, so no unread mark is overwritten.
    for (std::int32_t i = 0; i < markCount; ++i) {
        const HitMark& mark = marks[static_cast<std::size_t>(i)];
        if (mark.start < end) {
            if (blockMarkCount < kQueueBlockMarks) {
                BlockMark& out = blockMarks[static_cast<std::size_t>(blockMarkCount++)];
                // A mark that began before this block is reported at offset 0.
                out.offset = static_cast<std::int32_t>(std::max<std::int64_t>(0, mark.start - blockStart));
                out.level = mark.level;
                out.hitPosition = mark.hitPosition;
                out.hostPosition = mark.hostPosition;
                out.onsetPosition = mark.onsetPosition;
                out.end = mark.end;
                out.flag = mark.flag;
            }
        } else {
            marks[static_cast<std::size_t>(kept++)] = mark;
        }
    }
    markCount = kept;
    return {emitted.data(), emittedCount};
}

void HitQueue::beginBlock(std::int64_t start) noexcept
{
    blockStart = start;
    emittedCount = 0;
    blockMarkCount = 0;
}

void HitQueue::clear() noexcept
{
    incomingPending = 0;
    currentPending = 0;
    waitingHead = 0;
    waitingCount = 0;
    markCount = 0;
    emittedCount = 0;
    blockMarkCount = 0;
}

bool sameFieldGroups(const void* a, const void* b, const FieldGroup* groups, std::int32_t count) noexcept
{
    const auto* pa = static_cast<const unsigned char*>(a);
    const auto* pb = static_cast<const unsigned char*>(b);
    // Floats compare by bits here, so 0.0 and -0.0 differ. A count of 0 yields true.
    for (std::int32_t i = 0; i < count; ++i)
        if (std::memcmp(pa + groups[i].offset, pb + groups[i].offset, groups[i].size) != 0)
            return false;
    return true;
}

}  // namespace kv6::render
