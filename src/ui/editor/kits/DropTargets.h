#pragma once
// Where a dragged kit or audio file may land on the edit page, and the drum type
// of a kit or sample path, as the edit page's drops and the editor's file drops
// decide them.
#include "ui/shell/ZemEntry.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv6::ui::library {
class LibraryViewModel;
}

namespace kv6::core {

// A dragged kit or audio path, its articulation and its drum kind (2 hi-hat, 3 tom, ...).
struct ZemDragItem {
    std::string path;
    int articulation = 0;
    int drumKind = 5;
};

// A drop target: kind 1 a class-slot row, 2 and 3 the lane's main-kit targets.
struct ZemDropTarget {
    std::uint8_t kind = 0;
    int lane = -1;
    int slot = -1;
};

// The drop's result: kind 0 none, 1 a class slot, 2 the lane.
struct ZemDropResult {
    int kind = 0;
    int lane = -1;
    int articulation = 0;
    int classIndex = -1;
    bool operator==(const ZemDropResult&) const = default;
};

// A path with the kit extension or an audio extension. Any thread; allocates.
bool isZemOrAudioItem(const ZemDragItem& item);

// What dropping the item on the target does. A class-slot row takes only a kit of
// its own drum kind (hi-hat rows 0..2 of lane 2, tom rows 0..3 of lane 3).
// Any thread; allocates.
ZemDropResult resolveZemDropTarget(const ZemDragItem& item, const ZemDropTarget& target);

// The drum type (0 kick, 1 snare, 2 hi-hat, 3 tom, 4 cymbal, 5 unknown) the library
// feed's six lists (kick, snare, hi-hat, tom, two cymbal lists) give the path: the
// first usable entry (a path, not marked unavailable) with exactly that path; 5
// when none or for an empty path. Any thread; wait-free.
int feedDrumType(const std::array<std::vector<ui::library::ZemEntry>, 6>& feed, const std::string& path);

// The drum type of a path: the library feed's answer first (the view model may be
// null), then the kit summary's drum word, then the words of the path.
// Message thread (the view model's lists); reads the file.
int itemDrumType(const ui::library::LibraryViewModel* model, const std::string& path);

}  // namespace kv6::core
