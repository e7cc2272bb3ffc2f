/*
 * Turns the mode parameter into kit reloads, strip swaps and lane routing. pollInputMode compares
 * the parameter with the applied mode, carries out a change or a requested re-apply, then brings
 * the session's full-kit flag into line. applyInputMode derives the routing from the input lane,
 * the kit-routing flag and the parameter, and asks for an engine rebuild only when the routing
 * differs and the session is active.
 */
#include "audio/prepare/InputMode.h"

#include "audio/Diag.h"
#include "runtime/DiagLog.h"

#include <juce_core/juce_core.h>

namespace kv6::prepare {
namespace {

float valueOf(const std::atomic<float>* value) noexcept { return value != nullptr ? value->load() : 2.0f; }

void reloadKits(InputModeContext& c)
{
    c.actions.reloadPendingKits(isFullKit(c.value));
    c.actions.rewarmStacks();
}

}  // namespace

int inputModeOf(const std::atomic<float>* value) noexcept
{
    const float v = valueOf(value);
    if (v < 0.5f)
        return 0;
    if (v < 1.5f)
        return 1;
    return 2;
}

bool isFullKit(const std::atomic<float>* value) noexcept
{
    // Negated so that NaN counts as a full kit, in agreement with inputModeOf; `>= 1.5f` would be
    // false for it.
    return !(valueOf(value) < 1.5f);
}

bool isSingleLaneOff(const std::atomic<float>* value) noexcept
{
    return value != nullptr && value->load() < 0.5f;
}

void pollInputMode(InputModeContext& c)
{
    InputModeState& s = c.state;
    const int mode = inputModeOf(c.value);
    // Decided before the branches below, which overwrite both fields it reads.
    const bool log = mode != s.appliedInputMode || s.inputModeReapply != 0;
    const double start = juce::Time::getMillisecondCounterHiRes();

    // No mode has been applied yet, so there is no old mode to swap strips from; loading the kits
    // is enough.
    if (s.appliedInputMode < 0) {
        s.appliedInputMode = mode;
        s.inputModeReapply = 0;
        reloadKits(c);
    } else if (mode == s.appliedInputMode) {
        if (s.inputModeReapply != 0) {
            s.inputModeReapply = 0;
            reloadKits(c);
        }
    } else {
        const int old = s.appliedInputMode;
        s.appliedInputMode = mode;
        if (s.inputModeReapply == 0) {
            c.actions.swapModeStrips(old, mode);
        } else {
            s.inputModeReapply = 0;
            // With a re-apply due, 0 to 1 stays on the same side of kit mode and just reloads. 1
            // to 2 crosses it, so the pending kits load under the old mode (false here) before the
            // strips are swapped.
            if ((old == 2) == (mode == 2)) {
                reloadKits(c);
            } else {
                c.actions.reloadPendingKits(old == 2);
                c.actions.swapModeStrips(old, mode);
            }
        }
    }

    const bool full = isFullKit(c.value);
    // Compared with the session's own flag, not the applied mode, so the two are reconciled even
    // when the mode did not change in this poll.
    if (full != (c.session.fullKit != 0)) {
        c.session.modeStateBytes[0] = 0;
        c.session.fullKit = full ? 1 : 0;
        if (full) {
            c.session.modeStateBytes[1] = 0;
            applyInputMode(c);
            if (c.session.active != 0)
                c.actions.rebuildMapEngine();
        } else {
            c.session.resetLaneIndexes();
            applyInputMode(c);
            if (c.session.active != 0) {
                if (c.warmUp != 0)
                    s.rebuildPending = 1;
                else
                    c.actions.rebuildMapEngine();
            }
        }
    }

    if (log) {
        diag::EventValues v;
        v.add(mode).addReal(juce::Time::getMillisecondCounterHiRes() - start);
        diag::dlog(audio::event::inputModeApplied, v);
    }
}

void applyInputMode(InputModeContext& c)
{
    InputModeState& s = c.state;
    // An input lane outside 0 to 5 leaves the audio thread on its previous lane.
    if (s.inputLane >= 0 && s.inputLane <= 5)
        s.audioInputLane.store(s.inputLane);
    const bool everyLane = s.kitRoutingEngaged && isFullKit(c.value);
    bool changed = false;
    for (int k = 0; k < 6; ++k) {
        // With input lane 1 and everyLane false the routing is 0,1,0,0,0,0; with everyLane true it
        // is all ones.
        const std::uint8_t takes = (k == s.inputLane || everyLane) ? 1 : 0;
        const auto lane = static_cast<std::size_t>(k);
        if (c.session.inputRouting[0][lane] != takes || c.session.inputRouting[1][lane] != takes) {
            c.session.inputRouting[0][lane] = takes;
            c.session.inputRouting[1][lane] = takes;
            changed = true;
        }
    }
    if (changed && c.session.active != 0) {
        if (c.warmUp != 0)
            s.rebuildPending = 1;
        else
            c.actions.rebuildMapEngine();
    }
}

}  // namespace kv6::prepare
