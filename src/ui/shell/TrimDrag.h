#pragma once
// The layers panel's channel-trims drag as the shell finishes it: the record kept from
// the drag's start and the trims it previews.
#include "ui/edit/EditViewModel.h"

namespace kv6::ui::shell {

struct TrimDrag {
    // The selected lane, slot, view mode, layer identity and layer serial at the start.
    edit::LayerEditStamp context;
    edit::LayerRef target;
    std::uint64_t key = 0;
    edit::Trims before{};
    float offsetDb = 0.0f;
    bool allChannels = false;
    int channel = 0;
    bool active = false;
};

// The six trims a drag previews: clamp(before + offset) to [-40, +6] dB for the dragged
// channels. Any thread, wait-free.
edit::Trims liveTrims(const TrimDrag& drag);

}  // namespace kv6::ui::shell
