#pragma once
// A lane's two switchable stages (the synth morph and the lane reverb) are
// ConvolutionReverb instances; their switch-and-blend core is the gate:
//   settings switch  `available`   (set from "synth.morphon" / "verb.on")
//   requested state  `requested`   (1 from construction; the lane chain's bypass)
//   running state    `active`
//   blend            `mix` or the explicit pair (`explicitGains`, `explicitWet/Dry`)
//   last targets     `targetPair` with `rampReady`
//   gain ramps       wet and dry: gain, target, step, samples left, length.
// Switching on clears the stage once; switching off never clears: the gains
// ramp to (0, 1) and the stage keeps its state for the next switch-on.
#include "audio/chain/ConvolutionReverb.h"

namespace kv6::render::LaneGate {

// Follows the settings switch: runs the activation and retargets the gain
// ramps when the pair changed. Audio thread, wait-free.
void update(ConvolutionReverb& stage) noexcept;

// Clears the stage's processing state: the engine, both delay lines and the
// pre-delay fade. The switch and the ramps stay. Audio thread, wait-free.
void clear(ConvolutionReverb& stage) noexcept;

// The lane reset's settle: every gain at its target, no steps left.
// Audio thread, wait-free.
void settleRamps(ConvolutionReverb& stage) noexcept;

}  // namespace kv6::render::LaneGate
