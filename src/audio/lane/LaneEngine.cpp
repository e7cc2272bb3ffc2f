/*
 * Constructs a lane engine with its synth slot entries at -1 and two configuration-copy words at
 * 0.
 */
#include "audio/lane/LaneEngine.h"

namespace kv6 {

LaneEngine::LaneEngine()
{
    configCopy.lastCount = 0;
    configCopy.lastWord16 = 0;
    for (auto& s : synthSlots)
        s.fill(-1);
}

}  // namespace kv6
