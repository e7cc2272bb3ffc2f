/*
 * Starts from the trims held before the drag, so channels outside it stay as they were and are
 * never clamped.
 */
#include "ui/shell/TrimDrag.h"

#include <algorithm>

namespace kv6::ui::shell {

edit::Trims liveTrims(const TrimDrag& drag)
{
    edit::Trims out = drag.before;
    for (int i = 0; i < 6; ++i)
        if (drag.allChannels || i == drag.channel)
            out[static_cast<size_t>(i)] = std::clamp(drag.before[static_cast<size_t>(i)] + drag.offsetDb, -40.0f, 6.0f);
    return out;
}

}  // namespace kv6::ui::shell
