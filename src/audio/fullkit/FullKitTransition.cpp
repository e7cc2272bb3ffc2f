/*
 * Moves the full-kit state machine one block at a time and keeps the output gain ramp and the
 * engine input fade in step with it. The step picks the state and only raises requests; the
 * functions that carry them out, such as startEngineFade, are separate. fullKitBlockFlags reads
 * the state the step left, checkFullKitUnderrun needs this block's stem result, and
 * endFullKitBlock advances the positions last, so lengths are tested against the position at the
 * block's start. Off the full-kit path, resetFullKitTransition holds the machine at off and
 * presets the gain.
 */
#include "audio/fullkit/FullKitTransition.h"

#include <algorithm>
#include <cmath>

namespace kv6::render {
namespace {

std::int32_t roundedAtLeastOne(double v) noexcept { return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(v))); }

// Every change of state starts its count again and takes the stems off the
// output; the callers set what the new state keeps.
void enter(FullKitTransition& t, int state) noexcept
{
    // The sub-state, warmPos, leaveHold and engineHold survive this call, so callers may set the
    // holds before entering. A caller that wants modelLive set must do so afterwards.
    t.state = state;
    t.pos = 0;
    t.modelLive = 0;
    t.preRenderHold = 0;
    t.underrunNow = 0;
}

// A ramp still running towards 0 does not count, even if its current gain is already 0.
bool gainAtZero(const block::OutputGainRamp& gain) noexcept { return gain.rampLen == 0 && gain.gainNow == 0.0f; }

}  // namespace

void setFullKitTimings(FullKitTransition& t, double rate) noexcept
{
    const double r = rate >= 1.0 ? rate : 1.0;
    t.rate = r;
    t.fadeLen = roundedAtLeastOne(0.005 * r);
    // At 48 kHz this is 39009.5 rounded up to 39010 samples, while settleLen is 3840 and copyWin
    // 9600.
    t.warmLen = static_cast<std::int64_t>(std::ceil(35840.0 * r / 44100.0));
    t.crossLen = roundedAtLeastOne(0.01 * r);
    t.settleLen = static_cast<std::int32_t>(3528.0 * r / 44100.0);
    t.laneFadeLen = roundedAtLeastOne(0.025 * r);
    t.copyWin = static_cast<std::int64_t>(std::ceil(8820.0 * r / 44100.0));
}

float EngineInputFade::gainAt(std::int32_t i) const noexcept
{
    if (enabled == 0)
        return 1.0f;
    // The + 1 makes the first frame already move: a ramp of 4 from 1 to 0 gives 0.75, 0.5, 0.25, 0
    // and then rests at the target.
    const std::int64_t p = static_cast<std::int64_t>(rampPos) + i + 1;
    if (rampLen <= 0 || p >= rampLen)
        return target;
    return start + (target - start) * static_cast<float>(p) / static_cast<float>(rampLen);
}

void rampFullKitGain(block::OutputGainRamp& gain, float g, std::int32_t fadeLen) noexcept
{
    // Asking for the same goal every block must not restart a running ramp, or it would never
    // finish. The second test catches a gain at rest away from its own goal. A new ramp starts at
    // gainNow, so turning round midway makes no step.
    if (gain.gainTo != g || (gain.rampLen == 0 && gain.gainNow != g)) {
        gain.gainFrom = gain.gainNow;
        gain.gainTo = g;
        gain.rampLen = std::max<std::int32_t>(1, fadeLen);
        gain.rampPos = 0;
    }
}

void jumpFullKitGain(block::OutputGainRamp& gain) noexcept
{
    gain.gainFrom = gain.gainTo = gain.gainNow = 1.0f;
    gain.rampLen = 0;
    gain.rampPos = 0;
}

void takeOfflineShortcut(FullKitTransition& t, block::OutputGainRamp& gain, FullKitRequests& requests) noexcept
{
    // A warm-up under way was already counted as an entry by beginFullKitWarmUp.
    if (t.state != kitstate::warming)
        ++t.counters.entries;
    ++t.counters.offlineShortcuts;
    enter(t, kitstate::active);
    t.warmPos = 0;
    jumpFullKitGain(gain);
    t.modelLive = 1;
    requests.laneReset = 1;
    requests.modelRestart = 1;
}

void beginFullKitWarmUp(FullKitTransition& t, block::OutputGainRamp& gain, FullKitRequests& requests, bool restartWhenIdle,
                        bool offline) noexcept
{
    ++t.counters.entries;
    requests.laneReset = 1;
    t.warmPos = 0;
    if (offline) {
        enter(t, kitstate::active);
        jumpFullKitGain(gain);
        t.modelLive = 1;
        // Offline keeps the dry delay and only asks for the milder restart, and only when blocks
        // were fed and no resync is pending.
        if (restartWhenIdle)
            requests.restartWhenIdle = 1;
    } else {
        enter(t, kitstate::warming);
        requests.modelRestart = 1;
        ++t.counters.warmUpsStarted;
    }
}

void stepFullKitTransition(FullKitTransition& t, block::OutputGainRamp& gain, const EngineInputFade& fade,
                           const FullKitStepInputs& in, FullKitRequests& requests) noexcept
{
    // Lasts for one block at most, so that endFullKitBlock counts each underrun episode once.
    t.underrunStart = 0;
    // 1. Only the active state has sub-states.
    if (t.state != kitstate::active && t.sub != kitsub::normal) {
        t.sub = kitsub::normal;
        requests.engineFadeRelease = 1;
    }

    // 2. Leaving: the crossfade, the settle time and the lane fade, then off.
    if (t.state == kitstate::leaving) {
        // Leaving runs to its end even if Kit mode is wanted again, since this branch returns
        // before looking at that; the off state takes up the wish at the next step. The engine
        // stays faded until its fade is done, and only then is the release asked for.
        if (fade.done() && t.engineHold != 0) {
            t.engineHold = 0;
            requests.engineFadeRelease = 1;
        }
        // At 48 kHz this is 480 + 3840 + 1200 = 5520 samples. A release still owed by then is
        // asked for now, because no later state would remember it.
        if (t.pos >= static_cast<std::int64_t>(t.crossLen) + t.settleLen + t.laneFadeLen) {
            enter(t, kitstate::off);
            requests.laneFadeReset = 1;
            if (t.engineHold != 0)
                requests.engineFadeRelease = 1;
            t.engineHold = 0;
            t.leaveHold = 0;
        }
        return;
    }

    // 3. The other states.
    if (t.leaveHold != 0 || t.engineHold != 0) {
        t.leaveHold = 0;
        if (t.engineHold != 0) {
            t.engineHold = 0;
            requests.engineFadeRelease = 1;
        }
    }
    const bool W = in.wanted;
    const bool OFF = in.offline;
    const bool shortcut = in.preRender && OFF;
    const bool restartWhenIdle = !in.blocked && in.backlog != 0;
    // Wanted from outside the stems (states 0, 1, 5): the offline shortcut;
    // the warm-up once the output is muted (off: offline at once); else mute.
    const auto approach = [&] {
        if (shortcut)
            takeOfflineShortcut(t, gain, requests);
        else if ((OFF && t.state == kitstate::off) || gainAtZero(gain))
            beginFullKitWarmUp(t, gain, requests, restartWhenIdle, OFF);
        else if (t.state != kitstate::muting) {
            enter(t, kitstate::muting);
            rampFullKitGain(gain, 0.0f, t.fadeLen);
        }
    };
    switch (t.state) {
    case kitstate::off:
        if (W)
            approach();
        break;
    case kitstate::muting:
        if (!W) {
            enter(t, kitstate::off);
            rampFullKitGain(gain, 1.0f, t.fadeLen);
        } else {
            approach();
        }
        break;
    case kitstate::warming:
        if (!W) {
            // The gain is left alone here; aborting brings it back to 1 only after settleLen, once
            // the reset lanes have had time to settle.
            enter(t, kitstate::aborting);
            requests.laneReset = 1;
            ++t.counters.aborts;
        } else if (shortcut && t.preRenderHold == 0) {
            takeOfflineShortcut(t, gain, requests);
        } else if (t.warmPos >= t.warmLen) {
            // Read before enter clears it. Without the hold, modelLive stays 0 until
            // endFullKitBlock sees the stems in place.
            const bool held = t.preRenderHold != 0;
            enter(t, kitstate::active);
            rampFullKitGain(gain, 1.0f, t.fadeLen);
            ++t.counters.warmUpsCompleted;
            if (held) {
                t.modelLive = 1;
                requests.stemFadeIn = 1;
            }
        }
        break;
    case kitstate::active:
        if (W)
            break;
        // Leaving in the middle of an underrun: the stems stay cleared and the engine fade is
        // kept, instead of being released into the crossfade. Setting sub to normal below also
        // keeps the next step from asking for that release.
        if (t.sub == kitsub::underrunFade && in.playing && !OFF) {
            t.leaveHold = 1;
            t.engineHold = 1;
        } else if (t.sub != kitsub::normal) {
            requests.engineFadeRelease = 1;
        }
        t.sub = kitsub::normal;
        if (!in.playing || OFF) {
            enter(t, kitstate::off);
            requests.laneReset = 1;
        } else {
            enter(t, kitstate::leaving);
            t.laneFadeStarted = 0;
            requests.voiceReset = 1;
            ++t.counters.leaves;
        }
        break;
    case kitstate::aborting:
        if (!W) {
            if (t.pos >= t.settleLen) {
                enter(t, kitstate::off);
                rampFullKitGain(gain, 1.0f, t.fadeLen);
            }
        } else {
            approach();
        }
        break;
    default:
        enter(t, kitstate::off);
        break;
    }
}

FullKitBlockFlags fullKitBlockFlags(FullKitTransition& t, std::int32_t frames) noexcept
{
    FullKitBlockFlags f;
    const int s = t.state;
    // Judged by the block's first frame, so a block that starts inside the crossfade counts as
    // crossing as a whole.
    const bool crossing = s == kitstate::leaving && t.pos < t.crossLen;
    f.modelPath = s == kitstate::warming || s == kitstate::active || s == kitstate::leaving ? 1 : 0;
    f.exchange = s == kitstate::warming || s == kitstate::active || crossing ? 1 : 0;
    f.stemsAudible = s == kitstate::active || crossing ? 1 : 0;
    const bool unsteady = t.sub == kitsub::underrunFade || t.underrunStart != 0;
    f.steady = s == kitstate::active && !unsteady ? 1 : 0;
    f.stemRestart = (s == kitstate::warming && t.preRenderHold != 0) || (s == kitstate::active && unsteady)
            || (s == kitstate::leaving && t.leaveHold != 0)
        ? 1
        : 0;
    f.stemsWanted = s == kitstate::warming || s == kitstate::active ? 1 : 0;
    f.leaving = s == kitstate::leaving ? 1 : 0;
    // At 48 kHz copying starts past 39010 - 9600 = 29410: with blocks of 512, the first is the one
    // that starts at warmPos 29184, as it ends at 29696.
    if (s == kitstate::warming && t.copyWin > 0 && t.warmPos + frames > t.warmLen - t.copyWin)
        f.copyStems = 1;
    if (s == kitstate::leaving) {
        f.clearStems = t.leaveHold;
        // Starts with the block that reaches past the settle time, from that block's beginning.
        // The stored mark gives the flag out once per leave, so a second call for the same block
        // would not return it.
        if (t.laneFadeStarted == 0 && t.pos + frames > static_cast<std::int64_t>(t.crossLen) + t.settleLen) {
            t.laneFadeStarted = 1;
            f.laneFadeOut = 1;
        }
    }
    return f;
}

void stepActiveSubState(FullKitTransition& t, bool engineFadeDone, bool engineSilent, std::int32_t frames,
                        FullKitRequests& requests) noexcept
{
    if (t.state != kitstate::active)
        return;
    if (t.sub == kitsub::underrunFade) {
        if (engineFadeDone) {
            t.sub = kitsub::recovery;
            // The block that starts recovery counts too. At 48 kHz with blocks of 512, the half
            // second of 24000 is reached on the 47th block after it, at 24064.
            t.recoverPos = frames;
        } else {
            requests.clearStems = 1;
        }
    } else if (t.sub == kitsub::recovery) {
        const auto halfSecond = static_cast<std::int64_t>(std::ceil(t.rate * 0.5));
        if (engineSilent || t.recoverPos >= halfSecond) {
            t.sub = kitsub::normal;
            requests.engineFadeRelease = 1;
        } else {
            t.recoverPos += frames;
        }
    }
}

void checkFullKitUnderrun(FullKitTransition& t, bool offline, bool stemsValid, FullKitRequests& requests) noexcept
{
    // Needs a valid block just before, so stems that have not yet arrived start no fade, nor does
    // a long gap start a second one. This is why stemsPrev is kept up to date below in every
    // state.
    if (!offline && t.state == kitstate::active && t.sub == kitsub::normal && t.modelLive != 0 && !stemsValid
        && t.stemsPrev != 0) {
        t.sub = kitsub::underrunFade;
        t.underrunStart = 1;
        requests.engineFadeStart = 1;
        // A release asked for earlier in this block would lift the fade that is about to start.
        requests.engineFadeRelease = 0;
        requests.clearStems = 1;
    }
    t.stemsPrev = stemsValid ? 1 : 0;
}

void endFullKitBlock(FullKitTransition& t, const block::OutputGainRamp& gain, const FullKitBlockEnd& in) noexcept
{
    t.pos += in.frames;
    // Blocks without valid stems stretch the warm-up rather than count towards it, while pos runs
    // on regardless.
    if (t.state == kitstate::warming && in.stemsValid)
        t.warmPos += in.frames;
    if (t.state == kitstate::active) {
        if (in.realtime && !in.modelDisabled && t.modelLive != 0) {
            t.counters.liveFrames += static_cast<std::uint64_t>(in.frames);
            if (!in.stemsValid)
                t.counters.underrunFrames += static_cast<std::uint64_t>(in.frames);
            t.underrunNow = in.stemsValid ? 0 : 1;
            if (t.underrunStart != 0)
                ++t.counters.underrunEpisodes;
        }
        // Set after the counting above, so live frames are counted from the next block on.
        if (in.stemsInPlace && gain.gainTo == 1.0f)
            t.modelLive = 1;
    }
    if (in.stemsValid)
        ++t.counters.validBlocks;
    else
        ++t.counters.invalidBlocks;
}

bool resetFullKitTransition(FullKitTransition& t, block::OutputGainRamp& gain, EngineInputFade& fade,
                            const FullKitResetInputs& in) noexcept
{
    if (t.state != kitstate::off) {
        t.state = kitstate::off;
        t.pos = 0;
        t.warmPos = 0;
        t.laneFadeStarted = 0;
    }
    t.sub = kitsub::normal;
    t.leaveHold = 0;
    t.underrunNow = 0;
    t.modelLive = 0;
    t.offline = in.offline ? 1 : 0;
    float target = 1.0f;
    // With a worker running or starting, the output is muted ahead of time, so that the path can
    // go straight to warming when it comes into force. Offline or after a failure the input stays
    // audible.
    if (in.wanted && !in.modelFailed && !in.offline)
        target = in.workerRunning || in.workerStarting ? 0.0f : 1.0f;
    rampFullKitGain(gain, target, t.fadeLen);
    releaseEngineFade(fade);
    return in.wanted && !in.modelFailed && target == 0.0f;
}

bool fullKitOutputMute(const FullKitTransition& t, const block::OutputGainRamp& gain, bool wanted, bool modelFailed) noexcept
{
    return wanted && !modelFailed && t.modelLive == 0
        && (t.state == kitstate::muting || (t.state == kitstate::off && gain.gainTo == 0.0f));
}

void releaseEngineFade(EngineInputFade& fade) noexcept
{
    // A fade still held ignores the release, so the step waits for done() before asking while it
    // leaves.
    if (fade.enabled == 0 || fade.held != 0)
        return;
    fade.held = 1;
    fade.start = fade.target;
    fade.target = 1.0f;
    fade.rampPos = 0;
    fade.position = fade.length;  // back up needs no wait for the lanes
}

void startEngineFade(EngineInputFade& fade, std::int64_t length, std::int32_t rampLen) noexcept
{
    // Takes the old fade's goal as the starting gain, not the point its ramp had reached.
    fade.start = fade.enabled != 0 ? fade.target : 1.0f;
    fade.target = 0.0f;
    fade.enabled = 1;
    fade.held = 1;
    fade.position = 0;
    fade.length = std::max<std::int64_t>(0, length);
    fade.rampLen = std::max<std::int32_t>(1, rampLen);
    fade.rampPos = 0;
}

void advanceEngineFade(EngineInputFade& fade, std::int32_t frames) noexcept
{
    if (fade.enabled == 0 || fade.held == 0)
        return;
    fade.rampPos = static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(fade.rampPos) + frames, fade.rampLen));
    fade.position += frames;
    // Both must be through: with a ramp of 240, a length of 2000 and blocks of 512, the hold ends
    // after the fourth block, at 2048. A fade down to 0 stays enabled, so gainAt keeps returning 0
    // until a release.
    if (fade.rampPos >= fade.rampLen && fade.position >= fade.length) {
        fade.held = 0;
        if (fade.target >= 1.0f)
            fade.enabled = 0;
    }
}

}  // namespace kv6::render
