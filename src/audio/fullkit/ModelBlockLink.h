#pragma once
// The block render's link to the real-time model worker: the worker's own ring
// functions under the render's names. Feed a block, wait for the stems (the two
// offline waits sleep in 0.2 ms steps up to 10 s; a real-time caller gets false at
// once, without waking the worker), take one block of all seven rows or none.
#include "analysis/rtworker/Rsc6.h"

namespace kv6::render {

using kitsense::ModelClock;
using kitsense::ModelWait;
using kitsense::StemBuffers;
using kitsense::kModelWaitStepNanos;

// The render's names: hand the block to the input ring, waiting while it is full; wait
// until every row holds the block; take one block of all seven rows, or none.
inline constexpr auto& pushModelInputWaiting = kitsense::blockingFeed;
inline constexpr auto& awaitModelOutput = kitsense::waitForReady;
inline constexpr auto& fetchModelStems = kitsense::readAllRows;

// The steady clock and a real sleep.
inline ModelClock systemModelClock() noexcept { return {}; }

}  // namespace kv6::render
