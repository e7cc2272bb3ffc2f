#pragma once
// The audio side of the preview player: adds the published clips to the first
// two output channels of each block. A clip starts only when it was posted
// while the mix was running; clips posted while the audio was stopped are
// marked played out instead of bursting in late.
#include "audio/preview/PreviewClipSet.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace kv6::render {

// Adds the outlet's clip set into channels 0 and 1 at the preview level and
// advances each voice. Nothing when the buffer has no frames or fewer than two
// channels; the buffer is marked not clear and nothing more happens while
// rendering offline. A mix already running, or a set replaced twice while it
// is taken, costs the block its preview. `nowNanos` is the steady clock in
// nanoseconds (the clock the player stamps its posts with); `sampleRate` <= 0
// means unknown. Audio thread, wait-free.
void mixPreviewClips(lib::PreviewOutlet& outlet, juce::AudioBuffer<float>& buffer, bool offline, double sampleRate,
                     std::int64_t nowNanos) noexcept;

// The same at the steady clock's current time. Audio thread, wait-free.
void mixPreviewClips(lib::PreviewOutlet& outlet, juce::AudioBuffer<float>& buffer, bool offline,
                     double sampleRate) noexcept;

}  // namespace kv6::render
