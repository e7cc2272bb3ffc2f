#pragma once
// The view of a loaded instrument that a lane's layer engine plays: sample
// lengths, resident heads, the tail source, linked samples, gains and the
// selection table, all pointing into the instrument.
#include "audio/voices/LayerEngine.h"
#include "format/instruments/Instrument.h"

namespace kv6::state {

// Fills `view` from the instrument; the view points into it and is valid while
// the instrument lives and is not rebuilt. A head with one channel serves both
// sides. Message thread; allocates.
void fillVoiceInstrument(render::VoiceInstrument& view, const Instrument& instrument);

}  // namespace kv6::state
