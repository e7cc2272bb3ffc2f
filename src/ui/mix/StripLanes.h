#pragma once
// Which lane each channel strip of the mixer shows after a rebuild: all six in lane
// order for strip mode 2, else the focused lane alone (clamped to 0..5); -1 marks an
// empty position.
#include "ui/mix/MixVizFeed.h"

#include <array>

namespace kv6::ui::mix {

// Any thread, wait-free.
std::array<int, kMixLanes> stripLanesFor(int stripMode, int focusedLane) noexcept;

}  // namespace kv6::ui::mix
