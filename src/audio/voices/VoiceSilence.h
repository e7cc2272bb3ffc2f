#pragma once
// Silencing a layer engine outright, for a render that must start from nothing.
#include "audio/voices/LayerEngine.h"

namespace kv6::render {

// Stops every voice at once, with no fade, and gives back what they held; drops the
// chokes, the instrument-change fade, the last output pair, the hits awaiting a late
// level and the hits queued ahead of playback: the engine sounds nothing until its
// next hit. Audio thread or under the callback
// lock; wait-free.
void silenceLayerVoices(LayerEngine& engine) noexcept;

// Stops every voice at once, with no fade, and gives back what they held; drops
// the chokes, the instrument-change fade, the last output pair and the hits
// awaiting a late level. The hits queued ahead stay: whoever planned them owns
// them. Audio thread or under the callback lock; wait-free.
void stopLayerVoices(LayerEngine& engine) noexcept;

}  // namespace kv6::render
