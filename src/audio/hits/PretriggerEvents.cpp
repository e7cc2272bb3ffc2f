#include "audio/hits/PretriggerEvents.h"

#include "audio/hits/HitProduction.h"
#include "audio/hits/HitQueue.h"

#include <algorithm>

namespace kv6::render {

PretriggerEventView pretriggerEvents(const HitProduction& production) noexcept {
    return {production.pretriggers.data(), production.pretriggerCount};
}

namespace {

// The hits the lane chain's trigger filter keys by position; any other hit
// would trigger the synth a second time when it arrives.
bool keyed(const detect::HitRecord& r) noexcept {
    using detect::HitSource;
    return r.sourceKind == static_cast<std::uint8_t>(HitSource::DetectorA) ||
           r.sourceKind == static_cast<std::uint8_t>(HitSource::DetectorB) ||
           r.sourceKind == static_cast<std::uint8_t>(HitSource::ScoredWindow);
}

std::int64_t identityOf(const detect::HitRecord& r) noexcept {
    return r.hostPosition >= 0 ? r.hostPosition : r.hitPosition;
}

struct Collector {
    HitProduction& h;
    std::int64_t blockStart;
    std::int64_t end;
    std::array<PretriggerKey, kPretriggerHeld> held{};
    std::int32_t heldCount = 0;

    bool announcedBefore(const PretriggerKey& key) const noexcept {
        for (std::int32_t i = 0; i < h.announcedCount; ++i) {
            const PretriggerKey& k = h.announced[static_cast<std::size_t>(i)];
            if (k.kind == key.kind && k.identity == key.identity) return true;
        }
        return false;
    }

    // A hit that sounds at `start`: its event when its target (start - lead)
    // lies before the block's end and no earlier block announced it. A hit
    // still held after this block is remembered as announced.
    void offer(const detect::HitRecord& r, std::int64_t start, bool stillHeld) noexcept {
        if (!keyed(r)) return;
        const std::int64_t target = start - h.pretriggerLead;
        if (target >= end) return;
        const PretriggerKey key{r.sourceKind, identityOf(r)};
        const bool before = announcedBefore(key);
        if (stillHeld && heldCount < kPretriggerHeld) held[static_cast<std::size_t>(heldCount++)] = key;
        if (before) return;
        if (h.pretriggerCount >= kPretriggerEvents) {
            ++h.counters.droppedPretriggers;
            return;
        }
        PretriggerEvent e;
        e.offset = static_cast<std::int32_t>(std::max<std::int64_t>(0, target - blockStart));
        e.velocity = r.levelClamped;
        e.position = r.hitPosition;
        e.secondPosition = r.hostPosition;
        e.key = key.identity;
        e.reference = r.onsetHostPosition;
        e.flags = r.sourceKind;
        // In offset order, an equal offset behind the events already there.
        std::int32_t at = h.pretriggerCount++;
        while (at > 0 && h.pretriggers[static_cast<std::size_t>(at - 1)].offset > e.offset) {
            h.pretriggers[static_cast<std::size_t>(at)] = h.pretriggers[static_cast<std::size_t>(at - 1)];
            --at;
        }
        h.pretriggers[static_cast<std::size_t>(at)] = e;
    }
};

}  // namespace

void collectPretriggerEvents(HitProduction& h, const HitQueue& queue, std::int32_t frames) noexcept {
    if (h.pretriggerLead <= 0) {
        h.announcedCount = 0;
        return;
    }
    Collector c{h, h.blockStart, h.blockStart + std::max(0, frames)};
    for (std::int32_t i = 0; i < h.output.count; ++i) {
        const detect::HitEntry& entry = h.output.entries[static_cast<std::size_t>(i)];
        c.offer(entry.hit, c.blockStart + entry.offset, false);
    }
    // The pending queue plays its hits one after another: a waiting hit starts
    // no earlier than one sample after the one before it.
    bool chained = false;
    std::int64_t previous = 0;
    auto next = [&](const detect::HitRecord& r) {
        const std::int64_t at = chained ? std::max(r.scheduledPosition, previous + 1) : r.scheduledPosition;
        c.offer(r, at, true);
        previous = at;
        chained = true;
    };
    if (queue.currentPending != 0) next(queue.current);
    for (std::int32_t i = 0; i < queue.waitingCount; ++i)
        next(queue.waiting[static_cast<std::size_t>((queue.waitingHead + i) % kQueueWaiting)]);
    if (queue.incomingPending != 0) next(queue.incoming);
    for (std::int32_t i = 0; i < h.scheduled.count; ++i) {
        const detect::QueuedHit& q = h.scheduled.entries[static_cast<std::size_t>(i)];
        c.offer(q.hit, q.due, true);
    }
    for (std::int32_t i = 0; i < h.detectorB.early.count; ++i) {
        const detect::QueuedHit& q = h.detectorB.early.entries[static_cast<std::size_t>(i)];
        c.offer(q.hit, q.due, true);
    }
    h.announced = c.held;
    h.announcedCount = c.heldCount;
}

}  // namespace kv6::render
