#pragma once
// The map apply pass: on every tick of the processor's timer poll (and when the
// editor needs the session current) it keeps the track map session in step
// with what the audio thread did since the last tick. It drains the rings,
// applies range invalidations, follows the reference pitch, commits live hits
// when the transport stops, asks for engine rebuilds, hands the suppressed
// frames over and reclaims what the audio side retired. It analyses nothing
// itself. The processor's side is reached only through ApplyPassHost, so the
// pass needs no audio code.
#include "analysis/map/records/MapRecords.h"
#include "analysis/map/session/AnalysisRings.h"

#include <array>
#include <cstdint>

namespace kv6::diag {
struct EventValues;
}

namespace kv6::map {

class MapRunHost;
struct PendingLookAhead;

// The 33 integers of event 0x0304: start, end, both words, the level count;
// per level its position (-1 beyond the count) and the bytes of its two words
// in the order 0, 2, 1, 3 (0 beyond the count); then the spans' total length.
// Any thread, wait-free.
void invalidationEventValues(const InvalidationRecord& r, std::int64_t spanLength, diag::EventValues& out) noexcept;

// A lane engine's published detection decision (the polarity the audio side
// holds): valid once decided, state 1 when inverted.
struct LaneDetectionState {
    std::uint8_t valid = 0;
    std::uint8_t state = 0;

    // 2 x state + valid, the form the rebuild records in laneStateSeen.
    std::uint8_t code() const noexcept { return static_cast<std::uint8_t>(2 * (state & 1) + (valid & 1)); }
};

// What the apply pass needs of the processor. The processor implements it
// over its render state; tests fake it. Message thread unless said otherwise.
class ApplyPassHost {
public:
    virtual ~ApplyPassHost() = default;

    // Bit 0: the host transport played in the last block. Wait-free.
    virtual std::uint8_t transportPlaying() const noexcept = 0;
    // The render state's analysis rings and lane feeds for the ring drain.
    // Wait-free.
    virtual GlueRenderState glueRenderState() noexcept = 0;
    // The pitch the audio side measured, Hz (0 or less: none). Wait-free.
    virtual float measuredPitch() const noexcept = 0;
    // The pitch the lanes accept, Hz (0: none). Wait-free.
    virtual void setAcceptedPitch(float hz) noexcept = 0;
    // Whether lane 0's settings record selects the short detection window.
    // Wait-free.
    virtual bool shortDetectionWindow() const noexcept = 0;
    // The detectors' window for lane 0's incoming settings: 2 ms at the render
    // rate for the short window, else 80 ms at the record's rate (rates
    // truncated, integer division). Wait-free.
    virtual std::int64_t detectorWindowLength() const noexcept = 0;
    // The pending-rebuild service: with the request armed and its length new,
    // re-prepares the lane detectors; true when it did. Locks.
    virtual bool servicePendingRebuild(PendingLookAhead& request) = 0;
    // The detection decision lane 0..5's engine publishes. Wait-free.
    virtual LaneDetectionState laneDetectionState(int lane) const noexcept = 0;
    // What the lane map runs need of the processor; null: no runs.
    virtual MapRunHost* mapRunHost() noexcept = 0;
    // Hands the lanes' suppressed-frame lists over. Locks the hand-over
    // mutex; allocates.
    virtual void publishSuppressedFrames() = 0;
    // Frees what the audio side has passed. Locks the hand-over mutex; frees.
    virtual void reclaimRetired() = 0;
};

}  // namespace kv6::map
