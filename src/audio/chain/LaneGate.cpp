/*
 * Resets a reverb stage's audio history and its gain ramps separately, so either can change
 * without the other.
 */
#include "audio/chain/LaneGate.h"

namespace kv6::render::LaneGate {

void update(ConvolutionReverb& stage) noexcept
{
    stage.updateActivation();
}

void clear(ConvolutionReverb& stage) noexcept
{
    stage.convolver.clear();
    for (auto& line : stage.delayLines) {
        line.buffer.clear();
        line.writeIndex = 0;
    }
    // The pending delay applies at once, since the emptied lines leave nothing to fade from.
    stage.delay = stage.targetDelay;
    stage.fadeLeft = 0;
    stage.fadeTapCount = 0;
    stage.retarget = 0;
}

void settleRamps(ConvolutionReverb& stage) noexcept
{
    stage.wetGain = stage.wetTarget;
    stage.dryGain = stage.dryTarget;
    // Gains already sit at target; a leftover step would move them past it.
    stage.wetStep = stage.dryStep = 0.0f;
    stage.wetRampLeft = stage.dryRampLeft = 0;
}

}  // namespace kv6::render::LaneGate
