#pragma once
// The writer side of the trigger-range card's engine taps: each segment the hat
// and tom lanes' new analysis history goes into their tap's audio ring and
// their classified hits into its event ring, only while the card holds the tap
// active. A block that does not fit whole beside the unread samples, or a hit
// while 64 wait, is dropped here, so the reader sees gaps, never torn data.
#include "audio/pass/LaneMeasures.h"
#include "midi/ClassVizTap.h"

#include <cstdint>

namespace kv6::render {

struct EngineRecord;
struct HitRecord;

// What the writer keeps of one lane: the history count it has passed (-1: none yet).
struct ClassVizWriterState {
    std::int64_t historySeen = -1;
};

// Appends n samples as one block; false (nothing written) when the tap is not
// active, n is outside 1..32768 or the block does not fit whole. Audio thread,
// wait-free, no allocation.
bool appendClassVizBlock(ClassVizTap& tap, const float* samples, std::int64_t n) noexcept;
// Appends history positions [from, from + n) of a lane history as one block, as
// appendClassVizBlock. Audio thread, wait-free, no allocation.
bool appendClassVizHistory(ClassVizTap& tap, const AnalysisHistory& history, std::int64_t from, std::int64_t n) noexcept;
// Appends one hit: the value and strength made finite (strength 0..1; the hi-hat's
// value 0..1), range -1, spare 0. False when the tap is not active or 64 wait. Audio
// thread, wait-free, no allocation.
bool appendClassVizEvent(ClassVizTap& tap, std::int64_t position, float value, float strength, bool hat) noexcept;

// One segment of both taps: the clock and the audio from each lane's history,
// then the segment's hit events of lanes 2 and 3 (offsets from the segment start,
// placed on the tap clock by the lane's decimation). Audio thread, wait-free.
void writeClassVizTaps(EngineRecord& pass, const HitRecord* events, std::int32_t count) noexcept;

}  // namespace kv6::render
