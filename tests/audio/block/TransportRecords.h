#pragma once
// The transport records the block and stage tests feed: a playing host at a
// position, with a host loop when loopEnd is not 0.
#include "audio/block/BlockTransport.h"

#include <cstdint>

namespace kv6::render::test {

inline TransportRecord playingAt(std::int64_t position, std::int64_t loopStart = 0, std::int64_t loopEnd = 0)
{
    TransportRecord t;
    t.playing = 1;
    t.positionValid = 1;
    t.position = position;
    t.loopValid = loopEnd != 0 ? 1 : 0;
    t.loopStart = loopStart;
    t.loopEnd = loopEnd;
    return t;
}

}  // namespace kv6::render::test
