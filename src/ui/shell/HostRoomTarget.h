#pragma once
// How the window that hosts the editor offers it a room of its own shape and a
// size hint of the design aspect. The host window finds the interface on its
// editor and calls setHostRoom first, then setSizeHint. Message thread.
#include <utility>

namespace kv6::ui::shell {

class HostRoomTarget {
public:
    virtual ~HostRoomTarget() = default;
    // The room the host window offers (width, height), or withdraws (on false).
    virtual void setHostRoom(std::pair<int, int> size, bool on) = 0;
    // The size the host window proposes (the largest 1480:920 box of its area), or
    // stops proposing (on false, a zero size).
    virtual void setSizeHint(std::pair<int, int> size, bool on) = 0;
};

}  // namespace kv6::ui::shell
