#pragma once
// The block render's full-kit steps: the lanes' availability and the machine's
// reset while the full-kit path is not in force; on the path, the input peak
// and the transport-jump check, the transition step and its requests, the
// model exchange and the dry delay, the transition's actions on the stems, the
// segments (their own file) and the end-of-block bookkeeping. Audio thread
// (or the thread of a render ahead of playback, which holds the render gate);
// nothing here locks or allocates, and the only waits are the model's bounded
// ones (see FullKitExchange.h).
#include "processor/block/BlockEntry.h"
#include "processor/block/BlockRender.h"
#include "audio/fullkit/FullKitRoom.h"

#include <cstdint>

namespace kv6::render {

// What every block of the render decides about Kit mode before it renders.
struct FullKitDecision {
    bool fullMode = false;      // "input.mode" at "Kit", or no such parameter
    bool offline = false;       // the block is offline
    bool nonRealtime = false;   // the host reports non-realtime processing
    bool modelFailed = false;   // full mode with the worker in its failed state
    bool pathActive = false;    // the full-kit path is in force
};
FullKitDecision decideFullKit(const block::BlockEngine& e, bool offline) noexcept;

// Step 3 and step 4: the stage's full-kit bytes (the lanes are unavailable in
// Kit mode with a failed worker); when the path is not in force, the
// machine's reset and the offline drain of the worker.
void fullKitCommonStart(block::BlockEngine& e, const FullKitDecision& d, const juce::AudioBuffer<float>& buffer) noexcept;

// Steps 12 to 15 of the full-kit path; the segments follow.
void fullKitBeforeSegments(block::BlockEngine& e, const FullKitDecision& d, juce::AudioBuffer<float>& buffer,
                           const RenderInput& in) noexcept;
// Step 16 is the segments' (processor/block/FullKitSegments.h).
// Step 17: the machine's end-of-block bookkeeping and what it publishes, then
// the full-kit diagnostic feeds (the discontinuity trace, the stem count).
void fullKitAfterSegments(block::BlockEngine& e, const FullKitDecision& d, std::int32_t frames, const RenderInput& in) noexcept;
void traceFullKitBlock(block::BlockEngine& e, const juce::AudioBuffer<float>& buffer) noexcept;
// A change of the kit path's state into the poll's detail ring, with the
// block's transport position (so after the transport step). Audio thread, wait-free.
void noteKitPathState(block::BlockState& s, std::int32_t state) noexcept;

// The lane requests (lane reset, voice reset, lane fade-out, lane fade reset),
// carried out before the segments. The lane fades are the output assembly's
// level ramps: a lane fading out ramps linearly to 0, the input lane never.
void carryOutLaneRequests(block::BlockEngine& e, FullKitRoom& room) noexcept;

}  // namespace kv6::render
