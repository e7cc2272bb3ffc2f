#pragma once
// The audio-side step that takes a lane's new settings over and pushes them
// into every part of the lane that derives state from them.
#include "audio/engine/LaneEngine.h"

namespace kv6::detect {

// Copies incomingSettings into appliedSettings when they are dirty (or on the
// first application), then updates the render state and its detector, the
// synth voice, the morph and reverb stages, the reverb pre-delay, the stealth
// blend, the input filter chain, the synth offset look-ahead, the 64 layer
// gain ramps and the entry render states. Cheap when nothing changed.
// Audio thread, wait-free (or a thread that owns the lane while the audio
// thread does not touch it).
void applyLaneSettings(LaneEngine& lane) noexcept;

// Notes that the lane's settings must be applied on its next block, even if
// the record did not move. Audio thread (or a thread that owns the lane).
inline void touchLaneSettings(LaneEngine& lane) noexcept
{
    lane.settingsTouched = 1;
}

// True when applying the lane's settings again would change nothing: nothing
// touched the lane since the last apply (a stack slot's new mode does), no
// record waits, no pre-delay change waits for a fade, the reverb's switch is
// the one it took. Audio thread, wait-free.
bool laneSettingsSettled(const LaneEngine& lane) noexcept;

// A stable block's step: applyLaneSettings unless laneSettingsSettled.
// Audio thread, wait-free.
inline void applyLaneSettingsUnlessSettled(LaneEngine& lane) noexcept
{
    if (!laneSettingsSettled(lane))
        applyLaneSettings(lane);
}

}  // namespace kv6::detect

namespace kv6::render {

// The lane's effects group as the input filter chain takes it.
// Any thread, wait-free.
dsp::LaneFilterSettings laneFilterSettings(const LaneEffectsSettings& effects) noexcept;

// Configures the chain from the effects record unless the memo holds these same
// bytes: a chain given the settings it holds changes nothing, so the conversion
// and every stage's comparison are saved on a block where nothing moved. The
// memo must be cleared whenever its chain is prepared. Audio thread, wait-free.
void configureFromEffects(dsp::LaneFilterChain& chain, EffectsMemo& memo, const LaneEffectsSettings& effects) noexcept;

}  // namespace kv6::render
