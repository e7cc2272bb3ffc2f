/*
 * Holds a lane's pending MIDI triggers sorted by time and turns the due ones into hits. Because
 * queueLaneMidi inserts in order, takeLaneMidi can drain from the front and stop at the first
 * entry that isn't due. Both change the same array and count without locking, so they must run on
 * one thread.
 */
#include "audio/pass/LaneMidiQueue.h"

#include "audio/pass/MapEvents.h"

#include <algorithm>

namespace kv6::render {

bool queueLaneMidi(kv6::LaneEngine::RenderState& state, const LaneMidiEntry& entry) noexcept
{
    std::int32_t count = std::clamp(state.midiQueueCount, 0, kLaneMidiQueue);
    if (count > kLaneMidiQueue - 1) {
        ++state.midiQueueOverflow;
        return false;
    }
    std::int32_t at = count;
    // Later entries shift up one slot: inserting 20 into 10, 20, 30 moves only 30 and lands at
    // index 2.
    while (at > 0 && state.midiQueue[static_cast<std::size_t>(at - 1)].time > entry.time) {
        state.midiQueue[static_cast<std::size_t>(at)] = state.midiQueue[static_cast<std::size_t>(at - 1)];
        --at;
    }
    state.midiQueue[static_cast<std::size_t>(at)] = entry;
    state.midiQueueCount = count + 1;
    return true;
}

std::int32_t takeLaneMidi(kv6::LaneEngine::RenderState& state, LanePassState& lane, LaneHandover* slots,
                          std::int64_t segmentStart, std::int64_t timeline, std::int32_t frames) noexcept
{
    const std::int32_t count = std::clamp(state.midiQueueCount, 0, kLaneMidiQueue);
    if (frames < 1 || count == 0)
        return 0;
    const std::int64_t end = segmentStart + frames;
    std::int32_t taken = 0;
    while (taken < count && state.midiQueue[static_cast<std::size_t>(taken)].time < end) {
        const LaneMidiEntry& m = state.midiQueue[static_cast<std::size_t>(taken)];
        // For a segment of 256 frames starting at 1000, time 1100 gives offset 100 and time 990
        // gives 0.
        const auto offset = static_cast<std::int32_t>(std::clamp<std::int64_t>(m.time - segmentStart, 0, frames - 1));
        detect::HitEntry entry = segmentHitEntry(offset, segmentStart, timeline, detect::HitSource::External);
        detect::HitRecord& r = entry.hit;
        const float velocity = std::clamp(m.velocity, 0.0f, 1.0f);
        // Velocity stands in for every level a detector would measure.
        r.level = r.levelClamped = r.rawLevel = r.velocityLevel = velocity;
        r.levelMeasured = 1;
        r.sampleChoice.hand = r.sampleChoice.row = r.sampleChoice.cellPosition = 1;
        // Articulations above 3 become class -1.
        r.articulationClass = m.articulation <= 3 ? static_cast<std::int8_t>(m.articulation) : std::int8_t{-1};
        admitHit(lane, slots, entry, -1);
        ++taken;
    }
    // The rest moves to the front.
    std::copy(state.midiQueue.begin() + taken, state.midiQueue.begin() + count, state.midiQueue.begin());
    // Slots past the new count keep old values, which later inserts overwrite.
    state.midiQueueCount = count - taken;
    return taken;
}

}  // namespace kv6::render
