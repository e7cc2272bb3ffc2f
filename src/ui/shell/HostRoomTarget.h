#pragma once
// How the window that hosts the editor offers it a room of its own shape and a
// size fitted to the design aspect. The host window finds the interface on its
// editor and calls applyHostRoom first, then applyFitSize. Message thread.
#include <utility>

namespace kv6::ui::shell {

class HostRoomTarget {
public:
    virtual ~HostRoomTarget() = default;
    // The area the host offers (width, height), and whether the editor should fill it.
    virtual void applyHostRoom(std::pair<int, int> size, bool active) = 0;
    // A size the host already fitted to 1480:920 inside its area, and whether that
    // fitting is in force.
    virtual void applyFitSize(std::pair<int, int> size, bool active) = 0;
};

}  // namespace kv6::ui::shell
