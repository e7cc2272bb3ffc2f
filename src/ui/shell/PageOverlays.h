#pragma once
// The overlays the shell opens for other pages: the kit editor (its own area), the
// store page and the community share layer (ui/community). Until their own pages exist these are empty frames that take
// their records and close through the hooks they are given. Message thread only.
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

namespace kv6::ui::store {

// The store page; closes through the hook it is given.
class StorePage : public juce::Component {
public:
    // Message thread.
    explicit StorePage(std::function<void()> close);
    std::function<void()> close;
};

}  // namespace kv6::ui::store
