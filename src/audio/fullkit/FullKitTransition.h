#pragma once
// The full-kit transition machine: while "Kit" mode is in force the lanes play
// the model's stems instead of the input. The machine mutes the output while
// the model warms up, fades the stems in, crossfades back to the plain input
// when Kit mode is left, and rides out blocks the model could not deliver.
// It is stepped once per block of the full-kit path; while that path is not
// in force it is reset every block. Audio thread only; nothing here locks,
// allocates or waits.
#include "audio/block/OutputStageState.h"

#include <cstdint>

namespace kv6::render {

// States of the machine.
namespace kitstate {
inline constexpr int off = 0;
inline constexpr int muting = 1;
inline constexpr int warming = 2;
inline constexpr int active = 3;
inline constexpr int leaving = 4;
inline constexpr int aborting = 5;
}  // namespace kitstate

// Sub-states of the active state.
namespace kitsub {
inline constexpr int normal = 0;
inline constexpr int underrunFade = 1;
inline constexpr int recovery = 2;
}  // namespace kitsub

struct FullKitCounters {
    std::uint64_t entries = 0;  // into the active state's road
    std::uint64_t warmUpsStarted = 0;
    std::uint64_t warmUpsCompleted = 0;
    std::uint64_t leaves = 0;
    std::uint64_t aborts = 0;
    std::uint64_t underrunEpisodes = 0;
    std::uint64_t liveFrames = 0;
    std::uint64_t underrunFrames = 0;
    std::uint64_t offlineShortcuts = 0;
    std::uint64_t validBlocks = 0;    // blocks with valid stems
    std::uint64_t invalidBlocks = 0;  // blocks without
};

struct FullKitTransition {
    // Timings for the processing rate (setFullKitTimings).
    std::int32_t fadeLen = 1;       // 5 ms
    std::int64_t warmLen = 0;       // 35,840 samples at 44.1 kHz
    std::int32_t crossLen = 1;      // 10 ms
    std::int32_t settleLen = 0;     // 80 ms, truncated
    std::int32_t laneFadeLen = 1;   // 25 ms
    double rate = 44100.0;
    std::int64_t copyWin = 0;       // 200 ms

    std::int32_t state = kitstate::off;
    std::int64_t pos = 0;           // samples since the last change of state
    std::int64_t warmPos = 0;       // warm-up samples with valid stems
    std::uint8_t laneFadeStarted = 0;
    std::uint8_t modelLive = 0;     // the stems are heard
    std::uint8_t preRenderHold = 0; // the ahead planner restarted the warm-up itself
    std::uint8_t underrunNow = 0;
    std::int32_t sub = kitsub::normal;
    std::uint8_t stemsPrev = 0;
    std::uint8_t underrunStart = 0;
    std::uint8_t leaveHold = 0;
    std::uint8_t engineHold = 0;
    std::int64_t recoverPos = 0;
    std::uint8_t offline = 0;       // stored by the reset while inactive
    FullKitCounters counters{};
};

// The timings at a rate (below 1 Hz counts as 1 Hz): fadeLen max(1,
// round(0.005 rate)), warmLen ceil(35,840 rate / 44,100), crossLen max(1,
// round(0.01 rate)), settleLen trunc(3,528 rate / 44,100), laneFadeLen
// max(1, round(0.025 rate)), copyWin ceil(8,820 rate / 44,100).
// Any thread (preparation stores them); wait-free.
void setFullKitTimings(FullKitTransition& t, double rate) noexcept;

// The engine's input crossfade between the stems and silence that rides out
// an underrun: started when the stems fail, released when they are back. A
// started fade is held until its ramp is done and `position` has covered the
// longest lane latency (so the lanes have played out what they had).
struct EngineInputFade {
    std::uint8_t stemsWanted = 0;   // the model stems are wanted this block
    std::uint8_t stemsInPlace = 0;  // the lanes hear the stems
    std::uint8_t enabled = 0;
    std::uint8_t held = 0;
    std::int64_t position = 0;
    std::int64_t length = 0;
    std::int32_t rampLen = 1;
    std::int32_t rampPos = 0;
    float target = 1.0f;
    float start = 1.0f;

    // Not enabled, or not held with its position at or past its length.
    bool done() const noexcept { return enabled == 0 || (held == 0 && position >= length); }
    // The gain at frame i of a block that starts at the current ramp position.
    float gainAt(std::int32_t i) const noexcept;
};

// What the machine asks the block render to do, in the order it carries them
// out (see FullKitPath.h).
struct FullKitRequests {
    std::uint8_t modelRestart = 0;     // restart the worker's stream, clearing it and the dry delay
    std::uint8_t restartWhenIdle = 0;  // restart it unless one is pending; nothing cleared
    std::uint8_t clearStems = 0;
    std::uint8_t engineFadeRelease = 0;
    std::uint8_t engineFadeStart = 0;
    std::uint8_t copyStems = 0;
    std::uint8_t stemFadeIn = 0;
    std::uint8_t laneReset = 0;
    std::uint8_t voiceReset = 0;
    std::uint8_t laneFadeOut = 0;
    std::uint8_t laneFadeReset = 0;
};

// One block's inputs to the step.
struct FullKitStepInputs {
    bool wanted = false;          // W: "input.mode" at "Kit" (or no such parameter)
    bool offline = false;         // OFF: the block is offline
    bool preRender = false;       // PR: non-realtime host, no offline hint, pre-render buffer ready
    bool engineSilent = false;    // the engine's output gain at rest at 0
    bool blocked = false;  // the worker's blocked flag: a resync is pending
    std::uint64_t backlog = 0;    // blocks fed to the worker (a restart has something to throw away)
    bool playing = false;
};

// The step, once per block before the model exchange: moves the state and
// the output gain ramp (applied by the output stage) and fills the requests.
void stepFullKitTransition(FullKitTransition& t, block::OutputGainRamp& gain, const EngineInputFade& fade,
                           const FullKitStepInputs& in, FullKitRequests& requests) noexcept;

// Enters the warm-up (offline: straight to the active state at full gain).
void beginFullKitWarmUp(FullKitTransition& t, block::OutputGainRamp& gain, FullKitRequests& requests,
                        bool restartWhenIdle, bool offline) noexcept;
// Offline with the pre-render available: straight to the active state at full gain.
void takeOfflineShortcut(FullKitTransition& t, block::OutputGainRamp& gain, FullKitRequests& requests) noexcept;

// Ramps to g over fadeLen unless the ramp already goes there (or rests there).
void rampFullKitGain(block::OutputGainRamp& gain, float g, std::int32_t fadeLen) noexcept;
// gainFrom = gainTo = gainNow = 1 and no ramp.
void jumpFullKitGain(block::OutputGainRamp& gain) noexcept;

// What the state after the step means for this block.
struct FullKitBlockFlags {
    std::uint8_t modelPath = 0;      // the lanes take stems (states 2, 3, 4)
    std::uint8_t exchange = 0;       // the model exchange runs
    std::uint8_t stemsAudible = 0;   // the stems are heard (state 3, state 4 within the crossfade)
    std::uint8_t steady = 0;         // stems in steady use
    std::uint8_t stemRestart = 0;    // the lanes' stem input restarts
    std::uint8_t stemsWanted = 0;    // states 2 and 3
    std::uint8_t leaving = 0;        // state 4: the leave crossfade runs (its position is pos)
    std::uint8_t copyStems = 0;      // the end of the warm-up: keep copies of the stems
    std::uint8_t clearStems = 0;     // state 4 with the leave hold
    std::uint8_t laneFadeOut = 0;    // state 4: the lanes but the input lane fade out from now
};
// The flags of a block of `frames` (sets laneFadeStarted when the lane fade begins).
FullKitBlockFlags fullKitBlockFlags(FullKitTransition& t, std::int32_t frames) noexcept;

// The active sub-states after the step (state 3 only): sub 1 becomes 2 once
// the engine fade is done, sub 2 ends when the engine is silent or half a
// second has passed. Sub 1 asks for the stems to be cleared meanwhile.
void stepActiveSubState(FullKitTransition& t, bool engineFadeDone, bool engineSilent, std::int32_t frames,
                        FullKitRequests& requests) noexcept;

// The underrun check after the model exchange: a realtime block in state 3
// (sub 0, model live) without valid stems after one with starts sub 1, with
// an engine fade start instead of a pending release and the stems cleared.
void checkFullKitUnderrun(FullKitTransition& t, bool offline, bool stemsValid, FullKitRequests& requests) noexcept;

// After the lanes ran: pos and warmPos advance, the counters move, modelLive
// follows the stems in place.
struct FullKitBlockEnd {
    std::int32_t frames = 0;
    bool stemsValid = false;
    bool realtime = true;
    bool modelDisabled = false;
    bool stemsInPlace = false;
};
void endFullKitBlock(FullKitTransition& t, const block::OutputGainRamp& gain, const FullKitBlockEnd& in) noexcept;

// The reset of every block while the full-kit path is not in force.
struct FullKitResetInputs {
    bool wanted = false;        // W
    bool modelFailed = false;   // the worker is in its failed state
    bool offline = false;
    bool workerRunning = false;
    bool workerStarting = false;  // starting, or idle with its start pending
};
// Returns the output mute flag (W, the model not failed, the target 0).
bool resetFullKitTransition(FullKitTransition& t, block::OutputGainRamp& gain, EngineInputFade& fade,
                            const FullKitResetInputs& in) noexcept;

// The output mute flag of a block on the full-kit path: W and the model not
// failed, not live, and muting (state 1) or off with the gain going to 0.
bool fullKitOutputMute(const FullKitTransition& t, const block::OutputGainRamp& gain, bool wanted, bool modelFailed) noexcept;

// The engine fade operations the requests name. Release: an enabled fade not
// held is held again from its target back up to 1. Start: from the target
// (1 when not enabled) down to 0 over rampLen, held for `length`.
void releaseEngineFade(EngineInputFade& fade) noexcept;
void startEngineFade(EngineInputFade& fade, std::int64_t length, std::int32_t rampLen) noexcept;
// Moves a held fade on by a block: its ramp and position advance; once both
// are through it is no longer held, and a fade back at 1 is no longer enabled.
void advanceEngineFade(EngineInputFade& fade, std::int32_t frames) noexcept;

}  // namespace kv6::render
