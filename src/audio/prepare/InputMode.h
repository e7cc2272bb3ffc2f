#pragma once
// The input mode ("input.mode" 0 to 2) and the look-ahead service. In modes 0
// and 1 the input belongs to one lane, the input lane; in mode 2 it is a full
// kit and, while kit routing is engaged, every lane takes it.
#include "analysis/map/session/MapSession.h"

#include <atomic>
#include <cstdint>

namespace kv6::prepare {

// Below 0.5 mode 0, below 1.5 mode 1, anything else (NaN included) mode 2; a
// missing parameter counts as the value 2.0.
int inputModeOf(const std::atomic<float>* value) noexcept;
// Kit mode: the value is at least 1.5 or the parameter is missing.
bool isFullKit(const std::atomic<float>* value) noexcept;
// Single-lane-off: the value is below 0.5; false when the parameter is missing.
bool isSingleLaneOff(const std::atomic<float>* value) noexcept;

struct InputModeState {
    std::int32_t inputLane = 1;
    std::atomic<std::int32_t> audioInputLane{1};  // the audio thread's copy
    std::int32_t appliedInputMode = -1;
    std::uint8_t inputModeReapply = 1;
    bool kitRoutingEngaged = false;
    std::uint8_t rebuildPending = 0;
};

// What the input mode service asks of the processor's kit loading and map engine.
class InputModeActions {
public:
    virtual ~InputModeActions() = default;
    virtual void reloadPendingKits(bool fullKit) = 0;
    virtual void rewarmStacks() = 0;
    virtual void swapModeStrips(int oldMode, int newMode) = 0;
    // The map session's engine rebuild with the lanes and 1, 0, 1.
    virtual void rebuildMapEngine() = 0;
};

struct InputModeContext {
    const std::atomic<float>* value;
    InputModeState& state;
    map::MapSession& session;
    std::uint8_t warmUp;
    InputModeActions& actions;
};

// Notices a changed mode and carries it out; logs event 0x0132 (mode, ms) when
// the mode changed or a re-apply was asked for.
void pollInputMode(InputModeContext& c);
// Recomputes which lanes take the input; asks for an engine rebuild (or leaves
// it pending while rendered-ahead audio is held) when that changed.
void applyInputMode(InputModeContext& c);

}  // namespace kv6::prepare
