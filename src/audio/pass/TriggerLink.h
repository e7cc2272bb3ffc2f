#pragma once
// Cross-lane ducking and the trigger link between plug-in instances.
//
// A hit on a sending lane schedules the duck envelope of every lane that
// receives from it, and a hit can travel to the other instances of the
// process through a 256-slot ring, where it ducks receiving lanes and the
// assembled output, and (in exclusive mode) removes quiet detected hits right
// after it. Writers in several instances race only through the head's
// increment and the slot's claim; readers copy a slot's payload between a
// check of its publication and a re-check of its claim, so a record being
// rewritten is never taken half-written.
#include "audio/hits/HitRecord.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace kv6::render {

inline constexpr int kLinkSlotCount = 256;
inline constexpr int kLinkReceivedMax = 32;
inline constexpr int kLinkLaneCount = 6;
// The seventh duck envelope belongs to the link and ducks the assembled output.
inline constexpr int kLinkEnvelopeIndex = 6;
// Detected hits below this clamped level fall to the exclusive window.
inline constexpr float kExclusiveLevel = 0.45f;

// What a link record carries.
struct TriggerLinkPayload {
    std::int32_t sender = 0;
    std::uint8_t lane = 0;
    std::uint8_t channel = 0;
    float level = 0.0f;
    std::int64_t position = -1;  // host timeline position, -1 without one
};

// One slot. Payload fields are atomics so that a reader racing a writer of a
// later lap reads defined (if stale) values, which the claim re-check rejects.
struct TriggerLinkRecord {
    std::atomic<std::int64_t> claim{0};      // sequence + 1 of the claiming writer
    std::atomic<std::int64_t> published{0};  // sequence + 1 once the payload is complete
    std::atomic<std::int32_t> sender{0};
    std::atomic<std::uint8_t> lane{0};
    std::atomic<std::uint8_t> channel{0};
    std::atomic<float> level{0.0f};
    std::atomic<std::int64_t> position{-1};
};

enum class LinkTake : std::uint8_t {
    Taken,     // the payload was copied whole
    Lost,      // the slot was claimed again while (or before) it was read
    NotReady,  // the slot does not hold that sequence (yet)
};

// The process-wide ring. Zero-filled when made; lives inside the bus shared by
// the instances.
struct TriggerLinkRing {
    alignas(64) std::atomic<std::int64_t> head{0};
    alignas(64) std::atomic<std::int64_t> dropped{0};
    alignas(64) std::array<TriggerLinkRecord, kLinkSlotCount> slots{};

    // Publishes a record; false (and counted as dropped) when its slot is still
    // being written by another writer or already holds a later lap.
    // Any thread, wait-free.
    bool publish(const TriggerLinkPayload& payload) noexcept;

    // Copies the record of `sequence` into `out` when the slot holds it whole.
    // Any thread, wait-free.
    LinkTake take(std::int64_t sequence, TriggerLinkPayload& out) const noexcept;
};

// A lane's place in the cross-lane routes.
struct LaneTriggerRoute {
    std::uint8_t send = 0;     // this lane's hits duck other lanes
    std::uint8_t receive = 0;  // this lane is ducked by routed hits and link triggers
    std::uint8_t key = 0;      // a hit ducks only lanes with its lane's key
    float threshold = 0.0f;    // least hit level that ducks this lane
};

struct TriggerLinkCounters {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;  // records received on the link channel
    std::uint64_t routed = 0;
    std::uint64_t exclusiveRemoved = 0;
};

// One instance's side of the link and its routes; audio thread only, apart
// from the ring.
struct TriggerLinkState {
    TriggerLinkRing* ring = nullptr;
    std::int32_t instanceNumber = 0;  // 0 without a shared bus
    std::uint8_t sendOn = 0;
    std::uint8_t receiveOn = 0;
    std::uint8_t exclusiveOn = 0;
    std::uint8_t channel = 0;
    std::int64_t readPosition = 0;
    std::int64_t lostRecords = 0;
    std::array<TriggerLinkPayload, kLinkReceivedMax> received{};
    std::int32_t receivedCount = 0;
    std::int64_t latestExclusive = -1;
    std::int64_t receivedHold = 0;  // samples left of the trigger-activity hold
    TriggerLinkCounters counters{};
    std::array<LaneTriggerRoute, kLinkLaneCount> routes{};
    std::int32_t sendLaneFilter = -1;  // -1: every lane sends
    // 1 while the link's own envelope ducks this instance for a received trigger;
    // the pass writes it, the editor's settings page reads it.
    std::atomic<std::uint8_t> duckReceiving{0};

    // Connects to a ring (or none) under an instance number; reading starts at
    // the ring's current head, so records older than the connection are not
    // delivered. Message thread, under the callback lock.
    void attach(TriggerLinkRing* useRing, std::int32_t number) noexcept;

    // Receive step: catches up a reader more than a ring behind (counting the
    // records it lost) and fills the received table with other instances'
    // records, at most 32 per segment. Audio thread, wait-free.
    void receive() noexcept;

    // Lowers the trigger-activity hold by the segment length.
    // Audio thread, wait-free.
    void endSegment(std::int32_t frames) noexcept;

    bool linkActive() const noexcept { return ring != nullptr; }
};

// The engine-wide ducking and bleed settings on the link: a send instance
// (ducking or bleed reduction) puts every lane's hits on its group's channel;
// a ducking receive instance takes that channel's triggers on every lane (no
// threshold), and a bleed receive instance drops its quiet hits right after
// one, so one instance never ducks or vetoes itself. The lanes' routes follow
// the ducking records alone. `ducks` are the six lanes' records {send,
// receive, group}. Audio thread, wait-free.
template <class DuckRecords>
void followLinkSettings(TriggerLinkState& link, const DuckRecords& ducks, std::uint8_t group, std::uint8_t sendActive,
                        std::uint8_t bleedReceive) noexcept {
    link.sendOn = sendActive != 0 ? 1 : 0;
    link.receiveOn = ducks[0].receive != 0 ? 1 : 0;
    link.exclusiveOn = bleedReceive != 0 ? 1 : 0;
    link.channel = group;
    for (std::size_t k = 0; k < link.routes.size(); ++k) {
        LaneTriggerRoute& route = link.routes[k];
        route.send = ducks[k].send != 0 ? 1 : 0;
        route.receive = ducks[k].receive != 0 ? 1 : 0;
        route.key = group;
        route.threshold = 0.0f;
    }
}

// floor(x + 0.5) of seconds x rate, the window-length rule.
inline std::int64_t linkSamples(double seconds, double rate) noexcept {
    return static_cast<std::int64_t>(std::floor(seconds * rate + 0.5));
}

// Offers a duck start to an envelope with `state` and `startOffset`: taken only
// while it is idle, and only when it has none or the offer is earlier.
template <class Envelope>
inline bool offerDuckStart(Envelope& envelope, std::int32_t offset) noexcept {
    if (envelope.state != 0) return false;
    if (envelope.startOffset < 0 || offset < envelope.startOffset) envelope.startOffset = offset;
    return true;
}

// Exclusive window: the segment's latest link-channel trigger position (when
// it has one) starts the window, and every hit whose clamped level is below
// 0.45 and whose timeline position lies within 40 ms after it is handed to `onRemoved(lane, hit)` (to drop it from the
// stacked engines' queues) and removed from its list. Lists have `entries` and
// an int32 `count`. Audio thread, wait-free (as `onRemoved` is).
template <class HitList, class OnRemoved>
void applyExclusiveWindowByLane(TriggerLinkState& link, const std::array<HitList*, kLinkLaneCount>& lists,
                          std::int64_t segmentTimeline, double rate, OnRemoved&& onRemoved) {
    if (link.exclusiveOn == 0) return;
    // The segment's latest trigger replaces the window's start, earlier or not:
    // after the host moves back, the triggers there open windows again.
    std::int64_t latest = -1;
    for (std::int32_t i = 0; i < link.receivedCount; ++i) {
        const TriggerLinkPayload& record = link.received[static_cast<std::size_t>(i)];
        if (record.channel == link.channel && record.position > latest) latest = record.position;
    }
    if (latest >= 0) link.latestExclusive = latest;
    if (link.latestExclusive < 0 || segmentTimeline < 0) return;
    const std::int64_t windowEnd = link.latestExclusive + linkSamples(0.04, rate);
    for (int lane = 0; lane < kLinkLaneCount; ++lane) {
        if (lists[static_cast<std::size_t>(lane)] == nullptr) continue;
        HitList& list = *lists[static_cast<std::size_t>(lane)];
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < list.count; ++i) {
            const detect::HitEntry& entry = list.entries[static_cast<std::size_t>(i)];
            const std::int64_t at = segmentTimeline + entry.offset;
            if (entry.hit.levelClamped < kExclusiveLevel && at >= link.latestExclusive && at <= windowEnd) {
                onRemoved(lane, entry.hit);
                ++link.counters.exclusiveRemoved;
                continue;
            }
            if (kept != i) list.entries[static_cast<std::size_t>(kept)] = entry;
            ++kept;
        }
        list.count = kept;
    }
}

template <class HitList, class OnRemoved>
void applyExclusiveWindow(TriggerLinkState& link, std::array<HitList, kLinkLaneCount>& lists,
                          std::int64_t segmentTimeline, double rate, OnRemoved&& onRemoved) {
    std::array<HitList*, kLinkLaneCount> each{};
    for (std::size_t k = 0; k < each.size(); ++k) each[k] = &lists[k];
    applyExclusiveWindowByLane(link, each, segmentTimeline, rate, onRemoved);
}

// Routes each sending lane's hits to the receiving lanes with the same key and a
// threshold the hit reaches, and publishes every hit to the ring when sending
// is on. Audio thread, wait-free.
template <class HitList, class Envelope>
void routeAndSendLaneHits(TriggerLinkState& link, const std::array<const HitList*, kLinkLaneCount>& lists,
                      std::array<Envelope, kLinkLaneCount + 1>& envelopes, std::int64_t segmentTimeline) noexcept {
    for (int a = 0; a < kLinkLaneCount; ++a) {
        if (link.sendLaneFilter != -1 && link.sendLaneFilter != a) continue;
        const LaneTriggerRoute& from = link.routes[static_cast<std::size_t>(a)];
        if (lists[static_cast<std::size_t>(a)] == nullptr) continue;
        const HitList& list = *lists[static_cast<std::size_t>(a)];
        for (std::int32_t i = 0; i < list.count; ++i) {
            const detect::HitEntry& entry = list.entries[static_cast<std::size_t>(i)];
            const float level = entry.hit.level;
            if (from.send == 1) {
                for (int j = 0; j < kLinkLaneCount; ++j) {
                    const LaneTriggerRoute& to = link.routes[static_cast<std::size_t>(j)];
                    if (j == a || to.receive != 1 || to.key != from.key || !(to.threshold <= level)) continue;
                    offerDuckStart(envelopes[static_cast<std::size_t>(j)], entry.offset);
                    ++link.counters.routed;
                }
            }
            if (link.ring != nullptr && link.sendOn != 0) {
                TriggerLinkPayload payload;
                payload.sender = link.instanceNumber;
                payload.lane = static_cast<std::uint8_t>(a);
                payload.channel = link.channel;
                payload.level = level;
                payload.position = segmentTimeline >= 0 ? segmentTimeline + entry.offset : -1;
                link.ring->publish(payload);
                ++link.counters.sent;
            }
        }
    }
}

template <class HitList, class Envelope>
void routeAndSendHits(TriggerLinkState& link, const std::array<HitList, kLinkLaneCount>& lists,
                      std::array<Envelope, kLinkLaneCount + 1>& envelopes, std::int64_t segmentTimeline) noexcept {
    std::array<const HitList*, kLinkLaneCount> each{};
    for (std::size_t k = 0; k < each.size(); ++k) each[k] = &lists[k];
    routeAndSendLaneHits(link, each, envelopes, segmentTimeline);
}

// Received link-channel triggers: each rewrites the trigger-activity hold and
// starts the ducks of the receiving lanes whose threshold it reaches, at its
// offset in the segment (0 when unknown, clamped into the segment); one that
// reaches the kick lane's threshold also starts the link's own envelope.
// Audio thread, wait-free.
template <class Envelope>
void applyReceivedTriggers(TriggerLinkState& link, std::array<Envelope, kLinkLaneCount + 1>& envelopes,
                           std::int64_t segmentTimeline, std::int32_t frames, double rate) noexcept {
    if (link.ring == nullptr || link.receiveOn == 0 || frames <= 0) return;
    for (std::int32_t i = 0; i < link.receivedCount; ++i) {
        const TriggerLinkPayload& record = link.received[static_cast<std::size_t>(i)];
        if (record.channel != link.channel) continue;
        ++link.counters.received;
        link.receivedHold = linkSamples(0.3, rate);
        std::int64_t offset = 0;
        if (record.position >= 0 && segmentTimeline >= 0) offset = record.position - segmentTimeline;
        if (offset < 0) offset = 0;
        if (offset > frames - 1) offset = frames - 1;
        const auto at = static_cast<std::int32_t>(offset);
        for (int j = 0; j < kLinkLaneCount; ++j) {
            const LaneTriggerRoute& to = link.routes[static_cast<std::size_t>(j)];
            if (to.receive == 1 && to.threshold <= record.level) offerDuckStart(envelopes[static_cast<std::size_t>(j)], at);
        }
        if (record.level >= link.routes[0].threshold) offerDuckStart(envelopes[kLinkEnvelopeIndex], at);
    }
}

}  // namespace kv6::render
