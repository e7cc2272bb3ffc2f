#pragma once
// The layers panel's channel-trims drag as the shell finishes it: the panel's own drag
// record (the page shares it with the panel), and the trims it previews.
#include "ui/edit/panels/Panels.h"

namespace kv6::ui::shell {

using TrimDrag = edit::LayersPanel::TrimDrag;

// The six trims a drag previews: clamp(before + offset) to [-40, +6] dB for the dragged
// channels. Any thread, wait-free.
using edit::liveTrims;

}  // namespace kv6::ui::shell
