#pragma once
// Where a dragged kit or audio file may land on the edit page, and the drum type
// of a kit or sample path, as the edit page's drops and the editor's file drops
// decide them.
#include <cstdint>
#include <functional>
#include <string>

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

// The drum type (0 kick, 1 snare, 2 hi-hat, 3 tom, 4 cymbal, 5 unknown) of a
// path: the library feed's answer first (feed may be empty), then the kit
// summary's drum word, then the words of the path. Any thread; reads the file.
int itemDrumType(const std::function<int(const std::string&)>& feed, const std::string& path);

}  // namespace kv6::core
