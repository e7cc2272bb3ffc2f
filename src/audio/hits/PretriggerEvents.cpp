#include "audio/hits/PretriggerEvents.h"

#include "audio/hits/HitProduction.h"
#include "audio/hits/HitQueue.h"

#include <algorithm>

namespace kv6::render {

PretriggerEventView pretriggerEvents(const HitProduction& production) noexcept {
    return {production.pretriggers.data(), production.pretriggerCount};
}

namespace {

// The hits the lane chain's trigger filter keys by position (kind 1); any
// other hit would trigger the synth again when it arrives.
bool keyed(const detect::HitRecord& r) noexcept {
    return r.sourceKind == static_cast<std::uint8_t>(detect::HitSource::DetectorA) ||
           r.sourceKind == static_cast<std::uint8_t>(detect::HitSource::ScoredWindow);
}

std::int64_t identityOf(const detect::HitRecord& r) noexcept {
    return r.hostPosition >= 0 ? r.hostPosition : r.hitPosition;
}

bool producedThisBlock(const HitProduction& h, const detect::HitRecord& r) noexcept {
    for (std::int32_t i = 0; i < h.logCount; ++i) {
        const detect::HitRecord& logged = h.log[static_cast<std::size_t>(i)].hit;
        if (logged.sourceKind == r.sourceKind && identityOf(logged) == identityOf(r)) return true;
    }
    return false;
}

struct Span {
    std::int64_t blockStart;
    std::int64_t low;  // targets before this were given events in earlier blocks
    std::int64_t end;
};

// Adds the event of a hit that sounds at `start` when its target (start -
// lead) falls in this block, or before it for a hit new in this block.
void offer(HitProduction& h, const detect::HitRecord& r, std::int64_t start, const Span& span) noexcept {
    if (!keyed(r)) return;
    const std::int64_t target = start - h.pretriggerLead;
    if (target >= span.end) return;
    if (target < span.low && !producedThisBlock(h, r)) return;
    if (h.pretriggerCount >= kPretriggerEvents) {
        ++h.counters.droppedPretriggers;
        return;
    }
    PretriggerEvent e;
    e.offset = static_cast<std::int32_t>(std::max<std::int64_t>(0, target - span.blockStart));
    e.velocity = r.levelClamped;
    e.position = r.hitPosition;
    e.secondPosition = r.hostPosition;
    e.key = identityOf(r);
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

}  // namespace

void collectPretriggerEvents(HitProduction& h, const HitQueue& queue, std::int32_t frames) noexcept {
    const std::int64_t start = h.blockStart;
    const std::int64_t end = start + std::max(0, frames);
    const Span span{start, h.pretriggerCoveredValid ? h.pretriggerCovered : start, end};
    h.pretriggerCovered = end;
    h.pretriggerCoveredValid = true;
    if (h.pretriggerLead <= 0) return;

    for (std::int32_t i = 0; i < h.output.count; ++i) {
        const detect::HitEntry& entry = h.output.entries[static_cast<std::size_t>(i)];
        offer(h, entry.hit, start + entry.offset, span);
    }
    // The pending queue plays its hits one after another: a waiting hit starts
    // no earlier than one sample after the one before it.
    bool chained = false;
    std::int64_t previous = 0;
    auto next = [&](const detect::HitRecord& r) {
        const std::int64_t at = chained ? std::max(r.scheduledPosition, previous + 1) : r.scheduledPosition;
        offer(h, r, at, span);
        previous = at;
        chained = true;
    };
    if (queue.currentPending != 0) next(queue.current);
    for (std::int32_t i = 0; i < queue.waitingCount; ++i)
        next(queue.waiting[static_cast<std::size_t>((queue.waitingHead + i) % kQueueWaiting)]);
    if (queue.incomingPending != 0) next(queue.incoming);
    for (std::int32_t i = 0; i < h.scheduled.count; ++i) {
        const detect::QueuedHit& q = h.scheduled.entries[static_cast<std::size_t>(i)];
        offer(h, q.hit, q.due, span);
    }
}

}  // namespace kv6::render
