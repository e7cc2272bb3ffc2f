#pragma once
// The kit editor's room-channel level drags on a live lane: the hit editor's layer level
// of the same row follows the slider at once, and the whole drag is one "Panel setting"
// step of the hit editor's history. Message thread only.
#include "ui/edit/model/EditViewModel.h"

#include <functional>

namespace kv6::ui::edit {

struct LiveRoomLevelHooks {
    std::function<void(int row)> liveLevelBegin;
    std::function<void(int row, double percent)> liveLevelSet;
    std::function<void(int row, bool commit)> liveLevelEnd;
};

// The three hooks for `lane` over `model` (which must outlive them). fullLevel gives a
// row's stored full level, the slider's 100 % (may be empty: 1.0). Rows above 5 and
// lanes outside 0..5 are ignored. Message thread; the hooks may allocate.
LiveRoomLevelHooks makeLiveRoomLevelHooks(EditViewModel& model, int lane, std::function<double(int row)> fullLevel);

}  // namespace kv6::ui::edit
