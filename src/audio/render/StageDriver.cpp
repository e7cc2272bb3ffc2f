#include "audio/render/StageDriver.h"

#include "runtime/Pending.h"

namespace kv6::render {

void stageDriver(RenderEngine& engine, const LaneInputSet* inputs, const TransportRecord* transport, StageOutput output) noexcept
{
    // Availability, the snapshot hand-over, resets, the transport kinds and the
    // MIDI triggers join here; until then the call goes straight to the segments.
    KV6_PENDING("audio/render");
    if (inputs != nullptr && transport != nullptr)
        processSegments(engine, *inputs, *transport, output);
}

}  // namespace kv6::render
