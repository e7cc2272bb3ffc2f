/*
 * Detects that audio blocks have stopped arriving while the engine still counts as playing, and
 * puts the transport into a stopped state. The test and the reset both happen between the caller's
 * lock and unlock callbacks, so they act on one consistent state.
 */
#include "processor/block/TransportStall.h"

#include "processor/block/BlockEntry.h"
#include "audio/engine/RenderEngine.h"
#include "audio/feed/FeedResets.h"
#include "processor/poll/PollRoutines.h"
#include "audio/prepare/PassWiring.h"

namespace kv6::block {

bool checkTransportStall(render::RenderEngine& engine, BlockState& blocks, const StallCheck& check) noexcept
{
    if (check.lock != nullptr)
        check.lock(check.context);
    bool stalled = false;
    // Clearing transportPlaying below also ends the condition: the next check reports no new stall
    // until something sets the low bit again.
    if (check.enabled == 1 && (engine.stage.transportPlaying & 1) != 0)
        stalled = poll::audioStalled(check.nonRealtime, blocks.inBlock.load(), blocks.audioAliveMicros.load(),
                                     check.nowMicros, blocks.blockDurationMicros.load());
    if (stalled) {
        // No block runs while the gate is held: the feed's resets may write as its producer.
        if (engine.passWiring != nullptr)
            map::resetAnalysisState(engine.passWiring->feed);
        render::BlockTransportState& t = blocks.transport;
        t.block = render::TransportRecord{};
        t.overridePending = 0;
        t.source = 3;
        engine.stage.transportPlaying = 0;
        t.generation.fetch_add(1);
    }
    // Reached with or without a stall, so the gate is released on both paths.
    if (check.unlock != nullptr)
        check.unlock(check.context);
    return stalled;
}

}  // namespace kv6::block
