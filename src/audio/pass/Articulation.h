#pragma once
// Hat and tom articulation: how open a hat hit is and which tom was struck are
// measured from audio that arrives after the hit, so hits wait in a small
// queue until their window has been captured, shifted hits past the segment
// wait in a carry-over list, and a re-articulated hit may draw another sample
// of its cell.
#include "audio/hits/HitLists.h"
#include "audio/hits/HitRecord.h"
#include "audio/pass/LaneMeasures.h"
#include "audio/snapshot/LaneSettings.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kv6::render {

inline constexpr int kArticulationQueueSize = 16;
inline constexpr int kCarryOverSize = 16;
inline constexpr int kLaneHitListSize = 64;

// The measure window a hit waits for at measure rate r: toms 12 ms + max(1024,
// 53 ms); hats max(60 ms, 24 frames of 2.5 ms). Any thread, wait-free.
std::int64_t articulationWindow(int lane, double rate) noexcept;

struct ArticulationSplits {
    std::uint8_t mode = 0;  // 1 hats (three zones), 2 toms (four zones), 0 none
    float split1 = 0.0f;
    float split2 = 0.0f;
    float split3 = 0.0f;
};

// The zone of a measure; -1 in a mode without zones. Any thread, wait-free.
std::int32_t articulationZone(const ArticulationSplits& splits, float measure) noexcept;

// The per-lane random choice of a sample within a cell range: Park-Miller
// (modes 1 and 2) or PCG32 (any other mode).
struct SampleDraw {
    std::uint8_t mode = 0;
    std::uint64_t state = 1;
    std::uint64_t increment = 1;
    std::int32_t lastSample = 0;
    std::int32_t lastIndex = 0;

    // Draws from the range [rangeStart, rangeStart + rangeSize) (1-based within
    // the cell at `cellStart` of `table`, `cellSize` samples), redrawing while the
    // drawn sample repeats the last one, 10 draws at most. Returns the sample,
    // 0 when the index falls outside the cell or the table.
    // Audio thread, wait-free.
    std::int32_t draw(std::int32_t rangeStart, std::int32_t rangeSize, std::int32_t cellStart, std::int32_t cellSize,
                      const std::int32_t* table, std::int32_t tableSize) noexcept;
};

// The half of a cell a hand plays with alternate hands: hands 0 and 1 take the
// first ceil(count / 2) samples, any other hand the rest. {start, size}, start
// 1-based. Any thread, wait-free.
std::array<std::int32_t, 2> handRange(std::int32_t hand, std::int32_t cellCount) noexcept;

struct ArticulationCounters {
    std::int64_t handedOver = 0;
    std::int64_t dropped = 0;
    std::int64_t queued = 0;
    std::int64_t measuredInList = 0;
    std::int64_t unmeasuredInList = 0;
    std::int64_t sampleChanges = 0;
    std::int64_t samplesKept = 0;
    std::int64_t laterShiftTotal = 0;
    std::int64_t earlierShifts = 0;
    std::int64_t earlierShiftSum = 0;
    std::int64_t heldShifts = 0;
    std::int64_t heldShiftSum = 0;
    std::int64_t carried = 0;
};

struct ArticulationQueue {
    std::array<detect::HitRecord, kArticulationQueueSize> records{};
    std::int32_t count = 0;
};

struct CarryOverList {
    std::array<detect::HitEntry, kCarryOverSize> entries{};
    std::int32_t count = 0;
};

// A lane hit list of at most 64 entries in offset order (the pass's list has
// the same shape).
struct ArticulationHitList {
    std::array<detect::HitEntry, kLaneHitListSize> entries{};
    std::int32_t count = 0;
};

// Applies a later shift of `shift` samples to an entry; with the hold mode on it
// is only counted. True when the entry moved. Audio thread, wait-free.
bool shiftEntryLater(detect::HitEntry& entry, std::int64_t shift, bool holdMode, ArticulationCounters& counters) noexcept;

// Lists below have `entries` (64) and an int32 `count`, in offset order.

// Returns carried hits that fall due before the segment end to the hit list;
// hits with no valid sample are dropped, a lane without a kit (sampleCount 0)
// empties the list. Audio thread, wait-free.
template <class HitList>
void returnCarriedHits(CarryOverList& carry, HitList& list, std::int32_t sampleCount, std::int64_t segmentStart,
                       std::int32_t frames) noexcept {
    if (sampleCount <= 0) {
        carry.count = 0;
        return;
    }
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < carry.count; ++i) {
        detect::HitEntry entry = carry.entries[static_cast<std::size_t>(i)];
        const std::int32_t sample = entry.hit.sampleChoice.sample;
        if (sample < 1 || sample > sampleCount) continue;
        if (entry.hit.scheduledPosition < segmentStart + frames) {
            const std::int64_t offset = entry.hit.scheduledPosition - segmentStart;
            entry.offset = static_cast<std::int32_t>(offset > 0 ? offset : 0);
            insertByOffset(list, entry);  // a full list loses it
            continue;
        }
        carry.entries[static_cast<std::size_t>(kept++)] = entry;
    }
    carry.count = kept;
}

// Puts back an entry shifted later (its offset and positions already moved):
// re-inserted when still inside the segment, else carried over, or, with the
// carry-over list full, clamped to the segment's last sample.
// Audio thread, wait-free.
template <class HitList>
void placeShiftedEntry(detect::HitEntry entry, HitList& list, CarryOverList& carry, ArticulationCounters& counters,
                       std::int64_t segmentStart, std::int32_t frames) noexcept {
    if (entry.offset < frames) {
        insertByOffset(list, entry);
        return;
    }
    if (carry.count <= kCarryOverSize - 1) {
        carry.entries[static_cast<std::size_t>(carry.count++)] = entry;
        ++counters.carried;
        return;
    }
    entry.offset = frames - 1;
    entry.hit.scheduledPosition = segmentStart + frames - 1;
    entry.hit.extraDelay = static_cast<std::int32_t>(entry.hit.scheduledPosition - entry.hit.soundPosition);
    insertByOffset(list, entry);
}

struct QueueStageSettings {
    std::uint8_t automatic = 0;
    ArticulationSplits splits{};
};

// Runs the articulation queue of a lane: records whose window has been captured
// are measured over exactly that window (so the measure never depends on how
// the blocks fell), take their zone and go to `handOver(record)`; records whose
// position has left the history, or that cannot be measured or articulated,
// are dropped and counted. Audio thread, wait-free (as `handOver` is).
template <class HandOver>
void runArticulationQueue(ArticulationQueue& queue, LaneMeasureHost& host, LaneMeasureState& lane, int laneIndex,
                          const QueueStageSettings& settings, ArticulationCounters& counters, HandOver&& handOver) {
    const AnalysisHistory& history = lane.history;
    const double rate = host.measure != nullptr ? host.measure->rate : 0.0;
    const std::int64_t window = articulationWindow(laneIndex, rate);
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < queue.count; ++i) {
        detect::HitRecord record = queue.records[static_cast<std::size_t>(i)];
        const std::int64_t p = record.onsetPosition;
        if (p < 0) {
            ++counters.dropped;
            continue;
        }
        const std::int64_t own = history.positionOf(p);
        const std::int64_t last = history.positionOf(p + window - 1);
        if (last >= history.written) {
            if (own >= history.oldest()) {
                queue.records[static_cast<std::size_t>(kept++)] = record;
            } else {
                ++counters.dropped;
            }
            continue;
        }
        if (own < history.oldest()) {
            ++counters.dropped;
            continue;
        }
        const float v = measureHit(host, lane, laneIndex, p, true, last - own + 1);
        record.articulationLevel = v;
        const std::int32_t zone = articulationZone(settings.splits, v);
        if (v < 0.0f || settings.automatic == 0 || zone < 0) {
            ++counters.dropped;
            continue;
        }
        record.articulationClass = static_cast<std::int8_t>(zone);
        ++counters.handedOver;
        handOver(record);
    }
    queue.count = kept;
}

// The lengths of an articulation request's buffer at measure rate r.
struct RequestGeometry {
    std::int64_t preOffset = 0;
    std::int64_t tail = 0;
    std::int64_t length = 0;
    std::int64_t lead = 0;
    bool fits = false;  // the buffer fits the 16,384-sample scratch
};

// Any thread, wait-free.
RequestGeometry requestGeometry(int lane, double rate) noexcept;

enum class RequestOutcome : std::uint8_t {
    Measured,  // `measure` holds a value that is not negative
    Failed,    // measured nothing usable (too long a buffer, no onset room, a negative measure)
    Waiting,   // the buffer is not all captured yet but its start still is
    Gone,      // the buffer's start has left the history
};

// Measures an articulation request for the hit played at `playPosition`: the
// buffer around it is copied from the history, the onset is the first sample
// reaching half the peak of its 2304-sample search span, and the measure runs
// from there (with the hat pre-roll). Audio thread, wait-free.
RequestOutcome measureRequest(LaneMeasureHost& host, const AnalysisHistory& history, int lane,
                              std::int64_t playPosition, float& measure) noexcept;

// A lane's articulation settings as the pass keeps them beside the lane's
// articulation mode, splits and toms fallback (the lane's ArticulationZones).
struct LaneArticulationSettings {
    std::uint8_t automatic = 0;
    TriggerSettings trigger{};  // the layer choice by measure
    std::uint8_t roundRobin = 0;
    std::uint8_t alternateHands = 0;
    std::int32_t layerLimit = 0;
};

// What the hat or toms lane keeps for articulation between segments.
struct LaneArticulation {
    LaneArticulationSettings settings{};
    ArticulationQueue queue{};
    CarryOverList carry{};
    ArticulationCounters counters{};
    SampleDraw draw{};
    // Entries a re-articulation shifted later, put back after the list walk.
    std::array<detect::HitEntry, kLaneHitListSize> shifted{};
    std::int32_t shiftedCount = 0;
};

inline constexpr int kArticulationRequests = 16;
inline constexpr int kArticulationResults = 64;

// A measure the hit editor asked for: the map hit's request identifier, frame
// and play position, and the segment sequence number it was made in.
struct ArticulationRequest {
    std::int32_t id = 0;
    std::int64_t frame = -1;
    std::int64_t playPosition = -1;
    std::int64_t sequence = 0;
};

struct ArticulationResult {
    std::int32_t id = 0;
    std::uint8_t lane = 0;  // 2 hats, 3 toms
    std::int64_t frame = -1;
    float measure = -1.0f;
};

// The engine's articulation requests for committed-map hits (hat list, toms
// list) and the ring of measured results the hit editor reads. Everything but
// the result ring belongs to the audio thread.
struct ArticulationRequestTable {
    std::array<std::array<ArticulationRequest, kArticulationRequests>, 2> lists{};
    std::array<std::int32_t, 2> counts{};
    std::array<std::int64_t, 2> overflows{};  // requests refused by a full list
    std::array<ArticulationResult, kArticulationResults> results{};
    // Results ever written; a result is whole before the count passes it.
    std::atomic<std::int32_t> resultWrite{0};
    std::int64_t sequence = 0;
    std::int64_t resultsWritten = 0;
    std::int64_t dropped = 0;
    std::int64_t expectedTimeline = -1;
    std::int64_t expectedStart = -1;
    std::int64_t anchor = 0;

    // Adds a request for lane 2 or 3 unless its identifier is listed already;
    // a full list counts an overflow. True when the request is (now) listed.
    // Audio thread, wait-free.
    bool request(int lane, std::int32_t id, std::int64_t frame, std::int64_t playPosition) noexcept;

    // Writes one result into the ring. Audio thread, wait-free.
    void publish(const ArticulationResult& result) noexcept;
};

// Stage 3 of a segment: the continuity of the timeline, then every listed
// request of the hat and toms lanes whose buffer is in the lane's history is
// measured and its result published; stale or lost requests are dropped and
// counted, the rest wait. `automatic` holds the hat and toms lanes'
// automatic-articulation switches. Audio thread, wait-free.
void runArticulationRequests(ArticulationRequestTable& table, LaneMeasureHost& host,
                             const std::array<const AnalysisHistory*, 2>& histories,
                             const std::array<std::uint8_t, 2>& automatic, std::int64_t segmentStart,
                             std::int64_t timeline, std::int32_t frames) noexcept;

}  // namespace kv6::render
