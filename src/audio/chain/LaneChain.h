#pragma once
// Room audio/chain: the lane chain and its effects (convolver, reverb, morph tone, gain ramps, gate).
//
// The lane chain: turns one lane's block of input and the hits the six-lane
// pass found for it into the lane's output pair. Runs once per lane per block
// on the audio thread, after the block's hits are known.
#include "audio/engine/LaneEngine.h"
#include "audio/hits/HitRecord.h"

#include <cstdint>

namespace kv6::synth {
class SynthVoice;
}

namespace kv6::render {

// Renders lane `lane` for the block starting at `blockStart`. The pass sets
// lane.chain.blockHits/blockHitCount (offset order, at most 64) and the
// pending synth pre-triggers first; the chain writes each hit's voice layer.
// The lane's primary layer engine is lane.handover.inlineEngine (none: the
// lane passes its input), the stack layers those of its hand-over slots. Inputs hold `inputFrames` samples, the
// outputs `frames`; both pointers of a pair may be the same buffer only for
// the input. Audio thread, wait-free.
void laneChain(kv6::LaneEngine& lane, std::int64_t blockStart, const float* inputLeft, const float* inputRight,
               std::int32_t inputFrames, float* outputLeft, float* outputRight, std::int32_t frames) noexcept;

// laneChain in two halves, for a caller that runs the lanes' second halves side
// by side: startLaneChain does everything up to and including the sample
// voices (they share the render worker's stream pool, so lanes run this half
// one after another) and leaves the rest pending; finishLaneChain runs the
// synth, the blend, the morph send, the reverb, the post chain and the output,
// which read and write only this lane's own state, so different lanes may
// finish on different threads at once. The two halves in a row give the bytes
// laneChain gives. Audio thread (finishLaneChain: any thread while the audio
// thread waits for it), wait-free.
void startLaneChain(kv6::LaneEngine& lane, std::int64_t blockStart, const float* inputLeft, const float* inputRight,
                    std::int32_t inputFrames, float* outputLeft, float* outputRight, std::int32_t frames) noexcept;
void finishLaneChain(kv6::LaneEngine& lane) noexcept;

// finishLaneChain in two parts of about equal work, for a caller that spreads
// six lanes over fewer threads: finishLaneVoice runs the synth, the stealth
// crossfade, the blend and the morph send, finishLaneOutput the reverb, the
// post chain and the output. finishLaneChain is the two in a row; each part
// does nothing unless the one before it left it due. Any thread while the
// audio thread waits for it, finishLaneOutput only after finishLaneVoice of
// the same lane has returned; wait-free.
void finishLaneVoice(kv6::LaneEngine& lane) noexcept;
void finishLaneOutput(kv6::LaneEngine& lane) noexcept;

// Sizes the chain's delay rings and block buffers for blocks up to maxBlock
// and the given delays, and clears its running state. Message thread, or the
// preparation thread while the lane is not processed; allocates.
void prepareLaneChain(LaneChainState& chain, std::int32_t maxBlock, std::int64_t lookAhead, std::int64_t dryDelay,
                      std::int64_t historyDelay);

// Writes n samples into the ring and reads the n samples `delay` behind them
// into out (in and out may alias). Audio thread, wait-free.
void delayRingProcess(DelayRing& ring, const float* in, float* out, std::int32_t n) noexcept;

// Synth triggers of one block: prunes the filter, queues the pending
// pre-triggers and then the block's hits whose key the filter does not hold
// into the synth's event list. Audio thread, wait-free.
void queueSynthTriggers(SynthTriggerFilter& filter, synth::SynthVoice& synth, const SynthPretrigger* pretriggers,
                        std::int32_t pretriggerCount, const kv6::detect::HitEntry* hits, std::int32_t hitCount,
                        std::int64_t blockStart, double sampleRate, std::int32_t synthDelay) noexcept;

// Schedules a crossfade start at an absolute lane position; false when the
// ring of eight is full. Audio thread, wait-free.
bool scheduleStealthStart(StealthCrossfade& fade, std::int64_t position, std::uint8_t tag = 0) noexcept;

// out = original x originalGain + replacement x replacementGain per sample,
// the gains following the fade's state machine from `position`. Does not
// advance `position`. out may alias either input. Audio thread, wait-free.
void stealthCrossfade(StealthCrossfade& fade, const float* originalLeft, const float* originalRight,
                      const float* replacementLeft, const float* replacementRight, float* outLeft, float* outRight,
                      std::int32_t frames) noexcept;

// True when two dormancy snapshots hold the same strip, output ramps and chain
// peak, compared bit for bit (-0.0 differs from 0.0). Any thread, wait-free.
bool sameLaneSnapshot(const LaneSnapshot& a, const LaneSnapshot& b) noexcept;

// Largest absolute sample of both channels; NaN counts as 0, infinities
// count. 0 when frames < 1. Any thread, wait-free.
float pairPeak(const float* left, const float* right, std::int32_t frames) noexcept;

// True when every sample of both channels has an all-zero bit pattern (-0.0 is
// sound), or frames < 1. Any thread, wait-free.
bool pairSilent(const float* left, const float* right, std::int32_t frames) noexcept;

}  // namespace kv6::render
