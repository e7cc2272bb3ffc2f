#pragma once
// The per-lane switches the six-lane pass reads, taken from the lane's applied
// settings and the engine mode: the live-timing byte of the stacked steps and
// the pre-trigger lead of the front end.
#include <cstdint>

namespace kv6 {
class LaneEngine;
}

namespace kv6::render {

struct EngineRecord;

// Samples a lane plays early: the magnitude of a negative timing (synth) offset
// (ms x rate / 1000, rounded), 0 for a positive one, with the hold mode on or
// in live timing. Any thread, wait-free.
std::int32_t pretriggerLead(float offsetMs, double rate, bool holdMode, bool liveTiming) noexcept;

// Sets lane `lane`'s live-timing byte (the detector runs in live timing: no
// map replay, no pre-triggers), its kit-verdict switch and its pre-trigger
// lead from the lane's applied settings. A lane outside 0..5 is left alone. Message thread, under
// the callback lock; no allocation.
void syncLaneSwitches(EngineRecord& pass, int lane, const LaneEngine& laneEngine, bool liveTiming, double rate) noexcept;

}  // namespace kv6::render
