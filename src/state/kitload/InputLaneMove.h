#pragma once
// The input lane of the single-lane modes carries the input's map data and its
// stack. When another lane becomes the input lane, both go with it.
#include "state/kitload/LaneStackPark.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace kv6::map {
class MapSession;
}

namespace kv6::state {

// What the move touches of the processor. Members left empty are skipped.
struct InputMoveRoom {
    const std::atomic<float>* inputMode = nullptr;  // "input.mode"; null while missing (Kit)
    map::MapSession* session = nullptr;
    std::atomic<std::uint32_t>* resetRequests = nullptr;
    kit::LaneStackRoom* stacks = nullptr;
    // The preparation's deferral flag (set while prepareToPlay runs).
    std::function<bool()> rebuildDeferred;
    // Raises the flag the processor's poll consumes for a deferred rebuild.
    std::function<void()> deferRebuild;
    // The map engine rebuild (force, keepMaps, third); empty: the session's own.
    std::function<void(std::uint8_t, std::uint8_t, std::uint8_t)> rebuildEngine;
    // The ARA side's lane bookkeeping: keys and records of lane from take lane to.
    std::function<void(int from, int to)> moveAraLanes;
    // Diagnostic events; empty: the stacks' log, else the log.
    std::function<void(std::uint16_t, const diag::EventValues&, const std::string&)> log;
};

// In Live or Drum mode, carries lane from's map data (hits, spans, pending
// spans, profile references, captures; features are copied) and its stack
// entries over to lane to, and marks lane from for a render reset. Lanes not
// both 0..5, equal lanes or Kit mode: nothing. Stack entries that find no place
// in lane to are dropped with event 0x0120. Message thread; locks, allocates.
void moveInputLane(InputMoveRoom& room, int from, int to);

}  // namespace kv6::state
