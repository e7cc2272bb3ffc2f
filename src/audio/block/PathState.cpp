/*
 * Puts the path state into direct (3) or hold (2) and clears its frame and hold counts.
 * enterDirect counts a switch on each call; forceDirect leaves that count alone when coming from
 * hold, since entering hold through enterDirect was counted already.
 */
#include "audio/block/PathState.h"

namespace kv6::render {

void PathState::enterDirect(PathBlockFlags& flags, bool noSource, bool direct) noexcept
{
    ++switches;
    flags.changed = 1;
    pending = 0;
    holdCount = 0;
    elapsed = 0;
    if (direct) {
        state = 3;
        flags.directFromNone = noSource ? 0 : 1;
        gain = 1.0f;
        rampFloats = {0.0f, 0.0f};
        gainPair = {1.0f, 1.0f};
        directFlag = 1;
    } else {
        state = 2;
        flags.holdFlag = 1;
        ++holds;
        directFlag = 0;
    }
}

void PathState::forceDirect(PathBlockFlags& flags) noexcept
{
    if (state != 2)
        ++switches;
    ++forced;
    state = 3;
    elapsed = 0;
    holdCount = 0;
    flags.changed = 1;
    flags.holdFlag = 1;
    pending = 0;
    gain = 1.0f;
    rampFloats = {0.0f, 0.0f};
    gainPair = {1.0f, 1.0f};
    directFlag = 1;
}

}  // namespace kv6::render
