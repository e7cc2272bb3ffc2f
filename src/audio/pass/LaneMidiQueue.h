#pragma once
// A lane's MIDI trigger queue: the stage driver files each trigger at the time
// the lane's clock reaches it, the lane's pass turns the due entries into hits.
#include "audio/engine/LaneEngine.h"
#include "audio/pass/LaneRoutines.h"

#include <cstdint>

namespace kv6::render {

// Inserts one entry after every queued entry that is not later, so equal
// times keep their arrival order. A queue already holding more than 255
// entries counts the trigger in midiQueueOverflow and drops it (false).
// Audio thread, wait-free.
bool queueLaneMidi(kv6::LaneEngine::RenderState& state, const LaneMidiEntry& entry) noexcept;

// Takes the queued entries due before segmentStart + frames, in time order,
// and admits each as a hit of the lane at its offset in the segment (an entry
// already past goes at offset 0); the queue keeps the rest. Returns how many
// it took. Audio thread, wait-free.
std::int32_t takeLaneMidi(kv6::LaneEngine::RenderState& state, LanePassState& lane, LaneHandover* slots,
                          std::int64_t segmentStart, std::int64_t timeline, std::int32_t frames) noexcept;

}  // namespace kv6::render
