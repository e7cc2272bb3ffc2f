/*
 * Keeps each lane's recent signal in a ring and turns candidates and queued hits into scoring
 * windows and entries of the lane's hit list. The ring is addressed by a running index that is not
 * wrapped; the lane's base and factor convert input positions to it, so prepareHistory has to come
 * before any write or read that matters. Due hits pass from the lane's queue through the map check
 * into admitHit, which settles zone and layer, serves the stacked engines and then fills the list.
 * findAttackStart and admitHit both use the lane's attackWindow as scratch, so its contents last
 * only until the next of these calls.
 */
#include "audio/pass/LaneRoutines.h"

#include "audio/hits/HitHandover.h"
#include "audio/voices/LayerChoice.h"
#include "audio/voices/LayerEngine.h"
#include "runtime/RingCopy.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {

namespace {

// C++ division truncates toward zero, which would fold positions just before the base onto index
// 0. Stepping down when the signs differ and a remainder is left gives -1 / 4 = -1 instead of 0.
// The divisor must not be 0.
std::int64_t routineFloorDiv(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The history value at index v; 0 outside what the ring holds.
float historyAt(const LanePassState& lane, std::int64_t v) noexcept {
    const auto length = static_cast<std::int64_t>(lane.history.size());
    // The ring holds the indices from written - length up to written - 1. With length 4 and
    // written 10 these are 6 to 9, and index 9 lies in slot 1.
    if (length == 0 || v < 0 || v >= lane.written || v < lane.written - length) return 0.0f;
    return lane.history[static_cast<std::size_t>(v % length)];
}

void copyHistory(const LanePassState& lane, std::int64_t first, float* out) noexcept {
    for (std::int32_t i = 0; i < kAttackWindow; ++i) out[i] = historyAt(lane, first + i);
}

// The history index of an input position (rounded down).
std::int64_t historyIndex(const LanePassState& lane, std::int64_t position) noexcept {
    // With base 100 and factor 4, position 107 gives index 1 and position 99 gives -1, which
    // historyAt then reads as 0.
    const std::int64_t f = std::max<std::int32_t>(1, lane.factor);
    return f == 1 ? position - lane.base : routineFloorDiv(position - lane.base, f);
}

bool slotTakes(const HandoverSlot& slot, std::int32_t velocity, std::int32_t zone, std::uint8_t mode) noexcept {
    // The full range skips the velocity test altogether; any narrower range includes both of its
    // ends.
    const bool all = slot.velocityLow == 0 && slot.velocityHigh > 126;
    if (!all && (velocity < slot.velocityLow || velocity > slot.velocityHigh)) return false;
    // A slot of a group mode takes only hits of its lane's articulation mode,
    // and then only the zones its mask names.
    if (slot.mode != 0) {
        // A negative zone has to be turned away before the shift below, which is undefined for it.
        // A mask of 0 takes every zone; a mask of 5 takes zones 0 and 2.
        if (slot.mode != mode || zone < 0) return false;
        if (slot.groupMask != 0 && (slot.groupMask & (1u << zone)) == 0) return false;
    }
    return true;
}

}  // namespace

// Sizing the ring can allocate, so this belongs to preparation and not to the block. A length of 0
// or less leaves an empty ring: writes are then ignored and reads give 0.
void LanePassState::prepareHistory(std::int32_t length, std::int32_t decimation, std::int64_t basePosition) {
    history.assign(static_cast<std::size_t>(std::max(0, length)), 0.0f);
    written = 0;
    factor = std::max(1, decimation);
    base = basePosition;
}

void LanePassState::writeHistory(const float* values, std::int32_t n) noexcept {
    const auto length = static_cast<std::int64_t>(history.size());
    if (length == 0) return;
    // The copy starts at the old count, so the count may only move on afterwards.
    rt::copyIntoRing(history.data(), length, written, values, n);
    written += std::max(0, n);
}

// Copies the candidate's window out of the history if its end is already written, and otherwise
// parks the candidate's header. A window that is lost is counted, not reported to the caller.
void queueScoringWindow(LanePassState& lane, HitProduction& engine, const CandidateHeader& candidate) noexcept {
    if (!engine.scoringEnabled) return;
    const std::int64_t f = std::max<std::int32_t>(1, lane.factor);
    const std::int64_t b = lane.base;
    // The anchor lies 1024 history steps after the candidate's start, rounded down to a position
    // the history really holds. With base 0, factor 2 and start 1001, 3049 becomes 3048, which is
    // index 1524.
    const std::int64_t a = f == 1 ? candidate.start + 1024
                                  : b + f * routineFloorDiv(candidate.start + 1024 * f - b, f);
    const std::int64_t m = lane.written;
    const auto length = static_cast<std::int64_t>(lane.history.size());
    // The right side is the input position of the next value to be written, so this holds once the
    // anchor's own value is in the ring. In the example above, written must be at least 1525.
    if (a < b + f * m) {
        const std::int64_t v = f == 1 ? a - 2303 - b : routineFloorDiv(a - 2303 * f - b, f);
        // Only a start that the ring has already overwritten is lost. A negative start can still
        // pass while the ring has not filled up, and copyHistory then puts zeros before the first
        // value.
        if (length == 0 || v < m - length || v >= m) {
            ++lane.windowsMissed;
            return;
        }
        if (engine.windowCount >= kScoringWindows) {
            ++lane.windowsFull;
            return;
        }
        detect::ScoringWindow& window = engine.windows[static_cast<std::size_t>(engine.windowCount)];
        // This assigns the header part alone, so the result fields of the reused window entry have
        // to be cleared by hand.
        static_cast<CandidateHeader&>(window) = candidate;
        window.peak = 0.0f;
        window.onset = 0;
        window.outcome = 0;
        copyHistory(lane, v, window.samples.data());
        ++engine.windowCount;
        ++lane.windowsQueued;
        return;
    }
    if (lane.parkedCount < kParkedCandidates) {
        lane.parked[static_cast<std::size_t>(lane.parkedCount++)] = candidate;
    } else {
        ++lane.windowsMissed;
    }
}

// Removes hits by one of two keys: a negative second key selects by hit position, any other
// selects by host position and ignores the first key. The order is current hit, waiting ring, then
// refill, so that a waiting hit that also matches cannot move up into the current place.
DroppedHits dropHeldHits(HitQueue& queue, std::int64_t firstKey, std::int64_t secondKey) noexcept {
    const auto matches = [&](const std::int64_t hitPosition, const std::int64_t hostPosition) {
        return secondKey < 0 ? hitPosition == firstKey : hostPosition == secondKey;
    };
    DroppedHits result{};
    const auto dropMarks = [&](const detect::HitRecord& hit) {
        // Closes up the marks in place and drops each one that carries both positions of the hit.
        // A hit without a mark is still removed and is counted as unmarked too.
        std::int32_t kept = 0;
        bool found = false;
        for (std::int32_t i = 0; i < queue.markCount; ++i) {
            const HitMark& mark = queue.marks[static_cast<std::size_t>(i)];
            if (mark.hitPosition == hit.hitPosition && mark.hostPosition == hit.hostPosition) {
                found = true;
                continue;
            }
            queue.marks[static_cast<std::size_t>(kept++)] = mark;
        }
        queue.markCount = kept;
        if (!found) ++result.unmarked;
        ++result.removedPlusOne;
    };
    bool currentRemoved = false;
    if (queue.currentPending != 0 && matches(queue.current.hitPosition, queue.current.hostPosition)) {
        dropMarks(queue.current);
        queue.currentPending = 0;
        currentRemoved = true;
    }
    // Close up the waiting ring in order, from its head.
    std::array<detect::HitRecord, kQueueWaiting> keptHits{};
    // The kept hits go through a separate array because the ring may start anywhere: writing to
    // slot 0 onward directly could overwrite wrapped entries not yet read.
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < queue.waitingCount; ++i) {
        const auto& hit = queue.waiting[static_cast<std::size_t>((queue.waitingHead + i) % kQueueWaiting)];
        if (matches(hit.hitPosition, hit.hostPosition)) {
            dropMarks(hit);
            continue;
        }
        keptHits[static_cast<std::size_t>(kept++)] = hit;
    }
    if (kept != queue.waitingCount) {
        for (std::int32_t i = 0; i < kept; ++i) queue.waiting[static_cast<std::size_t>(i)] = keptHits[static_cast<std::size_t>(i)];
        queue.waitingHead = 0;
        queue.waitingCount = kept;
    }
    // The head of the ring moves up only if the current hit was removed here; a current place that
    // was already empty on entry stays empty.
    if (currentRemoved && queue.waitingCount > 0) {
        queue.current = queue.waiting[static_cast<std::size_t>(queue.waitingHead)];
        queue.currentPending = 1;
        queue.waitingHead = (queue.waitingHead + 1) % kQueueWaiting;
        --queue.waitingCount;
    }
    return result;
}

// Moves the queued hits that fall into this segment to the due list, then admits those the map
// confirms. Without a map the due list is still filled, but nothing is admitted.
LateDelta takeDueHits(LanePassState& lane, LaneHandover* slots, const MapHitView* map, std::int64_t blockStart,
                      std::int32_t blockLength) noexcept {
    LateDelta delta{};
    if (lane.dueCount > 0) {
        const std::int64_t end = blockStart + std::max(0, blockLength);
        std::int32_t rest = 0;
        for (std::int32_t i = 0; i < lane.dueCount; ++i) {
            const detect::QueuedHit& queued = lane.due[static_cast<std::size_t>(i)];
            // For a segment at 1000 with length 64, a hit due at 1063 gets offset 63, one at 1064
            // stays queued, and one at 999 is dropped as late.
            if (queued.due >= end) {
                lane.due[static_cast<std::size_t>(rest++)] = queued;
                continue;
            }
            if (queued.due < blockStart) {
                ++lane.lateHits;
            } else if (lane.dueListCount >= kLaneHits) {
                ++lane.overflowHits;
            } else {
                detect::HitEntry& entry = lane.dueList[static_cast<std::size_t>(lane.dueListCount++)];
                // admitHit rebuilds the position from lane.blockStart plus this offset, so
                // lane.blockStart must equal the blockStart passed in.
                entry.offset = static_cast<std::int32_t>(queued.due - blockStart);
                entry.hit = queued.hit;
            }
        }
        lane.dueCount = rest;
        if (map != nullptr) {
            // The due list's count is not reset here, so the loop runs over whatever the list
            // already held as well as the new entries.
            for (std::int32_t i = 0; i < lane.dueListCount; ++i) {
                detect::HitEntry& entry = lane.dueList[static_cast<std::size_t>(i)];
                bool confirmed = false;
                if (lane.lane < static_cast<std::uint32_t>(kPassLanes)) {
                    const MapLaneHits& hits = map->lanes[lane.lane];
                    // Confirmation needs the same kit, an equal map frame and, where the map has
                    // keys, an equal key. The positions must be ascending for the binary search;
                    // the walk covers several hits on one frame, since only a later one may carry
                    // the key.
                    if (hits.kit == lane.kit && hits.positions != nullptr) {
                        const std::int64_t* first = hits.positions;
                        const std::int64_t* last = hits.positions + hits.count;
                        for (auto* it = std::lower_bound(first, last, entry.hit.mapFrame);
                             it != last && *it == entry.hit.mapFrame; ++it) {
                            if (hits.keys == nullptr || hits.keys[it - first] == entry.hit.mapValue) {
                                confirmed = true;
                                break;
                            }
                        }
                    }
                }
                if (!confirmed) {
                    ++lane.refusedHits;
                } else if (admitHit(lane, slots, entry, entry.hit.hitPosition)) {
                    ++lane.admittedHits;
                }
            }
        }
    }
    // The counters keep running and only the growth since the previous call is handed out. This
    // also happens when no hit was queued, so drops counted elsewhere in between are not left
    // behind.
    delta.lateTotal = lane.lateHits;
    delta.lateSince = lane.lateHits - lane.publishedLate;
    delta.overflowSince = lane.overflowHits - lane.publishedOverflow;
    lane.publishedLate = lane.lateHits;
    lane.publishedOverflow = lane.overflowHits;
    return delta;
}

// Looks back over the window that ends at the given position and finds the first value of at least
// half the peak: for 0.1, 0.5, 0.8 the limit is 0.4 and the second value is taken. With decimated
// set, the position is an input position and is converted both ways; otherwise it is used directly
// as a history index.
AttackStart findAttackStart(bool decimated, LanePassState& lane, std::int64_t position) noexcept {
    const std::int64_t end = decimated ? historyIndex(lane, position) : position;
    const std::int64_t first = end - (kAttackWindow - 1);
    copyHistory(lane, first, lane.attackWindow.data());
    float peak = 0.0f;
    std::int32_t peakAt = -1;
    for (std::int32_t i = 0; i < kAttackWindow; ++i) {
        const float v = std::fabs(lane.attackWindow[static_cast<std::size_t>(i)]);
        // The strict comparison keeps the earliest of equal peaks and passes over NaN values.
        if (v > peak) {
            peak = v;
            peakAt = i;
        }
    }
    // A silent window reports its own first index as the start and -1 as the peak.
    std::int64_t index = first;
    if (peak > 0.0f) {
        for (std::int32_t i = 0; i < kAttackWindow; ++i) {
            if (std::fabs(lane.attackWindow[static_cast<std::size_t>(i)]) >= 0.5f * peak) {
                index = first + i;
                break;
            }
        }
    }
    const std::int64_t f = std::max<std::int32_t>(1, lane.factor);
    AttackStart result{};
    result.position = decimated ? lane.base + f * index : index;
    // The peak stays a history index even when the position above is converted back to input
    // positions.
    result.peakIndex = peakAt < 0 ? -1 : first + peakAt;
    return result;
}

std::int32_t articulationZone(const ArticulationZones& zones, float d) noexcept {
    if (zones.mode == 2) {
        if (std::isnan(d)) return -1;
        if (d < 0.0f) return zones.negativeIsZone2 != 0 ? 2 : -1;
        // Exactly 0 has its own result and does not count as the lowest zone, unlike the small
        // positive values next to it.
        if (d == 0.0f) return 2;
        if (d < zones.t1) return 0;
        if (d < zones.t2) return 1;
        if (d < zones.t3) return 2;
        return 3;
    }
    if (zones.mode == 1) {
        if (std::isnan(d)) return -1;
        if (d < zones.t1) return 0;
        if (d < zones.t2) return 1;
        return 2;
    }
    return -1;
}

std::uint8_t voiceLayerOf(const LanePassState& lane, const LayerEngine* primary, const detect::HitEntry& entry) noexcept {
    if (primary == nullptr) return 255;
    const detect::HitRecord& hit = entry.hit;
    VoiceHit voice{};
    voice.offset = entry.offset;
    voice.hitPosition = hit.hitPosition;
    voice.hostPosition = hit.hostPosition;
    voice.level = hit.level;
    voice.levelClamped = hit.levelClamped;
    voice.rawLevel = hit.rawLevel;
    voice.levelMeasured = hit.levelMeasured;
    const std::int32_t layer = voiceLayerFor(*primary, lane.voiceLayersOn, voice);
    // 255 stands for no layer, which leaves 0 to 254 for real ones.
    return layer < 0 || layer > 254 ? 255 : static_cast<std::uint8_t>(layer);
}

// The steps build on each other: the zone decides which slots take the hit, and the layer supplies
// the gain used when no window is available. The stacked engines are served before the list
// insert, so a false result does not take the hit back from them.
bool admitHit(LanePassState& lane, LaneHandover* slots, detect::HitEntry& entry, std::int64_t reference) noexcept {
    detect::HitRecord& hit = entry.hit;
    // 1. Hold spacing: remember accepted positions of this stretch.
    if (lane.holdMode != 0 && lane.holdSpacing != 0) {
        // Positions before the current block are forgotten first, so spacing is measured only
        // against those that remain. With a minimum of 480 and a last position of 1000, 1480 is
        // not remembered and 1481 is. This governs the table alone; the hit itself goes on either
        // way.
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < lane.heldCount; ++i) {
            const std::int64_t p = lane.held[static_cast<std::size_t>(i)];
            if (p >= lane.blockStart) lane.held[static_cast<std::size_t>(kept++)] = p;
        }
        lane.heldCount = kept;
        const std::int64_t p = lane.blockStart + entry.offset;
        const bool spaced = kept == 0 || lane.held[static_cast<std::size_t>(kept - 1)] < p - lane.holdMinimum;
        if (kept < kHoldPositions && spaced) lane.held[static_cast<std::size_t>(lane.heldCount++)] = p;
    }
    // 2. Articulation zone: a valid zone the hit brings stays.
    const std::uint8_t mode = lane.articulation.mode;
    if (mode != 0) {
        const std::int32_t highest = mode == 2 ? 3 : 2;
        // The zone can still be -1 after this, and slots bound to an articulation mode then refuse
        // the hit.
        if (hit.articulationClass < 0 || hit.articulationClass > highest) {
            hit.articulationClass = static_cast<std::int8_t>(articulationZone(lane.articulation, hit.articulationLevel));
        }
    }
    if (slots != nullptr) {
        // 3. Voice layer, from a copy so the choice state of the hit stays.
        if (slots->inlineEngine != nullptr) hit.voiceLayer = voiceLayerOf(lane, slots->inlineEngine, entry);
        // 4. The stacked engines whose slots take the hit.
        const std::int32_t velocity = handoverVelocity(hit.levelClamped);
        const std::int32_t zone = mode != 0 ? hit.articulationClass : -1;
        std::array<float, kAttackWindow>& window = lane.attackWindow;
        const std::int64_t end = reference + 1;
        const std::int64_t firstIndex = historyIndex(lane, end) - kAttackWindow;
        // The window must lie wholly inside the ring, with no zeros filled in at the front as for
        // scoring windows. Otherwise the scratch array keeps its earlier contents, and the call
        // below is told so by its flag.
        const bool windowed = hit.sampleChoice.sample == 0 && reference >= 0 && firstIndex >= 0 &&
                              firstIndex >= lane.written - static_cast<std::int64_t>(lane.history.size()) &&
                              firstIndex + kAttackWindow <= lane.written;
        if (windowed) copyHistory(lane, firstIndex, window.data());
        detect::HitRecord given = hit;
        if (!windowed) {
            const std::uint8_t layer = hit.voiceLayer;
            // Only the copy for the stacked engines gets the layer's gain; the list entry keeps
            // its own scale. The bound also covers 255, so a hit without a layer gets 0.
            given.analysisBlock.scale = layer < kHandoverSlots ? lane.layerGains[layer] : 0.0f;
        }
        for (auto& slot : slots->slots) {
            // One load serves both the null test and the use, so a pointer exchanged meanwhile
            // cannot slip in between. Acquire order makes the engine's contents visible if it was
            // stored with release.
            LayerEngine* engine = slot.engine.load(std::memory_order_acquire);
            if (engine == nullptr || !slotTakes(slot, velocity, zone, mode)) continue;
            scoreHitWindow(*engine, given, window.data(), kAttackWindow, lane.blockStart, !windowed, false,
                           hit.hitPosition);
        }
    }
    // 5. The lane hit list, in offset order.
    return insertByOffset(lane.hits, entry);
}

// Sets up the ramps without advancing them. A focused lane overrides mute and solo for all lanes;
// without a focus, mute wins over solo, so a lane with both set is silent.
void updateLaneGains(LaneGainHost& host) noexcept {
    bool anySolo = false;
    for (const auto s : host.solo) anySolo = anySolo || s != 0;
    for (std::int32_t k = 0; k < kPassLanes; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const bool silenced = host.focusedLane >= 0 ? host.focusedLane != k
                                                    : (host.mute[i] != 0 || (anySolo && host.solo[i] == 0));
        const float target = silenced ? 0.0f : 1.0f;
        LaneGainRamp& ramp = host.ramps[i];
        // An unchanged target must leave the ramp alone, or every call would start it afresh and
        // it would not arrive on time.
        if (target == ramp.target) continue;
        ramp.target = target;
        const std::int32_t length = std::max(1, ramp.length);
        ramp.remaining = length;
        // The ramp starts from the gain reached so far, so turning round halfway causes no jump.
        // From 0.25 to 1 over 3 samples, the step is 0.25.
        ramp.step = (target - ramp.current) / static_cast<float>(length);
    }
}

}  // namespace kv6::render
