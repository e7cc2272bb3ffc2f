/*
 * Turns each lane's detected triggers into timed note events, one audio segment at a time. Hat and
 * tom triggers without an articulation are measured on the lane's ring first; when the ring does
 * not yet hold enough frames and the note is not due, the trigger is parked in a pending list that
 * the caller keeps between calls. makeHitEvents serves parked triggers before new ones, and
 * appendHitEvents moves the results into a longer list with shifted offsets. Parked due times
 * count down by the segment length, so segments must be passed in order, each once.
 */
#include "audio/stage/HitEvents.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {
namespace {

constexpr int kHat = 2;
constexpr int kTom = 3;
constexpr std::int64_t kAttackSearch = 2304;  // frames before a detection its attack may start

// Adding 0.5 and truncating rounds to nearest only for products that are not negative; the callers
// here pass positive times and rates.
std::int64_t roundedFrames(double seconds, double rate) noexcept
{
    return static_cast<std::int64_t>(seconds * rate + 0.5);
}

// Gives -1 when no measurer is installed, the same value an unmeasured note carries, so callers
// need no separate check.
float measureAt(const HitEventInput& in, int lane, std::int64_t position, std::int64_t window) noexcept
{
    if (in.measurer.measure == nullptr)
        return -1.0f;
    return in.measurer.measure(in.measurer.context, lane, position, window);
}

// The shortest span a hat or tom measure may use; 0 means the lane is not measured. At 48 kHz a
// hat needs max(2880, 24 x 120) = 2880 frames and a tom 576 + max(1024, 2544) = 3120. At low rates
// the 1024-frame floor takes over for toms.
std::int64_t readinessFrames(int lane, double rate) noexcept
{
    if (!(rate > 0.0))
        return 0;
    if (lane == kHat) {
        const std::int64_t step = roundedFrames(0.0025, rate);
        return std::max(roundedFrames(0.06, rate), 24 * (step < 2 ? 1 : step));
    }
    if (lane == kTom)
        return roundedFrames(0.012, rate) + std::max<std::int64_t>(1024, roundedFrames(0.053, rate));
    return 0;
}

// How a hat or tom trigger's measure stands. Its span is decided by where the lane's ring
// ends when the note goes out (the ring ends with the segment, `due` frames after the
// segment's start): the whole window when that is in by then, else the readiness window
// when that is, else none. Decided so, and measured on exactly that span, the value does
// not hang on where the host's blocks end.
struct MeasurePlan {
    bool lost = false;      // the hit's start has left the ring
    std::int64_t span = 0;  // frames of the measure (0: the note goes out unmeasured)
    bool ready = false;     // the ring holds the span now
};

MeasurePlan planMeasure(const MeasureRingView& ring, std::int32_t frames, std::int64_t position, std::int64_t due,
                        std::int64_t d0, std::int64_t window, std::int64_t readiness) noexcept
{
    MeasurePlan plan;
    if (position < ring.oldest) {
        plan.lost = true;
        return plan;
    }
    // ring.end - frames is the segment's start, so this is where the ring will end when the note
    // sounds. With end 12000, frames 512 and due 1500 it is 12988. One segment later, end 12512
    // and due 988 give 12988 again, so the chosen span does not change while a trigger is parked.
    const std::int64_t endAtNote = ring.end - frames + due;
    if (position + d0 * window <= endAtNote)
        plan.span = window;
    else if (readiness > 0 && position + d0 * readiness <= endAtNote)
        plan.span = readiness;
    // The span may be chosen before its frames have arrived. A hat at position 10000 with d0 = 1
    // and endAtNote 12988 misses the 3120 window (13120) but fits the 2880 readiness (12880); with
    // the ring ending at 12000 it is not ready yet.
    plan.ready = plan.span > 0 && position + d0 * plan.span <= ring.end;
    return plan;
}

// Keeps the first events that fit and counts the rest, so a full output never stops the pass and
// the caller learns how many were lost.
struct EventSink {
    HitRecord* out;
    std::int32_t capacity;
    std::int32_t count = 0;
    std::int32_t dropped = 0;
    void put(const HitRecord& h) noexcept
    {
        if (count < capacity)
            out[count++] = h;
        else
            ++dropped;
    }
};

}  // namespace

// The preferred span, never shorter than the readiness span because it takes the maximum of the
// same terms and one longer time. At 48 kHz it is 3120 frames for a hat and 4512 for a tom.
std::int64_t hitEventWindow(int lane, double rate) noexcept
{
    if (!(rate > 0.0))
        return 0;
    if (lane == kHat) {
        const std::int64_t step = std::max<std::int64_t>(1, roundedFrames(0.0025, rate));
        return std::max({roundedFrames(0.06, rate), 24 * step, roundedFrames(0.065, rate)});
    }
    if (lane == kTom) {
        const std::int64_t tail = std::max<std::int64_t>(1024, roundedFrames(0.053, rate));
        return std::max(roundedFrames(0.012, rate) + tail, roundedFrames(0.094, rate));
    }
    return 0;
}


std::int64_t hitEventReadiness(int lane, double rate) noexcept
{
    return readinessFrames(lane, rate);
}

std::int32_t triggerNoteDelay(const HitEventLane& lane, const detect::HitRecord& trigger) noexcept
{
    // A committed hit carries where its note goes out: at its attack, as the
    // live hit's did, not where its aligned sample's lead would put it.
    if (trigger.sourceKind == static_cast<std::uint8_t>(detect::HitSource::LaneEvent))
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(
            static_cast<std::int64_t>(lane.outputDelay) + trigger.noteLead - std::max(0, trigger.lateBy), 0, 1 << 30));
    const std::int32_t s = trigger.sampleChoice.sample;
    // Sample numbers start at 1, so sample 1 reads leads[0]; 0 or a number past the table gives no
    // lead. With outputDelay 1000, lead 200 and lateBy 50 the delay is 1150, and a negative lateBy
    // counts as 0. The sum is 64-bit and is clamped before it is narrowed.
    const std::int64_t lead = lane.leads != nullptr && s >= 1 && s <= lane.leadCount ? lane.leads[s - 1] : 0;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(lane.outputDelay + lead - std::max(0, trigger.lateBy), 0, 1 << 30));
}

bool laneMakesEvents(int lane, std::int32_t laneFilter, const std::array<std::uint8_t, kHitEventLanes>& mute,
                     const std::array<std::uint8_t, kHitEventLanes>& solo) noexcept
{
    if (lane < 0 || lane >= kHitEventLanes)
        return false;
    if (laneFilter != -1 && laneFilter != lane)
        return false;
    const auto i = static_cast<std::size_t>(lane);
    if (mute[i] != 0)
        return false;
    // Mute was tested first and so wins over solo. One solo flag anywhere silences each lane that
    // lacks its own.
    const bool anySolo = std::any_of(solo.begin(), solo.end(), [](std::uint8_t s) { return s != 0; });
    return !anySolo || solo[i] != 0;
}

float eventVelocity(float velocity, bool headValid, float tracking) noexcept
{
    // NaN has to go before the clamp, which would let it through.
    float v = std::isfinite(velocity) ? velocity : 0.0f;
    if (headValid && std::isfinite(tracking))
        v = v * tracking + (1.0f - tracking) * 0.5f;
    return std::clamp(v, 0.0f, 1.0f);
}

HitRecord emptyHitEvent() noexcept
{
    HitRecord h{};
    h.lane = 0;
    h.articulation = 255;
    h.layer = 255;
    h.articulationValue = -1.0f;
    return h;
}

HitRecord writeHitEvent(int lane, std::int32_t offset, std::int32_t noteLength, std::int32_t delay,
                        std::int32_t articulation, float velocity, float articulationValue,
                        std::uint8_t layer) noexcept
{
    HitRecord h = emptyHitEvent();
    h.lane = static_cast<std::uint8_t>(std::clamp(lane, 0, kHitEventLanes - 1));
    h.offset = std::max(0, offset);
    h.length = noteLength;
    h.delay = std::max(0, delay);
    // 255 marks "no articulation" in the byte field, so only 0 to 254 pass through; the -1 given
    // for unclassified notes becomes 255 instead of relying on a narrowing cast.
    h.articulation = articulation < 0 || articulation > 254 ? std::uint8_t{255} : static_cast<std::uint8_t>(articulation);
    h.velocity = velocity;
    h.articulationValue = articulationValue;
    h.layer = layer;
    h.exclusion = 0;
    return h;
}

// Returns the number of events written, while those that did not fit go to dropped when it is
// given. Events come out grouped by lane, parked ones first, and are not sorted by time. Each ring
// must already include this segment, since the measure planning takes its end as the segment's
// end.
std::int32_t makeHitEvents(const HitEventInput& in, std::array<PendingMeasureList, kHitEventLanes>& pending,
                           HitRecord* out, std::int32_t capacity, std::int32_t* dropped) noexcept
{
    EventSink sink{out, std::max(0, capacity)};
    if (dropped != nullptr)
        *dropped = 0;
    if (in.lanesAvailable == 0) {
        for (PendingMeasureList& list : pending)
            list.count = 0;
        return 0;
    }
    const bool measures = in.measuresAvailable != 0;
    const std::int64_t d0 = std::max(1, in.decimation0);
    std::array<bool, kHitEventLanes> takes{};
    for (int k = 0; k < kHitEventLanes; ++k)
        takes[static_cast<std::size_t>(k)] = laneMakesEvents(k, in.laneFilter, in.mute, in.solo);

    // Parked triggers first: they are older than anything of this segment.
    for (int k = 0; k < kHitEventLanes; ++k) {
        PendingMeasureList& list = pending[static_cast<std::size_t>(k)];
        if (!measures) {
            list.count = 0;
            continue;
        }
        if (!takes[static_cast<std::size_t>(k)] || list.count == 0 || (k != kHat && k != kTom))
            continue;
        const std::int64_t window = hitEventWindow(k, in.sessionRate);
        const std::int64_t readiness = readinessFrames(k, in.sessionRate);
        const MeasureRingView& ring = in.lanes[static_cast<std::size_t>(k)].ring;
        // Entries that stay are written back over the ones that left; kept never passes i, so no
        // unread entry is overwritten.
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < list.count; ++i) {
            PendingMeasure p = list.entries[static_cast<std::size_t>(i)];
            const MeasurePlan plan = planMeasure(ring, in.frames, p.position, p.dueIn, d0, window, readiness);
            // Only a trigger that can still be measured and is not due in this segment waits on. A
            // lost start or a due note sends it out, with -1 as its value unless the span is
            // ready.
            if (!plan.lost && !plan.ready && p.dueIn >= in.frames) {
                p.dueIn -= in.frames;
                list.entries[static_cast<std::size_t>(kept++)] = p;
                continue;
            }
            // Measured, or its note is due: it goes out where it belongs.
            const float value = plan.ready ? measureAt(in, k, p.position, plan.span) : -1.0f;
            const auto delay = static_cast<std::int32_t>(std::clamp<std::int64_t>(p.dueIn, 0, 1 << 30));
            sink.put(writeHitEvent(k, 0, p.noteLength, delay, -1, p.velocity, value, p.layer));
        }
        list.count = kept;
    }

    // Then the triggers the pass left in the lanes for this segment.
    for (int k = 0; k < kHitEventLanes; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const HitEventLane& lane = in.lanes[i];
        if (!takes[i] || lane.triggers == nullptr)
            continue;
        const std::int64_t window = hitEventWindow(k, in.sessionRate);
        const std::int64_t readiness = readinessFrames(k, in.sessionRate);
        for (std::int32_t t = 0; t < lane.triggerCount; ++t) {
            const detect::HitEntry& e = lane.triggers[t];
            const detect::HitRecord& r = e.hit;
            const float v = eventVelocity(r.levelClamped, lane.headValid != 0, lane.tracking);
            float value = measures ? r.articulationLevel : -1.0f;
            const std::int32_t articulation = measures ? static_cast<std::int32_t>(r.articulationClass) : -1;
            const std::uint8_t layer = measures ? r.voiceLayer : std::uint8_t{255};
            const std::int32_t delay = triggerNoteDelay(lane, r);
            const bool needsMeasure = measures && (k == kHat || k == kTom) && articulation < 0 && value < 0.0f;
            if (needsMeasure) {
                // Without a known onset the measure starts 2304 x d0 ring positions before the
                // detection, so that the attack is not cut off.
                const std::int64_t position = r.onsetPosition >= 0 ? r.onsetPosition : r.hitPosition - kAttackSearch * d0;
                // Counted from the segment's start: offset 100 plus delay 1500 is due at 1600.
                // Parked after a 512-frame segment it is stored as 1088, and later leaves at
                // offset 0 with what remains as its delay, so the note keeps its time.
                const std::int64_t due = static_cast<std::int64_t>(std::max(0, e.offset)) + delay;
                const MeasurePlan plan = planMeasure(lane.ring, in.frames, position, due, d0, window, readiness);
                if (plan.ready) {
                    value = measureAt(in, k, position, plan.span);
                } else if (!plan.lost && due >= in.frames) {
                    PendingMeasureList& list = pending[i];
                    if (list.count < kParkedMeasures) {
                        list.entries[static_cast<std::size_t>(list.count++)] =
                            PendingMeasure{position, v, lane.noteLength, 1, layer, due - in.frames};
                        continue;
                    }
                    // A full list lets the trigger go out now, unmeasured.
                }
                // Its note is due within this segment: it goes out unmeasured.
            }
            sink.put(writeHitEvent(k, e.offset, lane.noteLength, delay, articulation, v, value, layer));
        }
    }
    if (dropped != nullptr)
        *dropped = sink.dropped;
    return sink.count;
}

std::int32_t appendHitEvents(HitRecord* list, std::int32_t& count, std::int32_t capacity, const HitRecord* events,
                             std::int32_t eventCount, std::int32_t done) noexcept
{
    std::int32_t dropped = 0;
    for (std::int32_t i = 0; i < eventCount; ++i) {
        // The remaining events are counted in one step: with count 62, capacity 64 and 5 events,
        // two are added and 3 are reported dropped.
        if (count >= capacity) {
            dropped += eventCount - i;
            break;
        }
        HitRecord h = events[i];
        // Only the copy is shifted, so the source events keep their own offsets; with done = 256
        // an offset of 10 becomes 266.
        h.offset += done;
        list[count++] = h;
    }
    return dropped;
}

}  // namespace kv6::render
