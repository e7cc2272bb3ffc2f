#pragma once
// The overlays the shell opens for other areas: the kit editor, the community share
// layer (ui/community) and the MIDI page's quantize value it passes on. The store page
// comes from the editor's factory (ui/store builds it on the shell's StorePage).
// Message thread only.
#include "ui/community/ShareLayer.h"
#include "ui/viz/K6VizService.h"
#include "ui/widgets/K6Button.h"
#include "ui/zemedit/ZemEditOverlay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv6::ui::midiview::logic {
// The quantize note value (defined with the MIDI page); the shell only passes it on.
enum class QuantizeDiv : std::uint8_t;
}  // namespace kv6::ui::midiview::logic
