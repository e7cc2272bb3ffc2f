#pragma once
// The block's hit events for the MIDI output, made from the triggers the
// six-lane pass left in each lane. Hat and tom triggers without an articulation
// wait (parked, 16 per lane) until the audio after them has been captured, so
// their openness or pitch can go out with the note, but never past the note's
// own time: with a latency shorter than the measurement window (Live mode) the
// note goes out on time without it.
#include "audio/hits/HitRecord.h"
#include "audio/midi/MidiOutput.h"

#include <array>
#include <cstdint>

namespace kv6::render {

inline constexpr std::int32_t kParkedMeasures = 16;
inline constexpr std::int32_t kSegmentHitEvents = 128;
inline constexpr std::int32_t kHitEventLanes = 6;

// A trigger waiting for its measurement window.
struct PendingMeasure {
    std::int64_t position = 0;
    float velocity = 0.0f;
    std::int32_t noteLength = 0;
    std::uint8_t measureFlag = 0;
    std::uint8_t layer = 255;
    // Frames from the start of the next segment to where its note belongs.
    std::int64_t dueIn = 0;
};

struct PendingMeasureList {
    std::array<PendingMeasure, kParkedMeasures> entries{};
    std::int32_t count = 0;
};

// How long after a hat (lane 2) or tom (lane 3) trigger its articulation is
// measured, in frames at session rate `rate`; 0 for the other lanes. Not the
// pass's articulation queue window: these windows belong to the MIDI events.
// Any thread, wait-free.
std::int64_t hitEventWindow(int lane, double rate) noexcept;

// The least audio after a hat or tom trigger that makes a measure (the
// articulation queue's readiness window); 0 for the other lanes. A trigger
// whose full window is not captured by its note's own time is measured on
// exactly this much when that is, so its note never waits past the hit's time
// and its value does not hang on where the blocks end. Any thread, wait-free.
std::int64_t hitEventReadiness(int lane, double rate) noexcept;

// What a lane's signal ring holds, in input positions: [oldest, end). A lane
// with nothing captured has oldest == end.
struct MeasureRingView {
    std::int64_t oldest = 0;
    std::int64_t end = 0;
};

// Measures the articulation of the hit at `position` on lane 2 or 3 over
// `window` frames; negative when it cannot. Audio thread, wait-free.
struct HitMeasurer {
    float (*measure)(void* context, int lane, std::int64_t position, std::int64_t window) noexcept = nullptr;
    void* context = nullptr;
};

// One lane's side of the hit events.
struct HitEventLane {
    const detect::HitEntry* triggers = nullptr;  // the pass's triggers of this segment, in offset order
    std::int32_t triggerCount = 0;
    float tracking = 1.0f;      // pulls the velocity towards the middle
    std::uint8_t headValid = 0;  // the tracking setting applies
    MeasureRingView ring{};
    // The lane's note length and how much later than the trigger its sound
    // leaves the engine, both in frames; the events carry them to the MIDI
    // output so each note-off follows its note-on and the notes line up with
    // the audio.
    std::int32_t noteLength = 0;
    std::int32_t outputDelay = 0;
    // Per kit sample (index s - 1) the frames before its attack: a trigger's
    // voice starts that much before its hit, less what it skipped, and its note
    // goes out at the hit. Null: none.
    const std::int32_t* leads = nullptr;
    std::int32_t leadCount = 0;
};

// The frames by which a trigger's note follows its voice start: the sample's
// lead less the frames the voice skipped, at least 0; for a committed hit (a
// lane event) its own note lead instead of the sample's. Any thread, wait-free.
std::int32_t triggerNoteDelay(const HitEventLane& lane, const detect::HitRecord& trigger) noexcept;

struct HitEventInput {
    std::array<HitEventLane, kHitEventLanes> lanes{};
    std::uint8_t lanesAvailable = 1;
    std::uint8_t measuresAvailable = 1;
    std::int32_t laneFilter = -1;  // -1 all lanes, else the only lane that makes events
    std::array<std::uint8_t, kHitEventLanes> mute{};
    std::array<std::uint8_t, kHitEventLanes> solo{};
    double sessionRate = 44100.0;
    std::int32_t decimation0 = 1;  // lane 0's decimation factor
    std::int32_t frames = 0;       // the segment's length
    HitMeasurer measurer{};
};

// Whether the lane's triggers become events: the filter lets it through, it is
// not muted, and it is soloed or no lane is. Any thread, wait-free.
bool laneMakesEvents(int lane, std::int32_t laneFilter, const std::array<std::uint8_t, kHitEventLanes>& mute,
                     const std::array<std::uint8_t, kHitEventLanes>& solo) noexcept;

// A trigger's event velocity: pulled towards 0.5 by `tracking` when `headValid`,
// then held to 0..1. Any thread, wait-free.
float eventVelocity(float velocity, bool headValid, float tracking) noexcept;

// An empty event: lane 0, no articulation, no layer, value -1. Any thread, wait-free.
HitRecord emptyHitEvent() noexcept;

// Fills one event. `articulation` -1 is none (stored as 255). Any thread, wait-free.
HitRecord writeHitEvent(int lane, std::int32_t offset, std::int32_t noteLength, std::int32_t delay,
                        std::int32_t articulation, float velocity, float articulationValue,
                        std::uint8_t layer) noexcept;

// The segment's events into `out` (at most `capacity`, the rest dropped): first
// the parked triggers whose span (the whole window when it is in by the note's
// time, else the readiness window) has now been captured, or whose start has
// left the ring or whose note comes before even the readiness window (then
// unmeasured), each at its note's own time; then the new triggers, parking hat
// and tom triggers that still wait for their span.
// Returns the count; `dropped` (when given) gets the number of events past the
// capacity.
// Audio thread, wait-free.
std::int32_t makeHitEvents(const HitEventInput& in, std::array<PendingMeasureList, kHitEventLanes>& pending,
                           HitRecord* out, std::int32_t capacity, std::int32_t* dropped = nullptr) noexcept;

// Appends a segment's events to the block list while it holds fewer than
// `capacity`, moving each by `done` frames; later events are dropped. Returns
// how many were dropped. Audio thread, wait-free.
std::int32_t appendHitEvents(HitRecord* list, std::int32_t& count, std::int32_t capacity, const HitRecord* events,
                             std::int32_t eventCount, std::int32_t done) noexcept;

}  // namespace kv6::render
