#include "audio/pass/TriggerLink.h"

namespace kv6::render {

bool TriggerLinkRing::publish(const TriggerLinkPayload& payload) noexcept {
    const std::int64_t s = head.fetch_add(1, std::memory_order_acq_rel);
    TriggerLinkRecord& slot = slots[static_cast<std::size_t>(s % kLinkSlotCount)];
    std::int64_t expected = slot.published.load(std::memory_order_acquire);
    // A slot already published for a later lap must not be taken back to an
    // older sequence: readers would then wait on it for a whole ring.
    if (expected > s || !slot.claim.compare_exchange_strong(expected, s + 1, std::memory_order_acq_rel,
                                                            std::memory_order_relaxed)) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Payload stores may not move above the claim: a reader that sees any of
    // them then also sees the new claim and rejects its copy.
    std::atomic_thread_fence(std::memory_order_release);
    slot.sender.store(payload.sender, std::memory_order_relaxed);
    slot.lane.store(payload.lane, std::memory_order_relaxed);
    slot.channel.store(payload.channel, std::memory_order_relaxed);
    slot.level.store(payload.level, std::memory_order_relaxed);
    slot.position.store(payload.position, std::memory_order_relaxed);
    slot.published.store(s + 1, std::memory_order_release);
    return true;
}

LinkTake TriggerLinkRing::take(std::int64_t sequence, TriggerLinkPayload& out) const noexcept {
    const TriggerLinkRecord& slot = slots[static_cast<std::size_t>(sequence % kLinkSlotCount)];
    if (slot.published.load(std::memory_order_acquire) != sequence + 1) return LinkTake::NotReady;
    TriggerLinkPayload copy;
    copy.sender = slot.sender.load(std::memory_order_relaxed);
    copy.lane = slot.lane.load(std::memory_order_relaxed);
    copy.channel = slot.channel.load(std::memory_order_relaxed);
    copy.level = slot.level.load(std::memory_order_relaxed);
    copy.position = slot.position.load(std::memory_order_relaxed);
    // The claim is checked after the copy: a writer of a later lap claims
    // before it writes, so an unchanged claim means an untouched payload.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.claim.load(std::memory_order_relaxed) != sequence + 1) return LinkTake::Lost;
    out = copy;
    return LinkTake::Taken;
}

void TriggerLinkState::attach(TriggerLinkRing* useRing, std::int32_t number) noexcept {
    ring = useRing;
    instanceNumber = useRing != nullptr ? number : 0;
    readPosition = useRing != nullptr ? useRing->head.load(std::memory_order_acquire) : 0;
    receivedCount = 0;
    latestExclusive = -1;
    receivedHold = 0;
}

void TriggerLinkState::receive() noexcept {
    receivedCount = 0;
    if (ring == nullptr || (receiveOn == 0 && exclusiveOn == 0)) return;
    const std::int64_t h = ring->head.load(std::memory_order_acquire);
    if (h > readPosition + kLinkSlotCount) {
        lostRecords += h - kLinkSlotCount - readPosition;
        readPosition = h - kLinkSlotCount;
    }
    while (readPosition < h && receivedCount < kLinkReceivedMax) {
        TriggerLinkPayload record;
        const LinkTake got = ring->take(readPosition, record);
        if (got == LinkTake::NotReady) break;
        ++readPosition;
        if (got == LinkTake::Lost) {
            ++lostRecords;
            continue;
        }
        if (record.sender != instanceNumber) received[static_cast<std::size_t>(receivedCount++)] = record;
    }
}

void TriggerLinkState::endSegment(std::int32_t frames) noexcept {
    receivedHold = frames > 0 && receivedHold > frames ? receivedHold - frames : (frames > 0 ? 0 : receivedHold);
}

}  // namespace kv6::render
