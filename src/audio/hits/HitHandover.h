#pragma once
// The hand-over of a lane's hits to its layer engines. The inline engine finds
// the hits; each stacked engine whose groups and velocity window admit a hit
// takes it: it picks its own sample, aligns it to the hit's window, decides its
// polarity and writes its own current record, which its pending queue takes
// over. Committed-map hits enter the inline engine's lane-event queue.
// LaneEngine::distributeHit, LaneEngine::queueLaneEvent and
// LayerEngine::decidePolarity are defined with these.
#include "audio/detect/HitMatching.h"
#include "audio/engine/LaneEngine.h"
#include "audio/hits/HandoverState.h"
#include "audio/hits/HitProduction.h"
#include "audio/hits/HitQueue.h"
#include "audio/voices/LayerEngine.h"

#include <cstdint>

namespace kv6::render {

// Writes a window analysis into a hit record the way every producer stores
// it: the offset of the aligned sample start is the alignment term (the
// window ends at the hit), its negation the alignment result, and the flag
// marks a rejected alignment. Audio thread, wait-free.
void storeHitAnalysis(detect::HitRecord& r, const detect::HitWindowResult& w) noexcept;

// What the layer and sample choice read of a hit. Any thread, wait-free.
VoiceHit choiceView(const detect::HitRecord& hit) noexcept;

struct HandoverResult {
    std::int32_t lateBy = 0;  // samples by which the hit came too late to sound aligned
    bool aligned = false;     // the window analysis aligned the sample
};

// One layer engine takes one hit: polarity (callback, then the window check),
// pending queue flush to the hit, sample choice, alignment and timing, then the
// engine's current record. `window` (windowLength samples ending at the hit) is
// ignored with noWindow; notBefore is the earliest due position; fromWindow
// marks a scored window's hit (unclamped lead difference). Does nothing
// without a kit or a valid sample. Audio thread, wait-free.
HandoverResult scoreHitWindow(LayerEngine& engine, const detect::HitRecord& hit, const float* window,
                              std::int32_t windowLength, std::int64_t notBefore, bool noWindow, bool fromWindow,
                              std::int64_t tag) noexcept;

// The queue's delay budget less its latency terms and the alignment term:
// lookAhead - (windowLength + offset + alignTerm). Any thread, wait-free.
std::int64_t leadDifference(const HitQueue& queue, std::int32_t alignTerm) noexcept;

// The lead of kit sample s (1-based) in samples: the lead table times the lead
// scale, 0 past the table. Any thread, wait-free.
std::int64_t sampleLead(const LayerHandover& handover, std::int32_t sample) noexcept;

// The velocity a slot's window tests: clamp(levelClamped, 0, 1) x 127 rounded
// half away from zero; NaN counts as 0. Any thread, wait-free.
std::int32_t handoverVelocity(float levelClamped) noexcept;

// Copies the windowLength samples ending at ring index `end` of the lane's
// capture ring (its inline engine's hit production ring) into out; samples the
// ring does not hold, and all of them without an inline engine or a ring, are
// 0. True when it held all of them. Audio thread, wait-free.
bool readCapture(const LaneHandover& lane, std::int64_t end, float* out, std::int32_t windowLength) noexcept;

// Appends n samples as they are to a hit production's capture ring (nothing
// without a ring); its end position moves on by n. Audio thread, wait-free.
void writeCapture(HitProduction& production, const float* samples, std::int32_t n) noexcept;

// Sizes a hit production's capture ring to the smallest power of two holding
// `samples` (at least one window), empties it and turns capture on.
// Message thread; allocates.
void prepareCapture(HitProduction& production, std::int64_t samples);

// The same through a lane: its ring is its inline engine's hit production
// ring. Nothing happens without an inline engine that produces hits.
// Message thread; allocates.
void prepareCapture(LaneHandover& lane, std::int64_t samples);
// Audio thread, wait-free.
void writeCapture(LaneHandover& lane, const float* samples, std::int32_t n) noexcept;

// The ring index of a timeline position: (position - start - captureBase) /
// decimation, rounded down, where start is the position of the ring's first
// sample (its end position less its write count; 0 without a ring).
// Any thread, wait-free.
std::int64_t captureIndex(const LaneHandover& lane, std::int64_t position) noexcept;

// Takes each slot's velocity window and group mask from the lane's layer
// settings (the modes and engines stay). Audio thread, wait-free.
void applyHandoverSlots(LaneHandover& lane, const LayerSlotSettings& layers) noexcept;

}  // namespace kv6::render
